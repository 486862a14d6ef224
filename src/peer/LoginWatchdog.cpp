/*
 * Wraps a single-shot timer that turns a missing user list into one loginFailed signal. The signal
 * comes either when the interval runs out or earlier, when the server is reported unreachable.
 * start() arms the timer and stop() disarms it.
 */
#include "peer/LoginWatchdog.h"

#include "core/ErrorLog.h"

LoginWatchdog::LoginWatchdog(int intervalMs, QObject *parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &LoginWatchdog::expire);
}

QString LoginWatchdog::failureMessage()
{
    return QStringLiteral("Login failed! Please try another User Name");
}

QString LoginWatchdog::unreachableMessage(const QString &server)
{
    return QStringLiteral("The user server at %1 does not answer.").arg(server);
}

void LoginWatchdog::reportUnreachable(const QString &server)
{
    guarded("LoginTimerTimer", [&] {
        // A stopped timer means no sign-on is waiting, so the report is dropped.
        if (!timer_.isActive())
            return;
        // The timer is stopped before the signal, so the period cannot also run out later and
        // report a second failure for the same sign-on.
        timer_.stop();
        Q_EMIT loginFailed(unreachableMessage(server));
    });
}

void LoginWatchdog::start() { timer_.start(); }

void LoginWatchdog::stop() { timer_.stop(); }

void LoginWatchdog::expire()
{
    guarded("LoginTimerTimer", [&] {
        timer_.stop();
        Q_EMIT loginFailed(failureMessage());
    });
}
