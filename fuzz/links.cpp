// Link annotations over a document opened from bytes: every link listed,
// then on page 0 each listed link changed and deleted, a link added and all
// links removed; and the bytes read as UTF-8 text scanned for addresses.
#include <string>

#include "annot/links.h"
#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/utf8.h"

namespace {

namespace links = dovel_annot::links;

// Decodes the bytes into one char32_t per step before searching, so the ranges checked below count
// code points, not bytes. Two bytes that form one character move an address by one place.
void check_urls(std::span<const std::uint8_t> bytes) {
    std::u32string text;
    while (!bytes.empty()) {
        auto s = dovel_cos::utf8::step(bytes);
        text.push_back(s.c);
        // The loop ends only if each step uses at least one byte.
        bytes = bytes.subspan(s.used);
    }
    std::size_t last = 0;
    for (const auto& f : links::find_urls(text)) {
        // Ranges may touch but not overlap or run backwards: after 0 to 5, a range from 5 to 9
        // passes and one from 4 to 9 fails.
        dovel_fuzz::check(f.start >= last && f.start < f.end && f.end <= text.size(), "address range out of order");
        dovel_fuzz::check(f.end - f.start < links::kMaxCandidate, "address longer than the window");
        dovel_fuzz::check(!f.target.empty(), "empty address");
        last = f.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs before the open, so bytes that are no document still exercise the address search.
    check_urls({data, size});
    auto opened = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!opened) return 0;
    auto& doc = *opened;
    const auto items = links::list(doc);
    // Sums the bytes of addresses and descriptions over the whole listing; other kinds of action
    // add nothing.
    std::size_t text = 0;
    for (const auto& item : items) {
        dovel_fuzz::check(item.rect[0] <= item.rect[2] && item.rect[1] <= item.rect[3], "rectangle not normalised");
        if (const auto* u = std::get_if<links::LinkUri>(&item.action.value)) text += u->address.size();
        if (const auto* o = std::get_if<links::LinkOther>(&item.action.value)) text += o->description.size();
    }
    // Each listed link may add 32 bytes beyond the shared budget, so three links allow the budget
    // plus 96.
    dovel_fuzz::check(text <= links::kAddressBudget + items.size() * 32, "listing over its text budget");
    const links::LinkStyle style;
    std::size_t on_first = 0;
    for (const auto& item : items) {
        // The counter moves only for links on page 0, because the page test comes first and
        // short-circuits. Links on other pages don't use up the 16.
        if (item.page != 0 || on_first++ >= 16) continue;
        (void)links::set(doc, 0, item.index, links::Rect{1, 1, 20, 20},
                         links::LinkAction{links::LinkUri{"https://example.org/a b"}}, style);
        (void)links::set(doc, 0, item.index, std::nullopt, links::LinkAction{links::LinkPage{0, {}}}, std::nullopt);
    }
    auto added = links::add(doc, 0, {10, 10, 40, 40}, links::LinkAction{links::LinkPage{0, {}}}, style);
    if (added) {
        const auto again = links::list(doc);
        bool found = false;
        // Both page and index must match, as an index alone could belong to a link on another
        // page.
        for (const auto& item : again) found = found || (item.page == 0 && item.index == *added);
        dovel_fuzz::check(found, "an added link is not listed");
        // Deletes by the index that `add` returned, before `remove_all` clears the page and makes
        // that index stale.
        dovel_fuzz::check(links::delete_(doc, 0, *added).has_value(), "an added link can't be deleted");
    }
    if (auto removed = links::remove_all(doc, std::vector<std::uint64_t>{0})) {
        for (const auto& item : links::list(doc))
            dovel_fuzz::check(item.page != 0 || !item.reference, "a link stayed on page 0");
    }
    return 0;
}
