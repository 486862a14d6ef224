/*
 * Builds the first-run proxy dialog around a shared ProxyFieldsForm and turns "Continue..." into a
 * checked write of the form's values to the settings. The dialog's check-box handlers forward to
 * the form. The caption table gets the dialog's title, intro and button, then the form's own
 * texts, so all of them follow the chosen language.
 */
#include "gui/app/ProxyDialog.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/Prompter.h"
#include "gui/ui/CaptionTable.h"
#include "core/ProxySettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Gives the form this dialog's object names and failure tags; the group boxes and the Name and
// Pass labels stay null here, so they get no object name.
ProxyFieldsForm::Names fieldNames()
{
    ProxyFieldsForm::Names n;
    n.httpCheck = "CheckBox1";
    n.server = "Edit1";
    n.port = "Edit2";
    n.name = "Edit3";
    n.pass = "Edit4";
    n.socksCheck = "CheckBox2";
    n.socksServer = "Edit5";
    n.socksPort = "Edit6";
    n.httpCheckTag = "ProxySettings/CheckBox1Click";
    n.socksCheckTag = "ProxySettings/CheckBox2Click";
    return n;
}
} // namespace

ProxyDialog::ProxyDialog(IniSettings &settings, Prompter &prompter, CaptionTable &captions, QWidget *parent)
    : QDialog(parent), settings_(settings), prompter_(prompter)
{
    setObjectName(QStringLiteral("ProxyForm"));
    setWindowTitle(QStringLiteral("Proxy Settings"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *intro = new QLabel(
        QStringLiteral("If you don't know what these settings are, just leave the checkboxes unchecked. These "
                       "settings will be found under the \"Options\" page within the program, if you need to "
                       "change them later on."),
        this);
    intro->setWordWrap(true);

    // Vertical: the two proxy groups are stacked under the intro text.
    fields_ = new ProxyFieldsForm(fieldNames(), Qt::Vertical, this);

    auto *button = new QPushButton(QStringLiteral("Continue..."), this);
    button->setObjectName(QStringLiteral("Button1"));
    button->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(fields_);
    layout->addWidget(button, 0, Qt::AlignRight);
    // The dialog takes the layout's size and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(380);

    connect(button, &QPushButton::clicked, this, &ProxyDialog::Button1Click);

    captions.addWindowTitle(this, 210);
    captions.addText(intro, 211);
    captions.addText(button, 212);
    fields_->addCaptions(captions);
}

void ProxyDialog::CheckBox1Click() { fields_->httpCheckClick(); }

void ProxyDialog::CheckBox2Click() { fields_->socksCheckClick(); }

void ProxyDialog::Button1Click()
{
    // A ticked group's bad port stops here: the message is shown, focus moves to that edit,
    // nothing is written and the dialog stays open. For example, HTTP ticked with port "80a"
    // returns the HTTP port edit.
    if (QLineEdit *port = fields_->refusedPortEdit()) {
        prompter_.message(ProxyFieldsForm::portMessage());
        port->setFocus();
        return;
    }
    guarded("ProxySettings/Button1Click", [&] {
        fields_->fields().write(settings_);
        // The signals carry the values read back from the settings rather than the form's copy, so
        // listeners see what was stored.
        const ProxySettings stored = ProxySettings::read(settings_);
        Q_EMIT confirmed(stored);
        if (stored.useSocksProxy)
            Q_EMIT socksProxyChosen(stored.socksServer, stored.socksPort);
    });
    accept();
}
