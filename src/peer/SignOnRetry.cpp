/*
 * Counts sign-on failures in a row, arms a single-shot timer for the doubled pause, and remembers
 * the last reported reason so that repeats stay quiet until reset().
 */
#include "peer/SignOnRetry.h"

#include <algorithm>

SignOnRetry::SignOnRetry(QObject *parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &SignOnRetry::retryDue);
}

std::chrono::milliseconds SignOnRetry::pauseAfter(int failures, std::chrono::milliseconds first,
                                                  std::chrono::milliseconds most)
{
    std::chrono::milliseconds pause = first;
    // Doubling stops once the pause reaches most, so large counts cannot overflow. With 5 s and 60
    // s the pauses are 5, 10, 20, 40, then 60.
    for (int i = 1; i < failures && pause < most; ++i)
        pause *= 2;
    return std::min(pause, most);
}

void SignOnRetry::setPauses(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    first_ = first;
    most_ = most;
}

bool SignOnRetry::failed(const QString &reason)
{
    ++failures_;
    const std::chrono::milliseconds pause = pauseAfter(failures_, first_, most_);
    timer_.start(pause);
    Q_EMIT retryScheduled(qint64(pause.count()));
    if (reason == reported_)
        return false;
    reported_ = reason;
    return true;
}

void SignOnRetry::reset()
{
    timer_.stop();
    failures_ = 0;
    reported_.clear();
}
