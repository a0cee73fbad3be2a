#include "windows/RdpWidgetToolbar.h"

#include <QProcessEnvironment>
#include <QPushButton>

RdpWidgetToolbar::RdpWidgetToolbar(QWidget* parent) : QWidget(parent, Qt::WindowFlags())
{
    ui.setupUi(this);
    // The keys belong to the session: a click on a button leaves the focus
    // with the desktop view, and Space never presses a button by accident.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    connect(ui.DisconnectButton, &QPushButton::clicked, this, &RdpWidgetToolbar::clickedDisconnect);
    connect(ui.ResizeButton, &QPushButton::clicked, this, &RdpWidgetToolbar::clickedResize);
    connect(ui.FullScreenButton, &QPushButton::clicked, this, &RdpWidgetToolbar::clickedFullScreen);
    connect(ui.OptionsButton, &QPushButton::clicked, this, &RdpWidgetToolbar::clickedOptions);
    connect(ui.DiagnosticsButton, &QPushButton::clicked, this, &RdpWidgetToolbar::clickedDiagnostics);
    connect(ui.SharingButton, &QPushButton::clicked, this, &RdpWidgetToolbar::clickedSharing);
    // Present in the environment counts, whatever the value (even empty).
    ui.DiagnosticsButton->setVisible(
        QProcessEnvironment::systemEnvironment().contains(QStringLiteral("VN_DIAGNOSTICS")));
}

RdpWidgetToolbar::~RdpWidgetToolbar() = default;

bool RdpWidgetToolbar::isResizeChecked() const
{
    return ui.ResizeButton->isChecked();
}

// setChecked emits toggled(), never clicked(): the toolbar's signals stay
// quiet.
void RdpWidgetToolbar::setResize(bool on)
{
    ui.ResizeButton->setChecked(on);
}

void RdpWidgetToolbar::setResizeEnabled(bool on)
{
    ui.ResizeButton->setEnabled(on);
}

void RdpWidgetToolbar::setFullScreen(bool on)
{
    ui.FullScreenButton->setChecked(on);
}

void RdpWidgetToolbar::setDiagnostics(bool on)
{
    ui.DiagnosticsButton->setChecked(on);
}
