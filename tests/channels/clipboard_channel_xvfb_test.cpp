// The clipboard channel with the X11 clipboard and primary selection of the
// test's own X server; xclip plays another application on the same desktop.

#include "channels/VnClipboardChannel.h"
#include "tests/channels/ClipboardSession.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ChannelTest::ClipboardSessionTest;

// Runs clipboard sessions against the test peer while separate xclip processes copy and paste
// through the X11 selections, so that text is checked as another application sees it. Each test
// starts a session, drives the peer or xclip, and compares what the peer logged or what xclip
// pastes. Log checks start at a size taken beforehand, which keeps the traffic of earlier steps
// out. Every xclip that copies stays alive until teardown, because an X11 selection has no stored
// content: its owner hands the text over on each request.
QClipboard& clipboard()
{
    return *QGuiApplication::clipboard();
}

QString selectionName(QClipboard::Mode mode)
{
    return mode == QClipboard::Selection ? QStringLiteral("primary") : QStringLiteral("clipboard");
}

class ClipboardWithSelection : public ClipboardSessionTest {
protected:
    void SetUp() override
    {
        ClipboardSessionTest::SetUp();
        ASSERT_TRUE(clipboard().supportsSelection());
    }

    void TearDown() override
    {
        // xclip serves its copy until another owner takes the selection.
        for (const auto& copier : copiers) {
            copier->kill();
            // Each process has to be gone before clear() destroys its QProcess, since destroying
            // one that still runs warns and blocks.
            copier->waitForFinished();
        }
        copiers.clear();
        ClipboardSessionTest::TearDown();
    }

    // Another application copies `text`; returns once this one has noticed.
    bool copyElsewhere(QClipboard::Mode mode, const QByteArray& text)
    {
        bool noticed = false;
        QObject context;
        // Connected before xclip starts, so that a quick change is not missed. A change of the
        // other selection does not count.
        QObject::connect(&clipboard(), &QClipboard::changed, &context,
                         [&](QClipboard::Mode changed) { noticed = noticed || changed == mode; });
        auto copier = std::make_unique<QProcess>();
        // With -quiet xclip stays in the foreground. Otherwise it would fork, and the kill in
        // TearDown would miss the process that owns the selection.
        copier->start(QStringLiteral("xclip"), {"-selection", selectionName(mode), "-in", "-quiet"});
        if (!copier->waitForStarted())
            return false;
        copier->write(text);
        // xclip reads its input to the end before it takes the selection, so without this close no
        // change would ever come.
        copier->closeWriteChannel();
        // Stored before the wait, so that TearDown also ends a copier whose change was never
        // noticed.
        copiers.push_back(std::move(copier));
        return waitFor([&] { return noticed; });
    }

    // What another application pastes. This process serves the request while
    // it waits, should it own the selection.
    QByteArray pasteElsewhere(QClipboard::Mode mode)
    {
        QProcess paster;
        paster.start(QStringLiteral("xclip"), {"-selection", selectionName(mode), "-out"});
        EXPECT_TRUE(paster.waitForStarted());
        // A blocking waitForFinished() would run no event loop: with the selection owned here,
        // xclip would wait for an answer that cannot come.
        EXPECT_TRUE(waitFor([&] { return paster.state() == QProcess::NotRunning; }));
        return paster.readAllStandardOutput();
    }

    std::vector<std::unique_ptr<QProcess>> copiers;
};

TEST_F(ClipboardWithSelection, TheServersTextReachesOtherApplications)
{
    startClipboardSession({"01", "02"});
    const struct {
        const char* what;
        int selector;
        QClipboard::Mode mode;
        bool handlePrimarySelection;
        QByteArray text;
    } cases[] = {
        {"the clipboard", 0, QClipboard::Clipboard, true, "copied on the server"},
        {"the primary selection", 1, QClipboard::Selection, true, "selected on the server"},
        {"the selection, which does not need the setting here", 1, QClipboard::Selection, false,
         "selected again \xE2\x9C\x93"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        master->setHandlePrimarySelection(c.handlePrimarySelection);
        const int from = clipboardLog().size();
        serverSendsFormats(c.selector, {"text/plain"});
        serverSendsData(c.selector, c.text);
        // Asked for once; the channel's own write is not announced back.
        EXPECT_EQ(settledLogFrom(from), QStringList{QStringLiteral("DataRequest %1 text/plain").arg(c.selector)});
        EXPECT_EQ(pasteElsewhere(c.mode), c.text);
    }
    // The two later cases wrote to the primary selection alone, so the first case's text is still
    // here.
    EXPECT_EQ(clipboard().text(QClipboard::Clipboard), "copied on the server");
}

TEST_F(ClipboardWithSelection, AFailedResponseLeavesWhatOtherApplicationsCopied)
{
    startClipboardSession({"01", "02"});
    master->setHandlePrimarySelection(true);
    ASSERT_TRUE(copyElsewhere(QClipboard::Clipboard, "copied here"));
    ASSERT_TRUE(copyElsewhere(QClipboard::Selection, "selected here"));
    for (const int status : {0, 2, 255}) {
        SCOPED_TRACE(status);
        serverSendsData(0, "not taken", QStringLiteral("text/plain"), status);
        serverSendsData(1, "not taken", QStringLiteral("text/plain"), status);
        // The responses must have been handled before pasting, or the old text would prove
        // nothing.
        ASSERT_TRUE(settle());
        EXPECT_EQ(pasteElsewhere(QClipboard::Clipboard), "copied here");
        EXPECT_EQ(pasteElsewhere(QClipboard::Selection), "selected here");
    }
}

TEST_F(ClipboardWithSelection, TextCopiedInOtherApplicationsReachesTheServer)
{
    startClipboardSession({"01", "02"});
    int from = clipboardLog().size();
    // With a selection of its own, the clipboard is announced alone.
    ASSERT_TRUE(copyElsewhere(QClipboard::Clipboard, "copied in another application"));
    // Noticing the copy here does not mean the server has its announcement yet; waiting for it
    // fixes the order of the log lines compared below.
    ASSERT_TRUE(waitFor([&] { return clipboardLog().mid(from).contains("Formats 0 [text/plain]"); }));
    serverSendsDataRequest(0);
    EXPECT_EQ(settledLogFrom(from),
              (QStringList{"Formats 0 [text/plain]", "DataResponse 1 0 text/plain \"copied in another application\""}));

    from = clipboardLog().size();
    ASSERT_TRUE(copyElsewhere(QClipboard::Selection, "selected in another application"));
    ASSERT_TRUE(waitFor([&] { return clipboardLog().mid(from).contains("Formats 1 [text/plain]"); }));
    serverSendsDataRequest(1);
    // Asked again after the selection changed: the first xclip still serves the clipboard, so each
    // selector gives its own text.
    serverSendsDataRequest(0);
    EXPECT_EQ(settledLogFrom(from),
              (QStringList{"Formats 1 [text/plain]", "DataResponse 1 1 text/plain \"selected in another application\"",
                           "DataResponse 1 0 text/plain \"copied in another application\""}));
}

}  // namespace
