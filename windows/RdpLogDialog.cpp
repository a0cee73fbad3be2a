/*
 * Builds a dialog with a fixed-width text view above a Close button and adds text at the view's
 * end through append(). The view's document holds the whole record and drops its oldest blocks
 * beyond MostLines.
 */
#include "windows/RdpLogDialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

RdpLogDialog::RdpLogDialog(QWidget* parent)
    : QDialog(parent)
    , gridLayout(new QGridLayout(this))
    , TextBrowser(new QTextBrowser(this))
    , ButtonBox(new QDialogButtonBox(QDialogButtonBox::Close, this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RdpLogDialog"));
    resize(600, 400);

    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    TextBrowser->setObjectName(QStringLiteral("TextBrowser"));
    TextBrowser->setFont(QFont(QStringLiteral("Courier"), 10));
    TextBrowser->document()->setMaximumBlockCount(MostLines);
    gridLayout->addWidget(TextBrowser, 0, 0);
    ButtonBox->setObjectName(QStringLiteral("ButtonBox"));
    gridLayout->addWidget(ButtonBox, 1, 0);
    setTabOrder(TextBrowser, ButtonBox);

    // The controller titles the window once it knows the session's title.
    setWindowTitle(QString());
    connect(ButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so a click on it arrives here.
    connect(ButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

RdpLogDialog::~RdpLogDialog() = default;

bool RdpLogDialog::sessionLoggingEnabled()
{
    // An unset variable counts as empty. Any other value turns logging on, even "0".
    return !qEnvironmentVariableIsEmpty("VARNO_ENABLE_SESSION_LOGGING");
}

void RdpLogDialog::append(const QString& text)
{
    // textCursor() returns a copy: moving it changes nothing in the view until setTextCursor()
    // below.
    QTextCursor cursor = TextBrowser->textCursor();
    // insertText() replaces a selection, so none may be left when it runs.
    cursor.clearSelection();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    cursor.insertText(text);
    TextBrowser->setTextCursor(cursor);
}
