// The asking side of a peer search under load: 250 simulated peers, each on a loopback address
// of its own and sharing 2,000 songs, answer a search from this program's logic (the sender, the
// listener and the result list model, as the Var Edoziz tab uses them). Measures the time from
// the search's start until MaxResults (500) rows are shown, and the longest stall of the event
// loop while the answers pour in; the anchor is the time the same answers take to reach a plain
// socket that only counts their lines.
// Usage: bench_peersearch [peers, default 250]

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/RunState.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/UdpListenSocket.h"
#include "transfer/PeerSearch.h"
#include "transfer/SearchResultList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

constexpr int SongsPerPeer = 2000;
constexpr int MaxResults = 500;
const quint32 PeerBase = QHostAddress(QStringLiteral("127.0.20.1")).toIPv4Address();
const QHostAddress Asker(QStringLiteral("127.0.21.1"));
const QHostAddress PlainAsker(QStringLiteral("127.0.21.2"));

QHostAddress peerAddress(int i) { return QHostAddress(PeerBase + quint32(i)); }

// The peers' side, in a process of its own: every peer answers every search with all its songs
// that hold the query, as its listener would (identity line first, datagrams of 512 bytes).
int runPeers(int count)
{
    QList<QByteArray> songs;
    for (int s = 0; s < SongsPerPeer; ++s)
        songs << QByteArray("Artist ") + QByteArray::number(s % 97) + "\\Album\\Track " + QByteArray::number(s)
                     + " night.mp3\t4000000\t128\t44100\tStereo";
    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(peerAddress(i), Datagrams::PeerPort)) {
            std::fprintf(stderr, "peer %d cannot bind: %s\n", i, qPrintable(socket->errorString()));
            return 1;
        }
        QUdpSocket *raw = socket.get();
        QObject::connect(raw, &QUdpSocket::readyRead, raw, [raw, i, &songs] {
            while (raw->hasPendingDatagrams()) {
                const QNetworkDatagram request = raw->receiveDatagram();
                const auto frame = Datagrams::decodeFrame(request.data());
                const auto search = frame ? Datagrams::decodeSearchRequest(*frame) : std::nullopt;
                if (!search)
                    continue;
                QList<QByteArray> lines{"peer" + QByteArray::number(i) + "\t12000\tbt38w961\t7r2m58x6"};
                for (const QByteArray &song : songs)
                    if (song.toLower().contains(search->query.toLower()))
                        lines << song;
                for (const QByteArray &datagram : Datagrams::packSearchAnswer(lines))
                    raw->writeDatagram(datagram, request.senderAddress(), Datagrams::PeerPort);
            }
        });
        sockets.push_back(std::move(socket));
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The anchor: the same requests from a plain socket, counting answer lines until MaxResults.
double plainSocketMs(int count)
{
    QUdpSocket socket;
    if (!socket.bind(PlainAsker, Datagrams::PeerPort))
        return -1;
    const QByteArray request = Datagrams::encodeSearchRequest(0, 0, "night");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < std::min(count, TClientsReport::RequestsPerPass); ++i)
        socket.writeDatagram(request, peerAddress(i), Datagrams::PeerPort);
    int lines = 0;
    while (lines < MaxResults && clock.elapsed() < 60000) {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(1000))
            continue;
        const auto frame = Datagrams::decodeFrame(socket.receiveDatagram().data());
        if (const auto answer = frame ? Datagrams::decodeSearchAnswer(*frame) : std::nullopt)
            lines += int(answer->lines.size());
    }
    return clock.nsecsElapsed() / 1e6;
}

// The simulated peers in a process of their own; a fresh one for every measurement, so that
// one measurement's answers still in flight do not disturb the next.
std::unique_ptr<QProcess> startPeers(int count)
{
    auto peers = std::make_unique<QProcess>();
    peers->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peers"), QString::number(count)});
    if (!peers->waitForReadyRead(60000) || !peers->readAll().contains("ready"))
        return nullptr;
    return peers;
}

void stopPeers(std::unique_ptr<QProcess> &peers)
{
    peers->kill();
    peers->waitForFinished();
    peers.reset();
}

struct ProgramRun
{
    double ms = -1;
    double longestStallMs = 0;
    int rows = 0;
};

// This program's logic asking the peers, until MaxResults rows are shown.
ProgramRun programRun(int count)
{
    QTemporaryDir dir;
    setErrorLogFile(dir.filePath(QStringLiteral("ErrorLog.txt")));
    IniSettings settings(dir.filePath(QStringLiteral("Cadenzo.ini")));
    RunState state;
    state.profile = UserProfile{QStringLiteral("asker"), QStringLiteral("pw"), 7, QStringLiteral("/music/")};
    OnlineUsers users;
    for (int i = 0; i < count; ++i)
        users.upsert({QStringLiteral("peer%1").arg(i), peerAddress(i).toString(), SongsPerPeer, 8000, 7, 12000},
                     OnlineUsers::NickMatch::Exact);
    TClientsReport sender(Asker);
    TUdpListenSocket listener(users, SearchFunction(), &sender);
    if (!listener.Create(Asker, Datagrams::PeerPort))
        return {};
    PeerSearch search(PeerSearch::Parts{settings, state, users, sender});
    QObject::connect(&listener, &TUdpListenSocket::searchAnswerReceived, &search.results(), &SearchResultList::AddSearchResult);

    // The longest gap between two turns of the event loop while the answers arrive.
    QElapsedTimer sinceTick;
    qint64 longestStallNs = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestStallNs = std::max(longestStallNs, sinceTick.nsecsElapsed());
        sinceTick.start();
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start();
    search.start(QStringLiteral("night"), SearchChoices{SearchFloors::maxResultsIndexOf(MaxResults), 0, 0, 0});
    while (search.results().rowCount() < MaxResults && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ProgramRun run{clock.nsecsElapsed() / 1e6, longestStallNs / 1e6, search.results().rowCount()};
    search.stop();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--peers"))
        return runPeers(args.value(2).toInt());
    const int count = args.size() > 1 ? args.at(1).toInt() : 250;
    constexpr int Rounds = 5;

    double bestProgram = 1e300, bestAnchor = 1e300, worstStall = 0;
    int rows = 0;
    for (int round = 0; round < Rounds; ++round) {
        std::unique_ptr<QProcess> peers = startPeers(count);
        if (!peers) {
            std::fprintf(stderr, "the simulated peers did not start\n");
            return 1;
        }
        const ProgramRun run = programRun(count);
        stopPeers(peers);
        peers = startPeers(count);
        const double anchor = plainSocketMs(count);
        stopPeers(peers);
        bestProgram = std::min(bestProgram, run.ms);
        bestAnchor = std::min(bestAnchor, anchor);
        worstStall = std::max(worstStall, run.longestStallMs);
        rows = run.rows;
    }
    std::printf("%d peers, %d songs each, best of %d: %d rows shown after %.1f ms (longest event-loop stall %.1f ms, "
                "goal < 50 ms)\n",
                count, SongsPerPeer, Rounds, rows, bestProgram, worstStall);
    std::printf("anchor, the same answers at a plain socket: %.1f ms; ratio %.2f\n", bestAnchor, bestProgram / bestAnchor);
    return rows >= MaxResults ? 0 : 1;
}
