/*
 * Tests the Options tab and the proxy dialog, each run on a fresh ini file, the shipped language
 * files and a scripted prompter that records messages instead of showing them. Every test builds
 * its own TabFixture, so no settings, captions or widget state carry over between tests or data
 * rows. The checks cover the proxy port validation, both when called directly and when focus
 * leaves the edit. They also cover how the check boxes enable their edits in both windows, which
 * keys the proxy dialog writes and the SOCKS signal it emits, and how the router group shows a
 * mapping in three languages.
 */
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "gui/app/OptionsTab.h"
#include "gui/app/PortMappingForm.h"
#include "core/IniSettings.h"
#include "gui/app/ProxyDialog.h"
#include "gui/ui/CaptionTable.h"
#include "ui/Language.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// The Options tab on a fresh program folder, with the shipped languages and a scripted prompter.
struct TabFixture
{
    // Members are built in declaration order: settings needs home's folder, captions needs
    // settings and language, and the tab needs prompter and captions, so moving a line up would
    // hand a constructor a member not yet built.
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
    void bothWindowsNameTheirProxyControls_data();
    void bothWindowsNameTheirProxyControls();
    void routerGroupShowsTheMapping_data();
    void routerGroupShowsTheMapping();
};

// Only "80" and "0" pass without a message; an empty field, letters, a sign, a decimal point or a
// value past the 2147483647 a 32-bit int holds each raise the same complaint.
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

// The exit handler is called directly, so no window or focus is needed; the prompter keeps each
// message text, which makes the exact wording part of the check.
void tst_OptionsTab::portCheck()
{
    QFETCH(QString, port);
    QFETCH(bool, complains);
    TabFixture f;
    OptionsTab &tab = f.tab;
    tab.proxyPortEdit()->setText(port);
    tab.Edit_Proxy_PortExit();
    QCOMPARE(f.prompter.messages, complains ? QStringList{QStringLiteral("Must be a positive integer")} : QStringList{});
    QCOMPARE(tab.proxyPortEdit()->text(), port); // the text stays as typed
}

// Focus moves only inside an active window and arrive through the event loop, hence the shown
// window and the QTRY waits.
void tst_OptionsTab::leavingThePortEditChecksIt()
{
    TabFixture f;
    OptionsTab &tab = f.tab;
    tab.show();
    QVERIFY(QTest::qWaitForWindowActive(&tab));
    // The port edit starts disabled, and a disabled widget cannot take focus, so the proxy box is
    // checked first.
    tab.proxyCheck()->setChecked(true);
    tab.proxyPortEdit()->setFocus();
    QTRY_VERIFY(tab.proxyPortEdit()->hasFocus());
    tab.proxyPortEdit()->clear();
    // Moving focus to another edit is what makes the cleared port edit run its check.
    tab.proxyNameEdit()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(f.prompter.messages, QStringList{QStringLiteral("Must be a positive integer")});
}

// The HTTP box enables its four edits but not the SOCKS ones, and unchecking it disables its edits
// again even while the SOCKS box stays checked.
void tst_OptionsTab::checkBoxesEnableTheirEdits()
{
    TabFixture f;
    OptionsTab &tab = f.tab;
    QVERIFY(!tab.proxyServerEdit()->isEnabled());
    QVERIFY(!tab.socksPortEdit()->isEnabled());
    tab.proxyCheck()->setChecked(true);
    for (QLineEdit *e : {tab.proxyServerEdit(), tab.proxyPortEdit(), tab.proxyNameEdit(), tab.proxyPassEdit()})
        QVERIFY(e->isEnabled());
    QVERIFY(!tab.socksServerEdit()->isEnabled());
    tab.socksProxyCheck()->setChecked(true);
    QVERIFY(tab.socksServerEdit()->isEnabled() && tab.socksPortEdit()->isEnabled());
    tab.proxyCheck()->setChecked(false);
    QVERIFY(!tab.proxyPassEdit()->isEnabled());
}

void tst_OptionsTab::proxyDialogWritesEveryKeyAndHandsOnSocks()
{
    TabFixture f;
    IniSettings &settings = f.settings;
    // The key is stored before the dialog is built, so the empty server edit below shows that the
    // dialog does not load stored values.
    settings.writeString(QStringLiteral("Options"), QStringLiteral("ProxyServer"), QStringLiteral("stored"));
    ProxyDialog dialog(settings, f.prompter, f.captions);
    QCOMPARE(dialog.serverEdit()->text(), QString()); // starts empty, not with the stored values
    QVERIFY(!dialog.serverEdit()->isEnabled());
    dialog.httpCheck()->setChecked(true);
    QVERIFY(dialog.serverEdit()->isEnabled());
    dialog.serverEdit()->setText(QStringLiteral("proxy"));
    dialog.portEdit()->setText(QStringLiteral("8080"));
    dialog.socksCheck()->setChecked(true);
    dialog.socksServerEdit()->setText(QStringLiteral("socks"));
    dialog.socksPortEdit()->setText(QStringLiteral("1080"));
    QSignalSpy socks(&dialog, &ProxyDialog::socksProxyChosen);
    dialog.show();
    // Button1 is found by its object name, the dialog's accept button here, as the Accepted result
    // confirms.
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(socks.size(), 1);
    // The SOCKS server and port reach the signal as two strings, in that order.
    QCOMPARE(socks.first(), (QVariantList{QStringLiteral("socks"), QStringLiteral("1080")}));
    QFile file(settings.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // All eight keys are written in this fixed order with CRLF endings, the stored "stored" is
    // replaced, booleans read True and the untouched name and password are still written as empty
    // values.
    QCOMPARE(file.readAll(), QByteArray("[Options]\r\nProxyServer=proxy\r\nUseProxy=True\r\nProxyPort=8080\r\nProxyName=\r\n"
                                        "ProxyPass=\r\nUseSocksProxy=True\r\nSocksProxyServer=socks\r\nSocksProxyPort=1080\r\n"));
}

void tst_OptionsTab::bothWindowsNameTheirProxyControls_data()
{
    QTest::addColumn<bool>("dialog");
    // Positions matter: index 0 and 5 are the two check boxes, 1 to 4 the HTTP edits and 6 and 7
    // the SOCKS edits, as the loops below read them.
    QTest::addColumn<QStringList>("names"); // check box, its edits; SOCKS check box, its edits
    QTest::newRow("Options tab") << false
                                 << QStringList{QStringLiteral("ProxyCheck"), QStringLiteral("Edit_Proxy_Server"),
                                                QStringLiteral("Edit_Proxy_Port"), QStringLiteral("Edit_Proxy_Name"),
                                                QStringLiteral("Edit_Proxy_Pass"), QStringLiteral("SOCKSProxyCheck"),
                                                QStringLiteral("Edit_SOCKS_Server"), QStringLiteral("Edit_SOCKS_Port")};
    QTest::newRow("proxy dialog") << true
                                  << QStringList{QStringLiteral("CheckBox1"), QStringLiteral("Edit1"), QStringLiteral("Edit2"),
                                                 QStringLiteral("Edit3"), QStringLiteral("Edit4"), QStringLiteral("CheckBox2"),
                                                 QStringLiteral("Edit5"), QStringLiteral("Edit6")};
}

void tst_OptionsTab::bothWindowsNameTheirProxyControls()
{
    QFETCH(bool, dialog);
    QFETCH(QStringList, names);
    TabFixture f;
    ProxyDialog proxyDialog(f.settings, f.prompter, f.captions);
    // The cast gives both branches of the conditional one pointer type, since ProxyDialog and
    // OptionsTab are different classes.
    QWidget *window = dialog ? static_cast<QWidget *>(&proxyDialog) : &f.tab;
    auto *http = window->findChild<QCheckBox *>(names[0]);
    auto *socks = window->findChild<QCheckBox *>(names[5]);
    QVERIFY(http && socks);
    QCOMPARE(http->text(), QStringLiteral("Use Proxy Settings:"));
    QList<QLineEdit *> httpEdits, socksEdits;
    for (int i = 1; i < 5; ++i)
        httpEdits << window->findChild<QLineEdit *>(names[i]);
    for (int i = 6; i < 8; ++i)
        socksEdits << window->findChild<QLineEdit *>(names[i]);
    // findChild returns nullptr for a name it cannot find, so a renamed control fails here rather
    // than crashing further down.
    QVERIFY(!httpEdits.contains(nullptr) && !socksEdits.contains(nullptr));
    const auto enabled = [](const QList<QLineEdit *> &edits) {
        QList<bool> states;
        for (QLineEdit *e : edits)
            states << e->isEnabled();
        return states;
    };
    QCOMPARE(enabled(httpEdits), QList<bool>(4, false));
    QCOMPARE(enabled(socksEdits), QList<bool>(2, false));
    http->setChecked(true);
    QCOMPARE(enabled(httpEdits), QList<bool>(4, true));
    QCOMPARE(enabled(socksEdits), QList<bool>(2, false));
    socks->setChecked(true);
    // Checking SOCKS before unchecking HTTP shows the two groups are independent: the SOCKS edits
    // stay enabled after HTTP is switched off.
    http->setChecked(false);
    QCOMPARE(enabled(httpEdits), QList<bool>(4, false));
    QCOMPARE(enabled(socksEdits), QList<bool>(2, true));
    QVERIFY(f.home.errorLogLines().isEmpty());
}

void tst_OptionsTab::routerGroupShowsTheMapping_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("no");
    QTest::addColumn<QString>("none");
    QTest::newRow("English") << "English" << "Router and ports:" << "no" << "none";
    QTest::newRow("German") << "German" << "Router und Ports:" << "nein" << "keine";
    QTest::newRow("Czech") << "Czech" << "Směrovač a porty:" << "ne" << "žádné";
}

// The router group speaks the chosen language, shows what the router did, and its check box
// asks for mapping on or off.
void tst_OptionsTab::routerGroupShowsTheMapping()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, no);
    QFETCH(QString, none);
    TabFixture f;
    // The language is written before UpdateCaptions, which reads it from the settings; the other
    // order would leave the captions in English.
    f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), language);
    f.captions.UpdateCaptions();
    PortMappingForm *form = f.tab.portMapping();
    QVERIFY(form);
    QCOMPARE(form->title(), title);
    // The passive range is shown as first and last port joined by a hyphen, here 12001 and 12008.
    form->setPorts(12000, PortRange{12001, 12008});
    QCOMPARE(form->findChild<QLabel *>(QStringLiteral("PassivePortsLabel"))->text(), QStringLiteral("12001-12008"));

    MappingState state;
    state.reachable = MappingState::Reachable::No;
    state.reason = QStringLiteral("no router answered UPnP or NAT-PMP");
    form->showState(state);
    // The reason follows the localized "no" in parentheses, and with no method set the method
    // label shows the localized "none".
    QCOMPARE(form->reachableLabel()->text(), no + QStringLiteral(" (no router answered UPnP or NAT-PMP)"));
    QCOMPARE(form->methodLabel()->text(), none);

    state.method = MappingState::Method::Upnp;
    state.externalAddress = QHostAddress(QStringLiteral("11.11.11.1"));
    // Mapped ports are listed in the given order as upper-case protocol and number, separated by a
    // comma and a space.
    state.mapped = {MappedPort{MappedPort::Protocol::Udp, 3593}, MappedPort{MappedPort::Protocol::Tcp, 12000}};
    state.reachable = MappingState::Reachable::Yes;
    state.reason.clear();
    form->showState(state);
    QCOMPARE(form->methodLabel()->text(), QStringLiteral("UPnP"));
    QCOMPARE(form->externalAddressLabel()->text(), QStringLiteral("11.11.11.1"));
    QCOMPARE(form->mappedPortsLabel()->text(), QStringLiteral("UDP 3593, TCP 12000"));
    // With the reason cleared, no parenthesised part is appended.
    QVERIFY(!form->reachableLabel()->text().contains(QLatin1Char('(')));

    QSignalSpy toggled(form, &PortMappingForm::mapPortsToggled);
    QVERIFY(form->mapPortsCheck()->isChecked());
    // The box starts checked, so one click unchecks it and emits a single toggle carrying false.
    form->mapPortsCheck()->click();
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(toggled.first().first().toBool(), false);
    // Showing the stored setting is no request.
    form->setMapPorts(true);
    QCOMPARE(toggled.size(), 1);
}

QTEST_MAIN(tst_OptionsTab)
#include "tst_OptionsTab.moc"
