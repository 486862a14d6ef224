#pragma once

#include "gui/app/ProxyFieldsForm.h"

#include <QWidget>

class CaptionTable;
class PortMappingForm;
class Prompter;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The "Options" tab: the profile's "&Change" button, the HTTP and SOCKS proxy fields, the
// language's "&Change" button, the desktop notifications' check box and the router's port
// mappings. The proxy fields are written to the settings only at Exit.
class OptionsTab : public QWidget
{
    Q_OBJECT
public:
    OptionsTab(Prompter &prompter, CaptionTable &captions, QWidget *parent = nullptr);

    void fill(const ProxySettings &proxy);
    ProxySettings proxyFields() const;

    QCheckBox *proxyCheck() const { return proxy_->httpCheck(); }
    QCheckBox *socksProxyCheck() const { return proxy_->socksCheck(); }
    QLineEdit *proxyServerEdit() const { return proxy_->serverEdit(); }
    QLineEdit *proxyPortEdit() const { return proxy_->portEdit(); }
    QLineEdit *proxyNameEdit() const { return proxy_->nameEdit(); }
    QLineEdit *proxyPassEdit() const { return proxy_->passEdit(); }
    QLineEdit *socksServerEdit() const { return proxy_->socksServerEdit(); }
    QLineEdit *socksPortEdit() const { return proxy_->socksPortEdit(); }
    QPushButton *profileButton() const { return Button1; }
    QPushButton *languageButton() const { return Button2; }
    QCheckBox *notificationsCheck() const { return notifications_; }
    PortMappingForm *portMapping() const { return portMapping_; }

    void ProxyCheckClick();
    void SOCKSProxyCheckClick();
    // Leaving the HTTP port edit: "Must be a positive integer" unless the text is a whole
    // number of 0 or more; the text stays as typed.
    void Edit_Proxy_PortExit();

Q_SIGNALS:
    void profileChangeRequested();
    void languageChangeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Prompter &prompter_;
    ProxyFieldsForm *proxy_;
    PortMappingForm *portMapping_;
    QPushButton *Button1;
    QPushButton *Button2;
    QCheckBox *notifications_;
};
