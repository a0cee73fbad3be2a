#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;

// The blue box at the top right of the desktop window that tells of
// participants joining, leaving and taking control. The window places and
// slides it. Its text is plain text: participant names come from the server.
class RdpWidgetNotification : public QWidget {
    Q_OBJECT

public:
    explicit RdpWidgetNotification(QWidget* parent);
    ~RdpWidgetNotification() override;

    // Keeps the width; the height follows the wrapped text, up to 300.
    void setText(QString text);

private:
    QGridLayout* gridLayout;
    QLabel* TextLabel;
};
