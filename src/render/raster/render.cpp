// The page rendering call, its settings and warnings, and the one-shot page
// renderer.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <shared_mutex>

#include <fmt/format.h>

#include "lurra/interpret/cache.h"
#include "lurra/render/render.h"
#include "sprent/common/fault.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"
#include "render/system_font.h"
#include "render/text/device.h"
#include "platform/error.h"

namespace dovel_render::raster {

namespace {

using lurra_interpret::interpret::InterpreterSettings;
using lurra_interpret::interpret::InterpreterWarning;

// Marks a fault slot as empty. The largest 64-bit number is no page index of a real document, so
// one equality test against the requested page covers both "nothing injected" and "another page".
constexpr std::uint64_t kNoFault = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> g_text_fault{kNoFault};
std::atomic<std::uint64_t> g_render_fault{kNoFault};
// Read only after the page in g_render_fault has matched, so its initial value has no effect while
// no fault is injected.
std::atomic<RenderFault> g_render_fault_kind{RenderFault::Allocation};

// The settings of one request: print requests never use installed fonts
// and take the print layer list when there is one.
struct Chosen {
    InterpreterSettings settings;
    // When true, render_page passes no shared cache on: drawing then makes a temporary one and
    // text extraction runs without any.
    bool own_cache = false;
};

// Gives the request its own copy of the settings, changed only for some print requests. With
// installed fonts on and no print layer list, a print request gets a new font resolver and its own
// cache; with neither set, it keeps the given settings and the shared cache.
Chosen choose_settings(const InterpreterSettings& given, const RenderConfig& config, const RenderRequest& request) {
    Chosen c{given, false};
    if (request.print && (config.print_layers || config.system_fonts)) {
        // The resolver is built by the same settings() path as usual, from a copy of the
        // configuration with installed fonts switched off. Taking just that one member keeps the
        // rest of the given settings, including the warning sink that warning_settings put there.
        RenderConfig plain = config;
        plain.system_fonts = false;
        c.settings.font_resolver = plain.settings().font_resolver;
        if (config.print_layers) c.settings.layer_overrides = *config.print_layers;
        c.own_cache = true;  // cached outlines depend on the resolver
    }
    return c;
}

// Two sorts of failure leave here. A missing page or an error returned by the extractor is marked
// as no crash, while anything thrown is marked as a crash, which makes PageRenderer::render drop
// and reopen its document.
RenderOutcome extract_text(const lurra_syntax::pdf::Pdf& doc, const InterpreterSettings& settings,
                           const RenderRequest& request, const lurra_interpret::cache::InterpreterCache* cache) {
    // Page numbers are zero-based in requests and one-based in messages: a request for page 3 of a
    // three-page document says "page 4 does not exist".
    if (!doc.pages.has(static_cast<std::size_t>(request.page)))
        return std::unexpected(RenderFailure{fmt::format("page {} does not exist", request.page + 1), false});
    try {
        // Thrown inside the try block, so an injected fault takes the same road as a real failed
        // allocation.
        if (g_text_fault.load(std::memory_order_relaxed) == request.page) throw std::bad_alloc();
        auto text = text::device::extract_page_filtered(doc, static_cast<std::size_t>(request.page), settings,
                                                        text::TextFilter{}, cache);
        if (!text) return std::unexpected(RenderFailure{std::move(text.error()), false});
        RenderSuccess done;
        done.text = std::make_shared<const text::PageText>(std::move(*text));
        return done;
    } catch (...) {
        // Formatting the message may itself fail for want of memory.
        try {
            const std::string why = panic_message(std::current_exception());
            // Running out of memory is no fault of the reader's: said as such.
            const char* what = why == dovel_platform::kOutOfMemoryMessage ? "text extraction on page {}: {}"
                                                                           : "text extraction crashed on page {}: {}";
            // fmt::runtime is needed because the format string is picked while running; fmt checks
            // its format strings at compile time otherwise.
            return std::unexpected(RenderFailure{fmt::format(fmt::runtime(what), request.page + 1, why), true});
        } catch (...) {
            return std::unexpected(RenderFailure{"text extraction crashed", true});
        }
    }
}

// NaN-ignoring minimum, as the limits take it.
float min_of(float a, float b) {
    // std::min returns its first argument when a comparison with NaN fails, so its result would
    // depend on the order of the arguments. With NaN on both sides the result is still NaN, which
    // effective_scale filters out afterwards.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// "renderer crashed on page {}: {}" for the fault being handled.
RenderFailure render_crash(std::uint64_t page) {
    // Must run inside a catch handler, since it reads std::current_exception(). The inner try
    // covers the message itself: if building it throws too, a fixed sentence is returned instead.
    try {
        const std::string why = panic_message(std::current_exception());
        // Running out of memory is no fault of the renderer's: said as such.
        if (why == dovel_platform::kOutOfMemoryMessage) return RenderFailure{fmt::format("page {}: {}", page + 1, why), true};
        return RenderFailure{
            fmt::format("renderer crashed on page {}: {}", page + 1, panic_message(std::current_exception())), true};
    } catch (...) {
        return RenderFailure{"renderer crashed", true};
    }
}

// Turns a request into the renderer's settings. A refusal comes back through the last two
// parameters: refused is pointed at the caller's refusal object, so the caller must test it before
// using the returned settings, whose width and height are not yet set in that case.
lurra::RenderSettings render_settings_for(const RenderConfig& config, const RenderRequest& request, float page_w,
                                          float page_h, const RenderFailure*& refused, RenderFailure& refusal) {
    lurra::RenderSettings rs;
    // Printing keeps the page's own colours. The dereferences of mode further down rely on off()
    // having been false here.
    const bool reading = !request.print && !config.reading_colors.off();
    // Transparency wins over the reading background, but the colour replacement below is still
    // set. A transparent page in yellow on black therefore has clear paper and yellow ink.
    if (config.transparent) rs.background = {0, 0, 0, 0};
    else if (reading) {
        const auto& bg = config.reading_colors.mode->background;
        rs.background = {bg[0] / 255.0f, bg[1] / 255.0f, bg[2] / 255.0f, 1};
    }
    if (reading) {
        const auto& on = *config.reading_colors.mode;
        rs.color_replacement = lurra::ColorReplacement{on.only_black, on.line_art, on.text, on.background};
    }
    // Narrows a side to 16 bits. NaN has to be caught before the cast, because std::clamp lets it
    // through and converting it to an integer is undefined; infinity also gives 1 here, not the
    // largest side.
    auto side = [](double v) -> std::uint16_t {
        if (!std::isfinite(v)) return 1;
        return static_cast<std::uint16_t>(std::clamp(v, 1.0, MAX_RASTER_SIDE));
    };
    // A window request gets its bitmap size from the window and not from the page. It returns
    // before the strict check, so strict_scale has no say over windows: their scale is clamped
    // instead, with NaN passed on unchanged.
    if (request.fit) {
        const float scale = std::isnan(request.scale) ? request.scale
                                                       : std::clamp(request.scale, MIN_WINDOW_SCALE, MAX_WINDOW_SCALE);
        // The limit is applied before narrowing: a side of 70,000 cast straight to 16 bits would
        // wrap to 4,464. A side of 0 becomes 1, so the bitmap has at least one pixel.
        auto window = [](std::uint32_t v) -> std::uint16_t {
            return static_cast<std::uint16_t>(v == 0 ? 1 : std::min(v, MAX_WINDOW_SIDE));
        };
        rs.width = window(request.fit->width);
        rs.height = window(request.fit->height);
        rs.x_scale = rs.y_scale = scale;
        // The offsets count pixels of the page at this scale: at 300 dpi, an x of 300 starts the
        // window one inch in.
        rs.x_offset = static_cast<float>(request.fit->x);
        rs.y_offset = static_cast<float>(request.fit->y);
        return rs;
    }
    const float scale = effective_scale(page_w, page_h, request.scale);
    // Without strict_scale a scale that is too large is quietly lowered. With it the request is
    // refused, as is a scale that is NaN, infinite, zero or negative, for which effective_scale
    // would have put in the limit.
    if (config.strict_scale && (!(std::isfinite(request.scale) && request.scale > 0) || request.scale > scale)) {
        // The strict scale is the command line's: its words are in dots per
        // inch, the largest this page can be drawn at given whole.
        refusal = RenderFailure{fmt::format("render: page {} can be drawn at {} dpi at most (asked for {:g} dpi)",
                                            request.page + 1, std::floor(double(scale) * 72),
                                            double(request.scale) * 72),
                                false};
        refused = &refusal;
        return rs;
    }
    // The 0.01 absorbs rounding in the scale. 96/72 as a float is slightly above 4/3, so 612
    // points come to 816.00002 pixels; a bare ceil would give 817, while this gives 816.
    rs.width = side(std::ceil(double(page_w) * scale - 0.01));
    rs.height = side(std::ceil(double(page_h) * scale - 0.01));
    rs.x_scale = rs.y_scale = scale;
    return rs;
}

// The caller must have checked that the page exists. Refusals over sizes come before the try block
// and are ordinary failures; whatever is thrown while allocating or drawing becomes a crash. A
// null cache is allowed.
RenderOutcome render_pixels(const lurra_syntax::pdf::Pdf& doc, const InterpreterSettings& settings,
                            const RenderConfig& config, const RenderRequest& request, lurra::RenderCache* cache) {
    const auto& page = doc.pages.get(static_cast<std::size_t>(request.page));
    const auto [page_w, page_h] = page.render_dimensions();
    // The finiteness tests are needed beside the minimum, since NaN compares false with everything
    // and would pass the size tests.
    if (!std::isfinite(page_w) || !std::isfinite(page_h) || page_w < MIN_PAGE_SIDE || page_h < MIN_PAGE_SIDE)
        return std::unexpected(RenderFailure{
            fmt::format("page {} has an empty or invalid page box ({}\u00d7{} pt)", request.page + 1, page_w, page_h),
            false});
    const RenderFailure* refused = nullptr;
    RenderFailure refusal;
    const lurra::RenderSettings rs = render_settings_for(config, request, page_w, page_h, refused, refusal);
    if (refused) return std::unexpected(*refused);
    // The bitmap is sized from what the library says it will draw, not from rs, because
    // render_into fills exactly this buffer.
    const auto [w, h] = lurra::render_size(page, rs);
    // Multiplied as doubles, so the product cannot wrap and slip under the limit. Windows pass
    // through this check too.
    if (double(w) * h > MAX_RASTER_PIXELS)
        return std::unexpected(RenderFailure{
            fmt::format("page {} raster size {}x{} exceeds renderer pixel limit", request.page + 1, w, h), false});
    // A copy, because the two changes below belong to this request alone and the given settings
    // may serve others.
    InterpreterSettings local = settings;
    if (request.print) local.apply_usage_events = false;
    local.image_cache_variant = request.interpreter_flag;
    try {
        const bool injected = g_render_fault.load(std::memory_order_relaxed) == request.page;
        // An injected allocation fault strikes before the bitmap exists, an injected internal one
        // after bitmap and cache are made. Both end in the handler below.
        if (injected && g_render_fault_kind.load() == RenderFault::Allocation) throw std::bad_alloc();
        RenderSuccess done;
        done.pixels.data = pixels::zeroed_words(std::size_t(w) * h);
        done.width = w;
        done.height = h;
        // Declared outside the if so that a temporary cache outlives the drawing call that uses
        // its address.
        std::unique_ptr<lurra::RenderCache> own;
        if (!cache) {
            own = std::make_unique<lurra::RenderCache>();
            cache = own.get();
        }
        if (injected) sprent_common::internal_fault("an injected rasteriser fault");
        auto* bytes = reinterpret_cast<std::uint8_t*>(done.pixels.data.data());
        // One 32-bit word holds one pixel, hence four bytes for each element of the buffer.
        lurra::render_into(page, &doc.xref, *cache, local, rs, std::span<std::uint8_t>(bytes, done.pixels.data.size() * 4));
        return done;
    } catch (...) {
        return std::unexpected(render_crash(request.page));
    }
}

}  // namespace

// Gives the scale a whole page is really drawn at: the requested one, lowered to what the raster
// limits allow. For 612 by 792 points and a requested 50, a side limit of 8,192 gives 8192 / 792,
// about 10.34. NaN, zero and negative scales also end at the limit.
float effective_scale(float width, float height, float scale) {
    // Sides below one point count as one, which keeps zero out of the divisions.
    const float w = std::max(width, 1.0f), h = std::max(height, 1.0f);
    // The first bound holds the longer side to its maximum. The second is a square root because
    // the scale applies to both sides, so the pixel count grows with its square.
    const float limit = min_of(static_cast<float>(MAX_RASTER_SIDE) / std::max(w, h),
                               std::sqrt(static_cast<float>(MAX_RASTER_PIXELS) / (w * h)));
    const float s = min_of(scale, limit);
    if (std::isfinite(s) && s > 0) return s;
    // With an infinite side both bounds drop to 0; the tiny floor keeps the result above zero even
    // then.
    return std::max(limit, 1.1754944e-38f);
}

// Starts from the interpreter's defaults and hands the default font resolver on to
// system_font::resolver, together with the switch for installed fonts. The print layer list is not
// applied here, since it depends on the request; choose_settings does that.
InterpreterSettings RenderConfig::settings() const {
    InterpreterSettings s;
    s.font_resolver = system_font::resolver(s.font_resolver, system_fonts);
    s.jbig2_page_work = jbig2_work.value_or(lurra_interpret::interpret::DEFAULT_JBIG2_PAGE_WORK);
    s.layer_overrides = layers;
    s.only_links_and_widgets = hide_comments;
    s.apply_usage_events = !print_mode;
    s.windowed_large_images = large_pictures_in_windows;
    return s;
}

// Codes without a counterpart give no value, and the sink made by warning_settings drops them.
std::optional<RenderWarning> warning_kind(InterpreterWarning code) {
    switch (code) {
        case InterpreterWarning::ContentTruncated: return RenderWarning::ContentSkipped;
        case InterpreterWarning::ColorFallback: return RenderWarning::ColorFallback;
        case InterpreterWarning::MalformedIndexedTable: return RenderWarning::BadIndexedTable;
        case InterpreterWarning::Type3WithoutWidths: return RenderWarning::Type3WithoutWidths;
        case InterpreterWarning::ImageTooLarge: return RenderWarning::ImageTooLarge;
        default: return std::nullopt;
    }
}

std::string_view warning_sentence(RenderWarning kind) {
    switch (kind) {
        case RenderWarning::ContentSkipped:
            return "content past the page's safety budget, or a picture whose JBIG2 mask is past a decoder limit, was "
                   "skipped";
        case RenderWarning::ColorFallback: return "a colour that could not be computed was painted in a fallback colour";
        case RenderWarning::BadIndexedTable:
            return "an image with a malformed Indexed colour table may be drawn wrongly or not at all";
        case RenderWarning::Type3WithoutWidths:
            return "a Type 3 font has no /Widths; its glyphs were spaced by the widths their glyph procedures give";
        case RenderWarning::ImageTooLarge:
            return "a picture larger than the renderer's limit of 268,435,456 pixels was left out";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check switches over enums can point out a kind added without a sentence.
    return "";
}

// Hands over the list and leaves an empty one, both under the lock, so a sink reporting at the
// same moment lands either in this result or in the next.
std::vector<RenderWarning> WarningList::take() {
    std::lock_guard lock(mutex);
    return std::exchange(kinds, {});
}

// Returns a copy whose sink records into the given list. The sink shares ownership of the list, so
// the list lives as long as any copy of these settings. A sink already present is replaced, not
// called as well.
InterpreterSettings warning_settings(const InterpreterSettings& settings, SharedWarnings warnings) {
    InterpreterSettings s = settings;
    s.warning_sink = std::make_shared<const lurra_interpret::interpret::WarningSink>(
        [warnings = std::move(warnings)](InterpreterWarning code) {
            const auto kind = warning_kind(code);
            if (!kind || !warnings) return;
            std::lock_guard lock(warnings->mutex);
            // Kinds stay in the order of their first report. Search and insertion happen under one
            // lock, or two threads could both miss a kind and add it twice.
            for (const auto k : warnings->kinds)
                if (k == *kind) return;
            warnings->kinds.push_back(*kind);
        });
    return s;
}

RenderRequest RenderRequest::text(std::uint64_t page) {
    RenderRequest r;
    r.page = page;
    r.text_only = true;
    return r;
}

// The scales are compared bit by bit, so a request with a NaN scale equals its own copy, which
// plain float comparison would deny. In exchange 0.0 and -0.0 count as different.
bool operator==(const RenderRequest& a, const RenderRequest& b) {
    return a.page == b.page && a.print == b.print && a.fit == b.fit &&
           std::bit_cast<std::uint32_t>(a.scale) == std::bit_cast<std::uint32_t>(b.scale) &&
           a.text_only == b.text_only && a.interpreter_flag == b.interpreter_flag;
}

// Picks the settings and cache for the request, then sends it down the text or the pixel road.
// Each road catches its own faults and marks them as crashes; what reaches the catch here, such as
// a failed copy of the settings, is not one, so the caller keeps its document.
RenderOutcome render_page(const lurra_syntax::pdf::Pdf& doc, const InterpreterSettings& settings,
                          const RenderConfig& config, const RenderRequest& request, lurra::RenderCache* cache) {
    try {
        const Chosen chosen = choose_settings(settings, config, request);
        auto* use_cache = chosen.own_cache ? nullptr : cache;
        if (request.text_only)
            return extract_text(doc, chosen.settings, request, use_cache ? &use_cache->interpreter_cache : nullptr);
        if (!doc.pages.has(static_cast<std::size_t>(request.page)))
            return std::unexpected(RenderFailure{fmt::format("page {} does not exist", request.page + 1), false});
        return render_pixels(doc, chosen.settings, config, request, use_cache);
    } catch (...) {
        return std::unexpected(RenderFailure{"the page could not be rendered for want of memory", false});
    }
}

// Builds the result from either outcome. On failure only the message is carried over: the crash
// mark is lost, and pixels, sizes and text keep their defaults. Warnings are kept in both cases.
RenderedPage finish(const RenderRequest& request, std::chrono::steady_clock::time_point started, RenderOutcome outcome,
                    std::vector<RenderWarning> warnings) {
    const auto now = std::chrono::steady_clock::now();
    std::uint32_t ms = 0;
    if (now > started) {
        const auto d = now - started;
        // Whole seconds and the rest are converted apart and fractions of a millisecond are cut
        // off: 2.7509 s gives 2,000 + 750 = 2,750. A start that is not in the past gives 0.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
        ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1000u +
                                        static_cast<std::uint64_t>(nanos.count()) / 1'000'000u);
    }
    RenderedPage page;
    page.warnings = std::move(warnings);
    page.request = request;
    page.elapsed_ms = ms;
    if (outcome) {
        page.pixels = std::move(outcome->pixels);
        page.width = outcome->width;
        page.height = outcome->height;
        page.text = std::move(outcome->text);
    } else {
        page.error = std::move(outcome.error().message);
    }
    return page;
}

// A null password is passed as an empty one and null bytes as an empty file, so the parser gets
// real objects in both cases. The password is lent as a view and has to stay alive during the
// call.
ParseResult parse(const FileData& bytes, const std::shared_ptr<const std::string>& password,
                  const ParsedPdf& under) {
    const std::string_view pw = password ? std::string_view(*password) : std::string_view();
    FileData data = bytes ? bytes : FileData(std::make_shared<const std::vector<std::uint8_t>>());
    return lurra_syntax::pdf::Pdf::new_with_password(
        data, lurra_syntax::byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()),
        nullptr, under.get());
}

// Folds parse errors and exceptions alike into null, so the reason is lost; a caller that wants it
// uses parse.
ParsedPdf open_or_null(const FileData& bytes, const std::shared_ptr<const std::string>& password,
                       const ParsedPdf& under) {
    try {
        auto r = parse(bytes, password, under);
        return r ? *r : nullptr;
    } catch (...) {
        return nullptr;
    }
}

namespace {

std::optional<lurra_syntax::object::Dict> catalog_of(const lurra_syntax::pdf::Pdf& doc) {
    const auto root = doc.xref.root_id();
    return doc.xref.get(root.num, root.generation);
}

}  // namespace

// Answers yes only when nothing stood between the file and what was read: no decryption, an object
// table present, no repairs counted and the table not marked as repaired. The mark is read under
// the table's shared lock, after the cheaper tests.
bool read_as_stored(const lurra_syntax::pdf::Pdf& doc) {
    if (doc.xref.decrypts()) return false;
    const auto* repr = doc.xref.repr();
    if (!repr || !repr->table || repr->repairs.load() != 0) return false;
    std::shared_lock lock(repr->table->lock);
    return !repr->table->repr.repaired;
}

// Tests for the key alone; what the XFA entry holds is not looked at.
bool has_xfa(const lurra_syntax::pdf::Pdf& doc) {
    const auto catalog = catalog_of(doc);
    if (!catalog) return false;
    const auto form = catalog->get<lurra_syntax::object::Dict>("AcroForm");
    return form && form->contains_key("XFA");
}

namespace {

// Whether a display copy may draw an appearance for this annotation: only
// links, pop-ups and annotations with a normal appearance are never drawn.
bool may_be_drawn(const lurra_syntax::object::Dict& annot) {
    using lurra_syntax::object::Dict;
    using lurra_syntax::object::Name;
    const auto subtype = annot.get<Name>("Subtype");
    if (subtype && (subtype->is("Link") || subtype->is("Popup"))) return false;
    const auto ap = annot.get<Dict>("AP");
    // An appearance dictionary without a normal appearance counts as missing. An annotation
    // without a readable subtype also gets as far as this test.
    return !(ap && ap->contains_key("N"));
}

// Whether the display copy may draw something on this page's comments. With
// a form, any widget may get its field's appearance drawn again (or a
// signature's status); a field whose widget the page doesn't list is never
// drawn on it.
bool page_may_be_drawn(const lurra_syntax::page::Page& page, bool form) {
    using lurra_syntax::object::Dict;
    const auto& dict = page.dict();
    if (!dict.contains_key("Annots")) return false;
    const auto annots = dict.get<lurra_syntax::object::Array>("Annots");
    // Doubt is answered with yes: a list that cannot be read, or below an entry that is no
    // dictionary, may still lead to something being drawn.
    if (!annots) return true;
    auto it = annots->raw_iter();
    while (auto element = it.next()) {
        std::optional<Dict> annot;
        if (element->is_ref) {
            annot = lurra_syntax::reader::resolve<Dict>(element->ref.id(), annots->context);
        } else if (element->value) {
            if (const auto* d = element->value->as<Dict>()) annot = *d;
        }
        if (!annot || may_be_drawn(*annot)) return true;
        // Asked separately because a widget that has a normal appearance passes the test above,
        // yet its field may be drawn again. A missing subtype is taken for a widget.
        if (form) {
            const auto subtype = annot->get<lurra_syntax::object::Name>("Subtype");
            if (!subtype || subtype->is("Widget")) return true;
        }
    }
    return false;
}

}  // namespace

// Lists the object ids of pages 0 to last and of their annotations, or nothing at all: one page or
// annotation without an id of its own voids the whole answer. A page without annotations still
// gets an entry, so positions in the result match page numbers.
std::optional<std::vector<PageAnnotations>> page_annotations_through(const lurra_syntax::pdf::Pdf& doc,
                                                                     std::size_t last) {
    if (!doc.pages.has(last)) return std::nullopt;
    std::vector<PageAnnotations> out;
    for (std::size_t i = 0; i <= last; ++i) {
        const auto& dict = doc.pages.get(i).dict();
        const auto* data = dict.context().data();
        if (!data || !data->object_id) return std::nullopt;
        PageAnnotations shown;
        shown.page = {data->object_id->num, data->object_id->generation};
        if (dict.contains_key("Annots")) {
            // Read raw to tell an array held in the page from a reference to one, which has to be
            // resolved first.
            const auto held = dict.get_raw<lurra_syntax::object::Array>("Annots");
            if (!held) return std::nullopt;
            // A reference to the array: read it through the store.
            const auto annots = held->is_ref ? dict.get<lurra_syntax::object::Array>("Annots")
                                             : std::optional<lurra_syntax::object::Array>(*held->value);
            if (!annots) return std::nullopt;
            auto it = annots->raw_iter();
            while (auto element = it.next()) {
                if (!element->is_ref) return std::nullopt;
                shown.annots.emplace_back(element->ref.num, element->ref.generation);
            }
        }
        out.push_back(std::move(shown));
    }
    return out;
}

bool may_draw_missing_appearances(const lurra_syntax::pdf::Pdf& doc, std::size_t page) {
    const auto catalog = catalog_of(doc);
    const bool form = catalog && catalog->contains_key("AcroForm");
    // A page number outside the document turns the question to the document as a whole: a form, or
    // an annotation list on any page, then means yes.
    if (doc.pages.has(page)) return page_may_be_drawn(doc.pages.get(page), form);
    if (form) return true;
    for (std::size_t i = 0; i < doc.pages.len(); ++i)
        if (doc.pages.get(i).dict().contains_key("Annots")) return true;
    return false;
}

// Members are initialised in the order the class declares them, so config_ must be declared before
// doc_ and settings_, and doc_ before bytes_, which moves the bytes away. A file that cannot be
// opened leaves doc_ null, and each later request reports it.
PageRenderer::PageRenderer(FileData bytes, RenderConfig config)
    : config_(std::move(config)),
      doc_(open_or_null(bytes, config_.password)),
      settings_(config_.settings()),
      bytes_(std::move(bytes)),
      cache_(std::make_unique<lurra::RenderCache>()) {}

// The bytes are kept even when a parsed document is given, because render opens them again after a
// crash. A null document is opened from them at once.
PageRenderer::PageRenderer(ParsedPdf doc, FileData bytes, RenderConfig config)
    : config_(std::move(config)),
      doc_(doc ? std::move(doc) : open_or_null(bytes, config_.password)),
      settings_(config_.settings()),
      bytes_(std::move(bytes)),
      cache_(std::make_unique<lurra::RenderCache>()) {}

PageRenderer::~PageRenderer() = default;
PageRenderer::PageRenderer(PageRenderer&&) noexcept = default;
PageRenderer& PageRenderer::operator=(PageRenderer&&) noexcept = default;

const lurra_syntax::pdf::Pdf* PageRenderer::document() const { return doc_.get(); }

std::size_t PageRenderer::page_count() const { return doc_ ? doc_->pages.len() : 0; }

bool PageRenderer::has_pages() const { return doc_ && doc_->pages.has(0); }

void PageRenderer::release_decoded_images() {
    // Puts in a new picture cache instead of emptying the old one, so another holder of the old
    // one is not disturbed. Everything else in the cache stays.
    cache_->interpreter_cache.decoded_images = std::make_shared<lurra_interpret::cache::DecodedImageCache>();
}

void PageRenderer::release_images_unused_since_last_call() {
    if (const auto& images = cache_->interpreter_cache.decoded_images) images->release_untouched();
}

// Draws one page and turns every failure into a result with a message. After a crash the document
// is replaced, so pointers from document() taken earlier must not be used after this call.
RenderedPage PageRenderer::render(const RenderRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    if (!doc_)
        return finish(request, started, std::unexpected(RenderFailure{"the document could not be parsed", false}), {});
    auto warnings = std::make_shared<WarningList>();
    RenderOutcome outcome = [&]() -> RenderOutcome {
        // Building the warning settings can throw before render_page's own try begins, hence a
        // second guard here.
        try {
            return render_page(*doc_, warning_settings(settings_, warnings), config_, request, cache_.get());
        } catch (...) {
            return std::unexpected(RenderFailure{"the page could not be rendered for want of memory", false});
        }
    }();
    // Taken before the outcome is judged, so a failed page still reports what was noticed until
    // then.
    auto kinds = warnings->take();
    if (!outcome && outcome.error().crashed) {
        // What the fault left behind is not trusted: the document and its
        // cached fonts are dropped and the bytes opened again.
        doc_.reset();
        cache_ = std::make_unique<lurra::RenderCache>();
        // If this opening fails, the document stays null and later requests say it could not be
        // parsed.
        doc_ = open_or_null(bytes_, config_.password);
    }
    return finish(request, started, std::move(outcome), std::move(kinds));
}

// Reads a page's text with the renderer's plain settings and cache. Unlike render, a fault here
// leaves document and cache in place, and no warnings are collected.
std::expected<text::PageText, std::string> PageRenderer::filtered_text(std::uint64_t page, text::TextFilter filter) {
    if (!doc_) return std::unexpected(std::string("the document could not be parsed"));
    // Stops at the maximum instead of wrapping round to 0.
    if (uses_ != std::numeric_limits<std::uint64_t>::max()) ++uses_;
    try {
        if (g_text_fault.load(std::memory_order_relaxed) == page) throw std::bad_alloc();
        return text::device::extract_page_filtered(*doc_, static_cast<std::size_t>(page), settings_, std::move(filter),
                                                   &cache_->interpreter_cache);
    } catch (...) {
        try {
            return std::unexpected(fmt::format("text extraction failed: {}", panic_message(std::current_exception())));
        } catch (...) {
            return std::unexpected(std::string("text extraction failed"));
        }
    }
}

void inject_text_fault(std::optional<std::uint64_t> page) { g_text_fault.store(page.value_or(kNoFault)); }

// The fault is global to the process and stays until it is cleared with no page. Clearing leaves
// the kind as passed, which does no harm since it is read only for a matching page.
void inject_render_fault(std::optional<std::uint64_t> page, RenderFault kind) {
    g_render_fault_kind.store(kind);
    g_render_fault.store(page.value_or(kNoFault));
}

}  // namespace dovel_render::raster
