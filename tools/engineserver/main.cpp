// cadenzo-engineserver: the three MP3 search engines of the web search, for a folder of MP3
// files on this machine (tests, benchmarks and the demo).

#include "EngineServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {
// Prints the message after the program's name on standard error. main returns the 2 as the exit
// status of every startup failure.
int fail(const QString &message)
{
    QTextStream(stderr) << "cadenzo-engineserver: " << message << '\n';
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cadenzo-engineserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CADENZO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Mp3Bot, AudioFind and Mp3Board search engines (HTTP) for the MP3 files of one folder, which it also serves.\n"
        "The first result page of each engine also names five bad links (dead, HTML error page, not MPEG, too small, slow).\n"
        "The query \"server error\" makes every engine fail."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption songs(QStringLiteral("songs"), QStringLiteral("Folder of MP3 files to search and serve (required)."),
                                   QStringLiteral("folder"));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port; 0 lets the system choose (default 8054, the port of the shipped Cadenzo.dat)."),
                                  QStringLiteral("port"), QStringLiteral("8054"));
    const QCommandLineOption pageSize(QStringLiteral("page-size"), QStringLiteral("Songs on one result page (default 10)."),
                                      QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption noBadLinks(QStringLiteral("no-bad-links"), QStringLiteral("Name no bad links on the result pages."));
    const QCommandLineOption slowMs(QStringLiteral("slow-ms"),
                                    QStringLiteral("Milliseconds the slow link holds its body back (default 120000)."),
                                    QStringLiteral("ms"), QStringLiteral("120000"));
    const QCommandLineOption writeDat(QStringLiteral("write-dat"),
                                      QStringLiteral("Write a Cadenzo.dat whose engines are this server's, once it listens."),
                                      QStringLiteral("file"));
    parser.addOptions({songs, bind, port, pageSize, noBadLinks, slowMs, writeDat});
    // process() answers --help and --version itself and ends the program on an unknown option or a
    // missing option value.
    parser.process(app);

    // Only the folder's existence is checked here; a folder without MP3 files is not refused.
    if (!parser.isSet(songs) || !QFileInfo(parser.value(songs)).isDir())
        return fail(QStringLiteral("--songs must name a folder of MP3 files"));
    bool numbersOk = true;
    // Each call parses one option and folds its validity into numbersOk, so every number is read
    // before a single check rejects them together. For example, --page-size 0 returns 0 and sets
    // numbersOk to false.
    const auto number = [&](const QCommandLineOption &option, int low, int high) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        numbersOk = numbersOk && ok && value >= low && value <= high;
        return value;
    };
    EngineServer::Options options;
    options.songFolder = parser.value(songs);
    options.pageSize = number(pageSize, 1, 100000);
    // The slow link may hold its body back for at most one day: 24 * 3600 * 1000 = 86400000 ms,
    // well inside int.
    options.slowMs = number(slowMs, 0, 24 * 3600 * 1000);
    options.badLinks = !parser.isSet(noBadLinks);
    // Port 0 is allowed: the system then picks a free port, which base() reports once the server
    // listens.
    const int listenPort = number(port, 0, 65535);
    // QHostAddress parses only numeric addresses; a name such as "localhost" gives a null address
    // and is refused below.
    const QHostAddress address(parser.value(bind));
    if (!numbersOk || address.isNull())
        return fail(QStringLiteral("a number or the address is not valid (see --help)"));

    EngineServer server(options);
    // The server listens before the data file is written, so with --port 0 the file names the port
    // actually chosen.
    if (!server.listen(address, quint16(listenPort)))
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(listenPort));
    if (parser.isSet(writeDat) && !server.writeDataFile(parser.value(writeDat)))
        return fail(QStringLiteral("cannot write %1").arg(parser.value(writeDat)));
    // The line is flushed at once, so a process reading standard output learns the address before
    // requests are served.
    QTextStream(stdout) << "cadenzo-engineserver listening on " << server.base() << " with " << server.songs().songs().size()
                        << " songs\n"
                        << Qt::flush;
    // From here the event loop serves requests until the application quits.
    return QCoreApplication::exec();
}
