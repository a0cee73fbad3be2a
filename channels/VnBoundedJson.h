#pragma once

#include <QByteArray>
#include <QJsonDocument>

// The JSON of a client-comm payload, read at a cost that follows its bytes.
//
// Qt holds every value of a document in an element of its own, about 16
// bytes and twice that while the document grows: an array of a million
// empty objects is 3 MB of text and 50 MB once read. No message of the
// client-comm types needs many values (a list of 1000 participants, more
// than the sharing panel shows, holds about 7000), so only the first
// MostJsonValues of a document are read: where the last whole value before
// them ends, every array still open is closed, and the objects in them too
// (an object is read with all its members or not at all, but for the
// document itself); the rest of the text is passed over. A document of no
// more values is read as it stands.
namespace VnBoundedJson {

constexpr int MostJsonValues = 1 << 16;
// As deep as Qt's own parser goes: a deeper document is not read.
constexpr int MostJsonDepth = 1024;

QJsonDocument read(const QByteArray& text);

}  // namespace VnBoundedJson
