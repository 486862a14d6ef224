/*
 * Runs a scan on a worker thread while a local event loop keeps the rest of the program served. It
 * prints a progress line each RefreshMs while the scan runs and a summary line at the end.
 */
#include "app/ConsoleScanProgress.h"

#include "core/ConsoleText.h"
#include "library/LocalSongs.h"
#include "library/ScanProgress.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

bool ConsoleScanProgress::run(TLocalSongs &songs) const
{
    ScanProgress progress;
    // The progress object is a local: it is attached before the scan starts and detached only
    // after the worker has been waited for.
    songs.setProgress(&progress);
    bool result = false;
    printLine(stream_, QStringLiteral("Scanning %1").arg(songs.sharedFolder()));

    QString lastLine;
    const auto report = [&] {
        QString folder = progress.currentFolder();
        // Folders are shown below the shared folder: with shared "/music/" and current
        // "/music/Rock/Live/", the line says "in Rock/Live/".
        if (folder.startsWith(songs.sharedFolder()))
            folder = folder.mid(songs.sharedFolder().size());
        const QString line = QStringLiteral("Scanning: %1 files seen, in %2").arg(progress.filesSeen()).arg(folder);
        if (line != lastLine)
            printLine(stream_, line);
        lastLine = line;
    };

    QEventLoop loop;
    QTimer refresh;
    refresh.setInterval(RefreshMs);
    QObject::connect(&refresh, &QTimer::timeout, &loop, report);
    const std::unique_ptr<QThread> worker(QThread::create([&songs, &result] { result = songs.Scan(); }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // The first tick comes RefreshMs after the start, so a scan shorter than 500 ms prints no
    // progress line, only the summary.
    refresh.start();
    // The application may be quitting (SIGTERM): every event loop then returns at once, so the
    // worker is waited for, not the loop.
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    songs.setProgress(nullptr);
    printLine(stream_, result ? QStringLiteral("Scan done: %1 songs, %2 MB").arg(songs.GetCount()).arg(songs.SharedMB())
                              : QStringLiteral("The scan of %1 failed; see ErrorLog.txt").arg(songs.sharedFolder()));
    return result;
}
