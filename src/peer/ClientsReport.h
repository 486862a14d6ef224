#pragma once

#include "core/Random.h"
#include "peer/FtpSite.h"
#include "peer/RateLimiter.h"

#include <QHostAddress>
#include <QObject>
#include <QByteArray>
#include <QList>
#include <QTimer>

#include <functional>

// Datagrams from this client to other clients' listeners: the requests of a peer search, paced
// by a timer, the answers to other users' searches, and user messages.
class TClientsReport : public QObject
{
    Q_OBJECT

public:
    // Answers are capped per asking address: a forged source must not turn us into an
    // amplifier against a third party. The default allows a burst of 16 KB, then 4 KB/s.
    static constexpr double DefaultAnswerBytesPerSecond = 4096;
    static constexpr double DefaultAnswerBurstBytes = 16384;
    // And in all: many forged sources together get no more than this.
    static constexpr double DefaultTotalAnswerBytesPerSecond = 65536;
    static constexpr double DefaultTotalAnswerBurstBytes = 131072;

    explicit TClientsReport(const QHostAddress &bindAddress,
                            quint16 peerPort = 3593, QObject *parent = nullptr);

    // Sends the answer to a search: `lines` holds our identity line first, then the matching
    // song lines, packed into datagrams of at most 512 bytes to `address` at the peer port.
    // Datagrams beyond the address's allowance are dropped and counted.
    void AnswerClientSearch(const QHostAddress &address, const QList<QByteArray> &lines);

    // --- Asking: a search goes to every user on line, 100 at a time --------------------------
    static constexpr int RequestsPerPass = 100;
    static constexpr int FirstPassMs = 1;
    static constexpr int PassIntervalMs = 10000;

    // Prepares the search and starts the sending: the floors as chosen (kHz, kbit/s), the
    // lowest connection type to ask, and every user on line as pending.
    void SearchClients(const QList<FtpSitePtr> &users, const QByteArray &query, int minKHz, int minKbps,
                       int minSpeed);
    // One pass: stops when `resultsFull` says so; otherwise asks up to 100 pending users picked
    // at random (never the own nick, nobody below the speed floor), then waits 10 s.
    void sendSearchPass();
    // "S&top": no further requests; answers still arriving are still taken.
    void stopSearch();
    bool isSearching() const { return searchTimer_.isActive(); }
    int pendingCount() const { return int(PendingUsers.size()); }
    QTimer &searchTimer() { return searchTimer_; }

    void setOwnNick(std::function<QString()> ownNick) { ownNick_ = std::move(ownNick); }
    void setResultsFull(std::function<bool()> full) { resultsFull_ = std::move(full); }
    void setRandom(RandomSource random) { random_ = std::move(random); }

    // --- User messages -----------------------------------------------------------------------
    // The most a message's payload (own nick, "|", text) may hold.
    static constexpr int MaxMessagePayload = 9021;
    // Sends `payload` as one message datagram to `address`; false (logged) when it cannot.
    bool SendMessage(const QHostAddress &address, const QByteArray &payload);
    // The bytes of answers `address` could be sent now, under its own cap and the total one.
    // The listener asks before it searches: an asker with no allowance left costs no search.
    double answerBudget(const QHostAddress &address);

    void setAnswerRateLimit(double bytesPerSecond, double burstBytes);
    void setTotalAnswerRateLimit(double bytesPerSecond, double burstBytes);
    // The monotonic clock of the rate cap (milliseconds); tests set their own.
    void setClock(std::function<qint64()> nowMs);

    qint64 sentAnswerDatagrams() const { return sent_; }
    qint64 droppedAnswerDatagrams() const { return dropped_; }
    qint64 sentRequests() const { return requests_; }

Q_SIGNALS:
    // A search request went to `address` (the trace and the tests follow the pacing).
    void requestSent(const QHostAddress &address);
    // A pass of the search is over (pendingCount() tells whether anyone is left to ask).
    void passSent();

private:
    QHostAddress bindAddress_;
    quint16 peerPort_;
    PerAddressRateLimiter answerLimit_;
    PerAddressRateLimiter totalAnswerLimit_; // one bucket for every asker together
    std::function<qint64()> nowMs_;
    qint64 sent_ = 0;
    qint64 dropped_ = 0;

    QTimer searchTimer_;
    QList<FtpSitePtr> PendingUsers;
    QByteArray request_;   // the whole datagram of the current search
    int minSpeed_ = 0;
    std::function<QString()> ownNick_;
    std::function<bool()> resultsFull_;
    RandomSource random_;
    qint64 requests_ = 0;
};
