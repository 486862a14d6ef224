#pragma once

#include "core/Random.h"
#include "peer/FtpSite.h"
#include "transfer/Download.h"
#include "ui/CaptionedTableModel.h"

#include <QHash>
#include <QHostAddress>
#include <QList>

#include <functional>

class IniSettings;
class Prompter;
class OnlineUsers;
class TSearchResult;

// Every peer download of this run (DownloadList, in the order they began; finished and failed
// ones stay, aborted ones go) and the rows of the Download Progress list: File (the full local
// path), Size, %, Speed, Transfer Rate, Time Left [sec], one row per local file.
//
// A row ends as "100%", "Done", "0" only when the whole file arrived; a failed transfer shows
// "Failed: " and the reason, with the % as far as it got, and can be retried: it goes on where
// the file ends. No two downloads ever write one file at the same time, and no name chosen by a
// remote user reaches the disk unless it is a safe single file name. With "MaxPeerDownloads"
// (section "Options") above 0, downloads beyond that many wait as "Queued" and start in turn.
class TDownloads : public CaptionedTableModel
{
    Q_OBJECT
public:
    enum Column { FileColumn, SizeColumn, PercentColumn, SpeedColumn, RateColumn, TimeLeftColumn, ColumnCount };

    struct Parts
    {
        const OnlineUsers &users;
        IniSettings &settings;
        RandomSource random;
        QHostAddress localAddress; // the address the transfers connect from; null: any
    };

    explicit TDownloads(Parts parts, QObject *parent = nullptr);
    ~TDownloads() override;

    // The save dialog for one result: proposes its (safe) file name in SaveDir and asks again
    // while the chosen file is in use. The chosen path, or empty when cancelled or when the
    // remote name cannot be a file name.
    QString askLocalPath(Prompter &prompter, const TSearchResult &result);
    // Starts a download of `result` into `localPath` and keeps its folder as SaveDir. Returns
    // the path the download writes (another one when `localPath` is being written already), or
    // empty with the reason in `*refused` when none was started.
    QString Download(const TSearchResult &result, const QString &localPath, QString *refused = nullptr);
    // The download itself, appended to DownloadList; for a path that an active download
    // writes a new file beside it is made first (null when none can be).
    TDownLoad *Create(const TSearchResult &result, QString localPath);
    // Aborts the active or queued download that writes `path`, or the retry that waits for its
    // owner; false when there is none.
    bool LocalFileName(const QString &path);
    // Whether the download of `path` failed and may be tried again.
    bool canRetry(const QString &path) const;
    // Tries the failed download of `path` again, going on after the bytes the file holds (from
    // the start when the file is gone). While its owner is off line the row waits for the owner
    // and the download starts when StartPendingDownloads finds the owner on line. False with the
    // reason in `*refused` when the row cannot be retried.
    bool Retry(const QString &path, QString *refused = nullptr);
    // Whether `path` may not be the target of a new download: a download of this run has it,
    // or it exists and cannot be written.
    bool FileInUse(const QString &path) const;
    // A new empty file in `folder` under the safe form of `fileName`, numbered when that name is
    // taken (an existing file, or the target of a download of this run), for a download that
    // the user did not name in a save dialog. Empty when the remote name cannot be a file name
    // or no file could be created.
    QString FindUniqueFileName(const QString &folder, const QString &fileName) const;
    // Starts the downloads left pending in section "Downloads" ("Download0", "Download1", ...:
    // local file, nick, size, -, remote path, each followed by "@=") whose users are on line,
    // unless that file is being written or has arrived complete already; and the retries whose
    // owners are back on line.
    void StartPendingDownloads();
    // "MaxPeerDownloads": how many downloads run at once, 0 for no limit. A raised limit
    // starts queued downloads at once.
    int maxPeerDownloads() const;
    void setMaxPeerDownloads(int limit);
    // SaveDir of section "Options": the folder last downloaded into.
    QString saveFolder(const QString &defaultFolder = {}) const;

    const QList<TDownLoad *> &DownloadList() const { return downloads_; }
    // The row of `path`, -1 when none.
    int rowOf(const QString &path) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The hidden transfer log: each download's source and its session's events.
    void traceLine(const QString &line);
    // A download ended by itself (complete or failed), or was aborted.
    void downloadEnded(const QString &path);

private:
    struct Row
    {
        QString path;
        QString size;
        QString percent;
        QString speed;
        QString rate;
        QString timeLeft;
    };

    TDownLoad *begin(DownloadSource source, const QString &localPath, const QString &sizeText, TDownLoad::Start how);
    void startOrQueue(TDownLoad *download, TDownLoad::Start how);
    void startQueued();
    int runningCount() const;
    QString sizeTextOf(const QString &path) const;
    // The newest download of `path`, null when none.
    TDownLoad *latestFor(const QString &path) const;
    // `source` with the owner's file server as the on-line table knows it now.
    DownloadSource currentSource(DownloadSource source, const FtpSitePtr &site) const;
    void ftpProgress(TDownLoad *download, qint64 count, qint64 received);
    void ftpAborted(TDownLoad *download);
    void ftpFinished(TDownLoad *download, const QString &failureReason);
    void setCells(int row, const std::function<void(Row &)> &change);
    bool isBeingWritten(const QString &path) const;
    // Whether a download of this run (active, queued, ended) has `path`.
    bool isTargetOfDownload(const QString &path) const;

    Parts p_;
    QList<TDownLoad *> downloads_;
    QList<QPair<TDownLoad *, TDownLoad::Start>> queue_; // in the order they are to start
    QHash<QString, DownloadSource> waitingRetries_;     // by local path
    QList<Row> rows_;
};
