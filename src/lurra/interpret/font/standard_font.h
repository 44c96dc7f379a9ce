// Standard fonts and substitutes: recognising one of the 14 standard faces
// from /BaseFont and the descriptor, and the simple-font kind drawn with a
// standard face's program (names, Unicode, accented letters composed from
// two glyphs, widths fitted to the standard metrics or the PDF's /Widths).
//
// Composite glyph ids 2^24 + code stand for accented letters built here;
// real glyph ids stay below 2^16. `StandardKind::make` is the kind's `new`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/query.h"
#include "lurra/interpret/font/true_type.h"

namespace lurra_interpret::font::standard_font {

using lurra_syntax::object::Dict;
using lurra_interpret::font::StandardFont;

inline constexpr std::uint32_t COMPOSITE_GLYPH_BASE = 1u << 24;
inline constexpr double SLANT = 0.27;

struct Selection {
    StandardFont face;
    bool approximate;
    friend bool operator==(const Selection&, const Selection&) = default;
};

std::optional<Selection> select_standard_font(const Dict& font_dict, const Dict* descriptor);
// The same rules over a /BaseFont text and the descriptor's weight and angle.
std::optional<Selection> select_standard_font_by_name(std::string_view base_font, std::optional<std::uint32_t> weight,
                                                      bool italic_angle);

// StandardFont::get_width: ".notdef" 250 in every face; "nbspace" as
// "space", "sfthyphen" as "hyphen"; else the face's metrics.
std::optional<float> get_width(StandardFont face, std::string_view name);
bool is_slanted(StandardFont face);

enum class Placement : std::uint8_t { Above, Cedilla, Ogonek, CommaBelow };
struct AccentParts {
    std::string_view base;
    std::string_view accent;
    Placement placement;
    friend bool operator==(const AccentParts&, const AccentParts&) = default;
};
// The 101 accented letters; other names through their code point's
// canonical name (comma-accent letters by their own code points).
std::optional<AccentParts> accented_parts(std::string_view name);

// The program of a standard or substitute face.
class StandardFontBlob {
public:
    explicit StandardFontBlob(CffFontBlob cff) : program_(std::move(cff)) {}
    explicit StandardFontBlob(OpenTypeFontBlob open) : program_(std::move(open)) {}
    // Bare CFF first, else OpenType at the face index.
    static std::optional<StandardFontBlob> open(const FontData& data);

    std::optional<std::uint32_t> name_to_glyph(std::string_view name) const;
    OutlinePath outline_glyph(std::uint32_t glyph) const;
    // The program's advance at 1000 units per em (CFF: only when positive).
    std::optional<float> advance(std::uint32_t glyph) const;
    // `outline_glyph` and, in `advance`, `advance` of the glyph (nothing for
    // glyph 0), loading it once where the program allows.
    OutlinePath outline_and_advance(std::uint32_t glyph, std::optional<float>& advance) const;
    const OpenTypeFontBlob* open_type() const { return std::get_if<OpenTypeFontBlob>(&program_); }

private:
    std::variant<CffFontBlob, OpenTypeFontBlob> program_;
};

// The character the ZapfDingbats face draws at a code of its own
// encoding: the Dingbats block of Unicode follows the face's layout, and the
// glyphs Unicode already held elsewhere (the telephone, pointing hands, the
// black star, circle, square, triangles, diamond and half circle, the
// card suits, the circled digits and three arrows) are those characters.
// Codes without a glyph give nothing.
std::optional<char32_t> dingbat_unicode(std::uint8_t code);

class StandardKind {
public:
    static std::optional<StandardKind> make(const Dict& font_dict, const FontResolver& resolver);
    static std::optional<StandardKind> make_with_standard(const Dict& font_dict, StandardFont face, bool approximate,
                                                          const FontResolver& resolver);

    std::optional<std::string> code_to_ps_name(std::uint8_t code) const;
    std::optional<char32_t> char_code_to_unicode(std::uint8_t code) const;
    // 0 when nothing is found; records glyph -> code for outline_glyph.
    std::uint32_t map_code(std::uint8_t code) const;
    OutlinePath outline_glyph(std::uint32_t glyph) const;
    // Type1Font::glyph_width for this kind: the /Widths slot (missing slots
    // the MissingWidth), else the face's width of the code's name.
    std::optional<float> glyph_width(std::uint8_t code) const;

    StandardFont face() const { return face_; }
    bool approximate() const { return approximate_; }
    const true_type::Widths& widths() const { return widths_; }
    const true_type::EncodingInfo& encoding() const { return encoding_; }
    const StandardFontBlob& program() const { return program_; }

private:
    StandardKind(true_type::Widths w, true_type::EncodingInfo e, StandardFontBlob p, StandardFont f, bool approx);
    OutlinePath composite(std::uint8_t code, const AccentParts& parts) const;
    std::optional<double> x_height() const;

    true_type::Widths widths_;
    true_type::EncodingInfo encoding_;
    StandardFontBlob program_;
    StandardFont face_;
    bool approximate_;
    // Without /Widths: the face's width of each code's name, looked up
    // once (NaN for a code without one).
    std::array<float, 256> face_widths_{};
    mutable std::unordered_map<std::uint32_t, std::uint8_t> glyph_codes_;
};

}  // namespace lurra_interpret::font::standard_font
