// Simple fonts as the interpreter uses them: `Type1Font` (a standard face,
// an embedded CFF program or an embedded Type 1 program) and `TrueTypeFont`
// (an embedded TrueType/OpenType program or a standard face), with their
// ToUnicode maps, advances and the text of a shown code.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "lurra/interpret/font/cmap.h"
#include "lurra/interpret/font/program.h"
#include "lurra/interpret/font/standard_font.h"
#include "lurra/interpret/font/symbol_faces.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/interpret/font/type1.h"

namespace lurra_interpret::font {

// The descriptor's Flags are kept only when no bit outside FixedPitch,
// Serif, Symbolic, Script, Nonsymbolic, Italic, AllCap, SmallCap and
// ForceBold is set.
inline constexpr std::uint32_t DEFINED_FLAGS_MASK = 0x7006F;
std::optional<std::uint32_t> read_flags(const lurra_syntax::object::Dict* descriptor);

// /BaseFont as text ("{non-ascii key}" when it is not UTF-8), without a
// subset tag (a first "+" at index 6).
std::optional<std::string> base_font_name(const lurra_syntax::object::Dict& font_dict);

// A run-once boolean computed on first need.
class OnceFlag {
public:
    template <class F>
    bool get(F compute) const {
        std::call_once(once_, [&] { value_ = compute(); });
        return value_;
    }

private:
    mutable std::once_flag once_;
    mutable bool value_ = false;
};

}  // namespace lurra_interpret::font

namespace lurra_interpret::font::type1 {

using Kind = std::variant<standard_font::StandardKind, CffKind, Type1Kind>;

class Type1Font {
public:
    Type1Font(Kind kind, std::optional<cmap::CMap> to_unicode)
        : kind_(std::move(kind)), to_unicode_(std::move(to_unicode)) {}
    Type1Font(Type1Font&& o) noexcept : kind_(std::move(o.kind_)), to_unicode_(std::move(o.to_unicode_)) {}

    // The Type 1 family construction of font resolution: an embedded CFF
    // program (FontFile3), else an embedded Type 1 program (FontFile), else
    // the standard face the names select; a program that fails, or names
    // that select nothing, give the substitute face chosen by the flags.
    static std::optional<Type1Font> make(const lurra_syntax::object::Dict& font_dict, const FontResolver& resolver,
                                         const cmap::Loader& loader);

    const Kind& kind() const { return kind_; }
    const std::optional<cmap::CMap>& to_unicode() const { return to_unicode_; }
    std::uint32_t map_code(std::uint8_t code) const;
    std::optional<float> glyph_width(std::uint8_t code) const;
    std::optional<std::string> code_to_ps_name(std::uint8_t code) const;
    OutlinePath outline(std::uint32_t glyph) const;
    std::optional<std::u32string> as_unicode(std::uint8_t code) const;

private:
    bool numbered_names() const;

    Kind kind_;
    std::optional<cmap::CMap> to_unicode_;
    OnceFlag numbered_;
};

}  // namespace lurra_interpret::font::type1

namespace lurra_interpret::font::true_type {

using Kind = std::variant<EmbeddedKind, standard_font::StandardKind>;

struct TrueTypeFields {
    Widths widths;
    std::optional<std::uint32_t> flags;
    std::optional<std::string> base_font;
    // Glyph id to the text its 'post' name stands for.
    std::unordered_map<std::uint32_t, std::u32string> glyph_texts;
    // The dictionary names no base encoding and /BaseFont does not look like
    // a symbol font.
    bool non_symbolic_builtin = false;
    // The symbol face /BaseFont names, whose glyphs read as what they draw.
    symbol_faces::Face symbol_face = symbol_faces::Face::None;
};

class TrueTypeFont {
public:
    TrueTypeFont(Kind kind, TrueTypeFields fields, std::optional<cmap::CMap> to_unicode)
        : kind_(std::move(kind)), f_(std::move(fields)), to_unicode_(std::move(to_unicode)) {}

    // The embedded FontFile2 program, else a standard face from the names,
    // else the face chosen by the flags; nothing only when not even that
    // face can be had.
    static std::optional<TrueTypeFont> make(const lurra_syntax::object::Dict& font_dict,
                                            const FontResolver& resolver, const cmap::Loader& loader);

    const Kind& kind() const { return kind_; }
    const TrueTypeFields& fields() const { return f_; }
    const std::optional<cmap::CMap>& to_unicode() const { return to_unicode_; }
    std::uint32_t map_code(std::uint8_t code) const;
    float glyph_width(std::uint8_t code) const;
    OutlinePath outline(std::uint32_t glyph) const;
    std::optional<std::u32string> as_unicode(std::uint8_t code) const;

private:
    // The text of a code as the font's maps give it, and whether it was
    // guessed (no ToUnicode entry).
    std::pair<std::optional<std::u32string>, bool> mapped_text(std::uint8_t code) const;
    // The text the font's encoding, names and program give a code.
    std::optional<std::u32string> guessed_text(std::uint8_t code) const;

    Kind kind_;
    TrueTypeFields f_;
    std::optional<cmap::CMap> to_unicode_;
};

// The name a Macintosh Roman (1,0) subtable gives a code whose glyph (as the
// font mapped it) is `glyph`: the glyph's standard Macintosh name when it is
// the code's Mac OS Roman name ("nonbreakingspace" read as "nbspace"); code
// 0xCA then gives "space".
std::optional<std::string> mac_roman_name(const OpenTypeFontBlob& program, std::uint8_t code, std::uint32_t glyph);

// The text of a 'post' glyph name: cut at the first ".", components split at
// "_", each an exact glyph-list name, "uniXXXX..." (upper-case hex groups,
// no surrogates) or "uXXXX" to "uXXXXXX"; nothing when a component fails.
std::optional<std::u32string> post_name_text(std::string_view name);

}  // namespace lurra_interpret::font::true_type
