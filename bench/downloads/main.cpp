// Peer download throughput against curl, both fetching the same song from our file server on
// loopback: one download alone and six at once, first through the download list as the user
// starts them (the file written to disk, the rows refreshed), then our FTP client alone into
// /dev/null. Also the longest stall of the event loop while six run, seen by a timer that should
// tick every 2 ms (beside a bare thread that sleeps 2 ms at a time: the machine's part of a
// stall), and the processor time that each side spent per GB (which a busy machine does
// not distort as it does throughput). The server runs on a thread of its own, so it does not
// share the downloads' event loop, as it does not share curl's.
//
// Usage: bench_downloads [size in MB, default 200]

#include "engines/ftp/FtpClient.h"
#include "FtpBench.h"
#include "FtpServerThread.h"
#include "engines/ftp/FtpServer.h"
#include "core/IniSettings.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "transfer/SearchResult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <vector>

namespace {
const QString User = QStringLiteral("bt38w961");
const QString Password = QStringLiteral("7r2m58x6");


// `count` downloads by our client at once into /dev/null; seconds until all ended.
double oursDownload(quint16 port, int count, qint64 expectedBytes)
{
    QEventLoop loop;
    int running = count;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<FtpClient>> clients;
    std::vector<std::unique_ptr<QFile>> sinks;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<FtpClient>();
        auto sink = std::make_unique<QFile>(QStringLiteral("/dev/null"));
        sink->open(QIODevice::WriteOnly);
        client->setHost(QStringLiteral("127.0.0.1"));
        client->setPort(port);
        client->setUserName(User);
        client->setPassword(Password);
        client->setRemoteFile(QStringLiteral("big.mp3"));
        FtpClient *raw = client.get();
        QObject::connect(raw, &FtpClient::requestDone, &loop,
                         [&, raw](FtpClient::Failure failure, const QString &reason) {
            if (failure != FtpClient::Failure::None || raw->byteCount() != expectedBytes)
                std::fprintf(stderr, "our client failed: %s\n", qPrintable(reason));
            if (--running == 0)
                loop.quit();
        });
        raw->receive(sink.get());
        clients.push_back(std::move(client));
        sinks.push_back(std::move(sink));
    }
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

// `count` downloads through the download list at once into files in `folder`; seconds until
// all ended.
// `stalls`, when given, measures while they run (not while their files are removed).
double listDownload(quint16 port, int count, qint64 expectedBytes, const QString &folder, StallMeter *stalls = nullptr)
{
    IniSettings settings(folder + QStringLiteral("Cadenzo.ini"));
    OnlineUsers users;
    users.upsert({QStringLiteral("owner"), QStringLiteral("127.0.0.1"), 1, 1, 7, port}, OnlineUsers::NickMatch::Exact);
    const FtpSitePtr site = users.find(QStringLiteral("owner"), OnlineUsers::NickMatch::Exact);
    site->FtpPort = QString::number(port);
    // The list of unfinished downloads is kept in the program folder, as the program keeps it.
    DownloadQueue downloads({users, settings, [](int) { return 0; }, QHostAddress(), folder});
    QEventLoop loop;
    int running = count;
    QObject::connect(&downloads, &DownloadQueue::downloadEnded, &loop, [&](const QString &path) {
        const DownloadRecord *record = downloads.recordOf(path);
        const QString rate = record ? DownloadListModel::cellText(*record, DownloadListModel::RateColumn) : QString();
        if (rate != QLatin1String("Done") || QFileInfo(path).size() != expectedBytes)
            std::fprintf(stderr, "a download failed: %s\n", qPrintable(rate));
        if (--running == 0)
            loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    if (stalls)
        stalls->resume();
    for (int i = 0; i < count; ++i)
        downloads.startDownload(TSearchResult::create(site, "big.mp3\t" + QByteArray::number(expectedBytes) + "\t128\t44100\tStereo"),
                           folder + QStringLiteral("ours%1.mp3").arg(i));
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (stalls)
        stalls->pause();
    for (int i = 0; i < count; ++i)
        QFile::remove(folder + QStringLiteral("ours%1.mp3").arg(i));
    return seconds;
}

// `count` curl downloads at once, into files in `folder` (removed afterwards) or into /dev/null
// when it is empty; seconds until all ended.
double curlDownload(quint16 port, int count, const QString &folder = {})
{
    QStringList targets;
    for (int i = 0; i < count; ++i)
        targets << (folder.isEmpty() ? QStringLiteral("/dev/null") : folder + QStringLiteral("curl%1.mp3").arg(i));
    const double seconds =
        curlDownloads(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/big.mp3").arg(User, Password).arg(port), targets);
    if (!folder.isEmpty())
        for (const QString &target : std::as_const(targets))
            QFile::remove(target);
    return seconds;
}

// Processor seconds of the ended child processes so far.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}


// The best of three runs, so one disturbance on a shared machine does not decide.
template<typename Run>
double bestOf(Run run)
{
    double best = run();
    for (int i = 0; i < 2; ++i)
        best = qMin(best, run());
    return best;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    if (!writeBigFile(root + QStringLiteral("big.mp3"), megabytes)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    FtpServerThread server([root](TFtpServer &ftp) {
        ftp.setAddress(QHostAddress::LocalHost);
        auto owner = std::make_shared<OpenShare>();
        owner->folder = root;
        ftp.setEvents(owner.get());
        return owner;
    });
    const quint16 port = server.startServer();
    if (port == 0) {
        std::fprintf(stderr, "cannot start our server\n");
        return 1;
    }
    const qint64 bytes = megabytes * 1024 * 1024;
    curlDownload(port, 1); // warm the page cache

    QTemporaryDir targets;
    const QString into = targets.path() + QLatin1Char('/');
    const double curlFileAlone = bestOf([&] { return curlDownload(port, 1, into); });
    const double listAlone = bestOf([&] { return listDownload(port, 1, bytes, into); });
    const double curlFileSix = bestOf([&] { return curlDownload(port, 6, into); });
    StallMeter listStalls;
    const double listSix = bestOf([&] { return listDownload(port, 6, bytes, into, &listStalls); });
    const double longestListStall = listStalls.stop();

    const double curlAlone = bestOf([&] { return curlDownload(port, 1); });
    const double oursAlone = bestOf([&] { return oursDownload(port, 1, bytes); });
    const double curlCpuBefore = childrenCpuSeconds();
    const double curlSix = bestOf([&] { return curlDownload(port, 6); });
    const double curlCpu = childrenCpuSeconds() - curlCpuBefore;
    StallMeter stalls;
    stalls.start();
    const double oursCpuBefore = threadCpuMs() / 1000;
    const double oursSix = bestOf([&] { return oursDownload(port, 6, bytes); });
    const double oursCpu = threadCpuMs() / 1000 - oursCpuBefore;
    const double longestStall = stalls.stop();

    server.quit();
    server.wait();

    const double mb = double(megabytes);
    std::printf("Peer download of a %lld MB song from our file server over loopback\n",
                static_cast<long long>(megabytes));
    std::printf("Through the download list, into files:\n");
    std::printf("  one download:   ours %8.1f MB/s  curl %8.1f MB/s  ratio %.2f (goal >= 0.9)\n",
                mb / listAlone, mb / curlFileAlone, curlFileAlone / listAlone);
    std::printf("  six at once:    ours %8.1f MB/s  curl %8.1f MB/s  ratio %.2f (goal >= 0.9)\n",
                6 * mb / listSix, 6 * mb / curlFileSix, curlFileSix / listSix);
    std::printf("  longest event-loop stall while six run: %.1f ms (goal < 20 ms); CPU in it %.1f ms, most CPU "
                "between two ticks %.1f ms; a bare sleeping thread's longest gap %.1f ms\n",
                longestListStall, listStalls.longestCpuMs(), listStalls.busiestMs(),
                listStalls.floorMs());
    std::printf("The FTP client alone, into /dev/null:\n");
    std::printf("  one download:   ours %8.1f MB/s  curl %8.1f MB/s  ratio %.2f (goal >= 0.9)\n",
                mb / oursAlone, mb / curlAlone, curlAlone / oursAlone);
    std::printf("  six at once:    ours %8.1f MB/s  curl %8.1f MB/s  ratio %.2f (goal >= 0.9)\n",
                6 * mb / oursSix, 6 * mb / curlSix, curlSix / oursSix);
    const double gigabytes = 3 * 6 * mb / 1024; // three runs of six
    std::printf("  processor time per GB:   ours %6.3f s  curl %6.3f s  ratio %.2f\n",
                oursCpu / gigabytes, curlCpu / gigabytes, curlCpu / oursCpu);
    std::printf("  longest event-loop stall of our client while six run: %.1f ms (goal < 20 ms); CPU in it %.1f ms, "
                "most CPU between two ticks %.1f ms; a bare sleeping thread's longest gap %.1f ms\n",
                longestStall, stalls.longestCpuMs(), stalls.busiestMs(), stalls.floorMs());
    return 0;
}
