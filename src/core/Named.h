#pragma once

#include <QObject>
#include <QString>

// Gives a new control the object name its window addresses it by (tests and captions find
// controls by these names); nullptr leaves it unnamed. Returns the control, so a window can
// make and name it in one expression: named(new QLabel(text, parent), "Label1").
template <typename Control>
Control *named(Control *control, const char *name)
{
    if (name)
        control->setObjectName(QString::fromLatin1(name));
    return control;
}
