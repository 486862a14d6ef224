/*
 * Measures the round-trip time to an IPv4 host. It uses ICMP echo through a datagram or raw socket
 * when one can be opened, and otherwise times a TCP connect. availableMethod tries the socket
 * kinds once and keeps the first that opens; roundTrip then chooses the measurement by the probe's
 * method. An ICMP probe sends a request with a fresh identifier, random sequence and random
 * payload, then polls until its deadline, skipping packets from other hosts or ones that do not
 * echo the request. A timeout, a failed send or receive, or a non-IPv4 address gives nullopt;
 * failing to open or set up the socket throws Failure.
 */
#include "peer/EchoProbe.h"

#include "core/ErrorLog.h"

#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtEndian>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int IcmpHeaderSize = 8;
constexpr int EchoSize = IcmpHeaderSize + EchoProbe::PayloadSize;
using EchoPacket = std::array<uchar, EchoSize>;

// Closes the socket however the probe ends.
class SocketHandle
{
public:
    // Owns the descriptor. A negative value, as returned by a failed socket(), is never closed,
    // and deleted copies mean the descriptor is closed only once.
    explicit SocketHandle(int fd) : fd_(fd) { }
    ~SocketHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketHandle(const SocketHandle &) = delete;
    SocketHandle &operator=(const SocketHandle &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

int openIcmpSocket(EchoProbe::Method method)
{
    // The datagram kind can be opened without special privilege where the system allows it; the
    // raw kind generally needs privilege. SOCK_CLOEXEC keeps the descriptor out of child
    // processes.
    const int type = method == EchoProbe::Method::IcmpDatagram ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

quint16 internetChecksum(const uchar *data, int size)
{
    // This is the Internet checksum: big-endian 16-bit words are summed, an odd last byte is
    // padded with a zero, carries are folded back in, and the result is complemented.
    quint32 sum = 0;
    for (int i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (size % 2)
        sum += quint32(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// An echo request whose identifier, sequence and random payload make its reply unmistakable:
// a raw socket sees every ICMP packet that reaches the host, other probes' replies included.
EchoPacket echoRequest()
{
    // The identifier is static and atomic, so every request in the process, on any thread, takes
    // the next identifier after a random start, wrapping after 65535.
    static std::atomic<quint16> nextIdentifier{quint16(QRandomGenerator::global()->generate())};
    QRandomGenerator &random = *QRandomGenerator::global();
    EchoPacket packet{};
    // Type goes at byte 0 and code 0 at byte 1, the identifier at 4–5, the sequence at 6–7, and
    // the random payload after them.
    packet[0] = ICMP_ECHO;
    qToBigEndian(nextIdentifier++, packet.data() + 4);
    qToBigEndian(quint16(random.generate()), packet.data() + 6);
    for (int i = IcmpHeaderSize; i < EchoSize; ++i)
        packet[i] = uchar(random.bounded(256));
    // The checksum is computed last, while bytes 2–3 are still zero from the value-initialised
    // array.
    qToBigEndian(internetChecksum(packet.data(), EchoSize), packet.data() + 2);
    return packet;
}

// `icmp` is the ICMP message of a received packet. A datagram socket's kernel puts its own
// identifier into the request and passes on only replies that carry it, so the identifier is
// compared on raw sockets only.
bool isReplyTo(const EchoPacket &request, const uchar *icmp, qsizetype size,
               EchoProbe::Method method)
{
    // The reply must be at least as long as the request and must be an echo reply with code 0.
    if (size < EchoSize || icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0)
        return false;
    if (method == EchoProbe::Method::IcmpRaw && std::memcmp(icmp + 4, request.data() + 4, 2) != 0)
        return false;
    // The sequence and the whole random payload must come back byte for byte.
    return std::memcmp(icmp + 6, request.data() + 6, EchoSize - 6) == 0;
}

// A raw socket delivers the IP header too; a datagram socket the ICMP message alone.
qsizetype icmpOffset(const uchar *packet, qsizetype size, EchoProbe::Method method)
{
    if (method != EchoProbe::Method::IcmpRaw)
        return 0;
    // The low nibble of the first IP byte is the header length in 32-bit words: 0x45 gives 20
    // bytes.
    return size > 0 ? qsizetype(packet[0] & 0x0f) * 4 : 0;
}
} // namespace

EchoProbe::Method EchoProbe::availableMethod()
{
    // The static local runs this test once per process. Each test socket is closed when its
    // SocketHandle leaves the loop body.
    static const Method method = [] {
        for (Method candidate : {Method::IcmpDatagram, Method::IcmpRaw}) {
            SocketHandle socket(openIcmpSocket(candidate));
            if (socket.valid())
                return candidate;
        }
        return Method::TcpConnect;
    }();
    return method;
}

QString EchoProbe::methodName(Method method)
{
    switch (method) {
    case Method::IcmpDatagram:
        return QStringLiteral("ICMP echo (datagram socket)");
    case Method::IcmpRaw:
        return QStringLiteral("ICMP echo (raw socket)");
    case Method::TcpConnect:
        return QStringLiteral("TCP connect to the file-server port");
    }
    return {};
}

EchoProbe::EchoProbe(Method method, int timeoutMs) : method_(method), timeoutMs_(timeoutMs) { }

std::optional<microseconds> EchoProbe::roundTrip(const QHostAddress &address,
                                                 quint16 tcpPort) const
{
    // An IPv6 or null address gets nullopt without any probing.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return method_ == Method::TcpConnect ? tcpConnect(address, tcpPort) : icmpEcho(address);
}

std::optional<microseconds> EchoProbe::icmpEcho(const QHostAddress &address) const
{
    SocketHandle socket(openIcmpSocket(method_));
    if (!socket.valid())
        throw Failure(QStringLiteral("cannot open an ICMP socket: ") + systemError());
    const int ttl = TimeToLive;
    if (::setsockopt(socket.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        throw Failure(QStringLiteral("cannot set the echo's time-to-live: ") + systemError());

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(address.toIPv4Address());
    const EchoPacket request = echoRequest();
    const Clock::time_point sent = Clock::now();
    const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs_);
    if (::sendto(socket.get(), request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr *>(&target), sizeof target) < 0) {
        return std::nullopt; // no route, for example: no reply
    }

    std::array<uchar, 2048> buffer;
    for (;;) {
        // The wait is rounded up so that a remainder under one millisecond still waits 1 ms,
        // instead of reaching the zero test and timing out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd waiting{socket.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(left.count()));
        if (ready == 0)
            return std::nullopt;
        if (ready < 0) {
            // After a signal interrupts the wait, the loop retries with the time recomputed
            // against the same deadline.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        // MSG_DONTWAIT stops a blocking read if the readable packet is gone; EAGAIN then goes back
        // to polling.
        const ssize_t size = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &fromSize);
        // The time is taken right after the receive, so the matching work below is not counted in
        // the round trip.
        const Clock::time_point received = Clock::now();
        if (size < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt; // an ICMP error came back instead (host unreachable)
        }
        // Packets from other hosts are skipped without extending the deadline.
        if (from.sin_addr.s_addr != target.sin_addr.s_addr)
            continue;
        const qsizetype offset = icmpOffset(buffer.data(), size, method_);
        // The offset test rejects an IP header length that claims more bytes than were received.
        if (offset < size && isReplyTo(request, buffer.data() + offset, size - offset, method_))
            return std::chrono::duration_cast<microseconds>(received - sent);
    }
}

std::optional<microseconds> EchoProbe::tcpConnect(const QHostAddress &address, quint16 port) const
{
    // Port 0 means there is nothing to connect to, so no attempt is made.
    if (port == 0)
        return std::nullopt;
    QTcpSocket socket;
    // Without this, the time measured could be to a proxy rather than to the user.
    socket.setProxy(QNetworkProxy::NoProxy); // the time to the user, not to a proxy
    const Clock::time_point started = Clock::now();
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(timeoutMs_))
        return std::nullopt; // refused or no answer in time
    const Clock::time_point connected = Clock::now();
    // Only the connect time matters, so the connection is dropped at once.
    socket.abort();
    return std::chrono::duration_cast<microseconds>(connected - started);
}
