#pragma once

#include <QDialog>

#include <functional>

class Prompter;
class QLabel;
class QPlainTextEdit;
class UserMessages;

// What the send buttons of both message windows do: send `text` to `nick`; a text too long for
// one message is refused with a message box (nothing is cut) and the window stays open; an
// incomplete own profile asks for the profile dialog. True when the window may close.
bool sendFromWindow(UserMessages &messages, Prompter &prompter, const QString &nick, const QString &text,
                    const std::function<void()> &profileDialog);

// "Send Message" (TSendMess): a message to one user on line. Several may be open at once; each
// goes when it is sent or cancelled.
class SendMessageDialog : public QDialog
{
    Q_OBJECT
public:
    SendMessageDialog(UserMessages &messages, Prompter &prompter, const QString &nick, QWidget *parent = nullptr);

    QString nick() const;
    QPlainTextEdit *textField() const { return Memo1; }

    void Button1Click(); // "&Send"
    void Button2Click(); // "&Cancel"

Q_SIGNALS:
    void profileDialogRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    UserMessages &messages_;
    Prompter &prompter_;
    QLabel *NickLabel;
    QPlainTextEdit *Memo1;
};
