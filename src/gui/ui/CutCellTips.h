#pragma once

#include <QObject>

class QWidget;

// Every list of the program shows the whole text of a cell that its column cuts off as the
// cell's tooltip, so a long path or failure reason can always be read. One filter on the
// application serves every item view; a cell whose model gives a tooltip of its own keeps it.
class CutCellTips : public QObject
{
    Q_OBJECT
public:
    explicit CutCellTips(QObject *parent = nullptr);

    // The width a cell needs to show `text` whole in `view`'s font, margins included.
    static int textWidth(const QWidget &view, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
