#pragma once

#include "library/FileServerPorts.h"
#include "library/SongDatabase.h"
#include "control/ControlCommands.h"
#include "core/Random.h"
#include "core/UserProfile.h"

#include <QObject>

#include <functional>
#include <memory>

class ControlServer;
class PortMapper;
class IniSettings;
class PeerNetwork;
class RemoteLibraries;
class DownloadQueue;
class ChatSession;
class TFtpServer;
class PeerSearch;
class SharePolicy;
class UserMessages;
class WebSearch;
struct CommandLine;
struct RunState;

// What makes the program a member of the share: the song database, the file server with its
// policy, the peer network, the peer search and the user messages, and the control socket,
// without any window. The desktop program composes its windows on top of one; the share node
// (cadenzo-node) runs one alone. Both start it through start() and scanAndSignOn(), and end
// through the same sign-off.
class ShareNode : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        IniSettings &settings;
        const CommandLine &commandLine;
        RunState &state;
        RandomSource random;
    };

    // Draws the file server's port for this run, unless "SharePort" fixes it.
    explicit ShareNode(Parts parts, QObject *parent = nullptr);
    ~ShareNode() override;

    SongDatabase &songs() { return *songs_; }
    TFtpServer &fileServer() { return *fileServer_; }
    SharePolicy &sharePolicy() { return *sharePolicy_; }
    PeerNetwork &peerNetwork() { return *peer_; }
    PeerSearch &peerSearch() { return *search_; }
    UserMessages &messages() { return *messages_; }
    DownloadQueue &downloads() { return *downloads_; }
    // Other users' libraries and the favourite users.
    RemoteLibraries &remoteLibraries() { return *remoteLibraries_; }
    // The chat's sign-on; it stays off until the desktop program starts it.
    ChatSession &chat() { return *chat_; }
    // Each feature adds its control commands here, calling the same operations as its buttons.
    ControlCommands &commands() { return commands_; }
    WebSearch &webSearch() { return *webSearch_; }
    ControlServer &control() { return *control_; }
    // The router's port mappings for UDP 3593, the file server's port and its passive ports.
    PortMapper &portMapper() { return *mapper_; }
    // Writes "MapPorts" and maps the ports, or deletes the mappings.
    void setMapPorts(bool on);
    const RunState &state() const { return p_.state; }
    const FileServerPorts &ports() const { return ports_; }

    // How a scan shows its progress; without one, a scan runs without showing anything.
    void setScanRunner(SongDatabase::ScanRunner runner) { scanRunner_ = std::move(runner); }
    // How the program ends (the "quit" command): the windows' Exit, or the node's own.
    void setExitAction(std::function<void()> exit) { exit_ = std::move(exit); }
    // Runs the exit action once the event being handled is over (a control answer is sent first).
    void exitAfterThisEvent();

    // The profile as section "Options" stores it ("NickName", "NickNamePwd", "ConnectionType"
    // with -1 when missing, "BaseDir" empty when missing).
    static UserProfile storedProfile(const IniSettings &settings);
    // The keys of section "Options" a share node cannot run without, in that order.
    static QStringList missingProfileKeys(const IniSettings &settings);

    // The start-up of sharing, in the one order both front ends run it: the "temp" folder, the
    // ping queues, the password, the profile in memory, the user-server session, the datagram
    // listener and the file server. Returns true when a password had to be generated and
    // stored. A failing step throws (the caller logs "FormShow"); the later steps are skipped.
    bool start();
    // Two of start()'s steps on their own, for a node that answers its control socket without
    // joining the network.
    bool ensurePassword();    // true when a password had to be generated and stored
    void keepProfile();       // nick name, shared folder, connection type into memory
    // The control socket in the program folder; false (with the reason on standard error and
    // in the log) when it cannot be had. The program goes on without it.
    bool startControlSocket();
    // Scans `sharedFolder` (ending in "/") into a new database, showing the progress.
    void scan(const QString &sharedFolder);
    // Login with the profile, the database's counts and the file-server port, then KeepAlive;
    // nothing once Exit has begun. While the router is still being asked to forward the ports
    // (a few seconds at most) the sign-on waits, so the user server's answer gets through.
    void signOn();
    // Scans the profile's shared folder, then signs on with its counts.
    void scanAndSignOn();
    // Scans the shared folder again and reports the new counts to the user server. Returns why
    // it cannot (a scan runs already, no shared folder), else empty text.
    QString rescan();
    // Signs off and deletes the router's mappings.
    void signOff();

Q_SIGNALS:
    // The file server's trace: each command, its answer and its parameters.
    void traceLine(const QString &line);

private:
    void createTempFolder();  // "temp" in the program folder; throws Failure
    void startFileServer();   // on SharePort at the bind address; a failure is logged
    void startPortMapping();  // when "MapPorts" is on and the file server listens
    void addCommands();
    // The peer downloads and their control commands.
    void composeDownloads();
    // Browsing other users' libraries and the favourites, with the "browse" command.
    void composeRemoteLibraries();
    // The web search on the engines "Cadenzo.dat" names, with its control commands.
    void composeWebSearch();

    Parts p_;
    FileServerPorts ports_;
    std::unique_ptr<SongDatabase> songs_;
    std::unique_ptr<TFtpServer> fileServer_;
    std::unique_ptr<SharePolicy> sharePolicy_;
    std::unique_ptr<PeerNetwork> peer_;
    std::unique_ptr<PeerSearch> search_;
    std::unique_ptr<UserMessages> messages_;
    std::unique_ptr<DownloadQueue> downloads_;
    std::unique_ptr<RemoteLibraries> remoteLibraries_;
    std::unique_ptr<WebSearch> webSearch_;
    std::unique_ptr<ChatSession> chat_;
    ControlCommands commands_;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<PortMapper> mapper_;
    SongDatabase::ScanRunner scanRunner_;
    std::function<void()> exit_;
    bool scanning_ = false;
    bool signOnWaiting_ = false;
};
