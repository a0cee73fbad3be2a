#include "session/RdpConversionMethods.h"
#include "session/RdpScreenMethods.h"

#include <gtest/gtest.h>

// Runs on the private Xvfb server of scripts/with-xvfb: one 1920x960 screen.

namespace {

const QRect Screen(0, 0, 1920, 960);

TEST(ScreenTest, Geometry)
{
    EXPECT_EQ(getPrimaryScreenGeometry(), Screen);
    EXPECT_EQ(getVirtualScreenGeometry(), Screen);
    // The conversions take their origin from the virtual screen unless told otherwise.
    EXPECT_EQ(_getVirtualScreenGeometry(), Screen);
}

TEST(ScreenTest, RectangleOnScreen)
{
    const struct {
        QRect rect;
        bool onScreen;
    } cases[] = {
        {QRect(0, 0, 10, 10), true},           {QRect(1919, 959, 100, 100), true},  // one pixel in the corner
        {QRect(-100, -100, 3000, 3000), true}, {QRect(1920, 0, 10, 10), false},
        {QRect(-10, -10, 10, 10), false},      {QRect(5, 5, 0, 0), false},  // no area
        {QRect(5, 5, 0, 10), false},           {QRect(5, 5, -3, 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
                                        << c.rect.height());
        EXPECT_EQ(isRectangleOnScreen(c.rect), c.onScreen);
    }
}

}  // namespace
