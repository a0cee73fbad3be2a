/*
 * Translates between a zoom step's index, exact factor, label and stored number through one
 * constant table. Index lookups share a bounds check, while value lookups scan for an equal
 * double. Nothing here changes state, so calls may come in any order.
 */
#include "session/RdpScaleMethods.h"

#include <array>

namespace {

struct Scale {
    double factor;
    // Differs from factor only for 2/3 and 4/7: a stored 0.67 comes back as 2.0 / 3.0, which
    // indexOfScalingFactor finds at 6.
    double storedValue;
    const char* label;
};

// Ordered from the smallest zoom to the largest; the options panel's slider
// walks this order.
constexpr std::array<Scale, 9> Scales = {{
    {2.0, 2.0, "0.5x"},
    {1.75, 1.75, "0.57x"},
    {1.5, 1.5, "0.67x"},
    {1.25, 1.25, "0.8x"},
    {1.0, 1.0, "1x"},
    {0.8, 0.8, "1.25x"},
    {2.0 / 3.0, 0.67, "1.5x"},
    {4.0 / 7.0, 0.57, "1.75x"},
    {0.5, 0.5, "2x"},
}};

bool inTable(int index)
{
    return index >= 0 && index < static_cast<int>(Scales.size());
}

}  // namespace

int numberOfScalingFactors()
{
    return static_cast<int>(Scales.size());
}

double scalingFactorAt(int index)
{
    return inTable(index) ? Scales[index].factor : 1.0;
}

QString identifierStringAt(int index)
{
    return inTable(index) ? QString::fromLatin1(Scales[index].label) : QString();
}

int indexOfScalingFactor(double factor)
{
    for (int i = 0; i < numberOfScalingFactors(); ++i) {
        if (Scales[i].factor == factor)
            return i;
    }
    // One past the last index, here 9, which scalingFactorAt answers with 1.0.
    return numberOfScalingFactors();
}

double scalingFactorForStoredValue(double value)
{
    for (const Scale& scale : Scales) {
        if (scale.storedValue == value)
            return scale.factor;
    }
    return 1.0;
}

double storedValueForScalingFactor(double factor)
{
    for (const Scale& scale : Scales) {
        if (scale.factor == factor)
            return scale.storedValue;
    }
    return 1.0;
}
