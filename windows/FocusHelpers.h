#pragma once

class QAbstractItemView;
class QWidget;

// Keyboard navigation in the panels. Each helper moves the focus (and, for
// views, the current index) when it can and says whether it did; a hidden or
// disabled widget or view is never focused.

bool tryWidget(QWidget* widget);
// The current row's item in `column`, when that lies right of the current one.
bool tryNextItem(QAbstractItemView* view, int column);
// The current row's item in `column`, when that lies left of the current one.
bool tryPreviousItem(QAbstractItemView* view, int column);
bool tryFirstRow(QAbstractItemView* view, int column);
bool tryNextRow(QAbstractItemView* view, int column);
bool tryPreviousRow(QAbstractItemView* view, int column);
bool tryLastRow(QAbstractItemView* view, int column);
