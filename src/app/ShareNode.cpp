/*
 * Composes a share node in its constructor: the file-server ports, the song database, the file
 * server with its share policy, the peer network, search, messages, chat, control server and port
 * mapper, then the control commands, downloads, remote libraries and web search. Several parts
 * read the profile through lambdas capturing `this`, so they see later changes made by
 * keepProfile() or scanAndSignOn(). start() runs the start-up steps in a fixed order; signOn()
 * waits until the port mapper has settled; signOff() signs off the network and then stops the
 * mapper and waits for it. The destructor ends chosen parts before the others.
 */
#include "app/ShareNode.h"

#include "app/BrowseCommands.h"
#include "app/ChatCommands.h"
#include "app/CommandLine.h"
#include "app/DownloadCommands.h"
#include "app/MessageCommands.h"
#include "app/NodeCommands.h"
#include "app/SearchCommands.h"
#include "app/WebSearchCommands.h"
#include "chat/ChatSession.h"
#include "control/ControlServer.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"
#include "core/RunState.h"
#include "engines/ftp/FtpServer.h"
#include "library/FileServerPorts.h"
#include "library/SharePolicy.h"
#include "nat/PortMapper.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "peer/PeerNetwork.h"
#include "peer/UserMessages.h"
#include "transfer/DownloadQueue.h"
#include "transfer/PeerSearch.h"
#include "transfer/RemoteLibraries.h"
#include "transfer/SearchResultList.h"
#include "websearch/WebSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopedValueRollback>

namespace {
// The settings section holding the profile keys and the node's options.
const QString Options = QStringLiteral("Options");
} // namespace

ShareNode::ShareNode(Parts parts, QObject *parent) : QObject(parent), p_(std::move(parts))
{
    // The draw happens also when the port is fixed, so the run's random sequence is the same.
    const auto drawn = quint16(p_.random(5000) + 10000);
    ports_ = FileServerPorts::read(p_.settings, drawn);
    // The port is also kept as text in the run state; the song database gets that text, and
    // startFileServer() reads it back as a number.
    p_.state.SharePort = QString::number(ports_.sharePort);
    // The nick name is read at each call, not captured now, so a profile changed later is seen.
    songs_ = std::make_unique<SongDatabase>(ProgramFolder::file(QStringLiteral("SharedDB.dat")),
                                            [this] { return p_.state.profile.nickName; }, p_.state.SharePort);
    fileServer_ = std::make_unique<TFtpServer>();
    sharePolicy_ = std::make_unique<SharePolicy>(*fileServer_, [this] { return p_.state.profile.sharedFolder; },
                                                  ProgramFolder::path());
    sharePolicy_->setArchiveWait([this] { songs_->waitForArchive(); });
    connect(sharePolicy_.get(), &SharePolicy::traceLine, this, &ShareNode::traceLine);
    peer_ = std::make_unique<PeerNetwork>(PeerNetwork::Parts{p_.commandLine.bind, p_.state, *songs_});
    search_ = std::make_unique<PeerSearch>(
        PeerSearch::Parts{p_.settings, p_.state, peer_->users(), peer_->clientsReport()});
    // Search answers and ping times coming from the peer network go straight into the search
    // result list.
    connect(peer_.get(), &PeerNetwork::searchAnswerReceived, &search_->results(), &SearchResultList::AddSearchResult);
    connect(peer_.get(), &PeerNetwork::pingTimeChanged, &search_->results(), &SearchResultList::UpdatePingTimeInListViews);
    connect(&search_->results(), &SearchResultList::traceLine, this, &ShareNode::traceLine);
    messages_ = std::make_unique<UserMessages>(peer_->users(), peer_->clientsReport(), p_.state);
    connect(peer_.get(), &PeerNetwork::userMessageReceived, messages_.get(), &UserMessages::takeIncoming);
    chat_ = std::make_unique<ChatSession>(ChatSession::Parts{p_.settings, p_.state, p_.random, ProgramFolder::path()});
    control_ = std::make_unique<ControlServer>(commands_);
    mapper_ = std::make_unique<PortMapper>();
    // Each change of mapping state hands the router's external address to the file server.
    connect(mapper_.get(), &PortMapper::stateChanged, this,
            [this](const MappingState &state) { fileServer_->setExternalAddress(state.externalAddress); });
    // The compose steps that follow add their own commands too, after these.
    addCommands();
    composeDownloads();
    composeRemoteLibraries();
    composeWebSearch();
}

ShareNode::~ShareNode()
{
    // The results, messages and libraries refer to the peer network's table and sender.
    remoteLibraries_.reset();
    messages_.reset();
    mapper_.reset(); // deletes the router's mappings
    search_.reset();
}

// A missing ConnectionType reads as -1, which missingProfileKeys() treats as absent.
UserProfile ShareNode::storedProfile(const IniSettings &settings)
{
    UserProfile p;
    p.nickName = settings.readString(Options, QStringLiteral("NickName"));
    p.password = settings.readString(Options, QStringLiteral("NickNamePwd"));
    p.connectionType = settings.readInteger(Options, QStringLiteral("ConnectionType"), -1);
    p.sharedFolder = settings.readString(Options, QStringLiteral("BaseDir"));
    return p;
}

// The password is not required, since ensurePassword() generates one when it is empty.
QStringList ShareNode::missingProfileKeys(const IniSettings &settings)
{
    const UserProfile stored = storedProfile(settings);
    QStringList missing;
    if (stored.nickName.isEmpty())
        missing << QStringLiteral("NickName");
    if (stored.connectionType < 0)
        missing << QStringLiteral("ConnectionType");
    if (stored.sharedFolder.isEmpty())
        missing << QStringLiteral("BaseDir");
    return missing;
}

bool ShareNode::start()
{
    createTempFolder();
    peer_->createPingQueues();
    // The password and the profile are in memory before the user-server session is created from
    // the settings.
    const bool passwordGenerated = ensurePassword();
    keepProfile();
    peer_->createUserServerSession(userServerAddress(p_.commandLine, p_.settings));
    peer_->createListener();
    startFileServer();
    startPortMapping();
    return passwordGenerated;
}

void ShareNode::createTempFolder()
{
    // mkpath also succeeds when "temp" exists already; a failure throws and skips every later step
    // of start().
    if (!QDir().mkpath(ProgramFolder::file(QStringLiteral("temp"))))
        throw Failure(QStringLiteral("cannot create ") + ProgramFolder::file(QStringLiteral("temp")));
}

bool ShareNode::ensurePassword()
{
    QString password = p_.settings.readString(Options, QStringLiteral("NickNamePwd"));
    const bool generated = password.isEmpty();
    if (generated) {
        password = Generate8RandomChars(p_.random);
        p_.settings.writeString(Options, QStringLiteral("NickNamePwd"), password);
    }
    p_.state.profile.password = password;
    return generated;
}

void ShareNode::keepProfile()
{
    const UserProfile stored = storedProfile(p_.settings);
    p_.state.profile.nickName = stored.nickName;
    p_.state.profile.sharedFolder = stored.sharedFolder;
    p_.state.profile.connectionType = stored.connectionType;
}

void ShareNode::startFileServer()
{
    const quint16 port = p_.state.sharePortNumber();
    fileServer_->setAddress(p_.commandLine.bind);
    fileServer_->setPort(port);
    fileServer_->setPassivePorts(ports_.passivePorts);
    // A failure is logged, not thrown, so start() goes on; startPortMapping() then returns early
    // because the server is not listening.
    if (!fileServer_->start()) {
        // Peers cannot fetch from us, but searching and downloading still work.
        qWarning("The file server cannot listen on port %u: %s", port, qPrintable(fileServer_->errorString()));
        ErrorLog(QStringLiteral("FormShow"));
    }
}

void ShareNode::startPortMapping()
{
    if (!ports_.mapPorts || !fileServer_->isListening())
        return;
    PortMapper::Request request;
    request.ports = {MappedPort{MappedPort::Protocol::Udp, Datagrams::PeerPort}, MappedPort{MappedPort::Protocol::Tcp, ports_.sharePort}};
    // The passive range is inclusive; with passive ports 20000 to 20002 the request holds five
    // ports, UDP 3593, the share port and three TCP ports; an empty range adds none.
    for (int port = ports_.passivePorts.first; !ports_.passivePorts.isEmpty() && port <= ports_.passivePorts.last; ++port)
        request.ports.append(MappedPort{MappedPort::Protocol::Tcp, quint16(port)});
    request.description = QStringLiteral("Cadenzo (%1)").arg(p_.state.profile.nickName);
    // The lease defaults to 3600 seconds when the key is missing and is never less than 2.
    request.leaseSeconds = qMax(2, p_.settings.readInteger(Options, QStringLiteral("PortMappingLease"), 3600));
    request.localAddress = p_.commandLine.bind;
    mapper_->start(request);
}

void ShareNode::setMapPorts(bool on)
{
    // The choice is stored first, whether or not the mapper can act on it; turning it on while the
    // mapper runs changes nothing more.
    p_.settings.writeString(Options, QStringLiteral("MapPorts"), IniSettings::trueFalse(on));
    ports_.mapPorts = on;
    if (on && !mapper_->isRunning())
        startPortMapping();
    else if (!on)
        mapper_->stop();
}

bool ShareNode::startControlSocket()
{
    if (control_->listen(ControlServer::socketPathIn(ProgramFolder::path())))
        return true;
    qWarning("No control socket: %s", qPrintable(control_->errorString()));
    ErrorLog(QStringLiteral("Control/Listen"));
    return false;
}

void ShareNode::scan(const QString &sharedFolder)
{
    // scanning_ is true for the length of the scan and reset even if the scan throws, so rescan()
    // refuses a second scan started, for instance, by a control command during the scan.
    const QScopedValueRollback<bool> scanning(scanning_, true);
    songs_->scan(sharedFolder, scanRunner_);
}

void ShareNode::signOn()
{
    // Exit may come while the scan before the sign-on runs; it has signed off already.
    if (p_.state.Exiting)
        return;
    // signOnWaiting_ keeps a second call from adding another connection; the single-shot
    // connection drops itself after the first settled signal, and the retry checks Exiting and the
    // mapper again.
    if (!mapper_->isSettled()) {
        if (!signOnWaiting_) {
            signOnWaiting_ = true;
            connect(mapper_.get(), &PortMapper::settled, this, [this] {
                signOnWaiting_ = false;
                signOn();
            }, Qt::SingleShotConnection);
        }
        return;
    }
    peer_->signOn(p_.state.profile, p_.state.sharePortNumber());
}

void ShareNode::scanAndSignOn()
{
    // The folder gets its final separator before the scan and stays so in the profile.
    p_.state.profile.sharedFolder = UserProfile::withFinalSeparator(p_.state.profile.sharedFolder);
    scan(p_.state.profile.sharedFolder);
    signOn();
}

QString ShareNode::rescan()
{
    if (scanning_)
        return QStringLiteral("a scan is running already");
    if (p_.state.profile.sharedFolder.isEmpty())
        return QStringLiteral("no shared folder is set");
    scan(p_.state.profile.sharedFolder);
    // The user server learns the new counts from a fresh sign-on.
    if (p_.state.profile.isComplete())
        signOn();
    return {};
}

void ShareNode::signOff()
{
    peer_->signOff();
    // The peer network signs off before the mapper stops and is waited for.
    mapper_->stopAndWait();
}

void ShareNode::exitAfterThisEvent()
{
    // The queued call runs after the current event returns to the event loop, so a control answer
    // goes out first; with no exit action set, nothing happens.
    QMetaObject::invokeMethod(this, [this] {
        if (exit_)
            exit_();
    }, Qt::QueuedConnection);
}

void ShareNode::addCommands()
{
    addNodeCommands(commands_, *this);
    addSearchCommands(commands_, *search_, p_.state, peer_->users());
    addMessageCommands(commands_, *messages_);
    addChatCommands(commands_, *chat_);
}

void ShareNode::composeWebSearch()
{
    // The pages are read from the data file before the web search is initialised, then its
    // commands are added.
    webSearch_ = std::make_unique<WebSearch>(p_.settings);
    webSearch_->InitPages(ProgramFolder::file(QStringLiteral("Cadenzo.dat")));
    webSearch_->InitWebSearch();
    addWebSearchCommands(commands_, *webSearch_);
}

void ShareNode::composeDownloads()
{
    downloads_ = std::make_unique<DownloadQueue>(
        DownloadQueue::Parts{peer_->users(), p_.settings, p_.random, p_.commandLine.bind, ProgramFolder::path()});
    // The download commands look up entries in the search results and the on-line users.
    addDownloadCommands(commands_, *downloads_, search_->results(), peer_->users());
    // Each change of the on-line users starts the downloads left pending for them.
    connect(&peer_->users(), &OnlineUsers::changed, downloads_.get(), &DownloadQueue::startPendingDownloads);
}

void ShareNode::composeRemoteLibraries()
{
    // Fetched files go under "temp/" in the program folder, the folder start() creates.
    remoteLibraries_ = std::make_unique<RemoteLibraries>(RemoteLibraries::Parts{
        p_.settings, peer_->users(), *peer_->model(),
        TFavorite::Fetch{ProgramFolder::file(QStringLiteral("temp/")), p_.random, p_.commandLine.bind, {}}});
    addBrowseCommands(commands_, *remoteLibraries_);
}
