// Laying a form this system laid out before out again in place, after
// scripts changed its data, presence or access: the new pages and fields
// written, the earlier rendering's fields unlinked from the form, and what
// the earlier rendering added since the document was opened (its fields,
// their appearances, its pages with their content and links) freed.
#include <algorithm>
#include <set>

#include "xfa/cos_dict.h"
#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/pdf.h"
#include "xfa/pdf/markers.h"
#include "xfa/script.h"

namespace dovel_xfa::script {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using RefSet = std::set<std::pair<std::uint32_t, std::uint16_t>>;

SharedObject resolved(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

void free_if_edited(Document& doc, ObjRef r) {
    if (doc.is_edited(r.num)) doc.free(r.num, r.generation);
}

// Frees the field's appearance streams (normal, down and rollover, one
// stream or one per state) that were added or changed since the document
// was opened.
void release_appearance(Document& doc, const Dict& d) {
    const SharedObject ap = resolved(doc, d, "AP");
    const Dict* a = dict_of(ap.get());
    if (!a) return;
    for (const char* key : {"N", "D", "R"}) {
        const Object* entry = a->get(key);
        if (!entry) continue;
        if (const auto r = entry->as_ref()) {
            free_if_edited(doc, *r);
        } else if (const Dict* states = entry->as_dict()) {
            for (const auto& [state, value] : *states)
                if (const auto r = value.as_ref()) free_if_edited(doc, *r);
        }
    }
}

bool kept(const Dict& d) { return d.name("FT") == std::optional<std::string_view>("Sig") || pdf::markers::is_node(d); }

void release_field(Document& doc, ObjRef ref) {
    const SharedObject o = doc.get(ref.num, ref.generation);
    const Dict* d = dict_of(o.get());
    if (!d || kept(*d)) return;
    release_appearance(doc, *d);
    const SharedObject kids = resolved(doc, *d, "Kids");
    if (const auto* list = kids ? kids->as_array() : nullptr)
        for (const Object& k : *list) {
            const auto r = k.as_ref();
            if (!r) continue;
            const SharedObject kid = doc.get(r->num, r->generation);
            const Dict* kd = dict_of(kid.get());
            if (kd && kept(*kd)) continue;
            if (kd) release_appearance(doc, *kd);
            free_if_edited(doc, *r);
        }
    free_if_edited(doc, ref);
}

// The page references of the page tree's root /Kids.
std::vector<ObjRef> page_refs(const Document& doc, const Dict& catalog) {
    std::vector<ObjRef> out;
    const SharedObject tree = resolved(doc, catalog, "Pages");
    const Dict* t = dict_of(tree.get());
    const SharedObject kids = t ? resolved(doc, *t, "Kids") : nullptr;
    if (const auto* list = kids ? kids->as_array() : nullptr)
        for (const Object& k : *list)
            if (const auto r = k.as_ref()) out.push_back(*r);
    return out;
}

// The content streams and annotations a page refers to.
void page_parts(const Document& doc, ObjRef page, std::vector<ObjRef>& contents, std::vector<ObjRef>& links) {
    const SharedObject o = doc.get(page.num, page.generation);
    const Dict* d = dict_of(o.get());
    if (!d) return;
    if (const Object* c = d->get("Contents")) {
        if (const auto r = c->as_ref()) {
            const SharedObject target = doc.resolve(*c);
            if (target && target->as_array()) {
                for (const Object& e : *target->as_array())
                    if (const auto er = e.as_ref()) contents.push_back(*er);
            } else {
                contents.push_back(*r);
            }
        } else if (const auto* a = c->as_array()) {
            for (const Object& e : *a)
                if (const auto er = e.as_ref()) contents.push_back(*er);
        }
    }
    const SharedObject annots = resolved(doc, *d, "Annots");
    if (const auto* list = annots ? annots->as_array() : nullptr)
        for (const Object& e : *list) {
            const auto r = e.as_ref();
            if (!r) continue;
            const SharedObject a = doc.get(r->num, r->generation);
            const Dict* ad = dict_of(a.get());
            if (ad && ad->name("Subtype") == std::optional<std::string_view>("Link")) links.push_back(*r);
        }
}

// Frees the earlier pages the new page tree no longer holds, with their
// content streams and link annotations, where these were added or changed
// since the document was opened and no new page refers to them.
void release_pages(Document& doc, const std::vector<ObjRef>& before, const std::vector<ObjRef>& after) {
    RefSet now, used;
    for (const ObjRef r : after) {
        now.insert({r.num, r.generation});
        std::vector<ObjRef> contents, links;
        page_parts(doc, r, contents, links);
        for (const ObjRef c : contents) used.insert({c.num, c.generation});
        for (const ObjRef l : links) used.insert({l.num, l.generation});
    }
    for (const ObjRef r : before) {
        if (now.contains({r.num, r.generation}) || !doc.is_edited(r.num)) continue;
        std::vector<ObjRef> contents, links;
        page_parts(doc, r, contents, links);
        for (const auto& list : {contents, links})
            for (const ObjRef part : list)
                if (!used.contains({part.num, part.generation})) free_if_edited(doc, part);
        doc.free(r.num, r.generation);
    }
}

using Refs = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

Refs pairs(const std::vector<ObjRef>& refs) {
    Refs out;
    out.reserve(refs.size());
    for (const ObjRef r : refs) out.emplace_back(r.num, r.generation);
    return out;
}

// The references of the form dictionary's /Fields.
Refs field_refs(const Document& doc, const Dict& acroform) {
    Refs out;
    const SharedObject fields = resolved(doc, acroform, "Fields");
    if (const auto* list = fields ? fields->as_array() : nullptr) {
        out.reserve(list->size());
        for (const Object& e : *list)
            if (const auto r = e.as_ref()) out.emplace_back(r->num, r->generation);
    }
    return out;
}

// Whether the document holds the layout as it was written: the same pages
// in its page tree and the same fields in /Fields, and no object changed
// since it was read but the form dictionary (where the overrides are kept),
// or the catalog that holds it directly.
bool holds(const Document& doc, const Dict& catalog, ObjRef catalog_ref, const layout::WrittenLayout& w) {
    const auto form = acroform(doc);
    if (!form) return false;
    const std::uint32_t form_object = form->reference ? form->reference->num : catalog_ref.num;
    for (const std::uint32_t n : doc.modified_objects())
        if (n != form_object) return false;
    return pairs(page_refs(doc, catalog)) == w.pages && field_refs(doc, form->dict) == w.fields;
}

thread_local std::uint64_t unwritten = 0;

}  // namespace

layout::WrittenLayout written_layout(const Document& doc, const pdf::Written& written) {
    layout::WrittenLayout out;
    out.warnings = written.warnings;
    out.field_count = written.field_count;
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return out;
    const SharedObject catalog = doc.get(root_ref->num, root_ref->generation);
    if (const Dict* c = dict_of(catalog.get())) out.pages = pairs(page_refs(doc, *c));
    if (const auto form = acroform(doc)) out.fields = field_refs(doc, form->dict);
    return out;
}

std::uint64_t relayouts_unwritten() { return unwritten; }

std::expected<Report, XfaError> rerender(Document& doc, const model::Template& form, std::optional<std::size_t> pages,
                                         pdf::Pictures pictures) {
    auto packets = packets::read_packets(doc);
    if (!packets) return std::unexpected(std::move(packets.error()));
    if (!*packets) return std::unexpected(XfaError::not_xfa());
    const auto data = data::path::parse_packet_data(**packets);
    const Overrides stored = overrides(doc);
    if (pages && layout::opening_scripts_name_pages(form)) pages.reset();
    // The layout the template keeps stands when the data and pages are
    // those it was made with and the overrides change nothing of the
    // template; it is taken once, whatever the outcome.
    std::optional<layout::TakenLayout> kept = layout::take_layout(
        form, data ? &*data : nullptr, pages, [&] { return !overrides_change(form, stored); });
    std::optional<layout::WrittenLayout> written_before;
    std::expected<layout::items::Form, XfaError> laid = std::unexpected(XfaError::not_xfa());
    if (kept) {
        laid = std::move(kept->laid);
        written_before = std::move(kept->written);
    } else {
        // Without overrides the given template is laid out as it is (no copy).
        const bool none = stored.empty();
        std::optional<model::Template> copy;
        if (!none) copy = apply_overrides(form, stored);
        laid = layout::layout_inner(none ? form : *copy, data ? &*data : nullptr, none ? nullptr : &stored, nullptr,
                                    pages);
    }
    if (!laid) return std::unexpected(std::move(laid.error()));
    if (laid->pages.empty()) return std::unexpected(XfaError::template_(std::string(kNoPages)));
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::unexpected(XfaError::not_xfa());

    // The pages the layout writes are those the document holds: writing
    // them again would change object numbers alone.
    if (written_before && written_before->pages.size() == laid->pages.size()) {
        const SharedObject catalog = doc.get(root_ref->num, root_ref->generation);
        if (const Dict* c = dict_of(catalog.get()); c && holds(doc, *c, *root_ref, *written_before)) {
            ++unwritten;
            std::vector<std::string> warnings = std::move(laid->warnings);
            warnings.insert(warnings.end(), written_before->warnings.begin(), written_before->warnings.end());
            warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
            return Report{std::move(warnings), laid->pages.size(), written_before->field_count,
                          (*packets)->text.size(), false};
        }
    }

    RefSet earlier;
    std::vector<ObjRef> earlier_list;
    if (const auto af = acroform(doc)) {
        const SharedObject fields = resolved(doc, af->dict, "Fields");
        if (const auto* list = fields ? fields->as_array() : nullptr)
            for (const Object& e : *list) {
                const auto r = e.as_ref();
                if (!r) continue;
                const SharedObject o = doc.get(r->num, r->generation);
                const Dict* d = dict_of(o.get());
                if (d && (d->contains(pdf::markers::kSom) || pdf::markers::is_node(*d)) &&
                    earlier.insert({r->num, r->generation}).second)
                    earlier_list.push_back(*r);
            }
    }
    std::vector<ObjRef> pages_before;
    {
        const SharedObject catalog = doc.get(root_ref->num, root_ref->generation);
        if (const Dict* c = dict_of(catalog.get())) pages_before = page_refs(doc, *c);
    }

    auto written = pdf::write_form(doc, laid->pages, pdf::Streams::Compressed, pictures);
    if (!written) return std::unexpected(std::move(written.error()));

    if (auto af = acroform(doc); af && !earlier.empty()) {
        const SharedObject fields = resolved(doc, af->dict, "Fields");
        Array keep;
        if (const auto* list = fields ? fields->as_array() : nullptr)
            for (const Object& e : *list) {
                const auto r = e.as_ref();
                if (!r || !earlier.contains({r->num, r->generation})) keep.push_back(e);
            }
        af->dict.set("Fields", Object(std::move(keep)));
        if (af->reference) {
            if (auto r = doc.set_existing(af->reference->num, af->reference->generation, Object(std::move(af->dict)));
                !r)
                return std::unexpected(XfaError::cos(std::move(r.error())));
        } else {
            const SharedObject catalog = doc.get(root_ref->num, root_ref->generation);
            const Dict* c = dict_of(catalog.get());
            if (!c) return std::unexpected(XfaError::cos(CosError::not_dictionary(*root_ref)));
            Dict updated = *c;
            updated.set("AcroForm", Object(std::move(af->dict)));
            Object value = catalog->as_stream()
                               ? Object(dovel_cos::object::Stream{std::move(updated), catalog->as_stream()->data})
                               : Object(std::move(updated));
            if (auto r = doc.set_existing(root_ref->num, root_ref->generation, std::move(value)); !r)
                return std::unexpected(XfaError::cos(std::move(r.error())));
        }
        for (const ObjRef r : earlier_list) release_field(doc, r);
    }
    {
        const SharedObject catalog = doc.get(root_ref->num, root_ref->generation);
        if (const Dict* c = dict_of(catalog.get())) release_pages(doc, pages_before, page_refs(doc, *c));
    }

    std::vector<std::string> warnings = std::move(laid->warnings);
    warnings.insert(warnings.end(), written->warnings.begin(), written->warnings.end());
    if (written->usage_rights_removed) warnings.emplace_back(kUsageRightsRemoved);
    warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
    return Report{std::move(warnings), written->page_count, written->field_count, (*packets)->text.size()};
}

}  // namespace dovel_xfa::script
