#pragma once

#include <QByteArray>
#include <QString>

#include <limits>

// The server's text as this client shows it: cut to at most `length` UTF-16
// units and `lines` lines, marked with an ellipsis where it was cut, never
// inside a surrogate pair.
QString shownText(const QString& text, int length, int lines = std::numeric_limits<int>::max());

// The same of UTF-8 bytes; only as many of them are decoded as can be
// shown.
QString shownText(const QByteArray& utf8, int length, int lines = std::numeric_limits<int>::max());
