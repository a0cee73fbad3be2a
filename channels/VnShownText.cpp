#include "channels/VnShownText.h"

#include <algorithm>

namespace {

// Every three bytes of UTF-8 make at least one UTF-16 unit: this many bytes
// hold `length` units and one more, which tells that the text goes on.
int bytesForUnits(int length)
{
    return length >= std::numeric_limits<int>::max() / 4 - 1 ? std::numeric_limits<int>::max() : 4 * (length + 1);
}

}  // namespace

QString shownText(const QString& text, int length, int lines)
{
    int cut = std::min<int>(text.size(), length);
    for (int at = 0, seen = 0; at < cut; ++at) {
        if (text.at(at) == QLatin1Char('\n') && ++seen == lines)
            cut = at;
    }
    if (cut == text.size())
        return text;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString shownText(const QByteArray& utf8, int length, int lines)
{
    // Bytes left undecoded lie beyond the cut, which the decoded ones reach.
    return shownText(QString::fromUtf8(utf8.constData(), std::min(utf8.size(), bytesForUnits(length))), length, lines);
}
