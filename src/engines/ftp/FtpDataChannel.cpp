/*
 * Runs one FTP data connection at a time. listenPassive or setActive picks a mode, and send hands
 * over a source. pump then copies it to the socket in ChunkSize pieces until HighWater bytes are
 * queued, and carries on after each bytesWritten. In passive mode onPassiveConnection adopts the
 * first socket from the control peer and closes the listener; in active mode send opens the socket
 * itself, and pumping starts once it connects. Every ending goes through reset, which clears the
 * mode, source and flags and hands back the socket. finish then closes that socket gently after a
 * full send or aborts it, and emits finished; abort closes it without a signal.
 */
#include "engines/ftp/FtpDataChannel.h"

#include <QIODevice>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
bool sameHost(const QHostAddress &a, const QHostAddress &b)
{
    // ConvertV4MappedToIPv4 lets an IPv4-mapped IPv6 peer address, as a dual-stack listener
    // reports it, equal the same plain IPv4 address of the control peer.
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}
} // namespace

FtpDataChannel::FtpDataChannel(QObject *parent) : QObject(parent)
{
    passiveTimer_.setSingleShot(true);
    connect(&passiveTimer_, &QTimer::timeout, this, &FtpDataChannel::onPassiveTimeout);
}

FtpDataChannel::~FtpDataChannel() { abort(); }

quint16 FtpDataChannel::listenPassive(const QHostAddress &local, const QHostAddress &peer,
                                       const PortRange &ports, int timeoutMs, QString *error)
{
    // Any earlier port, socket or transfer is dropped first, without a finished() signal, so one
    // channel never holds two listeners.
    abort();
    listener_ = new QTcpServer(this);
    bool listening = false;
    if (ports.isEmpty()) {
        listening = listener_->listen(local, 0);
    } else {
        // The range is what the router forwards: never a port outside it.
        for (int port = ports.first; port <= ports.last && !listening; ++port)
            listening = listener_->listen(local, quint16(port));
    }
    // If every port of the range is busy, each listen() fails and the error names the whole range;
    // closeListener then deletes the unused server.
    if (!listening) {
        *error = ports.isEmpty() ? listener_->errorString()
                                 : QStringLiteral("all passive ports %1 are in use").arg(ports.toString());
        closeListener();
        return 0;
    }
    // A few queued connections are kept; onPassiveConnection refuses every one after the first
    // accepted connection from the peer.
    listener_->setMaxPendingConnections(4);
    connect(listener_, &QTcpServer::newConnection, this, &FtpDataChannel::onPassiveConnection);
    mode_ = Mode::Passive;
    peer_ = peer;
    // The timer runs until an accepted connection stops it; on expiry onPassiveTimeout closes the
    // port.
    passiveTimer_.start(timeoutMs);
    return listener_->serverPort();
}

void FtpDataChannel::setActive(const QHostAddress &local, const QHostAddress &peer, quint16 port)
{
    abort();
    mode_ = Mode::Active;
    local_ = local;
    peer_ = peer;
    activePort_ = port;
}

void FtpDataChannel::onPassiveConnection()
{
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket *socket = listener_->nextPendingConnection();
        // A second connection while one is adopted, or any connection from another address, is
        // refused without touching the current transfer.
        if (socket_ || !sameHost(socket->peerAddress(), peer_)) {
            // Only the control connection's own peer may use this port.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        passiveTimer_.stop();
        socket->setParent(this);
        adoptSocket(socket);
        connected_ = true;
        // closeListener sets listener_ to null, which also ends this loop, so no further
        // connection is taken.
        closeListener();
        // If send() came first, the transfer starts now; otherwise pump returns at once and a
        // later send starts it.
        pump();
    }
}

void FtpDataChannel::onPassiveTimeout()
{
    closeListener();
    // A send() still waiting for the client fails with NoConnection. Without a pending transfer
    // the mode stays Passive, but a later send finds neither socket nor listener and fails the
    // same way.
    if (!connected_ && source_)
        finish(Outcome::NoConnection);
}

void FtpDataChannel::adoptSocket(QTcpSocket *socket)
{
    socket_ = socket;
    // Bytes the client sends on the data connection are read and discarded, so they do not pile up
    // in the socket's buffer.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::connected, this, [this] {
        connected_ = true;
        pump();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, &FtpDataChannel::onBytesWritten);
    // During a transfer any socket error ends it, with the Qt error code as errorNumber.
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (source_) {
            finish(Outcome::ConnectionError, static_cast<int>(error));
        } else if (socket_) {
            // The client dropped an idle passive connection: the next transfer has none.
            connected_ = false;
            socket_->deleteLater();
            socket_ = nullptr;
        }
    });
}

void FtpDataChannel::onBytesWritten()
{
    if (source_)
        Q_EMIT progress();
    // Each drained write lets pump top the queue back up below HighWater, which keeps memory
    // bounded for slow clients.
    pump();
}

void FtpDataChannel::send(std::unique_ptr<QIODevice> source)
{
    source_ = std::move(source);
    sourceError_.clear();
    draining_ = false;
    // In active mode the socket is created only at send time and bound to the local address; the
    // connected handler starts pump.
    if (mode_ == Mode::Active && !socket_) {
        auto *socket = new QTcpSocket(this);
        adoptSocket(socket);
        socket->bind(local_, 0);
        socket->connectToHost(peer_, activePort_);
        return;
    }
    // A connected passive socket starts at once; while the listener still waits,
    // onPassiveConnection starts pump later.
    if (mode_ == Mode::Passive && (connected_ || listener_)) {
        pump();
        return;
    }
    finish(Outcome::NoConnection);
}

void FtpDataChannel::pump()
{
    if (!source_ || !connected_ || !socket_)
        return;
    // With an empty queue, four chunks are written (0, 256K, 512K and 768K queued before each
    // write) and the loop stops once 1 MiB is queued.
    while (!draining_ && socket_->bytesToWrite() < HighWater) {
        const QByteArray chunk = source_->read(ChunkSize);
        if (!chunk.isEmpty()) {
            socket_->write(chunk);
        } else if (source_->atEnd()) {
            draining_ = true;
        } else {
            // A read error is not the end of the file: the client must not take a cut-off
            // file for a whole one.
            sourceError_ = source_->errorString();
            finish(Outcome::SourceError);
            return;
        }
    }
    if (draining_ && socket_->bytesToWrite() == 0)
        finish(Outcome::Sent);
}

QTcpSocket *FtpDataChannel::reset()
{
    source_.reset();
    draining_ = false;
    connected_ = false;
    mode_ = Mode::None;
    closeListener();
    passiveTimer_.stop();
    QTcpSocket *socket = socket_;
    socket_ = nullptr;
    // Cutting this object's connections first keeps late errors and bytesWritten from reaching a
    // channel that has moved on.
    if (socket)
        socket->disconnect(this);
    return socket;
}

void FtpDataChannel::finish(Outcome outcome, int errorNumber)
{
    if (QTcpSocket *socket = reset()) {
        if (outcome == Outcome::Sent) {
            // After a complete send the socket closes gently, so queued data still reaches the
            // client, and it deletes itself once disconnected; a socket already unconnected is
            // deleted directly.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    // finished is emitted after reset, so a handler finds the channel idle and may set a new mode.
    Q_EMIT finished(outcome, errorNumber);
}

void FtpDataChannel::abort()
{
    if (QTcpSocket *socket = reset()) {
        socket->abort();
        socket->deleteLater();
    }
}

void FtpDataChannel::closeListener()
{
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
}
