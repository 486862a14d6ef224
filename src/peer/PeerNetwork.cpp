/*
 * Wires the peer-network parts together and tracks the sign-on state. The constructor builds the
 * table, its model, the answer sender, the watchdog and the retry policy. createUserServerSession,
 * createListener and createPingQueues then add the rest; the session must exist before the
 * listener if the listener is to learn the server's address. signOn() stores a profile and sends
 * it, and sendSignOn() sends it again on each retry. A watchdog failure passes through
 * SignOnRetry, while the listener's user list ends the sign-on; signedOn_ and signOnSent_ follow
 * these events.
 */
#include "peer/PeerNetwork.h"

#include "core/ErrorLog.h"
#include "core/RunState.h"
#include "core/UserProfile.h"
#include "library/SongDatabase.h"
#include "peer/ClientsReport.h"
#include "peer/LoginWatchdog.h"
#include "peer/NetworkAddresses.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "peer/PingService.h"
#include "peer/SignOnRetry.h"
#include "peer/ServerReport.h"
#include "peer/UdpListenSocket.h"

#include <QLoggingCategory>

// Off by default; QT_LOGGING_RULES="cadenzo.peer.debug=true" shows the sign-on and every change
// of the on-line users, for diagnosing a network from outside the window.
Q_LOGGING_CATEGORY(lcPeer, "cadenzo.peer", QtWarningMsg)

namespace {
constexpr quint16 PeerPort = 3593;
// The session's keep-alive period, in milliseconds.
constexpr int KeepAliveMs = 60000;
// The status text id sent when a keep-alive finds the server gone.
constexpr int NotSignedOnTextId = 200;

} // namespace

PeerNetwork::PeerNetwork(Parts parts, QObject *parent)
    : QObject(parent),
      p_(parts),
      users_(std::make_unique<OnlineUsers>()),
      model_(new OnlineUsersModel(*users_, this)),
      answerer_(std::make_unique<TClientsReport>(parts.bind)),
      LoginTimer(std::make_unique<LoginWatchdog>()),
      retry_(std::make_unique<SignOnRetry>())
{
    // A failed sign-on goes out again after a pause; the failure is told once per reason.
    connect(LoginTimer.get(), &LoginWatchdog::loginFailed, this, [this](const QString &message) {
        // During exit a failure is neither handed to the retry policy nor told.
        if (p_.state.Exiting)
            return;
        // failed() decides whether the failure is told. A false result keeps the same message from
        // repeating while retries go on.
        if (retry_->failed(message))
            Q_EMIT loginFailed(message);
    });
    connect(retry_.get(), &SignOnRetry::retryDue, this, [this] {
        // A retry that falls due during exit sends nothing.
        if (!p_.state.Exiting)
            guarded("LoginTimerTimer", [this] { sendSignOn(); });
    });

    Timer_UpdateInfo.setObjectName(QStringLiteral("Timer_UpdateInfo"));
    Timer_UpdateInfo.setInterval(15000);
    connect(&Timer_UpdateInfo, &QTimer::timeout, this, &PeerNetwork::reportOnlineTotals);
    // Started in the constructor, so the totals are reported every 15 seconds whether or not the
    // program is signed on.
    Timer_UpdateInfo.start();
}

PeerNetwork::~PeerNetwork() = default;

void PeerNetwork::createUserServerSession(const HostAndPort &server)
{
    // The nick is fetched through a callback from the run state's profile each time the session
    // calls it.
    session_ = std::make_unique<TServerReport>(server, p_.bind, KeepAliveMs,
                                               [this] { return p_.state.profile.nickName; });
    // Queued: the report may come from inside the sign-on itself (a name that does not resolve).
    connect(session_.get(), &TServerReport::serverUnreachable, this, [this, server] {
        // While a sign-on waits, the watchdog reports the failure at once. After a successful
        // sign-on, the state falls back to not signed on. When neither holds, nothing is reported.
        if (LoginTimer->isActive()) {
            LoginTimer->reportUnreachable(server.toString());
        } else if (signedOn_) {
            // A keep-alive found the server gone: it forgets us, and the status bar says so.
            signedOn_ = false;
            Q_EMIT statusTextChanged(NotSignedOnTextId);
        }
    }, Qt::QueuedConnection);
}

void PeerNetwork::createListener()
{
    const SongDatabase &songs = p_.songs;
    listener_ = std::make_unique<TUdpListenSocket>(
        *users_,
        LimitedSearchFunction([&songs](const QByteArray &query, int minFrequency, int minBitrate, int maxLines) {
            return songs.Search(query, minFrequency, minBitrate, maxLines);
        }),
        answerer_.get());
    connect(listener_.get(), &TUdpListenSocket::onlineUsersChanged, model_, &OnlineUsersModel::UpdateOnlineUsers);
    connect(listener_.get(), &TUdpListenSocket::onlineUsersChanged, this, [this] {
        // The debug dump walks every entry, so it is built only when the category is enabled.
        if (!lcPeer().isDebugEnabled())
            return;
        QStringList nicks;
        for (const FtpSitePtr &site : users_->entries())
            nicks << site->Nick + QLatin1Char('@') + site->Address + QLatin1Char(':') + site->FtpPort;
        qCDebug(lcPeer).noquote() << "online users:" << nicks.join(QLatin1Char(' '));
    });
    connect(listener_.get(), &TUdpListenSocket::searchAnswerReceived, this, &PeerNetwork::searchAnswerReceived);
    connect(listener_.get(), &TUdpListenSocket::userMessageReceived, this, &PeerNetwork::userMessageReceived);
    // The first user list ends the sign-on: the watchdog stops, the retry pause starts over, the
    // state becomes signed on and status text 135 is sent.
    connect(listener_.get(), &TUdpListenSocket::userListReceived, this, [this] {
        LoginTimer->stop();
        retry_->reset();
        signedOn_ = true;
        Q_EMIT statusTextChanged(135);
    });
    if (session_) {
        connect(session_.get(), &TServerReport::serverResolved, listener_.get(), &TUdpListenSocket::setUserServerAddress);
        // An address resolved before this connect would otherwise reach the listener only on a
        // later serverResolved, so it is passed on here.
        if (!session_->serverAddress().isNull())
            listener_->setUserServerAddress(session_->serverAddress());
    }
    // Create's result only decides whether the debug line is written.
    if (listener_->Create(p_.bind, PeerPort))
        qCDebug(lcPeer).noquote() << "listening on" << p_.bind.toString() << PeerPort;
}

void PeerNetwork::createPingQueues()
{
    ping_ = std::make_unique<PingService>(*users_);
    connect(ping_.get(), &PingService::pingTimeChanged, this, [this](const FtpSitePtr &site) {
        // The model's rows are updated first, then the record is passed on for the other lists.
        model_->UpdatePingTimeInListViews(site);
        Q_EMIT pingTimeChanged(site);
    });
    ping_->start();
}

void PeerNetwork::startLoginWatchdog() { LoginTimer->start(); }

void PeerNetwork::signOn(const UserProfile &profile, quint16 sharePort)
{
    if (!session_)
        return;
    // A fresh sign-on restarts the retry pause. The profile and port are kept so that every retry
    // sends exactly the same sign-on.
    retry_->reset();
    signOnProfile_ = profile;
    signOnPort_ = sharePort;
    sendSignOn();
}

void PeerNetwork::sendSignOn()
{
    if (!session_)
        return;
    const UserProfile &profile = signOnProfile_;
    // The watchdog counts from the sign-on itself: the scan before it may take minutes, and
    // the user server cannot answer a sign-on that was not sent yet.
    LoginTimer->start();
    // Not signed on until this sign-on's user list arrives. A profile with an empty nick does not
    // count as a sent sign-on.
    signedOn_ = false;
    signOnSent_ = !profile.nickName.isEmpty();
    qCDebug(lcPeer).noquote() << "signing on as" << profile.nickName << "with" << p_.songs.GetCount() << "songs";
    Q_EMIT signOnSent();
    session_->Login(profile.nickName, profile.password, p_.songs.GetCount(), p_.songs.SharedMB(), signOnPort_,
                    profile.connectionType);
    // The keep-alive starts right after the login datagram, on every send including retries.
    session_->KeepAlive();
}

void PeerNetwork::signOff()
{
    signedOn_ = false;
    signOnSent_ = false;
    retry_->reset();
    // Both checks let signOff run before the ping workers or the session were created; the
    // signedOff signal is emitted either way.
    if (ping_)
        ping_->setExiting(true);
    if (session_)
        session_->LogOff();
    Q_EMIT signedOff();
}

void PeerNetwork::clearOnlineUsers()
{
    users_->clear();
    signedOn_ = false;
    // The model is redrawn at once, so the list empties without waiting for a later notice.
    model_->UpdateOnlineUsers();
}

void PeerNetwork::reportOnlineTotals()
{
    const QStringList texts = onlineTotalsTexts(*users_); // "2 users", "35 files", "4 Mb"
    // The signal goes out only when all three texts came back.
    if (texts.size() == 3)
        Q_EMIT onlineTotalsChanged(texts.at(0), texts.at(1), texts.at(2));
}
