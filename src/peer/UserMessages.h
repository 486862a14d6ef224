#pragma once

#include "core/RunState.h"
#include "peer/RateLimiter.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class TClientsReport;
class OnlineUsers;

// Short text messages between users on line: sending one to a user by nick, and taking the
// ones that arrive. A message names its sender only in its text, so an arriving message is
// shown only when it comes from the address of a user on line, under that user's nick from
// the table; and a flood cannot bury the desktop in windows: at most a few windows a sender
// at once, and a few new ones a second in all. What is refused is counted.
class UserMessages : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxOpenPerSender = 3;
    static constexpr double NewWindowsPerSecond = 2;
    static constexpr double NewWindowsBurst = 5;

    UserMessages(OnlineUsers &users, TClientsReport &sender, RunState &state, QObject *parent = nullptr);

    enum class Sent { Yes, ProfileIncomplete, UserOffline, TooLong };
    // Sends "own nick|text" to the first user on line whose nick is `nick` exactly. Nothing is
    // sent when the own profile is incomplete, the user went off line, or the text does not
    // fit one datagram (9021 bytes with the own nick and "|").
    Sent SendMessageToOtherUser(const QString &nick, const QString &text);
    // Whether "own nick|text" fits one message datagram.
    bool fits(const QString &text) const;

    // A message datagram's text ("nick|message") from `source` (the listener's kind 5).
    void takeIncoming(const QByteArray &text, const QHostAddress &source);
    // An incoming window of `nick` was closed.
    void windowClosed(const QString &nick);

    qint64 refusedStrangers() const { return strangers_; }
    qint64 refusedFlood() const { return flood_; }
    // The monotonic clock of the window limits (milliseconds); tests set their own.
    void setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

Q_SIGNALS:
    // Open an incoming window from `nick` showing `message`.
    void messageArrived(const QString &nick, const QString &message);

private:
    QByteArray payloadOf(const QString &text) const;

    OnlineUsers &users_;
    TClientsReport &sender_;
    RunState &state_;
    QHash<QString, int> open_;
    PerAddressRateLimiter newWindows_;
    std::function<qint64()> nowMs_;
    qint64 strangers_ = 0;
    qint64 flood_ = 0;
};
