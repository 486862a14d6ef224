#pragma once

#include "SongFolder.h"
#include "TinyHttpServer.h"

#include <QStringList>
#include <QTcpSocket>

// A stand-in for the three MP3 search engines the web search was made for, which are gone:
// it answers their query addresses with result pages in each engine's layout (with paging,
// "nothing found" and failures) for the MP3 files of one folder, and serves those files
// (Content-Length, Range). The first page of each engine also names one bad link of each
// kind a link check must drop: a dead server (a port of its own that refuses connections), an
// HTML error page, a file that is not MPEG audio, one too small, and a server too slow to answer.
//
// The query "server error" makes every engine fail the way it does.
class EngineServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString songFolder;
        int pageSize = 10;
        bool badLinks = true;
        int slowMs = 120000; // how long the slow link keeps its body back
    };
    // The bad links' kinds, as their paths name them ("/bad/KIND/...").
    static const QStringList BadKinds;

    explicit EngineServer(Options options, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port = 0);
    QString base() const { return http_.base(); }
    // The query prefixes of Mp3Bot, AudioFind and Mp3Board at this server, as "Cadenzo.dat"
    // names them.
    QStringList queryPrefixes() const;
    // Writes a "Cadenzo.dat" whose engines are this server's; false when it cannot.
    bool writeDataFile(const QString &path) const;
    const SongFolder &songs() const { return songs_; }
    const TinyHttpServer &http() const { return http_; }
    // The address the pages give for a song of the folder.
    QString songLink(const QString &relativePath) const;

private:
    enum Engine { Mp3Bot, AudioFind, Mp3Board };

    void handle(const HttpRequest &request, QTcpSocket *socket);
    void answerEngine(Engine engine, const QByteArray &query, int pageNumber, QTcpSocket *socket, bool headOnly);
    void answerBadLink(const QString &kind, QTcpSocket *socket);
    void sendSong(const SongFolder::Song &song, const HttpRequest &request, QTcpSocket *socket);
    QList<QPair<QString, QString>> badLinks() const; // (link, file name)

    Options options_;
    SongFolder songs_;
    TinyHttpServer http_;
    // Bound but never listening, so that its port refuses every connection while no other
    // program can take it: the dead link's server.
    QTcpSocket deadPort_;
};
