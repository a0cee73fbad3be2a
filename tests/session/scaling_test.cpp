#include "session/RdpConversionMethods.h"
#include "session/RdpScaleMethods.h"

#include <QDebug>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

QT_BEGIN_NAMESPACE
// Readable failures for the QPoint/QRect/QRectF results held in QVariants.
void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}
QT_END_NAMESPACE

namespace {

TEST(ScaleTableTest, NineSteps)
{
    struct Row {
        double factor;
        double storedValue;
        const char* label;
    };
    const Row rows[] = {
        {2.0, 2.0, "0.5x"},        {1.75, 1.75, "0.57x"},      {1.5, 1.5, "0.67x"},
        {1.25, 1.25, "0.8x"},      {1.0, 1.0, "1x"},           {0.8, 0.8, "1.25x"},
        {2.0 / 3.0, 0.67, "1.5x"}, {4.0 / 7.0, 0.57, "1.75x"}, {0.5, 0.5, "2x"},
    };
    ASSERT_EQ(numberOfScalingFactors(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        EXPECT_EQ(scalingFactorAt(i), row.factor);
        EXPECT_EQ(identifierStringAt(i), QLatin1String(row.label));
        EXPECT_EQ(indexOfScalingFactor(row.factor), i);
        EXPECT_EQ(storedValueForScalingFactor(row.factor), row.storedValue);
        EXPECT_EQ(scalingFactorForStoredValue(row.storedValue), row.factor);
    }
}

TEST(ScaleTableTest, ValuesOutsideTheTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(scalingFactorAt(9), 1.0);
    EXPECT_EQ(scalingFactorAt(-1), 1.0);
    EXPECT_TRUE(identifierStringAt(9).isNull());
    EXPECT_TRUE(identifierStringAt(-1).isNull());
    // Only the exact double 2/3 is the sixth step; its two-decimal form is a
    // stored value, not a factor, and the other way round.
    EXPECT_EQ(indexOfScalingFactor(0.67), 9);
    EXPECT_EQ(indexOfScalingFactor(nan), 9);
    EXPECT_EQ(scalingFactorForStoredValue(2.0 / 3.0), 1.0);
    EXPECT_EQ(scalingFactorForStoredValue(0.3), 1.0);
    EXPECT_EQ(scalingFactorForStoredValue(nan), 1.0);
    EXPECT_EQ(storedValueForScalingFactor(0.67), 1.0);
    EXPECT_EQ(storedValueForScalingFactor(0.3), 1.0);
}

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = _getVirtualScreenGeometry;
        _getVirtualScreenGeometry = [] { return QRect(100, 50, 1920, 960); };
    }
    void TearDown() override { _getVirtualScreenGeometry = saved; }

    std::function<QRect()> saved;
};

QRect edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST_F(ConversionTest, Examples)
{
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QRect square = edges(3, 4, 12, 13);
    const QRectF fractional(0.1, 0.2, 0.3, 0.4);

    struct Case {
        const char* what;
        QVariant actual;
        QVariant expected;
    };
    const Case cases[] = {
        // Inward and outward rounding.
        {"fit 0..99 at 2/3 keeps 66 pixels", fitToRdp(edges(0, 0, 99, 99), false, 2.0 / 3.0), edges(0, 0, 65, 65)},
        {"cover 0..65 at 1.5", coverFromRdp(edges(0, 0, 65, 65), false, 1.5), edges(0, 0, 100, 100)},
        {"cover reaches one remote pixel further at 2.0", coverFromRdp(edges(0, 0, 10, 10), false, 2.0),
         edges(0, 0, 23, 23)},
        {"fit of a pixel holding no whole remote pixel is empty", fitToRdp(edges(1, 1, 1, 1), false, 0.5),
         edges(1, 1, 0, 0)},
        {"fit rounds the left edge up", fitToRdp(edges(1, 3, 4, 6), false, 0.5), edges(1, 2, 1, 2)},
        {"point at 0.5 rounds towards minus infinity", globalToRdp(QPoint(-1, -1), false, 0.5), QPoint(-1, -1)},
        {"point at 2.0", globalToRdp(QPoint(3, 3), false, 2.0), QPoint(6, 6)},
        {"point from remote at 0.5", globalFromRdp(QPoint(7, -7), false, 0.5), QPoint(3, -4)},
        {"scaled edges", scaleFromRdp(QRectF(1, 2, 3, 4), 1.5), QRectF(1.5, 3, 4.5, 6)},

        // The origin goes before scaling on the way to remote pixels and
        // after it on the way back.
        {"point to remote with origin", globalToRdp(QPoint(110, 60), true, 0.5), QPoint(5, 5)},
        {"point from remote with origin", globalFromRdp(QPoint(10, 10), true, 0.5), QPoint(105, 55)},
        {"fit with origin", fitToRdp(edges(100, 50, 199, 149), true, 0.5), edges(0, 0, 49, 49)},
        {"cover with origin", coverFromRdp(edges(0, 0, 9, 9), true, 2.0), edges(100, 50, 121, 71)},

        // Factor 1.0: nothing but the origin changes anything.
        {"point at 1.0", globalToRdp(QPoint(7, -3), false, 1.0), QPoint(7, -3)},
        {"point at 1.0 with origin", globalToRdp(QPoint(107, 53), true, 1.0), QPoint(7, 3)},
        {"point from remote at 1.0 with origin", globalFromRdp(QPoint(7, 3), true, 1.0), QPoint(107, 53)},
        {"fit at 1.0", fitToRdp(square, false, 1.0), square},
        {"fit at 1.0 with origin", fitToRdp(square, true, 1.0), square.translated(-100, -50)},
        {"cover at 1.0 with origin", coverFromRdp(square, true, 1.0), square.translated(100, 50)},
        {"scale at 1.0", scaleFromRdp(fractional, 1.0), fractional},

        // A factor that cannot be right counts as 1.0.
        {"NaN", globalToRdp(QPoint(3, 3), false, nan), QPoint(3, 3)},
        {"infinity", fitToRdp(square, false, inf), square},
        {"zero", coverFromRdp(square, false, 0.0), square},
        {"negative", globalFromRdp(QPoint(3, 3), false, -2.0), QPoint(3, 3)},
        {"negative with origin", fitToRdp(square, true, -0.5), square.translated(-100, -50)},
        {"scale by NaN", scaleFromRdp(fractional, nan), fractional},

        // Results beyond the int range are clamped to it.
        {"point at 2.0 at the int limits", globalToRdp(QPoint(intMax, intMin), false, 2.0), QPoint(intMax, intMin)},
        {"point past the limit after the origin", globalToRdp(QPoint(intMin, intMin), true, 1.0),
         QPoint(intMin, intMin)},
        {"huge factor", globalToRdp(QPoint(1, -1), false, 1e300), QPoint(intMax, intMin)},
        {"cover of the whole int range", coverFromRdp(edges(0, 0, intMax, intMax), true, 3.0),
         edges(100, 50, intMax, intMax)},
        {"fit of the whole int range", fitToRdp(edges(intMin, intMin, intMax - 1, intMax - 1), false, 2.0),
         edges(intMin, intMin, intMax, intMax)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.actual, c.expected);
    }
}

}  // namespace
