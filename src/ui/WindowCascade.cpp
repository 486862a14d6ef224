#include "ui/WindowCascade.h"

#include <algorithm>

QPoint WindowCascade::place(const QRect &area, const QSize &size, int slot, int step)
{
    step = std::max(step, 1);
    slot = std::max(slot, 0);
    // A window larger than the area keeps to its top-left corner.
    const int roomX = std::max(0, area.width() - size.width());
    const int roomY = std::max(0, area.height() - size.height());
    const int perRun = roomY / step + 1;
    const int inRun = slot % perRun;
    const int run = slot / perRun;
    // Each new run starts two steps further right, so no corner lands on an earlier one.
    const int x = (inRun * step + run * 2 * step) % (roomX + 1);
    const int y = inRun * step;
    return {area.left() + x, area.top() + y};
}
