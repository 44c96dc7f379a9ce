// Reading colours: display recolouring of rendered pages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace dovel_render::reading {

using Rgb = std::array<std::uint8_t, 3>;

// Recolouring of text and background; `ReadingColors{}` is "off".
struct ReadingColors {
    struct On {
        bool text = false;        // recolour text
        bool background = false;  // recolour the page background
        Rgb text_color{};
        Rgb background_color{};
        bool operator==(const On&) const = default;
    };
    std::optional<On> mode;  // absent: off

    bool off() const { return !mode.has_value(); }
    bool operator==(const ReadingColors&) const = default;
};

}  // namespace dovel_render::reading
