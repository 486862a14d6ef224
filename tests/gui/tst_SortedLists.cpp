/*
 * Builds the whole program through AppFixture and checks, for named lists on main-window pages,
 * that each list's view is backed by a SortedListModel. One data-driven case switches tabs around
 * a sort and reads the model's Tag(). The other checks that the view leaves sorting to the model.
 * Each row pairs a MainWindow page index with the object name of a QTreeView under that page's
 * widget, so renaming a view or moving it to another page fails the lookup.
 */
#include "AppFixture.h"

#include "gui/app/MainWindow.h"
#include "gui/peer/OnlineUsersTab.h"
#include "ui/SortedListModel.h"

#include <QTabWidget>
#include <QTest>
#include <QTreeView>

// The program's lists forget their sort column when the user enters their tab, so the next
// click on the column sorted before sorts ascending again.
class tst_SortedLists : public QObject
{
    Q_OBJECT
private slots:
    void enteringATabForgetsItsListsSortColumn_data();
    void enteringATabForgetsItsListsSortColumn();
    void everyListSortsThroughTheOneRule_data();
    void everyListSortsThroughTheOneRule();
};

void tst_SortedLists::enteringATabForgetsItsListsSortColumn_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("list");
    QTest::newRow("Online Users") << int(MainWindow::OnlineUsersPage) << QStringLiteral("UsersOnlineListView");
    QTest::newRow("Var Edoziz") << int(MainWindow::VarEdozizPage) << QStringLiteral("ResultListView");
    QTest::newRow("Download Progress") << int(MainWindow::DownloadsPage) << QStringLiteral("downListView");
    QTest::newRow("favourite users") << int(MainWindow::FavoritesPage) << QStringLiteral("FavoritesListView");
    // Two rows name the same page because the favourites tab holds both lists, and entering it
    // must reset each of them.
    QTest::newRow("favourite's files") << int(MainWindow::FavoritesPage) << QStringLiteral("FavoritesFilesListView");
}

void tst_SortedLists::enteringATabForgetsItsListsSortColumn()
{
    QFETCH(int, page);
    QFETCH(QString, list);
    TestHome home;
    AppFixture app(home);
    QTabWidget *pages = app.program->mainWindow().pages();
    // findChild searches the page's children recursively by object name; a null view means the
    // row's name or page is wrong.
    auto *view = pages->widget(page)->findChild<QTreeView *>(list);
    QVERIFY(view);
    auto *sorted = qobject_cast<SortedListModel *>(view->model());
    QVERIFY(sorted);

    pages->setCurrentIndex(page);
    sorted->sort(1);
    QCOMPARE(sorted->Tag(), 1);
    // Sorting while the page is current sets Tag() to 1, and leaving for the About page keeps it,
    // so the reset to -1 checked below comes from entering the tab, not from leaving it.
    pages->setCurrentIndex(MainWindow::AboutPage);
    QCOMPARE(sorted->Tag(), 1);
    pages->setCurrentIndex(page);
    QCOMPARE(sorted->Tag(), -1);
}

void tst_SortedLists::everyListSortsThroughTheOneRule_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("list");
    QTest::newRow("Online Users") << int(MainWindow::OnlineUsersPage) << QStringLiteral("UsersOnlineListView");
    QTest::newRow("Var Edoziz") << int(MainWindow::VarEdozizPage) << QStringLiteral("ResultListView");
    QTest::newRow("Download Progress") << int(MainWindow::DownloadsPage) << QStringLiteral("downListView");
    QTest::newRow("Web Search") << int(MainWindow::WebSearchPage) << QStringLiteral("SearchListview");
    QTest::newRow("Online Users files") << int(MainWindow::OnlineUsersPage) << QStringLiteral("UsersOnlineFilesListView");
    QTest::newRow("favourite users") << int(MainWindow::FavoritesPage) << QStringLiteral("FavoritesListView");
    QTest::newRow("favourite's files") << int(MainWindow::FavoritesPage) << QStringLiteral("FavoritesFilesListView");
}

void tst_SortedLists::everyListSortsThroughTheOneRule()
{
    QFETCH(int, page);
    QFETCH(QString, list);
    TestHome home;
    AppFixture app(home);
    // The tab is never made current here, so this case checks only how each view is set up.
    auto *view = app.program->mainWindow().pages()->widget(page)->findChild<QTreeView *>(list);
    QVERIFY(view);
    // The view does not sort by itself: a header click is one sort of the list's own rule.
    QVERIFY(qobject_cast<SortedListModel *>(view->model()));
    QVERIFY(!view->isSortingEnabled());
}

QTEST_MAIN(tst_SortedLists)
#include "tst_SortedLists.moc"
