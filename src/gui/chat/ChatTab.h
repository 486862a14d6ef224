#pragma once

#include "core/Translate.h"
#include "engines/irc/IrcClient.h"

#include <QWidget>

class Prompter;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class ChatSession;
class TdlgChatChannels;

// The "Chat" page: one tab per channel tab of the chat's state (system pane on top, message
// pane, nick list on the right), the command line, "Join..." and "Leave", and the hidden status
// log MemoChat. It shows what the chat's state holds and what the client reports; the state
// itself (tabs, nick lists, current channel) lives in the session. Every chat line reaches a pane
// through AddLineToDisplay, as plain text: what strangers say is never read as markup.
class ChatTab : public QWidget
{
    Q_OBJECT
public:
    ChatTab(ChatSession &session, Prompter &prompter, QWidget *parent = nullptr);
    ~ChatTab() override;
    // The page's own lines in the chosen language; English until this is set.
    void setTranslate(Translate translate) { translate_ = std::move(translate); }
    // Text ids of the buttons "Join..." and "Leave".
    static constexpr int JoinTextId = 72;
    static constexpr int LeaveTextId = 73;

    // The panes of a channel's tab, by their tag.
    enum Pane { SystemPane = 1, MessagePane = 2 };
    // Colours of chat lines (red in the low byte, as the page's colour table has them).
    static constexpr quint32 Black = 0x000000;
    static constexpr quint32 Green = 0x008000;
    static constexpr quint32 Blue = 0xFF0000;
    static constexpr int MaxPaneLines = 200;
    // Shown once per connection when the server talks faster than its lines can be shown.
    static QString linesDroppedText()
    {
        return QStringLiteral("*** The server sends faster than the chat can show: older lines were left out.");
    }

    QTabWidget *channelTabs() const { return PageControlChat; }
    QLineEdit *commandLine() const { return editCommand; }
    QPushButton *joinButton() const { return btnJoinChatChannel; }
    QPushButton *leaveButton() const { return btnLeaveChatChannel; }
    QPlainTextEdit *memo() const { return MemoChat; }
    TdlgChatChannels &channelChooser() { return *dlgChatChannels_; }

    // Opens a tab for `channel` in the chat's state; the page shows it and makes it active.
    void AddNewChannelTabSheet(const QString &channel);
    QListView *FindListBox(const QString &channel) const;
    QPlainTextEdit *FindRichEdit(const QString &channel, int tag) const;
    void AddLineToDisplay(const QString &channel, const QString &text, int tag, quint32 colour);
    // The lines of a pane, oldest first.
    static QStringList paneLines(const QPlainTextEdit &pane);
    QStringList paneLines(const QString &channel, int tag) const;
    QStringList nicks(const QString &channel) const;

    void btnJoinChatChannelClick();
    void btnLeaveChatChannelClick();
    void editCommandKeyPress();

private Q_SLOTS:
    void ircClientJoin(const IrcUser &user, const QString &channel);
    void ircClientJoined(const QString &channel);
    void ircClientMessage(const IrcUser &user, const QString &channel, const QString &content);
    void ircClientPart(const IrcUser &user, const QString &channel, const QString &reason);
    void ircClientQuit(const QString &nick, const QStringList &channels);
    void PageControlChatChange(int index);

private:
    // Builds the sheet of the state's tab at `index`, and removes one.
    void showTabSheet(int index);
    void removeTabSheet(int index);
    // Carries out one line of the command line; false when it failed (the text stays).
    bool runCommandLine(const QString &text);
    QString channelAt(int index) const;

    ChatSession &session_;
    Prompter &prompter_;
    Translate translate_;
    TdlgChatChannels *dlgChatChannels_;
    QTabWidget *PageControlChat;
    QLineEdit *editCommand;
    QPushButton *btnJoinChatChannel;
    QPushButton *btnLeaveChatChannel;
    QPlainTextEdit *MemoChat;
    bool changingTabs_ = false; // tabs added or removed by the program, not chosen by the user
};
