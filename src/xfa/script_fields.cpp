// The document's form dictionary, its data, and the SOM maps over the field
// tree the form writer made.
#include <unordered_map>

#include "xfa/cos_dict.h"
#include "xfa/data/path.h"
#include "xfa/packets.h"
#include "xfa/pdf/markers.h"
#include "xfa/script.h"

namespace dovel_xfa::script {

namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Depth-first walk of the field tree from one /Fields entry at a time. Visits, paths and the stop
// flag are shared by the whole walk, so the limits hold for the document and not per entry.
struct FieldWalk {
    const Document& doc;
    FieldObjects out;
    // The least depth at which each object number was entered. An object is entered again only
    // from a shallower place, so a /Kids cycle ends. The second entry matters near the depth
    // limit: kids of a field first met at depth 64 are ignored, but they are read if the field is
    // met again at depth 2.
    std::unordered_map<std::uint32_t, std::size_t> depth_of;
    std::size_t visits = 0;
    bool stopped = false;

    void element(const Object& e, const std::string& prefix, std::size_t depth) {
        if (stopped) return;
        if (++visits > kMaxFieldVisits || out.size() > kMaxSomPaths) {
            stopped = true;
            return;
        }
        const auto ref = e.as_ref();
        if (!ref || depth > kMaxFieldDepth) return;
        const auto [seen, fresh] = depth_of.try_emplace(ref->num, depth);
        if (!fresh) {
            if (depth >= seen->second) return;
            seen->second = depth;
        }
        const SharedObject object = doc.get(ref->num, ref->generation);
        const Dict* d = dict_of(object.get());
        if (!d) return;
        std::string name = prefix;
        const SharedObject t = d->get("T") ? doc.resolve(*d->get("T")) : nullptr;
        const auto* partial = t ? t->as_string() : nullptr;
        // A parent name "a" and a /T of "b" give "a.b". A node without a /T string adds no step:
        // its kids go on with the parent's name, and it gets no entry of its own.
        if (partial) name = prefix.empty() ? partial->to_text() : prefix + "." + partial->to_text();
        if (partial)
            if (const auto som = pdf::markers::som(doc, *d)) out.insert_or_assign(*som, std::pair{name, *ref});
        const SharedObject kids = d->get("Kids") ? doc.resolve(*d->get("Kids")) : nullptr;
        if (const auto* list = kids ? kids->as_array() : nullptr)
            for (const Object& k : *list) {
                // The stop flag has to be tested after each kid, so that the limit unwinds every
                // level of the recursion at once.
                element(k, name, depth + 1);
                if (stopped) return;
            }
    }
};

}  // namespace

std::optional<data::DataNode> data_of(const Document& doc) {
    auto packets = packets::read_packets(doc);
    if (!packets || !*packets) return std::nullopt;
    return data::path::parse_packet_data(**packets);
}

std::optional<AcroForm> acroform(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    const SharedObject catalog_object = doc.get(root_ref->num, root_ref->generation);
    const Dict* catalog = dict_of(catalog_object.get());
    const Object* entry = catalog ? catalog->get("AcroForm") : nullptr;
    if (!entry) return std::nullopt;
    // The entry is copied as it stands, because its reference is returned beside the dictionary; a
    // form dictionary held directly in the catalog gives no reference.
    const Object held = *entry;
    const SharedObject form = doc.resolve(held);
    const Dict* d = dict_of(form.get());
    if (!d) return std::nullopt;
    return AcroForm{*d, held.as_ref()};
}

FieldObjects field_objects_by_som(const Document& doc) {
    const auto form = acroform(doc);
    if (!form) return {};
    const SharedObject fields = form->dict.get("Fields") ? doc.resolve(*form->dict.get("Fields")) : nullptr;
    const auto* list = fields ? fields->as_array() : nullptr;
    if (!list) return {};
    FieldWalk walk{doc, {}, {}, 0, false};
    for (const Object& e : *list) {
        walk.element(e, "", 0);
        if (walk.stopped) break;
    }
    // Paths found before a limit stopped the walk are still returned.
    return std::move(walk.out);
}

std::map<std::string, std::string> fields_by_som(const Document& doc) {
    std::map<std::string, std::string> out;
    for (auto& [som, field] : field_objects_by_som(doc)) out.emplace(som, std::move(field.first));
    return out;
}

}  // namespace dovel_xfa::script
