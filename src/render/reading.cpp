/*
 * Turns a mode name with optional colour strings into a `ReadingColors`, and turns such a value
 * back into a mode name and hex strings. One table of named colour pairs serves both directions,
 * so a row added there is accepted by `parse` and reported by `mode_name`. Bad input comes back as
 * error text, and no state is kept between calls.
 */
#include "render/reading.h"

#include <fmt/format.h>

namespace dovel_render::reading {

namespace {

struct Named {
    std::string_view name;
    Rgb text, background;
};
constexpr Named kNamed[] = {
    {"black-on-white", {0, 0, 0}, {255, 255, 255}},
    {"white-on-black", {255, 255, 255}, {0, 0, 0}},
    {"yellow-on-black", {255, 255, 0}, {0, 0, 0}},
    {"green-on-black", {0, 255, 0}, {0, 0, 0}},
};

// A negative result marks a character that is no hex digit, which `parse_hex` tests before it
// combines two digits; 'c' and 'C' both give 12.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Enclosed in double quotes, with backslash escapes for quotes, backslashes
// and control characters.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass the `< 0x20` test; they
    // are copied as they are, which keeps UTF-8 text whole.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string hex_of(const Rgb& c) { return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]); }

}  // namespace

std::expected<Rgb, std::string> parse_hex(std::string_view label, std::string_view value) {
    auto bad = [&] {
        return std::unexpected(fmt::format("invalid {} colour {}; expected #rrggbb (six hex digits, e.g. #00ff00)",
                                           label, quoted(value)));
    };
    // The length is tested first, so an empty value is never indexed and the loop's highest index,
    // 2 + 2 * 2 = 6, stays in range.
    if (value.size() != 7 || value[0] != '#') return bad();
    Rgb out{};
    for (int i = 0; i < 3; ++i) {
        // For "#ff8000", i = 1 reads characters 3 and 4, "80", and stores 8 * 16 + 0 = 128.
        const int hi = hex_digit(value[1 + 2 * i]), lo = hex_digit(value[2 + 2 * i]);
        if (hi < 0 || lo < 0) return bad();
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::expected<ReadingColors, std::string> ReadingColors::parse(std::string_view mode,
                                                               std::optional<std::string_view> text,
                                                               std::optional<std::string_view> background,
                                                               std::optional<bool> only_black,
                                                               std::optional<bool> line_art) {
    // Colours and options are not looked at here, so malformed ones passed with "off" give no
    // error.
    if (mode == "off") return ReadingColors{};
    On on;
    on.only_black = only_black.value_or(false);
    on.line_art = line_art.value_or(true);
    // A named mode ignores the colours passed in but keeps both options.
    for (const auto& n : kNamed) {
        if (mode != n.name) continue;
        on.text = n.text;
        on.background = n.background;
        return ReadingColors{on};
    }
    if (mode == "custom") {
        if (!text && !background) return std::unexpected(std::string("custom needs text and background as #rrggbb"));
        if (!text) return std::unexpected(std::string("custom needs text as #rrggbb"));
        if (!background) return std::unexpected(std::string("custom needs background as #rrggbb"));
        auto t = parse_hex("text", *text);
        if (!t) return std::unexpected(t.error());
        auto b = parse_hex("background", *background);
        if (!b) return std::unexpected(b.error());
        on.text = *t;
        on.background = *b;
        return ReadingColors{on};
    }
    // The list in this message is written by hand: a new row in `kNamed` has to be added here too.
    return std::unexpected(fmt::format(
        "unknown mode {}; expected one of: off, black-on-white, white-on-black, yellow-on-black, green-on-black, "
        "custom",
        quoted(mode)));
}

std::string_view ReadingColors::mode_name() const {
    if (!mode) return "off";
    // A custom value with default options whose colours equal a row is reported by that row's
    // name: #ffffff on #000000 gives "white-on-black".
    if (!mode->only_black && mode->line_art)
        for (const auto& n : kNamed)
            if (mode->text == n.text && mode->background == n.background) return n.name;
    return "custom";
}

std::optional<std::string> ReadingColors::text_hex() const {
    if (!mode) return std::nullopt;
    return hex_of(mode->text);
}

std::optional<std::string> ReadingColors::background_hex() const {
    if (!mode) return std::nullopt;
    return hex_of(mode->background);
}

}  // namespace dovel_render::reading
