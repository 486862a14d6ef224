/*
 * Turns user text and host names into IPv4 addresses for the peer sockets. IPv4-mapped IPv6 forms
 * fold back to plain IPv4, and any other IPv6 address is rejected.
 */
#include "peer/NetworkAddresses.h"

#include <QHostInfo>

std::optional<QHostAddress> parseBindAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    QHostAddress address;
    // A valid IPv6 text such as "::1" parses but fails the protocol test, so it gives nullopt just
    // like unparsable text.
    if (!address.setAddress(trimmed) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}

QHostAddress asIPv4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4) : QHostAddress();
}

QHostAddress resolveIPv4(const QString &host)
{
    QHostAddress literal;
    // A literal skips the name lookup. An IPv6 literal comes out null through asIPv4 unless it is
    // IPv4-mapped.
    if (literal.setAddress(host))
        return asIPv4(literal);
    // Blocks the calling thread until the lookup ends.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}
