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

    // No user list came: the server is there but did not answer (the nick may be taken).
    static QString failureMessage();
    // The system says the user server at `server` ("host:port") cannot be reached.
    static QString unreachableMessage(const QString &server);

    bool isActive() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    // Tests shorten the 30 seconds; a running watchdog starts over with the new period.
    void setInterval(int intervalMs) { timer_.setInterval(intervalMs); }

public Q_SLOTS:
    void start();
    void stop();
    // The sign-on cannot succeed: report it now instead of at the end of the period (nothing
    // when no sign-on is waiting).
    void reportUnreachable(const QString &server);

Q_SIGNALS:
    // No user list arrived in time: show `message`, then the profile dialog.
    void loginFailed(const QString &message);

private:
    void expire(); // no user list in time

    QTimer timer_;
};
