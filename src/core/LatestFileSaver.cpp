/*
 * Writes the newest contents on a thread of its own: save() parks them in waiting_ and wakes
 * run(), which writes them without holding the lock and then wakes flush().
 */
#include "core/LatestFileSaver.h"

#include "core/ErrorLog.h"

#include <QSaveFile>

LatestFileSaver::LatestFileSaver(QString path, const char *errorTag)
    : path_(std::move(path)), errorTag_(errorTag), thread_([this] { run(); })
{
}

LatestFileSaver::~LatestFileSaver()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LatestFileSaver::save(QByteArray contents)
{
    {
        const std::lock_guard lock(mutex_);
        waiting_ = std::move(contents);
    }
    changed_.notify_all();
}

void LatestFileSaver::flush()
{
    std::unique_lock lock(mutex_);
    // writing_ covers the span after run() has taken the contents out of waiting_ but before they
    // are on disk.
    changed_.wait(lock, [this] { return !waiting_ && !writing_; });
}

void LatestFileSaver::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ || ending_; });
        // At ending, contents that still wait are written first; the thread returns only once
        // nothing waits.
        if (!waiting_)
            return;
        const QByteArray contents = std::move(*waiting_);
        waiting_.reset();
        writing_ = true;
        // Unlocked during the write, so save() can replace waiting contents meanwhile; the next
        // pass picks up the newest.
        lock.unlock();
        write(contents);
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

void LatestFileSaver::write(const QByteArray &contents) const
{
    guarded(errorTag_, [&] {
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
            throw Failure(QStringLiteral("cannot write ") + path_ + QStringLiteral(": ") + file.errorString());
    });
}
