/*
 * Walks a name tree depth first, appending a node's own pairs to `out` before descending into its
 * kids. The visited set and `out` are shared by the whole recursion, so a node referenced from two
 * places contributes once.
 */
#include "organize/import/name_tree.h"

namespace dovel_organize::import {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

// The object a value stands for: the value itself when it is direct (read in
// place, not copied), else the loaded target, kept alive by `hold`.
const Object& target_of(const dovel_cos::document::Document& doc, const Object& value,
                        std::shared_ptr<const Object>& hold) {
    // Returning the argument itself means the result lives only as long as `value`, or `hold` in
    // the other case.
    if (!value.as_ref()) return value;
    hold = doc.resolve(value);
    return *hold;
}

}  // namespace

void name_tree_entries(const dovel_cos::document::Document& doc, const Object& node,
                       std::uint8_t depth, std::unordered_set<dovel_cos::object::ObjRef>& visited,
                       std::vector<NameTreeEntry>& out) {
    if (depth > kMaxNameTreeDepth) return;
    // Only references can be remembered; a node stored directly in its parent is bounded by the
    // depth check alone.
    if (auto r = node.as_ref(); r && !visited.insert(*r).second) return;
    std::shared_ptr<const Object> node_hold;
    const Object& resolved = target_of(doc, node, node_hold);
    const Dict* d = resolved.as_dict();
    if (!d) {
        if (const auto* s = resolved.as_stream()) d = &s->dict;
    }
    if (!d) return;
    if (const Object* names = d->get("Names")) {
        std::shared_ptr<const Object> hold;
        if (const auto* a = target_of(doc, *names, hold).as_array()) {
            out.reserve(out.size() + a->size() / 2);
            // Keys and values alternate. An odd last element has no partner and is ignored: 5
            // elements give 2 pairs.
            for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
                const Object& k = (*a)[i];
                std::shared_ptr<const Object> key;
                const auto* s = k.as_string();
                if (!s && k.as_ref()) {
                    key = doc.resolve(k);
                    s = key ? key->as_string() : nullptr;
                }
                if (!s) continue;
                // The value is stored unresolved, so a reference stays a reference for the caller.
                out.emplace_back(std::string(s->bytes.begin(), s->bytes.end()), (*a)[i + 1]);
            }
        }
    }
    if (const Object* kids = d->get("Kids")) {
        std::shared_ptr<const Object> hold;
        if (const auto* a = target_of(doc, *kids, hold).as_array()) {
            for (const Object& kid : *a) {
                // The cast cannot wrap, since depth is at most 32 here.
                name_tree_entries(doc, kid, static_cast<std::uint8_t>(depth + 1), visited, out);
            }
        }
    }
}

}  // namespace dovel_organize::import
