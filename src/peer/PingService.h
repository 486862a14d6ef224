#pragma once

#include "peer/FtpSite.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class OnlineUsers;

// The ping time shown for a measured round trip: whole milliseconds, 0 when no reply came.
// A reply faster than 1 ms counts as 1, so that a user on the local network shows a time
// instead of looking unmeasured (0).
int pingTimeMs(std::optional<std::chrono::microseconds> roundTrip);

// Measures the round trip to every user on line, once per record, in the background. Timer2
// queues the records that still want a ping (PingQueue); Timer3 starts one short-lived worker
// thread (TMultiPing) per tick for the next queued address and hands one finished address
// (PingDone) per tick to the lists. The workers write the ping times into the records.
class PingService : public QObject
{
    Q_OBJECT

public:
    // The round trip to one address (`ftpPort`: the user's file-server port, for the TCP
    // stand-in); nothing when no reply came. Runs on a worker thread and may block.
    using EchoFunction =
        std::function<std::optional<std::chrono::microseconds>(const QString &address,
                                                               quint16 ftpPort)>;
    // A monotonic clock in milliseconds; tests drive it by hand.
    using Clock = std::function<qint64()>;

    static constexpr int Timer2IntervalMs = 2500;
    static constexpr int Timer3IntervalMs = 250;
    static constexpr int MaxWorkerStartsPerSecond = 4;

    // Pings with an EchoProbe of the best method this process may use.
    explicit PingService(OnlineUsers &users, QObject *parent = nullptr);
    PingService(OnlineUsers &users, EchoFunction echo, QObject *parent = nullptr);
    // Workers still running finish on their own; they no longer touch the table.
    ~PingService() override;

    // Starts Timer2 and Timer3.
    void start();
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Exit was chosen: no worker starts from now on.
    void setExiting(bool exiting) { exiting_ = exiting; }
    bool exiting() const { return exiting_; }

    // Timer2's tick: queues the address of every user whose ping is wanted and not measured yet,
    // each once in its life.
    void queueUnmeasuredUsers();
    // Timer3's tick: starts one ping worker on the queue's next address when the pace allows,
    // then reports the first finished ping to the lists.
    void pingNextAndReportResult();

    int pingQueueSize() const;
    int pingDoneSize() const;
    int runningWorkers() const;
    // Worker thread objects not yet released; a worker is released soon after it ends.
    int workerThreads() const { return workerThreads_; }

    struct Counters
    {
        qint64 workersStarted = 0;
        qint64 reported = 0; // PingDone entries handed to the lists
        qint64 retired = 0;  // PingDone entries whose user had left the table
    };
    Counters counters() const { return counters_; }

Q_SIGNALS:
    // A ping finished: write `pingMs` into the rows of `site`'s nick (UpdatePingTimeInListViews).
    // `site` is the first record at the pinged address. Emitted on the thread of this object.
    void pingTimeChanged(const FtpSitePtr &site, int pingMs);

private:
    struct Shared;
    struct Target
    {
        QString address;
        quint16 ftpPort = 0;
    };

    bool mayStartWorker(qint64 nowMs);
    std::optional<Target> PickSite();
    void startWorker(const Target &target);
    void reportFirstDone();

    OnlineUsers &users_;
    std::shared_ptr<Shared> shared_; // held by the workers too
    QTimer timer2_;
    QTimer timer3_;
    Clock clock_;
    bool exiting_ = false;
    QList<qint64> recentStartsMs_; // the last starts within a second, oldest first
    int workerThreads_ = 0;
    Counters counters_;
};
