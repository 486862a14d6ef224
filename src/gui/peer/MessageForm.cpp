/*
 * Shows one incoming message with a reply field and sends the reply through sendFromWindow. The
 * window deletes itself when closed, and its destructor tells UserMessages that the window for
 * this nick is gone. Show and hide emit shownChanged, which MessageWindows counts to flash the
 * tray icon. An event filter on both text fields maps Esc to Cancel and Ctrl+Enter to Send Reply.
 */
#include "gui/peer/MessageForm.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/peer/SendMessageDialog.h"
#include "peer/UserMessages.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

MessageForm::MessageForm(UserMessages &messages, Prompter &prompter, const QString &nick, const QString &message,
                         QWidget *parent)
    : QDialog(parent), messages_(messages), prompter_(prompter), nick_(nick)
{
    setObjectName(QStringLiteral("MessageForm"));
    setWindowTitle(QStringLiteral("Incoming Message"));
    // close() then destroys the form, which runs the destructor that reports the closed window.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(280, 200);
    NickLabel = new QLabel(nick);
    NickLabel->setObjectName(QStringLiteral("NickLabel"));
    NickLabel->setTextFormat(Qt::PlainText); // a stranger's text is never markup
    auto *from = new QGroupBox(QStringLiteral("From:"));
    auto *fromLayout = new QFormLayout(from);
    fromLayout->addRow(QStringLiteral("Nick Name:"), NickLabel);
    Memo1 = new QPlainTextEdit(message);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo2 = new QPlainTextEdit;
    Memo2->setObjectName(QStringLiteral("Memo2"));

    // Message and reply share the room.
    auto *panes = new QSplitter(Qt::Vertical);
    auto *messagePane = new QWidget;
    auto *messageLayout = new QVBoxLayout(messagePane);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->addWidget(new QLabel(QStringLiteral("Message:")));
    messageLayout->addWidget(Memo1);
    auto *replyPane = new QWidget;
    auto *replyLayout = new QVBoxLayout(replyPane);
    replyLayout->setContentsMargins(0, 0, 0, 0);
    replyLayout->addWidget(new QLabel(QStringLiteral("Reply:")));
    replyLayout->addWidget(Memo2);
    panes->addWidget(messagePane);
    panes->addWidget(replyPane);

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Button1"));
    QPushButton *reply = buttons->addButton(QStringLiteral("&Send Reply"), QDialogButtonBox::AcceptRole);
    reply->setObjectName(QStringLiteral("Button2"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(from);
    // Stretch 1 gives the message and reply panes all extra height; the sender box and the buttons
    // keep their size.
    layout->addWidget(panes, 1);
    layout->addWidget(buttons);
    // Without these filters the reply field would take Ctrl+Enter itself and add a line break to
    // the reply.
    Memo1->installEventFilter(this);
    Memo2->installEventFilter(this);
    connect(cancel, &QPushButton::clicked, this, &MessageForm::Button1Click);
    connect(reply, &QPushButton::clicked, this, &MessageForm::Button2Click);
}

MessageForm::~MessageForm() { messages_.windowClosed(nick_); }

QString MessageForm::nick() const { return nick_; }

void MessageForm::showEvent(QShowEvent *event)
{
    guarded("Mess/FormShow", [&] {
        // The reply field is emptied each time the window is shown, so text left from an earlier
        // show does not carry over.
        Memo2->clear();
        Memo2->setFocus();
        Q_EMIT shownChanged(true);
    });
    QDialog::showEvent(event);
}

void MessageForm::hideEvent(QHideEvent *event)
{
    guarded("Mess/FormHide", [&] { Q_EMIT shownChanged(false); });
    QDialog::hideEvent(event);
}

bool MessageForm::handleKey(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad bit is masked out so Ctrl+Enter on the number pad counts too; any other modifier
    // added to Ctrl, such as Shift, does not match.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        guarded("Mess/FormKeyDown", [&] { Button2Click(); });
        return true;
    }
    // Escape cancels with or without modifiers.
    if (event->key() == Qt::Key_Escape) {
        guarded("Mess/FormKeyDown", [&] { Button1Click(); });
        return true;
    }
    return false;
}

bool MessageForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void MessageForm::Button1Click()
{
    guarded("Mess/Button1Click", [&] { close(); });
}

void MessageForm::Button2Click()
{
    guarded("Mess/Button2Click", [&] {
        // When sending fails the window stays open with the reply intact; the callback lets the
        // send path ask for the profile dialog through this form's signal.
        if (sendFromWindow(messages_, prompter_, nick_, Memo2->toPlainText(), [this] { Q_EMIT profileDialogRequested(); }))
            close();
    });
}
