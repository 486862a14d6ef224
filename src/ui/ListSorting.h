#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The order rules shared by every multi-column list of the main window.

// The lists that sort by a header click, each with the handler name it logs under.
enum class SortedList {
    ResultListView,
    SearchListview,
    UsersOnlineListView,
    UsersOnlineFilesListView,
    FavoritesListView,
    FavoritesFilesListView,
    downListView,
};

// The handler's error-log tag ("UsersOnlineListViewColumnClick").
const char *columnClickTag(SortedList list);
// Whether `column` of `list` holds numbers (all other columns sort as text; the favourite users
// list sorts all its columns as text).
bool isNumericColumn(SortedList list, int column);

// One row's sort line: its key and its former row number.
struct NumericLine
{
    qint64 key;
    int row;
};

// The integer key of a numeric cell. A cell that is no decimal integer (an empty ping cell, "N/A")
// sorts lowest, so one unmeasured cell does not stop the whole column from sorting.
qint64 numericKey(const QString &cell);

// In-place quicksort of lines[low..high] by key: ascending, not stable.
void SortNumericKeys(QList<NumericLine> &lines, int low, int high);

// The former row numbers in their new order when the rows are sorted by the cells `keys` (one
// per row, in row order). Text keys compare case-insensitively and locale-aware on the whole
// line key + TAB + row number, so equal keys come in the order of their row numbers as text
// (row 10 before row 2).
QList<int> sortedRowOrder(const QStringList &keys, bool numeric);
