#pragma once

#include "core/HostAndPort.h"
#include "core/UserProfile.h"
#include "peer/FtpSite.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>

class LoginWatchdog;
class OnlineUsersModel;
class PingService;
class SignOnRetry;
class SongDatabase;
class TClientsReport;
class OnlineUsers;
class TServerReport;
class TUdpListenSocket;
struct RunState;

// The program's membership of the peer network: the user-server session with its sign-on
// watchdog, the datagram listener answering from the song database, the table of users on line
// with its list model, and the on-line totals. Start-up, the profile dialog and the control
// socket drive it; the windows show what it reports through its model and signals.
class PeerNetwork : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        QHostAddress bind; // the listener and every datagram sender use it
        RunState &state;
        const SongDatabase &songs;
    };

    explicit PeerNetwork(Parts parts, QObject *parent = nullptr);
    ~PeerNetwork() override;

    void createUserServerSession(const HostAndPort &server); // the session with the user server
    void createListener();   // port 3593 at the bind address
    void createPingQueues(); // the ping times of the users on line, measured from now on

    // Sign-on: the watchdog runs and the status bar says so until the user list arrives.
    void startLoginWatchdog();
    // Login with the profile, the database's counts and the file-server port, then KeepAlive.
    // When it fails, the same sign-on goes out again after a growing pause (SignOnRetry) until
    // the user list comes, the program signs off or a new sign-on starts.
    void signOn(const UserProfile &profile, quint16 sharePort);
    // Exit: sign off from the user server; no further ping starts.
    void signOff();
    // A new profile signs on afresh: the users of the old sign-on are forgotten.
    void clearOnlineUsers();

    OnlineUsers &users() { return *users_; }
    // The sender of search requests, answers and messages to other users.
    TClientsReport &clientsReport() { return *answerer_; }
    OnlineUsersModel *model() const { return model_; }
    // The user server answered the last sign-on with its user list.
    bool isSignedOn() const { return signedOn_; }
    // A sign-on went out since the start or the last sign-off: the user server may list us.
    bool hasSentSignOn() const { return signOnSent_; }
    TUdpListenSocket *listener() const { return listener_.get(); }
    TServerReport *session() const { return session_.get(); }
    LoginWatchdog &loginTimer() { return *LoginTimer; }
    SignOnRetry &signOnRetry() { return *retry_; }

    // The three on-line totals for the About tab's hidden labels (every 15 seconds).
    void reportOnlineTotals();

Q_SIGNALS:
    // The sign-on failed (the watchdog expired, or the server cannot be reached): the main
    // window shows `message`, then the profile dialog; the share node prints it. Said once
    // until the reason changes or a sign-on succeeds; the retries go on meanwhile.
    void loginFailed(const QString &message);
    // A sign-on datagram went out (the first or a retry).
    void signOnSent();
    // The program signed off: the retries and pings ended, and the user server was told.
    void signedOff();
    // The sign-on's state as a language text id: 135 once the user list came, 200 when a
    // keep-alive finds the user server gone.
    void statusTextChanged(int textId);
    // The listener's search answers and messages, with their source addresses.
    void searchAnswerReceived(const QByteArray &text, const QHostAddress &source);
    void userMessageReceived(const QByteArray &text, const QHostAddress &source);
    // A user's ping time was measured: the lists that show the user show it too.
    void pingTimeChanged(const FtpSitePtr &site);
    // Every 15 seconds: "2 users", "35 files", "4 Mb".
    void onlineTotalsChanged(const QString &users, const QString &files, const QString &megabytes);

private:
    void sendSignOn();

    Parts p_;
    std::unique_ptr<OnlineUsers> users_;
    OnlineUsersModel *model_;
    bool signedOn_ = false;
    bool signOnSent_ = false;
    std::unique_ptr<TClientsReport> answerer_;
    std::unique_ptr<TServerReport> session_;
    std::unique_ptr<TUdpListenSocket> listener_;
    std::unique_ptr<LoginWatchdog> LoginTimer;
    std::unique_ptr<SignOnRetry> retry_;
    UserProfile signOnProfile_; // what a retry sends again
    quint16 signOnPort_ = 0;
    std::unique_ptr<PingService> ping_;
    QTimer Timer_UpdateInfo;
};
