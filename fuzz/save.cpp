// Open, then save in full and incrementally, then reopen: every file the
// writer produces must reopen with at least as many pages as the document
// had.
#include "common.h"
#include "cos/document/document.h"
#include "sweep/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    dovel_sweep::Saved saved;
    auto bad = dovel_sweep::save_and_reopen(*doc, std::nullopt, saved);
    if (bad) dovel_fuzz::fail(bad->c_str());
    return 0;
}
