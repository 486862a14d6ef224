#pragma once

#include "core/Random.h"
#include "peer/FtpSite.h"
#include "transfer/Download.h"
#include "transfer/PendingDownloads.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

class IniSettings;
class LatestFileSaver;
class OnlineUsers;
class TSearchResult;

// What the user sees of one local file that a download of this run writes: one record per
// file, kept across retries. Numbers, not texts: DownloadListModel formats them.
struct DownloadRecord
{
    enum class Status {
        Connecting,      // started, no bytes shown yet
        Queued,          // waits for a free place ("MaxPeerDownloads")
        Resuming,        // tried again, going on where the partial file ends
        Transferring,    // bytes arrive; the rate is known
        WaitingForOwner, // tried again while the owner is off line
        Done,            // the whole file arrived
        Failed,          // ended early: `failureReason` says why
    };

    QString path;
    QString owner;           // the nick of the user the file comes from
    int connectionType = 0;  // the owner's, when the file was first asked for
    qint64 size = -1;        // the song's size, -1 while nobody told it
    qint64 bytesDone = 0;    // bytes of the file as last shown
    Status status = Status::Connecting;
    QString failureReason;
    std::optional<int> percent = 0;    // as last measured; none while the size is unknown
    bool complete = false;             // the last transfer brought the whole file: "100%"
    double bytesPerSecond = 0;         // the average rate as last measured
    std::optional<qint64> secondsLeft; // none when not measured (or not measurable)
};

// Every peer download of this run (DownloadList, in the order they began; finished and failed
// ones stay, aborted ones go) and one record per local file for the Download Progress list.
//
// A record ends Done only when the whole file arrived; a failed transfer keeps the reason and
// how far it got, and can be retried: it goes on where its partial file ends. No two downloads ever
// write one file at the same time, and no name chosen by a remote user reaches the disk unless
// it is a safe single file name. With "MaxPeerDownloads" (section "Options") above 0,
// downloads beyond that many wait as Queued and start in turn.
//
// The unfinished and failed downloads are kept in "Downloads.json" of the program folder,
// written anew whenever a download's status changes; a new queue over that folder shows them as
// failed rows that retry() continues where their partial files end. Finished ones are not kept.
//
// A song asked of a user who is off line does not fail: it is left pending (PendingDownloads)
// and its row waits for the user, who is asked once back on line. The pending downloads of the
// settings file show as waiting rows from the start.
class DownloadQueue : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        const OnlineUsers &users;
        IniSettings &settings;
        RandomSource random;
        QHostAddress localAddress; // the address the transfers connect from; null: any
        QString programFolder;     // where the unfinished downloads are kept; empty: nowhere
    };

    explicit DownloadQueue(Parts parts, QObject *parent = nullptr);
    ~DownloadQueue() override;

    // Starts a download of `result` into `localPath` and keeps its folder as SaveDir; while the
    // song's owner is off line the download is left pending instead. Returns the path the
    // download writes (another one when `localPath` is being written already), or empty with
    // the reason in `*refused` when none was started.
    QString startDownload(const TSearchResult &result, const QString &localPath, QString *refused = nullptr);
    // Aborts the active or queued download that writes `path`, or the pending download or retry
    // that waits for its owner; false when there is none.
    bool abortWriting(const QString &path);
    // Takes the records of the downloads that arrived complete off the list; returns how many.
    int clearFinished();
    // Whether the download of `path` failed and may be tried again.
    bool canRetry(const QString &path) const;
    // Tries the failed download of `path` again, going on after the bytes its partial file holds (from
    // the start when the file is gone). While its owner is off line the record waits for the
    // owner and the download starts when startPendingDownloads finds the owner on line. False
    // with the reason in `*refused` when it cannot be retried.
    bool retry(const QString &path, QString *refused = nullptr);
    // Whether `path` may not be the target of a new download: a download of this run has it,
    // or it exists and cannot be written.
    bool isInUse(const QString &path) const;
    // A new empty file in `folder` under the safe form of `fileName`, numbered when that name is
    // taken (an existing file, or the target of a download of this run), for a download that
    // the user did not name in a save dialog. Empty when the remote name cannot be a file name
    // or no file could be created.
    QString claimNewFile(const QString &folder, const QString &fileName) const;
    // Starts the downloads left pending in section "Downloads" whose users are on line, unless
    // that file is being written or has arrived complete already; and the retries whose owners
    // are back on line. A pending download goes on where its partial file ends, and leaves
    // the section once its file is complete.
    void startPendingDownloads();
    // "MaxPeerDownloads": how many downloads run at once, 0 for no limit. A raised limit
    // starts queued downloads at once.
    int maxPeerDownloads() const;
    void setMaxPeerDownloads(int limit);
    // SaveDir of section "Options": the folder last downloaded into.
    QString saveFolder(const QString &defaultFolder = {}) const;
    // The list of unfinished downloads is saved off the event loop; this waits until the file
    // holds the list as it stands now.
    void flushKeptList();

    const QList<TDownLoad *> &DownloadList() const { return downloads_; }
    // One record per local file, in the order the files were first asked for.
    const QList<DownloadRecord> &records() const { return records_; }
    // The record of `path`, null when none.
    const DownloadRecord *recordOf(const QString &path) const;

Q_SIGNALS:
    // The hidden transfer log: each download's source and its session's events.
    void traceLine(const QString &line);
    // A download ended by itself (complete or failed), or was aborted.
    void downloadEnded(const QString &path);
    // records() gained the record at `index` (at the end), one changed, or one went.
    void recordAdded(int index);
    void recordChanged(int index);
    void recordRemoved(int index);

private:
    // The download of a song of `site`'s user into `localPath`, or a new file beside it when
    // that is being written; left pending while the user is off line. The path it writes, empty
    // when none.
    QString createDownload(const FtpSitePtr &site, const QString &remoteFolder, const QString &remoteFile, qint64 size,
                           QString localPath);
    // Where a song of `site` comes from, with the file server of `owner` (the user as the
    // table holds it now) when it is known.
    DownloadSource sourceFor(const FtpSitePtr &site, const FtpSitePtr &owner, const QString &remoteFolder,
                             const QString &remoteFile, qint64 size) const;
    void leavePending(const DownloadSource &source, const QString &localPath, qint64 size);
    // A waiting row for each pending download of the settings file that has none.
    void showPending();
    // Whether the download of `path` waits for its owner (pending, or a retry).
    bool waitsForOwner(const QString &path) const;
    void addRecord(DownloadRecord record);
    TDownLoad *begin(DownloadSource source, const QString &localPath, qint64 size, TDownLoad::Start how);
    void startOrQueue(TDownLoad *download, TDownLoad::Start how);
    void startQueued();
    void resumeWaitingRetries();
    int runningCount() const;
    // The newest download of `path`, null when none.
    TDownLoad *latestFor(const QString &path) const;
    // `source` with the owner's file server as the on-line table knows it now.
    DownloadSource currentSource(DownloadSource source, const FtpSitePtr &site) const;
    void ftpProgress(TDownLoad *download, qint64 count, qint64 received);
    void ftpAborted(TDownLoad *download);
    void ftpFinished(TDownLoad *download, const QString &failureReason);
    int indexOf(const QString &path) const;
    // Where the download of `path` comes from, null when no download of this run or the last
    // one knows it.
    const DownloadSource *sourceOf(const QString &path) const;
    QString keptListPath() const;
    void loadKept();
    void saveKept() const;
    qint64 sizeOf(const QString &path) const; // -1 when unknown or no record
    template <typename Change>
    void changeRecord(const QString &path, Change &&change);
    bool isBeingWritten(const QString &path) const;
    // Whether a download of this run (active, queued, ended) has `path`.
    bool isTargetOfDownload(const QString &path) const;

    Parts p_;
    PendingDownloads pending_;
    QList<TDownLoad *> downloads_;
    QList<QPair<TDownLoad *, TDownLoad::Start>> queue_; // in the order they are to start
    QHash<QString, DownloadSource> waitingRetries_;     // by local path
    QHash<QString, DownloadSource> kept_;               // rows of the last run not tried again yet
    QList<DownloadRecord> records_;
    std::unique_ptr<LatestFileSaver> keptList_; // null without a program folder
};
