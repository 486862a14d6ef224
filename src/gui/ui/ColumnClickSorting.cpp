/*
 * Wraps source in a SortedListModel owned by the view, shows it there, and has each header click
 * call that model's sort.
 */
#include "gui/ui/ColumnClickSorting.h"

#include <QHeaderView>
#include <QTreeView>

SortedListModel *showSortedByColumnClicks(QTreeView &view, QAbstractItemModel &source, SortedList list)
{
    auto *sorted = new SortedListModel(list, &view);
    sorted->setSourceModel(&source);
    view.setSortingEnabled(false);
    view.setModel(sorted);
    QHeaderView *header = view.header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // No arrow at first, so no column shows as sorted.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    QObject::connect(header, &QHeaderView::sectionClicked, sorted, [sorted](int column) { sorted->sort(column); });
    return sorted;
}
