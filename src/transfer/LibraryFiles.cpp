/*
 * Turns a fetched library's song lines into table rows and serves them to the file list views.
 * fromLine splits one tab-separated line into the file name, the innermost folder, size, bit rate
 * and frequency. show parses every line of a TFavorite's Songs first and then swaps them in within
 * a single model reset. The model keeps the library's address and an off-line flag, which it
 * reports in every cell through OffLineRole. data gives display text, right alignment for the
 * numeric columns and numeric sort keys.
 */
#include "transfer/LibraryFiles.h"

#include "transfer/Favorites.h"

#include <cmath>

namespace {

QString field(const QList<QByteArray> &fields, int at)
{
    // A field past the end of a short line reads as empty text, so missing columns show blank
    // instead of failing.
    return at < fields.size() ? QString::fromUtf8(fields.at(at)) : QString();
}

} // namespace

LibraryFileRow LibraryFileRow::fromLine(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split('\t');
    const QString path = field(fields, 0);
    LibraryFileRow row;
    // For "Rock\Live\song.mp3" the last backslash is at 9, file becomes "song.mp3", folders
    // "Rock\Live" and folder "..\Live\"; with no backslash the file is the whole path and folders
    // is empty.
    const qsizetype lastSeparator = path.lastIndexOf(QLatin1Char('\\'));
    row.file = path.mid(lastSeparator + 1);
    const QString folders = lastSeparator < 0 ? QString() : path.left(lastSeparator);
    row.folder = QStringLiteral("..\\") + folders.mid(folders.lastIndexOf(QLatin1Char('\\')) + 1) + QLatin1Char('\\');
    row.size = field(fields, 1);
    row.bitRate = field(fields, 2);
    row.kHz = field(fields, 3);
    bool isNumber = false;
    // "44100" gives frequencyHz 44100 and kHz "44" (44.1 rounded); empty or non-numeric text fails
    // the parse, so kHz keeps it and frequencyHz stays -1.
    const qint64 hz = row.kHz.toLongLong(&isNumber);
    if (isNumber) {
        row.frequencyHz = hz;
        row.kHz = QString::number(std::llround(double(hz) / 1000));
    }
    return row;
}

LibraryFilesModel::LibraryFilesModel(QObject *parent)
    : CaptionedTableModel({84, 85, 86, 87, 90},
                          {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("kb/s"), QStringLiteral("kHz"),
                           QStringLiteral("Folder")},
                          parent)
{
}

void LibraryFilesModel::show(const TFavorite &library)
{
    // Rows are built before beginResetModel, so the reset brackets only the swap.
    QList<LibraryFileRow> rows;
    rows.reserve(library.Songs.size());
    for (const QByteArray &line : library.Songs)
        rows.append(LibraryFileRow::fromLine(line));
    beginResetModel();
    // Only the address is kept: the TFavorite must outlive its display until show or clear
    // replaces it.
    library_ = &library;
    rows_ = std::move(rows);
    endResetModel();
}

void LibraryFilesModel::clear()
{
    beginResetModel();
    library_ = nullptr;
    rows_.clear();
    endResetModel();
}

void LibraryFilesModel::setOwnerOffLine(bool offLine)
{
    // An unchanged flag sends no signal.
    if (offLine == offLine_)
        return;
    offLine_ = offLine;
    // On an empty table index(0, 0) would be invalid, so no signal is sent; otherwise one signal
    // spans every cell but names only OffLineRole.
    if (!rows_.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1), {OffLineRole});
}

QString LibraryFilesModel::fileAt(int row) const { return row >= 0 && row < rows_.size() ? rows_.at(row).file : QString(); }

int LibraryFilesModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant LibraryFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    // Answered before the column is looked at, so every cell gives the same flag.
    if (role == OffLineRole)
        return offLine_;
    const LibraryFileRow &row = rows_.at(index.row());
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        const bool number = column == SizeColumn || column == BitRateColumn || column == FrequencyColumn;
        return number ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    // Size and bit rate sort as numbers, with non-numeric text as 0; frequency sorts by
    // frequencyHz, so entries with no number (-1) come first. File and Folder fall through and
    // sort by their display text.
    if (role == SortRole) {
        switch (column) {
        case SizeColumn: return row.size.toLongLong();
        case BitRateColumn: return row.bitRate.toLongLong();
        case FrequencyColumn: return row.frequencyHz;
        default: break;
        }
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    switch (column) {
    case FileColumn: return row.file;
    case SizeColumn: return row.size;
    case BitRateColumn: return row.bitRate;
    case FrequencyColumn: return row.kHz;
    case FolderColumn: return row.folder;
    }
    return {};
}
