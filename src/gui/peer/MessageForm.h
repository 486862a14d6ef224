#pragma once

#include <QDialog>

class Prompter;
class QLabel;
class QPlainTextEdit;
class UserMessages;

// "Incoming Message" (TMessageForm): a message from a user on line, with a reply field. Esc
// cancels, Ctrl+Enter sends the reply. The window goes when it is answered or cancelled.
class MessageForm : public QDialog
{
    Q_OBJECT
public:
    MessageForm(UserMessages &messages, Prompter &prompter, const QString &nick, const QString &message,
                QWidget *parent = nullptr);
    ~MessageForm() override;

    QString nick() const;
    QPlainTextEdit *messageField() const { return Memo1; }
    QPlainTextEdit *replyField() const { return Memo2; }

    void Button1Click(); // "&Cancel"
    void Button2Click(); // "&Send Reply"

Q_SIGNALS:
    void shownChanged(bool shown);
    void profileDialogRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // The window sees Esc and Ctrl+Enter before its fields do.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);

    UserMessages &messages_;
    Prompter &prompter_;
    QString nick_;
    QLabel *NickLabel;
    QPlainTextEdit *Memo1;
    QPlainTextEdit *Memo2;
};
