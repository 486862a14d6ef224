#pragma once

#include "core/BackgroundFileWriter.h"
#include "core/ObjectThread.h"
#include "engines/ftp/FtpClient.h"
#include "transfer/DownloadNaming.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

// Where a peer download comes from: the owner's file server as the on-line table knew it when
// the download began.
struct DownloadSource
{
    QString nick;
    QString address;
    QString ftpPort;
    QString ftpUser;      // announced by the owner's search answer, shown in the transfer log
    QString ftpPassword;
    int connectionType = 0;
    QString remoteFolder; // "Rock\Live\", sent as it is; empty at the top of the share
    QString remoteFile;
    qint64 size = -1;     // the song's size as its owner named it, -1 when unknown
};

// One peer download: one FTP client of its own that fetches one song for `LocalPath`, from
// byte 0 (the file is created anew) or, when resuming, from the end of what the partial file
// holds. The bytes go to `partPath()` beside it, a name the share scan never takes, so nobody is
// offered half a song; only once every byte is in does that file replace `LocalPath` (an empty
// file that merely holds the name, or the file the user chose to replace). The client lives from
// start() until the request is done, on a thread of its own so that several transfers neither
// wait for one another nor for the event loop; its progress comes back as queued news, at most
// every 40 ms, and its outcome as a queued signal, and this object stays on the owner's thread.
// A download made but not started yet is queued: it claims its file already. An aborted
// download removes its partial file and the empty file holding its name. A transfer that would
// make the file larger than the owner announced fails the same way: the file holds nobody knows
// what.
struct ProgressNews;

class TDownLoad : public QObject
{
    Q_OBJECT
public:
    TDownLoad(DownloadSource source, QString localPath, QObject *parent = nullptr);
    ~TDownLoad() override;

    enum class Start { Anew, Resume };
    // Opens the local file and starts the transfer; `Resume` asks the owner's server to go on
    // after the bytes the partial file holds (from 0 when it holds none, or when the server cannot
    // resume). The outcome comes as finished() (also for a file that cannot be written, from
    // within this call).
    void start(const QHostAddress &localAddress, const QString &user, const QString &password, Start how = Start::Anew);
    // Ends the transfer, or the wait of a queued one, at once; aborted() follows from within
    // this call.
    void Abort();

    const QString LocalPath;
    const QString SourceNick;
    bool Done = false; // the whole file arrived
    ProgressGate refresh; // when the row shows the progress again
    const DownloadSource &source() const { return source_; }
    // The file the bytes go to until the song is complete: "NAME.part".
    static QString partPathOf(const QString &localPath) { return localPath + QStringLiteral(".part"); }
    QString partPath() const { return partPathOf(LocalPath); }
    bool isActive() const { return worker_ != nullptr; }
    // The thread the running transfer's sockets live on; null while none runs.
    QThread *transferThread() const { return worker_ ? worker_->objectThread() : nullptr; }
    bool isQueued() const { return queued_; }
    // Whether this download is still to write its file (running or waiting in the queue).
    bool claimsFile() const { return queued_ || isActive(); }
    // Where the current (or last) transfer began in the file: more than 0 when it resumed.
    qint64 resumedFrom() const { return resumedFrom_; }
    double elapsedSeconds() const { return double(started_.elapsed()) / 1000; }
    // Bytes of the file received so far.
    qint64 count() const { return count_; }
    // The size the owner's server announced, -1 when none.
    qint64 announcedSize() const { return announced_; }

Q_SIGNALS:
    void connected();
    // More bytes arrived: `count` of the file, `received` in this transfer.
    void progressed(qint64 count, qint64 received);
    // The user aborted the transfer.
    void aborted();
    // The transfer ended by itself: complete (empty reason) or failed.
    void finished(const QString &failureReason);

private:
    // Passes the transfer's latest counts on as progressed() and keeps the gate for the next
    // news closed for a while, or opens it when nothing changed.
    void takeNews(quint64 run, const std::shared_ptr<ProgressNews> &news);
    // progressed() with the latest counts, when they changed; whether it was raised.
    bool showNews(ProgressNews &news);
    // `published`: every byte reached the disk and the file has its final name.
    void onRequestDone(FtpClient::Failure failure, bool published);
    // Stops the client and its thread; what it had queued for this object is ignored.
    void stopClient();
    // The same for a client whose request is done, without waiting for its thread to end.
    void releaseClient();
    bool openFile(Start how);
    // The partial file goes, and so does an empty file that only held the final name.
    void discardFiles();
    // The complete partial file takes the final name; false when it could not. Called on the
    // transfer's thread.
    static bool publish(const QString &partName, const QString &finalName);

    DownloadSource source_;
    QHostAddress localAddress_;
    QString user_;
    QString password_;
    bool queued_ = true;
    qint64 resumedFrom_ = 0;
    BackgroundFileWriter file_; // the disk is written off the event loop
    std::unique_ptr<ObjectThread> worker_; // runs the FTP client
    quint64 run_ = 0; // changes with every start and stop, so late queued news of a stopped client is dropped
    QElapsedTimer started_;
    qint64 count_ = 0;
    qint64 announced_ = -1;
};
