/*
 * Builds a window that sends one typed message to the nick given at construction, and the send
 * step that both message windows share. Showing the window empties the text field. Send passes the
 * nick and text to sendFromWindow and closes only when it returns true, while Cancel just closes.
 * Because the window deletes itself on close, each one lives from its opening until it is sent or
 * cancelled.
 */
#include "gui/peer/SendMessageDialog.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "peer/ClientsReport.h"
#include "peer/UserMessages.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

SendMessageDialog::SendMessageDialog(UserMessages &messages, Prompter &prompter, const QString &nick, QWidget *parent)
    : QDialog(parent), messages_(messages), prompter_(prompter)
{
    setObjectName(QStringLiteral("SendMess"));
    setWindowTitle(QStringLiteral("Send Message"));
    // With this flag close() also deletes the dialog, so Button1Click and Button2Click end its
    // life and no pointer to it may be kept afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(270, 100);
    NickLabel = new QLabel(nick);
    NickLabel->setObjectName(QStringLiteral("NickLabel"));
    // Plain text, so a nick is shown literally and never read as rich text markup.
    NickLabel->setTextFormat(Qt::PlainText);
    auto *to = new QGroupBox(QStringLiteral("To:"));
    auto *toLayout = new QFormLayout(to);
    toLayout->addRow(QStringLiteral("Nick Name:"), NickLabel);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    auto *buttons = new QDialogButtonBox;
    QPushButton *send = buttons->addButton(QStringLiteral("&Send"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("Button1"));
    QPushButton *cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Button2"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(to);
    layout->addWidget(new QLabel(QStringLiteral("Message:")));
    layout->addWidget(Memo1, 1);
    layout->addWidget(buttons);
    connect(send, &QPushButton::clicked, this, &SendMessageDialog::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &SendMessageDialog::Button2Click);
}

bool sendFromWindow(UserMessages &messages, Prompter &prompter, const QString &nick, const QString &text,
                    const std::function<void()> &profileDialog)
{
    // Only TooLong keeps the window open, with the text still in the field. ProfileIncomplete asks
    // for the profile dialog and then still lets the window close, and an off-line user counts as
    // done.
    switch (messages.SendMessageToOtherUser(nick, text)) {
    case UserMessages::Sent::TooLong:
        prompter.message(QStringLiteral("The message is too long: a message holds at most %1 bytes with your nick name.")
                             .arg(TClientsReport::MaxMessagePayload));
        return false;
    case UserMessages::Sent::ProfileIncomplete:
        profileDialog();
        break;
    case UserMessages::Sent::Yes:
    case UserMessages::Sent::UserOffline:
        break;
    }
    return true;
}

QString SendMessageDialog::nick() const { return NickLabel->text(); }

void SendMessageDialog::showEvent(QShowEvent *event)
{
    guarded("SendMessage/FormShow", [&] {
        // Each showing starts with an empty, focused field, so a reused window never shows an old
        // text.
        Memo1->clear();
        Memo1->setFocus();
    });
    QDialog::showEvent(event);
}

void SendMessageDialog::Button1Click()
{
    guarded("SendMessage/Button1Click", [&] {
        if (sendFromWindow(messages_, prompter_, nick(), Memo1->toPlainText(), [this] { Q_EMIT profileDialogRequested(); }))
            close();
    });
}

void SendMessageDialog::Button2Click()
{
    guarded("SendMessage/Button2Click", [&] { close(); });
}
