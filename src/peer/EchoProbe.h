#pragma once

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <optional>

// One round-trip measurement to a user's host, blocking its caller (a ping worker) until the
// reply or the time-out. An ICMP echo where the process may send one: through an ICMP datagram
// socket (allowed to normal users where net.ipv4.ping_group_range includes their group), else
// through a raw socket (root or CAP_NET_RAW). Where neither can be had, the time a TCP connect
// to the user's file-server port takes to complete stands in for the echo.
class EchoProbe
{
public:
    enum class Method { IcmpDatagram, IcmpRaw, TcpConnect };

    static constexpr int DefaultTimeoutMs = 4000;
    static constexpr int PayloadSize = 56;
    static constexpr int TimeToLive = 64;

    // The best method this process may use; found out once, by opening the sockets.
    static Method availableMethod();
    static QString methodName(Method method);

    explicit EchoProbe(Method method = availableMethod(), int timeoutMs = DefaultTimeoutMs);

    Method method() const { return method_; }
    int timeoutMs() const { return timeoutMs_; }

    // The round trip to `address` (IPv4), or nothing when no reply came in time. `tcpPort` is
    // used by TcpConnect only; a refused connection is no reply. Throws Failure when the
    // method's socket cannot be opened.
    std::optional<std::chrono::microseconds> roundTrip(const QHostAddress &address,
                                                       quint16 tcpPort) const;

private:
    std::optional<std::chrono::microseconds> icmpEcho(const QHostAddress &address) const;
    std::optional<std::chrono::microseconds> tcpConnect(const QHostAddress &address,
                                                        quint16 port) const;

    Method method_;
    int timeoutMs_;
};
