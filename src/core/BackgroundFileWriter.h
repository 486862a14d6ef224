#pragma once

#include <QByteArrayList>
#include <QFile>
#include <QIODevice>
#include <QMutex>
#include <QWaitCondition>

#include <memory>

class QThread;

// A file that is written on a thread of its own: write() only queues a copy of the bytes, so a
// program that receives several songs at once neither waits for the disk in its event loop nor
// leaves the disk work to one processor. At most `QueueLimit` bytes wait; beyond that write()
// waits for the disk. A failed disk write fails every later write() and finish().
class BackgroundFileWriter : public QIODevice
{
public:
    static constexpr qint64 QueueLimit = 8 * 1024 * 1024;

    explicit BackgroundFileWriter(const QString &path);
    ~BackgroundFileWriter() override;

    // WriteOnly, with Append or Truncate. The file is opened at once, so an open failure is
    // known here.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    // The bytes the file holds once every queued write is done.
    qint64 size() const override;
    // Waits until every queued byte is on its way to the disk; false when a write failed.
    bool finish();
    // finish(), then closes the file.
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void writeQueued();
    void stopWorker();

    QFile file_;
    std::unique_ptr<QThread> worker_;
    mutable QMutex mutex_;
    QWaitCondition changed_;
    QByteArrayList queue_;
    qint64 queuedBytes_ = 0;
    bool writing_ = false; // the worker holds a block it took from the queue
    bool failed_ = false;
    bool stopping_ = false;
    qint64 size_ = 0;
};
