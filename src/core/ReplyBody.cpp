#include "core/ReplyBody.h"

#include <QNetworkReply>

ReplyBody *ReplyBody::attach(QNetworkReply *reply, qsizetype limit) { return new ReplyBody(reply, limit); }

ReplyBody::ReplyBody(QNetworkReply *reply, qsizetype limit) : QObject(reply), reply_(reply), limit_(limit)
{
    // Keeps the network layer from queueing far ahead of what is read here.
    reply->setReadBufferSize(std::min<qint64>(limit + 1, 256 * 1024));
    connect(reply, &QNetworkReply::readyRead, this, &ReplyBody::take);
    connect(reply, &QNetworkReply::finished, this, &ReplyBody::take);
}

void ReplyBody::take()
{
    if (cut_ || !reply_->isOpen())
        return;
    bytes_ += reply_->read(limit_ - bytes_.size());
    if (bytes_.size() < limit_ || reply_->bytesAvailable() == 0)
        return;
    // One byte more than the limit has arrived: the rest is not wanted.
    cut_ = true;
    if (reply_->isRunning()) {
        // Aborting from inside the reply's own signal upsets its error bookkeeping.
        QMetaObject::invokeMethod(reply_, &QNetworkReply::abort, Qt::QueuedConnection);
    }
}
