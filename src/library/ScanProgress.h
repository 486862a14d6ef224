#pragma once

#include <QMutex>
#include <QString>

#include <atomic>

// How far a shared-folder scan has come: written by the scanning thread, read by whoever shows
// it (a progress dialog polling on its own thread). Every member is safe to call from any
// thread.
class ScanProgress
{
public:
    void fileSeen() { filesSeen_.fetch_add(1, std::memory_order_relaxed); }
    void enterFolder(const QString &folder)
    {
        const QMutexLocker lock(&mutex_);
        folder_ = folder;
    }

    quint64 filesSeen() const { return filesSeen_.load(std::memory_order_relaxed); }
    QString currentFolder() const
    {
        const QMutexLocker lock(&mutex_);
        return folder_;
    }

private:
    std::atomic<quint64> filesSeen_{0};
    mutable QMutex mutex_;
    QString folder_;
};
