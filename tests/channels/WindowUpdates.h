#pragma once

// The server's UpdateWindow records as the tests of the rootless windows
// send them.

#include "protocol/multi_window_messages.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QRect>

namespace ChannelTest {

// What a window must carry to be created.
inline Protocol::MultiWindow::UpdateWindowData creating(QRect rect, Protocol::Word type = Qt::Window,
                                                        Protocol::Byte showState = 0)
{
    using Fields = Protocol::MultiWindow::UpdateWindowData::OptionalField;
    Protocol::MultiWindow::UpdateWindowData data;
    data.fields = Fields::PositionField | Fields::SizeField | Fields::WindowTypeField | Fields::ShowStateField;
    data.x = static_cast<std::int16_t>(rect.x());
    data.y = static_cast<std::int16_t>(rect.y());
    data.width = static_cast<std::uint16_t>(rect.width());
    data.height = static_cast<std::uint16_t>(rect.height());
    data.windowType = type;
    data.showState = showState;
    return data;
}

// A PNG picture of one colour.
inline Protocol::Blob pngPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Protocol::Blob(buffer.data().begin(), buffer.data().end());
}

// A square PNG icon.
inline Protocol::Blob pngIcon(int edge)
{
    return pngPicture(edge, edge);
}

}  // namespace ChannelTest
