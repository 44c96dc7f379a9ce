/*
 * Edits the page sequence of a document in two ways. Moving, reversing and inserting take the flat
 * list of pages from walk, reorder it and hand it to rebuild; rotating and replacing copy a page
 * object, change the copy and store it back under the same reference with set_existing.
 * Duplicating and replacing first bring pages in through import_pages, then tidy up: duplicating
 * strips signed signature widgets from the copies, replacing deletes the imported pages once their
 * look has been taken over. Page indices count from 0 and are checked before the document is
 * changed.
 */
#include "organize/page_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "organize/deletion.h"
#include "organize/import/import.h"
#include "organize/pages.h"

namespace dovel_organize {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using Shared = std::shared_ptr<const Object>;

// The pointer leads into `o`, so the caller must keep the Shared it came from alive while using
// it. Null input and other kinds of object both give null, which lets callers pass on the result
// of doc.get unchecked.
const Dict* order_dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// `o` must be a dictionary or a stream; nothing is tested here, so callers first make sure that
// order_dict_of finds a dictionary in the same object.
Dict& order_dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

// std::unique drops only equal neighbours, so the sort has to come first: {2, 0, 2} becomes {0, 2,
// 2} and then {0, 2}.
std::vector<std::uint64_t> sorted_unique(std::vector<std::uint64_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// A rotation value in [0, 360): integers as they are, whole finite reals,
// anything else 0.
std::int64_t normalised_rotation(const Document& doc, const Object* stored) {
    if (!stored) return 0;
    Shared v = doc.resolve(*stored);
    std::int64_t n = 0;
    // A real with a fraction has no integer value and counts as 0, so 90.0 gives 90 but 90.5 gives
    // 0.
    if (v->kind() == Object::Kind::Integer || v->kind() == Object::Kind::Real) n = v->as_int().value_or(0);
    n %= 360;
    // The remainder keeps the sign of the stored value in C++: -90 stays -90 and is lifted to 270
    // here.
    return n < 0 ? n + 360 : n;
}

// Walks the whole page tree and refuses indices past its end, so callers can index the returned
// list directly.
std::expected<std::vector<PageItem>, OrganizeError> checked_walk(const Document& doc,
                                                                 const std::vector<std::uint64_t>& indices) {
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    if (auto r = check_pages(indices, pages->size()); !r) return std::unexpected(r.error());
    return pages;
}


// A field's climb to the top of its tree, at most this many objects.
constexpr std::size_t kMaxSignatureClimb = 256;

// The value of `key` on the field of widget `widget` or the nearest of its
// ancestors that has it (`widget` holds the field's keys itself when it has
// no parent), or null.
Shared inherited_field_value(const Document& doc, ObjRef widget, std::string_view key) {
    std::optional<ObjRef> at = widget;
    // The bound ends the climb when /Parent references form a loop.
    for (std::size_t climbed = 0; at && climbed < kMaxSignatureClimb; ++climbed) {
        Shared loaded = doc.get(at->num, at->generation);
        const Dict* d = order_dict_of(loaded.get());
        if (!d) return nullptr;
        // The nearest level wins: a value on the widget hides one on its ancestors, and the climb
        // stops here even if the value resolves to something of an unexpected kind.
        if (const Object* v = d->get(key)) return doc.resolve(*v);
        at = d->reference("Parent");
    }
    return nullptr;
}

// The field's full name: its partial names from the top down, joined by dots.
std::string field_full_name(const Document& doc, ObjRef widget) {
    // The climb meets the names bottom up, so they are collected first and joined in reverse
    // afterwards.
    std::vector<std::string> parts;
    std::optional<ObjRef> at = widget;
    for (std::size_t climbed = 0; at && climbed < kMaxSignatureClimb; ++climbed) {
        Shared loaded = doc.get(at->num, at->generation);
        const Dict* d = order_dict_of(loaded.get());
        if (!d) break;
        if (const Object* t = d->get("T")) {
            Shared resolved = doc.resolve(*t);
            // A level without a text /T adds nothing, so a bare widget below a field named Two has
            // the full name Two.
            if (const auto* text = resolved->as_string()) parts.push_back(text->to_text());
        }
        at = d->reference("Parent");
    }
    std::string name;
    // The dot is left out while the name is still empty: parts {b, a} give a.b, with no dot in
    // front.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) name += (name.empty() ? "" : ".") + *it;
    return name;
}

// `array` without the reference `ref`; whether it held it.
bool without_reference(Array& array, ObjRef ref) {
    // Entries that are not references never compare equal to `ref` and are kept; repeated
    // references to it all go.
    const auto end = std::remove_if(array.begin(), array.end(), [&](const Object& o) { return o.as_ref() == ref; });
    const bool held = end != array.end();
    array.erase(end, array.end());
    return held;
}

// Removes `ref` from the array under `key` of the dictionary `holder`
// (stored there directly, or as a reference to an array object).
std::expected<void, OrganizeError> unlist(Document& doc, ObjRef holder, std::string_view key, ObjRef ref) {
    // A missing key, a value that is no array and an array without `ref` count as success, and
    // nothing is written then.
    Shared loaded = doc.get(holder.num, holder.generation);
    const Dict* d = order_dict_of(loaded.get());
    const Object* list = d ? d->get(key) : nullptr;
    if (!list) return {};
    // An array with an object of its own is rewritten in that object, and the holder keeps its
    // reference to it unchanged.
    if (const auto named = list->as_ref()) {
        Shared array = doc.get(named->num, named->generation);
        if (!array || !array->as_array()) return {};
        Array kept = *array->as_array();
        if (!without_reference(kept, ref)) return {};
        if (auto s = doc.set_existing(named->num, named->generation, Object(std::move(kept))); !s) {
            return std::unexpected(OrganizeError(s.error()));
        }
        return {};
    }
    if (!list->as_array()) return {};
    Array kept = *list->as_array();
    if (!without_reference(kept, ref)) return {};
    // The loaded object is const, so the whole of it is copied and only this key replaced; the
    // holder's other entries stay as they were.
    Object changed = *loaded;
    order_dict_mut(changed).set(key, Object(std::move(kept)));
    if (auto s = doc.set_existing(holder.num, holder.generation, std::move(changed)); !s) {
        return std::unexpected(OrganizeError(s.error()));
    }
    return {};
}

// Removes `field` from the form's /Fields (the form held in the catalog or
// as an object of its own).
std::expected<void, OrganizeError> unlist_field(Document& doc, ObjRef field) {
    const auto root = doc.root();
    if (!root) return {};
    Shared catalog = doc.get(root->num, root->generation);
    const Dict* c = order_dict_of(catalog.get());
    const Object* form = c ? c->get("AcroForm") : nullptr;
    if (!form) return {};
    // A form with its own object is an ordinary holder, so unlist can do the work.
    if (const auto named = form->as_ref()) return unlist(doc, *named, "Fields", field);
    const auto* direct = form->as_dict();
    if (!direct || !direct->get("Fields") || !direct->get("Fields")->as_array()) return {};
    // With the form inside the catalog, the change has to be nested back outwards: the shortened
    // array into a copy of the form, that into a copy of the catalog, and the catalog into the
    // document.
    Dict changed_form = *direct;
    Array kept = *direct->get("Fields")->as_array();
    if (!without_reference(kept, field)) return {};
    changed_form.set("Fields", Object(std::move(kept)));
    Object changed = *catalog;
    order_dict_mut(changed).set("AcroForm", Object(std::move(changed_form)));
    if (auto s = doc.set_existing(root->num, root->generation, std::move(changed)); !s) {
        return std::unexpected(OrganizeError(s.error()));
    }
    return {};
}

// Takes the widgets of signed signature fields off the copied pages, and
// the fields the copy made for them out of the form, freeing what the copy
// added for them (the widget, the copied field, the copied signature
// dictionary). Gives the fields' full names, once each, in page order.
std::expected<std::vector<std::string>, OrganizeError> leave_off_signatures(
    Document& doc, const std::vector<ObjRef>& copies, const std::unordered_set<std::uint32_t>& before) {
    std::vector<std::string> names;
    // Tells objects made by the copy from those that were there before, by object number. Freeing
    // is limited to the former, so the original pages keep their fields and signatures.
    const auto added = [&](ObjRef r) { return !before.contains(r.num); };
    for (const ObjRef page : copies) {
        Shared loaded = doc.get(page.num, page.generation);
        const Dict* d = order_dict_of(loaded.get());
        const Object* annots = d ? d->get("Annots") : nullptr;
        if (!annots) continue;
        Shared list = doc.resolve(*annots);
        if (!list->as_array()) continue;
        // The loop runs over its own copy of the list because unlist rewrites the page's /Annots
        // on the way.
        const Array listed = *list->as_array();
        for (const Object& entry : listed) {
            const auto widget = entry.as_ref();
            if (!widget || !added(*widget)) continue;
            Shared annot = doc.get(widget->num, widget->generation);
            const Dict* a = order_dict_of(annot.get());
            if (!a || a->name("Subtype") != std::optional<std::string_view>("Widget")) continue;
            Shared kind = inherited_field_value(doc, *widget, "FT");
            if (!kind || !kind->is_name("Sig")) continue;
            Shared value = inherited_field_value(doc, *widget, "V");
            // A signature field counts as signed when its /V is a dictionary; one still waiting
            // for a signature has none and stays on the copy.
            if (!value || !value->as_dict()) continue;
            // The name must be read before the unlisting and freeing below, since the climb passes
            // through the widget and its parents.
            const std::string name = field_full_name(doc, *widget);
            // A field with several widgets is met several times but named once, at its first
            // place.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            const std::optional<ObjRef> parent = a->reference("Parent");
            std::optional<ObjRef> signature;
            // `holder` is the object whose /V names the signature: the widget itself, or its
            // parent when the widget has no /V of its own.
            std::optional<ObjRef> holder = widget;
            if (parent && !a->contains("V")) holder = parent;
            if (Shared h = doc.get(holder->num, holder->generation); const Dict* hd = order_dict_of(h.get())) {
                // Only a /V stored as a reference names a separate object that may need freeing.
                signature = hd->reference("V");
            }
            // References to the widget are taken out before the object is freed, so the page is
            // not left pointing at a freed object.
            if (auto r = unlist(doc, page, "Annots", *widget); !r) return std::unexpected(r.error());
            bool parent_freed = false;
            // A widget with a parent is listed in that field's /Kids. Without one it is the field
            // itself, and is taken out of the form's /Fields instead.
            if (parent) {
                if (auto r = unlist(doc, *parent, "Kids", *widget); !r) return std::unexpected(r.error());
                Shared p = doc.get(parent->num, parent->generation);
                const Dict* pd = order_dict_of(p.get());
                const Object* kids = pd ? pd->get("Kids") : nullptr;
                Shared kids_array = kids ? doc.resolve(*kids) : nullptr;
                // The field is read again after unlist, so this sees the list without the widget.
                // A field with other widgets left stays in the form.
                const bool emptied = !kids_array || !kids_array->as_array() || kids_array->as_array()->empty();
                if (emptied && added(*parent)) {
                    if (auto r = unlist_field(doc, *parent); !r) return std::unexpected(r.error());
                    // `p` still holds the field as it was read above, so its /Parent can be
                    // followed and the field taken out of the /Kids one level up.
                    if (const auto up = pd ? pd->reference("Parent") : std::nullopt) {
                        if (auto r = unlist(doc, *up, "Kids", *parent); !r) return std::unexpected(r.error());
                    }
                    doc.free(parent->num, parent->generation);
                    parent_freed = true;
                }
            } else if (auto r = unlist_field(doc, *widget); !r) {
                return std::unexpected(r.error());
            }
            doc.free(widget->num, widget->generation);
            // The signature dictionary goes only together with the object that refers to it. If
            // the parent holds /V and still has other kids, it is kept for them.
            if (signature && added(*signature) && (holder == widget || parent_freed)) {
                doc.free(signature->num, signature->generation);
            }
        }
    }
    return names;
}
}  // namespace

// Splits the pages into those taken and those remaining, then inserts the taken ones as one block.
// `target` counts among the remaining pages: moving {3, 1} to 2 in A B C D E takes B D, leaves A C
// E and gives A C B D E.
std::expected<void, OrganizeError> move_pages(Document& doc, const std::vector<std::uint64_t>& indices,
                                              std::uint64_t target) {
    auto pages = checked_walk(doc, indices);
    if (!pages) return std::unexpected(pages.error());
    // Marking by position makes repeated indices harmless and keeps the block in page order,
    // whatever order the caller lists them in.
    std::vector<bool> selected(pages->size(), false);
    for (std::uint64_t i : indices) selected[static_cast<std::size_t>(i)] = true;
    std::vector<PageItem> taken, remaining;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        (selected[i] ? taken : remaining).push_back(std::move((*pages)[i]));
    }
    // A target past the remaining pages is cut down to their number, which appends the block.
    const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(target, remaining.size()));
    remaining.insert(remaining.begin() + at, std::make_move_iterator(taken.begin()),
                     std::make_move_iterator(taken.end()));
    return rebuild(doc, remaining);
}

// Swaps pages only among the selected positions; pages between them stay where they are. The index
// check runs first, so a missing page is reported before a selection that is too small.
std::expected<void, OrganizeError> reverse_pages(Document& doc, const std::vector<std::uint64_t>& indices) {
    auto pages = checked_walk(doc, indices);
    if (!pages) return std::unexpected(pages.error());
    auto positions = sorted_unique(indices);
    // The count after removing repeats decides: {2, 2} is one page and is refused like {2}.
    if (indices.size() < 2 || positions.size() < 2) {
        return std::unexpected(OrganizeError::message("reversing needs at least two pages"));
    }
    // Pages are read from the untouched list and written to a copy, so no page is overwritten
    // before it is read. For positions 0, 2, 4, position 0 gets the page of 4, 2 keeps its own,
    // and 4 gets that of 0.
    std::vector<PageItem> order = *pages;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        order[static_cast<std::size_t>(positions[k])] =
            (*pages)[static_cast<std::size_t>(positions[positions.size() - 1 - k])];
    }
    return rebuild(doc, order);
}

std::expected<std::vector<std::string>, OrganizeError> duplicate_pages(Document& doc,
                                                                       const std::vector<std::uint64_t>& indices,
                                                                       std::optional<std::uint64_t> position) {
    auto count = page_count(doc);
    if (!count) return std::unexpected(count.error());
    // Has to return before std::max_element below, whose result can't be dereferenced for an empty
    // list.
    if (indices.empty()) return std::vector<std::string>{};
    if (auto r = check_pages(indices, *count); !r) return std::unexpected(r.error());
    // With {0, 2} and no position the copies start at index 3, right after the last selected page.
    const std::uint64_t at = position ? *position : *std::max_element(indices.begin(), indices.end()) + 1;
    // The import reads from this snapshot, so source and destination are separate documents while
    // `doc` grows.
    const Document copy = doc;
    // The object numbers must be gathered before the import; taken later, they would include the
    // copies and leave_off_signatures would skip them.
    const auto numbers = doc.object_numbers();
    const std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
    auto r = import::import_pages(doc, copy, sorted_unique(indices), at);
    if (!r) return std::unexpected(r.error());
    return leave_off_signatures(doc, *r, before);
}

// Adds the page as a new object, then places it by rebuilding the tree from the list with the page
// inserted. A position past the end appends it.
std::expected<ObjRef, OrganizeError> insert_blank_page(Document& doc, std::uint64_t position, double width,
                                                       double height) {
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    auto root = pages_root(doc);
    if (!root) return std::unexpected(root.error());
    Dict page;
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object(*root));
    page.set("MediaBox", Object(Array{Object(0), Object(0), Object(width), Object(height)}));
    // An empty /Resources of its own keeps the page from inheriting one from the page tree.
    page.set("Resources", Object(Dict{}));
    const ObjRef ref{doc.add(Object(std::move(page))), 0};
    const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, pages->size()));
    pages->insert(pages->begin() + at, PageItem(ref, Dict{}));
    if (auto r = rebuild(doc, *pages); !r) return std::unexpected(r.error());
    return ref;
}

// Writes the new angle on the page itself, not on the tree node it may inherit from, so other
// pages below that node keep theirs.
std::expected<void, OrganizeError> rotate_pages(Document& doc, const std::vector<std::uint64_t>& indices,
                                                std::int64_t degrees) {
    // Comes before the page tree is read, so a bad angle is reported even for a document without
    // pages.
    if (degrees % 90 != 0) {
        return std::unexpected(OrganizeError::message("rotation must be a multiple of 90 degrees"));
    }
    // Only the pages up to the last one turned are walked: a page past the
    // end ends the walk at the end, with the same error.
    const std::uint64_t last = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    auto pages = walk_through(doc, last);
    if (!pages) return std::unexpected(pages.error());
    if (auto r = check_pages(indices, pages->size()); !r) return std::unexpected(r.error());
    // Brings the turn into 0 to 359: 450 becomes 90, and -90 becomes 270.
    std::int64_t step = degrees % 360;
    if (step < 0) step += 360;
    // An index given twice turns its page twice, because the object is loaded again each time: {0,
    // 0} by 90 gives 180.
    for (std::uint64_t i : indices) {
        const auto& [ref, inherited] = (*pages)[static_cast<std::size_t>(i)];
        Shared loaded = doc.get(ref.num, ref.generation);
        const Dict* d = order_dict_of(loaded.get());
        if (!d) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));
        const Object* own = d->get("Rotate");
        // The page's own entry goes first, as it holds the result of an earlier turn in this loop,
        // while the values from the walk date from before it.
        const std::int64_t current = normalised_rotation(doc, own ? own : inherited.get("Rotate"));
        Object copy = *loaded;
        // The stored angle isn't rounded to a multiple of 90: 45 turned by 90 becomes 135.
        order_dict_mut(copy).set("Rotate", Object((current + step) % 360));
        if (auto r = doc.set_existing(ref.num, ref.generation, std::move(copy)); !r) {
            return std::unexpected(OrganizeError(r.error()));
        }
    }
    return {};
}

// The attributes that come with each walked page cover its own /Rotate as well as an inherited
// one, so one lookup is enough.
std::expected<std::int64_t, OrganizeError> page_rotation(const Document& doc, std::uint64_t index) {
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    if (index >= pages->size()) return std::unexpected(OrganizeError(OrganizeError::PageMissing{index}));
    return normalised_rotation(doc, (*pages)[static_cast<std::size_t>(index)].second.get("Rotate"));
}

// Imports the donor pages behind the last page, copies their look onto the target objects pair by
// pair, then deletes the imported pages. The targets keep their object numbers, so references to
// them still hold.
std::expected<void, OrganizeError> replace_pages(Document& doc, const std::vector<std::uint64_t>& targets,
                                                 const Document& source,
                                                 const std::vector<std::uint64_t>& source_pages) {
    auto count = page_count(doc);
    if (!count) return std::unexpected(count.error());
    if (auto r = check_pages(targets, *count); !r) return r;
    if (targets.empty() || targets.size() != source_pages.size()) {
        return std::unexpected(OrganizeError::message(
            fmt::format("{} pages can't replace {}", source_pages.size(), targets.size())));
    }
    // Importing at the end leaves the indices in `targets` valid.
    auto imported = import::import_pages(doc, source, source_pages, *count);
    if (!imported) return std::unexpected(imported.error());
    // Walked again after the import, so that the list holds the donors with their inherited
    // attributes too.
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    std::unordered_map<ObjRef, std::size_t> position;
    for (std::size_t i = 0; i < pages->size(); ++i) position.emplace((*pages)[i].first, i);
    const std::size_t n = std::min(imported->size(), targets.size());
    for (std::size_t k = 0; k < n; ++k) {
        const ObjRef donor = (*imported)[k];
        auto at = position.find(donor);
        const Dict none;
        const Dict& inherited = at == position.end() ? none : (*pages)[at->second].second;
        Shared donor_obj = doc.get(donor.num, donor.generation);
        const Dict own = order_dict_of(donor_obj.get()) ? *order_dict_of(donor_obj.get()) : Dict{};
        const auto t = static_cast<std::size_t>(targets[k]);
        if (t >= pages->size()) break;
        const ObjRef target = (*pages)[t].first;
        Shared loaded = doc.get(target.num, target.generation);
        if (!order_dict_of(loaded.get())) {
            return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(target)));
        }
        Object copy = *loaded;
        Dict& d = order_dict_mut(copy);
        // Only these keys are taken over; others, such as /Annots, stay the target's. The donor's
        // own value comes before an inherited one, and a key the donor lacks is removed, so that
        // an old /TrimBox doesn't outlive the page it was made for.
        for (std::string_view key :
             {"Contents", "Resources", "MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox", "Rotate"}) {
            if (const Object* v = own.get(key)) {
                d.set(key, *v);
            } else if (const Object* w = inherited.get(key)) {
                d.set(key, *w);
            } else {
                d.remove(key);
            }
        }
        if (auto r = doc.set_existing(target.num, target.generation, std::move(copy)); !r) {
            return std::unexpected(OrganizeError(r.error()));
        }
    }
    // The imported pages sit at *count and up: one donor for a document of 3 pages is at index 3.
    // The targets now share their content objects, so delete_pages has to keep what is still
    // referred to.
    std::vector<std::uint64_t> added;
    for (std::uint64_t i = 0; i < imported->size(); ++i) added.push_back(*count + i);
    return delete_pages(doc, added);
}

}  // namespace dovel_organize
