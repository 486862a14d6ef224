/*
 * Owns the download rows and the peer transfers behind them, and decides when each transfer runs.
 * A new download begins at once when its owner is online; otherwise it waits in the pending store
 * until startPendingDownloads sees the owner. begin creates the TDownLoad, adds or updates its
 * row, connects its signals, and starts it or queues it under the MaxPeerDownloads limit.
 * ftpProgress, ftpAborted and ftpFinished turn those signals into row changes and then call
 * startQueued. Rows change only through addRecord, changeRecord and explicit removals, and a new
 * row or a status change rewrites Downloads.json, which loadKept reads back.
 */
#include "transfer/DownloadQueue.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/LatestFileSaver.h"
#include "library/SharePolicy.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadNaming.h"
#include "transfer/SearchResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString Options = QStringLiteral("Options");
const QString SaveDir = QStringLiteral("SaveDir");
const QString MaxPeerDownloads = QStringLiteral("MaxPeerDownloads");
const QString KeptList = QStringLiteral("Downloads.json");

using Status = DownloadRecord::Status;

// The status names of the kept list, in the order of Status.
const char *const StatusNames[] = {"connecting", "queued", "resuming", "transferring", "waiting", "done", "failed"};

// Indexes StatusNames by the enum's value, so the array must follow the Status order and hold one
// name per value.
QString statusName(Status status) { return QString::fromLatin1(StatusNames[int(status)]); }

// Keeps the trailing slash: "C:/Music/a.mp3" gives "C:/Music/". Only '/' counts, so a path
// separated by backslashes alone throws.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        throw Failure(QStringLiteral("the local path %1 has no folder").arg(path));
    return path.left(slash + 1);
}

} // namespace

// The saver exists only with a program folder, and saveKept does nothing without it. The kept list
// is read before the pending rows are shown, and showPending skips any path that already has a
// row, so a download that is both kept and pending appears once, as the kept row.
DownloadQueue::DownloadQueue(Parts parts, QObject *parent)
    : QObject(parent), p_(std::move(parts)), pending_(p_.settings)
{
    if (const QString listPath = keptListPath(); !listPath.isEmpty())
        keptList_ = std::make_unique<LatestFileSaver>(listPath, "Downloads/Save");
    guarded("Downloads/Load", [&] { loadKept(); });
    guarded("Downloads/Pending", [&] { showPending(); });
}

DownloadQueue::~DownloadQueue()
{
    // The records end with the list; their transfers end with them.
    qDeleteAll(downloads_);
}

void DownloadQueue::flushKeptList()
{
    if (keptList_)
        keptList_->flush();
}

QString DownloadQueue::saveFolder(const QString &defaultFolder) const
{
    return p_.settings.readString(Options, SaveDir, defaultFolder);
}

// Returns the local path the download writes, which can differ from localPath when that file is
// already a target. On refusal it returns an empty string and puts the reason in *refused when
// that is given. The folder is stored as SaveDir before the download is created, so it is
// remembered even when creation fails.
QString DownloadQueue::startDownload(const TSearchResult &result, const QString &localPath, QString *refused)
{
    const auto refuse = [&](const QString &reason) {
        if (refused)
            *refused = reason;
        return QString();
    };
    if (!result.Site)
        return refuse(QStringLiteral("the song has no owner"));
    QString folder;
    try {
        folder = folderOf(localPath);
        p_.settings.writeString(Options, SaveDir, folder);
    } catch (const std::exception &e) {
        reportFailure(QStringLiteral("Downloads/Download"), e.what());
        return refuse(QString::fromUtf8(e.what()));
    }
    bool known = false;
    // A size text that is not a whole number, an empty one included, leaves known false and passes
    // -1, meaning unknown.
    const qint64 size = result.SizeText.toLongLong(&known);
    const QString started = guarded("Downloads/Create", [&] {
        return createDownload(result.Site, result.Folder, result.FileName, known ? size : -1, localPath);
    });
    return started.isEmpty() ? refuse(QStringLiteral("the download could not be started")) : started;
}

QString DownloadQueue::createDownload(const FtpSitePtr &site, const QString &remoteFolder, const QString &remoteFile,
                                      qint64 size, QString localPath)
{
    if (!site)
        return {};
    // Two transfers into one file would interleave their bytes: the second writes a new file
    // beside it, never one that is there already.
    if (isBeingWritten(localPath)) {
        // ClaimFreeFile is asked for a name in the same folder that no download targets; an empty
        // answer ends the creation with an empty path.
        const QFileInfo chosen(localPath);
        localPath = ClaimFreeFile(chosen.path(), chosen.fileName(), p_.random,
                                  [this](const QString &path) { return isTargetOfDownload(path); });
        if (localPath.isEmpty())
            return {};
    }
    // The user as the table holds the nick now: back at another address, or gone.
    const QString nick = p_.users.withLock([&](const QList<FtpSitePtr> &) { return site->Nick; });
    // An offline owner sends the download to the pending store instead of starting it, and its row
    // shows it waiting.
    const FtpSitePtr owner = p_.users.find(nick, OnlineUsers::NickMatch::Exact);
    DownloadSource source = sourceFor(site, owner, remoteFolder, remoteFile, size);
    if (!owner)
        leavePending(source, localPath, size);
    else
        begin(std::move(source), localPath, size, TDownLoad::Start::Anew);
    return localPath;
}

DownloadSource DownloadQueue::sourceFor(const FtpSitePtr &site, const FtpSitePtr &owner, const QString &remoteFolder,
                                       const QString &remoteFile, qint64 size) const
{
    // The connection details come from the owner's current entry when online, otherwise from the
    // search result's site, read under the users lock; the remote folder and file always come from
    // the arguments.
    DownloadSource source = p_.users.withLock([&](const QList<FtpSitePtr> &) {
        const TFtpSite &from = owner ? *owner : *site;
        return DownloadSource{from.Nick, from.Address, from.FtpPort, from.FtpUser, from.FtpPassword,
                              from.ConnectionType, remoteFolder, remoteFile};
    });
    source.size = size > 0 ? size : -1;
    return source;
}

void DownloadQueue::leavePending(const DownloadSource &source, const QString &localPath, qint64 size)
{
    // The pending store, built on the settings, holds the entry that showPending turns back into a
    // row at construction. An existing row is updated in place, so one path never gets two rows.
    pending_.add({localPath, source.nick, size, source.remoteFolder, source.remoteFile});
    if (indexOf(localPath) >= 0) {
        changeRecord(localPath, [&](DownloadRecord &record) {
            record.status = Status::WaitingForOwner;
            record.owner = source.nick;
            record.secondsLeft.reset();
        });
        return;
    }
    DownloadRecord record;
    record.path = localPath;
    record.owner = source.nick;
    record.connectionType = source.connectionType;
    record.size = size;
    record.status = Status::WaitingForOwner;
    addRecord(std::move(record));
}

void DownloadQueue::showPending()
{
    for (const PendingDownload &entry : pending_.entries()) {
        if (entry.localPath.isEmpty() || indexOf(entry.localPath) >= 0)
            continue;
        DownloadRecord record;
        record.path = entry.localPath;
        record.owner = entry.nick;
        record.size = entry.size;
        record.status = Status::WaitingForOwner;
        addRecord(std::move(record));
    }
}

void DownloadQueue::addRecord(DownloadRecord record)
{
    records_.append(std::move(record));
    // The new row is always the last, so its index is size - 1; the save follows the signal.
    Q_EMIT recordAdded(int(records_.size() - 1));
    saveKept();
}

bool DownloadQueue::waitsForOwner(const QString &path) const
{
    const DownloadRecord *record = recordOf(path);
    return record && record->status == Status::WaitingForOwner;
}

TDownLoad *DownloadQueue::begin(DownloadSource source, const QString &localPath, qint64 size, TDownLoad::Start how)
{
    Q_EMIT traceLine(source.address + QLatin1Char(' ') + source.ftpPort + QLatin1Char(' ') + source.ftpUser
                     + QLatin1Char(' ') + source.ftpPassword);
    // Dropping the path from the waiting retries and the kept entries stops resumeWaitingRetries
    // from beginning it a second time, and sourceOf then finds the new transfer through latestFor.
    waitingRetries_.remove(localPath);
    kept_.remove(localPath);
    // Listed before its record changes, so that whoever redraws the record sees it.
    auto *download = new TDownLoad(source, localPath);
    downloads_.append(download);

    if (const DownloadRecord *known = recordOf(localPath)) {
        // A pending download that has nothing of its song yet starts as a new one does.
        const bool fresh = known->status == Status::WaitingForOwner && !QFileInfo::exists(download->partPath());
        changeRecord(localPath, [fresh](DownloadRecord &record) {
            record.status = fresh ? Status::Connecting : Status::Resuming;
            record.secondsLeft.reset();
        });
    } else {
        DownloadRecord record;
        record.path = localPath;
        record.owner = source.nick;
        record.connectionType = source.connectionType;
        record.size = size;
        addRecord(std::move(record));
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

void DownloadQueue::startOrQueue(TDownLoad *download, TDownLoad::Start how)
{
    const int limit = maxPeerDownloads();
    // A limit of 0 means no limit. A new transfer also queues while others are waiting, so queued
    // transfers start in arrival order. Example: with limit 2, two active transfers and an empty
    // queue, a third one is queued and its row shows Queued.
    if (limit > 0 && (runningCount() >= limit || !queue_.isEmpty())) {
        queue_.append({download, how});
        changeRecord(download->LocalPath, [](DownloadRecord &record) { record.status = DownloadRecord::Status::Queued; });
        return;
    }
    download->start(p_.localAddress, SharePolicy::ShareUser, SharePolicy::SharePassword, how);
}

void DownloadQueue::startQueued()
{
    guarded("Downloads/StartQueued", [&] {
        const int limit = maxPeerDownloads();
        // With no limit the whole queue starts at once; otherwise transfers start from the front
        // until runningCount reaches the limit.
        while (!queue_.isEmpty() && (limit <= 0 || runningCount() < limit)) {
            const auto [download, how] = queue_.takeFirst();
            changeRecord(download->LocalPath,
                         [](DownloadRecord &record) { record.status = DownloadRecord::Status::Connecting; });
            download->start(p_.localAddress, SharePolicy::ShareUser, SharePolicy::SharePassword, how);
        }
    });
}

// A negative setting counts as 0, which means no limit.
int DownloadQueue::maxPeerDownloads() const { return qMax(0, p_.settings.readInteger(Options, MaxPeerDownloads, 0)); }

void DownloadQueue::setMaxPeerDownloads(int limit)
{
    guarded("Downloads/MaxPeerDownloads", [&] { p_.settings.writeInteger(Options, MaxPeerDownloads, qMax(0, limit)); });
    // A raised limit starts waiting transfers at once.
    startQueued();
}

int DownloadQueue::runningCount() const
{
    return int(std::count_if(downloads_.cbegin(), downloads_.cend(), [](const TDownLoad *d) { return d->isActive(); }));
}

TDownLoad *DownloadQueue::latestFor(const QString &path) const
{
    // Newest first: finished and failed transfers stay in downloads_, so one path can have
    // several, and the last one begun describes it.
    for (auto it = downloads_.crbegin(); it != downloads_.crend(); ++it) {
        if ((*it)->LocalPath == path)
            return *it;
    }
    return nullptr;
}

DownloadSource DownloadQueue::currentSource(DownloadSource source, const FtpSitePtr &site) const
{
    // Only the connection fields are refreshed from the owner's current entry, under the users
    // lock; nick, remote path and size stay those of the download.
    p_.users.withLock([&](const QList<FtpSitePtr> &) {
        source.address = site->Address;
        source.ftpPort = site->FtpPort;
        source.ftpUser = site->FtpUser;
        source.ftpPassword = site->FtpPassword;
        source.connectionType = site->ConnectionType;
    });
    return source;
}

bool DownloadQueue::canRetry(const QString &path) const
{
    if (waitsForOwner(path))
        return false;
    const TDownLoad *last = latestFor(path);
    // With a transfer of this run, the path may be retried only when that transfer neither claims
    // the file nor arrived complete. Without one, only a kept entry of an earlier run can be
    // retried.
    return last ? !last->claimsFile() && !last->Done : kept_.contains(path);
}

bool DownloadQueue::retry(const QString &path, QString *refused)
{
    const auto refuse = [&](const QString &reason) {
        if (refused)
            *refused = reason;
        return false;
    };
    // The refusal reasons follow canRetry's checks in the same order.
    if (!canRetry(path)) {
        if (waitsForOwner(path))
            return refuse(QStringLiteral("it waits for ") + recordOf(path)->owner + QStringLiteral(" already"));
        const TDownLoad *last = latestFor(path);
        if (!last)
            return refuse(QStringLiteral("no download of this run writes ") + path);
        return refuse(last->Done ? QStringLiteral("it has arrived complete") : QStringLiteral("it is being downloaded"));
    }
    return guarded("Downloads/Retry", [&] {
        // canRetry passed, so latestFor or kept_ has the path, and sourceOf is not null.
        const DownloadSource source = *sourceOf(path);
        const FtpSitePtr site = p_.users.find(source.nick, OnlineUsers::NickMatch::Exact);
        // An offline owner turns the retry into a waiting one, which resumeWaitingRetries begins
        // once the owner is found; the call still counts as accepted.
        if (!site) {
            waitingRetries_.insert(path, source);
            changeRecord(path, [&](DownloadRecord &record) {
                record.status = DownloadRecord::Status::WaitingForOwner;
                record.owner = source.nick;
            });
            return true;
        }
        // The row's size is used because a size learned from the owner's server during an earlier
        // attempt is stored there.
        begin(currentSource(source, site), path, sizeOf(path), TDownLoad::Start::Resume);
        return true;
    });
}

void DownloadQueue::ftpProgress(TDownLoad *download, qint64 count, qint64 received)
{
    // Bytes that came in the download's first instant give no rate yet; the next report does.
    if (received <= 0 || download->elapsedSeconds() <= 0)
        return;
    // The gate works on the whole file's count. Example: count 300000 and received 200000 over 10
    // seconds give 20000 bytes per second; with a size of 1000000 the row shows 30 % and 700000 /
    // 20000 = 35 seconds left.
    if (!download->refresh.pass(count))
        return;
    guarded("Downloads/ftpProgress", [&] {
        const DownloadRecord *record = recordOf(download->LocalPath);
        if (!record)
            return;
        // A download by path alone learns the size from the owner's server, when it tells.
        qint64 size = record->size;
        if (size < 0 && download->announcedSize() > 0) {
            size = download->announcedSize();
            changeRecord(download->LocalPath, [size](DownloadRecord &r) { r.size = size; });
        }
        const TransferProgress progress = TransferProgress::measure(count, received, size, download->elapsedSeconds());
        changeRecord(download->LocalPath, [&](DownloadRecord &r) {
            r.status = DownloadRecord::Status::Transferring;
            r.bytesDone = count;
            r.percent = progress.percent;
            // complete stays false while bytes flow; only ftpFinished sets it.
            r.complete = false;
            r.bytesPerSecond = progress.bytesPerSecond;
            r.secondsLeft = progress.secondsLeft;
        });
    });
}

void DownloadQueue::ftpAborted(TDownLoad *download)
{
    guarded("Downloads/ftpSessionClosed", [&] {
        const QString path = download->LocalPath;
        const int index = indexOf(path);
        if (index >= 0) {
            // An aborted download loses its row altogether. A failed one keeps its row so that it
            // can be retried.
            records_.removeAt(index);
            Q_EMIT recordRemoved(index);
        }
        Q_EMIT traceLine(download->source().remoteFile + QStringLiteral(" closed"));
        downloads_.removeOne(download);
        queue_.removeIf([download](const auto &queued) { return queued.first == download; });
        // Given up: a pending download is not asked for again.
        pending_.remove(path);
        // Still inside the transfer's own signal.
        download->deleteLater();
        saveKept();
        Q_EMIT downloadEnded(path);
    });
    // The aborted transfer has left downloads_, so a queued one can take its slot.
    startQueued();
}

void DownloadQueue::ftpFinished(TDownLoad *download, const QString &failureReason)
{
    guarded("Downloads/ftpSessionClosed", [&] {
        // The finished transfer stays in downloads_, so latestFor and canRetry still see how it
        // ended.
        const qint64 count = download->count();
        changeRecord(download->LocalPath, [&](DownloadRecord &record) {
            record.bytesDone = count;
            record.secondsLeft.reset();
            if (download->Done) {
                // A song named by path alone has the size it arrived with.
                if (record.size <= 0)
                    record.size = count;
                record.status = DownloadRecord::Status::Done;
                record.complete = true;
                return;
            }
            // Example: 999 of 1000 bytes gives 99, where rounding would give 100.
            if (record.size > 0) {
                // How far it got, in whole percent (not rounded up).
                record.percent = int(double(count) / double(record.size) * 100);
                record.complete = false;
            }
            record.status = DownloadRecord::Status::Failed;
            record.failureReason = failureReason;
        });
        // A pending download is over once its song is complete.
        if (download->Done)
            pending_.remove(download->LocalPath);
        Q_EMIT traceLine(download->source().remoteFile + QStringLiteral(" closed"));
        Q_EMIT downloadEnded(download->LocalPath);
    });
    startQueued();
}

void DownloadQueue::startPendingDownloads()
{
    guarded("StartPendingDownloads", [&] {
        // Each online user is matched against every pending entry by its exact nick. Paths waiting
        // for a retry are left to resumeWaitingRetries, which runs after the loop even when
        // nothing is pending.
        const QList<PendingDownload> entries = pending_.entries();
        if (!entries.isEmpty()) {
            for (const FtpSitePtr &site : p_.users.entries()) {
                const QString nick = p_.users.withLock([&](const QList<FtpSitePtr> &) { return site->Nick; });
                for (const PendingDownload &entry : entries) {
                    if (entry.nick != nick || entry.localPath.isEmpty() || waitingRetries_.contains(entry.localPath))
                        continue;
                    // A file that arrived is not fetched again, unless it was asked for anew since;
                    // what an earlier attempt left in the partial file is not fetched again either.
                    const TDownLoad *last = latestFor(entry.localPath);
                    // Example: a pending entry whose last transfer arrived complete is skipped. If
                    // the same path was asked for again and now waits for its owner, it is begun
                    // again.
                    const bool started =
                        last && (last->claimsFile() || (last->Done && !waitsForOwner(entry.localPath)));
                    if (!started)
                        begin(sourceFor(site, site, entry.remoteFolder, entry.remoteFile, entry.size), entry.localPath,
                              entry.size, TDownLoad::Start::Resume);
                }
            }
        }
        resumeWaitingRetries();
    });
}

void DownloadQueue::resumeWaitingRetries()
{
    // The keys are copied because begin removes each started path from waitingRetries_ during the
    // loop.
    const QStringList waiting = waitingRetries_.keys();
    for (const QString &path : waiting) {
        const DownloadSource source = waitingRetries_.value(path);
        if (const FtpSitePtr site = p_.users.find(source.nick, OnlineUsers::NickMatch::Exact))
            begin(currentSource(source, site), path, sizeOf(path), TDownLoad::Start::Resume);
    }
}

int DownloadQueue::clearFinished()
{
    int cleared = 0;
    // From the end, so that each index announced is still the record's place.
    for (int index = int(records_.size()) - 1; index >= 0; --index) {
        // Only Done rows go; failed, queued and pending ones stay. Example: rows Done, Failed,
        // Done lose index 2 and then index 0. No save follows, since saveKept leaves Done rows out
        // anyway.
        if (records_.at(index).status != DownloadRecord::Status::Done)
            continue;
        records_.removeAt(index);
        Q_EMIT recordRemoved(index);
        ++cleared;
    }
    return cleared;
}

bool DownloadQueue::abortWriting(const QString &path)
{
    return guarded("Downloads/LocalFileName", [&] {
        // Three cases, tried in order: a pending download that is not a waiting retry, a waiting
        // retry, and a transfer that claims the file. False means none of them had the path.
        if (waitsForOwner(path) && !waitingRetries_.contains(path)) {
            // A pending download given up: its row goes as an aborted download's does, unless
            // an earlier attempt of this run failed, which stays to be tried again.
            pending_.remove(path);
            if (latestFor(path)) {
                changeRecord(path, [](DownloadRecord &record) {
                    record.status = DownloadRecord::Status::Failed;
                    record.failureReason = QStringLiteral("aborted");
                });
            } else {
                // waitsForOwner found the row, so the index is not -1 here.
                const int index = indexOf(path);
                records_.removeAt(index);
                Q_EMIT recordRemoved(index);
                saveKept();
            }
            return true;
        }
        // A waiting retry is dropped, and its row shows the failure "aborted" instead of waiting.
        if (waitingRetries_.remove(path)) {
            changeRecord(path, [](DownloadRecord &record) {
                record.status = DownloadRecord::Status::Failed;
                record.failureReason = QStringLiteral("aborted");
            });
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

bool DownloadQueue::isBeingWritten(const QString &path) const
{
    // Pending rows count as written, so a second download into a pending path gets a new name in
    // createDownload.
    return waitsForOwner(path) || std::any_of(downloads_.cbegin(), downloads_.cend(), [&](const TDownLoad *download) {
               return download->claimsFile() && download->LocalPath == path;
           });
}

bool DownloadQueue::isTargetOfDownload(const QString &path) const
{
    // This is wider than isBeingWritten: kept entries of earlier runs and every transfer of this
    // run, finished ones included, make a path taken, so new names avoid them too.
    return kept_.contains(path) || waitsForOwner(path)
           || std::any_of(downloads_.cbegin(), downloads_.cend(),
                          [&](const TDownLoad *download) { return download->LocalPath == path; });
}

bool DownloadQueue::isInUse(const QString &path) const
{
    return guarded("Downloads/FileInUse", [&] {
        if (isTargetOfDownload(path))
            return true;
        // An existing file that cannot be opened for reading and writing counts as in use; a
        // missing one does not.
        if (!QFileInfo::exists(path))
            return false;
        QFile file(path);
        return !file.open(QIODevice::ReadWrite);
    });
}

QString DownloadQueue::claimNewFile(const QString &folder, const QString &fileName) const
{
    return guarded("FindUniqueFileName", [&]() -> QString {
        // Nobody chose this file in a save dialog: it must be a new one, never a file that is
        // there already, and none that another download of this run is to write.
        return ClaimFreeFile(folder, SafeFileName(fileName), p_.random,
                             [this](const QString &path) { return isTargetOfDownload(path); });
    });
}

int DownloadQueue::indexOf(const QString &path) const
{
    // A linear search by path, whose index is the row the views know.
    for (int index = 0; index < records_.size(); ++index) {
        if (records_.at(index).path == path)
            return index;
    }
    return -1;
}

const DownloadRecord *DownloadQueue::recordOf(const QString &path) const
{
    const int index = indexOf(path);
    // The pointer points into records_ and is valid only until the next row is added or removed.
    return index < 0 ? nullptr : &records_.at(index);
}

qint64 DownloadQueue::sizeOf(const QString &path) const
{
    const DownloadRecord *record = recordOf(path);
    return record ? record->size : -1;
}

template <typename Change>
void DownloadQueue::changeRecord(const QString &path, Change &&change)
{
    const int index = indexOf(path);
    // An unknown path changes nothing and emits nothing.
    if (index < 0)
        return;
    const Status before = records_.at(index).status;
    change(records_[index]);
    Q_EMIT recordChanged(index);
    // Only a status change rewrites the kept list, so progress reports, which mostly change
    // counts, do not save on every refresh.
    if (records_.at(index).status != before)
        saveKept();
}

const DownloadSource *DownloadQueue::sourceOf(const QString &path) const
{
    // The newest transfer wins, then a waiting retry, then a kept entry; a row that is only
    // pending has no source.
    if (const TDownLoad *last = latestFor(path))
        return &last->source();
    const auto waiting = waitingRetries_.constFind(path);
    if (waiting != waitingRetries_.cend())
        return &*waiting;
    const auto kept = kept_.constFind(path);
    return kept == kept_.cend() ? nullptr : &*kept;
}

QString DownloadQueue::keptListPath() const
{
    if (p_.programFolder.isEmpty())
        return {};
    return QDir(p_.programFolder).filePath(KeptList);
}

void DownloadQueue::loadKept()
{
    const QString listPath = keptListPath();
    // No program folder or no list yet means nothing to load; an unreadable or malformed file
    // throws.
    if (listPath.isEmpty() || !QFileInfo::exists(listPath))
        return;
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read ") + listPath);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure(listPath + QStringLiteral(": ") + error.errorString());
    const QJsonArray entries = document.object().value(QStringLiteral("downloads")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("localPath")).toString();
        const QString nick = entry.value(QStringLiteral("nick")).toString();
        // Entries without a path or nick are skipped, and so is a second entry for a path already
        // listed.
        if (path.isEmpty() || nick.isEmpty() || indexOf(path) >= 0)
            continue;
        // The remote path keeps "\" between folders, as its owner's share names it.
        const QString remotePath = entry.value(QStringLiteral("remotePath")).toString();
        const qsizetype lastBackslash = remotePath.lastIndexOf(QLatin1Char('\\'));
        DownloadSource source;
        source.nick = nick;
        source.connectionType = entry.value(QStringLiteral("connectionType")).toInt();
        // Example: "Music\Rock\a.mp3" splits into "Music\Rock\" and "a.mp3". With no backslash the
        // index is -1, giving an empty folder and the whole text as the file.
        source.remoteFolder = remotePath.left(lastBackslash + 1);
        source.remoteFile = remotePath.mid(lastBackslash + 1);
        // A missing size reads as -1, unknown.
        const qint64 size = qint64(entry.value(QStringLiteral("size")).toDouble(-1));
        source.size = size > 0 ? size : -1;

        DownloadRecord record;
        record.path = path;
        record.owner = nick;
        record.connectionType = source.connectionType;
        record.size = size;
        record.status = Status::Failed;
        // A download that was still running when the program ended failed by that end.
        record.failureReason = entry.value(QStringLiteral("status")).toString() == statusName(Status::Failed)
                                   ? entry.value(QStringLiteral("reason")).toString()
                                   : QStringLiteral("interrupted");
        // The bytes already there are the part file's size; a missing part file gives 0.
        record.bytesDone = QFileInfo(TDownLoad::partPathOf(path)).size();
        if (size > 0)
            record.percent = int(double(record.bytesDone) / double(size) * 100);
        // Appended directly, with no recordAdded signal and no save.
        records_.append(record);
        kept_.insert(path, source);
    }
}

void DownloadQueue::saveKept() const
{
    if (!keptList_)
        return;
    guarded("Downloads/Save", [&] {
        QJsonArray entries;
        for (const DownloadRecord &record : records_) {
            const DownloadSource *source = sourceOf(record.path);
            // Done rows are left out, and so are rows with no source, such as rows that are only
            // pending, which the pending store keeps instead.
            if (record.status == Status::Done || !source)
                continue;
            entries.append(QJsonObject{
                {QStringLiteral("nick"), source->nick},
                {QStringLiteral("remotePath"), source->remoteFolder + source->remoteFile},
                {QStringLiteral("localPath"), record.path},
                {QStringLiteral("size"), double(record.size)},
                {QStringLiteral("connectionType"), record.connectionType},
                {QStringLiteral("status"), statusName(record.status)},
                {QStringLiteral("reason"), record.failureReason},
            });
        }
        // Replaced whole off the event loop: a crash leaves the old list or the new one.
        keptList_->save(QJsonDocument(QJsonObject{{QStringLiteral("downloads"), entries}}).toJson());
    });
}
