// Font objects and code mapping: what every kind of font shares. This file
// holds the pieces that do not depend on the font kinds: splitting a Type 0
// string into codes through its encoding CMap, a code's CID, the glyph
// transform from glyph space to text space, and the 128-bit keys of a glyph
// and of an affine transform. The `Font` handle and the glyph objects build
// on them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/font/cmap.h"
#include "lurra/interpret/types.h"

namespace lurra_interpret::font {

using types::Affine;

// One character code read from a string and the bytes it took (at least 1).
struct CodeRead {
    std::uint32_t code = 0;
    std::uint32_t length = 1;
    friend bool operator==(const CodeRead&, const CodeRead&) = default;
};

// A Type 0 font's code at `pos`: the first n = 1 to 4 bytes (as many as
// remain) whose big-endian value the encoding CMap maps as an n-byte code;
// (0, 1) when none does, or when `pos` is at or past the end.
CodeRead read_cmap_code(const cmap::CMap& encoding, std::span<const std::uint8_t> bytes, std::size_t pos);

// The CID of a known code: the CMap's lookups with lengths 1, 2, 3, 4 in this
// order, the first answer wins.
std::optional<std::uint32_t> cid_of_code(const cmap::CMap& encoding, std::uint32_t code);

// What the glyph transform reads of the text state.
struct GlyphPlacement {
    Affine text_matrix;
    float font_size = 1;
    float horizontal_scaling = 100;  // percent
    float rise = 0;
};

// Glyph space (1000 units per em) to text space for a glyph whose origin is
// displaced by (x, y) glyph units: T(x, y) x S(0.001) x [Tfs*Th/100 0 0 Tfs
// 0 Trise] x Tm, row vectors. The current transformation matrix is not in it.
Affine glyph_transform(const GlyphPlacement& placement, double x, double y);

// The key of one glyph of one font: the glyph id (4 bytes) then the font's
// key (16 bytes), little endian. The renderer keys its outline cache by it.
cache::Key128 glyph_identifier_key(std::uint32_t glyph_id, const cache::Key128& font_key);
// The key of an affine transform: the count 6 (8 bytes), then each
// coefficient's 64-bit pattern, a to f (so -0 and 0 differ, as do NaN
// payloads).
cache::Key128 affine_cache_key(const Affine& t);

}  // namespace lurra_interpret::font
