#pragma once

// The application's top-level widgets of one class, in Qt's order.

#include <QApplication>
#include <QWidget>

#include <vector>

namespace TestSupport {

template <class Widget>
std::vector<Widget*> topLevelWidgetsOf()
{
    std::vector<Widget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* const match = qobject_cast<Widget*>(widget))
            found.push_back(match);
    }
    return found;
}

}  // namespace TestSupport
