#include "ServiceReply.h"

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
    return title + QStringLiteral("[财富值:") + wealth + QStringLiteral("]");
}
