#pragma once

#include <QObject>
#include <QString>

class ControlCommands;
class QLocalServer;
class QLocalSocket;

// The control socket: a local socket in the program folder, open to the owner only, that takes
// one JSON request per line and answers each with one JSON line (ControlCommands). cadenzo-ctl
// talks to it; scripts may too. Bad input (malformed JSON, lines over MaxLineBytes, more than
// MaxClients at once) gets an error line and never stops the program.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    static constexpr int MaxClients = 8;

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
};
