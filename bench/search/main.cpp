// Times the song search over generated databases (100,000 and 1,000,000 lines by default)
// against `grep -icF` on the same SharedDB.dat, and prints the ratio. Each query runs as a
// whole search (the indexes of every matching line, as grep counts them) and as the listener
// runs it: capped at the lines a full answer allowance can carry, the hits copied out as the
// answer takes them.
// Usage: bench_search [line count...]

#include "core/ErrorLog.h"
#include "library/SongLines.h"
#include "peer/ClientsReport.h"
#include "peer/UdpListenSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr int kRuns = 11;
constexpr double kRatioGoal = 0.5;
constexpr double kCappedGoalMs = 20;
// The most song lines the listener looks for: a whole answer allowance of the shortest lines.
const qsizetype kListenerCap =
    qsizetype(TClientsReport::DefaultAnswerBurstBytes / TUdpListenSocket::ShortestAnswerLine);

double timeOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

QByteArray databaseOf(int count)
{
    const char *const modes[] = {"Stereo", "Mono"};
    const int rates[] = {44100, 22050, 48000};
    const int bitRates[] = {128, 192, 64, 320};
    QByteArray content;
    for (int i = 0; i < count; ++i) {
        content += "Artist " + QByteArray::number(i / 200) + "\\Album " + QByteArray::number(i / 20 % 10)
            + "\\" + QByteArray::number(i % 20 + 1) + " - Song Title " + QByteArray::number(i) + ".mp3\t"
            + QByteArray::number(3000000 + i * 37) + '\t' + QByteArray::number(bitRates[i % 4]) + '\t'
            + QByteArray::number(rates[i % 3]) + '\t' + modes[i % 2] + "\r\n";
    }
    return content;
}

// The answer's song lines as TLocalSongs::Search copies them out.
qsizetype answerOf(const SongLines &lines, const QByteArray &query, qsizetype maxLines)
{
    const std::vector<quint32> hits = lines.find(query, 0, 0, maxLines);
    QList<QByteArray> answer;
    answer.reserve(qsizetype(hits.size()));
    for (const quint32 index : hits)
        answer.append(lines.line(index).toByteArray());
    return answer.size();
}

void benchOne(const QTemporaryDir &work, int count)
{
    const QString db = work.filePath(QStringLiteral("SharedDB.dat"));
    const QByteArray content = databaseOf(count);
    QFile file(db);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return;
    file.close();

    const SongLines lines = SongLines::fromFileContent(content);
    // For reference: one read of the whole block, the floor of a search that finds nothing.
    double readMs = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        readMs = std::min(readMs, timeOf([&] {
            const void *volatile found = std::memchr(lines.bytes().constData(), 0x7F, size_t(lines.bytes().size()));
            Q_UNUSED(found);
        }));
    }
    const QList<QByteArray> queries{"song title 123", "ARTIST 4", "stereo", "no such song"};
    std::printf("lines: %lld (%.1f MB, memchr of it all %.2f ms), listener cap %lld lines\n",
                static_cast<long long>(lines.count()), content.size() / 1e6, readMs,
                static_cast<long long>(kListenerCap));
    for (const QByteArray &query : queries) {
        qsizetype hits = 0;
        qsizetype cappedHits = 0;
        QByteArray grepCount;
        double searchMs = 1e300, cappedMs = 1e300, grepMs = 1e300;
        // Interleaved, so that a busy machine weighs on all alike.
        for (int run = 0; run < kRuns; ++run) {
            searchMs = std::min(searchMs, timeOf([&] { hits = qsizetype(lines.find(query, 0, 0).size()); }));
            cappedMs = std::min(cappedMs, timeOf([&] { cappedHits = answerOf(lines, query, kListenerCap); }));
            grepMs = std::min(grepMs, timeOf([&] {
                QProcess grep;
                grep.start(QStringLiteral("grep"), {QStringLiteral("-icF"), QString::fromUtf8(query), db});
                grep.waitForFinished(-1);
                grepCount = grep.readAllStandardOutput().trimmed();
            }));
        }
        std::printf("query %-16s hits %7lld (grep %7s)  Search %7.2f ms  grep -icF %7.2f ms  ratio %.2f (goal <= %.2f)"
                    "  capped: %4lld hits %6.2f ms (goal < %.0f ms)\n",
                    ('"' + query + '"').constData(), static_cast<long long>(hits), grepCount.constData(), searchMs,
                    grepMs, searchMs / grepMs, kRatioGoal, static_cast<long long>(cappedHits), cappedMs, kCappedGoalMs);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(std::atoi(argv[i]));
    if (counts.isEmpty())
        counts = {100000, 1000000};
    QTemporaryDir work;
    setErrorLogFile(work.filePath(QStringLiteral("ErrorLog.txt")));
    for (const int count : std::as_const(counts))
        benchOne(work, count);
    return 0;
}
