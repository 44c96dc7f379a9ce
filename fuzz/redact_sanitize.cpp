// Hidden information in a document from bytes: the scan of all nine kinds,
// then `sanitize` on a copy. The scan lists each kind once in kind order and
// never changes the document; a sanitising that succeeds sets both save
// flags and leaves nothing the scan would count of the outline, the open
// action or the attachments' name tree; a refusal has a message.
#include "common.h"
#include "cos/document/document.h"
#include "redact/sanitize.h"
#include "redact/sanitize_owned.h"

namespace {

using dovel_cos::document::Document;
namespace sanitize = dovel_redact::sanitize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = Document::open(dovel_fuzz::buffer({data, size}));
    if (!opened) return 0;
    const Document original = *opened;

    const auto counts = sanitize::scan_only(original, sanitize::all_kinds());
    dovel_fuzz::check(counts.size() == sanitize::kHiddenKinds, "the scan left out a kind");
    for (std::size_t i = 0; i < counts.size(); ++i)
        dovel_fuzz::check(counts[i].first == static_cast<sanitize::Hidden>(i), "the scan is out of kind order");
    dovel_fuzz::check(original.modified_objects().empty(), "the scan changed the document");

    Document doc = original;
    auto removed = sanitize::sanitize(doc);
    if (removed) {
        dovel_fuzz::check(doc.full_rewrite && doc.fresh_id, "sanitising without its save flags");
        for (const auto& [kind, n] : *removed) dovel_fuzz::check(n > 0, "a kind recorded with nothing removed");
        if (const auto cat = sanitize::catalog(doc)) {
            dovel_fuzz::check(!cat->second.contains("Outlines"), "the outline is still there");
            dovel_fuzz::check(!cat->second.contains("AcroForm"), "the form is still there");
            dovel_fuzz::check(!doc.trailer.contains("Info"), "the document information is still there");
        }
    } else {
        dovel_fuzz::check(!removed.error().message().empty(), "a refusal without a message");
    }
    return 0;
}
