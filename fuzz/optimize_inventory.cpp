// The image inventory and the space audit over a document from bytes: every
// page walked (twice, the second time for the resolutions alone), each
// page's held resources, then the audit of the file's bytes.
#include <cmath>

#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "optimize/audit.h"
#include "optimize/images.h"

// Holds each result of the inventory against a second source: progress calls against the page
// list, a second walk against the first, and the audit's lines against the input size. One page
// list, cut once at the start, feeds both walks and the resource reads, so their counts can be
// compared. The audit needs no page tree and still runs when the page list can't be read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer({data, size}), std::nullopt,
                                                                     dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (pages) {
        if (pages->size() > 64) pages->resize(64);
        std::uint64_t calls = 0;
        auto inv = dovel_optimize::images::walk_pages(*doc, *pages, [&](std::uint64_t done) {
            // Progress passes the pages already done, starting at 0: three pages give 0, 1, 2 and
            // leave calls at 3.
            dovel_fuzz::check(done == calls++, "progress out of step");
            return true;
        });
        dovel_fuzz::check(inv.has_value(), "a walk that always goes on failed");
        dovel_fuzz::check(calls == pages->size(), "progress not asked once a page");
        bool incomplete = false;
        for (const auto& [ref, ppi] : inv->resolutions) {
            dovel_fuzz::check(ppi >= 0 && !std::isnan(ppi), "a resolution below 0 or not a number");
            // Infinity passes the check above because it stands for a use whose resolution is
            // unknown; such an image must then be in colour_bound, which is looked up by object
            // number alone.
            if (std::isinf(ppi)) incomplete = true;
        }
        if (incomplete)
            for (const auto& [ref, ppi] : inv->resolutions)
                dovel_fuzz::check(inv->colour_bound.contains(ref.num) || !std::isinf(ppi),
                                  "an unknown use outside the colour-bound set");
        auto again = dovel_optimize::images::effective_resolutions(*doc, *pages);
        dovel_fuzz::check(again.size() == inv->resolutions.size(), "a second walk found other images");
        for (const auto& [ref, ppi] : again) {
            auto it = inv->resolutions.find(ref);
            dovel_fuzz::check(it != inv->resolutions.end() && (it->second == ppi || (std::isnan(ppi) && std::isnan(it->second))),
                              "a second walk found another resolution");
        }
        for (const auto& p : *pages) (void)dovel_optimize::images::held_page_resources(*doc, p);
        // An empty list never asks the callback, so there would be nothing to cancel.
        if (!pages->empty()) {
            auto stopped = dovel_optimize::images::walk_pages(*doc, *pages, [](std::uint64_t) { return false; });
            dovel_fuzz::check(!stopped, "a cancelled walk answered");
        }
    }
    const auto uses = dovel_optimize::audit::audit_space(*doc, size);
    dovel_fuzz::check(uses.size() == dovel_optimize::audit::kCategories, "not sixteen lines");
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < uses.size(); ++k) {
        dovel_fuzz::check(uses[k].category == static_cast<dovel_optimize::audit::SpaceCategory>(k), "lines out of order");
        sum += uses[k].bytes;
    }
    dovel_fuzz::check(sum >= size && sum >= 1, "the lines share out less than the file");
    // The last line may be non-zero only when it fills the sum up to the file size exactly. For
    // 1000 bytes with 960 in the other lines it may be 40; if the others reach 1100 it must be 0.
    dovel_fuzz::check(uses.back().bytes == 0 || sum == std::max<std::uint64_t>(size, 1), "overhead beyond the file");
    return 0;
}
