#pragma once

#include <QHash>
#include <QString>

// Milliseconds of a monotonic clock, the time base of the rate limits.
qint64 monotonicMs();

// A token bucket per source address: each address may spend `burst` units at once and then
// `ratePerSecond` units per second. Used to cap search answers per asker (a forged source
// address must not turn a client into an amplifier) and sign-ons per address at the user
// server. Time is passed in by the caller, so the rule is tested without waiting.
class PerAddressRateLimiter
{
public:
    // `maxTracked` bounds the memory a flood of forged addresses can take: idle buckets are
    // forgotten first; when every tracked address is busy, new addresses are refused. Looking
    // for idle buckets walks them all, so it happens at most once a second: otherwise every
    // datagram of such a flood would cost a walk over the whole table.
    PerAddressRateLimiter(double ratePerSecond, double burst, int maxTracked = 4096);

    // Takes `cost` units from the bucket of `address` at time `nowMs` (a monotonic clock);
    // false, and nothing taken, when the bucket holds less.
    bool allow(const QString &address, double cost, qint64 nowMs);
    // The units `address` could spend at `nowMs`, taking nothing: a full burst for an address
    // not yet tracked when there is room for it, 0 when there is none.
    double available(const QString &address, qint64 nowMs);

    qint64 refused() const { return refused_; }
    int tracked() const { return int(buckets_.size()); }
    // How often the table was walked for idle buckets.
    qint64 sweeps() const { return sweeps_; }

private:
    bool hasRoomForNewAddress(qint64 nowMs);

    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
    };
    void refill(Bucket &bucket, qint64 nowMs) const;
    void forgetIdle(qint64 nowMs);

    double rate_;
    double burst_;
    int maxTracked_;
    QHash<QString, Bucket> buckets_;
    qint64 refused_ = 0;
    qint64 sweeps_ = 0;
    qint64 lastSweepMs_ = 0;
};
