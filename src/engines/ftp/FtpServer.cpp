/*
 * Accepts control connections and keeps the list of live sessions. Each new socket becomes a
 * TFtpCtrlSocket, which is listed and announced first. It is then either refused with a 421 reply
 * when a client limit is exceeded, or started with the banner. Sessions leave the list only
 * through their closed signal.
 */
#include "engines/ftp/FtpServer.h"

#include "core/ErrorLog.h"

#include <QTcpSocket>

TFtpServer::TFtpServer(QObject *parent) : QObject(parent)
{
    connect(&listener_, &QTcpServer::newConnection, this, &TFtpServer::onNewConnection);
    // The lambda captures the shared pointer, so sessions read whatever setExternalAddress stores
    // later, even while they run.
    sessionSettings_.externalAddress = [address = externalAddress_] { return *address; };
}

TFtpServer::~TFtpServer() { stop(); }

bool TFtpServer::start()
{
    return guarded("FtpServer/Start", [&] {
        if (!listener_.listen(address_, port_))
            return false;
        Q_EMIT serverStarted();
        return true;
    });
}

void TFtpServer::stop()
{
    listener_.close();
    // Looping over a copy means sessions removed from sessions_ while being refused do not disturb
    // the loop.
    const QList<TFtpCtrlSocket *> open = sessions_;
    for (TFtpCtrlSocket *session : open)
        session->refuse(QStringLiteral("421 Server shutting down."));
}

void TFtpServer::onNewConnection()
{
    while (listener_.hasPendingConnections()) {
        QTcpSocket *socket = listener_.nextPendingConnection();
        guarded("FtpServer/ClientConnect", [&] { accept(socket); });
    }
}

void TFtpServer::accept(QTcpSocket *socket)
{
    auto *session = new TFtpCtrlSocket(socket, sessionSettings_, this);
    const QHostAddress peer = session->peerAddress();
    sessions_.append(session);
    connect(session, &TFtpCtrlSocket::closed, this, &TFtpServer::onSessionClosed);
    connect(session, &TFtpCtrlSocket::retrSessionClosed, this, &TFtpServer::retrSessionClosed);
    Q_EMIT clientConnected(session);
    // The new session already counts, so with maxClients 2 the third client makes the size 3 and
    // is refused; a refused session stays listed until it closes.
    if (maxClients_ > 0 && sessions_.size() > maxClients_)
        session->refuse(QStringLiteral("421 Too many users connected."));
    else if (maxPerAddress_ > 0 && sessionsFrom(peer) > maxPerAddress_)
        session->refuse(QStringLiteral("421 Too many users connected from your address."));
    else {
        session->start(banner_);
        Q_EMIT clientCountChanged(clientCount());
    }
}

void TFtpServer::onSessionClosed(TFtpCtrlSocket *session)
{
    // Only a listed session is reported, so a repeated closed signal from one session emits
    // nothing.
    if (!sessions_.removeOne(session))
        return;
    Q_EMIT clientDisconnected(session);
    Q_EMIT clientCountChanged(clientCount());
}

int TFtpServer::sessionsFrom(const QHostAddress &address) const
{
    int count = 0;
    for (const TFtpCtrlSocket *session : sessions_)
        count += session->peerAddress() == address ? 1 : 0;
    return count;
}
