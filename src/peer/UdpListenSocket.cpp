#include "peer/UdpListenSocket.h"

#include "core/ErrorLog.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/NetworkAddresses.h"
#include "peer/OnlineUsers.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

using namespace Datagrams;

TUdpListenSocket::TUdpListenSocket(TOnlineUsers &users, SearchFunction search,
                                   TClientsReport *answerer, QObject *parent)
    : QObject(parent), users_(users), search_(std::move(search)), answerer_(answerer)
{
}

bool TUdpListenSocket::Create(const QHostAddress &bindAddress, quint16 port)
{
    return guarded("UdpListen/Create", [&] {
        auto *socket = new QUdpSocket(this);
        if (!socket->bind(bindAddress, port)) {
            const QString error = socket->errorString();
            delete socket;
            throw Failure(QStringLiteral("cannot listen at %1 port %2: %3")
                              .arg(bindAddress.toString()).arg(port).arg(error));
        }
        delete socket_;
        socket_ = socket;
        connect(socket_, &QUdpSocket::readyRead, this, &TUdpListenSocket::WSocketError);
        return true;
    });
}

bool TUdpListenSocket::isListening() const
{
    return socket_ && socket_->state() == QAbstractSocket::BoundState;
}

void TUdpListenSocket::setUserServerAddress(const QHostAddress &address)
{
    userServer_ = asIPv4(address);
}

// Named after its event, as the log tag says: data arrived on the socket.
void TUdpListenSocket::WSocketError()
{
    while (socket_ && socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram(MaxDatagramSize);
        handleDatagram(datagram.data(), datagram.senderAddress());
    }
}

void TUdpListenSocket::handleDatagram(const QByteArray &datagram, const QHostAddress &source)
{
    guarded("UdpListen/WSocketError", [&] {
        const std::optional<Frame> frame = decodeFrame(datagram);
        if (!frame) {
            ++counters_.malformed;
            return;
        }
        if (dispatch(*frame, asIPv4(source)))
            ++counters_.accepted;
    });
}

bool TUdpListenSocket::fromUserServer(const QHostAddress &source) const
{
    return !userServer_.isNull() && source == userServer_;
}

bool TUdpListenSocket::dispatch(const Frame &frame, const QHostAddress &source)
{
    switch (Kind(frame.kind)) {
    case Kind::UserGone:
    case Kind::UserOnline:
    case Kind::UserList:
        // Only the user server may change the table: anybody else could plant users that
        // this program then contacts.
        if (!fromUserServer(source)) {
            ++counters_.notFromServer;
            return false;
        }
        if (frame.kind == quint8(Kind::UserGone))
            return handleUserGone(frame);
        if (frame.kind == quint8(Kind::UserOnline))
            return handleUserOnline(frame, source);
        return handleUserList(frame);
    case Kind::SearchRequest:
        return handleSearchRequest(frame, source);
    case Kind::SearchAnswer:
        // Who may answer, and how many results count, is the search results' business.
        Q_EMIT searchAnswerReceived(frame.payload, source);
        return true;
    case Kind::UserMessage:
        Q_EMIT userMessageReceived(frame.payload, source);
        return true;
    }
    ++counters_.malformed;
    return false;
}

bool TUdpListenSocket::handleUserGone(const Frame &frame)
{
    const std::optional<QStringList> nicks = decodeUserGone(frame);
    if (!nicks) {
        ++counters_.malformed;
        return false;
    }
    for (const QString &nick : *nicks)
        users_.removeExact(nick);
    Q_EMIT onlineUsersChanged();
    return true;
}

bool TUdpListenSocket::handleUserOnline(const Frame &frame, const QHostAddress &source)
{
    const std::optional<UserOnline> user = decodeUserOnline(frame);
    if (!user) {
        ++counters_.malformed;
        return false;
    }
    users_.upsert({user->nick, source.toString(), user->sharedFiles, user->sharedMb,
                   user->connectionType, user->ftpPort},
                  TOnlineUsers::NickMatch::Exact);
    Q_EMIT onlineUsersChanged();
    return true;
}

bool TUdpListenSocket::handleUserList(const Frame &frame)
{
    const std::optional<QList<UserRecord>> records = decodeUserList(frame);
    if (!records) {
        ++counters_.malformed;
        return false;
    }
    Q_EMIT userListReceived();
    for (const UserRecord &record : *records) {
        if (record.connectionType < 0) {
            // Records before this one stay applied; the list is redrawn with them.
            Q_EMIT onlineUsersChanged();
            throw Failure(QStringLiteral("user list record of %1 has no connection type digit")
                              .arg(record.nick));
        }
        users_.upsert({record.nick, ipv4Text(record.address), record.sharedFiles,
                       record.sharedMb, record.connectionType, record.ftpPort},
                      TOnlineUsers::NickMatch::IgnoreCase);
    }
    Q_EMIT onlineUsersChanged();
    return true;
}

bool TUdpListenSocket::handleSearchRequest(const Frame &frame, const QHostAddress &source)
{
    const std::optional<SearchRequest> request = decodeSearchRequest(frame);
    if (!request || source.isNull()) {
        ++counters_.malformed;
        return false;
    }
    if (!search_)
        return true;
    const QList<QByteArray> lines =
        search_(request->query, request->minFrequency, request->minBitrate);
    // The first line is our identity; without a song line the asker gets no answer.
    if (lines.size() > 1 && answerer_)
        answerer_->AnswerClientSearch(source, lines);
    return true;
}
