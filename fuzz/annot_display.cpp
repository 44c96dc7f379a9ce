// Display copies over a document opened from bytes: the comments without a
// normal appearance drawn into a copy (twice, the second time from the
// cache the first filled), and the copy written as an incremental update.
#include "annot/draw.h"
#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/incremental.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    const auto before = doc->modified_objects().size();
    dovel_annot::draw::AppearanceCache cache;
    auto copy = dovel_annot::draw::with_missing_appearances_cached(*doc, cache);
    if (doc->modified_objects().size() != before) dovel_fuzz::fail("the document was changed");
    if (cache.size() > dovel_annot::draw::kMaxCacheEntries ||
        cache.cached_bytes > dovel_annot::draw::kMaxCachedBytes)
        dovel_fuzz::fail("the cache passed its caps");
    if (!copy) {
        if (cache.size() != 0) dovel_fuzz::fail("cached without a copy");
        return 0;
    }
    const std::size_t cached = cache.size();
    auto again = dovel_annot::draw::with_missing_appearances_cached(*doc, cache);
    if (!again) dovel_fuzz::fail("the second copy drew nothing");
    if (cache.size() < cached) dovel_fuzz::fail("the second copy lost cached entries");
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    (void)dovel_cos::writer::write_incremental(*again, options);
    return 0;
}
