// The surface messages handed to the surface decoder, the frame end with its
// acknowledgement, and the pointer messages.

#include "connection/VnServerConnection.h"

#include "connection/VnImageDecoderRunnable.h"
#include "connection/VnSurfaceDecoder.h"
#include "connection/VnYieldingMutex.h"

#include "protocol/surface_frame_ack_message.h"

// ---------------------------------------------------------------------------
// Surfaces

void VnServerConnection::setDecodeThreadCount(int count)
{
    decoder->setDecodeThreadCount(count);
}

void VnServerConnection::setDrawImmediately(bool on)
{
    decoder->setDrawImmediately(on);
}

bool VnServerConnection::drawsImmediately() const
{
    return decoder->drawsImmediately();
}

void VnServerConnection::gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    decoder->gotSurfaceCreate(surface, width, height);
}

void VnServerConnection::gotSurfaceDestroy(Protocol::Word surface)
{
    decoder->gotSurfaceDestroy(surface);
}

void VnServerConnection::gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    decoder->gotSurfaceResize(surface, width, height);
}

void VnServerConnection::gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                                        Protocol::Point point)
{
    decoder->gotSurfaceCopy(source, std::move(rects), target, point);
}

void VnServerConnection::gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                                            Protocol::Rfx7UpdateMessage::Quantisation quantCr,
                                            std::vector<Protocol::Rect> rects,
                                            Protocol::PackedList<Protocol::Tile> tiles, bool progressive)
{
    // The granted codecs go along with each message, from the set that gotNegotiatedCapabilities
    // fills.
    decoder->gotRfx7SurfaceBits(negotiatedCodecs, surface, quantY, quantCb, quantCr, std::move(rects), tiles,
                                progressive);
}

void VnServerConnection::gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface,
                                                  std::vector<Protocol::Rect> rects,
                                                  Protocol::PackedList<Protocol::Tile> tiles)
{
    // A codec the server was not granted gets an empty format name, even if the client could read
    // it. A granted codec without an entry in the map gets one too. The id is passed as well, so
    // the decoder still knows which codec was meant.
    decoder->gotImageCodecSurfaceBits(
        negotiatedCodecs.contains(codec) ? imageFormatNames.value(Protocol::Codecs(codec)) : QByteArray(), codec,
        surface, std::move(rects), tiles);
}

bool VnServerConnection::applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied)
{
    // Returns false only when nothing was queued. A command that the store refuses is logged and
    // skipped, and the result is still true.
    return decoder->applyCommands(store, applied);
}

bool VnServerConnection::applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied,
                                       VnYieldingMutex& storeLock)
{
    // The same work, but the decoder calls yield() on the lock whenever the commands applied since
    // the last yield add up to about ApplySlicePixels, so a large frame need not keep the store to
    // itself.
    return decoder->applyCommands(store, applied, storeLock);
}

void VnServerConnection::lockStore(VnYieldingMutex& storeLock)
{
    // The lock is given a way to write queued frames, so that waiting for the store need not hold
    // up what other threads want sent.
    storeLock.lock([this] { serveWaiting(); });
}

void VnServerConnection::serveQueuedWrites()
{
    serveWaiting();
}

void VnServerConnection::stopApplying()
{
    // Sets an atomic flag that is read before each command. The command being applied is finished,
    // and the rest of the queue is dropped undrawn.
    decoder->stopApplying();
}

void VnServerConnection::runOnDecodePool(std::size_t tasks, std::size_t tasksPerRunner,
                                         const VnSurfaceDecoder::RunnerWork& work)
{
    decoder->runBesideThisThread(tasks, tasksPerRunner, work);
}

bool VnServerConnection::surfaceIsOpaque(int surface) const
{
    return decoder->surfaceIsOpaque(surface);
}

// ---------------------------------------------------------------------------
// What the decoder asks of the connection

void VnServerConnection::failDecoding(const std::string& text, Protocol::Byte level)
{
    // The decoder reports here when a surface or a frame goes past its bounds. It takes the same
    // path as the connection's own errors.
    handleError(text, level);
}

void VnServerConnection::applyNow()
{
    // The decoder asks for this after a copy when drawing immediately. It is the signal of a frame
    // end without the acknowledgement, which still waits for the real end.
    emit gotFrameEnd();
}

void VnServerConnection::waitForRunners(VnWriteQueue::Runners& runners)
{
    // Frames that other threads queue meanwhile (input, channel traffic) are
    // written as they come; this thread's own frames (acknowledgements) are
    // queued only after their frame is applied, so no frame overtakes
    // another. A write that fails meanwhile ends the session only once this
    // message is done.
    writes.waitForRunners(runners, [this](const VnWriteQueue::Writes& frames) { writeFrames(frames); });
}

void VnServerConnection::serveWaiting()
{
    // As in the wait: frames others queued go out between the tiles.
    if (writes.waiting())
        writeQueuedFrames();
}

void VnServerConnection::finishRunner(VnWriteQueue::Runners& runners)
{
    // The counterpart of waitForRunners: both must be given the same runners object, and both go
    // through the write queue.
    writes.finishRunner(runners);
}

// ---------------------------------------------------------------------------
// Frames

void VnServerConnection::gotSurfaceFrameBegin(std::uint16_t) {}

void VnServerConnection::gotSurfaceFrameEnd(std::uint16_t frame)
{
    // The signal comes before the acknowledgement, so a directly connected slot has applied the
    // frame by the time the server is told. Acknowledging first would let the server count a frame
    // as done while its commands are still queued.
    emit gotFrameEnd();
    if (state == Established)
        sendMessage(Protocol::SurfaceFrameAckMessage(0, frame));
    // The acknowledgement, behind whatever was queued before it, goes out
    // now and is flushed.
    writeQueuedFrames();
}

// ---------------------------------------------------------------------------
// Pointer

void VnServerConnection::gotPointerCreate(Protocol::Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY,
                                          std::vector<char> image)
{
    // The image is read as PNG and held to LargestPointer, since its size is the server's choice.
    VnPendingPointers::Shape shape{QPoint(hotspotX, hotspotY),
                                   readBoundedImage(image, "PNG", VnPendingPointers::LargestPointer)};
    // The pointer handlers signal only when the pending state says there is news. The signal
    // carries no shape; the listener collects the changes with takePointerChanges.
    if (pendingPointers.create(id, std::move(shape)))
        emit pointerChanged();
}

void VnServerConnection::gotPointerHide()
{
    if (pendingPointers.selectSystem())
        emit pointerChanged();
}

void VnServerConnection::gotPointerPositionUpdate(std::uint16_t x, std::uint16_t y)
{
    // A position does not pass through the pending changes: each one is emitted as it comes.
    emit movePointer(QPoint(x, y));
}

void VnServerConnection::gotPointerSetCachedPointer(Protocol::Byte id)
{
    if (pendingPointers.select(id))
        emit pointerChanged();
}

void VnServerConnection::gotPointerSetSystemPointer()
{
    if (pendingPointers.selectSystem())
        emit pointerChanged();
}

std::optional<VnPendingPointers::Changes> VnServerConnection::takePointerChanges()
{
    // Empty when there is nothing to hand over, so a caller must test the result before using it.
    return pendingPointers.take();
}
