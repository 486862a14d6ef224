/*
 * A write-only QIODevice whose writeData only copies bytes into a queue under mutex_. A worker
 * thread started by open() takes blocks off that queue and writes them to the QFile. The wait
 * condition changed_ wakes both sides: writers waiting for room or for the queue to drain, and the
 * worker waiting for blocks or for stopping_. close() waits for the queue, then joins the worker,
 * then closes the file.
 */
#include "core/BackgroundFileWriter.h"

#include <QMutexLocker>
#include <QThread>

BackgroundFileWriter::BackgroundFileWriter(const QString &path) : file_(path) {}

BackgroundFileWriter::~BackgroundFileWriter() { close(); }

bool BackgroundFileWriter::open(OpenMode mode)
{
    if (isOpen())
        return false;
    if (!file_.open(mode | QIODevice::Unbuffered)) {
        setErrorString(file_.errorString());
        return false;
    }
    // size_ starts at the file's current length, so with Append it counts the bytes already there.
    size_ = file_.size();
    queue_.clear();
    queuedBytes_ = 0;
    failed_ = false;
    stopping_ = false;
    worker_.reset(QThread::create([this] { writeQueued(); }));
    worker_->start();
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 BackgroundFileWriter::size() const
{
    const QMutexLocker lock(&mutex_);
    return size_;
}

qint64 BackgroundFileWriter::readData(char *, qint64) { return -1; }

qint64 BackgroundFileWriter::writeData(const char *data, qint64 size)
{
    QMutexLocker lock(&mutex_);
    // A write is queued whenever fewer than QueueLimit bytes wait, so one large block may push the
    // queue past the limit.
    while (!failed_ && queuedBytes_ >= QueueLimit)
        changed_.wait(&mutex_);
    if (failed_) {
        lock.unlock();
        setErrorString(file_.errorString());
        return -1;
    }
    queue_.append(QByteArray(data, size));
    queuedBytes_ += size;
    size_ += size;
    changed_.wakeAll();
    return size;
}

void BackgroundFileWriter::writeQueued()
{
    QMutexLocker lock(&mutex_);
    for (;;) {
        while (queue_.isEmpty() && !stopping_)
            changed_.wait(&mutex_);
        // The queue is empty here only when stopping_ is set, so the worker exits only after every
        // queued block is written.
        if (queue_.isEmpty())
            return;
        const QByteArray block = queue_.takeFirst();
        writing_ = true;
        lock.unlock();
        // Only this thread touches the file while it is open for writing.
        const bool written = file_.write(block) == block.size();
        lock.relock();
        writing_ = false;
        queuedBytes_ -= block.size();
        // A failed write drops everything still queued; failed_ stays set until the next open().
        if (!written) {
            failed_ = true;
            queue_.clear();
            queuedBytes_ = 0;
        }
        changed_.wakeAll();
    }
}

bool BackgroundFileWriter::finish()
{
    QMutexLocker lock(&mutex_);
    while (!failed_ && (!queue_.isEmpty() || writing_))
        changed_.wait(&mutex_);
    return !failed_;
}

void BackgroundFileWriter::stopWorker()
{
    if (!worker_)
        return;
    {
        const QMutexLocker lock(&mutex_);
        stopping_ = true;
        changed_.wakeAll();
    }
    worker_->wait();
    worker_.reset();
}

void BackgroundFileWriter::close()
{
    if (!isOpen())
        return;
    finish();
    stopWorker();
    file_.close();
    QIODevice::close();
}
