// Calls that Qt hands from one thread to another through an event: queued
// signals, invokeMethod, zero-delay single shots, posted events and
// deleteLater. Qt queues the event under a mutex of its own, out of
// ThreadSanitizer's sight; these definitions take the program's calls and
// give ThreadSanitizer the edge that Qt's queue gives the program: what the
// caller did before the call happens before the call is carried out.
//
// - A slot object (lambda, functor or member function pointer) handed to
//   connect, invokeMethod or QTimer::singleShot is wrapped in one that
//   acquires before it calls the slot. A signal's emission releases its
//   sender's key, which the slots of its connections acquire; an
//   invokeMethod or a single shot releases the wrapper itself. A blocking
//   invokeMethod also acquires, when it returns, what the slot did.
// - invokeMethod by name (when it queues), postEvent and deleteLater release their
//   receiver's key, which every event delivered to that object acquires
//   (Qt's event notification callback runs before each delivery).
// - A queued call's arguments are copied inside Qt, after the release, by
//   copy constructors compiled into the program: the emitting thread's
//   accesses are not recorded while Qt emits, but for the slots it calls
//   directly, which are checked as usual.
#include <sanitizer/tsan_interface.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "tests/tsan/program_code.h"
#include "tests/tsan/real_function.h"
#include "tests/tsan/sync_keys.h"

// ThreadSanitizer's dynamic annotations (not in its public header). Between
// them ThreadSanitizer ignores the thread's accesses, reads as well.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

namespace {

using TsanQt::calledByProgram;
using TsanQt::RealFunction;
using SlotObject = QtPrivate::QSlotObjectBase;

// How many unrecorded spans this thread is in.
thread_local int unrecordedDepth = 0;

// A span in which this thread's accesses are not recorded.
class UnrecordedAccesses {
public:
    UnrecordedAccesses()
    {
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        ++unrecordedDepth;
    }
    ~UnrecordedAccesses()
    {
        --unrecordedDepth;
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    }
    UnrecordedAccesses(const UnrecordedAccesses&) = delete;
    UnrecordedAccesses& operator=(const UnrecordedAccesses&) = delete;
};

// Records this thread's accesses again for the life of the object, as in a
// slot that a signal calls directly.
class RecordedAccesses {
public:
    RecordedAccesses() : depth(unrecordedDepth)
    {
        for (int i = 0; i < depth; ++i)
            AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        unrecordedDepth = 0;
    }
    ~RecordedAccesses()
    {
        for (int i = 0; i < depth; ++i)
            AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        unrecordedDepth = depth;
    }
    RecordedAccesses(const RecordedAccesses&) = delete;
    RecordedAccesses& operator=(const RecordedAccesses&) = delete;

private:
    const int depth;
};

// Whether invokeMethod by name queues its call (and copies its arguments).
bool queues(const QObject* object, Qt::ConnectionType type)
{
    if (type == Qt::AutoConnection)
        return object && object->thread() != QThread::currentThread();
    return type == Qt::QueuedConnection || type == Qt::BlockingQueuedConnection;
}

class AnnotatedSlot : public SlotObject {
public:
    AnnotatedSlot(SlotObject* slot, const void* sender) : SlotObject(&operate), slot(slot), sender(sender)
    {
        // The first call may run on another thread, or the wrapper may go
        // there unused: both come after it was made.
        __tsan_release(this);
    }

    // Keeps the wrapper after its call, so that a caller waiting for the
    // call acquires from it when the wait is over.
    AnnotatedSlot* held()
    {
        ref();
        return this;
    }
    void acquireAndDrop()
    {
        __tsan_acquire(this);
        destroyIfLastRef();
    }

private:
    static void operate(int which, SlotObject* base, QObject* receiver, void** arguments, bool* result)
    {
        auto* self = static_cast<AnnotatedSlot*>(base);
        switch (which) {
            case Destroy:
                __tsan_acquire(self);
                self->slot->destroyIfLastRef();
                delete self;
                break;
            case Call: {
                __tsan_acquire(self);
                if (self->sender)
                    __tsan_acquire(TsanQt::emitterKey(self->sender));
                const RecordedAccesses recorded;
                self->slot->call(receiver, arguments);
                __tsan_release(self);
                break;
            }
            case Compare:
                *result = self->slot->compare(arguments);
                break;
        }
    }

    SlotObject* const slot;
    const void* const sender;
};

// Runs before Qt delivers any event to any object, on the receiver's thread.
bool acquireAtDelivery(void** data)
{
    __tsan_acquire(TsanQt::receiverKey(data[0]));
    return false;  // Qt delivers the event as usual
}

// Registered before main(): Qt keeps the callback table in a plain static.
const bool deliveryCallbackRegistered = QInternal::registerCallback(QInternal::EventNotifyCallback, acquireAtDelivery);

const RealFunction<QMetaObject::Connection (*)(const QObject*, void**, const QObject*, void**, SlotObject*,
                                               Qt::ConnectionType, const int*, const QMetaObject*)>
    realConnect(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaO"
        "bject");
const RealFunction<void (*)(QObject*, const QMetaObject*, int, void**)> realActivateLocal(
    "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
const RealFunction<void (*)(QObject*, int, void**)> realActivate("_ZN11QMetaObject8activateEP7QObjectiPPv");
const RealFunction<void (*)(QObject*, int, int, void**)> realActivateOffset("_ZN11QMetaObject8activateEP7QObjectiiPPv");
const RealFunction<bool (*)(QObject*, SlotObject*, Qt::ConnectionType, void*)> realInvokeSlot(
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
const RealFunction<bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument)>
    realInvokeNamed(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_"
        "S7_S7_S7_S7_S7_S7_S7_S7_");
const RealFunction<void (*)(int, Qt::TimerType, const QObject*, SlotObject*)> realSingleShot(
    "_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
const RealFunction<void (*)(QObject*, QEvent*, int)> realPostEvent(
    "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
const RealFunction<void (*)(QObject*)> realDeleteLater("_ZN7QObject11deleteLaterEv");

}  // namespace

QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver,
                                             void** slotPointer, QtPrivate::QSlotObjectBase* slot,
                                             Qt::ConnectionType type, const int* types,
                                             const QMetaObject* senderMetaObject)
{
    if (slot && sender && calledByProgram(__builtin_return_address(0)))
        slot = new AnnotatedSlot(slot, sender);
    return realConnect(sender, signal, receiver, slotPointer, slot, type, types, senderMetaObject);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* metaObject, int localSignalIndex, void** arguments)
{
    if (!calledByProgram(__builtin_return_address(0)))
        return realActivateLocal(sender, metaObject, localSignalIndex, arguments);
    __tsan_release(TsanQt::emitterKey(sender));
    const UnrecordedAccesses copying;
    realActivateLocal(sender, metaObject, localSignalIndex, arguments);
}

void QMetaObject::activate(QObject* sender, int signalIndex, void** arguments)
{
    if (!calledByProgram(__builtin_return_address(0)))
        return realActivate(sender, signalIndex, arguments);
    __tsan_release(TsanQt::emitterKey(sender));
    const UnrecordedAccesses copying;
    realActivate(sender, signalIndex, arguments);
}

void QMetaObject::activate(QObject* sender, int signalOffset, int localSignalIndex, void** arguments)
{
    if (!calledByProgram(__builtin_return_address(0)))
        return realActivateOffset(sender, signalOffset, localSignalIndex, arguments);
    __tsan_release(TsanQt::emitterKey(sender));
    const UnrecordedAccesses copying;
    realActivateOffset(sender, signalOffset, localSignalIndex, arguments);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* result)
{
    if (!slot || !calledByProgram(__builtin_return_address(0)))
        return realInvokeSlot(object, slot, type, result);
    auto* annotated = new AnnotatedSlot(slot, nullptr);
    if (type != Qt::BlockingQueuedConnection)
        return realInvokeSlot(object, annotated, type, result);
    AnnotatedSlot* const held = annotated->held();
    const bool invoked = realInvokeSlot(object, annotated, type, result);
    held->acquireAndDrop();
    return invoked;
}

bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument result, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4, QGenericArgument a5,
                               QGenericArgument a6, QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
{
    if (!calledByProgram(__builtin_return_address(0)) || !queues(object, type))
        return realInvokeNamed(object, member, type, result, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    __tsan_release(TsanQt::receiverKey(object));
    const UnrecordedAccesses copying;
    return realInvokeNamed(object, member, type, result, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

void QTimer::singleShotImpl(int msec, Qt::TimerType timerType, const QObject* receiver,
                            QtPrivate::QSlotObjectBase* slot)
{
    if (slot && calledByProgram(__builtin_return_address(0)))
        slot = new AnnotatedSlot(slot, nullptr);
    realSingleShot(msec, timerType, receiver, slot);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    if (calledByProgram(__builtin_return_address(0)))
        __tsan_release(TsanQt::receiverKey(receiver));
    realPostEvent(receiver, event, priority);
}

void QObject::deleteLater()
{
    if (calledByProgram(__builtin_return_address(0)))
        __tsan_release(TsanQt::receiverKey(this));
    realDeleteLater(this);
}
