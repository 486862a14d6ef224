/*
 * Holds the peer search form: the query field, Search and Stop, a max results combo, three floor
 * combos, and the result list with its download and favourite actions. Search passes the text and
 * the shown combo indices to PeerSearch::start. PeerSearch's started, stopped and finished signals
 * then set the field and combos and choose whether Search or Stop shows. choices_ mirrors the
 * combos, but its maxResultsIndex changes only when a search starts. Result rows are matched to
 * results by file name through sorted_, and download or favourite requests leave as signals.
 */
#include "gui/transfer/VarEdozizTab.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/ui/CaptionTable.h"
#include "gui/ui/ColumnClickSorting.h"
#include "peer/FtpSite.h"
#include "transfer/PeerSearch.h"
#include "transfer/SearchResultList.h"
#include "ui/ColumnLayout.h"
#include "ui/Language.h"
#include "ui/SearchTexts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QLabel *label(const char *objectName, const QString &text)
{
    auto *label = new QLabel(text);
    // Object names matter here: attach finds these labels again by name.
    label->setObjectName(QLatin1String(objectName));
    return label;
}

QComboBox *combo(const char *objectName, const QStringList &items)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(objectName));
    box->addItems(items);
    return box;
}

QStringList maxResultsTexts()
{
    QStringList texts;
    for (int count : SearchFloors::maxResultsChoices())
        texts << QString::number(count);
    return texts;
}

QStringList speedTexts()
{
    // Index 0 is blank, and each index i from 1 on shows ConnectionTypeNames()[i], so a combo
    // index equals a connection type index.
    QStringList texts{QString()};
    texts << ConnectionTypeNames().mid(1);
    return texts;
}

} // namespace

VarEdozizTab::VarEdozizTab(PeerSearch &search, SearchChoices &choices, Prompter &prompter, QWidget *parent)
    : QWidget(parent), search_(search), choices_(choices), prompter_(prompter)
{
    setObjectName(QStringLiteral("TabSheet1"));
    editSearch = new QLineEdit;
    editSearch->setObjectName(QStringLiteral("editSearch"));
    // Return and Enter in the field are caught in eventFilter.
    editSearch->installEventFilter(this);
    Button_Search = new QPushButton(QStringLiteral("&Search"));
    Button_Search->setObjectName(QStringLiteral("Button_Search"));
    Button_Stop = new QPushButton(QStringLiteral("S&top"));
    Button_Stop->setObjectName(QStringLiteral("Button_Stop"));
    // Hidden until a search runs; showRunning swaps the two buttons.
    Button_Stop->hide();
    MaxResultsCombo = combo("MaxResultsCombo", maxResultsTexts());
    MinBitrateCombo = combo("MinBitrateCombo", SearchFloors::bitrateChoices());
    MinFreqCombo = combo("MinFreqCombo", SearchFloors::frequencyChoices());
    MinSpeedCombo = combo("MinSpeedCombo", speedTexts());

    auto *searchFor = new QGroupBox(QStringLiteral("Search For:"));
    searchFor->setObjectName(QStringLiteral("GroupBox3"));
    auto *searchRow = new QGridLayout(searchFor);
    searchRow->addWidget(editSearch, 0, 0, 1, 3);
    searchRow->addWidget(Button_Search, 0, 3);
    searchRow->addWidget(Button_Stop, 0, 4);
    searchRow->addWidget(label("Label5", QStringLiteral("Max Results:")), 1, 0);
    searchRow->addWidget(MaxResultsCombo, 1, 1);
    searchRow->setColumnStretch(2, 1);

    auto *advanced = new QGroupBox(QStringLiteral("Advanced Search Options:"));
    advanced->setObjectName(QStringLiteral("GroupBox4"));
    auto *floors = new QGridLayout(advanced);
    floors->addWidget(label("minBitrateLabel", QStringLiteral("Bitrate higher or equal to:")), 0, 0);
    floors->addWidget(MinBitrateCombo, 0, 1);
    floors->addWidget(label("Label4", QStringLiteral("Frequency higher or equal to:")), 1, 0);
    floors->addWidget(MinFreqCombo, 1, 1);
    floors->addWidget(label("Label6", QStringLiteral("Line Speed faster or equal to:")), 2, 0);
    floors->addWidget(MinSpeedCombo, 2, 1);

    ResultListView = new QTreeView;
    ResultListView->setObjectName(QStringLiteral("ResultListView"));
    ResultListView->setRootIsDecorated(false);
    ResultListView->setUniformRowHeights(true);
    ResultListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ResultListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Until the user picks a column the list keeps the order of arrival.
    sorted_ = showSortedByColumnClicks(*ResultListView, search.results(), SortedList::ResultListView);
    ResultListView->setContextMenuPolicy(Qt::CustomContextMenu);

    Button_Download = new QPushButton(QStringLiteral("&Download Selected File(s)"));
    Button_Download->setObjectName(QStringLiteral("Button_Download"));

    resultMenu_ = new QMenu(this);
    resultMenu_->setObjectName(QStringLiteral("ResultPopup"));
    QAction *download = resultMenu_->addAction(QStringLiteral("&Download"));
    QAction *favorite = resultMenu_->addAction(QStringLiteral("&Add To Favorites"));

    auto *top = new QHBoxLayout;
    top->addWidget(searchFor, 1);
    top->addWidget(advanced);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(label("Label2", QStringLiteral("Search Results:")));
    layout->addWidget(ResultListView, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button_Download);
    layout->addLayout(bottom);

    connect(Button_Search, &QPushButton::clicked, this, &VarEdozizTab::Button_SearchClick);
    connect(Button_Stop, &QPushButton::clicked, this, &VarEdozizTab::Button_StopClick);
    connect(ResultListView, &QTreeView::doubleClicked, this, &VarEdozizTab::ResultListViewDblClick);
    connect(ResultListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { resultMenu_->popup(ResultListView->viewport()->mapToGlobal(at)); });
    const auto downloadSelected = [this] {
        // Copies the results, so the signal carries values rather than pointers into the result
        // list; an empty selection emits nothing.
        QList<TSearchResult> results;
        for (const TSearchResult *result : selectedResults())
            results << *result;
        if (!results.isEmpty())
            Q_EMIT downloadRequested(results);
    };
    connect(download, &QAction::triggered, this, downloadSelected);
    connect(Button_Download, &QPushButton::clicked, this, downloadSelected);
    connect(favorite, &QAction::triggered, this, [this] {
        const QList<const TSearchResult *> selected = selectedResults();
        // Only the first selected row counts, and only when it has a Site.
        if (!selected.isEmpty() && selected.first()->Site)
            Q_EMIT addToFavoritesRequested(selected.first()->Site->Nick);
    });
    connect(&search, &PeerSearch::started, this, [this](const QString &query, const SearchChoices &shown) {
        // Written only when it differs, so a search started from this field leaves the typed text
        // as it is.
        if (editSearch->text() != query)
            editSearch->setText(query);
        applyChoices(shown);
        showRunning(true);
    });
    connect(&search, &PeerSearch::stopped, this, [this] { showRunning(false); });
    connect(&search, &PeerSearch::finished, this, [this] { showRunning(false); });
    // Any combo change copies the shown floors into choices_ but keeps the old max results index.
    // Example: a stored 2 stays 2 after the user picks 4, until a started search brings 4 in
    // through applyChoices.
    for (QComboBox *box : {MaxResultsCombo, MinBitrateCombo, MinFreqCombo, MinSpeedCombo})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            const int maxResultsIndex = choices_.maxResultsIndex; // in force from the next search
            choices_ = choicesShown();
            choices_.maxResultsIndex = maxResultsIndex;
        });
}

void VarEdozizTab::attach(CaptionTable &captions, ColumnLayout &columns)
{
    // These look widgets up by the object names set in the constructor, so the names must match
    // there.
    captions.addTitle(findChild<QGroupBox *>(QStringLiteral("GroupBox3")), 76);
    captions.addTitle(findChild<QGroupBox *>(QStringLiteral("GroupBox4")), 79);
    captions.addText(Button_Search, 77);
    captions.addText(findChild<QLabel *>(QStringLiteral("Label5")), 122);
    captions.addText(findChild<QLabel *>(QStringLiteral("minBitrateLabel")), 80);
    captions.addText(findChild<QLabel *>(QStringLiteral("Label4")), 81);
    captions.addText(findChild<QLabel *>(QStringLiteral("Label6")), 82);
    captions.addText(findChild<QLabel *>(QStringLiteral("Label2")), 83);
    captions.addText(Button_Download, 91);
    SearchResultList &results = search_.results();
    // The result list's column captions follow the language through this callback.
    captions.addCustom(this, [&results](const Language &language) {
        results.setCaptions([&language](int id) { return language.Translate(id); });
    });
    QTreeView *view = ResultListView;
    columns.addList(view, QStringLiteral("Res"), {200, 70, 40, 40, 70, 55, 70, 120},
                    [view](int column) { return view->columnWidth(column); },
                    [view](int column, int width) { view->setColumnWidth(column, width); });
}

void VarEdozizTab::applyChoices(const SearchChoices &choices)
{
    // An index out of range is clamped to the combo, e.g. 9 in a five-item combo becomes 4, and -1
    // becomes 0.
    const auto set = [](QComboBox *box, int index) { box->setCurrentIndex(std::clamp(index, 0, box->count() - 1)); };
    set(MaxResultsCombo, choices.maxResultsIndex);
    set(MinBitrateCombo, choices.minBitrate);
    set(MinFreqCombo, choices.minFrequency);
    set(MinSpeedCombo, choices.minSpeed);
    // Each setCurrentIndex above fires the combo handler, which writes partial states into
    // choices_; this last assignment makes choices_ equal the given choices.
    choices_ = choices;
}

SearchChoices VarEdozizTab::choicesShown() const
{
    // Aggregate initialisation follows member order, so these four indices must stay in the order
    // of SearchChoices's members.
    return SearchChoices{MaxResultsCombo->currentIndex(), MinBitrateCombo->currentIndex(), MinFreqCombo->currentIndex(),
                         MinSpeedCombo->currentIndex()};
}

void VarEdozizTab::showRunning(bool running)
{
    Button_Search->setVisible(!running);
    Button_Stop->setVisible(running);
}

void VarEdozizTab::markUnsorted()
{
    // Clears the header's sort arrow as well as the sort, so no column looks sorted.
    ResultListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    sorted_->resetTag();
}

void VarEdozizTab::Button_SearchClick()
{
    guarded("Button_SearchClick", [&] {
        // A new search starts unsorted, so its results show in order of arrival.
        markUnsorted();
        // Started needs no work here, because the started signal updates the form; the other two
        // outcomes start nothing.
        switch (search_.start(editSearch->text(), choicesShown())) {
        case PeerSearch::Outcome::ProfileIncomplete:
            Q_EMIT profileDialogRequested();
            break;
        case PeerSearch::Outcome::EmptyQuery:
            prompter_.message(SearchTexts::emptyQuery());
            break;
        case PeerSearch::Outcome::Started:
            break;
        }
    });
}

void VarEdozizTab::Button_StopClick()
{
    guarded("Button_StopClick", [&] { search_.stop(); });
}

void VarEdozizTab::ResultListViewDblClick(const QModelIndex &index)
{
    guarded("ResultListViewDblClick", [&] {
        if (!index.isValid())
            return;
        // The view's row is a row of sorted_, so the file name is read there. The first result
        // with that name is used, so rows sharing a name all give the same result.
        const QString fileName = sorted_->index(index.row(), SearchResultList::FileColumn).data().toString();
        if (const TSearchResult *result = search_.results().firstWithFileName(fileName))
            Q_EMIT downloadRequested({*result});
    });
}

QList<const TSearchResult *> VarEdozizTab::selectedResults() const
{
    QList<const TSearchResult *> results;
    QModelIndexList rows = ResultListView->selectionModel()->selectedRows();
    // Sorted so the results follow the list from the top. A row whose name has no result is
    // skipped, and two rows sharing a name give the same result twice.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &row : rows) {
        const QString fileName = sorted_->index(row.row(), SearchResultList::FileColumn).data().toString();
        if (const TSearchResult *result = search_.results().firstWithFileName(fileName))
            results << result;
    }
    return results;
}

bool VarEdozizTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editSearch && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded("editSearchKeyPress", [&] {
                // Enter during a search stops it and starts the new one; otherwise it only starts
                // one.
                if (Button_Stop->isVisible())
                    Button_StopClick();
                Button_SearchClick();
            });
            // The key is consumed and goes no further.
            return true;
        }
    }
    // All other events and watched objects are handled as usual.
    return QWidget::eventFilter(watched, event);
}
