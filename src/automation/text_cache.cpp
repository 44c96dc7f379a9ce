/*
 * Keeps extracted page text under a byte budget and a page limit, and idle renderers per document
 * beside it. entries_ holds the texts by document and page, order_ maps an entry's use stamp back
 * to its key, and bytes_ is the sum of the entries' sizes; whatever adds, restamps or removes an
 * entry has to update these together. lookup and insert take a new stamp, so the lowest stamp in
 * order_ is the least recently used page. lookup doesn't compare buffers, so invalidate has to run
 * first when a document's bytes may have changed.
 */
#include "automation/text_cache.h"

#include <iterator>

#include <limits>

namespace dovel_automation::text_cache {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBase = 96, kPerGlyph = 80, kPerLine = 4, kPerFlag = 1;

// Saturates at kMax: comparing b with kMax - a can't wrap, as a + b could.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return b > kMax - a ? kMax : a + b;
}
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kMax / a ? kMax : a * b;
}

}  // namespace

std::uint64_t estimate(const dovel_render::text::PageText& text) {
    std::uint64_t size = kBase;
    size = add(size, mul(kPerGlyph, text.glyphs.capacity()));
    size = add(size, mul(kPerLine, text.lines.capacity()));
    size = add(size, mul(kPerFlag, text.space_before.capacity()));
    for (const auto& glyph : text.glyphs) size = add(size, glyph.text.capacity());
    return size;
}

std::uint64_t TextCache::stamp() {
    // Starting again without clearing would hand out stamps below those in order_ and break its
    // order.
    if (clock_ == kMax) clear();
    return ++clock_;
}

void TextCache::clear() {
    entries_.clear();
    order_.clear();
    bytes_ = 0;
    clock_ = 0;
}

void TextCache::remove_page(DocId doc, std::size_t page) {
    const auto it = entries_.find({doc, page});
    if (it == entries_.end()) return;
    order_.erase(it->second.stamp);
    bytes_ -= it->second.size;
    entries_.erase(it);
}

std::vector<TextCache::Renderer> TextCache::take_renderers(DocId doc, const Bytes& bytes,
                                                           const std::optional<std::string>& password,
                                                           std::size_t count,
                                                           dovel_render::raster::ParsedPdf opened) {
    std::vector<Renderer> out;
    if (auto it = renderers_.find(doc); it != renderers_.end()) {
        auto& idle = it->second.idle;
        while (!idle.empty() && out.size() < count) {
            out.push_back(std::move(idle.back()));
            idle.pop_back();
        }
    }
    dovel_render::raster::RenderConfig config;
    if (password) config.password = std::make_shared<const std::string>(*password);
    while (out.size() < count) {
        // The first renderer is the one whose parsed document the later ones share, so opened is
        // used just when no idle renderer was found.
        dovel_render::raster::ParsedPdf shared = out.empty() ? std::move(opened) : out.front()->shared_document();
        out.push_back(std::make_unique<dovel_render::raster::PageRenderer>(
            std::move(shared), dovel_render::raster::file_data(bytes), config));
    }
    return out;
}

void TextCache::give_back(DocId doc, const Bytes& bytes, std::vector<Renderer> renderers) {
    auto& kept = renderers_[doc];
    if (kept.source.lock() != bytes) {
        kept.idle.clear();
        kept.source = bytes;
    }
    for (auto& r : renderers) kept.idle.push_back(std::move(r));
    // Goes through the documents by ascending number and skips the current one: with 1 and 2 kept,
    // giving back for 3 drops 1.
    for (auto it = renderers_.begin(); renderers_.size() > kRendererDocuments;)
        it = it->first == doc ? std::next(it) : renderers_.erase(it);
}

void TextCache::remove_document(DocId doc) {
    renderers_.erase(doc);
    for (auto it = entries_.lower_bound({doc, 0});
         it != entries_.end() && it->first.first == doc;) {
        order_.erase(it->second.stamp);
        bytes_ -= it->second.size;
        it = entries_.erase(it);
    }
}

void TextCache::invalidate(DocId doc, const Bytes& current) {
    if (auto it = renderers_.find(doc); it != renderers_.end() && it->second.source.lock() != current)
        renderers_.erase(it);
    for (auto it = entries_.lower_bound({doc, 0});
         it != entries_.end() && it->first.first == doc;) {
        const auto source = it->second.source.lock();
        if (source && source == current) {
            ++it;
            continue;
        }
        order_.erase(it->second.stamp);
        bytes_ -= it->second.size;
        it = entries_.erase(it);
    }
}

SharedText TextCache::lookup(DocId doc, std::size_t page) {
    // Taken before the search because stamp can clear the map, which would leave the iterator
    // dangling.
    const std::uint64_t now = stamp();
    const auto it = entries_.find({doc, page});
    if (it == entries_.end()) return nullptr;
    order_.erase(it->second.stamp);
    it->second.stamp = now;
    order_.emplace(now, it->first);
    return it->second.text;
}

void TextCache::evict_oldest() {
    const auto oldest = order_.begin();
    const auto it = entries_.find(oldest->second);
    bytes_ -= it->second.size;
    entries_.erase(it);
    order_.erase(oldest);
}

void TextCache::insert(DocId doc, std::size_t page, const Bytes& source,
                       SharedText text) {
    const std::uint64_t size = estimate(*text);
    // The old text goes even when the new one is then too large to keep, so a replaced page can't
    // be served from the cache.
    remove_page(doc, page);
    if (size > budget_) return;
    // size is at most budget_ here, so the subtraction can't wrap.
    while (!entries_.empty() && (budget_ - size < bytes_ || entries_.size() > kMaxPages - 1)) {
        evict_oldest();
    }
    const std::uint64_t now = stamp();
    entries_.emplace(Key{doc, page}, Cached{source, std::move(text), size, now});
    order_.emplace(now, Key{doc, page});
    bytes_ += size;
}

}  // namespace dovel_automation::text_cache
