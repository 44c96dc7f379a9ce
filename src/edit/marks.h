// Page marks: the four kinds, the number forms of their content, the token
// language of header and footer text, the settings of headers and footers
// and of watermarks, the Thai fonts one application of a mark needs, the
// drawing of one line of mark text, and mark pictures.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "edit/error.h"
#include "fonts/shaped_text.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::marks {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// The four page-mark kinds, in this order; their names are written after
// /DVMark.
enum class MarkKind : std::uint8_t { HeaderFooter, Watermark, Background, PrinterMarks };

std::string_view kind_name(MarkKind kind);

// Integral values within ±2,147,483,647 as integers; other finite values as
// the shortest decimal that reads back the same, never with an exponent, a
// "." appended when it has no decimal point; non-finite values as "0".
std::string matrix_number(double value);

// Three decimals with trailing zeros and point dropped; "0" below 0.0005.
std::string n(double x);
// "{r} {g} {b} rg", each clamped to [0, 1] and written with `n`.
std::string rgb(double r, double g, double b);

// ---- tokens ----

// The date the date tokens print.
struct MarkDate {
    std::int64_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
};

// Bates width when a token gives none (or a bad one), and its bounds.
inline constexpr std::uint64_t kBatesDigits = 6;
inline constexpr std::uint64_t kMaxBatesDigits = 15;
inline constexpr std::string_view kBatesWord = "Bates Number";

// The text with every token between "<<" and ">>" replaced for one page;
// anything unrecognised stays as it is.
std::string expand(std::string_view text, std::uint32_t page_number, std::uint64_t page_count,
                   std::uint64_t bates, const MarkDate& date);

// The lines of a text: split at "\n" (a "\r" before it dropped with it), no
// empty last line after a final "\n"; an empty text is one empty line.
std::vector<std::string_view> split_lines(std::string_view text);
// Whether the text is empty or only white space.
bool blank(std::string_view text);
// The text without surrounding white space.
std::string_view trimmed(std::string_view text);

// The Bates start of a text: part 2 of its first "<<Bates Number...>>"
// token (one optional "+", decimal, 64 bits), 1 when unreadable; none when
// the text holds no such token.
std::optional<std::uint64_t> bates_start(std::string_view text);

// ---- headers and footers ----

enum class Font : std::uint8_t { Helvetica, Times, Courier };

struct HeaderFooter {
    // Positions 0-2 the header's left, centre and right column, 3-5 the
    // footer's.
    std::array<std::string, 6> texts{};
    double font_size = 8;
    std::array<double, 3> color{0, 0, 0};
    std::array<double, 4> margins{36, 36, 72, 72};  // top, bottom, left, right
    std::uint32_t start_number = 1;
    bool underline = false;
    bool shrink = false;
    Font font = Font::Helvetica;

    // The largest line count of the header's and of the footer's non-blank
    // texts, as written; none for a band whose texts are all blank.
    std::pair<std::optional<std::size_t>, std::optional<std::size_t>> bands() const;
    // The first character of the non-blank texts the fonts can't draw.
    std::optional<char32_t> first_undrawable() const;
};

// BaseFont and resource-name prefix of a header font.
std::string_view base_font(Font font);
std::string_view font_prefix(Font font);

// ---- watermarks and pictures ----

// The picture of a watermark or background, already an XObject of the
// document.
struct MarkPicture {
    enum class Kind : std::uint8_t { Form, Image };
    ObjRef xobject{};
    double width = 0, height = 0;  // natural size in points
    Kind kind = Kind::Image;
};

struct Watermark {
    std::string text;
    std::optional<MarkPicture> picture;
    double scale = 1;
    double font_size = 0;  // 0: fit to the page
    std::array<double, 3> color{0, 0, 0};
    double opacity = 1;
    double rotation = 0;  // degrees, counter-clockwise
    double offset_x = 0, offset_y = 0;
    bool behind = false;
};

// The settings of one background: a picture when given, else a colour fill.
struct Background {
    std::optional<MarkPicture> picture;
    std::array<double, 3> color{1, 1, 1};
    double opacity = 1;
    double scale = 1;
    bool replace_backdrop = true;
};

// The content that draws the picture centred on a w × h displayed page.
std::string picture(const MarkPicture& pic, double w, double h, double scale, double rotation,
                    double offset_x, double offset_y);
// "DVPic{object number}".
std::string picture_name(const MarkPicture& pic);
// Registers the picture under its name in the page object's own resources.
std::expected<void, EditError> add_picture_resource(Document& doc, ObjRef page, const MarkPicture& pic);

// ---- Thai fonts of one application ----

struct MarkText {
    dovel_fonts::shaped_text::ShapedFonts shaped;
    Dict fonts;  // resource name → font reference, in the order made

    // The Thai fonts of the texts that hold Thai, named apart from the fonts
    // of the selected pages; the default value when none holds Thai.
    static std::expected<MarkText, EditError> make(Document& doc, std::span<const dovel_model::Page> pages,
                                                   std::span<const std::uint64_t> selected,
                                                   std::span<const std::string> texts);
};

// Sets the fonts into the page's font resources (the page object's own
// /Resources when it has them, else the inherited ones).
std::expected<void, EditError> add_fonts_to(const Dict& fonts, Document& doc, const dovel_model::Page& page);

// Draws one line inside an open text object as plain and Thai pieces from
// (x, y); `plain_width` measures a plain piece at the size. `reselect` tells
// that the standard font `font` must be selected again.
void draw_line(std::string& out, const MarkText& text, std::string_view line, double x, double y,
               double size, std::string_view font, bool& reselect,
               const std::function<double(std::string_view)>& plain_width);

// Whether the text holds a character drawn from a built-in face (Thai,
// Arabic, Hebrew, Devanagari, and what the standard fonts can't encode but a
// document face holds).
bool needs_faces(std::string_view text);

}  // namespace dovel_edit::marks
