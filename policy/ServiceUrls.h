#pragma once
// Addresses of the service's pages and of the pages opened in the browser.
// Parameter names and their order are the service's; every value is
// percent-encoded (UTF-8) so that "&", "#", "%", "+" or a blank in it
// cannot cut or change the query. PHP decodes the escapes.

#include <QString>

namespace ServiceUrls {

// A query value in escaped form; ":" is left as it is (legal in a query).
QString EncodeValue(const QString &value);

// base + "/down/nuvexsoft_index.html?" + identity query
QString RequestPage(const QString &baseUrl, const QString &identityQuery);
// base + "/up/user_get.php?type=get_data&" + identity query + "&i=" + now
QString AskForRequest(const QString &baseUrl, const QString &identityQuery, const QString &now);
// base + "/up/user_click_down.php?link=..&down_id=..&mkey=..&i=.."
QString ClickReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                    const QString &now);
// base + "/up/user_up.php?link=..&down_id=..&mkey=..&is_frend=..&friend_content=..&i=.."
QString UploadReport(const QString &baseUrl, const QString &link, double downId, double mkey,
                     int isFriend, const QString &friendContent, const QString &now);

// document page base + link + ".html"
QString DocPage(const QString &docPageBase, const QString &link);
// the maker's home page, when there is no request to open
QString NoLinkPage(const QString &makerHomeUrl);
// the maker's page for buying wealth points
QString PurchasePage(const QString &makerHomeUrl, double mkey);

}  // namespace ServiceUrls
