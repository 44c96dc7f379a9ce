// Placing new content on pages. Everything the program draws onto an
// existing page goes into a content stream of its own, tagged in its
// dictionary with /DVMark and its kind. Before content goes on top, the
// page's own content is examined, and when it could leak graphics state,
// open marked content or an unterminated comment into what follows, it is
// enclosed once between the wrapper streams "q %Dovel" ... "Q %Dovel".
// Behind-the-page content goes in front of the page's own streams and needs
// no wrapper. Also here: the standard-font and opacity resources of added
// content, `stamp`, rewritten text drawn on top, and the small placement
// tests (wrapper streams, reusable font names, reach, stencil images).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "content/ops.h"
#include "cos/object.h"
#include "edit/error.h"
#include "edit/marks.h"
#include "fonts/plan.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::place {

using dovel_content::Op;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_model::Page;
using Bytes = std::vector<std::uint8_t>;
using Rect = std::array<double, 4>;

// The kinds written after /DVMark.
inline constexpr std::string_view kWrap = "Wrap";
inline constexpr std::string_view kHeaderFooter = "HeaderFooter";
inline constexpr std::string_view kWatermark = "Watermark";
inline constexpr std::string_view kBackground = "Background";
inline constexpr std::string_view kPrinterMarks = "PrinterMarks";
inline constexpr std::string_view kAdded = "Added";
inline constexpr std::string_view kEdited = "Edited";
inline constexpr std::string_view kPasted = "Pasted";
inline constexpr std::string_view kFlattened = "Flattened";
inline constexpr std::string_view kOcr = "OCR";
inline constexpr std::string_view kRedaction = "Redaction";

inline constexpr std::string_view kWrapOpen = "q %Dovel\n";
inline constexpr std::string_view kWrapClose = "\nQ %Dovel\n";

// Limits of reading a page's own content before placing on top: beyond
// them the content counts as unreadable (and is wrapped).
inline constexpr std::size_t kMaxItems = 100000;
inline constexpr std::uint64_t kReadAllowance = 134217728;
inline constexpr std::size_t kMaxOps = 1000000;
inline constexpr std::size_t kMaxSaves = 10000;
inline constexpr std::size_t kMaxMarked = 10000;

inline constexpr const char* kTooDeep =
    "the page's marked content is nested too deeply to add anything on top of it";

// ---- tagged placement ----

// The page's /Contents as a list: an array's elements (also through a
// reference), one reference to anything else, nothing without /Contents; a
// direct value that is not an array is added as a new object first.
std::vector<Object> contents(Document& doc, ObjRef page);
// The /DVMark name of a stream (or dictionary), as text.
std::optional<std::string> stream_tag(const Document& doc, const Object& object);
// A dictionary holding only /DVMark with the kind.
Dict tagged(std::string_view kind);
// Whether the bytes are a closing wrapper stream.
bool is_wrap_close(std::span<const std::uint8_t> bytes);

// The verdict on a page's existing content.
struct Isolated {
    std::size_t insert_at = 0;
    std::vector<std::pair<std::size_t, std::size_t>> wrapper_pairs;
    std::size_t open_marked = 0;
    friend bool operator==(const Isolated&, const Isolated&) = default;
};
struct Exposed {
    std::size_t insert_at = 0;
    std::vector<std::pair<std::size_t, std::size_t>> wrapper_pairs;
    std::size_t open_marked = 0;
    friend bool operator==(const Exposed&, const Exposed&) = default;
};
struct Unbalanced {
    std::size_t open_saves = 0;
    std::size_t open_marked = 0;
    friend bool operator==(const Unbalanced&, const Unbalanced&) = default;
};
struct TooDeep {
    friend bool operator==(const TooDeep&, const TooDeep&) = default;
};
using ContentIsolation = std::variant<Isolated, Exposed, Unbalanced, TooDeep>;

ContentIsolation isolation(const Document& doc, std::span<const Object> items);

// Refuses (kTooDeep) a page whose marked content can't be closed.
std::expected<void, EditError> check_on_top(const Document& doc, const Page& page);
// Adds the bytes as a new Flate stream tagged with `kind`: on top (after
// the page's content, wrapped first when needed) or behind (after the
// leading backgrounds, before behind-watermarks and the page's content).
std::expected<ObjRef, EditError> place_tagged(Document& doc, const Page& page,
                                              std::string_view kind,
                                              std::span<const std::uint8_t> bytes, bool behind);
// Adds the bytes, tagged HeaderFooter, right after the page's opening
// wrapper; a page without one is left alone.
std::expected<void, EditError> place_inside_wrapper(Document& doc, ObjRef page,
                                                    std::span<const std::uint8_t> bytes);
// The opening of a page mark's content, up to and including its "cm" line.
std::string begin(marks::MarkKind kind, std::string_view subtype, const std::array<double, 6>& m);

// ---- header and footer room ----

inline constexpr const char* kNoRoom =
    "the header and footer margins leave no room for the page content to shrink into";
inline constexpr const char* kDegenerateView = "the page can't be shrunk: its view matrix is degenerate";

// The transform (in page space) that scales the page's own content
// uniformly and moves it, centred across, between the header and footer
// bands; none when the settings don't shrink.
std::expected<std::optional<std::array<double, 6>>, EditError> shrink_transform(
    const marks::HeaderFooter& settings, const Document& doc, const Page& page);

// ---- standard-font resources and stamping ----

// The standard fonts of added content: resource name and base font.
struct StandardFont {
    std::string_view name;
    std::string_view base_font;
};
inline constexpr std::array<StandardFont, 3> kStandardFonts = {{
    {"DVHelv", "Helvetica"},
    {"DVTimes", "Times-Roman"},
    {"DVCour", "Courier"},
}};

// Places finished content on top of a page, with the standard fonts it
// names, and gives the new stream's reference.
std::expected<ObjRef, EditError> stamp(Document& doc, std::uint64_t page, std::string_view kind,
                                       std::span<const std::uint8_t> bytes);
// The same on a page the caller looked up as it is now (with its inherited
// entries), so that stamping many pages needs no page lookup of its own.
std::expected<ObjRef, EditError> stamp(Document& doc, const Page& page, std::string_view kind,
                                       std::span<const std::uint8_t> bytes);
// add_page_resources with DVHelv and the other standard fonts the content
// names (DVHelv alone without content).
std::expected<void, EditError> add_resources(
    Document& doc, const Page& page, std::optional<double> opacity,
    std::optional<std::span<const std::uint8_t>> content);
// Gives the page object its own /Resources: the effective resources with
// these standard fonts and, with an opacity, its graphics state "DVGS{}".
std::expected<void, EditError> add_page_resources(
    Document& doc, const Page& page, std::optional<double> opacity,
    std::span<const std::pair<std::string, std::string>> fonts);
// The name of an opacity's graphics state: "DVGS" and the percentage.
std::string opacity_name(double opacity);
// A copy of the page's font resources (empty when there are none).
Dict page_fonts(const Document& doc, const Page& page);
// `wanted`, or "{wanted}_{n}" with the first n from 1 whose entry is free or
// already the standard font resource for `base_font`.
std::string free_font_name(const Document& doc, const Dict& fonts, std::string_view wanted,
                           std::string_view base_font);
// The refusal of added text the standard fonts can't draw.
EditError undrawable(char32_t c);

// ---- rewritten text drawn on top ----

// One image or Form a page draws, as the page's image listing gives it.
struct DrawnItem {
    std::size_t op_index = 0;   // its drawing operation
    std::optional<Rect> rect;   // its rectangle, when known
};
using ImageListing = std::function<std::expected<std::vector<DrawnItem>, EditError>(
    const Document&, std::uint64_t page)>;

// The page's image listing as drawn items: each listed image's or Form's
// drawing operation with the part of it that can show.
ImageListing page_listing();

// Whether rewritten text reaching `reach` could be covered by what the
// operations from `index` on paint: an inline image, a shading, or a listed
// image or Form overlapping the reach (a failed listing counts as covering).
bool revealed_under_paint(const Document& doc, std::uint64_t page, bool allowed, const Rect& reach,
                          std::span<const Op> ops, std::size_t index,
                          const ImageListing& images);
// Draws the operations on top of the page in "q", "cm", ..., "Q", tagged
// Edited; nothing for no operations.
std::expected<void, EditError> draw_on_top(Document& doc, const Page& page,
                                           const std::array<double, 6>& matrix,
                                           std::span<const Op> ops);

// ---- placement tests and reach ----

// Whether the stream is a wrapper stream (tagged Wrap).
bool is_wrapper(const Document& doc, const Object& stream);
// Whether `candidate` may name the standard font `base_font` in `fonts`:
// free, or exactly the resource this program writes for it.
bool font_name_usable(const Dict& fonts, const Document& doc, std::string_view base_font,
                      std::string_view candidate);
// Whether an image dictionary is a stencil mask (/IM or /ImageMask true).
bool is_stencil(const Dict& image);

// How far rewritten text may reach.
struct Reach {
    Rect rect{};                             // the paragraph's current area
    std::array<double, 2> shift{};           // displacement of the new text
    double width = 0;                        // widest row's advance
    std::uint64_t rows = 0;
    double row_height = 0;
    bool upright = true;                     // rows along the page axes

    // The area the rewritten paragraph may cover; unbounded for non-finite
    // input or output.
    Rect bounds() const;
};

// ---- Type 3 fonts of planned text layers ----

// Writes each planned font of the plan the first time it is needed (glyph
// procedures, ToUnicode, font dictionary; codes from 1) and registers every
// planned font in the font resources of 0-based page `page`: under the name
// the plan remembers when that name is free there or already names the
// font, else under a fresh "DVOcr…" name, which the plan then remembers.
std::expected<void, EditError> add_type3_fonts(Document& doc, std::uint64_t page, dovel_fonts::plan::TextPlan& plan);

}  // namespace dovel_edit::place
