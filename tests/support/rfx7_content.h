#pragma once

// Deterministic 64x64 pictures of four kinds of screen content, for the codec
// tests and benchmarks: a desktop (windows with title bars and text, flat
// areas, icons), dense text, photographic noise, and flat colour. The same
// kind and count always give the same tiles.

#include <QImage>

#include <vector>

namespace TestSupport {

enum class Rfx7Content { DesktopMix, DenseText, PhotoNoise, FlatColour };

constexpr Rfx7Content allRfx7Contents[] = {Rfx7Content::DesktopMix, Rfx7Content::DenseText, Rfx7Content::PhotoNoise,
                                           Rfx7Content::FlatColour};

const char* contentName(Rfx7Content kind);

// `count` tiles of one kind, Format_ARGB32, opaque. Desktop tiles are cut
// row by row from one desktop picture 512 pixels wide.
std::vector<QImage> contentTiles(Rfx7Content kind, int count);

}  // namespace TestSupport
