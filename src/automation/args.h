// Typed reading of a tool's arguments.
//
// `Args` is a read-only view of the arguments value of one call. Every
// accessor treats null exactly like an absent member and fails with an
// argument-kind `ToolError` in the catalogue's fixed words. String results
// are views into the arguments value. The accessor spelled `int` elsewhere is
// `int_` here (a C++ keyword).
//
// Also here: the list readers whose elements carry their own members (style
// levels, style ranges), the colour parser the tools share, and the
// conversion of 1-based page numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"

namespace dovel_automation::json {

using error::ToolError;
template <class T>
using Read = std::expected<T, ToolError>;

// Bound of `bookmark_coordinate`, in points either side of zero.
inline constexpr double kCoordinateBound = 1'000'000.0;

// Red, green and blue from 0 to 1.
using Color = std::array<double, 3>;

// A colour name (red, blue, pink, gray, grey, green, black, white, yellow,
// orange, purple; any letter case) or six hex digits after any number of "#".
// Failure: "{} is not a colour (use #RRGGBB or a name)" with the text quoted.
Read<Color> parse_color(std::string_view text);

class Args {
  public:
    explicit Args(const nlohmann::json& value) : value_(value) {}

    // The member, or nullptr when absent, null, or the value is no object.
    const nlohmann::json* get(std::string_view key) const;

    Read<std::int64_t> int_(std::string_view key) const;
    Read<std::string_view> str(std::string_view key) const;
    Read<std::vector<std::string_view>> strs(std::string_view key) const;
    Read<std::optional<std::int64_t>> opt_int(std::string_view key) const;
    Read<std::optional<double>> opt_num(std::string_view key) const;
    Read<std::optional<std::string_view>> opt_str(std::string_view key) const;
    Read<std::optional<bool>> opt_bool(std::string_view key) const;
    Read<std::optional<std::vector<std::int64_t>>> opt_ints(std::string_view key) const;
    // 1-based positions in, 0-based out.
    Read<std::optional<std::vector<std::size_t>>> opt_path(std::string_view key) const;
    // The required, non-empty "path" argument as 0-based positions.
    Read<std::vector<std::size_t>> path() const;
    Read<std::optional<float>> bookmark_coordinate(std::string_view key) const;
    Read<std::optional<Color>> color(std::string_view key) const;

    template <std::size_t N>
    Read<std::optional<std::array<double, N>>> nums(std::string_view key) const;
    template <std::size_t N>
    Read<std::array<double, N>> need(std::string_view key, std::string_view what) const;

    // "{key} must be {description}".
    static ToolError wrong(std::string_view key, std::string_view description);
    // "missing argument {key} or {other}": for an argument needed only when
    // its alternative is absent, so the message names both.
    static ToolError missing_either(std::string_view key, std::string_view other);

  private:
    const nlohmann::json& value_;
};

extern template Read<std::optional<std::array<double, 2>>> Args::nums<2>(std::string_view) const;
extern template Read<std::optional<std::array<double, 4>>> Args::nums<4>(std::string_view) const;
extern template Read<std::optional<std::array<double, 8>>> Args::nums<8>(std::string_view) const;
extern template Read<std::array<double, 2>> Args::need<2>(std::string_view, std::string_view) const;
extern template Read<std::array<double, 4>> Args::need<4>(std::string_view, std::string_view) const;
extern template Read<std::array<double, 8>> Args::need<8>(std::string_view, std::string_view) const;

// The 0-based indices of 1-based page numbers; the first below 1 fails with
// "page numbers start at 1 (got {})".
Read<std::vector<std::size_t>> one_based(const std::vector<std::int64_t>& pages);

// ---- styles ----------------------------------------------------------------

inline constexpr std::size_t kMaxStyleLevels = 9;
inline constexpr std::size_t kMaxStyleRanges = 1024;

// One bookmark level of bookmarks made from text styles.
struct TextStyle {
    std::string font;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool operator==(const TextStyle&) const = default;
};

enum class StandardFont { Helvetica, Times, Courier };

// The formatting of one byte range of a paragraph's replacement text.
struct RangeStyle {
    std::uint64_t start = 0, end = 0;
    std::optional<StandardFont> font;
    bool bold = false, italic = false;
    std::optional<std::string> font_resource;
    std::optional<double> size;
    std::optional<Color> color;
    std::optional<bool> underline;
    std::optional<double> char_spacing;
    std::optional<double> scale;
};

// "levels" of the arguments: 1 to 9 style objects.
Read<std::vector<TextStyle>> text_style_levels(const nlohmann::json& args);

// The "ranges" member as found (nullptr: absent): at most 1024 style objects.
Read<std::vector<RangeStyle>> parse_style_ranges(const nlohmann::json* ranges);

// One element of "ranges".
Read<RangeStyle> range_style(const nlohmann::json& element);

}  // namespace dovel_automation::json
