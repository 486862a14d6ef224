/*
 * Sends the UDP traffic of peer search: a search request spread over passes to randomly chosen
 * users, single user messages, and answers to other peers' searches, limited by two token buckets,
 * one per asking address and one shared by all. Each send binds a fresh socket to bindAddress_ on
 * a free port, and a bind or send error is thrown as Failure inside guarded(). The clock is
 * replaceable through setClock.
 */
#include "peer/ClientsReport.h"

#include "core/ErrorLog.h"
#include "peer/Datagrams.h"

#include <algorithm>

#include <QUdpSocket>

namespace {
// The key of the one bucket that every answer spends from.
const QString Everybody;
} // namespace

TClientsReport::TClientsReport(const QHostAddress &bindAddress, quint16 peerPort, QObject *parent)
    : QObject(parent), bindAddress_(bindAddress), peerPort_(peerPort),
      answerLimit_(DefaultAnswerBytesPerSecond, DefaultAnswerBurstBytes),
      totalAnswerLimit_(DefaultTotalAnswerBytesPerSecond, DefaultTotalAnswerBurstBytes, 1),
      nowMs_(monotonicMs), random_(clockSeededRandom())
{
    searchTimer_.setObjectName(QStringLiteral("SearchClientsTimer"));
    searchTimer_.setSingleShot(true);
    connect(&searchTimer_, &QTimer::timeout, this, &TClientsReport::sendSearchPass);
}

void TClientsReport::SearchClients(const QList<FtpSitePtr> &users, const QByteArray &query, int minKHz, int minKbps,
                                   int minSpeed)
{
    guarded("UdpSend/SearchClients", [&] {
        request_ = Datagrams::encodeSearchRequest(minKHz, minKbps, query);
        minSpeed_ = minSpeed;
        PendingUsers = users;
        // The first pass waits FirstPassMs on the timer; a new call replaces the query, speed
        // floor and pending users of any search under way.
        searchTimer_.start(FirstPassMs);
    });
}

void TClientsReport::sendSearchPass()
{
    guarded("UdpSend/SearchClientsTimer", [&] {
        searchTimer_.stop();
        // With no resultsFull_ callback set, this check never ends the search.
        if (resultsFull_ && resultsFull_())
            return; // the search is over
        const QString ownNick = ownNick_ ? ownNick_() : QString();
        QUdpSocket socket;
        if (!socket.bind(bindAddress_, 0))
            throw Failure(QStringLiteral("cannot bind %1: %2").arg(bindAddress_.toString(), socket.errorString()));
        // Each pass takes up to RequestsPerPass users at random out of PendingUsers, removing them
        // so nobody is asked twice; a skipped user (own nick or ConnectionType below minSpeed_)
        // still uses up one request of the pass.
        for (int pass = 0; pass < RequestsPerPass && !PendingUsers.isEmpty(); ++pass) {
            const FtpSitePtr user = PendingUsers.takeAt(random_(int(PendingUsers.size())));
            if (user->Nick == ownNick || user->ConnectionType < minSpeed_)
                continue;
            const QHostAddress address(user->Address);
            // A failed send ends the pass, and the search: the timer is not armed again.
            if (socket.writeDatagram(request_, address, peerPort_) != request_.size())
                throw Failure(QStringLiteral("cannot ask %1: %2").arg(user->Address, socket.errorString()));
            ++requests_;
            Q_EMIT requestSent(address);
        }
        searchTimer_.start(PassIntervalMs);
        Q_EMIT passSent();
    });
}

void TClientsReport::stopSearch() { searchTimer_.stop(); }

bool TClientsReport::SendMessage(const QHostAddress &address, const QByteArray &payload)
{
    return guarded("UdpSend/SendMessage", [&] {
        // The size is checked on the payload, before encodeFrame adds its framing.
        if (payload.size() > MaxMessagePayload)
            throw Failure(QStringLiteral("a message of %1 bytes does not fit one datagram").arg(payload.size()));
        const QByteArray datagram = Datagrams::encodeFrame(Datagrams::Kind::UserMessage, payload);
        QUdpSocket socket;
        if (!socket.bind(bindAddress_, 0))
            throw Failure(QStringLiteral("cannot bind %1: %2").arg(bindAddress_.toString(), socket.errorString()));
        if (socket.writeDatagram(datagram, address, peerPort_) != datagram.size())
            throw Failure(QStringLiteral("cannot send to %1: %2").arg(address.toString(), socket.errorString()));
        return true;
    });
}

void TClientsReport::setAnswerRateLimit(double bytesPerSecond, double burstBytes)
{
    // A new limiter starts every bucket afresh, so earlier spending is forgotten.
    answerLimit_ = PerAddressRateLimiter(bytesPerSecond, burstBytes);
}

void TClientsReport::setTotalAnswerRateLimit(double bytesPerSecond, double burstBytes)
{
    totalAnswerLimit_ = PerAddressRateLimiter(bytesPerSecond, burstBytes, 1);
}

double TClientsReport::answerBudget(const QHostAddress &address)
{
    const qint64 now = nowMs_();
    // The budget is the smaller allowance: 3000 bytes left for this address and 1200 in total
    // gives 1200.
    return std::min(answerLimit_.available(address.toString(), now),
                    totalAnswerLimit_.available(Everybody, now));
}

void TClientsReport::setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

void TClientsReport::AnswerClientSearch(const QHostAddress &address, const QList<QByteArray> &lines)
{
    guarded("UdpSend/AnswerClientSearch", [&] {
        const QList<QByteArray> datagrams = Datagrams::packSearchAnswer(lines);
        // With nothing to send, no socket is bound.
        if (datagrams.isEmpty())
            return;
        QUdpSocket socket;
        if (!socket.bind(bindAddress_, 0))
            throw Failure(QStringLiteral("cannot bind %1: %2")
                              .arg(bindAddress_.toString(), socket.errorString()));
        const QString key = address.toString();
        for (const QByteArray &datagram : datagrams) {
            const qint64 now = nowMs_();
            const double size = double(datagram.size());
            // Both allowances must hold the datagram before either is charged.
            if (answerLimit_.available(key, now) < size
                || totalAnswerLimit_.available(Everybody, now) < size) {
                ++dropped_;
                continue;
            }
            answerLimit_.allow(key, size, now);
            totalAnswerLimit_.allow(Everybody, size, now);
            // Both allowances are charged before the send, so a failed send still spends them and
            // ends the answer by throwing.
            if (socket.writeDatagram(datagram, address, peerPort_) != datagram.size())
                throw Failure(QStringLiteral("cannot answer %1: %2")
                                  .arg(key, socket.errorString()));
            ++sent_;
        }
    });
}
