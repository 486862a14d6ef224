/*
 * Shows one user's library files from a LibraryBrowser in a sortable, multi-selection list. A
 * double click or the Download menu becomes a call on LibraryDownloads, with the match mode and
 * tags from Setup. The browser drives the form through two signals: a refill clears the sort
 * column, and a change in the owner's state shows or hides the off-line line above the list.
 * attach makes the column captions and the off-line text follow the language.
 */
#include "gui/transfer/LibraryFilesForm.h"

#include "gui/ui/CaptionTable.h"
#include "gui/ui/ColumnClickSorting.h"
#include "gui/ui/GreyedRows.h"
#include "transfer/LibraryBrowser.h"
#include "ui/ColumnLayout.h"
#include "ui/Language.h"

#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Language id of the line shown above the files of a user who is off line.
constexpr int OffLineText = 270;
} // namespace

LibraryFilesForm::LibraryFilesForm(LibraryBrowser &browser, LibraryDownloads &downloads, Setup setup, QWidget *parent)
    : QWidget(parent), browser_(browser), downloads_(downloads), setup_(std::move(setup))
{
    view_ = new QTreeView;
    view_->setObjectName(setup_.objectName);
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sorted_ = showSortedByColumnClicks(*view_, browser_.files(), setup_.list);
    // This delegate, owned by the view, draws greyed any row whose OffLineRole data marks it.
    view_->setItemDelegate(new GreyedRows(LibraryFilesModel::OffLineRole, view_));
    connect(&browser_, &LibraryBrowser::refilled, this, &LibraryFilesForm::markUnsorted);

    offLine_ = new QLabel;
    offLine_->setObjectName(setup_.objectName + QStringLiteral("OffLine"));
    offLine_->setWordWrap(true);
    offLine_->hide();
    // English until attach sets the language text; showOwnerState puts the nick where %1 stands.
    offLineText_ = QStringLiteral("%1 is off line. Downloads from this list wait until the user is back on line.");
    connect(&browser_, &LibraryBrowser::ownerOnLineChanged, this, &LibraryFilesForm::showOwnerState);

    menu_ = new QMenu(this);
    QAction *download = menu_->addAction(QStringLiteral("&Download"));
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { menu_->popup(view_->viewport()->mapToGlobal(at)); });
    connect(download, &QAction::triggered, this, &LibraryFilesForm::downloadSelected);
    connect(view_, &QTreeView::doubleClicked, this, &LibraryFilesForm::downloadDoubleClicked);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(offLine_);
    layout->addWidget(view_);
}

void LibraryFilesForm::showOwnerState()
{
    const QString nick = browser_.offLineNick();
    // Each %1 becomes the nick, e.g. Ann gives "Ann is off line. ..."; an empty nick means the
    // owner is on line, so the line hides.
    offLine_->setText(QString(offLineText_).replace(QLatin1String("%1"), nick));
    offLine_->setVisible(!nick.isEmpty());
}

void LibraryFilesForm::attach(CaptionTable &captions, ColumnLayout &columns, const QString &prefix)
{
    captions.addCustom(this, [this](const Language &language) {
        browser_.files().setCaptions([&language](int id) { return language.Translate(id); });
        offLineText_ = language.Translate(OffLineText);
        // Refreshes the line at once, so a shown off-line notice switches language without waiting
        // for the next owner change.
        showOwnerState();
    });
    QTreeView *view = view_;
    columns.addList(view, prefix, {150, 60, 50, 50, 80}, [view](int column) { return view->columnWidth(column); },
                    [view](int column, int width) { view->setColumnWidth(column, width); });
}

void LibraryFilesForm::markUnsorted() { sorted_->resetTag(); }

QString LibraryFilesForm::currentFile() const
{
    const QModelIndex current = view_->currentIndex();
    // The current row counts only while it is selected. Otherwise the topmost selected file is
    // used, or an empty text.
    if (current.isValid() && view_->selectionModel()->isRowSelected(current.row()))
        return current.siblingAtColumn(LibraryFilesModel::FileColumn).data().toString();
    const QStringList selected = selectedFiles();
    return selected.isEmpty() ? QString() : selected.first();
}

QStringList LibraryFilesForm::selectedFiles() const
{
    QModelIndexList rows = view_->selectionModel()->selectedRows(LibraryFilesModel::FileColumn);
    // selectedRows returns rows in selection order; sorting by row gives the files from top to
    // bottom as shown.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList files;
    for (const QModelIndex &row : rows)
        files << row.data().toString();
    return files;
}

void LibraryFilesForm::downloadDoubleClicked()
{
    // Uses currentFile rather than the clicked index, and passes along the row count of the sorted
    // list.
    downloads_.downloadDoubleClicked(setup_.match, currentFile(), sorted_->rowCount(), setup_.doubleClickTag);
}

void LibraryFilesForm::downloadSelected()
{
    // Passes all selected files from the top, together with both tags.
    downloads_.downloadSelected(setup_.match, selectedFiles(), sorted_->rowCount(), setup_.downloadSelectedTag,
                                setup_.doubleClickTag);
}
