/*
 * Turns a MappingState and its parts into the short texts shown to users: method and reachability
 * names, a compact list of ports, and reachability with its reason.
 */
#include "nat/MappingState.h"

#include <QStringList>

QString MappingState::methodName(Method method)
{
    switch (method) {
    case Method::Upnp:
        return QStringLiteral("UPnP");
    case Method::NatPmp:
        return QStringLiteral("NAT-PMP");
    case Method::None:
        break;
    }
    return QStringLiteral("none");
}

QString MappingState::reachableName(Reachable reachable)
{
    switch (reachable) {
    case Reachable::Yes:
        return QStringLiteral("yes");
    case Reachable::No:
        return QStringLiteral("no");
    case Reachable::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString MappingState::portsText(const QList<MappedPort> &ports)
{
    QStringList parts;
    // Consecutive entries of one protocol whose numbers rise by one form a run, so TCP 12000, TCP
    // 12001, TCP 12002 gives "TCP 12000-12002", while a UDP entry between them starts a new run;
    // the list is not sorted here, so input order decides the runs.
    for (qsizetype i = 0; i < ports.size();) {
        qsizetype end = i + 1;
        while (end < ports.size() && ports[end].protocol == ports[i].protocol
               && ports[end].port == ports[end - 1].port + 1)
            ++end;
        const QString run = end - i == 1 ? QString::number(ports[i].port)
                                         : QStringLiteral("%1-%2").arg(ports[i].port).arg(ports[end - 1].port);
        parts << ports[i].protocolName() + QLatin1Char(' ') + run;
        i = end;
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

QString MappingState::reachableText() const
{
    const QString name = reachableName(reachable);
    // An empty reason gives the bare name.
    return reason.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, reason);
}
