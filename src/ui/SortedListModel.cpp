/*
 * Turns a header click into an explicit row order. SortListViewByColumn reads the proxy's current
 * source rows, then either reverses them or reorders them by sortedRowOrder on the clicked
 * column's texts. arrange() hands the result to the base sort through rank_, which lessThan
 * consults.
 */
#include "ui/SortedListModel.h"

#include "core/ErrorLog.h"

#include <algorithm>

SortedListModel::SortedListModel(SortedList list, QObject *parent) : QSortFilterProxyModel(parent), list_(list)
{
    // The order only changes on a click; rows that arrive later are appended.
    setDynamicSortFilter(false);
    // Connected again on each source change, so the reset of whichever model is attached restores
    // its order.
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, [this] {
        if (sourceModel())
            connect(sourceModel(), &QAbstractItemModel::modelReset, this, &SortedListModel::restoreSourceOrder);
    });
}

void SortedListModel::sort(int column, Qt::SortOrder)
{
    if (column < 0) {
        resetTag();
        return;
    }
    guarded(columnClickTag(list_), [&] { SortListViewByColumn(column); });
}

void SortedListModel::SortListViewByColumn(int column)
{
    // tag_ changes before the work runs, so clicking column 2 twice finds previous equal to 2 on
    // the second click and reverses.
    const int previous = tag_;
    tag_ = column;
    guarded("SortListViewByColumn", [&] {
        const int rows = rowCount();
        QList<int> current;
        current.reserve(rows);
        for (int row = 0; row < rows; ++row)
            current.append(mapToSource(index(row, 0)).row());
        if (column == previous) {
            std::reverse(current.begin(), current.end());
            arrange(current);
            return;
        }
        QStringList keys;
        keys.reserve(rows);
        for (int row = 0; row < rows; ++row)
            keys.append(index(row, column).data(Qt::DisplayRole).toString());
        const QList<int> order = sortedRowOrder(keys, isNumericColumn(list_, column));
        QList<int> sourceRows;
        sourceRows.reserve(rows);
        // order holds positions in the proxy's current order; current maps each position back to
        // its source row.
        for (int position : order)
            sourceRows.append(current.at(position));
        arrange(sourceRows);
    });
}

void SortedListModel::arrange(const QList<int> &sourceRowsInOrder)
{
    // Source rows missing from the list keep rank -1 and sort first. rank_ is cleared afterwards,
    // so later base re-sorts fall back to source order.
    rank_.fill(-1, sourceModel()->rowCount());
    for (int position = 0; position < sourceRowsInOrder.size(); ++position)
        rank_[sourceRowsInOrder.at(position)] = position;
    QSortFilterProxyModel::sort(0, Qt::AscendingOrder);
    rank_.clear();
}

void SortedListModel::restoreSourceOrder()
{
    resetTag();
    QSortFilterProxyModel::sort(-1);
}

bool SortedListModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // Outside arrange() (a source layout change) the source order stands.
    if (rank_.isEmpty())
        return left.row() < right.row();
    return rank_.at(left.row()) < rank_.at(right.row());
}
