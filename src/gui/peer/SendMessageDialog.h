#pragma once

#include <QDialog>

class Prompter;
class QLabel;
class QPlainTextEdit;
class TUserMessages;

// What both message windows say when a text does not fit one message.
QString tooLongText();

// "Send Message" (TSendMess): a message to one user on line. Several may be open at once; each
// goes when it is sent or cancelled.
class SendMessageDialog : public QDialog
{
    Q_OBJECT
public:
    SendMessageDialog(TUserMessages &messages, Prompter &prompter, const QString &nick, QWidget *parent = nullptr);

    QString nick() const;
    QPlainTextEdit *textField() const { return Memo1; }

    void Button1Click(); // "&Send"
    void Button2Click(); // "&Cancel"

Q_SIGNALS:
    void profileDialogRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TUserMessages &messages_;
    Prompter &prompter_;
    QLabel *NickLabel;
    QPlainTextEdit *Memo1;
};
