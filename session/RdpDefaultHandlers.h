#pragma once

#include <QObject>
#include <QPointer>

class RdpInstance;
class RdpOptionsWidget;
class RdpSharingWidget;

// The standard reactions to the facade's requests: quit, and show or close
// the options and sharing panels (each at most once at a time). The panels
// it opened close when it goes. GUI thread only.
class RdpDefaultHandlers : public QObject {
    Q_OBJECT

public:
    RdpDefaultHandlers(RdpInstance* instance, QObject* parent);
    ~RdpDefaultHandlers() override;

private slots:
    void handleWantsToQuitFromInstance();
    void handleWantsToShowOptionsFromInstance();
    void handleWantsToCloseOptionsFromInstance();
    void handleWantsToShowSharingFromInstance();
    void handleWantsToCloseSharingFromInstance();

private:
    template <class Panel>
    void showPanel(QPointer<Panel>& panel, const QString& name);

    RdpInstance* instance;
    QPointer<RdpOptionsWidget> options;
    QPointer<RdpSharingWidget> sharing;
};
