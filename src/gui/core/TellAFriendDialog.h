#pragma once

#include <QDialog>

class Language;
class Prompter;
class QPlainTextEdit;

// "Tell a Friend!": a mail about the program for the desktop's mail program, in the chosen
// language, with the home site's web address. A home site that is a folder on this computer is
// no use to a friend, so its address is left out. When no mail program starts, a message says
// so and this dialog shows the mail's text in a read-only field the user can select and copy;
// "&Copy" puts it all on the clipboard.
class TellAFriendDialog : public QDialog
{
    Q_OBJECT
public:
    TellAFriendDialog(Prompter &prompter, const Language &language, const QString &text, QWidget *parent = nullptr);

    QString text() const;

    // The mail's subject and body; `homePage` is left out when it is a local file address.
    static QString subject(const Language &language);
    static QString body(const Language &language, const QString &homePage);
    // Hands the mail to the desktop, or shows the message and the dialog (through `prompter`).
    static void tell(Prompter &prompter, const Language &language, const QString &homePage, QWidget *parent);

private:
    QPlainTextEdit *text_;
};
