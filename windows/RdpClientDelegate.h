#pragma once

#include "session/RdpClient.h"

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QTextDocument;

// The rich text of one participant row: the name in large bold type and,
// below it in parentheses, "me" for this client's own row and the labels of
// role and status. The name is the server's text and is shown as plain text.
QString clientDisplay(const RdpClient& client, const QString& myId);

// Paints each participant row as the two lines of clientDisplay; a name too
// long for its row ends in "…".
class RdpClientDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Every row's height, whatever its text: views need not measure rows.
    static constexpr int RowHeight = 50;

    // clientRole: the model role that holds the row's RdpClient record.
    RdpClientDelegate(const QString& myId, int clientRole, QObject* parent = nullptr);

    // Repainting is left to the view.
    void setMyId(const QString& myId);
    // The row of `index` keeps `width` pixels at its right end free of its
    // name, for the buttons that lie over it; one row at a time (an invalid
    // index: none). Whether that changed anything; repainting is left to the
    // view.
    bool setReservedWidth(const QModelIndex& index, int width);
    QModelIndex reservedRow() const { return m_reservedRow; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // With `width`, the name is elided to fit the document into it.
    void fillDocument(QTextDocument& document, const QModelIndex& index, int width = -1) const;

    QString myId;
    int clientRole;
    QPersistentModelIndex m_reservedRow;
    int m_reservedWidth = 0;
};
