#pragma once

#include "engines/ftp/FtpServer.h"

#include <QSemaphore>
#include <QThread>

#include <functional>
#include <memory>

// Our file server on a thread and event loop of its own, so that it serves while the caller's
// event loop is held or busy. `setUp` runs on that thread before the server starts: it chooses
// the address and the events, and returns what must live as long as the server (its events).
class FtpServerThread : public QThread
{
public:
    using SetUp = std::function<std::shared_ptr<void>(TFtpServer &)>;

    explicit FtpServerThread(SetUp setUp) : setUp_(std::move(setUp)) {}
    ~FtpServerThread() override
    {
        quit();
        wait();
    }
    // Starts the thread; the port, 0 when the server could not start.
    quint16 startServer()
    {
        start();
        ready_.acquire();
        return port_;
    }

protected:
    void run() override
    {
        TFtpServer server;
        const std::shared_ptr<void> events = setUp_(server);
        port_ = server.start() ? server.serverPort() : 0;
        ready_.release();
        exec();
    }

private:
    const SetUp setUp_;
    QSemaphore ready_;
    quint16 port_ = 0;
};
