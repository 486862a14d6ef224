/*
 * Builds the Options tab's widgets in code: a user group and a language group each holding a
 * "&Change" button, an HTTP proxy form and a SOCKS proxy form, laid out in a two-by-two grid.
 * fill() copies a ProxySettings into the fields with the check boxes' signals blocked, then
 * applies their enabled state by hand; proxyFields() reads the fields back into a ProxySettings.
 * Each check box enables or disables its own edits, the change buttons are passed on as the tab's
 * signals, and an event filter checks the HTTP port text when the focus leaves that edit.
 */
#include "app/OptionsTab.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "ui/CaptionTable.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The edit is owned by `parent` through Qt's parent-child ownership, so no one deletes it by hand;
// the name is taken as Latin-1 text.
QLineEdit *edit(const char *name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QGroupBox *group(const char *name, const QString &title, QWidget *parent)
{
    auto *g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    return g;
}

// The "&" makes C the button's keyboard mnemonic; both groups create their button through this
// helper.
QPushButton *changeButton(const char *name, QWidget *parent)
{
    auto *b = new QPushButton(QStringLiteral("&Change"), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
} // namespace

OptionsTab::OptionsTab(Prompter &prompter, CaptionTable &captions, QWidget *parent)
    : QWidget(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TabSheet3"));

    auto *user = group("GroupBox1", QStringLiteral("User Settings (login info):"), this);
    Button1 = changeButton("Button1", user);
    auto *userLayout = new QVBoxLayout(user);
    userLayout->addWidget(Button1, 0, Qt::AlignLeft);

    auto *language = group("GroupBox5", QStringLiteral("Language"), this);
    Button2 = changeButton("Button2", language);
    auto *languageLayout = new QVBoxLayout(language);
    languageLayout->addWidget(Button2, 0, Qt::AlignLeft);

    auto *http = group("GroupBox2", QStringLiteral("HTTP Proxy:"), this);
    ProxyCheck = new QCheckBox(QStringLiteral("Use Proxy Settings:"), http);
    ProxyCheck->setObjectName(QStringLiteral("ProxyCheck"));
    Edit_Proxy_Server = edit("Edit_Proxy_Server", http);
    Edit_Proxy_Port = edit("Edit_Proxy_Port", http);
    Edit_Proxy_Name = edit("Edit_Proxy_Name", http);
    Edit_Proxy_Pass = edit("Edit_Proxy_Pass", http);
    Edit_Proxy_Pass->setEchoMode(QLineEdit::Password);
    auto *nameLabel = new QLabel(QStringLiteral("Name:"), http);
    // The Name and Pass labels are kept as widgets, not passed to addRow as text, so the caption
    // table can replace their texts further down; Server and Port get no such handle.
    nameLabel->setObjectName(QStringLiteral("Label12"));
    auto *passLabel = new QLabel(QStringLiteral("Pass:"), http);
    passLabel->setObjectName(QStringLiteral("Label13"));
    auto *httpLayout = new QFormLayout(http);
    httpLayout->addRow(ProxyCheck);
    httpLayout->addRow(QStringLiteral("Server:"), Edit_Proxy_Server);
    httpLayout->addRow(QStringLiteral("Port:"), Edit_Proxy_Port);
    httpLayout->addRow(nameLabel, Edit_Proxy_Name);
    httpLayout->addRow(passLabel, Edit_Proxy_Pass);

    auto *socks = group("GroupBox6", QStringLiteral("SOCKS Proxy: (IRC)"), this);
    SOCKSProxyCheck = new QCheckBox(QStringLiteral("Use Proxy Settings:"), socks);
    SOCKSProxyCheck->setObjectName(QStringLiteral("SOCKSProxyCheck"));
    Edit_SOCKS_Server = edit("Edit_SOCKS_Server", socks);
    Edit_SOCKS_Port = edit("Edit_SOCKS_Port", socks);
    auto *socksLayout = new QFormLayout(socks);
    socksLayout->addRow(SOCKSProxyCheck);
    socksLayout->addRow(QStringLiteral("Server:"), Edit_SOCKS_Server);
    socksLayout->addRow(QStringLiteral("Port:"), Edit_SOCKS_Port);

    // Row 0 holds the user and language groups, row 1 the two proxy forms; the shorter SOCKS form
    // is top-aligned, and the stretch on the empty row 2 takes the spare height so the groups stay
    // at the top.
    auto *grid = new QGridLayout(this);
    grid->addWidget(user, 0, 0);
    grid->addWidget(language, 0, 1);
    grid->addWidget(http, 1, 0);
    grid->addWidget(socks, 1, 1, Qt::AlignTop);
    grid->setRowStretch(2, 1);

    // toggled fires on every change of the checked state, including one made by setChecked, which
    // is why fill() blocks these signals while it sets them.
    connect(ProxyCheck, &QCheckBox::toggled, this, &OptionsTab::ProxyCheckClick);
    connect(SOCKSProxyCheck, &QCheckBox::toggled, this, &OptionsTab::SOCKSProxyCheckClick);
    connect(Button1, &QPushButton::clicked, this, &OptionsTab::profileChangeRequested);
    connect(Button2, &QPushButton::clicked, this, &OptionsTab::languageChangeRequested);
    // Only the HTTP port edit gets the filter; the SOCKS port text is never checked.
    Edit_Proxy_Port->installEventFilter(this);
    // Runs fill() on a default ProxySettings, which also runs both enable steps, so the edits'
    // enabled state matches the check boxes from the start.
    fill(ProxySettings{});

    // Group boxes get caption numbers as titles, the other widgets as texts; both buttons share
    // one number, and so do both check boxes.
    captions.addTitle(user, 110);
    captions.addTitle(http, 112);
    captions.addTitle(language, 123);
    captions.addText(Button1, 124);
    captions.addText(Button2, 124);
    captions.addText(ProxyCheck, 139);
    captions.addText(SOCKSProxyCheck, 139);
    captions.addText(nameLabel, 140);
    captions.addText(passLabel, 141);
}

void OptionsTab::fill(const ProxySettings &proxy)
{
    // The blockers last until fill() returns; the two handlers are then called directly so each
    // enabled state is applied once, after all fields are set.
    const QSignalBlocker blockHttp(ProxyCheck);
    const QSignalBlocker blockSocks(SOCKSProxyCheck);
    ProxyCheck->setChecked(proxy.useProxy);
    Edit_Proxy_Server->setText(proxy.server);
    Edit_Proxy_Port->setText(proxy.port);
    Edit_Proxy_Name->setText(proxy.name);
    Edit_Proxy_Pass->setText(proxy.pass);
    SOCKSProxyCheck->setChecked(proxy.useSocksProxy);
    Edit_SOCKS_Server->setText(proxy.socksServer);
    Edit_SOCKS_Port->setText(proxy.socksPort);
    ProxyCheckClick();
    SOCKSProxyCheckClick();
}

// The ports are returned as typed text; nothing here converts or checks them.
ProxySettings OptionsTab::proxyFields() const
{
    ProxySettings p;
    p.useProxy = ProxyCheck->isChecked();
    p.server = Edit_Proxy_Server->text();
    p.port = Edit_Proxy_Port->text();
    p.name = Edit_Proxy_Name->text();
    p.pass = Edit_Proxy_Pass->text();
    p.useSocksProxy = SOCKSProxyCheck->isChecked();
    p.socksServer = Edit_SOCKS_Server->text();
    p.socksPort = Edit_SOCKS_Port->text();
    return p;
}

void OptionsTab::ProxyCheckClick()
{
    guarded("ProxyCheckClick", [&] {
        // One check box governs all four HTTP edits, the name and password included.
        for (QLineEdit *e : {Edit_Proxy_Server, Edit_Proxy_Port, Edit_Proxy_Name, Edit_Proxy_Pass})
            e->setEnabled(ProxyCheck->isChecked());
    });
}

void OptionsTab::SOCKSProxyCheckClick()
{
    guarded("SOCKSProxyCheckClick", [&] {
        Edit_SOCKS_Server->setEnabled(SOCKSProxyCheck->isChecked());
        Edit_SOCKS_Port->setEnabled(SOCKSProxyCheck->isChecked());
    });
}

void OptionsTab::Edit_Proxy_PortExit()
{
    guarded("Edit_Proxy_PortExit", [&] {
        bool ok = false;
        // With base 10, toInt clears ok for empty or non-numeric text: "" and "80a" both bring the
        // message, "-1" converts but fails the sign test, and "0" or "8080" pass silently.
        const int port = Edit_Proxy_Port->text().toInt(&ok, 10);
        if (!ok || port < 0)
            prompter_.message(QStringLiteral("Must be a positive integer"));
    });
}

bool OptionsTab::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the edit for another control counts, not the window losing the focus.
    if (watched == Edit_Proxy_Port && event->type() == QEvent::FocusOut) {
        // FocusOut events arrive as QFocusEvent, so the cast gives access to reason().
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // A popup, such as the edit's own context menu, also takes the focus without counting as
        // leaving the edit.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Edit_Proxy_PortExit();
    }
    // The filter never consumes the event, so the edit still receives its focus-out.
    return QWidget::eventFilter(watched, event);
}
