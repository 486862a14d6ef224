#include "UserServer.h"

#include "UserStore.h"
#include "core/ErrorLog.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Datagrams;

namespace {
// One datagram from a chosen local address of a socket bound to every address (IP_PKTINFO).
bool sendFrom(qintptr descriptor, const QByteArray &data, quint32 to, quint16 port, quint32 from)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = htonl(to);
    iovec part{const_cast<char *>(data.constData()), size_t(data.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(int(descriptor), &message, 0) == data.size();
}

// Lists and gone notices stay below a common path MTU, so they are not fragmented on the way.
constexpr int MaxListDatagram = 1400;
} // namespace

UserServer::UserServer(const Options &options, UserStore &store, QObject *parent)
    : QObject(parent), options_(options), store_(store),
      signOnLimit_(options.signOnsPerSecond, options.signOnBurst, 100000)
{
    clock_.start();
    const int timeoutMs = std::max(1, options_.timeoutSeconds) * 1000;
    sweep_.setInterval(std::clamp(timeoutMs / 4, 250, 5000));
    connect(&sweep_, &QTimer::timeout, this, &UserServer::dropSilentUsers);
}

bool UserServer::start(QString *error)
{
    socket_ = new QUdpSocket(this);
    if (!socket_->bind(options_.bind, options_.port)) {
        *error = socket_->errorString();
        return false;
    }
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
    const bool online = users_.contains(key);
    // Checked before the store, so that a refused sign-on registers nothing either.
    if (!online && users_.size() >= options_.maxUsers) {
        ++counters_.full;
        return;
    }
    // A registered nick with the wrong password gets no answer at all: the client's
    // watchdog tells its user.
    switch (store_.signOn(request.nick, request.password)) {
    case UserStore::SignOn::WrongPassword:
        ++counters_.refusedPasswords;
        return;
    case UserStore::SignOn::Full:
        ++counters_.full;
        return;
    case UserStore::SignOn::Registered:
    case UserStore::SignOn::Accepted:
        break;
    }
    ++counters_.signOns;

    User user;
    user.nick = request.nick;
    user.address = source;
    user.reachedAt = reachedAt;
    user.sharedFiles = request.songCount;
    user.sharedMb = request.sharedMb;
    user.ftpPort = request.filePort;
    user.connectionType = request.connectionType;
    user.lastSeenMs = clock_.elapsed();

    const auto existing = users_.constFind(key);
    const bool changed = existing == users_.constEnd()
        || record(*existing) != record(user);
    user.order = existing == users_.constEnd() ? nextOrder_++ : existing->order;
    users_.insert(key, user);

    for (const QByteArray &datagram : encodeUserListSplit(userList(), MaxListDatagram))
        sendTo(source, datagram, reachedAt);
    if (changed)
        sendToAllBut(key, encodeUserList({record(user)}));
}

void UserServer::keepAlive(const QString &nick, quint32 source)
{
    const auto it = users_.find(nick.toLower());
    // Only the user's own address keeps its session alive.
    if (it != users_.end() && it->address == source)
        it->lastSeenMs = clock_.elapsed();
}

void UserServer::logOff(const QString &nick, quint32 source)
{
    const QString key = nick.toLower();
    const auto it = users_.find(key);
    // Only the user's own address may sign it off.
    if (it == users_.end() || it->address != source)
        return;
    const QString gone = it->nick;
    users_.erase(it);
    announceGone({gone});
}

void UserServer::dropSilentUsers()
{
    const qint64 deadline = clock_.elapsed() - qint64(options_.timeoutSeconds) * 1000;
    QStringList gone;
    for (auto it = users_.begin(); it != users_.end();) {
        if (it->lastSeenMs < deadline) {
            gone.append(it->nick);
            it = users_.erase(it);
        } else {
            ++it;
        }
    }
    counters_.timedOut += gone.size();
    if (!gone.isEmpty())
        announceGone(gone);
}

void UserServer::announceGone(const QStringList &nicks)
{
    for (const QByteArray &datagram : encodeUserGoneSplit(nicks, MaxListDatagram))
        sendToAllBut(QString(), datagram);
}

UserRecord UserServer::record(const User &user)
{
    return {user.nick, user.address, user.sharedMb, user.sharedFiles, user.ftpPort,
            user.connectionType <= 9 ? int(user.connectionType) : 0};
}

QList<UserRecord> UserServer::userList() const
{
    QList<const User *> ordered;
    ordered.reserve(users_.size());
    for (const User &user : users_)
        ordered.append(&user);
    std::sort(ordered.begin(), ordered.end(),
              [](const User *a, const User *b) { return a->order < b->order; });
    QList<UserRecord> records;
    records.reserve(ordered.size());
    for (const User *user : std::as_const(ordered))
        records.append(record(*user));
    return records;
}

void UserServer::sendTo(quint32 address, const QByteArray &datagram, quint32 from)
{
    const bool sent = from != 0 && options_.bind == QHostAddress(QHostAddress::AnyIPv4)
        ? sendFrom(socket_->socketDescriptor(), datagram, address, options_.clientPort, from)
        : socket_->writeDatagram(datagram, QHostAddress(address), options_.clientPort) >= 0;
    if (!sent)
        qWarning("cannot send to %s: %s", qPrintable(ipv4Text(address)), qPrintable(socket_->errorString()));
}

void UserServer::sendToAllBut(const QString &key, const QByteArray &datagram)
{
    for (auto it = users_.constBegin(); it != users_.constEnd(); ++it) {
        if (it.key() != key)
            sendTo(it->address, datagram, it->reachedAt);
    }
}
