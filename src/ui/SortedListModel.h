#pragma once

#include "ui/ListSorting.h"

#include <QList>
#include <QSortFilterProxyModel>

// Shows a list model in the order of its header clicks: the first click on a column sorts by
// it ascending (numbers as numbers where the list's column holds them, else text), a further
// click on the same column reverses the rows as they stand. The order is a snapshot: rows that
// arrive later are appended, cells that change later stay where they are. A list whose source
// is refilled shows the new rows in their own order and forgets its sort column.
class SortedListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedListModel(SortedList list, QObject *parent = nullptr);

    // The column the list was last sorted by, -1 for none.
    int Tag() const { return tag_; }
    // Forgets the sort column (so the next click sorts ascending) and keeps the rows.
    void resetTag() { tag_ = -1; }

    void SortListViewByColumn(int column);

    // A view's header click; the view's idea of the order does not matter, only the column.
    // A negative column forgets the sort column.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void arrange(const QList<int> &sourceRowsInOrder);
    void restoreSourceOrder();

    SortedList list_;
    int tag_ = -1;
    // Position of each source row while arrange() runs.
    QList<int> rank_;
};
