// The server's text as the client prints it: one line, bounded, plain.

#include "connection/VnPrintedText.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

struct PrintedCase {
    const char* name;
    QString text;
    QString printed;
};

void PrintTo(const PrintedCase& c, std::ostream* out)
{
    *out << c.name;
}

const QString Ellipsis = QString(QChar(0x2026));
// U+1F600, two UTF-16 units.
const QString Pair = QString::fromUtf8("\xF0\x9F\x98\x80");

class PrintedText : public testing::TestWithParam<PrintedCase> {};

TEST_P(PrintedText, IsOneBoundedPlainLine)
{
    EXPECT_EQ(VnPrintedText::printed(GetParam().text), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintedText,
    testing::Values(
        PrintedCase{"Empty", QString(), QString()},
        PrintedCase{"AtTheBound", QString(300, QLatin1Char('a')), QString(300, QLatin1Char('a'))},
        PrintedCase{"PastTheBound", QString(301, QLatin1Char('a')), QString(300, QLatin1Char('a')) + Ellipsis},
        // The pair that the bound would split goes whole.
        PrintedCase{"APairAtTheBound", QString(299, QLatin1Char('a')) + Pair + QLatin1Char('b'),
                    QString(299, QLatin1Char('a')) + Ellipsis},
        PrintedCase{"APairWithinTheBound", QString(298, QLatin1Char('a')) + Pair,
                    QString(298, QLatin1Char('a')) + Pair},
        PrintedCase{"LineBreaks", QStringLiteral("a\nb\rc\td") + QChar(0x2028) + QChar(0x2029) + QChar(0x85) + "e",
                    QStringLiteral("a b c d   e")},
        PrintedCase{"ControlCharacters", QStringLiteral("a") + QChar(0) + QChar(0x1B) + "[31mb" + QChar(0x7F),
                    QStringLiteral("a  [31mb ")},
        PrintedCase{
            "EmbeddingsAndOverrides",
            QStringLiteral("a") + QChar(0x202A) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D) + QChar(0x202E) + "b",
            QStringLiteral("a     b")},
        PrintedCase{"Isolates",
                    QStringLiteral("a") + QChar(0x2066) + QChar(0x2067) + QChar(0x2068) + QChar(0x2069) + "b",
                    QStringLiteral("a    b")},
        PrintedCase{"Marks", QStringLiteral("a") + QChar(0x200E) + QChar(0x200F) + QChar(0x061C) + "b",
                    QStringLiteral("a   b")},
        // Every invisible format character, not only those that reorder:
        // zero-width space, joiners, word joiner, byte order mark, soft
        // hyphen, and beyond the first plane a tag (two UTF-16 units, one
        // space).
        PrintedCase{"ZeroWidthAndJoiners",
                    QStringLiteral("a") + QChar(0x200B) + QChar(0x200C) + QChar(0x200D) + QChar(0x2060) +
                        QChar(0xFEFF) + QChar(0x00AD) + "b",
                    QStringLiteral("a      b")},
        PrintedCase{"AFormatCharacterBeyondTheFirstPlane", QStringLiteral("a") + QString::fromUcs4(U"\U000E0041") + "b",
                    QStringLiteral("a b")},
        // Other characters of those planes stay, paired.
        PrintedCase{"APairBesideAFormatCharacter", Pair + QChar(0x200B) + Pair, Pair + QLatin1Char(' ') + Pair}),
    [](const testing::TestParamInfo<PrintedCase>& info) { return info.param.name; });

}  // namespace
