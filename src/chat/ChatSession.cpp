/*
 * Keeps the chat signed on without the user acting. StartUpChatServer reads the nick, proxy, saved
 * channels and server list, starts the watchdog, opens the home tab and signs on through
 * LoginToChatServer. Every lost session goes through signOnAgain, which asks the back-off for a
 * delay and signs on at once or through the single-shot delayedSignOn_ timer: a disconnection, an
 * ERROR or KILL whose text contains "discon", or ten watchdog ticks without a connection. A
 * welcome joins the home channel and starts sessionHeld_, whose expiry resets the back-off;
 * signOnUnanswered_ lets a refusal be reported once per sign-on. The client's join, part, quit and
 * names events keep channels_ up to date.
 */
#include "chat/ChatSession.h"

#include "chat/ChannelList.h"
#include "chat/ChatFilters.h"
#include "chat/ChatServers.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/ReplyBody.h"
#include "core/ProxySettings.h"
#include "core/RunState.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTextStream>

namespace {
// The watchdog counts ticks while not connected; the tick that takes the count past this value
// signs on again. At one tick a second, that is the tenth tick, about ten seconds.
constexpr int WatchdogTicksBeforeSignOn = 9;

// The lines of a text file; none when it cannot be read.
QStringList fileLines(const QString &path)
{
    // A missing or unreadable file gives an empty list, so the caller adds nothing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    QTextStream in(&file);
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}
} // namespace

// p_ is declared before backOff_, so p_.random is already moved in and valid when the back-off
// copies it.
ChatSession::ChatSession(Parts parts, QObject *parent)
    : QObject(parent), p_(std::move(parts)), backOff_(p_.random)
{
    // InitializeChatSettings replaces the nick and the alternative nick from the profile; the
    // other fields are kept for every sign-on.
    IrcSettings settings;
    settings.nick = QStringLiteral("Nick");
    settings.altNick = QStringLiteral("OtherNick");
    settings.password = QStringLiteral("w7p2qx");
    settings.userMode = QStringLiteral("+s");
    client_.setSettings(settings);

    TimerChatTimeOut.setObjectName(QStringLiteral("TimerChatTimeOut"));
    // One tick a second. Runs from InitializeChatSettings onward; LoginToChatServer restarts it
    // with each sign-on.
    TimerChatTimeOut.setInterval(1000);
    connect(&TimerChatTimeOut, &QTimer::timeout, this, &ChatSession::checkConnection);
    // One pending sign-on at a time: a new start replaces the wait, and signOnPending() reads
    // whether it is running.
    delayedSignOn_.setSingleShot(true);
    connect(&delayedSignOn_, &QTimer::timeout, this, &ChatSession::LoginToChatServer);
    // A server that welcomes us and hangs up at once must not start the count again each time.
    sessionHeld_.setSingleShot(true);
    sessionHeld_.setInterval(DefaultSessionHoldMs);
    connect(&sessionHeld_, &QTimer::timeout, this, [this] { backOff_.reset(); });

    // Made before any page hears the client: the state is up to date when the page shows an event.
    connect(&client_, &IrcClient::connected, this, &ChatSession::logConnection);
    connect(&client_, &IrcClient::disconnected, this, &ChatSession::signOnAfterDisconnection);
    connect(&client_, &IrcClient::error, this, &ChatSession::logError);
    connect(&client_, &IrcClient::system, this, &ChatSession::takeServerInfo);
    connect(&client_, &IrcClient::raw, this, &ChatSession::watchRegistrationNotices);
    connect(&client_, &IrcClient::linesDropped, this, &ChatSession::reportLinesDropped);
    connect(&client_, &IrcClient::joined, this, &ChatSession::followOwnJoin);
    connect(&client_, &IrcClient::userJoined, this, &ChatSession::addJoinedUser);
    connect(&client_, &IrcClient::userParted, this, &ChatSession::removePartedUser);
    connect(&client_, &IrcClient::userQuit, this, &ChatSession::removeQuitUser);
    connect(&client_, &IrcClient::namesListed, this, &ChatSession::addListedNicks);
}

ChatSession::~ChatSession() = default;

void ChatSession::LoadUglyWords()
{
    // The name is appended directly, so programFolder must end with a separator.
    uglyWords_ = ::LoadUglyWords(p_.programFolder + QStringLiteral("uglywords.txt"));
}

bool ChatSession::messagePasses(QString &content) const { return MessagePassedUglyWordFilter(uglyWords_, content); }

void ChatSession::StartUpChatServer()
{
    guarded("Chat/StartUpChatServer", [&] {
        InitializeChatSettings();
        LoginToChatServer();
    });
}

void ChatSession::InitializeChatSettings()
{
    guarded("Chat/InitializeChatSettings", [&] {
        // Appends the lines saved in channels.txt to the list already held and tells listeners. A
        // later download replaces the whole list.
        setChannelList(channelList_ + fileLines(p_.programFolder + QStringLiteral("channels.txt")));

        // The proxy is applied before the nick so the settings read back below already hold it.
        useSocksProxy(ProxySettings::read(p_.settings));
        IrcSettings settings = client_.settings();
        const QString nick = p_.state.profile.nickName;
        settings.nick = nick;
        settings.altNick = AlternativeNick(nick, p_.random);
        client_.setSettings(settings);

        // The download is asynchronous: takeChannelList replaces the list when the reply ends.
        DownloadChatChannelList();
        // The server list must be read before LoginToChatServer draws from it; StartUpChatServer
        // calls that right after this method.
        ReadServerList();
        TimerChatTimeOut.start();
        HomeChannel_ = QStringLiteral("#velmssoftware");
        // A sign-on again (the profile applied anew) keeps the tab there is.
        channels_.openTab(HomeChannel_);
    });
}

void ChatSession::useSocksProxy(const ProxySettings &proxy)
{
    // When the proxy is off, any SOCKS settings from before are left as they are.
    if (!proxy.useSocksProxy)
        return;
    IrcSettings settings = client_.settings();
    settings.socksServer = proxy.socksServer;
    // Port text that is not a number gives 0.
    settings.socksPort = proxy.socksPort.toUShort();
    client_.setSettings(settings);
}

void ChatSession::DownloadChatChannelList()
{
    guarded("DownloadChatChannelList", [&] {
        // The manager is made on the first download and reused; it is parented to the session.
        if (!network_)
            network_ = new QNetworkAccessManager(this);
        QNetworkRequest request(QUrl(HomeSite::address(p_.settings, channelListPath())));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // A reply that stalls for 30 s finishes with an error, so takeChannelList still runs.
        request.setTransferTimeout(30000);
        QNetworkReply *reply = network_->get(request);
        // More than a channel list may hold is no channel list: the rest is never read.
        ReplyBody::attach(reply, MaxChannelListBytes + 1);
        connect(reply, &QNetworkReply::finished, this, [this, reply] { takeChannelList(reply); });
    });
}

void ChatSession::takeChannelList(QNetworkReply *reply)
{
    // Scheduled first, so the reply is freed on every path, including a throw below.
    reply->deleteLater();
    guarded("GetPageRequestDone", [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The ReplyBody attached in DownloadChatChannelList holds the body, capped at one byte
        // over the limit.
        const QByteArray body = reply->findChild<ReplyBody *>()->bytes();
        // An error page, an empty answer or a failed request must not replace the user's list.
        const std::optional<QStringList> channels =
            reply->error() == QNetworkReply::NoError ? AcceptedChannelList(status, body) : std::nullopt;
        if (!channels) {
            qWarning("The channel list was not taken: %s (status %d)", qPrintable(reply->errorString()), status);
            ErrorLog(QStringLiteral("GetPageRequestDone"));
            Q_EMIT channelListDownloaded(false);
            return;
        }
        setChannelList(*channels);
        // QSaveFile writes to a temporary file and replaces channels.txt only on commit, so a
        // failed write keeps the old file. The list is applied in memory before this point; if the
        // write throws, channelListDownloaded(true) is not emitted.
        QSaveFile file(p_.programFolder + QStringLiteral("channels.txt"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            throw Failure(QStringLiteral("cannot write ") + file.fileName());
        // One channel per line with a final newline, the form fileLines reads back.
        file.write((channels->join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        if (!file.commit())
            throw Failure(QStringLiteral("cannot write ") + file.fileName());
        Q_EMIT channelListDownloaded(true);
    });
}

void ChatSession::setChannelList(const QStringList &channels)
{
    channelList_ = channels;
    Q_EMIT channelListChanged(channelList_);
}

void ChatSession::ReadServerList()
{
    // An absent file gives an empty list, and then LoginToChatServer keeps the server it had.
    ServerList_ = ::ReadServerList(p_.programFolder + QStringLiteral("servers.ini"));
}

void ChatSession::LoginToChatServer()
{
    guarded("Chat/LoginToChatServer", [&] {
        // A direct sign-on cancels any delayed one still waiting. It also stops the previous
        // session's hold, so that hold cannot reset the back-off.
        delayedSignOn_.stop();
        sessionHeld_.stop();
        client_.close();
        // A new sign-on gets the full ten ticks before the watchdog gives up on it.
        ChatTimeOutCount_ = 0;
        IrcSettings settings = client_.settings();
        // With no server drawn, the settings keep the previous host and port, or none before the
        // first draw.
        if (const std::optional<ChatServer> server = GetRandomServer(ServerList_, p_.random)) {
            chosenServer_ = server->host;
            chosenPort_ = server->port;
            settings.server = server->host;
            settings.port = server->portNumber();
            client_.setSettings(settings);
        }
        // Reports the host actually used, which may come from an earlier draw.
        Q_EMIT signingOn(settings.server);
        signOnUnanswered_ = true;
        // start() on a running timer restarts it, aligning the ticks with this sign-on.
        TimerChatTimeOut.start();
        client_.connectToServer();
    });
}

void ChatSession::signOnAgain()
{
    // A session that ends before its hold time does not reset the back-off.
    sessionHeld_.stop();
    const int delay = backOff_.nextDelayMs();
    Q_EMIT signOnScheduled(delay);
    // The first three attempts after a reset give 0 and sign on at once.
    if (delay == 0) {
        LoginToChatServer();
        return;
    }
    // The client is closed and the count cleared so the watchdog neither ticks against nor
    // interrupts the wait; checkConnection skips while delayedSignOn_ runs.
    client_.close();
    ChatTimeOutCount_ = 0;
    // Whole seconds, rounded down: 17500 ms shows as "17 s".
    Q_EMIT memoLine(QStringLiteral("*** Signing on again in %1 s").arg(delay / 1000));
    delayedSignOn_.start(delay);
}

QString ChatSession::stateWord() const
{
    // Disconnected falls through to the last return.
    switch (client_.state()) {
    case IrcClient::State::Connecting:
        return QStringLiteral("Connecting  :");
    case IrcClient::State::LoggingOn:
        return QStringLiteral("LoggingOn  :");
    case IrcClient::State::Connected:
        return QStringLiteral("Connected  :");
    case IrcClient::State::Disconnected:
        break;
    }
    return QStringLiteral("Disconnected  :");
}

void ChatSession::checkConnection()
{
    guarded("TimerChatTimeOutTimer", [&] {
        // Logged every tick, connected or not.
        Q_EMIT memoLine((TimerChatTimeOut.isActive() ? QStringLiteral("TimerChatTimeOut.Enabled  :")
                                                     : QStringLiteral("not TimerChatTimeOut.Enabled  :"))
                        + stateWord());
        // A sign-on that waits out the back-off is not counted against.
        if (signOnPending() || client_.state() == IrcClient::State::Connected)
            return;
        // Example: after a sign-on the count is 0; ticks one to nine raise it to 9, and the tenth
        // makes it 10, which is above 9 and signs on again.
        if (++ChatTimeOutCount_ > WatchdogTicksBeforeSignOn)
            signOnAgain();
    });
}

void ChatSession::reportRegistrationSucceeded()
{
    guarded("Chat/RegistrationSucceded", [&] { Q_EMIT notice(QStringLiteral("Registration of nick name succeeded")); });
}

void ChatSession::reportRegistrationFailed()
{
    guarded("Chat/RegistrationFailed", [&] { Q_EMIT notice(QStringLiteral("Registration of nick name failed")); });
}

bool ChatSession::sayToChannel(const QString &channel, const QString &text)
{
    // Nothing is echoed when the client refuses the line.
    if (!client_.say(channel, text))
        return false;
    // The nick in use now, which may be the alternative nick.
    Q_EMIT saidToChannel(channel, client_.currentNick(), text);
    return true;
}

void ChatSession::logConnection()
{
    // Both lines are written when the connection is made, using the host and port the client
    // holds.
    guarded("ircClientConnect", [&] {
        Q_EMIT memoLine(QStringLiteral("*** Connecting to ") + client_.settings().server + QStringLiteral(" port ")
                        + QString::number(client_.settings().port));
        Q_EMIT memoLine(QStringLiteral("*** Connected"));
    });
}

void ChatSession::signOnAfterDisconnection()
{
    guarded("ircClientDisconnect", [&] {
        Q_EMIT memoLine(QStringLiteral("*** Disconnected   (ircClientDisconnect)"));
        // Every disconnection, even one we asked for, goes through the back-off.
        signOnAgain();
    });
}

void ChatSession::logError(const IrcUser &user, int numeric, const QString &error)
{
    guarded("ircClientError", [&] {
        // A nick in use is answered with the alternative nick; anything else before the welcome
        // is why the sign-on failed.
        const bool nickTaken = numeric == 433 || numeric == 437;
        // With numeric 0 the reason is the bare text; otherwise the code leads, e.g. 432 with
        // "Erroneous nickname" gives "432 Erroneous nickname".
        if (!nickTaken)
            reportSignOnRefused(numeric == 0 ? error : QStringLiteral("%1 %2").arg(numeric).arg(error));
        // Messages about a user name that user before the code.
        Q_EMIT memoLine(user.isEmpty() ? QStringLiteral("*** %1 %2").arg(numeric).arg(error)
                                       : QStringLiteral("*** %1 %2 %3").arg(user.nick).arg(numeric).arg(error));
    });
}

void ChatSession::reportSignOnRefused(const QString &reason)
{
    // After a welcome or an earlier refusal this does nothing, so each sign-on reports at most
    // once.
    if (!signOnUnanswered_)
        return;
    signOnUnanswered_ = false;
    Q_EMIT signOnRefused(reason);
}

void ChatSession::takeServerInfo(const IrcUser &user, const QString &command, const QString &content)
{
    guarded("ircClientSystem", [&] {
        // The welcome answers the sign-on. The hold starts here, so the back-off resets only if
        // the session lasts that long.
        if (command == QLatin1String("WELCOME")) {
            signOnUnanswered_ = false;
            sessionHeld_.start();
            client_.join(HomeChannel_);
        }
        // Only the server's last word about our session (its ERROR, a KILL of us) ends it; any
        // other text (a topic, a notice, the message of the day) is just words.
        const bool sessionEnds = command == QLatin1String("ERROR") || command == QLatin1String("KILL");
        if (sessionEnds)
            reportSignOnRefused(content);
        // An ERROR or KILL whose text lacks "discon" is only reported and logged; one that has it,
        // in any ASCII case, signs on again and skips the usual log line.
        if (sessionEnds && asciiLower(content).contains(QLatin1String("discon"))) {
            Q_EMIT memoLine(QStringLiteral("*** ") + content);
            signOnAgain();
            return;
        }
        // Server text without a sender is logged plainly; text from a user names the command and
        // the nick.
        Q_EMIT memoLine(user.isEmpty() ? QStringLiteral("*** ") + content
                                       : QStringLiteral("Command ") + command + QStringLiteral("  ") + user.nick
                                             + QStringLiteral(":- ") + content);
    });
}

void ChatSession::reportLinesDropped()
{
    guarded("ircClient", [&] {
        const QString current = channels_.currentChannel();
        Q_EMIT linesLeftOut(current.isEmpty() ? HomeChannel_ : current);
    });
}

void ChatSession::watchRegistrationNotices(const IrcUser &, const QString &command, const QString &content)
{
    guarded("ircClientRaw", [&] {
        // Only notices are searched. Both phrases are checked separately, so one notice may report
        // both.
        if (command != QLatin1String("NOTICE"))
            return;
        const QString lower = asciiLower(content);
        if (lower.contains(QLatin1String("is now registered under account")))
            reportRegistrationSucceeded();
        if (lower.contains(QLatin1String("is already registered")))
            reportRegistrationFailed();
    });
}

void ChatSession::followOwnJoin(const QString &channel)
{
    guarded("ircClient", [&] {
        if (channel.isEmpty())
            return;
        // A channel joined without a tab (a "/join" typed on the command line) gets one, so
        // its talk has somewhere to be shown.
        channels_.openTab(channel);
        // The joined channel becomes the one the command line talks to.
        channels_.setCurrentChannel(channel);
        // The names reply that follows lists everyone again (also ourselves after a new sign-on).
        channels_.clearRoster(channel);
    });
}

void ChatSession::addJoinedUser(const IrcUser &user, const QString &channel)
{
    guarded("ircClientJoin", [&] {
        // Events without a nick or a channel are ignored.
        if (!user.isEmpty() && !channel.isEmpty())
            channels_.addJoinedNick(channel, user.nick);
    });
}

void ChatSession::removePartedUser(const IrcUser &user, const QString &channel)
{
    guarded("ircClientPart", [&] {
        // Our own part after "Leave" comes when the tab is gone already.
        if (!user.isEmpty() && !channel.isEmpty() && channels_.hasTab(channel))
            channels_.removePartedNick(channel, user.nick);
    });
}

void ChatSession::removeQuitUser(const IrcUser &user)
{
    guarded("ircClientQuit", [&] {
        if (user.isEmpty())
            return;
        // Returns the channels the nick was taken from; the signal goes out only when there was at
        // least one.
        const QStringList left = channels_.removeQuitNick(user.nick);
        if (!left.isEmpty())
            Q_EMIT userQuitChannels(user.nick, left);
    });
}

void ChatSession::addListedNicks(const QString &channel, const QStringList &nicks)
{
    // The names of a names reply go to the list of the channel the reply names.
    guarded("ircClientSystem", [&] { channels_.addListedNicks(channel, nicks); });
}
