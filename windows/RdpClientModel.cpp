/*
 * Keeps the participants in a list sorted by id and serves them to views through the table model
 * calls. updateClients() sorts an incoming list the same way and merges it into the stored one by
 * single-row inserts, removals and replacements. Views learn of these through the usual row
 * signals; clientChanged and clientsUpdated carry what those signals do not, such as a new role or
 * the end of a merge.
 */
#include "windows/RdpClientModel.h"

#include <algorithm>
#include <utility>

namespace {

const QString nameKey = QStringLiteral("name");

bool idLess(const RdpClient& left, const RdpClient& right)
{
    return left.id < right.id;
}

}  // namespace

RdpClientModel::RdpClientModel(QVector<QString> columns, QObject* parent)
    : QAbstractTableModel(parent), columns(std::move(columns))
{
}

// Rows have no children: a valid parent has no rows or columns, or a tree
// view would nest the table in itself without end.
int RdpClientModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : clients.size();
}

int RdpClientModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns.size();
}

QVariant RdpClientModel::data(const QModelIndex& index, int role) const
{
    // The model check turns away an index of a proxy on top, whose row numbers may follow another
    // order.
    if (!index.isValid() || index.model() != this || index.row() >= clients.size() ||
        index.column() >= columns.size()) {
        return {};
    }
    const RdpClient& client = clients.at(index.row());
    if (role == ClientRole) {
        return QVariant::fromValue(client);
    }
    if (!isNameColumn(index.column())) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return client.name;
        case SortKeyRole:
            // The id breaks ties between equal names: two participants named Ann with ids 1 and 2
            // sort as Ann1 and Ann2.
            return client.name + client.id;
        default:
            return {};
    }
}

QVariant RdpClientModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range comes before isNameColumn(), whose at() must not be given a section outside the
    // list.
    if (orientation == Qt::Horizontal && section >= 0 && section < columns.size() && isNameColumn(section) &&
        role == Qt::DisplayRole) {
        return tr("Name");
    }
    return {};
}

void RdpClientModel::updateClients(QList<RdpClient> update)
{
    std::sort(update.begin(), update.end(), idLess);

    // Both lists are sorted by id: walk them together, so that a participant
    // who stays keeps its row and only the rows that came or went move.
    int row = 0;
    auto next = update.cbegin();
    // Rows 1, 3, 4 merged with 2, 3, 5: 1 goes, 2 enters at row 0, 3 is replaced at row 1, 4 goes
    // and ends the loop; 5 is then added at row 2.
    while (row < clients.size() && next != update.cend()) {
        const RdpClient& old = clients.at(row);
        if (old.id < next->id) {
            removeClient(row);
        } else if (next->id < old.id) {
            insertClient(row++, *next++);
        } else {
            replaceClient(row++, *next++);
        }
    }
    for (; next != update.cend(); ++next) {
        insertClient(row++, *next);
    }
    // Each removal pulls the next leftover up to the same row, so row stays put.
    while (row < clients.size()) {
        removeClient(row);
    }
    emit clientsUpdated();
}

QModelIndex RdpClientModel::indexForClient(const RdpClient& client) const
{
    const int row = clients.indexOf(client);
    return row < 0 ? QModelIndex() : index(row, 0);
}

bool RdpClientModel::isNameColumn(int column) const
{
    return columns.at(column) == nameKey;
}

void RdpClientModel::insertClient(int row, const RdpClient& client)
{
    beginInsertRows(QModelIndex(), row, row);
    clients.insert(row, client);
    endInsertRows();
}

void RdpClientModel::removeClient(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    clients.removeAt(row);
    endRemoveRows();
}

// Login and version are stored silently: nothing shows them.
void RdpClientModel::replaceClient(int row, const RdpClient& client)
{
    // The new record is in place before a signal goes out, so a listener that reads the row gets
    // the new values.
    const RdpClient old = std::exchange(clients[row], client);
    if (old.name != client.name) {
        for (int column = 0; column < columns.size(); ++column) {
            if (isNameColumn(column)) {
                // An empty role list means all roles, so the sort key counts as changed too.
                emit dataChanged(index(row, column), index(row, column), {});
            }
        }
    }
    if (old != client) {
        emit clientChanged(index(row, 0));
    }
}
