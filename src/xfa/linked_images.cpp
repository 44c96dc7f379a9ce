/*
 * Fills linked pictures in two passes: a walk of the name tree gathers names with their unresolved
 * values, then a walk of the template looks up each link, decodes the stream and copies its bytes
 * into the image value. The fill refers to the map of the walk, which therefore has to outlive it.
 * Nodes, entries, depths and bytes are bounded in both passes, and reaching a bound leaves
 * pictures out instead of failing the layout.
 */
#include "xfa/linked_images.h"

#include <fmt/format.h>

#include <algorithm>

#include "xfa/cos_dict.h"

namespace dovel_xfa::linked_images {

namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::object::Object;

SharedObject resolved(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& d,
                      std::string_view key) {
    const Object* v = d.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

}  // namespace

void Walk::node(const Object& n, std::size_t depth) {
    if (nodes >= kMaxNodes || names.size() >= kMaxNames || depth > kMaxDepth || entries >= kMaxEntries) return;
    ++nodes;
    SharedObject held;
    const Object* object = &n;
    if (const auto ref = n.as_ref()) {
        // A node reached by reference is entered once, which ends cycles through Kids. Direct
        // nodes have no number to remember and are held by the depth and node limits.
        if (!visited.insert({ref->num, ref->generation}).second) return;
        // `held` keeps the object alive while `object` points into it.
        held = doc.get(ref->num, ref->generation);
        object = held.get();
    }
    const auto* d = dict_of(object);
    if (!d) return;
    const SharedObject list = resolved(doc, *d, "Names");
    // The array holds keys and values in turn; `i + 1 < size` drops a last key without a value.
    if (const auto* a = list ? list->as_array() : nullptr)
        for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
            if (entries >= kMaxEntries || names.size() >= kMaxNames) break;
            // Counted before the key is looked at, so unusable keys use up the limit as well.
            ++entries;
            const SharedObject key = doc.resolve((*a)[i]);
            const auto* s = key ? key->as_string() : nullptr;
            if (!s || s->bytes.size() > kMaxNameBytes) continue;
            // The first entry of a name wins. Its value stays unresolved, so no stream is decoded
            // until a picture links it.
            names.try_emplace(s->to_text(), (*a)[i + 1]);
        }
    const SharedObject kids = resolved(doc, *d, "Kids");
    if (const auto* a = kids ? kids->as_array() : nullptr)
        for (const Object& k : *a) {
            if (nodes >= kMaxNodes || names.size() >= kMaxNames || entries >= kMaxEntries) break;
            node(k, depth + 1);
        }
}

void Found::value(model::Value& v) {
    auto* image = std::get_if<model::Value::Image>(&v.v);
    // A picture with content of its own keeps it, which also makes a second visit to a filled
    // picture harmless.
    if (!image || !image->href || !image->data.empty()) return;
    const std::string& name = *image->href;
    auto entry = cache.find(name);
    if (entry == cache.end()) {
        std::optional<std::vector<std::uint8_t>> bytes;
        const auto listed = names.find(name);
        if (decoded >= kMaxDecoded) {
            if (listed != names.end()) notes.emplace_back(kTooMuch);
        } else if (listed != names.end()) {
            const SharedObject o = doc.resolve(listed->second);
            if (const auto* s = o ? o->as_stream() : nullptr) {
                auto data = s->decoded_within(kMaxPicture);
                if (!data) {
                    notes.push_back(fmt::format(fmt::runtime(kUnreadable), name));
                } else {
                    // The sum saturates instead of wrapping. A picture that crosses the limit is
                    // dropped but stays counted, so later names stop at the check above without
                    // being decoded.
                    decoded = decoded + data->size() < decoded ? UINT64_MAX : decoded + data->size();
                    if (decoded > kMaxDecoded)
                        notes.emplace_back(kTooMuch);
                    else
                        bytes = std::move(*data);
                }
            }
        }
        // Failures are cached as an empty optional, so an unreadable picture is decoded and noted
        // once however many fields link it.
        entry = cache.emplace(name, std::move(bytes)).first;
    }
    if (!entry->second) return;
    // Each copy counts, not each picture: one of 32 MB fits four times into the 134217728 bytes,
    // and a fifth copy is left out.
    if (placed + entry->second->size() > kMaxPlaced) {
        notes.emplace_back(kTooMuch);
        return;
    }
    placed += entry->second->size();
    image->data = *entry->second;
}

void Found::page_set(std::optional<model::PageSet>& set, std::size_t depth) {
    if (!set) return;
    for (auto& area : set->areas) nodes(area.children, depth);
}

void Found::subform(model::Subform& s, std::size_t depth) {
    if (depth > kMaxTemplateDepth) return;
    page_set(s.page_set, depth + 2);
    nodes(s.children, depth + 1);
}

void Found::nodes(std::vector<model::Node>& list, std::size_t depth) {
    // Pictures below this depth keep their link unfilled, without a note.
    if (depth > kMaxTemplateDepth) return;
    for (auto& n : list) {
        if (auto* s = n.as<model::Subform>()) {
            subform(*s, depth);
        } else if (auto* a = n.as<model::Area>()) {
            nodes(a->children, depth + 1);
        } else if (auto* f = n.as<model::Field>()) {
            value(f->value);
            if (f->caption) value(f->caption->value);
        } else if (auto* d = n.as<model::Draw>()) {
            value(d->value);
        } else if (auto* g = n.as<model::ExclGroup>()) {
            for (auto& gf : g->fields) {
                value(gf.value);
                if (gf.caption) value(gf.caption->value);
            }
        }
    }
}

std::vector<std::string> resolve(model::Template& form, const dovel_cos::document::Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto ref = root ? root->as_ref() : std::nullopt;
    if (!ref) return {};
    const SharedObject catalog_object = doc.get(ref->num, ref->generation);
    const auto* catalog = dict_of(catalog_object.get());
    const SharedObject names_object = catalog ? resolved(doc, *catalog, "Names") : nullptr;
    const auto* names = dict_of(names_object.get());
    const Object* tree = names ? names->get("XFAImages") : nullptr;
    if (!tree) return {};
    Walk walk{doc, {}, {}, 0, 0};
    walk.node(*tree, 0);
    if (walk.names.empty()) return {};
    Found found{{}, doc, walk.names, {}, 0, 0};
    // The page areas first, then the root subform as a top-level node (its
    // page areas again, where the cache answers, and its children).
    if (form.root.page_set)
        for (auto& area : form.root.page_set->areas) found.nodes(area.children, 1);
    found.subform(form.root, 0);
    auto& notes = found.notes;
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    return notes;
}

}  // namespace dovel_xfa::linked_images
