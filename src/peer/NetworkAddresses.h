#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// The local address every peer socket binds (--bind): empty means all IPv4 interfaces.
// A text that is not an IPv4 address gives nullopt.
std::optional<QHostAddress> parseBindAddress(const QString &text);

// The first IPv4 address of `host` (a literal or a name, looked up synchronously); a null
// address when there is none.
QHostAddress resolveIPv4(const QString &host);

// The IPv4 address of `address`, also when it arrives IPv4-mapped in IPv6 form; a null
// address for a real IPv6 address.
QHostAddress asIPv4(const QHostAddress &address);
