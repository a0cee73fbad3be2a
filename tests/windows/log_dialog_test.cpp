/*
 * Checks the session log dialog through its text browser, which is found by object name and read
 * back as plain text. Records given to append() must stand in order at the end of the text,
 * whatever the user has selected, and the oldest lines go once the limit is reached. Closing only
 * hides the dialog, and an environment variable decides whether logging is wanted at all.
 */
#include "windows/RdpLogDialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

QTextBrowser* browserOf(RdpLogDialog& dialog)
{
    return dialog.findChild<QTextBrowser*>("TextBrowser");
}

TEST(LogDialogTest, RecordsStandOneAfterTheOther)
{
    RdpLogDialog dialog(nullptr);
    QTextBrowser* browser = browserOf(dialog);
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->isReadOnly());

    const QString down = "GOT KEYDOWN: 38\n    SCANCODE: 30\n\n";
    const QString up = "GOT KEYUP: 38\n    SCANCODE: 30\n\n";
    dialog.append(down);
    // An empty record adds nothing, not even a line break, so the next one follows the first
    // directly.
    dialog.append(QString());
    dialog.append(up);
    EXPECT_EQ(browser->toPlainText(), down + up);
    EXPECT_TRUE(browser->textCursor().atEnd());
}

TEST(LogDialogTest, AppendsAtTheEndWhateverIsSelected)
{
    RdpLogDialog dialog(nullptr);
    QTextBrowser* browser = browserOf(dialog);
    dialog.append("GOT OWNER: 7\n    FOR: 9\n\n");
    // textCursor() hands out a copy, so the selection takes effect only once it is set on the
    // browser. Positions 2 to 6 cover "T OW", which an insertion at the user's own cursor would
    // replace.
    QTextCursor selection = browser->textCursor();
    selection.setPosition(2);
    selection.setPosition(6, QTextCursor::KeepAnchor);
    browser->setTextCursor(selection);

    dialog.append("next");
    EXPECT_EQ(browser->toPlainText(), "GOT OWNER: 7\n    FOR: 9\n\nnext");
    EXPECT_FALSE(browser->textCursor().hasSelection());
    EXPECT_TRUE(browser->textCursor().atEnd());
}

TEST(LogDialogTest, KeepsTheNewestLinesOfALongRecord)
{
    RdpLogDialog dialog(nullptr);
    QTextBrowser* browser = browserOf(dialog);
    // As many records as lines are allowed makes about three times the limit, so the first owners
    // must be gone while the last record is still whole.
    const int records = RdpLogDialog::MostLines;  // three lines each
    for (int owner = 0; owner < records; ++owner)
        dialog.append(QStringLiteral("GOT OWNER: %1\n    FOR: 9\n\n").arg(owner));

    EXPECT_LE(browser->document()->blockCount(), RdpLogDialog::MostLines);
    const QString text = browser->toPlainText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("GOT OWNER: %1\n    FOR: 9\n\n").arg(records - 1)));
    EXPECT_FALSE(text.contains("GOT OWNER: 0\n"));
    EXPECT_TRUE(browser->textCursor().atEnd());
}

TEST(LogDialogTest, CloseOnlyHides)
{
    RdpLogDialog dialog(nullptr);
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    dialog.show();
    auto* buttons = dialog.findChild<QDialogButtonBox*>("ButtonBox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 1);
    buttons->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
    // Close ends the dialog with the reject result, but the object lives on and goes on taking
    // records.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.append("still recording");
    EXPECT_EQ(browserOf(dialog)->toPlainText(), "still recording");
}

TEST(LogDialogTest, OnlyOnRequest)
{
    const QByteArray saved = qgetenv("VARNO_ENABLE_SESSION_LOGGING");
    // An empty and an unset variable both read as an empty array, so this flag is what lets the
    // end of the test restore the right one of the two.
    const bool wasSet = qEnvironmentVariableIsSet("VARNO_ENABLE_SESSION_LOGGING");
    // What counts is that the value is not empty, not what it says: "0" and "no" switch logging on
    // as well.
    const struct {
        const char* value;  // null: unset
        bool enabled;
    } cases[] = {{nullptr, false}, {"", false}, {"1", true}, {"0", true}, {"no", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("VARNO_ENABLE_SESSION_LOGGING", c.value);
        else
            qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
        EXPECT_EQ(RdpLogDialog::sessionLoggingEnabled(), c.enabled);
    }
    if (wasSet)
        qputenv("VARNO_ENABLE_SESSION_LOGGING", saved);
    else
        qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
}

}  // namespace
