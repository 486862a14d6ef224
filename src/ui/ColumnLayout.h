#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class IniSettings;

// The list column widths of section "Columns": each list registers its key prefix ("Res",
// "Dow", "Onl", ...) and default widths when it is built, or a single width ("OnlPanel").
// Start-up applies the stored widths, Exit saves the current ones. Rows whose owner has been
// destroyed are skipped.
class ColumnLayout
{
public:
    using WidthOf = std::function<int(int column)>;
    using SetWidth = std::function<void(int column, int width)>;

    // Keys prefix + "0", prefix + "1", ... with `defaults` in column order.
    void addList(QObject *owner, const QString &prefix, const QList<int> &defaults, WidthOf get, SetWidth set);
    // One key holding one width.
    void addWidth(QObject *owner, const QString &key, int defaultWidth, std::function<int()> get,
                  std::function<void(int)> set);

    void apply(const IniSettings &settings) const;
    // Throws Failure when the settings cannot be written.
    void save(IniSettings &settings) const;

private:
    struct Entry
    {
        QPointer<QObject> owner;
        QString key;
        int defaultWidth;
        std::function<int()> get;
        std::function<void(int)> set;
    };
    QList<Entry> entries_;
};
