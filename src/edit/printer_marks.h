// Printer marks: crop marks at the trim-box corners, dashed bleed marks at
// the bleed-box corners, registration targets, colour bars and a
// page-information line, drawn on top of the page outside its trim box in
// a registration colour (Separation /All), the page's crop or media box
// enlarged first when asked.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/error.h"

namespace dovel_edit::printer_marks {

using Box = std::array<double, 4>;  // x0, y0, x1, y1, normalised

inline constexpr double kMinLineWeight = 0.1;
inline constexpr double kMaxLineWeight = 4;
inline constexpr double kMaxRoom = 288;
inline constexpr double kMaxPageSide = 14400;
inline constexpr const char* kNoMarkKind = "choose at least one kind of mark";
// The registration colour space's resource name.
inline constexpr const char* kRegistration = "DVReg";

struct PrinterMarks {
    std::optional<double> make_room;  // points a side, 0 to 288; none leaves the boxes
    std::string label;
    std::string date;
    double line_weight = 0.25;
    bool trim = true;
    bool bleed = true;
    bool registration = true;
    bool color_bars = true;
    bool page_info = true;

    // The drawing of one page's marks for the trim box `t` and bleed box
    // `b`, showing page `number` of `count`.
    std::string content(const Box& t, const Box& b, std::uint64_t number, std::uint64_t count) const;
};

// A page box under `key`: four finite numbers among the array's elements,
// normalised; none otherwise.
std::optional<Box> read_box(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& page,
                            std::string_view key);

// Draws the marks on the listed pages (0-based, in order) of the working
// copy; `replace` takes earlier printer marks off first. Gives the pages
// whose boxes were enlarged.
std::expected<std::vector<std::uint64_t>, EditError> add_printer_marks(dovel_cos::document::Document& doc,
                                                                       std::span<const std::uint64_t> pages,
                                                                       const PrinterMarks& marks, bool replace);

}  // namespace dovel_edit::printer_marks
