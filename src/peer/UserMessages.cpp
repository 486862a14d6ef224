/*
 * Sends "own nick|text" to a user found by exact nick, and screens arriving message texts before
 * they open a window. An arriving text is split at its first "|" and matched against the on-line
 * users at the source's IPv4 address, then passed on as messageArrived() under the table's nick.
 * It is refused when the sender already has MaxOpenPerSender windows open or the shared new-window
 * limit is spent. open_ counts windows per nick and only windowClosed() lowers it, so every window
 * that messageArrived() opens must report its closing or that sender stays blocked.
 */
#include "peer/UserMessages.h"

#include "core/ErrorLog.h"
#include "peer/ClientsReport.h"
#include "peer/OnlineUsers.h"


namespace {
// The single key of the new-window limiter: all senders draw on one budget, not one each.
const QString AllSenders = QStringLiteral("all");
} // namespace

UserMessages::UserMessages(OnlineUsers &users, TClientsReport &sender, RunState &state, QObject *parent)
    : QObject(parent), users_(users), sender_(sender), state_(state),
      newWindows_(NewWindowsPerSecond, NewWindowsBurst, 1), nowMs_(monotonicMs)
{
}

QByteArray UserMessages::payloadOf(const QString &text) const
{
    return state_.profile.nickName.toUtf8() + '|' + text.toUtf8();
}

bool UserMessages::fits(const QString &text) const
{
    // The limit is in UTF-8 bytes of the whole payload, own nick and "|" included, so non-ASCII
    // text reaches it with fewer characters.
    return payloadOf(text).size() <= TClientsReport::MaxMessagePayload;
}

UserMessages::Sent UserMessages::SendMessageToOtherUser(const QString &nick, const QString &text)
{
    return guarded("SendMessageToOtherUser", [&] {
        // The checks run in this order, so a text that is too long reports TooLong even when the
        // user is off line.
        if (!state_.profile.isComplete())
            return Sent::ProfileIncomplete;
        if (!fits(text))
            return Sent::TooLong;
        const FtpSitePtr user = users_.find(nick, OnlineUsers::NickMatch::Exact);
        if (!user)
            return Sent::UserOffline;
        // The address is copied out under the table's lock; the send itself happens after the lock
        // is released.
        const QString address = users_.withLock([&](const QList<FtpSitePtr> &) { return user->Address; });
        sender_.SendMessage(QHostAddress(address), payloadOf(text));
        return Sent::Yes;
    });
}

void UserMessages::takeIncoming(const QByteArray &text, const QHostAddress &source)
{
    guarded("UdpListen/WSocketError", [&] {
        const QString message = QString::fromUtf8(text);
        // Only the first "|" splits: "bob|a|b" gives claimed "bob" and body "a|b". Without a "|"
        // the whole text is the body and the first user at the address is named.
        const qsizetype bar = message.indexOf(QLatin1Char('|'));
        const QString claimed = bar < 0 ? QString() : message.left(bar);
        const QString body = bar < 0 ? message : message.mid(bar + 1);
        // The sender is whoever is on line at the source address: the claimed nick when it is
        // one of them, else the first.
        const QString address = QHostAddress(source.toIPv4Address()).toString();
        const QString nick = users_.withLock([&](const QList<FtpSitePtr> &sites) {
            QString first;
            for (const FtpSitePtr &site : sites) {
                if (site->Address != address)
                    continue;
                if (site->Nick.compare(claimed, Qt::CaseInsensitive) == 0)
                    return site->Nick;
                if (first.isEmpty())
                    first = site->Nick;
            }
            return first;
        });
        if (nick.isEmpty()) {
            ++strangers_;
            return;
        }
        // The per-sender cap is checked first, so a sender already at its cap uses no token of the
        // shared limit.
        if (open_.value(nick) >= MaxOpenPerSender || !newWindows_.allow(AllSenders, 1, nowMs_())) {
            ++flood_;
            return;
        }
        ++open_[nick];
        Q_EMIT messageArrived(nick, body);
    });
}

void UserMessages::windowClosed(const QString &nick)
{
    auto it = open_.find(nick);
    // A nick reaching zero is erased, so open_ holds only senders with windows open; a close for a
    // nick with none open changes nothing.
    if (it != open_.end() && --it.value() <= 0)
        open_.erase(it);
}
