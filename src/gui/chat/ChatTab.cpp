#include "gui/chat/ChatTab.h"

#include "chat/ChatSession.h"
#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "gui/chat/ChatChannelsDialog.h"

#include "chat/ChatFilters.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {
const char *const PaneTag = "paneTag";

QPlainTextEdit *newPane(int tag, QWidget *parent)
{
    auto *pane = new QPlainTextEdit(parent);
    pane->setReadOnly(true);
    // Nothing is undone in a pane: an undo history would keep every line ever shown.
    pane->setUndoRedoEnabled(false);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setProperty(PaneTag, tag);
    pane->setObjectName(tag == ChatSession::SystemPane ? QStringLiteral("SystemPane") : QStringLiteral("MessagePane"));
    return pane;
}

// Colours come as blue-green-red values.
QColor colourOf(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// The lines of `pane` from the `count`-th last to the last.
QStringList lastLines(const QPlainTextEdit &pane, int count)
{
    const QTextDocument &document = *pane.document();
    QStringList lines;
    if (document.isEmpty())
        return lines;
    for (QTextBlock block = document.lastBlock(); block.isValid() && lines.size() < count; block = block.previous())
        lines.prepend(block.text());
    return lines;
}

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

    dlgChatChannels_->setChannels(session_.channelList());
    connect(&session_, &ChatSession::channelListChanged, dlgChatChannels_, &TdlgChatChannels::setChannels);
    connect(&session_, &ChatSession::displayLine, this, &ChatTab::AddLineToDisplay);
    connect(&session_, &ChatSession::memoLine, MemoChat, &QPlainTextEdit::appendPlainText);
    connect(&session_, &ChatSession::notice, this, [this](const QString &text) { prompter_.message(text); });
    connect(&session_, &ChatSession::channelTabWanted, this, &ChatTab::AddNewChannelTabSheet);
    connect(&session_, &ChatSession::saidToChannel, this,
            [this](const QString &channel, const QString &nick, const QString &text) {
                AddLineToDisplay(channel, QStringLiteral("<%1> %2").arg(nick, text), ChatSession::MessagePane,
                                 ChatSession::Black);
            });

    IrcClient &client = session_.client();
    connect(&client, &IrcClient::userJoined, this, &ChatTab::ircClientJoin);
    connect(&client, &IrcClient::joined, this, &ChatTab::ircClientJoined);
    connect(&client, &IrcClient::message, this, &ChatTab::ircClientMessage);
    connect(&client, &IrcClient::userParted, this, &ChatTab::ircClientPart);
    connect(&client, &IrcClient::userQuit, this, &ChatTab::ircClientQuit);
    connect(&client, &IrcClient::system, this, &ChatTab::ircClientSystem);

    connect(btnJoinChatChannel, &QPushButton::clicked, this, &ChatTab::btnJoinChatChannelClick);
    connect(btnLeaveChatChannel, &QPushButton::clicked, this, &ChatTab::btnLeaveChatChannelClick);
    connect(editCommand, &QLineEdit::returnPressed, this, &ChatTab::editCommandKeyPress);
    connect(PageControlChat, &QTabWidget::currentChanged, this, &ChatTab::PageControlChatChange);
}

ChatTab::~ChatTab() = default;

void ChatTab::AddNewChannelTabSheet(const QString &channel)
{
    guarded("AddNewChannelTabSheet", [&] {
        const QScopedValueRollback<bool> changing(changingTabs_, true);
        auto *sheet = new QWidget;
        auto *panes = new QSplitter(Qt::Vertical);
        panes->addWidget(newPane(ChatSession::SystemPane, panes));
        auto *nickList = new QListWidget;
        nickList->setObjectName(QStringLiteral("NickList"));
        nickList->setSortingEnabled(true);
        // Every nick is one line of text: with one size for all, a join or a quit in a channel
        // of thousands does not measure every name again.
        nickList->setUniformItemSizes(true);
        panes->addWidget(newPane(ChatSession::MessagePane, panes));
        panes->setStretchFactor(1, 3);
        auto *splitter = new QSplitter(Qt::Horizontal, sheet);
        splitter->addWidget(panes);
        splitter->addWidget(nickList);
        splitter->setStretchFactor(0, 4);
        auto *layout = new QHBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(splitter);
        // The caption shows the name as it is (no "&" shortcut).
        QString caption = channel;
        const int index = PageControlChat->addTab(sheet, caption.replace(QLatin1Char('&'), QLatin1String("&&")));
        PageControlChat->setCurrentIndex(index);
    });
}

QListWidget *ChatTab::FindListBox(const QString &channel) const
{
    return guarded("FindListBox", [&]() -> QListWidget * {
        for (int i = 0; i < PageControlChat->count(); ++i) {
            if (channelAt(i) != channel)
                continue;
            if (auto *list = PageControlChat->widget(i)->findChild<QListWidget *>())
                return list;
        }
        return nullptr;
    });
}

QPlainTextEdit *ChatTab::FindRichEdit(const QString &channel, int tag) const
{
    return guarded("FindRichEdit", [&]() -> QPlainTextEdit * {
        for (int i = 0; i < PageControlChat->count(); ++i) {
            if (channelAt(i) != channel)
                continue;
            const auto panes = PageControlChat->widget(i)->findChildren<QPlainTextEdit *>();
            for (QPlainTextEdit *pane : panes) {
                if (pane->property(PaneTag).toInt() == tag)
                    return pane;
            }
        }
        return nullptr;
    });
}

void ChatTab::AddLineToDisplay(const QString &channel, const QString &text, int tag, quint32 colour)
{
    guarded("AddLineToDisplay", [&] {
        QPlainTextEdit *pane = FindRichEdit(channel, tag);
        if (!pane || !CheckLast10Lines(lastLines(*pane, 10), text))
            return;
        QTextCharFormat format;
        format.setForeground(colourOf(colour));
        QTextCursor cursor(pane->document());
        while (lineCount(*pane) > MaxPaneLines) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        const int selectionStart = editCommand->selectionStart();
        const qsizetype selectionLength = editCommand->selectedText().size();
        const int cursorPosition = editCommand->cursorPosition();
        QWidget *focused = QApplication::focusWidget();
        const bool onShow = isVisible() && channel == session_.CurrentChannel();
        if (onShow)
            pane->setFocus();
        const bool empty = pane->document()->isEmpty();
        cursor.movePosition(QTextCursor::End);
        if (!empty)
            cursor.insertBlock();
        // insertText takes the text as it is: no markup is read from it.
        cursor.insertText(text, format);
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        if (onShow && focused)
            focused->setFocus();
        if (selectionStart >= 0 && selectionLength > 0)
            editCommand->setSelection(selectionStart, int(selectionLength));
        else
            editCommand->setCursorPosition(cursorPosition);
    });
}

QStringList ChatTab::paneLines(const QPlainTextEdit &pane) { return lastLines(pane, lineCount(pane)); }

QStringList ChatTab::paneLines(const QString &channel, int tag) const
{
    const QPlainTextEdit *pane = FindRichEdit(channel, tag);
    return pane ? paneLines(*pane) : QStringList();
}

QStringList ChatTab::nicks(const QString &channel) const
{
    QStringList names;
    if (const QListWidget *list = FindListBox(channel)) {
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
    }
    return names;
}

QString ChatTab::channelAt(int index) const
{
    return PageControlChat->tabText(index).replace(QLatin1String("&&"), QLatin1String("&"));
}

QListWidget &ChatTab::nickListOf(const QString &channel) const
{
    QListWidget *list = FindListBox(channel);
    if (!list)
        throw Failure(QStringLiteral("no tab for channel ") + channel);
    return *list;
}

bool ChatTab::removeNick(QListWidget &list, const QString &nick)
{
    const QList<QListWidgetItem *> found = list.findItems(nick, Qt::MatchFixedString);
    if (found.isEmpty())
        return false;
    delete found.first();
    return true;
}

void ChatTab::ircClientJoin(const IrcUser &user, const QString &channel)
{
    guarded("ircClientJoin", [&] {
        if (user.isEmpty() || channel.isEmpty())
            return;
        AddLineToDisplay(channel, QStringLiteral("*** ") + user.nick + QStringLiteral(" has joined ") + channel,
                         ChatSession::SystemPane, ChatSession::Green);
        nickListOf(channel).addItem(user.nick);
    });
}

void ChatTab::ircClientJoined(const QString &channel)
{
    guarded("ircClient", [&] {
        if (channel.isEmpty())
            return;
        session_.setCurrentChannel(channel);
        // The names reply that follows lists everyone again (also ourselves after a new sign-on).
        if (QListWidget *list = FindListBox(channel))
            list->clear();
        AddLineToDisplay(channel, QStringLiteral("*** Joined channel ") + channel, ChatSession::SystemPane,
                         ChatSession::Green);
    });
}

void ChatTab::ircClientMessage(const IrcUser &user, const QString &channel, const QString &content)
{
    guarded("ircClientMessage", [&] {
        if (user.isEmpty())
            return;
        QString shown = content;
        if (!session_.messagePasses(shown) || channel.isEmpty())
            return;
        AddLineToDisplay(channel, QStringLiteral("<%1> %2").arg(user.nick, shown), ChatSession::MessagePane,
                         ChatSession::Black);
    });
}

void ChatTab::ircClientPart(const IrcUser &user, const QString &channel, const QString &)
{
    guarded("ircClientPart", [&] {
        // Our own part after "Leave" comes when the tab is gone already.
        if (user.isEmpty() || channel.isEmpty() || !FindListBox(channel))
            return;
        AddLineToDisplay(channel, QStringLiteral("*** ") + user.nick + QStringLiteral(" has left ") + channel,
                         ChatSession::SystemPane, ChatSession::Blue);
        QListWidget &list = nickListOf(channel);
        removeNick(list, user.nick);
        removeNick(list, QLatin1Char('@') + user.nick);
    });
}

void ChatTab::ircClientQuit(const IrcUser &user)
{
    guarded("ircClientQuit", [&] {
        if (user.isEmpty())
            return;
        for (const QString &entry : {user.nick, QLatin1Char('@') + user.nick}) {
            for (int i = 0; i < PageControlChat->count(); ++i) {
                auto *list = PageControlChat->widget(i)->findChild<QListWidget *>();
                if (list && removeNick(*list, entry)) {
                    const QString channel = channelAt(i);
                    AddLineToDisplay(channel, QStringLiteral("*** ") + user.nick + QStringLiteral(" has quit IRC"),
                                     ChatSession::SystemPane, ChatSession::Blue);
                }
            }
        }
    });
}

void ChatTab::ircClientSystem(const IrcUser &, const QString &command, const QString &content)
{
    guarded("ircClientSystem", [&] {
        if (command != QLatin1String("NAMES") || content.contains(QLatin1String("End of /NAMES list")))
            return;
        // "#channel :name name ...": the names go to the list of the channel the reply names.
        const qsizetype colon = content.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return;
        QListWidget &list = nickListOf(content.left(colon).trimmed());
        // A big channel sends thousands of names: look each up in a set, not in the list.
        QSet<QString> listed;
        listed.reserve(list.count());
        for (int i = 0; i < list.count(); ++i)
            listed.insert(list.item(i)->text());
        QStringList added;
        const QStringList names = content.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            if (!listed.contains(name)) {
                listed.insert(name);
                added << name;
            }
        }
        list.addItems(added);
    });
}

void ChatTab::btnJoinChatChannelClick()
{
    guarded("btnJoinChatChannelClick", [&] {
        if (prompter_.runModal(*dlgChatChannels_) != QDialog::Accepted)
            return;
        QString name = asciiLower(dlgChatChannels_->selectedChannel());
        if (name.isEmpty())
            return;
        if (!name.startsWith(QLatin1Char('#')))
            name.prepend(QLatin1Char('#'));
        AddNewChannelTabSheet(name);
        session_.client().join(name);
    });
}

void ChatTab::btnLeaveChatChannelClick()
{
    guarded("btnLeaveChatChannelClick", [&] {
        const int index = PageControlChat->currentIndex();
        if (index < 0)
            return;
        const QScopedValueRollback<bool> changing(changingTabs_, true);
        session_.client().part(channelAt(index));
        delete PageControlChat->widget(index);
    });
}

void ChatTab::PageControlChatChange(int index)
{
    guarded("PageControlChatChange", [&] {
        if (changingTabs_ || index < 0)
            return;
        session_.setCurrentChannel(channelAt(index));
    });
}

void ChatTab::editCommandKeyPress()
{
    if (runCommandLine(editCommand->text()))
        editCommand->clear();
}

bool ChatTab::runCommandLine(const QString &text)
{
    return guarded("editCommandKeyPress", [&] {
        if (text.isEmpty())
            return false;
        IrcClient &client = session_.client();
        const QString current = session_.CurrentChannel();
        if (text.startsWith(QLatin1Char('/'))) {
            const QString command = tokenizer_.SetTokenText(text);
            if (command == QLatin1String("/msg")) {
                const QString target = tokenizer_.NextToken();
                const QString message = tokenizer_.RestOfText();
                if (!client.say(target, message))
                    return false;
                AddLineToDisplay(current, QStringLiteral("Message to <%1> %2").arg(target, message),
                                 ChatSession::MessagePane, ChatSession::Black);
                return true;
            }
            if (command == QLatin1String("/quit"))
                return client.quit(tokenizer_.RestOfText());
            return client.sendRaw(text.mid(1));
        }
        if (!current.isEmpty())
            return session_.sayToChannel(current, text);
        // No channel to talk to: say so where the user looks.
        const int index = PageControlChat->currentIndex();
        if (index >= 0) {
            AddLineToDisplay(channelAt(index),
                             QStringLiteral("*** No current channel"), ChatSession::SystemPane, ChatSession::Black);
        }
        return true;
    });
}
