#pragma once

#include "chat/NickRoster.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

// The chat page's channel tabs as state: which tabs there are, in their order, each with the nick
// list of its channel, and the channel the command line talks to. A channel has one tab at most,
// whatever opens it (a sign-on, Join..., our own join typed on the command line); channel names
// are compared without regard to letter case, as the chat servers compare them. The page shows
// the tabs this holds and follows their signals.
class ChannelTabs : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChannelTabs() override;

    int count() const { return int(tabs_.size()); }
    QString channelAt(int index) const;
    NickRoster &rosterAt(int index) const;
    // The tab of `channel` (in any letter case), -1 when there is none.
    int indexOf(const QString &channel) const;
    bool hasTab(const QString &channel) const { return indexOf(channel) >= 0; }
    // The nick list of the tab of `channel`; none when there is no such tab.
    NickRoster *findRoster(const QString &channel) const;

    // The channel the command line talks to; empty until the first join.
    QString currentChannel() const { return currentChannel_; }
    void setCurrentChannel(const QString &channel) { currentChannel_ = channel; }

    // The index of the tab of `channel`: the one there is, else a new one at the end.
    int openTab(const QString &channel);
    void closeTab(int index);

    // What the client's events do to the nick lists. Those that address one channel fail when it
    // has no tab.
    // Our own join: the names reply that follows lists everyone again.
    void clearRoster(const QString &channel);
    void addJoinedNick(const QString &channel, const QString &nick);
    void addListedNicks(const QString &channel, const QStringList &names);
    // Takes `nick` out of the channel's list, as a plain entry and as an operator.
    void removePartedNick(const QString &channel, const QString &nick);
    // Takes `nick` out of every tab's list, first as a plain entry, then as an operator; the
    // channel of each tab it was taken from, once per entry taken.
    QStringList removeQuitNick(const QString &nick);

Q_SIGNALS:
    void tabOpened(int index);
    // The tab at `index` is about to go.
    void tabClosing(int index);

private:
    struct Tab
    {
        QString channel;
        std::unique_ptr<NickRoster> roster;
    };
    NickRoster &rosterOf(const QString &channel) const;

    std::vector<Tab> tabs_;
    QString currentChannel_;
};
