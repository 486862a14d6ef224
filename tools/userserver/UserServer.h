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

#include "ServerStore.h"

class QUdpSocket;

// The user server of the peer network. It answers a sign-on at once with the whole user list at
// the client's address and peer port. New, changed and gone users are gathered for a short
// window and then announced to everybody else: records in user lists (kind 6, which carry the
// address an 18-byte announcement cannot), nicks in gone notices (kind 1), as few datagrams as
// the window needs. The users on line are kept in the database, so a restart carries on.
//
// Several servers may share one database and form one network: each answers its own clients,
// lists everybody on line at every server, and announces the others' changes, which the store
// reports, with its own. Requests are handled in the order they came: while the store checks
// a sign-on, the requests after it wait.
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
        // This server's name among those sharing one database; empty: host name, address
        // and port, which a restart keeps.
        QString instance;
    };

    UserServer(const Options &options, ServerStore &store, QObject *parent = nullptr);
    ~UserServer() override;

    // Binds the port, then takes over the users on line that the database holds; false with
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
        qint64 unchecked = 0; // sign-ons dropped because the database could not be reached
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
        // Signed on to this server; false for the users of the other servers of a network,
        // whom this one only lists and announces.
        bool local = true;
    };

    struct Request
    {
        QByteArray datagram;
        quint32 source = 0;
        quint32 reachedAt = 0;
        bool asked = false; // a sign-on the store was asked about when it arrived
        std::optional<ServerStore::Check> check; // its answer
    };

    void readDatagrams();
    // A sign-on the store is asked about at once; false when it is dropped.
    bool askEarly(Request &request);
    void checkArrived(ServerStore::Check check);
    void handleWaiting();
    void storeAnswered();
    void handle(const Request &request);
    void login(const Datagrams::LoginRequest &request, quint32 source, quint32 reachedAt);
    void loginChecked(const Datagrams::LoginRequest &request, quint32 source, quint32 reachedAt,
                      ServerStore::Check check);
    void admit(const Datagrams::LoginRequest &request, quint32 source, quint32 reachedAt, bool newNick,
               const QString &makeRoomFor, const QString &previousAtAddress);
    void keepAlive(const QString &nick, quint32 source);
    void logOff(const QString &nick, quint32 source);
    void dropSilentUsers();

    // The unregistered user who sent nothing for longest; empty when there is none.
    QString idleLongestNewNick() const;
    bool listBudgetAllows(quint32 address, int users);
    void add(const QString &key, User user);
    // `stored`: the database is to forget the user too (not when another server told of it).
    void remove(const QString &key, bool stored = true);
    void othersChanged(const QList<OnlineRow> &present, const QStringList &goneKeys);
    void reconnected(const QList<OnlineRow> &all);
    void takeOthersRow(const OnlineRow &row);
    User userOf(const OnlineRow &row) const;
    qint64 epochOffset() const;
    void changed(const QString &key);
    void sendWholeList(const QString &key);
    void rebuildListCache();
    void saveOnline();
    void restore();

    static Datagrams::UserRecord record(const User &user);
    // Queues datagrams (sent with the batch, in order) to a client's listener from `from` (the
    // address it signed on to) when the server listens on every address, so that the client,
    // which takes user lists only from that address, does not ignore them; else from the
    // bound address.
    void sendTo(quint32 address, const QList<QByteArray> &datagrams, quint32 from = 0);

    Options options_;
    ServerStore &store_;
    QUdpSocket *socket_ = nullptr;
    DatagramBatch batch_; // what sendTo queued; sent at the end of each answer and announcement
    bool boundToEveryAddress_ = false; // so each datagram names its source address
    QList<Request> waiting_; // in the order they came; each waits for those before it
    bool storeBusy_ = false;
    bool handling_ = false;
    QHash<QString, User> users_; // by lower-case nick, also the other servers' users
    int localUsers_ = 0;
    std::map<quint64, QString> byOrder_;
    QHash<quint32, QString> byAddress_; // one nick on line per address, of this server's users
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
    QSet<QString> unannounced_; // keys of those whose change the other servers are still to hear
    QElapsedTimer clock_;
    QTimer sweep_;
    Counters counters_;
};
