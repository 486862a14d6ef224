/*
 * Turns songs chosen in a list into downloads on a DownloadQueue. downloadChosen sends a single
 * chosen row through the save dialog and anything else through the folder chooser. askLocalPath
 * repeats the save dialog until the chosen file is not in use or the dialog is cancelled.
 * downloadIntoFolder claims a new numbered file in a folder before starting the song there. The
 * in-use checks, SaveDir and the start itself all come from the queue.
 */
#include "transfer/DownloadRule.h"

#include "core/ErrorLog.h"
#include "core/LocalFileName.h"
#include "core/Prompter.h"
#include "transfer/DownloadQueue.h"
#include "transfer/SearchResult.h"

#include <QDir>
#include <QFileInfo>

void downloadChosen(DownloadQueue &queue, Prompter &prompter, const QList<TSearchResult> &songs, qsizetype rowsChosen)
{
    if (rowsChosen == 1) {
        for (const TSearchResult &song : songs) {
            const QString path = askLocalPath(queue, prompter, song);
            if (!path.isEmpty())
                queue.startDownload(song, path);
        }
        return;
    }
    // The folder chooser opens at SaveDir, and cancelling it starts nothing.
    const QString folder = prompter.chooseFolder(QString(), queue.saveFolder());
    if (folder.isEmpty())
        return;
    // No refusal text is asked for here, so a song whose name cannot be claimed or started is
    // skipped without a message.
    for (const TSearchResult &song : songs)
        downloadIntoFolder(queue, folder, song);
}

QString askLocalPath(DownloadQueue &queue, Prompter &prompter, const TSearchResult &song)
{
    return guarded("Downloads/Download", [&]() -> QString {
        const QString proposed = SafeFileName(song.FileName);
        if (proposed.isEmpty())
            return {};
        QString folder = queue.saveFolder(QDir::homePath());
        for (;;) {
            // A remote name that SafeFileName empties never opens the dialog, and the loop ends
            // only on cancel or on a path that isInUse accepts.
            const QString path = prompter.saveFileName(QString(), folder, proposed);
            if (path.isEmpty() || !queue.isInUse(path))
                return path;
            prompter.message(QStringLiteral("The file ") + path + QStringLiteral(" is in use. Please choose another file name."));
            // The next dialog opens in the folder of the refused path, so the user keeps the
            // folder they were browsing.
            folder = QFileInfo(path).absolutePath();
        }
    });
}

QString downloadIntoFolder(DownloadQueue &queue, const QString &folder, const TSearchResult &song, QString *refused)
{
    // The remote user chose the name: only a safe single file name reaches the disk.
    const QString path = queue.claimNewFile(folder, song.FileName);
    if (path.isEmpty()) {
        if (refused)
            *refused = QStringLiteral("the remote name \"%1\" cannot be a file name").arg(song.FileName);
        return {};
    }
    return queue.startDownload(song, path, refused);
}
