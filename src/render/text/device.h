// The text extraction device: the drawing device the content interpreter
// drives when a page is read for text. It records every glyph the page shows
// with its Unicode text and its cell in page view space, under the
// marked-content exclusions of a `TextFilter`, ActualText replacement spans,
// the current clip and the area painted inside a replacement span.
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <memory>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lurra/interpret/device.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/interpret/settings.h"
#include "render/text.h"


namespace dovel_render::text::device {

using lurra_interpret::types::Affine;

// Rotation class of a direction: 0 right, 1 down, 2 left, 3 up.
unsigned turn_of(double dx, double dy);

struct GlyphEntry {
    std::array<double, 2> dir{1, 0};
    unsigned turn = 0;
    TextGlyph glyph;
};

struct PaintedArea {
    std::array<double, 2> dir{1, 0};
    double along_min, along_max, across_min, across_max;
    unsigned turn = 0;
};

// One replacement span whose glyphs were merged into one.
struct Replaced {
    bool added = false;
    std::size_t index = 0;
    std::string actual;
    std::vector<std::pair<std::string, std::array<float, 4>>> sources;
};

// The most glyph records, and the most bytes of recorded text (glyph texts,
// ActualTexts, replacement sources), one page may hold; past either nothing
// more is recorded and the page counts as cut short.
inline constexpr std::size_t MAX_GLYPH_RECORDS = 1'048'576;
inline constexpr std::size_t MAX_TEXT_BYTES = 67'108'864;
// Bounds of the search for repeated drawings of replaced spans: grid cell
// size (points), work units, ActualText bytes copied, cells per record.
inline constexpr float REPEAT_CELL = 8;
inline constexpr std::int64_t REPEAT_SEARCH_BUDGET = 4'194'304;
inline constexpr std::size_t REPEAT_TEXT_BUDGET = 4'194'304;
inline constexpr std::int64_t REPEAT_MAX_CELLS = 4096;
// Glyph boxes wider or taller than this are dropped.
inline constexpr double MAX_GLYPH_EXTENT = 10000;

// The text with U+FB00..U+FB06 spelled out as letters.
std::string ligature_letters(std::string_view text);
// Whether the text has a character at or above U+0020 outside U+007F..U+009F.
bool has_visible(std::string_view text);
// The span's entries merged into one glyph carrying `text`, when they run
// along one line in one direction.
std::optional<GlyphEntry> merge(std::span<const GlyphEntry> entries, std::string text);

class TextDevice : public lurra_interpret::device::DeviceDefaults<TextDevice> {
public:
    TextDevice(std::array<double, 4> page_bounds, TextFilter filter);

    // Glyphs are recorded by their place and draw mode alone: the
    // interpreter need not work out the paint they are drawn with.
    static constexpr bool kIgnoresGlyphPaint = true;
    // Images are taken by their size and place alone, never their samples.
    static constexpr bool kReadsNoImageSamples = true;
    // Outline glyphs are read by their codes (text and advance); the glyph
    // of a code is looked up only for a glyph without a usable advance.
    static constexpr bool kReadsGlyphIds = false;

    void draw_glyph(const lurra_interpret::font::Glyph& glyph, const Affine& transform, const Affine& glyph_transform,
                    const lurra_interpret::types::Paint& paint, const lurra_interpret::types::GlyphDrawMode& mode);
    // The box a glyph's origin must lie in to be recorded, for glyphs mapped
    // by `transform` × `glyph_transform` (its linear part): outside it a
    // glyph is dropped for its place alone, whatever its text and width.
    // Nothing inside a replacement span (an outside glyph marks the span).
    std::optional<lurra_interpret::types::Rect> glyph_origin_window(const Affine& transform,
                                                                     const Affine& glyph_transform) const;
    void draw_path(const lurra_interpret::types::Path& path, const Affine& transform,
                   const lurra_interpret::types::Paint& paint, const lurra_interpret::types::PathDrawMode& mode);
    void draw_image(const lurra_interpret::x_object::DeviceImage& image, const Affine& transform);
    // An image or stencil of `width` × `height` pixels mapped by `transform`.
    void draw_image_area(double width, double height, const Affine& transform);
    void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid);
    void end_marked_content();
    void actual_text(std::span<const std::uint8_t> bytes);
    void push_clip_path(const lurra_interpret::types::Path& path, lurra_interpret::types::FillRule rule);
    void pop_clip_path();
    void end_actual_text();

    // A glyph with the given text and unit metrics: advance `w` in glyph
    // units, vertical writing, Type 3 (debug lines only), and the bottom and
    // top of a horizontal glyph's box in glyph units. The common step of
    // `draw_glyph`, also used directly by tests.
    void record_glyph(std::optional<std::string>&& text, bool type3, double w, bool vertical, const Affine& transform,
                      const Affine& glyph_transform, bool invisible, std::array<double, 2> rise = {-200, 800});
    void paint(std::array<double, 4> rect, double dx, double dy, bool excluded);

    // Replaces every repeated drawing of a merged span's glyphs (a second
    // print outside the span) by the span's merged glyph too.
    void finish();

    const std::vector<GlyphEntry>& glyphs() const { return glyphs_; }
    std::vector<GlyphEntry>& glyphs_mut() { return glyphs_; }
    const std::vector<Replaced>& replaced() const { return replaced_; }
    bool mixed() const { return mixed_; }
    // Whether a record was refused for the page's caps.
    bool capped() const { return capped_; }

private:
    struct Span {
        std::string text;
        unsigned depth = 0;
        std::vector<GlyphEntry> glyphs;
    };
    bool charge(std::size_t records, std::size_t bytes);
    // The glyph's text in UTF-8 (nothing when it has none).
    static std::optional<std::string> utf8_text(const lurra_interpret::font::Glyph& glyph);
    // The texts of each code of a simple font, spelled in UTF-8 as its
    // glyphs are met (nothing for other fonts). At most CODE_TEXT_FONTS
    // fonts are held; past that the one met first is let go.
    using CodeTexts = std::array<std::optional<std::optional<std::string>>, 256>;
    static constexpr std::size_t CODE_TEXT_FONTS = 8;
    CodeTexts* simple_code_texts(const lurra_interpret::font::FontRef& font);
    std::vector<std::pair<lurra_interpret::font::FontRef, std::unique_ptr<CodeTexts>>> code_texts_;
    // The glyph rise of each Type 3 font met (see type3_rise), worked out
    // once a font.
    std::vector<std::pair<const void*, std::optional<std::array<double, 2>>>> type3_rises_;

    std::optional<PaintedArea> painted_;
    std::optional<unsigned> skip_depth_;
    std::vector<GlyphEntry> glyphs_;
    std::vector<std::array<double, 4>> clips_;
    std::vector<Replaced> replaced_;
    std::optional<Span> span_;
    TextFilter filter_;
    unsigned depth_ = 0;
    std::array<double, 4> page_bounds_;
    bool span_painted_excluded_ = false, span_painted_outside_ = false;
    bool span_glyph_excluded_ = false, span_glyph_outside_ = false;
    bool mixed_ = false;
    bool capped_ = false;
    std::size_t records_ = 0, text_bytes_ = 0;
};

static_assert(lurra_interpret::device::Device<TextDevice>);

// Whether DOVEL_TEXT_DEBUG is set (any value); read once per process.
bool text_debug();

// A run of captured glyphs [start, end) that repeats the glyphs replacement
// record `record` replaced.
struct MatchedRun {
    std::size_t start = 0, end = 0, record = 0;
};
// By the run's start (runs never overlap); `finish` sorts its runs with it,
// stably, so that one pass over the glyphs puts each record's text in place.
std::weak_ordering matched_run_order(const MatchedRun& a, const MatchedRun& b);

// The warning sink of one page's extraction: a content-truncated warning
// sets `flag`, then every warning goes on unchanged to `sink` (when set).
std::shared_ptr<const lurra_interpret::interpret::WarningSink> note_truncation(
    std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<const lurra_interpret::interpret::WarningSink> sink);

}  // namespace dovel_render::text::device

namespace lurra_syntax::pdf {
struct Pdf;
}
namespace lurra_interpret::interpret {
struct InterpreterSettings;
}
namespace lurra_interpret::cache {
class InterpreterCache;
}

#include <expected>

namespace dovel_render::text::device {

// The window the page content is read in, and the most pending bytes (the
// page driver's largest window).
inline constexpr std::size_t CONTENT_WINDOW = 65'536;
inline constexpr std::size_t MAX_PENDING = lurra_interpret::interpret::MAX_CONTENT_WINDOW;
// What a cache shared by the pages of a document may carry from one page to
// the next: font programs counted on the thread, and resource entries
// (colour spaces, ICC profiles, functions). Past either, that part of the
// cache is emptied before the next page.
inline constexpr std::uint64_t CARRIED_PROGRAM_BYTES = 67'108'864;
inline constexpr std::size_t CARRIED_RESOURCES = 256;
// The most glyph records a page's list is made room for up front, from the
// count of the page read before it on the thread.
inline constexpr std::size_t GLYPH_ROOM_CARRIED = 65'536;

// The text of page `index` of the document (0-based): its glyphs in order
// with line numbers and word spaces, or "the page could not be read", or the
// mixed-replacement error. Warnings 2 (cut short; also when the page's
// glyph or text caps are reached) and 3 go to the settings' sink, at most
// once each.
// `cache` carries fonts, colour spaces and decoded images from page to page
// of the same document on one thread (it is not thread-safe: one per
// thread); without it every page builds its own. Faults are not caught
// here: `raster::render_page` and `raster::PageRenderer` catch them.
// The interpretation step of `extract_page_filtered` alone (the caller
// orders the glyphs with `layout::page_text`): the page's glyph records in
// drawing order, whether the page was cut short and its view size; same errors, warnings
// and cache as there.
struct RecordedPage {
    std::vector<GlyphEntry> glyphs;
    bool truncated = false;
    float width = 612, height = 792;  // the page's view size
};
std::expected<RecordedPage, std::string> record_page_glyphs(
    const lurra_syntax::pdf::Pdf& doc, std::size_t index, const lurra_interpret::interpret::InterpreterSettings& settings,
    TextFilter filter, const lurra_interpret::cache::InterpreterCache* cache = nullptr);

std::expected<PageText, std::string> extract_page_filtered(const lurra_syntax::pdf::Pdf& doc, std::size_t index,
                                                           const lurra_interpret::interpret::InterpreterSettings& settings,
                                                           TextFilter filter,
                                                           const lurra_interpret::cache::InterpreterCache* cache = nullptr);

}  // namespace dovel_render::text::device
