#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <unordered_map>
#include <vector>

// The lines of a song database, kept as the file's own bytes (each line ended by CR LF) in one
// block, with where each line starts and its bit rate and frequency as numbers, so that a search
// is one substring scan over that block (letter case folded while matching), the quality floors
// cost two comparisons a hit, and saving is one write. A collection holds few pairs of bit rate
// and frequency, so each line keeps the number of its pair in a table of them.
class SongLines
{
public:
    // The bit rate and frequency fields of a line (path TAB size TAB bit rate TAB frequency
    // TAB mode).
    struct Quality
    {
        int bitRate = 0;
        int frequency = 0;
    };
    enum class QualityFields { Present, Missing, NotANumber };
    // Reads the quality fields of `line`: Present (and `quality` set) when both are decimal
    // numbers followed by the mode field, NotANumber when a field holds anything else, Missing
    // when a field is empty or absent.
    static QualityFields readQuality(QByteArrayView line, Quality &quality);

    static SongLines fromFileContent(const QByteArray &content);

    void clear();
    // Appends one line; `line` holds no line end.
    void append(QByteArrayView line);
    // Gives back the room that growing left unused, once no more lines come.
    void squeeze();

    qsizetype count() const { return qsizetype(starts_.size()); }
    // The file content: every line followed by CR LF.
    const QByteArray &bytes() const { return bytes_; }
    // Line `index` without its line end; valid until the lines change.
    QByteArrayView line(qsizetype index) const;
    QList<QByteArray> lines() const;

    // The indexes of the lines, in order, that contain `query` ignoring the case of A to Z and
    // whose bit rate and frequency are present and at least the minimums; the first `maxLines`
    // of them when that is not negative (the scan stops there). An empty query, or one holding
    // a line end, matches nothing.
    std::vector<quint32> find(QByteArrayView query, int minimumFrequency, int minimumBitrate,
                              qsizetype maxLines = -1) const;

    // ASCII lower case: A to Z only, every other byte unchanged.
    static QByteArray foldCase(QByteArrayView text);

private:
    qsizetype lineEnd(qsizetype index) const;
    qsizetype lineAt(qsizetype offset, qsizetype from) const;
    quint16 pairOf(const Quality &quality);
    const Quality &qualityOf(qsizetype index, Quality &parsed) const;

    QByteArray bytes_;
    std::vector<quint32> starts_;
    // Per line: its number in `pairs_`, or TooManyPairs when the table was full and the
    // numbers are read from the line again.
    std::vector<quint16> pairIndex_;
    // The distinct pairs; the first, below every floor, for lines without numbers.
    std::vector<Quality> pairs_;
    std::unordered_map<quint64, quint16> pairNumbers_;
    static constexpr quint16 TooManyPairs = 0xFFFF;
};
