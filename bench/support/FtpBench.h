#pragma once

// What the FTP benchmarks share: an owner that lets everyone into one folder, a big file of
// random bytes, and curl downloads run at once.

#include "engines/ftp/FtpCtrlSocket.h"
#include "engines/ftp/FtpServerEvents.h"
#include "StallMeter.h"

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
