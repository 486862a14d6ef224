/*
 * Tests the online-user table and the table model drawn from it: the totals texts, the deferred
 * change signal, the model's rows, columns and captions, and the IPv4 address helpers. OnlineUsers
 * is filled through upsert and emptied through removeExact or clear. OnlineUsersModel takes in the
 * table only when UpdateOnlineUsers runs, and it emits redrawn when it does, so the tests call it
 * before reading any row. All test users share one address, and setPingMs is keyed by address.
 */
#include "TestSupport.h"
#include "peer/NetworkAddresses.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Builds an announcement from the given nick, file count, Mb and connection type. Every user gets
// the same address, so a ping time set for that address applies to each of them.
OnlineUsers::Announcement user(const QString &nick, int files, int mb, int type)
{
    return {nick, QStringLiteral("127.0.1.50"), files, mb, type, 10000};
}
} // namespace

class tst_OnlineUsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Totals are summed over the records. Files 10+25 give 35 and Mb 1+3 give 4, and the user
    // count comes first. An empty table gives zeros, not empty strings.
    void totals()
    {
        OnlineUsers users;
        QCOMPARE(onlineTotalsTexts(users),
                 QStringList({QStringLiteral("0 users"), QStringLiteral("0 files"), QStringLiteral("0 Mb")}));
        users.upsert(user(QStringLiteral("Ann"), 10, 1, 7), OnlineUsers::NickMatch::Exact);
        users.upsert(user(QStringLiteral("Bob"), 25, 3, 7), OnlineUsers::NickMatch::Exact);
        QCOMPARE(onlineTotalsTexts(users),
                 QStringList({QStringLiteral("2 users"), QStringLiteral("35 files"), QStringLiteral("4 Mb")}));
    }

    // A whole user list changes the table in one pass: those waiting on it (the pending
    // downloads) hear of it once, after the pass; a later change is told again.
    void oneChangeSignalPerPass()
    {
        OnlineUsers users;
        QSignalSpy changed(&users, &OnlineUsers::changed);
        users.upsert(user(QStringLiteral("Ann"), 10, 1, 7), OnlineUsers::NickMatch::Exact);
        users.upsert(user(QStringLiteral("Bob"), 25, 3, 7), OnlineUsers::NickMatch::Exact);
        QVERIFY(users.removeExact(QStringLiteral("Ann")));
        // The two upserts and the removal emit nothing at once. The signal fires later, from the
        // event loop, which QSignalSpy::wait runs.
        QCOMPARE(changed.count(), 0); // not in the middle of the pass
        QVERIFY(changed.wait());
        // Three edits in one pass gave a single signal.
        QCOMPARE(changed.count(), 1);
        // A clear after the pass is a new change, so it brings a second signal.
        users.clear();
        QVERIFY(changed.wait());
        QCOMPARE(changed.count(), 2);
    }

    // Rows keep the order in which records entered the table. Bob, upserted first, is row 0
    // although Ann would sort before him.
    void rowsInTableOrder()
    {
        OnlineUsers users;
        OnlineUsersModel model(users);
        QSignalSpy redrawn(&model, &OnlineUsersModel::redrawn);
        users.upsert(user(QStringLiteral("Bob"), 25, 3, 9), OnlineUsers::NickMatch::Exact);
        users.upsert(user(QStringLiteral("Ann"), 100, 12, 12), OnlineUsers::NickMatch::Exact);
        // The ping is set by address, which both users share. A value of 0 is shown as an empty
        // cell.
        users.setPingMs(QStringLiteral("127.0.1.50"), 0);
        // The model shows no rows until UpdateOnlineUsers copies the table in.
        QCOMPARE(model.rowCount(), 0); // nothing shows before the redraw
        model.UpdateOnlineUsers();
        QCOMPARE(redrawn.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 5);

        const auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
        QCOMPARE(text(0, 0), QStringLiteral("Bob"));
        // Column 1 shows the name of connection type 9. Ann's type 12 lies past the ten names, so
        // her cell is empty.
        QCOMPARE(text(0, 1), QStringLiteral("T3"));
        QCOMPARE(text(0, 2), QStringLiteral("25"));
        QCOMPARE(text(0, 3), QStringLiteral("3"));
        QCOMPARE(text(0, 4), QString()); // not measured yet
        QCOMPARE(text(1, 1), QString());  // a type code without a name
        // SortRole gives the number itself, so the files column sorts 100 above 25 as numbers
        // rather than as text.
        QCOMPARE(model.index(1, 2).data(OnlineUsersModel::SortRole), QVariant(100));
        QCOMPARE(model.siteAt(1)->Nick, QStringLiteral("Ann"));
        // A row past the end gives a null site rather than failing.
        QVERIFY(!model.siteAt(2));

        // The new time goes to the shared address. After Bob leaves and the model redraws, Ann is
        // row 0 and shows 87.
        users.setPingMs(QStringLiteral("127.0.1.50"), 87);
        users.removeExact(QStringLiteral("Bob"));
        model.UpdateOnlineUsers();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(text(0, 4), QStringLiteral("87"));
        QCOMPARE(ConnectionTypeNames().size(), 10);
        QCOMPARE(ConnectionTypeNames().first(), QStringLiteral("Don't Know"));
    }

    // Before any lookup, column 4 already has its caption. The lookup returns texts with trailing
    // colons, and the headings come out without them. Setting the whole set emits
    // headerDataChanged once.
    void captionsFromTheLanguage()
    {
        OnlineUsers users;
        OnlineUsersModel model(users);
        QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Ping [msec]"));
        const QHash<int, QString> texts{{37, QStringLiteral("Nick Name:")},
                                        {41, QStringLiteral("Verbindung:")},
                                        {130, QStringLiteral("Shared Files")},
                                        {131, QStringLiteral("Shared Mb")},
                                        {129, QStringLiteral("Ping [msec]")}};
        QSignalSpy changed(&model, &QAbstractItemModel::headerDataChanged);
        model.setCaptions([&](int id) { return texts.value(id); });
        QCOMPARE(changed.count(), 1);
        QStringList headings;
        for (int column = 0; column < model.columnCount(); ++column)
            headings.append(model.headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headings, QStringList({QStringLiteral("Nick Name"), QStringLiteral("Verbindung"),
                                        QStringLiteral("Shared Files"), QStringLiteral("Shared Mb"),
                                        QStringLiteral("Ping [msec]")}));
    }

    // parseBindAddress reads an empty string as any IPv4 address and gives a null address for an
    // IPv6 literal or a host name. resolveIPv4 does look up names and returns an IPv4 result.
    // asIPv4 unwraps an IPv4-mapped IPv6 address.
    void bindAddress()
    {
        QCOMPARE(parseBindAddress(QString()), QHostAddress(QHostAddress::AnyIPv4));
        QCOMPARE(parseBindAddress(QStringLiteral("127.0.0.3")), QHostAddress(QStringLiteral("127.0.0.3")));
        QVERIFY(!parseBindAddress(QStringLiteral("::1")));
        QVERIFY(!parseBindAddress(QStringLiteral("localhost")));
        QCOMPARE(resolveIPv4(QStringLiteral("127.0.1.9")), QHostAddress(QStringLiteral("127.0.1.9")));
        QCOMPARE(resolveIPv4(QStringLiteral("localhost")).protocol(), QAbstractSocket::IPv4Protocol);
        QCOMPARE(asIPv4(QHostAddress(QStringLiteral("::ffff:127.0.1.9"))), QHostAddress(QStringLiteral("127.0.1.9")));
    }
};

QTEST_GUILESS_MAIN(tst_OnlineUsers)
#include "tst_OnlineUsers.moc"
