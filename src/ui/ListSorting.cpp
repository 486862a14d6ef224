/*
 * Maps each SortedList to its log tag and numeric columns through a table indexed by enum value.
 * It also turns a column's cell texts into a new row order: numeric keys through a quicksort of
 * key/row pairs, and text keys through collator sort keys.
 */
#include "ui/ListSorting.h"

#include <QCollator>

#include <algorithm>
#include <limits>
#include <utility>

namespace {
struct ListColumns
{
    const char *clickTag;
    QList<int> numeric;
};

const ListColumns &columnsOf(SortedList list)
{
    // Rows must follow the enum's order, since the enum's integer value indexes this table.
    static const ListColumns table[] = {
        {"ResultListViewColumnClick", {1, 2, 3, 6}},
        {"SearchListViewColumnClick", {1, 2, 3}},
        {"UsersOnlineListViewColumnClick", {2, 3, 4}},
        {"UsersOnlineFilesListViewColumnClick", {1, 2, 3}},
        {"FavoritesListViewColumnClick", {}},
        {"FavoritesFilesListViewColumnClick", {1, 2, 3}},
        {"downListViewColumnClick", {1, 2}},
    };
    return table[int(list)];
}
} // namespace

const char *columnClickTag(SortedList list) { return columnsOf(list).clickTag; }

bool isNumericColumn(SortedList list, int column) { return columnsOf(list).numeric.contains(column); }

qint64 numericKey(const QString &cell)
{
    bool ok = false;
    const qint64 key = cell.trimmed().toLongLong(&ok);
    // " 12" trims to 12, while "N/A" or "" become the smallest qint64 and sort before every
    // number.
    return ok ? key : std::numeric_limits<qint64>::min();
}

void SortNumericKeys(QList<NumericLine> &lines, int low, int high)
{
    // Hoare-style partition around the middle key, which needs low and high within bounds.
    // Afterwards, keys before i are no greater than the pivot and keys after j no smaller, and
    // each side is sorted recursively.
    const qint64 pivot = lines.at((low + high) / 2).key;
    int i = low;
    int j = high;
    do {
        while (lines.at(i).key < pivot)
            ++i;
        while (pivot < lines.at(j).key)
            --j;
        if (i <= j) {
            std::swap(lines[i], lines[j]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (low < j)
        SortNumericKeys(lines, low, j);
    if (i < high)
        SortNumericKeys(lines, i, high);
}

QList<int> sortedRowOrder(const QStringList &keys, bool numeric)
{
    QList<int> order;
    order.reserve(keys.size());
    if (keys.isEmpty())
        return order;
    if (numeric) {
        QList<NumericLine> lines;
        lines.reserve(keys.size());
        for (int row = 0; row < keys.size(); ++row)
            lines.append({numericKey(keys.at(row)), row});
        // Empty input returned earlier, so high is at least 0 here.
        SortNumericKeys(lines, 0, int(lines.size()) - 1);
        for (const NumericLine &line : std::as_const(lines))
            order.append(line.row);
        return order;
    }
    // Sort keys make a large list fast; folding the case first keeps the comparison
    // case-insensitive also where the collator falls back to plain code points (the C locale).
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<std::pair<QCollatorSortKey, int>> lines;
    lines.reserve(keys.size());
    for (int row = 0; row < keys.size(); ++row)
        lines.append({collator.sortKey((keys.at(row) + QLatin1Char('\t') + QString::number(row)).toCaseFolded()), row});
    // std::sort is not stable, but the appended row number leaves no two source strings equal, so
    // the result does not depend on the sort's internals.
    std::sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    for (const auto &line : std::as_const(lines))
        order.append(line.second);
    return order;
}
