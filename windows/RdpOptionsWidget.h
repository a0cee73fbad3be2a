#pragma once

#include <QWidget>

class RdpInstance;

// The session's options panel: the settings of the running session, through the
// facade.
class RdpOptionsWidget : public QWidget {
    Q_OBJECT

public:
    RdpOptionsWidget(RdpInstance* instance, QWidget* parent);
    ~RdpOptionsWidget() override;

private:
    [[maybe_unused]] RdpInstance* instance;
};
