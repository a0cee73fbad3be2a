#pragma once

// The bytes of a value as picture files write their sizes: low byte first.

#include <QByteArray>
#include <QtGlobal>

namespace TestSupport {

inline QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

}  // namespace TestSupport
