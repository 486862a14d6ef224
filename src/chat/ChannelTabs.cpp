/*
 * Keeps the tabs as a vector of channel name plus heap-held NickRoster. Lookups by name are linear
 * and ignore letter case, so "#Music" and "#music" share one tab. Because each roster lives on the
 * heap, a reference from rosterAt stays valid while other tabs open, until its own tab is erased.
 * tabOpened is emitted after the push and tabClosing before the erase, so the index a listener
 * gets is valid when the signal arrives.
 */
#include "chat/ChannelTabs.h"

#include "core/ErrorLog.h"

ChannelTabs::~ChannelTabs() = default;

// at() throws std::out_of_range for a bad index instead of reading past the end.
QString ChannelTabs::channelAt(int index) const { return tabs_.at(size_t(index)).channel; }

NickRoster &ChannelTabs::rosterAt(int index) const { return *tabs_.at(size_t(index)).roster; }

int ChannelTabs::indexOf(const QString &channel) const
{
    for (size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].channel.compare(channel, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

NickRoster *ChannelTabs::findRoster(const QString &channel) const
{
    const int index = indexOf(channel);
    return index < 0 ? nullptr : &rosterAt(index);
}

NickRoster &ChannelTabs::rosterOf(const QString &channel) const
{
    NickRoster *roster = findRoster(channel);
    // This throw is how the single-channel events fail when their channel has no tab.
    if (!roster)
        throw Failure(QStringLiteral("no tab for channel ") + channel);
    return *roster;
}

int ChannelTabs::openTab(const QString &channel)
{
    if (const int there = indexOf(channel); there >= 0)
        return there;
    tabs_.push_back(Tab{channel, std::make_unique<NickRoster>()});
    const int index = count() - 1;
    Q_EMIT tabOpened(index);
    return index;
}

void ChannelTabs::closeTab(int index)
{
    if (index < 0 || index >= count())
        return;
    // Emitted before the erase so listeners can still read the tab at this index; currentChannel_
    // is left unchanged.
    Q_EMIT tabClosing(index);
    tabs_.erase(tabs_.begin() + index);
}

void ChannelTabs::clearRoster(const QString &channel)
{
    if (NickRoster *roster = findRoster(channel))
        roster->clear();
}

void ChannelTabs::addJoinedNick(const QString &channel, const QString &nick) { rosterOf(channel).addNick(nick); }

void ChannelTabs::addListedNicks(const QString &channel, const QStringList &names)
{
    rosterOf(channel).addListedNicks(names);
}

void ChannelTabs::removePartedNick(const QString &channel, const QString &nick)
{
    NickRoster &roster = rosterOf(channel);
    roster.removeNick(nick);
    roster.removeNick(QLatin1Char('@') + nick);
}

QStringList ChannelTabs::removeQuitNick(const QString &nick)
{
    QStringList channels;
    // Plain entries are removed from all tabs before operator entries, so a channel that held both
    // forms appears twice in the result.
    for (const QString &entry : {nick, QLatin1Char('@') + nick}) {
        for (const Tab &tab : tabs_) {
            if (tab.roster->removeNick(entry))
                channels << tab.channel;
        }
    }
    return channels;
}
