// Display copies over a document opened from bytes: the comments without a
// normal appearance drawn into a copy (twice, the second time from the
// cache the first filled), and the copy written as an incremental update;
// then one comment recoloured: the copy drawn with the kept cache is the
// one an empty cache draws, byte for byte.
#include "annot/draw.h"
#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/incremental.h"

// Draws through one cache that lives for the whole run. It is filled by the first copy, reused by
// the second, and then faces an edited document, where any stale entry would show up as a
// difference from drawing without it.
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
    // No copy means there was nothing to draw, so an entry in the cache would have no source.
    if (!copy) {
        if (cache.size() != 0) dovel_fuzz::fail("cached without a copy");
        return 0;
    }
    const std::size_t cached = cache.size();
    auto again = dovel_annot::draw::with_missing_appearances_cached(*doc, cache);
    // The document has not changed since the first call, so there must be a copy again. The write
    // below dereferences it, so fail must not return.
    if (!again) dovel_fuzz::fail("the second copy drew nothing");
    if (cache.size() < cached) dovel_fuzz::fail("the second copy lost cached entries");
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    // Fixed bytes keep the instance value from differing between writes; the byte for byte
    // comparison at the end depends on it.
    options.instance_bytes = std::array<std::uint8_t, 16>{};
    const auto first_bytes = dovel_cos::writer::write_incremental(*again, options);
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (!pages || pages->empty()) return 0;
    std::optional<dovel_cos::object::ObjRef> comment;
    // The assignment inside the condition is intended: it stops at the first annotation held by
    // reference and passes over those written directly in the array, which update_dict could not
    // address.
    for (const auto& item : dovel_annot::lookup::annots(*doc, pages->front()))
        if ((comment = item.as_ref())) break;
    if (!comment) return 0;
    // The edit goes to a clone, so doc stays as it was when the cache was filled.
    auto edited = doc->clone();
    const bool changed = edited
                             .update_dict(*comment,
                                          [](dovel_cos::object::Dict& d) {
                                              dovel_cos::object::Array blue{dovel_cos::object::Object::integer(0),
                                                                            dovel_cos::object::Object::integer(0),
                                                                            dovel_cos::object::Object::integer(1)};
                                              // Changes the colour and nothing else, under the
                                              // same object reference. A cache entry found by
                                              // reference alone would still show the old colour.
                                              d.set("C", dovel_cos::object::Object(std::move(blue)));
                                          })
                             .has_value();
    if (!changed) return 0;
    auto warm = dovel_annot::draw::with_missing_appearances_cached(edited, cache);
    auto cold = dovel_annot::draw::with_missing_appearances(edited);
    // Both ways must agree on whether there is anything to draw; after this, testing warm alone is
    // enough.
    if (warm.has_value() != cold.has_value()) dovel_fuzz::fail("the kept cache drew another set of comments");
    if (!warm) return 0;
    auto a = dovel_cos::writer::write_incremental(*warm, options);
    auto b = dovel_cos::writer::write_incremental(*cold, options);
    // The first comparison settles that both writes succeeded or both failed, so b holds a value
    // whenever a does.
    if (a.has_value() != b.has_value() || (a && *a != *b))
        dovel_fuzz::fail("the copy drawn with the kept cache differs from a fresh one");
    (void)first_bytes;
    return 0;
}
