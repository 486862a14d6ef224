/*
 * Tests the Options tab's proxy port check, the check boxes that enable the proxy edits, and the
 * proxy dialog that writes the proxy keys and hands on the SOCKS choice. Each case builds its own
 * fixture on a fresh program folder, so no message, setting or check state carries from one case
 * to the next.
 */
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "app/OptionsTab.h"
#include "core/IniSettings.h"
#include "core/ProxyDialog.h"
#include "ui/CaptionTable.h"
#include "ui/Language.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// The Options tab on a fresh program folder, with the shipped languages and a scripted prompter.
struct TabFixture
{
    // Members are built in declaration order, so each one's constructor arguments already exist:
    // the ini file lies in home, captions reads settings and language, and the tab takes prompter
    // and captions.
    TestHome home;
    IniSettings settings{home.file(QStringLiteral("Cadenzo.ini"))};
    Language language{sourceDir() + QStringLiteral("/data/Language")};
    CaptionTable captions{settings, language};
    ScriptedPrompter prompter;
    OptionsTab tab{prompter, captions};
};
} // namespace

class tst_OptionsTab : public QObject
{
    Q_OBJECT
private slots:
    void portCheck_data();
    void portCheck();
    void leavingThePortEditChecksIt();
    void checkBoxesEnableTheirEdits();
    void proxyDialogWritesEveryKeyAndHandsOnSocks();
};

// Zero passes the check, while an empty text, letters, a minus sign, a decimal point or a number
// too large to parse each bring the message.
void tst_OptionsTab::portCheck_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("complains");
    QTest::newRow("80") << QStringLiteral("80") << false;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("letters") << QStringLiteral("http") << true;
    QTest::newRow("negative") << QStringLiteral("-1") << true;
    QTest::newRow("fraction") << QStringLiteral("80.5") << true;
    QTest::newRow("too big for a number") << QStringLiteral("99999999999") << true;
}

void tst_OptionsTab::portCheck()
{
    QFETCH(QString, port);
    QFETCH(bool, complains);
    TabFixture f;
    OptionsTab &tab = f.tab;
    tab.proxyPortEdit()->setText(port);
    // Calling the exit handler directly tests the check without depending on focus events.
    tab.Edit_Proxy_PortExit();
    QCOMPARE(f.prompter.messages, complains ? QStringList{QStringLiteral("Must be a positive integer")} : QStringList{});
    QCOMPARE(tab.proxyPortEdit()->text(), port); // the text stays as typed
}

void tst_OptionsTab::leavingThePortEditChecksIt()
{
    TabFixture f;
    OptionsTab &tab = f.tab;
    // Focus changes reach the edits only once the window is active, so without this wait no
    // focus-out would happen.
    tab.show();
    QVERIFY(QTest::qWaitForWindowActive(&tab));
    tab.proxyCheck()->setChecked(true);
    tab.proxyPortEdit()->setFocus();
    QTRY_VERIFY(tab.proxyPortEdit()->hasFocus());
    tab.proxyPortEdit()->clear();
    // Moving focus to another edit makes the emptied port edit lose focus, which runs the check.
    tab.proxyNameEdit()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(f.prompter.messages, QStringList{QStringLiteral("Must be a positive integer")});
}

void tst_OptionsTab::checkBoxesEnableTheirEdits()
{
    TabFixture f;
    OptionsTab &tab = f.tab;
    QVERIFY(!tab.proxyServerEdit()->isEnabled());
    QVERIFY(!tab.socksPortEdit()->isEnabled());
    tab.proxyCheck()->setChecked(true);
    for (QLineEdit *e : {tab.proxyServerEdit(), tab.proxyPortEdit(), tab.proxyNameEdit(), tab.proxyPassEdit()})
        QVERIFY(e->isEnabled());
    // The SOCKS edits follow their own box, not the proxy box.
    QVERIFY(!tab.socksServerEdit()->isEnabled());
    tab.socksProxyCheck()->setChecked(true);
    QVERIFY(tab.socksServerEdit()->isEnabled() && tab.socksPortEdit()->isEnabled());
    tab.proxyCheck()->setChecked(false);
    QVERIFY(!tab.proxyPassEdit()->isEnabled());
}

void tst_OptionsTab::proxyDialogWritesEveryKeyAndHandsOnSocks()
{
    TestHome home;
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    // A stored server name is written first, so the empty text below shows that the dialog does
    // not load stored values.
    settings.writeString(QStringLiteral("Options"), QStringLiteral("ProxyServer"), QStringLiteral("stored"));
    ProxyDialog dialog(settings);
    QCOMPARE(dialog.serverEdit()->text(), QString()); // starts empty, not with the stored values
    QVERIFY(!dialog.serverEdit()->isEnabled());
    dialog.httpCheck()->setChecked(true);
    QVERIFY(dialog.serverEdit()->isEnabled());
    dialog.serverEdit()->setText(QStringLiteral("proxy"));
    dialog.portEdit()->setText(QStringLiteral("8080"));
    dialog.socksCheck()->setChecked(true);
    dialog.socksServerEdit()->setText(QStringLiteral("socks"));
    dialog.socksPortEdit()->setText(QStringLiteral("1080"));
    // The spy must exist before the click to record the signal.
    QSignalSpy socks(&dialog, &ProxyDialog::socksProxyChosen);
    dialog.show();
    // Clicking Button1 accepts the dialog, as the result check below shows.
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(socks.size(), 1);
    QCOMPARE(socks.first(), (QVariantList{QStringLiteral("socks"), QStringLiteral("1080")}));
    QFile file(settings.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The exact bytes fix the CRLF line ends, the key order, the True values and the empty name
    // and password lines, and show that "stored" was overwritten.
    QCOMPARE(file.readAll(), QByteArray("[Options]\r\nProxyServer=proxy\r\nUseProxy=True\r\nProxyPort=8080\r\nProxyName=\r\n"
                                        "ProxyPass=\r\nUseSocksProxy=True\r\nSocksProxyServer=socks\r\nSocksProxyPort=1080\r\n"));
}

QTEST_MAIN(tst_OptionsTab)
#include "tst_OptionsTab.moc"
