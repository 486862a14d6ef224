// Times a first scan and a rescan of a generated tree of small MP3 files against
// `find TREE -type f -printf '%s\n'` over the same tree, and prints the ratios.
// Usage: bench_scan [file count, default 20000]

#include "core/ErrorLog.h"
#include "library/LocalSongs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRuns = 5;

double bestOf(int runs, const std::function<void()> &prepare, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// A few real songs made by lame, so the tree holds several kinds of header.
QList<QByteArray> makeSongs(const QString &folder)
{
    QList<QByteArray> songs;
    const QList<QStringList> kinds{{"-b", "128", "-m", "j"}, {"-b", "32", "-m", "m"}, {"-b", "64", "-p"}};
    for (int k = 0; k < kinds.size(); ++k) {
        const QString wav = folder + QStringLiteral("/tone.wav");
        const QString mp3 = folder + QStringLiteral("/tone.mp3");
        QFile raw(wav);
        raw.open(QIODevice::WriteOnly);
        raw.write(QByteArray(44100 / 10 * 4, '\x10')); // 0.1 s of raw 16-bit stereo
        raw.close();
        QStringList args{QStringLiteral("--quiet"), QStringLiteral("-r"), QStringLiteral("-s"), QStringLiteral("44.1")};
        args << kinds[k] << wav << mp3;
        if (QProcess::execute(QStringLiteral("lame"), args) != 0) {
            std::fprintf(stderr, "lame failed\n");
            std::exit(1);
        }
        QFile out(mp3);
        out.open(QIODevice::ReadOnly);
        songs << out.readAll();
        QFile::remove(wav);
        QFile::remove(mp3);
    }
    return songs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    QTemporaryDir work;
    setErrorLogFile(work.filePath(QStringLiteral("ErrorLog.txt")));
    const QString tree = work.filePath(QStringLiteral("Music")) + QLatin1Char('/');
    const QString db = work.filePath(QStringLiteral("SharedDB.dat"));

    const QList<QByteArray> songs = makeSongs(work.path());
    // Artist / Album / Track: 20 tracks per album, 10 albums per artist.
    for (int i = 0; i < count; ++i) {
        const QString folder = tree + QStringLiteral("Artist %1/Album %2/").arg(i / 200).arg(i / 20 % 10);
        if (i % 20 == 0)
            QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("%1 - Track %2.mp3").arg(i % 20 + 1, 2, 10, QLatin1Char('0')).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(songs[i % songs.size()]);
    }

    const auto runFind = [&] {
        QProcess find;
        find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-printf"), QStringLiteral("%s\n")});
        find.waitForFinished(-1);
        find.readAllStandardOutput();
    };
    runFind(); // warm the caches for everyone
    const double findMs = bestOf(kRuns, [] {}, runFind);

    quint16 found = 0;
    const auto forget = [&] {
        QFile::remove(db);
        QFile::remove(work.filePath(QStringLiteral("SharedDB.zip")));
    };
    const auto scan = [&] {
        TLocalSongs local(tree, db);
        local.Scan();
        found = local.GetCount();
    };
    const double firstMs = bestOf(kRuns, forget, scan);
    const quint16 firstCount = found;
    const double rescanMs = bestOf(kRuns, [] {}, scan);

    std::printf("files: %d (songs listed: %u, after rescan: %u)\n", count, firstCount, found);
    std::printf("find -type f -printf '%%s\\n': %8.1f ms\n", findMs);
    std::printf("first scan:                  %8.1f ms   ratio %.2f (goal <= 3.00)\n", firstMs, firstMs / findMs);
    std::printf("rescan:                      %8.1f ms   ratio %.2f (goal <= 1.50)\n", rescanMs, rescanMs / findMs);
    return 0;
}
