// Imposition over a document opened from bytes: its pages (the first 64)
// two a sheet with every annotation kind that prints, and one a sheet with
// form fields only; then `keep_printed` on a copy, imposed again.
#include <algorithm>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "print/imposition.h"

namespace {

using namespace dovel_print::settings;
using dovel_print::imposition::impose_within;

// A smaller content allowance than the program's keeps each input quick.
constexpr std::uint64_t kAllowance = 64u << 20;

Settings settings_for(std::size_t pages, Layout layout, PrintContent content) {
    Settings s;
    s.paper_width = 612;
    s.paper_height = 792;
    s.layout = std::move(layout);
    s.content = content;
    for (std::size_t k = 0; k < std::min<std::size_t>(pages, 64); ++k) s.pages.push_back(k);
    return s;
}

void impose_and_check(const dovel_cos::document::Document& doc, const Settings& s) {
    const auto before = doc.modified_objects();
    auto bytes = impose_within(doc, s, kAllowance);
    dovel_fuzz::check(doc.modified_objects() == before, "imposition changed its source");
    if (!bytes) {
        dovel_fuzz::check(!bytes.error().message().empty(), "a refusal has a text");
        return;
    }
    // The print-ready file opens and holds one page a planned sheet.
    auto out = dovel_cos::document::Document::open(dovel_fuzz::buffer({bytes->data(), bytes->size()}));
    dovel_fuzz::check(out.has_value(), "the print-ready file opens");
    if (out) dovel_fuzz::check(!dovel_model::pages(*out).empty(), "the print-ready file has sheets");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    const std::size_t pages = dovel_model::pages(*doc).size();
    if (pages == 0) return 0;
    impose_and_check(*doc, settings_for(pages, Layout::multiple(2), PrintContent::DocumentAndMarkups));
    impose_and_check(*doc, settings_for(pages, Layout{}, PrintContent::FormFieldsOnly));
    dovel_cos::document::Document copy = doc->clone();
    dovel_print::imposition::keep_printed(copy, PrintContent::Document);
    impose_and_check(copy, settings_for(pages, Layout{}, PrintContent::Document));
    return 0;
}
