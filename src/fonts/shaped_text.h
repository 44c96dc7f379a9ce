// Text that may hold Thai, laid out with the built-in Thai face: pieces of
// plain text and shaped Thai clusters, their widths and vertical reach, the
// refusal when a line's Thai can't be drawn, and the number writer of the
// content these pieces go into.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/shaping.h"

namespace dovel_fonts::shaped_text {

// One piece of a line: plain text, or shaped clusters of one built-in face
// (advances in em, that is per unit of the font size).
struct Piece {
    std::variant<std::string, std::vector<shaping::ShapedCluster>> value;
    bool shaped() const { return value.index() == 1; }
};

// A number for content streams: "0" below 0.0005 in magnitude, else three
// decimals with trailing zeros and a trailing point dropped.
std::string n(double x);

// The refusal for Thai that can't be drawn, by shape_script's failure code.
std::string thai_message(int failure, std::string_view text);

// The text split into runs of Thai (U+0E00-U+0E7F) and runs of anything
// else, each Thai run shaped with the Thai face; none when a run can't be.
std::optional<std::vector<Piece>> thai_pieces(std::string_view text);

// None when every line (split at CR and LF) holding Thai can be shaped,
// else the message for the first line that can't.
std::optional<std::string> thai_refusal(std::string_view text);

// How far the shaped Thai glyph outlines reach below and above the baseline
// per em (lowest negative); none without Thai or when it can't be shaped.
std::optional<std::pair<double, double>> thai_reach(std::string_view text);

// The width of a text at a size: the plain measure of the whole text when it
// holds no Thai or can't be shaped, else shaped advances × size plus the
// plain measure of the plain pieces.
double thai_width(std::string_view text, double size, const std::function<double(std::string_view)>& plain);
// The same with the Helvetica widths as the plain measure.
double thai_width(std::string_view text, double size);

// The first character of one line that can't be drawn: Thai the face can't
// shape, any other character outside WinAnsiEncoding; or none.
std::optional<char32_t> first_undrawable_in_line(std::string_view line);
// The same over every line of a text (split at CR and LF).
std::optional<char32_t> first_undrawable(std::string_view text);

namespace store_streams {

// Deepest nesting of arrays and dictionaries walked.
inline constexpr int kMaxWalkDepth = 9;

// Moves every stream held in the dictionary's values (directly or inside
// arrays and dictionaries, down to kMaxWalkDepth levels) into a new object
// of the document and puts a reference to it in its place; streams inside a
// stream are stored before the stream itself. References are left alone.
void walk_dict(dovel_cos::document::Document& doc, dovel_cos::object::Dict& dict, int depth);

}  // namespace store_streams

}  // namespace dovel_fonts::shaped_text
