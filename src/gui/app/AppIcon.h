#pragma once

#include <QIcon>

// The program's icon: the shipped one (data/icons/cadenzo.png, or the installed theme icon),
// else a drawn one, so the tray always has an icon.
QIcon appIcon();
