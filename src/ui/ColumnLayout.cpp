/*
 * Collects one Entry per stored width, each with a settings key, a default and getter/setter
 * closures. addList expands a list into keys of prefix plus column index, while apply and save
 * walk every entry, reading or writing section "Columns".
 */
#include "ui/ColumnLayout.h"

#include "core/IniSettings.h"

namespace {
const QString Columns = QStringLiteral("Columns");
}

void ColumnLayout::addList(QObject *owner, const QString &prefix, const QList<int> &defaults, WidthOf get, SetWidth set)
{
    for (int column = 0; column < defaults.size(); ++column) {
        // Each closure captures its column by value, so prefix "Res" with three defaults yields
        // keys Res0, Res1 and Res2, bound to columns 0 to 2.
        entries_.append(Entry{owner, prefix + QString::number(column), defaults[column],
                              [get, column] { return get(column); }, [set, column](int w) { set(column, w); }});
    }
}

void ColumnLayout::addWidth(QObject *owner, const QString &key, int defaultWidth, std::function<int()> get,
                            std::function<void(int)> set)
{
    entries_.append(Entry{owner, key, defaultWidth, std::move(get), std::move(set)});
}

void ColumnLayout::apply(const IniSettings &settings) const
{
    for (const Entry &e : entries_) {
        if (!e.owner.isNull())
            e.set(settings.readInteger(Columns, e.key, e.defaultWidth));
    }
}

void ColumnLayout::save(IniSettings &settings) const
{
    for (const Entry &e : entries_) {
        if (!e.owner.isNull())
            settings.writeInteger(Columns, e.key, e.get());
    }
}
