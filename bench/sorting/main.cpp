// Times a header-click sort of a 100,000-row list through SortedListModel (by a numeric column
// and by a text column) against std::sort of the same keys, and prints the ratios. Goal: a
// click sorts 100,000 rows in under 300 ms.
// Usage: bench_sorting [row count, default 100000]

#include "core/ErrorLog.h"
#include "ui/SortedListModel.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
// Each time below is the fastest of these runs, so a run slowed by warm-up or by other work on the
// machine does not count.
constexpr int kRuns = 5;

// Result rows: a file name and a size, as the search results show them.
class Rows : public QAbstractTableModel
{
public:
    explicit Rows(int count)
    {
        // A fixed seed gives every run of the benchmark the same rows, so timings from different
        // runs compare.
        QRandomGenerator random(42);
        for (int i = 0; i < count; ++i) {
            // The artist number only takes 5,000 values, so many names share their opening words,
            // while the row index keeps every name distinct.
            names_ << QStringLiteral("Artist %1 - Song Title %2.mp3").arg(random.bounded(5000)).arg(i);
            // bounded's upper end is exclusive, so each size is a seven-digit number from
            // 1,000,000 to 8,999,999.
            sizes_ << QString::number(random.bounded(1000000, 9000000));
        }
    }
    // A valid parent has no rows, which keeps the model a flat table.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(names_.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only the display role carries data; any other role gets an empty QVariant.
        if (role != Qt::DisplayRole)
            return {};
        return index.column() == 0 ? names_.at(index.row()) : sizes_.at(index.row());
    }
    QStringList names_;
    QStringList sizes_;
};

double bestOf(const std::function<void()> &work)
{
    double best = 1e18;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir work;
    setErrorLogFile(work.filePath(QStringLiteral("ErrorLog.txt")));
    Rows rows(count);

    const auto clickTime = [&](int column) {
        return bestOf([&] {
            // Each run builds a fresh model, so every sort starts from the source's order and the
            // time includes setSourceModel.
            SortedListModel sorted(SortedList::ResultListView);
            sorted.setSourceModel(&rows);
            sorted.sort(column);
        });
    };
    // Column 1 holds the sizes, column 0 the names.
    const double numeric = clickTime(1);
    const double text = clickTime(0);

    // The anchor times parsing each size with toLongLong as well as the sort.
    const double numericAnchor = bestOf([&] {
        std::vector<qint64> keys;
        for (const QString &size : std::as_const(rows.sizes_))
            keys.push_back(size.toLongLong());
        std::sort(keys.begin(), keys.end());
    });
    const double textAnchor = bestOf([&] {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Copying the names lets each run sort them in their generated order instead of an already
        // sorted list.
        QStringList keys = rows.names_;
        std::sort(keys.begin(), keys.end(), collator);
    });

    std::printf("rows: %d\n", count);
    std::printf("numeric click: %.1f ms, std::sort of the keys: %.1f ms, ratio %.2f\n", numeric, numericAnchor,
                numeric / numericAnchor);
    std::printf("text click: %.1f ms, std::sort of the keys (QCollator): %.1f ms, ratio %.2f\n", text, textAnchor,
                text / textAnchor);
    // The goal counts as met only when both clicks stay under 300 ms; the exit code is 0 either
    // way.
    std::printf("goal: under 300 ms per click: %s\n", numeric < 300 && text < 300 ? "met" : "missed");
    return 0;
}
