#pragma once

#include "core/Translate.h"
#include "ui/CaptionedTableModel.h"

class DownloadQueue;
struct DownloadRecord;

// The rows of the Download Progress list, one per record of a DownloadQueue: File (the full
// local path), Size, %, Speed, Transfer Rate, Time Left [sec]. A row ends as "100%", "Done",
// "0" only when the whole file arrived; a failed transfer shows "Failed: " and the reason, with
// the % as far as it got. It only formats: every state is the queue's.
class DownloadListModel : public CaptionedTableModel
{
    Q_OBJECT
public:
    enum Column { FileColumn, SizeColumn, PercentColumn, SpeedColumn, RateColumn, TimeLeftColumn, ColumnCount };

    explicit DownloadListModel(const DownloadQueue &queue, QObject *parent = nullptr);

    // Headings and the texts of the states ("Done", "Queued", "Failed: ...") in the chosen language.
    void setTexts(const Translate &translate);

    // The row of `path`, -1 when none.
    int rowOf(const QString &path) const;
    // The text of one cell, as the list shows it.
    static QString cellText(const DownloadRecord &record, int column, const Translate &translate = {});
    // Every text a failed download can show in the Transfer Rate column.
    static QStringList failureTexts(const Translate &translate = {});

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const DownloadQueue &queue_;
    Translate translate_;
    int rows_; // the rows the views know of, changed only between begin and end of an update
};
