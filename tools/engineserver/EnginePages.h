#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The result pages of the three MP3 search engines, in the layout each engine's reader expects:
// Mp3Bot lists its songs on the last line behind a result table and names further pages with
// a "next" picture; AudioFind puts the match count, its paging and its songs on one line;
// Mp3Board lists one song a line under a dark red heading and names the next page below the
// table. Each has its way of saying that nothing was found or that it failed.
namespace EnginePages {

struct Entry
{
    QString link;
    QString name;
};

// One page of results. `query` is the query as the request carried it (still encoded), so
// that the further-page addresses repeat it unchanged.
struct Page
{
    QList<Entry> entries;
    QByteArray query;
    int number = 1; // from 1
    int total = 0;  // songs found in all pages
    bool hasNext = false;
};

// Where each engine answers, and its query prefix (the encoded query follows it directly).
inline constexpr char Mp3BotPath[] = "/cgi-bin/mp3asp/search.asp";
inline constexpr char AudioFindPath[] = "/audiofind/search";
inline constexpr char Mp3BoardPath[] = "/mp3board/search";
QString mp3BotPrefix(const QString &base);
QString audioFindPrefix(const QString &base);
QString mp3BoardPrefix(const QString &base);

QByteArray mp3Bot(const Page &page);
QByteArray mp3BotNoRecords();
QByteArray mp3BotServerError();
// `base` is the server's "http://host:port"; AudioFind names its pages with whole addresses
// and shows a link to its own site, which is no song.
QByteArray audioFind(const Page &page, const QString &base);
QByteArray audioFindNoMatches();
QByteArray mp3Board(const Page &page);
QByteArray mp3BoardNoMatches();
// What AudioFind and Mp3Board answer when they fail.
QByteArray serverErrorPage();

} // namespace EnginePages
