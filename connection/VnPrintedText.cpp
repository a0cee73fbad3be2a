#include "connection/VnPrintedText.h"

#include <algorithm>

namespace VnPrintedText {

namespace {

// Control characters break or rewrite the line on a terminal; format
// characters are invisible (bidirectional embeddings, overrides, isolates and
// marks reorder what follows them; zero-width spaces, joiners and tags hide
// that they are there), so that a text holding them reads as something else.
bool isUnprintable(char32_t c)
{
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString printed(const QString& text, int length)
{
    int cut = std::min<int>(text.size(), std::max(length, 0));
    const bool whole = cut == text.size();
    if (!whole && cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    QString line;
    line.reserve(cut + 1);
    for (int i = 0; i < cut;) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < cut && text.at(i + 1).isLowSurrogate();
        const int units = pair ? 2 : 1;
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (isUnprintable(c))
            line += QLatin1Char(' ');
        else
            line += text.midRef(i, units);
        i += units;
    }
    return whole ? line : line + QChar(0x2026);
}

}  // namespace VnPrintedText
