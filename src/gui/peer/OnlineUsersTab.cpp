/*
 * Builds the online users tab: a sortable user list and a files pane in a splitter, three buttons
 * and a context menu. The buttons, the menu and a double click become sendMessageRequested or
 * addToFavoritesRequested signals, carrying nicks read from the model's nick column. create()
 * registers the tab with CaptionTable, so its captions follow the language, and with ColumnLayout,
 * so column widths and the list's panel width are kept between runs.
 */
#include "gui/peer/OnlineUsersTab.h"

#include "gui/ui/CaptionTable.h"
#include "gui/ui/ColumnClickSorting.h"
#include "peer/OnlineUsersModel.h"
#include "ui/ColumnLayout.h"
#include "ui/Language.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Language ids of the button captions.
constexpr int AddToFavoritesText = 106;
constexpr int SendMessageText = 107;
constexpr int DownloadSelectedText = 91;
} // namespace

OnlineUsersTab::OnlineUsersTab(OnlineUsersModel *model, QWidget *parent)
    : QWidget(parent), model_(model)
{
    usersView_ = new QTreeView;
    usersView_->setObjectName(QStringLiteral("UsersOnlineListView"));
    usersView_->setRootIsDecorated(false);
    usersView_->setUniformRowHeights(true);
    usersView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A header click sorts the list; until then it keeps the table's order.
    sorted_ = showSortedByColumnClicks(*usersView_, *model, SortedList::UsersOnlineListView);

    userFilesPane_ = new QWidget;
    userFilesPane_->setObjectName(QStringLiteral("UserFilesPane"));

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("OnlineUsersSplitter"));
    splitter_->addWidget(usersView_);
    splitter_->addWidget(userFilesPane_);
    // The user list keeps its width ("OnlPanel"); the files pane takes what the window adds.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);

    // These English captions hold until setCaptions replaces them from the language.
    addToFavorites_ = new QPushButton(QStringLiteral("Add User(s) To Favorites"));
    addToFavorites_->setObjectName(QStringLiteral("AddToFavorites_Button"));
    sendMessage_ = new QPushButton(QStringLiteral("Send Message To User"));
    sendMessage_->setObjectName(QStringLiteral("SendMessage_Button"));
    downloadSelected_ = new QPushButton(QStringLiteral("Download Selected File(s)"));
    downloadSelected_->setObjectName(QStringLiteral("DownloadSelected_Button"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addToFavorites_);
    buttons->addWidget(sendMessage_);
    buttons->addStretch();
    buttons->addWidget(downloadSelected_);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter_, 1);
    layout->addLayout(buttons);

    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("UsersPopup"));
    QAction *favorite = menu->addAction(QStringLiteral("&Add To Favorites"));
    QAction *message = menu->addAction(QStringLiteral("&Send Message"));
    usersView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu pops up at the click point, mapped from the viewport because that is where the view
    // reports the position.
    connect(usersView_, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint &at) { menu->popup(usersView_->viewport()->mapToGlobal(at)); });
    // The button, the menu item and a double click share this lambda, so all three act alike and
    // send nothing when no user is selected.
    const auto sendMessage = [this] {
        const QString nick = selectedNick();
        if (!nick.isEmpty())
            Q_EMIT sendMessageRequested(nick);
    };
    connect(sendMessage_, &QPushButton::clicked, this, sendMessage);
    connect(message, &QAction::triggered, this, sendMessage);
    connect(usersView_, &QTreeView::doubleClicked, this, sendMessage);
    const auto addToFavorites = [this] {
        QStringList nicks;
        // Every selected row gives its nick, so several users can be added at once.
        for (const QModelIndex &row : usersView_->selectionModel()->selectedRows())
            nicks << row.siblingAtColumn(OnlineUsersModel::NickColumn).data().toString();
        if (!nicks.isEmpty())
            Q_EMIT addToFavoritesRequested(nicks);
    };
    connect(addToFavorites_, &QPushButton::clicked, this, addToFavorites);
    connect(favorite, &QAction::triggered, this, addToFavorites);
}

QString OnlineUsersTab::selectedNick() const
{
    const QModelIndexList rows = usersView_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    const QModelIndex current = usersView_->currentIndex();
    // The current row wins when it is part of the selection; otherwise the first row in the order
    // selectedRows returns is used, which need not be the top row on screen.
    const QModelIndex row = current.isValid() && usersView_->selectionModel()->isRowSelected(current.row())
                                ? current
                                : rows.first();
    return row.siblingAtColumn(OnlineUsersModel::NickColumn).data().toString();
}

void OnlineUsersTab::setCaptions(const std::function<QString(int)> &translate)
{
    model_->setCaptions(translate);
    addToFavorites_->setText(translate(AddToFavoritesText));
    sendMessage_->setText(translate(SendMessageText));
    downloadSelected_->setText(translate(DownloadSelectedText));
}

OnlineUsersTab *OnlineUsersTab::create(OnlineUsersModel *model, CaptionTable &captions, ColumnLayout &columns)
{
    auto *tab = new OnlineUsersTab(model);
    // The language is only read during each call, so the reference captured in the inner lambda
    // does not outlive it.
    captions.addCustom(tab, [tab](const Language &language) {
        tab->setCaptions([&language](int id) { return language.Translate(id); });
    });
    QTreeView *view = tab->usersView();
    // Five default widths, one for each list column, stored under the key "Onl".
    columns.addList(view, QStringLiteral("Onl"), {100, 100, 70, 70, 70},
                    [view](int column) { return view->columnWidth(column); },
                    [view](int column, int width) { view->setColumnWidth(column, width); });
    QSplitter *splitter = tab->splitter();
    columns.addWidth(splitter, QStringLiteral("OnlPanel"), 340,
                     [splitter] { return splitter->sizes().value(0); },
                     [splitter](int width) {
                         const QList<int> sizes = splitter->sizes();
                         // The first pane gets the stored width and the second the rest of the
                         // total, at least 1. For example, sizes 340 and 500 with a stored 400
                         // give 400 and 440; a stored 900 gives 900 and 1.
                         splitter->setSizes({width, std::max(1, sizes.value(0) + sizes.value(1) - width)});
                     });
    return tab;
}
