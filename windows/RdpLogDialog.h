#pragma once

#include <QDialog>

class QDialogButtonBox;
class QGridLayout;
class QTextBrowser;

// A running record of what the session does with keys and rootless windows,
// for troubleshooting. It records key presses in clear text, so it exists
// only on request (sessionLoggingEnabled()) and keeps the record in its own
// text only: nothing is written anywhere else. Closing it only hides it.
class RdpLogDialog : public QDialog {
    Q_OBJECT

public:
    explicit RdpLogDialog(QWidget* parent);
    ~RdpLogDialog() override;

    // The record keeps its newest lines: the server drives much of what is
    // recorded (every rootless window's owner change), and a long session
    // would otherwise grow it without end.
    static constexpr int MostLines = 20000;

    // True when VARNO_ENABLE_SESSION_LOGGING is set to a non-empty value.
    static bool sessionLoggingEnabled();

public slots:
    // Appends the text as it is at the end of the record, whatever the user
    // has selected; writers end their records with their own line breaks.
    void append(const QString& text);

private:
    QGridLayout* gridLayout;
    QTextBrowser* TextBrowser;
    QDialogButtonBox* ButtonBox;
};
