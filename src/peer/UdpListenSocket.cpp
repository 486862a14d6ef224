/*
 * Receives UDP datagrams, decodes each frame and dispatches it by kind. User-table updates are
 * taken only from the user server's address. Search requests are answered within the answerer's
 * traffic budget and within two token-bucket limits, one per source address and one in total.
 * Search answers and messages are passed on as signals. Each datagram is handled inside guarded(),
 * and counters record malformed, refused and accepted frames.
 */
#include "peer/UdpListenSocket.h"

#include "core/ErrorLog.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/NetworkAddresses.h"
#include "peer/OnlineUsers.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

using namespace Datagrams;

namespace {
// The key of the one bucket that every search spends from.
const QString Everybody;
} // namespace

TUdpListenSocket::TUdpListenSocket(OnlineUsers &users, LimitedSearchFunction search,
                                   TClientsReport *answerer, QObject *parent)
    : QObject(parent), users_(users), search_(std::move(search)), answerer_(answerer),
      searchesPerSource_(DefaultSearchesPerSecondPerSource, DefaultSearchBurstPerSource),
      searchesInAll_(DefaultSearchesPerSecond, DefaultSearchBurst, 1), nowMs_(monotonicMs)
{
}

TUdpListenSocket::TUdpListenSocket(OnlineUsers &users, SearchFunction search,
                                   TClientsReport *answerer, QObject *parent)
    : TUdpListenSocket(users, cutToLimit(std::move(search)), answerer, parent)
{
}

LimitedSearchFunction TUdpListenSocket::cutToLimit(SearchFunction search)
{
    if (!search)
        return {};
    return [search = std::move(search)](const QByteArray &query, int minFrequency, int minBitrate,
                                        int maxLines) {
        QList<QByteArray> lines = search(query, minFrequency, minBitrate);
        // The limit counts song lines, and the identity line comes on top: maxLines 3 keeps at
        // most 4 lines, and a negative maxLines keeps them all.
        if (maxLines >= 0 && lines.size() > maxLines + 1)
            lines.resize(maxLines + 1); // the identity line and maxLines song lines
        return lines;
    };
}

void TUdpListenSocket::setSearchRateLimits(double perSourcePerSecond, double perSourceBurst,
                                           double totalPerSecond, double totalBurst)
{
    searchesPerSource_ = PerAddressRateLimiter(perSourcePerSecond, perSourceBurst);
    // Replacing the limiters drops every bucket, so all sources start again with a full burst.
    searchesInAll_ = PerAddressRateLimiter(totalPerSecond, totalBurst, 1);
}

void TUdpListenSocket::setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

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
        // The old socket is replaced only after the new one has bound, so a failed bind leaves the
        // old one listening.
        delete socket_;
        socket_ = socket;
        connect(socket_, &QUdpSocket::readyRead, this, &TUdpListenSocket::receivePendingDatagrams);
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

// The receive loop: data arrived on the socket (its failures are logged as "UdpListen/WSocketError").
void TUdpListenSocket::receivePendingDatagrams()
{
    // At most DatagramsPerEvent datagrams are read per call, so one burst cannot hold the event
    // loop here; the rest stay queued in the socket. socket_ is rechecked on each pass.
    for (int handled = 0; handled < DatagramsPerEvent && socket_ && socket_->hasPendingDatagrams();
         ++handled) {
        // A datagram longer than MaxDatagramSize is cut to that size.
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
        // The source and userServer_ both pass through asIPv4, so they are compared in the same
        // form.
        if (dispatch(*frame, asIPv4(source)))
            ++counters_.accepted;
    });
}

bool TUdpListenSocket::fromUserServer(const QHostAddress &source) const
{
    // Until setUserServerAddress is called, no source counts as the server, so every table update
    // is refused.
    return !userServer_.isNull() && source == userServer_;
}

bool TUdpListenSocket::dispatch(const Frame &frame, const QHostAddress &source)
{
    // A kind byte outside the enumeration matches no case and reaches the malformed count below.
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
    // This is emitted once after all the nicks, even when none of them was in the table.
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
    // The address stored is the datagram's source, not one carried in the frame, and the nick must
    // match exactly.
    users_.upsert({user->nick, source.toString(), user->sharedFiles, user->sharedMb,
                   user->connectionType, user->ftpPort},
                  OnlineUsers::NickMatch::Exact);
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
    // This is emitted before any record is applied, so the list counts as arrived even when a
    // record below throws.
    Q_EMIT userListReceived();
    for (const UserRecord &record : *records) {
        if (record.connectionType < 0) {
            // Records before this one stay applied; the list is redrawn with them.
            Q_EMIT onlineUsersChanged();
            throw Failure(QStringLiteral("user list record of %1 has no connection type digit")
                              .arg(record.nick));
        }
        // Unlike UserOnline, list records carry their own addresses and match nicks regardless of
        // case.
        users_.upsert({record.nick, ipv4Text(record.address), record.sharedFiles,
                       record.sharedMb, record.connectionType, record.ftpPort},
                      OnlineUsers::NickMatch::IgnoreCase);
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
    // Without a way to answer, a search would be work for nobody.
    if (!search_ || !answerer_)
        return true;
    // Zero means over budget or over rate; the request is then not counted as accepted.
    const int maxLines = searchAllowance(source);
    if (maxLines == 0)
        return false;
    ++counters_.searches;
    const QList<QByteArray> lines =
        search_(request->query, request->minFrequency, request->minBitrate, maxLines);
    // The first line is our identity; without a song line the asker gets no answer.
    if (lines.size() > 1 && answerer_)
        answerer_->AnswerClientSearch(source, lines);
    return true;
}

int TUdpListenSocket::searchAllowance(const QHostAddress &source)
{
    const double budget = answerer_->answerBudget(source);
    // Example: a budget of 1000 and a ShortestAnswerLine of 50 give 20 lines. The 1e6 cap keeps
    // the conversion to int in range.
    const int maxLines = int(std::min(budget / ShortestAnswerLine, 1e6));
    // A budget below one largest answer refuses the search before any rate tokens are looked at.
    if (budget < MaxAnswerSize) {
        ++counters_.searchesOverBudget;
        return 0;
    }
    const qint64 now = nowMs_();
    const QString key = source.toString();
    // Both limits are checked before either is spent, so a search refused by one takes no token
    // from the other.
    if (searchesPerSource_.available(key, now) < 1 || searchesInAll_.available(Everybody, now) < 1) {
        ++counters_.searchesOverRate;
        return 0;
    }
    // These calls succeed, because available just showed at least one token at the same moment.
    searchesPerSource_.allow(key, 1, now);
    searchesInAll_.allow(Everybody, 1, now);
    return maxLines;
}
