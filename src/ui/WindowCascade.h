#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the small windows of one kind (the web downloads) open: one below and right of the
// other by a title bar's height, every one wholly inside the screen's free area. When the next
// step would leave the area at the bottom, the cascade starts again at the top, moved right.
class WindowCascade
{
public:
    static constexpr int DefaultStep = 28;

    // The top-left corner of window number `slot` (0 for the first) of `size` in `area`.
    static QPoint place(const QRect &area, const QSize &size, int slot, int step = DefaultStep);
};
