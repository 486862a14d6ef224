#pragma once

// The real engine server from the build tree, for one test: on the test's address, on a port
// the system chooses, ended with the test (also when the test itself is killed).

#include "EnginePages.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

class EngineServerProcess
{
public:
    ~EngineServerProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

    static QString program() { return buildDir() + QStringLiteral("/tools/engineserver/cadenzo-engineserver"); }

    // Serves `songFolder` with the `extra` options; true once it listens.
    bool start(const QString &bind, const QString &songFolder, const QStringList &extra = {})
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(program(), QStringList{QStringLiteral("--bind"), bind, QStringLiteral("--port"), QStringLiteral("0"),
                                              QStringLiteral("--songs"), songFolder}
                                      + extra);
        if (!process_.waitForStarted())
            return false;
        // "cadenzo-engineserver listening on http://ADDRESS:PORT with N songs"
        if (!QTest::qWaitFor([this] { return process_.canReadLine() || process_.state() != QProcess::Running; }, 20000))
            return false;
        const QString ready = QString::fromUtf8(process_.readLine()).trimmed();
        base_ = ready.section(QLatin1Char(' '), 3, 3);
        return base_.startsWith(QLatin1String("http://"));
    }

    QString base() const { return base_; }
    QStringList queryPrefixes() const
    {
        return {EnginePages::mp3BotPrefix(base_), EnginePages::audioFindPrefix(base_), EnginePages::mp3BoardPrefix(base_)};
    }
    QString songLink(const QString &relativePath) const { return base_ + QStringLiteral("/songs/") + relativePath; }

private:
    QProcess process_;
    QString base_;
};
