#include "transfer/Download.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

TDownLoad::TDownLoad(DownloadSource source, QString localPath, QObject *parent)
    : QObject(parent), LocalPath(std::move(localPath)), SourceNick(source.nick), source_(std::move(source)),
      file_(partPathOf(LocalPath))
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
        Q_EMIT finished(FtpClient::reasonText(FtpClient::Failure::LocalFileError));
        return;
    }
    count_ = resumedFrom_;
    client_ = std::make_unique<FtpClient>();
    FtpClient &client = *client_;
    client.setHost(source_.address);
    client.setPort(quint16(source_.ftpPort.toUInt()));
    client.setLocalAddress(localAddress);
    client.setUserName(user);
    client.setPassword(password);
    client.setRemoteFolder(source_.remoteFolder);
    client.setRemoteFile(source_.remoteFile);
    client.setExpectedSize(source_.size);
    connect(&client, &FtpClient::sessionConnected, this, &TDownLoad::connected);
    connect(&client, &FtpClient::progress, this, [this](qint64 count) {
        count_ = count;
        announced_ = client_->announcedSize();
        Q_EMIT progressed(count, client_->byteCount());
    });
    connect(&client, &FtpClient::sessionClosed, this, [this] {
        if (client_->state() == FtpClient::State::Aborting) {
            file_.close();
            discardFiles();
            Q_EMIT aborted();
        }
    });
    connect(&client, &FtpClient::requestDone, this, &TDownLoad::onRequestDone);
    client.receive(&file_, resumedFrom_);
}

void TDownLoad::Abort()
{
    if (client_) {
        client_->abort();
    } else if (queued_) {
        queued_ = false;
        discardFiles();
        Q_EMIT aborted();
    }
}

void TDownLoad::onRequestDone(FtpClient::Failure failure)
{
    // The client may not be deleted from within its own signal's caller frames.
    client_.release()->deleteLater();
    // "Done" means the whole song is in the file.
    if (!file_.finish() && failure == FtpClient::Failure::None)
        failure = FtpClient::Failure::LocalFileError;
    file_.close();
    if (failure == FtpClient::Failure::TooLarge)
        discardFiles();
    if (failure == FtpClient::Failure::None && !publish())
        failure = FtpClient::Failure::LocalFileError;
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

bool TDownLoad::publish()
{
    // rename() replaces the name in one step: the final name is never missing nor half written.
    return std::rename(QFile::encodeName(partPath()).constData(), QFile::encodeName(LocalPath).constData()) == 0;
}
