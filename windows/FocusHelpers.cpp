/*
 * Moves keyboard focus between plain widgets and item views, changing a view's current item along
 * with the focus. Each view helper first checks that the view can take focus, then works out a
 * target index, from the current item or from the view's root, and hands it to focusIndex. An
 * invalid target is refused there before anything changes.
 */
#include "windows/FocusHelpers.h"

#include <QAbstractItemView>
#include <QWidget>

namespace {

bool focusable(const QWidget* widget)
{
    return widget && widget->isVisible() && widget->isEnabled();
}

bool focusIndex(QAbstractItemView* view, const QModelIndex& target)
{
    if (!target.isValid())
        return false;
    // Focus comes first: a view that gains it without a current item may choose one itself, and
    // the target has to win.
    view->setFocus(Qt::OtherFocusReason);
    view->setCurrentIndex(target);
    return true;
}

// Not every model checks its arguments, so negative positions never reach one.
QModelIndex indexAt(const QAbstractItemModel* model, int row, int column, const QModelIndex& parent)
{
    if (!model || row < 0 || column < 0)
        return QModelIndex();
    return model->index(row, column, parent);
}

// The item at (current row + rowOffset, column); invalid without a current item.
QModelIndex besideCurrent(const QAbstractItemView* view, int rowOffset, int column)
{
    // Without a current item, model() is null here, so indexAt returns an invalid index whatever
    // the row works out to.
    const QModelIndex current = view->currentIndex();
    return indexAt(current.model(), current.row() + rowOffset, column, current.parent());
}

QModelIndex rowUnderRoot(const QAbstractItemView* view, int row, int column)
{
    return indexAt(view->model(), row, column, view->rootIndex());
}

int rowsUnderRoot(const QAbstractItemView* view)
{
    const QAbstractItemModel* model = view->model();
    return model ? model->rowCount(view->rootIndex()) : 0;
}

}  // namespace

bool tryWidget(QWidget* widget)
{
    if (!focusable(widget))
        return false;
    widget->setFocus(Qt::OtherFocusReason);
    return true;
}

bool tryNextItem(QAbstractItemView* view, int column)
{
    // Without a current item column() is -1, so column 0 gets past this check; besideCurrent then
    // gives an invalid index and the call still fails.
    if (!focusable(view) || view->currentIndex().column() >= column)
        return false;
    return focusIndex(view, besideCurrent(view, 0, column));
}

bool tryPreviousItem(QAbstractItemView* view, int column)
{
    if (!focusable(view) || view->currentIndex().column() <= column)
        return false;
    return focusIndex(view, besideCurrent(view, 0, column));
}

bool tryFirstRow(QAbstractItemView* view, int column)
{
    if (!focusable(view))
        return false;
    return focusIndex(view, rowUnderRoot(view, 0, column));
}

bool tryNextRow(QAbstractItemView* view, int column)
{
    if (!focusable(view))
        return false;
    return focusIndex(view, besideCurrent(view, 1, column));
}

bool tryPreviousRow(QAbstractItemView* view, int column)
{
    if (!focusable(view))
        return false;
    return focusIndex(view, besideCurrent(view, -1, column));
}

bool tryLastRow(QAbstractItemView* view, int column)
{
    if (!focusable(view))
        return false;
    // An empty view gives row 0 - 1 = -1, which indexAt turns down.
    return focusIndex(view, rowUnderRoot(view, rowsUnderRoot(view) - 1, column));
}
