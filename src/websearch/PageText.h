#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text operations of the web search: splitting a received page into lines, encoding a
// query for an engine address and cleaning up the song names the engines' pages carry.
// Pages are taken byte for byte (Latin-1), so every position and every byte of the tables
// below is kept as the engines sent it.

// Appends the lines of a received body: the body without its final byte (normally the last
// line break), split at CR, LF or CR LF; a zero byte ends its line's text.
void LoadMemoFromMemoryStream(QStringList &lines, const QByteArray &body);

// The query encoded for appending to an engine address: trimmed, blanks as "+", "/" as "%2F",
// double quotes as "%22"; nothing else changed.
QString FixMultiQuery(const QString &query);

// The text without the entities and characters a song name must not carry.
QString TaBortSpecialTecken(const QString &text);

// A cleaned, capitalised song name: "artist-title" becomes "Artist - Title".
QString ImproveMP3FileName(const QString &name);

// False when the name carries a piece of markup or one of the bytes that mark a garbled name.
bool AllowMP3Name(const QString &name);

// The folder shown for a link: the text between the last "/" and the "/" before it; empty when
// either is the first character or the text has fewer than two "/".
QString ExtractHttpFolder(const QString &text);
