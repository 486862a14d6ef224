/*
 * Builds the Options tab: two group boxes with a "&Change" button each, whose clicks are passed on
 * as profileChangeRequested and languageChangeRequested, the proxy fields form, the notifications
 * check box and the router group. All of them sit in a grid inside a frameless scroll area. Proxy
 * values only pass through to ProxyFieldsForm: fill() loads them and proxyFields() reads them
 * back. An event filter on the HTTP port edit turns a real move of focus to another control into
 * Edit_Proxy_PortExit. Captions are registered with the CaptionTable, so a change of language
 * retitles the groups and buttons.
 */
#include "gui/app/OptionsTab.h"

#include "core/ErrorLog.h"
#include "core/Named.h"
#include "core/Prompter.h"
#include "gui/app/PortMappingForm.h"
#include "gui/ui/CaptionTable.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QGroupBox *group(const char *name, const QString &title, QWidget *parent)
{
    return named(new QGroupBox(title, parent), name);
}

QPushButton *changeButton(const char *name, QWidget *parent)
{
    return named(new QPushButton(QStringLiteral("&Change"), parent), name);
}

// Language id of the notifications' check box.
constexpr int NotificationsText = 271;

// The object names the proxy form gives its HTTP and SOCKS groups, check boxes, edits and labels,
// plus its two tag strings; a fresh copy is built for each OptionsTab.
ProxyFieldsForm::Names proxyFieldNames()
{
    ProxyFieldsForm::Names n;
    n.httpGroup = "GroupBox2";
    n.httpCheck = "ProxyCheck";
    n.server = "Edit_Proxy_Server";
    n.port = "Edit_Proxy_Port";
    n.name = "Edit_Proxy_Name";
    n.pass = "Edit_Proxy_Pass";
    n.nameLabel = "Label12";
    n.passLabel = "Label13";
    n.socksGroup = "GroupBox6";
    n.socksCheck = "SOCKSProxyCheck";
    n.socksServer = "Edit_SOCKS_Server";
    n.socksPort = "Edit_SOCKS_Port";
    n.httpCheckTag = "ProxyCheckClick";
    n.socksCheckTag = "SOCKSProxyCheckClick";
    return n;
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

    proxy_ = new ProxyFieldsForm(proxyFieldNames(), Qt::Horizontal, this);
    notifications_ = named(new QCheckBox(QStringLiteral("Show desktop &notifications"), this), "NotificationsCheck");

    // The groups scroll when the window is small, so this tab never makes the window taller.
    auto *scroll = new QScrollArea(this);
    // Lets the inner page stretch to the scroll area's width, so the grid fills the tab; without
    // it the page keeps its size hint and leaves a gap at the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    scroll->setWidget(page);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    auto *grid = new QGridLayout(page);
    grid->addWidget(user, 0, 0);
    grid->addWidget(language, 0, 1);
    grid->addWidget(proxy_, 1, 0, 1, 2);
    grid->addWidget(notifications_, 2, 0, 1, 2);
    // Gets the caption table because it registers its own row captions and re-renders its values
    // on each language change.
    portMapping_ = new PortMappingForm(captions, this);
    grid->addWidget(portMapping_, 3, 0, 1, 2);
    // Row 4 holds nothing and takes all spare height, so rows 0 to 3 stay packed at the top
    // instead of spreading over a tall tab.
    grid->setRowStretch(4, 1);

    connect(Button1, &QPushButton::clicked, this, &OptionsTab::profileChangeRequested);
    connect(Button2, &QPushButton::clicked, this, &OptionsTab::languageChangeRequested);
    // Without this filter, eventFilter never sees the port edit's FocusOut and the port check
    // never runs.
    proxy_->portEdit()->installEventFilter(this);
    // Default proxy settings give the fields a defined state until ProxyDialog's confirmed signal
    // fills the values the user chose.
    fill(ProxySettings{});

    // 110, 123 and 124 are language text ids; both "&Change" buttons share 124.
    captions.addTitle(user, 110);
    captions.addTitle(language, 123);
    captions.addText(Button1, 124);
    captions.addText(Button2, 124);
    captions.addText(notifications_, NotificationsText);
    proxy_->addCaptions(captions);
}

void OptionsTab::fill(const ProxySettings &proxy) { proxy_->fill(proxy); }

ProxySettings OptionsTab::proxyFields() const { return proxy_->fields(); }

void OptionsTab::ProxyCheckClick() { proxy_->httpCheckClick(); }

void OptionsTab::SOCKSProxyCheckClick() { proxy_->socksCheckClick(); }

void OptionsTab::Edit_Proxy_PortExit()
{
    guarded("Edit_Proxy_PortExit", [&] {
        // Only a message is shown: the edit keeps the typed text, and the focus still moves on.
        if (!ProxyFieldsForm::isPortText(proxy_->portEdit()->text()))
            prompter_.message(ProxyFieldsForm::portMessage());
    });
}

bool OptionsTab::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the edit for another control counts, not the window losing the focus.
    if (watched == proxy_->portEdit() && event->type() == QEvent::FocusOut) {
        // The cast holds because the event type was just checked to be FocusOut.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Focus lost to window deactivation or to an opening popup is not a real leave. For
        // example, switching to another application causes no message, but tabbing to the next
        // field does.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Edit_Proxy_PortExit();
    }
    // The event is always passed on and never consumed, so the edit still gets its own focus-out
    // handling.
    return QWidget::eventFilter(watched, event);
}
