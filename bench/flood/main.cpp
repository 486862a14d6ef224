// A search flood against a program-like setup: the listener on the peer port, a song database
// of 20,000 songs and our file server, all on one event loop as in the program. While one
// source, and then 500 sources, send the eight-byte search "mp3" at a steady rate, curl fetches
// an 8 MB song from the file server. Prints the fetch time against its quiet time (goal: at most
// twice as long) and the CPU that the program's thread spends during the flood (goal: under 20%
// of a core), with what the listener refused.
//
// Usage: bench_flood [requests per second, default 400] [seconds of flood, default 5]
//                    [--no-limits: every allowance and request limit lifted, for comparison]
//                    [--whole-search: a search that cannot stop early, cut afterwards]

#include "core/ErrorLog.h"
#include "engines/ftp/FtpServer.h"
#include "library/LocalSongs.h"
#include "library/SharePolicy.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/UdpListenSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The program's address is kept apart from the flood sources in 127.7.x.y, so the listener sees
// each source as a host other than itself.
const QHostAddress ProgramAddress(QStringLiteral("127.0.6.1"));
constexpr int SongCount = 20000;
constexpr int FetchMegabytes = 8;
// Five fetches are made, so the median in medianFetch is the third time after sorting.
constexpr int Fetches = 5;

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread. The flooder's own thread is therefore
// left out of the program's CPU figure.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A first frame header of 128 kbit/s, 44100 Hz, joint stereo, then zeros: a valid song line.
QByteArray songBytes(qsizetype size)
{
    // Everything after the four header bytes stays zero; `size` must be at least 4.
    QByteArray bytes(size, '\0');
    bytes[0] = char(0xFF);
    bytes[1] = char(0xFB);
    bytes[2] = char(0x90);
    bytes[3] = char(0x64);
    return bytes;
}

// 20,000 song files as hard links of one small file, in 100 artist folders.
bool makeShare(const QString &share)
{
    const QString seed = share + QStringLiteral("seed.bin");
    QFile file(seed);
    // The seed is 417 bytes long; every song entry below shares its contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(songBytes(417)) != 417)
        return false;
    file.close();
    for (int i = 0; i < SongCount; ++i) {
        // i / 200 gives 100 folders, "Artist 0" to "Artist 99". Each folder is made only at its
        // first song, when i % 200 == 0.
        const QString folder = share + QStringLiteral("Artist %1/").arg(i / 200);
        if (i % 200 == 0 && !QDir().mkpath(folder))
            return false;
        // For example, i = 201 gives "Artist 1/2 - Song Title 201.mp3".
        const QString name = folder + QStringLiteral("%1 - Song Title %2.mp3").arg(i % 200 + 1).arg(i);
        // Each hard link is a new directory entry with no new data. Any failed link, such as one
        // to a name that already exists, ends the whole share with false.
        if (::link(QFile::encodeName(seed).constData(), QFile::encodeName(name).constData()) != 0)
            return false;
    }
    QFile fetched(share + QStringLiteral("fetch.mp3"));
    QByteArray content = songBytes(FetchMegabytes * 1024 * 1024);
    // A fixed seed of 5 makes the content the same on each run. It fills from byte 4 to the end: 8
    // MB is a multiple of 4, so size/4 − 1 words cover exactly that range.
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(content.data() + 4), content.size() / 4 - 1);
    return fetched.open(QIODevice::WriteOnly) && fetched.write(content) == content.size();
}

// Sends search requests from `sources` loopback addresses (127.7.x.y), `rate` a second in all,
// on a thread of its own, until stopped.
class Flooder
{
public:
    Flooder(int sources, int rate) : rate_(rate)
    {
        for (int i = 0; i < sources; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) | (7u << 16) | quint32(i / 250) << 8 | quint32(i % 250 + 1));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
                std::perror("flood socket");
                std::exit(1);
            }
            fds_.push_back(fd);
        }
    }
    ~Flooder()
    {
        // Stopping first joins the sending thread before its sockets are closed.
        stop();
        for (const int fd : fds_)
            ::close(fd);
    }
    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        // run() reads this flag once per tick, so join may wait up to one 10 ms sleep.
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    qint64 sent() const { return sent_; }

private:
    void run()
    {
        // One encoded request is built once and reused for every datagram.
        const QByteArray request = Datagrams::encodeSearchRequest(0, 0, "mp3");
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(Datagrams::PeerPort);
        target.sin_addr.s_addr = htonl(ProgramAddress.toIPv4Address());
        constexpr int TicksPerSecond = 100;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        size_t source = 0;
        double owed = 0;
        while (!stopping_) {
            // The fractional owed count carries over between ticks. A rate of 400 sends 4 per
            // tick; a rate of 150 alternates 1 and 2.
            owed += double(rate_) / TicksPerSecond;
            for (; owed >= 1; owed -= 1) {
                ::sendto(fds_[source], request.constData(), size_t(request.size()), 0,
                         reinterpret_cast<sockaddr *>(&target), sizeof target);
                // Sources are used in turn, so the rate is spread evenly across all addresses.
                source = (source + 1) % fds_.size();
                ++sent_;
            }
            // The absolute deadline advances 10 ms from the start, so sending time does not make
            // the rate drift. When the thread falls behind, clock_nanosleep returns at once and it
            // catches up.
            next.tv_nsec += 1000000000 / TicksPerSecond;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    int rate_;
    std::vector<int> fds_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> sent_{0};
};

// Seconds for curl to fetch the song, on our event loop.
double fetch(quint16 port)
{
    QEventLoop loop;
    QProcess curl;
    // Each exit code is reported; the loop quits either way, so a failed fetch still yields a
    // time.
    QObject::connect(&curl, &QProcess::finished, &loop, [&](int code) {
        if (code != 0)
            std::fprintf(stderr, "curl failed with %d: %s\n", code, curl.readAllStandardError().constData());
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    // The --ftp-method nocwd option makes curl request the file by its full path, without changing
    // directory first.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--ftp-pasv"), QStringLiteral("--ftp-method"),
                QStringLiteral("nocwd"), QStringLiteral("-u"),
                SharePolicy::ShareUser + QLatin1Char(':') + SharePolicy::SharePassword,
                QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("ftp://%1:%2/fetch.mp3").arg(ProgramAddress.toString()).arg(port)});
    // The nested loop also serves the listener and the file server, so flood handling competes
    // with this transfer.
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

double medianFetch(quint16 port)
{
    std::vector<double> times;
    for (int i = 0; i < Fetches; ++i)
        times.push_back(fetch(port));
    std::sort(times.begin(), times.end());
    // With five sorted times, index 2 is the median, so one outlier does not move the result.
    return times[times.size() / 2];
}

// Runs the event loop for `seconds`; the share of a core the thread used meanwhile.
double cpuShareWhileRunning(double seconds)
{
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // This is CPU seconds over wall seconds: for example, 0.5 s of CPU over 5 s gives 0.1, shown
    // as 10%.
    return (threadCpuSeconds() - cpuBefore) / (clock.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name.
    const QStringList args = app.arguments().mid(1);
    const bool noLimits = args.contains(QStringLiteral("--no-limits"));
    const bool wholeSearch = args.contains(QStringLiteral("--whole-search"));
    // The flags are removed before reading positions, so they may appear anywhere. A number that
    // does not parse becomes 0.
    QStringList numbers = args;
    numbers.removeAll(QStringLiteral("--no-limits"));
    numbers.removeAll(QStringLiteral("--whole-search"));
    const int rate = numbers.value(0, QStringLiteral("400")).toInt();
    const double seconds = numbers.value(1, QStringLiteral("5")).toDouble();

    QTemporaryDir work;
    setErrorLogFile(work.filePath(QStringLiteral("ErrorLog.txt")));
    const QString share = work.filePath(QStringLiteral("share/"));
    const QString program = work.filePath(QStringLiteral("program/"));
    if (!QDir().mkpath(share) || !QDir().mkpath(program) || !makeShare(share)) {
        std::fprintf(stderr, "cannot make the share\n");
        return 1;
    }

    TFtpServer server;
    SharePolicy policy(server, [&] { return share; }, program);
    server.setAddress(ProgramAddress);
    if (!server.start()) {
        std::fprintf(stderr, "file server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    TLocalSongs songs(share, program + QStringLiteral("SharedDB.dat"));
    songs.setIdentity(QStringLiteral("bench"), QString::number(server.serverPort()));
    if (!songs.Scan()) {
        std::fprintf(stderr, "scan failed\n");
        return 1;
    }
    std::printf("songs: %d, flood: %d requests a second for %.1f s%s%s\n", songs.GetCount() + 0, rate,
                seconds, noLimits ? ", no limits" : "", wholeSearch ? ", whole searches" : "");

    // The quiet baseline is taken before any listener exists.
    const double quiet = medianFetch(server.serverPort());
    const double quietCpu = cpuShareWhileRunning(1);
    std::printf("quiet: fetch %.3f s, CPU %.1f%%\n", quiet, quietCpu * 100);

    // Each pass builds its own listener, users and answerer, so the counters start at zero. They
    // are destroyed at the end of the pass, which frees the peer port for the next one.
    for (const int sources : {1, 500}) {
        OnlineUsers users;
        TClientsReport answerer(ProgramAddress);
        const LimitedSearchFunction limited = [&songs](const QByteArray &query, int minFrequency,
                                                int minBitrate, int maxLines) {
            return songs.Search(query, minFrequency, minBitrate, maxLines);
        };
        const SearchFunction whole = [&songs](const QByteArray &query, int minFrequency,
                                                   int minBitrate) {
            return songs.Search(query, minFrequency, minBitrate);
        };
        // The limited search accepts a line cap, so it can stop early; the whole search runs to
        // the end.
        TUdpListenSocket listener = wholeSearch ? TUdpListenSocket(users, whole, &answerer)
                                                : TUdpListenSocket(users, limited, &answerer);
        if (noLimits) {
            // These huge limits are never reached in practice.
            listener.setSearchRateLimits(1e9, 1e9, 1e9, 1e9);
            answerer.setAnswerRateLimit(1e12, 1e12);
            answerer.setTotalAnswerRateLimit(1e12, 1e12);
        }
        if (!listener.Create(ProgramAddress, Datagrams::PeerPort)) {
            std::fprintf(stderr, "cannot listen\n");
            return 1;
        }
        Flooder flooder(sources, rate);
        flooder.start();
        // The CPU is measured first, then the fetches run while the flood is still going.
        const double cpu = cpuShareWhileRunning(seconds);
        const double flooded = medianFetch(server.serverPort());
        // The flooder is stopped before printing, so the sent count is final.
        flooder.stop();
        const TUdpListenSocket::Counters &c = listener.counters();
        std::printf("%3d source%s: fetch %.3f s, ratio %.2f (goal <= 2.00); CPU %.1f%% of a core (goal < 20%%)\n"
                    "      sent %lld, searched %lld, refused over budget %lld, over rate %lld; "
                    "answer datagrams sent %lld, dropped %lld\n",
                    sources, sources == 1 ? " " : "s", flooded, flooded / quiet, cpu * 100,
                    static_cast<long long>(flooder.sent()), static_cast<long long>(c.searches),
                    static_cast<long long>(c.searchesOverBudget), static_cast<long long>(c.searchesOverRate),
                    static_cast<long long>(answerer.sentAnswerDatagrams()),
                    static_cast<long long>(answerer.droppedAnswerDatagrams()));
    }
    return 0;
}
