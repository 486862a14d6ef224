/*
 * These tests drive OnlineUsersTab over an OnlineUsersModel built on an OnlineUsers list. Users
 * are upserted into the list, then UpdateOnlineUsers pushes them into the model, and the tab's
 * tree view shows them in sorted order. One test clicks header sections with real mouse events and
 * checks the nick order after each click, including after the sorting layer's tag is reset through
 * sortedUsers(). The other test checks the view, the splitter panes, the button captions, the
 * table order before any sort, numeric sorting and the captions replaced through setCaptions. Each
 * test builds its own list, model and tab.
 */
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "gui/peer/OnlineUsersTab.h"
#include "ui/SortedListModel.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTreeView>

class tst_OnlineUsersTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Header clicks as the user makes them: numbers sort as numbers with an unmeasured ping
    // lowest, a second click reverses, and a reset column sorts ascending again.
    void headerClicksSort()
    {
        OnlineUsers users;
        OnlineUsersModel model(users);
        OnlineUsersTab tab(&model);
        tab.resize(800, 400);
        tab.show();
        // Header geometry is only valid once the window is exposed, and the clicks below need it.
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        int ping = 0;
        // Pings of 0, 40 and 80 go to Cid, ann and Bob. The lowercase "ann" shows whether nick
        // sorting ignores case.
        for (const auto &[nick, files] : {std::pair{"Cid", 9}, std::pair{"ann", 100}, std::pair{"Bob", 25}}) {
            users.upsert({QString::fromLatin1(nick), QStringLiteral("127.0.1.60"), files, 1, 7, 10000},
                         OnlineUsers::NickMatch::Exact);
            // Sets the ping of the last site in the locked list, which the test takes to be the
            // one just upserted.
            users.withLock([&](const QList<FtpSitePtr> &sites) { sites.last()->PingMs = ping; });
            ping += 40;
        }
        model.UpdateOnlineUsers();
        QTreeView *view = tab.usersView();
        // Clicks the middle of a section in viewport coordinates; sectionViewportPosition allows
        // for horizontal scrolling.
        const auto click = [view](int column) {
            QHeaderView *header = view->header();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
        };
        const auto nicks = [view] {
            QStringList out;
            for (int row = 0; row < view->model()->rowCount(); ++row)
                out.append(view->model()->index(row, OnlineUsersModel::NickColumn).data().toString());
            return out;
        };
        // File counts 9, 25 and 100 give Cid, Bob, ann. Sorting them as text ("100" < "25" < "9")
        // would reverse that order.
        click(OnlineUsersModel::SharedFilesColumn);
        QCOMPARE(nicks(), QStringList({"Cid", "Bob", "ann"}));
        click(OnlineUsersModel::SharedFilesColumn);
        QCOMPARE(nicks(), QStringList({"ann", "Bob", "Cid"}));
        // Nick sorting is ascending and case-insensitive: ann, Bob, Cid, where byte order would
        // put "ann" last.
        click(OnlineUsersModel::NickColumn);
        QCOMPARE(nicks(), QStringList({"ann", "Bob", "Cid"}));
        click(OnlineUsersModel::PingColumn); // Cid's ping is not measured yet: lowest
        QCOMPARE(nicks(), QStringList({"Cid", "ann", "Bob"}));
        // Once the tag is reset, clicking Ping again sorts ascending (Cid, ann, Bob) instead of
        // reversing to Bob, ann, Cid. The tag then holds the Ping column.
        tab.sortedUsers()->resetTag();
        click(OnlineUsersModel::PingColumn);
        QCOMPARE(nicks(), QStringList({"Cid", "ann", "Bob"}));
        QCOMPARE(tab.sortedUsers()->Tag(), int(OnlineUsersModel::PingColumn));
    }

    void layoutAndSorting()
    {
        OnlineUsers users;
        OnlineUsersModel model(users);
        OnlineUsersTab tab(&model);
        tab.resize(800, 400);
        tab.show();

        QTreeView *view = tab.findChild<QTreeView *>(QStringLiteral("UsersOnlineListView"));
        QVERIFY(view);
        QCOMPARE(view, tab.usersView());
        QCOMPARE(tab.splitter()->widget(0), view);
        QCOMPARE(tab.splitter()->widget(1), tab.userFilesPane());
        QStringList buttons;
        for (QPushButton *button : tab.findChildren<QPushButton *>())
            buttons.append(button->text());
        buttons.sort();
        QCOMPARE(buttons, QStringList({QStringLiteral("Add User(s) To Favorites"),
                                       QStringLiteral("Download Selected File(s)"),
                                       QStringLiteral("Send Message To User")}));

        for (const auto &[nick, files] : {std::pair{"Cid", 9}, std::pair{"Ann", 100}, std::pair{"Bob", 25}})
            users.upsert({QString::fromLatin1(nick), QStringLiteral("127.0.1.60"), files, 1, 7, 10000},
                         OnlineUsers::NickMatch::Exact);
        model.UpdateOnlineUsers();
        const auto column = [&](int c) {
            QStringList out;
            for (int row = 0; row < view->model()->rowCount(); ++row)
                out.append(view->model()->index(row, c).data().toString());
            return out;
        };
        // Table order until the user sorts; numbers sort as numbers.
        QCOMPARE(column(0), QStringList({QStringLiteral("Cid"), QStringLiteral("Ann"), QStringLiteral("Bob")}));
        view->sortByColumn(OnlineUsersModel::SharedFilesColumn, Qt::AscendingOrder);
        QCOMPARE(column(2), QStringList({QStringLiteral("9"), QStringLiteral("25"), QStringLiteral("100")}));

        // Caption 37 fills the nick header, shown without its trailing colon. Every other id gives
        // "T" plus the id, so the send button shows id 107.
        tab.setCaptions([](int id) { return id == 37 ? QStringLiteral("Spitzname:") : QStringLiteral("T%1").arg(id); });
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Spitzname"));
        QCOMPARE(tab.sendMessageButton()->text(), QStringLiteral("T107"));
    }
};

QTEST_MAIN(tst_OnlineUsersTab)
#include "tst_OnlineUsersTab.moc"
