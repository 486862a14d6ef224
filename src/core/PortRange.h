#pragma once

#include <QString>

#include <optional>

// A run of TCP or UDP ports from `first` to `last`, both included; the empty range (0-0) stands
// for "any port the system chooses".
struct PortRange
{
    quint16 first = 0;
    quint16 last = 0;

    bool isEmpty() const { return first == 0 || last < first; }
    int size() const { return isEmpty() ? 0 : last - first + 1; }
    bool contains(quint16 port) const { return !isEmpty() && port >= first && port <= last; }
    // "12001-12008", or one port "12001".
    QString toString() const;
    // Reads "first-last" or one port; blanks around the numbers are allowed. nullopt for
    // anything else, for port 0 and for a range that runs backwards.
    static std::optional<PortRange> parse(const QString &text);
    // The `count` ports above `port`, cut at 65535.
    static PortRange above(quint16 port, int count);

    friend bool operator==(const PortRange &, const PortRange &) = default;
};
