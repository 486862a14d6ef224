#include "peer/PingService.h"

#include "core/ErrorLog.h"
#include "peer/EchoProbe.h"
#include "peer/OnlineUsers.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>

int pingTimeMs(std::optional<std::chrono::microseconds> roundTrip)
{
    if (!roundTrip)
        return 0;
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(*roundTrip).count();
    return int(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max()));
}

// What the workers share with the service. Lock order: this mutex before the table's; the
// service's own code never holds both.
struct PingService::Shared
{
    Shared(OnlineUsers *table, EchoFunction echoFunction)
        : users(table), echo(std::move(echoFunction))
    {
    }

    // A worker's result: every record at `address` gets the time, and PingDone gets the
    // address once per such record.
    void PingEchoReply(const QString &address, int pingMs)
    {
        QMutexLocker locker(&mutex);
        if (!users)
            return;
        const int records = users->withLock([&](const QList<FtpSitePtr> &sites) {
            int matched = 0;
            for (const FtpSitePtr &site : sites) {
                if (site->Address == address) {
                    site->PingMs = pingMs;
                    ++matched;
                }
            }
            return matched;
        });
        for (int i = 0; i < records; ++i)
            PingDone.append(address);
    }

    QMutex mutex; // guards PingQueue, PingDone and users
    QStringList PingQueue;
    QStringList PingDone;
    OnlineUsers *users; // null once the service is gone
    const EchoFunction echo;
    std::atomic<int> running{0};
};

namespace {
PingService::EchoFunction probeEcho()
{
    const EchoProbe probe;
    return [probe](const QString &address, quint16 ftpPort) {
        return probe.roundTrip(QHostAddress(address), ftpPort);
    };
}

PingService::Clock monotonicClock()
{
    QElapsedTimer timer;
    timer.start();
    return [timer] { return timer.elapsed(); };
}
} // namespace

PingService::PingService(OnlineUsers &users, QObject *parent)
    : PingService(users, probeEcho(), parent)
{
}

PingService::PingService(OnlineUsers &users, EchoFunction echo, QObject *parent)
    : QObject(parent),
      users_(users),
      shared_(std::make_shared<Shared>(&users, std::move(echo))),
      clock_(monotonicClock())
{
    timer2_.setInterval(Timer2IntervalMs);
    timer3_.setInterval(Timer3IntervalMs);
    connect(&timer2_, &QTimer::timeout, this, &PingService::queueUnmeasuredUsers);
    connect(&timer3_, &QTimer::timeout, this, &PingService::pingNextAndReportResult);
}

PingService::~PingService()
{
    QMutexLocker locker(&shared_->mutex);
    shared_->users = nullptr;
}

void PingService::start()
{
    timer2_.start();
    timer3_.start();
}

void PingService::queueUnmeasuredUsers()
{
    guarded("Timer2Timer", [&] {
        // Each record is queued once in its life: its flag is cleared as it is queued.
        const QStringList due = users_.withLock([](const QList<FtpSitePtr> &sites) {
            QStringList addresses;
            for (const FtpSitePtr &site : sites) {
                if (site->PingPending && site->PingMs == 0) {
                    site->PingPending = false;
                    addresses.append(site->Address);
                }
            }
            return addresses;
        });
        if (due.isEmpty())
            return;
        QMutexLocker locker(&shared_->mutex);
        shared_->PingQueue.append(due);
    });
}

void PingService::pingNextAndReportResult()
{
    guarded("Timer3Timer", [&] {
        if (!exiting_ && pingQueueSize() > 0) {
            const qint64 nowMs = clock_();
            if (mayStartWorker(nowMs)) {
                if (const std::optional<Target> target = PickSite()) {
                    recentStartsMs_.append(nowMs);
                    startWorker(*target);
                }
            }
        }
        reportFirstDone();
    });
}

bool PingService::mayStartWorker(qint64 nowMs)
{
    // A sliding second, so that timer ticks that come early or pile up never start more.
    while (!recentStartsMs_.isEmpty() && nowMs - recentStartsMs_.first() >= 1000)
        recentStartsMs_.removeFirst();
    return recentStartsMs_.size() < MaxWorkerStartsPerSecond;
}

std::optional<PingService::Target> PingService::PickSite()
{
    return guarded("MultiPing/PickSite", [&]() -> std::optional<Target> {
        Target target;
        {
            QMutexLocker locker(&shared_->mutex);
            if (shared_->PingQueue.isEmpty())
                return std::nullopt;
            target.address = shared_->PingQueue.takeFirst();
        }
        // The TCP stand-in for the echo connects to the file server of the first user there.
        target.ftpPort = users_.withLock([&](const QList<FtpSitePtr> &sites) -> quint16 {
            for (const FtpSitePtr &site : sites) {
                if (site->Address == target.address)
                    return quint16(site->FtpPort.toUShort());
            }
            return 0;
        });
        return target;
    });
}

void PingService::startWorker(const Target &target)
{
    // Nobody keeps a worker: it pings one address and is released when it ends.
    const std::shared_ptr<Shared> shared = shared_;
    ++shared->running;
    QThread *worker = QThread::create([shared, target] {
        guarded("MultiPing/Execute", [&] {
            const auto roundTrip = shared->echo(target.address, target.ftpPort);
            guarded("MultiPing/PingEchoReply",
                    [&] { shared->PingEchoReply(target.address, pingTimeMs(roundTrip)); });
        });
        --shared->running;
    });
    worker->setObjectName(QStringLiteral("TMultiPing"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    ++workerThreads_;
    connect(worker, &QObject::destroyed, this, [this] { --workerThreads_; });
    worker->start();
    ++counters_.workersStarted;
}

void PingService::reportFirstDone()
{
    // An address whose users all left would block every result behind it: it is retired,
    // and the next one is looked at in the same tick.
    for (;;) {
        QString address;
        {
            QMutexLocker locker(&shared_->mutex);
            if (shared_->PingDone.isEmpty())
                return;
            address = shared_->PingDone.first();
        }
        FtpSitePtr site;
        int pingMs = 0;
        users_.withLock([&](const QList<FtpSitePtr> &sites) {
            const auto found = std::find_if(sites.cbegin(), sites.cend(), [&](const FtpSitePtr &s) {
                return s->Address == address;
            });
            if (found != sites.cend()) {
                site = *found;
                pingMs = site->PingMs;
            }
        });
        {
            // Only this thread removes entries, so the first is still the one looked at.
            QMutexLocker locker(&shared_->mutex);
            shared_->PingDone.removeFirst();
        }
        if (!site) {
            ++counters_.retired;
            continue;
        }
        ++counters_.reported;
        Q_EMIT pingTimeChanged(site, pingMs);
        return;
    }
}

int PingService::pingQueueSize() const
{
    QMutexLocker locker(&shared_->mutex);
    return int(shared_->PingQueue.size());
}

int PingService::pingDoneSize() const
{
    QMutexLocker locker(&shared_->mutex);
    return int(shared_->PingDone.size());
}

int PingService::runningWorkers() const
{
    return shared_->running;
}
