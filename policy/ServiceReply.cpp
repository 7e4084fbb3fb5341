/*
 * Turns the first div's text of a reply page into a ServiceReply and shapes it for display. parse
 * splits the text at "|" and keeps fields 0, 1, 3 and 6. caption joins the title and price.
 * IsDocumentId screens a link before it becomes an address.
 */
#include "ServiceReply.h"

#include "support/TextForms.h"

#include <QStringList>
#include <cmath>

std::optional<ServiceReply> ServiceReply::parse(const QString &firstDivText)
{
    const QStringList fields = firstDivText.split(QLatin1Char('|'));
    if (fields.size() < 7)
        return std::nullopt;
    bool ok = false;
    const double id = fields.at(6).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(id))
        return std::nullopt;
    ServiceReply reply;
    reply.title = fields.at(0);
    reply.link = fields.at(1);
    reply.wealth = fields.at(3);
    reply.downId = id;
    return reply;
}

QString ServiceReply::caption() const
{
    return TextForms::ShownText(title + QStringLiteral("[财富值:") + wealth + QStringLiteral("]"));
}

bool ServiceReply::IsDocumentId(const QString &link)
{
    if (link.isEmpty() || link.size() > 64)
        return false;
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'-';
        if (!plain)
            return false;
    }
    return true;
}
