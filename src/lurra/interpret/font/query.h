// What the settings' font resolver is asked and what it answers: one of the
// 14 standard faces, or a fallback query describing a font without a usable
// embedded program; the answer is a font program's bytes and a face index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lurra_interpret::font {

// The 14 standard faces, in this fixed order (the value is the index).
enum class StandardFont : std::uint8_t {
    Helvetica, HelveticaBold, HelveticaOblique, HelveticaBoldOblique,
    Courier, CourierBold, CourierOblique, CourierBoldOblique,
    TimesRoman, TimesBold, TimesItalic, TimesBoldItalic,
    ZapfDingbats, Symbol,
};
inline constexpr std::size_t STANDARD_FONT_COUNT = 14;

// A font described by its dictionary and descriptor.
struct FallbackFontQuery {
    std::vector<std::string> names;  // BaseFont, FontName, FontFamily
    std::optional<std::string> stretch;
    int weight = 400;
    bool fixed_pitch = false;
    bool serif = false;
    bool italic = false;
    bool bold = false;
    bool small_caps = false;
    std::optional<std::string> character_collection;
};

using FontQuery = std::variant<StandardFont, FallbackFontQuery>;

// A font program: shared bytes and the face index within them.
struct FontData {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint32_t face_index = 0;
};

}  // namespace lurra_interpret::font
