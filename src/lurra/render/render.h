// The page renderer's front door: the pixel size a page gets under render
// settings (`render_size`), drawing one page into a caller's buffer of
// premultiplied RGBA8 rows (`render_into`: background, page-box clip, page
// content in windows, then annotation appearances), and the cache a render
// thread keeps from page to page (`RenderCache`).
//
// Mapping of names: `RenderCache::new` is the default constructor.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/font/outline.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/interpret/types.h"

namespace lurra_syntax::page {
class Page;
}
namespace lurra_syntax::xref {
class XRef;
}

namespace lurra {

// Display recolouring by luminance: black goes to `text_color`, white to
// `background_color`, greys blend between them.
struct ColorReplacement {
    bool dark_only = false;  // only colours of luminance at most DARK_LUMINANCE
    bool all_paths = false;  // paths and rectangles too, not only glyphs
    std::array<std::uint8_t, 3> text_color{};
    std::array<std::uint8_t, 3> background_color{};

    static constexpr float DARK_LUMINANCE = 0.1f;

    // The recoloured pixel (alpha kept); unchanged for a non-text paint
    // without `all_paths`, or a light one under `dark_only`.
    std::array<std::uint8_t, 4> map(std::array<std::uint8_t, 4> rgba, bool text) const;
    friend bool operator==(const ColorReplacement&, const ColorReplacement&) = default;
};

// Filled completely by the caller; only read.
struct RenderSettings {
    std::optional<std::uint64_t> max_coverage;
    std::optional<ColorReplacement> color_replacement;
    std::array<float, 4> background{1, 1, 1, 1};  // straight RGBA, 0 … 1
    std::optional<std::uint16_t> width, height;
    float x_scale = 1, y_scale = 1;    // pixels per point
    float x_offset = 0, y_offset = 0;  // device pixels subtracted from the placement
};

// Bytes of outlines an `OutlineMap` keeps (their elements and each entry's
// bookkeeping); past it the least recently used are dropped down to three
// quarters of it. A dropped outline is built again when next drawn.
inline constexpr std::size_t OUTLINE_CACHE_BYTES = std::size_t{2} << 20;

// Glyph outlines by their 128-bit glyph key, shared by every page a thread
// renders and, in a render pool, by the pool's workers (one document under
// one configuration: a key names the same outline on every worker), within
// a byte budget. The lock is held only around a lookup or an insertion,
// never while an outline is built; a lookup takes it shared and marks the
// entry used.
using OutlinePath = lurra_interpret::types::Path;
class OutlineMap {
public:
    explicit OutlineMap(std::size_t budget = OUTLINE_CACHE_BYTES) : budget_(budget) {}
    // The outline kept under `key`; null when there is none.
    std::shared_ptr<const OutlinePath> find(const lurra_interpret::cache::Key128& key) const;
    // Keeps `path` under `key` unless another thread kept one meanwhile;
    // the outline kept.
    std::shared_ptr<const OutlinePath> insert(const lurra_interpret::cache::Key128& key,
                                              std::shared_ptr<const OutlinePath> path);
    std::size_t size() const;
    // The bytes counted against the budget.
    std::size_t bytes() const;
    // The outlines kept, in no particular order.
    std::vector<std::shared_ptr<const OutlinePath>> values() const;

private:
    struct Entry {
        std::shared_ptr<const OutlinePath> path;
        std::size_t bytes = 0;
        // The insertion count when last inserted or found.
        mutable std::atomic<std::uint64_t> used{0};
    };
    void trim(const Entry& keep);
    mutable std::shared_mutex mutex_;
    std::unordered_map<lurra_interpret::cache::Key128, Entry, lurra_interpret::cache::Key128Hash> map_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::atomic<std::uint64_t> inserts_{0};
};

// Kept by one render thread and passed to each of its `render_into` calls;
// never shared between threads (its outline map may be).
struct RenderCache {
    std::shared_ptr<OutlineMap> outline_cache = std::make_shared<OutlineMap>();
    lurra_interpret::cache::InterpreterCache interpreter_cache;
};

// The tail a content window may carry; past it the page content is cut
// short.
inline constexpr std::size_t MAX_CONTENT_TAIL = 268'435'455;
// Bytes the reader adds to a content window at least.
inline constexpr std::size_t CONTENT_WINDOW_BYTES = 65'536;
// Fetches a reference chain may take to reach an annotation's value.
inline constexpr int MAX_ANNOTATION_FETCHES = 33;

// The output size in pixels: the page box (crop ∩ media, with its
// fallbacks, UserUnit and rotation) times the scales, floored and saturated
// to 16 bits; a given width or height wins.
std::pair<std::uint16_t, std::uint16_t> render_size(const lurra_syntax::page::Page& page,
                                                    const RenderSettings& settings);

// Draws the page into `buffer` (W × H × 4 bytes, else nothing happens).
// Problems reach the settings' warning sink only: 2 for content cut short or
// a full coverage budget, 3 for a colour fallback. Internal faults of the
// rasteriser escape as exceptions for the caller's guard.
void render_into(const lurra_syntax::page::Page& page, const lurra_syntax::xref::XRef* xref, RenderCache& cache,
                 const lurra_interpret::interpret::InterpreterSettings& interpreter_settings,
                 const RenderSettings& settings, std::span<std::uint8_t> buffer);

}  // namespace lurra
