#pragma once

// The session controller's first cut: only what the windows built so far
// need of it (a QObject to hold guarded pointers to). The controller itself
// arrives with the session control.

#include <QObject>

class RdpMaster : public QObject {
    Q_OBJECT
};
