// Combining, extracting and pruning over a document opened from bytes: the
// document combined with itself whole, by selection and in groups, pages
// extracted (which prunes undrawn images and Forms) and split points
// planned; the first byte picks the pages, every result saved in full.
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/import/combine.h"
#include "organize/import/objects.h"
#include "organize/pages.h"
#include "organize/prune.h"

using namespace dovel_organize;
using namespace dovel_organize::import::combine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    auto opened = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(in.rest()), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    const auto& doc = *opened;
    auto count = page_count(doc);
    const std::uint64_t n = count ? *count : 0;
    std::vector<std::uint64_t> some;
    for (std::uint64_t i = 0; i < n && i < 16; ++i) {
        if ((choice >> (i % 8)) & 1) some.push_back(i);
    }
    if (n > 0 && (choice & 0x80)) some.push_back(n - 1);  // a repeated or last page
    dovel_cos::writer::WriteOptions options;
    // Equal copies of a page that looks like a resource (a /FunctionType
    // key, say) are merged by resource deduplication, and the walk counts a
    // page listed twice once: results hold at most the pages asked for, and
    // at least one when any was.
    const auto holds = [](const dovel_cos::document::Document& d, std::uint64_t asked) {
        const std::uint64_t got = page_count(d).value_or(0);
        return got <= asked && (asked == 0) == (got == 0);
    };

    if (auto whole = combine_with({{"a", doc}, {"b", doc}}, (choice & 2) != 0)) {
        dovel_fuzz::check(holds(whole->document, 2 * n), "both copies combined");
        (void)dovel_cos::writer::write_full(whole->document, options);
    }
    if (auto selected = combine_selected_with({{"a", doc, some}, {"b", doc, std::nullopt}}, true)) {
        dovel_fuzz::check(holds(selected->document, some.size() + n), "selection combined");
    }
    if (auto grouped = combine_grouped_with({{"a", doc, 1, some}, {"b", doc, 2, some}, {"a", doc, 1, some}}, false)) {
        dovel_fuzz::check(holds(grouped->document, 3 * some.size()), "groups laid out");
    }
    if (auto part = extract_pages(doc, some)) {
        dovel_fuzz::check(page_count(*part).value_or(0) == some.size(), "every listed page extracted");
        (void)dovel_cos::writer::write_full(*part, options);
    }
    const auto ranges = split_ranges(n, choice & 1 ? SplitRule(Every{choice % 7u}) : SplitRule(Before{some}));
    std::uint64_t next = 0;
    for (const auto& [start, end] : ranges) {
        dovel_fuzz::check(start == next && end > start, "ranges adjacent and non-empty");
        next = end;
    }
    dovel_fuzz::check(next == n, "ranges cover every page");
    auto pruned = doc;
    (void)prune::prune_unused_xobjects(pruned);
    if (auto root = doc.root()) (void)import::reachable(doc, dovel_cos::object::Object(*root), 20000, 268435456);
    return 0;
}
