#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <cstddef>
#include <vector>

// Reads one picture from the wire as the format it is said to be, never as
// what its content looks like, and only when the picture the decoder makes
// of it fits in a limit and costs no more work than its size allows
// (VnPictureHeaders): every image from the server is read through this.
class VnBoundedImageReader {
public:
    // The bytes are read in place: they must outlive the reader.
    VnBoundedImageReader(const char* data, std::size_t size, const QByteArray& format, QSize limit);
    VnBoundedImageReader(const VnBoundedImageReader&) = delete;
    VnBoundedImageReader& operator=(const VnBoundedImageReader&) = delete;

    // The picture's size as its headers give it, the most a decoder makes
    // of it; an invalid size when it is refused.
    QSize size() const { return accepted; }
    // Reads the picture scaled to this size.
    void setScaledSize(QSize size);
    // A null image when the picture is refused or cannot be read, or when
    // the decoder made more of it than size() (or the scaled size) says: what
    // it costs was bounded by that. A decoder may make less (a GIF's
    // picture is its logical screen, whatever its frames reach).
    QImage read();

private:
    QByteArray bytes;
    QBuffer buffer;
    QImageReader reader;
    QSize accepted;
    QSize largest;
};

// Reads one picture of `format` from `data` when it fits in `limit`; a null
// image otherwise or when it cannot be read.
QImage readBoundedImage(const char* data, std::size_t size, const QByteArray& format, QSize limit);
QImage readBoundedImage(const std::vector<char>& data, const QByteArray& format, QSize limit);
