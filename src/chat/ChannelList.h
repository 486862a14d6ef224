#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// The channel list fetched from the home site ("channels.txt"). It replaces the stored list only
// when the answer was a success and reads as a list of channel names: an error page, an empty
// answer or anything else keeps the list the user already has.

// The most a channel list may hold; a larger answer is no channel list.
constexpr qsizetype MaxChannelListBytes = 64 * 1024;
constexpr qsizetype MaxChannelNameLength = 50;

// The channel names of `body`, one per line (with or without "#"; blank lines left out), when
// `httpStatus` is a success (2xx, or 0 for a source without status such as a file that was read)
// and every line is a plausible channel name; none otherwise.
std::optional<QStringList> AcceptedChannelList(int httpStatus, const QByteArray &body);
