#pragma once

#include "core/ProxySettings.h"

#include <QWidget>

class CaptionTable;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// The two proxy groups as the Options tab and the proxy dialog show them: "HTTP Proxy:" with
// its check box and the edits Server, Port, Name, Pass, and "SOCKS Proxy: (IRC)" with its check
// box and the edits Server, Port. Each check box enables exactly its own edits. The owner names
// the controls and the failure tags of the two check-box handlers, so each window keeps its own.
class ProxyFieldsForm : public QWidget
{
    Q_OBJECT
public:
    // Object names (nullptr: none) and the tags logged when a check-box handler fails.
    struct Names
    {
        const char *httpGroup = nullptr;
        const char *httpCheck = nullptr;
        const char *server = nullptr;
        const char *port = nullptr;
        const char *name = nullptr;
        const char *pass = nullptr;
        const char *nameLabel = nullptr;
        const char *passLabel = nullptr;
        const char *socksGroup = nullptr;
        const char *socksCheck = nullptr;
        const char *socksServer = nullptr;
        const char *socksPort = nullptr;
        const char *httpCheckTag = nullptr;
        const char *socksCheckTag = nullptr;
    };

    // The groups side by side (Qt::Horizontal) or one above the other. Starts with both boxes
    // clear and every edit empty and disabled.
    ProxyFieldsForm(const Names &names, Qt::Orientation orientation, QWidget *parent = nullptr);

    void fill(const ProxySettings &proxy);
    ProxySettings fields() const;
    // The language texts of the groups, boxes and labels.
    void addCaptions(CaptionTable &captions);

    // What both windows say about a port that is not a whole number of 0 or more.
    static QString portMessage();
    static bool isPortText(const QString &text);
    // The port edit of a ticked group whose text is no port number (HTTP first), else null.
    QLineEdit *refusedPortEdit() const;

    // Enable the edits of a group exactly when its box is ticked.
    void httpCheckClick();
    void socksCheckClick();

    QGroupBox *httpGroup() const { return httpGroup_; }
    QGroupBox *socksGroup() const { return socksGroup_; }
    QCheckBox *httpCheck() const { return httpCheck_; }
    QCheckBox *socksCheck() const { return socksCheck_; }
    QLineEdit *serverEdit() const { return server_; }
    QLineEdit *portEdit() const { return port_; }
    QLineEdit *nameEdit() const { return name_; }
    QLineEdit *passEdit() const { return pass_; }
    QLineEdit *socksServerEdit() const { return socksServer_; }
    QLineEdit *socksPortEdit() const { return socksPort_; }
    QLabel *nameLabel() const { return nameLabel_; }
    QLabel *passLabel() const { return passLabel_; }

private:
    const char *httpCheckTag_;
    const char *socksCheckTag_;
    QGroupBox *httpGroup_;
    QCheckBox *httpCheck_;
    QLineEdit *server_, *port_, *name_, *pass_;
    QLabel *nameLabel_, *passLabel_;
    QLabel *serverLabel_, *portLabel_, *socksServerLabel_, *socksPortLabel_;
    QGroupBox *socksGroup_;
    QCheckBox *socksCheck_;
    QLineEdit *socksServer_, *socksPort_;
};
