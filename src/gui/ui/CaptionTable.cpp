/*
 * Keeps a list of rows, each pairing an owning object with a function that sets one caption from a
 * Language; the typed add methods build that function from a control and a text id. apply() drops
 * rows whose owner is gone and runs the rest in order, and UpdateCaptions() first reloads the
 * language chosen in the settings.
 */
#include "gui/ui/CaptionTable.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "ui/Language.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>

CaptionTable::CaptionTable(IniSettings &settings, Language &language) : settings_(settings), language_(language) { }

void CaptionTable::addText(QLabel *label, int id)
{
    addCustom(label, [label, id](const Language &l) { label->setText(l.Translate(id)); });
}

void CaptionTable::addText(QAbstractButton *button, int id)
{
    addCustom(button, [button, id](const Language &l) { button->setText(l.Translate(id)); });
}

void CaptionTable::addTitle(QGroupBox *group, int id)
{
    addCustom(group, [group, id](const Language &l) { group->setTitle(l.Translate(id)); });
}

void CaptionTable::addWindowTitle(QWidget *window, int id)
{
    addCustom(window, [window, id](const Language &l) { window->setWindowTitle(l.Translate(id)); });
}

void CaptionTable::addTab(QTabWidget *tabs, int index, int id)
{
    addCustom(tabs, [tabs, index, id](const Language &l) { tabs->setTabText(index, l.Translate(id)); });
}

void CaptionTable::addColumn(QTreeWidget *list, int column, int id)
{
    addCustom(list, [list, column, id](const Language &l) {
        list->headerItem()->setText(column, columnHeading(l.Translate(id)));
    });
}

void CaptionTable::addColumn(QAbstractItemModel *model, int column, int id)
{
    addCustom(model, [model, column, id](const Language &l) {
        model->setHeaderData(column, Qt::Horizontal, columnHeading(l.Translate(id)));
    });
}

void CaptionTable::addTagged(QWidget *control, std::function<void(const QString &)> apply)
{
    addCustom(control, [control, apply = std::move(apply)](const Language &l) {
        // The tag is read at each update, so a changed tag takes effect then; a tag of 0 or less
        // leaves the text as it is.
        const int tag = tagOf(control);
        if (tag > 0)
            apply(l.Translate(tag));
    });
}

void CaptionTable::addCustom(QObject *owner, std::function<void(const Language &)> apply)
{
    rows_.append(Row{owner, std::move(apply)});
}

void CaptionTable::UpdateCaptions()
{
    guarded("UpdateCaptions", [&] {
        language_.load(settings_.readString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English")));
        apply();
    });
}

void CaptionTable::apply()
{
    // Dropped first so the list does not grow with destroyed controls.
    rows_.removeIf([](const Row &row) { return row.owner.isNull(); });
    const QList<Row> rows = rows_; // a row may register further rows
    for (const Row &row : rows) {
        // Checked again because an earlier row's function may have destroyed this owner; rows
        // added during the pass wait for the next one.
        if (!row.owner.isNull())
            row.apply(language_);
    }
}

// A control without the property gives 0, which counts as no tag.
int CaptionTable::tagOf(const QObject *control) { return control->property("Tag").toInt(); }

void CaptionTable::setTag(QObject *control, int id) { control->setProperty("Tag", id); }

QString CaptionTable::columnHeading(const QString &text)
{
    QString heading = text.trimmed();
    // Only one trailing colon is removed, after trimming: " Name: " gives "Name", and "a::" gives
    // "a:".
    if (heading.endsWith(QLatin1Char(':')))
        heading.chop(1);
    return heading;
}
