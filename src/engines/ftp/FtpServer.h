#pragma once

#include "engines/ftp/FtpCtrlSocket.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

class FtpServerEvents;

// The built-in FTP file server: listens on one address and port, serves each client with a
// TFtpCtrlSocket session on this thread's event loop, and leaves every decision about users,
// folders and files to its owner (FtpServerEvents). Read-only by construction.
class TFtpServer : public QObject
{
    Q_OBJECT
public:
    explicit TFtpServer(QObject *parent = nullptr);
    ~TFtpServer() override;

    // Settings; they apply from the next start() (the owner and timeouts to new sessions).
    void setAddress(const QHostAddress &address) { address_ = address; } // default: any IPv4
    QHostAddress address() const { return address_; }
    void setPort(quint16 port) { port_ = port; } // 0: the system chooses
    void setBanner(const QString &greeting) { banner_ = greeting; }
    QString banner() const { return banner_; }
    void setMaxClients(int count) { maxClients_ = count; } // 0: no limit
    int maxClients() const { return maxClients_; }
    void setMaxClientsPerAddress(int count) { maxPerAddress_ = count; } // 0: no limit
    int maxClientsPerAddress() const { return maxPerAddress_; }
    void setIdleTimeout(int ms) { sessionSettings_.idleTimeoutMs = ms; }
    void setLoginTimeout(int ms) { sessionSettings_.loginTimeoutMs = ms; }
    void setPassiveTimeout(int ms) { sessionSettings_.passiveTimeoutMs = ms; }
    // The only ports passive data connections may use (empty: any the system chooses).
    void setPassivePorts(const PortRange &ports) { sessionSettings_.passivePorts = ports; }
    PortRange passivePorts() const { return sessionSettings_.passivePorts; }
    // The router's outside address, named in PASV replies to clients from outside the local
    // network; a null address names the local one to everybody. Applies to running sessions.
    void setExternalAddress(const QHostAddress &address) { *externalAddress_ = address; }
    // The owner's decisions; not owned, must outlive the server's sessions.
    void setEvents(FtpServerEvents *events) { sessionSettings_.events = events; }

    // Starts listening; false when the address or port cannot be had (errorString() says why).
    bool start();
    // Stops listening and ends every session.
    void stop();
    bool isListening() const { return listener_.isListening(); }
    // The port actually listened on (the chosen one when setPort(0)).
    quint16 serverPort() const { return listener_.serverPort(); }
    QString errorString() const { return listener_.errorString(); }

    int clientCount() const { return static_cast<int>(sessions_.size()); }
    QList<TFtpCtrlSocket *> clients() const { return sessions_; }

Q_SIGNALS:
    void serverStarted();
    void clientConnected(TFtpCtrlSocket *client);
    void clientDisconnected(TFtpCtrlSocket *client);
    void retrSessionClosed(TFtpCtrlSocket *client);
    void clientCountChanged(int count);

private:
    void onNewConnection();
    void accept(QTcpSocket *socket);
    void onSessionClosed(TFtpCtrlSocket *session);
    int sessionsFrom(const QHostAddress &address) const;

    QTcpServer listener_;
    QHostAddress address_{QHostAddress::AnyIPv4};
    quint16 port_ = 0;
    QString banner_ = QStringLiteral("220 ICS FTP Server ready.");
    int maxClients_ = 0;
    int maxPerAddress_ = 0;
    std::shared_ptr<QHostAddress> externalAddress_ = std::make_shared<QHostAddress>();
    FtpSessionSettings sessionSettings_;
    QList<TFtpCtrlSocket *> sessions_;
};
