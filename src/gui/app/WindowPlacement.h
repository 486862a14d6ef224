#pragma once

#include <QList>
#include <QRect>

// Where the main window's frame goes at start-up. A stored place can lie off every screen (a
// screen was removed, the resolution dropped, a window manager put the title bar above the
// top): such a window could be neither moved nor closed with the mouse.
namespace WindowPlacement {

// `frame` as stored (the frame's top-left corner and the window's size) when its title bar can
// be grabbed on one of the `screens` (their available areas), else the same size, shrunk to fit,
// centred on `primary`.
QRect onScreen(const QRect &frame, const QList<QRect> &screens, const QRect &primary);

} // namespace WindowPlacement
