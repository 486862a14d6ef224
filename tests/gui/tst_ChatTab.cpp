// The chat page on a real IRC server (ngircd) on the test's own loopback address: sign-on into
// the home channel, other users played by plain sockets, the filters, the command line, the
// watchdog and the back-off, the channel-list download from a real HTTP server.

#include "AppFixture.h"
#include "IrcTestServer.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "app/ChatCommands.h"
#include "app/ShareNode.h"
#include "chat/ChatSession.h"
#include "control/ControlCommands.h"
#include "core/IniSettings.h"
#include "core/ProxySettings.h"
#include "core/RunState.h"
#include "gui/app/MainWindow.h"
#include "gui/chat/ChatChannelsDialog.h"
#include "gui/chat/ChatTab.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTextBlock>
#include <QtTest>

#include <memory>

namespace {
constexpr int WaitMs = 20000;
const QString Home = QStringLiteral("#velmssoftware");

// One chat page on its own program folder, its servers.ini naming `host`:`port`.
struct ChatFixture
{
    ChatFixture(const QString &host, quint16 port, const QString &nick = QStringLiteral("Tester"))
        : settings(home.file(QStringLiteral("Cadenzo.ini")))
    {
        writeFile(home.file(QStringLiteral("servers.ini")),
                  QStringLiteral("[servers]\nn0=Random DALnet serverSERVER:%1:%2GROUP:DALnet\nn1=EFnet: other:x:1:2\n")
                      .arg(host)
                      .arg(port)
                      .toUtf8());
        // No channel list to fetch: the download fails and the list stays as it is.
        settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"),
                             QStringLiteral("http://%1:1").arg(testBindAddress()));
        state.profile.nickName = nick;
        session = std::make_unique<ChatSession>(
            ChatSession::Parts{settings, state, [](int) { return 0; }, home.path()});
        page = std::make_unique<ChatTab>(*session, prompter);
        page->resize(800, 600);
        page->show();
    }
    // The SOCKS proxy keys as the Options tab saves them: the next sign-on goes through it.
    void useSocksProxy(const QString &host, quint16 port)
    {
        ProxySettings proxy = ProxySettings::read(settings);
        proxy.useSocksProxy = true;
        proxy.socksServer = host;
        proxy.socksPort = QString::number(port);
        proxy.write(settings);
    }
    QStringList lines(int tag, const QString &channel = Home) const { return page->paneLines(channel, tag); }
    bool shows(int tag, const QString &line, const QString &channel = Home) const { return lines(tag, channel).contains(line); }
    // Types `text` into the command line and presses Enter.
    void type(const QString &text)
    {
        page->commandLine()->setText(text);
        QTest::keyClick(page->commandLine(), Qt::Key_Return);
    }

    TestHome home;
    IniSettings settings;
    RunState state;
    ScriptedPrompter prompter;
    std::unique_ptr<ChatSession> session;
    std::unique_ptr<ChatTab> page;
};

// A hostile chat server on loopback, played by the test: it counts the connections, welcomes
// every sign-on (on its USER line) and sends `afterWelcome` then; with `hangUp` it closes the
// connection right after the welcome.
class ScriptedIrcServer
{
public:
    ScriptedIrcServer()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                ++connections;
                received.clear();
                peer = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress(testBindAddress()), freeFourDigitPort(testBindAddress())); }
    quint16 port() const { return server_.serverPort(); }

    QByteArray afterWelcome;
    bool hangUp = false;
    QByteArray refusal; // sent instead of the welcome, then the connection closes
    int refusals = 0;
    int connections = 0;
    QByteArray received; // from the latest connection
    QPointer<QTcpSocket> peer; // the latest connection

private:
    void readFrom(QTcpSocket *socket)
    {
        if (socket != peer)
            return;
        const QByteArray bytes = socket->readAll();
        received += bytes;
        if (!bytes.contains("USER "))
            return;
        if (!refusal.isEmpty()) {
            ++refusals;
            socket->write(refusal);
            socket->disconnectFromHost();
            return;
        }
        socket->write(":irc.cadenzo.test 001 Tester :Welcome to the scripted network\r\n" + afterWelcome);
        if (hangUp)
            socket->disconnectFromHost();
    }

    QTcpServer server_;
};

QColor colourOfLine(const QPlainTextEdit &pane, const QString &line)
{
    for (QTextBlock block = pane.document()->firstBlock(); block.isValid(); block = block.next()) {
        if (block.text() == line)
            return block.begin().fragment().charFormat().foreground().color();
    }
    return {};
}
} // namespace

class TestChatTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void signOnTalkLeaveQuit_data();
    void signOnTalkLeaveQuit();
    void commandLine();
    void joinAndLeaveChannels();
    void oneTabPerChannelWhateverOpensIt();
    void nickTakenGivesAlternative();
    void operatorQuitShowsInEveryTab();
    void serverEndGivesNewSignOnAndBackOffHolds();
    void failedSocksSignOnBacksOff_data();
    void failedSocksSignOnBacksOff();
    void watchdogSignsOnAgainWhenServerStaysSilent();
    void paneKeepsTwoHundredAndOneLines();
    void talkLeavesTheFocusAndTheCommandLineAlone();
    void namesRepliesListEachNickOnce();
    void serverWordsAreNotADisconnection_data();
    void serverWordsAreNotADisconnection();
    void welcomeAndHangUpBacksOffUntilASessionHolds();
    void refusedSignOnSaysWhyOncePerAttempt_data();
    void refusedSignOnSaysWhyOncePerAttempt();
    void floodOfTalkIsCutAndSaidOnce();
    void nickListAfterSigningOnAgainHoldsTheServersNames();
    void channelListDownload_data();
    void channelListDownload();
    void programComposesChat();

private:
    // A page signed on and in the home channel; `other` signed on and in it too when given.
    // Each case signs on under nicks of its own: the server may not have seen the last case's
    // connections end yet. With `socks` the page signs on through that SOCKS proxy.
    std::unique_ptr<ChatFixture> signedOnPage(const QString &nick, LineClient *other = nullptr,
                                              const QByteArray &otherNick = {}, SocksProxyProcess *socks = nullptr);

    IrcServerProcess server_;
};

void TestChatTab::initTestCase()
{
    QVERIFY(server_.start(testBindAddress(), QStringLiteral("w7p2qx"), 120, true));
}

std::unique_ptr<ChatFixture> TestChatTab::signedOnPage(const QString &nick, LineClient *other, const QByteArray &otherNick,
                                                       SocksProxyProcess *socks)
{
    auto chat = std::make_unique<ChatFixture>(server_.address(), server_.port(), nick);
    if (socks)
        chat->useSocksProxy(testBindAddress(), socks->port());
    chat->session->StartUpChatServer();
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::SystemPane, QStringLiteral("*** Joined channel ") + Home), WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(chat->page->nicks(Home).contains(nick) || chat->page->nicks(Home).contains(QLatin1Char('@') + nick), WaitMs);
        if (other) {
            QVERIFY(other->signOn(server_, otherNick, "w7p2qx"));
            other->send("JOIN " + Home.toUtf8());
            QVERIFY(other->waitFor("366 " + otherNick + ' ' + Home.toUtf8()));
            QTRY_VERIFY_WITH_TIMEOUT(chat->page->nicks(Home).contains(QString::fromUtf8(otherNick)), WaitMs);
        }
    }();
    if (QTest::currentTestFailed()) {
        qWarning("Status log:\n%s\nSystem pane:\n%s", qPrintable(chat->page->memo()->toPlainText()),
                 qPrintable(chat->lines(ChatTab::SystemPane).join(QLatin1Char('\n'))));
        return nullptr;
    }
    return chat;
}

void TestChatTab::signOnTalkLeaveQuit_data()
{
    QTest::addColumn<bool>("throughSocks");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("otherNick");
    QTest::newRow("direct") << false << QStringLiteral("Tester1") << QStringLiteral("Other");
    QTest::newRow("through a SOCKS5 proxy") << true << QStringLiteral("Tester1s") << QStringLiteral("OtherS");
}

void TestChatTab::signOnTalkLeaveQuit()
{
    QFETCH(bool, throughSocks);
    QFETCH(QString, nick);
    QFETCH(QString, otherNick);
    SocksProxyProcess socks;
    if (throughSocks)
        QVERIFY2(socks.start(testBindAddress()), socks.output().constData());
    QByteArray socksLog;
    LineClient other;
    auto chat = signedOnPage(nick, &other, otherNick.toUtf8(), throughSocks ? &socks : nullptr);
    QVERIFY(chat);
    if (throughSocks) {
        // The proxy made the connection to the server for us.
        const QByteArray target = "connected to " + server_.address().toUtf8() + ':' + QByteArray::number(server_.port());
        QTRY_VERIFY_WITH_TIMEOUT((socksLog += socks.output()).contains(target), WaitMs);
    }
    const QString o = otherNick;
    const QStringList system = chat->lines(ChatTab::SystemPane);
    QCOMPARE(system.first(), QStringLiteral("Logging in to chat server (%1)...").arg(server_.address()));
    QVERIFY(system.contains(QStringLiteral("*** %1 has joined ").arg(o) + Home));
    QCOMPARE(colourOfLine(*chat->page->FindRichEdit(Home, ChatTab::SystemPane), QStringLiteral("*** %1 has joined ").arg(o) + Home),
             QColor(0, 0x80, 0));
    QCOMPARE(chat->session->currentChannel(), Home);
    QVERIFY(chat->page->memo()->toPlainText().contains(QStringLiteral("*** Connected")));
    QVERIFY(chat->page->memo()->toPlainText().contains(QStringLiteral("*** Welcome to the Internet Relay Network ") + nick));
    QVERIFY(chat->page->memo()->isHidden());

    // Ten lines, then spam, a repeat of one of the last ten, capitals and markup.
    const QByteArray say = "PRIVMSG " + Home.toUtf8() + " :";
    for (int i = 0; i < 10; ++i)
        other.send(say + "line " + QByteArray::number(i));
    other.send(say + "hahaha");
    other.send(say + "nooooo");
    other.send(say + "line 4");
    other.send(say + "HELLO ALL");
    other.send(say + "<b>bold</b> <a href=\"http://evil.invalid/\">link</a> &amp;");
    other.send("PRIVMSG " + nick.toUtf8() + " :private words");
    other.send(say + "the end");
    QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::MessagePane, QStringLiteral("<%1> the end").arg(o)), WaitMs);
    const QStringList messages = chat->lines(ChatTab::MessagePane);
    QCOMPARE(messages.count(QStringLiteral("<%1> line 4").arg(o)), 1);
    QVERIFY(!messages.contains(QStringLiteral("<%1> hahaha").arg(o)));
    QVERIFY(!messages.contains(QStringLiteral("<%1> nooooo").arg(o)));
    QVERIFY(messages.contains(QStringLiteral("<%1> hello all").arg(o)));
    QVERIFY(!messages.join(QLatin1Char('\n')).contains(QStringLiteral("private words")));
    // Markup stays text: the pane holds the characters, no link or bold was made of them.
    const QString markup = QStringLiteral("<%1> <b>bold</b> <a href=\"http://evil.invalid/\">link</a> &amp;").arg(o);
    QVERIFY(messages.contains(markup));
    const QPlainTextEdit *pane = chat->page->FindRichEdit(Home, ChatTab::MessagePane);
    for (QTextBlock block = pane->document()->firstBlock(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            QVERIFY(!fragment.fragment().charFormat().isAnchor() && fragment.fragment().charFormat().fontWeight() == QFont::Normal);
    }
    QCOMPARE(colourOfLine(*pane, markup), QColor(Qt::black));

    // Notices about a nick registration come up as message boxes; other notices do not.
    const QByteArray me = nick.toUtf8();
    other.send("NOTICE " + me + " :Your nick " + me + " IS NOW REGISTERED UNDER ACCOUNT " + me.toLower());
    other.send("NOTICE " + me + " :just a notice");
    other.send("NOTICE " + me + " :The nick " + me + " is already registered");
    QTRY_COMPARE_WITH_TIMEOUT(chat->prompter.messages.size(), 2, WaitMs);
    QCOMPARE(chat->prompter.messages, (QStringList{QStringLiteral("Registration of nick name succeeded"),
                                                   QStringLiteral("Registration of nick name failed")}));

    other.send("PART " + Home.toUtf8() + " :later");
    QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::SystemPane, QStringLiteral("*** %1 has left ").arg(o) + Home), WaitMs);
    QVERIFY(!chat->page->nicks(Home).contains(o));
    QCOMPARE(colourOfLine(*chat->page->FindRichEdit(Home, ChatTab::SystemPane), QStringLiteral("*** %1 has left ").arg(o) + Home),
             QColor(0, 0, 0xFF));

    other.send("JOIN " + Home.toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(chat->page->nicks(Home).contains(o), WaitMs);
    other.send("QUIT :gone");
    QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::SystemPane, QStringLiteral("*** %1 has quit IRC").arg(o)), WaitMs);
    QVERIFY(!chat->page->nicks(Home).contains(o));
}

void TestChatTab::commandLine()
{
    LineClient other;
    auto chat = signedOnPage(QStringLiteral("Tester2"), &other, "Other2");
    QVERIFY(chat);

    chat->type(QStringLiteral("my own words"));
    QVERIFY(other.waitFor(":Tester2!"));
    QVERIFY(other.lines.last().endsWith("PRIVMSG " + Home.toUtf8() + " :my own words"));
    QVERIFY(chat->shows(ChatTab::MessagePane, QStringLiteral("<Tester2> my own words")));
    QVERIFY(chat->page->commandLine()->text().isEmpty());

    chat->type(QStringLiteral("/msg Other2 hello   there"));
    QVERIFY(other.waitFor("PRIVMSG Other2 :hello   there"));
    QVERIFY(chat->shows(ChatTab::MessagePane, QStringLiteral("Message to <Other2> hello   there")));

    // Any other command goes to the server as it is, without its "/".
    chat->type(QStringLiteral("/topic ") + Home + QStringLiteral(" :a new topic"));
    QVERIFY(other.waitFor("TOPIC " + Home.toUtf8() + " :a new topic"));

    // The control command says it as the command line does.
    ControlCommands commands;
    addChatCommands(commands, *chat->session);
    const ControlReply state = commands.run({{QStringLiteral("command"), QStringLiteral("chat")}});
    QVERIFY(state.ok);
    const QJsonObject data = state.data.toObject();
    QCOMPARE(data.value(QStringLiteral("state")).toString(), QStringLiteral("Connected"));
    QCOMPARE(data.value(QStringLiteral("nick")).toString(), QStringLiteral("Tester2"));
    QCOMPARE(data.value(QStringLiteral("server")).toString(), server_.address());
    QCOMPARE(data.value(QStringLiteral("channels")).toArray(), QJsonArray{Home});
    QVERIFY(commands.run({{QStringLiteral("command"), QStringLiteral("chatsay")},
                          {QStringLiteral("args"), QJsonArray{Home, QStringLiteral("from"), QStringLiteral("script")}}})
                .ok);
    QVERIFY(other.waitFor("PRIVMSG " + Home.toUtf8() + " :from script"));
    QVERIFY(chat->shows(ChatTab::MessagePane, QStringLiteral("<Tester2> from script")));
    QVERIFY(!commands.run({{QStringLiteral("command"), QStringLiteral("chatsay")},
                           {QStringLiteral("args"), QJsonArray{QStringLiteral("#elsewhere"), QStringLiteral("x")}}})
                 .ok);

    // "/quit" ends the connection; the chat signs on again and joins the home channel.
    QSignalSpy signingOn(chat->session.get(), &ChatSession::signingOn);
    chat->type(QStringLiteral("/quit  see you"));
    // The server passes the reason on in quotes.
    QVERIFY(other.waitFor(" QUIT :\"see you\""));
    QVERIFY(signingOn.wait(WaitMs));
    QVERIFY(other.waitFor(" JOIN "));
}

void TestChatTab::joinAndLeaveChannels()
{
    auto chat = signedOnPage(QStringLiteral("Tester3"));
    QVERIFY(chat);
    chat->page->channelChooser().setChannels({QStringLiteral("MyChan"), QStringLiteral("#other")});
    chat->prompter.dialogScripts.insert(QStringLiteral("dlgChatChannels"), [](QDialog &dialog) {
        auto &chooser = static_cast<TdlgChatChannels &>(dialog);
        QListWidgetItem *item = chooser.list()->item(0);
        chooser.list()->setCurrentItem(item);
        // One click chooses, without "OK".
        Q_EMIT chooser.list()->itemClicked(item);
    });
    chat->page->joinButton()->click();
    QCOMPARE(chat->page->channelTabs()->tabText(chat->page->channelTabs()->currentIndex()), QStringLiteral("#mychan"));
    QTRY_VERIFY_WITH_TIMEOUT(chat->session->client().channels().contains(QStringLiteral("#mychan")), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(chat->session->currentChannel(), QStringLiteral("#mychan"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::SystemPane, QStringLiteral("*** Joined channel #mychan"), QStringLiteral("#mychan")), WaitMs);

    chat->page->leaveButton()->click();
    QCOMPARE(chat->page->channelTabs()->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!chat->session->client().channels().contains(QStringLiteral("#mychan")), WaitMs);
    // Typed text still goes to the left channel until another tab is chosen.
    QCOMPARE(chat->session->currentChannel(), QStringLiteral("#mychan"));
    chat->page->AddNewChannelTabSheet(QStringLiteral("#x"));
    QCOMPARE(chat->session->currentChannel(), QStringLiteral("#mychan"));
    chat->page->channelTabs()->setCurrentIndex(0);
    QCOMPARE(chat->session->currentChannel(), Home);
}

// The chat signs on again (the profile applied anew) and the user joins channels from the
// command line: each channel keeps one tab, and talk in a channel joined by "/join" is shown
// in a tab of its own.
void TestChatTab::oneTabPerChannelWhateverOpensIt()
{
    LineClient other;
    auto chat = signedOnPage(QStringLiteral("Tester8"), &other, "Other8");
    QVERIFY(chat);
    const auto tabsOf = [&chat](const QString &channel) {
        int tabs = 0;
        for (int i = 0; i < chat->page->channelTabs()->count(); ++i)
            tabs += chat->page->channelTabs()->tabText(i) == channel ? 1 : 0;
        return tabs;
    };

    QSignalSpy joined(&chat->session->client(), &IrcClient::joined);
    chat->session->StartUpChatServer();
    QVERIFY(joined.wait(WaitMs));
    QCOMPARE(tabsOf(Home), 1);
    QCOMPARE(chat->page->channelTabs()->count(), 1);

    // Join... of the channel there is shows its tab.
    chat->page->AddNewChannelTabSheet(Home);
    QCOMPARE(chat->page->channelTabs()->count(), 1);

    chat->type(QStringLiteral("/join #rock8"));
    QTRY_COMPARE_WITH_TIMEOUT(tabsOf(QStringLiteral("#rock8")), 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::SystemPane, QStringLiteral("*** Joined channel #rock8"), QStringLiteral("#rock8")), WaitMs);
    other.send("JOIN #rock8");
    QVERIFY(other.waitFor(" JOIN "));
    other.send("PRIVMSG #rock8 :anyone here");
    QTRY_VERIFY_WITH_TIMEOUT(chat->shows(ChatTab::MessagePane, QStringLiteral("<Other8> anyone here"), QStringLiteral("#rock8")), WaitMs);
}

void TestChatTab::nickTakenGivesAlternative()
{
    LineClient holder;
    QVERIFY(holder.signOn(server_, "Holder4", "w7p2qx"));
    ChatFixture chat(server_.address(), server_.port(), QStringLiteral("Holder4"));
    chat.session->StartUpChatServer();
    QTRY_VERIFY_WITH_TIMEOUT(chat.shows(ChatTab::SystemPane, QStringLiteral("*** Joined channel ") + Home), WaitMs);
    QCOMPARE(chat.session->client().currentNick(), QStringLiteral("Holde100"));
}

void TestChatTab::operatorQuitShowsInEveryTab()
{
    // The first to join a channel is its operator ("@" in the nick lists).
    LineClient op;
    QVERIFY(op.signOn(server_, "Op5", "w7p2qx"));
    op.send("JOIN #opa,#opb");
    QVERIFY(op.waitFor("366 Op5 #opb"));
    auto chat = signedOnPage(QStringLiteral("Tester5"));
    QVERIFY(chat);
    for (const QString &channel : {QStringLiteral("#opa"), QStringLiteral("#opb")}) {
        chat->page->AddNewChannelTabSheet(channel);
        QVERIFY(chat->session->client().join(channel));
        QTRY_VERIFY_WITH_TIMEOUT(chat->page->nicks(channel).contains(QStringLiteral("@Op5")), WaitMs);
    }
    op.send("QUIT :bye");
    for (const QString &channel : {QStringLiteral("#opa"), QStringLiteral("#opb")}) {
        QTRY_COMPARE_WITH_TIMEOUT(chat->lines(ChatTab::SystemPane, channel).count(QStringLiteral("*** Op5 has quit IRC")), 1, WaitMs);
        QVERIFY(!chat->page->nicks(channel).contains(QStringLiteral("@Op5")));
    }
}

void TestChatTab::serverEndGivesNewSignOnAndBackOffHolds()
{
    IrcServerProcess own;
    QVERIFY(own.start(testBindAddress(), QStringLiteral("w7p2qx"), 120, true));
    ChatFixture chat(own.address(), own.port());
    chat.session->watchdog().setInterval(20);
    QSignalSpy signingOn(chat.session.get(), &ChatSession::signingOn);
    chat.session->StartUpChatServer();
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->client().state() == IrcClient::State::Connected, WaitMs);
    QCOMPARE(signingOn.size(), 1);

    // The server goes: the first attempts go at once, then the back-off waits.
    own.stop();
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->signOnPending(), WaitMs);
    QCOMPARE(signingOn.size(), 1 + ChatReconnectBackOff::ImmediateAttempts);
    QVERIFY(chat.page->memo()->toPlainText().contains(QStringLiteral("*** Disconnected   (ircClientDisconnect)")));
    // Thirty watchdog ticks later no further attempt went out.
    QSignalSpy ticks(&chat.session->watchdog(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 30, WaitMs);
    QCOMPARE(signingOn.size(), 1 + ChatReconnectBackOff::ImmediateAttempts);
    QVERIFY(chat.session->signOnPending());

    // Back, the server gets the delayed sign-on, and the welcome joins the home channel again.
    QVERIFY(own.restart());
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->client().channels().contains(Home), 2 * WaitMs);
    QCOMPARE(signingOn.size(), 2 + ChatReconnectBackOff::ImmediateAttempts);
    QVERIFY(!chat.session->signOnPending());
}

void TestChatTab::failedSocksSignOnBacksOff_data()
{
    QTest::addColumn<bool>("proxyListens"); // else nothing listens at the proxy's address
    QTest::newRow("nobody at the proxy address") << false;
    // The IRC server itself: it never answers the proxy greeting, so the watchdog gives up.
    QTest::newRow("not a SOCKS server") << true;
}

void TestChatTab::failedSocksSignOnBacksOff()
{
    QFETCH(bool, proxyListens);
    ChatFixture chat(server_.address(), server_.port());
    chat.useSocksProxy(testBindAddress(), proxyListens ? server_.port() : freePort(testBindAddress()));
    chat.session->watchdog().setInterval(20);
    QSignalSpy signingOn(chat.session.get(), &ChatSession::signingOn);
    chat.session->StartUpChatServer();

    // The first attempts go at once, then the back-off waits instead of trying again and again.
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->signOnPending(), WaitMs);
    QCOMPARE(signingOn.size(), 1 + ChatReconnectBackOff::ImmediateAttempts);
    QCOMPARE(chat.session->client().state(), IrcClient::State::Disconnected);
    QSignalSpy ticks(&chat.session->watchdog(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 30, WaitMs);
    QCOMPARE(signingOn.size(), 1 + ChatReconnectBackOff::ImmediateAttempts);
    QVERIFY(chat.session->signOnPending());
    QVERIFY(chat.page->memo()->toPlainText().contains(QStringLiteral("*** Signing on again in ")));
    QVERIFY(!chat.shows(ChatTab::SystemPane, QStringLiteral("*** Joined channel ") + Home));
}

void TestChatTab::watchdogSignsOnAgainWhenServerStaysSilent()
{
    // A server that takes the connection and never answers leaves the client logging on.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress(testBindAddress()), freeFourDigitPort(testBindAddress())));
    ChatFixture chat(testBindAddress(), silent.serverPort());
    chat.session->watchdog().setInterval(20);
    QSignalSpy signingOn(chat.session.get(), &ChatSession::signingOn);
    chat.session->StartUpChatServer();
    QTRY_VERIFY_WITH_TIMEOUT(signingOn.size() >= 2, WaitMs);
    QVERIFY(chat.page->memo()->toPlainText().contains(QStringLiteral("TimerChatTimeOut.Enabled  :LoggingOn  :")));
}

void TestChatTab::paneKeepsTwoHundredAndOneLines()
{
    ChatFixture chat(testBindAddress(), 1);
    chat.page->AddNewChannelTabSheet(QStringLiteral("#t"));
    for (int i = 0; i < 205; ++i)
        chat.page->AddLineToDisplay(QStringLiteral("#t"), QStringLiteral("line %1").arg(i), ChatTab::MessagePane, ChatTab::Black);
    const QStringList lines = chat.lines(ChatTab::MessagePane, QStringLiteral("#t"));
    QCOMPARE(lines.size(), 201);
    QCOMPARE(lines.first(), QStringLiteral("line 4"));
    QCOMPARE(lines.last(), QStringLiteral("line 204"));
    // No undo history: it would keep every line ever shown, in the panes and in the status log.
    QCOMPARE(chat.page->FindRichEdit(QStringLiteral("#t"), ChatTab::MessagePane)->document()->availableUndoSteps(), 0);
    Q_EMIT chat.session->memoLine(QStringLiteral("a status line"));
    QCOMPARE(chat.page->memo()->document()->availableUndoSteps(), 0);
    // A pane that is not there takes nothing.
    chat.page->AddLineToDisplay(QStringLiteral("#none"), QStringLiteral("x"), ChatTab::MessagePane, ChatTab::Black);
    QVERIFY(chat.home.errorLogLines().isEmpty());
}

// Lines arriving for the channel on show scroll its pane to the last line, and the focus and
// what the user selected in the command line stay as they are, also while the window is in
// the background.
void TestChatTab::talkLeavesTheFocusAndTheCommandLineAlone()
{
    auto chat = signedOnPage(QStringLiteral("Focused"));
    QVERIFY(chat);
    QCOMPARE(chat->session->currentChannel(), Home);
    QLineEdit *line = chat->page->commandLine();
    const QPlainTextEdit *pane = chat->page->FindRichEdit(Home, ChatTab::MessagePane);
    // First with the window in front, then in the background behind another program's window
    // (nothing of the page has the application's focus; the command line is what gets it when
    // the page is in front again).
    QVERIFY(QTest::qWaitForWindowActive(chat->page.get()));
    QLineEdit elsewhere;
    for (const bool inFront : {true, false}) {
        if (!inFront) {
            elsewhere.show();
            elsewhere.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
            QVERIFY(!chat->page->isActiveWindow());
        }
        line->setText(QStringLiteral("half typed words"));
        line->setFocus();
        line->setSelection(5, 5);
        QCOMPARE(chat->page->focusWidget(), line);
        for (int i = 0; i < 300; ++i)
            chat->page->AddLineToDisplay(Home, QStringLiteral("talk %1 %2").arg(inFront).arg(i), ChatTab::MessagePane, ChatTab::Black);
        QCOMPARE(chat->page->focusWidget(), line);
        QCOMPARE(line->selectedText(), QStringLiteral("typed"));
        QCOMPARE(line->text(), QStringLiteral("half typed words"));
        QVERIFY(pane->verticalScrollBar()->maximum() > 0);
        QCOMPARE(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
        QCOMPARE(chat->lines(ChatTab::MessagePane).last(), QStringLiteral("talk %1 299").arg(inFront));
    }
}

void TestChatTab::namesRepliesListEachNickOnce()
{
    ChatFixture chat(testBindAddress(), 1);
    chat.page->AddNewChannelTabSheet(QStringLiteral("#t"));
    IrcClient &client = chat.session->client();
    Q_EMIT client.namesListed(QStringLiteral("#t"), {QStringLiteral("ann"), QStringLiteral("@bob"), QStringLiteral("ann")});
    Q_EMIT client.namesListed(QStringLiteral("#t"),
                              {QStringLiteral("bob"), QStringLiteral("@bob"), QStringLiteral("cleo"), QStringLiteral("maximilian9")});
    Q_EMIT client.system({}, QStringLiteral("NAMES"), QStringLiteral("#t :End of /NAMES list."));
    QCOMPARE(chat.page->nicks(QStringLiteral("#t")), (QStringList{QStringLiteral("@bob"), QStringLiteral("ann"), QStringLiteral("bob"),
                                                                  QStringLiteral("cleo"), QStringLiteral("maximilian9")}));
    // Every nick has room for its whole name, also one longer than the first.
    const QListView *list = chat.page->FindListBox(QStringLiteral("#t"));
    QCOMPARE(list->model()->rowCount(), 5);
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        const QModelIndex row = list->model()->index(i, 0);
        QVERIFY(list->visualRect(row).width() >= list->fontMetrics().horizontalAdvance(row.data().toString()));
    }
}

void TestChatTab::serverWordsAreNotADisconnection_data()
{
    QTest::addColumn<QByteArray>("line"); // sent after the welcome
    QTest::addColumn<bool>("endsSession");
    QTest::newRow("the home channel's topic")
        << QByteArray(":irc.cadenzo.test 332 Tester #velmssoftware :Please do not disconnect") << false;
    QTest::newRow("a notice of the server") << QByteArray(":irc.cadenzo.test NOTICE Tester :Please do not disconnect") << false;
    QTest::newRow("the message of the day") << QByteArray(":irc.cadenzo.test 372 Tester :- Never DISCONNECT here") << false;
    QTest::newRow("an unknown reply") << QByteArray(":irc.cadenzo.test 999 Tester :disconnected users: 5") << false;
    QTest::newRow("a user's words") << QByteArray(":bob!b@h PRIVMSG #velmssoftware :disconnect now") << false;
    QTest::newRow("a kill of another") << QByteArray(":op!o@h KILL bob :Disconnected by op") << false;
    QTest::newRow("the server's error") << QByteArray("ERROR :Closing Link: Tester (Disconnected by the server)") << true;
    QTest::newRow("a kill of us") << QByteArray(":op!o@h KILL Tester :Disconnected by op") << true;
}

// A chat server's words do not make the chat sign on again; the server's own end of the session
// does, through the back-off, so a server that ends every session at once is not hammered.
void TestChatTab::serverWordsAreNotADisconnection()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, endsSession);
    ScriptedIrcServer hostile;
    QVERIFY(hostile.listen());
    // The PING comes last: its answer says every line before it was handled.
    hostile.afterWelcome = line + "\r\nPING :handled\r\n";
    ChatFixture chat(testBindAddress(), hostile.port());
    QSignalSpy signingOn(chat.session.get(), &ChatSession::signingOn);
    chat.session->StartUpChatServer();

    if (!endsSession) {
        QTRY_VERIFY_WITH_TIMEOUT(hostile.received.contains("PONG :handled") || hostile.connections > 1, WaitMs);
        QCOMPARE(hostile.connections, 1);
        QCOMPARE(signingOn.size(), 1);
        QCOMPARE(chat.session->client().state(), IrcClient::State::Connected);
        QCOMPARE(chat.session->backOff().attempts(), 0);
        return;
    }
    // Every session ends at once: the first attempts go at once, then the back-off waits.
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->signOnPending(), WaitMs);
    QCOMPARE(hostile.connections, 1 + ChatReconnectBackOff::ImmediateAttempts);
    QCOMPARE(signingOn.size(), 1 + ChatReconnectBackOff::ImmediateAttempts);
    QCOMPARE(chat.session->backOff().attempts(), ChatReconnectBackOff::ImmediateAttempts + 1);
}

// A server that welcomes and hangs up at once gets ever longer waits (a welcome alone does not
// start the count again); a session that held makes the next wait short again.
void TestChatTab::welcomeAndHangUpBacksOffUntilASessionHolds()
{
    ScriptedIrcServer hostile;
    QVERIFY(hostile.listen());
    hostile.hangUp = true;
    ChatFixture chat(testBindAddress(), hostile.port(), QStringLiteral("Tester7"));
    constexpr int FirstDelayMs = 50;
    chat.session->setBackOffFirstDelayMs(FirstDelayMs);
    chat.session->setSessionHoldMs(2000);
    QList<int> delays;
    const QList<int> growing{0, 0, 0, FirstDelayMs, 2 * FirstDelayMs, 4 * FirstDelayMs};
    connect(chat.session.get(), &ChatSession::signOnScheduled, this, [&](int delay) {
        delays << delay;
        // The next sign-on goes to the real server: it welcomes and stays.
        if (delays.size() == growing.size()) {
            QVERIFY(writeFile(chat.home.file(QStringLiteral("servers.ini")),
                              QStringLiteral("[servers]\nn0=Random DALnet serverSERVER:%1:%2GROUP:DALnet\n")
                                  .arg(server_.address())
                                  .arg(server_.port())
                                  .toUtf8()));
            chat.session->ReadServerList();
        }
    });
    chat.session->StartUpChatServer();
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->client().channels().contains(Home), WaitMs);
    QCOMPARE(delays, growing);
    QCOMPARE(hostile.connections, int(growing.size()));

    // Once the session has held, the count starts again: its end gets a sign-on at once.
    QTRY_COMPARE_WITH_TIMEOUT(chat.session->backOff().attempts(), 0, WaitMs);
    QSignalSpy signingOn(chat.session.get(), &ChatSession::signingOn);
    QVERIFY(chat.session->client().quit(QStringLiteral("back soon")));
    QVERIFY(signingOn.wait(WaitMs));
    QCOMPARE(delays.mid(growing.size()), QList<int>{0});
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->client().channels().contains(Home), WaitMs);
}

// A server that talks much faster than the page shows: the page shows the newest lines and says
// once that older ones were left out.
void TestChatTab::refusedSignOnSaysWhyOncePerAttempt_data()
{
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong server password")
        << QByteArray(":irc.cadenzo.test 464 Tester :Password incorrect\r\nERROR :Closing Link: Tester (Bad Password)\r\n")
        << QStringLiteral("464 Password incorrect");
    QTest::newRow("banned") << QByteArray("ERROR :Closing Link: Tester (You are banned from this server)\r\n")
                            << QStringLiteral("Closing Link: Tester (You are banned from this server)");
    QTest::newRow("full server") << QByteArray(":irc.cadenzo.test 465 Tester :The server is full\r\n")
                                 << QStringLiteral("465 The server is full");
}

// A server that refuses every sign-on: the system pane says why, once for each attempt.
void TestChatTab::refusedSignOnSaysWhyOncePerAttempt()
{
    QFETCH(QByteArray, refusal);
    QFETCH(QString, reason);
    ScriptedIrcServer server;
    QVERIFY(server.listen());
    server.refusal = refusal;
    ChatFixture chat(testBindAddress(), server.port());
    chat.session->setBackOffFirstDelayMs(20);
    chat.session->StartUpChatServer();
    const QString said = QStringLiteral("*** The chat server refused the sign-on: ") + reason;
    QTRY_VERIFY_WITH_TIMEOUT(server.refusals >= 3 && chat.lines(ChatTab::SystemPane).count(said) == server.refusals, WaitMs);
    for (const QString &line : chat.lines(ChatTab::SystemPane)) {
        if (line.contains(QLatin1String("refused")))
            QCOMPARE(line, said);
    }
}

void TestChatTab::floodOfTalkIsCutAndSaidOnce()
{
    ScriptedIrcServer hostile;
    QVERIFY(hostile.listen());
    ChatFixture chat(testBindAddress(), hostile.port());
    chat.session->StartUpChatServer();
    QTRY_COMPARE_WITH_TIMEOUT(chat.session->client().state(), IrcClient::State::Connected, WaitMs);
    QTcpSocket *peer = hostile.peer;

    QByteArray chunk;
    for (int i = 0; i < 2000; ++i)
        chunk += ":bob!b@h PRIVMSG #velmssoftware :talk " + QByteArray::number(i) + "\r\n";
    constexpr int Chunks = 100;
    int written = 0;
    const auto pump = [&] {
        while (written < Chunks && peer->bytesToWrite() < 4 * chunk.size()) {
            peer->write(chunk);
            if (++written == Chunks)
                peer->write(":bob!b@h PRIVMSG #velmssoftware :the end\r\n");
        }
    };
    connect(peer, &QTcpSocket::bytesWritten, this, pump);
    pump();
    QTRY_VERIFY_WITH_TIMEOUT(chat.shows(ChatTab::MessagePane, QStringLiteral("<bob> the end")), 4 * WaitMs);
    QVERIFY(chat.session->client().droppedLines() > 0);
    QCOMPARE(chat.lines(ChatTab::SystemPane).count(ChatTab::linesDroppedText()), 1);
    QCOMPARE(hostile.connections, 1);
}

// After the page's connection went and came back, its nick list holds just the names the server
// lists now, not those of before (one user left while the page was away).
void TestChatTab::nickListAfterSigningOnAgainHoldsTheServersNames()
{
    IrcServerProcess own; // a home channel of this case alone
    QVERIFY(own.start(testBindAddress(), QStringLiteral("w7p2qx"), 120, true));
    ChatFixture chat(own.address(), own.port(), QStringLiteral("Tester8"));
    chat.session->StartUpChatServer();
    QTRY_VERIFY_WITH_TIMEOUT(chat.session->client().channels().contains(Home), WaitMs);
    LineClient stayer;
    LineClient leaver;
    for (auto [client, nick] : {std::pair{&stayer, QByteArray("Stay8")}, std::pair{&leaver, QByteArray("Leave8")}}) {
        QVERIFY(client->signOn(own, nick, "w7p2qx"));
        client->send("JOIN " + Home.toUtf8());
        QVERIFY(client->waitFor("366 " + nick + ' ' + Home.toUtf8()));
        QTRY_VERIFY_WITH_TIMEOUT(chat.page->nicks(Home).contains(QString::fromUtf8(nick)), WaitMs);
    }

    // The page's connection goes; while it is away one user leaves.
    chat.session->watchdog().stop();
    chat.session->client().close();
    QVERIFY(stayer.waitFor(" QUIT :"));
    leaver.send("PART " + Home.toUtf8() + " :bye");
    QVERIFY(stayer.waitFor(":Leave8!"));
    QVERIFY(chat.page->nicks(Home).contains(QStringLiteral("Leave8")));

    // The watchdog signs on again and the home channel is joined again.
    chat.session->watchdog().setInterval(20);
    chat.session->watchdog().start();
    QVERIFY(stayer.waitFor(" JOIN "));
    stayer.send("NAMES " + Home.toUtf8());
    QVERIFY(stayer.waitFor("366 Stay8 " + Home.toUtf8()));
    QStringList onServer;
    for (const QByteArray &line : std::as_const(stayer.lines)) {
        if (line.contains(" 353 Stay8 ") && line.contains(' ' + Home.toUtf8() + " :"))
            onServer = QString::fromUtf8(line.mid(line.lastIndexOf(" :") + 2)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    onServer.sort();
    QCOMPARE(onServer.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(chat.page->nicks(Home), onServer, WaitMs);
}

void TestChatTab::channelListDownload_data()
{
    QTest::addColumn<QByteArray>("served");   // the site's channels.txt; none: not there (404)
    QTest::addColumn<bool>("taken");
    QTest::newRow("a list") << QByteArray("#one\ntwo\n\n#three\n") << true;
    QTest::newRow("not found") << QByteArray() << false;
    QTest::newRow("an html page") << QByteArray("<html><body>Moved</body></html>\n") << false;
}

void TestChatTab::channelListDownload()
{
    QFETCH(QByteArray, served);
    QFETCH(bool, taken);
    QTemporaryDir site;
    if (!served.isEmpty())
        QVERIFY(writeFile(site.filePath(QStringLiteral("channels.txt")), served));
    const quint16 port = freePort(testBindAddress());
    ChildProcess http;
    http.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                                                   QStringLiteral("--bind"), testBindAddress(), QStringLiteral("--directory"), site.path()});
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        QTcpSocket probe;
        probe.connectToHost(testBindAddress(), port);
        return probe.waitForConnected(200);
    }(), WaitMs);

    ChatFixture chat(testBindAddress(), 1);
    QVERIFY(writeFile(chat.home.file(QStringLiteral("channels.txt")), "#old\n"));
    chat.settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"),
                              QStringLiteral("http://%1:%2").arg(testBindAddress()).arg(port));
    QSignalSpy done(chat.session.get(), &ChatSession::channelListDownloaded);
    chat.session->InitializeChatSettings();
    QCOMPARE(chat.page->channelChooser().channels(), QStringList{QStringLiteral("#old")});
    QVERIFY(done.wait(WaitMs));
    QCOMPARE(done.first().first().toBool(), taken);
    const QStringList expected = taken ? QStringList{QStringLiteral("#one"), QStringLiteral("two"), QStringLiteral("#three")}
                                       : QStringList{QStringLiteral("#old")};
    QCOMPARE(chat.page->channelChooser().channels(), expected);
    QFile stored(chat.home.file(QStringLiteral("channels.txt")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(stored.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QCOMPARE(chat.home.errorLogLines().contains(QStringLiteral("Error in function:\tGetPageRequestDone")), !taken);
}

void TestChatTab::programComposesChat()
{
    TestHome home;
    AppFixture app(home);
    QVERIFY(qobject_cast<ChatTab *>(app.program->mainWindow().pages()->widget(MainWindow::ChatPage)));
    QVERIFY(app.program->node().commands().contains(QStringLiteral("chat")));
    QVERIFY(app.program->node().commands().contains(QStringLiteral("chatsay")));
    QVERIFY(app.program->hooks().startChat);
    QVERIFY(app.program->hooks().loadUglyWords);
    // Not started: the chat stays off until the profile is complete.
    QVERIFY(!app.program->node().chat().started());
}

QTEST_MAIN(TestChatTab)
#include "tst_ChatTab.moc"
