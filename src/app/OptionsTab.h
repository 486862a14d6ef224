#pragma once

#include "core/ProxySettings.h"

#include <QWidget>

class CaptionTable;
class Prompter;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The "Options" tab: the profile's "&Change" button, the HTTP and SOCKS proxy fields and the
// language's "&Change" button. The proxy fields are written to the settings only at Exit.
class OptionsTab : public QWidget
{
    Q_OBJECT
public:
    OptionsTab(Prompter &prompter, CaptionTable &captions, QWidget *parent = nullptr);

    void fill(const ProxySettings &proxy);
    ProxySettings proxyFields() const;

    QCheckBox *proxyCheck() const { return ProxyCheck; }
    QCheckBox *socksProxyCheck() const { return SOCKSProxyCheck; }
    QLineEdit *proxyServerEdit() const { return Edit_Proxy_Server; }
    QLineEdit *proxyPortEdit() const { return Edit_Proxy_Port; }
    QLineEdit *proxyNameEdit() const { return Edit_Proxy_Name; }
    QLineEdit *proxyPassEdit() const { return Edit_Proxy_Pass; }
    QLineEdit *socksServerEdit() const { return Edit_SOCKS_Server; }
    QLineEdit *socksPortEdit() const { return Edit_SOCKS_Port; }
    QPushButton *profileButton() const { return Button1; }
    QPushButton *languageButton() const { return Button2; }

    void ProxyCheckClick();
    void SOCKSProxyCheckClick();
    // Leaving the HTTP port edit: "Must be a positive integer" unless the text is a whole
    // number of 0 or more; the text stays as typed.
    void Edit_Proxy_PortExit();

signals:
    void profileChangeRequested();
    void languageChangeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Prompter &prompter_;
    QCheckBox *ProxyCheck;
    QLineEdit *Edit_Proxy_Server, *Edit_Proxy_Port, *Edit_Proxy_Name, *Edit_Proxy_Pass;
    QCheckBox *SOCKSProxyCheck;
    QLineEdit *Edit_SOCKS_Server, *Edit_SOCKS_Port;
    QPushButton *Button1;
    QPushButton *Button2;
};
