#pragma once

#include "connection/VnDecodedTile.h"

#include <QByteArray>
#include <QRunnable>
#include <QSize>

// Reads one image tile (PNG, JPEG, GIF or WebP) on the decode pool, in place
// from the message's bytes. A tile that announces a size beyond `limit` is
// left undecoded, so no picture size from the wire is allocated unchecked.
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

// Reads one picture of `format` from `data` when its announced size fits in
// `limit`; a null image otherwise or when it cannot be read.
QImage readBoundedImage(const std::vector<char>& data, const QByteArray& format, QSize limit);
