// Download throughput of our FTP server against vsftpd, both on loopback, fetched by curl:
// one client alone and six at once. Also the longest stall of our event loop during the
// transfers, seen by a timer that should tick every 2 ms (not while the bench starts curl), beside
// the longest gap of a bare thread that sleeps 2 ms at a time: the machine's part of a stall.
//
// Usage: bench_ftp [size in MB, default 200]

#include "FtpBench.h"
#include "engines/ftp/FtpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {


// Runs `clients` curl downloads of `url` at once into /dev/null; seconds until all ended.
double download(const QString &url, int clients, StallMeter *stalls = nullptr)
{
    return curlDownloads(url, QStringList(clients, QStringLiteral("/dev/null")), stalls);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForPort(quint16 port)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}


struct Figures
{
    double alone = 0;
    double six = 0;
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/root/");
    QDir().mkpath(root);
    QDir().mkpath(dir.path() + QStringLiteral("/empty"));
    if (!writeBigFile(root + QStringLiteral("big.bin"), megabytes)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther);

    // Our server, in this process.
    OpenShare owner;
    owner.folder = root;
    TFtpServer server;
    server.setAddress(QHostAddress::LocalHost);
    server.setEvents(&owner);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start our server\n");
        return 1;
    }
    const QString ourUrl = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(server.serverPort());
    download(ourUrl, 1); // warm the page cache
    StallMeter stalls;
    stalls.start();
    Figures ours;
    ours.alone = download(ourUrl, 1, &stalls);
    ours.six = download(ourUrl, 6, &stalls);
    const double longestStall = stalls.stop();

    // vsftpd, anonymous, as this user, with a configuration of its own.
    const quint16 vsftpdPort = freePort();
    const QString config = dir.path() + QStringLiteral("/vsftpd.conf");
    QFile configFile(config);
    configFile.open(QIODevice::WriteOnly);
    configFile.write(QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
        "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=%2\n"
        "run_as_launching_user=YES\nsecure_chroot_dir=%3/empty\nseccomp_sandbox=NO\n"
        "isolate=NO\nisolate_network=NO\nxferlog_enable=NO\nmax_clients=0\nmax_per_ip=0\n"
        "check_shell=NO\nftp_username=%4\n")
        .arg(vsftpdPort).arg(root, dir.path(), qEnvironmentVariable("USER", QStringLiteral("root")))
        .toUtf8());
    configFile.close();
    QProcess vsftpd;
    vsftpd.setProcessChannelMode(QProcess::ForwardedChannels);
    vsftpd.start(QStringLiteral("/usr/sbin/vsftpd"), {config});
    if (!vsftpd.waitForStarted() || !waitForPort(vsftpdPort)) {
        std::fprintf(stderr, "cannot start vsftpd\n");
        return 1;
    }
    const QString theirUrl = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(vsftpdPort);
    download(theirUrl, 1);
    Figures theirs;
    theirs.alone = download(theirUrl, 1);
    theirs.six = download(theirUrl, 6);
    vsftpd.kill();
    vsftpd.waitForFinished();

    const double mb = double(megabytes);
    std::printf("FTP download of %lld MB over loopback by curl\n", static_cast<long long>(megabytes));
    std::printf("  one client:   ours %8.1f MB/s  vsftpd %8.1f MB/s  ratio %.2f (goal >= 0.8)\n",
                mb / ours.alone, mb / theirs.alone, theirs.alone / ours.alone);
    std::printf("  six clients:  ours %8.1f MB/s  vsftpd %8.1f MB/s  ratio %.2f (goal >= 0.8)\n",
                6 * mb / ours.six, 6 * mb / theirs.six, theirs.six / ours.six);
    std::printf("  longest event-loop stall of our server: %.1f ms (goal < 20 ms); CPU in it %.1f ms, most CPU "
                "between two ticks %.1f ms; a bare sleeping thread's longest gap %.1f ms\n",
                longestStall, stalls.longestCpuMs(), stalls.busiestMs(), stalls.floorMs());
    return 0;
}
