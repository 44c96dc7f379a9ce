// Find-and-replace planning over a document opened from bytes: a query and
// a replacement from the first bytes, every match of the first 4 pages
// planned (or, with the flag, the first one by glyph centres from the input),
// and the plan applied through the session.
//
// Input: flags byte (bit 0: case sensitive; bit 1: whole words; bit 2: the
// first match), the find text's length byte and text, the replacement's
// length byte and text, four bytes of glyph centres, then the PDF.
#include <algorithm>
#include <string>

#include "common.h"
#include "engine/find_replace.h"
#include "engine/session.h"

namespace fr = dovel_engine::find_replace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    std::string find, replace;
    for (std::size_t n = in.byte() % 32; n > 0; --n) find.push_back(static_cast<char>(in.byte()));
    for (std::size_t n = in.byte() % 32; n > 0; --n) replace.push_back(static_cast<char>(in.byte()));
    const float x0 = in.byte() * 3.0f, y0 = in.byte() * 4.0f, x1 = in.byte() * 3.0f, y1 = in.byte() * 4.0f;
    const auto rest = in.rest();
    dovel_engine::session::Session session;
    auto id = session.open("fuzz.pdf", std::nullopt, dovel_fuzz::buffer(rest), std::nullopt);
    if (!id) return 0;
    const auto* doc = session.get(*id);
    if (!doc) return 0;
    const fr::Query query{find, replace, (flags & 1) != 0, (flags & 2) != 0};
    const fr::Which which = flags & 4 ? fr::Which(fr::First{0, {x0, y0}, {x1, y1}}) : fr::Which(fr::All{});
    auto plan = doc->plan_replace({3, 2, 1, 0, 0}, query, which, std::map<std::uint64_t, std::uint64_t>{{0, 2}});
    if (!plan) return 0;
    dovel_fuzz::check(std::is_sorted(plan->pages.begin(), plan->pages.end()), "the changed pages are ascending");
    dovel_fuzz::check(std::adjacent_find(plan->pages.begin(), plan->pages.end()) == plan->pages.end(),
                      "each changed page once");
    dovel_fuzz::check(plan->refusals.size() <= fr::kMaxNotes, "at most ten notes");
    dovel_fuzz::check(plan->edit.has_value() == !plan->pages.empty(), "an edit exactly when a page changes");
    if (plan->edit) (void)session.apply(*id, std::move(*plan->edit));
    return 0;
}
