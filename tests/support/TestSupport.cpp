/*
 * Helpers shared by the tests: a program folder of their own in a temporary directory, the build
 * and source trees taken from environment variables, running a program to its end, and whole-file
 * reads and writes. A TestHome must exist before code that writes program files runs, since its
 * constructor is what points the program folder at the temporary directory.
 */
#include "TestSupport.h"

#include <QHash>

#include "core/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

TestHome::TestHome()
{
    // The program folder is set when the TestHome is made, so what the code under test writes
    // there goes away with the temporary directory.
    ProgramFolder::use(dir_.path());
}

QString TestHome::path() const { return QDir(dir_.path()).absolutePath() + QLatin1Char('/'); }

QStringList TestHome::errorLogLines() const
{
    QFile file(this->file(QStringLiteral("ErrorLog.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Lines end in CRLF, so the split leaves one empty item after the last line break, which is
    // dropped: "a\r\nb\r\n" gives two lines.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString sourceDir() { return qEnvironmentVariable("CADENZO_SOURCE_DIR"); }
QString buildDir() { return qEnvironmentVariable("CADENZO_BUILD_DIR"); }

QString builtProgram(const QString &name)
{
    static const QHash<QString, QString> folders{{QStringLiteral("cadenzo"), QStringLiteral("/src/gui/")},
                                                 {QStringLiteral("cadenzo-node"), QStringLiteral("/src/app/")},
                                                 {QStringLiteral("cadenzo-ctl"), QStringLiteral("/src/control/")}};
    // A name not in the table gets an empty folder, giving buildDir() followed by the bare name.
    return buildDir() + folders.value(name) + name;
}

int runProgram(const QString &program, const QStringList &args, QByteArray *out, int timeoutMs)
{
    QProcess process;
    // Without `out`, the child's output goes straight to the test's own output; with it, stdout is
    // kept so that it can be read below.
    process.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process.start(program, args);
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    // -1 also covers a program that outlasts the timeout or ends by a crash, not only one that
    // never started.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The parent folders are made first; a write shorter than `bytes` counts as failure.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
