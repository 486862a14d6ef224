#pragma once

#include <QDialog>

#include "gui/app/ProxyFieldsForm.h"

class CaptionTable;
class IniSettings;
class Prompter;
class QCheckBox;
class QLineEdit;

// "Proxy Settings" (TProxyForm), shown on the first run. It starts empty rather than showing
// the stored values; "Continue..." refuses a ticked group's port that is no number (as the
// Options tab does), else writes all eight proxy keys, announces the stored values through
// confirmed() (the Options tab shows them) and, when the SOCKS proxy is on, hands its server
// and port to the chat through socksProxyChosen().
class ProxyDialog : public QDialog
{
    Q_OBJECT
public:
    ProxyDialog(IniSettings &settings, Prompter &prompter, CaptionTable &captions, QWidget *parent = nullptr);

    QCheckBox *httpCheck() const { return fields_->httpCheck(); }
    QCheckBox *socksCheck() const { return fields_->socksCheck(); }
    QLineEdit *serverEdit() const { return fields_->serverEdit(); }
    QLineEdit *portEdit() const { return fields_->portEdit(); }
    QLineEdit *nameEdit() const { return fields_->nameEdit(); }
    QLineEdit *passEdit() const { return fields_->passEdit(); }
    QLineEdit *socksServerEdit() const { return fields_->socksServerEdit(); }
    QLineEdit *socksPortEdit() const { return fields_->socksPortEdit(); }

    void CheckBox1Click();
    void CheckBox2Click();
    void Button1Click();

Q_SIGNALS:
    // The proxy settings as stored by "Continue...".
    void confirmed(const ProxySettings &stored);
    void socksProxyChosen(const QString &server, const QString &port);

private:
    IniSettings &settings_;
    Prompter &prompter_;
    ProxyFieldsForm *fields_;
};
