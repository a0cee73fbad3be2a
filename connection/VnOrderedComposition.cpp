#include "connection/VnOrderedComposition.h"

#include "connection/VnRegion.h"

#include <QRegion>

#include <optional>

void clearUnwrittenPlaces(const VnUpdatePicture& picture, const std::vector<VnDecodedTile*>& tiles, std::size_t first)
{
    std::vector<QRect> drawn;
    std::vector<QRect> toCome;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i]->drawn())
            (i < first ? drawn : toCome).push_back(tiles[i]->place());
    }
    const std::optional<QRegion> written = unionOf(drawn);
    const std::optional<QRegion> places = unionOf(toCome);
    if (written && places) {
        for (const QRect& rect : *places - *written)
            picture.clear(rect);
        return;
    }
    // Past the unions' bounds (a million tiles in one message): every place
    // to come is cleared whole. Nothing unwritten shows; the tiles before
    // may lose what a later tile that falls short does not cover.
    for (const QRect& place : toCome)
        picture.clear(place);
}
