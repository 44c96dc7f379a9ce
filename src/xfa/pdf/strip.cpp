#include "xfa/pdf/strip.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <unordered_set>

#include "xfa/cos_dict.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/pdf/markers.h"
#include "xfa/script.h"
#include "xfa/text.h"
#include "xfa/xml.h"

namespace dovel_xfa::pdf::strip {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The private keys taken off fields and widgets.
constexpr std::string_view kFieldKeys[] = {markers::kSom,  markers::kClick, markers::kImage,
                                           markers::kDate, markers::kNode,  markers::kItems};

SharedObject resolved(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

struct Catalog {
    ObjRef reference;
    Dict dict;
};

std::optional<Catalog> catalog_of(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto ref = root ? root->as_ref() : std::nullopt;
    if (!ref) return std::nullopt;
    const SharedObject o = doc.get(ref->num, ref->generation);
    const Dict* d = dict_of(o.get());
    if (!d) return std::nullopt;
    return Catalog{*ref, *d};
}

// Stores `change` of the dictionary at `ref` in its place, keeping a stream's
// data; "object {} is not a dictionary" when it is none.
template <class Change>
std::expected<void, XfaError> rewrite(Document& doc, ObjRef ref, Change change) {
    const SharedObject o = doc.get(ref.num, ref.generation);
    const Dict* d = dict_of(o.get());
    if (!d) return std::unexpected(XfaError::cos(CosError::not_dictionary(ref)));
    Dict copy = *d;
    change(copy);
    Object value = o->as_stream() ? Object(dovel_cos::object::Stream{std::move(copy), o->as_stream()->data})
                                  : Object(std::move(copy));
    if (auto r = doc.set_existing(ref.num, ref.generation, std::move(value)); !r)
        return std::unexpected(XfaError::cos(std::move(r.error())));
    return {};
}

std::expected<void, XfaError> store(Document& doc, ObjRef ref, Dict dict) {
    return rewrite(doc, ref, [&](Dict& d) { d = std::move(dict); });
}

std::optional<std::uint64_t> values_lost(const Document& doc) {
    auto packets = packets::read_packets(doc);
    if (!packets || !*packets) return std::nullopt;
    const auto data = data::path::parse_packet_data(**packets);
    if (!data) return std::nullopt;
    const auto form = script::template_from(doc, **packets);
    if (!form) return std::nullopt;
    std::set<data::DataPath> bound;
    for (const auto& [som, name] : script::fields_by_som(doc)) bound.insert(data::path::data_path(form->root, som));
    std::uint64_t count = 0;
    data::DataPath path;
    unbound_data::walk(*data, path, bound, count, 0);
    return count;
}

// The packet names of one XFA stream: the root's first element children
// below an xdp root, else the root itself; "xdp" when the text does not read.
std::vector<std::string> stream_packet_names(const dovel_cos::object::Stream& s) {
    std::vector<std::string> names;
    if (auto bytes = s.decoded_within(kMaxPacketBytes))
        if (auto text = packets::decode(*bytes); text && xml_nesting_depth(text->first) <= kMaxPacketDepth)
            if (auto xml = xml::Document::parse(text->first, {.max_nodes = kMaxPacketNodes})) {
                const xml::Node root = xml->root();
                if (root.local_name() == "xdp") {
                    for (xml::Node c = root.first_element(); c && names.size() < kMaxPacketNames;
                         c = c.next_element())
                        names.emplace_back(c.local_name());
                } else {
                    names.emplace_back(root.local_name());
                }
            }
    if (names.empty()) names.emplace_back("xdp");
    return names;
}

// The packet names and the objects to free, by the shape of /XFA.
void packets_of(const Document& doc, const Dict& acroform, Stripped& out, std::vector<ObjRef>& freed) {
    const Object* entry = acroform.get("XFA");
    const SharedObject xfa = doc.resolve(*entry);
    if (const auto* a = xfa ? xfa->as_array() : nullptr) {
        for (std::size_t i = 0; i < a->size();) {
            const Object& e = (*a)[i];
            if (const auto* s = e.as_string()) {
                out.packets.push_back(s->to_text());
                if (i + 1 < a->size())
                    if (const auto r = (*a)[i + 1].as_ref()) freed.push_back(*r);
                i += 2;
            } else {
                if (const auto r = e.as_ref()) freed.push_back(*r);
                i += 1;
            }
        }
    } else if (const auto* s = xfa ? xfa->as_stream() : nullptr) {
        if (const auto r = entry->as_ref()) freed.push_back(*r);
        out.packets = stream_packet_names(*s);
    }
}

// Takes the private keys off every field and widget of the tree.
std::expected<void, XfaError> clean_fields(Document& doc, const Dict& acroform, Stripped& out) {
    const SharedObject fields = resolved(doc, acroform, "Fields");
    const auto* list = fields ? fields->as_array() : nullptr;
    if (!list) return {};
    std::vector<ObjRef> stack;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        if (const auto r = it->as_ref()) stack.push_back(*r);
    std::set<std::pair<std::uint32_t, std::uint16_t>> visited, kid_arrays;
    while (!stack.empty() && visited.size() < kMaxStrippedObjects) {
        const ObjRef ref = stack.back();
        stack.pop_back();
        if (!visited.insert({ref.num, ref.generation}).second) continue;
        const SharedObject o = doc.get(ref.num, ref.generation);
        const Dict* d = dict_of(o.get());
        if (!d) continue;
        if (d->contains(markers::kClick)) ++out.buttons;
        if (d->contains(markers::kImage)) ++out.images;
        std::uint64_t present = 0;
        for (const auto key : kFieldKeys) present += d->contains(key) ? 1 : 0;
        SharedObject kids;
        if (const Object* k = d->get("Kids")) {
            const auto kids_ref = k->as_ref();
            if (!kids_ref || kid_arrays.insert({kids_ref->num, kids_ref->generation}).second) kids = doc.resolve(*k);
        }
        if (present > 0) {
            out.keys_removed += present;
            auto r = rewrite(doc, ref, [](Dict& copy) {
                for (const auto key : kFieldKeys) copy.remove(key);
            });
            if (!r) return r;
        }
        if (const auto* a = kids ? kids->as_array() : nullptr)
            for (auto it = a->rbegin(); it != a->rend(); ++it)
                if (const auto r = it->as_ref(); r && !visited.contains({r->num, r->generation})) stack.push_back(*r);
    }
    return {};
}

}  // namespace

std::vector<std::string> Stripped::notes() const {
    std::vector<std::string> out;
    if (!packets.empty())
        out.push_back(fmt::format("The XFA was taken out of the form: its {} packet(s) are gone from the saved file",
                                  fmt::join(packets, ", ")));
    if (!values_lost)
        out.emplace_back("The template could not be read, so data the fields didn't show may be gone with the XFA");
    else if (*values_lost > 0)
        out.push_back(fmt::format("{} value(s) the form's XFA data held that no field showed are gone with it",
                                  *values_lost));
    if (buttons + images > 0)
        out.push_back(
            fmt::format("{} button(s) that ran XFA scripts and {} image field(s) do nothing now", buttons, images));
    for (const auto& k : kept) out.push_back(fmt::format("Kept as laid out: {}", k));
    if (usage_rights_removed) out.emplace_back("Adobe Reader extended features were removed (changing the form voids them)");
    return out;
}

std::expected<Stripped, XfaError> strip(Document& doc) {
    Stripped out;
    auto catalog = catalog_of(doc);
    if (!catalog) return out;
    const Object* form_entry = catalog->dict.get("AcroForm");
    const SharedObject form_object = form_entry ? doc.resolve(*form_entry) : nullptr;
    const Dict* form = dict_of(form_object.get());
    if (!form || !form->contains("XFA")) return out;
    Dict acroform = *form;
    const auto acroform_ref = form_entry->as_ref();

    out.values_lost = values_lost(doc);
    if (auto layout = existing_layout(doc)) out.kept = std::move(layout->warnings);
    std::vector<ObjRef> freed;
    packets_of(doc, acroform, out, freed);
    for (const auto key : {std::string_view("XFA"), std::string_view("NeedsRendering"), markers::kLayout,
                           markers::kOverrides})
        acroform.remove(key);
    if (auto r = clean_fields(doc, acroform, out); !r) return std::unexpected(std::move(r.error()));
    Dict& cat = catalog->dict;
    if (acroform_ref) {
        if (auto r = store(doc, *acroform_ref, std::move(acroform)); !r) return std::unexpected(std::move(r.error()));
    } else {
        cat.set("AcroForm", Object(std::move(acroform)));
    }
    cat.remove("NeedsRendering");
    for (const auto& group : earlier_groups(doc, cat))
        if (group)
            if (auto r = rewrite(doc, *group, [](Dict& d) { d.remove(markers::kRelevant); }); !r)
                return std::unexpected(std::move(r.error()));
    out.usage_rights_removed = drop_usage_rights(doc, cat);
    if (auto r = store(doc, catalog->reference, std::move(cat)); !r) return std::unexpected(std::move(r.error()));
    for (const ObjRef r : freed) doc.free(r.num, r.generation);
    doc.full_rewrite = true;
    return out;
}

std::optional<Report> existing_layout(const Document& doc) {
    const auto catalog = catalog_of(doc);
    const Object* acroform_entry = catalog ? catalog->dict.get("AcroForm") : nullptr;
    if (!acroform_entry) return std::nullopt;
    const auto acroform_object = doc.resolve(*acroform_entry);
    const auto* acroform = dict_of(acroform_object.get());
    if (!acroform) return std::nullopt;
    auto marker = markers::layout(doc, *acroform);
    if (!marker) return std::nullopt;
    return Report{std::move(marker->warnings), marker->pages, marker->fields};
}

std::optional<XfaShape> xfa_shape(const Document& doc) {
    const auto catalog = catalog_of(doc);
    const SharedObject form_object = catalog ? resolved(doc, catalog->dict, "AcroForm") : nullptr;
    const Dict* form = dict_of(form_object.get());
    if (!form || !form->contains("XFA")) return std::nullopt;
    auto is_true = [&](const Dict& d) {
        const SharedObject v = resolved(doc, d, "NeedsRendering");
        return v && v->as_bool() == std::optional<bool>(true);
    };
    XfaShape shape;
    shape.needs_rendering = is_true(catalog->dict) || is_true(*form);
    shape.has_fields = packets::has_acroform_fields(doc, *form);
    shape.laid_out = form->contains(markers::kLayout);
    return shape;
}

bool drop_usage_rights(Document& doc, Dict& catalog) {
    const Object* entry = catalog.get("Perms");
    if (!entry) return false;
    const SharedObject perms = doc.resolve(*entry);
    const Dict* d = dict_of(perms.get());
    if (!d) return false;
    Dict copy = *d;
    if (!copy.contains("UR3") && !copy.contains("UR")) return false;
    copy.remove("UR3");
    copy.remove("UR");
    if (copy.empty()) {
        catalog.remove("Perms");
    } else if (const auto ref = entry->as_ref()) {
        doc.set(ref->num, ref->generation, Object(std::move(copy)));
    } else {
        catalog.set("Perms", Object(std::move(copy)));
    }
    return true;
}

EarlierGroups earlier_groups(const Document& doc, const Dict& catalog) {
    EarlierGroups out;
    const SharedObject properties = resolved(doc, catalog, "OCProperties");
    const Dict* p = dict_of(properties.get());
    const SharedObject groups = p ? resolved(doc, *p, "OCGs") : nullptr;
    const auto* list = groups ? groups->as_array() : nullptr;
    if (!list) return out;
    std::size_t looked = 0;
    for (const Object& e : *list) {
        const auto ref = e.as_ref();
        if (!ref) continue;
        if (++looked > kMaxGroupsLooked) break;
        const SharedObject o = doc.get(ref->num, ref->generation);
        const Dict* d = dict_of(o.get());
        const auto kind = d ? markers::relevance(doc, *d) : std::nullopt;
        if (!kind) continue;
        auto& slot = out[*kind == markers::Relevance::Screen ? 0 : 1];
        if (!slot) slot = *ref;
        if (out[0] && out[1]) break;
    }
    return out;
}

namespace unbound_data {

void walk(const data::DataNode& node, data::DataPath& path, const std::set<data::DataPath>& bound,
          std::uint64_t& count, std::size_t depth) {
    if (depth > kMaxDataDepth) return;
    std::map<std::string_view, std::uint64_t> seen;
    for (const auto& child : node.children) {
        path.push_back({child.name, seen[child.name]++});
        if (!child.children.empty())
            walk(child, path, bound, count, depth + 1);
        else if (!text::trim(child.text).empty() && !bound.contains(path))
            ++count;
        path.pop_back();
    }
}

}  // namespace unbound_data

}  // namespace dovel_xfa::pdf::strip
