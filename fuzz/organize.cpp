// Page organisation over a document opened from bytes: the page walk and
// rebuild, page labels, bookmarks, document information with XMP, and
// identification removal, each edit on a copy. Bookmark export and import
// must round-trip: an exported tree imported in place of the outline
// exports back the same.
#include "common.h"
#include "cos/document/document.h"
#include "organize/info.h"
#include "organize/labels.h"
#include "organize/outline.h"
#include "organize/outline_io.h"
#include "organize/pages.h"
#include "organize/standard_id.h"

using namespace dovel_organize;

namespace {

// A leaf's open state is not written (it has no /Count to carry it).
void close_leaves(std::vector<outline_io::OutlineNode>& nodes) {
    // An explicit stack replaces recursion, so a deeply nested outline can't exhaust the call
    // stack. The stored pointers stay valid because only flags change and no list is resized.
    std::vector<std::vector<outline_io::OutlineNode>*> stack{&nodes};
    while (!stack.empty()) {
        auto* list = stack.back();
        stack.pop_back();
        for (auto& n : *list) {
            if (n.children.empty()) n.open = false;
            stack.push_back(&n.children);
        }
    }
}

}  // namespace

// Reads everything from the unedited document first, then makes one kind of edit, picked by choice
// % 6. The same byte also sets smaller options, so they vary together: 3 and 9 both reach the
// identification case, but only 9 has bit 8 set. Most results are dropped; only the label order
// and the outline round trip are checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    auto opened = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(in.rest()), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    const auto& doc = *opened;
    auto pages = walk(doc);
    // A failed walk counts as no pages, so the label calls below still run, with an empty
    // selection.
    std::uint64_t count = pages ? pages->size() : 0;
    auto ranges = labels::checked_ranges(doc);
    if (ranges) {
        dovel_fuzz::check(std::is_sorted(ranges->begin(), ranges->end(),
                                         [](const auto& a, const auto& b) { return a.start < b.start; }),
                          "label ranges sorted");
        (void)labels::check_spans(*ranges, count);
    }
    std::vector<std::uint64_t> all;
    // An odd choice takes pages from the end: with 100 pages it lists 99 down to 36, an even one 0
    // to 63.
    for (std::uint64_t i = 0; i < count && i < 64; ++i) all.push_back(choice & 1 ? count - 1 - i : i);
    std::vector<labels::LabelRange> carried;
    bool had = false;
    (void)labels::collect_page_labels(doc, all, 3, carried, had);
    (void)outline::bookmark_page(doc, choice % 7, 50);
    auto tree = outline_io::outline_tree(doc, {});
    for (auto key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) (void)info(doc, key);
    (void)custom_info(doc);

    auto copy = doc;
    switch (choice % 6) {
        case 0:
            if (pages) (void)rebuild(copy, {pages->rbegin(), pages->rend()});
            (void)recover_page_tree(copy);
            break;
        case 1:
            // The guard matters because count is unsigned, and count - 1 would wrap round to a
            // huge last page.
            if (count) (void)labels::number_pages(copy, 0, count - 1, labels::LabelStyle::LowerRoman, "p", 0);
            break;
        case 2:
            (void)set_info(copy, "Title", "T\xC3\xA9");
            (void)set_info(copy, "Custom", "v");
            (void)set_info(copy, "Producer", "");
            break;
        case 3:
            (void)remove_standard_id(copy, choice & 8);
            break;
        // The three edits run in turn on one copy whatever the earlier ones answered, so a later
        // one may meet an outline that was not changed.
        case 4:
            (void)outline::add_bookmark_at(copy, {0}, 1, "x", 0, std::nullopt, 1.0);
            (void)outline::move_bookmark(copy, {0}, {1}, 0);
            (void)outline::delete_bookmark(copy, {0, 0});
            break;
        default:
            // The limit counts top-level bookmarks only, not their children.
            if (tree && !tree->nodes.empty() && tree->nodes.size() < 1000) {
                if (outline_io::import_outline(copy, {}, 0, tree->nodes, true)) {
                    auto again = outline_io::outline_tree(copy, {});
                    auto expected = tree->nodes;
                    // Only the expected tree is closed. The import gets the leaves as they were
                    // read, and the export must give them back closed.
                    close_leaves(expected);
                    dovel_fuzz::check(again && again->nodes == expected, "outline round trip");
                }
            }
            break;
    }
    return 0;
}
