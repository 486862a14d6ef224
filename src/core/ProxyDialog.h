#pragma once

#include <QDialog>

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

    QCheckBox *httpCheck() const { return CheckBox1; }
    QCheckBox *socksCheck() const { return CheckBox2; }
    QLineEdit *serverEdit() const { return Edit1; }
    QLineEdit *portEdit() const { return Edit2; }
    QLineEdit *nameEdit() const { return Edit3; }
    QLineEdit *passEdit() const { return Edit4; }
    QLineEdit *socksServerEdit() const { return Edit5; }
    QLineEdit *socksPortEdit() const { return Edit6; }

    void CheckBox1Click();
    void CheckBox2Click();
    void Button1Click();

signals:
    void socksProxyChosen(const QString &server, const QString &port);

private:
    IniSettings &settings_;
    QCheckBox *CheckBox1;
    QCheckBox *CheckBox2;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6;
};
