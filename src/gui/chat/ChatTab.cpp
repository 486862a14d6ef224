/*
 * Builds the chat page's widgets and keeps them in step with the session. A sheet is built or
 * deleted as the session's channel tabs open and close, client events become lines in a channel's
 * panes, and the buttons and the command line act through the session's client. Each sheet sits in
 * PageControlChat at the same index as its tab in the session's channel list, and FindListBox and
 * FindRichEdit rely on that to find a channel's widgets. The changingTabs_ flag is raised while
 * the program adds or removes tabs, so those tab switches are not written back as the user's
 * current channel.
 */
#include "gui/chat/ChatTab.h"

#include "chat/ChatCommandLine.h"
#include "chat/ChatFilters.h"
#include "chat/ChatSession.h"
#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/chat/ChatChannelsDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {
// Property that holds a pane's tag; FindRichEdit reads it back to tell the system pane from the
// message pane.
const char *const PaneTag = "paneTag";
constexpr int SigningOnTextId = 240;   // %1: the server
constexpr int SignOnRefusedTextId = 241; // %1: the server's reason

QPlainTextEdit *newPane(int tag, QWidget *parent)
{
    auto *pane = new QPlainTextEdit(parent);
    pane->setReadOnly(true);
    // Nothing is undone in a pane: an undo history would keep every line ever shown.
    pane->setUndoRedoEnabled(false);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setProperty(PaneTag, tag);
    pane->setObjectName(tag == ChatTab::SystemPane ? QStringLiteral("SystemPane") : QStringLiteral("MessagePane"));
    return pane;
}

// Colours come as blue-green-red values.
QColor colourOf(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// The lines of `pane` from the `count`-th last to the last.
QStringList lastLines(const QPlainTextEdit &pane, int count)
{
    const QTextDocument &document = *pane.document();
    QStringList lines;
    // Walks back from the last block and prepends, so the result stays oldest first: for blocks a,
    // b, c and count 2 it yields b, c. An empty document still holds one empty block, which is why
    // it is checked first and yields no lines.
    if (document.isEmpty())
        return lines;
    for (QTextBlock block = document.lastBlock(); block.isValid() && lines.size() < count; block = block.previous())
        lines.prepend(block.text());
    return lines;
}

// An empty document counts 0 although it still has one block, so paneLines of a fresh pane is
// empty rather than one blank line.
int lineCount(const QPlainTextEdit &pane) { return pane.document()->isEmpty() ? 0 : pane.document()->blockCount(); }
} // namespace

ChatTab::ChatTab(ChatSession &session, Prompter &prompter, QWidget *parent)
    : QWidget(parent),
      session_(session),
      prompter_(prompter),
      dlgChatChannels_(new TdlgChatChannels(this)),
      PageControlChat(new QTabWidget(this)),
      editCommand(new QLineEdit(this)),
      btnJoinChatChannel(new QPushButton(QStringLiteral("Join..."), this)),
      btnLeaveChatChannel(new QPushButton(QStringLiteral("Leave"), this)),
      MemoChat(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("tabsheetChat"));
    PageControlChat->setObjectName(QStringLiteral("PageControlChat"));
    editCommand->setObjectName(QStringLiteral("editCommand"));
    btnJoinChatChannel->setObjectName(QStringLiteral("btnJoinChatChannel"));
    btnLeaveChatChannel->setObjectName(QStringLiteral("btnLeaveChatChannel"));
    MemoChat->setObjectName(QStringLiteral("MemoChat"));
    MemoChat->setReadOnly(true);
    MemoChat->setUndoRedoEnabled(false);
    // The watchdog adds a line every second for the whole run.
    MemoChat->setMaximumBlockCount(1000);
    MemoChat->hide();

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(editCommand, 1);
    bottom->addWidget(btnJoinChatChannel);
    bottom->addWidget(btnLeaveChatChannel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PageControlChat, 1);
    layout->addLayout(bottom);
    layout->addWidget(MemoChat);

    // The chooser starts with the session's present list and then follows every change of it.
    dlgChatChannels_->setChannels(session_.channelList());
    connect(&session_, &ChatSession::channelListChanged, dlgChatChannels_, &TdlgChatChannels::setChannels);
    connect(&session_, &ChatSession::memoLine, MemoChat, &QPlainTextEdit::appendPlainText);
    connect(&session_, &ChatSession::notice, this, [this](const QString &text) { prompter_.message(text); });
    connect(&session_, &ChatSession::signingOn, this, [this](const QString &server) {
        // translatedOr falls back to the English text given here. The server is filled in after
        // translation, so a translated text must keep its %1.
        const QString line = translatedOr(translate_, SigningOnTextId, "Logging in to chat server (%1)...").arg(server);
        AddLineToDisplay(QStringLiteral("#velmssoftware"), line, SystemPane, Black);
    });
    connect(&session_, &ChatSession::signOnRefused, this, [this](const QString &reason) {
        const QString line =
            translatedOr(translate_, SignOnRefusedTextId, "*** The chat server refused the sign-on: %1").arg(reason);
        AddLineToDisplay(QStringLiteral("#velmssoftware"), line, SystemPane, Black);
    });
    connect(&session_, &ChatSession::linesLeftOut, this,
            [this](const QString &channel) { AddLineToDisplay(channel, linesDroppedText(), SystemPane, Black); });
    connect(&session_, &ChatSession::saidToChannel, this,
            [this](const QString &channel, const QString &nick, const QString &text) {
                AddLineToDisplay(channel, QStringLiteral("<%1> %2").arg(nick, text), MessagePane, Black);
            });
    connect(&session_, &ChatSession::userQuitChannels, this, &ChatTab::ircClientQuit);

    // Tabs the session opened before this page existed get their sheets now, in order, so sheet
    // indexes match the session's. Later tabs come through tabOpened.
    ChannelTabs &tabs = session_.channels();
    for (int i = 0; i < tabs.count(); ++i)
        showTabSheet(i);
    connect(&tabs, &ChannelTabs::tabOpened, this, &ChatTab::showTabSheet);
    connect(&tabs, &ChannelTabs::tabClosing, this, &ChatTab::removeTabSheet);

    IrcClient &client = session_.client();
    connect(&client, &IrcClient::userJoined, this, &ChatTab::ircClientJoin);
    connect(&client, &IrcClient::joined, this, &ChatTab::ircClientJoined);
    connect(&client, &IrcClient::message, this, &ChatTab::ircClientMessage);
    connect(&client, &IrcClient::userParted, this, &ChatTab::ircClientPart);

    connect(btnJoinChatChannel, &QPushButton::clicked, this, &ChatTab::btnJoinChatChannelClick);
    connect(btnLeaveChatChannel, &QPushButton::clicked, this, &ChatTab::btnLeaveChatChannelClick);
    connect(editCommand, &QLineEdit::returnPressed, this, &ChatTab::editCommandKeyPress);
    connect(PageControlChat, &QTabWidget::currentChanged, this, &ChatTab::PageControlChatChange);
}

ChatTab::~ChatTab() = default;

void ChatTab::AddNewChannelTabSheet(const QString &channel)
{
    guarded("AddNewChannelTabSheet", [&] {
        // A channel that has its tab already is shown there.
        PageControlChat->setCurrentIndex(session_.channels().openTab(channel));
    });
}

void ChatTab::showTabSheet(int index)
{
    guarded("AddNewChannelTabSheet", [&] {
        const ChannelTabs &tabs = session_.channels();
        // While the flag is up, PageControlChatChange ignores the currentChanged signals from
        // insertTab and setCurrentIndex, so building a sheet never rewrites the session's current
        // channel. The rollback lowers the flag again even if the body throws.
        const QScopedValueRollback<bool> changing(changingTabs_, true);
        auto *sheet = new QWidget;
        auto *panes = new QSplitter(Qt::Vertical);
        panes->addWidget(newPane(SystemPane, panes));
        auto *nickList = new QListView;
        nickList->setObjectName(QStringLiteral("NickList"));
        // The nick list shows the session's roster model for this tab directly, so changes to the
        // roster appear without this page touching the list.
        nickList->setModel(&tabs.rosterAt(index));
        // Every nick is one line of text: with one size for all, a join or a quit in a channel
        // of thousands does not measure every name again.
        nickList->setUniformItemSizes(true);
        nickList->setEditTriggers(QAbstractItemView::NoEditTriggers);
        panes->addWidget(newPane(MessagePane, panes));
        // The system pane is first (on top) and the message pane second; stretch factor 3 on index
        // 1 gives the message pane the larger share of the height.
        panes->setStretchFactor(1, 3);
        auto *splitter = new QSplitter(Qt::Horizontal, sheet);
        splitter->addWidget(panes);
        splitter->addWidget(nickList);
        // The column of panes gets the larger share of the width, and the nick list gets the rest.
        splitter->setStretchFactor(0, 4);
        auto *layout = new QHBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(splitter);
        // The caption shows the name as it is (no "&" shortcut).
        QString caption = tabs.channelAt(index);
        // The sheet is inserted at the state's own index rather than appended, which keeps sheet
        // and tab indexes aligned. For example, the caption R&B becomes R&&B and shows as R&B.
        PageControlChat->insertTab(index, sheet, caption.replace(QLatin1Char('&'), QLatin1String("&&")));
        PageControlChat->setCurrentIndex(index);
    });
}

void ChatTab::removeTabSheet(int index)
{
    // Deleting the sheet makes the tab widget drop its tab. The flag hides the resulting switch of
    // current tab from PageControlChatChange.
    const QScopedValueRollback<bool> changing(changingTabs_, true);
    delete PageControlChat->widget(index);
}

QListView *ChatTab::FindListBox(const QString &channel) const
{
    return guarded("FindListBox", [&]() -> QListView * {
        const int index = session_.channels().indexOf(channel);
        // The sheet holds exactly one QListView, the nick list built in showTabSheet, so findChild
        // returns it. An index of -1 from indexOf gives null.
        return index < 0 ? nullptr : PageControlChat->widget(index)->findChild<QListView *>();
    });
}

QPlainTextEdit *ChatTab::FindRichEdit(const QString &channel, int tag) const
{
    return guarded("FindRichEdit", [&]() -> QPlainTextEdit * {
        const int index = session_.channels().indexOf(channel);
        if (index < 0)
            return nullptr;
        // Both panes are found among the sheet's children and told apart by their tag property, so
        // their order in the splitter does not matter.
        const auto panes = PageControlChat->widget(index)->findChildren<QPlainTextEdit *>();
        for (QPlainTextEdit *pane : panes) {
            if (pane->property(PaneTag).toInt() == tag)
                return pane;
        }
        return nullptr;
    });
}

void ChatTab::AddLineToDisplay(const QString &channel, const QString &text, int tag, quint32 colour)
{
    guarded("AddLineToDisplay", [&] {
        QPlainTextEdit *pane = FindRichEdit(channel, tag);
        // Nothing is shown when the channel has no tab, or when CheckLast10Lines rejects the text
        // against the pane's last ten lines.
        if (!pane || !CheckLast10Lines(lastLines(*pane, 10), text))
            return;
        QTextCharFormat format;
        format.setForeground(colourOf(colour));
        QTextCursor cursor(pane->document());
        // The oldest line goes and the new one comes as one change of the document: its size
        // stays, so the pane is not scrolled (a copy of the whole window) twice a line, only
        // repainted once the event loop gets there.
        cursor.beginEditBlock();
        // Trims from the top: moving to Start and then to NextBlock with the anchor kept selects
        // the first line and its line break. The trim runs before the insert, so at 201 lines one
        // goes, leaving 200, and the new line makes 201 again.
        while (lineCount(*pane) > MaxPaneLines) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        // The first line goes into the empty document's one block. Every later line gets a new
        // block first, so no blank line leads the pane.
        const bool empty = pane->document()->isEmpty();
        cursor.movePosition(QTextCursor::End);
        if (!empty)
            cursor.insertBlock();
        // insertText takes the text as it is: no markup is read from it.
        cursor.insertText(text, format);
        cursor.endEditBlock();
        // The pane is scrolled to its last line directly. It never takes the focus for it: the
        // focus and the command line's selection stay where the user left them (also while
        // the window is in the background), and a focus change at every line would lay the
        // pane out at every line.
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    });
}

// Returns all lines of a pane, oldest first, by asking lastLines for as many lines as the pane
// holds.
QStringList ChatTab::paneLines(const QPlainTextEdit &pane) { return lastLines(pane, lineCount(pane)); }

QStringList ChatTab::paneLines(const QString &channel, int tag) const
{
    const QPlainTextEdit *pane = FindRichEdit(channel, tag);
    // Empty when the channel has no tab or no pane with that tag.
    return pane ? paneLines(*pane) : QStringList();
}

QStringList ChatTab::nicks(const QString &channel) const
{
    const NickRoster *roster = session_.channels().findRoster(channel);
    // Empty when the session has no roster for the channel.
    return roster ? roster->nicks() : QStringList();
}

QString ChatTab::channelAt(int index) const { return session_.channels().channelAt(index); }

void ChatTab::ircClientJoin(const IrcUser &user, const QString &channel)
{
    guarded("ircClientJoin", [&] {
        // A join without a user or a channel shows nothing.
        if (user.isEmpty() || channel.isEmpty())
            return;
        AddLineToDisplay(channel, QStringLiteral("*** ") + user.nick + QStringLiteral(" has joined ") + channel, SystemPane,
                         Green);
    });
}

void ChatTab::ircClientJoined(const QString &channel)
{
    guarded("ircClient", [&] {
        if (!channel.isEmpty())
            AddLineToDisplay(channel, QStringLiteral("*** Joined channel ") + channel, SystemPane, Green);
    });
}

void ChatTab::ircClientMessage(const IrcUser &user, const QString &channel, const QString &content)
{
    guarded("ircClientMessage", [&] {
        if (user.isEmpty())
            return;
        // The check works on a copy of the content, and the line shows that copy afterwards. A
        // message that fails the check or names no channel is dropped.
        QString shown = content;
        if (!session_.messagePasses(shown) || channel.isEmpty())
            return;
        AddLineToDisplay(channel, QStringLiteral("<%1> %2").arg(user.nick, shown), MessagePane, Black);
    });
}

void ChatTab::ircClientPart(const IrcUser &user, const QString &channel, const QString &)
{
    guarded("ircClientPart", [&] {
        // Our own part after "Leave" comes when the tab is gone already.
        if (user.isEmpty() || channel.isEmpty() || !session_.channels().hasTab(channel))
            return;
        AddLineToDisplay(channel, QStringLiteral("*** ") + user.nick + QStringLiteral(" has left ") + channel, SystemPane,
                         Blue);
    });
}

void ChatTab::ircClientQuit(const QString &nick, const QStringList &channels)
{
    guarded("ircClientQuit", [&] {
        // Adds one line to each channel listed for the quitting nick. A channel without a tab is
        // skipped inside AddLineToDisplay.
        for (const QString &channel : channels)
            AddLineToDisplay(channel, QStringLiteral("*** ") + nick + QStringLiteral(" has quit IRC"), SystemPane, Blue);
    });
}

void ChatTab::btnJoinChatChannelClick()
{
    guarded("btnJoinChatChannelClick", [&] {
        // Nothing happens unless the chooser closes accepted, either by OK or by a click on a
        // name.
        if (prompter_.runModal(*dlgChatChannels_) != QDialog::Accepted)
            return;
        // The name goes through asciiLower and gets a leading # when it has none. An accepted
        // dialog with nothing selected does nothing.
        QString name = asciiLower(dlgChatChannels_->selectedChannel());
        if (name.isEmpty())
            return;
        if (!name.startsWith(QLatin1Char('#')))
            name.prepend(QLatin1Char('#'));
        // The tab is opened before the join is sent, so the join lines that come back already find
        // the channel's panes.
        AddNewChannelTabSheet(name);
        session_.client().join(name);
    });
}

void ChatTab::btnLeaveChatChannelClick()
{
    guarded("btnLeaveChatChannelClick", [&] {
        // The index is -1 when no tab is open.
        const int index = PageControlChat->currentIndex();
        if (index < 0)
            return;
        // The name is read before closeTab, because after it the index belongs to another tab or
        // to none. The flag keeps the tab switch that follows from reaching PageControlChatChange.
        const QScopedValueRollback<bool> changing(changingTabs_, true);
        session_.client().part(channelAt(index));
        session_.channels().closeTab(index);
    });
}

void ChatTab::PageControlChatChange(int index)
{
    guarded("PageControlChatChange", [&] {
        // Only the user's own tab choices reach the session's current channel.
        if (changingTabs_ || index < 0)
            return;
        session_.channels().setCurrentChannel(channelAt(index));
    });
}

void ChatTab::editCommandKeyPress()
{
    // When the command fails, the text stays in the line so it can be corrected and sent again.
    if (runCommandLine(editCommand->text()))
        editCommand->clear();
}

bool ChatTab::runCommandLine(const QString &text)
{
    return guarded("editCommandKeyPress", [&] {
        const ChatCommandLine command = parseChatCommandLine(text);
        IrcClient &client = session_.client();
        const QString current = session_.currentChannel();
        // None and a failed Message return false and leave the text in place. Quit and Raw return
        // what the client reports.
        switch (command.kind) {
        case ChatCommandLine::Kind::None:
            return false;
        case ChatCommandLine::Kind::Message:
            if (!client.say(command.target, command.text))
                return false;
            // The sent message is echoed into the current channel's message pane.
            AddLineToDisplay(current, QStringLiteral("Message to <%1> %2").arg(command.target, command.text), MessagePane,
                             Black);
            return true;
        case ChatCommandLine::Kind::Quit:
            return client.quit(command.text);
        case ChatCommandLine::Kind::Raw:
            return client.sendRaw(command.text);
        case ChatCommandLine::Kind::Say:
            break;
        }
        // Plain text goes to the session's current channel, and the result of sayToChannel decides
        // whether the line is cleared.
        if (!current.isEmpty())
            return session_.sayToChannel(current, command.text);
        // No channel to talk to: say so where the user looks.
        const int index = PageControlChat->currentIndex();
        if (index >= 0)
            AddLineToDisplay(channelAt(index), QStringLiteral("*** No current channel"), SystemPane, Black);
        // Returns true even when no tab exists to show the notice, so the text is cleared.
        return true;
    });
}
