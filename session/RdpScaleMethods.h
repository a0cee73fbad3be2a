#pragma once

#include <QString>

// The session's zoom steps. A scaling factor is remote pixels per local pixel,
// so factor 2.0 shows the remote desktop at half size ("0.5x").

int numberOfScalingFactors();
// 1.0 for an index outside the table.
double scalingFactorAt(int index);
// The zoom label ("2x"); a null string for an index outside the table.
QString identifierStringAt(int index);
// Exact comparison: only a factor taken from the table is found; otherwise
// numberOfScalingFactors().
int indexOfScalingFactor(double factor);
// The preferences hold two-decimal forms of 2/3 and 4/7; these map a stored
// number back to its factor and a factor to the number stored for it. Both
// answer 1.0 for anything outside the table.
double scalingFactorForStoredValue(double value);
double storedValueForScalingFactor(double factor);
