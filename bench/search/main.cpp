// Times one search over a 100,000-line song database against `grep -icF` on the same
// SharedDB.dat, and prints the ratio.
// Usage: bench_search [line count, default 100000]

#include "core/ErrorLog.h"
#include "library/LocalSongs.h"
#include "library/SongLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRuns = 15;

double timeOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir work;
    setErrorLogFile(work.filePath(QStringLiteral("ErrorLog.txt")));
    const QString db = work.filePath(QStringLiteral("SharedDB.dat"));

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
    QFile file(db);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    file.close();

    // The same calls TLocalSongs::Search makes, over the same lines.
    const SongLines lines = SongLines::fromFileContent(content);
    const QList<QByteArray> queries{"song title 123", "ARTIST 4", "stereo", "no such song"};
    std::printf("lines: %lld\n", static_cast<long long>(lines.count()));
    for (const QByteArray &query : queries) {
        qsizetype hits = 0;
        QByteArray grepCount;
        double searchMs = 1e300, grepMs = 1e300;
        // Interleaved, so that a busy machine weighs on both alike.
        for (int run = 0; run < kRuns; ++run) {
            searchMs = std::min(searchMs, timeOf([&] {
                hits = lines.find(query, [](QByteArrayView line) {
                                return TLocalSongs::Mp3QualityOk(line, 0, 0);
                            }).size();
            }));
            grepMs = std::min(grepMs, timeOf([&] {
                QProcess grep;
                grep.start(QStringLiteral("grep"), {QStringLiteral("-icF"), QString::fromUtf8(query), db});
                grep.waitForFinished(-1);
                grepCount = grep.readAllStandardOutput().trimmed();
            }));
        }
        std::printf("query %-16s hits %6lld (grep %6s)  Search %7.2f ms  grep -icF %7.2f ms  ratio %.2f (goal <= 1.00)\n",
                    ('"' + query + '"').constData(), static_cast<long long>(hits), grepCount.constData(),
                    searchMs, grepMs, searchMs / grepMs);
    }
    return 0;
}
