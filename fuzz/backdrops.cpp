// Page backdrops and page marks over a document opened from bytes: the
// backdrop scan and listing of the first pages, then on copies a background
// added (turning fills off) and removed again (judging the backdrop
// records), printer marks added and removed, and every mark kind removed
// from the document as it came, wrappers included.
#include <algorithm>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "edit/apply.h"
#include "edit/backdrop.h"
#include "edit/printer_marks.h"
#include "model/document_source.h"

namespace {

// Pages looked at per input.
constexpr std::size_t kFuzzPages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace backdrop = dovel_edit::backdrop;
    namespace apply = dovel_edit::apply;
    using dovel_edit::marks::MarkKind;
    auto doc = dovel_cos::document::Document::open(
        dovel_fuzz::buffer(std::span<const std::uint8_t>(data, size)));
    if (!doc) return 0;
    const auto pages = dovel_model::pages(*doc);
    std::vector<std::uint64_t> chosen;
    for (std::uint64_t p = 0; p < std::min<std::size_t>(pages.size(), kFuzzPages); ++p) chosen.push_back(p);
    for (std::uint64_t p : chosen) {
        auto s = backdrop::scan(*doc, pages[p], std::nullopt);
        if (!s) continue;
        dovel_fuzz::check((s->kind == backdrop::Backdrop::Fill) == s->found.has_value(),
                          "a fill comes with its location, an image without");
        if (s->found) {
            dovel_fuzz::check(s->found->position < s->end && s->end <= s->text.size(), "the fill lies in the text");
            dovel_fuzz::check(s->found->place().has_value(), "the fill lies in a stream");
        }
    }
    chosen.push_back(pages.size());  // one index past the end
    const auto kinds = backdrop::page_backdrops(*doc, chosen);
    dovel_fuzz::check(kinds.size() == chosen.size() && !kinds.back(), "one answer per page, none past the end");
    chosen.pop_back();
    const auto left = backdrop::backdrops_left_off(*doc);
    dovel_fuzz::check(std::is_sorted(left.begin(), left.end()), "left-off pages in order");

    {
        auto work = *doc;
        dovel_edit::marks::Background bg;
        bg.color = {1, 1, 0.8};
        bg.opacity = 0.5;
        if (apply::add_background(work, chosen, bg, false)) {
            auto removed = apply::remove_marks(work, chosen, MarkKind::Background);
            dovel_fuzz::check(!removed || *removed >= chosen.size(), "every added background is taken off");
            (void)backdrop::backdrops_left_off(work);
        }
    }
    {
        auto work = *doc;
        dovel_edit::printer_marks::PrinterMarks pm;
        pm.make_room = static_cast<double>(size % 289);
        pm.label = "label \xc3\xa9";
        if (auto added = dovel_edit::printer_marks::add_printer_marks(work, chosen, pm, true)) {
            auto removed = apply::remove_marks(work, chosen, MarkKind::PrinterMarks);
            dovel_fuzz::check(!removed || *removed == chosen.size(), "one printer mark per page");
        }
    }
    for (MarkKind kind : {MarkKind::HeaderFooter, MarkKind::Watermark, MarkKind::Background, MarkKind::PrinterMarks}) {
        auto work = *doc;
        (void)apply::remove_marks(work, chosen, kind);
    }
    return 0;
}
