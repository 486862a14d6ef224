#pragma once

#include "peer/RateLimiter.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <functional>

class QUdpSocket;
class TClientsReport;
class OnlineUsers;

namespace Datagrams {
struct Frame;
}

// The shared-song database's answer to a peer's query: our identity line first, then the
// matching song lines, as stored (TLocalSongs::Search).
using SearchFunction = std::function<QList<QByteArray>(const QByteArray &query, int minFrequency,
                                                       int minBitrate)>;
// The same answer with at most `maxLines` song lines: a search that stops there costs no more
// than the asker can be sent. A SearchFunction's answer is cut to that afterwards.
using LimitedSearchFunction = std::function<QList<QByteArray>(
    const QByteArray &query, int minFrequency, int minBitrate, int maxLines)>;

// The listener on the peer port: checks each datagram's length and dispatches it by kind.
// User-list changes (kinds 1, 2, 6) are taken only from the user server of the session.
//
// Searches are refused before they cost anything but a look-up: when the asker's answer
// allowance (TClientsReport::answerBudget) is spent, and beyond a few requests a second per
// source and a few dozen in all. A search that runs builds no more lines than the allowance
// can carry. Everything refused is counted.
class TUdpListenSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr double DefaultSearchesPerSecondPerSource = 2;
    static constexpr double DefaultSearchBurstPerSource = 5;
    static constexpr double DefaultSearchesPerSecond = 20;
    static constexpr double DefaultSearchBurst = 40;
    // The shortest song line an answer can hold, with its CR ("a.mp3", size, bit rate,
    // frequency, "Mono"): an allowance of n bytes carries at most n / 21 lines. An asker is
    // searched for only while its allowance holds a full answer datagram.
    static constexpr int ShortestAnswerLine = 21;
    // Datagrams handled per arrival event, so that a flood cannot keep the event loop (and the
    // file server on it) from other work; the rest wait in the socket for the next turn.
    static constexpr int DatagramsPerEvent = 64;

    TUdpListenSocket(OnlineUsers &users, LimitedSearchFunction search, TClientsReport *answerer,
                     QObject *parent = nullptr);
    TUdpListenSocket(OnlineUsers &users, SearchFunction search, TClientsReport *answerer,
                     QObject *parent = nullptr);

    // Binds `bindAddress` at `port` and starts listening; false (logged) when it cannot.
    bool Create(const QHostAddress &bindAddress, quint16 port = 3593);
    bool isListening() const;

    // Handles one received datagram as if it had come from `source`.
    void handleDatagram(const QByteArray &datagram, const QHostAddress &source);

    struct Counters
    {
        qint64 accepted = 0;
        qint64 malformed = 0;      // length check or a kind's size rule failed, unknown kind
        qint64 notFromServer = 0;  // a user-list change from another address
        qint64 searches = 0;            // searches run
        qint64 searchesOverBudget = 0;  // refused: the asker's answer allowance was spent
        qint64 searchesOverRate = 0;    // refused: too many requests from the source or in all
    };
    const Counters &counters() const { return counters_; }

    void setSearchRateLimits(double perSourcePerSecond, double perSourceBurst,
                             double totalPerSecond, double totalBurst);
    // The monotonic clock of the request limits (milliseconds); tests set their own.
    void setClock(std::function<qint64()> nowMs);

public Q_SLOTS:
    // The user server's address as resolved for the session (TServerReport::serverResolved).
    void setUserServerAddress(const QHostAddress &address);

Q_SIGNALS:
    // A user list arrived: the sign-on watchdog stops, the status bar says so.
    void userListReceived();
    // The on-line table changed: redraw the list (OnlineUsersModel::UpdateOnlineUsers).
    void onlineUsersChanged();
    // Kind 4: the text of an answer to our search (bytes 3 to the end) and where it came from.
    void searchAnswerReceived(const QByteArray &text, const QHostAddress &source);
    // Kind 5: a message "nick|text" and where it came from.
    void userMessageReceived(const QByteArray &text, const QHostAddress &source);

private:
    static LimitedSearchFunction cutToLimit(SearchFunction search);
    // Takes the datagrams waiting on the socket, a bounded number per event, and handles each.
    void receivePendingDatagrams();
    bool fromUserServer(const QHostAddress &source) const;
    bool dispatch(const Datagrams::Frame &frame, const QHostAddress &source);
    bool handleUserGone(const Datagrams::Frame &frame);
    bool handleUserOnline(const Datagrams::Frame &frame, const QHostAddress &source);
    bool handleUserList(const Datagrams::Frame &frame);
    bool handleSearchRequest(const Datagrams::Frame &frame, const QHostAddress &source);
    // How many song lines a search for `source` may build now; 0 refuses it (counted).
    int searchAllowance(const QHostAddress &source);

    OnlineUsers &users_;
    LimitedSearchFunction search_;
    TClientsReport *answerer_;
    QUdpSocket *socket_ = nullptr;
    QHostAddress userServer_;
    PerAddressRateLimiter searchesPerSource_;
    PerAddressRateLimiter searchesInAll_;
    std::function<qint64()> nowMs_;
    Counters counters_;
};
