// Comment appearances over a document opened from bytes: every annotation
// of every page (the first 256 of the first 64 pages) drawn by the dispatch
// with its page's crop box and without one, and tried with can_draw.
#include <cmath>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "model/document_source.h"

namespace {

// Checks the least a drawn appearance must have. The count is tested before the values and
// Subtype's presence before its name, and each step relies on fail not returning.
void check_form(const dovel_cos::object::Stream& form) {
    auto bbox = dovel_annot::appearance::nums(form.dict, "BBox");
    if (!bbox || bbox->size() != 4) dovel_fuzz::fail("a form without a BBox of four numbers");
    for (double v : *bbox)
        if (!std::isfinite(v)) dovel_fuzz::fail("a BBox that is not finite");
    if (!form.dict.get("Subtype") || !form.dict.get("Subtype")->is_name("Form"))
        dovel_fuzz::fail("an appearance that is not a form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    constexpr std::size_t kPages = 64;
    constexpr std::size_t kPositions = 256;
    const auto pages = dovel_model::pages(*doc);
    for (std::size_t p = 0; p < pages.size() && p < kPages; ++p) {
        const auto crop = pages[p].crop(*doc);
        const auto items = dovel_annot::lookup::annots(*doc, pages[p].reference);
        for (std::size_t i = 0; i < items.size() && i < kPositions; ++i) {
            // dict points into the object that value holds, so value has to stay in scope until
            // the last use of dict.
            auto value = doc->resolve(items[i]);
            const auto* dict = dovel_annot::lookup::dict_of(value.get());
            // Entries that do not resolve to a dictionary are skipped but still count towards the
            // position cap.
            if (!dict) continue;
            auto grown = dovel_annot::appearance::build_on_page(*doc, *dict, crop);
            if (grown) check_form(*grown);
            // Drawn again without a crop box because the two calls may give different forms; each
            // is checked on its own, and either may draw nothing.
            auto plain = dovel_annot::appearance::build_on_page(*doc, *dict, std::nullopt);
            if (plain) check_form(*plain);
            const bool can = dovel_annot::draw::can_draw(*doc, *dict);
            // Works in one direction only: a drawn form requires a yes from can_draw, but a yes
            // without a form is accepted. The form drawn with the crop box is not compared.
            if (plain && !can) dovel_fuzz::fail("drawn, but can_draw says no");
        }
    }
    return 0;
}
