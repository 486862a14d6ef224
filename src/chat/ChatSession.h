#pragma once

#include "chat/ChannelTabs.h"
#include "chat/ReconnectBackOff.h"
#include "core/Random.h"
#include "engines/irc/IrcClient.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class IniSettings;
class QNetworkAccessManager;
class QNetworkReply;
struct ProxySettings;
struct RunState;

// The chat's sign-on and state: keeps the user signed on to a server of "servers.ini" under the
// profile's nick name, in the home channel, without any action of the user. It owns the IRC
// client, the watchdog, the channel list the chooser offers, the word list of the filter and the
// channel tabs with their nick lists and the channel the command line talks to, which it keeps
// up to date from the client's events. What is shown, and how, is the chat page's: it hears the
// client's events and the signals below.
class ChatSession : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        IniSettings &settings;
        RunState &state;
        RandomSource random;
        QString programFolder; // holds "servers.ini", "channels.txt" and "uglywords.txt"
    };
    explicit ChatSession(Parts parts, QObject *parent = nullptr);
    ~ChatSession() override;

    IrcClient &client() { return client_; }
    const IrcClient &client() const { return client_; }
    QString homeChannel() const { return HomeChannel_; }
    // The channel tabs, their nick lists and the channel the command line talks to.
    ChannelTabs &channels() { return channels_; }
    const ChannelTabs &channels() const { return channels_; }
    QString currentChannel() const { return channels_.currentChannel(); }
    QStringList serverList() const { return ServerList_; }
    // The channels the chooser offers.
    QStringList channelList() const { return channelList_; }
    QString chosenServer() const { return chosenServer_; }
    int timeOutCount() const { return ChatTimeOutCount_; }
    bool started() const { return TimerChatTimeOut.isActive(); }
    // Whether a sign-on waits out the back-off.
    bool signOnPending() const { return delayedSignOn_.isActive(); }
    const ChatReconnectBackOff &backOff() const { return backOff_; }
    // How long a welcomed session must last before the back-off starts its count again.
    static constexpr int DefaultSessionHoldMs = 60 * 1000;
    void setSessionHoldMs(int ms) { sessionHeld_.setInterval(ms); }
    void setBackOffFirstDelayMs(int ms) { backOff_.setFirstDelayMs(ms); }
    QTimer &watchdog() { return TimerChatTimeOut; }

    // The word list of the filter ("uglywords.txt").
    void LoadUglyWords();
    // Whether another user's channel message may be shown; may lower-case it.
    bool messagePasses(QString &content) const;

    // Prepares the sign-on (nick, proxy, lists, the home channel's tab) and signs on.
    void StartUpChatServer();
    void InitializeChatSettings();
    void DownloadChatChannelList();
    void ReadServerList();
    // Signs on to a server drawn from the list, now.
    void LoginToChatServer();
    // The SOCKS server of the proxy settings, when they switch it on, for the next sign-on.
    void useSocksProxy(const ProxySettings &proxy);

    // Says `text` to `channel` as the user; the page shows it as the user's own line. False
    // when nothing was sent (the client reports why).
    bool sayToChannel(const QString &channel, const QString &text);

    static QString channelListPath() { return QStringLiteral("/channels.txt"); }

Q_SIGNALS:
    // A line of the hidden status log.
    void memoLine(const QString &line);
    // A message box for the user ("Registration of nick name succeeded").
    void notice(const QString &text);
    void channelListChanged(const QStringList &channels);
    // The user said `text` to `channel`.
    void saidToChannel(const QString &channel, const QString &nick, const QString &text);
    // A sign-on goes out to `server`.
    void signingOn(const QString &server);
    // The server refused the sign-on before welcoming us (its ERROR or error reply), or the
    // connection failed: `reason` as it was given. Once per sign-on.
    void signOnRefused(const QString &reason);
    // The server sent faster than its lines were handled: older lines were left out; `channel`
    // is where the user looks (the current channel, else the home channel). Once per connection.
    void linesLeftOut(const QString &channel);
    // `nick` quit the server: it was taken from the nick list of each of `channels` (a channel
    // twice when it stood there as a plain entry and as an operator).
    void userQuitChannels(const QString &nick, const QStringList &channels);
    // The chat signs on again after `delayMs` (0: at once), as the back-off says.
    void signOnScheduled(int delayMs);
    // A channel-list download ended: whether the list was taken.
    void channelListDownloaded(bool taken);

private:
    void takeChannelList(QNetworkReply *reply);
    void setChannelList(const QStringList &channels);
    // The watchdog's tick: logs the client's state and signs on again after ten ticks without a
    // connection.
    void checkConnection();
    // After a disconnection, the server ending the session or the watchdog's expiry: sign on
    // now, or after the back-off.
    void signOnAgain();
    void reportLinesDropped();
    void reportRegistrationSucceeded();
    void reportRegistrationFailed();
    // What the client's events do to the log and the sign-on.
    void logConnection();
    void signOnAfterDisconnection();
    // Says once per sign-on why it failed, unless the server welcomed us already.
    void reportSignOnRefused(const QString &reason);
    void logError(const IrcUser &user, int numeric, const QString &error);
    void takeServerInfo(const IrcUser &user, const QString &command, const QString &content);
    void watchRegistrationNotices(const IrcUser &user, const QString &command, const QString &content);
    // What the client's events do to the channel tabs' state.
    void followOwnJoin(const QString &channel);
    void addJoinedUser(const IrcUser &user, const QString &channel);
    void removePartedUser(const IrcUser &user, const QString &channel);
    void removeQuitUser(const IrcUser &user);
    void addListedNicks(const QString &channel, const QStringList &nicks);
    QString stateWord() const;

    Parts p_;
    IrcClient client_;
    ChatReconnectBackOff backOff_;
    QTimer TimerChatTimeOut;
    QTimer delayedSignOn_;
    QTimer sessionHeld_; // runs from a welcome; at its end the session counts as working
    QNetworkAccessManager *network_ = nullptr;
    QStringList uglyWords_;
    QStringList ServerList_;
    QStringList channelList_;
    ChannelTabs channels_;
    QString HomeChannel_;
    QString chosenServer_;
    QString chosenPort_;
    int ChatTimeOutCount_ = 0;
    // A sign-on went out and neither a welcome nor a refusal has come back yet.
    bool signOnUnanswered_ = false;
};
