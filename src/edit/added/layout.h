// Laying out added text: rows of a text box (words measured with the
// standard fonts, or through shaping for Arabic, Hebrew and Thai), shaped
// runs and their widths, the check for characters that can't be drawn, and
// the small helpers of pasting added items (where a copy lands, the key by
// which copies are recognised, number lists of the stored parameters).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/error.h"
#include "fonts/shaped_text.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::added::layout {

using dovel_cos::document::Document;
using types::AddedText;
using types::Rect;

// One row of a text box, in logical order.
struct Row {
    std::string text;
    bool rtl = false;
    std::uint64_t paragraph = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

// The standard face of the text: 4 × family + 2 × italic + bold.
unsigned face_index(const AddedText& item);
// Standard-14 widths of the face × size / 1000 plus the character spacing
// per character.
double plain_width(const AddedText& item, std::string_view text);

// Script ranges shared by layout, drawing and the checks.
bool is_hebrew(char32_t c);
bool is_arabic(char32_t c);
bool is_thai(char32_t c);
// The script of a character drawn from a built-in face other than the
// right-to-left and Thai ones: Devanagari (always, face or not), and the
// document faces' characters the standard fonts can't encode (those a face
// holds); none for anything else.
std::optional<dovel_fonts::shaping::ShapedScript> face_script(char32_t c);
// An Arabic character that needs shaping (not U+061C).
bool shaped_arabic(char32_t c);
// The bidirectional marks, embeddings, overrides and isolates.
bool is_dropped(char32_t c);

// The rows of the box, top first.
std::vector<Row> wrapped(const AddedText& item);
// The rows' texts.
std::vector<std::string> lines(const AddedText& item);

// A string in visual pieces with its width.
struct ShapedLayout {
    std::vector<dovel_fonts::shaped_text::Piece> pieces;
    double width = 0;
};
std::expected<ShapedLayout, EditError> shaped_layout(const AddedText& item, std::string_view text,
                                                     std::uint8_t base_level);
// The shaped width, or the plain width when shaping fails.
double shaped_width(const AddedText& item, std::string_view text, std::uint8_t base_level);

// The message for a script group that couldn't be shaped.
std::string shaping_message(dovel_fonts::shaping::ShapedScript script, int code, std::string_view group);

// The first character of the text that can't be drawn, or none.
std::optional<char32_t> first_undrawable(const AddedText& item);

// Where a copy lands: at `position` (its top-left corner) or 18 points right
// and down per paste, kept inside the page.
Rect paste_rect(const Rect& rect, std::pair<double, double> page_size, std::uint32_t pastes,
                std::optional<std::pair<double, double>> position);
// The content with its rectangle (and a picture's image) zeroed.
Content copy_key(const Content& content);
// The integer and real elements of an array (a reference followed).
std::vector<double> nums(const Document& doc, const dovel_cos::object::Object* value);

// Steps of 18 points from the item's own place until no identical copy
// already there coincides with it (at most 64).
Rect paste_place(std::span<const Rect> copies, const Content& content, std::pair<double, double> page);

inline constexpr double kPasteStep = 18;
inline constexpr std::uint32_t kPasteTries = 64;

}  // namespace dovel_edit::added::layout
