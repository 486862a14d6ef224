#pragma once

#include "core/PortRange.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QIODevice;
class QTcpServer;
class QTcpSocket;

// The data connection of one FTP session: passive (we listen, the client connects) or active
// (we connect to the client's PORT). It sends one source (a file or a listing) in bounded chunks,
// driven by the socket's progress, so a slow client holds at most a few chunks in memory and the
// event loop never waits.
class FtpDataChannel : public QObject
{
    Q_OBJECT
public:
    // SourceError: the file could not be read to its end (sourceError() says why).
    enum class Outcome { Sent, NoConnection, ConnectionError, Aborted, SourceError };

    explicit FtpDataChannel(QObject *parent = nullptr);
    ~FtpDataChannel() override;

    // Passive mode: listens on `local` at the first free port of `ports` (any port the system
    // chooses when the range is empty) and accepts one connection from `peer`; connections from
    // any other address are dropped. Nobody connecting within `timeoutMs` closes the port.
    // Returns the port, 0 on failure (*error then says why).
    quint16 listenPassive(const QHostAddress &local, const QHostAddress &peer, const PortRange &ports,
                          int timeoutMs, QString *error);
    // Active mode: the next transfer connects from `local` to `peer`:`port`.
    void setActive(const QHostAddress &local, const QHostAddress &peer, quint16 port);
    bool hasMode() const { return mode_ != Mode::None; }

    // Sends all of `source` (from its current position) and closes the connection; finished()
    // tells how it ended. The mode is used up: the next transfer needs a new PASV or PORT.
    void send(std::unique_ptr<QIODevice> source);
    bool isBusy() const { return source_ != nullptr; }
    // Why the last transfer's source failed (after a SourceError).
    QString sourceError() const { return sourceError_; }

    // Ends a transfer or a waiting passive port without a finished() signal.
    void abort();

    static constexpr qint64 ChunkSize = 256 * 1024;
    static constexpr qint64 HighWater = 1024 * 1024;

Q_SIGNALS:
    // errorNumber is the socket error of a ConnectionError.
    void finished(FtpDataChannel::Outcome outcome, int errorNumber);
    // The client took some bytes of the running transfer.
    void progress();

private:
    enum class Mode { None, Passive, Active };

    void onPassiveConnection();
    void onPassiveTimeout();
    void adoptSocket(QTcpSocket *socket);
    void onBytesWritten();
    void pump();
    void finish(Outcome outcome, int errorNumber = 0);
    // Back to no data connection; hands over the socket, if any, for closing.
    QTcpSocket *reset();
    void closeListener();

    Mode mode_ = Mode::None;
    QHostAddress peer_;
    QHostAddress local_;
    quint16 activePort_ = 0;
    QTcpServer *listener_ = nullptr;
    QTimer passiveTimer_;
    QPointer<QTcpSocket> socket_;
    bool connected_ = false;
    bool passiveExpired_ = false;
    bool draining_ = false;
    std::unique_ptr<QIODevice> source_;
    QString sourceError_;
};
