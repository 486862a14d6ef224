#include "UserServerProcess.h"

#include "TestSupport.h"

#include <QTest>

#include <csignal>
#include <sys/prctl.h>

UserServerProcess::~UserServerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
}

bool UserServerProcess::start(const QString &bind, const QStringList &extra)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(buildDir() + QStringLiteral("/tools/userserver/cadenzo-userserver"),
                   QStringList{QStringLiteral("--bind"), bind, QStringLiteral("--port"), QStringLiteral("0"),
                               QStringLiteral("--db"), dir_.filePath(QStringLiteral("users.db"))}
                       + extra);
    if (!process_.waitForStarted())
        return false;
    // It says "cadenzo-userserver listening on ADDRESS port N" once it listens.
    if (!QTest::qWaitFor([this] { return process_.canReadLine() || process_.state() != QProcess::Running; }, 20000))
        return false;
    const QString ready = QString::fromUtf8(process_.readLine()).trimmed();
    port_ = ready.contains(QLatin1String("listening")) ? quint16(ready.section(QLatin1Char(' '), -1).toUInt()) : 0;
    return port_ != 0;
}
