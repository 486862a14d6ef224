#include "app/ShareNode.h"

#include "app/CommandLine.h"
#include "app/PeerNetwork.h"
#include "app/RunState.h"
#include "control/ControlServer.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"
#include "engines/ftp/FtpServer.h"
#include "library/SharePolicy.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopedValueRollback>

namespace {
const QString Options = QStringLiteral("Options");
} // namespace

ShareNode::ShareNode(Parts parts, QObject *parent) : QObject(parent), p_(std::move(parts))
{
    p_.state.SharePort = QString::number(p_.random(5000) + 10000);
    songs_ = std::make_unique<SongDatabase>(ProgramFolder::file(QStringLiteral("SharedDB.dat")),
                                            [this] { return p_.state.profile.nickName; }, p_.state.SharePort);
    fileServer_ = std::make_unique<TFtpServer>();
    sharePolicy_ = std::make_unique<TSharePolicy>(*fileServer_, [this] { return p_.state.profile.sharedFolder; },
                                                  ProgramFolder::path());
    connect(sharePolicy_.get(), &TSharePolicy::traceLine, this, &ShareNode::traceLine);
    peer_ = std::make_unique<PeerNetwork>(PeerNetwork::Parts{p_.settings, p_.commandLine, p_.state, *songs_});
    control_ = std::make_unique<ControlServer>(commands_);
    addCommands();
}

ShareNode::~ShareNode() = default;

UserProfile ShareNode::storedProfile(const IniSettings &settings)
{
    UserProfile p;
    p.nickName = settings.readString(Options, QStringLiteral("NickName"));
    p.password = settings.readString(Options, QStringLiteral("NickNamePwd"));
    p.connectionType = settings.readInteger(Options, QStringLiteral("ConnectionType"), -1);
    p.sharedFolder = settings.readString(Options, QStringLiteral("BaseDir"));
    return p;
}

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

void ShareNode::createTempFolder()
{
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
    if (!fileServer_->start()) {
        // Peers cannot fetch from us, but searching and downloading still work.
        qWarning("The file server cannot listen on port %u: %s", port, qPrintable(fileServer_->errorString()));
        ErrorLog(QStringLiteral("FormShow"));
    }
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
    const QScopedValueRollback<bool> scanning(scanning_, true);
    songs_->scan(sharedFolder, scanRunner_);
}

void ShareNode::signOn()
{
    // Exit may come while the scan before the sign-on runs; it has signed off already.
    if (!p_.state.Exiting)
        peer_->signOn(p_.state.profile, p_.state.sharePortNumber());
}

void ShareNode::scanAndSignOn()
{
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

void ShareNode::signOff() { peer_->signOff(); }

ControlReply ShareNode::status() const
{
    return ControlReply::success(QJsonObject{
        {QStringLiteral("nick"), p_.state.profile.nickName},
        {QStringLiteral("signedOn"), peer_->isSignedOn()},
        {QStringLiteral("songs"), int(songs_->GetCount())},
        {QStringLiteral("sharedMB"), int(songs_->SharedMB())},
        {QStringLiteral("fileServerPort"), fileServer_->isListening() ? int(fileServer_->serverPort()) : 0},
        {QStringLiteral("usersOnline"), peer_->users().count()},
    });
}

void ShareNode::addCommands()
{
    commands_.add(QStringLiteral("help"), {}, 0, 0, [this](const QStringList &) {
        return ControlReply::success(QJsonArray::fromStringList(commands_.usageLines()));
    });
    commands_.add(QStringLiteral("status"), {}, 0, 0, [this](const QStringList &) { return status(); });
    commands_.add(QStringLiteral("users"), {}, 0, 0, [this](const QStringList &) {
        return ControlReply::success(tableOf(*peer_->model(), {QStringLiteral("nick"), QStringLiteral("connection"),
                                                              QStringLiteral("songs"), QStringLiteral("mb"),
                                                              QStringLiteral("ping")}));
    });
    commands_.add(QStringLiteral("rescan"), {}, 0, 0, [this](const QStringList &) {
        const QString refused = rescan();
        return refused.isEmpty() ? status() : ControlReply::failure(refused);
    });
    commands_.add(QStringLiteral("quit"), {}, 0, 0, [this](const QStringList &) {
        // After the answer is on its way: Exit closes the control socket.
        QMetaObject::invokeMethod(this, [this] {
            if (exit_)
                exit_();
        }, Qt::QueuedConnection);
        return ControlReply::success(QStringLiteral("ending"));
    });
}
