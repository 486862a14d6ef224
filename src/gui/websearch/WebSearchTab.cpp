/*
 * Connects the web search tab's widgets to a WebSearch object. Queries typed into the editable box
 * go to the search when the user presses Search or Return. The search's signals then drive the
 * history list, which of Search and Abort is shown, the found count, the progress strip and the
 * status text. Results are shown through a model that sorts by column click, so view row numbers
 * are read through sorted_. A double-click or Save Selected sends songs through HTTPDownload to
 * the search's saver. Each download the search adds gets a DownloadFileWindow placed in a cascade,
 * but only after attach has supplied the caption table.
 */
#include "gui/websearch/WebSearchTab.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/ui/CaptionTable.h"
#include "gui/websearch/DownloadFileWindow.h"
#include "ui/WindowCascade.h"
#include "core/IniSettings.h"
#include "ui/CaptionedTableModel.h"
#include "ui/Language.h"
#include "websearch/WebSearch.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include "gui/ui/ColumnClickSorting.h"
#include "ui/SearchTexts.h"
#include <QScreen>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The text id of the context menu's only action; it is applied through addCustom because a menu
// action is not a widget that addText takes.
constexpr int CopyPathTextId = 254;
} // namespace

WebSearchTab::WebSearchTab(WebSearch &search, Prompter &prompter, QWidget *parent)
    : QWidget(parent), search_(search), prompter_(prompter)
{
    setObjectName(QStringLiteral("WebSearchSheet"));
    comboWebSearch = new QComboBox;
    comboWebSearch->setObjectName(QStringLiteral("comboWebSearch"));
    comboWebSearch->setEditable(true);
    // The drop-down can show the whole history without scrolling.
    comboWebSearch->setMaxVisibleItems(WebSearch::HistorySize);
    // Typed queries are not added by the box itself; the list comes only from the search's history
    // through showHistory.
    comboWebSearch->setInsertPolicy(QComboBox::NoInsert);
    // The box's own line edit reports Return and the keypad's Enter; an event filter on it would
    // miss them, since the combo box hands the keys it has focus for straight to the editor.
    connect(comboWebSearch->lineEdit(), &QLineEdit::returnPressed, this, &WebSearchTab::searchTypedQuery);
    SearchButton = new QPushButton(QStringLiteral("&Search"));
    SearchButton->setObjectName(QStringLiteral("SearchButton"));
    SearchButton->setDefault(true);
    AbortButton = new QPushButton(QStringLiteral("&Abort"));
    AbortButton->setObjectName(QStringLiteral("AbortButton"));
    // Stays hidden until showRunning reports a running search.
    AbortButton->hide();

    auto *statusCaption = new QLabel(QStringLiteral("Status:"));
    statusCaption->setObjectName(QStringLiteral("Label1"));
    SearchStatus = new QLabel;
    SearchStatus->setObjectName(QStringLiteral("SearchStatus"));
    auto *foundCaption = new QLabel(QStringLiteral("Files Found:"));
    foundCaption->setObjectName(QStringLiteral("FilesFoundLabel"));
    SearchFound = new QLabel(QStringLiteral("0"));
    SearchFound->setObjectName(QStringLiteral("SearchFound"));

    StatusBevel = new QFrame;
    StatusBevel->setObjectName(QStringLiteral("StatusBevel"));
    StatusBevel->setFrameShape(QFrame::Panel);
    StatusBevel->setFrameShadow(QFrame::Sunken);
    StatusBevel->setFixedHeight(16);
    // A plain child of the bevel, drawn in the highlight colour and resized by hand in
    // showProgress; it starts 0 pixels wide, 3 pixels in from the frame, and 10 pixels high.
    Progressbar = new QWidget(StatusBevel);
    Progressbar->setObjectName(QStringLiteral("Progressbar"));
    Progressbar->setAutoFillBackground(true);
    Progressbar->setBackgroundRole(QPalette::Highlight);
    Progressbar->setGeometry(3, 3, 0, 10);

    SearchListview = new QTreeView;
    SearchListview->setObjectName(QStringLiteral("SearchListview"));
    SearchListview->setRootIsDecorated(false);
    SearchListview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Indexes from the view belong to sorted_, not to the results model, so rows are always read
    // through sorted_.
    sorted_ = showSortedByColumnClicks(*SearchListview, search_.results(), SortedList::SearchListview);
    SearchListview->setContextMenuPolicy(Qt::CustomContextMenu);
    resultMenu_ = new QMenu(this);
    resultMenu_->addAction(QStringLiteral("&Copy Path To Clipboard"), this, &WebSearchTab::CopyPathToClipboard1Click)
        ->setObjectName(QStringLiteral("CopyPathToClipboard1"));
    connect(SearchListview, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { resultMenu_->popup(SearchListview->viewport()->mapToGlobal(at)); });

    SaveAllSelected = new QPushButton(QStringLiteral("Save Selected"));
    SaveAllSelected->setObjectName(QStringLiteral("SaveAllSelected"));
    connect(SaveAllSelected, &QPushButton::clicked, this, &WebSearchTab::SaveAllSelectedClick);
    connect(SearchListview, &QTreeView::doubleClicked, this, &WebSearchTab::SearchListviewDblClick);
    // Connected before attach; showDownload ignores downloads until attach has stored the caption
    // table.
    connect(&search_.downloads(), &WebDownloads::downloadAdded, this, &WebSearchTab::showDownload);

    auto *top = new QGridLayout;
    top->addWidget(comboWebSearch, 0, 0, 1, 4);
    top->addWidget(SearchButton, 0, 4);
    top->addWidget(AbortButton, 0, 5);
    top->addWidget(statusCaption, 1, 0);
    top->addWidget(SearchStatus, 1, 1);
    top->addWidget(foundCaption, 1, 2);
    top->addWidget(SearchFound, 1, 3);
    top->addWidget(StatusBevel, 2, 0, 1, 6);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(SearchListview, 1);
    layout->addWidget(SaveAllSelected, 0, Qt::AlignRight);

    connect(SearchButton, &QPushButton::clicked, this, &WebSearchTab::SearchButtonClick);
    connect(AbortButton, &QPushButton::clicked, this, &WebSearchTab::AbortButtonClick);
    connect(&search_, &WebSearch::runningChanged, this, &WebSearchTab::showRunning);
    connect(&search_, &WebSearch::historyChanged, this, &WebSearchTab::showHistory);
    connect(&search_, &WebSearch::progressTicked, this, &WebSearchTab::showProgress);
    // With SearchFound as the context, the connection ends if the label is destroyed.
    connect(&search_, &WebSearch::foundCountChanged, SearchFound,
            [this](int count) { SearchFound->setText(QString::number(count)); });
    // Fills in the current history and running state once, since the signals report only later
    // changes.
    showHistory(search_.history());
    showRunning(search_.running());
}

void WebSearchTab::attach(CaptionTable &captions)
{
    // Stored for showDownload and the status handler below, which both need the current language.
    captions_ = &captions;
    captions.addText(SearchButton, 77);
    captions.addText(AbortButton, 100);
    // The two labels are found by the object names set in the constructor, so renaming either name
    // breaks this lookup.
    captions.addText(findChild<QLabel *>(QStringLiteral("Label1")), 93);
    captions.addText(findChild<QLabel *>(QStringLiteral("FilesFoundLabel")), 94);
    captions.addCustom(resultMenu_, [this](const Language &language) {
        resultMenu_->actions().first()->setText(language.Translate(CopyPathTextId));
    });
    captions.addText(SaveAllSelected, 95);
    // Registers one caption for each results column, with its id taken from captionIds at the same
    // position.
    for (int column = 0; column < search_.results().columnCount(); ++column)
        captions.addColumn(&search_.results(), column, search_.results().captionIds().at(column));
    captions.addTagged(SearchStatus, [this](const QString &text) { SearchStatus->setText(text); });
    // setTag records the status id on the label, and the text shown is that id translated into the
    // current language.
    connect(&search_, &WebSearch::statusChanged, SearchStatus, [this](int id) {
        CaptionTable::setTag(SearchStatus, id);
        SearchStatus->setText(captions_->language().Translate(id));
    });
}

void WebSearchTab::SearchButtonClick()
{
    guarded("SearchButtonClick", [&] {
        // A false result means the query was not accepted, and the user is told the query is
        // empty.
        if (!search_.SearchButtonClick(comboWebSearch->currentText()))
            prompter_.message(SearchTexts::emptyQuery());
    });
}

void WebSearchTab::AbortButtonClick() { search_.AbortButtonClick(); }

void WebSearchTab::CopyPathToClipboard1Click()
{
    guarded("CopyPathToClipboard1Click", [&] {
        const QModelIndex current = SearchListview->currentIndex();
        if (!current.isValid())
            return;
        // The view's row number is a row of sorted_, so the file name is read from the same sorted
        // row in the file column.
        const QString caption = sorted_->index(current.row(), WebResults::FileColumn).data().toString();
        // The link is looked up by the displayed caption; if no link is found, the clipboard is
        // left unchanged.
        const QString link = search_.results().linkForCaption(caption);
        if (!link.isEmpty())
            prompter_.setClipboardText(link);
    });
}

void WebSearchTab::HTTPDownload(const QString &name, const QString &folder)
{
    guarded("HttpDownload", [&] {
        IniSettings &settings = search_.settings();
        const QString options = QStringLiteral("Options");
        // With a folder, the file is saved straight into it; without one, the saver calls back
        // with a file name and gets the path from a Save As dialog, or an empty path if the user
        // cancels.
        const auto result = !folder.isEmpty() ? search_.saver().HTTPDownloadInto(name, folder)
                                              : search_.saver().HTTPDownload(name, [&](const QString &fileName) {
            const QString path = prompter_.saveFileName(QStringLiteral("Save As"), settings.readString(options, QStringLiteral("InitialDir")),
                                                        fileName, QStringLiteral("MP3 files (*.mp3)"));
            if (!path.isEmpty())
                settings.writeString(options, QStringLiteral("InitialDir"), QFileInfo(path).absolutePath() + QLatin1Char('/'));
            return path;
        });
        // If the saver reports a missing download manager and the user answers yes, the manager's
        // site is opened and the top-level window is closed, unless the tab is its own window.
        if (result.outcome == WebSongSaver::Outcome::ManagerMissing
            && prompter_.askYesNo(QStringLiteral("Confirm"), QString::fromLatin1(WebSongSaver::ManagerMissingQuestion))) {
            prompter_.openAddress(QUrl(QString::fromLatin1(WebSongSaver::ManagerSite)));
            if (QWidget *main = window(); main && main != this)
                main->close();
        }
    });
}

void WebSearchTab::SaveAllSelectedClick()
{
    guarded("SaveAllSelectedClick", [&] {
        QString folder = prompter_.chooseFolder(QStringLiteral("Save Selected"), search_.settings().readString(
                                                    QStringLiteral("Options"), QStringLiteral("InitialDir")));
        // A cancelled choice leaves the folder empty, so each HTTPDownload below then opens its
        // own Save As dialog.
        if (!folder.isEmpty() && !folder.endsWith(u'/'))
            folder += u'/';
        // Both the selection and its indexes belong to sorted_, so the names come out as they are
        // displayed.
        QModelIndexList rows = SearchListview->selectionModel()->selectedRows(WebResults::FileColumn);
        // Sorting by row starts the downloads from top to bottom, in display order rather than the
        // order the rows were selected.
        std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        for (const QModelIndex &row : std::as_const(rows))
            HTTPDownload(row.data().toString(), folder);
    });
}

void WebSearchTab::SearchListviewDblClick()
{
    guarded("SearchListViewDblClick", [&] {
        const QModelIndex current = SearchListview->currentIndex();
        if (current.isValid())
            HTTPDownload(sorted_->index(current.row(), WebResults::FileColumn).data().toString(), QString());
    });
}

void WebSearchTab::showDownload(WebDownload *download)
{
    if (!captions_)
        return;
    // The window has no parent, so it opens as its own top-level window.
    auto *window = new DownloadFileWindow(*download, captions_->language());
    qsizetype slot = 0;
    // Takes the first slot whose window is gone or hidden; for example, [visible, gone, visible]
    // gives slot 1, and three visible windows give slot 3, which is appended.
    while (slot < downloadWindows_.size() && downloadWindows_.at(slot) && downloadWindows_.at(slot)->isVisible())
        ++slot;
    if (slot == downloadWindows_.size())
        downloadWindows_.append(window);
    else
        downloadWindows_[slot] = window;
    window->adjustSize();
    window->show();
    // The frame is known once the window is shown; the whole frame stays on the screen.
    const QRect area = screen()->availableGeometry();
    // Before the frame is known, frameGeometry can be smaller than the widget itself, so the
    // larger of the two sizes is used.
    const QSize frame = window->frameGeometry().size().expandedTo(window->size());
    window->move(WindowCascade::place(area, frame, int(slot)));
}

void WebSearchTab::searchTypedQuery()
{
    guarded("comboWebSearchKeyPress", [&] {
        // A false result is treated the same way as for the Search button.
        if (!search_.enterPressed(comboWebSearch->currentText()))
            prompter_.message(SearchTexts::emptyQuery());
    });
}

int WebSearchTab::progressWidth() const { return Progressbar->width(); }

void WebSearchTab::showRunning(bool running)
{
    SearchButton->setVisible(!running);
    AbortButton->setVisible(running);
}

void WebSearchTab::showHistory(const QStringList &history)
{
    // Clearing the box would replace the typed text, so it is saved first and put back afterwards.
    const QString typed = comboWebSearch->currentText();
    comboWebSearch->clear();
    comboWebSearch->addItems(history);
    comboWebSearch->setEditText(typed);
}

void WebSearchTab::showProgress(int ticks)
{
    // WebSearch::progressWidth works out the width from the bevel's width and the tick count; the
    // height stays at 10.
    Progressbar->resize(WebSearch::progressWidth(StatusBevel->width(), ticks), Progressbar->height());
}
