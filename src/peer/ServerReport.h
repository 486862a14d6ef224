#pragma once

#include "core/HostAndPort.h"
#include "peer/NetworkAddresses.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

// The session with the user server: sign-on, a keep-alive every period, sign-off. Each request
// goes out from a fresh socket bound to the bind address (so the server sees that address as
// the source); the answers come to the listener. The socket is connected to the server and kept
// until the next request, because that is where the system reports a closed port of the server
// (an ICMP port-unreachable error).
class QUdpSocket;

class TServerReport : public QObject
{
    Q_OBJECT

public:
    // `currentNick` gives the program's nick name at the moment of a keep-alive or sign-off,
    // so a changed profile takes effect at the next tick.
    TServerReport(const HostAndPort &server, const QHostAddress &bindAddress,
                  int keepAliveMs, std::function<QString()> currentNick,
                  QObject *parent = nullptr);

    // Signs on (nothing when `nick` is empty). Resolves the server for this session first and
    // announces the address through serverResolved(). Numbers are taken as 16-bit values and
    // the connection type as one byte (-1 travels as 0xFF).
    void Login(const QString &nick, const QString &password, int songCount, int sharedMb,
               int filePort, int connectionType);
    // Switches the keep-alive timer on; repeated calls do not restart the period.
    void KeepAlive();
    // One keep-alive with the current nick (nothing when it is empty).
    void sendKeepAlive();
    // Signs off with the current nick (nothing when it is empty).
    void LogOff();

    // The user server's address as resolved for the session (null before the first sign-on).
    QHostAddress serverAddress() const { return serverAddress_; }
    bool keepAliveRunning() const { return timer_.isActive(); }

Q_SIGNALS:
    // The user server's address for this session: the listener takes user lists only from it.
    void serverResolved(const QHostAddress &address);
    // The user server cannot be reached: its name does not resolve, or the system reports its
    // port closed. A server that is there but does not answer goes unnoticed here.
    void serverUnreachable();

private:
    void resolveServer();
    void send(const QByteArray &datagram);

    HostAndPort server_;
    QHostAddress bindAddress_;
    QHostAddress serverAddress_;
    std::function<QString()> currentNick_;
    QTimer timer_;
    QUdpSocket *lastRequest_ = nullptr; // the socket of the last request, a child
};
