#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>

// The lines of a song database, kept as the file's own bytes (each line ended by CR LF) with an
// ASCII-lower-cased twin, so that a search is one substring scan over one block of memory and
// saving is one write.
class SongLines
{
public:
    static SongLines fromFileContent(const QByteArray &content);

    void clear();
    // Appends one line; `line` holds no line end.
    void append(QByteArrayView line);

    qsizetype count() const { return count_; }
    // The file content: every line followed by CR LF.
    const QByteArray &bytes() const { return bytes_; }
    QList<QByteArray> lines() const;

    // The lines that contain `query` ignoring the case of A to Z and that `accept` lets
    // through, in order; the first `maxLines` of them when that is not negative (the scan stops
    // there). An empty query, or one holding a line end, matches nothing.
    QList<QByteArray> find(const QByteArray &query,
                           const std::function<bool(QByteArrayView line)> &accept,
                           qsizetype maxLines = -1) const;

    // ASCII lower case: A to Z only, every other byte unchanged.
    static QByteArray foldCase(QByteArrayView text);

private:
    QByteArray bytes_;
    QByteArray folded_;
    qsizetype count_ = 0;
};
