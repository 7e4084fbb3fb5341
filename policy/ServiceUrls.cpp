/*
 * Builds the service's call addresses and the browser pages' addresses by plain concatenation,
 * passing each query value through EncodeValue. Encoded turns a value into bytes of the chosen
 * encoding, putting a numeric character reference where the encoding lacks a character.
 * EncodeValue then percent-escapes those bytes. Base addresses and identity queries are joined as
 * given, without escaping.
 */
#include "ServiceUrls.h"

#include "support/TextForms.h"

#include <QStringEncoder>
#include <QUrl>

namespace ServiceUrls {

namespace {

// A blank or empty encoding counts as UTF-8, so the defaults and an unset setting need no encoder.
bool IsUtf8(const QString &encoding)
{
    const QString name = encoding.trimmed().toLower();
    return name.isEmpty() || name == QLatin1String("utf-8") || name == QLatin1String("utf8");
}

QByteArray Encoded(const QString &value, const QString &encoding)
{
    if (IsUtf8(encoding))
        return value.toUtf8();
    QStringEncoder probe(encoding.trimmed().toLatin1().constData());
    // An encoding name Qt does not know falls back to UTF-8 bytes rather than failing.
    if (!probe.isValid())
        return value.toUtf8();
    QByteArray bytes;
    // One character at a time: the encoder marks one it cannot hold as an error (or
    // gives a substitute "?"); that one goes as a character reference instead.
    for (qsizetype i = 0; i < value.size();) {
        // A surrogate pair is taken as one character, so U+1F600 becomes "&#128512;" rather than
        // two halves; a lone surrogate goes alone.
        const qsizetype length = value.at(i).isHighSurrogate() && i + 1 < value.size()
                && value.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString character = value.mid(i, length);
        // A fresh encoder for each character keeps one character's error from marking the next.
        QStringEncoder encoder(encoding.trimmed().toLatin1().constData());
        const QByteArray one = encoder.encode(character);
        // A "?" for any character but "?" itself is taken as the encoder's substitute, not as a
        // held character.
        const bool held = !encoder.hasError() && !one.isEmpty()
            && (one != "?" || character == QLatin1String("?"));
        if (held)
            bytes += one;
        else
            bytes += "&#" + QByteArray::number(character.toUcs4().value(0)) + ';';
        i += length;
    }
    return bytes;
}

}  // namespace

QString EncodeValue(const QString &value, const QString &encoding)
{
    // Example: "a b&c" in UTF-8 becomes "a%20b%26c"; ":" and unreserved characters stay as they
    // are.
    return QString::fromLatin1(QByteArray(Encoded(value, encoding)).toPercentEncoding(QByteArrayLiteral(":")));
}

QString RequestPage(const QString &baseUrl, const QString &identityQuery)
{
    return baseUrl + QStringLiteral("/down/nuvexsoft_index.html?") + identityQuery;
}

QString AskForRequest(const QString &baseUrl, const QString &identityQuery, const QString &now,
                      const QString &encoding)
{
    return baseUrl + QStringLiteral("/up/user_get.php?type=get_data&") + identityQuery
        + QStringLiteral("&i=") + EncodeValue(now, encoding);
}

QString ClickReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                    const QString &now, const QString &encoding)
{
    return baseUrl + QStringLiteral("/up/user_click_down.php?link=") + EncodeValue(link, encoding)
        + QStringLiteral("&down_id=") + EncodeValue(TextForms::NumberText(downId), encoding)
        + QStringLiteral("&mkey=") + EncodeValue(TextForms::NumberText(mkey), encoding)
        + QStringLiteral("&i=") + EncodeValue(now, encoding);
}

QString UploadReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                     int isFriend, const QString &friendContent, const QString &now,
                     const QString &encoding)
{
    return baseUrl + QStringLiteral("/up/user_up.php?link=") + EncodeValue(link, encoding)
        + QStringLiteral("&down_id=") + EncodeValue(TextForms::NumberText(downId), encoding)
        + QStringLiteral("&mkey=") + EncodeValue(TextForms::NumberText(mkey), encoding)
        + QStringLiteral("&is_frend=") + QString::number(isFriend)
        + QStringLiteral("&friend_content=") + EncodeValue(friendContent, encoding)
        + QStringLiteral("&i=") + EncodeValue(now, encoding);
}

QString DocPage(const QString &docPageBase, const QString &link)
{
    // The link is joined as it is, without escaping.
    return docPageBase + link + QStringLiteral(".html");
}

QString NoLinkPage(const QString &makerHomeUrl)
{
    return makerHomeUrl + QStringLiteral("?tovali_wenku_nolink");
}

QString PurchasePage(const QString &makerHomeUrl, double mkey)
{
    // EncodeValue runs with its default UTF-8 here, whatever the service's encoding.
    return makerHomeUrl + QStringLiteral("/wenku_buy.php?form=tovali_wenku_soft&mkey=")
        + EncodeValue(TextForms::NumberText(mkey)) + QStringLiteral("&V=2.0");
}

}  // namespace ServiceUrls
