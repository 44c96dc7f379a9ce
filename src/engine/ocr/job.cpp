// The recognition job: the snapshot of a document, its render scales, and
// stepping its pages into shots.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "create/embed.h"
#include "edit/images/listing.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "ocr/text.h"
#include "platform/cpu.h"
#include "platform/progress.h"

namespace dovel_engine::ocr {
namespace {

using dovel_render::raster::PageRenderer;
using dovel_render::raster::RenderConfig;
using dovel_render::raster::RenderRequest;

// Floor for a picture's placed side in points. A picture squeezed to nothing then gets a huge but
// finite density instead of a division by zero, and render_scale caps that at the configured
// resolution.
constexpr double kMinPlacedLength = 0.000001;
constexpr float kMinViewSide = 0.001f;
// The renderer's rounding of a scaled page side to whole pixels.
constexpr double kRenderSideSlack = 0.01;

bool blank(std::string_view text) { return dovel_ocr::text::trim(text).empty(); }

OcrPage finished(std::uint64_t page, std::string reason) {
    OcrPage p;
    p.page = page;
    p.skipped = std::move(reason);
    return p;
}

// The password is held through a shared pointer to a constant string, so copies of the
// configuration, such as the one a tiled shot takes, share one string.
RenderConfig job_config(const std::optional<std::string>& password, bool first_switch) {
    RenderConfig config;
    if (password) config.password = std::make_shared<const std::string>(*password);
    config.hide_comments = first_switch;
    return config;
}

}  // namespace

// Finds the finest resolution among the page's pictures, in pixels per point. A picture 2550
// pixels wide placed across 612 points gives 2550 / 612 = 4.17, which is 300 dpi. Pictures below
// the minimum side on either axis are passed over and do not make the page count as scanned.
ImageDensity image_density(const std::vector<dovel_edit::images::PageImage>& images) {
    ImageDensity d;
    for (const auto& im : images) {
        if (im.width < kMinDensityImageSide || im.height < kMinDensityImageSide) continue;
        d.has_image = true;
        // The lengths of the matrix's two axis vectors are the placed width and height, so a
        // rotated or skewed picture is measured along its own sides.
        const double across = std::hypot(im.matrix.a, im.matrix.b), down = std::hypot(im.matrix.c, im.matrix.d);
        const double first = im.width / std::max(across, kMinPlacedLength);
        const double second = im.height / std::max(down, kMinPlacedLength);
        // A NaN in the second direction falls back to the first. A density that is still NaN is
        // dropped before it can reach the maximum, though the page keeps has_image.
        const double density = std::isnan(second) ? first : std::max(first, second);
        if (std::isnan(density)) continue;
        d.pixels_per_point = std::max(d.pixels_per_point, static_cast<float>(density));
    }
    return d;
}

// Tells whether a picture of the page holds JPEG data that the embedding check refuses. Forms,
// pictures without a reference, empty ones and objects that can't be fetched are passed over, so
// they never count as damage.
bool jpeg_damaged(const dovel_cos::document::Document& cos, const std::vector<dovel_edit::images::PageImage>& images) {
    std::unordered_set<std::uint64_t> seen;
    for (const auto& im : images) {
        if (im.form || !im.reference || im.width == 0 || im.height == 0) continue;
        // A picture drawn several times is checked once. The key packs object number and
        // generation into one integer: object 12, generation 0 becomes 12 * 65536 = 786432.
        if (!seen.insert((std::uint64_t{im.reference->num} << 16) | im.reference->generation).second) continue;
        const auto got = cos.try_get_reference(im.reference->num, im.reference->generation);
        if (!got || !*got) continue;
        const auto* stream = (*got)->as_stream();
        if (!stream) continue;
        // Only a picture stored as JPEG data alone is checked.
        const auto* filter = stream->dict.get("Filter");
        if (!filter) continue;
        // The filter may be a name or an array holding a single name. With a longer chain the
        // stored bytes are not JPEG data yet, so such a picture is left out.
        std::optional<std::string_view> name = filter->as_name();
        if (!name)
            if (const auto* arr = filter->as_array(); arr && arr->size() == 1) name = (*arr)[0].as_name();
        if (!name || (*name != "DCTDecode" && *name != "DCT")) continue;
        const auto refusal = dovel_create::embed_detail::jpeg_data_refusal(stream->data.view(), im.width, im.height, 1);
        // Running out of memory says nothing about the picture itself, so that refusal does not
        // count as damage.
        if (refusal && *refusal != dovel_create::kNoMemory) return true;
    }
    return false;
}

namespace {

// Boxes of the glyphs that are more than white space. A page whose text could not be drawn gives
// no boxes, the same as a page without text.
std::vector<std::array<float, 4>> glyph_boxes(const dovel_render::raster::RenderedPage& rendered) {
    std::vector<std::array<float, 4>> boxes;
    if (rendered.error || !rendered.text) return boxes;
    for (const auto& g : rendered.text->glyphs)
        if (!blank(g.text)) boxes.push_back(g.bbox);
    return boxes;
}

}  // namespace

// True when every pixel equals the first and that one is opaque white or fully transparent. Both
// values have four equal bytes, so the machine's byte order does not matter. Opaque black (0, 0,
// 0, 255) is not blank, and a buffer with less than one pixel is.
bool blank_pixels(std::span<const std::uint8_t> rgba) {
    if (rgba.size() < 4) return true;
    std::uint32_t first = 0;
    std::memcpy(&first, rgba.data(), 4);
    if (first != 0xFFFFFFFFu && first != 0) return false;
    for (std::size_t i = 4; i + 4 <= rgba.size(); i += 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, rgba.data() + i, 4);
        if (v != first) return false;
    }
    return true;
}

namespace {

// The boxes of the page's visible glyphs (invisible text left out).
std::vector<std::array<float, 4>> visible_glyph_boxes(PageRenderer& renderer, std::size_t page) {
    std::vector<std::array<float, 4>> boxes;
    dovel_render::text::TextFilter filter;
    filter.exclude_images = true;
    filter.glyphs_only = true;
    const auto text = renderer.filtered_text(page, filter);
    if (!text) return boxes;
    for (const auto& g : text->glyphs)
        if (!blank(g.text)) boxes.push_back(g.bbox);
    return boxes;
}

}  // namespace

// Draws the page at the given scale; width and height are the pixel size expected at that scale.
// Drawn whole, the result carries the size the renderer reports, so callers must use the size in
// DrawnPage and not the one they passed. A failed window fails the whole page.
std::expected<DrawnPage, std::string> draw_page(PageRenderer& renderer, std::size_t page, float scale,
                                                std::uint32_t width, std::uint32_t height, std::uint32_t whole_side) {
    RenderRequest request;
    request.page = page;
    request.scale = scale;
    DrawnPage out;
    if (std::max(width, height) <= whole_side) {
        auto rendered = renderer.render(request);
        if (rendered.error) return std::unexpected(std::move(*rendered.error));
        const auto px = rendered.pixels.bytes();
        out.rgba.assign(px.begin(), px.end());
        out.width = rendered.width;
        out.height = rendered.height;
        out.warnings = std::move(rendered.warnings);
        return out;
    }
    // Past the renderer's side limit the page is drawn window by window at
    // the same scale into one image, so it is not drawn smaller.
    const std::uint32_t tile = std::max<std::uint32_t>(1, std::min(whole_side, dovel_render::raster::MAX_WINDOW_SIDE));
    // The multiplication runs in size_t, since width times height times 4 can exceed 32 bits.
    out.rgba.resize(std::size_t{width} * height * 4);
    out.width = width;
    out.height = height;
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; y += tile) {
        for (std::uint32_t x = 0; x < width; x += tile) {
            // The last window of a row or column is cut to what is left. With a tile of 4096 and a
            // width of 10000 the windows start at 0, 4096 and 8192, and the last is 1808 wide.
            const RenderRequest::Fit window{x, y, std::min(tile, width - x), std::min(tile, height - y)};
            request.fit = window;
            auto part = renderer.render(request);
            if (part.error) return std::unexpected(std::move(*part.error));
            const auto bytes = part.pixels.bytes();
            const std::size_t row = std::size_t{window.width} * 4;
            // The row copies below trust these sizes, so a window of another size or with too few
            // bytes is refused before anything is copied.
            if (part.width != window.width || part.height != window.height || bytes.size() < row * window.height)
                return std::unexpected(fmt::format("the renderer drew a {}x{} window where {}x{} was asked for",
                                                   part.width, part.height, window.width, window.height));
            // Windows of one page tend to repeat a warning; each is kept once, in the order first
            // seen.
            for (const auto w : part.warnings)
                if (std::find(out.warnings.begin(), out.warnings.end(), w) == out.warnings.end()) out.warnings.push_back(w);
            for (std::uint32_t r = 0; r < window.height; ++r)
                std::memcpy(out.rgba.data() + (std::size_t{y} + r) * stride + std::size_t{x} * 4, bytes.data() + r * row,
                            row);
        }
    }
    return out;
}

// Pixels per point to draw a page at. Without a picture it is the configured dpi over 72. With one
// it is the picture's own density, no lower than what fits the page into kFitSide (itself at most
// 1) and no higher than the configured scale. At 300 dpi the cap is 4.17, so a 150 dpi scan is
// drawn at 2.08 and gains no invented pixels.
float OcrJob::render_scale(std::size_t page) const {
    const float s = std::clamp(settings.dpi, kMinDpi, kMaxDpi) / 72.0f;
    if (page >= densities.size() || !densities[page].has_image) return s;
    float fit = 1;
    if (page < pages.size()) {
        const float longer = std::max(pages[page].width, pages[page].height);
        fit = std::min(kFitSide / std::max(longer, kMinViewSide), 1.0f);
    }
    return std::min(s, std::max(fit, densities[page].pixels_per_point));
}

namespace {

// The largest scale, up to the one given, at which the rounded page sides and their product stay
// within the limits. A scale that already fits, or one that is zero, negative, NaN or infinite,
// comes back unchanged.
float scale_within(float width, float height, float scale, double max_side, double max_pixels) {
    auto fits = [&](double k) {
        const double w = std::ceil(double(width) * k - kRenderSideSlack), h = std::ceil(double(height) * k - kRenderSideSlack);
        return w <= max_side && h <= max_side && w * h <= max_pixels;
    };
    if (!(scale > 0) || !std::isfinite(scale) || fits(scale)) return scale;
    const double w = std::max(double(width), 1e-3), h = std::max(double(height), 1e-3);
    double k = std::min({max_side / w, max_side / h, std::sqrt(max_pixels / (w * h))});
    // The closed formula ignores rounding to whole pixels, so the result is lowered in tiny steps
    // until it fits. For a 2000 by 5000 page and a limit of 16,000,000 pixels, k is 1.2649, which
    // rounds to 2530 by 6325, or 16,002,250 pixels; the loop ends near 1.2648 with 2530 by 6324.
    auto f = static_cast<float>(std::min(k, double(scale)));
    while (f > 0 && !fits(f)) f = std::nextafter(f, 0.0f) * (1 - 1e-6f);
    return f;
}

}  // namespace

float scale_within_limits(float width, float height, float scale) {
    return scale_within(width, height, scale, dovel_ocr::kMaxImageSide, static_cast<double>(dovel_ocr::kMaxImagePixels));
}

float scale_within_tiled_limits(float width, float height, float scale) {
    return scale_within(width, height, scale, kMaxTiledSide, static_cast<double>(kMaxTiledPixels));
}

// How many tiles to read side by side: the smallest of the processors, the fixed cap, the tiles
// there are and the tile images that fit the memory budget, but at least one even when an argument
// is zero.
std::size_t tile_readers(std::size_t tiles, std::size_t processors) {
    constexpr std::uint64_t tile_bytes = std::uint64_t{kTileSide} * kTileSide * 4;
    const auto by_memory = static_cast<std::size_t>(std::max<std::uint64_t>(kTileImageBytes / tile_bytes, 1));
    return std::max<std::size_t>(1, std::min({processors, kMaxTileReaders, tiles, by_memory}));
}

// Start positions of overlapping tiles along one side. With a tile side of 1000 and an overlap of
// 100, a length of 1950 gives 0, 900 and 1800. The last tile may reach past the end, so its user
// has to cut it to the length; a length of 0 still gives one start.
std::vector<std::uint32_t> tile_starts(std::uint32_t length) {
    std::vector<std::uint32_t> starts{0};
    constexpr std::uint32_t advance = kTileSide - kTileOverlap;
    while (length > starts.back() + kTileSide) starts.push_back(starts.back() + advance);
    return starts;
}

// Draws the text of the job's pages in order and stops at the first glyph that is not white space.
// A page that fails to draw counts as one without text.
bool OcrJob::has_text() const {
    PageRenderer renderer(dovel_render::raster::file_data(bytes), job_config(password, false));
    for (const std::size_t page : order) {
        const auto rendered = renderer.render(RenderRequest::text(page));
        if (rendered.error || !rendered.text) continue;
        for (const auto& g : rendered.text->glyphs)
            if (!blank(g.text)) return true;
    }
    return false;
}

OcrSteps OcrJob::steps() && {
    // The renderer is made first because it needs the job's bytes, password and settings, which
    // the next line moves away.
    PageRenderer renderer(dovel_render::raster::file_data(bytes), job_config(password, settings.render_flag));
    return OcrSteps(std::move(renderer), std::move(*this));
}

// The smallest of the processors, the fixed cap, the page count and the number of largest pages
// that fit the memory budget at 4 bytes a pixel. A page of 50,000,000 pixels takes 200,000,000
// bytes, so a budget of 800,000,000 would allow 4 workers. A size of 0 means unknown and skips the
// division; the final maximum lifts a result of 0 to 1.
std::size_t reading_workers(std::size_t pages, unsigned processors, std::uint64_t largest_page_pixels) {
    std::size_t n = std::min<std::size_t>(std::max(processors, 1u), kMaxReadingWorkers);
    n = std::min(n, pages);
    if (largest_page_pixels > 0) n = std::min<std::size_t>(n, kReadingImageBytes / (largest_page_pixels * 4));
    return std::max<std::size_t>(n, 1);
}

std::size_t OcrJob::reading_workers() const {
    std::uint64_t largest = 0;
    for (const std::size_t page : order) {
        if (page >= pages.size()) continue;
        const double scale = render_scale(page);
        const double w = std::ceil(double(pages[page].width) * scale), h = std::ceil(double(pages[page].height) * scale);
        // A page at or past the image limit counts as the limit itself. Written this way round,
        // the test also sends NaN to the other branch, so no value that can't be represented is
        // converted to an integer.
        if (w * h < static_cast<double>(dovel_ocr::kMaxImagePixels))
            largest = std::max(largest, static_cast<std::uint64_t>(w * h));
        else
            largest = dovel_ocr::kMaxImagePixels;
    }
    return ocr::reading_workers(order.size(), static_cast<unsigned>(job_processors()), largest);
}

std::size_t OcrJob::job_processors() const {
    return processors > 0 ? processors : std::max(dovel_platform::usable_processor_count(), 1u);
}

std::vector<OcrPage> OcrJob::run(const std::function<OcrPage(OcrShot&)>& read) && {
    // The worker count is read off the job before run moves it away.
    const std::size_t workers = reading_workers();
    return std::move(*this).run(read, workers);
}

// Draws and reads the job's pages and returns the results in page order, whichever reader finishes
// first. With more than one worker, read is called from several threads at once and must allow for
// that.
std::vector<OcrPage> OcrJob::run(const std::function<OcrPage(OcrShot&)>& read, std::size_t workers) && {
    std::vector<OcrPage> out;
    // Taken before the next line, which empties this job into the steps.
    const std::size_t processors = job_processors();
    OcrSteps steps = std::move(*this).steps();
    // A page read in tiles reads them side by side on the processors the
    // other pages being read leave it.
    steps.set_tile_processors(processors / std::max<std::size_t>(workers, 1));
    // Each page drawn is a step of the caller's progress; a job called off
    // reads no further page (its caller applies none of them).
    const std::vector<std::size_t>& order = steps.job().order;
    // Asks before each page whether to go on. The label counts pages from 1, so order[done] of 4
    // reads "page 5"; once the order is used up, the label falls back to the number of pages done
    // instead of indexing past the end.
    const auto goes_on = [&order](std::size_t done) {
        return dovel_platform::progress::step(done, order.size(),
                                              fmt::format("page {}", done < order.size() ? order[done] + 1 : done));
    };
    if (workers <= 1) {
        for (;;) {
            if (!goes_on(out.size())) break;
            PageStep step = steps.next_page();
            if (std::holds_alternative<PageEnd>(step)) break;
            if (auto* shot = std::get_if<OcrShot>(&step))
                out.push_back(read(*shot));
            else
                out.push_back(std::move(std::get<OcrPage>(step)));
        }
        return out;
    }
    // This thread draws the pages (the renderer is the steps' own) and hands
    // the shots to the readers; at most `workers` shots wait or are being
    // read at a time, so the page images held stay bounded.
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::pair<std::size_t, OcrShot>> shots;
        std::size_t in_hand = 0;  // shots queued or being read
        bool ended = false;
    } queue;
    std::vector<std::optional<OcrPage>> slots;
    std::mutex slots_mutex;
    auto reader = [&] {
        for (;;) {
            std::pair<std::size_t, OcrShot> job;
            {
                std::unique_lock lock(queue.mutex);
                // Readers leave only when the queue is both ended and empty, so shots still
                // waiting when drawing stops are read all the same.
                queue.changed.wait(lock, [&] { return !queue.shots.empty() || queue.ended; });
                if (queue.shots.empty()) return;
                job = std::move(queue.shots.front());
                queue.shots.pop_front();
            }
            // Reading happens outside both locks; holding one here would make the readers take
            // turns.
            OcrPage page = read(job.second);
            // The image goes before in_hand is lowered: the lowered count lets the next page be
            // drawn, and the old image should not be in memory beside it.
            job.second.image.reset();
            {
                std::lock_guard lock(slots_mutex);
                slots[job.first] = std::move(page);
            }
            {
                std::lock_guard lock(queue.mutex);
                --queue.in_hand;
            }
            // The drawing thread and the readers wait on the same condition, so all are woken; a
            // single wake-up could reach a thread that has nothing to do.
            queue.changed.notify_all();
        }
    };
    // The slots are sized up front: a reader never sees them move.
    slots.resize(steps.job().order.size());
    std::vector<std::jthread> readers;
    readers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) readers.emplace_back(reader);
    std::size_t index = 0;
    for (;; ++index) {
        {
            std::unique_lock lock(queue.mutex);
            // The wait comes before the page is drawn, not before it is queued, otherwise one
            // drawn image more than `workers` could be held.
            queue.changed.wait(lock, [&] { return queue.in_hand < workers; });
        }
        if (!goes_on(index)) break;
        PageStep step = steps.next_page();
        if (std::holds_alternative<PageEnd>(step)) break;
        if (auto* shot = std::get_if<OcrShot>(&step)) {
            {
                std::lock_guard lock(queue.mutex);
                queue.shots.emplace_back(index, std::move(*shot));
                ++queue.in_hand;
            }
            queue.changed.notify_all();
        } else {
            // A page settled without a shot goes straight into its slot and never counts in
            // in_hand, since no reader will take it off again.
            std::lock_guard lock(slots_mutex);
            slots[index] = std::move(std::get<OcrPage>(step));
        }
    }
    {
        std::lock_guard lock(queue.mutex);
        queue.ended = true;
    }
    queue.changed.notify_all();
    readers.clear();  // joins
    // The readers have ended, so the slots can be read without their lock. index is the number of
    // pages stepped through, which is less than the order's length after a stop or when unknown
    // pages were passed over.
    out.reserve(index);
    for (std::size_t i = 0; i < index; ++i)
        if (slots[i]) out.push_back(std::move(*slots[i]));
    return out;
}

OcrSteps::OcrSteps(PageRenderer renderer, OcrJob job) : renderer_(std::move(renderer)), job_(std::move(job)) {}

// Steps to the next page of the order. The position moves on before the page is worked on, so a
// page is never stepped twice. A page number the job has no data for is passed over without a
// result.
PageStep OcrSteps::next_page() {
    while (pos_ < job_.order.size()) {
        const std::size_t page = job_.order[pos_++];
        if (page >= job_.pages.size()) continue;
        PageStep out = step(page);
        // The page's pictures are in its shot now (or drawn again tile by
        // tile by the shot's own renderer): the renderer lets go of them.
        renderer_.release_decoded_images();
        return out;
    }
    return PageEnd{};
}

// Turns one page into a shot to be read, or into a finished result with the reason it is not read.
// The checks run from cheap to costly: existing text, then the pixel size, then the drawing.
// Failures here settle this page alone, and the job goes on with the next.
PageStep OcrSteps::step(std::size_t page) {
    const OcrSettings& settings = job_.settings;
    const PageInfo& info = job_.pages[page];
    // Read again under force_ocr, the page's invisible text (an earlier
    // reading's layer, which the new one replaces) keeps no word off it.
    auto boxes = settings.force_ocr ? visible_glyph_boxes(renderer_, page)
                                    : glyph_boxes(renderer_.render(RenderRequest::text(page)));
    // The boxes decide quickly that there is nothing to skip for; only when there are some is
    // own_text asked, and it too must hold a glyph that is not white space. Otherwise the page is
    // read and the boxes go along in the shot.
    if (settings.skip_text_pages && !settings.force_ocr && !boxes.empty()) {
        const auto own = own_text(renderer_, page);
        if (own && std::any_of(own->glyphs.begin(), own->glyphs.end(), [](const auto& g) { return !blank(g.text); }))
            return finished(page, std::string(kHasText));
    }
    // The pixel size the scale asks for, checked before anything is drawn.
    // A scanned page too large for an image at its own resolution is read
    // at the highest resolution within the limits, and says so.
    float scale = job_.render_scale(page);
    std::vector<std::string> notes;
    const bool scanned = page < job_.densities.size() && job_.densities[page].has_image;
    const bool damaged = page < job_.densities.size() && job_.densities[page].damaged;
    bool tiled = false;
    if (scanned) {
        const float within = scale_within_limits(info.width, info.height, scale);
        // A region is cut out of one drawn image, so with a region the scale is lowered to fit a
        // single image instead of switching to tiles.
        if (within < scale && !settings.region) {
            // Too large for one image: read in tiles at its resolution.
            tiled = true;
            const float whole = scale_within_tiled_limits(info.width, info.height, scale);
            if (whole < scale) {
                // The resolution used is rounded down, so the note never claims more than was
                // drawn; the one asked for is rounded to the nearest. Scales of 2.5 and 4.1667
                // read as 180 and 300.
                notes.push_back(fmt::format(kReadBelowTiledResolution, std::floor(double(whole) * 72),
                                            std::round(double(scale) * 72)));
                scale = whole;
            }
        } else if (within < scale) {
            notes.push_back(fmt::format(kReadBelowResolution, std::floor(double(within) * 72), std::round(double(scale) * 72)));
            scale = within;
        }
    }
    // The same rounding as in scale_within, so a scale accepted there is not refused here for one
    // extra pixel.
    const double want_w = std::ceil(double(info.width) * scale - kRenderSideSlack);
    const double want_h = std::ceil(double(info.height) * scale - kRenderSideSlack);
    if (tiled) {
        // The comparisons are negated as a whole so that a NaN size fails them too, before the
        // conversion to integers below.
        if (!(want_w >= 1 && want_h >= 1 && want_w <= kMaxTiledSide && want_h <= kMaxTiledSide))
            return finished(page, dovel_ocr::OcrError::image_too_large().message());
        // Nothing is drawn for a tiled page yet. The shot takes the shared document, the bytes and
        // a copy of the configuration, so its tiles can be drawn while it is being read, apart
        // from this renderer.
        auto tiles = std::make_shared<OcrShot::Tiles>();
        tiles->document = renderer_.shared_document();
        tiles->bytes = dovel_render::raster::file_data(job_.bytes);
        tiles->config = renderer_.config();
        // A scan of one picture past the renderer's limit is read a tile of
        // it at a time.
        tiles->config.large_pictures_in_windows = true;
        tiles->scale = scale;
        tiles->width = static_cast<std::uint32_t>(want_w);
        tiles->height = static_cast<std::uint32_t>(want_h);
        tiles->deskew = settings.deskew;
        tiles->denoise = settings.denoise;
        tiles->binarize = settings.binarize;
        tiles->processors = tile_processors_;
        OcrShot shot;
        shot.info = info;
        shot.text_boxes = std::move(boxes);
        shot.languages = settings.languages;
        shot.page = page;
        shot.scale = static_cast<float>(want_w) / std::max(info.width, kMinViewSide);
        shot.editable = settings.output_mode == OcrOutput::Editable;
        shot.strategy = settings.strategy;
        shot.notes = std::move(notes);
        shot.replaces_layer = settings.force_ocr;
        shot.damaged_picture = damaged;
        shot.tiles = std::move(tiles);
        return shot;
    }
    // Only pages with a picture had their scale lowered above, so another page can still be past
    // the limits here and is settled before memory is taken for it.
    if (want_w > dovel_ocr::kMaxImageSide || want_h > dovel_ocr::kMaxImageSide ||
        want_w * want_h > static_cast<double>(dovel_ocr::kMaxImagePixels))
        return finished(page, dovel_ocr::OcrError::image_too_large().message());
    auto rendered = draw_page(renderer_, page, scale, static_cast<std::uint32_t>(std::max(want_w, 1.0)),
                              static_cast<std::uint32_t>(std::max(want_h, 1.0)));
    if (!rendered) return finished(page, std::move(rendered.error()));
    // A view into the drawing's own buffer. Reads through px have to come before that buffer is
    // moved from or emptied further down.
    const std::span<const std::uint8_t> px = rendered->rgba;
    const std::uint32_t width = rendered->width, height = rendered->height;
    for (const auto w : rendered->warnings) notes.emplace_back(dovel_render::raster::warning_sentence(w));
    if (scanned && blank_pixels(px))
        notes.emplace_back(kBlankPicture);
    if (auto e = dovel_ocr::check_image_size(width, height)) return finished(page, e->message());
    if (px.size() != std::size_t{width} * height * 4)
        return finished(page, dovel_ocr::OcrError::buffer_size(px.size(), std::size_t{width} * height * 4, width,
                                                               height)
                                  .message());
    std::array<float, 2> offset{};
    std::vector<std::uint8_t> pixels;
    std::uint32_t out_w = width, out_h = height;
    if (settings.region) {
        const auto& r = *settings.region;
        // Infinite or NaN edges are refused first, since clamping does not remove a NaN and
        // converting one to an integer is undefined.
        if (!std::all_of(r.begin(), r.end(), [](float v) { return std::isfinite(v); }))
            return finished(page, std::string(kRegionOutside));
        auto clamp_to = [](double v, std::uint32_t limit) { return std::clamp(v, 0.0, static_cast<double>(limit)); };
        // The region is in pixels of the drawing, widened to whole pixels and cut to the page.
        // Edges 10.4, 20.6, 50.2, 60.0 give columns 10 to 51 and rows 20 to 60, a cut of 41 by 40.
        // A region wholly off the page collapses onto an edge and is refused as empty just below.
        const double c0 = clamp_to(std::floor(r[0]), width), c1 = clamp_to(std::ceil(r[2]), width);
        const double r0 = clamp_to(std::floor(r[1]), height), r1 = clamp_to(std::ceil(r[3]), height);
        if (!(c1 > c0) || !(r1 > r0)) return finished(page, std::string(kRegionOutside));
        const auto x0 = static_cast<std::size_t>(c0), y0 = static_cast<std::size_t>(r0);
        out_w = static_cast<std::uint32_t>(c1 - c0);
        out_h = static_cast<std::uint32_t>(r1 - r0);
        const std::size_t row_bytes = std::size_t{out_w} * 4, stride = std::size_t{width} * 4;
        if ((y0 + out_h - 1) * stride + x0 * 4 + row_bytes > px.size()) return finished(page, std::string(kRegionEmpty));
        pixels.resize(row_bytes * out_h);
        for (std::size_t y = 0; y < out_h; ++y)
            std::memcpy(pixels.data() + y * row_bytes, px.data() + (y0 + y) * stride + x0 * 4, row_bytes);
        // The cut's top left corner in the drawing, kept so that positions in the cut can be
        // carried back to the page.
        offset = {static_cast<float>(c0), static_cast<float>(r0)};
    } else {
        pixels = std::move(rendered->rgba);
    }
    rendered->rgba = {};
    auto image = dovel_ocr::OcrImage::make(out_w, out_h, std::move(pixels));
    if (!image) return finished(page, settings.region ? std::string(kRegionEmpty) : image.error().message());
    // The page is turned upright when it is read (by the engine's
    // orientation detection), not here.
    auto prepared = dovel_ocr::preprocess::preprocess(std::move(*image), scale * 72, false, settings.deskew,
                                                      settings.denoise, settings.binarize);
    if (!prepared) return finished(page, prepared.error().message());
    OcrShot shot;
    shot.info = info;
    shot.text_boxes = std::move(boxes);
    shot.languages = settings.languages;
    // Held until it is read: a grey page as one byte a pixel.
    shot.image = dovel_ocr::OcrImage::greyed(std::move(prepared->image));
    // The prepared image's resolution: the drawing's, through the map back to it.
    if (const double k = std::hypot(prepared->to_source[0], prepared->to_source[1]); k > 0 && std::isfinite(k))
        shot.image->set_resolution(double(scale) * 72 / k);
    shot.page = page;
    shot.to_source = prepared->to_source;
    shot.offset = offset;
    // Pixels per point as really drawn, not as asked for, because sides are rounded up. A page
    // 595.3 points wide at scale 2 is 1191 pixels wide, which gives 2.0007.
    shot.scale = static_cast<float>(width) / std::max(info.width, kMinViewSide);
    shot.editable = settings.output_mode == OcrOutput::Editable;
    shot.strategy = settings.strategy;
    shot.notes = std::move(notes);
    shot.replaces_layer = settings.force_ocr;
    shot.auto_rotate = settings.auto_rotate;
    shot.damaged_picture = damaged;
    return shot;
}

}  // namespace dovel_engine::ocr

namespace dovel_engine::session {

// Takes what recognition needs out of the document, so that the job can run without the session.
// An unknown document gives no job.
std::optional<ocr::OcrJob> Session::ocr_job(DocId id, const std::vector<std::uint64_t>& pages,
                                            ocr::OcrSettings settings) const {
    const document::Document* doc = get(id);
    if (!doc) return std::nullopt;
    ocr::OcrJob job;
    job.pages = doc->info().pages;
    const std::size_t n = job.pages.size();
    // An empty list means all pages. Otherwise the caller's order is kept, without repeats and
    // pages past the end: for a document of five pages, 3, 9, 3, 0 becomes 3, 0.
    if (pages.empty()) {
        for (std::size_t p = 0; p < n; ++p) job.order.push_back(p);
    } else {
        std::unordered_set<std::uint64_t> seen;
        for (const std::uint64_t p : pages)
            if (p < n && seen.insert(p).second) job.order.push_back(static_cast<std::size_t>(p));
    }
    // One entry for each page of the document, so a page number indexes it directly. Only the
    // pages to be read are measured, and none when the document has no editor; the others keep the
    // default entry.
    job.densities.assign(n, {});
    if (doc->editor)
        for (const std::size_t p : job.order) {
            const auto images = doc->page_images(p);
            job.densities[p] = ocr::image_density(images);
            job.densities[p].damaged = ocr::jpeg_damaged(doc->editor->cos, images);
        }
    job.bytes = doc->display_bytes;
    job.password = doc->render_password;
    job.settings = std::move(settings);
    // Records the state the job was taken from: bytes, document, page count, revision count and
    // display generation. It uses job.bytes, which therefore has to be set first.
    job.stamp = {job.bytes, id, n, doc->editor ? doc->revision_ends().size() : 0, doc->display_generation};
    return job;
}

}  // namespace dovel_engine::session
