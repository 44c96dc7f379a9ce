// The writer of a whole laid-out form: what survives of the document before
// the write (shareable image objects, signed signature fields, field names in
// use), the pages through the page emitter, then the radio groups, field
// nodes, page tree, optional content properties, form dictionary and
// catalog.
#include <fmt/format.h>

#include <algorithm>

#include "xfa/cos_dict.h"
#include "xfa/pdf.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf/strip.h"

namespace dovel_xfa::pdf {

namespace {

namespace items = layout::items;
using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

SharedObject resolved(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

const Array* array_of(const SharedObject& o) { return o ? o->as_array() : nullptr; }

// A copy of the object at `ref` as a dictionary (a stream's dictionary), or
// none.
std::optional<Dict> dict_at(const Document& doc, ObjRef ref) {
    const SharedObject o = doc.get(ref.num, ref.generation);
    if (const Dict* d = dict_of(o.get())) return *d;
    return std::nullopt;
}

// Stores `dict` in place of the object at `ref`, keeping a stream's data.
std::expected<void, XfaError> replace(Document& doc, ObjRef ref, Dict dict) {
    const SharedObject o = doc.get(ref.num, ref.generation);
    Object value;
    if (const auto* s = o ? o->as_stream() : nullptr)
        value = Object(dovel_cos::object::Stream{std::move(dict), s->data});
    else
        value = Object(std::move(dict));
    if (auto r = doc.set_existing(ref.num, ref.generation, std::move(value)); !r)
        return std::unexpected(XfaError::cos(std::move(r.error())));
    return {};
}

Object refs(const std::vector<ObjRef>& list) {
    Array a;
    a.reserve(list.size());
    for (const ObjRef r : list) a.push_back(Object(r));
    return Object(std::move(a));
}

// Image objects of the current pages that carry their picture's digest.
void collect_images(const Document& doc, ObjRef root, Emitter& e) {
    const auto tree = dict_at(doc, root);
    if (!tree) return;
    const SharedObject kids = resolved(doc, *tree, "Kids");
    const Array* list = array_of(kids);
    if (!list) return;
    std::size_t pages = 0;
    for (const Object& k : *list) {
        const auto ref = k.as_ref();
        if (!ref) continue;
        if (++pages > kMaxScannedPages) return;
        const auto page = dict_at(doc, *ref);
        if (!page) continue;
        const SharedObject res = resolved(doc, *page, "Resources");
        const Dict* resources = dict_of(res.get());
        const SharedObject xo = resources ? resolved(doc, *resources, "XObject") : nullptr;
        const Dict* xobjects = dict_of(xo.get());
        if (!xobjects) continue;
        for (const auto& [name, value] : *xobjects) {
            const auto image = value.as_ref();
            if (!image) continue;
            if (e.images.size() >= kMaxDigests) return;
            const SharedObject o = doc.get(image->num, image->generation);
            const auto* s = o ? o->as_stream() : nullptr;
            if (!s || s->dict.name("Subtype") != std::optional<std::string_view>("Image")) continue;
            if (const auto digest = markers::sha256(doc, s->dict)) e.images.insert_or_assign(*digest, *image);
        }
    }
}

// The signed signature fields and the field names of the existing form.
void collect_fields(const Document& doc, const Dict& acroform, Emitter& e) {
    FieldQueue q;
    const SharedObject fields = resolved(doc, acroform, "Fields");
    static const Array kNone;
    const auto empty = std::make_shared<const std::string>();
    q.queue(array_of(fields) ? *array_of(fields) : kNone, empty, false, 0);
    while (!q.stack.empty()) {
        const FieldQueue::Entry entry = std::move(q.stack.back());
        q.stack.pop_back();
        const SharedObject o = doc.get(entry.reference.num, entry.reference.generation);
        const Dict* d = dict_of(o.get());
        if (!d) continue;
        if (markers::is_node(*d)) {
            if (entry.depth < kMaxFieldDepth) {
                const SharedObject kids = resolved(doc, *d, "Kids");
                q.queue(array_of(kids) ? *array_of(kids) : kNone, empty, false, entry.depth + 1);
            }
            continue;
        }
        if (d->contains(markers::kSom)) {
            const auto key = markers::som(doc, *d);
            const SharedObject v = resolved(doc, *d, "V");
            if (d->name("FT") == std::optional<std::string_view>("Sig") && key && dict_of(v.get())) {
                std::optional<Object> ap;
                if (const Object* a = d->get("AP")) ap = *a;
                e.signed_.try_emplace(*key, Signed{*d->get("V"), std::move(ap)});
            }
            continue;
        }
        std::optional<std::string> partial;
        {
            const SharedObject t = resolved(doc, *d, "T");
            if (const auto* s = t ? t->as_string() : nullptr) partial = s->to_text();
        }
        std::string full = !partial ? *entry.prefix
                           : entry.prefix->empty() ? *partial
                                                   : fmt::format("{}.{}", *entry.prefix, *partial);
        if (!full.empty()) e.names.insert(full);
        const auto ft = d->name("FT");
        const bool signature = ft ? *ft == "Sig" : entry.signature;
        const SharedObject kids = resolved(doc, *d, "Kids");
        if (signature && dict_of(resolved(doc, *d, "V").get())) {
            std::optional<Object> ap;
            if (const Object* a = d->get("AP")) ap = *a;
            else if (const Array* list = array_of(kids))
                for (const Object& k : *list) {
                    if (q.kid_lookups >= kMaxKidLookups) break;
                    ++q.kid_lookups;
                    const SharedObject kid = doc.resolve(k);
                    const Dict* kd = dict_of(kid.get());
                    if (kd && kd->contains("AP")) {
                        ap = *kd->get("AP");
                        break;
                    }
                }
            e.signed_.try_emplace(full, Signed{*d->get("V"), std::move(ap)});
        }
        if (entry.depth < kMaxFieldDepth)
            q.queue(array_of(kids) ? *array_of(kids) : kNone, std::make_shared<const std::string>(full), signature,
                    entry.depth + 1);
    }
}

// The array under `key` with the references appended that it lacks; a
// referenced array is rewritten in its own object.
void add_refs(Document& doc, Dict& dict, std::string_view key, const std::vector<ObjRef>& list) {
    const Object* entry = dict.get(key);
    const SharedObject v = entry ? doc.resolve(*entry) : nullptr;
    Array a = v && v->as_array() ? *v->as_array() : Array{};
    for (const ObjRef r : list)
        if (std::none_of(a.begin(), a.end(), [&](const Object& o) { return o.as_ref() == std::optional(r); }))
            a.push_back(Object(r));
    if (const auto ref = entry ? entry->as_ref() : std::nullopt)
        doc.set(ref->num, ref->generation, Object(std::move(a)));
    else
        dict.set(key, Object(std::move(a)));
}

// A dictionary under `key` (a copy, or a new one) and whether it was a
// reference.
std::pair<Dict, std::optional<ObjRef>> sub_dict(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* entry = dict.get(key);
    const SharedObject v = entry ? doc.resolve(*entry) : nullptr;
    const Dict* d = dict_of(v.get());
    return {d ? *d : Dict{}, entry ? entry->as_ref() : std::nullopt};
}

// The used optional content groups registered in the catalog's
// /OCProperties; whether the catalog itself changed.
bool register_groups(Document& doc, Dict& catalog, const std::vector<ObjRef>& used, bool screen_used,
                     const std::array<std::optional<ObjRef>, 2>& groups, bool print_used) {
    auto [ocp, ocp_ref] = sub_dict(doc, catalog, "OCProperties");
    add_refs(doc, ocp, "OCGs", used);
    auto [d, d_ref] = sub_dict(doc, ocp, "D");
    const bool base_off = d.get("BaseState") && d.get("BaseState")->is_name("OFF");
    if (screen_used && groups[0] && base_off) add_refs(doc, d, "ON", {*groups[0]});
    if (print_used && groups[1] && !base_off) add_refs(doc, d, "OFF", {*groups[1]});
    const Object* as_entry = d.get("AS");
    const SharedObject as_value = as_entry ? doc.resolve(*as_entry) : nullptr;
    Array as = as_value && as_value->as_array() ? *as_value->as_array() : Array{};
    const std::optional<ObjRef> as_ref = as_entry ? as_entry->as_ref() : std::nullopt;
    for (const char* event : {"View", "Print"}) {
        bool found = false;
        for (Object& element : as) {
            const SharedObject u = doc.resolve(element);
            const Dict* ud = dict_of(u.get());
            if (!ud || !ud->get("Event") || !ud->get("Event")->is_name(event)) continue;
            const SharedObject cat = resolved(doc, *ud, "Category");
            const Array* c = array_of(cat);
            if (!c || c->size() != 1 || !(*c)[0].is_name(event)) continue;
            Dict changed = *ud;
            add_refs(doc, changed, "OCGs", used);
            if (const auto r = element.as_ref())
                doc.set(r->num, r->generation, Object(std::move(changed)));
            else
                element = Object(std::move(changed));
            found = true;
            break;
        }
        if (!found) {
            Dict u;
            u.set("Event", Object::name(event));
            u.set("OCGs", refs(used));
            u.set("Category", Object(Array{Object::name(event)}));
            as.push_back(Object(std::move(u)));
        }
    }
    if (as_ref) doc.set(as_ref->num, as_ref->generation, Object(std::move(as)));
    else d.set("AS", Object(std::move(as)));
    if (d_ref) doc.set(d_ref->num, d_ref->generation, Object(std::move(d)));
    else ocp.set("D", Object(std::move(d)));
    if (ocp_ref) {
        doc.set(ocp_ref->num, ocp_ref->generation, Object(std::move(ocp)));
        return false;
    }
    catalog.set("OCProperties", Object(std::move(ocp)));
    return true;
}

// The form's default fonts: the standard faces it lacks and ZapfDingbats,
// every direct font dictionary moved into an object of its own.
Dict default_resources(Document& doc, const Dict& acroform) {
    auto [dr, dr_ref] = sub_dict(doc, acroform, "DR");
    auto [fonts, fonts_ref] = sub_dict(doc, dr, "Font");
    for (const auto& [name, base] : common::all_faces())
        if (!fonts.contains(name)) fonts.set(name, common::standard_font(base));
    if (!fonts.contains("ZaDb")) {
        Dict z;
        z.set("Type", Object::name("Font"));
        z.set("Subtype", Object::name("Type1"));
        z.set("BaseFont", Object::name("ZapfDingbats"));
        fonts.set("ZaDb", Object(std::move(z)));
    }
    Dict out;
    for (const auto& [name, value] : fonts) {
        if (value.as_dict())
            out.set(name.view(), Object(ObjRef{doc.add(value), 0}));
        else
            out.set(name.view(), value);
    }
    dr.set("Font", Object(std::move(out)));
    return dr;
}

}  // namespace

void FieldQueue::queue(const std::vector<Object>& elements, const std::shared_ptr<const std::string>& prefix,
                       bool signature, std::size_t depth) {
    for (const Object& element : elements) {
        if (++examined > kMaxExamined) return;
        if (queued >= kMaxQueued) return;
        const auto ref = element.as_ref();
        if (!ref) continue;
        if (const auto s = seen.find(ref->num); s != seen.end() && s->second <= depth) continue;
        seen.insert_or_assign(ref->num, depth);
        ++queued;
        stack.push_back({prefix, *ref, signature, depth});
    }
}

std::expected<Written, XfaError> write_form(Document& doc, const std::vector<items::Page>& pages, Streams streams,
                                            Pictures pictures) {
    const Object* root_entry = doc.trailer.get("Root");
    const auto catalog_ref = root_entry ? root_entry->as_ref() : std::nullopt;
    if (!catalog_ref) return std::unexpected(XfaError::template_("the document has no catalog"));
    auto catalog_copy = dict_at(doc, *catalog_ref);
    if (!catalog_copy) return std::unexpected(XfaError::template_("the catalog is not a dictionary"));
    Dict& catalog = *catalog_copy;
    bool catalog_changed = false;

    std::optional<ObjRef> root;
    if (const auto r = catalog.reference("Pages"); r && dict_at(doc, *r)) root = *r;
    if (!root) {
        Dict tree;
        tree.set("Type", Object::name("Pages"));
        root = ObjRef{doc.add(Object(std::move(tree))), 0};
        catalog.set("Pages", Object(*root));
        catalog_changed = true;
    }

    Emitter e(doc);
    e.streams = streams;
    e.pictures = pictures;
    collect_images(doc, *root, e);
    {
        const SharedObject form = resolved(doc, catalog, "AcroForm");
        if (const Dict* acroform = dict_of(form.get()); acroform && acroform->contains("Fields"))
            collect_fields(doc, *acroform, e);
    }
    e.groups = strip::earlier_groups(doc, catalog);
    for (const auto& p : pages)
        for (const auto& i : p.items)
            if (const auto* w = i.widget()) {
                const auto* radio = std::get_if<items::WidgetKind::Radio>(&w->kind.v);
                e.names.insert(radio ? radio->group : w->name);
            }

    std::vector<ObjRef> written;
    written.reserve(pages.size());
    for (const auto& p : pages) {
        auto r = e.page(p, *root);
        if (!r) return std::unexpected(std::move(r.error()));
        written.push_back(*r);
    }

    for (const auto& [name, group] : e.radios) {
        auto d = dict_at(doc, group.first);
        if (!d) return std::unexpected(XfaError::cos(CosError::not_dictionary(group.first)));
        d->set("Kids", refs(group.second));
        if (const auto s = e.radio_states.find(name); s != e.radio_states.end())
            d->set("V", Object::name(s->second));
        if (auto r = replace(doc, group.first, std::move(*d)); !r) return std::unexpected(std::move(r.error()));
    }
    for (const auto& [name, node] : e.parents) {
        auto d = dict_at(doc, node.first);
        if (!d) return std::unexpected(XfaError::cos(CosError::not_dictionary(node.first)));
        d->set("Kids", refs(node.second));
        if (auto r = replace(doc, node.first, std::move(*d)); !r) return std::unexpected(std::move(r.error()));
    }

    std::vector<ObjRef> used;
    for (std::size_t k = 0; k < 2; ++k)
        if (e.groups_used[k] && e.groups[k]) used.push_back(*e.groups[k]);
    if (!used.empty()) {
        if (register_groups(doc, catalog, used, e.groups_used[0], e.groups, e.groups_used[1]))
            catalog_changed = true;
    }

    {
        auto tree = dict_at(doc, *root);
        if (!tree) return std::unexpected(XfaError::cos(CosError::not_dictionary(*root)));
        tree->set("Type", Object::name("Pages"));
        tree->set("Kids", refs(written));
        tree->set("Count", Object::integer(static_cast<std::int64_t>(written.size())));
        tree->remove("Parent");
        if (auto r = replace(doc, *root, std::move(*tree)); !r) return std::unexpected(std::move(r.error()));
    }

    auto [acroform, acroform_ref] = sub_dict(doc, catalog, "AcroForm");
    {
        const SharedObject old = resolved(doc, acroform, "Fields");
        Array fields = array_of(old) ? *array_of(old) : Array{};
        for (const ObjRef f : e.fields) fields.push_back(Object(f));
        acroform.set("Fields", Object(std::move(fields)));
    }
    acroform.set("DR", Object(default_resources(doc, acroform)));
    if (!acroform.contains("DA")) acroform.set("DA", Object(PdfString::from_bytes("/Helv 0 Tf 0 g")));
    acroform.set(markers::kLayout, markers::layout_marker({written.size(), e.field_count, e.warnings}));
    bool usage_removed = false;
    if (acroform_ref) {
        if (auto r = replace(doc, *acroform_ref, std::move(acroform)); !r)
            return std::unexpected(std::move(r.error()));
        usage_removed = strip::drop_usage_rights(doc, catalog);
        if (catalog_changed || usage_removed)
            if (auto r = replace(doc, *catalog_ref, std::move(catalog)); !r)
                return std::unexpected(std::move(r.error()));
    } else {
        catalog.set("AcroForm", Object(std::move(acroform)));
        usage_removed = strip::drop_usage_rights(doc, catalog);
        if (auto r = replace(doc, *catalog_ref, std::move(catalog)); !r) return std::unexpected(std::move(r.error()));
    }
    return Written{std::move(e.warnings), written.size(), e.field_count, usage_removed};
}

}  // namespace dovel_xfa::pdf
