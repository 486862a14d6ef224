/*
 * Keeps the Download Progress table model over the peer transfers. Download records SaveDir and
 * hands the result to Create, which moves a clash to a new file beside the chosen one and builds
 * the source under the on-line table's lock. begin then lists the TDownLoad, adds or reuses its
 * row and wires its signals before startOrQueue starts it or queues it against MaxPeerDownloads.
 * Transfer signals land in ftpProgress, ftpAborted and ftpFinished, which rewrite the row's text
 * cells and call startQueued to fill freed places. Retry and StartPendingDownloads restart from a
 * source refreshed from the on-line table, or park the path in waitingRetries_ until the owner is
 * on line; rows and downloads are matched by local path alone.
 */
#include "transfer/Downloads.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/Prompter.h"
#include "library/SharePolicy.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadNaming.h"
#include "transfer/SearchResult.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString Options = QStringLiteral("Options");
const QString SaveDir = QStringLiteral("SaveDir");
const QString MaxPeerDownloads = QStringLiteral("MaxPeerDownloads");
// Caption id for the % column, whose title headerData supplies directly.
constexpr int NoCaptionId = -1;

QString folderOf(const QString &path)
{
    // Only '/' counts as a separator; the result keeps the trailing slash, e.g. "/home/a/song.mp3"
    // gives "/home/a/", and a path without any '/' throws, so Download refuses it.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        throw Failure(QStringLiteral("the local path %1 has no folder").arg(path));
    return path.left(slash + 1);
}

} // namespace

// The caption ids and the titles both run in Column order, one entry per column.
TDownloads::TDownloads(Parts parts, QObject *parent)
    : CaptionedTableModel({84, 85, NoCaptionId, 89, 97, 98},
                          {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("%"), QStringLiteral("Speed"),
                           QStringLiteral("Transfer Rate"), QStringLiteral("Time Left [sec]")},
                          parent),
      p_(std::move(parts))
{
}

TDownloads::~TDownloads()
{
    // The records end with the list; their transfers end with them.
    qDeleteAll(downloads_);
}

QString TDownloads::saveFolder(const QString &defaultFolder) const
{
    return p_.settings.readString(Options, SaveDir, defaultFolder);
}

QString TDownloads::askLocalPath(Prompter &prompter, const TSearchResult &result)
{
    // A remote name that SafeFileName empties opens no dialog; each refused path reopens the
    // dialog in that path's folder, and the loop ends only on cancel or a path FileInUse accepts.
    return guarded("Downloads/Download", [&]() -> QString {
        const QString proposed = SafeFileName(result.FileName);
        if (proposed.isEmpty())
            return {};
        QString folder = saveFolder(QDir::homePath());
        for (;;) {
            const QString path = prompter.saveFileName(QString(), folder, proposed);
            if (path.isEmpty() || !FileInUse(path))
                return path;
            prompter.message(QStringLiteral("The file ") + path + QStringLiteral(" is in use. Please choose another file name."));
            folder = QFileInfo(path).absolutePath();
        }
    });
}

QString TDownloads::Download(const TSearchResult &result, const QString &localPath, QString *refused)
{
    const auto refuse = [&](const QString &reason) {
        if (refused)
            *refused = reason;
        return QString();
    };
    if (!result.Site)
        return refuse(QStringLiteral("the song has no owner"));
    QString folder;
    // SaveDir is written before the download is created, so the folder is remembered even when
    // Create then returns null; a path without '/' is reported and refused with the exception text
    // instead.
    try {
        folder = folderOf(localPath);
        p_.settings.writeString(Options, SaveDir, folder);
    } catch (const std::exception &e) {
        reportFailure(QStringLiteral("Downloads/Download"), e.what());
        return refuse(QString::fromUtf8(e.what()));
    }
    // Create gives null for an ownerless result or when no file beside a busy path could be
    // claimed; otherwise the returned path may differ from localPath.
    TDownLoad *download = guarded("Downloads/Create", [&] { return Create(result, localPath); });
    return download ? download->LocalPath : refuse(QStringLiteral("the download could not be started"));
}

TDownLoad *TDownloads::Create(const TSearchResult &result, QString localPath)
{
    if (!result.Site)
        return nullptr;
    // Two transfers into one file would interleave their bytes: the second writes a new file
    // beside it, never one that is there already.
    if (isBeingWritten(localPath)) {
        // The test passed to ClaimFreeFile treats every path of a download of this run as taken,
        // so even ended downloads' files are never chosen.
        const QFileInfo chosen(localPath);
        localPath = ClaimFreeFile(chosen.path(), chosen.fileName(), p_.random,
                                  [this](const QString &path) { return isTargetOfDownload(path); });
        if (localPath.isEmpty())
            return nullptr;
    }

    // Nick, address and credentials are all read under the on-line table's lock, so they come from
    // one state of the entry.
    DownloadSource source = p_.users.withLock([&](const QList<FtpSitePtr> &) {
        const TFtpSite &site = *result.Site;
        return DownloadSource{site.Nick, site.Address, site.FtpPort, site.FtpUser, site.FtpPassword,
                              site.ConnectionType, result.Folder, result.FileName};
    });
    bool known = false;
    // SizeText that does not parse, or parses to zero or less, leaves the size -1: "" and "0" give
    // -1, "4096" gives 4096; the row still shows SizeText as given.
    const qint64 size = result.SizeText.toLongLong(&known);
    source.size = known && size > 0 ? size : -1;
    return begin(std::move(source), localPath, result.SizeText, TDownLoad::Start::Anew);
}

// Every start, new, pending or retried, passes through here; downloads_ keeps the TDownLoad until
// ftpAborted removes it, and the four signals are connected before startOrQueue so the first
// events of the transfer reach this model.
TDownLoad *TDownloads::begin(DownloadSource source, const QString &localPath, const QString &sizeText, TDownLoad::Start how)
{
    Q_EMIT traceLine(source.address + QLatin1Char(' ') + source.ftpPort + QLatin1Char(' ') + source.ftpUser
                     + QLatin1Char(' ') + source.ftpPassword);
    waitingRetries_.remove(localPath);
    // Listed before its row changes, so that whoever redraws the row sees it.
    auto *download = new TDownLoad(source, localPath);
    downloads_.append(download);

    const int row = rowOf(localPath);
    // A row for the path exists on a retry or a restarted pending download; its Size, % and Speed
    // cells keep their values and only the status is reset.
    if (row >= 0) {
        setCells(row, [](Row &cells) {
            cells.rate = QStringLiteral("Resuming");
            cells.timeLeft.clear();
        });
    } else {
        beginInsertRows({}, int(rows_.size()), int(rows_.size()));
        // Speed shows the owner's connection type, not a measured rate; Transfer Rate carries the
        // status text.
        rows_.append(Row{localPath, sizeText, QStringLiteral("0 %"), connectionTypeName(source.connectionType),
                         QStringLiteral("Connecting...."), QString()});
        endInsertRows();
    }

    connect(download, &TDownLoad::connected, this, [this, download] {
        Q_EMIT traceLine(download->source().remoteFile + QStringLiteral(" connected"));
    });
    connect(download, &TDownLoad::progressed, this, [this, download](qint64 count, qint64 received) {
        ftpProgress(download, count, received);
    });
    connect(download, &TDownLoad::aborted, this, [this, download] { ftpAborted(download); });
    connect(download, &TDownLoad::finished, this,
            [this, download](const QString &reason) { ftpFinished(download, reason); });
    startOrQueue(download, how);
    return download;
}

void TDownloads::startOrQueue(TDownLoad *download, TDownLoad::Start how)
{
    const int limit = maxPeerDownloads();
    // With a limit, a new download queues when the places are full or anything is queued already,
    // so it cannot overtake: limit 2, one running and one queued, and the new one queues second
    // even though a place is free.
    if (limit > 0 && (runningCount() >= limit || !queue_.isEmpty())) {
        queue_.append({download, how});
        setCells(rowOf(download->LocalPath), [](Row &cells) { cells.rate = QStringLiteral("Queued"); });
        return;
    }
    download->start(p_.localAddress, SharePolicy::ShareUser, SharePolicy::SharePassword, how);
}

void TDownloads::startQueued()
{
    guarded("Downloads/StartQueued", [&] {
        const int limit = maxPeerDownloads();
        // Starts queued downloads in their order while places are free; a lowered limit stops no
        // running download, it only keeps later ones waiting.
        while (!queue_.isEmpty() && (limit <= 0 || runningCount() < limit)) {
            const auto [download, how] = queue_.takeFirst();
            const int row = rowOf(download->LocalPath);
            if (row >= 0)
                setCells(row, [](Row &cells) { cells.rate = QStringLiteral("Connecting...."); });
            download->start(p_.localAddress, SharePolicy::ShareUser, SharePolicy::SharePassword, how);
        }
    });
}

// A negative stored value reads as 0, no limit.
int TDownloads::maxPeerDownloads() const { return qMax(0, p_.settings.readInteger(Options, MaxPeerDownloads, 0)); }

void TDownloads::setMaxPeerDownloads(int limit)
{
    // Stored clamped to 0 or more; startQueued then fills any places a raised limit opens.
    guarded("Downloads/MaxPeerDownloads", [&] { p_.settings.writeInteger(Options, MaxPeerDownloads, qMax(0, limit)); });
    startQueued();
}

int TDownloads::runningCount() const
{
    // Ended and queued downloads stay in downloads_ but count only while isActive holds.
    return int(std::count_if(downloads_.cbegin(), downloads_.cend(), [](const TDownLoad *d) { return d->isActive(); }));
}

TDownLoad *TDownloads::latestFor(const QString &path) const
{
    // Searches from the end because a retried path has several downloads in downloads_, the newest
    // last.
    for (auto it = downloads_.crbegin(); it != downloads_.crend(); ++it) {
        if ((*it)->LocalPath == path)
            return *it;
    }
    return nullptr;
}

DownloadSource TDownloads::currentSource(DownloadSource source, const FtpSitePtr &site) const
{
    // Keeps nick, remote folder, file and size of the old source and takes address, port,
    // credentials and connection type from the current table entry, so a retry reaches an owner
    // whose server has moved.
    p_.users.withLock([&](const QList<FtpSitePtr> &) {
        source.address = site->Address;
        source.ftpPort = site->FtpPort;
        source.ftpUser = site->FtpUser;
        source.ftpPassword = site->FtpPassword;
        source.connectionType = site->ConnectionType;
    });
    return source;
}

bool TDownloads::canRetry(const QString &path) const
{
    const TDownLoad *last = latestFor(path);
    // Only the newest download of the path counts: it must neither claim the file nor have arrived
    // complete, and no retry for the path may wait already, so an ended failed download qualifies.
    return last && !last->claimsFile() && !last->Done && !waitingRetries_.contains(path);
}

bool TDownloads::Retry(const QString &path, QString *refused)
{
    const auto refuse = [&](const QString &reason) {
        if (refused)
            *refused = reason;
        return false;
    };
    if (!canRetry(path)) {
        // The refusal reasons follow the canRetry tests: no download, a waiting retry, then
        // complete versus still writing.
        const TDownLoad *last = latestFor(path);
        if (!last)
            return refuse(QStringLiteral("no download of this run writes ") + path);
        if (waitingRetries_.contains(path))
            return refuse(QStringLiteral("it waits for ") + last->SourceNick + QStringLiteral(" already"));
        return refuse(last->Done ? QStringLiteral("it has arrived complete") : QStringLiteral("it is being downloaded"));
    }
    return guarded("Downloads/Retry", [&] {
        const TDownLoad *last = latestFor(path);
        // Owner looked up by exact nick; when off line the old source is parked, the row waits,
        // and the call still returns true.
        const FtpSitePtr site = p_.users.find(last->SourceNick, OnlineUsers::NickMatch::Exact);
        if (!site) {
            waitingRetries_.insert(path, last->source());
            setCells(rowOf(path), [&](Row &cells) { cells.rate = QStringLiteral("Waiting for ") + last->SourceNick; });
            return true;
        }
        // Resume goes on after the bytes the file holds; sizeTextOf matters to begin only when the
        // row is gone.
        begin(currentSource(last->source(), site), path, sizeTextOf(path), TDownLoad::Start::Resume);
        return true;
    });
}

void TDownloads::ftpProgress(TDownLoad *download, qint64 count, qint64 received)
{
    // The row is updated only when the download's refresh gate passes for this count.
    if (!download->refresh.pass(count))
        return;
    guarded("Downloads/ftpProgress", [&] {
        const int row = rowOf(download->LocalPath);
        if (row < 0)
            return;
        bool known = false;
        // The size comes from the row's text; a row without a number takes the announced size once
        // and stores it, so later calls parse it from the row.
        qint64 size = rows_.at(row).size.toLongLong(&known);
        if (!known && download->announcedSize() > 0) {
            // A download by path alone learns the size from the owner's server, when it tells.
            size = download->announcedSize();
            known = true;
            setCells(row, [size](Row &cells) { cells.size = QString::number(size); });
        }
        const double elapsed = download->elapsedSeconds();
        // Without a known size, only the received bytes and the elapsed time feed the texts.
        const ProgressTexts texts = known ? ProgressTexts::compute(count, received, size, elapsed)
                                          : ProgressTexts::withoutSize(received, elapsed);
        setCells(row, [&](Row &cells) {
            cells.percent = texts.percent;
            cells.rate = texts.rate;
            cells.timeLeft = texts.timeLeft;
        });
    });
}

void TDownloads::ftpAborted(TDownLoad *download)
{
    guarded("Downloads/ftpSessionClosed", [&] {
        // An aborted download leaves no trace: its row goes and it leaves downloads_ and the
        // queue, so the path is free again and latestFor finds only older downloads of it.
        const QString path = download->LocalPath;
        const int row = rowOf(path);
        if (row >= 0) {
            beginRemoveRows({}, row, row);
            rows_.removeAt(row);
            endRemoveRows();
        }
        Q_EMIT traceLine(download->source().remoteFile + QStringLiteral(" closed"));
        downloads_.removeOne(download);
        queue_.removeIf([download](const auto &queued) { return queued.first == download; });
        // Still inside the transfer's own signal.
        download->deleteLater();
        Q_EMIT downloadEnded(path);
    });
    // The aborted download no longer counts, so a queued one may take its place.
    startQueued();
}

void TDownloads::ftpFinished(TDownLoad *download, const QString &failureReason)
{
    guarded("Downloads/ftpSessionClosed", [&] {
        const int row = rowOf(download->LocalPath);
        if (row >= 0) {
            // Done is set only for a whole file; finished downloads stay in downloads_, so
            // canRetry and isTargetOfDownload still see them.
            if (download->Done) {
                // A song named by path alone has the size it arrived with.
                const qint64 arrived = download->count();
                setCells(row, [arrived](Row &cells) {
                    // A size text that is empty or not above zero takes the byte count: an empty
                    // size and 5000 bytes arrived shows 5000.
                    if (cells.size.toLongLong() <= 0)
                        cells.size = QString::number(arrived);
                    cells.percent = QStringLiteral("100%");
                    cells.rate = QStringLiteral("Done");
                    cells.timeLeft = QStringLiteral("0");
                });
            } else {
                bool known = false;
                const qint64 size = rows_.at(row).size.toLongLong(&known);
                setCells(row, [&](Row &cells) {
                    if (known && size > 0)
                        cells.percent = QString::number(qint64(double(download->count()) / double(size) * 100)) + QStringLiteral(" %");
                    cells.rate = QStringLiteral("Failed: ") + failureReason;
                    cells.timeLeft.clear();
                });
            }
        }
        Q_EMIT traceLine(download->source().remoteFile + QStringLiteral(" closed"));
        Q_EMIT downloadEnded(download->LocalPath);
    });
    // The finished download no longer counts as running, so a queued one may start.
    startQueued();
}

void TDownloads::StartPendingDownloads()
{
    guarded("UpdateOnlineUsers", [&] {
        const QString section = QStringLiteral("Downloads");
        for (const FtpSitePtr &site : p_.users.entries()) {
            const QString nick = p_.users.withLock([&](const QList<FtpSitePtr> &) { return site->Nick; });
            // Entries are reread for each on-line user and scanned from Download0 up to the first
            // empty or "0" value.
            for (int n = 0;; ++n) {
                QString value = p_.settings.readString(section, QStringLiteral("Download") + QString::number(n));
                if (value.isEmpty() || value == QLatin1String("0"))
                    break;
                QStringList fields;
                // Takes the first five fields, each ended by "@="; a value with fewer leaves the
                // rest empty, e.g. "a@=b@=" gives a, b and three empty fields.
                for (int field = 0; field < 5; ++field) {
                    const qsizetype end = value.indexOf(QLatin1String("@="));
                    fields << (end < 0 ? QString() : value.left(end));
                    value = end < 0 ? QString() : value.mid(end + 2);
                }
                const QString &localPath = fields.at(0);
                // Only this user's entries with a local path go on; the nick must match exactly.
                if (fields.at(1) != nick || localPath.isEmpty())
                    continue;
                // A path that a download claims or that arrived complete is skipped; a failed
                // earlier download does not block a new Create.
                const bool started = std::any_of(downloads_.cbegin(), downloads_.cend(), [&](const TDownLoad *d) {
                    return d->LocalPath == localPath && (d->claimsFile() || d->Done);
                });
                if (started)
                    continue;
                // The result is built from fields 4 and 2, tab-separated, followed by fixed
                // fields; Create is called rather than Download, so SaveDir is left unchanged.
                Create(TSearchResult::create(site, fields.at(4).toUtf8() + '\t' + fields.at(2).toUtf8() + "\t0\t0\tstereo"),
                       localPath);
            }
        }
        // The keys are copied first because begin removes each started path from waitingRetries_
        // while the loop runs.
        const QStringList waiting = waitingRetries_.keys();
        for (const QString &path : waiting) {
            const DownloadSource source = waitingRetries_.value(path);
            if (const FtpSitePtr site = p_.users.find(source.nick, OnlineUsers::NickMatch::Exact))
                begin(currentSource(source, site), path, sizeTextOf(path), TDownLoad::Start::Resume);
        }
    });
}

bool TDownloads::LocalFileName(const QString &path)
{
    return guarded("Downloads/LocalFileName", [&] {
        // A waiting retry has no running transfer: it is dropped and its row marked aborted;
        // otherwise Abort goes to the first download that claims the file, and an ended download
        // of the path gives false.
        if (waitingRetries_.remove(path)) {
            setCells(rowOf(path), [](Row &cells) { cells.rate = QStringLiteral("Failed: aborted"); });
            return true;
        }
        for (TDownLoad *download : std::as_const(downloads_)) {
            if (download->claimsFile() && download->LocalPath == path) {
                guarded("Downloads/Abort", [&] { download->Abort(); });
                return true;
            }
        }
        return false;
    });
}

bool TDownloads::isBeingWritten(const QString &path) const
{
    // Ended downloads do not count, so Create may reuse the path of a failed one.
    return std::any_of(downloads_.cbegin(), downloads_.cend(),
                       [&](const TDownLoad *download) { return download->claimsFile() && download->LocalPath == path; });
}

bool TDownloads::isTargetOfDownload(const QString &path) const
{
    // Every download in the list counts, ended ones too, so automatic names never reuse a path
    // this run has targeted.
    return std::any_of(downloads_.cbegin(), downloads_.cend(),
                       [&](const TDownLoad *download) { return download->LocalPath == path; });
}

bool TDownloads::FileInUse(const QString &path) const
{
    return guarded("Downloads/FileInUse", [&] {
        if (isTargetOfDownload(path))
            return true;
        // An existing file counts as in use when it cannot be opened read-write; ReadWrite does
        // not truncate it, and the QFile closes at the end of the scope.
        if (!QFileInfo::exists(path))
            return false;
        QFile file(path);
        return !file.open(QIODevice::ReadWrite);
    });
}

QString TDownloads::FindUniqueFileName(const QString &folder, const QString &fileName) const
{
    return guarded("FindUniqueFileName", [&]() -> QString {
        // Nobody chose this file in a save dialog: it must be a new one, never a file that is
        // there already, and none that another download of this run is to write.
        return ClaimFreeFile(folder, SafeFileName(fileName), p_.random,
                             [this](const QString &path) { return isTargetOfDownload(path); });
    });
}

QString TDownloads::sizeTextOf(const QString &path) const
{
    const int row = rowOf(path);
    // Empty when the path has no row.
    return row < 0 ? QString() : rows_.at(row).size;
}

int TDownloads::rowOf(const QString &path) const
{
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_.at(row).path == path)
            return row;
    }
    return -1;
}

void TDownloads::setCells(int row, const std::function<void(Row &)> &change)
{
    // Out-of-range rows, such as -1 from rowOf, are ignored, so callers pass rowOf directly; each
    // change repaints the whole row.
    if (row < 0 || row >= rows_.size())
        return;
    change(rows_[row]);
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Flat table: a valid parent has no children.
int TDownloads::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant TDownloads::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    // Every column but File and Speed is right-aligned, whatever the value.
    if (role == Qt::TextAlignmentRole && index.column() != FileColumn && index.column() != SpeedColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    switch (index.column()) {
    case FileColumn:
        return row.path;
    case SizeColumn:
        // SortRole sorts sizes as numbers; an unparsable size sorts as 0.
        return role == SortRole ? QVariant(row.size.toLongLong()) : QVariant(row.size);
    case PercentColumn:
        // Percent sorts by its first word stripped of '%': "37 %" gives 37 and "100%" gives 100.
        return role == SortRole ? QVariant(row.percent.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char('%')).toInt())
                                : QVariant(row.percent);
    case SpeedColumn:
        return row.speed;
    case RateColumn:
        return row.rate;
    case TimeLeftColumn:
        return row.timeLeft;
    }
    return {};
}

QVariant TDownloads::headerData(int section, Qt::Orientation orientation, int role) const
{
    // "%" is the same in every language.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == PercentColumn)
        return QStringLiteral("%");
    return CaptionedTableModel::headerData(section, orientation, role);
}
