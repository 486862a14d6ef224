#include "transfer/Download.h"

#include <QFile>

TDownLoad::TDownLoad(DownloadSource source, QString localPath, QObject *parent)
    : QObject(parent), LocalPath(std::move(localPath)), SourceNick(source.nick), source_(std::move(source)),
      file_(LocalPath)
{
    started_.start();
}

TDownLoad::~TDownLoad()
{
    if (client_) {
        client_->disconnect(this);
        client_->abort();
    }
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
        Q_EMIT finished(TFtpClient::reasonText(TFtpClient::Failure::LocalFileError));
        return;
    }
    count_ = resumedFrom_;
    client_ = std::make_unique<TFtpClient>();
    TFtpClient &client = *client_;
    client.setHost(source_.address);
    client.setPort(quint16(source_.ftpPort.toUInt()));
    client.setLocalAddress(localAddress);
    client.setUserName(user);
    client.setPassword(password);
    client.setRemoteFolder(source_.remoteFolder);
    client.setRemoteFile(source_.remoteFile);
    client.setExpectedSize(source_.size);
    connect(&client, &TFtpClient::sessionConnected, this, &TDownLoad::connected);
    connect(&client, &TFtpClient::progress, this, [this](qint64 count) {
        count_ = count;
        announced_ = client_->announcedSize();
        Q_EMIT progressed(count, client_->byteCount());
    });
    connect(&client, &TFtpClient::sessionClosed, this, [this] {
        if (client_->state() == TFtpClient::State::Aborting) {
            file_.close();
            Q_EMIT aborted();
        }
    });
    connect(&client, &TFtpClient::requestDone, this, &TDownLoad::onRequestDone);
    client.receive(&file_, resumedFrom_);
}

void TDownLoad::Abort()
{
    if (client_) {
        client_->abort();
    } else if (queued_) {
        queued_ = false;
        Q_EMIT aborted();
    }
}

void TDownLoad::onRequestDone(TFtpClient::Failure failure)
{
    // The client may not be deleted from within its own signal's caller frames.
    client_.release()->deleteLater();
    // "Done" means the whole song is in the file.
    if (!file_.finish() && failure == TFtpClient::Failure::None)
        failure = TFtpClient::Failure::LocalFileError;
    file_.close();
    if (failure == TFtpClient::Failure::TooLarge)
        QFile::remove(LocalPath);
    if (failure == TFtpClient::Failure::Aborted)
        return;
    if (failure == TFtpClient::Failure::ResumeRefused) {
        // A server that cannot go on sends the whole song again.
        start(localAddress_, user_, password_, Start::Anew);
        return;
    }
    Done = failure == TFtpClient::Failure::None;
    Q_EMIT finished(TFtpClient::reasonText(failure));
}
