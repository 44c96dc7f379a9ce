// Taking one paragraph's text out of a page.
#include <algorithm>

#include "edit/text/blocks.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"

namespace dovel_edit::text::blocks {

// Works in two phases: everything up to the splice only reads the page and collects the show
// operators to take out, and the page's Contents entry is replaced last, so a refusal on any line
// of the paragraph returns before that entry changes. The index counts paragraphs as group_layout
// orders them for the page's current content.
std::expected<void, EditError> clear_block(dovel_cos::document::Document& doc, std::uint64_t page, std::size_t index) {
    auto all = lines::text_lines(doc, page);
    if (!all) return std::unexpected(all.error());
    const auto found = group_layout(*all, true);
    if (index >= found.size()) return std::unexpected(EditError::message(kNoSuchParagraph));
    std::vector<const TextLine*> edited;
    for (std::size_t li : found[index].lines) {
        if (li >= all->size()) return std::unexpected(EditError::message(kNoSuchParagraph));
        const TextLine& l = (*all)[li];
        if (l.refusal) return std::unexpected(EditError::message(*l.refusal));
        edited.push_back(&l);
    }
    // The set starts with the operators coincident_ops finds for these lines and then takes in the
    // lines' own. Being a set, it holds an operator shared by two lines once.
    auto removed = rewrite::coincident_ops(*all, edited);
    for (const TextLine* l : edited) removed.insert(l->ops.begin(), l->ops.end());
    if (auto r = rewrite::refuse_clipping_text(*all, removed); !r) return std::unexpected(r.error());
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    // Stays empty when the page has no Resources or the entry does not resolve to a dictionary;
    // clearing still goes on.
    dovel_cos::object::Dict resources;
    if (const auto* r = p->dict.get("Resources"))
        if (auto d = doc.dict(*r)) resources = std::move(*d);
    auto streams = lines::content_streams(doc, p->dict);
    if (!streams) return std::unexpected(streams.error());
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    std::vector<std::size_t> sorted(removed.begin(), removed.end());
    std::sort(sorted.begin(), sorted.end());
    // The indices come from the earlier reading of the page, while parsed is a second parse. As
    // the list is sorted, checking the largest covers the rest: index 7 against 7 operators is
    // refused.
    if (!sorted.empty() && sorted.back() >= parsed.ops.size())
        return std::unexpected(EditError::message(rewrite::kContentChanged));
    const auto advances = lines::dropped_advances(doc, parsed.ops, resources, sorted);
    const auto fresh = lines::splice_text(joined, parsed.ops,
                                     lines::Visitor([&](std::size_t i, const lines::Op& o) -> std::optional<std::vector<lines::Op>> {
                                         // An operator outside the set gives nullopt. One inside
                                         // gives the list that takes its place: its side effects,
                                         // then the advance its dropped text would have made, so
                                         // that text shown after it does not shift.
                                         if (!removed.contains(i)) return std::nullopt;
                                         auto keep = lines::show_side_effects(o);
                                         if (auto adv = advances.find(i); adv != advances.end()) keep.push_back(adv->second);
                                         return keep;
                                     }),
                                     rewrite::actual_text_edit(doc, resources));
    auto contents = lines::rewritten_contents(doc, *streams, fresh);
    if (!contents) return std::unexpected(contents.error());
    if (auto set = lines::set_page_entry(doc, p->reference, "Contents", std::move(*contents)); !set)
        return std::unexpected(EditError(set.error()));
    return {};
}

}  // namespace dovel_edit::text::blocks
