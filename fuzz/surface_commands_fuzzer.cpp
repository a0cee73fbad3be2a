// Applies a script of surface commands to a small store. Coordinates, offsets
// and rectangle sizes span what the wire carries (signed and unsigned 16-bit);
// surface and image sizes stay small so that every input runs quickly. A
// refused command must leave the applied list as it was.
#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/mark_command.h"
#include "surface/pixel_data_store.h"
#include "surface/resize_command.h"
#include "surface/update_command.h"

#include <QImage>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Turns the input into command arguments through one cursor that only moves forward. Past the end
// every byte reads as 0, so a command cut short is still built, with zeros for its remaining
// arguments.
class Script {
public:
    // Keeps the pointer and copies nothing, so the input must outlive the script.
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return position_ >= size_; }
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t word() { return std::uint16_t(byte() | (byte() << 8)); }
    // Reads the 16 bits as signed, so 0xFFFF becomes -1 and the range is -32768 to 32767.
    int coordinate() { return std::int16_t(word()); }
    // Four ids make commands often meet on the same surface.
    int id() { return byte() % 4; }
    // Each side runs from -8 to 191, so zero and negative sizes reach the commands too: a byte of
    // 5 gives -3.
    QSize smallSize()
    {
        // The width gets its own statement because C++ leaves the evaluation order of arguments
        // open, and two reads in one call could swap.
        const int width = byte() % 200 - 8;
        return QSize(width, byte() % 200 - 8);
    }
    QPoint offset()
    {
        const int x = coordinate();
        return QPoint(x, coordinate());
    }

    QRegion region()
    {
        QRegion region;
        // Zero to four rectangles, united where they overlap; a count of 0 leaves the region
        // empty.
        for (int count = byte() % 5; count > 0; --count) {
            const int x = coordinate();
            const int y = coordinate();
            const int width = word();
            region += QRect(x, y, width, word());
        }
        return region;
    }

    std::shared_ptr<QImage> image()
    {
        static const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_RGB888};
        const QImage::Format format = formats[byte() % 3];
        const int width = byte() % 100;
        // Sides run from 0 to 99. A zero side makes a null image, for which the fill loops below
        // do nothing.
        auto image = std::make_shared<QImage>(width, byte() % 100, format);
        const std::uint8_t seed = byte();
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x)
                image->setPixel(x, y, qRgba(x ^ seed, y, seed, (x + y) & 0xFF));
        return image;
    }

    // The first byte picks the command and the following ones fill its arguments. Arguments are
    // read into locals until at most one read is left for the constructor call, which keeps the
    // reading order fixed.
    std::shared_ptr<Surface::CommandBase> command()
    {
        switch (byte() % 7) {
            case 0: {
                const int target = id();
                const QSize size = smallSize();
                return std::make_shared<Surface::CreateCommand>(
                    target, size, byte() % 2 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            }
            case 1:
                return std::make_shared<Surface::DestroyCommand>(id());
            case 2: {
                const int target = id();
                return std::make_shared<Surface::ResizeCommand>(target, smallSize());
            }
            case 3: {
                const int target = id();
                auto pixels = image();
                const QRegion area = region();
                const QPoint shift = offset();
                return std::make_shared<Surface::UpdateCommand>(target, std::move(pixels), area, shift, byte() % 2);
            }
            case 4: {
                const int target = id();
                const QRegion area = region();
                return std::make_shared<Surface::MarkCommand>(target, area, byte() % 2);
            }
            case 5: {
                const int source = id();
                const QRegion area = region();
                const int destination = id();
                return std::make_shared<Surface::CopyCommand>(source, area, destination, offset());
            }
            default:
                return std::make_shared<Surface::CommandBase>();
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A static initialiser runs once per process, so the handler is installed on the first input
    // only.
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;

    Script script(data, size);
    Surface::PixelDataStore store;
    Surface::CommandList applied;
    // The end is tested between commands, not within one; the cap of 64 bounds the work for long
    // inputs.
    for (int step = 0; step < 64 && !script.atEnd(); ++step) {
        const auto command = script.command();
        const std::size_t before = applied.size();
        if (!command->apply(store, applied) && applied.size() != before)
            std::abort();
        // Clearing comes after the check, so it can't pass for a change made by a refused command.
        // The store keeps its state.
        if (applied.size() > 32)
            applied.clear();
    }
    return 0;
}
