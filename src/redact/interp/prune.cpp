/*
 * Takes entries that are no longer needed out of a resource dictionary: XObjects, property lists
 * and patterns. For the first two it reads the content's operations, and those of the Forms drawn
 * from it that have no resources of their own, since such Forms look names up in the same
 * dictionary. That shared read fails rather than give a partial list, because one missed Do or BDC
 * would make an entry in use look unused, and the dictionary is changed only after it succeeds.
 * Patterns are pruned from lists of names the caller supplies, without reading content.
 */
#include "redact/interp/prune.h"

#include <algorithm>
#include <unordered_set>

#include "content/pieces.h"
#include "cos/budget.h"
#include "redact/interp/walk.h"

namespace dovel_redact::interp::prune {

namespace {

using dovel_content::Op;
using Ops = std::vector<Op>;

CosError syntax(const char* message) { return CosError::syntax(message, 0); }

// Reads operations into `out` until the bytes end or `out` holds `cap`;
// whether the reader skipped anything.
bool read_ops(std::span<const std::uint8_t> bytes, Ops& out, std::size_t cap) {
    auto reader = dovel_content::ops(bytes);
    Op op;
    while (out.size() < cap && reader.next_into(op)) out.push_back(std::move(op));
    // Numbers left at the end with no operator are not counted as damage: 2 skipped with 2
    // trailing gives false, 3 skipped with 2 trailing gives true.
    return reader.skipped() > reader.trailing_numbers();
}

// The name under the last operand, when it is a name.
std::optional<std::string_view> last_name(const Op& op) {
    // Do, BDC and DP all carry the resource name as their last operand. A BDC with an inline
    // dictionary there yields nothing, as it names no resource. The view does not own its text, so
    // callers copy it while the operation is still alive.
    if (op.operands.empty()) return std::nullopt;
    return op.operands.back().as_name();
}

std::unordered_set<std::string> names_of(const Ops& ops, bool properties) {
    std::unordered_set<std::string> out;
    for (const Op& op : ops) {
        const bool names = properties ? (op.operator_ == "BDC" || op.operator_ == "DP") : op.operator_ == "Do";
        if (!names) continue;
        if (auto n = last_name(op)) out.emplace(*n);
    }
    return out;
}

}  // namespace

// Adds to `names` without clearing it, so one set can gather several contents. Only the given
// bytes are read: Forms they draw are not followed, and skipped bytes are not reported.
void names_drawn(std::set<std::string>& names, std::span<const std::uint8_t> content) {
    auto reader = dovel_content::ops(content);
    dovel_content::Op op;
    while (reader.next_into(op))
        if (op.operator_ == "Do")
            if (auto name = op.name_back(0)) names.emplace(*name);
}

// An entry that does not resolve to a dictionary, such as null, counts as having no resources.
bool inherits_resources(const Document& doc, const Object& resources) {
    return dict_of(doc.resolve(resources).get()) == nullptr;
}

namespace {

// Reads the content, then each Form that a Do of it (or of a Form read before)
// draws and that takes its resources from `resources`, once each, in the
// order the Do's come. `read` reads one stream's bytes, appending the names
// its Do's draw to `drawn`, and answers whether it could not read them whole;
// `count` gives the operations read so far.
template <class Read, class Count>
std::expected<void, CosError> read_with_forms(const Document& doc, DecodeBudget& budget, const Dict& resources,
                                              Content content, const std::vector<std::string>& drawn, Read read,
                                              Count count) {
    // The pieces are joined first because an operation may begin in one and end in the next.
    const auto joined = dovel_content::Pieces::join(content);
    if (read(joined.bytes) || count() > kMaxOps) return std::unexpected(syntax(kUnreadContent));
    const Dict xobjects = res_dict(doc, resources, "XObject");
    // Keyed by object, not by name, so two names for one Form read it once, and a Form that draws
    // itself, directly or through another, cannot keep the loop going.
    std::unordered_set<ObjRef> visited;
    // `drawn` grows while the loop runs, as `read` appends to it through the caller's reference,
    // so it is walked by index and its size is checked afresh each time. If the content draws A
    // and B, and A draws C, the list goes from A, B to A, B, C, and C is read last.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const Object* value = xobjects.get(drawn[i]);
        const auto ref = value ? value->as_ref() : std::nullopt;
        if (!ref || !visited.insert(*ref).second) continue;
        auto held = doc.get(ref->num, ref->generation);
        const auto* stream = held->as_stream();
        if (!stream || stream->dict.name("Subtype") != "Form") continue;
        const Object* own = stream->dict.get("Resources");
        // A Form with its own dictionary looks its names up there, so its operations say nothing
        // about `resources`.
        if (own && !inherits_resources(doc, *own)) continue;
        const auto direct = doc.with_direct_parms(*stream);
        auto decoded = budget.charge(direct, dovel_cos::budget::kUnbounded,
                                     [](const dovel_cos::object::Stream& s, std::uint64_t limit) {
                                         return s.decoded_within_counted(limit);
                                     });
        if (!decoded) return std::unexpected(decoded.error());
        // Data the decoder had to pass over hides operations as surely as
        // bytes the tokenizer skipped.
        const bool damaged = decoded->second;
        const std::vector<std::uint8_t> bytes = std::move(decoded->first);
        if (read(bytes) || damaged || count() > kMaxOps) return std::unexpected(syntax(kUnreadInherited));
    }
    return {};
}

}  // namespace

std::expected<void, CosError> resource_ops_read(const Document& doc, DecodeBudget& budget, const Dict& resources,
                                               Content content) {
    // As `resource_ops`, keeping of each operation only its count and the
    // name a Do draws.
    std::size_t count = 0;
    std::vector<std::string> drawn;
    const auto read = [&](std::span<const std::uint8_t> bytes) {
        auto reader = dovel_content::ops(bytes);
        Op op;
        // Stopping at one past the limit is enough for the caller's check to fail, while a count
        // of exactly kMaxOps still passes. The count runs on over all streams, so the limit is for
        // their total.
        while (count < kMaxOps + 1 && reader.next_into(op)) {
            ++count;
            if (op.operator_ == "Do")
                if (const auto name = last_name(op)) drawn.emplace_back(*name);
        }
        return reader.skipped() > reader.trailing_numbers();
    };
    return read_with_forms(doc, budget, resources, content, drawn, read, [&] { return count; });
}

std::expected<Ops, CosError> resource_ops(const Document& doc, DecodeBudget& budget, const Dict& resources,
                                          Content content) {
    Ops ops;
    std::vector<std::string> drawn;
    const auto read = [&](std::span<const std::uint8_t> bytes) {
        // Only the operations added by this call are searched, so names from earlier streams are
        // not queued again.
        const std::size_t from = ops.size();
        const bool skipped = read_ops(bytes, ops, kMaxOps + 1);
        for (std::size_t i = from; i < ops.size(); ++i)
            if (ops[i].operator_ == "Do")
                if (const auto name = last_name(ops[i])) drawn.emplace_back(*name);
        return skipped;
    };
    auto read_all = read_with_forms(doc, budget, resources, content, drawn, read, [&] { return ops.size(); });
    if (!read_all) return std::unexpected(read_all.error());
    return ops;
}

std::expected<void, CosError> prune(const Document& doc, DecodeBudget& budget, Dict& xobjects,
                                    std::span<const std::string> candidates, Content content) {
    if (candidates.empty()) return {};
    // A dictionary with just the XObject entry is enough here, since the read looks up Forms and
    // nothing else. It holds a copy, so `xobjects` stays untouched if the read fails. With
    // candidates X0 and X1 and content that draws X1, only X0 goes; an undrawn entry that is not a
    // candidate stays.
    Dict only;
    only.set("XObject", Object(xobjects));
    auto ops = resource_ops(doc, budget, only, content);
    if (!ops) return std::unexpected(ops.error());
    const auto drawn = names_of(*ops, false);
    for (const std::string& c : candidates)
        if (!drawn.contains(c)) xobjects.remove(c);
    return {};
}

std::expected<void, CosError> prune_form_resources(const Document& doc, DecodeBudget& budget, Dict& resources,
                                                   std::span<const std::uint8_t> content) {
    const std::vector<std::vector<std::uint8_t>> pieces{std::vector<std::uint8_t>(content.begin(), content.end())};
    auto ops = resource_ops(doc, budget, resources, pieces);
    if (!ops) return std::unexpected(ops.error());
    const auto drawn = names_of(*ops, false);
    Dict xobjects = res_dict(doc, resources, "XObject");
    // Unlike `prune`, this drops every undrawn entry. The names are collected first because
    // removing one inside the loop would change the dictionary being walked.
    std::vector<std::string> unused;
    for (const auto& [key, value] : xobjects)
        if (!drawn.contains(std::string(key.view()))) unused.emplace_back(key.view());
    for (const auto& k : unused) xobjects.remove(k);
    // Stored as a direct dictionary, even if it is empty or nothing was removed. A dictionary that
    // `resources` had only referred to is left as it was for its other users.
    resources.set("XObject", Object(std::move(xobjects)));
    return {};
}

std::expected<std::vector<Object>, CosError> prune_properties(const Document& doc, DecodeBudget& budget,
                                                              Dict& resources, Content content) {
    Dict properties = res_dict(doc, resources, "Properties");
    if (properties.empty()) return std::vector<Object>{};
    auto ops = resource_ops(doc, budget, resources, content);
    if (!ops) return std::unexpected(ops.error());
    const auto named = names_of(*ops, true);
    // The removed values are handed back as they were stored, so a reference comes back as a
    // reference. With MC0 and MC1 present and only MC0 named by a BDC or DP, `kept` holds MC0 and
    // this list holds the value of MC1.
    std::vector<Object> retired;
    Dict kept;
    for (const auto& [key, value] : properties) {
        if (named.contains(std::string(key.view()))) {
            kept.set(key.view(), value);
        } else {
            retired.push_back(value);
        }
    }
    if (kept.empty()) {
        resources.remove("Properties");
    } else {
        resources.set("Properties", Object(std::move(kept)));
    }
    return retired;
}

std::expected<bool, CosError> prune_retired_properties(const Document& doc, Dict& resources,
                                                       std::span<const std::string> names,
                                                       std::span<const std::vector<std::vector<std::uint8_t>>> contents) {
    if (names.empty()) return false;
    // Names are gathered from all contents before anything is removed, since an entry unused in
    // one may be named in another.
    std::unordered_set<std::string> named;
    for (const auto& content : contents) {
        // Each content gets a fresh budget, so a large one does not use up what the next one
        // needs.
        DecodeBudget budget = DecodeBudget::page();
        auto ops = resource_ops(doc, budget, resources, content);
        if (!ops) return std::unexpected(ops.error());
        named.merge(names_of(*ops, true));
    }
    Dict properties = res_dict(doc, resources, "Properties");
    bool removed = false;
    // The removal stands before the || so that it runs for each unnamed entry, even once `removed`
    // is true.
    for (const std::string& n : names)
        if (!named.contains(n)) removed = properties.remove(n).has_value() || removed;
    if (!removed) return false;
    if (properties.empty()) {
        resources.remove("Properties");
    } else {
        resources.set("Properties", Object(std::move(properties)));
    }
    return true;
}

std::size_t prune_patterns(const Document& doc, Dict& resources, std::span<const std::string> remove,
                           std::span<const std::string> keep, std::vector<ObjRef>& pruned) {
    const Object* stored = resources.get("Pattern");
    if (!stored || remove.empty()) return 0;
    auto held = doc.resolve(*stored);
    const Dict* patterns = dict_of(held.get());
    if (!patterns) return 0;
    // The edit is made on a copy, so a pattern dictionary shared by reference keeps its entries
    // for its other users.
    Dict copy = *patterns;
    std::size_t count = 0;
    for (const std::string& name : remove) {
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        const Object* value = copy.get(name);
        // Also covers a name listed twice in `remove`: the second time it is already gone and is
        // not counted again.
        if (!value) continue;
        if (auto ref = value->as_ref()) {
            std::size_t recorded = 0;
            // Records each reference on the way to the pattern, not just the first: if 5 refers to
            // 6 and 6 holds the pattern, both are added. The bound ends a chain that loops back on
            // itself.
            for (std::optional<ObjRef> at = ref; at && recorded < kMaxPatternRefs; ++recorded) {
                pruned.push_back(*at);
                auto next = doc.get(at->num, at->generation);
                at = next->as_ref();
            }
        }
        copy.remove(name);
        ++count;
    }
    // With nothing removed, the stored entry stays as it was, reference included.
    if (count == 0) return 0;
    if (copy.empty()) {
        resources.remove("Pattern");
    } else {
        resources.set("Pattern", Object(std::move(copy)));
    }
    return count;
}

}  // namespace dovel_redact::interp::prune
