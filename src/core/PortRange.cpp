/*
 * Formats, parses and extends port ranges, rejecting port 0 and numbers above 65535.
 */
#include "core/PortRange.h"

#include <QStringList>

#include <algorithm>

QString PortRange::toString() const
{
    if (isEmpty())
        return {};
    return first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last);
}

std::optional<PortRange> PortRange::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() > 2)
        return std::nullopt;
    const auto port = [](const QString &part) -> std::optional<quint16> {
        bool ok = false;
        const uint value = part.trimmed().toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return std::nullopt;
        return quint16(value);
    };
    // With no dash, the one part serves as both ends: "8080" yields 8080-8080, while "8080-" fails
    // because the empty part is no number.
    const std::optional<quint16> first = port(parts.first());
    const std::optional<quint16> last = port(parts.last());
    if (!first || !last || *last < *first)
        return std::nullopt;
    return PortRange{*first, *last};
}

PortRange PortRange::above(quint16 port, int count)
{
    if (port == 65535 || count <= 0)
        return {};
    // port + count is computed as int, so port 65530 with count 10 gives 65531-65535 instead of
    // wrapping.
    return PortRange{quint16(port + 1), quint16(std::min(65535, port + count))};
}
