#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// When a sign-on fails (the user server's port is closed, or no user list came in time), the
// program signs on again by itself, after a pause that doubles with each failure from
// FirstPause up to MaxPause, so a dead server is neither hammered nor given up on. A failure
// is reported once until it changes (another reason) or the sign-on succeeds; a sign-on the
// user starts begins the count afresh. The share node and the desktop program share it.
class SignOnRetry : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds FirstPause = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds MaxPause = std::chrono::seconds(60);

    explicit SignOnRetry(QObject *parent = nullptr);

    // The pause after `failures` failures in a row (1: the first): FirstPause doubled each
    // time, at most MaxPause.
    static std::chrono::milliseconds pauseAfter(int failures, std::chrono::milliseconds first = FirstPause,
                                                std::chrono::milliseconds most = MaxPause);
    // Tests shorten the pauses.
    void setPauses(std::chrono::milliseconds first, std::chrono::milliseconds most);

    // A sign-on failed for `reason`: the retry is due after the next pause. True when the
    // failure is news (the first, or another reason than the last one reported).
    bool failed(const QString &reason);
    // The sign-on succeeded, or a new one starts from scratch: no retry waits, the count and
    // the last reported reason are forgotten.
    void reset();
    // The retry waits; no retry is due while it is stopped.
    void stop() { timer_.stop(); }

    bool waiting() const { return timer_.isActive(); }
    int failures() const { return failures_; }

Q_SIGNALS:
    // The pause is over: sign on again.
    void retryDue();
    // A retry was scheduled after `pauseMs` milliseconds.
    void retryScheduled(qint64 pauseMs);

private:
    QTimer timer_;
    std::chrono::milliseconds first_ = FirstPause;
    std::chrono::milliseconds most_ = MaxPause;
    int failures_ = 0;
    QString reported_;
};
