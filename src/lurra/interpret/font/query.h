// What the settings' font resolver is asked and what it answers: one of the
// 14 standard faces, or a fallback query describing a font without a usable
// embedded program; the answer is a font program's bytes and a face index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lurra/syntax/object/dict.h"
#include "lurra/syntax/pdf_data.h"

namespace lurra_interpret::font {

// The 14 standard faces, in this fixed order (the value is the index).
// Within each text family: base + 2 x italic + bold.
enum class StandardFont : std::uint8_t {
    Helvetica, HelveticaBold, HelveticaOblique, HelveticaBoldOblique,
    Courier, CourierBold, CourierOblique, CourierBoldOblique,
    TimesRoman, TimesBold, TimesItalic, TimesBoldItalic,
    ZapfDingbats, Symbol,
};
inline constexpr std::size_t STANDARD_FONT_COUNT = 14;

// A CID character collection (registry, ordering, supplement).
struct CharacterCollection {
    std::string registry;
    std::string ordering;
    std::int32_t supplement = 0;
    friend bool operator==(const CharacterCollection&, const CharacterCollection&) = default;
};

// A font described by its dictionary and descriptor.
struct FallbackFontQuery {
    std::optional<std::string> post_script_name;
    std::optional<CharacterCollection> character_collection;  // filled for Type 0 fonts
    std::uint32_t weight = 400;
    bool is_fixed_pitch = false;
    bool is_serif = false;
    bool is_italic = false;
    bool is_bold = false;

    // From /BaseFont (subset tag removed) and the descriptor's /FontWeight
    // and /Flags (fixed pitch 1, serif 2, italic 64); "Italic" in the name
    // sets is_italic, "Bold" in the name alone decides is_bold.
    static FallbackFontQuery with_descriptor(const lurra_syntax::object::Dict& font_dict,
                                             const lurra_syntax::object::Dict* descriptor);
    // The standard face standing in for it: fixed pitch the Courier family,
    // else serif Times, else Helvetica, each + 2 x italic + bold.
    StandardFont standard_face() const;
};

using FontQuery = std::variant<StandardFont, FallbackFontQuery>;

// A font program's bytes, shared: an owned vector, or a font file mapped
// read-only and kept alive by its owner.
using ProgramData = lurra_syntax::pdf_data::PdfData;

// A font program: shared bytes and the face index within them; for a bare
// CFF program taken from an OpenType file (a standard face's), that file,
// which opens with its own character maps.
struct FontData {
    ProgramData bytes;
    std::uint32_t face_index = 0;
    ProgramData open_type = {};
};

using FontResolver = std::function<std::optional<FontData>(const FontQuery&)>;

}  // namespace lurra_interpret::font
