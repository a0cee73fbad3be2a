#pragma once

// What a 3D-mouse monitor emits, as lines of text a test can compare whole.

#include "session/MagellanMonitor.h"

#include <QObject>

#include <sstream>
#include <string>
#include <vector>

namespace MagellanTest {

inline std::string moveText(short x, short y, short z, short rx, short ry, short rz, ulong period)
{
    std::string text = "move";
    for (short axis : {x, y, z, rx, ry, rz})
        text += " " + std::to_string(axis);
    return text + " / " + std::to_string(period);
}

inline std::string keysText(ulong keys)
{
    std::ostringstream text;
    text << "keys 0x" << std::hex << keys;
    return text.str();
}

// Appends everything `monitor` emits to `log`, in order.
inline void record(MagellanMonitor& monitor, std::vector<std::string>& log)
{
    QObject::connect(&monitor, &MagellanMonitor::gotMove,
                     [&log](short x, short y, short z, short rx, short ry, short rz, ulong period) {
                         log.push_back(moveText(x, y, z, rx, ry, rz, period));
                     });
    QObject::connect(&monitor, &MagellanMonitor::gotKeys, [&log](ulong keys) { log.push_back(keysText(keys)); });
}

}  // namespace MagellanTest
