#include "connection/VnPrintedText.h"

#include <algorithm>

namespace VnPrintedText {

namespace {

bool reordersOrHides(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E)     // embeddings and overrides, their end
           || (c >= 0x2066 && c <= 0x2069)  // isolates, their end
           || c == 0x200E || c == 0x200F    // left-to-right and right-to-left marks
           || c == 0x061C;                  // the Arabic letter mark
}

bool breaksTheLine(QChar c)
{
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
           reordersOrHides(c.unicode());
}

}  // namespace

QString printed(const QString& text, int length)
{
    int cut = std::min<int>(text.size(), std::max(length, 0));
    const bool whole = cut == text.size();
    if (!whole && cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    QString line = text.left(cut);
    std::replace_if(line.begin(), line.end(), breaksTheLine, QLatin1Char(' '));
    return whole ? line : line + QChar(0x2026);
}

}  // namespace VnPrintedText
