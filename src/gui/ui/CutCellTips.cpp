/*
 * An event filter that, for a tooltip event on an item view's viewport, shows the hovered cell's
 * display text when that text plus margins and icon is wider than the cell.
 */
#include "gui/ui/CutCellTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

CutCellTips::CutCellTips(QObject *parent) : QObject(parent) {}

int CutCellTips::textWidth(const QWidget &view, const QString &text)
{
    // The item delegate leaves this margin on each side of a cell's text.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    return view.fontMetrics().horizontalAdvance(text) + 2 * margin;
}

bool CutCellTips::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
        return false;
    auto *viewport = static_cast<QWidget *>(watched);
    auto *view = qobject_cast<QAbstractItemView *>(viewport->parentWidget());
    // Only events on a view's own viewport are handled.
    if (!view || view->viewport() != viewport)
        return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = view->indexAt(help->pos());
    if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty())
        return false; // the view shows the model's own tooltip, or hides the last one
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect cell = view->visualRect(index);
    int needed = textWidth(*view, text);
    if (const QVariant icon = index.data(Qt::DecorationRole); icon.isValid() && !icon.isNull())
        needed += view->iconSize().isValid() ? view->iconSize().width() : 16;
    if (text.isEmpty() || needed <= cell.width())
        return false;
    // The cell rectangle hides the tip once the cursor leaves it; returning true keeps the view
    // from handling the event.
    QToolTip::showText(help->globalPos(), text, viewport, cell);
    return true;
}
