#pragma once

#include <QString>

#include <functional>

// The text of a text id in the chosen language, for parts that show language texts without
// knowing the language files. Empty while no language is set: the parts then show their English.
using Translate = std::function<QString(int id)>;

// Text `id` through `translate`, or `english` while there is none.
inline QString translatedOr(const Translate &translate, int id, const char *english)
{
    return translate ? translate(id) : QString::fromLatin1(english);
}
