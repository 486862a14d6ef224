#pragma once

#include <QObject>

#include <functional>

class Prompter;
class UserMessages;

// The message windows of the program: an "Incoming Message" for each message that arrives, a
// "Send Message" for each user the user writes to, and the tray icon flashing while any
// incoming window is shown.
class MessageWindows : public QObject
{
    Q_OBJECT
public:
    // `flash` switches the tray icon's flashing on and off.
    MessageWindows(UserMessages &messages, Prompter &prompter, std::function<void(bool)> flash,
                   QObject *parent = nullptr);

    // SendMessage_ButtonClick: a send dialog for `nick` (nothing when no user is selected).
    void SendMessage_ButtonClick(const QString &nick);
    int incomingShown() const { return shown_; }

Q_SIGNALS:
    void profileDialogRequested();

private:
    void openIncoming(const QString &nick, const QString &message);

    UserMessages &messages_;
    Prompter &prompter_;
    std::function<void(bool)> flash_;
    int shown_ = 0;
};
