// Signs N simulated clients (default 5,000) on to real cadenzo-userservers on loopback, each
// from its own address 127.44.x.y port 3593, at most `window` sign-ons waiting at a time. The
// clients are spread over as many processes as the open-file limit asks for (one socket each).
// With several servers (127.43.0.1, .2, ...) they share one PostgreSQL database, which the
// benchmark starts, and form one network; client i signs on at server i mod the count.
// Reports sign-ons per second, the time until every client's list is complete, the datagrams
// and bytes the clients received from each server, each server's memory and CPU, the database's
// statements per second and CPU. Anchor: the same number of datagrams of the same mean size
// sent by a plain loop straight to the same client sockets, i.e. what the loopback itself
// costs; the ratio is time / anchor.
//
// bench_userserver [clients] [window] [servers] [sqlite|postgresql]
// (the store: SQLite for one server unless named, PostgreSQL for several)

#include "PostgresServer.h"
#include "peer/Datagrams.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace Datagrams;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int MaxServers = 8;

quint32 serverAddress(int server) { return (127u << 24) | (43u << 16) | quint32(server + 1); }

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

// The number in a nick field "c<number>", -1 for any other nick.
int nickIndex(const char *field)
{
    if (field[0] != 'c')
        return -1;
    int index = 0;
    for (int i = 1; i < NickFieldSize && field[i]; ++i)
        index = index * 10 + (field[i] - '0');
    return index;
}

// User and system CPU seconds of a process so far.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        else if (i == 15)
            system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

std::string vmLine(pid_t pid, const char *key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return line;
    return std::string(key) + " ?";
}

// The simulated clients [first, first + size) of `total`, each on its own socket.
struct Clients
{
    int first;
    int size;
    int total;
    std::vector<int> fds;
    std::vector<std::vector<quint64>> known; // bit per nick index
    std::vector<int> knownCount;
    int complete = 0;
    int answered = 0;
    qint64 datagrams = 0;
    qint64 bytes = 0;
    qint64 fromServer[MaxServers] = {};
    qint64 bytesFromServer[MaxServers] = {};
    int epoll = -1;

    Clients(int first_, int size_, int total_)
        : first(first_), size(size_), total(total_), known(size_, std::vector<quint64>((total_ + 63) / 64)),
          knownCount(size_)
    {
        epoll = epoll_create1(0);
        for (int i = 0; i < size; ++i) {
            fds.push_back(udpSocket(clientAddress(first + i), PeerPort));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = quint32(i);
            epoll_ctl(epoll, EPOLL_CTL_ADD, fds.back(), &event);
        }
    }

    void learn(int client, int index)
    {
        if (index < 0 || index >= total)
            return;
        quint64 &word = known[client][index / 64];
        const quint64 bit = quint64(1) << (index % 64);
        if (word & bit)
            return;
        word |= bit;
        if (index == first + client)
            ++answered;
        if (++knownCount[client] == total)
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
                sockaddr_in from{};
                socklen_t fromSize = sizeof from;
                const ssize_t n =
                    recvfrom(fds[client], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
                if (n < 0)
                    break;
                ++datagrams;
                bytes += n;
                const int server = int(ntohl(from.sin_addr.s_addr) - serverAddress(0));
                if (server >= 0 && server < MaxServers) {
                    ++fromServer[server];
                    bytesFromServer[server] += n;
                }
                // Read in place: decoding millions of records into strings would measure
                // this loop rather than the server.
                if (n < HeaderSize || buffer[0] != char(Kind::UserList)
                    || ((quint8(buffer[1]) << 8) | quint8(buffer[2])) != n || (n - HeaderSize) % UserRecordSize != 0)
                    continue;
                for (ssize_t at = HeaderSize; at < n; at += UserRecordSize)
                    learn(client, nickIndex(buffer + at));
            }
        }
    }
};

// What one worker process reports to the parent; times in seconds of the monotonic clock,
// which all processes share.
struct Report
{
    int answered = 0;
    int complete = 0;
    qint64 datagrams = 0;
    qint64 bytes = 0;
    double answeredAt = 0;
    double completeAt = 0;
    double anchorSeconds = 0;
    qint64 fromServer[MaxServers] = {};
    qint64 bytesFromServer[MaxServers] = {};
};

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void writeAll(int fd, const void *data, size_t size)
{
    if (write(fd, data, size) != ssize_t(size))
        _exit(3);
}

void readAll(int fd, void *data, size_t size)
{
    if (read(fd, data, size) != ssize_t(size))
        _exit(3);
}

// One worker: its share of the clients signs on with at most `window` answers outstanding,
// then, when told, sends the anchor's datagrams of `meanRecords` records to its own sockets.
[[noreturn]] void runWorker(int first, int size, int total, int window, quint16 port, int servers, int commands,
                            int results)
{
    Clients clients(first, size, total);
    char go = 0;
    writeAll(results, &go, 1); // sockets ready
    readAll(commands, &go, 1);

    Report report;
    int sent = 0;
    double lastProgress = now();
    qint64 lastSeen = 0;
    while (clients.complete < size) {
        while (sent < size && sent - clients.answered < window) {
            LoginRequest request{QStringLiteral("c%1").arg(first + sent), QStringLiteral("pw"), 100, 5, 10000, 7};
            const QByteArray bytes = encodeLoginRequest(request);
            const sockaddr_in to = socketAddress(serverAddress((first + sent) % servers), port);
            sendto(clients.fds[sent], bytes.constData(), size_t(bytes.size()), 0,
                   reinterpret_cast<const sockaddr *>(&to), sizeof to);
            ++sent;
        }
        clients.drain(100);
        if (clients.answered == size && report.answeredAt == 0)
            report.answeredAt = now();
        if (clients.datagrams != lastSeen) {
            lastSeen = clients.datagrams;
            lastProgress = now();
        } else if (now() - lastProgress > 10) {
            break; // lost datagrams: some lists never complete
        }
    }
    report.completeAt = now();
    if (report.answeredAt == 0)
        report.answeredAt = report.completeAt;
    report.answered = clients.answered;
    report.complete = clients.complete;
    report.datagrams = clients.datagrams;
    report.bytes = clients.bytes;
    std::copy(std::begin(clients.fromServer), std::end(clients.fromServer), report.fromServer);
    std::copy(std::begin(clients.bytesFromServer), std::end(clients.bytesFromServer), report.bytesFromServer);
    writeAll(results, &report, sizeof report);

    // Anchor: as many datagrams as this worker received, of the mean size of all of them.
    qint64 meanRecords = 1;
    readAll(commands, &meanRecords, sizeof meanRecords);
    const int sender = udpSocket(serverAddress(0), 0);
    const QByteArray datagram = encodeUserList(QList<UserRecord>(meanRecords, UserRecord{QStringLiteral("c0"), 1, 2, 3, 4, 5}));
    clients.datagrams = 0;
    const double anchorStart = now();
    for (qint64 d = 0; d < report.datagrams; ++d) {
        const sockaddr_in target = socketAddress(clientAddress(first + int(d % size)), PeerPort);
        sendto(sender, datagram.constData(), size_t(datagram.size()), 0,
               reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (d % 256 == 255)
            clients.drain(0);
    }
    while (clients.datagrams < report.datagrams) {
        const qint64 before = clients.datagrams;
        clients.drain(200);
        if (clients.datagrams == before)
            break;
    }
    report.anchorSeconds = now() - anchorStart;
    report.datagrams = clients.datagrams;
    writeAll(results, &report, sizeof report);
    _exit(0);
}

struct Server
{
    pid_t pid = 0;
    int output = -1; // its standard output: the "listening" line, the counters at exit
};

Server startServer(int index, const QString &db, quint16 port)
{
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string portText = std::to_string(port);
        const std::string bind = "127.43.0." + std::to_string(index + 1);
        const QByteArray dbText = db.toUtf8();
        // Every simulated client is a newcomer on a few /24 networks: the byte budgets that
        // guard against forged sign-ons would throttle this load by design.
        execl(CADENZO_USERSERVER_PATH, "cadenzo-userserver", "--bind", bind.c_str(), "--port", portText.c_str(),
              "--db", dbText.constData(), "--timeout", "3600", "--list-budget", "0", "--network-list-budget", "0",
              nullptr);
        _exit(127);
    }
    close(out[1]);
    char line[256];
    const ssize_t n = read(out[0], line, sizeof line - 1); // the "listening" line
    if (n <= 0) {
        std::fprintf(stderr, "the user server did not start\n");
        std::exit(1);
    }
    return {pid, out[0]};
}

// Ends a server and returns the database statements it counted at exit.
qint64 stopServer(const Server &server)
{
    kill(server.pid, SIGTERM);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(server.output, buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    waitpid(server.pid, nullptr, 0);
    const std::string marker = "database statements ";
    const size_t at = output.rfind(marker);
    return at == std::string::npos ? 0 : std::atoll(output.c_str() + at + marker.size());
}

// CPU seconds of a PostgreSQL server's processes so far: the postmaster and its children.
double postgresCpuSeconds(pid_t postmaster)
{
    double total = cpuSeconds(postmaster);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == postmaster)
            total += cpuSeconds(pid);
    }
    return total;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int window = argc > 2 ? std::atoi(argv[2]) : 32;
    const int servers = argc > 3 ? std::atoi(argv[3]) : 1;
    const bool postgres = argc > 4 ? std::strcmp(argv[4], "postgresql") == 0 : servers > 1;
    if (n < 2 || n > 60000 || servers < 1 || servers > MaxServers || (servers > 1 && !postgres)) {
        std::fprintf(stderr, "clients must be 2..60000, servers 1..%d (several share PostgreSQL)\n", MaxServers);
        return 1;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t(n) + 256);
    setrlimit(RLIMIT_NOFILE, &files);

    QTemporaryDir dir;
    const quint16 port = 4080;
    PostgresServer database;
    QString db = dir.filePath(QStringLiteral("users.db"));
    if (postgres) {
        const QString name = database.start() ? database.createDatabase() : QString();
        if (name.isEmpty()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(database.error()));
            return 1;
        }
        db = database.connection(name);
    }
    std::vector<Server> serverPool;
    for (int i = 0; i < servers; ++i)
        serverPool.push_back(startServer(i, db, port));
    // One socket per client: the clients are spread over worker processes, each within the
    // open-file limit.
    const int perWorker = int(std::max<rlim_t>(1000, files.rlim_cur - 64));
    const int workers = (n + perWorker - 1) / perWorker;
    std::printf("user server: %d clients in %d processes, window %d, %d server(s) on %s\n", n, workers, window, servers,
                postgres ? "one PostgreSQL database" : "SQLite");

    struct Worker
    {
        pid_t pid;
        int commands;
        int results;
    };
    std::vector<Worker> pool;
    for (int w = 0; w < workers; ++w) {
        const int first = w * n / workers, last = (w + 1) * n / workers;
        int commands[2], results[2];
        if (pipe(commands) != 0 || pipe(results) != 0)
            return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(commands[1]);
            close(results[0]);
            runWorker(first, last - first, n, std::max(1, window / workers), port, servers, commands[0], results[1]);
        }
        close(commands[0]);
        close(results[1]);
        pool.push_back({pid, commands[1], results[0]});
    }
    char byte = 0;
    for (const Worker &worker : pool)
        readAll(worker.results, &byte, 1);
    const double databaseCpuBefore = postgres ? postgresCpuSeconds(pid_t(database.postmasterPid())) : 0;
    const double start = now();
    for (const Worker &worker : pool)
        writeAll(worker.commands, &byte, 1);

    Report total;
    for (const Worker &worker : pool) {
        Report report;
        readAll(worker.results, &report, sizeof report);
        total.answered += report.answered;
        total.complete += report.complete;
        total.datagrams += report.datagrams;
        total.bytes += report.bytes;
        total.answeredAt = std::max(total.answeredAt, report.answeredAt);
        total.completeAt = std::max(total.completeAt, report.completeAt);
        for (int s = 0; s < MaxServers; ++s) {
            total.fromServer[s] += report.fromServer[s];
            total.bytesFromServer[s] += report.bytesFromServer[s];
        }
    }
    const double serverTime = total.completeAt - start;
    const double databaseCpu = postgres ? postgresCpuSeconds(pid_t(database.postmasterPid())) - databaseCpuBefore : 0;
    qint64 statements = 0;
    for (int i = 0; i < servers; ++i) {
        const Server &server = serverPool[size_t(i)];
        const std::string rss = vmLine(server.pid, "VmRSS"), hwm = vmLine(server.pid, "VmHWM");
        const double cpu = cpuSeconds(server.pid);
        const qint64 serverStatements = stopServer(server);
        statements += serverStatements;
        std::printf("server %d: %lld datagrams, %.1f MB sent; CPU %.2f s; memory %s, peak %s; %lld database statements\n",
                    i + 1, static_cast<long long>(total.fromServer[i]), double(total.bytesFromServer[i]) / 1e6, cpu,
                    rss.c_str(), hwm.c_str(), static_cast<long long>(serverStatements));
    }
    if (postgres)
        std::printf("database: %lld statements in %.2f s: %.0f a second; PostgreSQL CPU %.2f s\n",
                    static_cast<long long>(statements), serverTime, double(statements) / serverTime, databaseCpu);

    std::printf("sign-ons answered: %d of %d in %.2f s: %.0f sign-ons/s\n", total.answered, n,
                total.answeredAt - start, total.answered / (total.answeredAt - start));
    std::printf("complete lists: %d of %d after %.2f s (%lld datagrams, %.1f MB received)\n", total.complete, n,
                serverTime, static_cast<long long>(total.datagrams), double(total.bytes) / 1e6);

    // The anchor: the workers one after the other, so that the sum is one plain loop.
    const qint64 meanRecords =
        std::max<qint64>(1, (total.bytes / std::max<qint64>(1, total.datagrams) - HeaderSize) / UserRecordSize);
    double anchorTime = 0;
    qint64 anchorDatagrams = 0;
    for (const Worker &worker : pool) {
        writeAll(worker.commands, &meanRecords, sizeof meanRecords);
        Report report;
        readAll(worker.results, &report, sizeof report);
        anchorTime += report.anchorSeconds;
        anchorDatagrams += report.datagrams;
        waitpid(worker.pid, nullptr, 0);
    }
    std::printf("anchor: %lld plain datagrams of %lld bytes delivered in %.2f s\n",
                static_cast<long long>(anchorDatagrams), static_cast<long long>(HeaderSize + meanRecords * UserRecordSize),
                anchorTime);
    std::printf("ratio (server time / anchor): %.2f\n", serverTime / anchorTime);
    return total.complete == n ? 0 : 1;
}
