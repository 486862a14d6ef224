/*
 * Acts as three MP3 search engines and a song host over a small HTTP server. handle routes each
 * request by path to an engine page, a song file from the song folder, or one of the bad links.
 * Engine answers page through the folder's matching songs and, when enabled, add the bad links to
 * the first page; songs are streamed in chunks, with one byte range at most. writeDataFile writes
 * a scrambled list naming the engines and their query prefixes, which all derive from the server's
 * base address.
 */
#include "EngineServer.h"

#include "EnginePages.h"
#include "core/Crypt.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// Bytes read per step of stream; up to four chunks wait in the socket at once.
constexpr qint64 ChunkBytes = 64 * 1024;
// The "too small" link: a real song's start, below the 30,000 bytes a check wants.
constexpr qint64 TooSmallBytes = 20000;

// The parameters of a query string, still encoded.
QHash<QByteArray, QByteArray> parametersOf(const QByteArray &path)
{
    // Splits after the first '?' at each '&', and each pair at its first '=': "a=1&b" gives a→"1"
    // and b→empty, and a repeated key keeps its last value.
    QHash<QByteArray, QByteArray> parameters;
    const qsizetype question = path.indexOf('?');
    if (question < 0)
        return parameters;
    for (const QByteArray &pair : path.mid(question + 1).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        parameters.insert(pair.left(equals < 0 ? pair.size() : equals), equals < 0 ? QByteArray() : pair.mid(equals + 1));
    }
    return parameters;
}

// '+' becomes a space before percent decoding, so an encoded %2B survives as a plus sign.
QString decoded(QByteArray encoded) { return QUrl::fromPercentEncoding(encoded.replace('+', ' ')); }

QStringList wordsOf(const QString &query)
{
    QString text = query;
    // Quotes are dropped rather than read as phrases, so a quoted pair of words matches like the
    // two words alone.
    text.remove(u'"');
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Streams `length` bytes of an open file from its current position, a chunk whenever the
// socket has written the last, then closes the connection.
void stream(QTcpSocket *socket, QFile *file, qint64 length)
{
    // Shared by every run of pump, since it runs again on each bytesWritten signal.
    auto remaining = std::make_shared<qint64>(length);
    const auto pump = [socket, file, remaining] {
        // Refills only while less than 256 KiB is queued, so a large song is never read into
        // memory at once.
        while (*remaining > 0 && socket->bytesToWrite() < 4 * ChunkBytes) {
            const QByteArray chunk = file->read(std::min(ChunkBytes, *remaining));
            // A file that ends early aborts the connection instead of sending fewer bytes than the
            // header announced.
            if (chunk.isEmpty()) {
                socket->abort();
                return;
            }
            *remaining -= chunk.size();
            socket->write(chunk);
        }
        if (*remaining == 0) {
            *remaining = -1;
            socket->disconnectFromHost();
        }
    };
    // The file is the connection's context, so pumping stops once the file is deleted.
    QObject::connect(socket, &QTcpSocket::bytesWritten, file, pump);
    // Sends the first chunks at once; a zero length disconnects right away.
    pump();
}

} // namespace

// Order in which the bad links appear on a first result page.
const QStringList EngineServer::BadKinds{QStringLiteral("dead"), QStringLiteral("error-page"), QStringLiteral("not-mpeg"),
                                         QStringLiteral("too-small"), QStringLiteral("slow")};

EngineServer::EngineServer(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), songs_(options_.songFolder), http_(this)
{
    // Each page holds at least one song.
    options_.pageSize = std::max(1, options_.pageSize);
    http_.setHandler([this](const HttpRequest &request, QTcpSocket *socket) { handle(request, socket); });
}

bool EngineServer::listen(const QHostAddress &address, quint16 port)
{
    // Only the HTTP listen decides the result; if the dead port gets no local port, badLinks sends
    // the dead link to the main server instead.
    deadPort_.bind(address);
    return http_.listen(address, port);
}

QStringList EngineServer::queryPrefixes() const
{
    return {EnginePages::mp3BotPrefix(base()), EnginePages::audioFindPrefix(base()), EnginePages::mp3BoardPrefix(base())};
}

bool EngineServer::writeDataFile(const QString &path) const
{
    const QStringList lines = QStringList{QStringLiteral("4"), QStringLiteral("Velm's Cadenzo web search pages"),
                                          QStringLiteral("Mp3Bot AudioFind Mp3Board"), QStringLiteral("3")}
        + queryPrefixes() + QStringList{QStringLiteral("Velm's Software"), QStringLiteral("http://velms.example.com/"),
                                        QStringLiteral("127.0.0.1:80")};
    // QSaveFile replaces the file only on commit, so a failed write leaves any earlier file in
    // place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QString &line : lines)
        file.write(Scramble(line.toUtf8()) + "\r\n");
    return file.commit();
}

QString EngineServer::songLink(const QString &relativePath) const
{
    // Percent-encodes all but '/', so "a b/c.mp3" becomes /songs/a%20b/c.mp3.
    return base() + QStringLiteral("/songs/") + QString::fromLatin1(QUrl::toPercentEncoding(relativePath, "/"));
}

QList<QPair<QString, QString>> EngineServer::badLinks() const
{
    QList<QPair<QString, QString>> links;
    // Empty unless enabled and the folder has a song, because answerBadLink serves from the first
    // song.
    if (!options_.badLinks || songs_.songs().isEmpty())
        return links;
    for (const QString &kind : BadKinds) {
        QString server = base();
        // The dead link uses the separately bound port on the same address instead of the HTTP
        // server.
        if (kind == QLatin1String("dead") && deadPort_.localPort() != 0)
            server = QStringLiteral("http://%1:%2").arg(http_.address().toString()).arg(deadPort_.localPort());
        // Each link is /bad/KIND/KIND-link.mp3, listed under the name KIND-link.mp3.
        links.append({server + QStringLiteral("/bad/%1/%1-link.mp3").arg(kind), QStringLiteral("%1-link.mp3").arg(kind)});
    }
    return links;
}

void EngineServer::handle(const HttpRequest &request, QTcpSocket *socket)
{
    const bool headOnly = request.method == "HEAD";
    // Routing uses the path before '?'; the parameters come from the full path.
    const QByteArray path = request.path.split('?').constFirst();
    const QHash<QByteArray, QByteArray> parameters = parametersOf(request.path);
    if (path == EnginePages::Mp3BotPath)
        return answerEngine(Mp3Bot, parameters.value("searchwords"), parameters.value("page").toInt(), socket, headOnly);
    if (path == EnginePages::AudioFindPath)
        return answerEngine(AudioFind, parameters.value("query"), parameters.value("page").toInt(), socket, headOnly);
    if (path == EnginePages::Mp3BoardPath)
        return answerEngine(Mp3Board, parameters.value("search"), parameters.value("page").toInt(), socket, headOnly);
    if (path.startsWith("/songs/")) {
        // Strips "/songs/" and decodes the rest; an unknown song falls through to the 404.
        if (const SongFolder::Song *song = songs_.find(QUrl::fromPercentEncoding(path.mid(7))))
            return sendSong(*song, request, socket);
    } else if (path.startsWith("/bad/") && !badLinks().isEmpty()) {
        // The kind is the segment after "/bad/": "/bad/slow/slow-link.mp3" gives slow, and with no
        // further '/' the rest of the path is taken.
        const QString kind = QString::fromLatin1(path.mid(5, path.indexOf('/', 5) - 5));
        if (BadKinds.contains(kind))
            return answerBadLink(kind, socket);
    }
    TinyHttpServer::reply(socket, 404, "text/plain", "Not found\n", headOnly);
}

void EngineServer::answerEngine(Engine engine, const QByteArray &query, int pageNumber, QTcpSocket *socket, bool headOnly)
{
    // The decoded, whitespace-normalised query "server error", in any case, makes each engine
    // answer with its failure page.
    const QString text = decoded(query).simplified();
    if (text.compare(QStringLiteral("server error"), Qt::CaseInsensitive) == 0) {
        TinyHttpServer::reply(socket, 500, "text/html",
                              engine == Mp3Bot ? EnginePages::mp3BotServerError() : EnginePages::serverErrorPage(), headOnly);
        return;
    }
    EnginePages::Page page;
    page.query = query;
    // Page numbers start at 1; zero or negative values show page 1.
    page.number = std::max(1, pageNumber);
    const QList<SongFolder::Song> found = songs_.matching(wordsOf(text));
    // With page size 10, page 3 starts at index 20: 25 songs give entries 20 to 24 and no next
    // page, while exactly 20 songs give the no-results page.
    const qsizetype first = qsizetype(page.number - 1) * options_.pageSize;
    if (found.isEmpty() || first >= found.size()) {
        const QByteArray none = engine == Mp3Bot      ? EnginePages::mp3BotNoRecords()
                                : engine == AudioFind ? EnginePages::audioFindNoMatches()
                                                      : EnginePages::mp3BoardNoMatches();
        TinyHttpServer::reply(socket, 200, "text/html", none, headOnly);
        return;
    }
    // The total counts matching songs only, not the bad links added below.
    page.total = int(found.size());
    page.hasNext = first + options_.pageSize < found.size();
    // Mp3Bot shows a song's name without its extension, the others its file name.
    const auto nameOf = [engine](const QString &fileName) {
        return engine == Mp3Bot ? QFileInfo(fileName).completeBaseName() : fileName;
    };
    for (const SongFolder::Song &song : found.mid(first, options_.pageSize))
        page.entries.append({songLink(song.relativePath), nameOf(QFileInfo(song.relativePath).fileName())});
    // Bad links join only the first page, after its songs.
    if (page.number == 1) {
        for (const auto &[link, fileName] : badLinks())
            page.entries.append({link, nameOf(fileName)});
    }
    const QByteArray html = engine == Mp3Bot      ? EnginePages::mp3Bot(page)
                            : engine == AudioFind ? EnginePages::audioFind(page, base())
                                                  : EnginePages::mp3Board(page);
    // A HEAD request gets the same headers without the body.
    TinyHttpServer::reply(socket, 200, "text/html", html, headOnly);
}

void EngineServer::answerBadLink(const QString &kind, QTcpSocket *socket)
{
    // A bad path is only routed here while badLinks is non-empty, so the folder has a first song.
    const SongFolder::Song &song = songs_.songs().constFirst();
    if (kind == QLatin1String("dead")) {
        // Only asked when the dead port could not be had: a server that hangs up at once.
        socket->abort();
    } else if (kind == QLatin1String("error-page")) {
        // A real 404 page padded with 40000 spaces so its body is large.
        TinyHttpServer::reply(socket, 404, "text/html",
                              "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                                  + QByteArray(40000, ' ') + "</body></html>\r\n");
    } else if (kind == QLatin1String("not-mpeg")) {
        QByteArray text;
        // Repeats the text to at least 64 KiB and serves it under an audio type.
        while (text.size() < 64 * 1024)
            text += "This is not an MP3 file, only text that says so.\n";
        TinyHttpServer::reply(socket, 200, "audio/mpeg", text);
    } else if (kind == QLatin1String("too-small")) {
        QFile file(song.filePath);
        // Only the first 20000 bytes are sent; an unreadable song gives an empty body.
        TinyHttpServer::reply(socket, 200, "audio/mpeg", file.open(QIODevice::ReadOnly) ? file.read(TooSmallBytes) : QByteArray());
    } else if (kind == QLatin1String("slow")) {
        // The answer starts, then the body is held back longer than any check waits.
        socket->write(TinyHttpServer::head(200, "audio/mpeg", song.size));
        // Parented to the socket, so it goes with the connection; as the timer's context it also
        // cancels the delayed start in that case.
        auto *file = new QFile(song.filePath, socket);
        QTimer::singleShot(options_.slowMs, file, [socket, file, size = song.size] {
            if (file->open(QIODevice::ReadOnly))
                stream(socket, file, size);
            else
                socket->abort();
        });
    }
}

void EngineServer::sendSong(const SongFolder::Song &song, const HttpRequest &request, QTcpSocket *socket)
{
    // Owned by the socket, so the file lives as long as streaming may need it.
    auto *file = new QFile(song.filePath, socket);
    if (!file->open(QIODevice::ReadOnly)) {
        TinyHttpServer::reply(socket, 404, "text/plain", "Not found\n");
        return;
    }
    const qint64 size = file->size();
    qint64 from = 0;
    // Last byte index, inclusive; -1 for an empty file.
    qint64 to = size - 1;
    int status = 200;
    // Sent with every answer, ranged or not.
    QByteArray extra = "Accept-Ranges: bytes\r\n";
    const QByteArray range = request.header("range");
    if (!range.isEmpty()) {
        // "bytes=FROM-TO", "bytes=FROM-" or "bytes=-LAST"; one range only.
        const QByteArray wanted = range.startsWith("bytes=") ? range.mid(6) : QByteArray();
        const qsizetype dash = wanted.indexOf('-');
        bool fromOk = true;
        bool toOk = true;
        const QByteArray first = wanted.left(std::max<qsizetype>(0, dash)).trimmed();
        const QByteArray last = wanted.mid(dash + 1).trimmed();
        if (dash < 0 || wanted.contains(',') || (first.isEmpty() && last.isEmpty())) {
            fromOk = false;
        } else if (first.isEmpty()) {
            // Suffix form: for a 1000-byte file "-100" gives bytes 900 to 999, and "-2000" is
            // clamped to start at 0.
            from = std::max<qint64>(0, size - last.toLongLong(&toOk));
        } else {
            // "500-" gives 500 to 999 for 1000 bytes; a last byte past the end is cut to the end.
            from = first.toLongLong(&fromOk);
            if (!last.isEmpty())
                to = std::min(to, last.toLongLong(&toOk));
        }
        // "600-500", a start at or past the size, an unparsable number, a list or a missing dash
        // all get 416 with the real size.
        if (!fromOk || !toOk || from > to || from >= size) {
            socket->write(TinyHttpServer::head(416, "text/plain", 0, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n"));
            socket->disconnectFromHost();
            return;
        }
        status = 206;
        extra += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' + QByteArray::number(size) + "\r\n";
    }
    // Content-Length is the inclusive span to - from + 1; an empty file without a range gives 0.
    socket->write(TinyHttpServer::head(status, "audio/mpeg", to - from + 1, extra));
    // A HEAD request gets only the headers before the connection closes.
    if (request.method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    // Seeks to the range start so exactly the announced span is streamed.
    file->seek(from);
    stream(socket, file, to - from + 1);
}
