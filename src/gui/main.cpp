/*
 * Starts the program. It parses the command line, then either runs the headless share node or
 * builds the GUI application, pins the program folder and makes sure only one instance uses that
 * folder. It then wires the prompter, the main window, window raising and termination signals
 * before entering Qt's event loop. Early exits return the parse report's code, 1 when the folder
 * cannot be created, or 0 when another instance holds it.
 */
#include "app/CommandLine.h"
#include "app/ShareNode.h"
#include "app/ShareNodeMain.h"
#include "app/SingleInstance.h"
#include "core/TerminationSignals.h"
#include "core/ProgramFolder.h"
#include "core/Random.h"
#include "core/Registry.h"
#include "gui/app/MainWindow.h"
#include "gui/app/Program.h"
#include "gui/core/QtPrompter.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The command line is read before any display is opened, so --help and --version work
    // without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine commandLine;
    const CommandLine::Parsed parsed = CommandLine::parse(arguments, commandLine);
    if (parsed.outcome != CommandLine::Outcome::Run)
        return CommandLine::report(parsed);
    // The headless node returns before any QApplication exists, so it needs no display.
    if (commandLine.headless)
        return runShareNode(commandLine, argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cadenzo"));
    QApplication::setOrganizationName(QStringLiteral("Velms"));
    QApplication::setApplicationVersion(QStringLiteral(CADENZO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("cadenzo"));
    // Closing the window only hides it in the tray; the program ends through Exit.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString folder = ProgramFolder::resolve(commandLine.home);
    if (!ProgramFolder::use(folder)) {
        std::fputs(qPrintable(QStringLiteral("Cannot create the program folder %1\n").arg(folder)), stderr);
        return 1;
    }

    SingleInstance instance(ProgramFolder::path());
    if (!instance.claim()) {
        // Cadenzo already runs on this folder: bring its window up instead of running twice.
        if (!instance.raiseRunning())
            std::fputs("Cadenzo already runs with this program folder, but does not answer.\n", stderr);
        return 0;
    }
    // Data files are copied only after the claim, so a second instance does not write into a
    // folder that another one runs on.
    ProgramFolder::copyMissingDataFiles();

    // prompter and registry are declared before program, so they are destroyed after the program
    // that is built with them.
    QtPrompter prompter;
    Registry registry;
    Program program(commandLine, Program::Environment{prompter, registry, clockSeededRandom(),
                                                      &Program::endEventLoop,
                                                      QCoreApplication::applicationFilePath()});
    prompter.setParentWindow(&program.mainWindow());
    QObject::connect(&instance, &SingleInstance::raiseRequested, &program, &Program::raiseWindow);

    TerminationSignals terminationSignals;
    // A termination signal takes the same path as the Exit command.
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &program, &Program::Exit1Click);

    program.node().startControlSocket();
    program.start();
    return QApplication::exec();
}
