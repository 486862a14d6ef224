#pragma once

#include "DatagramBatch.h"
#include "PendingAnnouncements.h"
#include "peer/Datagrams.h"
#include "peer/RateLimiter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <map>
#include <optional>

class OnlineTable;
class QUdpSocket;
class UserStore;

// The user server of the peer network. It answers a sign-on at once with the whole user list at
// the client's address and peer port. New, changed and gone users are gathered for a short
// window and then announced to everybody else: records in user lists (kind 6, which carry the
// address an 18-byte announcement cannot), nicks in gone notices (kind 1), as few datagrams as
// the window needs. The users on line are kept in the database, so a restart carries on.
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
        // Keep-alives per source address: a client sends one a minute.
        double keepAliveBurst = 5;
        double keepAlivesPerSecond = 0.1;
        // Users on line at once: bounds the memory, each sign-on's list and the announcement
        // fan-out under a flood of sign-ons from forged addresses. A new nick beyond it gets no
        // answer, except a registered nick with its password, for which the unregistered user
        // idle longest makes room.
        int maxUsers = 20000;
        // How long announcements are gathered before they go out.
        int announceMs = 100;
        // Whole lists answered to addresses that have no user on line, all together, and to
        // each /24 network, in bytes per second (0: no limit). They bound what forged sign-ons
        // can make the server send to somebody else.
        qint64 newAddressListBytesPerSecond = 4000000;
        qint64 networkListBytesPerSecond = 256 * 1024;
    };

    // `online` may be null: then the users on line live only in memory.
    UserServer(const Options &options, UserStore &store, OnlineTable *online, QObject *parent = nullptr);
    ~UserServer() override;

    // Takes over the users on line that the database holds, then binds the port; false with
    // `error` set when it cannot.
    bool start(QString *error);
    quint16 port() const;
    // Sends what the window holds and stores the table now.
    void flush();

    struct Counters
    {
        qint64 signOns = 0;
        qint64 refusedPasswords = 0;
        qint64 rateLimited = 0;
        qint64 keepAlivesLimited = 0;
        qint64 full = 0; // new nicks refused: too many users on line or registered
        qint64 evicted = 0; // unregistered users dropped to make room for a registered nick
        qint64 replaced = 0; // nicks replaced by another nick from the same address
        qint64 overBudget = 0; // sign-ons dropped because their list exceeded a byte budget
        qint64 malformed = 0;
        qint64 timedOut = 0;
    };
    const Counters &counters() const { return counters_; }

private:
    struct User
    {
        QString nick; // the spelling of the first sign-on of this stay on line
        quint32 address = 0;
        quint32 reachedAt = 0; // the server address the user signed on to; 0 when unknown
        quint16 sharedFiles = 0;
        quint16 sharedMb = 0;
        quint16 ftpPort = 0;
        quint8 connectionType = 0;
        qint64 lastSeenMs = 0;
        quint64 activity = 0; // grows with every sign-on and keep-alive: who is idle longest
        quint64 order = 0; // sign-on order, so that lists keep it
        // Registered by this stay's first sign-on: such users make room for registered nicks.
        bool newNick = false;
        // The changes up to this number were in the user's last whole list.
        quint64 seenChange = 0;
        QByteArray encoded; // the 19-byte record
    };

    void readDatagrams();
    void handle(const QByteArray &datagram, const QHostAddress &source, const QHostAddress &reachedAt = {});
    void login(const Datagrams::LoginRequest &request, quint32 source, quint32 reachedAt);
    void keepAlive(const QString &nick, quint32 source);
    void logOff(const QString &nick, quint32 source);
    void dropSilentUsers();

    // The unregistered user who sent nothing for longest; empty when there is none.
    QString idleLongestNewNick() const;
    bool listBudgetAllows(quint32 address, int users);
    void add(const QString &key, User user);
    void remove(const QString &key);
    void changed(const QString &key);
    void sendWholeList(const QString &key);
    void rebuildListCache();
    void saveOnline();
    void restore();

    static Datagrams::UserRecord record(const User &user);
    // Queues a datagram (sent with the batch) to a client's listener from `from` (the address it signed on to) when the server
    // listens on every address, so that the client, which takes user lists only from that
    // address, does not ignore them; else from the bound address.
    void sendTo(quint32 address, const QByteArray &datagram, quint32 from = 0);

    Options options_;
    UserStore &store_;
    OnlineTable *online_;
    QUdpSocket *socket_ = nullptr;
    DatagramBatch batch_; // what sendTo queued; sent at the end of each answer and announcement
    QHash<QString, User> users_; // by lower-case nick
    std::map<quint64, QString> byOrder_;
    QHash<quint32, QString> byAddress_; // one nick on line per address
    quint64 nextOrder_ = 0;
    quint64 nextActivity_ = 1;
    PerAddressRateLimiter signOnLimit_;
    PerAddressRateLimiter keepAliveLimit_;
    std::optional<PerAddressRateLimiter> newAddressBudget_;
    std::optional<PerAddressRateLimiter> networkBudget_;
    PendingAnnouncements pending_;
    QTimer window_;
    // The whole list in sign-on order, as it was after change `cacheChange_`: the full
    // datagrams, and the records of the last one, which later records may join.
    QList<QByteArray> listCache_;
    QList<QByteArray> listTail_;
    quint64 cacheChange_ = 0;
    bool cacheValid_ = false;
    QSet<QString> unsaved_; // keys whose row in the database is out of date
    QElapsedTimer clock_;
    QTimer sweep_;
    Counters counters_;
};
