#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// Where the user server is: the "UserServer" setting or --user-server, "host" or "host:port".
struct UserServerSetting
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 80;
    bool operator==(const UserServerSetting &) const = default;
};

// Reads "host" or "host:port" (port 1-65535, default 80). An empty text gives the default
// server; a malformed one gives nullopt.
std::optional<UserServerSetting> parseUserServerSetting(const QString &text);

// The local address every peer socket binds (--bind): empty means all IPv4 interfaces.
// A text that is not an IPv4 address gives nullopt.
std::optional<QHostAddress> parseBindAddress(const QString &text);

// The first IPv4 address of `host` (a literal or a name, looked up synchronously); a null
// address when there is none.
QHostAddress resolveIPv4(const QString &host);

// The IPv4 address of `address`, also when it arrives IPv4-mapped in IPv6 form; a null
// address for a real IPv6 address.
QHostAddress asIPv4(const QHostAddress &address);
