// The added-item store over a document opened from bytes: the scan (items
// and page-mark kinds), the listing and the lookup; then, on copies, item 0
// of the first page holding items rewritten as it is and with other text,
// and deleted; and a text box added on page 0.
#include <algorithm>
#include <cmath>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "edit/added/store.h"
#include "model/document_source.h"

namespace {

namespace store = dovel_edit::added::store;
namespace types = dovel_edit::added::types;

// Counts the items of one page. As items are numbered from 0 within their page, the count is also
// the first number that names no item: with 3 items the last is 2, and a lookup of 3 must find
// nothing.
std::size_t on_page(const std::vector<types::Added>& items, std::size_t page) {
    return static_cast<std::size_t>(std::count_if(items.begin(), items.end(),
                                                  [&](const types::Added& a) { return a.page == page; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No bytes are drawn before rest(), so the whole input is the document.
    dovel_fuzz::Input in(data, size);
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
    if (!doc) return 0;
    const auto scan = store::scan_markers(*doc);
    // Starts at 1 and looks back, so an empty or one-item list needs no special case. Equal
    // neighbours pass, as a page may hold several items.
    for (std::size_t i = 1; i < scan.added.size(); ++i)
        dovel_fuzz::check(scan.added[i].page >= scan.added[i - 1].page, "items in page order");
    for (std::size_t i = 0; i < scan.marks.size(); ++i)
        for (std::size_t j = i + 1; j < scan.marks.size(); ++j)
            dovel_fuzz::check(scan.marks[i] != scan.marks[j], "each mark kind once");
    dovel_fuzz::check(store::list_added(*doc) == scan.added, "a second scan lists the same items");
    if (!scan.added.empty()) {
        // Page order makes the front item number 0 of the lowest page that holds any, which is why
        // the calls below pass index 0.
        const types::Added first = scan.added.front();
        auto found = store::find(*doc, first.page, 0);
        dovel_fuzz::check(found && *found == first, "item 0 is the page's first item");
        dovel_fuzz::check(!store::find(*doc, first.page, on_page(scan.added, first.page)), "no item past the last");

        auto same = *doc;
        auto rewritten = store::update_content(same, first.page, 0, first.content);
        if (rewritten) {
            // Writing an item's own content back must return the stream it already had, not a new
            // one.
            dovel_fuzz::check(*rewritten == first.stream, "a rewrite keeps the stream");
            const auto again = store::list_added(same);
            dovel_fuzz::check(on_page(again, first.page) == on_page(scan.added, first.page),
                              "a rewrite keeps the page's items");
        }
        // get_if gives null for other kinds of content, so only a text item gets the changed text.
        // It has two lines, so more than one line is laid out again.
        if (auto* text = std::get_if<types::AddedText>(&first.content)) {
            auto changed = *doc;
            types::AddedText other = *text;
            other.text = "changed text\nsecond line";
            (void)store::update_content(changed, first.page, 0, other);
        }
        auto deleted = *doc;
        if (store::delete_content(deleted, first.page, 0)) {
            const auto left = store::list_added(deleted);
            // Asks for fewer items, not for exactly one fewer.
            dovel_fuzz::check(on_page(left, first.page) < on_page(scan.added, first.page),
                              "a deletion removes the item");
        }
    }
    // Stands outside the block above, so a document without any added items is tried too. It
    // starts from the untouched document, not from an edited copy.
    auto added = *doc;
    types::AddedText box;
    box.text = "added text box";
    box.rect = {10, 100, 200, 50};
    auto index = store::add_content(added, 0, box);
    if (index) {
        const auto after = store::list_added(added);
        // The index counts from 0: if page 0 held 2 items, the new one is 2 and the listing then
        // has 3.
        dovel_fuzz::check(*index + 1 == on_page(after, 0), "a new item is the page's last");
    }
    return 0;
}
