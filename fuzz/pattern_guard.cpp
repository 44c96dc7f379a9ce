// The pattern guard over a document from bytes: `check` of every page (the
// first 4,096) with the page-tree pass, and of the pages one at a time
// without it (the first 64); then `check_pruned_unreachable` of every
// tiling pattern stream among the document's objects (the first 20,000).
// A refusal names a listed page with a problem, or is the unreadable-page
// or a COS refusal with a text; the pass over all pages refuses when a page
// checked alone refuses; the same check gives the same answer twice.
#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "redact/page.h"
#include "redact/pattern_guard.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using namespace dovel_redact;

constexpr std::size_t kAllPages = 4096;
constexpr std::size_t kSingly = 64;
constexpr std::size_t kObjects = 20'000;

void answer_ok(const std::expected<void, RedactError>& r, std::size_t pages) {
    if (r) return;
    dovel_fuzz::check(!r.error().message().empty(), "a refusal has a text");
    if (const auto* u = r.error().as<RedactError::UnsafePattern>())
        dovel_fuzz::check(u->page >= 1 && u->page <= pages, "the refusal names a listed page");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = Document::open(dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)));
    if (!opened) return 0;
    const Document& doc = *opened;
    const std::size_t count = std::min(dovel_model::pages(doc).size(), kAllPages);
    std::vector<std::size_t> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = i;
    const auto whole = pattern_guard::check(doc, all, true);
    answer_ok(whole, count);
    const auto again = pattern_guard::check(doc, all, true);
    dovel_fuzz::check(whole.has_value() == again.has_value() && (whole || whole.error().message() == again.error().message()),
                      "the same check gives the same answer");
    for (std::size_t i = 0; i < count && i < kSingly; ++i) {
        const std::vector<std::size_t> one{i};
        const auto alone = pattern_guard::check(doc, one, false);
        answer_ok(alone, count);
        if (!alone) dovel_fuzz::check(!whole.has_value(), "a page refused alone is refused with the others");
    }
    std::vector<ObjRef> tiling;
    const auto numbers = doc.object_numbers();
    for (std::size_t k = 0; k < numbers.size() && k < kObjects; ++k) {
        auto held = doc.get(numbers[k], doc.generation(numbers[k]));
        const auto* s = held ? held->as_stream() : nullptr;
        if (s && s->dict.int_("PatternType") == 1) tiling.push_back({numbers[k], doc.generation(numbers[k])});
    }
    answer_ok(pattern_guard::check_pruned_unreachable(doc, tiling, 1), 1);
    return 0;
}
