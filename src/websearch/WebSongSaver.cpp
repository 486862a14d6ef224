/*
 * Saves a found song given the caption of its row. The caption is turned into a link through the
 * result list. The link is then either passed to the external download manager or written by
 * WebDownloads to a path that a callback picks. HTTPDownloadInto reuses HTTPDownload with a
 * callback that claims a free file in a folder, and reports a failed claim as NotCreated instead
 * of Cancelled.
 */
#include "websearch/WebSongSaver.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/LocalFileName.h"
#include "core/Registry.h"
#include "websearch/WebDownloads.h"
#include "websearch/WebResults.h"

#include <QDir>
#include <QProcess>

WebSongSaver::WebSongSaver(const WebResults &results, WebDownloads &downloads, const IniSettings &settings)
    : results_(results), downloads_(downloads), settings_(settings), lookup_([] { return GetGoZillaPath(Registry()); }),
      random_(clockSeededRandom())
{
}

WebSongSaver::Result WebSongSaver::HTTPDownload(const QString &name, const PathChooser &choosePath)
{
    Result result;
    result.link = results_.linkForCaption(name);
    // An unknown caption returns at once with the default outcome NoSuchSong and an empty path.
    if (result.link.isEmpty())
        return result;
    if (settings_.readBool(QStringLiteral("Options"), QStringLiteral("UseGo!Zilla"), false)) {
        // With no lookup function set, the manager counts as missing.
        result.path = lookup_ ? lookup_() : QString();
        if (result.path.isEmpty()) {
            result.outcome = Outcome::ManagerMissing;
        } else if (QProcess::startDetached(result.path, {result.link})) {
            result.outcome = Outcome::HandedToManager;
        } else {
            ErrorLog("HttpDownload");
            result.outcome = Outcome::ManagerFailed;
        }
        return result;
    }
    result.path = choosePath(WebDownload::safeFileName(name));
    if (result.path.isEmpty()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    result.download = downloads_.SaveFileAs(result.path, result.link);
    result.outcome = result.download ? Outcome::Started : Outcome::NotCreated;
    return result;
}

WebSongSaver::Result WebSongSaver::HTTPDownloadInto(const QString &name, const QString &folder)
{
    QString wanted;
    // The callback stores the wanted path so the result can name it even when ClaimFreeFile
    // returns an empty path.
    Result result = HTTPDownload(name, [&](const QString &fileName) {
        wanted = QDir(folder).filePath(fileName);
        return ClaimFreeFile(folder, fileName, random_);
    });
    if (result.outcome == Outcome::Cancelled) {
        // Not the user's choice: no free file could be made there.
        result.outcome = Outcome::NotCreated;
        result.path = wanted;
    }
    return result;
}
