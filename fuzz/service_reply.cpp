// The reader of the service's answer to "user_get.php" (the first div's text, fields split
// at "|"), and the report addresses built from what it read: whatever the service sends,
// the link and the numbers must come back out of the query unchanged.

#include "FuzzCheck.h"
#include "policy/ServiceReply.h"
#include "policy/ServiceUrls.h"
#include "support/TextForms.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <utility>
#include <vector>

namespace {

using Items = std::vector<std::pair<QString, QString>>;

const QString BaseUrl = QStringLiteral("http://127.0.0.1:8080");
const QString Now = QStringLiteral("2026/12/13 9:05:07");

void checkQuery(const QString &address, const QString &path, const Items &expected)
{
    const QUrl url(address, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.path() == path);
    FUZZ_CHECK(url.fragment().isNull());
    // Compared as the bytes the service decodes: Qt's own decoding turns noncharacters
    // such as U+FFFF into U+FFFD, PHP does not.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyEncoded);
    FUZZ_CHECK(items.size() == static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &item = items[static_cast<qsizetype>(i)];
        FUZZ_CHECK(item.first == expected[i].first);
        FUZZ_CHECK(QByteArray::fromPercentEncoding(item.second.toLatin1()) == expected[i].second.toUtf8());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto reply = ServiceReply::parse(text);
    if (!reply)
        return 0;

    // A request has at least seven fields, read at their places, and a usable id.
    const QStringList fields = text.split(QLatin1Char('|'));
    FUZZ_CHECK(fields.size() >= 7);
    FUZZ_CHECK(reply->title == fields[0] && reply->link == fields[1] && reply->wealth == fields[3]);
    FUZZ_CHECK(std::isfinite(reply->downId));
    (void)reply->caption();

    const double mkey = 123456789.0 * 7;
    const QString id = TextForms::NumberText(reply->downId);
    const QString mkeyText = TextForms::NumberText(mkey);
    checkQuery(ServiceUrls::ClickReport(BaseUrl, reply->link, reply->downId, mkey, Now),
               QStringLiteral("/up/user_click_down.php"),
               {{QStringLiteral("link"), reply->link},
                {QStringLiteral("down_id"), id},
                {QStringLiteral("mkey"), mkeyText},
                {QStringLiteral("i"), Now}});
    // The title stands in for the volunteer's message: both are free text.
    checkQuery(ServiceUrls::UploadReport(BaseUrl, reply->link, reply->downId, mkey, 1, reply->title, Now),
               QStringLiteral("/up/user_up.php"),
               {{QStringLiteral("link"), reply->link},
                {QStringLiteral("down_id"), id},
                {QStringLiteral("mkey"), mkeyText},
                {QStringLiteral("is_frend"), QStringLiteral("1")},
                {QStringLiteral("friend_content"), reply->title},
                {QStringLiteral("i"), Now}});
    return 0;
}
