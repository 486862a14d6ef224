#pragma once

#include "peer/Datagrams.h"
#include "peer/RateLimiter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QUdpSocket;
class UserStore;

// The user server of the peer network. It answers a sign-on with the whole user list at the
// client's address and peer port, announces each new or changed user to everybody else with a
// one-record user list (it carries the address, which an 18-byte announcement cannot), and
// announces who signed off or stopped sending keep-alives.
class UserServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QHostAddress bind{QHostAddress::AnyIPv4};
        quint16 port = Datagrams::UserServerPort;
        quint16 clientPort = Datagrams::PeerPort;
        int timeoutSeconds = 180;
        // Sign-ons per source address: a burst, then this many per second.
        double signOnBurst = 10;
        double signOnsPerSecond = 0.5;
        // Users on line at once: bounds the memory, each sign-on's list and the announcement
        // fan-out under a flood of sign-ons from forged addresses. New nicks beyond it get no
        // answer; users already on line still sign on again.
        int maxUsers = 20000;
    };

    UserServer(const Options &options, UserStore &store, QObject *parent = nullptr);

    // Binds the port; false with `error` set when it cannot.
    bool start(QString *error);
    quint16 port() const;

    struct Counters
    {
        qint64 signOns = 0;
        qint64 refusedPasswords = 0;
        qint64 rateLimited = 0;
        qint64 full = 0; // new nicks refused: too many users on line or registered
        qint64 malformed = 0;
        qint64 timedOut = 0;
    };
    const Counters &counters() const { return counters_; }

private:
    struct User
    {
        QString nick;
        quint32 address = 0;
        quint32 reachedAt = 0; // the server address the user signed on to; 0 when unknown
        quint16 sharedFiles = 0;
        quint16 sharedMb = 0;
        quint16 ftpPort = 0;
        quint8 connectionType = 0;
        qint64 lastSeenMs = 0;
        quint64 order = 0; // sign-on order, so that lists keep it
    };

    void readDatagrams();
    void handle(const QByteArray &datagram, const QHostAddress &source, const QHostAddress &reachedAt = {});
    void login(const Datagrams::LoginRequest &request, quint32 source, quint32 reachedAt);
    void keepAlive(const QString &nick, quint32 source);
    void logOff(const QString &nick, quint32 source);
    void dropSilentUsers();
    void announceGone(const QStringList &nicks);

    static Datagrams::UserRecord record(const User &user);
    QList<Datagrams::UserRecord> userList() const;
    // Sends to a client's listener from `from` (the address it signed on to) when the server
    // listens on every address, so that the client, which takes user lists only from that
    // address, does not ignore them; else from the bound address.
    void sendTo(quint32 address, const QByteArray &datagram, quint32 from = 0);
    void sendToAllBut(const QString &key, const QByteArray &datagram);

    Options options_;
    UserStore &store_;
    QUdpSocket *socket_ = nullptr;
    QHash<QString, User> users_; // by lower-case nick
    quint64 nextOrder_ = 0;
    PerAddressRateLimiter signOnLimit_;
    QElapsedTimer clock_;
    QTimer sweep_;
    Counters counters_;
};
