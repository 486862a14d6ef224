#include "transfer/Download.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>

#include <cstdio>

namespace {
// A fast transfer reports progress thousands of times a second; its row needs it a few dozen
// times at most, and every piece of news wakes the event loop.
constexpr int NewsIntervalMs = 40;
} // namespace

// A running transfer's latest counts, written on its thread and read on the owner's.
struct ProgressNews
{
    std::atomic<qint64> count{0};
    std::atomic<qint64> received{0};
    std::atomic<qint64> announced{-1};
    std::atomic<bool> waiting{false}; // news is on its way to the owner, or was taken too recently
    qint64 shownReceived = -1;        // on the owner's thread: the count last passed on
};

TDownLoad::TDownLoad(DownloadSource source, QString localPath, QObject *parent)
    : QObject(parent), LocalPath(std::move(localPath)), SourceNick(source.nick), source_(std::move(source)),
      file_(partPathOf(LocalPath))
{
    started_.start();
}

TDownLoad::~TDownLoad() { stopClient(); }

void TDownLoad::stopClient()
{
    ++run_;
    // Deleting the client closes both connections without a word; it no longer writes the file.
    worker_.reset();
}

void TDownLoad::releaseClient()
{
    ++run_;
    // The client finished with the file before it said the request is done; six downloads that
    // end together would otherwise hold the event loop until each of their threads got a turn.
    ObjectThread::retire(std::move(worker_));
}

bool TDownLoad::openFile(Start how)
{
    file_.close();
    if (how == Start::Resume && file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        resumedFrom_ = file_.size();
        return true;
    }
    resumedFrom_ = 0;
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void TDownLoad::start(const QHostAddress &localAddress, const QString &user, const QString &password, Start how)
{
    queued_ = false;
    localAddress_ = localAddress;
    user_ = user;
    password_ = password;
    started_.start();
    if (!openFile(how)) {
        Q_EMIT finished(FtpClient::reasonText(FtpClient::Failure::LocalFileError));
        return;
    }
    count_ = resumedFrom_;
    auto *client = new FtpClient;
    client->setHost(source_.address);
    client->setPort(quint16(source_.ftpPort.toUInt()));
    client->setLocalAddress(localAddress);
    client->setUserName(user);
    client->setPassword(password);
    client->setRemoteFolder(source_.remoteFolder);
    client->setRemoteFile(source_.remoteFile);
    client->setExpectedSize(source_.size);
    const quint64 run = ++run_;
    // The client's signals come from its thread; each is handled here only while this run lasts.
    connect(client, &FtpClient::sessionConnected, this, [this, run] {
        if (run == run_)
            Q_EMIT connected();
    });
    // The counts are kept beside the client, where they change; one piece of news at a time
    // waits for this thread, however fast the bytes come, and it carries the latest counts.
    auto news = std::make_shared<ProgressNews>();
    connect(client, &FtpClient::progress, client, [this, client, run, news](qint64 count) {
        news->count = count;
        news->received = client->byteCount();
        news->announced = client->announcedSize();
        if (!news->waiting.exchange(true))
            QMetaObject::invokeMethod(this, [this, run, news] { takeNews(run, news); }, Qt::QueuedConnection);
    });
    // The last bytes go to the disk, and a complete file is closed and takes its final name, on
    // this side too, so the event loop never waits for the disk (closing a large file that was
    // just written may start its write-back). An Abort meanwhile waits for this to end.
    BackgroundFileWriter *target = &file_;
    const QString partName = partPath();
    const QString finalName = LocalPath;
    connect(client, &FtpClient::requestDone, client, [this, run, news, target, partName, finalName](FtpClient::Failure failure) {
        const bool written = target->finish();
        bool published = false;
        if (written && failure == FtpClient::Failure::None) {
            target->close();
            published = publish(partName, finalName);
        }
        QMetaObject::invokeMethod(this, [this, run, news, failure, published] {
            if (run != run_)
                return;
            // The last counts, which may have come after the last news; the row shows them
            // with the outcome.
            count_ = news->count;
            announced_ = news->announced;
            onRequestDone(failure, published);
        }, Qt::QueuedConnection);
    });
    worker_ = std::make_unique<ObjectThread>(client);
    const qint64 offset = resumedFrom_;
    worker_->post([client, target, offset] { client->receive(target, offset); });
}

void TDownLoad::takeNews(quint64 run, const std::shared_ptr<ProgressNews> &shared)
{
    ProgressNews &news = *shared;
    if (run != run_)
        return;
    if (showNews(news)) {
        // The next news is taken when the interval is over, with the counts of then.
        QTimer::singleShot(NewsIntervalMs, this, [this, run, shared] { takeNews(run, shared); });
        return;
    }
    // Nothing new: the next progress sends news at once. Counts that came while the gate was
    // closed are seen here, or by the transfer's thread, which then finds the gate open.
    news.waiting = false;
    if (news.received != news.shownReceived && !news.waiting.exchange(true))
        takeNews(run, shared);
}

bool TDownLoad::showNews(ProgressNews &news)
{
    const qint64 received = news.received;
    if (received == news.shownReceived)
        return false;
    news.shownReceived = received;
    count_ = news.count;
    announced_ = news.announced;
    Q_EMIT progressed(count_, received);
    return true;
}

void TDownLoad::Abort()
{
    if (worker_) {
        stopClient();
        file_.close();
        discardFiles();
        Q_EMIT aborted();
    } else if (queued_) {
        queued_ = false;
        discardFiles();
        Q_EMIT aborted();
    }
}

void TDownLoad::onRequestDone(FtpClient::Failure failure, bool published)
{
    // The client has ended its request: it no longer touches the file.
    releaseClient();
    // "Done" means the whole song is in the file, under its final name.
    if (!published && failure == FtpClient::Failure::None)
        failure = FtpClient::Failure::LocalFileError;
    file_.close();
    if (failure == FtpClient::Failure::TooLarge)
        discardFiles();
    if (failure == FtpClient::Failure::Aborted)
        return;
    if (failure == FtpClient::Failure::ResumeRefused) {
        // A server that cannot go on sends the whole song again.
        start(localAddress_, user_, password_, Start::Anew);
        return;
    }
    Done = failure == FtpClient::Failure::None;
    Q_EMIT finished(FtpClient::reasonText(failure));
}

void TDownLoad::discardFiles()
{
    QFile::remove(partPath());
    const QFileInfo placeholder(LocalPath);
    if (placeholder.isFile() && !placeholder.isSymLink() && placeholder.size() == 0)
        QFile::remove(LocalPath);
}

bool TDownLoad::publish(const QString &partName, const QString &finalName)
{
    // rename() replaces the name in one step: the final name is never missing nor half written.
    return std::rename(QFile::encodeName(partName).constData(), QFile::encodeName(finalName).constData()) == 0;
}
