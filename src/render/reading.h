// Reading colours: display recolouring of rendered pages, off or a text and
// a background colour with two options; the "#rrggbb" colour reader.
//
// Mapping of names: the "off" state is an absent `mode`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_render::reading {

using Rgb = std::array<std::uint8_t, 3>;

// "#" and six hexadecimal digits of either case, read as red, green, blue;
// anything else gives "invalid {label} colour {value quoted}; expected
// #rrggbb (six hex digits, e.g. #00ff00)".
std::expected<Rgb, std::string> parse_hex(std::string_view label, std::string_view value);

// `ReadingColors{}` is off.
struct ReadingColors {
    struct On {
        bool only_black = false;  // only colours of luminance at most 0.1
        bool line_art = true;     // non-text drawing as well as text
        Rgb text{};               // what black becomes
        Rgb background{};         // what white becomes; the page background
        friend bool operator==(const On&, const On&) = default;
    };
    std::optional<On> mode;

    bool off() const { return !mode.has_value(); }

    // A mode ("off", "black-on-white", "white-on-black", "yellow-on-black",
    // "green-on-black" or "custom", which needs both colours), or the error
    // text. A missing `only_black` is false, a missing `line_art` true.
    static std::expected<ReadingColors, std::string> parse(std::string_view mode,
                                                           std::optional<std::string_view> text,
                                                           std::optional<std::string_view> background,
                                                           std::optional<bool> only_black,
                                                           std::optional<bool> line_art);
    // "off", a named mode (plain options and its exact colours), or "custom".
    std::string_view mode_name() const;
    // "#rrggbb" in lower case; nothing when off.
    std::optional<std::string> text_hex() const;
    std::optional<std::string> background_hex() const;

    friend bool operator==(const ReadingColors&, const ReadingColors&) = default;
};

}  // namespace dovel_render::reading
