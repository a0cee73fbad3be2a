#pragma once

// The input the client sent to the test peer: keys, keyboard resets, moves,
// buttons and the wheel, in the order they arrived.

#include "tests/session/PeerFixture.h"

#include <QStringList>

namespace SessionTest {

class InputSessionTest : public PeerSessionTest {
protected:
    static constexpr int KeyDownId = Protocol::ControlId::KeyDown;
    static constexpr int KeyUpId = Protocol::ControlId::KeyUp;
    static constexpr int KeyboardResetId = Protocol::ControlId::KeyboardReset;
    static constexpr int MouseMoveId = Protocol::ControlId::MouseMove;
    static constexpr int MouseButtonDownId = Protocol::ControlId::MouseButtonDown;
    static constexpr int MouseWheelId = Protocol::ControlId::MouseWheel;

    static bool isInput(int id)
    {
        return id == KeyDownId || id == KeyUpId || id == KeyboardResetId || id == MouseMoveId ||
               id == MouseButtonDownId || id == MouseWheelId;
    }

    // The input frames as hex, from the `from`th on.
    QStringList inputFrames(int from = 0) const
    {
        QStringList frames;
        for (const QJsonObject& record : received(0)) {
            if (isInput(record.value(QStringLiteral("id")).toInt()))
                frames.append(record.value(QStringLiteral("hex")).toString());
        }
        return frames.mid(from);
    }

    // Waits until `count` input frames from the `from`th on have arrived.
    bool waitForInput(int from, int count) const
    {
        return waitFor([&] { return inputFrames(from).size() >= count; });
    }
};

}  // namespace SessionTest
