#pragma once

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

// One port the router is asked to forward to this computer.
struct MappedPort
{
    enum class Protocol { Udp, Tcp };
    Protocol protocol = Protocol::Tcp;
    quint16 port = 0;

    QString protocolName() const { return protocol == Protocol::Udp ? QStringLiteral("UDP") : QStringLiteral("TCP"); }
    friend bool operator==(const MappedPort &, const MappedPort &) = default;
};

// What the router does for us: how the ports were mapped, the address the Internet sees, which
// ports it forwards, and whether others can reach us.
struct MappingState
{
    enum class Method { None, Upnp, NatPmp };
    enum class Reachable { Unknown, Yes, No };

    Method method = Method::None;
    QHostAddress externalAddress; // null when no router told it
    QList<MappedPort> mapped;     // forwarded now
    Reachable reachable = Reachable::Unknown;
    QString reason;               // why not (or why unknown); empty when reachable

    static QString methodName(Method method); // "UPnP", "NAT-PMP", "none"
    static QString reachableName(Reachable reachable); // "yes", "no", "unknown"
    // "UDP 3593, TCP 12000, TCP 12001-12008": runs of one protocol joined.
    static QString portsText(const QList<MappedPort> &ports);
    // "no (the reason)", "yes", "unknown (the reason)".
    QString reachableText() const;
};

Q_DECLARE_METATYPE(MappingState)
