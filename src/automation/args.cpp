/*
 * Turns the JSON arguments of a tool call into typed values, or into a ToolError that names the
 * argument and what it must be. Args::get treats an absent key, a null and a value that is no
 * object alike, as nothing given. The optional readers build on it and keep "nothing given" apart
 * from "wrong type", and the required ones mostly wrap those and turn nothing into an error. The
 * style parsers at the end read JSON objects directly but share the number and colour helpers.
 * String views handed out point into the JSON, so it must outlive them unchanged.
 */
#include "automation/args.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace dovel_automation::json {

namespace {

using nlohmann::json;

// Kept unsigned, so that the test in as_int compares two unsigned values and no sign conversion
// takes part.
constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// Returns a std::unexpected and not a Read, so a reader of any result type can return it directly.
std::unexpected<ToolError> bad(std::string_view key, std::string_view description) {
    return std::unexpected(Args::wrong(key, description));
}

std::unexpected<ToolError> missing(std::string_view key) {
    return std::unexpected(ToolError::argument(fmt::format("missing argument {}", key)));
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> as_int(const json& v) {
    // This test comes first because is_number_integer is also true for unsigned values. Without
    // the limit, 9223372036854775808 would turn into a negative number.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > kMaxSigned) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // Integers stored as signed, negative ones among them, arrive here. A number written with a
    // fraction, such as 3.0, is stored as floating point and is refused.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// A JSON number of any form that is finite as a double.
std::optional<double> as_num(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Later range tests rely on this: a NaN compares false with everything, so it would pass both
    // "size <= 0" and the coordinate bound.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::uint64_t> as_unsigned(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A JSON value built from a C++ int is stored as signed even when it is not negative, so 5 can
    // arrive in either form. Unlike as_int, this takes the whole unsigned 64-bit range.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
}

// Changes the letters A to Z alone, whatever the locale, and leaves the bytes of UTF-8 sequences
// as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The loop indexes both views by the length of a, so the lengths must be equal first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // One range covers both cases after this: 'B' becomes 'b' and gives 11. The result is -1 for
    // anything that is no hex digit.
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct NamedColor {
    std::string_view name;
    std::string_view hex;
};
// Each hex text must be six valid digits, since parse_color uses the converted value without a
// check.
constexpr NamedColor kNamedColors[] = {
    {"red", "E32222"},    {"blue", "0078D6"},   {"pink", "FF5FA2"},   {"gray", "808080"},
    {"grey", "808080"},   {"green", "2E9E5C"},  {"black", "000000"},  {"white", "FFFFFF"},
    {"yellow", "FFEF00"}, {"orange", "FF8A00"}, {"purple", "8A3FD1"},
};

// Each pair of digits becomes one component from 0 to 1. "0078D6" gives 0, 120 / 255 (about 0.47)
// and 214 / 255 (about 0.84). Any other length fails, so the three-digit short form is not taken.
std::optional<Color> hex_color(std::string_view hex) {
    if (hex.size() != 6) return std::nullopt;
    Color c{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        c[i] = static_cast<double>(hi * 16 + lo) / 255.0;
    }
    return c;
}

// An optional boolean member of a style object: absent or null is false.
Read<bool> style_flag(const json& object, const char* key, std::string_view message) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return false;
    if (!it->is_boolean()) return std::unexpected(ToolError::argument(std::string(message)));
    return it->get<bool>();
}

// Follows the rule of Args::get for a plain object: null counts as absent. The pointer leads into
// the object and is good only while that object is.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Reads the optional "bold" and "italic" flags of a style object.
Read<void> bold_italic(const json& object, bool& bold, bool& italic) {
    auto b = style_flag(object, "bold", "bold must be true or false");
    if (!b) return std::unexpected(b.error());
    auto i = style_flag(object, "italic", "italic must be true or false");
    if (!i) return std::unexpected(i.error());
    // Both flags are stored only after both were read, so an error leaves the caller's values as
    // they were.
    bold = *b;
    italic = *i;
    return {};
}

}  // namespace

// Names are tried before hex digits, in any ASCII case. All leading '#' signs are dropped, so
// "#0078d6" and "0078D6" give the same colour, while spaces are not trimmed.
Read<Color> parse_color(std::string_view text) {
    for (const NamedColor& named : kNamedColors) {
        if (equals_ignoring_case(text, named.name)) return *hex_color(named.hex);
    }
    // Stripping works on a second view, so the error can still quote the text as it was given.
    std::string_view hex = text;
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    if (auto c = hex_color(hex)) return *c;
    return std::unexpected(ToolError::argument(
        fmt::format("{} is not a colour (use #RRGGBB or a name)", quote(text))));
}

ToolError Args::missing_either(std::string_view key, std::string_view other) {
    return ToolError::argument(fmt::format("missing argument {} or {}", key, other));
}

// The description has to read on from "must be": the key "font" with "a string" gives "font must
// be a string".
ToolError Args::wrong(std::string_view key, std::string_view description) {
    return ToolError::argument(fmt::format("{} must be {}", key, description));
}

// The pointer leads into the stored value; nothing is copied.
const json* Args::get(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    const auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

Read<std::int64_t> Args::int_(std::string_view key) const {
    auto v = opt_int(key);
    if (!v) return std::unexpected(v.error());
    // The result is an optional inside an expected, so there are two tests: the outer one for a
    // wrong type, this one for nothing given.
    if (!*v) return missing(key);
    return **v;
}

Read<std::string_view> Args::str(std::string_view key) const {
    auto v = opt_str(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return missing(key);
    return **v;
}

Read<std::vector<std::string_view>> Args::strs(std::string_view key) const {
    const json* v = get(key);
    if (!v) return missing(key);
    if (!v->is_array()) return bad(key, "an array of strings");
    std::vector<std::string_view> out;
    out.reserve(v->size());
    for (const json& e : *v) {
        // One wrong element refuses the whole list, and a null element counts as wrong. An empty
        // array is accepted.
        if (!e.is_string()) return bad(key, "an array of strings");
        // The reference matters: a std::string got by value would be a temporary, and the stored
        // view would dangle.
        out.push_back(e.get_ref<const std::string&>());
    }
    return out;
}

Read<std::optional<std::int64_t>> Args::opt_int(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (auto i = as_int(*v)) return *i;
    return bad(key, "an integer");
}

Read<std::optional<double>> Args::opt_num(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (auto d = as_num(*v)) return *d;
    return bad(key, "a number");
}

Read<std::optional<std::string_view>> Args::opt_str(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return bad(key, "a string");
    return std::string_view(v->get_ref<const std::string&>());
}

Read<std::optional<bool>> Args::opt_bool(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return bad(key, "true or false");
    return v->get<bool>();
}

Read<std::optional<std::vector<std::int64_t>>> Args::opt_ints(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) return bad(key, "an array of integers");
    std::vector<std::int64_t> out;
    out.reserve(v->size());
    for (const json& e : *v) {
        auto i = as_int(e);
        if (!i) return bad(key, "an array of integers");
        out.push_back(*i);
    }
    return out;
}

// Callers count from 1 and the code from 0, so [2, 1] becomes [1, 0]. An empty array gives an
// empty path, which is not the same as no path; path() refuses both.
Read<std::optional<std::vector<std::size_t>>> Args::opt_path(std::string_view key) const {
    auto ints = opt_ints(key);
    if (!ints) return std::unexpected(ints.error());
    if (!*ints) return std::nullopt;
    std::vector<std::size_t> out;
    out.reserve((*ints)->size());
    for (std::int64_t i : **ints) {
        // Tested before the subtraction: 0 would become -1 and then a huge index.
        if (i < 1) return bad(key, "1-based positions");
        out.push_back(static_cast<std::size_t>(i - 1));
    }
    return out;
}

Read<std::vector<std::size_t>> Args::path() const {
    auto p = opt_path("path");
    if (!p) return std::unexpected(p.error());
    if (!*p) return missing("path");
    if ((*p)->empty()) return std::unexpected(ToolError::argument("path must not be empty"));
    return std::move(**p);
}

Read<std::optional<float>> Args::bookmark_coordinate(std::string_view key) const {
    auto v = opt_num(key);
    // Handles two cases at once: an error is passed on, and a missing value gives an empty
    // optional.
    if (!v || !*v) return v ? Read<std::optional<float>>(std::nullopt) : std::unexpected(v.error());
    // The bound itself is allowed. The test is made on the double, before narrowing to float can
    // round or overflow it. The message prints the bound as an integer to avoid a decimal point.
    if (std::fabs(**v) > kCoordinateBound) {
        return std::unexpected(
            ToolError::argument(fmt::format("{0} must be between -{1} and {1} points", key,
                                            static_cast<std::int64_t>(kCoordinateBound))));
    }
    return static_cast<float>(**v);
}

Read<std::optional<Color>> Args::color(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    // A value of the wrong type and a text that is no colour give different errors; the second
    // comes from parse_color and quotes the text.
    if (!v->is_string()) return bad(key, "a string");
    auto c = parse_color(v->get_ref<const std::string&>());
    if (!c) return std::unexpected(c.error());
    return *c;
}

template <std::size_t N>
Read<std::optional<std::array<double, N>>> Args::nums(std::string_view key) const {
    const json* v = get(key);
    if (!v) return std::nullopt;
    const std::string description = fmt::format("an array of {} numbers", N);
    // The length must be exactly N; longer arrays are not cut. A wrong length and a wrong element
    // give the same message, so its text is built once above.
    if (!v->is_array() || v->size() != N) return bad(key, description);
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto d = as_num((*v)[i]);
        if (!d) return bad(key, description);
        out[i] = *d;
    }
    return out;
}

template <std::size_t N>
Read<std::array<double, N>> Args::need(std::string_view key, std::string_view what) const {
    auto v = nums<N>(key);
    if (!v) return std::unexpected(v.error());
    // Names the thing that needs the argument, where missing() would give the key alone.
    if (!*v) return std::unexpected(ToolError::argument(fmt::format("{} needs `{}`", what, key)));
    return **v;
}

// The template bodies are in this source file, so other files can link only to the sizes listed
// here. A new size needs a line for nums and one for need.
template Read<std::optional<std::array<double, 2>>> Args::nums<2>(std::string_view) const;
template Read<std::optional<std::array<double, 4>>> Args::nums<4>(std::string_view) const;
template Read<std::optional<std::array<double, 8>>> Args::nums<8>(std::string_view) const;
template Read<std::array<double, 2>> Args::need<2>(std::string_view, std::string_view) const;
template Read<std::array<double, 4>> Args::need<4>(std::string_view, std::string_view) const;
template Read<std::array<double, 8>> Args::need<8>(std::string_view, std::string_view) const;

// Turns [1, 5] into [0, 4], keeping order and duplicates. The number of pages is not known here,
// so there is no upper limit.
Read<std::vector<std::size_t>> one_based(const std::vector<std::int64_t>& pages) {
    std::vector<std::size_t> out;
    out.reserve(pages.size());
    for (std::int64_t p : pages) {
        if (p < 1) {
            return std::unexpected(
                ToolError::argument(fmt::format("page numbers start at 1 (got {})", p)));
        }
        out.push_back(static_cast<std::size_t>(p - 1));
    }
    return out;
}

// ---- styles ----------------------------------------------------------------

namespace {

Read<TextStyle> style_level(const json& e) {
    TextStyle style;
    // A value that is no object has no font and ends in the error below, so the reads after it can
    // count on an object.
    const json* font = e.is_object() ? member(e, "font") : nullptr;
    if (!font || !font->is_string() || font->get_ref<const std::string&>().empty()) {
        return std::unexpected(ToolError::argument("font must be a font name from text_styles"));
    }
    style.font = font->get<std::string>();
    const json* size = member(e, "size");
    // A missing size becomes an empty optional and so shares the error of a size that is no number
    // or not positive.
    const auto d = size ? as_num(*size) : std::nullopt;
    if (!d || *d <= 0)
        return std::unexpected(ToolError::argument("size must be a positive number"));
    style.size = *d;
    if (auto flags = bold_italic(e, style.bold, style.italic); !flags)
        return std::unexpected(flags.error());
    return style;
}

// The names must match exactly, in lower case, unlike the colour names.
std::optional<StandardFont> standard_font(std::string_view name) {
    if (name == "helvetica") return StandardFont::Helvetica;
    if (name == "times") return StandardFont::Times;
    if (name == "courier") return StandardFont::Courier;
    return std::nullopt;
}

Read<std::optional<double>> style_number(const json& e, const char* key) {
    const json* v = member(e, key);
    if (!v) return std::nullopt;
    if (auto d = as_num(*v)) return *d;
    return bad(key, "a number");
}

Read<void> range_font(const json& e, RangeStyle& style) {
    const json* font = member(e, "font");
    // Without a font the function ends here, so bold and italic are read only along with a font.
    if (!font) return {};
    if (!font->is_string()) return bad("font", "a string");
    style.font = standard_font(font->get_ref<const std::string&>());
    // An unknown name has left the optional empty, which is what this tests.
    if (!style.font) return bad("font", "helvetica, times or courier");
    if (auto flags = bold_italic(e, style.bold, style.italic); !flags)
        return std::unexpected(flags.error());
    return {};
}

// Each member may be absent and then adds nothing to the style. The first wrong one ends the
// reading, so the order here decides which error is reported.
Read<void> range_extras(const json& e, RangeStyle& style) {
    if (const json* v = member(e, "font_resource")) {
        if (!v->is_string()) return bad("font_resource", "a string");
        style.font_resource = v->get<std::string>();
    }
    auto size = style_number(e, "size");
    if (!size) return std::unexpected(size.error());
    style.size = *size;
    if (const json* v = member(e, "color")) {
        if (!v->is_string()) return bad("color", "a string");
        auto c = parse_color(v->get_ref<const std::string&>());
        if (!c) return std::unexpected(c.error());
        style.color = *c;
    }
    if (const json* v = member(e, "underline")) {
        if (!v->is_boolean()) return bad("underline", "true or false");
        style.underline = v->get<bool>();
    }
    auto spacing = style_number(e, "char_spacing");
    if (!spacing) return std::unexpected(spacing.error());
    style.char_spacing = *spacing;
    auto scale = style_number(e, "scale");
    if (!scale) return std::unexpected(scale.error());
    style.scale = *scale;
    return {};
}

}  // namespace

Read<std::vector<TextStyle>> text_style_levels(const json& args) {
    const json* levels = nullptr;
    if (args.is_object()) {
        const auto it = args.find("levels");
        // A null is let through on purpose of the next test: it is no array, so it gets the same
        // message as a missing key.
        if (it != args.end()) levels = &*it;
    }
    if (!levels || !levels->is_array()) {
        return std::unexpected(
            ToolError::argument("levels must list a style for each bookmark level"));
    }
    if (levels->empty() || levels->size() > kMaxStyleLevels) {
        return std::unexpected(
            ToolError::argument(fmt::format("levels must list 1 to {} styles", kMaxStyleLevels)));
    }
    std::vector<TextStyle> out;
    for (std::size_t i = 0; i < levels->size(); ++i) {
        auto style = style_level((*levels)[i]);
        if (!style) {
            // Puts the position, counted from 0, before the entry's own message: a bad size in the
            // second entry gives "levels[1]: size must be a positive number".
            return std::unexpected(
                ToolError::argument(fmt::format("levels[{}]: {}", i, style.error().message())));
        }
        out.push_back(std::move(*style));
    }
    return out;
}

Read<RangeStyle> range_style(const json& e) {
    RangeStyle style;
    // A value that is no object gets the end iterator as a stand-by. The test below checks for an
    // object first, so that iterator is not used for it.
    const auto range = e.is_object() ? e.find("range") : e.end();
    if (!e.is_object() || range == e.end() || !range->is_array() || range->size() != 2) {
        return bad("range", "[start,end] UTF-8 byte offsets");
    }
    // Type and sign are what is tested here; the offsets are not compared with each other or with
    // a text.
    const auto start = as_unsigned((*range)[0]), end = as_unsigned((*range)[1]);
    if (!start || !end) return bad("range", "nonnegative byte offsets");
    style.start = *start;
    style.end = *end;
    if (auto r = range_font(e, style); !r) return std::unexpected(r.error());
    if (auto r = range_extras(e, style); !r) return std::unexpected(r.error());
    return style;
}

Read<std::vector<RangeStyle>> parse_style_ranges(const json* ranges) {
    // A null pointer, as Args::get gives for an absent key, means no ranges and is not an error.
    if (!ranges) return std::vector<RangeStyle>{};
    if (!ranges->is_array() || ranges->size() > kMaxStyleRanges) {
        return bad("ranges", fmt::format("an array of at most {} style objects", kMaxStyleRanges));
    }
    std::vector<RangeStyle> out;
    out.reserve(ranges->size());
    for (const json& e : *ranges) {
        auto style = range_style(e);
        if (!style) return std::unexpected(style.error());
        out.push_back(std::move(*style));
    }
    return out;
}

}  // namespace dovel_automation::json
