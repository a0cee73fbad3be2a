#include "connection/VnOrderedComposition.h"

#include <algorithm>
#include <utility>

VnOrderedComposition::VnOrderedComposition(const std::vector<VnDecodedTile*>& tiles, const VnUpdatePicture* picture,
                                           std::size_t window, std::vector<std::size_t> after)
    : tiles(tiles)
    , picture(picture)
    , window(std::max<std::size_t>(window, 1))
    , after(std::move(after))
    , decoded(tiles.size(), false)
    , spare(std::min(this->window, tiles.size()))
{
}

bool VnOrderedComposition::mayTake() const
{
    return nextTaken < nextDrawn + window;
}

void VnOrderedComposition::drawReady()
{
    for (; nextDrawn < tiles.size() && decoded[nextDrawn]; ++nextDrawn) {
        VnDecodedTile& tile = *tiles[nextDrawn];
        if (picture && !tile.image.isNull())
            picture->draw(tile);
        spare[nextDrawn % window] = std::move(tile.image);
        tile.image = QImage();
    }
}
