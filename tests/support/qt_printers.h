#pragma once

// GoogleTest printers for Qt value types, so failed expectations show
// "QRect(0,0 64x64)" instead of raw bytes. They must live in Qt's namespace
// (the global one) to be found.

#include <QDebug>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <ostream>

namespace TestSupport {
template <class T>
void printDebugForm(const T& value, std::ostream* os)
{
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}
}  // namespace TestSupport

inline void PrintTo(const QPoint& value, std::ostream* os)
{
    TestSupport::printDebugForm(value, os);
}
inline void PrintTo(const QSize& value, std::ostream* os)
{
    TestSupport::printDebugForm(value, os);
}
inline void PrintTo(const QRect& value, std::ostream* os)
{
    TestSupport::printDebugForm(value, os);
}
inline void PrintTo(const QRegion& value, std::ostream* os)
{
    TestSupport::printDebugForm(value, os);
}
inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}
// Pixels are compared with a dedicated assertion; an image prints as a summary.
inline void PrintTo(const QImage& value, std::ostream* os)
{
    *os << "QImage(" << value.width() << "x" << value.height() << ", format " << int(value.format()) << ")";
}
