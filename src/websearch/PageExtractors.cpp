#include "websearch/PageExtractors.h"

#include "core/ErrorLog.h"
#include "websearch/PageText.h"

namespace {

// The text before the first occurrence of `marker`; empty when there is none.
QString upTo(const QString &text, const QString &marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    const qsizetype at = text.indexOf(marker, 0, cs);
    return at < 0 ? QString() : text.left(at);
}

// The text from the first occurrence of `marker` on; empty when there is none.
QString cutAt(const QString &text, const QString &marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    const qsizetype at = text.indexOf(marker, 0, cs);
    return at < 0 ? QString() : text.mid(at);
}

// The text behind the first occurrence of `marker`; empty when there is none, which ends
// every loop over a page.
QString cutBehind(const QString &text, const QString &marker, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    const qsizetype at = text.indexOf(marker, 0, cs);
    return at < 0 ? QString() : text.mid(at + marker.size());
}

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
            const QString rest = upTo(cutAt(line, pageMarker), QStringLiteral("\"><IMG SRC=\"/mediabot/"));
            sink_.startEngine(Mp3Bot, hosts_.mp3BotBase + rest);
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
        QString text = lines.last();
        if (text.contains(QStringLiteral("No records found")) || text.contains(QStringLiteral("Server Error"))) {
            sink_.SearchDone(Mp3Bot);
            return;
        }
        const QString entry = QStringLiteral("0><a href=\"");
        while (text.contains(entry)) {
            text = cutBehind(text, entry);
            const QString link = upTo(text, QStringLiteral("\""));
            if (!link.contains(QStringLiteral("http://"))) {
                // The entry after a local link belongs to it and is passed over too.
                text = cutBehind(text, entry);
                continue;
            }
            text = cutBehind(text, QStringLiteral(">"));
            QString name = upTo(text, QStringLiteral("<"));
            if (!name.isEmpty())
                name = ImproveMP3FileName(TaBortSpecialTecken(name).trimmed());
            if (!name.isEmpty() && AllowMP3Name(name) && !sink_.hasResultCaption(name))
                sink_.CheckLink(link, name);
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
        QString text = *found;
        if (text.contains(QStringLiteral("PREV&"), Upper))
            text = cutBehind(text, QStringLiteral("PREV&"), Upper);
        else if (text.contains(QStringLiteral("&LT;&LT; PREV"), Upper))
            text = cutAt(text, QStringLiteral("&LT;&LT; PREV"), Upper);

        QString nextAddress;
        if (text.contains(QStringLiteral("NEXT &GT;&GT;</A>"), Upper)) {
            text = cutBehind(text, QStringLiteral("HREF="));
            nextAddress = upTo(text, QStringLiteral(">"));
            text = text.mid(std::max<qsizetype>(0, nextAddress.size() - 1));
        }
        while (text.contains(QStringLiteral("HTTP://"), Upper)) {
            text = cutAt(text, QStringLiteral("HTTP://"), Upper);
            if (!text.contains(u'>'))
                break;
            const QString link = upTo(text, QStringLiteral(">"));
            text = cutBehind(text, QStringLiteral(">"));
            QString name = upTo(text, QStringLiteral("</A>"), Upper);
            if (!hosts_.audioFindOwnHost.isEmpty() && link.toLower().contains(hosts_.audioFindOwnHost))
                continue;
            if (name.contains(QStringLiteral("NEXT&"), Upper) || name.contains(QStringLiteral("PREV&"), Upper)
                || name.contains(QStringLiteral("&LT;&LT"), Upper) || name.contains(QStringLiteral("&GT;&GT"), Upper))
                break;
            if (!name.isEmpty())
                name = ImproveMP3FileName(name);
            if (!name.isEmpty() && !link.isEmpty())
                sink_.CheckLink(link, name);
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
            QString text = cutAt(line, QStringLiteral("HTTP://"), Upper);
            const QString link = upTo(text, QStringLiteral("\">"));
            text = cutBehind(text, QStringLiteral("\">"));
            QString name = upTo(text, QStringLiteral("</A>"), Upper);
            if (!name.isEmpty())
                name = ImproveMP3FileName(name);
            if (!name.isEmpty() && !link.isEmpty())
                sink_.CheckLink(link, name);
        }
        for (; row < lines.size(); ++row) {
            const QString &line = lines.at(row);
            if (!line.contains(QStringLiteral("NEXT"), Upper))
                continue;
            const QString query = upTo(cutBehind(line, QStringLiteral("search=")), QStringLiteral("\">"));
            if (!query.isEmpty()) {
                sink_.startEngine(Mp3Board, hosts_.queryPrefix(Mp3Board) + query);
                return;
            }
            break;
        }
        sink_.SearchDone(Mp3Board);
    });
}
