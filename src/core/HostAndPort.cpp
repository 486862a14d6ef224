/*
 * Splits at the last colon into host and port; text without a colon takes the default port.
 */
#include "core/HostAndPort.h"

std::optional<HostAndPort> HostAndPort::parse(const QString &text, quint16 defaultPort)
{
    const QString trimmed = text.trimmed();
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    HostAndPort result{trimmed, defaultPort};
    if (colon >= 0) {
        bool ok = false;
        const uint port = trimmed.mid(colon + 1).toUInt(&ok);
        // A colon always needs a valid port after it: "srv:" or "srv:70000" gives nothing rather
        // than the default.
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        result.host = trimmed.left(colon);
        result.port = quint16(port);
    }
    if (result.host.isEmpty())
        return std::nullopt;
    return result;
}
