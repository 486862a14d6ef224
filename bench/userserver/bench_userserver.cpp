// Signs N simulated clients (default 5,000) on to a real cadenzo-userserver on loopback, each
// from its own address 127.44.x.y port 3593, at most `window` sign-ons waiting at a time.
// Reports sign-ons per second, the time until every client's list is complete, and the
// server's memory. Anchor: the same number of datagrams sent by a plain loop straight to the
// same client sockets, i.e. what the loopback itself costs; the ratio is server time / anchor.
//
// bench_userserver [clients] [window]

#include "peer/Datagrams.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Datagrams;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

sockaddr_in socketAddress(quint32 address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

int udpSocket(quint32 address, quint16 port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const sockaddr_in a = socketAddress(address, port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

quint32 clientAddress(int i) { return (127u << 24) | (44u << 16) | (quint32(i / 250) << 8) | quint32(i % 250 + 1); }

std::string vmLine(pid_t pid, const char *key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return line;
    return std::string(key) + " ?";
}

struct Clients
{
    int count;
    std::vector<int> fds;
    std::vector<std::vector<quint64>> known; // bit per nick index
    std::vector<int> knownCount;
    int complete = 0;
    int answered = 0;
    qint64 datagrams = 0;
    int epoll = -1;

    explicit Clients(int n) : count(n), known(n, std::vector<quint64>((n + 63) / 64)), knownCount(n)
    {
        epoll = epoll_create1(0);
        for (int i = 0; i < n; ++i) {
            fds.push_back(udpSocket(clientAddress(i), PeerPort));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = quint32(i);
            epoll_ctl(epoll, EPOLL_CTL_ADD, fds.back(), &event);
        }
    }

    void learn(int client, const QString &nick)
    {
        const int index = nick.mid(1).toInt();
        quint64 &word = known[client][index / 64];
        const quint64 bit = quint64(1) << (index % 64);
        if (word & bit)
            return;
        word |= bit;
        if (index == client)
            ++answered;
        if (++knownCount[client] == count)
            ++complete;
    }

    // Reads everything waiting; `timeoutMs` for the first wait.
    void drain(int timeoutMs)
    {
        epoll_event events[256];
        const int ready = epoll_wait(epoll, events, 256, timeoutMs);
        char buffer[MaxDatagramSize];
        for (int e = 0; e < ready; ++e) {
            const int client = int(events[e].data.u32);
            for (;;) {
                const ssize_t n = recv(fds[client], buffer, sizeof buffer, 0);
                if (n < 0)
                    break;
                ++datagrams;
                const auto frame = decodeFrame(QByteArray(buffer, n));
                if (!frame)
                    continue;
                if (const auto records = decodeUserList(*frame))
                    for (const UserRecord &record : *records)
                        learn(client, record.nick);
            }
        }
    }
};

pid_t startServer(const QString &db, quint16 port, int *readyPipe)
{
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string portText = std::to_string(port);
        const QByteArray dbPath = db.toUtf8();
        execl(CADENZO_USERSERVER_PATH, "cadenzo-userserver", "--bind", "127.43.0.1", "--port",
              portText.c_str(), "--db", dbPath.constData(), "--timeout", "3600", nullptr);
        _exit(127);
    }
    close(out[1]);
    *readyPipe = out[0];
    char line[256];
    const ssize_t n = read(out[0], line, sizeof line - 1); // the "listening" line
    if (n <= 0) {
        std::fprintf(stderr, "the user server did not start\n");
        std::exit(1);
    }
    return pid;
}
} // namespace

int main(int argc, char *argv[])
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int window = argc > 2 ? std::atoi(argv[2]) : 32;
    if (n < 2 || n > 60000) {
        std::fprintf(stderr, "clients must be 2..60000\n");
        return 1;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t(n) + 256);
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(n) + 64) {
        std::fprintf(stderr, "need %d open files, the limit is %lu\n", n + 64, ulong(files.rlim_cur));
        return 1;
    }

    QTemporaryDir dir;
    const quint16 port = 4080;
    int readyPipe = -1;
    const pid_t server = startServer(dir.filePath(QStringLiteral("users.db")), port, &readyPipe);
    std::printf("user server: %d clients, window %d\n", n, window);

    Clients clients(n);
    const quint32 serverAddress = (127u << 24) | (43u << 16) | 1u;
    const sockaddr_in to = socketAddress(serverAddress, port);
    const auto start = Clock::now();
    Clock::time_point allAnswered{}, allComplete{};
    int sent = 0;
    Clock::time_point lastProgress = start;
    int lastSeen = 0;
    while (clients.complete < n) {
        while (sent < n && sent - clients.answered < window) {
            LoginRequest request{QStringLiteral("c%1").arg(sent), QStringLiteral("pw"), 100, 5, 10000, 7};
            const QByteArray bytes = encodeLoginRequest(request);
            sendto(clients.fds[sent], bytes.constData(), size_t(bytes.size()), 0,
                   reinterpret_cast<const sockaddr *>(&to), sizeof to);
            ++sent;
        }
        clients.drain(100);
        if (clients.answered == n && allAnswered == Clock::time_point{})
            allAnswered = Clock::now();
        if (clients.datagrams != lastSeen) {
            lastSeen = int(clients.datagrams);
            lastProgress = Clock::now();
        } else if (seconds(lastProgress, Clock::now()) > 10) {
            break; // lost datagrams: some lists never complete
        }
    }
    allComplete = Clock::now();
    const std::string rss = vmLine(server, "VmRSS"), hwm = vmLine(server, "VmHWM");
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    const qint64 serverDatagrams = clients.datagrams;
    const double serverTime = seconds(start, allComplete);

    std::printf("sign-ons answered: %d of %d in %.2f s: %.0f sign-ons/s\n", clients.answered, n,
                seconds(start, allAnswered == Clock::time_point{} ? allComplete : allAnswered),
                clients.answered / seconds(start, allAnswered == Clock::time_point{} ? allComplete : allAnswered));
    std::printf("complete lists: %d of %d after %.2f s (%lld datagrams received)\n", clients.complete, n,
                serverTime, static_cast<long long>(serverDatagrams));
    std::printf("server memory: %s, peak %s\n", rss.c_str(), hwm.c_str());

    // Anchor: the same number of datagrams from a plain loop, to the same sockets.
    const int sender = udpSocket(serverAddress, 0);
    const QByteArray datagram = encodeUserList({UserRecord{QStringLiteral("c0"), 1, 2, 3, 4, 5}});
    clients.datagrams = 0;
    const auto anchorStart = Clock::now();
    for (qint64 d = 0; d < serverDatagrams; ++d) {
        const sockaddr_in target = socketAddress(clientAddress(int(d % n)), PeerPort);
        sendto(sender, datagram.constData(), size_t(datagram.size()), 0,
               reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (d % 256 == 255)
            clients.drain(0);
    }
    while (clients.datagrams < serverDatagrams) {
        const qint64 before = clients.datagrams;
        clients.drain(200);
        if (clients.datagrams == before)
            break;
    }
    const double anchorTime = seconds(anchorStart, Clock::now());
    std::printf("anchor: %lld plain datagrams delivered in %.2f s\n",
                static_cast<long long>(clients.datagrams), anchorTime);
    std::printf("ratio (server time / anchor): %.2f\n", serverTime / anchorTime);
    return clients.complete == n ? 0 : 1;
}
