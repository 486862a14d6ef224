/*
 * Checks how SortedListModel orders the rows of a plain table model as a list's column header is
 * clicked: numeric or text comparison chosen per list and column, direction toggling with each
 * click, the column forgotten on reset, and later rows kept at the end. TextRows is the source
 * model; each test fills it, wraps it in a SortedListModel for one SortedList kind, calls sort as
 * a click would, and reads the source row numbers back through shownRows. A last test drives
 * SortNumericKeys directly over a large list of NumericLine keys.
 */
#include "TestSupport.h"

#include "ui/ListSorting.h"
#include "ui/SortedListModel.h"

#include <QAbstractTableModel>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

// Lets SortedList values go into QTest data columns and through QFETCH, which carry them in a
// QVariant.
Q_DECLARE_METATYPE(SortedList)

namespace {
// A list of eight text columns; every row also answers its own row number, so the order the
// sorter shows can be read back whatever the cells hold.
class TextRows : public QAbstractTableModel
{
public:
    // Answered with the source row, so reading it through the proxy gives each shown row's
    // original position.
    static constexpr int RowNumberRole = Qt::UserRole + 1;
    static constexpr int Columns = 8;

    // Rows whose `column` holds `cells`, the other cells empty.
    void fill(int column, const QStringList &cells)
    {
        // A reset, not an insert: the sorter treats a refill differently from appended rows, as
        // refilledListShowsItsOwnOrderAndForgetsTheColumn relies on.
        beginResetModel();
        rows_.clear();
        for (const QString &cell : cells)
            rows_.append(rowWith(column, cell));
        endResetModel();
    }
    void append(int column, const QString &cell)
    {
        // Insert signals for a single row at the end, so first and last are both the old row
        // count.
        beginInsertRows({}, int(rows_.size()), int(rows_.size()));
        rows_.append(rowWith(column, cell));
        endInsertRows();
    }
    // A valid parent has no children, which keeps the model a flat table.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : Columns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == RowNumberRole)
            return index.row();
        // The display role gives the cell text, an empty string in the untouched columns; any
        // other role gives an empty QVariant.
        return role == Qt::DisplayRole ? QVariant(rows_.at(index.row()).at(index.column())) : QVariant();
    }

private:
    static QStringList rowWith(int column, const QString &cell)
    {
        QStringList row(Columns, QString());
        row[column] = cell;
        return row;
    }
    QList<QStringList> rows_;
};

// Source row numbers in the order the sorted model shows them, read from column 0; an empty model
// gives an empty list.
QList<int> shownRows(const SortedListModel &sorted)
{
    QList<int> rows;
    for (int row = 0; row < sorted.rowCount(); ++row)
        rows << sorted.index(row, 0).data(TextRows::RowNumberRole).toInt();
    return rows;
}
} // namespace

class tst_ListSorting : public QObject
{
    Q_OBJECT
private slots:
    void clicks_data();
    void clicks();
    void columnTable_data();
    void columnTable();
    void resetTagSortsAscendingAgain();
    void laterRowsAreAppended();
    void refilledListShowsItsOwnOrderAndForgetsTheColumn();
    void numericKeysSortLargeLists();
};

void tst_ListSorting::clicks_data()
{
    QTest::addColumn<SortedList>("list");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QList<int>>("order");

    // As numbers, 9 < 10 < 100 gives rows 1, 2, 0; as text, "10" < "100" < "9" gives rows 2, 0, 1,
    // the order the favourites row expects.
    const QStringList sizes{QStringLiteral("100"), QStringLiteral("9"), QStringLiteral("10")};
    QTest::newRow("numbers ascending") << SortedList::ResultListView << 1 << sizes << 1 << QList<int>{1, 2, 0};
    QTest::newRow("second click reverses") << SortedList::ResultListView << 1 << sizes << 2 << QList<int>{0, 2, 1};
    QTest::newRow("third click reverses back") << SortedList::ResultListView << 1 << sizes << 3 << QList<int>{1, 2, 0};
    QTest::newRow("text ignores case")
        << SortedList::ResultListView << 0 << QStringList{QStringLiteral("ABD.mp3"), QStringLiteral("abc.mp3")} << 1
        << QList<int>{1, 0};
    QTest::newRow("text reversed")
        << SortedList::ResultListView << 0 << QStringList{QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("c")}
        << 2 << QList<int>{2, 0, 1};
    // Twelve equal cells fall back to the row number compared as text, so "10" and "11" come
    // before "2".
    QTest::newRow("equal texts by row number as text")
        << SortedList::ResultListView << 4 << QStringList(12, QStringLiteral("same")) << 1
        << QList<int>{0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("favourites sort numbers as text")
        << SortedList::FavoritesListView << 2 << sizes << 1 << QList<int>{2, 0, 1};
    QTest::newRow("online users sort the same column as numbers")
        << SortedList::UsersOnlineListView << 2 << sizes << 1 << QList<int>{1, 2, 0};
    // Column 4 of UsersOnlineListView is numeric; the empty cell (row 1) goes before 5 and 30.
    QTest::newRow("an empty ping sorts lowest")
        << SortedList::UsersOnlineListView << 4 << QStringList{QStringLiteral("30"), QString(), QStringLiteral("5")} << 1
        << QList<int>{1, 2, 0};
    // Reversed, the empty cell goes last: 30, 5, then empty.
    QTest::newRow("an empty ping reversed")
        << SortedList::ResultListView << 6 << QStringList{QStringLiteral("30"), QString(), QStringLiteral("5")} << 2
        << QList<int>{0, 2, 1};
    // The N/A cell (row 1) sorts even below -1.
    QTest::newRow("N/A sorts lowest")
        << SortedList::SearchListview << 2 << QStringList{QStringLiteral("128"), QStringLiteral("N/A"), QStringLiteral("-1")}
        << 1 << QList<int>{1, 2, 0};
    // The partitioning swaps the equal rows 0 and 1: a numeric sort is not stable.
    QTest::newRow("numbers not stable")
        << SortedList::downListView << 1 << QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0")} << 1
        << QList<int>{2, 1, 0};
    // Two clicks on no rows leave nothing to show but still set the tag to the column.
    QTest::newRow("empty list") << SortedList::downListView << 1 << QStringList() << 2 << QList<int>{};
}

void tst_ListSorting::clicks()
{
    QFETCH(SortedList, list);
    QFETCH(int, column);
    QFETCH(QStringList, cells);
    QFETCH(int, clicks);
    QFETCH(QList<int>, order);

    TestHome home;
    TextRows rows;
    rows.fill(column, cells);
    SortedListModel sorted(list);
    sorted.setSourceModel(&rows);
    // Even clicks ask for ascending and odd ones for descending, as a header toggles, so three
    // clicks end ascending again.
    for (int click = 0; click < clicks; ++click)
        sorted.sort(column, click % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(shownRows(sorted), order);
    // Tag holds the column of the last sort.
    QCOMPARE(sorted.Tag(), column);
    // No sort may write to the error log.
    QVERIFY(home.errorLogLines().isEmpty());
}

void tst_ListSorting::columnTable_data()
{
    QTest::addColumn<SortedList>("list");
    QTest::addColumn<QList<int>>("numeric");
    QTest::newRow("ResultListView") << SortedList::ResultListView << QList<int>{1, 2, 3, 6};
    QTest::newRow("SearchListview") << SortedList::SearchListview << QList<int>{1, 2, 3};
    QTest::newRow("UsersOnlineListView") << SortedList::UsersOnlineListView << QList<int>{2, 3, 4};
    QTest::newRow("UsersOnlineFilesListView") << SortedList::UsersOnlineFilesListView << QList<int>{1, 2, 3};
    QTest::newRow("FavoritesListView") << SortedList::FavoritesListView << QList<int>{};
    QTest::newRow("FavoritesFilesListView") << SortedList::FavoritesFilesListView << QList<int>{1, 2, 3};
    QTest::newRow("downListView") << SortedList::downListView << QList<int>{1, 2};
}

void tst_ListSorting::columnTable()
{
    QFETCH(SortedList, list);
    QFETCH(QList<int>, numeric);
    // All eight columns are checked, so any column absent from a list's row must compare as text.
    for (int column = 0; column < 8; ++column)
        QCOMPARE(isNumericColumn(list, column), numeric.contains(column));
}

void tst_ListSorting::resetTagSortsAscendingAgain()
{
    TextRows rows;
    rows.fill(1, {QStringLiteral("100"), QStringLiteral("9"), QStringLiteral("10")});
    SortedListModel sorted(SortedList::ResultListView);
    sorted.setSourceModel(&rows);
    sorted.sort(1);
    // resetTag forgets the column without reordering the rows, so the next sort on column 1 starts
    // ascending instead of reversing.
    sorted.resetTag();
    QCOMPARE(sorted.Tag(), -1);
    QCOMPARE(shownRows(sorted), (QList<int>{1, 2, 0})); // the rows stay as they are
    sorted.sort(1);
    QCOMPARE(shownRows(sorted), (QList<int>{1, 2, 0})); // ascending, not reversed
    // Sorting by -1 leaves the tag at -1.
    sorted.sort(-1);
    QCOMPARE(sorted.Tag(), -1);
}

void tst_ListSorting::laterRowsAreAppended()
{
    TextRows rows;
    rows.fill(1, {QStringLiteral("100"), QStringLiteral("9")});
    SortedListModel sorted(SortedList::ResultListView);
    sorted.setSourceModel(&rows);
    sorted.sort(1);
    // The appended row, key 1, is not sorted into place: it shows after 9 and 100.
    rows.append(1, QStringLiteral("1"));
    QCOMPARE(shownRows(sorted), (QList<int>{1, 0, 2}));
    sorted.sort(1); // the second click reverses the rows as shown
    QCOMPARE(shownRows(sorted), (QList<int>{2, 0, 1}));
}

void tst_ListSorting::refilledListShowsItsOwnOrderAndForgetsTheColumn()
{
    TextRows rows;
    rows.fill(1, {QStringLiteral("100"), QStringLiteral("9")});
    SortedListModel sorted(SortedList::ResultListView);
    sorted.setSourceModel(&rows);
    sorted.sort(1);
    // The refill arrives as a model reset: the sorter drops the column and shows the source order.
    rows.fill(1, {QStringLiteral("7"), QStringLiteral("3"), QStringLiteral("5")});
    QCOMPARE(sorted.Tag(), -1);
    QCOMPARE(shownRows(sorted), (QList<int>{0, 1, 2}));
    rows.append(1, QStringLiteral("1"));
    QCOMPARE(shownRows(sorted), (QList<int>{0, 1, 2, 3}));
    // Keys 7, 3, 5, 1 ascending give rows 3, 1, 2, 0; with no column remembered, this click counts
    // as a first click.
    sorted.sort(1);
    QCOMPARE(shownRows(sorted), (QList<int>{3, 1, 2, 0}));
}

void tst_ListSorting::numericKeysSortLargeLists()
{
    // Many equal keys and a sorted run are the cases a partitioning gets wrong.
    QList<NumericLine> lines;
    // The first 10000 keys are random in 0 to 49, full of duplicates; the other keys equal their
    // row, an ascending run.
    for (int row = 0; row < 20000; ++row)
        lines.append({row < 10000 ? qint64(QRandomGenerator::global()->bounded(50)) : qint64(row), row});
    // Reversing puts that run, now descending, at the front and the duplicate keys at the back.
    std::reverse(lines.begin(), lines.end());
    // Both bounds are inclusive: the first and the last index.
    SortNumericKeys(lines, 0, int(lines.size()) - 1);
    QVERIFY(std::is_sorted(lines.begin(), lines.end(), [](const NumericLine &a, const NumericLine &b) { return a.key < b.key; }));
    QList<int> rowsSeen;
    for (const NumericLine &line : lines)
        rowsSeen << line.row;
    // Sorted, the row numbers must be exactly 0 to 19999, so the sort neither lost nor duplicated
    // a line.
    std::sort(rowsSeen.begin(), rowsSeen.end());
    for (int row = 0; row < rowsSeen.size(); ++row)
        QCOMPARE(rowsSeen.at(row), row);
}

QTEST_GUILESS_MAIN(tst_ListSorting)
#include "tst_ListSorting.moc"
