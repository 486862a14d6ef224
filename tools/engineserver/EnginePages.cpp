/*
 * Builds each engine's result, empty and error pages as raw bytes from a Page, with names
 * HTML-escaped and links and the query inserted as given. Every further-page link repeats the
 * still-encoded query and appends the page number, so following it asks the same engine for the
 * same words on another page. The prefix helpers give the address a query is appended to;
 * audioFind builds its paging from one of them.
 */
#include "EnginePages.h"

#include <QUrl>

namespace EnginePages {

namespace {

// Escapes the HTML-special characters of text shown between tags, then encodes it as UTF-8.
QByteArray html(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

// Page 3 gives "&page=3", appended directly after the query value.
QByteArray pageParameter(int number) { return "&page=" + QByteArray::number(number); }

} // namespace

// Each prefix ends in an open parameter so the encoded query follows directly; the first one also
// carries an empty since parameter before it.
QString mp3BotPrefix(const QString &base) { return base + QLatin1String(Mp3BotPath) + QStringLiteral("?since=&searchwords="); }
QString audioFindPrefix(const QString &base) { return base + QLatin1String(AudioFindPath) + QStringLiteral("?query="); }
QString mp3BoardPrefix(const QString &base) { return base + QLatin1String(Mp3BoardPath) + QStringLiteral("?search="); }

QByteArray mp3Bot(const Page &page)
{
    QByteArray out = "<html><head><title>Mp3Bot search results</title></head>\r\n<body bgcolor=\"#ffffff\">\r\n";
    // The next link is relative, so it resolves against the search page's own directory, and asks
    // for page number plus one.
    if (page.hasNext)
        out += "<a href=\"search.asp?since=&searchwords=" + page.query + pageParameter(page.number + 1)
            + "\"><IMG SRC=\"/mediabot/next.gif\" border=0 alt=\"Next\"></a>\r\n";
    out += "<table width=\"100%\">\r\n<TR><TD BGCOLOR=\"#000080\"><font color=white>" + QByteArray::number(page.total)
        + " songs found</font></TD></TR>\r\n</table>\r\n";
    // The engine writes every result on the page's last line.
    out += "<table>";
    for (const Entry &entry : page.entries)
        out += "<tr><td width=10><a href=\"" + entry.link.toUtf8() + "\">" + html(entry.name) + "</a></td></tr>";
    return out + "</table></body></html>\r\n";
}

QByteArray mp3BotNoRecords()
{
    return "<html><head><title>Mp3Bot search results</title></head>\r\n<body>\r\n<table>\r\n<TR><TD BGCOLOR=\"#000080\">"
           "</TD></TR>\r\n</table>\r\n<p>No records found</p></body></html>\r\n";
}

QByteArray mp3BotServerError()
{
    return "<html><head><title>Error</title></head>\r\n<body>\r\n<table>\r\n<TR><TD BGCOLOR=\"#800000\">"
           "</TD></TR>\r\n</table>\r\n<h1>Server Error</h1></body></html>\r\n";
}

QByteArray audioFind(const Page &page, const QString &base)
{
    const QByteArray own = "http://www." + QUrl(base).host().toUtf8() + "/help.html";
    // Whole addresses for paging, built from the same prefix the engine list advertises.
    const QByteArray address = audioFindPrefix(base).toUtf8() + page.query;
    // Attributes stay unquoted, and count, paging and songs are all joined onto this single body
    // line.
    QByteArray line = "<body><a href=" + own + ">AudioFind help</a> <font size=2><b>" + QByteArray::number(page.total)
        + " Matches</font></b> ";
    // A previous-page link appears from page 2 on.
    if (page.number > 1)
        line += "<a HREF=" + address + pageParameter(page.number - 1) + ">&lt;&lt; Prev</A> ";
    if (page.hasNext)
        line += "<a HREF=" + address + pageParameter(page.number + 1) + ">Next &gt;&gt;</A> ";
    for (const Entry &entry : page.entries)
        line += "<a href=" + entry.link.toUtf8() + ">" + html(entry.name) + "</a><br> ";
    return "<html><head><title>AudioFind</title></head>\r\n" + line + "</body></html>\r\n";
}

QByteArray audioFindNoMatches()
{
    return "<html><head><title>AudioFind</title></head>\r\n<body>Nothing matches your query.</body></html>\r\n";
}

QByteArray mp3Board(const Page &page)
{
    QByteArray out = "<html><head><title>Mp3Board</title></head>\r\n<body>\r\n<table width=\"100%\">\r\n"
                     "<tr><td bgcolor=\"#A40000\"><font color=white>"
        + QByteArray::number(page.total) + " files</font></td></tr>\r\n";
    for (const Entry &entry : page.entries)
        out += "<tr><td><a href=\"" + entry.link.toUtf8() + "\">" + html(entry.name) + "</a></td></tr>\r\n";
    out += "</table>\r\n";
    if (page.hasNext)
        out += "<p><a href=\"search?search=" + page.query + pageParameter(page.number + 1) + "\">Next page</a></p>\r\n";
    return out + "</body></html>\r\n";
}

QByteArray mp3BoardNoMatches()
{
    return "<html><head><title>Mp3Board</title></head>\r\n<body>\r\n<p>No files found.</p>\r\n</body></html>\r\n";
}

QByteArray serverErrorPage()
{
    return "<html><head><title>500 Internal Server Error</title></head>\r\n<body><h1>Internal Server Error</h1></body></html>\r\n";
}

} // namespace EnginePages
