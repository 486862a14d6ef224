#include "websearch/WebSongSaver.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/Registry.h"
#include "websearch/WebDownloads.h"
#include "websearch/WebResults.h"

#include <QProcess>

WebSongSaver::WebSongSaver(const WebResults &results, WebDownloads &downloads, const IniSettings &settings)
    : results_(results), downloads_(downloads), settings_(settings), lookup_([] { return GetGoZillaPath(Registry()); })
{
}

WebSongSaver::Result WebSongSaver::HTTPDownload(const QString &name, const PathChooser &choosePath)
{
    Result result;
    result.link = results_.linkForCaption(name);
    if (result.link.isEmpty())
        return result;
    if (settings_.readBool(QStringLiteral("Options"), QStringLiteral("UseGo!Zilla"), false)) {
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
