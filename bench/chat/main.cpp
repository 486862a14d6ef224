// The chat page (widgets, offscreen) signed on to a busy channel: a scripted IRC server in a
// child process lists 2,000 users (names replies of many lines) and then sends 500 lines a second
// of channel talk from many nicks for 20 s. Prints the longest event-loop stall, seen by a 5 ms
// heartbeat timer, against the goal of 20 ms (the ratio), with the CPU time the page spent in it
// (on a busy machine a stall is also time spent waiting for a core, which a bare thread that
// sleeps 2 ms at a time shows beside it), whether the page kept up
// (every talk line processed and shown, lag of the last one), and the memory after sign-on,
// during the talk, at its peak and at the end: the panes keep 201 lines, so the talk must not
// make memory grow.
//
// A scripted server rather than ngircd with 2,000 clients: in a real server each of those
// clients would receive every channel line, 1,000,000 lines a second to the bench's own sockets
// on a two-core machine, which measures the server and not the page.
//
// Usage: bench_chat [seconds of talk, default 20] [users, default 2000] [lines a second, default 500]

#include "BusyIrcServer.h"
#include "ScriptedPrompter.h"
#include "StallMeter.h"

#include "chat/ChatSession.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/RunState.h"
#include "gui/chat/ChatTab.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>

namespace {
constexpr int HeartbeatMs = 5;
constexpr double StallGoalMs = 20;
const QString Home = QStringLiteral("#velmssoftware");

qint64 monotonicMs() { return QDeadlineTimer::current().deadlineNSecs() / 1000000; }

// "VmRSS" or "VmHWM" of this process, in MB.
double memoryMb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key)) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The server side, run as `bench_chat --serve ADDRESS USERS RATE SECONDS`: prints its port.
int serve(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BusyIrcServer server({std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])});
    if (!server.listen(QHostAddress(QString::fromLatin1(argv[2]))))
        return 1;
    std::printf("port %u\n", server.port());
    std::fflush(stdout);
    QObject::connect(&server, &BusyIrcServer::finished, &app, &QCoreApplication::quit);
    return app.exec();
}

struct Talk
{
    qint64 processed = 0; // talk lines the page handled
    qint64 shown = 0;     // of those, the ones it shows as the last line of the message pane
    qint64 lastSequence = -1;
    qint64 maxLagMs = 0;
    qint64 endLagMs = 0;
    bool ended = false;
};
} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const BusyIrcServer::Load load{argc > 2 ? std::atoi(argv[2]) : 2000, argc > 3 ? std::atoi(argv[3]) : 500,
                                   argc > 1 ? std::atoi(argv[1]) : 20};
    const QString address = qEnvironmentVariableIsEmpty("CADENZO_TEST_BIND") ? QStringLiteral("127.0.0.1")
                                                                             : qEnvironmentVariable("CADENZO_TEST_BIND");

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--serve"), address, QString::number(load.users), QString::number(load.rate),
                  QString::number(load.seconds)});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the scripted IRC server did not start\n");
        return 1;
    }
    const quint16 port = quint16(QString::fromLatin1(server.readLine()).section(QLatin1Char(' '), 1).trimmed().toUInt());

    QTemporaryDir folder;
    const QString programFolder = folder.path() + QLatin1Char('/');
    setErrorLogFile(programFolder + QStringLiteral("ErrorLog.txt"));
    QFile servers(programFolder + QStringLiteral("servers.ini"));
    if (!servers.open(QIODevice::WriteOnly)
        || servers.write(QStringLiteral("[servers]\nn0=Random DALnet serverSERVER:%1:%2GROUP:DALnet\n").arg(address).arg(port).toUtf8()) < 0)
        return 1;
    servers.close();
    // The real word list, so that the filter does its full work on every line.
    QFile::copy(QStringLiteral(CADENZO_SOURCE_DATA_DIR "/uglywords.txt"), programFolder + QStringLiteral("uglywords.txt"));
    IniSettings settings(programFolder + QStringLiteral("Cadenzo.ini"));
    settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"), QStringLiteral("http://%1:1").arg(address));
    RunState state;
    state.profile.nickName = QStringLiteral("Bencher");
    ScriptedPrompter prompter;
    ChatSession session({settings, state, [](int) { return 0; }, programFolder});
    ChatTab page(session, prompter);
    page.resize(1000, 700);
    page.show();
    session.LoadUglyWords();

    // Connected after the page: each message has been handled by the page when this runs.
    Talk talk;
    QObject::connect(&session.client(), &IrcClient::message, &page,
                     [&](const IrcUser &, const QString &channel, const QString &content) {
                         if (content == QLatin1String("the end")) {
                             talk.ended = true;
                             return;
                         }
                         qint64 sequence = 0;
                         qint64 sentMs = 0;
                         if (channel != Home || !BusyIrcServer::parseTalkText(content, sequence, sentMs))
                             return;
                         ++talk.processed;
                         talk.lastSequence = sequence;
                         talk.endLagMs = monotonicMs() - sentMs;
                         talk.maxLagMs = qMax(talk.maxLagMs, talk.endLagMs);
                         const QPlainTextEdit *pane = page.FindRichEdit(Home, ChatTab::MessagePane);
                         if (pane && pane->document()->lastBlock().text().endsWith(content))
                             ++talk.shown;
                     });

    // Every line from the server, counted after the page has handled it.
    qint64 serverLines = 0;
    QObject::connect(&session.client(), &IrcClient::raw, &page, [&] { ++serverLines; });
    const auto linesHandled = [&] { return serverLines; };
    StallMeter signOnStall(HeartbeatMs, linesHandled);
    signOnStall.start();
    QElapsedTimer signOnTime;
    signOnTime.start();
    session.StartUpChatServer();
    const int everyone = load.users + 1;
    const auto waitFor = [&](const std::function<bool()> &done, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the heartbeat wakes it
        return done();
    };
    if (!waitFor([&] { return page.nicks(Home).size() >= everyone; }, 60000)) {
        std::fprintf(stderr, "no sign-on: %d nicks listed\n%s\n", int(page.nicks(Home).size()),
                     qPrintable(page.memo()->toPlainText()));
        return 1;
    }
    const double signOnMs = double(signOnTime.elapsed());
    const double signedOnRss = memoryMb("VmRSS:");

    signOnStall.stop();
    StallMeter talkStall(HeartbeatMs, linesHandled);
    talkStall.start();
    const double talkCpuStart = threadCpuMs();
    QElapsedTimer talkTime;
    talkTime.start();
    // The memory once a second while the talk goes on.
    QList<double> talkRss;
    QTimer rssSampler;
    QObject::connect(&rssSampler, &QTimer::timeout, [&] { talkRss << memoryMb("VmRSS:"); });
    rssSampler.start(1000);
    const bool ended = waitFor([&] { return talk.ended; }, (load.seconds + 120) * 1000);
    rssSampler.stop();
    const double talkCpuShare = (threadCpuMs() - talkCpuStart) / double(qMax<qint64>(1, talkTime.elapsed()));
    const double endRss = memoryMb("VmRSS:");
    const double peakRss = memoryMb("VmHWM:");
    const qint64 talkLines = qint64(load.rate) * load.seconds;
    const qint64 expected = talkLines - talkLines / 25 * 2 - (talkLines % 25 > 12 ? 1 : 0) - (talkLines % 25 > 13 ? 1 : 0);
    const int paneLines = int(page.paneLines(Home, ChatTab::MessagePane).size());
    const int systemLines = int(page.paneLines(Home, ChatTab::SystemPane).size());
    // Signed off, the server ends.
    session.client().close();
    server.waitForFinished(10000);

    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    const QByteArray machineLoad = loadAverage.open(QIODevice::ReadOnly) ? loadAverage.readAll().split(' ').value(0) : "?";
    std::printf("channel: %d users, talk: %d lines a second for %d s (every 25th line a quit or a join)\n", load.users,
                load.rate, load.seconds);
    const auto printStall = [](const char *phase, const StallMeter &meter) {
        std::printf("%s: longest stall %.1f ms (CPU in it %.1f ms), most CPU between two ticks %.1f ms (%lld lines); "
                    "a bare sleeping thread's longest gap %.1f ms\n",
                    phase, meter.longestMs(), meter.longestCpuMs(), meter.busiestMs(),
                    static_cast<long long>(meter.busiestHandled()), meter.floorMs());
    };
    std::printf("sign-on: %.0f ms to the full nick list (%d names)\n", signOnMs, int(page.nicks(Home).size()));
    printStall("sign-on", signOnStall);
    printStall("talk", talkStall);
    std::printf("kept up: %s; %lld of %lld talk lines processed, %lld shown; lag of the last %lld ms, longest %lld ms\n",
                ended && talk.processed == expected && talk.shown == expected ? "yes" : "no",
                static_cast<long long>(talk.processed), static_cast<long long>(expected),
                static_cast<long long>(talk.shown), static_cast<long long>(talk.endLagMs),
                static_cast<long long>(talk.maxLagMs));
    std::printf("the page's thread during the talk: %.0f%% of a core\n", talkCpuShare * 100);
    std::printf("panes: %d message lines, %d system lines\n", paneLines, systemLines);
    QStringList samples;
    for (qsizetype i = 0; i < talkRss.size(); i += qMax<qsizetype>(1, talkRss.size() / 5))
        samples << QString::number(talkRss[i], 'f', 1);
    std::printf("memory: %.1f MB after sign-on; during the talk %s MB; %.1f MB at the end (%+.1f MB); peak %.1f MB\n",
                signedOnRss, qPrintable(samples.join(QStringLiteral(", "))), endRss, endRss - signedOnRss, peakRss);
    const double stall = qMax(signOnStall.longestMs(), talkStall.longestMs());
    const double cpuStall = qMax(signOnStall.busiestMs(), talkStall.busiestMs());
    std::printf("longest stall %.1f ms against the goal of %.0f ms: ratio %.2f (%s); the page's own work at most "
                "%.1f ms: ratio %.2f (machine load %s)\n",
                stall, StallGoalMs, stall / StallGoalMs, stall < StallGoalMs ? "met" : "missed", cpuStall, cpuStall / StallGoalMs, machineLoad.constData());
    return 0;
}
