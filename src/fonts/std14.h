// Recognising the 14 standard faces by name, and measuring text in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dovel_fonts::std14 {

// One of the 14 faces, numbered 0-13 in the order of BASE_FONTS; the number
// is the row of WIDTHS.
class Std14 {
  public:
    enum Face : std::uint8_t {
        Helvetica, HelveticaBold, HelveticaOblique, HelveticaBoldOblique,
        TimesRoman, TimesBold, TimesItalic, TimesBoldItalic,
        Courier, CourierBold, CourierOblique, CourierBoldOblique,
        Symbol, ZapfDingbats
    };
    struct Match;

    constexpr Std14(Face f) : face_(f) {}
    // A face from its number; none above 13.
    static constexpr std::optional<Std14> from_index(std::uint8_t n) {
        if (n > ZapfDingbats) return std::nullopt;
        return Std14(static_cast<Face>(n));
    }
    constexpr std::uint8_t index() const { return face_; }
    constexpr Face face() const { return face_; }
    friend constexpr bool operator==(Std14, Std14) = default;

    // The face a font name (a /BaseFont, maybe with a subset prefix) stands
    // for; `approximate` when chosen by a style word, not a family name.
    static std::optional<Match> recognise(std::string_view name);
    // Width of the text (WinAnsi-encoded) in this face at `size`.
    static double text_width(Std14 face, std::string_view text, double size);

  private:
    Face face_;
};

struct Std14::Match {
    Std14 face;
    bool approximate;
};

}  // namespace dovel_fonts::std14
