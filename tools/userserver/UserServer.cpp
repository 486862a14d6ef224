#include "UserServer.h"

#include "OnlineTable.h"
#include "UserStore.h"
#include "core/ErrorLog.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <limits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Datagrams;

namespace {
// Lists and gone notices stay below a common path MTU, so they are not fragmented on the way.
constexpr int MaxListDatagram = 1400;

// The bytes of a whole list of `users` records.
qint64 listBytes(int users)
{
    const int perDatagram = PendingAnnouncements::recordsPerDatagram(MaxListDatagram);
    const int datagrams = std::max(1, (users + perDatagram - 1) / perDatagram);
    return qint64(users) * UserRecordSize + qint64(datagrams) * HeaderSize;
}

// A byte budget that always lets at least two whole lists of a full table through.
std::optional<PerAddressRateLimiter> byteBudget(qint64 bytesPerSecond, int maxUsers, int maxTracked)
{
    if (bytesPerSecond <= 0)
        return std::nullopt;
    const double burst = double(std::max(4 * bytesPerSecond, 2 * listBytes(maxUsers)));
    return PerAddressRateLimiter(double(bytesPerSecond), burst, maxTracked);
}

QString networkOf(quint32 address) { return ipv4Text(address & 0xFFFFFF00u); }
} // namespace

UserServer::UserServer(const Options &options, UserStore &store, OnlineTable *online, QObject *parent)
    : QObject(parent), options_(options), store_(store), online_(online),
      batch_([](quint32 to, int error) {
          qWarning("cannot send to %s: %s", qPrintable(ipv4Text(to)), std::strerror(error));
      }),
      signOnLimit_(options.signOnsPerSecond, options.signOnBurst, 100000),
      keepAliveLimit_(options.keepAlivesPerSecond, options.keepAliveBurst, 100000),
      newAddressBudget_(byteBudget(options.newAddressListBytesPerSecond, options.maxUsers, 1)),
      networkBudget_(byteBudget(options.networkListBytesPerSecond, options.maxUsers, 100000))
{
    clock_.start();
    const int timeoutMs = std::max(1, options_.timeoutSeconds) * 1000;
    sweep_.setInterval(std::clamp(timeoutMs / 4, 250, 5000));
    connect(&sweep_, &QTimer::timeout, this, [this] {
        dropSilentUsers();
        saveOnline();
    });
    window_.setSingleShot(true);
    window_.setInterval(std::max(0, options_.announceMs));
    connect(&window_, &QTimer::timeout, this, &UserServer::flush);
}

UserServer::~UserServer()
{
    flush();
}

bool UserServer::start(QString *error)
{
    try {
        restore();
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    socket_ = new QUdpSocket(this);
    if (!socket_->bind(options_.bind, options_.port)) {
        *error = socket_->errorString();
        return false;
    }
    batch_.setDescriptor(int(socket_->socketDescriptor()));
    // Bursts of sign-ons must not overflow the queue before we read it.
    socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
    socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 << 20);
    connect(socket_, &QUdpSocket::readyRead, this, &UserServer::readDatagrams);
    sweep_.start();
    return true;
}

quint16 UserServer::port() const { return socket_ ? socket_->localPort() : 0; }

void UserServer::readDatagrams()
{
    while (socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram(MaxDatagramSize);
        try {
            handle(datagram.data(), datagram.senderAddress(), datagram.destinationAddress());
        } catch (const std::exception &e) {
            qWarning("datagram from %s: %s", qPrintable(datagram.senderAddress().toString()), e.what());
        }
    }
}

void UserServer::handle(const QByteArray &datagram, const QHostAddress &source, const QHostAddress &reachedAt)
{
    bool ipv4 = false;
    const quint32 address = source.toIPv4Address(&ipv4);
    if (!ipv4 || datagram.isEmpty()) {
        ++counters_.malformed;
        return;
    }
    switch (RequestKind(quint8(datagram.at(0)))) {
    case RequestKind::Login:
        if (const auto request = decodeLoginRequest(datagram))
            return login(*request, address, reachedAt.toIPv4Address());
        break;
    case RequestKind::KeepAlive:
        if (const auto nick = decodeNickRequest(datagram, RequestKind::KeepAlive))
            return keepAlive(*nick, address);
        break;
    case RequestKind::LogOff:
        if (const auto nick = decodeNickRequest(datagram, RequestKind::LogOff))
            return logOff(*nick, address);
        break;
    }
    ++counters_.malformed;
}

void UserServer::login(const LoginRequest &request, quint32 source, quint32 reachedAt)
{
    if (request.nick.isEmpty()) {
        ++counters_.malformed;
        return;
    }
    if (!signOnLimit_.allow(ipv4Text(source), 1, clock_.elapsed())) {
        ++counters_.rateLimited;
        return;
    }
    const QString key = request.nick.toLower();
    // A registered nick with the wrong password gets no answer at all: the client's
    // watchdog tells its user.
    const UserStore::Check check = store_.check(request.nick, request.password);
    if (check == UserStore::Check::WrongPassword) {
        ++counters_.refusedPasswords;
        return;
    }
    const auto existing = users_.constFind(key);
    const bool online = existing != users_.constEnd();
    // The peer port is fixed, so an address runs one program: its new nick replaces its old.
    const QString previousAtAddress = byAddress_.value(source);
    const bool grows = !online && previousAtAddress.isEmpty();
    // Checked before the store, so that a refused sign-on registers nothing either.
    QString makeRoomFor;
    if (grows && users_.size() >= options_.maxUsers) {
        if (check == UserStore::Check::Accepted)
            makeRoomFor = idleLongestNewNick();
        if (makeRoomFor.isEmpty()) {
            ++counters_.full;
            return;
        }
    }
    if (check == UserStore::Check::Unknown && store_.full()) {
        ++counters_.full;
        return;
    }
    if (!listBudgetAllows(source, int(users_.size()) + (grows && makeRoomFor.isEmpty() ? 1 : 0))) {
        ++counters_.overBudget;
        return;
    }
    if (check == UserStore::Check::Unknown && !store_.registerNick(request.nick, request.password)) {
        ++counters_.full;
        return;
    }
    ++counters_.signOns;

    if (!makeRoomFor.isEmpty()) {
        ++counters_.evicted;
        remove(makeRoomFor);
    }
    if (!previousAtAddress.isEmpty() && previousAtAddress != key) {
        ++counters_.replaced;
        remove(previousAtAddress);
    }

    User user;
    user.nick = request.nick;
    user.address = source;
    user.reachedAt = reachedAt;
    user.sharedFiles = request.songCount;
    user.sharedMb = request.sharedMb;
    user.ftpPort = request.filePort;
    user.connectionType = request.connectionType;
    user.lastSeenMs = clock_.elapsed();
    user.activity = nextActivity_++;
    user.newNick = check == UserStore::Check::Unknown;
    // Hears no announcement before its whole list, which holds everything up to then.
    user.seenChange = std::numeric_limits<quint64>::max();

    bool announce = true;
    const auto current = users_.constFind(key);
    if (current != users_.constEnd()) {
        // The spelling of the first sign-on stays while the user is on line: clients match
        // gone notices exactly, so a list showing another spelling would keep a ghost.
        user.nick = current->nick;
        user.order = current->order;
        user.newNick = current->newNick;
        announce = record(*current) != record(user);
        if (current->address != source && byAddress_.value(current->address) == key)
            byAddress_.remove(current->address);
    } else {
        user.order = nextOrder_++;
    }
    user.encoded = encodeUserRecord(record(user));
    add(key, user);
    if (announce)
        changed(key);
    sendWholeList(key);
}

void UserServer::keepAlive(const QString &nick, quint32 source)
{
    if (!keepAliveLimit_.allow(ipv4Text(source), 1, clock_.elapsed())) {
        ++counters_.keepAlivesLimited;
        return;
    }
    const QString key = nick.toLower();
    const auto it = users_.find(key);
    // Only the user's own address keeps its session alive.
    if (it != users_.end() && it->address == source) {
        it->lastSeenMs = clock_.elapsed();
        it->activity = nextActivity_++;
        unsaved_.insert(key);
    }
}

void UserServer::logOff(const QString &nick, quint32 source)
{
    const QString key = nick.toLower();
    const auto it = users_.constFind(key);
    // Only the user's own address may sign it off.
    if (it == users_.constEnd() || it->address != source)
        return;
    remove(key);
}

void UserServer::dropSilentUsers()
{
    const qint64 deadline = clock_.elapsed() - qint64(options_.timeoutSeconds) * 1000;
    QStringList silent;
    for (auto it = users_.cbegin(); it != users_.cend(); ++it) {
        if (it->lastSeenMs < deadline)
            silent.append(it.key());
    }
    counters_.timedOut += silent.size();
    for (const QString &key : std::as_const(silent))
        remove(key);
}

QString UserServer::idleLongestNewNick() const
{
    QString idlest;
    quint64 oldest = 0;
    for (auto it = users_.cbegin(); it != users_.cend(); ++it) {
        if (it->newNick && (idlest.isEmpty() || it->activity < oldest)) {
            idlest = it.key();
            oldest = it->activity;
        }
    }
    return idlest;
}

bool UserServer::listBudgetAllows(quint32 address, int users)
{
    const double bytes = double(listBytes(users));
    const qint64 now = clock_.elapsed();
    // The network's budget first: forged sign-ons that it refuses do not use up what the
    // newcomers of every other network share.
    if (networkBudget_ && !networkBudget_->allow(networkOf(address), bytes, now))
        return false;
    const bool known = byAddress_.contains(address);
    return known || !newAddressBudget_ || newAddressBudget_->allow(QString(), bytes, now);
}

void UserServer::add(const QString &key, User user)
{
    byOrder_[user.order] = key;
    byAddress_.insert(user.address, key);
    users_.insert(key, std::move(user));
    unsaved_.insert(key);
}

void UserServer::remove(const QString &key)
{
    const auto it = users_.constFind(key);
    if (it == users_.constEnd())
        return;
    const QString nick = it->nick;
    if (byAddress_.value(it->address) == key)
        byAddress_.remove(it->address);
    byOrder_.erase(it->order);
    users_.erase(it);
    unsaved_.insert(key);
    pending_.gone(key, nick);
    if (pending_.goneCount() >= PendingAnnouncements::nicksPerDatagram(MaxListDatagram))
        flush();
    else if (!window_.isActive())
        window_.start();
}

void UserServer::changed(const QString &key)
{
    pending_.record(key, users_.value(key).encoded);
    if (pending_.recordCount() >= PendingAnnouncements::recordsPerDatagram(MaxListDatagram))
        flush();
    else if (!window_.isActive())
        window_.start();
}

void UserServer::flush()
{
    window_.stop();
    if (!pending_.isEmpty() && socket_) {
        // Everybody who signed on before the window hears the same datagrams; who signed on
        // during it hears only what came after its own list.
        const quint64 first = pending_.firstNumber();
        const QList<QByteArray> common = pending_.datagramsAfter(first - 1, MaxListDatagram);
        for (auto it = users_.cbegin(); it != users_.cend(); ++it) {
            const QList<QByteArray> datagrams = it->seenChange < first
                ? common
                : pending_.datagramsAfter(it->seenChange, MaxListDatagram);
            for (const QByteArray &datagram : datagrams)
                sendTo(it->address, datagram, it->reachedAt);
        }
        batch_.flush();
        if (cacheChange_ < pending_.lastNumber())
            cacheValid_ = false;
        pending_.clear();
    }
    saveOnline();
}

void UserServer::rebuildListCache()
{
    const int perDatagram = PendingAnnouncements::recordsPerDatagram(MaxListDatagram);
    QList<QByteArray> records;
    records.reserve(qsizetype(byOrder_.size()));
    for (const auto &[order, key] : byOrder_)
        records.append(users_.value(key).encoded);
    const qsizetype whole = records.size() - records.size() % perDatagram;
    listCache_ = whole > 0 ? packUserRecords(records.first(whole), MaxListDatagram) : QList<QByteArray>();
    listTail_ = records.mid(whole);
    cacheChange_ = pending_.lastNumber();
    cacheValid_ = true;
}

void UserServer::sendWholeList(const QString &key)
{
    User &user = users_[key];
    // The list is packed once per window; a sign-on inside the window gets it with the
    // window's records after it. A user gone since it was packed makes it pack again.
    if (!cacheValid_ || pending_.hasGoneAfter(cacheChange_))
        rebuildListCache();
    for (const QByteArray &datagram : std::as_const(listCache_))
        sendTo(user.address, datagram, user.reachedAt);
    // The last, partly filled datagram takes the window's records too.
    const QList<QByteArray> rest = listTail_ + pending_.recordsAfter(cacheChange_);
    if (!rest.isEmpty() || listCache_.isEmpty()) {
        for (const QByteArray &datagram : packUserRecords(rest, MaxListDatagram))
            sendTo(user.address, datagram, user.reachedAt);
    }
    batch_.flush();
    user.seenChange = pending_.lastNumber();
}

void UserServer::saveOnline()
{
    if (!online_ || unsaved_.isEmpty())
        return;
    const qint64 epochOffset = QDateTime::currentMSecsSinceEpoch() - clock_.elapsed();
    QList<OnlineTable::Row> rows;
    QStringList removed;
    for (const QString &key : std::as_const(unsaved_)) {
        const auto it = users_.constFind(key);
        if (it == users_.constEnd()) {
            removed.append(key);
            continue;
        }
        rows.append({key, it->nick, it->address, it->reachedAt, it->sharedFiles, it->sharedMb, it->ftpPort,
                     it->connectionType, epochOffset + it->lastSeenMs, it->order, it->newNick});
    }
    // A full disk must not end the server: the rows stay unsaved and the next window tries again.
    try {
        online_->save(rows, removed);
        unsaved_.clear();
    } catch (const std::exception &e) {
        qWarning("cannot store the users on line: %s", e.what());
    }
}

void UserServer::restore()
{
    if (!online_)
        return;
    // Who was silent longer than the time-out goes at the first sweep, announced as gone.
    const qint64 epochOffset = QDateTime::currentMSecsSinceEpoch() - clock_.elapsed();
    QList<OnlineTable::Row> rows = online_->load();
    for (const OnlineTable::Row &row : std::as_const(rows)) {
        User user;
        user.nick = row.nick;
        user.address = row.address;
        user.reachedAt = row.reachedAt;
        user.sharedFiles = row.sharedFiles;
        user.sharedMb = row.sharedMb;
        user.ftpPort = row.ftpPort;
        user.connectionType = row.connectionType;
        user.lastSeenMs = row.lastSeenEpochMs - epochOffset;
        user.order = row.order;
        user.newNick = row.newNick;
        user.encoded = encodeUserRecord(record(user));
        nextOrder_ = std::max(nextOrder_, row.order + 1);
        // One nick per address also holds for a table written by an older server.
        if (byAddress_.contains(user.address) || users_.contains(row.key)) {
            unsaved_.insert(row.key);
            continue;
        }
        add(row.key, user);
        unsaved_.remove(row.key);
    }
    // Who was seen last was active last.
    QList<User *> byLastSeen;
    for (User &user : users_)
        byLastSeen.append(&user);
    std::stable_sort(byLastSeen.begin(), byLastSeen.end(),
                     [](const User *a, const User *b) { return a->lastSeenMs < b->lastSeenMs; });
    for (User *user : std::as_const(byLastSeen))
        user->activity = nextActivity_++;
}

UserRecord UserServer::record(const User &user)
{
    return {user.nick, user.address, user.sharedMb, user.sharedFiles, user.ftpPort,
            user.connectionType <= 9 ? int(user.connectionType) : 0};
}

void UserServer::sendTo(quint32 address, const QByteArray &datagram, quint32 from)
{
    const bool chooseSource = from != 0 && options_.bind == QHostAddress(QHostAddress::AnyIPv4);
    batch_.add(address, options_.clientPort, chooseSource ? from : 0, datagram);
}
