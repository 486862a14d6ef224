/*
 * Registers three control commands over one WebSearch: starting a query, reporting the results
 * together with the web downloads, and saving one result row. Each handler captures the search by
 * reference, so the search must outlive the command table. webget turns a 1-based row into that
 * result's file name and settles on either an explicit file or a target folder. It then hands the
 * name to the search's saver and maps each saver outcome to a success or failure reply.
 */
#include "app/WebSearchCommands.h"

#include "control/ControlCommands.h"
#include "core/IniSettings.h"
#include "websearch/WebSearch.h"
#include "ui/SearchTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

// The folder "webget" saves into for the PATH it was given; empty when PATH names the file.
QString targetFolder(const IniSettings &settings, const QString &given)
{
    // A PATH that neither ends in '/' nor names an existing folder is taken as a file name. For
    // example, "song.mp3" gives an empty result, while "music/" or an existing folder is kept.
    if (!given.isEmpty() && !given.endsWith(u'/') && !QFileInfo(given).isDir())
        return {};
    QString folder = given;
    // The fallbacks go in order: the given folder, the InitialDir option, then the platform's
    // download location, which may itself be empty.
    if (folder.isEmpty())
        folder = settings.readString(QStringLiteral("Options"), QStringLiteral("InitialDir"));
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder;
}

QString stateText(WebDownload::State state)
{
    switch (state) {
    case WebDownload::State::Queued: return QStringLiteral("queued");
    case WebDownload::State::Receiving: return QStringLiteral("receiving");
    case WebDownload::State::Done: return QStringLiteral("done");
    case WebDownload::State::Failed: return QStringLiteral("failed");
    case WebDownload::State::HtmlAnswer: return QStringLiteral("html page");
    case WebDownload::State::Cancelled: return QStringLiteral("cancelled");
    }
    // Reached only for a value outside the listed states.
    return {};
}

QJsonArray downloadsOf(const WebDownloads &downloads)
{
    QJsonArray list;
    // Active downloads are listed before queued ones, and each entry shows progress as bytes
    // received against the file length.
    for (const QList<WebDownload *> *group : {&downloads.ActiveDownloads(), &downloads.QueuedDownloads()}) {
        for (const WebDownload *download : *group)
            list.append(QJsonObject{{QStringLiteral("path"), download->TargetPath()},
                                    {QStringLiteral("link"), download->link()},
                                    {QStringLiteral("state"), stateText(download->state())},
                                    {QStringLiteral("received"), download->BytesReceived()},
                                    {QStringLiteral("length"), download->FileLength()}});
    }
    return list;
}

ControlReply webget(WebSearch &search, const QStringList &args)
{
    bool isNumber = false;
    // The command takes one or two arguments, so first() exists. toInt fails on anything but a
    // whole number, so "2x" gives the no-row failure; row 1 maps to model row 0.
    const int row = args.first().toInt(&isNumber);
    WebResults &results = search.results();
    if (!isNumber || row < 1 || row > results.rowCount())
        return ControlReply::failure(QStringLiteral("There is no web result row %1.").arg(args.first()));
    const QString name = results.index(row - 1, WebResults::FileColumn).data().toString();
    // A file named on the command line is the user's choice; a folder gets a free name in it.
    const QString folder = targetFolder(search.settings(), args.value(1));
    // With no folder, the saver's name callback just returns PATH, so the file goes exactly where
    // the user named it.
    const WebSongSaver::Result saved = folder.isEmpty()
        ? search.saver().HTTPDownload(name, [&](const QString &) { return args.value(1); })
        : search.saver().HTTPDownloadInto(name, folder);
    using Outcome = WebSongSaver::Outcome;
    switch (saved.outcome) {
    case Outcome::Started:
        // The download is read only for Started; queued reports whether it is still waiting rather
        // than receiving.
        return ControlReply::success(QJsonObject{{QStringLiteral("started"), saved.path},
                                                 {QStringLiteral("link"), saved.link},
                                                 {QStringLiteral("queued"), saved.download->state() == WebDownload::State::Queued}});
    case Outcome::HandedToManager:
        return ControlReply::success(QJsonObject{{QStringLiteral("manager"), saved.path}, {QStringLiteral("link"), saved.link}});
    case Outcome::ManagerMissing:
        return ControlReply::failure(QStringLiteral("Couldn't find Go!Zilla, please install the latest version."));
    case Outcome::ManagerFailed:
        return ControlReply::failure(QStringLiteral("Could not start %1.").arg(saved.path));
    case Outcome::NotCreated:
        return ControlReply::failure(QStringLiteral("Could not create %1.").arg(saved.path));
    // Cancelled and NoSuchSong fall through to the same no-row failure as a bad number.
    case Outcome::Cancelled:
    case Outcome::NoSuchSong:
        break;
    }
    return ControlReply::failure(QStringLiteral("There is no web result row %1.").arg(args.first()));
}

} // namespace

void addWebSearchCommands(ControlCommands &commands, WebSearch &search)
{
    // Limits 1 and -1 mean at least one word and no upper limit. The words are joined with single
    // spaces into one query, and a refused query is reported as empty.
    commands.add(QStringLiteral("websearch"), QStringLiteral("QUERY"), 1, -1, [&search](const QStringList &args) {
        if (!search.enterPressed(args.join(QLatin1Char(' '))))
            return ControlReply::failure(SearchTexts::emptyQuery());
        return ControlReply::success(QJsonObject{{QStringLiteral("running"), search.running()}});
    });
    commands.add(QStringLiteral("webresults"), {}, 0, 0, [&search](const QStringList &) {
        QJsonObject answer = tableOf(search.results(), {QStringLiteral("file"), QStringLiteral("size"), QStringLiteral("kbps"),
                                                        QStringLiteral("khz"), QStringLiteral("folder")});
        answer.insert(QStringLiteral("running"), search.running());
        answer.insert(QStringLiteral("refused"), search.refusedLinks());
        answer.insert(QStringLiteral("downloads"), downloadsOf(search.downloads()));
        return ControlReply::success(answer);
    });
    // ROW is required and PATH optional, hence the limits 1 and 2.
    commands.add(QStringLiteral("webget"), QStringLiteral("ROW [PATH]"), 1, 2,
                 [&search](const QStringList &args) { return webget(search, args); });
}
