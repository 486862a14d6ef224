/*
 * Builds the first-run proxy dialog with an HTTP group (server, port, name, pass) and a SOCKS
 * group (server, port), each headed by a check box that switches its line edits on and off. The
 * widgets start empty and unchecked and are kept as members, so Button1Click can gather all eight
 * values into one ProxySettings and write them through the IniSettings reference, which must
 * outlive the dialog. It then reads the stored values back, emits socksProxyChosen when the SOCKS
 * switch is on, and accepts the dialog.
 */
#include "core/ProxyDialog.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ProxySettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Creates a line edit that starts disabled to match its unchecked check box; the object name lets
// the edit be found by name.
QLineEdit *edit(const char *name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setEnabled(false);
    return e;
}
} // namespace

ProxyDialog::ProxyDialog(IniSettings &settings, QWidget *parent) : QDialog(parent), settings_(settings)
{
    setObjectName(QStringLiteral("ProxyForm"));
    setWindowTitle(QStringLiteral("Proxy Settings"));
    // Only a title bar and a close button: no minimise, maximise or help buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *intro = new QLabel(
        QStringLiteral("If you don't know what these settings are, just leave the checkboxes unchecked. These "
                       "settings will be found under the \"Options\" page within the program, if you need to "
                       "change them later on."),
        this);
    intro->setWordWrap(true);

    auto *http = new QGroupBox(QStringLiteral("HTTP Proxy:"), this);
    CheckBox1 = new QCheckBox(QStringLiteral("Use Proxy Settings:"), http);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    Edit1 = edit("Edit1", http);
    Edit2 = edit("Edit2", http);
    Edit3 = edit("Edit3", http);
    Edit4 = edit("Edit4", http);
    auto *httpLayout = new QFormLayout(http);
    httpLayout->addRow(CheckBox1);
    httpLayout->addRow(QStringLiteral("Server:"), Edit1);
    httpLayout->addRow(QStringLiteral("Port:"), Edit2);
    httpLayout->addRow(QStringLiteral("Name:"), Edit3);
    httpLayout->addRow(QStringLiteral("Pass:"), Edit4);

    auto *socks = new QGroupBox(QStringLiteral("SOCKS Proxy: (IRC)"), this);
    CheckBox2 = new QCheckBox(QStringLiteral("Use Proxy Settings:"), socks);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    Edit5 = edit("Edit5", socks);
    Edit6 = edit("Edit6", socks);
    auto *socksLayout = new QFormLayout(socks);
    socksLayout->addRow(CheckBox2);
    socksLayout->addRow(QStringLiteral("Server:"), Edit5);
    socksLayout->addRow(QStringLiteral("Port:"), Edit6);

    auto *button = new QPushButton(QStringLiteral("Continue..."), this);
    button->setObjectName(QStringLiteral("Button1"));
    button->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(http);
    layout->addWidget(socks);
    layout->addWidget(button, 0, Qt::AlignRight);
    // With SetFixedSize the dialog takes its layout's size and cannot be resized; 380 is only the
    // floor for the width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(380);

    // toggled also fires when the box is changed in code, so the edits follow the check state
    // however it changes.
    connect(CheckBox1, &QCheckBox::toggled, this, &ProxyDialog::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::toggled, this, &ProxyDialog::CheckBox2Click);
    connect(button, &QPushButton::clicked, this, &ProxyDialog::Button1Click);
}

void ProxyDialog::CheckBox1Click()
{
    guarded("ProxySettings/CheckBox1Click", [&] {
        // Disabled edits keep their text, and Button1Click saves it whatever the check state is.
        for (QLineEdit *e : {Edit1, Edit2, Edit3, Edit4})
            e->setEnabled(CheckBox1->isChecked());
    });
}

void ProxyDialog::CheckBox2Click()
{
    guarded("ProxySettings/CheckBox2Click", [&] {
        Edit5->setEnabled(CheckBox2->isChecked());
        Edit6->setEnabled(CheckBox2->isChecked());
    });
}

void ProxyDialog::Button1Click()
{
    guarded("ProxySettings/Button1Click", [&] {
        // Every field is overwritten from the widgets, so the struct's default port of "80" is not
        // stored unless the port edit holds it.
        ProxySettings chosen;
        chosen.useProxy = CheckBox1->isChecked();
        chosen.server = Edit1->text();
        chosen.port = Edit2->text();
        chosen.name = Edit3->text();
        chosen.pass = Edit4->text();
        chosen.useSocksProxy = CheckBox2->isChecked();
        chosen.socksServer = Edit5->text();
        chosen.socksPort = Edit6->text();
        chosen.write(settings_);
        // The signal carries the values as read back from the store rather than straight from the
        // edits, and the switch must read back as exactly "True".
        const ProxySettings stored = ProxySettings::read(settings_);
        if (stored.useSocksProxy)
            emit socksProxyChosen(stored.socksServer, stored.socksPort);
    });
    accept();
}
