/*
 * Copies selected pages of one document into the page tree of another, along with their
 * annotations, form fields and optional content layers. The public functions all lead to
 * import_walked_pages, which first reserves a number for each distinct page, then builds the pages
 * through one main Copier whose maps and lists span the whole import. Once the pages exist,
 * annotations are fixed, field names settled, fields and layers registered, and the page tree
 * rebuilt, in that order. import_pages_with wraps this with cleanup on failure and deduplication
 * on success.
 */
#include "organize/import/import.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "organize/dedupe.h"
#include "organize/import/fields.h"
#include "organize/pages.h"

namespace dovel_organize::import {

namespace {

using copy::Copier;
using dovel_cos::object::Array;
using Shared = std::shared_ptr<const Object>;

// A stream counts through its dictionary. The returned pointer points into the object, so the
// caller must keep that object alive while using it.
const Dict* import_dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// The object must be a dictionary or a stream, as the stream pointer is not checked. Callers test
// with import_dict_of first.
Dict& import_dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

// Takes an object number before the content is known, so other objects can refer to it already.
// The caller fills in the empty placeholder later with set.
ObjRef reserve(Document& doc) { return ObjRef{doc.add(Object()), 0}; }

// The page's resources with the names its ancestors define and it lacks;
// none when the ancestors add nothing.
std::optional<Dict> merged_resources(const Document& source, const Dict& page) {
    // The climb goes from the page towards the root and adds just what is lacking, so the nearest
    // definition of a name wins.
    std::optional<Dict> res;
    if (const Object* own = page.get("Resources")) res = source.dict(*own);
    bool changed = false;
    RefSet visited;
    Shared holder;
    const Dict* node = &page;
    while (true) {
        auto parent = node->reference("Parent");
        // Ends at the root, after kMaxAncestors steps, or when a parent comes up a second time,
        // which would otherwise loop forever.
        if (!parent || visited.size() >= kMaxAncestors || !visited.insert(*parent).second) break;
        // node points into the loaded object, so holder keeps that object alive until the next
        // step.
        holder = source.get(parent->num, parent->generation);
        node = import_dict_of(holder.get());
        if (!node) break;
        const Object* stored = node->get("Resources");
        std::optional<Dict> theirs = stored ? source.dict(*stored) : std::nullopt;
        if (!theirs) continue;
        // A page without resources of its own starts from the nearest ancestor's. That is ordinary
        // inheritance and does not count as a change: the caller fills it in from the inherited
        // values.
        if (!res) {
            res = std::move(theirs);
            continue;
        }
        for (const auto& [category, value] : *theirs) {
            const Object* mine = res->get(category);
            if (!mine) {
                res->set(category, value);
                changed = true;
                continue;
            }
            // Both sides have the category, so single names are merged. With F1 on the page and F1
            // and F2 on the parent, the result has the page's F1 and the parent's F2. If either
            // side is not a dictionary, the page's value stays.
            auto a = source.dict(*mine);
            auto b = source.dict(value);
            if (!a || !b) continue;
            bool added = false;
            for (const auto& [name, v] : *b) {
                if (!a->contains(name)) {
                    a->set(name, v);
                    added = true;
                }
            }
            if (added) {
                // The merged category is stored as a direct dictionary, so a category object that
                // other pages share in the source is left untouched.
                res->set(category, Object(std::move(*a)));
                changed = true;
            }
        }
    }
    if (!changed) return std::nullopt;
    return res;
}

// Removes `ref` from the list, which holds it near its end.
void drop_last(std::vector<ObjRef>& list, ObjRef ref) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == ref) {
            // The base of a reverse iterator lies one element past the one it refers to, hence the
            // step before taking it.
            list.erase(std::next(it).base());
            return;
        }
    }
}

bool is_widget(const Dict& d) { return d.name("Subtype") == std::optional<std::string_view>("Widget"); }

// One entry per requested index. A page requested twice gives two entries with the same target,
// and the import loop then reserves another number for the second.
struct Prepared {
    ObjRef source;
    ObjRef target;
    Dict inherited;
};

}  // namespace

// Gathers the annotations of the given pages and climbs from each through its Parent links, so the
// result also holds the fields above the widgets.
RefSet fields_on(const Document& doc, const std::vector<ObjRef>& pages) {
    RefSet set;
    for (ObjRef p : pages) {
        Shared page = doc.get(p.num, p.generation);
        const Dict* pd = import_dict_of(page.get());
        const Object* annots = pd ? pd->get("Annots") : nullptr;
        if (!annots) continue;
        Shared list = doc.resolve(*annots);
        const auto* a = list->as_array();
        if (!a) continue;
        for (const Object& e : *a) {
            std::optional<ObjRef> start = e.as_ref();
            // An annotation written directly in the array has no reference of its own, so the
            // climb starts at its parent.
            if (!start) {
                const Dict* d = import_dict_of(&e);
                start = d ? d->reference("Parent") : std::nullopt;
            }
            if (!start) continue;
            ObjRef cur = *start;
            for (std::size_t n = 0; n < kMaxFieldClimb; ++n) {
                // A reference already in the set was climbed from before, so the rest of the chain
                // need not be walked again. This also ends a loop of Parent links.
                if (!set.insert(cur).second) break;
                Shared o = doc.get(cur.num, cur.generation);
                const Dict* d = import_dict_of(o.get());
                auto parent = d ? d->reference("Parent") : std::nullopt;
                if (!parent) break;
                cur = *parent;
            }
        }
    }
    return set;
}

std::expected<ImportedPages, OrganizeError> import_pages_mapped(Document& target, const Document& source,
                                                                const std::vector<std::uint64_t>& indices,
                                                                std::uint64_t at, bool merge_fields) {
    auto source_pages = walk(source);
    if (!source_pages) return std::unexpected(source_pages.error());
    return import_walked_pages(target, source, *source_pages, indices, at, merge_fields);
}

// The indices count from 0 into walked and may repeat. With appending, the target's page list is
// moved out of it and put back only on success, so the list must not be reused after an error.
// Objects added before an error stay in the target; import_pages_with removes them.
std::expected<ImportedPages, OrganizeError> import_walked_pages(Document& target, const Document& source,
                                                                const std::vector<PageItem>& walked,
                                                                const std::vector<std::uint64_t>& indices,
                                                                std::uint64_t at, bool merge_fields,
                                                                Appending* appending) {
    const std::vector<PageItem>* source_pages = &walked;
    // All indices are checked before anything is added to the target.
    for (std::uint64_t i : indices) {
        if (i >= source_pages->size()) return std::unexpected(OrganizeError(OrganizeError::PageMissing{i}));
    }
    std::vector<PageItem> target_pages;
    if (appending) {
        target_pages = std::move(appending->pages);
    } else {
        auto walked_target = walk(target);
        if (!walked_target) return std::unexpected(walked_target.error());
        target_pages = std::move(*walked_target);
    }
    // The names gathered so far are kept page by page in order: pages put
    // before the end shift that order, so they are gathered again.
    if (appending && at < target_pages.size()) appending->taken = fields::Taken{};
    auto root = pages_root(target);
    if (!root) return std::unexpected(root.error());

    Copier main(source);
    main.pages_by_map = true;
    std::vector<Prepared> prepared;
    prepared.reserve(indices.size());
    // All page numbers are reserved before any content is copied, so a link from the first page to
    // the third already finds its copy in the maps. A repeated index finds the number reserved for
    // its first occurrence.
    for (std::uint64_t i : indices) {
        const auto& [src, inherited] = (*source_pages)[i];
        ObjRef fresh;
        if (auto it = main.page_map.find(src); it != main.page_map.end()) {
            fresh = it->second;
        } else {
            fresh = reserve(target);
            main.page_map.emplace(src, fresh);
            main.object_map.emplace(src, fresh);
        }
        prepared.push_back({src, fresh, inherited});
    }
    // page_map holds each distinct page once, so repeats do not hide that some source pages are
    // left out. When the whole document is imported, the field set is not needed and stays unset.
    if (main.page_map.size() < source_pages->size()) {
        std::vector<ObjRef> selected;
        selected.reserve(main.page_map.size());
        for (const auto& [src, copy] : main.page_map) selected.push_back(src);
        main.page_fields = std::make_shared<const RefSet>(fields_on(source, selected));
    }

    ImportedPages out;
    RefMap annot_pages;
    RefMap done;
    for (Prepared& item : prepared) {
        std::unique_ptr<Copier> page_copier;
        ObjRef new_page = item.target;
        // A second occurrence gets its own page object and a separate copier, so its annotations
        // are new objects and not shared with the first. Its other values still go through main
        // and reuse what was copied before.
        const bool repeated = done.contains(item.source);
        if (repeated) {
            new_page = reserve(target);
            page_copier = std::make_unique<Copier>(source);
            page_copier->shared_pages = &main.page_map;
            page_copier->page_fields = main.page_fields;
            page_copier->pages_by_map = true;
            page_copier->dest_index = main.dest_index;
        }
        Shared loaded = source.get(item.source.num, item.source.generation);
        Dict page;
        if (const Dict* d = import_dict_of(loaded.get())) page = *d;
        auto merged = merged_resources(source, page);

        Dict built;
        built.reserve(page.size() + 4);
        for (const auto& [key, value] : page) {
            // Parent is set anew below. StructParents is a key into the source's structure tree
            // and has no meaning in the target.
            if (key == "B" || key == "Thumb" || key == "Parent" || key == "PieceInfo" ||
                key == "StructParents") {
                continue;
            }
            if (key == "Resources" && merged) continue;
            if (key != "Annots") {
                auto c = main.copy_value(target, value, std::nullopt);
                if (!c) return std::unexpected(c.error());
                built.set(key, std::move(*c));
                continue;
            }
            Array new_annots;
            Shared list = source.resolve(value);
            const auto* elements = list->as_array();
            for (std::size_t e = 0; elements && e < elements->size(); ++e) {
                const Object& element = (*elements)[e];
                Shared annot = source.resolve(element);
                const Dict* ad = import_dict_of(annot.get());
                std::optional<ObjRef> new_annot;
                bool split = false;
                // A widget on a repeated page whose parent field was already copied becomes one
                // more kid of that copied field. Both page copies then show the same field instead
                // of two fields with one name.
                if (repeated && ad && is_widget(*ad)) {
                    auto parent = ad->reference("Parent");
                    auto mapped = parent ? main.object_map.find(*parent) : main.object_map.end();
                    if (parent && mapped != main.object_map.end()) {
                        ObjRef fresh = reserve(target);
                        auto c = main.copy_value(target, Object(*ad), fresh);
                        if (!c) return std::unexpected(c.error());
                        target.set(fresh.num, fresh.generation, std::move(*c));
                        if (auto r = fields::add_kid(target, mapped->second, fresh.num); !r) {
                            return std::unexpected(r.error());
                        }
                        new_annot = fresh;
                    }
                }
                // A widget without Parent can be field and widget in one dictionary. The first
                // time, split is set and the copy is divided below into a field and its widget. If
                // the same annotation comes up again, its copy now has a Parent, and the new
                // widget joins that field.
                if (!new_annot && ad && is_widget(*ad) && !ad->contains("Parent")) {
                    auto r = element.as_ref();
                    auto copied = r ? main.object_map.find(*r) : main.object_map.end();
                    std::optional<ObjRef> first_parent;
                    if (r && copied != main.object_map.end()) {
                        Shared first = target.get(copied->second.num, copied->second.generation);
                        if (const auto* fd = first->as_dict()) first_parent = fd->reference("Parent");
                    }
                    if (first_parent) {
                        ObjRef fresh = reserve(target);
                        auto c = main.copy_value(target, Object(*ad), fresh);
                        if (!c) return std::unexpected(c.error());
                        if (const auto* cd = c->as_dict()) {
                            // The field part is dropped because the first copy already supplied
                            // the field.
                            auto [field_part, widget_part] = fields::field_and_widget(target, *cd);
                            widget_part.set("Parent", Object(*first_parent));
                            // Copying may have listed this object as a field. It is now a mere
                            // widget under an existing field, so it must not be registered as a
                            // field itself.
                            drop_last(main.fields, fresh);
                            target.set(fresh.num, fresh.generation, Object(std::move(widget_part)));
                            if (auto k = fields::add_kid(target, *first_parent, fresh.num); !k) {
                                return std::unexpected(k.error());
                            }
                        } else {
                            target.set(fresh.num, fresh.generation, std::move(*c));
                        }
                        new_annot = fresh;
                    } else {
                        split = true;
                    }
                }
                if (!new_annot) {
                    // A widget to be split goes through main even on a repeated page, because the
                    // search below looks in main.fields and later occurrences look in
                    // main.object_map.
                    Copier& via = (page_copier && !split) ? *page_copier : main;
                    if (auto r = element.as_ref()) {
                        auto c = via.copy_reference(target, *r);
                        if (!c) return std::unexpected(c.error());
                        new_annot = c->as_ref();
                    } else if (import_dict_of(&element)) {
                        // A directly written annotation gets an object of its own, so that Annots
                        // and annot_pages can refer to it. Elements that are neither a reference
                        // nor a dictionary are left out.
                        ObjRef fresh = reserve(target);
                        auto c = via.copy_value(target, element, fresh);
                        if (!c) return std::unexpected(c.error());
                        target.set(fresh.num, fresh.generation, std::move(*c));
                        new_annot = fresh;
                    }
                    if (new_annot && split) {
                        // The copy joins the list last: searched from the end.
                        auto pos = std::find(main.fields.rbegin(), main.fields.rend(), *new_annot);
                        Shared copied = target.get(new_annot->num, new_annot->generation);
                        // The division is made just when the copy was listed as a field. The new
                        // field object takes over its place in the list, and the widget keeps its
                        // number, so references to the annotation stay valid.
                        if (pos != main.fields.rend() && copied->as_dict()) {
                            auto [field_part, widget_part] = fields::field_and_widget(target, *copied->as_dict());
                            ObjRef field_ref = reserve(target);
                            field_part.set("Kids", Object(Array{Object(*new_annot)}));
                            widget_part.set("Parent", Object(field_ref));
                            target.set(field_ref.num, field_ref.generation, Object(std::move(field_part)));
                            target.set(new_annot->num, new_annot->generation, Object(std::move(widget_part)));
                            *pos = field_ref;
                        }
                    }
                }
                if (!new_annot) continue;
                annot_pages.insert_or_assign(*new_annot, new_page);
                new_annots.emplace_back(*new_annot);
            }
            built.set("Annots", Object(std::move(new_annots)));
        }
        if (merged) {
            auto c = main.copy_value(target, Object(std::move(*merged)), std::nullopt);
            if (!c) return std::unexpected(c.error());
            built.set("Resources", std::move(*c));
        }
        // The new parent is the target's root, so inheritable values are written on the page
        // itself. Without this the page would lose them or take on the target's. Values the page
        // already has are kept.
        for (std::string_view key : {"Resources", "MediaBox", "CropBox", "Rotate"}) {
            const Object* v = item.inherited.get(key);
            if (!v || built.contains(key)) continue;
            auto c = main.copy_value(target, *v, std::nullopt);
            if (!c) return std::unexpected(c.error());
            built.set(key, std::move(*c));
        }
        built.set("Type", Object::name("Page"));
        built.set("Parent", Object(*root));
        target.set(new_page.num, new_page.generation, Object(std::move(built)));
        if (page_copier) {
            // The steps after the loop read only main's lists, so what the separate copier
            // gathered has to be added to them.
            auto& pc = *page_copier;
            main.annots.insert(main.annots.end(), pc.annots.begin(), pc.annots.end());
            main.fields.insert(main.fields.end(), pc.fields.begin(), pc.fields.end());
            main.layers.insert(main.layers.end(), pc.layers.begin(), pc.layers.end());
        }
        done.emplace(item.source, new_page);
        out.new_pages.push_back(new_page);
    }

    // Runs after the loop because annot_pages must first map the annotations of all the new pages.
    if (auto r = main.fix_annotations(target, annot_pages); !r) return std::unexpected(r.error());
    // Without merging, name conflicts with the target's fields are resolved before the fields are
    // registered, and the renames are returned. With merging, this step is skipped and renames
    // stays empty.
    if (!merge_fields) {
        auto renames = fields::resolve_field_conflicts(target, main.fields, &target_pages,
                                                       appending ? &appending->taken : nullptr);
        if (!renames) return std::unexpected(renames.error());
        out.renames = std::move(*renames);
    }
    if (auto r = fields::register_fields(target, main.fields); !r) return std::unexpected(r.error());
    if (auto r = register_layers(target, source, main.layers); !r) return std::unexpected(r.error());
    std::vector<PageItem> order = std::move(target_pages);
    // A position past the end means appending: at 10 with 3 pages gives 3.
    const std::size_t pos = static_cast<std::size_t>(std::min<std::uint64_t>(at, order.size()));
    std::vector<PageItem> inserted;
    inserted.reserve(out.new_pages.size());
    // The inherited dictionary is empty because the loop above already wrote those values on the
    // page.
    for (ObjRef p : out.new_pages) inserted.emplace_back(p, Dict{});
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(inserted.begin()),
                 std::make_move_iterator(inserted.end()));
    // The order including the new pages is handed back, so the next append need not walk the
    // target again.
    if (appending) {
        if (auto r = rebuild_with_new(target, order, pos, out.new_pages.size()); !r) {
            return std::unexpected(r.error());
        }
        appending->pages = std::move(order);
    } else if (auto r = rebuild(target, order); !r) {
        return std::unexpected(r.error());
    }
    out.page_map = std::move(main.page_map);
    out.object_map = std::move(main.object_map);
    out.dest_index = std::move(main.dest_index);
    return out;
}

// Records the object numbers before the import, so that whatever is new afterwards belongs to it.
// On failure those objects are freed; on success they are passed to the resource deduplication.
std::expected<std::pair<std::vector<ObjRef>, std::vector<std::pair<std::string, std::string>>>,
              OrganizeError>
import_pages_with(Document& target, const Document& source, const std::vector<std::uint64_t>& indices,
                  std::uint64_t at, bool merge_fields) {
    auto numbers = target.object_numbers();
    std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
    auto r = import_pages_mapped(target, source, indices, at, merge_fields);
    if (!r) {
        for (ObjRef added : added_objects(target, before)) target.free(added.num, added.generation);
        return std::unexpected(r.error());
    }
    dedupe::dedupe_resources(target, added_objects(target, before), true);
    return std::make_pair(std::move(r->new_pages), std::move(r->renames));
}

// Fields are merged here, so there are no renames to report and the page references are enough.
std::expected<std::vector<ObjRef>, OrganizeError> import_pages(Document& target, const Document& source,
                                                               const std::vector<std::uint64_t>& indices,
                                                               std::uint64_t at) {
    auto r = import_pages_with(target, source, indices, at, true);
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

// Lists the objects whose numbers are not in before. An empty set makes every object count as
// added.
std::vector<ObjRef> added_objects(const Document& doc, const std::unordered_set<std::uint32_t>& before) {
    std::vector<ObjRef> out;
    for (std::uint32_t n : doc.object_numbers()) {
        if (!before.empty() && before.contains(n)) continue;
        out.push_back(ObjRef{n, doc.generation(n)});
    }
    return out;
}

// Each pair holds a layer's source reference and its copy in the target. The copies are entered in
// the target's OCProperties with the visibility that the source's default configuration gives
// them.
std::expected<void, OrganizeError> register_layers(Document& target, const Document& source,
                                                   const std::vector<std::pair<ObjRef, ObjRef>>& layers) {
    // Returning here keeps a target from gaining an OCProperties entry, or failing for lack of a
    // catalog, when no layers were copied.
    if (layers.empty()) return {};
    Array src_on, src_off;
    bool base_off = false;
    if (auto sroot = source.root()) {
        Shared cat = source.get(sroot->num, sroot->generation);
        if (const Dict* cd = import_dict_of(cat.get())) {
            auto props = cd->get("OCProperties") ? source.dict(*cd->get("OCProperties")) : std::nullopt;
            auto d = props && props->get("D") ? source.dict(*props->get("D")) : std::nullopt;
            if (d) {
                if (const Object* on = d->get("ON"); on && source.resolve(*on)->as_array()) {
                    src_on = *source.resolve(*on)->as_array();
                }
                if (const Object* off = d->get("OFF"); off && source.resolve(*off)->as_array()) {
                    src_off = *source.resolve(*off)->as_array();
                }
                base_off = d->name("BaseState") == std::optional<std::string_view>("OFF");
            }
        }
    }
    auto root = target.root();
    Shared catalog = root ? target.get(root->num, root->generation) : nullptr;
    if (!root || !import_dict_of(catalog.get())) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    const Object* entry = import_dict_of(catalog.get())->get("OCProperties");
    // OCProperties may be an object of its own, a dictionary inside the catalog, or absent. The
    // edits are made on a copy, and own_object decides at the end where it is written back.
    const auto entry_ref = entry ? entry->as_ref() : std::nullopt;
    const bool own_object = entry_ref.has_value();
    const ObjRef props_ref = entry_ref.value_or(ObjRef{0, 0});
    Dict props;
    if (own_object) {
        Shared p = target.get(props_ref.num, props_ref.generation);
        if (const Dict* pd = import_dict_of(p.get())) props = *pd;
    } else if (entry && entry->as_dict()) {
        props = *entry->as_dict();
    }
    auto list_of = [&](const Dict& d, std::string_view key) {
        Array out;
        if (const Object* v = d.get(key)) {
            Shared r = target.resolve(*v);
            if (const auto* a = r->as_array()) out = *a;
        }
        return out;
    };
    Array ocgs = list_of(props, "OCGs");
    Dict config;
    if (const Object* d = props.get("D")) {
        Shared r = target.resolve(*d);
        if (const auto* dd = r->as_dict()) config = *dd;
    }
    Array on = list_of(config, "ON"), off = list_of(config, "OFF"), order = list_of(config, "Order");
    auto holds = [](const Array& a, const Object& v) { return std::find(a.begin(), a.end(), v) != a.end(); };
    for (const auto& [src, copy] : layers) {
        Object ref(copy);
        // A layer already listed keeps the state it has in the target. This also covers a pair
        // that occurs twice, as can happen when the lists of several copiers are joined.
        if (holds(ocgs, ref)) continue;
        ocgs.push_back(ref);
        order.push_back(ref);
        Object s(src);
        // Looked up by the source reference, since the source's lists hold those. With BaseState
        // OFF and only layer 3 in ON, layer 3 is shown and layer 4 hidden; with any other
        // BaseState, just the layers in OFF are hidden.
        bool hidden = holds(src_off, s) || (base_off && !holds(src_on, s));
        (hidden ? off : on).push_back(std::move(ref));
    }
    props.set("OCGs", Object(std::move(ocgs)));
    config.set("ON", Object(std::move(on)));
    config.set("OFF", Object(std::move(off)));
    config.set("Order", Object(std::move(order)));
    // The configuration is stored directly in the properties, even if it was a separate object
    // before.
    props.set("D", Object(std::move(config)));
    if (own_object) {
        target.set(props_ref.num, props_ref.generation, Object(std::move(props)));
        return {};
    }
    // The properties have no object of their own, so they are placed in a copy of the catalog,
    // which then replaces the stored one.
    Object cat = *target.get(root->num, root->generation);
    if (!import_dict_of(&cat)) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(*root)));
    import_dict_mut(cat).set("OCProperties", Object(std::move(props)));
    if (auto r = target.set_existing(root->num, root->generation, std::move(cat)); !r) {
        return std::unexpected(OrganizeError(r.error()));
    }
    return {};
}

}  // namespace dovel_organize::import
