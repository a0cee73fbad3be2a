#include "connection/VnImageDecoderRunnable.h"

VnImageDecoderRunnable::VnImageDecoderRunnable(VnDecodedTile* tile, const QByteArray& format, QSize limit)
    : tile(tile), format(format), limit(limit)
{
    setAutoDelete(false);
}

void VnImageDecoderRunnable::run()
{
    tile->image = readBoundedImage(tile->data.data(), tile->data.size(), format, limit);
}
