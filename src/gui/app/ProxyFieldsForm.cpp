/*
 * Builds the HTTP and SOCKS proxy groups and keeps each group's edits enabled in step with its
 * check box. Values come in through fill() and go out through fields() as a ProxySettings.
 * refusedPortEdit() lets the owner check ticked ports before storing them. Both check-box handlers
 * run inside guarded() under the owner's tags, so a failure is logged under the owning window's
 * tag.
 */
#include "gui/app/ProxyFieldsForm.h"

#include "core/ErrorLog.h"
#include "core/Named.h"
#include "gui/ui/CaptionTable.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

ProxyFieldsForm::ProxyFieldsForm(const Names &names, Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), httpCheckTag_(names.httpCheckTag), socksCheckTag_(names.socksCheckTag)
{
    // A null name in Names leaves the control unnamed.
    httpGroup_ = named(new QGroupBox(QStringLiteral("HTTP Proxy:"), this), names.httpGroup);
    httpCheck_ = named(new QCheckBox(QStringLiteral("Use Proxy Settings:"), httpGroup_), names.httpCheck);
    server_ = named(new QLineEdit(httpGroup_), names.server);
    port_ = named(new QLineEdit(httpGroup_), names.port);
    name_ = named(new QLineEdit(httpGroup_), names.name);
    pass_ = named(new QLineEdit(httpGroup_), names.pass);
    pass_->setEchoMode(QLineEdit::Password);
    nameLabel_ = named(new QLabel(QStringLiteral("Name:"), httpGroup_), names.nameLabel);
    passLabel_ = named(new QLabel(QStringLiteral("Pass:"), httpGroup_), names.passLabel);
    auto *httpLayout = new QFormLayout(httpGroup_);
    httpLayout->addRow(httpCheck_);
    // The Server and Port labels never get an object name, unlike the Name and Pass labels, which
    // the owner may name.
    serverLabel_ = new QLabel(QStringLiteral("Server:"), httpGroup_);
    portLabel_ = new QLabel(QStringLiteral("Port:"), httpGroup_);
    httpLayout->addRow(serverLabel_, server_);
    httpLayout->addRow(portLabel_, port_);
    httpLayout->addRow(nameLabel_, name_);
    httpLayout->addRow(passLabel_, pass_);

    socksGroup_ = named(new QGroupBox(QStringLiteral("SOCKS Proxy: (IRC)"), this), names.socksGroup);
    socksCheck_ = named(new QCheckBox(QStringLiteral("Use Proxy Settings:"), socksGroup_), names.socksCheck);
    socksServer_ = named(new QLineEdit(socksGroup_), names.socksServer);
    socksPort_ = named(new QLineEdit(socksGroup_), names.socksPort);
    auto *socksLayout = new QFormLayout(socksGroup_);
    socksLayout->addRow(socksCheck_);
    socksServerLabel_ = new QLabel(QStringLiteral("Server:"), socksGroup_);
    socksPortLabel_ = new QLabel(QStringLiteral("Port:"), socksGroup_);
    socksLayout->addRow(socksServerLabel_, socksServer_);
    socksLayout->addRow(socksPortLabel_, socksPort_);

    // In the horizontal layout the SOCKS group, with two rows against the HTTP group's four, is
    // held to the top instead of being stretched to the HTTP group's height.
    auto *layout = new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(httpGroup_, 1);
    layout->addWidget(socksGroup_, 1, orientation == Qt::Horizontal ? Qt::AlignTop : Qt::Alignment());

    connect(httpCheck_, &QCheckBox::toggled, this, &ProxyFieldsForm::httpCheckClick);
    connect(socksCheck_, &QCheckBox::toggled, this, &ProxyFieldsForm::socksCheckClick);
    // Both boxes start clear, so these calls disable every edit until a box is ticked.
    httpCheckClick();
    socksCheckClick();
}

void ProxyFieldsForm::addCaptions(CaptionTable &captions)
{
    // Both check boxes share one caption, and so do both Server labels and both Port labels.
    captions.addTitle(httpGroup_, 112);
    captions.addTitle(socksGroup_, 213);
    captions.addText(httpCheck_, 139);
    captions.addText(socksCheck_, 139);
    for (QLabel *label : {serverLabel_, socksServerLabel_})
        captions.addText(label, 214);
    for (QLabel *label : {portLabel_, socksPortLabel_})
        captions.addText(label, 215);
    captions.addText(nameLabel_, 140);
    captions.addText(passLabel_, 141);
}

void ProxyFieldsForm::fill(const ProxySettings &proxy)
{
    // Blocking the signals keeps the toggled handlers from running midway; the two calls at the
    // end then set the enabled state once, from the final values.
    const QSignalBlocker blockHttp(httpCheck_);
    const QSignalBlocker blockSocks(socksCheck_);
    httpCheck_->setChecked(proxy.useProxy);
    server_->setText(proxy.server);
    port_->setText(proxy.port);
    name_->setText(proxy.name);
    pass_->setText(proxy.pass);
    socksCheck_->setChecked(proxy.useSocksProxy);
    socksServer_->setText(proxy.socksServer);
    socksPort_->setText(proxy.socksPort);
    httpCheckClick();
    socksCheckClick();
}

ProxySettings ProxyFieldsForm::fields() const
{
    ProxySettings p;
    p.useProxy = httpCheck_->isChecked();
    p.server = server_->text();
    p.port = port_->text();
    p.name = name_->text();
    p.pass = pass_->text();
    p.useSocksProxy = socksCheck_->isChecked();
    p.socksServer = socksServer_->text();
    p.socksPort = socksPort_->text();
    return p;
}

QString ProxyFieldsForm::portMessage() { return QStringLiteral("Must be a positive integer"); }

// Base-10 whole numbers of 0 or more pass: "8080" and "0" do, while "", "-1", "80a" and "8.0"
// fail.
bool ProxyFieldsForm::isPortText(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 0;
}

QLineEdit *ProxyFieldsForm::refusedPortEdit() const
{
    // An unticked group's port is never checked, whatever its text. When both ports are bad, the
    // HTTP edit is returned.
    if (httpCheck_->isChecked() && !isPortText(port_->text()))
        return port_;
    if (socksCheck_->isChecked() && !isPortText(socksPort_->text()))
        return socksPort_;
    return nullptr;
}

void ProxyFieldsForm::httpCheckClick()
{
    // The enabled state is taken from the box itself rather than from the toggled value, so the
    // same call works for the signal, the constructor and fill().
    guarded(httpCheckTag_, [&] {
        for (QLineEdit *e : {server_, port_, name_, pass_})
            e->setEnabled(httpCheck_->isChecked());
    });
}

void ProxyFieldsForm::socksCheckClick()
{
    guarded(socksCheckTag_, [&] {
        socksServer_->setEnabled(socksCheck_->isChecked());
        socksPort_->setEnabled(socksCheck_->isChecked());
    });
}
