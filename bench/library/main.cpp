// Times showing another user's library of 100,000 songs: from the fetched "SharedDB.zip" in
// "temp" (unpacked into a folder of its own, read, deleted) to the filled file list on screen
// (rows made, sorted view filled, first page painted). Goal: under 300 ms; prints the time and
// its ratio to the goal.
// Usage: bench_library [line count, default 100000]   (QT_QPA_PLATFORM=offscreen without a display)

#include "core/ErrorLog.h"
#include "engines/ZipArchive.h"
#include "gui/ui/ColumnClickSorting.h"
#include "transfer/Favorites.h"
#include "transfer/LibraryFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace {
constexpr int kRuns = 5;
constexpr double kGoalMs = 300;

// A song database as a share of `count` songs in a few hundred folders writes it.
QByteArray databaseLines(int count)
{
    QRandomGenerator random(42);
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        lines += "Artist " + QByteArray::number(random.bounded(500)) + "\\Album " + QByteArray::number(random.bounded(20))
                 + "\\Artist - Song Title " + QByteArray::number(i) + ".mp3\t" + QByteArray::number(random.bounded(1000000, 9000000))
                 + "\t" + QByteArray::number(random.bounded(2) ? 128 : 192) + "\t44100\tStereo\r\n";
    }
    return lines;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir work;
    setErrorLogFile(work.filePath(QStringLiteral("ErrorLog.txt")));
    const QString packed = work.filePath(QStringLiteral("SharedDB.zip"));
    ZipArchive::packOne(packed, QStringLiteral("SharedDB.dat"), databaseLines(count));

    TFavorite library(nullptr, QStringLiteral("bob"));
    LibraryFilesModel files;
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.resize(800, 600);
    showSortedByColumnClicks(view, files, SortedList::UsersOnlineFilesListView);
    view.show();

    double best = 1e18;
    for (int run = 0; run < kRuns; ++run) {
        files.clear();
        app.processEvents();
        // The fetch's archive, as the file server's transfer leaves it in "temp".
        const QString archive = work.filePath(QStringLiteral("abcdefgh.zip"));
        QFile::copy(packed, archive);
        QElapsedTimer timer;
        timer.start();
        library.Songs = TFavorite::readFetchedArchive(archive, work.filePath(QStringLiteral("abcdefgh/")), ZipUnpackLimits());
        QFile::remove(archive);
        files.show(library);
        view.repaint();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        if (view.model()->rowCount() != count) {
            std::fprintf(stderr, "the list shows %d rows, not %d\n", view.model()->rowCount(), count);
            return 1;
        }
    }

    std::printf("lines: %d\n", count);
    std::printf("fetched archive to filled list: %.1f ms, goal %.0f ms, ratio %.2f (%s)\n", best, kGoalMs, best / kGoalMs,
                best < kGoalMs ? "met" : "missed");
    return 0;
}
