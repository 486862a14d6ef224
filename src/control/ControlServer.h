#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class ControlCommands;
class QLocalServer;
class QLocalSocket;

// The control socket: a local socket in the program folder, open to the owner only, that takes
// one JSON request per line and answers each with one JSON line (ControlCommands). cadenzo-ctl
// talks to it; scripts may too. Bad input (malformed JSON, lines over MaxLineBytes, more than
// MaxClients at once) gets an error line and never stops the program. A client that does not
// take its answers (more than MaxUnsentBytes waiting when the next answer is due) is dropped,
// and so is one that sends no request for the idle time-out, so stuck scripts cannot hold the
// program's memory or every place.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    static constexpr int MaxClients = 8;
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds DefaultIdleTimeout = std::chrono::seconds(60);

    explicit ControlServer(const ControlCommands &commands, QObject *parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`. A socket left there by an earlier run is replaced (only one program
    // runs per folder); any other file there is left alone and listening fails.
    bool listen(const QString &path);
    void close();
    bool isListening() const;
    QString path() const { return path_; }
    QString errorString() const { return error_; }
    int clientCount() const { return clients_; }
    // Answer bytes written for the clients that they have not taken yet.
    qint64 unsentBytes() const;
    // How long a client may stay without sending a request (and without taking an answer);
    // applies to clients that connect afterwards.
    void setIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout_ = timeout; }

    // The socket's file in the program folder `folder` (ending in "/").
    static QString socketPathIn(const QString &folder);

private:
    void acceptClients();
    void serve(QLocalSocket *socket);

    const ControlCommands &commands_;
    QLocalServer *server_ = nullptr;
    QString path_;
    QString error_;
    int clients_ = 0;
    std::chrono::milliseconds idleTimeout_ = DefaultIdleTimeout;
};
