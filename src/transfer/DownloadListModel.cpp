/*
 * Presents the download queue's records as a six-column table without copying them. Each cell is
 * read from queue_.records() when asked, through cellText(). The row count rows_ is kept in step
 * by the queue's added and removed signals, and changed records redraw their row. The rate column
 * shows the transfer rate only while bytes flow; in every other state it shows a translated state
 * text, so a change of language (setTexts) redraws that column alone. SortRole gives numbers for
 * the size and percent columns and the display text elsewhere.
 */
#include "transfer/DownloadListModel.h"

#include "engines/ftp/FtpClient.h"
#include "peer/FtpSite.h"
#include "transfer/DownloadNaming.h"
#include "transfer/DownloadQueue.h"

namespace {
// The percent column has no caption id; headerData() always answers "%" for it.
constexpr int NoCaptionId = -1;

// The texts of the states, by text id with their English wording.
struct StateText
{
    int id;
    const char *english;
};
constexpr StateText Connecting{243, "Connecting...."};
constexpr StateText Queued{244, "Queued"};
constexpr StateText Resuming{245, "Resuming"};
constexpr StateText Done{242, "Done"};
constexpr StateText WaitingFor{246, "Waiting for %1"}; // %1: the owner's nick name
constexpr StateText Failed{247, "Failed: %1"};      // %1: the reason

QString textOf(const StateText &text, const Translate &translate) { return translatedOr(translate, text.id, text.english); }

// The reason fills %1: a reason R gives "Failed: R" in English.
QString failedText(const QString &reason, const Translate &translate)
{
    return textOf(Failed, translate).arg(reason);
}

QString rateText(const DownloadRecord &record, const Translate &translate)
{
    using Status = DownloadRecord::Status;
    switch (record.status) {
    case Status::Transferring:
        return ProgressTexts::rateText(record.bytesPerSecond);
    case Status::WaitingForOwner:
        return textOf(WaitingFor, translate).arg(record.owner);
    case Status::Failed:
        return failedText(record.failureReason, translate);
    case Status::Connecting:
        return textOf(Connecting, translate);
    case Status::Queued:
        return textOf(Queued, translate);
    case Status::Resuming:
        return textOf(Resuming, translate);
    case Status::Done:
        return textOf(Done, translate);
    }
    // Reached only for a status outside the listed ones: the cell stays empty.
    return {};
}

} // namespace

// rowCount() answers from rows_, not from the queue, and rows_ changes only between each begin and
// end call.
DownloadListModel::DownloadListModel(const DownloadQueue &queue, QObject *parent)
    : CaptionedTableModel({84, 85, NoCaptionId, 89, 97, 98},
                          {QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("%"), QStringLiteral("Speed"),
                           QStringLiteral("Transfer Rate"), QStringLiteral("Time Left [sec]")},
                          parent),
      queue_(queue), rows_(int(queue.records().size()))
{
    connect(&queue, &DownloadQueue::recordAdded, this, [this](int index) {
        beginInsertRows({}, index, index);
        ++rows_;
        endInsertRows();
    });
    // A changed record redraws its whole row, every column.
    connect(&queue, &DownloadQueue::recordChanged, this,
            [this](int index) { Q_EMIT dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1)); });
    connect(&queue, &DownloadQueue::recordRemoved, this, [this](int index) {
        beginRemoveRows({}, index, index);
        --rows_;
        endRemoveRows();
    });
}

void DownloadListModel::setTexts(const Translate &translate)
{
    translate_ = translate;
    setCaptions(translate);
    // With no rows there is nothing to redraw and index(-1, ...) would be invalid.
    if (rows_ > 0)
        Q_EMIT dataChanged(index(0, RateColumn), index(rows_ - 1, RateColumn));
}

QStringList DownloadListModel::failureTexts(const Translate &translate)
{
    QStringList texts;
    // Covers the enum values from the one after None through Aborted, in enum order.
    for (int failure = int(FtpClient::Failure::None) + 1; failure <= int(FtpClient::Failure::Aborted); ++failure)
        texts << failedText(FtpClient::reasonText(FtpClient::Failure(failure)), translate);
    return texts;
}

// Linear search by path; the first matching row, or -1 when no record has that path.
int DownloadListModel::rowOf(const QString &path) const
{
    const QList<DownloadRecord> &records = queue_.records();
    for (int row = 0; row < records.size(); ++row) {
        if (records.at(row).path == path)
            return row;
    }
    return -1;
}

QString DownloadListModel::cellText(const DownloadRecord &record, int column, const Translate &translate)
{
    switch (column) {
    case FileColumn:
        return record.path;
    case SizeColumn:
        // A negative size (unknown) shows as an empty cell.
        return record.size < 0 ? QString() : QString::number(record.size);
    case PercentColumn:
        // complete wins over any percent; a record without a percent yet shows nothing.
        if (record.complete)
            return QStringLiteral("100%");
        return record.percent ? ProgressTexts::percentText(*record.percent) : QString();
    case SpeedColumn:
        return connectionTypeName(record.connectionType);
    case RateColumn:
        return rateText(record, translate);
    case TimeLeftColumn:
        // A finished download shows 0 whatever secondsLeft still holds.
        if (record.status == DownloadRecord::Status::Done)
            return QStringLiteral("0");
        return record.secondsLeft ? IntToTimeString(*record.secondsLeft) : QString();
    }
    return {};
}

// A flat table: only the invisible root has rows.
int DownloadListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    const QList<DownloadRecord> &records = queue_.records();
    // A row past the queue's records returns nothing, in case rows_ and the queue differ for a
    // moment.
    if (!index.isValid() || index.row() >= records.size())
        return {};
    const DownloadRecord &record = records.at(index.row());
    if (role == Qt::TextAlignmentRole && index.column() != FileColumn && index.column() != SpeedColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Sorting by size is numeric, and an unknown size sorts as 0; by percent, a complete record
    // sorts as 100 and one without a percent as 0.
    if (role == SortRole && index.column() == SizeColumn)
        return qMax<qint64>(record.size, 0);
    if (role == SortRole && index.column() == PercentColumn)
        return record.complete ? 100 : record.percent.value_or(0);
    // Any other role gets no value; the sort role of the other columns falls through to the
    // display text.
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    return cellText(record, index.column(), translate_);
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // "%" is the same in every language.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == PercentColumn)
        return QStringLiteral("%");
    return CaptionedTableModel::headerData(section, orientation, role);
}
