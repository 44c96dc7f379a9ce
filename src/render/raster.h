// The render configuration of one document (everything apart from the
// request itself that decides how its pages are drawn), the page request
// and its result, the page rendering call and the one-shot page renderer
// every caller uses for page text and page pixels.
//
// Mapping of names: `PageRenderer::new` is the constructor;
// `RenderConfig::default` the default constructor and `RenderConfig::clone`
// a copy (copies share the password and the layer lists).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/bytes.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/pdf_data.h"
#include "render/pixels.h"
#include "render/reading.h"
#include "render/text.h"

namespace lurra_syntax::pdf {
struct Pdf;
}
namespace lurra_syntax::xref {
struct OpenFailure;
}
namespace lurra {
struct RenderCache;
}

namespace dovel_render::raster {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// The file bytes the renderer reads: a whole-file vector or a mapped file.
using FileData = lurra_syntax::pdf_data::PdfData;
// The renderer's view of a document's bytes, sharing their owner.
inline FileData file_data(const dovel_cos::bytes::Buffer& bytes) {
    return bytes ? FileData(bytes) : FileData();
}

// The text of a caught internal fault: the payload's own text when it
// carries one, else "unknown panic". Never fails.
std::string panic_message(std::exception_ptr payload);

// One optional-content visibility override (object number, generation,
// visible); the list is handed to the interpreter as its `layer_overrides`
// without a copy.
using LayerChoice = lurra_interpret::interpret::LayerOverride;
using LayerChoices = std::shared_ptr<const std::vector<LayerChoice>>;

// Cheap to copy: the layer lists and the password are shared, a copy takes
// another reference to each.
struct RenderConfig {
    std::optional<std::uint64_t> jbig2_work;  // none keeps the interpreter default
    reading::ReadingColors reading_colors;
    LayerChoices layers = std::make_shared<const std::vector<LayerChoice>>();
    std::shared_ptr<const std::string> password;  // null: none
    std::optional<LayerChoices> print_layers;     // used instead of `layers` for printing
    bool hide_comments = false;
    bool strict_scale = false;
    bool transparent = false;
    bool system_fonts = false;  // installed fonts may stand in for missing ones
    bool print_mode = false;
    // A picture past the renderer's own pixel limit is drawn where a window
    // shows a part of it small enough (read for that part alone), as a page
    // read in windows at its resolution needs; a page drawn whole still
    // leaves such a picture out.
    bool large_pictures_in_windows = false;

    // The interpreter settings of this configuration: the defaults with the
    // font resolver wrapped for `system_fonts`, the JBIG2 work, the layer
    // list (shared), `hide_comments` as links-and-widgets-only and
    // `print_mode` switching the view states off. The warning sink stays
    // silent (see `warning_settings`).
    lurra_interpret::interpret::InterpreterSettings settings() const;
};

// The render-side kinds of interpreter warnings, in this order.
enum class RenderWarning : std::uint8_t { ContentSkipped, ColorFallback, BadIndexedTable, Type3WithoutWidths, ImageTooLarge };

// The kind of an interpreter warning code (2 to 5); nothing for the others.
std::optional<RenderWarning> warning_kind(lurra_interpret::interpret::InterpreterWarning code);
// The sentence the front ends show for a kind.
std::string_view warning_sentence(RenderWarning kind);

// The warnings of one render: each kind at most once, in first-raised
// order. Shared between the call and its warning sink.
struct WarningList {
    std::mutex mutex;
    std::vector<RenderWarning> kinds;
    // The kinds collected so far; the list is left empty.
    std::vector<RenderWarning> take();
};
using SharedWarnings = std::shared_ptr<WarningList>;

// A copy of `settings` whose warning sink records into `warnings`.
lurra_interpret::interpret::InterpreterSettings warning_settings(
    const lurra_interpret::interpret::InterpreterSettings& settings, SharedWarnings warnings);

struct RenderRequest {
    // A fixed window of the scaled page, in pixels.
    struct Fit {
        std::uint32_t x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Fit&, const Fit&) = default;
    };

    std::uint64_t page = 0;        // 0-based
    bool print = false;            // rendered as for printing
    std::optional<Fit> fit;        // none: the page box times `scale`
    float scale = 1;               // pixels per point
    bool text_only = false;        // the page's text instead of pixels
    bool interpreter_flag = false;  // the interpreter's request switch

    // A text request for a page, at scale 1.
    static RenderRequest text(std::uint64_t page);

    // Equal when every field is: the scale bit for bit, the window only in
    // window mode.
    friend bool operator==(const RenderRequest& a, const RenderRequest& b);
};

struct RenderedPage {
    pixels::Pixels pixels;  // empty on failure and for text requests
    std::vector<RenderWarning> warnings;
    std::optional<std::string> error;  // present exactly on failure
    RenderRequest request;
    std::shared_ptr<const text::PageText> text;  // text requests only
    std::uint32_t width = 0, height = 0;
    std::uint32_t elapsed_ms = 0;
};

// What `render_page` gives: pixels and size, or a text; or a failure, with
// `crashed` set for a caught internal fault.
struct RenderSuccess {
    pixels::Pixels pixels;
    std::uint32_t width = 0, height = 0;
    std::shared_ptr<const text::PageText> text;
};
struct RenderFailure {
    std::string message;
    bool crashed = false;
};
using RenderOutcome = std::expected<RenderSuccess, RenderFailure>;

// Limits of a scaled request: the longer side in pixels, and the pixels of
// the whole page.
inline constexpr double MAX_RASTER_SIDE = 8192;
inline constexpr double MAX_RASTER_PIXELS = 64'000'000;
// Limits of a window request: its sides, and its scale.
inline constexpr std::uint32_t MAX_WINDOW_SIDE = 4096;
inline constexpr float MIN_WINDOW_SCALE = 0.01f, MAX_WINDOW_SCALE = 400;
// A page box side below this (in points) is refused.
inline constexpr float MIN_PAGE_SIDE = 0.5f;

// The effective scale of a scaled request for a page of `width` × `height`
// points: the request's scale lowered to the renderer's limit (the limit
// itself when the request's is not a positive number).
float effective_scale(float width, float height, float scale);

// One request for one page of a parsed document. `settings` already carry
// the call's warning sink; `cache` is the calling thread's (fonts, colour
// spaces and glyph outlines kept from page to page of this document; null:
// one for this call). A text request is extracted with nothing excluded; a
// pixel request is sized and limited, then drawn. Any fault inside (an
// allocation failure of the pixels included) is caught as "renderer crashed
// on page {}: {}" or "text extraction crashed on page {}: {}" (1-based) with
// `crashed` set. Never throws.
RenderOutcome render_page(const lurra_syntax::pdf::Pdf& doc, const lurra_interpret::interpret::InterpreterSettings& settings,
                          const RenderConfig& config, const RenderRequest& request,
                          lurra::RenderCache* cache = nullptr);

// The outcome wrapped with its request, warnings and the milliseconds since
// `started`.
RenderedPage finish(const RenderRequest& request, std::chrono::steady_clock::time_point started,
                    RenderOutcome outcome, std::vector<RenderWarning> warnings);

using ParsedPdf = std::shared_ptr<const lurra_syntax::pdf::Pdf>;
using ParseResult = std::expected<ParsedPdf, lurra_syntax::xref::OpenFailure>;

// Opens the bytes for rendering; no password opens with the empty one.
// `under`, an opening of bytes these may begin with (the file of which
// they are a display copy), only saves work (lurra_syntax::pdf::Pdf).
ParseResult parse(const FileData& bytes, const std::shared_ptr<const std::string>& password,
                  const ParsedPdf& under = nullptr);
// The same, with a failure or a fault while opening given as null.
ParsedPdf open_or_null(const FileData& bytes, const std::shared_ptr<const std::string>& password,
                       const ParsedPdf& under = nullptr);

// One page as a reading of a document finds it: its object's number and
// generation, and those of the annotations its /Annots lists, in order.
struct PageAnnotations {
    std::pair<std::int32_t, std::int32_t> page;
    std::vector<std::pair<std::int32_t, std::int32_t>> annots;
    friend bool operator==(const PageAnnotations&, const PageAnnotations&) = default;
};
// Pages 0 to `last` of the document as its page list reads them; nothing
// when the list does not reach `last`, a page's object is not known, or an
// /Annots is not an array of references.
std::optional<std::vector<PageAnnotations>> page_annotations_through(const lurra_syntax::pdf::Pdf& doc,
                                                                     std::size_t last);

// Whether the document was opened from its cross-reference chain (its map
// not rebuilt from a scan of the file) and has no /Encrypt in its trailer:
// its strings and streams are read as stored.
bool read_as_stored(const lurra_syntax::pdf::Pdf& doc);
// Whether the document's catalog has an /AcroForm holding /XFA.
bool has_xfa(const lurra_syntax::pdf::Pdf& doc);
// Whether a display copy may draw something that page `page` shows: the
// catalog has an /AcroForm, or one of the page's comments may lack its
// appearance (anything but a link, a pop-up or a comment with a normal
// appearance, or an entry that cannot be read). For a document without
// page `page`: whether any page has /Annots. Reads the page tree only as
// far as that page.
bool may_draw_missing_appearances(const lurra_syntax::pdf::Pdf& doc, std::size_t page);

// The one-shot renderer of a document's pages: opens the bytes once and
// answers any number of requests, one thread at a time. After a crashed
// request the document is opened afresh.
class PageRenderer {
public:
    PageRenderer(FileData bytes, RenderConfig config);
    // Over a document already opened from `bytes` with the configuration's
    // password, shared with other renderers (each on its own thread); null
    // opens the bytes as above.
    PageRenderer(ParsedPdf doc, FileData bytes, RenderConfig config);
    ~PageRenderer();
    PageRenderer(PageRenderer&&) noexcept;
    PageRenderer& operator=(PageRenderer&&) noexcept;

    // Never fails: failures are carried in `error`.
    RenderedPage render(const RenderRequest& request);
    // One page's text under a filter, without warnings collected: the text,
    // "the document could not be parsed", "the page could not be read", or
    // "text extraction failed: {}" for a caught fault.
    std::expected<text::PageText, std::string> filtered_text(std::uint64_t page, text::TextFilter filter);

    // Lets go of the pictures decoded for the pages drawn so far (fonts,
    // colour spaces and outlines stay): a sweep that draws each page once
    // keeps no page's pixels for the next.
    void release_decoded_images();
    // Lets go of the pictures the pages drawn since the last call did not
    // use, within the per-thread picture cache's budget: a sweep that draws
    // each page once keeps what the next page may draw again (a logo or
    // background every page repeats) and nothing else.
    void release_images_unused_since_last_call();

    // The opened document; null when the bytes could not be opened.
    const lurra_syntax::pdf::Pdf* document() const;
    // Its page count; 0 when it could not be opened.
    std::size_t page_count() const;
    // Whether it was opened and has a page: reads no further than its first.
    bool has_pages() const;
    // The opened document, for other renderers to share.
    const ParsedPdf& shared_document() const { return doc_; }
    const RenderConfig& config() const { return config_; }
    // Calls of `filtered_text` on an opened document (saturating).
    std::uint64_t uses() const { return uses_; }

private:
    RenderConfig config_;
    ParsedPdf doc_;  // null: the bytes could not be opened
    lurra_interpret::interpret::InterpreterSettings settings_;
    FileData bytes_;
    // Fonts, colour spaces and glyph outlines of `doc_`, kept from request
    // to request.
    std::unique_ptr<lurra::RenderCache> cache_;
    std::uint64_t uses_ = 0;
};

// Test hook: while set, a text request (and `filtered_text`) for this
// 0-based page fails as an allocation failure would: std::bad_alloc is
// thrown where the page's text is extracted. Process-wide; none turns it
// off.
void inject_text_fault(std::optional<std::uint64_t> page);

// Test hook: while set, a pixel request for this 0-based page meets a fault
// of the kind given where its page is drawn: the pixels' allocation failing,
// or an internal fault of the rasteriser. Process-wide; none turns it off.
enum class RenderFault : std::uint8_t { Allocation, Internal };
void inject_render_fault(std::optional<std::uint64_t> page, RenderFault kind = RenderFault::Allocation);

}  // namespace dovel_render::raster
