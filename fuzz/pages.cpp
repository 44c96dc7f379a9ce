// The page-tree walk and page geometry over a document opened from bytes,
// with each page's content tokenized; geometry stays finite.
#include "common.h"
#include "cos/document/document.h"
#include "sweep/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    dovel_sweep::Counts counts;
    auto bad = dovel_sweep::walk_pages(*doc, dovel_sweep::Clock::now() + std::chrono::seconds(2), counts);
    if (bad) dovel_fuzz::fail(bad->c_str());
    return 0;
}
