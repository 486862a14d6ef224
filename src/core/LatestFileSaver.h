#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// A small file that is saved often, on a thread of its own: each save is written beside the old
// file, synced and renamed over it, so a crash leaves the old contents or the new ones whole, and
// the sync (which on a disk busy with downloads can take a long while) never holds the caller's
// event loop. Only the newest contents matter: a save asked for while another is being written
// replaces any that still waits. A save that fails is logged under the tag given, and the next
// one is tried as usual.
class LatestFileSaver
{
public:
    LatestFileSaver(QString path, const char *errorTag);
    // Writes what still waits, then ends the thread.
    ~LatestFileSaver();
    LatestFileSaver(const LatestFileSaver &) = delete;
    LatestFileSaver &operator=(const LatestFileSaver &) = delete;

    QString path() const { return path_; }
    // Returns at once; the file gets `contents` soon after.
    void save(QByteArray contents);
    // Waits until every save asked for so far has been written (or has failed).
    void flush();

private:
    void run();
    void write(const QByteArray &contents) const;

    const QString path_;
    const char *const errorTag_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<QByteArray> waiting_;
    bool writing_ = false;
    bool ending_ = false;
    std::thread thread_; // last: it starts once everything above is ready
};
