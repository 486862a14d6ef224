#include "gui/app/WindowPlacement.h"

#include <algorithm>

namespace {
// How much of the title bar must lie on a screen for the mouse to grab it.
constexpr int GripWidth = 100;
constexpr int TitleBarHeight = 20;
} // namespace

QRect WindowPlacement::onScreen(const QRect &frame, const QList<QRect> &screens, const QRect &primary)
{
    const QRect titleBar(frame.topLeft(), QSize(frame.width(), std::min(TitleBarHeight, frame.height())));
    const int grip = std::min(GripWidth, frame.width());
    for (const QRect &screen : screens) {
        const QRect reachable = screen.intersected(titleBar);
        if (reachable.width() >= grip && reachable.height() == titleBar.height())
            return frame;
    }
    QRect placed(QPoint(), frame.size().boundedTo(primary.size()));
    placed.moveCenter(primary.center());
    return placed;
}
