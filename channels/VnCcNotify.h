#pragma once

#include "channels/VnClientCommChannel.h"

#include <QMap>
#include <QMessageBox>

// The "vn-notify" type: the server shows the user a notification in a
// message box and, for a numbered message, learns which button was pressed.
//
// Boxes are application-modal but do not block: the handler returns at once
// and the answer goes out when the box closes. At most a few boxes are on
// screen at once; further notifications wait until one closes, the newest
// few hundred of them. Boxes still open when their session ends go with it.
class VnCcNotify : public VnClientCommType {
public:
    static const QString Name;
    // Lower-case button names the server may use, and their buttons.
    static const QMap<QString, QMessageBox::StandardButton> ButtonNames;

    explicit VnCcNotify(VnClientCommChannel* channel);

    void handleMessage(quint16 number, const QString& type, const QByteArray& payload) override;
};
