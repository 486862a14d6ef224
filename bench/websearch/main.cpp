// The web search under load: the engine server's three engines hand over 2,000 links in pages
// of 100 (each engine a third), and this program's logic (the engine requests, the page
// readers, the link checks and the result list, as the Web Search tab uses them) checks them
// all. Measures the time from the search's start until the last check has ended, the peak of
// open file descriptors, the peak memory (RSS) and the longest stall of the event loop (goal
// under 20 ms), beside the longest gap of a bare thread that sleeps 2 ms at a time (the
// machine's part of a stall). The anchor is curl's parallel mode fetching the same 2,000 links' first 256 KiB,
// 32 at a time.
// A second row reads one large Mp3Bot result page (8 MB, its entries all on one line, as the
// engine sends them) with the page reader and times it against a plain scan of the same bytes.
// Usage: bench_websearch [links, default 2000] [--page-only]

#include "StallMeter.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "websearch/PageExtractors.h"
#include "websearch/PageText.h"
#include "websearch/WebSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int Rounds = 3;
constexpr int PageSize = 100;
constexpr int Seconds = 20; // 20 s at 128 kbit/s: 320 KB, more than the anchor's 256 KiB

// A real MP3 file of a tone, made by lame.
bool makeSong(const QString &path, double pitch)
{
    QByteArray pcm;
    const int frames = 44100 * Seconds;
    pcm.reserve(frames * 4);
    for (int i = 0; i < frames; ++i) {
        const auto sample = qint16(8000 * std::sin(i * pitch));
        for (int channel = 0; channel < 2; ++channel) {
            pcm.append(char(sample & 0xFF));
            pcm.append(char((sample >> 8) & 0xFF));
        }
    }
    QProcess lame;
    lame.start(QStringLiteral("lame"), {"--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-m", "j",
                                        "-b", "128", "-", path});
    if (!lame.waitForStarted())
        return false;
    lame.write(pcm);
    lame.closeWriteChannel();
    return lame.waitForFinished(120000) && lame.exitCode() == 0;
}

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

struct Run
{
    double ms = 0;
    double longestStallMs = 0;
    double longestCpuStallMs = 0;
    double floorMs = 0; // a bare sleeping thread's longest gap meanwhile
    double cpuShare = 0; // of one core, this thread's while the search ran
    int peakDescriptors = 0;
    qint64 peakRssKb = 0;
    int found = 0;
};

Run searchRun(const QString &base, int parts)
{
    QTemporaryDir dir;
    setErrorLogFile(dir.filePath(QStringLiteral("ErrorLog.txt")));
    IniSettings settings(dir.filePath(QStringLiteral("Cadenzo.ini")));
    WebSearch search(settings);
    // Each engine searches its own third of the songs: its prefix names its folder.
    const QString part = QStringLiteral("part%1+");
    search.setHosts(EngineHosts::fromQueryPrefixes({base + QStringLiteral("/cgi-bin/mp3asp/search.asp?since=&searchwords=") + part.arg(0),
                                                     base + QStringLiteral("/audiofind/search?query=") + part.arg(1 % parts),
                                                     base + QStringLiteral("/mp3board/search?search=") + part.arg(2 % parts)}));
    Run run;
    // A short heartbeat, not a zero timer: one of those keeps the event loop spinning, and a
    // thread that never sleeps waits for a core like a busy loop on a loaded machine.
    StallMeter stalls(2);
    QTimer sample;
    sample.setInterval(5);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        run.peakDescriptors = std::max(run.peakDescriptors, openDescriptors());
        run.peakRssKb = std::max(run.peakRssKb, statusKb("VmRSS:"));
    });
    QElapsedTimer clock;
    clock.start();
    stalls.start();
    sample.start();
    const double cpuAtStart = threadCpuMs();
    search.SearchButtonClick(QStringLiteral("song"));
    while (search.running() && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.ms = clock.nsecsElapsed() / 1e6;
    run.cpuShare = (threadCpuMs() - cpuAtStart) / run.ms;
    run.longestStallMs = stalls.stop();
    run.longestCpuStallMs = stalls.busiestMs();
    run.floorMs = stalls.floorMs();
    run.found = search.foundCount();
    return run;
}

// curl fetching the first 256 KiB of every link, 32 at a time.
double curlRun(const QStringList &links, const QString &configPath)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    for (const QString &link : links)
        config.write("url = \"" + link.toUtf8() + "\"\noutput = \"/dev/null\"\n");
    config.close();
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-s", "--parallel", "--parallel-max", "32", "-r", "0-262143", "-K", configPath});
    if (!curl.waitForStarted() || !curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

// Counts what the page reader hands on.
class CountingSink : public ExtractionSink
{
public:
    int links = 0;
    int done = 0;
    void CheckLink(const QString &, const QString &) override { ++links; }
    void startEngine(int, const QString &) override { }
    void SearchDone(int) override { ++done; }
    bool SearchAllDone() const override { return false; }
    bool hasResultCaption(const QString &) const override { return false; }
};

// The large page row: the reader (lines split, entries found, names cleaned) against a plain
// scan that counts the markup's "<" in the same bytes. Returns false when the reader missed
// entries.
bool largePageRow()
{
    constexpr qsizetype PageBytes = 8 * 1024 * 1024;
    QByteArray page = "<html>\n<TR><TD BGCOLOR=#fff>\n";
    int entries = 0;
    while (page.size() < PageBytes) {
        page += "<td width=10><a href=\"http://songs.test/artist" + QByteArray::number(entries % 97) + "/song-" + QByteArray::number(entries)
            + ".mp3\">artist_" + QByteArray::number(entries % 97) + "-song_" + QByteArray::number(entries) + ".mp3</a></td>";
        ++entries;
    }
    page += "\n";
    const EngineHosts hosts = EngineHosts::fromQueryPrefixes({QStringLiteral("http://bot.test/q?w="), QStringLiteral("http://af.test/s?q="),
                                                              QStringLiteral("http://board.test/f?q=")});
    double bestReader = 1e12;
    double bestScan = 1e12;
    int found = 0;
    qsizetype marks = 0;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        QStringList lines;
        LoadMemoFromMemoryStream(lines, page);
        CountingSink sink;
        PageExtractors(hosts, sink).extract(Mp3Bot, lines);
        bestReader = std::min(bestReader, clock.nsecsElapsed() / 1e6);
        found = sink.links;
        clock.start();
        marks = std::count(page.cbegin(), page.cend(), '<');
        bestScan = std::min(bestScan, clock.nsecsElapsed() / 1e6);
    }
    std::printf("large page: an Mp3Bot page of %.1f MB with %d entries on one line, read in %.1f ms (%d links handed on), best of %d\n",
                page.size() / 1048576.0, entries, bestReader, found, Rounds);
    std::printf("anchor, a plain scan of the same bytes (%lld '<'): %.2f ms; ratio %.1f\n", static_cast<long long>(marks), bestScan,
                bestReader / std::max(bestScan, 0.001));
    return found == entries;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool pageOnly = arguments.removeAll(QStringLiteral("--page-only")) > 0;
    const bool pageRead = largePageRow();
    if (pageOnly)
        return pageRead ? 0 : 1;
    const int links = std::max(3, arguments.value(1, QStringLiteral("2000")).toInt());
    const int parts = 3;
    QTemporaryDir dir;
    const QString songs = dir.filePath(QStringLiteral("songs"));
    QStringList made;
    for (int i = 0; i < 4; ++i) {
        made << dir.filePath(QStringLiteral("tone%1.mp3").arg(i));
        if (!makeSong(made.last(), 0.03 + 0.01 * i)) {
            std::fprintf(stderr, "lame could not make the songs\n");
            return 2;
        }
    }
    // The links: every song once, its file a link to one of the four tones.
    QStringList paths;
    for (int i = 0; i < links; ++i) {
        const QString relative = QStringLiteral("part%1/song-%2.mp3").arg(i % parts).arg(i, 4, 10, QLatin1Char('0'));
        QDir().mkpath(songs + QStringLiteral("/part%1").arg(i % parts));
        if (!QFile::link(made.at(i % made.size()), songs + u'/' + relative)) {
            std::fprintf(stderr, "cannot link %s\n", qPrintable(relative));
            return 2;
        }
        paths << relative;
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(CADENZO_ENGINESERVER_PATH), {"--bind", "127.0.0.1", "--port", "0", "--songs", songs, "--no-bad-links",
                                                               "--page-size", QString::number(PageSize)});
    if (!server.waitForStarted() || !server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the engine server did not start\n");
        return 2;
    }
    const QString base = QString::fromUtf8(server.readLine()).section(u' ', 3, 3);
    QStringList urls;
    for (const QString &relative : std::as_const(paths))
        urls << base + QStringLiteral("/songs/") + relative;

    Run best;
    best.ms = 1e12;
    double bestAnchor = 1e12;
    double worstStall = 0;
    double worstCpuStall = 0;
    double worstFloor = 0;
    double mostCpuShare = 0;
    int peakDescriptors = 0;
    qint64 peakRss = 0;
    int found = 0;
    for (int round = 0; round < Rounds; ++round) {
        const Run run = searchRun(base, parts);
        const double anchor = curlRun(urls, dir.filePath(QStringLiteral("curl.conf")));
        if (anchor < 0) {
            std::fprintf(stderr, "curl failed\n");
            return 2;
        }
        best.ms = std::min(best.ms, run.ms);
        bestAnchor = std::min(bestAnchor, anchor);
        worstStall = std::max(worstStall, run.longestStallMs);
        worstCpuStall = std::max(worstCpuStall, run.longestCpuStallMs);
        worstFloor = std::max(worstFloor, run.floorMs);
        mostCpuShare = std::max(mostCpuShare, run.cpuShare);
        peakDescriptors = std::max(peakDescriptors, run.peakDescriptors);
        peakRss = std::max(peakRss, run.peakRssKb);
        found = run.found;
    }
    server.kill();
    server.waitForFinished();
    std::printf("%d links in pages of %d, best of %d: %d songs found, last check ended after %.1f ms\n", links, PageSize, Rounds,
                found, best.ms);
    std::printf("peak open descriptors %d, peak memory (RSS) %.1f MB, longest event-loop stall %.1f ms (goal < 20 ms), "
                "of it this thread's own CPU time at most %.1f ms; a bare sleeping thread's longest gap %.1f ms; "
                "the event loop's thread busy %.0f%% of the time at most\n",
                peakDescriptors, peakRss / 1024.0, worstStall, worstCpuStall, worstFloor, mostCpuShare * 100);
    std::printf("anchor, curl --parallel --parallel-max 32 -r 0-262143 on the same links: %.1f ms; ratio %.2f\n", bestAnchor,
                best.ms / bestAnchor);
    return found == links && pageRead ? 0 : 1;
}
