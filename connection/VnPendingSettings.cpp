#include "connection/VnPendingSettings.h"

#include <QMutexLocker>

#include <utility>

void VnPendingSettings::Run::add(const Value& value)
{
    newest = value;
    if (value < lowest)
        lowest = value;
    if (highest < value)
        highest = value;
}

void VnPendingSettings::Run::add(const Run& later)
{
    add(later.lowest);
    add(later.highest);
    newest = later.newest;
}

std::vector<VnPendingSettings::Value> VnPendingSettings::Run::toApply() const
{
    std::vector<Value> values;
    if (lowest != newest)
        values.push_back(lowest);
    if (highest != newest)
        values.push_back(highest);
    values.push_back(newest);
    return values;
}

void VnPendingSettings::Runs::add(const Value& value)
{
    if (value.id >= IdCount)
        return;
    std::optional<Run>& run = byId[value.id];
    if (run)
        run->add(value);
    else
        run.emplace(value);
}

void VnPendingSettings::Runs::add(const Runs& later)
{
    for (std::size_t id = 0; id < IdCount; ++id) {
        const std::optional<Run>& next = later.byId[id];
        if (!next)
            continue;
        if (byId[id])
            byId[id]->add(*next);
        else
            byId[id] = next;
    }
}

std::vector<VnPendingSettings::Run> VnPendingSettings::Runs::runs() const
{
    std::vector<Run> out;
    for (const std::optional<Run>& run : byId) {
        if (run)
            out.push_back(*run);
    }
    return out;
}

bool VnPendingSettings::Runs::empty() const
{
    for (const std::optional<Run>& run : byId) {
        if (run)
            return false;
    }
    return true;
}

bool VnPendingSettings::put(const Runs& message, bool first)
{
    QMutexLocker locker(&lock);
    const bool told = !waiting.empty();
    if (first || waiting.empty() || waiting.back().first)
        waiting.push_back(Batch{first, message});
    else
        waiting.back().runs.add(message);
    return !told;
}

std::vector<VnPendingSettings::Batch> VnPendingSettings::take()
{
    QMutexLocker locker(&lock);
    return std::exchange(waiting, {});
}
