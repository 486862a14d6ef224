#include "UserServer.h"

#include "core/ErrorLog.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QSysInfo>
#include <QUdpSocket>

#include <algorithm>
#include <limits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Datagrams;

namespace {
// Requests waiting for the store's answers: beyond it a flood of sign-ons is dropped rather
// than queued for the database.
constexpr int MaxWaiting = 10000;

// Lists and gone notices stay below a common path MTU, so they are not fragmented on the way.
constexpr int MaxListDatagram = 1400;

// A busy window goes out before its time once it fills as many datagrams as one segmented
// message carries to each user: more would cost more messages, not fewer.
constexpr int DatagramsPerEarlyWindow = DatagramBatch::MaxSegmentedBytes / MaxListDatagram;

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

UserServer::UserServer(const Options &options, ServerStore &store, QObject *parent)
    : QObject(parent), options_(options), store_(store),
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
        store_.sweepOthers(epochOffset() + clock_.elapsed() - qint64(options_.timeoutSeconds) * 1000);
    });
    connect(&store_, &ServerStore::othersChanged, this, &UserServer::othersChanged);
    connect(&store_, &ServerStore::reconnected, this, &UserServer::reconnected);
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
    socket_ = new QUdpSocket(this);
    if (!socket_->bind(options_.bind, options_.port)) {
        *error = socket_->errorString();
        return false;
    }
    batch_.setDescriptor(int(socket_->socketDescriptor()));
    boundToEveryAddress_ = options_.bind == QHostAddress(QHostAddress::AnyIPv4);
    store_.setInstance(!options_.instance.isEmpty()
                           ? options_.instance
                           : QStringLiteral("%1/%2:%3").arg(QSysInfo::machineHostName(), options_.bind.toString())
                                 .arg(socket_->localPort()));
    try {
        restore();
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    store_.begin();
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
        bool ipv4 = false;
        const quint32 address = datagram.senderAddress().toIPv4Address(&ipv4);
        if (!ipv4 || datagram.data().isEmpty()) {
            ++counters_.malformed;
            continue;
        }
        Request request{datagram.data(), address, datagram.destinationAddress().toIPv4Address(), false, std::nullopt};
        if (!store_.answersAtOnce() && !askEarly(request))
            continue;
        waiting_.append(request);
        if (request.asked) {
            const auto login = decodeLoginRequest(request.datagram);
            store_.check(login->nick, login->password, [this](ServerStore::Check check) { checkArrived(check); });
        }
    }
    handleWaiting();
}

bool UserServer::askEarly(Request &request)
{
    if (RequestKind(quint8(request.datagram.at(0))) != RequestKind::Login)
        return true;
    const auto login = decodeLoginRequest(request.datagram);
    if (!login || login->nick.isEmpty())
        return true; // counted as malformed in its turn
    // Limited when it arrives, so that a flood costs the database nothing.
    if (waiting_.size() >= MaxWaiting || !signOnLimit_.allow(ipv4Text(request.source), 1, clock_.elapsed())) {
        ++counters_.rateLimited;
        return false;
    }
    request.asked = true;
    return true;
}

void UserServer::checkArrived(ServerStore::Check check)
{
    // The store answers in the order it was asked.
    for (Request &request : waiting_) {
        if (request.asked && !request.check) {
            request.check = check;
            break;
        }
    }
    handleWaiting();
}

void UserServer::handleWaiting()
{
    // A store that answers at once comes back here through storeAnswered: the loop goes on.
    if (handling_)
        return;
    handling_ = true;
    while (!storeBusy_ && !waiting_.isEmpty() && (!waiting_.first().asked || waiting_.first().check)) {
        const Request request = waiting_.takeFirst();
        try {
            handle(request);
        } catch (const std::exception &e) {
            storeBusy_ = false;
            qWarning("datagram from %s: %s", qPrintable(ipv4Text(request.source)), e.what());
        }
    }
    handling_ = false;
}

void UserServer::storeAnswered()
{
    storeBusy_ = false;
    handleWaiting();
}

void UserServer::handle(const Request &request)
{
    const QByteArray &datagram = request.datagram;
    const quint32 address = request.source;
    const quint32 reachedAt = request.reachedAt;
    switch (RequestKind(quint8(datagram.at(0)))) {
    case RequestKind::Login:
        if (const auto login = decodeLoginRequest(datagram)) {
            if (!request.asked)
                return this->login(*login, address, reachedAt);
            storeBusy_ = true;
            return loginChecked(*login, address, reachedAt, *request.check);
        }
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
    storeBusy_ = true;
    store_.check(request.nick, request.password, [this, request, source, reachedAt](ServerStore::Check check) {
        loginChecked(request, source, reachedAt, check);
    });
}

void UserServer::loginChecked(const LoginRequest &request, quint32 source, quint32 reachedAt, ServerStore::Check check)
{
    // Every way out answers the store's question, so the requests after it go on.
    struct Done
    {
        UserServer *server;
        bool handedOn = false;
        ~Done()
        {
            if (!handedOn)
                server->storeAnswered();
        }
    } done{this};
    // A nick that cannot be checked gets no answer: the client's watchdog tells its user.
    if (check == ServerStore::Check::Unavailable) {
        ++counters_.unchecked;
        return;
    }
    // A registered nick with the wrong password gets no answer at all either.
    if (check == ServerStore::Check::WrongPassword) {
        ++counters_.refusedPasswords;
        return;
    }
    const QString key = request.nick.toLower();
    const auto existing = users_.constFind(key);
    const bool listed = existing != users_.constEnd();
    const bool online = listed && existing->local;
    // The peer port is fixed, so an address runs one program: its new nick replaces its old.
    const QString previousAtAddress = byAddress_.value(source);
    const bool grows = !online && previousAtAddress.isEmpty();
    // Checked before the store, so that a refused sign-on registers nothing either.
    QString makeRoomFor;
    if (grows && localUsers_ >= options_.maxUsers) {
        if (check == ServerStore::Check::Accepted)
            makeRoomFor = idleLongestNewNick();
        if (makeRoomFor.isEmpty()) {
            ++counters_.full;
            return;
        }
    }
    if (check == ServerStore::Check::Unknown && store_.full()) {
        ++counters_.full;
        return;
    }
    const bool listGrows = !listed && previousAtAddress.isEmpty() && makeRoomFor.isEmpty();
    if (!listBudgetAllows(source, int(users_.size()) + (listGrows ? 1 : 0))) {
        ++counters_.overBudget;
        return;
    }
    if (check == ServerStore::Check::Unknown) {
        done.handedOn = true;
        store_.registerNick(request.nick, request.password,
                            [this, request, source, reachedAt, makeRoomFor, previousAtAddress](
                                ServerStore::Registration registration) {
                                switch (registration) {
                                case ServerStore::Registration::Registered:
                                    admit(request, source, reachedAt, true, makeRoomFor, previousAtAddress);
                                    break;
                                case ServerStore::Registration::Full:
                                    ++counters_.full;
                                    break;
                                case ServerStore::Registration::Taken:
                                    // Registered meanwhile, here or at another server: its
                                    // password decides.
                                    store_.check(request.nick, request.password,
                                                 [this, request, source, reachedAt](ServerStore::Check check) {
                                                     loginChecked(request, source, reachedAt,
                                                                  check == ServerStore::Check::Unknown
                                                                      ? ServerStore::Check::Unavailable
                                                                      : check);
                                                 });
                                    return;
                                case ServerStore::Registration::Unavailable:
                                    ++counters_.unchecked;
                                    break;
                                }
                                storeAnswered();
                            });
        return;
    }
    admit(request, source, reachedAt, false, makeRoomFor, previousAtAddress);
}

void UserServer::admit(const LoginRequest &request, quint32 source, quint32 reachedAt, bool newNick,
                       const QString &makeRoomFor, const QString &previousAtAddress)
{
    const QString key = request.nick.toLower();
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
    user.newNick = newNick;
    // Hears no announcement before its whole list, which holds everything up to then.
    user.seenChange = std::numeric_limits<quint64>::max();

    bool announce = true;
    bool movedHere = false;
    const auto current = users_.constFind(key);
    if (current != users_.constEnd()) {
        // The spelling of the first sign-on stays while the user is on line: clients match
        // gone notices exactly, so a list showing another spelling would keep a ghost.
        // A user of another server moves here: the same spelling, listed once.
        user.nick = current->nick;
        user.order = current->order;
        user.newNick = current->newNick;
        announce = record(*current) != record(user);
        movedHere = !current->local;
        if (current->address != source && byAddress_.value(current->address) == key)
            byAddress_.remove(current->address);
    } else {
        user.order = nextOrder_++;
    }
    user.encoded = encodeUserRecord(record(user));
    add(key, user);
    if (announce)
        changed(key);
    else if (movedHere)
        unannounced_.insert(key); // its first server must hear of it, though our clients need not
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
    if (it != users_.end() && it->local && it->address == source) {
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
    if (it == users_.constEnd() || !it->local || it->address != source)
        return;
    remove(key);
}

void UserServer::dropSilentUsers()
{
    const qint64 deadline = clock_.elapsed() - qint64(options_.timeoutSeconds) * 1000;
    QStringList silent;
    for (auto it = users_.cbegin(); it != users_.cend(); ++it) {
        if (it->local && it->lastSeenMs < deadline)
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
        if (it->local && it->newNick && (idlest.isEmpty() || it->activity < oldest)) {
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
    const auto existing = users_.constFind(key);
    if (existing != users_.constEnd() && existing->local)
        --localUsers_;
    byOrder_[user.order] = key;
    if (user.local) {
        ++localUsers_;
        byAddress_.insert(user.address, key);
        unsaved_.insert(key);
    }
    users_.insert(key, std::move(user));
}

void UserServer::remove(const QString &key, bool stored)
{
    const auto it = users_.constFind(key);
    if (it == users_.constEnd())
        return;
    const QString nick = it->nick;
    if (it->local) {
        --localUsers_;
        if (byAddress_.value(it->address) == key)
            byAddress_.remove(it->address);
        if (stored) {
            unsaved_.insert(key);
            unannounced_.insert(key);
        }
    }
    byOrder_.erase(it->order);
    users_.erase(it);
    pending_.gone(key, nick);
    if (pending_.goneCount() >= DatagramsPerEarlyWindow * PendingAnnouncements::nicksPerDatagram(MaxListDatagram))
        flush();
    else if (!window_.isActive())
        window_.start();
}

void UserServer::changed(const QString &key)
{
    const User &user = users_[key];
    if (user.local)
        unannounced_.insert(key);
    pending_.record(key, user.encoded);
    if (pending_.recordCount() >= DatagramsPerEarlyWindow * PendingAnnouncements::recordsPerDatagram(MaxListDatagram))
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
            if (!it->local)
                continue;
            sendTo(it->address,
                   it->seenChange < first ? common : pending_.datagramsAfter(it->seenChange, MaxListDatagram),
                   it->reachedAt);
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
    for (const auto &[order, key] : byOrder_) {
        const auto user = users_.constFind(key);
        if (user != users_.constEnd())
            records.append(user->encoded);
    }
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
    // The last, partly filled datagram takes the window's records too. The whole list goes to
    // one address, so the kernel may cut it from a few large messages.
    const QList<QByteArray> rest = listTail_ + pending_.recordsAfter(cacheChange_);
    if (!rest.isEmpty() || listCache_.isEmpty())
        sendTo(user.address, listCache_ + packUserRecords(rest, MaxListDatagram), user.reachedAt);
    else
        sendTo(user.address, listCache_, user.reachedAt);
    batch_.flush();
    user.seenChange = pending_.lastNumber();
}

qint64 UserServer::epochOffset() const
{
    return QDateTime::currentMSecsSinceEpoch() - clock_.elapsed();
}

void UserServer::saveOnline()
{
    // Without the database the changes wait; when it is back they are written.
    if (unsaved_.isEmpty() || !store_.available())
        return;
    const qint64 offset = epochOffset();
    QList<OnlineRow> rows;
    QStringList removed;
    for (const QString &key : std::as_const(unsaved_)) {
        const auto it = users_.constFind(key);
        if (it == users_.constEnd()) {
            removed.append(key);
            continue;
        }
        if (!it->local)
            continue; // moved to another server, whose row it is now
        rows.append({key, it->nick, it->address, it->reachedAt, it->sharedFiles, it->sharedMb, it->ftpPort,
                     it->connectionType, offset + it->lastSeenMs, it->order, it->newNick, store_.instance(),
                     unannounced_.contains(key)});
    }
    // A full disk must not end the server: the rows stay unsaved and the next window tries again.
    try {
        store_.save(rows, removed);
        unsaved_.clear();
        unannounced_.clear();
    } catch (const std::exception &e) {
        qWarning("cannot store the users on line: %s", e.what());
    }
}

UserServer::User UserServer::userOf(const OnlineRow &row) const
{
    User user;
    user.nick = row.nick;
    user.address = row.address;
    user.reachedAt = row.reachedAt;
    user.sharedFiles = row.sharedFiles;
    user.sharedMb = row.sharedMb;
    user.ftpPort = row.ftpPort;
    user.connectionType = row.connectionType;
    user.lastSeenMs = row.lastSeenEpochMs - epochOffset();
    user.order = row.order;
    user.newNick = row.newNick;
    user.local = row.instance.isEmpty() || row.instance == store_.instance();
    user.encoded = encodeUserRecord(record(user));
    return user;
}

void UserServer::restore()
{
    // Who was silent longer than the time-out goes at the first sweep, announced as gone.
    const QList<OnlineRow> rows = store_.load();
    QList<OnlineRow> others;
    for (const OnlineRow &row : rows) {
        User user = userOf(row);
        if (!user.local) {
            others.append(row);
            continue;
        }
        nextOrder_ = std::max(nextOrder_, row.order + 1);
        // One nick per address also holds for a table written by an older server.
        if (byAddress_.contains(user.address) || users_.contains(row.key)) {
            unsaved_.insert(row.key);
            continue;
        }
        add(row.key, user);
        unsaved_.remove(row.key);
    }
    // The other servers number their sign-ons themselves: theirs follow ours.
    for (const OnlineRow &row : std::as_const(others)) {
        User user = userOf(row);
        user.order = nextOrder_++;
        add(row.key, user);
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

void UserServer::takeOthersRow(const OnlineRow &row)
{
    const auto existing = users_.constFind(row.key);
    User user = userOf(row);
    if (existing != users_.constEnd()) {
        if (existing->local) {
            // Seen here last: this server's row wins when it is written again.
            if (existing->lastSeenMs > user.lastSeenMs) {
                unsaved_.insert(row.key);
                unannounced_.insert(row.key);
                return;
            }
            // Signed on at the other server: gone here, as a new nick from one address
            // replaces the old, then listed with its new record.
            remove(row.key, false);
        } else if (existing->nick != user.nick) {
            remove(row.key, false); // off and on again in another spelling
        } else {
            user.order = existing->order;
            if (existing->encoded == user.encoded) {
                users_[row.key] = user;
                return;
            }
        }
    }
    if (!users_.contains(row.key))
        user.order = nextOrder_++;
    add(row.key, user);
    changed(row.key);
}

void UserServer::othersChanged(const QList<OnlineRow> &present, const QStringList &goneKeys)
{
    for (const QString &key : goneKeys) {
        const auto it = users_.constFind(key);
        if (it == users_.constEnd())
            continue;
        if (it->local) {
            // Swept by another server while this one could not write: its client still
            // keeps alive here, so the row is written again.
            unsaved_.insert(key);
            unannounced_.insert(key);
            continue;
        }
        remove(key, false);
    }
    for (const OnlineRow &row : present) {
        if (row.instance != store_.instance())
            takeOthersRow(row);
    }
}

void UserServer::reconnected(const QList<OnlineRow> &all)
{
    QSet<QString> others;
    QSet<QString> ours;
    for (const OnlineRow &row : all) {
        if (row.instance == store_.instance())
            ours.insert(row.key);
        else
            others.insert(row.key);
    }
    // The other servers' users who went meanwhile.
    QStringList gone;
    for (auto it = users_.cbegin(); it != users_.cend(); ++it) {
        if (!it->local && !others.contains(it.key()))
            gone.append(it.key());
    }
    for (const QString &key : std::as_const(gone))
        remove(key, false);
    // Ours who went meanwhile leave the database now.
    for (const QString &key : std::as_const(ours)) {
        if (!users_.contains(key))
            unsaved_.insert(key);
    }
    for (const OnlineRow &row : all) {
        if (row.instance != store_.instance())
            takeOthersRow(row);
    }
    // Everybody on line here is written and told again: another server may have swept them.
    for (auto it = users_.cbegin(); it != users_.cend(); ++it) {
        if (it->local) {
            unsaved_.insert(it.key());
            unannounced_.insert(it.key());
        }
    }
    saveOnline();
}

UserRecord UserServer::record(const User &user)
{
    return {user.nick, user.address, user.sharedMb, user.sharedFiles, user.ftpPort,
            user.connectionType <= 9 ? int(user.connectionType) : 0};
}

void UserServer::sendTo(quint32 address, const QList<QByteArray> &datagrams, quint32 from)
{
    batch_.addRun(address, options_.clientPort, boundToEveryAddress_ ? from : 0, datagrams);
}
