/*
 * Opens a window for each incoming message and for each outgoing one, and counts the shown
 * incoming windows to switch the tray icon's flashing.
 */
#include "gui/peer/MessageWindows.h"

#include "core/ErrorLog.h"
#include "gui/peer/MessageForm.h"
#include "gui/peer/SendMessageDialog.h"
#include "peer/UserMessages.h"

MessageWindows::MessageWindows(UserMessages &messages, Prompter &prompter, std::function<void(bool)> flash,
                               QObject *parent)
    : QObject(parent), messages_(messages), prompter_(prompter), flash_(std::move(flash))
{
    connect(&messages_, &UserMessages::messageArrived, this, &MessageWindows::openIncoming);
}

void MessageWindows::openIncoming(const QString &nick, const QString &message)
{
    // No parent: each form is its own top-level window and deletes itself on close.
    auto *window = new MessageForm(messages_, prompter_, nick, message);
    connect(window, &MessageForm::profileDialogRequested, this, &MessageWindows::profileDialogRequested);
    connect(window, &MessageForm::shownChanged, this, [this](bool shown) {
        // For example, two shown windows give 2; hiding one leaves 1, so the icon keeps flashing
        // until both are hidden.
        shown_ += shown ? 1 : -1;
        if (flash_)
            flash_(shown_ > 0);
    });
    window->show();
}

void MessageWindows::SendMessage_ButtonClick(const QString &nick)
{
    guarded("SendMessage_ButtonClick", [&] {
        if (nick.isEmpty())
            return;
        auto *dialog = new SendMessageDialog(messages_, prompter_, nick);
        connect(dialog, &SendMessageDialog::profileDialogRequested, this, &MessageWindows::profileDialogRequested);
        dialog->show();
    });
}
