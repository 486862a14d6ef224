#pragma once

#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <functional>

class QUdpSocket;
class TClientsReport;
class TOnlineUsers;

namespace Datagrams {
struct Frame;
}

// The shared-song database's answer to a peer's query: our identity line first, then the
// matching song lines, as stored (TLocalSongs::Search).
using SearchFunction = std::function<QList<QByteArray>(const QByteArray &query, int minFrequency,
                                                       int minBitrate)>;

// The listener on the peer port: checks each datagram's length and dispatches it by kind.
// User-list changes (kinds 1, 2, 6) are taken only from the user server of the session.
class TUdpListenSocket : public QObject
{
    Q_OBJECT

public:
    TUdpListenSocket(TOnlineUsers &users, SearchFunction search, TClientsReport *answerer,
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
    };
    const Counters &counters() const { return counters_; }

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
    void WSocketError();
    bool fromUserServer(const QHostAddress &source) const;
    bool dispatch(const Datagrams::Frame &frame, const QHostAddress &source);
    bool handleUserGone(const Datagrams::Frame &frame);
    bool handleUserOnline(const Datagrams::Frame &frame, const QHostAddress &source);
    bool handleUserList(const Datagrams::Frame &frame);
    bool handleSearchRequest(const Datagrams::Frame &frame, const QHostAddress &source);

    TOnlineUsers &users_;
    SearchFunction search_;
    TClientsReport *answerer_;
    QUdpSocket *socket_ = nullptr;
    QHostAddress userServer_;
    Counters counters_;
};
