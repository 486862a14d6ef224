#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class CaptionTable;
class ColumnLayout;
class IniSettings;
class LoginWatchdog;
class MainWindow;
class OnlineUsersModel;
class OnlineUsersTab;
class SongDatabase;
class TClientsReport;
class TOnlineUsers;
class TServerReport;
class TUdpListenSocket;
struct CommandLine;
struct RunState;
struct UserProfile;

// The program's membership of the peer network: the user-server session with its sign-on
// watchdog, the datagram listener answering from the song database, the table of users on line
// and its "Online Users" tab, and the on-line totals. Start-up and the profile dialog drive it.
class PeerNetwork : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        IniSettings &settings;
        const CommandLine &commandLine;
        RunState &state;
        MainWindow &window;
        CaptionTable &captions;
        ColumnLayout &columns;
        const SongDatabase &songs;
    };

    explicit PeerNetwork(Parts parts, QObject *parent = nullptr);
    ~PeerNetwork() override;

    void createUserServerSession(); // the session with the user server ("UserServer" or --user-server)
    void createListener();          // port 3593 at the bind address

    // Sign-on: the watchdog runs and the status bar says so until the user list arrives.
    void startLoginWatchdog();
    // Login with the profile, the database's counts and the file-server port, then KeepAlive.
    void signOn(const UserProfile &profile, quint16 sharePort);
    void signOff();
    // A new profile signs on afresh: the users of the old sign-on are forgotten.
    void clearOnlineUsers();

    TOnlineUsers &users() { return *users_; }
    TUdpListenSocket *listener() const { return listener_.get(); }
    LoginWatchdog &loginTimer() { return *LoginTimer; }

    // Every 15 seconds: the three on-line totals on the About tab's hidden labels.
    void Timer_UpdateInfoTimer();

Q_SIGNALS:
    // The watchdog expired: the main window shows `message`, then the profile dialog.
    void loginFailed(const QString &message);

private:
    Parts p_;
    std::unique_ptr<TOnlineUsers> users_;
    OnlineUsersModel *model_;
    OnlineUsersTab *tab_;
    std::unique_ptr<TClientsReport> answerer_;
    std::unique_ptr<TServerReport> session_;
    std::unique_ptr<TUdpListenSocket> listener_;
    std::unique_ptr<LoginWatchdog> LoginTimer;
    QTimer Timer_UpdateInfo;
};
