#pragma once

#include <QString>

#include <optional>

// "host" or "host:port", as the settings key "UserServer" and --user-server take it.
struct HostAndPort
{
    QString host;
    quint16 port = 0;

    // Nothing when the text is empty, the host is missing or the port is not 1-65535.
    static std::optional<HostAndPort> parse(const QString &text, quint16 defaultPort);
    QString toString() const { return host + QLatin1Char(':') + QString::number(port); }
};
