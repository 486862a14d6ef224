/*
 * Runs the windowless node from start-up to the event loop. It claims the program folder, checks
 * the stored profile, then builds the ShareNode from the settings, the command line, a shared
 * RunState and a clock-seeded random source. It wires the node's peer network, port mapper and
 * user messages to one-line reports on standard error. One exit lambda serves both the control
 * socket's quit and the termination signals. Sharing starts synchronously, but the scan and
 * sign-on are queued so that they run inside the loop that exec starts.
 */
#include "app/ShareNodeMain.h"

#include "app/CommandLine.h"
#include "app/ConsoleScanProgress.h"
#include "app/ShareNode.h"
#include "app/SingleInstance.h"
#include "control/ControlServer.h"
#include "core/ConsoleText.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ProgramFolder.h"
#include "core/Random.h"
#include "core/RunState.h"
#include "core/TerminationSignals.h"
#include "nat/PortMapper.h"
#include "peer/OnlineUsers.h"
#include "peer/PeerNetwork.h"
#include "peer/UserMessages.h"
#include "ui/Language.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// What the node tells its user goes to standard error, control characters shown escaped.
void printLine(const QString &line) { ::printLine(stderr, line); }

} // namespace

int runShareNode(const CommandLine &commandLine, int &argc, char **argv)
{
    // The application object must exist before any Qt object below; argc is passed by reference
    // because QCoreApplication keeps a reference to it for its lifetime.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Cadenzo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velms"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CADENZO_VERSION));

    const QString folder = ProgramFolder::resolve(commandLine.home);
    // Exit status 1 covers a folder that cannot be used and, further down, a folder already
    // claimed or a failed start; status 2 is kept for profile problems.
    if (!ProgramFolder::use(folder)) {
        printLine(QStringLiteral("Cannot create the program folder %1").arg(folder));
        return 1;
    }
    SingleInstance instance(ProgramFolder::path());
    // Data files are copied and the settings read only after the claim, so a second start on the
    // same folder exits before touching any of them.
    if (!instance.claim()) {
        printLine(QStringLiteral("Cadenzo already runs with the program folder %1").arg(ProgramFolder::path()));
        return 1;
    }
    ProgramFolder::copyMissingDataFiles();

    IniSettings settings(ProgramFolder::file(QStringLiteral("Cadenzo.ini")));
    const QStringList missing = ShareNode::missingProfileKeys(settings);
    if (!missing.isEmpty()) {
        printLine(QStringLiteral("The profile in %1 is incomplete: section [Options] lacks %2. Fill it out in the "
                                 "desktop program, or write the keys NickName, ConnectionType (0-9) and BaseDir "
                                 "(the shared folder).")
                      .arg(settings.filePath(), missing.join(QStringLiteral(", "))));
        return 2;
    }
    UserProfile stored = ShareNode::storedProfile(settings);
    // The placeholder lets the check judge the other fields; it lives only in this local copy and
    // is not written to the settings.
    if (stored.password.isEmpty())
        stored.password = QStringLiteral("x"); // start() makes one below
    if (const UserProfile::CheckResult check = stored.check(); !check.ok()) {
        // The language files are loaded only on this path, to turn the check's text id into words.
        Language language(ProgramFolder::file(QStringLiteral("Language/")));
        printLine(QStringLiteral("The profile in %1 is not valid: %2").arg(settings.filePath(), language.Translate(check.textId)));
        return 2;
    }

    RunState state;
    state.FirstRun = false;
    ShareNode node(ShareNode::Parts{settings, commandLine, state, clockSeededRandom()});
    node.setScanRunner([](TLocalSongs &songs) { return ConsoleScanProgress().run(songs); });
    // Both the control socket's quit (through setExitAction) and termination signals end up here,
    // and state.Exiting turns any later call into a no-op. Sign-off runs guarded so that a failure
    // there still lets the control socket close and the loop quit.
    const auto exit = [&] {
        if (state.Exiting)
            return; // a second SIGTERM
        state.Exiting = true;
        guarded("Exit1Click", [&] { node.signOff(); });
        node.control().close();
        printLine(QStringLiteral("Signed off; ending."));
        QCoreApplication::quit();
    };
    node.setExitAction(exit);
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app, exit);

    // Without a window nobody can correct the profile: the sign-on goes out again after a
    // growing pause (as in the desktop program), so the node joins once the user server is
    // back; the failure is reported once, not at every attempt.
    PeerNetwork &peer = node.peerNetwork();
    QObject::connect(&peer, &PeerNetwork::loginFailed, &app, [&](const QString &message) {
        printLine(QStringLiteral("The user server did not answer the sign-on (%1); trying again.").arg(message));
    });
    QObject::connect(&peer, &PeerNetwork::statusTextChanged, &app, [&](int) {
        printLine(QStringLiteral("Signed on as %1: %2 users on line").arg(state.profile.nickName).arg(peer.users().count()));
    });

    // The router's answer, each change once; a port another computer holds is told once.
    PortMapper &mapper = node.portMapper();
    QString reachability;
    // Every field goes into the text, so a change in any of them counts as new. A state with
    // Unknown reachability is remembered but not printed, so a sequence A, Unknown, A prints A
    // twice.
    QObject::connect(&mapper, &PortMapper::stateChanged, &app, [&](const MappingState &mapping) {
        const QString text = QStringLiteral("Reachable from the Internet: %1; port mapping: %2; external address: %3; "
                                            "mapped ports: %4")
                                 .arg(mapping.reachableText(), MappingState::methodName(mapping.method),
                                      mapping.externalAddress.isNull() ? QStringLiteral("unknown")
                                                                       : mapping.externalAddress.toString(),
                                      MappingState::portsText(mapping.mapped));
        if (text != reachability && mapping.reachable != MappingState::Reachable::Unknown)
            printLine(text);
        reachability = text;
    });
    QObject::connect(&mapper, &PortMapper::portRefused, &app, [](const QString &message) { printLine(message); });

    // Without windows a message goes to standard error, and is answered with "cadenzo-ctl say".
    UserMessages &messages = node.messages();
    // With no window for the sender, windowClosed is called right after printing.
    QObject::connect(&messages, &UserMessages::messageArrived, &app, [&](const QString &nick, const QString &text) {
        printLine(QStringLiteral("Message from %1: %2").arg(nick, text));
        messages.windowClosed(nick);
    });

    // The control socket starts before sharing. guarded turns a throw from either call into false,
    // and the cause goes to the error log named in the message below.
    const bool started = guarded("FormShow", [&] {
        node.startControlSocket();
        node.start();
        return true;
    });
    if (!started) {
        printLine(QStringLiteral("Cannot start sharing; see %1").arg(errorLogFile()));
        return 1;
    }
    printLine(QStringLiteral("File server on port %1; control socket %2").arg(state.SharePort, node.control().path()));
    // The scan runs from the event loop, so SIGTERM and the control socket work during it.
    QMetaObject::invokeMethod(&node, [&] {
        guarded("FormShow", [&] { node.scanAndSignOn(); });
    }, Qt::QueuedConnection);
    // QCoreApplication::quit, called by the exit lambda, makes exec return 0.
    return QCoreApplication::exec();
}
