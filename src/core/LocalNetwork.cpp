/*
 * Tests loopback, link-local and a fixed list of private subnets against one address.
 */
#include "core/LocalNetwork.h"

#include <QHostAddress>

#include <initializer_list>
#include <utility>

bool isLocalNetworkAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    const QHostAddress plain = isV4 ? QHostAddress(v4) : address;
    if (plain.isLoopback() || plain.isLinkLocal())
        return true;
    for (const auto &[network, length] : {std::pair{"10.0.0.0", 8}, std::pair{"172.16.0.0", 12},
                                          std::pair{"192.168.0.0", 16}, std::pair{"fc00::", 7}}) {
        if (plain.isInSubnet(QHostAddress(QString::fromLatin1(network)), length))
            return true;
    }
    return false;
}
