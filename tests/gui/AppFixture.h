#pragma once

#include "Mp3Maker.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "gui/app/MainWindow.h"
#include "gui/app/Program.h"
#include "core/ProgramFolder.h"
#include "core/Registry.h"

#include <QTest>

#include <memory>

// One program on a test's own folder, with the scripted prompter, a registry file of its own and
// a random source that always draws 0 (so the one-in-twenty question is always due).
// The program's sockets bind the test program's own loopback address (CTest hands each test
// program one), never all interfaces, so tests that start the peer network run side by side.
inline CommandLine testCommandLine()
{
    CommandLine commandLine;
    commandLine.bind = QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
    return commandLine;
}

// Other hosts of the test: the test's own address moved by `offset` in its third byte
// (127.0.5.N, 127.0.6.N, ...), for a user server and share nodes beside the program.
inline QHostAddress addressBeside(int offset)
{
    return QHostAddress(testCommandLine().bind.toIPv4Address() + quint32(offset) * 0x100);
}

// A settled profile for `nick` that shares one song of its own and signs on to `userServer`
// ("host:port"): the program of a test that joins a network of real programs.
inline bool writeSharingProfile(const TestHome &home, const QString &nick, const QString &userServer)
{
    return Mp3Maker::make(home.file(QStringLiteral("share/Day Song.mp3")), 44100, 2, {QStringLiteral("-b"), QStringLiteral("128")})
           && writeFile(home.file(QStringLiteral("Cadenzo.ini")),
                        QStringLiteral("[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\nNickName=%1\r\nNickNamePwd=%1pw\r\n"
                                       "ConnectionType=7\r\nBaseDir=%2\r\nUserServer=%3\r\n")
                            .arg(nick, home.file(QStringLiteral("share/")), userServer)
                            .toUtf8());
}

struct AppFixture
{
    explicit AppFixture(const TestHome &home, RandomSource random = [](int) { return 0; })
        : registry(home.file(QStringLiteral("registry/Cadenzo.conf")))
    {
        ProgramFolder::copyMissingDataFiles();
        program = std::make_unique<Program>(
            testCommandLine(), Program::Environment{prompter, registry, std::move(random), [this] { ++quits; },
                                                QStringLiteral("/usr/bin/cadenzo")});
    }

    ScriptedPrompter prompter;
    Registry registry;
    int quits = 0;
    std::unique_ptr<Program> program;
};

// Switches the running program to `language`, as the language chooser's OK does.
inline void chooseLanguage(AppFixture &app, const QString &language)
{
    app.program->settings().writeString(QStringLiteral("General"), QStringLiteral("Language"), language);
    app.program->captions().UpdateCaptions();
}

// A settings file that skips the first-run dialogs.
inline bool writeSettledSettings(const TestHome &home, const QByteArray &extra = {})
{
    return writeFile(home.file(QStringLiteral("Cadenzo.ini")), "[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\n" + extra);
}

// Shows the main window as start-up does, without the profile dialog over it; `active` waits
// until the window has the keyboard too. False when the window never came up.
inline bool showWindowWithoutProfileDialog(AppFixture &app, bool active = false)
{
    app.program->hooks().showProfileDialog = [] {};
    MainWindow &window = app.program->mainWindow();
    window.show();
    if (!(active ? QTest::qWaitForWindowActive(&window) : QTest::qWaitForWindowExposed(&window)))
        return false;
    app.program->FormShow();
    return true;
}
