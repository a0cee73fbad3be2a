#pragma once

#include "ui_RdpWidgetToolbar.h"

#include <QWidget>

// The row of icon buttons that slides in at the top of the desktop window.
// It knows nothing of the session: the window places it and connects its
// signals, which come only from the user's clicks (the setters change the
// buttons without a signal).
class RdpWidgetToolbar : public QWidget {
    Q_OBJECT

public:
    explicit RdpWidgetToolbar(QWidget* parent);
    ~RdpWidgetToolbar() override;

    bool isResizeChecked() const;
    void setResize(bool on);
    void setResizeEnabled(bool on);
    void setFullScreen(bool on);
    void setDiagnostics(bool on);

signals:
    void clickedDisconnect();
    void clickedFullScreen(bool checked);
    void clickedOptions();
    void clickedResize(bool checked);
    void clickedSharing();
    void clickedDiagnostics(bool checked);

private:
    Ui_RdpWidgetToolbar ui;
};
