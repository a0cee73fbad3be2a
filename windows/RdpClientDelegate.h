#pragma once

#include "session/RdpClient.h"

#include <QStyledItemDelegate>

class QTextDocument;

// The rich text of one participant row: the name in large bold type and,
// below it in parentheses, "me" for this client's own row and the labels of
// role and status. The name is the server's text and is shown as plain text.
QString clientDisplay(const RdpClient& client, const QString& myId);

// Paints each participant row as the two lines of clientDisplay.
class RdpClientDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Every row's height, whatever its text: views need not measure rows.
    static constexpr int RowHeight = 50;

    // clientRole: the model role that holds the row's RdpClient record.
    RdpClientDelegate(const QString& myId, int clientRole, QObject* parent = nullptr);

    // Repainting is left to the view.
    void setMyId(const QString& myId);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void fillDocument(QTextDocument& document, const QModelIndex& index) const;

    QString myId;
    int clientRole;
};
