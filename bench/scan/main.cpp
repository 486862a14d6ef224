// Times a first scan and a rescan of a generated tree of small MP3 files against
// `find TREE -type f -printf '%s\n'` over the same tree, and prints the ratios. The first scan
// is timed both until its archive is in place and until sign-on (the archive packed after).
// Usage: bench_scan [file count, default 20000]

#include "core/ErrorLog.h"
#include "engines/ZipArchive.h"
#include "library/LocalSongs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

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

// A 16-bit stereo PCM WAVE file of a tenth of a second at 44100 Hz.
QByteArray shortWave()
{
    const quint32 dataSize = 4410 * 4;
    QByteArray wave("RIFF");
    const auto le = [&wave](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wave.append(char((value >> (8 * i)) & 0xFF));
    };
    le(36 + dataSize, 4);
    wave.append("WAVEfmt ");
    le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
    wave.append("data");
    le(dataSize, 4);
    for (quint32 i = 0; i < dataSize / 2; ++i)
        le(quint16(i * 97), 2);
    return wave;
}

// A few real songs made by lame, so the tree holds several kinds of header.
QList<QByteArray> makeSongs(const QString &folder)
{
    QList<QByteArray> songs;
    const QString wav = folder + QStringLiteral("/tone.wav");
    const QString mp3 = folder + QStringLiteral("/tone.mp3");
    QFile raw(wav);
    raw.open(QIODevice::WriteOnly);
    raw.write(shortWave());
    raw.close();
    const QList<QStringList> kinds{{"-b", "128", "-m", "j"}, {"-b", "32", "-m", "m"}, {"-b", "64", "-p"}};
    for (const QStringList &kind : kinds) {
        QStringList args{QStringLiteral("--quiet")};
        args << kind << wav << mp3;
        if (QProcess::execute(QStringLiteral("lame"), args) != 0) {
            std::fprintf(stderr, "lame failed\n");
            std::exit(1);
        }
        QFile out(mp3);
        out.open(QIODevice::ReadOnly);
        songs << out.readAll();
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
    // Names and sizes as varied as in a real collection: artists, albums and titles made of
    // words drawn by a fixed seed, and files of different lengths.
    const QStringList words = QStringLiteral(
        "love night blue heart rain fire dream road city river stone light dark summer winter "
        "angel devil gold silver wild sweet lonely electric broken golden midnight morning ocean "
        "desert mountain highway thunder shadow mirror paper glass velvet neon crystal echo "
        "ghost hunter rider dancer stranger lover soldier captain queen king baby girl boy man "
        "woman child friend enemy hero home train station garden window door street bridge "
        "island storm wind snow sun moon star sky cloud sea wave shore harbour north south east "
        "west red green black white yellow purple orange forever never always tonight tomorrow "
        "yesterday again alone together running falling flying crying dancing burning waiting "
        "calling talking walking dreaming sleeping fading rising shining breaking holding")
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QRandomGenerator random(20000);
    const auto title = [&](int count) {
        QStringList picked;
        for (int w = 0; w < count; ++w) {
            QString word = words[int(random.bounded(int(words.size())))];
            word[0] = word[0].toUpper();
            picked << word;
        }
        return picked.join(QLatin1Char(' '));
    };
    QString artist;
    QString album;
    for (int i = 0; i < count; ++i) {
        if (i % 200 == 0)
            artist = tree + title(2) + QStringLiteral(" %1/").arg(i / 200);
        if (i % 20 == 0) {
            album = artist + title(3) + QStringLiteral(" (%1)/").arg(1970 + i / 20 % 50);
            QDir().mkpath(album);
        }
        QFile file(album + QStringLiteral("%1 - %2.mp3").arg(i % 20 + 1, 2, 10, QLatin1Char('0')).arg(title(2 + i % 4)));
        file.open(QIODevice::WriteOnly);
        file.write(songs[i % songs.size()] + QByteArray(int(random.bounded(4000)), '\0'));
    }

    const auto runFind = [&] {
        QProcess find;
        find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-printf"), QStringLiteral("%s\n")});
        find.waitForFinished(-1);
        find.readAllStandardOutput();
    };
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
    ::sync(); // no write-back of the new tree during the measurements
    runFind(); // warm the caches for everyone
    // Interleaved, so that a busy machine weighs on the anchor and the scan alike.
    // As the programs scan: sign-on follows once the database is written, the archive is
    // packed after it (the object, kept, waits for it outside the measurement).
    std::unique_ptr<TLocalSongs> kept;
    const auto scanForSignOn = [&] {
        kept = std::make_unique<TLocalSongs>(tree, db);
        kept->setArchiveInBackground(true);
        kept->Scan();
        found = kept->GetCount();
    };
    double findMs = 1e300, firstMs = 1e300, signOnMs = 1e300, rescanMs = 1e300;
    quint16 firstCount = 0;
    for (int i = 0; i < kRuns; ++i) {
        findMs = std::min(findMs, bestOf(1, [] {}, runFind));
        firstMs = std::min(firstMs, bestOf(1, forget, scan));
        firstCount = found;
        signOnMs = std::min(signOnMs, bestOf(1, [&] { kept.reset(); forget(); }, scanForSignOn));
        kept.reset();
        rescanMs = std::min(rescanMs, bestOf(1, [] {}, scan));
    }

    // For reference: packing the finished database alone, on one thread.
    QFile written(db);
    written.open(QIODevice::ReadOnly);
    const QByteArray content = written.readAll();
    const QString zipOnly = work.filePath(QStringLiteral("alone.zip"));
    const double packMs = bestOf(kRuns, [] {}, [&] { ZipArchive::packOne(zipOnly, QStringLiteral("SharedDB.dat"), content); });

    std::printf("files: %d (songs listed: %u, after rescan: %u)\n", count, firstCount, found);
    std::printf("find -type f -printf '%%s\\n': %8.1f ms\n", findMs);
    std::printf("first scan, archive packed:  %8.1f ms   ratio %.2f\n", firstMs, firstMs / findMs);
    std::printf("first scan until sign-on:    %8.1f ms   ratio %.2f (goal <= 2.00; the archive is packed after)\n",
                signOnMs, signOnMs / findMs);
    std::printf("(packing the %lld-byte database alone at level 9: %.1f ms, ratio %.2f)\n",
                static_cast<long long>(content.size()), packMs, packMs / findMs);
    std::printf("rescan:                      %8.1f ms   ratio %.2f (goal <= 1.10)\n", rescanMs, rescanMs / findMs);
    return 0;
}
