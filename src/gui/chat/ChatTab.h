#pragma once

#include "core/Tokenizer.h"
#include "engines/irc/IrcClient.h"

#include <QWidget>

class Prompter;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class ChatSession;
class TdlgChatChannels;

// The "Chat" page: one tab per joined channel (system pane on top, message pane, nick list on the
// right), the command line, "Join..." and "Leave", and the hidden status log MemoChat. Every
// chat line reaches a pane through AddLineToDisplay, as plain text: what strangers say is never
// read as markup.
class ChatTab : public QWidget
{
    Q_OBJECT
public:
    ChatTab(ChatSession &session, Prompter &prompter, QWidget *parent = nullptr);
    ~ChatTab() override;

    static constexpr int MaxPaneLines = 200;

    QTabWidget *channelTabs() const { return PageControlChat; }
    QLineEdit *commandLine() const { return editCommand; }
    QPushButton *joinButton() const { return btnJoinChatChannel; }
    QPushButton *leaveButton() const { return btnLeaveChatChannel; }
    QPlainTextEdit *memo() const { return MemoChat; }
    TdlgChatChannels &channelChooser() { return *dlgChatChannels_; }

    void AddNewChannelTabSheet(const QString &channel);
    QListWidget *FindListBox(const QString &channel) const;
    QPlainTextEdit *FindRichEdit(const QString &channel, int tag) const;
    void AddLineToDisplay(const QString &channel, const QString &text, int tag, quint32 colour);
    // The lines of a pane, oldest first.
    static QStringList paneLines(const QPlainTextEdit &pane);
    QStringList paneLines(const QString &channel, int tag) const;
    QStringList nicks(const QString &channel) const;

    void btnJoinChatChannelClick();
    void btnLeaveChatChannelClick();
    void editCommandKeyPress();

private:
    void ircClientJoin(const IrcUser &user, const QString &channel);
    void ircClientJoined(const QString &channel);
    void ircClientMessage(const IrcUser &user, const QString &channel, const QString &content);
    void ircClientPart(const IrcUser &user, const QString &channel, const QString &reason);
    void ircClientQuit(const IrcUser &user);
    void ircClientSystem(const IrcUser &user, const QString &command, const QString &content);
    void PageControlChatChange(int index);
    // Carries out one line of the command line; false when it failed (the text stays).
    bool runCommandLine(const QString &text);
    // Removes the first entry equal to `nick` (any letter case); whether there was one.
    static bool removeNick(QListWidget &list, const QString &nick);
    QListWidget &nickListOf(const QString &channel) const;
    // The channel of the tab at `index` (its caption without the "&" doubling).
    QString channelAt(int index) const;

    ChatSession &session_;
    Prompter &prompter_;
    Tokenizer tokenizer_;
    TdlgChatChannels *dlgChatChannels_;
    QTabWidget *PageControlChat;
    QLineEdit *editCommand;
    QPushButton *btnJoinChatChannel;
    QPushButton *btnLeaveChatChannel;
    QPlainTextEdit *MemoChat;
    bool changingTabs_ = false; // tabs added or removed by the program, not chosen by the user
};
