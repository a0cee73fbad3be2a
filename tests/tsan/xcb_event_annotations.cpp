// X events on their way to the program's native event filters. Qt's xcb
// platform reads events on a thread of its own and hands them to the GUI
// thread through a queue of its own, out of ThreadSanitizer's sight; the
// program's filters then read each event. Taking an event from xcb releases
// the event, and the dispatcher acquires it before it shows the event to the
// filters.
#include <sanitizer/tsan_interface.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QByteArray>

#include "tests/tsan/real_function.h"

namespace {

using TsanQt::RealFunction;
using TakeEvent = xcb_generic_event_t* (*)(xcb_connection_t*);

const RealFunction<TakeEvent> realWaitForEvent("xcb_wait_for_event");
const RealFunction<TakeEvent> realPollForEvent("xcb_poll_for_event");
const RealFunction<TakeEvent> realPollForQueuedEvent("xcb_poll_for_queued_event");
const RealFunction<bool (*)(QAbstractEventDispatcher*, const QByteArray&, void*, long*)> realFilterNativeEvent(
    "_ZN24QAbstractEventDispatcher17filterNativeEventERK10QByteArrayPvPl");

xcb_generic_event_t* handedOver(xcb_generic_event_t* event)
{
    if (event)
        __tsan_release(event);
    return event;
}

}  // namespace

extern "C" xcb_generic_event_t* xcb_wait_for_event(xcb_connection_t* connection)
{
    return handedOver(realWaitForEvent(connection));
}

extern "C" xcb_generic_event_t* xcb_poll_for_event(xcb_connection_t* connection)
{
    return handedOver(realPollForEvent(connection));
}

extern "C" xcb_generic_event_t* xcb_poll_for_queued_event(xcb_connection_t* connection)
{
    return handedOver(realPollForQueuedEvent(connection));
}

bool QAbstractEventDispatcher::filterNativeEvent(const QByteArray& eventType, void* message, long* result)
{
    if (message && eventType == "xcb_generic_event_t")
        __tsan_acquire(message);
    return realFilterNativeEvent(this, eventType, message, result);
}
