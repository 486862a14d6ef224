/*
 * Registers the control commands that start, list, abort and retry peer downloads. "download"
 * takes a row of the current search results, and "get" builds a result from a nick and a remote
 * path; both go through startDownload. "abort" and "retry" find a download by its local path.
 */
#include "app/DownloadCommands.h"

#include "control/ControlCommands.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "transfer/DownloadRule.h"
#include "transfer/SearchResultList.h"

#include <QDir>

namespace {

// Starts `result` into `pathArgument`, or into SaveDir under the song's own (safe) name.
ControlReply startDownload(DownloadQueue &downloads, const TSearchResult &result, const QStringList &pathArgument)
{
    QString refused;
    // Without a path, the download goes into the folder saveFolder gives, with the home path
    // passed to it. A given path is taken relative to this process's working folder and cleaned,
    // so "../a.mp3" from "/home/u/dl" becomes "/home/u/a.mp3".
    const QString started =
        pathArgument.isEmpty()
            ? downloadIntoFolder(downloads, downloads.saveFolder(QDir::homePath()), result, &refused)
            : downloads.startDownload(result, QDir::cleanPath(QDir::current().absoluteFilePath(pathArgument.first())), &refused);
    // An empty name means the download was refused, with the reason left in `refused`.
    return started.isEmpty() ? ControlReply::failure(refused) : ControlReply::success(started);
}

} // namespace

void addDownloadCommands(ControlCommands &commands, DownloadQueue &downloads, const SearchResultList &results,
                         const OnlineUsers &users)
{
    commands.add(QStringLiteral("download"), QStringLiteral("RESULT_ROW [PATH]  (1 = the first row of results)"), 1, 2,
                 [&](const QStringList &args) {
                     bool isNumber = false;
                     // Rows are counted from 1 for the user, so "1" is index 0; text that is not a
                     // number never reaches recordAt.
                     const int row = args.first().toInt(&isNumber) - 1;
                     const TSearchResult *result = isNumber ? results.recordAt(row) : nullptr;
                     if (!result)
                         return ControlReply::failure(QStringLiteral("no result row ") + args.first());
                     return startDownload(downloads, *result, args.mid(1));
                 });
    commands.add(QStringLiteral("get"), QStringLiteral("NICK REMOTE_PATH [PATH]  (REMOTE_PATH with \\ between folders)"), 2, 3,
                 [&](const QStringList &args) {
                     const FtpSitePtr site = users.find(args.first(), OnlineUsers::NickMatch::Exact);
                     if (!site)
                         return ControlReply::failure(args.first() + QStringLiteral(" is not on line"));
                     // The remote path followed by a tab is a result line whose other fields are
                     // empty, the form TSearchResult::create reads. The site is the user found by
                     // exact nick.
                     const TSearchResult result = TSearchResult::create(site, args.at(1).toUtf8() + "\t");
                     return startDownload(downloads, result, args.mid(2));
                 });
    commands.add(QStringLiteral("downloads"), {}, 0, 0, [&](const QStringList &) {
        const DownloadListModel rows(downloads);
        return ControlReply::success(tableOf(rows, {QStringLiteral("file"), QStringLiteral("size"), QStringLiteral("percent"),
                                                         QStringLiteral("speed"), QStringLiteral("rate"), QStringLiteral("timeLeft")}));
    });
    commands.add(QStringLiteral("abort"), QStringLiteral("PATH"), 1, 1, [&](const QStringList &args) {
        // Paths are resolved the same way as in startDownload, so the same argument names the same
        // download.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(args.first()));
        return downloads.abortWriting(path) ? ControlReply::success(QStringLiteral("aborting ") + path)
                                             : ControlReply::failure(QStringLiteral("no active download writes ") + path);
    });
    commands.add(QStringLiteral("retry"), QStringLiteral("PATH  (a failed download goes on where its file ends)"), 1, 1,
                 [&](const QStringList &args) {
                     const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(args.first()));
                     QString refused;
                     return downloads.retry(path, &refused) ? ControlReply::success(QStringLiteral("retrying ") + path)
                                                            : ControlReply::failure(refused);
                 });
}
