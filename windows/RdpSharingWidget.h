#pragma once

#include <QWidget>

class RdpInstance;

// The sharing panel: the participants of a shared session, through the
// facade.
class RdpSharingWidget : public QWidget {
    Q_OBJECT

public:
    RdpSharingWidget(RdpInstance* instance, QWidget* parent);
    ~RdpSharingWidget() override;

private:
    [[maybe_unused]] RdpInstance* instance;
};
