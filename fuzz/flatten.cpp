// Flattening over a document opened from bytes: comments and form fields of
// every page (the first 256) baked in, and, on another copy, Fill & Sign
// items alone; each then once more.
#include "common.h"
#include "cos/document/document.h"
#include "edit/flatten.h"
#include "model/document_source.h"

namespace {

void flatten_twice(dovel_cos::document::Document doc, std::uint8_t mode, bool fields) {
    constexpr std::size_t kPages = 256;
    const auto pages = dovel_model::pages(doc);
    std::vector<std::uint64_t> listed;
    for (std::uint64_t p = 0; p < pages.size() && p < kPages; ++p) listed.push_back(p);
    const auto before = doc.modified_objects();
    auto done = dovel_edit::flatten::flatten_which(doc, listed, mode, fields);
    if (!done) {
        // A refusal changes nothing.
        dovel_fuzz::check(doc.modified_objects() == before, "a refused flattening changed the document");
        return;
    }
    // Whatever could be painted was; a second pass paints nothing more.
    auto again = dovel_edit::flatten::flatten_which(doc, listed, mode, fields);
    if (again) dovel_fuzz::check(*again == 0, "a second flattening painted more");
    // Listing a page past the last one refuses.
    const std::uint64_t past[] = {dovel_model::pages(doc).size()};
    dovel_fuzz::check(!dovel_edit::flatten::flatten_which(doc, past, mode, fields), "a missing page was flattened");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    flatten_twice(*doc, dovel_edit::flatten::kComments, true);
    flatten_twice(*doc, dovel_edit::flatten::kFillSignOnly, false);
    return 0;
}
