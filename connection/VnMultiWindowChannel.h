#pragma once

#include "protocol/multi_window_channel.h"
#include "protocol/types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <list>
#include <string>
#include <vector>

class RdpMaster;

// The session's end of the "multiwindow" channel, open in rootless mode
// only: the server's application windows, each shown as a local top-level
// window. Built on the connection thread, it lives on the controller's
// thread from the end of its constructor; the protocol callbacks post their
// work there, in the order the messages arrived.
class VnMultiWindowChannel : public QObject, public Protocol::MultiWindow::MultiWindowClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnMultiWindowChannel(std::string name, Protocol::Byte number, RdpMaster* master);
    ~VnMultiWindowChannel() override;

    QString name() const { return Name; }

    void gotCapabilities(const std::list<Protocol::Blob>& capabilities) override;
    void gotDeleteWindow(Protocol::Word window) override;
    void gotUpdateWindow(Protocol::Word window, const Protocol::MultiWindow::UpdateWindowData& data) override;
    void gotActivateWindow(Protocol::Word window) override;
    void gotRaiseWindow(Protocol::Word window) override;
    void gotZOrder(const std::vector<Protocol::Word>& windows) override;
    void gotDesktopSync(Protocol::Byte active) override;

private:
    void handleDeleteWindow(uint id);
    void handleUpdateWindow(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    void handleActivateWindow(uint id);
    void handleRaiseWindow(uint id);
    void handleZOrder(const std::vector<Protocol::Word>& windows);
    void handleDesktopSync(Protocol::Byte active);

    QPointer<RdpMaster> master;
};
