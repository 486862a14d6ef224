/*
 * Returns the program icon in three tiers: a PNG under the data folder when that file exists, else
 * the theme icon "cadenzo", else a pixmap painted at run time, so a usable icon comes back even
 * with no file or theme.
 */
#include "gui/app/AppIcon.h"

#include "core/ProgramFolder.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace {
// Paints a rounded square, an ellipse and two bars onto a transparent 64 by 64 pixmap, with
// antialiasing to smooth the curved edges.
QIcon drawnIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(2, 2, 60, 60, 12, 12);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(24, 46), 9, 7);
    painter.drawRect(30, 14, 5, 32);
    painter.drawRect(30, 14, 18, 6);
    return QIcon(pixmap);
}
} // namespace

QIcon appIcon()
{
    const QString shipped = ProgramFolder::dataFolder() + QStringLiteral("/icons/cadenzo.png");
    if (QFileInfo::exists(shipped))
        return QIcon(shipped);
    return QIcon::fromTheme(QStringLiteral("cadenzo"), drawnIcon());
}
