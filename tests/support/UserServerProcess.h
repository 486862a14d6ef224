#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The real user server from the build tree, for one test: on a port the system chooses, with a
// database of its own, and ended with the test (also when the test itself is killed).
class UserServerProcess
{
public:
    ~UserServerProcess();

    // Starts it on `bind` with the `extra` options; true once it listens.
    bool start(const QString &bind, const QStringList &extra = {});
    quint16 port() const { return port_; }
    QProcess &process() { return process_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};
