#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

// The graph of the server's performance counters. The controller builds it
// hidden and hands it each complete round of counter deltas (counter name to
// the change of its total since the round before).
class VnDiagnosticsWindow : public QWidget {
    Q_OBJECT

public:
    explicit VnDiagnosticsWindow(QWidget* parent);
    ~VnDiagnosticsWindow() override;

    void updateDelta(const QMap<QString, double>& deltas);
};
