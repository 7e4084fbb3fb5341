#include "ServiceUrls.h"

#include "TextForms.h"

#include <QUrl>

namespace ServiceUrls {

QString EncodeValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral(":")));
}

QString RequestPage(const QString &baseUrl, const QString &identityQuery)
{
    return baseUrl + QStringLiteral("/down/nuvexsoft_index.html?") + identityQuery;
}

QString AskForRequest(const QString &baseUrl, const QString &identityQuery, const QString &now)
{
    return baseUrl + QStringLiteral("/up/user_get.php?type=get_data&") + identityQuery
        + QStringLiteral("&i=") + EncodeValue(now);
}

QString ClickReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                    const QString &now)
{
    return baseUrl + QStringLiteral("/up/user_click_down.php?link=") + EncodeValue(link)
        + QStringLiteral("&down_id=") + EncodeValue(TextForms::NumberText(downId))
        + QStringLiteral("&mkey=") + EncodeValue(TextForms::NumberText(mkey))
        + QStringLiteral("&i=") + EncodeValue(now);
}

QString UploadReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                     int isFriend, const QString &friendContent, const QString &now)
{
    return baseUrl + QStringLiteral("/up/user_up.php?link=") + EncodeValue(link)
        + QStringLiteral("&down_id=") + EncodeValue(TextForms::NumberText(downId))
        + QStringLiteral("&mkey=") + EncodeValue(TextForms::NumberText(mkey))
        + QStringLiteral("&is_frend=") + QString::number(isFriend)
        + QStringLiteral("&friend_content=") + EncodeValue(friendContent)
        + QStringLiteral("&i=") + EncodeValue(now);
}

QString DocPage(const QString &docPageBase, const QString &link)
{
    return docPageBase + link + QStringLiteral(".html");
}

QString NoLinkPage(const QString &makerHomeUrl)
{
    return makerHomeUrl + QStringLiteral("?tovali_wenku_nolink");
}

QString PurchasePage(const QString &makerHomeUrl, double mkey)
{
    return makerHomeUrl + QStringLiteral("/wenku_buy.php?form=tovali_wenku_soft&mkey=")
        + EncodeValue(TextForms::NumberText(mkey)) + QStringLiteral("&V=2.0");
}

}  // namespace ServiceUrls
