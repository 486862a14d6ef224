#pragma once

class QHostAddress;

// True for an address that cannot be reached from the Internet as it is: loopback, the
// private ranges (10/8, 172.16/12, 192.168/16, fc00::/7) and link-local ones (169.254/16,
// fe80::/10). IPv4-mapped IPv6 addresses count as their IPv4 address.
bool isLocalNetworkAddress(const QHostAddress &address);
