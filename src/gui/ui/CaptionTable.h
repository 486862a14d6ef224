#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class IniSettings;
class Language;
class QAbstractItemModel;
class QLabel;
class QAbstractButton;
class QGroupBox;
class QTabWidget;
class QTreeWidget;
class QWidget;

// The caption table: which text id goes on which control. Each window or tab registers its own
// rows when it is built, so a later tab adds its captions without touching a central table;
// UpdateCaptions() reloads the chosen language and applies every row, in registration order.
// Rows whose control has been destroyed are skipped and dropped.
//
// Controls whose text changes at run time keep the id of their current text in the dynamic
// property "Tag" (0 or less: none); addTagged() rows translate that id again.
class CaptionTable
{
public:
    CaptionTable(IniSettings &settings, Language &language);

    Language &language() const { return language_; }

    void addText(QLabel *label, int id);
    void addText(QAbstractButton *button, int id);
    void addTitle(QGroupBox *group, int id);
    void addWindowTitle(QWidget *window, int id);
    // The tab at `index` (the page may be replaced later; the caption stays with the index).
    void addTab(QTabWidget *tabs, int index, int id);
    // A list column heading, with a trailing ":" of the text removed (the same ids label fields).
    void addColumn(QTreeWidget *list, int column, int id);
    void addColumn(QAbstractItemModel *model, int column, int id);
    // A control whose "Tag" property holds its current text id; `apply` puts a text on it.
    void addTagged(QWidget *control, std::function<void(const QString &)> apply);
    // Any other row: `apply` runs with the language at every update while `owner` lives.
    void addCustom(QObject *owner, std::function<void(const Language &)> apply);

    // Reads "General"/"Language" (default "English"), reloads that language's file and sets
    // every caption. Logs "UpdateCaptions" on failure; a missing language file stops it before
    // any caption changes.
    void UpdateCaptions();
    // Sets every caption from the language as loaded now.
    void apply();

    static int tagOf(const QObject *control);
    static void setTag(QObject *control, int id);
    static QString columnHeading(const QString &text);

private:
    struct Row
    {
        QPointer<QObject> owner;
        std::function<void(const Language &)> apply;
    };

    IniSettings &settings_;
    Language &language_;
    QList<Row> rows_;
};
