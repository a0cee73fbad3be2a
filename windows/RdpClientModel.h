#pragma once

#include "session/RdpClient.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVector>

// The participants of a shared session as a table, one row each, kept in
// ascending order of client id. A new list is merged in row by row so that
// views keep their current row and selection across updates.
class RdpClientModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Roles {
        ClientRole = Qt::UserRole + 1,  // the whole record, in every column
        SortKeyRole,                    // the name followed by the id, in a "name" column
    };

    // One key per column; "name" is the only key with content.
    explicit RdpClientModel(QVector<QString> columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void updateClients(QList<RdpClient> clients);
    // Column 0 of the first row whose record equals client; invalid if none.
    QModelIndex indexForClient(const RdpClient& client) const;

signals:
    // The record in this row (column 0) changed its name, role or status.
    void clientChanged(QModelIndex index);
    // A merge has finished.
    void clientsUpdated();

private:
    bool isNameColumn(int column) const;
    void insertClient(int row, const RdpClient& client);
    void removeClient(int row);
    void replaceClient(int row, const RdpClient& client);

    QVector<QString> columns;
    QList<RdpClient> clients;
};
