#pragma once

// What a copy of a message's fields holds, in bytes, about: what a channel's
// posted work counts in the connection's backlog. Containers count their
// items' own size besides what the items point to, so that a list of many
// empty items counts as what it costs rather than as nothing.

#include "protocol/packed_list.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <list>
#include <string>
#include <vector>

inline std::size_t heldBytes(const std::string& text)
{
    return sizeof text + text.size();
}

inline std::size_t heldBytes(const std::vector<char>& bytes)
{
    return sizeof bytes + bytes.size();
}

inline std::size_t heldBytes(const QString& text)
{
    return sizeof text + std::size_t(text.size()) * sizeof(QChar);
}

inline std::size_t heldBytes(const QByteArray& bytes)
{
    return sizeof bytes + std::size_t(bytes.size());
}

// A packed list holds its items' bytes and nothing more.
template <class T>
std::size_t heldBytes(const Protocol::PackedList<T>& items)
{
    return sizeof items + items.bytes().size();
}

// Each node of a list holds two links besides its item.
template <class T>
std::size_t heldBytes(const std::list<T>& items)
{
    std::size_t bytes = 0;
    for (const T& item : items)
        bytes += 2 * sizeof(void*) + heldBytes(item);
    return bytes;
}

template <class T>
std::size_t heldBytes(const std::vector<T>& items)
{
    std::size_t bytes = 0;
    for (const T& item : items)
        bytes += heldBytes(item);
    return bytes;
}

inline std::size_t heldBytes(const QStringList& items)
{
    std::size_t bytes = 0;
    for (const QString& item : items)
        bytes += sizeof(void*) + heldBytes(item);
    return bytes;
}
