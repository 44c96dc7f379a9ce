// What the text layouts of a field appearance share: their inputs, the
// placed rows, and the report of a value that does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "fonts/shaped_text.h"
#include "forms/appearance/toolkit.h"
#include "forms/field.h"

namespace dovel_forms::appearance {

// Automatic sizes: never below this, the single-line size above the box
// height cap of kMaxAutoHeight, comb sizes up to kMaxCombSize, multi-line
// trials from kFirstTrialSize down by kTrialStep.
inline constexpr double kMinAutoSize = 4.0;
inline constexpr double kMaxAutoHeight = 14400.0;
inline constexpr double kMaxCombSize = 12.0;
inline constexpr double kFirstTrialSize = 12.0;
inline constexpr double kTrialStep = 0.5;
// Line height, ascent and descent as shares of the size.
inline constexpr double kLineHeight = 1.15;
inline constexpr double kTextHeight = 0.925;
inline constexpr double kDescent = 0.207;
inline constexpr double kAscent = 0.85;
inline constexpr double kCapHeight = 0.718;
// Padding between the border and the text.
inline constexpr double kTextMargin = 2.0;
// How much a measure may pass its room before it counts.
inline constexpr double kFitSlack = 0.01;
// Comb cells that get dividers.
inline constexpr std::uint64_t kMinCombDividerCells = 2;
inline constexpr std::uint64_t kMaxCombDividerCells = 500;
// The highlight of selected list rows.
inline constexpr std::string_view kSelectionColor = "0.6 0.75 0.86 rg";

struct TextRow {
    double x = 0;
    double y = 0;  // baseline
    std::string text;
    bool operator==(const TextRow&) const = default;
};

// Why a value does not fit its widget.
struct Overflow {
    struct Width {
        double needed = 0;
        double room = 0;
        double size = 0;
        bool operator==(const Width&) const = default;
    };
    struct Lines {
        std::uint64_t lines = 0;
        std::uint64_t room = 0;
        double size = 0;
        bool operator==(const Lines&) const = default;
    };
    struct Height {
        double needed = 0;
        double room = 0;
        double size = 0;
        bool operator==(const Height&) const = default;
    };
    std::variant<Width, Lines, Height> v;

    std::string display() const;
    bool operator==(const Overflow&) const = default;
};

struct LayoutInputs {
    const dovel_cos::document::Document& doc;
    const Field& field;
    const dovel_cos::object::Dict& widget;
    const std::vector<std::string>& values;  // the values drawn
    std::string_view text;                   // the shown text
    const FontText& font;
    bool thai = false;
    double width = 1;   // W
    double height = 1;  // H
    double inset = 0;   // the frame's
    double da_size = 0;
    std::int64_t q = 0;
    // The scripts whose runs are shaped in Thai mode.
    dovel_fonts::shaped_text::Scripts scripts = dovel_fonts::shaped_text::Scripts::All;

    double margin() const { return inset + kTextMargin; }
    double room() const;
    double measure(std::string_view text, double size) const;
    // The x of a text of width `w` aligned by Q in the room.
    double aligned_x(double w) const;
};

struct Layout {
    std::vector<TextRow> rows;
    std::string frame_extra;  // comb dividers, list highlights
    double size = 0;
    std::optional<Overflow> overflow;
};

// A comb field: Comb set, Multiline and Password clear, a MaxLen above 0.
bool is_comb(const Field& field);

Layout single_line_layout(const LayoutInputs& in);  // comb fields too
Layout list_box_layout(const LayoutInputs& in);
Layout multi_line_layout(const LayoutInputs& in);

// The lines of `text` wrapped within `room` at `size`.
std::vector<std::string> wrap_lines(const LayoutInputs& in, std::string_view text, double size, double room);

// The text with CR and LF each shown as a blank.
std::string flat_row(std::string_view text);

}  // namespace dovel_forms::appearance
