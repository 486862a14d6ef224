#include "transfer/DownloadListModel.h"

#include "engines/ftp/FtpClient.h"
#include "peer/FtpSite.h"
#include "transfer/DownloadNaming.h"
#include "transfer/DownloadQueue.h"

namespace {
constexpr int NoCaptionId = -1;

QString failedText(const QString &reason) { return QStringLiteral("Failed: ") + reason; }

QString rateText(const DownloadRecord &record)
{
    using Status = DownloadRecord::Status;
    if (record.status == Status::Transferring)
        return ProgressTexts::rateText(record.bytesPerSecond);
    if (record.status == Status::WaitingForOwner)
        return QStringLiteral("Waiting for ") + record.owner;
    if (record.status == Status::Failed)
        return failedText(record.failureReason);
    // The states that carry no numbers, in the order of Status.
    static const char *const fixed[] = {"Connecting....", "Queued", "Resuming", "", "", "Done", ""};
    return QString::fromLatin1(fixed[int(record.status)]);
}

} // namespace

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
    connect(&queue, &DownloadQueue::recordChanged, this,
            [this](int index) { Q_EMIT dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1)); });
    connect(&queue, &DownloadQueue::recordRemoved, this, [this](int index) {
        beginRemoveRows({}, index, index);
        --rows_;
        endRemoveRows();
    });
}

QStringList DownloadListModel::failureTexts()
{
    QStringList texts;
    for (int failure = int(FtpClient::Failure::None) + 1; failure <= int(FtpClient::Failure::Aborted); ++failure)
        texts << failedText(FtpClient::reasonText(FtpClient::Failure(failure)));
    return texts;
}

int DownloadListModel::rowOf(const QString &path) const
{
    const QList<DownloadRecord> &records = queue_.records();
    for (int row = 0; row < records.size(); ++row) {
        if (records.at(row).path == path)
            return row;
    }
    return -1;
}

QString DownloadListModel::cellText(const DownloadRecord &record, int column)
{
    switch (column) {
    case FileColumn:
        return record.path;
    case SizeColumn:
        return record.size < 0 ? QString() : QString::number(record.size);
    case PercentColumn:
        if (record.complete)
            return QStringLiteral("100%");
        return record.percent ? ProgressTexts::percentText(*record.percent) : QString();
    case SpeedColumn:
        return connectionTypeName(record.connectionType);
    case RateColumn:
        return rateText(record);
    case TimeLeftColumn:
        if (record.status == DownloadRecord::Status::Done)
            return QStringLiteral("0");
        return record.secondsLeft ? IntToTimeString(*record.secondsLeft) : QString();
    }
    return {};
}

int DownloadListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    const QList<DownloadRecord> &records = queue_.records();
    if (!index.isValid() || index.row() >= records.size())
        return {};
    const DownloadRecord &record = records.at(index.row());
    if (role == Qt::TextAlignmentRole && index.column() != FileColumn && index.column() != SpeedColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == SortRole && index.column() == SizeColumn)
        return qMax<qint64>(record.size, 0);
    if (role == SortRole && index.column() == PercentColumn)
        return record.complete ? 100 : record.percent.value_or(0);
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    return cellText(record, index.column());
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // "%" is the same in every language.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == PercentColumn)
        return QStringLiteral("%");
    return CaptionedTableModel::headerData(section, orientation, role);
}
