/*
 * Sends sign-on, keep-alive and sign-off datagrams to the user server, each from a new UDP socket
 * that is bound to the bind address and connected to the server. The server's address is resolved
 * at each sign-on and reused by later requests. A failed resolution or a refused port is signalled
 * through serverUnreachable(). Each request method runs inside guarded() under its own name, and
 * failures are thrown as Failure.
 */
#include "peer/ServerReport.h"

#include "core/ErrorLog.h"
#include "peer/Datagrams.h"

#include <QUdpSocket>

TServerReport::TServerReport(const HostAndPort &server, const QHostAddress &bindAddress,
                             int keepAliveMs, std::function<QString()> currentNick,
                             QObject *parent)
    : QObject(parent), server_(server), bindAddress_(bindAddress),
      currentNick_(std::move(currentNick))
{
    guarded("UdpSend/Create", [&] {
        timer_.setInterval(keepAliveMs);
        connect(&timer_, &QTimer::timeout, this, &TServerReport::sendKeepAlive);
    });
}

void TServerReport::resolveServer()
{
    // Login calls this every time, so each session looks the name up afresh. The signal goes out
    // before the throw, so listeners learn of the failure even though no datagram is sent.
    const QHostAddress address = resolveIPv4(server_.host);
    if (address.isNull()) {
        Q_EMIT serverUnreachable();
        throw Failure(QStringLiteral("cannot resolve the user server %1").arg(server_.host));
    }
    serverAddress_ = address;
    Q_EMIT serverResolved(serverAddress_);
}

void TServerReport::send(const QByteArray &datagram)
{
    // A keep-alive or sign-off sent before any sign-on resolves the server here.
    if (serverAddress_.isNull())
        resolveServer();
    // Only one request socket is kept: the previous one is released on a later pass of the event
    // loop rather than at once.
    if (lastRequest_)
        lastRequest_->deleteLater();
    auto *socket = new QUdpSocket(this);
    lastRequest_ = socket;
    if (!socket->bind(bindAddress_, 0))
        throw Failure(QStringLiteral("cannot bind %1: %2")
                          .arg(bindAddress_.toString(), socket->errorString()));
    if (server_.port == 0)
        throw Failure(QStringLiteral("the user server %1 has no port").arg(server_.host));
    socket->connectToHost(serverAddress_, server_.port);
    // The server answers at the listener, so what wakes this socket is the system's report of
    // a closed port: reading turns it into ConnectionRefusedError. (Asking for pending
    // datagrams first would swallow the report.)
    connect(socket, &QUdpSocket::readyRead, socket, [socket] {
        char discarded = 0;
        socket->readDatagram(&discarded, 1);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // Only the latest socket counts; a refusal reported on an older socket that still awaits
        // deletion is ignored.
        if (socket == lastRequest_ && error == QAbstractSocket::ConnectionRefusedError)
            Q_EMIT serverUnreachable();
    });
    if (socket->write(datagram) != datagram.size())
        throw Failure(QStringLiteral("cannot send to the user server: %1").arg(socket->errorString()));
}

void TServerReport::Login(const QString &nick, const QString &password, int songCount,
                          int sharedMb, int filePort, int connectionType)
{
    guarded("UdpSend/Login", [&] {
        if (nick.isEmpty())
            return;
        resolveServer();
        Datagrams::LoginRequest request;
        request.nick = nick;
        request.password = password;
        // The casts keep the low 16 bits (8 for the connection type), so 70000 travels as 4464 and
        // -1 as 0xFF.
        request.songCount = quint16(songCount);
        request.sharedMb = quint16(sharedMb);
        request.filePort = quint16(filePort);
        request.connectionType = quint8(connectionType);
        send(Datagrams::encodeLoginRequest(request));
    });
}

void TServerReport::KeepAlive()
{
    guarded("UdpSend/KeepAlive", [&] {
        if (!timer_.isActive())
            timer_.start();
    });
}

void TServerReport::sendKeepAlive()
{
    guarded("UdpSend/KeepAliveTimer", [&] {
        // The nick is fetched at each tick; a missing callback counts as an empty nick, and then
        // nothing is sent.
        const QString nick = currentNick_ ? currentNick_() : QString();
        if (!nick.isEmpty())
            send(Datagrams::encodeKeepAliveRequest(nick));
    });
}

void TServerReport::LogOff()
{
    guarded("UdpSend/LogOff", [&] {
        const QString nick = currentNick_ ? currentNick_() : QString();
        if (!nick.isEmpty())
            send(Datagrams::encodeLogOffRequest(nick));
    });
}
