#pragma once

#include "connection/VnBoundedImageReader.h"
#include "connection/VnDecodedTile.h"

#include <QByteArray>
#include <QRunnable>
#include <QSize>

// Reads one image tile (PNG, JPEG, GIF or WebP) on the decode pool, in place
// from the message's bytes (readBoundedImage). A tile whose picture would be
// larger than `limit` is left undecoded.
class VnImageDecoderRunnable : public QRunnable {
public:
    // The tile must outlive the task.
    VnImageDecoderRunnable(VnDecodedTile* tile, const QByteArray& format, QSize limit);

    void run() override;

private:
    VnDecodedTile* const tile;
    const QByteArray format;
    const QSize limit;
};
