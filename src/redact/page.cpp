/*
 * Reads page-level values from a document and moves inherited page resources onto the pages
 * themselves. The readers keep no state and follow references through the document; those that
 * return strings or arrays return copies. Localisation is the only part that edits: it first gives
 * the listed pages their own /Resources and records the nodes these came from, then checks which
 * of those nodes are still needed and cleans up the rest. That order matters, because the second
 * step judges need by what the page objects hold after the first.
 */
#include "redact/page.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/document_source.h"

namespace dovel_redact {

namespace {

SharedObject fetch(const Document& doc, ObjRef ref) { return doc.get(ref.num, ref.generation); }

}  // namespace

// The result points into the object passed in, so callers keep the shared handle in a local for as
// long as they use the dictionary.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const auto* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

std::optional<ObjRef> pages_root(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    auto catalog = doc.get(root_ref->num, root_ref->generation);
    const Dict* cat = dict_of(catalog.get());
    const Object* pages = cat ? cat->get("Pages") : nullptr;
    return pages ? pages->as_ref() : std::nullopt;
}

// Keeps `streams` and `bytes` the same length, so that index i means the same entry in both. An
// absent /Contents is an empty page and not an error, while one entry that can't be decoded
// refuses the whole page.
std::expected<PageContent, RedactError> page_streams_within(const Document& doc, const Dict& page,
                                                            std::size_t index, DecodeBudget& budget) {
    PageContent out;
    const Object* contents = page.get("Contents");
    if (!contents) return out;
    const auto refuse = [&] { return std::unexpected(RedactError(RedactError::UnreadablePage{index + 1})); };
    auto resolved = doc.resolve(*contents);
    if (resolved && resolved->as_array())
        out.streams = *resolved->as_array();
    else
        out.streams.push_back(*contents);
    out.bytes.reserve(out.streams.size());
    for (const Object& entry : out.streams) {
        auto value = doc.resolve(entry);
        if (!value || value->is_null()) {
            // The empty piece holds the entry's place; skipping it would shift the pieces after it
            // against `streams`.
            out.bytes.emplace_back();
            continue;
        }
        const auto* stream = value->as_stream();
        if (!stream) return refuse();
        // A stream of no bytes draws nothing, whatever its filters say: a
        // decoder would only find its input cut short.
        if (stream->data.empty() && !stream->dict.contains("F")) {
            // Empty data with an /F key doesn't come here: that key names an external file, so the
            // empty body doesn't show that the stream has no content.
            out.bytes.emplace_back();
            continue;
        }
        auto decoded = budget.decode_strict(doc, *stream);
        if (!decoded) return refuse();
        out.bytes.push_back(std::move(*decoded));
    }
    return out;
}

std::expected<PageContent, RedactError> page_streams(const Document& doc, const Dict& page, std::size_t index) {
    auto budget = DecodeBudget::page();
    return page_streams_within(doc, page, index, budget);
}

SharedObject resolve_chain(const Document& doc, const Object& value) {
    SharedObject current = doc.resolve(value);
    // The fixed limit ends the loop when references form a cycle.
    for (int i = 0; i < kChainResolutions && current && current->as_ref(); ++i) current = doc.resolve(*current);
    // An empty handle is replaced by a default object, so callers can dereference the result
    // without a check.
    if (!current) return std::make_shared<const Object>();
    return current;
}

std::vector<Object> annots_of(const Document& doc, const Dict& page) {
    const Object* annots = page.get("Annots");
    if (!annots) return {};
    auto value = doc.resolve(*annots);
    if (!value || !value->as_array()) return {};
    return *value->as_array();
}

std::optional<Rect> rect_of(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    const auto* array = resolved ? resolved->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> numbers;
    for (const Object& element : *array) {
        auto item = doc.resolve(element);
        if (!item) continue;
        // Only numbers count towards the four: 10, 20, a name, 5, 40 is accepted, while a fifth
        // number makes the whole value invalid.
        if (item->kind() == Object::Kind::Integer || item->kind() == Object::Kind::Real) {
            numbers.push_back(*item->as_f64());
            if (numbers.size() > 4) return std::nullopt;
        }
    }
    if (numbers.size() != 4) return std::nullopt;
    for (double n : numbers)
        if (!std::isfinite(n)) return std::nullopt;
    const auto [a, b, c, d] = std::array<double, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
    // Opposite corners may come in either order: 10, 20, 5, 40 becomes 5, 20, 10, 40.
    return Rect{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

std::optional<std::string> subtype(const Document& doc, const Dict& dict) {
    const Object* value = dict.get("Subtype");
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    auto name = resolved ? resolved->as_name() : std::nullopt;
    if (!name) return std::nullopt;
    // Copied into a string, since the name comes from an object held only by the local handle.
    return std::string(*name);
}

// Starts at /Parent and never looks at the page's own /Resources, so callers that want to know
// whether the page inherits must test that separately. A missing /Parent, or one that isn't a
// reference, counts as the top of the tree.
ResourceSource resource_source(const Document& doc, ObjRef page) {
    auto object = fetch(doc, page);
    const Dict* dict = dict_of(object.get());
    if (!dict) return NoAncestor{};
    auto parent = dict->reference("Parent");
    if (!parent) return NoAncestor{};
    std::unordered_set<ObjRef> seen;
    ObjRef node = *parent;
    for (;;) {
        // A failed insert means the node was visited before, so the chain loops. The size check
        // comes after the insert: node 4096 is still examined and the next one gives Broken.
        if (!seen.insert(node).second || seen.size() > kMaxAncestors) return Broken{};
        auto held = fetch(doc, node);
        const Dict* d = dict_of(held.get());
        if (!d) return Broken{};
        if (d->contains("Resources")) return Ancestor{node};
        auto next = d->reference("Parent");
        if (!next) return NoAncestor{};
        node = *next;
    }
}

namespace {

// What the listed pages inheriting from one node now hold.
struct Localised {
    ObjRef value;
    // Whether a new object was created for a direct dictionary; the clean-up then has to point a
    // surviving node at it too.
    bool added = false;
};

// The reference a page is given for `res`: itself, or a new object holding it.
ObjRef as_reference(Document& doc, const Object& res, bool& added) {
    if (auto ref = res.as_ref()) {
        added = false;
        return *ref;
    }
    added = true;
    return ObjRef{doc.add(res), 0};
}

// A page's own object, fetched now, is a dictionary without /Resources.
bool still_inherits(const Document& doc, ObjRef page) {
    auto own = fetch(doc, page);
    const Dict* d = dict_of(own.get());
    return d && !d->contains("Resources");
}

}  // namespace

std::expected<void, CosError> localize_resources(Document& doc, std::span<const std::size_t> indices) {
    const auto pages = dovel_model::pages(doc);
    return localize_resources(doc, indices, pages);
}

std::expected<void, CosError> localize_resources(Document& doc, std::span<const std::size_t> indices,
                                                 std::span<const dovel_model::Page> pages) {
    // Nodes in the order they were first met, with what their pages hold.
    std::vector<std::pair<ObjRef, Localised>> map;
    std::unordered_map<ObjRef, std::size_t> position;
    for (const std::size_t index : indices) {
        if (index >= pages.size()) continue;
        const auto& page = pages[index];
        const Object* inherited = page.dict.get("Resources");
        if (!inherited) continue;
        const Object res = *inherited;
        if (!still_inherits(doc, page.reference)) continue;
        std::optional<ObjRef> shared_node;
        if (const auto source = resource_source(doc, page.reference); const auto* a = std::get_if<Ancestor>(&source)) {
            auto node = fetch(doc, a->node);
            const Dict* d = dict_of(node.get());
            const Object* held = d ? d->get("Resources") : nullptr;
            // The node is shared only if it holds exactly the value listed for the page. Otherwise
            // the page gets a reference of its own and the node isn't recorded, so the clean-up
            // leaves it untouched.
            if (held && *held == res) shared_node = a->node;
        }
        ObjRef value;
        if (shared_node) {
            if (auto it = position.find(*shared_node); it != position.end()) {
                // Later pages under a node reuse the first page's reference: two pages inheriting
                // one direct dictionary lead to one new object and not two.
                value = map[it->second].second.value;
            } else {
                bool added = false;
                value = as_reference(doc, res, added);
                // The size is taken before the push below, so it is the index the new entry will
                // get.
                position.emplace(*shared_node, map.size());
                map.push_back({*shared_node, Localised{value, added}});
            }
        } else {
            bool added = false;
            value = as_reference(doc, res, added);
        }
        auto stored = doc.update_dict(page.reference, [&](Dict& d) { d.set("Resources", Object(value)); });
        if (!stored) return std::unexpected(stored.error());
    }
    if (map.empty()) return {};
    // Recorded nodes that some page in the list still inherits from, found among all listed pages
    // of the document and not just the chosen indices. Pages localised above drop out because they
    // now have their own entry.
    std::unordered_set<ObjRef> kept;
    for (const auto& page : pages) {
        if (kept.size() == map.size()) break;
        if (!page.dict.get("Resources") || !still_inherits(doc, page.reference)) continue;
        const auto source = resource_source(doc, page.reference);
        if (const auto* a = std::get_if<Ancestor>(&source)) {
            if (position.contains(a->node)) kept.insert(a->node);
        } else {
            // This page has inherited resources but no ancestor can be named as their source, so
            // no node can be ruled out and all of them are kept.
            for (const auto& [node, entry] : map) kept.insert(node);
        }
    }
    // A node that is itself a page (a /Parent chain through page objects, in
    // damaged files) keeps its /Resources: they are that page's own, and
    // removing them would leave it without any.
    std::unordered_set<ObjRef> page_objects;
    for (const auto& page : pages) page_objects.insert(page.reference);
    for (const auto& [node, entry] : map) {
        if (page_objects.contains(node)) continue;
        // The node already holds the reference that the pages were given, so there is nothing to
        // write.
        if (kept.contains(node) && !entry.added) continue;
        // Two cases are left. A node still in use whose dictionary was direct gets the reference
        // to the new object, so pages and node share it. A node no longer in use loses the key.
        const bool keep = kept.contains(node);
        const ObjRef value = entry.value;
        auto stored = doc.update_dict(node, [&](Dict& d) {
            if (keep)
                d.set("Resources", Object(value));
            else
                d.remove("Resources");
        });
        if (!stored) return std::unexpected(stored.error());
    }
    return {};
}

}  // namespace dovel_redact
