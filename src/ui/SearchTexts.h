#pragma once

#include <QString>

// Words both searches (the peer search and the web search) say alike, kept in one place so the
// two never drift apart. Like the other message boxes of the program they are not in the
// language files.
namespace SearchTexts {
inline QString emptyQuery() { return QStringLiteral("You must enter a search string!"); }
} // namespace SearchTexts
