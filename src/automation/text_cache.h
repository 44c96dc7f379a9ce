// Page text extracted earlier, kept so that text tools called one after
// another on the same pages don't extract them again. Bounded to 4096 pages
// and 64 MiB of estimated text; the least recently used page goes first.
// Entries refer to the document bytes they came from weakly, and are dropped
// when the document's bytes are no longer that same buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "engine/document.h"
#include "render/raster.h"
#include "render/text.h"

namespace dovel_automation::text_cache {

using dovel_engine::document::DocId;
using Buffer = std::vector<std::uint8_t>;
// A document's bytes (a vector, or the file mapped).
using Bytes = dovel_cos::bytes::Buffer;
using SharedText = std::shared_ptr<const dovel_render::text::PageText>;

inline constexpr std::uint64_t kTextBudget = 67'108'864;
inline constexpr std::size_t kMaxPages = 4096;
// Idle renderers are kept for this many documents at most (the one used
// last among them).
inline constexpr std::size_t kRendererDocuments = 2;

struct Cached {
    Bytes::Weak source;
    SharedText text;
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;
};

// The estimated bytes a page text holds, counting reserved capacity.
std::uint64_t estimate(const dovel_render::text::PageText& text);

// Renderers of one document's current bytes, sharing one opened document,
// kept idle between calls so that later calls neither open the bytes again
// nor read the fonts again.
struct Renderers {
    Bytes::Weak source;
    std::vector<std::unique_ptr<dovel_render::raster::PageRenderer>> idle;
};

class TextCache {
  public:
    using Renderer = std::unique_ptr<dovel_render::raster::PageRenderer>;
    using Key = std::pair<DocId, std::size_t>;

    // The next use stamp; empties the cache first when the clock is exhausted.
    std::uint64_t stamp();
    void remove_page(DocId doc, std::size_t page);
    // Drops every page of the document.
    void remove_document(DocId doc);
    // Drops the document's pages that came from another buffer than `current`.
    void invalidate(DocId doc, const Bytes& current);
    // The cached text, restamped as just used; nullptr on a miss.
    SharedText lookup(DocId doc, std::size_t page);
    // Caches freshly extracted text unless it alone exceeds the budget.
    void insert(DocId doc, std::size_t page, const Bytes& source,
                SharedText text);

    // `count` renderers of the document's bytes: idle ones first, the
    // others opened for it (the first shares its document with the rest).
    // `opened`, when given, is an opening of `bytes` with `password` the
    // first new renderer starts from instead of opening them again.
    std::vector<Renderer> take_renderers(DocId doc, const Bytes& bytes,
                                         const std::optional<std::string>& password, std::size_t count,
                                         dovel_render::raster::ParsedPdf opened = nullptr);
    // Keeps renderers for the next call, unless the bytes changed meanwhile.
    void give_back(DocId doc, const Bytes& bytes, std::vector<Renderer> renderers);

    std::size_t size() const { return entries_.size(); }
    // Renderers kept idle for the document.
    std::size_t idle_renderers(DocId doc) const {
        const auto it = renderers_.find(doc);
        return it == renderers_.end() ? 0 : it->second.idle.size();
    }
    std::uint64_t bytes() const { return bytes_; }
    bool contains(DocId doc, std::size_t page) const { return entries_.contains({doc, page}); }
    // For tests of the stamp overflow.
    void set_clock(std::uint64_t clock) { clock_ = clock; }

  private:
    void clear();
    void evict_oldest();

    std::map<Key, Cached> entries_;
    std::map<DocId, Renderers> renderers_;
    std::map<std::uint64_t, Key> order_;
    std::uint64_t clock_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t budget_ = kTextBudget;
};

}  // namespace dovel_automation::text_cache
