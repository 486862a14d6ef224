/*
 * Shows the peer download queue as a single-selection list, with buttons and a context menu that
 * act on the selected row, and a spin box for how many downloads run at once. Every action reads
 * the selected row's File text through selectedFile and passes it to the DownloadQueue. An empty
 * text means no selection, and the action then does nothing. updateButtons runs again on each
 * selection change, model data change and row removal, so Retry, Abort and Open Folder follow the
 * selected record.
 */
#include "gui/transfer/DownloadsTab.h"

#include "core/DesktopActions.h"
#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/ui/CaptionTable.h"
#include "gui/ui/CutCellTips.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "ui/Language.h"

#include "gui/ui/ColumnClickSorting.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int RetryText = 236;
constexpr int LimitText = 237;
constexpr int NoPlayerText = 248;
constexpr int ClearFinishedText = 251;
constexpr int OpenFolderText = 252;
constexpr int NoFileManagerText = 253;
// fitStatusColumn never narrows the file column below this when it takes room for the status
// column.
constexpr int MinFileColumnWidth = 150;
} // namespace

DownloadsTab::DownloadsTab(DownloadQueue &downloads, Prompter &prompter, QWidget *parent)
    : QWidget(parent), downloads_(downloads), prompter_(prompter), model_(new DownloadListModel(downloads, this))
{
    downListView = new QTreeView;
    downListView->setObjectName(QStringLiteral("downListView"));
    // sorted_ is what markUnsorted resets; header clicks sort the list through it.
    sorted_ = showSortedByColumnClicks(*downListView, *model_, SortedList::downListView);
    downListView->setRootIsDecorated(false);
    downListView->setSelectionMode(QAbstractItemView::SingleSelection);
    downListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    downListView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Default widths of the first six columns, in model column order.
    const QList<int> widths{300, 80, 50, 70, 110, 90};
    for (int column = 0; column < widths.size(); ++column)
        downListView->setColumnWidth(column, widths.at(column));
    // Sized for the English failure texts here; attach sizes it again whenever the language
    // changes.
    fitStatusColumn(DownloadListModel::failureTexts());

    Button_Abort = new QPushButton(QStringLiteral("&Abort Selected"));
    Button_Abort->setObjectName(QStringLiteral("Button_Abort"));
    Button_Play = new QPushButton(QStringLiteral("&Play"));
    Button_Play->setObjectName(QStringLiteral("Button_Play"));
    Button_Retry = new QPushButton(QStringLiteral("&Retry"));
    Button_Retry->setObjectName(QStringLiteral("Button_Retry"));
    openFolder_ = new QPushButton(QStringLiteral("Open &Folder"));
    openFolder_->setObjectName(QStringLiteral("OpenFolderButton"));
    clearFinished_ = new QPushButton(QStringLiteral("&Clear Finished"));
    clearFinished_->setObjectName(QStringLiteral("ClearFinishedButton"));
    menu_ = new QMenu(this);
    abortAction_ = menu_->addAction(QStringLiteral("&Abort"));
    retryAction_ = menu_->addAction(QStringLiteral("&Retry"));

    limitLabel_ = new QLabel(QStringLiteral("Downloads at once (0 = no limit):"));
    limitEdit_ = new QSpinBox;
    limitEdit_->setObjectName(QStringLiteral("MaxPeerDownloadsEdit"));
    limitEdit_->setRange(0, 99);
    // Set before the valueChanged connection below, so showing the queue's own limit is not
    // written back to it.
    limitEdit_->setValue(downloads.maxPeerDownloads());
    limitLabel_->setBuddy(limitEdit_);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button_Abort);
    buttons->addWidget(Button_Retry);
    buttons->addWidget(Button_Play);
    buttons->addWidget(openFolder_);
    buttons->addWidget(clearFinished_);
    buttons->addStretch();
    buttons->addWidget(limitLabel_);
    buttons->addWidget(limitEdit_);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(downListView);
    layout->addLayout(buttons);

    connect(Button_Abort, &QPushButton::clicked, this, &DownloadsTab::Button_AbortClick);
    connect(abortAction_, &QAction::triggered, this, &DownloadsTab::Button_AbortClick);
    connect(Button_Play, &QPushButton::clicked, this, &DownloadsTab::Button_PlayClick);
    connect(Button_Retry, &QPushButton::clicked, this, &DownloadsTab::retrySelected);
    connect(retryAction_, &QAction::triggered, this, &DownloadsTab::retrySelected);
    connect(openFolder_, &QPushButton::clicked, this, &DownloadsTab::openSelectedFolder);
    connect(clearFinished_, &QPushButton::clicked, this, &DownloadsTab::clearFinished);
    connect(downListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadsTab::updateButtons);
    connect(model_, &QAbstractItemModel::dataChanged, this, &DownloadsTab::updateButtons);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &DownloadsTab::updateButtons);
    // Sets the starting state: with no selection, Retry and Open Folder are off and Abort is on.
    updateButtons();
    // Each change of the spin box sets the queue's limit at once.
    connect(limitEdit_, &QSpinBox::valueChanged, this, [this](int limit) { downloads_.setMaxPeerDownloads(limit); });
    connect(downListView, &QTreeView::doubleClicked, this,
            [this] { guarded("downListViewDblClick", [&] { Button_Play->click(); }); });
    connect(downListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { menu_->popup(downListView->viewport()->mapToGlobal(at)); });
}

void DownloadsTab::attach(CaptionTable &captions)
{
    // Keeps a reference to the caption table's Language, so that Language must outlive this tab;
    // the Play and Open Folder messages are translated through it.
    translate_ = [&language = captions.language()](int id) { return language.Translate(id); };
    captions.addText(Button_Abort, 100);
    captions.addText(openFolder_, OpenFolderText);
    captions.addText(clearFinished_, ClearFinishedText);
    captions.addText(Button_Play, 101);
    captions.addText(Button_Retry, RetryText);
    captions.addText(limitLabel_, LimitText);
    // Covers what addText does not: the model's texts, the status column width for the new failure
    // texts, and the two menu actions.
    captions.addCustom(this, [this](const Language &language) {
        const Translate translate = [&language](int id) { return language.Translate(id); };
        model_->setTexts(translate);
        fitStatusColumn(DownloadListModel::failureTexts(translate));
        abortAction_->setText(language.Translate(100));
        retryAction_->setText(language.Translate(RetryText));
    });
}

QString DownloadsTab::selectedFile() const
{
    const QModelIndexList rows = downListView->selectionModel()->selectedRows(DownloadListModel::FileColumn);
    // Single selection gives at most one row: its File column text, or empty when nothing is
    // selected.
    return rows.isEmpty() ? QString() : rows.first().data().toString();
}

void DownloadsTab::Button_AbortClick()
{
    guarded("Button_AbortClick", [&] {
        const QString file = selectedFile();
        if (!file.isEmpty())
            downloads_.abortWriting(file);
    });
}

void DownloadsTab::Button_PlayClick()
{
    guarded("Button_PlayClick", [&] {
        const QString file = selectedFile();
        // Only a failed player start shows the message: the text, a blank line, then the file
        // path.
        if (!file.isEmpty() && !PlayMP3(prompter_, file)) {
            const QString text = translatedOr(translate_, NoPlayerText, "No program could be started to play this file. Please install "
                                                                        "a music player, or open the file yourself:");
            prompter_.message(text + QStringLiteral("\n\n") + file);
        }
    });
}

void DownloadsTab::openSelectedFolder()
{
    guarded("OpenFolderClick", [&] {
        const QString file = selectedFile();
        if (file.isEmpty())
            return;
        // The folder holding the file, e.g. a selected /music/a.mp3 gives /music.
        const QString folder = QFileInfo(file).absolutePath();
        if (!prompter_.openAddress(QUrl::fromLocalFile(folder))) {
            // A failed start is both logged under this tag and shown to the user with the folder
            // path.
            ErrorLog(QStringLiteral("OpenFolderClick"));
            const QString text =
                translatedOr(translate_, NoFileManagerText, "No file manager could be started. Please open this folder yourself:");
            prompter_.message(text + QStringLiteral("\n\n") + folder);
        }
    });
}

void DownloadsTab::clearFinished()
{
    guarded("ClearFinishedClick", [&] { downloads_.clearFinished(); });
}

void DownloadsTab::retrySelected()
{
    guarded("Button_RetryClick", [&] {
        const QString file = selectedFile();
        QString refused;
        // retry fills refused with a reason only when it declines; the message then reads file,
        // colon, reason.
        if (!file.isEmpty() && !downloads_.retry(file, &refused))
            prompter_.message(file + QStringLiteral(": ") + refused);
    });
}

void DownloadsTab::updateButtons()
{
    const QString file = selectedFile();
    // Each flag drives the button and the menu item together.
    const bool retried = !file.isEmpty() && downloads_.canRetry(file);
    Button_Retry->setEnabled(retried);
    retryAction_->setEnabled(retried);
    const DownloadRecord *record = file.isEmpty() ? nullptr : downloads_.recordOf(file);
    // No selection, or a file without a record, leaves Abort enabled; only a record whose status
    // is Done disables it.
    const bool abortable = !record || record->status != DownloadRecord::Status::Done;
    Button_Abort->setEnabled(abortable);
    abortAction_->setEnabled(abortable);
    openFolder_->setEnabled(!file.isEmpty());
}

void DownloadsTab::fitStatusColumn(const QStringList &failures)
{
    // The column at RateColumn serves as the status column. wanted starts at its current width, so
    // the column only grows.
    const int status = downListView->columnWidth(DownloadListModel::RateColumn);
    int wanted = status;
    for (const QString &text : failures)
        wanted = std::max(wanted, CutCellTips::textWidth(*downListView, text));
    // The room comes out of the file column, as far as it can spare it, so that the columns
    // still fit the list and the last one keeps filling it.
    const int file = downListView->columnWidth(DownloadListModel::FileColumn);
    // Example: status 90, longest text 140 and file 300 give spared 50, so file becomes 250 and
    // status 140. With file at 170 only 20 can be spared, so file ends at 150 and status still
    // becomes 140, widening the row.
    const int spared = std::clamp(wanted - status, 0, std::max(0, file - MinFileColumnWidth));
    downListView->setColumnWidth(DownloadListModel::FileColumn, file - spared);
    downListView->setColumnWidth(DownloadListModel::RateColumn, wanted);
}

void DownloadsTab::markUnsorted() { sorted_->resetTag(); }
