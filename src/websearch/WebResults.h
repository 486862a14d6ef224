#pragma once

#include "ui/CaptionedTableModel.h"
#include "websearch/WebSong.h"

#include <QList>
#include <QStringList>

// The songs a web search found (FoundSongs) and the rows of its result list: MP3 File, Size,
// kb/s, kHz, Folder. Each row carries its quality class (QualityRole). A new search empties it.
class WebResults : public CaptionedTableModel
{
    Q_OBJECT

public:
    enum Column { FileColumn, SizeColumn, BitRateColumn, FrequencyColumn, FolderColumn, ColumnCount };
    static constexpr int QualityRole = Qt::UserRole + 1;
    static constexpr int LinkRole = Qt::UserRole + 2;

    explicit WebResults(QObject *parent = nullptr);

    void AddHTTPToListView(const WebSong &song, int qualityClass);
    void clear();
    const QList<WebSong> &songs() const { return songs_; }
    QStringList FoundSongs() const;
    bool hasCaption(const QString &name) const;
    // The link of a row's caption as the clipboard gets it: the last found song whose line
    // contains the caption.
    QString linkForCaption(const QString &caption) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<WebSong> songs_;
    QList<int> classes_;
};
