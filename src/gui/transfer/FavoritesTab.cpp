/*
 * Builds the favourites tab: a list of favourite users beside a LibraryFilesForm for the chosen
 * user's files, joined by a splitter, with the remove and download buttons below. Each selection
 * change hands chosenNick to the favourite files browser, so the right side follows the selection.
 * Removal acts on all selected nicks, while the download button goes straight to the files form.
 * TabSheet6Enter rebuilds the list and clears both sort columns each time the tab is entered.
 */
#include "gui/transfer/FavoritesTab.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/transfer/LibraryFilesForm.h"
#include "gui/ui/CaptionTable.h"
#include "gui/ui/ColumnClickSorting.h"
#include "peer/OnlineUsersModel.h"
#include "transfer/RemoteLibraries.h"
#include "ui/ColumnLayout.h"
#include "ui/SortedListModel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Language ids of the button captions.
constexpr int RemoveUserText = 109;
constexpr int DownloadSelectedText = 91;
} // namespace

FavoritesTab::FavoritesTab(RemoteLibraries &libraries, LibraryDownloads &downloads, Prompter &prompter, QWidget *parent)
    : QWidget(parent), libraries_(libraries), prompter_(prompter)
{
    FavoritesListView = new QTreeView;
    FavoritesListView->setObjectName(QStringLiteral("FavoritesListView"));
    FavoritesListView->setRootIsDecorated(false);
    FavoritesListView->setUniformRowHeights(true);
    FavoritesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FavoritesListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // sorted_ is reset each time the tab is entered.
    sorted_ = showSortedByColumnClicks(*FavoritesListView, libraries.favorites(), SortedList::FavoritesListView);

    // The files form gets the favourite files browser and its own tags, and matches downloads with
    // LineContainsName.
    files_ = new LibraryFilesForm(libraries.favoriteFiles(), downloads,
                                  {QStringLiteral("FavoritesFilesListView"), SortedList::FavoritesFilesListView,
                                   LibraryDownloads::Match::LineContainsName, "FavoritesFIlesListView",
                                   "DownloadSelected_ButtonClick"});

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("FavoritesSplitter"));
    splitter_->addWidget(FavoritesListView);
    splitter_->addWidget(files_);
    // Only the files side takes extra width when the window grows; the user list keeps its size.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);

    RemoveUser_Button = new QPushButton(QStringLiteral("Remove User(s)"));
    RemoveUser_Button->setObjectName(QStringLiteral("RemoveUser_Button"));
    DownloadSelected_Button = new QPushButton(QStringLiteral("Download Selected File(s)"));
    DownloadSelected_Button->setObjectName(QStringLiteral("DownloadSelected_Button"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(RemoveUser_Button);
    buttons->addStretch();
    buttons->addWidget(DownloadSelected_Button);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter_, 1);
    layout->addLayout(buttons);

    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("FavoritesPopup"));
    QAction *remove = menu->addAction(QStringLiteral("&Remove User"));
    FavoritesListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FavoritesListView, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint &at) { menu->popup(FavoritesListView->viewport()->mapToGlobal(at)); });
    // The menu item and the button share one handler, so both refuse an empty selection the same
    // way.
    connect(remove, &QAction::triggered, this, &FavoritesTab::RemoveUser_ButtonClick);
    connect(RemoveUser_Button, &QPushButton::clicked, this, &FavoritesTab::RemoveUser_ButtonClick);
    connect(DownloadSelected_Button, &QPushButton::clicked, files_, &LibraryFilesForm::downloadSelected);
    // FavoritesListViewClick: the chosen favourite's library is shown or fetched.
    connect(FavoritesListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { libraries_.favoriteFiles().chooseUser(chosenNick()); });
}

void FavoritesTab::attach(CaptionTable &captions, ColumnLayout &columns)
{
    captions.addText(RemoveUser_Button, RemoveUserText);
    captions.addText(DownloadSelected_Button, DownloadSelectedText);
    files_->attach(captions, columns, QStringLiteral("FaF"));
    QTreeView *view = FavoritesListView;
    // Five stored widths under Fav. The lambdas capture the view pointer, not this tab, to read
    // and set them.
    columns.addList(view, QStringLiteral("Fav"), {100, 100, 70, 70, 70}, [view](int column) { return view->columnWidth(column); },
                    [view](int column, int width) { view->setColumnWidth(column, width); });
    QSplitter *splitter = splitter_;
    columns.addWidth(splitter, QStringLiteral("FavPanel"), 340, [splitter] { return splitter->sizes().value(0); },
                     [splitter](int width) {
                         const QList<int> sizes = splitter->sizes();
                         // The stored width is the left panel's, and the right side gets the rest
                         // of the current total, at least 1. Example: sizes 300 and 700 with a
                         // stored 340 give 340 and 660; a stored 1200 gives 1200 and 1.
                         splitter->setSizes({width, std::max(1, sizes.value(0) + sizes.value(1) - width)});
                     });
}

void FavoritesTab::TabSheet6Enter()
{
    libraries_.rebuildFavorites();
    sorted_->resetTag();
    files_->markUnsorted();
}

void FavoritesTab::RemoveUser_ButtonClick()
{
    guarded("RemoveUser_ButtonClick", [&] {
        const QStringList nicks = selectedNicks();
        // With nothing selected the user is told, and no user is removed.
        if (nicks.isEmpty()) {
            prompter_.message(QStringLiteral("You must select a user first!"));
            return;
        }
        libraries_.RemoveUsers(nicks);
    });
}

QStringList FavoritesTab::selectedNicks() const
{
    QStringList nicks;
    // One nick per selected row, in the order the selection model gives them; they are not sorted
    // here.
    for (const QModelIndex &row : FavoritesListView->selectionModel()->selectedRows(OnlineUsersModel::NickColumn))
        nicks << row.data().toString();
    return nicks;
}

QString FavoritesTab::chosenNick() const
{
    const QModelIndex current = FavoritesListView->currentIndex();
    // The current row counts only while it is selected, since a ctrl-click can leave the focus on
    // a row it just deselected. Otherwise the first selected nick is used, or an empty text.
    if (current.isValid() && FavoritesListView->selectionModel()->isRowSelected(current.row()))
        return current.siblingAtColumn(OnlineUsersModel::NickColumn).data().toString();
    const QStringList nicks = selectedNicks();
    return nicks.isEmpty() ? QString() : nicks.first();
}
