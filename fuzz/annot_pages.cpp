// The comment layer's page walk over a document opened from bytes: every
// page's /Annots read and every position looked up as a comment (which may
// turn a direct comment into an object), then the walk again; the lookup
// agrees with the listing and the page list never changes.
#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (!pages) return 0;
    // Bounded work per input: the first pages and positions are enough.
    constexpr std::size_t kPages = 64;
    constexpr std::size_t kPositions = 256;
    for (std::size_t p = 0; p < pages->size() && p < kPages; ++p) {
        const auto items = dovel_annot::lookup::annots(*doc, (*pages)[p]);
        for (std::size_t i = 0; i < items.size() && i < kPositions; ++i) {
            auto found = dovel_annot::lookup::annot_ref(*doc, p, i);
            if (found && found->first != (*pages)[p]) dovel_fuzz::fail("comment on another page");
            if (found) {
                auto again = dovel_annot::lookup::annot_ref(*doc, p, i);
                if (!again || again->second != found->second) {
                    dovel_fuzz::fail("a second lookup named another comment");
                }
            }
        }
        auto past = dovel_annot::lookup::annot_ref(*doc, p, items.size());
        if (past) dovel_fuzz::fail("a position past the list was found");
    }
    auto after = dovel_annot::lookup::page_refs(*doc);
    if (!after || *after != *pages) dovel_fuzz::fail("the page list changed");
    return 0;
}
