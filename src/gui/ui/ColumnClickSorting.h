#pragma once

#include "ui/SortedListModel.h"

class QAbstractItemModel;
class QTreeView;

// Shows `source` in `view` through a SortedListModel that sorts on header clicks: each click
// on a column header is one SortListViewByColumn (the header's arrow flips with every click).
// The view itself does not sort, so a click sorts exactly once.
SortedListModel *showSortedByColumnClicks(QTreeView &view, QAbstractItemModel &source, SortedList list);
