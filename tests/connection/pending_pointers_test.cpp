// What waits of the pointer messages for the thread that shows them: the
// newest shape of each id and the pointer shown, which leave that thread
// where applying every message in turn would.

#include "connection/VnPendingPointers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>

namespace {

// A shape told apart by its picture's width; 0: a picture that did not load.
VnPendingPointers::Shape shape(int width)
{
    if (width == 0)
        return {QPoint(1, 2), QImage()};
    return {QPoint(width, 0), QImage(width, 1, QImage::Format_ARGB32)};
}

// The views' cursors: the shapes by id, the id in use (0 for the system's
// pointer too), and the cursor they were last told to show ("default", or
// the shape's width).
struct Views {
    std::map<int, int> cursors;
    int current = 0;
    std::string shown = "default";

    bool operator==(const Views& other) const
    {
        return cursors == other.cursors && current == other.current && shown == other.shown;
    }
};

// Every message applied in turn, as the views did when each message was
// its own call.
struct InOrder : Views {
    void create(int id, int width)
    {
        if (width == 0) {
            cursors.erase(id);
            if (id == current) {
                current = 0;
                shown = "default";
            }
            return;
        }
        cursors[id] = width;
        select(id);
    }
    void select(int id)
    {
        const auto found = cursors.find(id);
        if (found == cursors.end())
            return;
        current = id;
        shown = std::to_string(found->second);
    }
    void selectSystem()
    {
        current = 0;
        shown = "default";
    }
};

// What the views do with what they take.
void apply(Views& views, const VnPendingPointers::Changes& changes)
{
    for (const auto& [id, taken] : changes.shapes) {
        if (taken.image.isNull())
            views.cursors.erase(id);
        else
            views.cursors[id] = taken.image.width();
    }
    if (changes.shown.system) {
        views.current = 0;
        views.shown = "default";
        return;
    }
    views.current = changes.shown.id;
    views.shown = std::to_string(views.cursors.at(changes.shown.id));
}

TEST(PendingPointers, WhatTheViewsTakeLeavesThemWhereEveryMessageInTurnWould)
{
    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        VnPendingPointers pending;
        InOrder model;
        Views views;
        bool told = false;
        for (int step = 0; step < 60; ++step) {
            const int id = int(random() % 4);
            switch (random() % 5) {
                case 0:
                case 1: {
                    const int width = int(random() % 4);
                    model.create(id, width);
                    told |= pending.create(std::uint8_t(id), shape(width));
                    break;
                }
                case 2:
                    model.select(id);
                    told |= pending.select(std::uint8_t(id));
                    break;
                case 3:
                    model.selectSystem();
                    told |= pending.selectSystem();
                    break;
                default:
                    if (const auto changes = pending.take()) {
                        EXPECT_TRUE(told);
                        apply(views, *changes);
                        EXPECT_EQ(views, model) << "seed " << seed << " round " << round << " step " << step;
                    }
                    told = false;
                    break;
            }
        }
        if (const auto changes = pending.take())
            apply(views, *changes);
        ASSERT_EQ(views, model) << "seed " << seed << " round " << round;
    }
}

// However many messages come, what waits is a shape an id and the pointer
// shown, and the receiver is told once until it takes them.
TEST(PendingPointers, AFloodWaitsAsOneChangeOfAShapeAnId)
{
    VnPendingPointers pending;
    EXPECT_TRUE(pending.create(7, shape(1)));
    int told = 0;
    for (int i = 0; i < 100000; ++i) {
        told += pending.create(std::uint8_t(i % 3), shape(1 + i % 5));
        told += pending.select(7);
        told += pending.selectSystem();
    }
    EXPECT_EQ(told, 0);
    const auto changes = pending.take();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->shapes.size(), 4u);
    EXPECT_EQ(changes->shapes[2].first, 2);
    EXPECT_EQ(changes->shapes[2].second.image.width(), 1 + 99998 % 5);
    EXPECT_TRUE(changes->shown.system);
    EXPECT_FALSE(pending.take());
    EXPECT_TRUE(pending.select(7));
    const auto selected = pending.take();
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->shapes.empty());
    EXPECT_FALSE(selected->shown.system);
    EXPECT_EQ(selected->shown.id, 7);
}

TEST(PendingPointers, APictureThatDidNotLoadIsPassedOnAsNull)
{
    VnPendingPointers pending;
    pending.create(3, shape(0));
    const auto changes = pending.take();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->shapes.size(), 1u);
    EXPECT_TRUE(changes->shapes[0].second.image.isNull());
    EXPECT_EQ(changes->shapes[0].second.hotspot, QPoint(1, 2));
    EXPECT_TRUE(changes->shown.system);
}

}  // namespace
