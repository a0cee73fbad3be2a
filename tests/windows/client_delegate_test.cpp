/*
 * Checks how a client record becomes the text of a table row, how much room the delegate asks for
 * that text, and which pixels it paints. The text tests call clientDisplay directly and compare
 * its markup, once also after QTextDocument has rendered it. The other tests share a fixture that
 * holds a model with three clients and a delegate reading records from it. Painting is judged by
 * drawing into a QImage of a known colour and then scanning the pixels, so no expected picture is
 * needed and the font matters little.
 */
#include "windows/RdpClientDelegate.h"
#include "windows/RdpClientModel.h"

#include "tests/windows/ClientRecords.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>

#include <gtest/gtest.h>

using TestSupport::participant;

namespace {

// Takes the name second, while participant() takes id, role and status, so the name is set on the
// finished record.
RdpClient named(const QString& id, const QString& name, const QString& role, const QString& status)
{
    RdpClient client = participant(id, role, status);
    client.name = name;
    return client;
}

TEST(ClientDisplayTest, NameThenMeRoleAndStatusLabels)
{
    struct Case {
        const char* what;
        RdpClient client;
        QString text;
    };
    // The row whose id equals this one is the user's own and gets "me" as its first label; the
    // cases with id c2 are other people.
    const QString me = QStringLiteral("c1");
    // The expected markup keeps its <br/> even when no label follows. The name "%2 %1" would come
    // out altered if it were put in first and a later QString::arg call then filled the markers
    // inside it.
    const Case cases[] = {
        {"own row of the owner in control", named("c1", "Ann", "master", "input"),
         "<b><big>Ann</big></b><br/>(me, owner, controlling)"},
        {"own row of a viewer", named("c1", "Ann", "viewer", "viewing"), "<b><big>Ann</big></b><br/>(me)"},
        {"a viewer who is watching has no second line", named("c2", "Bo", "viewer", "viewing"),
         "<b><big>Bo</big></b><br/>"},
        {"moderator in the lobby", named("c2", "Bo", "controller", "lobby"), "<b><big>Bo</big></b><br/>(In Lobby)"},
        {"lobby is a status, not a role", named("c2", "Bo", "lobby", "lobby"), "<b><big>Bo</big></b><br/>(In Lobby)"},
        {"owner before anything was received", named("c2", "Bo", "master", ""), "<b><big>Bo</big></b><br/>(owner)"},
        {"unknown words show nothing", named("c2", "Bo", "guest", "away"), "<b><big>Bo</big></b><br/>"},
        {"markup in a name is text", named("c2", "<b>x</b> & y", "viewer", "viewing"),
         "<b><big>&lt;b&gt;x&lt;/b&gt; &amp; y</big></b><br/>"},
        {"place markers in a name stay", named("c1", "%2 %1", "viewer", "viewing"), "<b><big>%2 %1</big></b><br/>(me)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(clientDisplay(c.client, me), c.text);
    }
}

// The name already contains "&amp;", which has to survive as those five characters: it must be
// escaped once more and not taken for an entity. The status "<i>" is an unknown word, so it adds
// no label and only "(owner)" is left on the second line.
TEST(ClientDisplayTest, ServerTextsRenderAsTheyCame)
{
    QTextDocument document;
    document.setHtml(clientDisplay(named("c2", "<b>x</b> &amp; <img src=\"a\">", "master", "<i>"), "c1"));
    EXPECT_EQ(document.toPlainText(), "<b>x</b> &amp; <img src=\"a\">\n(owner)");
}

// The model orders rows by id, so row 0 is Ann, row 1 is Bo and row 2 is the client whose name is
// 200 letters long. The tests below address the rows by these numbers.
class DelegateTest : public ::testing::Test {
protected:
    DelegateTest()
    {
        model.updateClients({named("c1", "Ann", "master", "input"), named("c2", "Bo", "viewer", "viewing"),
                             named("c3", QString(200, 'W'), "viewer", "viewing")});
    }

    // Passes a default style option, so the results differ only through the row's record and what
    // was set on the delegate.
    int widthOf(int row) const { return delegate.sizeHint(QStyleOptionViewItem(), model.index(row, 0)).width(); }

    RdpClientModel model{{"name"}};
    RdpClientDelegate delegate{QString(), RdpClientModel::ClientRole};
};

TEST_F(DelegateTest, EveryRowIsFiftyPixelsHigh)
{
    QTableView view;
    // With the grid shown, QTableView adds a pixel for the line to each row it sizes, and the rows
    // would come out at 51 instead of 50.
    view.setShowGrid(false);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resizeRowsToContents();
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(view.rowHeight(row), 50) << row;
        EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), model.index(row, 0)).height(), 50) << row;
    }
    // An index without a record behind it gets the same height, so the height does not depend on
    // there being any text.
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()).height(), 50);
}

TEST_F(DelegateTest, WidthFollowsTheText)
{
    const int shortName = widthOf(1);
    // Row 2 has 200 wide letters against the two of "Bo", so a factor of ten leaves ample room for
    // differences between fonts.
    EXPECT_GT(widthOf(2), 10 * shortName);

    // "(me)" widens a row whose name is shorter than it.
    delegate.setMyId("c2");
    EXPECT_GT(widthOf(1), shortName);

    // Nothing to show: the width of an empty document, whatever the reason.
    QStandardItemModel plain(1, 1);
    // This item has text for display but nothing under ClientRole, and the delegate goes by
    // ClientRole alone. The anonymous record below is the other case: it is a real record with a
    // name, but its id is empty.
    plain.setData(plain.index(0, 0), "no record");
    RdpClientModel anonymous({"name"});
    anonymous.updateClients({named("", "Nobody", "viewer", "viewing")});
    const int empty = delegate.sizeHint(QStyleOptionViewItem(), plain.index(0, 0)).width();
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), anonymous.index(0, 0)).width(), empty);
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()).width(), empty);
    EXPECT_LT(empty, shortName);
}

// What the delegate put into one band of an image.
struct Ink {
    bool dark = false;      // black text
    bool light = false;     // white text
    bool untouched = true;  // still the fill colour
};

// Scans the rows from top up to, but not including, bottom. A pixel is dark when its strongest
// channel is below 60 and light when its weakest is above 230. The grey fill at 128 is therefore
// neither, and neither is the highlight (40, 80, 160), whose strongest channel is 160 and weakest
// 40. Only text can set the two flags.
Ink inkIn(const QImage& image, int top, int bottom, QRgb fill)
{
    Ink ink;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ink.untouched = ink.untouched && pixel == fill;
            const int low = qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel)));
            const int high = qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel)));
            ink.dark = ink.dark || high < 60;
            ink.light = ink.light || low > 230;
        }
    }
    return ink;
}

TEST_F(DelegateTest, PaintsTheRowTextInsideItsRectangle)
{
    struct Case {
        const char* what;
        QModelIndex index;
        bool selected;
        bool dark;
        bool light;
    };
    QStandardItemModel plain(1, 1);
    const Case cases[] = {
        {"black text on a plain row", model.index(1, 0), false, true, false},
        {"white text on a selected row", model.index(1, 0), true, false, true},
        {"no record: background only", plain.index(0, 0), false, false, false},
        {"no record, selected: background only", plain.index(0, 0), true, false, false},
    };
    const QRgb fill = qRgb(128, 128, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image(200, 150, QImage::Format_RGB32);
        image.fill(fill);
        QStyleOptionViewItem option;
        // The row is the middle third of the image, so paint that spills over its upper or lower
        // edge lands in a band that is checked below.
        option.rect = QRect(0, 50, 200, 50);
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        if (c.selected) {
            option.state |= QStyle::State_Selected;
        }
        option.showDecorationSelected = true;  // as a table view asks for
        option.palette = QApplication::palette();
        // A fixed highlight keeps the selected background out of both the dark and the light
        // range, whatever palette the desktop has.
        option.palette.setColor(QPalette::Highlight, QColor(40, 80, 160));
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            delegate.paint(&painter, option, c.index);
        }
        const Ink row = inkIn(image, 50, 100, fill);
        EXPECT_EQ(row.dark, c.dark);
        EXPECT_EQ(row.light, c.light);
        // Only the unselected row without a record leaves its band as it was. Selecting that row
        // still fills the background, so the band changes although no text appears in it.
        EXPECT_EQ(row.untouched, !c.selected && !c.dark);
        EXPECT_TRUE(inkIn(image, 0, 50, fill).untouched);
        EXPECT_TRUE(inkIn(image, 100, 150, fill).untouched);
    }
}

// The last column the row's text inked, when it is painted in a row `width`
// pixels wide on a far wider image; -1 for none.
int lastInkedColumn(const RdpClientDelegate& delegate, const QModelIndex& index, int width)
{
    // The image is far wider than the rows painted on it, so text that runs past the row's end
    // shows up instead of being cut off by the image.
    QImage image(1600, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 50);
    option.state = QStyle::State_Enabled;
    option.palette = QApplication::palette();
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
    }
    // Each pixel line is searched only to the right of the best column so far. If the first line
    // ends at column 10, the next starts at 11, and the result is the largest column over all
    // lines. Pixels with a grey value of 128 or more, such as the faint edges of letters, do not
    // count.
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = last + 1; x < image.width(); ++x)
            last = qGray(image.pixel(x, y)) < 128 ? x : last;
    return last;
}

TEST_F(DelegateTest, ANameTooLongForItsRowEndsInAnEllipsisBeforeTheButtons)
{
    const QModelIndex wide = model.index(2, 0);
    const QModelIndex ann = model.index(0, 0);
    // Unshortened, the name would run on well past the row.
    ASSERT_GT(widthOf(2), 1000);
    // Shortened to end within the row, close to its end: the ellipsis.
    int last = lastInkedColumn(delegate, wide, 300);
    // Together the two bounds ask for a last column from 261 to 299: inside the row, but near
    // enough to its end to show that the name was not cut too early.
    EXPECT_LT(last, 300);
    EXPECT_GT(last, 300 - 40);

    // The row that shows the buttons keeps their place free.
    EXPECT_TRUE(delegate.setReservedWidth(wide, 100));
    // The result tells whether the reservation changed, so repeating the same row and width gives
    // false.
    EXPECT_FALSE(delegate.setReservedWidth(wide, 100));
    last = lastInkedColumn(delegate, wide, 300);
    // With 100 of the 300 pixels reserved, the text has to end before column 200.
    EXPECT_LT(last, 200);
    EXPECT_GT(last, 200 - 40);
    // A name that fits is left as it is, also where buttons lie.
    const int shortName = lastInkedColumn(delegate, ann, 300);
    // Reserving for Ann's row takes the reservation away from the wide row, which the last check
    // confirms by finding its text near column 300 again.
    EXPECT_TRUE(delegate.setReservedWidth(ann, 100));
    EXPECT_EQ(lastInkedColumn(delegate, ann, 300), shortName);
    EXPECT_LT(shortName, 200);
    // One row at a time.
    EXPECT_GT(lastInkedColumn(delegate, wide, 300), 300 - 40);
}

}  // namespace
