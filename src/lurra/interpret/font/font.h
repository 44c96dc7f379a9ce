// Font objects and code mapping: the `Font` of every kind (simple Type 1,
// simple TrueType, Type 0, Type 3) with the operations text showing uses on
// it (read a code, map it to a glyph, displace its origin, advance past it,
// make its glyph), the glyphs handed to devices (`OutlineGlyph`,
// `Type3Glyph`) with their outline, text and widths, and the pieces every
// kind shares: splitting a Type 0 string into codes, a code's CID, the glyph
// transform from glyph space to text space, and the 128-bit keys of a glyph
// and of an affine transform.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/font/cmap.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/interpret/interpret/state.h"
#include "lurra/interpret/types.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::context {
class Context;
}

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

#include "lurra/interpret/font/cid.h"
#include "lurra/interpret/font/simple_font.h"
#include "lurra/interpret/font/type3.h"

namespace lurra_interpret::font {

class Font;
// Fonts are shared, immutable handles (apart from their own caches) used on
// one thread.
using FontRef = std::shared_ptr<const Font>;

// The advance of a shown code: thousandths of text space, and the direction.
struct CodeAdvance {
    float width = 0;
    bool vertical = false;
};

// What a simple font (Type 1 or TrueType) answers for each of its 256 codes,
// filled on first use: looking a glyph up by name and spelling its text are
// the costly steps of showing a glyph, and a page shows the same few codes
// many times. Used on one thread, like its font.
class SimpleCodeMemo {
public:
    template <class F>
    std::uint32_t glyph(std::uint8_t code, F compute) {
        if (!glyph_known_[code]) {
            glyphs_[code] = compute();
            glyph_known_[code] = true;
        }
        return glyphs_[code];
    }
    template <class F>
    const std::optional<std::u32string>& text(std::uint8_t code, F compute) {
        if (!texts_) texts_ = std::make_unique<std::array<std::optional<std::optional<std::u32string>>, 256>>();
        auto& slot = (*texts_)[code];
        if (!slot) slot = compute();
        return *slot;
    }

private:
    std::array<std::uint32_t, 256> glyphs_{};
    std::array<bool, 256> glyph_known_{};
    std::unique_ptr<std::array<std::optional<std::optional<std::u32string>>, 256>> texts_;
};

class Font {
public:
    using Variant = std::variant<type1::Type1Font, true_type::TrueTypeFont, cid::Type0Font, type3::Type3>;
    Font(Variant v, const cache::Key128& key);

    const Variant& kind() const { return v_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&v_);
    }
    // The dictionary's key (0 for the font of text without a usable font).
    const cache::Key128& cache_key() const { return key_; }

    // One byte for simple fonts; 1 to 4 through a Type 0 font's CMap.
    CodeRead read_code(std::span<const std::uint8_t> bytes, std::size_t pos) const;
    // 0 when nothing is found.
    std::uint32_t map_code(std::uint32_t code) const;
    // Glyph units; zero except in vertical writing.
    cid::Vector2 origin_displacement(std::uint32_t code) const;
    // The width that moves the text position past the code.
    CodeAdvance code_advance(std::uint32_t code) const;
    // A Type 0 font in vertical writing.
    bool vertical() const;
    // The text of a code of a Type 1 or TrueType font (remembered per code).
    std::optional<std::u32string> simple_code_text(std::uint8_t code) const;

    // Helvetica (or another face) with no dictionary: the font of text that
    // has no usable font. Nothing when the resolver has no program for it.
    static FontRef new_standard(StandardFont face, const FontResolver& resolver);

private:
    Variant v_;
    cache::Key128 key_;
    // Simple fonts only.
    std::shared_ptr<SimpleCodeMemo> codes_;
};

// One glyph of one font, without the code: glyphs with equal identifiers
// have equal outlines.
struct GlyphIdentifier {
    FontRef font;
    std::uint32_t glyph_id = 0;
    cache::Key128 cache_key() const { return glyph_identifier_key(glyph_id, font->cache_key()); }
};

// A glyph of a Type 1, TrueType or Type 0 font.
struct OutlineGlyph {
    FontRef font;
    std::uint32_t glyph_id = 0;
    std::uint32_t code = 0;

    // Glyph space, 1000 units per em; empty for a glyph the program lacks.
    OutlinePath outline() const;
    // Nothing, one character or a string.
    std::optional<std::u32string> as_unicode() const;
    GlyphIdentifier identifier() const { return {font, glyph_id}; }
    // Type 1: its widths (may give none); TrueType: always; Type 0: the
    // horizontal part of the code's advance.
    std::optional<float> advance_width() const;
    // Type 0 in vertical writing: the width across the column.
    std::optional<float> vertical_glyph_width() const;
};

// A glyph of a Type 3 font, with what running its procedure needs, as it
// was where the glyph was shown.
struct Type3Glyph {
    FontRef font;
    std::uint32_t glyph_id = 0;
    std::uint32_t code = 0;
    // The showing context's nesting depth + 1.
    std::uint32_t depth = 1;
    interpret::state::GraphicsState state;
    lurra_syntax::page::Resources resources;
    cache::InterpreterCache cache;
    interpret::InterpreterSettings settings;
    const lurra_syntax::xref::XRef* xref = nullptr;

    const type3::Type3& type3() const { return *font->as<type3::Type3>(); }
    std::optional<std::u32string> as_unicode() const { return type3().as_unicode(code); }
    // Codes above 255 have none.
    std::optional<float> advance_width() const;
};

class Glyph {
public:
    explicit Glyph(OutlineGlyph g) : v_(std::move(g)) {}
    explicit Glyph(std::shared_ptr<const Type3Glyph> g) : v_(std::move(g)) {}

    const OutlineGlyph* outline_glyph() const { return std::get_if<OutlineGlyph>(&v_); }
    const Type3Glyph* type3_glyph() const {
        const auto* p = std::get_if<std::shared_ptr<const Type3Glyph>>(&v_);
        return p ? p->get() : nullptr;
    }
    std::optional<std::u32string> as_unicode() const;
    std::uint32_t code() const;
    std::uint32_t glyph_id() const;

private:
    std::variant<OutlineGlyph, std::shared_ptr<const Type3Glyph>> v_;
};

struct PlacedGlyph {
    Glyph glyph;
    Affine glyph_transform;
};

// The glyph of a code and its transform from glyph space to user space
// (origin displaced by (x, y) glyph units), placed by the top state's text
// state.
PlacedGlyph get_glyph(const FontRef& font, std::uint32_t glyph_id, std::uint32_t code, const context::Context& ctx,
                      const lurra_syntax::page::Resources& resources, double x, double y);

}  // namespace lurra_interpret::font
