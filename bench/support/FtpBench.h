#pragma once

// What the FTP benchmarks share: an owner that lets everyone into one folder, a big file of
// random bytes, curl downloads run at once, and a meter of the longest event-loop stall.

#include "engines/ftp/FtpCtrlSocket.h"
#include "engines/ftp/FtpServerEvents.h"
#include "WakeFloor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

// Every login goes to `folder`.
class OpenShare : public FtpServerEvents
{
public:
    QString folder;
    void FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &, const QString &, bool &) override
    {
        client.setHomeFolder(folder);
    }
};

// Longest gap between ticks of a fast timer while it runs. On a busy machine a gap is also
// time in which the thread waited for a core, so the CPU time the thread spent in that gap is
// kept too, and the most CPU time it spent between two ticks: that part is the program's own
// work in one pass of its event loop.
class StallMeter
{
public:
    StallMeter()
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            const double cpu = threadCpuMs();
            if (gap > longest_) {
                longest_ = gap;
                longestCpu_ = cpu - lastCpu_;
            }
            busiest_ = qMax(busiest_, cpu - lastCpu_);
            lastCpu_ = cpu;
        });
    }
    void start()
    {
        longest_ = 0;
        longestCpu_ = 0;
        busiest_ = 0;
        floor_.reset();
        resume();
    }
    qint64 stop() { pause(); return longest_; }
    // Measures on from now, keeping the longest gap so far.
    void resume()
    {
        lastCpu_ = threadCpuMs();
        clock_.start();
        timer_.start();
        floor_.resume();
    }
    void pause()
    {
        timer_.stop();
        floor_.pause();
    }
    // The CPU time spent within the longest gap, and the most spent between two ticks.
    double longestCpuMs() const { return longestCpu_; }
    double busiestMs() const { return busiest_; }
    // The longest gap of a bare sleeping thread in the same time: the machine's part.
    double floorMs() const { return floor_.longestMs(); }

private:
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
    double lastCpu_ = 0;
    double longestCpu_ = 0;
    double busiest_ = 0;
    WakeFloor floor_;
};

inline bool writeBigFile(const QString &path, qint64 megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 i = 0; i < megabytes; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Runs one curl download of `url` per target at once on the event loop; seconds until all
// ended.
// `stalls`, when given, does not measure while the processes are being started: QProcess waits
// on this thread until each one runs, which is the benchmark's doing, not the server's.
inline double curlDownloads(const QString &url, const QStringList &targets, StallMeter *stalls = nullptr)
{
    QEventLoop loop;
    qsizetype running = targets.size();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    if (stalls)
        stalls->pause();
    for (const QString &target : targets) {
        auto process = std::make_unique<QProcess>();
        QObject::connect(process.get(), &QProcess::finished, &loop, [&](int code) {
            if (code != 0)
                std::fprintf(stderr, "curl failed with %d\n", code);
            if (--running == 0)
                loop.quit();
        });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--ftp-pasv"),
                                                QStringLiteral("-o"), target, url});
        processes.push_back(std::move(process));
    }
    if (stalls)
        stalls->resume();
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}
