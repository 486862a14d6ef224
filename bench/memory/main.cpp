// The memory a sharing program holds once it is idle: the share node (cadenzo-node, no display)
// and the desktop program (offscreen) each share the same generated folder of N songs; the
// resident set size is read from /proc once the scan is done and the program answers on its
// control socket. Prints both, each against its goal (the anchor), and their ratio.
// Usage: bench_memory [song count, default 100000]

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr double NodeGoalMb = 26;
constexpr double DesktopGoalMb = 48;

QString built(const char *path) { return QStringLiteral(CADENZO_BUILD_DIR) + QLatin1String(path); }

// A real MP3 made by lame, linked under `count` names in folders of 100, so the tree costs
// almost no disk and every file has a real frame header.
bool makeShare(const QString &share, int count)
{
    QDir().mkpath(share);
    const QString wave = share + QStringLiteral("/../tone.pcm");
    const QString song = share + QStringLiteral("/../tone.mp3");
    QFile raw(wave);
    if (!raw.open(QIODevice::WriteOnly) || raw.write(QByteArray(44100 * 4 / 10, '\0')) < 0)
        return false;
    raw.close();
    QProcess lame;
    lame.setProcessChannelMode(QProcess::ForwardedChannels);
    lame.start(QStringLiteral("lame"), {QStringLiteral("--silent"), QStringLiteral("-r"), QStringLiteral("-s"), QStringLiteral("44.1"),
                                        QStringLiteral("-b"), QStringLiteral("128"), wave, song});
    if (!lame.waitForFinished() || lame.exitCode() != 0)
        return false;
    // A file system allows some tens of thousands of links to one file: a copy every 10,000.
    QString source;
    for (int i = 0; i < count; ++i) {
        if (i % 10000 == 0) {
            source = song + QString::number(i);
            if (!QFile::copy(song, source))
                return false;
        }
        const QString folder = share + QStringLiteral("/Artist %1").arg(i / 100, 4, 10, QLatin1Char('0'));
        if (i % 100 == 0)
            QDir().mkpath(folder);
        const QString name = folder + QStringLiteral("/Song number %1.mp3").arg(i);
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()) != 0)
            return false;
    }
    return true;
}

QJsonObject status(const QString &home)
{
    QProcess ctl;
    ctl.start(built("/src/control/cadenzo-ctl"), {QStringLiteral("--home"), home, QStringLiteral("--json"), QStringLiteral("status")});
    ctl.waitForFinished();
    return QJsonDocument::fromJson(ctl.readAllStandardOutput()).object().value(QStringLiteral("data")).toObject();
}

double residentMb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts `program` on `home`, waits until it shares all `count` songs and has been idle a few
// seconds, and returns its resident set size in MB.
double measure(const QString &program, const QString &home, int count, bool offscreen)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // Its log lines are not read: a program that writes many (a sign-on retried while nobody
    // answers) would otherwise fill the pipe and stop.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--home"), home, QStringLiteral("--bind"), QStringLiteral("127.0.7.1")});
    if (!process.waitForStarted())
        return -1;
    QElapsedTimer started;
    started.start();
    while (status(home).value(QStringLiteral("songs")).toInt() != std::min(count, 65535)) {
        if (process.state() != QProcess::Running || started.elapsed() > 600000)
            return -1;
        QThread::msleep(500);
    }
    const double scanSeconds = started.elapsed() / 1000.0;
    QThread::sleep(5); // idle: the scan's buffers returned, timers ticking
    const double mb = residentMb(process.processId());
    std::printf("  %s: shared %d songs after %.1f s, resident %.1f MB\n", qPrintable(QFileInfo(program).fileName()), count,
                scanSeconds, mb);
    process.terminate();
    process.waitForFinished();
    return mb;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString share = dir.filePath(QStringLiteral("share"));
    std::printf("Making a share of %d songs...\n", count);
    if (!makeShare(share, count)) {
        std::fprintf(stderr, "cannot make the share (lame installed?)\n");
        return 1;
    }
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    QFile ini(home + QStringLiteral("/Cadenzo.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("[Options]\r\nFirstTime=0\r\nAcceptTerms=1\r\nNickName=bench\r\nNickNamePwd=benchpw\r\n"
                             "ConnectionType=7\r\nBaseDir=%1/\r\nUserServer=127.0.7.1:9\r\n")
                  .arg(share)
                  .toUtf8());
    ini.close();

    const double node = measure(built("/src/app/cadenzo-node"), home, count, false);
    const double desktop = measure(built("/src/gui/cadenzo"), home, count, true);
    if (node < 0 || desktop < 0) {
        std::fprintf(stderr, "a program did not finish its scan\n");
        return 1;
    }
    std::printf("share node:      %6.1f MB, goal %.0f MB: ratio %.2f\n", node, NodeGoalMb, node / NodeGoalMb);
    std::printf("desktop program: %6.1f MB, goal %.0f MB: ratio %.2f\n", desktop, DesktopGoalMb, desktop / DesktopGoalMb);
    std::printf("node / desktop:  %.2f\n", node / desktop);
    return 0;
}
