#pragma once

#include "ui/CaptionedTableModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

class TFavorite;

// One row of a fetched library's file list, made from one song database line (path TAB size
// TAB bit rate TAB frequency TAB channels, "\" between folders).
struct LibraryFileRow
{
    QString file;      // the path without its folders
    QString size;      // as stored
    QString bitRate;   // as stored
    QString kHz;       // the frequency / 1000 rounded when it is a number; other text unchanged
    QString folder;    // "..\" + the innermost folder + "\" ("..\Live\"); "..\\" at the top
    qint64 frequencyHz = -1; // the frequency as a number, -1 when it is none

    static LibraryFileRow fromLine(const QByteArray &line);
};

// The rows of a library's file list (UsersOnlineFilesListView, FavoritesFilesListView): File,
// Size, kb/s, kHz, Folder, one per song line in file order. SortRole holds the raw numbers;
// OffLineRole is true in every cell while the library's user is off line.
class LibraryFilesModel : public CaptionedTableModel
{
    Q_OBJECT
public:
    enum Column { FileColumn, SizeColumn, BitRateColumn, FrequencyColumn, FolderColumn, ColumnCount };
    static constexpr int OffLineRole = Qt::UserRole + 1;

    explicit LibraryFilesModel(QObject *parent = nullptr);

    // Empties the list and fills it from the library's Songs.
    void show(const TFavorite &library);
    void clear();
    // The library shown, null when none.
    const TFavorite *library() const { return library_; }
    QString fileAt(int row) const;
    // Whether the user of the library shown is off line (LibraryBrowser keeps it).
    bool ownerOffLine() const { return offLine_; }
    void setOwnerOffLine(bool offLine);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    const TFavorite *library_ = nullptr;
    QList<LibraryFileRow> rows_;
    bool offLine_ = false;
};
