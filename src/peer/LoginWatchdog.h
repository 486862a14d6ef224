#pragma once

#include <QObject>
#include <QTimer>

// The main window's sign-on watchdog (LoginTimer): started with each sign-on, stopped by the
// first user list. When it expires it reports the failure once; the main window then shows
// the message and opens the profile dialog.
class LoginWatchdog : public QObject
{
    Q_OBJECT

public:
    explicit LoginWatchdog(int intervalMs = 30000, QObject *parent = nullptr);

    static QString failureMessage();

    bool isActive() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    // Tests shorten the 30 seconds; a running watchdog starts over with the new period.
    void setInterval(int intervalMs) { timer_.setInterval(intervalMs); }

public Q_SLOTS:
    void start();
    void stop();

Q_SIGNALS:
    // No user list arrived in time: show `message`, then the profile dialog.
    void loginFailed(const QString &message);

private:
    void LoginTimerTimer();

    QTimer timer_;
};
