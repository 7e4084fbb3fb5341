#pragma once
// Addresses of the service's pages and of the pages opened in the browser.
// Parameter names and their order are the service's; every value is
// percent-encoded so that "&", "#", "%", "+" or a blank in it cannot cut or
// change the query. PHP decodes the escapes. The service's calls carry their
// values in the service's own encoding (GBK for the service as deployed),
// which is what it takes them to be.

#include <QString>

namespace ServiceUrls {

// A query value in escaped form; ":" is left as it is (legal in a query). The bytes
// are the value in `encoding` (an encoding Qt does not know: UTF-8); a character
// that the encoding cannot hold goes as a numeric character reference ("&#128512;"),
// as a browser sends it in a form.
QString EncodeValue(const QString &value, const QString &encoding = QStringLiteral("UTF-8"));

// base + "/down/nuvexsoft_index.html?" + identity query
QString RequestPage(const QString &baseUrl, const QString &identityQuery);
// base + "/up/user_get.php?type=get_data&" + identity query + "&i=" + now
QString AskForRequest(const QString &baseUrl, const QString &identityQuery, const QString &now,
                      const QString &encoding = QStringLiteral("UTF-8"));
// base + "/up/user_click_down.php?link=..&down_id=..&mkey=..&i=.."
QString ClickReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                    const QString &now, const QString &encoding = QStringLiteral("UTF-8"));
// base + "/up/user_up.php?link=..&down_id=..&mkey=..&is_frend=..&friend_content=..&i=.."
QString UploadReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                     int isFriend, const QString &friendContent, const QString &now,
                     const QString &encoding = QStringLiteral("UTF-8"));

// document page base + link + ".html"
QString DocPage(const QString &docPageBase, const QString &link);
// the maker's home page, when there is no request to open
QString NoLinkPage(const QString &makerHomeUrl);
// the maker's page for buying wealth points
QString PurchasePage(const QString &makerHomeUrl, double mkey);

}  // namespace ServiceUrls
