/*
 * Each call refills the bucket from the time since its last update and then reads it or spends
 * from it. A new address gets a full bucket while there is room. When the table is full, a sweep,
 * run at most once a second, drops every bucket that has refilled to the burst.
 */
#include "peer/RateLimiter.h"

#include <QElapsedTimer>

#include <algorithm>

qint64 monotonicMs()
{
    // A single timer is started on first use, so every caller reads the same time base; a static
    // local is initialized only once.
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

PerAddressRateLimiter::PerAddressRateLimiter(double ratePerSecond, double burst, int maxTracked)
    : rate_(ratePerSecond), burst_(burst), maxTracked_(std::max(1, maxTracked))
{
}

void PerAddressRateLimiter::refill(Bucket &bucket, qint64 nowMs) const
{
    // A clock that steps back adds nothing, and updatedMs never moves back. Example: rate 2, burst
    // 5, 3 tokens, 1500 ms later: 3 + 2 * 1.5 = 6, capped at 5.
    const qint64 elapsed = std::max<qint64>(0, nowMs - bucket.updatedMs);
    bucket.tokens = std::min(burst_, bucket.tokens + rate_ * double(elapsed) / 1000.0);
    bucket.updatedMs = std::max(bucket.updatedMs, nowMs);
}

void PerAddressRateLimiter::forgetIdle(qint64 nowMs)
{
    constexpr qint64 SweepIntervalMs = 1000;
    // The sweeps_ check lets the very first sweep run even when nowMs is still below the interval
    // from the initial lastSweepMs_ of 0.
    if (sweeps_ > 0 && nowMs - lastSweepMs_ < SweepIntervalMs)
        return;
    ++sweeps_;
    lastSweepMs_ = nowMs;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        refill(it.value(), nowMs);
        // A full bucket is the same as a fresh one, so dropping it loses nothing; buckets still
        // refilling stay.
        it = it.value().tokens >= burst_ ? buckets_.erase(it) : std::next(it);
    }
}

bool PerAddressRateLimiter::hasRoomForNewAddress(qint64 nowMs)
{
    if (buckets_.size() >= maxTracked_)
        forgetIdle(nowMs);
    return buckets_.size() < maxTracked_;
}

double PerAddressRateLimiter::available(const QString &address, qint64 nowMs)
{
    const auto it = buckets_.find(address);
    if (it == buckets_.end())
        return hasRoomForNewAddress(nowMs) ? burst_ : 0;
    refill(it.value(), nowMs);
    return it.value().tokens;
}

bool PerAddressRateLimiter::allow(const QString &address, double cost, qint64 nowMs)
{
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (!hasRoomForNewAddress(nowMs)) {
            ++refused_;
            return false;
        }
        it = buckets_.insert(address, Bucket{burst_, nowMs});
    }
    Bucket &bucket = it.value();
    refill(bucket, nowMs);
    if (bucket.tokens < cost) {
        ++refused_;
        return false;
    }
    bucket.tokens -= cost;
    return true;
}
