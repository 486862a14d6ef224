#pragma once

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

// The chat's sign-on: keeps the user signed on to a server of "servers.ini" under the profile's
// nick name, in the home channel, without any action of the user. It owns the IRC client, the
// watchdog, the channel list the chooser offers, the word list of the filter and the channel the
// command line talks to. What is shown is the chat page's; it hears the lines through the signals.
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
    // Colours of chat lines (red in the low byte, as the page's colour table has them).
    static constexpr quint32 Black = 0x000000;
    static constexpr quint32 Green = 0x008000;
    static constexpr quint32 Blue = 0xFF0000;
    enum Pane { SystemPane = 1, MessagePane = 2 };

    explicit ChatSession(Parts parts, QObject *parent = nullptr);
    ~ChatSession() override;

    IrcClient &client() { return client_; }
    const IrcClient &client() const { return client_; }
    QString HomeChannel() const { return HomeChannel_; }
    QString CurrentChannel() const { return CurrentChannel_; }
    void setCurrentChannel(const QString &channel) { CurrentChannel_ = channel; }
    QStringList ServerList() const { return ServerList_; }
    // The channels the chooser offers.
    QStringList channelList() const { return channelList_; }
    QString chosenServer() const { return chosenServer_; }
    int ChatTimeOutCount() const { return ChatTimeOutCount_; }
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

    void StartUpChatServer();
    void InitializeChatSettings();
    void DownloadChatChannelList();
    void ReadServerList();
    void LoginToChatServer();
    void TimerChatTimeOutTimer();
    void RegistrationSucceded();
    void RegistrationFailed();
    // The SOCKS server of the proxy settings, when they switch it on, for the next sign-on.
    void useSocksProxy(const ProxySettings &proxy);

    // Says `text` to `channel` as the user; the page shows it as the user's own line. False
    // when nothing was sent (the client reports why).
    bool sayToChannel(const QString &channel, const QString &text);

    static QString channelListPath() { return QStringLiteral("/channels.txt"); }
    // Said once per connection when the server talks faster than its lines can be shown.
    static QString linesDroppedText()
    {
        return QStringLiteral("*** The server sends faster than the chat can show: older lines were left out.");
    }

Q_SIGNALS:
    // A line for a pane of a channel's tab (tag: Pane), in a colour of the table above.
    void displayLine(const QString &channel, const QString &text, int tag, quint32 colour);
    // A line of the hidden status log.
    void memoLine(const QString &line);
    // A message box for the user ("Registration of nick name succeeded").
    void notice(const QString &text);
    // The home channel wants a tab (every start-up adds one).
    void channelTabWanted(const QString &channel);
    void channelListChanged(const QStringList &channels);
    // The user said `text` to `channel`.
    void saidToChannel(const QString &channel, const QString &nick, const QString &text);
    // A sign-on went out to `server` (for tests and the trace).
    void signingOn(const QString &server);
    // The chat signs on again after `delayMs` (0: at once), as the back-off says.
    void signOnScheduled(int delayMs);
    // A channel-list download ended: whether the list was taken.
    void channelListDownloaded(bool taken);

private:
    void GetPageRequestDone(QNetworkReply *reply);
    void setChannelList(const QStringList &channels);
    // After a disconnection, the server ending the session or the watchdog's expiry: sign on
    // now, or after the back-off.
    void signOnAgain();
    void showLinesDropped();
    void ircClientConnect();
    void ircClientDisconnect();
    void ircClientError(const IrcUser &user, int numeric, const QString &error);
    void ircClientSystem(const IrcUser &user, const QString &command, const QString &content);
    void ircClientRaw(const IrcUser &user, const QString &command, const QString &content);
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
    QString HomeChannel_;
    QString CurrentChannel_;
    QString chosenServer_;
    QString chosenPort_;
    int ChatTimeOutCount_ = 0;
};
