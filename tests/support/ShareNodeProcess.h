#pragma once

#include "Mp3Maker.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// A real share node (cadenzo-node) for a test: its own program folder sharing real MP3 files,
// bound to `address` and signed on to the user server `userServer` ("host:port"); what it
// writes to standard error is kept in `said`. It ends with the test, also when the test is
// killed.
struct ShareNodeProcess
{
    struct Song
    {
        QString path; // below the shared folder
        int rate;
        int channels;
        int kbps;
    };

    // `extraOptions` are more lines of section [Options]; `launcher` runs the node (for example
    // "ip netns exec NAME").
    ShareNodeProcess(const QString &nick, const QHostAddress &address, int connectionType, const QList<Song> &songs,
                     const QString &userServer, const QString &extraOptions = {}, const QStringList &launcher = {})
        : nick(nick), address(address)
    {
        for (const Song &song : songs)
            Mp3Maker::make(home.file(QStringLiteral("share/") + song.path), song.rate, song.channels,
                           {QStringLiteral("-b"), QString::number(song.kbps)});
        writeFile(home.file(QStringLiteral("Cadenzo.ini")),
                  (QStringLiteral("[Options]\r\nNickName=%1\r\nNickNamePwd=%1pw\r\nConnectionType=%2\r\nBaseDir=%3\r\n")
                       .arg(nick)
                       .arg(connectionType)
                       .arg(home.file(QStringLiteral("share/")))
                   + extraOptions)
                      .toUtf8());
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { said += process.readAllStandardError(); });
        const QStringList arguments{QStringLiteral("--home"), home.path(), QStringLiteral("--bind"), address.toString(),
                                    QStringLiteral("--user-server"), userServer};
        if (launcher.isEmpty()) {
            process.setProgram(builtProgram(QStringLiteral("cadenzo-node")));
            process.setArguments(arguments);
        } else {
            process.setProgram(launcher.first());
            process.setArguments(launcher.mid(1) + QStringList{builtProgram(QStringLiteral("cadenzo-node"))} + arguments);
        }
        process.start();
    }
    // Ends the node the hard way, as a crash or a pulled cable would (no sign-off, open
    // connections cut), and starts it again on the same folder.
    void crashAndRestart()
    {
        process.kill();
        process.waitForFinished(10000);
        process.start();
    }
    ~ShareNodeProcess()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }

    QString nick;
    QHostAddress address;
    TestHome home;
    QProcess process;
    QByteArray said;
};
