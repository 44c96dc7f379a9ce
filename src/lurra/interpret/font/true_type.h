// Simple-font encodings and widths: /Encoding with its base encoding and
// Differences, /FirstChar, /LastChar, /Widths and /MissingWidth, and the
// mapping of a code to a glyph of an embedded TrueType program (names,
// 'cmap' subtables and symbolic codes).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/encoding.h"
#include "lurra/syntax/object/dict.h"

namespace lurra_interpret::font::true_type {

using lurra_syntax::object::Dict;

// Code to glyph name; a later Differences entry for a code replaces an earlier one.
using Differences = std::unordered_map<std::uint8_t, std::string>;

struct EncodingInfo {
    Encoding base = Encoding::BuiltIn;
    Differences differences;
};

// /Encoding: a dictionary gives its /Differences and /BaseEncoding; a name is
// the base encoding itself; anything else is BuiltIn without Differences.
EncodingInfo read_encoding(const Dict& font_dict);

namespace read_encoding_ns {
// The base encoding named under `key` (exact names only), else BuiltIn.
Encoding get_encoding_base(const Dict& dict, std::string_view key);
}  // namespace read_encoding_ns
using read_encoding_ns::get_encoding_base;

struct Widths {
    // 256 slots (a width or missing), or none when FirstChar, LastChar or
    // Widths is absent.
    std::optional<std::array<std::optional<float>, 256>> slots;
    float missing_width = 0;
};

Widths read_widths(const Dict& font_dict, const Dict* descriptor);

// "g" [+] decimal digits, fitting in 32 bits: the glyph id in the name.
std::optional<std::uint32_t> glyph_num_string(std::string_view name);

// The descriptor's Nonsymbolic flag.
inline constexpr std::uint32_t FLAG_NONSYMBOLIC = 32;

// A simple TrueType font with an embedded program. One render thread owns
// it; the per-code cache is not shared.
class EmbeddedKind {
public:
    EmbeddedKind(EncodingInfo encoding, std::optional<std::uint32_t> flags, OpenTypeFontBlob program);

    std::optional<std::string> code_to_name(std::uint8_t code) const;
    // 0 when nothing is found. Cached per code for TrueType outlines (0
    // included); a CFF program looks the name up each time.
    std::uint32_t map_code(std::uint8_t code) const;
    // The Macintosh Roman name of a code whose glyph this kind chose
    // (true_type::mac_roman_name; defined with the TrueType font).
    std::optional<std::string> mac_roman_name(std::uint8_t code, std::uint32_t glyph) const;

    const OpenTypeFontBlob& program() const { return program_; }
    const EncodingInfo& encoding() const { return encoding_; }

private:
    std::uint32_t map_uncached(std::uint8_t code, bool& cacheable) const;

    EncodingInfo encoding_;
    std::optional<std::uint32_t> flags_;
    OpenTypeFontBlob program_;
    mutable std::array<std::uint32_t, 256> cache_{};
    mutable std::bitset<256> cached_;
};

}  // namespace lurra_interpret::font::true_type
