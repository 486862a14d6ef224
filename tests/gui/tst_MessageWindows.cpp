// The message windows: "Send Message" sends or refuses, "Incoming Message" answers with
// Ctrl+Enter and goes with Esc, and the tray flashes while an incoming window is shown.

#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/RunState.h"
#include "gui/peer/MessageForm.h"
#include "gui/peer/MessageWindows.h"
#include "gui/peer/SendMessageDialog.h"
#include "peer/ClientsReport.h"
#include "peer/OnlineUsers.h"
#include "peer/UserMessages.h"

#include <QApplication>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUdpSocket>
#include <QtTest>

namespace {

QHostAddress testAddress() { return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254"))); }

// Ann on line at the test's address, whose listener is `peer`.
struct Fixture
{
    // The steps run in order: `peer` is bound first so that its port can be given to the sender,
    // and UserMessages is built over the users, the sender and the state. MessageWindows gets a
    // callback that appends each tray-flash flag to `flashes`.
    Fixture()
    {
        // Port 0 lets the system pick a free port, which `localPort()` then reports. A failed bind
        // ends the constructor early through QVERIFY.
        QVERIFY(peer.bind(testAddress(), 0));
        sender = std::make_unique<TClientsReport>(testAddress(), peer.localPort());
        state.profile = UserProfile{QStringLiteral("me"), QStringLiteral("pw"), 7, QStringLiteral("/music/")};
        users.upsert({QStringLiteral("Ann"), testAddress().toString(), 1, 1, 7, 12000}, OnlineUsers::NickMatch::Exact);
        messages = std::make_unique<UserMessages>(users, *sender, state);
        windows = std::make_unique<MessageWindows>(*messages, prompter, [this](bool on) { flashes << on; });
    }
    // Waits up to 10 seconds for one datagram and returns an empty array on timeout. A missing
    // send then fails the comparison instead of blocking the test.
    QByteArray received()
    {
        if (!peer.hasPendingDatagrams() && !peer.waitForReadyRead(10000))
            return {};
        return peer.receiveDatagram().data();
    }
    // Scans all top-level widgets and returns the first visible one of the asked type. Hidden ones
    // are skipped, and nullptr comes back when none is shown.
    template <typename Window>
    Window *shown() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<Window *>(widget); window && window->isVisible())
                return window;
        return nullptr;
    }

    QUdpSocket peer;
    std::unique_ptr<TClientsReport> sender;
    RunState state;
    OnlineUsers users;
    std::unique_ptr<UserMessages> messages;
    ScriptedPrompter prompter;
    QList<bool> flashes;
    // Declared last, so it is destroyed first, before `messages`, `prompter` and `flashes`, which
    // it or its callback use.
    std::unique_ptr<MessageWindows> windows;
};

} // namespace

class tst_MessageWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendDialogSendsAndCloses();
    void sendDialogRefusesATextTooLong();
    void incomingWindowRepliesWithCtrlEnter();
    void escapeClosesWithoutReply();
};

void tst_MessageWindows::sendDialogSendsAndCloses()
{
    Fixture f;
    f.windows->SendMessage_ButtonClick(QStringLiteral("Ann"));
    // QPointer turns null once the dialog is deleted, which lets the check below see that it
    // closed.
    QPointer<SendMessageDialog> dialog = f.shown<SendMessageDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->nick(), QStringLiteral("Ann"));
    dialog->textField()->setPlainText(QStringLiteral("hello"));
    dialog->Button1Click();
    // The expected bytes are given with an explicit length because they hold a zero byte, which
    // would end a plain C string early.
    QCOMPARE(f.received(), QByteArray("\x05\x00\x0bme|hello", 11));
    // QTRY_VERIFY keeps the event loop running until the check passes, so a deferred deletion can
    // still complete.
    QTRY_VERIFY(!dialog);
}

void tst_MessageWindows::sendDialogRefusesATextTooLong()
{
    Fixture f;
    f.windows->SendMessage_ButtonClick(QStringLiteral("Ann"));
    SendMessageDialog *dialog = f.shown<SendMessageDialog>();
    QVERIFY(dialog);
    dialog->textField()->setPlainText(QString(9019, QLatin1Char('x')));
    dialog->Button1Click();
    // Said, not cut: the dialog stays with the text for the user to shorten.
    QCOMPARE(f.prompter.messages.size(), 1);
    QVERIFY(f.prompter.messages.first().contains(QLatin1String("9021")));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->textField()->toPlainText().size(), 9019);
    // Waits 200 ms: no datagram may arrive, and none may already be queued.
    QVERIFY(!f.peer.waitForReadyRead(200) && !f.peer.hasPendingDatagrams());
    dialog->Button2Click();
}

void tst_MessageWindows::incomingWindowRepliesWithCtrlEnter()
{
    Fixture f;
    // The payload is "nick|text": the part before the bar names the sender, and the rest is the
    // message.
    f.messages->takeIncoming("Ann|<b>hi</b> there", testAddress());
    QPointer<MessageForm> window = f.shown<MessageForm>();
    QVERIFY(window);
    QCOMPARE(window->nick(), QStringLiteral("Ann"));
    QCOMPARE(window->messageField()->toPlainText(), QStringLiteral("<b>hi</b> there")); // plain text, no markup
    QCOMPARE(f.flashes, QList<bool>{true});
    QTest::keyClicks(window->replyField(), QStringLiteral("and you"));
    // Ctrl+Return in the reply field sends the reply and closes the window.
    QTest::keyClick(window->replyField(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(f.received(), QByteArray("\x05\x00\x0dme|and you", 13));
    QTRY_VERIFY(!window);
    // Closing the only incoming window reports false to the flash callback.
    QCOMPARE(f.flashes, (QList<bool>{true, false}));
}

void tst_MessageWindows::escapeClosesWithoutReply()
{
    Fixture f;
    f.messages->takeIncoming("Ann|one", testAddress());
    f.messages->takeIncoming("Ann|two", testAddress());
    // Two messages from the same nick open two separate windows.
    QCOMPARE(f.windows->incomingShown(), 2);
    QPointer<MessageForm> window = f.shown<MessageForm>();
    QTest::keyClick(window->replyField(), Qt::Key_Escape);
    QTRY_VERIFY(!window);
    // The tray keeps flashing while the other window is shown.
    QCOMPARE(f.windows->incomingShown(), 1);
    QCOMPARE(f.flashes.last(), true);
    // Escape sent nothing to Ann.
    QVERIFY(!f.peer.hasPendingDatagrams());
}

QTEST_MAIN(tst_MessageWindows)
#include "tst_MessageWindows.moc"
