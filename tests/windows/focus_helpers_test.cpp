/*
 * Drives the focus helpers on a real window that holds a line edit above a three-column table. The
 * test rows name a helper, a starting cell and a target column, and give the expected outcome in
 * three parts: the returned flag, the current cell and the widget that has the focus. Before a
 * helper runs, the model is filled or reused, the starting cell is made current and the focus is
 * put on the line edit, so a focus that ends in the view can only come from the helper.
 */
#include "windows/FocusHelpers.h"

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using ViewHelper = bool (*)(QAbstractItemView*, int);

struct Cell {
    int row;
    int column;
};
// As an index, -1,-1 is invalid. Setting it leaves the view without a current item, and a view
// without one reports the same pair, so None serves both as a start and as an expectation.
constexpr Cell None{-1, -1};

class FocusHelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        edit = new QLineEdit(&window);
        view = new QTableView(&window);
        layout->addWidget(edit);
        layout->addWidget(view);
        view->setModel(&model);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // clear() drops the columns as well, so their number is set again each time. With 0 rows the
    // model still has three columns, and a helper then fails for want of a row alone.
    void fill(int rows)
    {
        model.clear();
        model.setColumnCount(3);
        for (int row = 0; row < rows; ++row) {
            QList<QStandardItem*> items;
            for (int column = 0; column < 3; ++column)
                items << new QStandardItem(QString("%1,%2").arg(row).arg(column));
            model.appendRow(items);
        }
    }

    // The focus goes to the edit last, after the cell is current, so that each call starts with
    // the view unfocused.
    void setCurrent(Cell cell)
    {
        view->setCurrentIndex(model.index(cell.row, cell.column));
        edit->setFocus(Qt::OtherFocusReason);
    }

    Cell current() const { return {view->currentIndex().row(), view->currentIndex().column()}; }

    QWidget window;
    QStandardItemModel model;
    QLineEdit* edit = nullptr;
    QTableView* view = nullptr;
};

TEST_F(FocusHelpersTest, MovesInTheView)
{
    const struct {
        const char* what;
        ViewHelper helper;
        int rows;
        Cell from;
        int column;
        bool moves;
        Cell to;
    } cases[] = {
        {"next item", tryNextItem, 3, {0, 1}, 2, true, {0, 2}},
        {"next item from the target column", tryNextItem, 3, {0, 2}, 2, false, {0, 2}},
        {"next item from beyond the target column", tryNextItem, 3, {1, 2}, 1, false, {1, 2}},
        {"next item beyond the last column", tryNextItem, 3, {0, 0}, 5, false, {0, 0}},
        {"next item without a current item", tryNextItem, 3, None, 1, false, None},
        {"previous item", tryPreviousItem, 3, {1, 2}, 0, true, {1, 0}},
        {"previous item from the target column", tryPreviousItem, 3, {1, 0}, 0, false, {1, 0}},
        {"previous item to a negative column", tryPreviousItem, 3, {1, 1}, -1, false, {1, 1}},
        {"first row", tryFirstRow, 3, {2, 2}, 1, true, {0, 1}},
        {"first row without a current item", tryFirstRow, 3, None, 0, true, {0, 0}},
        {"first row of an empty model", tryFirstRow, 0, None, 0, false, None},
        {"next row", tryNextRow, 3, {1, 1}, 0, true, {2, 0}},
        {"next row from the last row", tryNextRow, 3, {2, 1}, 1, false, {2, 1}},
        {"next row without a current item", tryNextRow, 3, None, 0, false, None},
        {"previous row", tryPreviousRow, 3, {2, 0}, 1, true, {1, 1}},
        {"previous row from the first row", tryPreviousRow, 3, {0, 0}, 0, false, {0, 0}},
        {"last row", tryLastRow, 3, {0, 0}, 2, true, {2, 2}},
        {"last row of an empty model", tryLastRow, 0, None, 0, false, None},
        {"last row beyond the last column", tryLastRow, 3, {0, 0}, 3, false, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill(c.rows);
        setCurrent(c.from);
        EXPECT_EQ(c.helper(view, c.column), c.moves);
        EXPECT_EQ(current().row, c.to.row);
        EXPECT_EQ(current().column, c.to.column);
        // A refused move must leave the focus where it was, not only the current cell. The cast
        // gives both branches one pointer type.
        EXPECT_EQ(window.focusWidget(), c.moves ? static_cast<QWidget*>(view) : edit);
    }
}

TEST_F(FocusHelpersTest, HiddenOrDisabledViewIsNeverFocused)
{
    const ViewHelper helpers[] = {tryNextItem, tryPreviousItem, tryFirstRow, tryNextRow, tryPreviousRow, tryLastRow};
    fill(3);
    for (bool hidden : {true, false}) {
        // One condition at a time: the first pass has the view hidden but enabled, the second
        // visible but disabled.
        view->setVisible(!hidden);
        view->setEnabled(hidden);
        for (ViewHelper helper : helpers) {
            SCOPED_TRACE(hidden ? "hidden" : "disabled");
            setCurrent({1, 1});
            // From 1,1 column 2 lies ahead for tryNextItem and column 0 lies behind for
            // tryPreviousItem. The middle one of three rows leaves the row helpers a target on
            // either side.
            EXPECT_FALSE(helper(view, hidden ? 2 : 0));
            EXPECT_EQ(current().row, 1);
            EXPECT_EQ(current().column, 1);
            EXPECT_EQ(window.focusWidget(), edit);
        }
    }
}

TEST_F(FocusHelpersTest, Widget)
{
    view->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(tryWidget(edit));
    EXPECT_EQ(window.focusWidget(), edit);

    // The view takes the focus back first, so the final check shows that none of the refused calls
    // moved it.
    view->setFocus(Qt::OtherFocusReason);
    edit->setEnabled(false);
    EXPECT_FALSE(tryWidget(edit));
    edit->setEnabled(true);
    edit->hide();
    EXPECT_FALSE(tryWidget(edit));
    EXPECT_FALSE(tryWidget(nullptr));
    EXPECT_EQ(window.focusWidget(), view);
}

}  // namespace
