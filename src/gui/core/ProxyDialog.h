#pragma once

#include <QDialog>

#include "gui/core/ProxyFieldsForm.h"

class IniSettings;
class QCheckBox;
class QLineEdit;

// "Proxy Settings" (TProxyForm), shown on the first run. It starts empty rather than showing
// the stored values; "Continue..." writes all eight proxy keys and, when the SOCKS proxy is on,
// hands its server and port to the chat through socksProxyChosen().
class ProxyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyDialog(IniSettings &settings, QWidget *parent = nullptr);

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

signals:
    void socksProxyChosen(const QString &server, const QString &port);

private:
    IniSettings &settings_;
    ProxyFieldsForm *fields_;
};
