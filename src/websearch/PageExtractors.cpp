#include "websearch/PageExtractors.h"

#include "core/ErrorLog.h"
#include "websearch/PageText.h"

namespace {

// The text before the first occurrence of `marker`; empty when there is none.
QStringView upTo(QStringView text, QStringView marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    const qsizetype at = text.indexOf(marker, 0, cs);
    return at < 0 ? QStringView() : text.left(at);
}

// The text behind the first occurrence of `marker`; empty when there is none.
QStringView cutBehind(QStringView text, QStringView marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    const qsizetype at = text.indexOf(marker, 0, cs);
    return at < 0 ? QStringView() : text.mid(at + marker.size());
}

// The next occurrence of one marker at or behind a position that only moves forward through
// a line. It remembers where it found the marker last, so however many entries a line holds,
// each marker search passes over each character once and a page is read in linear time.
class Marker
{
public:
    Marker(QStringView line, QString marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
        : line_(line), marker_(std::move(marker)), cs_(cs)
    {
    }

    // The position of the first occurrence at or behind `from`; -1 when there is none.
    qsizetype from(qsizetype from)
    {
        if (found_ == Unknown || (found_ >= 0 && found_ < from))
            found_ = line_.indexOf(marker_, from, cs_);
        return found_ < 0 ? -1 : found_;
    }
    // True when an occurrence lies wholly between `from` and `to`.
    bool within(qsizetype from, qsizetype to)
    {
        const qsizetype at = this->from(from);
        return at >= 0 && at + marker_.size() <= to;
    }
    qsizetype size() const { return marker_.size(); }

private:
    static constexpr qsizetype Unknown = -2;
    QStringView line_;
    QString marker_;
    Qt::CaseSensitivity cs_;
    qsizetype found_ = Unknown;
};

// A line read from front to back: the remaining text runs from `at` to the end; at the end of
// the line it is empty, which ends every loop over a page.
struct Reading
{
    QStringView line;
    qsizetype at = 0;

    bool has(Marker &marker) { return marker.from(at) >= 0; }
    // Moves behind the next `marker` (to the end when there is none).
    void skipBehind(Marker &marker)
    {
        const qsizetype found = marker.from(at);
        at = found < 0 ? line.size() : found + marker.size();
    }
    // Moves onto the next `marker` (to the end when there is none).
    void skipTo(Marker &marker)
    {
        const qsizetype found = marker.from(at);
        at = found < 0 ? line.size() : found;
    }
    // The text from here to the next `marker`; empty when there is none.
    QStringView upTo(Marker &marker)
    {
        const qsizetype found = marker.from(at);
        return found < 0 ? QStringView() : line.mid(at, found - at);
    }
};

// An entry's link or name longer than this is markup gone wrong, not a song: it is passed
// over, so that no entry costs more than its own few characters.
constexpr qsizetype MaxEntryText = 2048;

// The engines' upper-cased markers hold only ASCII letters, so a case-insensitive search
// finds exactly what a search on the upper-cased line would, at the same position.
constexpr auto Upper = Qt::CaseInsensitive;

} // namespace

void PageExtractors::extract(int engine, const QStringList &lines)
{
    switch (engine) {
    case Mp3Bot:
        ExtractMP3NamesAndLinksFromMp3Bot(lines);
        break;
    case AudioFind:
        ExtractMP3NamesAndLinksFromAudioFind(lines);
        break;
    case Mp3Board:
        ExtractMP3NamesAndLinksFromMp3Board(lines);
        break;
    default:
        break;
    }
}

void PageExtractors::ExtractMP3NamesAndLinksFromMp3Bot(const QStringList &lines)
{
    guarded("ExtractMP3NamesAndLinksFromMP3Bot", [&] {
        const QString pageMarker = QStringLiteral("search.asp?since=&searchwords=");
        bool furtherPage = false;
        for (const QString &line : lines) {
            if (!line.contains(QStringLiteral("<a href=\"") + pageMarker))
                continue;
            const QStringView rest =
                upTo(QStringView(line).mid(line.indexOf(pageMarker)), QStringLiteral("\"><IMG SRC=\"/mediabot/"));
            sink_.startEngine(Mp3Bot, hosts_.mp3BotBase + rest.toString());
            furtherPage = true;
        }
        if (sink_.SearchAllDone())
            return;
        const bool hasTable = std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains(QStringLiteral("<TR><TD B"));
        });
        if (!hasTable) {
            sink_.SearchDone(Mp3Bot);
            return;
        }
        const QString &last = lines.last();
        if (last.contains(QStringLiteral("No records found")) || last.contains(QStringLiteral("Server Error"))) {
            sink_.SearchDone(Mp3Bot);
            return;
        }
        Reading text{last};
        Marker entry(last, QStringLiteral("0><a href=\""));
        Marker quote(last, QStringLiteral("\""));
        Marker tagEnd(last, QStringLiteral(">"));
        Marker tagStart(last, QStringLiteral("<"));
        while (text.has(entry)) {
            text.skipBehind(entry);
            const QStringView link = text.upTo(quote);
            if (link.size() > MaxEntryText || !link.contains(QStringLiteral("http://"))) {
                // The entry after a local link belongs to it and is passed over too.
                text.skipBehind(entry);
                continue;
            }
            text.skipBehind(tagEnd);
            const QStringView found = text.upTo(tagStart);
            if (found.isEmpty() || found.size() > MaxEntryText)
                continue;
            const QString name = ImproveMP3FileName(TaBortSpecialTecken(found.toString()).trimmed());
            if (!name.isEmpty() && AllowMP3Name(name) && !sink_.hasResultCaption(name))
                sink_.CheckLink(link.toString(), name);
        }
        // Its further pages finish the engine; a last page without one must finish it here,
        // or the search would wait for ever.
        if (!furtherPage)
            sink_.SearchDone(Mp3Bot);
    });
}

void PageExtractors::ExtractMP3NamesAndLinksFromAudioFind(const QStringList &lines)
{
    guarded("ExtractMP3NamesAndLinksFromAudioFind", [&] {
        const auto found = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains(QStringLiteral("MATCHES</FONT>"), Upper);
        });
        if (found == lines.cend()) {
            sink_.SearchDone(AudioFind);
            return;
        }
        const QString &line = *found;
        Reading text{line};
        Marker prev(line, QStringLiteral("PREV&"), Upper);
        Marker prevLink(line, QStringLiteral("&LT;&LT; PREV"), Upper);
        if (text.has(prev))
            text.skipBehind(prev);
        else if (text.has(prevLink))
            text.skipTo(prevLink);

        QString nextAddress;
        Marker next(line, QStringLiteral("NEXT &GT;&GT;</A>"), Upper);
        Marker href(line, QStringLiteral("HREF="));
        Marker tagEnd(line, QStringLiteral(">"));
        if (text.has(next)) {
            text.skipBehind(href);
            nextAddress = text.upTo(tagEnd).toString();
            text.at = std::min(line.size(), text.at + std::max<qsizetype>(0, nextAddress.size() - 1));
        }
        Marker address(line, QStringLiteral("HTTP://"), Upper);
        Marker linkEnd(line, QStringLiteral("</A>"), Upper);
        Marker pagingMarks[] = {{line, QStringLiteral("NEXT&"), Upper},
                                {line, QStringLiteral("PREV&"), Upper},
                                {line, QStringLiteral("&LT;&LT"), Upper},
                                {line, QStringLiteral("&GT;&GT"), Upper}};
        while (text.has(address)) {
            text.skipTo(address);
            if (!text.has(tagEnd))
                break;
            const QStringView link = text.upTo(tagEnd);
            text.skipBehind(tagEnd);
            const QStringView found = text.upTo(linkEnd);
            const qsizetype nameEnd = text.at + found.size();
            if (!hosts_.audioFindOwnHost.isEmpty() && link.toString().toLower().contains(hosts_.audioFindOwnHost))
                continue;
            if (std::any_of(std::begin(pagingMarks), std::end(pagingMarks),
                            [&](Marker &mark) { return mark.within(text.at, nameEnd); }))
                break;
            if (found.isEmpty() || found.size() > MaxEntryText || link.size() > MaxEntryText)
                continue;
            const QString name = ImproveMP3FileName(found.toString());
            if (!name.isEmpty() && !link.isEmpty())
                sink_.CheckLink(link.toString(), name);
        }
        if (!nextAddress.isEmpty())
            sink_.startEngine(AudioFind, nextAddress);
        else
            sink_.SearchDone(AudioFind);
    });
}

void PageExtractors::ExtractMP3NamesAndLinksFromMp3Board(const QStringList &lines)
{
    guarded("ExtractMP3NamesAndLinksFromMP3Board", [&] {
        qsizetype row = 0;
        while (row < lines.size() && !lines.at(row).contains(QStringLiteral("TD BGCOLOR=\"#A40000"), Upper))
            ++row;
        if (row == lines.size()) {
            sink_.SearchDone(Mp3Board);
            return;
        }
        for (; row < lines.size() && !lines.at(row).contains(QStringLiteral("</TABLE>"), Upper); ++row) {
            const QString &line = lines.at(row);
            if (!line.contains(QStringLiteral("<A HREF=\"HTTP://"), Upper))
                continue;
            QStringView text = QStringView(line).mid(line.indexOf(QStringLiteral("HTTP://"), 0, Upper));
            const QStringView link = upTo(text, QStringLiteral("\">"));
            text = cutBehind(text, QStringLiteral("\">"));
            const QStringView found = upTo(text, QStringLiteral("</A>"), Upper);
            if (found.isEmpty() || found.size() > MaxEntryText || link.size() > MaxEntryText)
                continue;
            const QString name = ImproveMP3FileName(found.toString());
            if (!name.isEmpty() && !link.isEmpty())
                sink_.CheckLink(link.toString(), name);
        }
        for (; row < lines.size(); ++row) {
            const QString &line = lines.at(row);
            if (!line.contains(QStringLiteral("NEXT"), Upper))
                continue;
            const QStringView query = upTo(cutBehind(line, QStringLiteral("search=")), QStringLiteral("\">"));
            if (!query.isEmpty()) {
                sink_.startEngine(Mp3Board, hosts_.queryPrefix(Mp3Board) + query.toString());
                return;
            }
            break;
        }
        sink_.SearchDone(Mp3Board);
    });
}
