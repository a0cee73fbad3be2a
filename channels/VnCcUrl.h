#pragma once

#include "channels/VnClientCommChannel.h"

// The "vn-url" type: the server asks for a URL to be opened on the local
// desktop. Only web and mail addresses are opened, mail addresses with the
// fields of a mail alone, and a few a second at most; a numbered request is
// answered with a Response once it is opened and a Nack saying why
// otherwise.
class VnCcUrl : public VnClientCommType {
public:
    static const QString Name;

    explicit VnCcUrl(VnClientCommChannel* channel);

    void handleMessage(quint16 number, const QString& type, const QByteArray& payload) override;
};
