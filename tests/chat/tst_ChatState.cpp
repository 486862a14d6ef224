// The chat's state without a server: the command line's reading, the nick list of a channel and
// the channel tabs that address a channel's first tab.

#include "TestSupport.h"

#include "chat/ChannelTabs.h"
#include "chat/ChatCommandLine.h"
#include "chat/NickRoster.h"
#include "core/ErrorLog.h"

#include <QSignalSpy>
#include <QtTest>

// Registers the enum with the meta-type system, which QTest::addColumn needs for a column of this
// type.
Q_DECLARE_METATYPE(ChatCommandLine::Kind)

class TestChatState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void rosterKeepsTheSortedEntries_data();
    void rosterKeepsTheSortedEntries();
    void quitLeavesEveryTabOncePerEntry();
    void oneTabPerChannel();
};

// Each row gives a typed line and the parse expected of it. An empty line is None, and a line not
// starting with a slash is Say with the line as typed. /msg and /quit, matched as whole words in
// small letters, give Message and Quit, and any other slash line is Raw with the slash taken off.
void TestChatState::commandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ChatCommandLine::Kind>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");
    using Kind = ChatCommandLine::Kind;
    QTest::newRow("empty") << QString() << Kind::None << QString() << QString();
    // Only a slash at the very start makes a command; later slashes are words.
    QTest::newRow("words for the channel") << QStringLiteral("hello /all") << Kind::Say << QString() << QStringLiteral("hello /all");
    QTest::newRow("words kept as typed") << QStringLiteral("  two  blanks ") << Kind::Say << QString()
                                         << QStringLiteral("  two  blanks ");
    QTest::newRow("a message") << QStringLiteral("/msg nick hello there") << Kind::Message << QStringLiteral("nick")
                               << QStringLiteral("hello there");
    // Blanks and tabs between the nick and the words are dropped; blanks inside the words stay.
    QTest::newRow("a message keeps inner blanks") << QStringLiteral("/msg Other2 \t hello   there") << Kind::Message
                                                  << QStringLiteral("Other2") << QStringLiteral("hello   there");
    QTest::newRow("a message without words") << QStringLiteral("/msg nick") << Kind::Message << QStringLiteral("nick") << QString();
    QTest::newRow("a quit") << QStringLiteral("/quit bye") << Kind::Quit << QString() << QStringLiteral("bye");
    QTest::newRow("a quit without reason") << QStringLiteral("/quit") << Kind::Quit << QString() << QString();
    // The blanks after /quit go, while the reason's own blanks stay.
    QTest::newRow("a quit reason of words") << QStringLiteral("/quit  see you all") << Kind::Quit << QString()
                                            << QStringLiteral("see you all");
    QTest::newRow("another command goes raw") << QStringLiteral("/nick other") << Kind::Raw << QString() << QStringLiteral("nick other");
    QTest::newRow("a join goes raw") << QStringLiteral("/join #x") << Kind::Raw << QString() << QStringLiteral("join #x");
    // /MSG is no message: the command word is matched with its case, so it goes raw.
    QTest::newRow("the command word's case counts") << QStringLiteral("/MSG nick hi") << Kind::Raw << QString()
                                                    << QStringLiteral("MSG nick hi");
    QTest::newRow("a longer word is another command") << QStringLiteral("/msgs a b") << Kind::Raw << QString()
                                                      << QStringLiteral("msgs a b");
    // A slash alone is Raw with nothing to send.
    QTest::newRow("a lone slash") << QStringLiteral("/") << Kind::Raw << QString() << QString();
}

// Parses each line once and checks the kind, target and text.
void TestChatState::commandLine()
{
    QFETCH(QString, line);
    QFETCH(ChatCommandLine::Kind, kind);
    QFETCH(QString, target);
    QFETCH(QString, text);
    const ChatCommandLine read = parseChatCommandLine(line);
    QCOMPARE(read.kind, kind);
    QCOMPARE(read.target, target);
    QCOMPARE(read.text, text);
}

// Each row adds joins one at a time, then one names reply, then removals, and gives the list
// expected.
void TestChatState::rosterKeepsTheSortedEntries_data()
{
    QTest::addColumn<QStringList>("joined");   // added one by one, as joins
    QTest::addColumn<QStringList>("listed");   // then one names reply
    QTest::addColumn<QStringList>("removed");  // then removed one by one
    QTest::addColumn<QStringList>("expected");
    // Names with @ come first and the rest follow in plain character order, where capitals sort
    // before small letters, so Bob comes before ann.
    QTest::newRow("operators first, exact character order")
        << QStringList{QStringLiteral("cleo"), QStringLiteral("Bob")} << QStringList{QStringLiteral("@bob"), QStringLiteral("ann")}
        << QStringList{} << QStringList{QStringLiteral("@bob"), QStringLiteral("Bob"), QStringLiteral("ann"), QStringLiteral("cleo")};
    // A names reply adds only names not yet present, checked against the roster and against the
    // reply itself, so ann and the second bob are dropped.
    QTest::newRow("a names reply lists each name once")
        << QStringList{QStringLiteral("ann")} << QStringList{QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("bob")}
        << QStringList{} << QStringList{QStringLiteral("ann"), QStringLiteral("bob")};
    // A join adds even an existing name, so ann joined twice stands twice.
    QTest::newRow("a join adds even when listed")
        << QStringList{QStringLiteral("ann"), QStringLiteral("ann")} << QStringList{} << QStringList{}
        << QStringList{QStringLiteral("ann"), QStringLiteral("ann")};
    // Removing ANN finds the names that match regardless of letter case and takes the first in
    // list order; Ann sorts before ann, so Ann goes.
    QTest::newRow("removal ignores letter case, takes the first")
        << QStringList{QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("bob")} << QStringList{}
        << QStringList{QStringLiteral("ANN")} << QStringList{QStringLiteral("ann"), QStringLiteral("bob")};
    // Removal matches whole names, prefix included, so @ann and an leave ann alone.
    QTest::newRow("removing one not there changes nothing")
        << QStringList{QStringLiteral("ann")} << QStringList{} << QStringList{QStringLiteral("@ann"), QStringLiteral("an")}
        << QStringList{QStringLiteral("ann")};
}

// Feeds a fresh roster in row order, then checks its list and the model rows it shows.
void TestChatState::rosterKeepsTheSortedEntries()
{
    QFETCH(QStringList, joined);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, expected);
    NickRoster roster;
    for (const QString &nick : joined)
        roster.addNick(nick);
    roster.addListedNicks(listed);
    for (const QString &nick : removed)
        roster.removeNick(nick);
    QCOMPARE(roster.nicks(), expected);
    // The model shows the same rows.
    QCOMPARE(roster.rowCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(roster.data(roster.index(i)).toString(), expected.at(i));
}

// A user who stands in two channels, once as an operator, is taken from each entry of each tab
// once: the channels come in the order of the entries, then of the tabs.
void TestChatState::quitLeavesEveryTabOncePerEntry()
{
    ChannelTabs tabs;
    tabs.openTab(QStringLiteral("#a"));
    tabs.openTab(QStringLiteral("#b"));
    tabs.addListedNicks(QStringLiteral("#a"), {QStringLiteral("@op"), QStringLiteral("op"), QStringLiteral("x")});
    tabs.addListedNicks(QStringLiteral("#b"), {QStringLiteral("@op"), QStringLiteral("y")});
    // In #a both @op and op go, and in #b @op goes; one channel name is returned for each entry
    // taken, so #a appears twice.
    QCOMPARE(tabs.removeQuitNick(QStringLiteral("op")), (QStringList{QStringLiteral("#a"), QStringLiteral("#a"), QStringLiteral("#b")}));
    QCOMPARE(tabs.rosterAt(0).nicks(), QStringList{QStringLiteral("x")});
    QCOMPARE(tabs.rosterAt(1).nicks(), QStringList{QStringLiteral("y")});
    // With op gone everywhere, a second quit finds nothing and returns no channel.
    QVERIFY(tabs.removeQuitNick(QStringLiteral("op")).isEmpty());
}

// A channel has one tab, whatever opens it again and in whatever letter case; events for a
// channel without a tab fail (the chat logs them).
void TestChatState::oneTabPerChannel()
{
    // The spies count the tabOpened and tabClosing signals.
    ChannelTabs tabs;
    QSignalSpy opened(&tabs, &ChannelTabs::tabOpened);
    QSignalSpy closing(&tabs, &ChannelTabs::tabClosing);
    QCOMPARE(tabs.openTab(QStringLiteral("#a")), 0);
    QCOMPARE(tabs.openTab(QStringLiteral("#b")), 1);
    // Opening a channel that is already open returns its index and makes no new tab, in any letter
    // case, so only two opens signal.
    QCOMPARE(tabs.openTab(QStringLiteral("#a")), 0);
    QCOMPARE(tabs.openTab(QStringLiteral("#A")), 0);
    QCOMPARE(tabs.count(), 2);
    QCOMPARE(opened.count(), 2);
    // The tab keeps the spelling it was opened with.
    QCOMPARE(tabs.channelAt(0), QStringLiteral("#a"));
    // Events address the tab regardless of letter case.
    tabs.addJoinedNick(QStringLiteral("#A"), QStringLiteral("ann"));
    QCOMPARE(tabs.rosterAt(0).nicks(), QStringList{QStringLiteral("ann")});
    QVERIFY(tabs.rosterAt(1).isEmpty());
    // Events for a channel with no tab throw Failure instead of being dropped.
    QVERIFY_THROWS_EXCEPTION(Failure, tabs.addJoinedNick(QStringLiteral("#none"), QStringLiteral("ann")));
    QVERIFY_THROWS_EXCEPTION(Failure, tabs.addListedNicks(QStringLiteral("#none"), {QStringLiteral("ann")}));
    QVERIFY_THROWS_EXCEPTION(Failure, tabs.removePartedNick(QStringLiteral("#none"), QStringLiteral("ann")));

    // A part removes the nick whatever its letter case.
    tabs.removePartedNick(QStringLiteral("#a"), QStringLiteral("ANN"));
    QVERIFY(tabs.rosterAt(0).isEmpty());
    tabs.addJoinedNick(QStringLiteral("#a"), QStringLiteral("bob"));
    // Our own join lists everyone again.
    tabs.clearRoster(QStringLiteral("#a"));
    QVERIFY(tabs.rosterAt(0).isEmpty());

    // The tab goes; opening the channel again makes a new one, at the end.
    tabs.closeTab(0);
    QCOMPARE(closing.count(), 1);
    // tabClosing carries the index of the tab being closed.
    QCOMPARE(closing.first().first().toInt(), 0);
    QCOMPARE(tabs.count(), 1);
    // #b moves to index 0, and #a is gone until it is opened again.
    QCOMPARE(tabs.indexOf(QStringLiteral("#a")), -1);
    // The new #a goes after #b, at index 1.
    QCOMPARE(tabs.openTab(QStringLiteral("#a")), 1);
    tabs.addJoinedNick(QStringLiteral("#a"), QStringLiteral("cleo"));
    QCOMPARE(tabs.rosterAt(1).nicks(), QStringList{QStringLiteral("cleo")});
    // The current channel is its own: it keeps naming a closed tab's channel.
    tabs.setCurrentChannel(QStringLiteral("#a"));
    tabs.closeTab(1);
    QCOMPARE(tabs.currentChannel(), QStringLiteral("#a"));
    // An index with no tab is ignored: there is no signal, and closing stays at two.
    tabs.closeTab(5);
    QCOMPARE(closing.count(), 2);
}

QTEST_MAIN(TestChatState)
#include "tst_ChatState.moc"
