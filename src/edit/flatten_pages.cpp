// Flattening the listed pages: the refusal checked before anything changes,
// the decision for every annotation, the placements and the page's new
// resources, the removal of pop-ups and replies with what they belong to,
// the page's new /Annots, and the pruning of the form's field tree.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "cos/document/document.h"
#include "edit/flatten.h"
#include "edit/marks.h"
#include "edit/place.h"
#include "fonts/undrawn.h"
#include "model/document_source.h"

namespace dovel_edit::flatten {

namespace {

using dovel_cos::CosError;
using dovel_cos::object::Array;

// The result points into o, so the caller must keep the resolved object in a variable for as long
// as it uses the dictionary. Null means o is neither a dictionary nor a stream.
const Dict* fl_dict(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// /Subtype is read as it stands and not resolved, so an annotation whose /Subtype is a reference
// counts as a comment here.
bool fl_is_widget(const Dict& d) {
    const Object* s = d.get("Subtype");
    return s && s->is_name("Widget");
}

// Gives the object's own reference without following it. An annotation listed as a direct
// dictionary has none, which is why the callers track such entries by their position in /Annots
// instead.
std::optional<ObjRef> fl_indirect(const Object& o) {
    if (o.kind() != Object::Kind::Reference) return std::nullopt;
    return o.as_ref();
}

// The resolved /Annots array copied, or an empty list.
Array fl_annots_of(const Document& doc, const Dict& page) {
    const Object* a = page.get("Annots");
    if (!a) return {};
    auto r = doc.resolve(*a);
    if (const auto* arr = r->as_array()) return *arr;
    return {};
}

// A resolved Dictionary or Stream dictionary copied, or an empty one.
Dict fl_dict_or_empty(const Document& doc, const Object* value) {
    if (!value) return {};
    return doc.dict(*value).value_or(Dict{});
}

unsigned fl_rotation_of(const Document& doc, const Dict& page) {
    const Object* r = page.get("Rotate");
    if (!r) return 0;
    auto v = doc.resolve(*r);
    std::int64_t deg = 0;
    if (v->kind() == Object::Kind::Integer) {
        deg = *v->as_int();
    } else if (v->kind() == Object::Kind::Real) {
        const double d = *v->as_f64();
        // The bound lies just under 2^63 (about 9.22e18), so the cast to a 64-bit integer below
        // stays defined. NaN and the infinities are turned away first.
        if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.2e18) return 0;
        deg = static_cast<std::int64_t>(d);
    } else {
        return 0;
    }
    // The remainder takes the sign of deg, so negative turns need one more full turn: -270 gives
    // -270, then 90.
    std::int64_t m = deg % 360;
    if (m < 0) m += 360;
    return static_cast<unsigned>(m);
}

// Replaces the stored page object's entry (or removes it).
std::expected<void, EditError> fl_store_entry(Document& doc, ObjRef page, std::string_view key,
                                                std::optional<Object> value) {
    // The copy starts from the object as stored now, not from a Page read earlier, so entries
    // written to the same object in between survive. An empty value means the key is removed.
    auto stored = doc.get(page.num, page.generation);
    Object copy = *stored;
    Dict* d = copy.as_dict_mut();
    if (!d)
        if (auto* s = copy.as_stream_mut()) d = &s->dict;
    if (!d) return std::unexpected(EditError(CosError::not_dictionary(page)));
    if (value)
        d->set(key, std::move(*value));
    else
        d->remove(key);
    if (auto r = doc.set_existing(page.num, page.generation, std::move(copy)); !r)
        return std::unexpected(EditError(r.error()));
    return {};
}

// What is gathered for one page before it is written. The operators in content use names from
// new_xobjects and new_properties, so these have to reach the page's resources together with it.
// Indirect annotations are tracked by reference and direct ones by position in entries, so entries
// must keep its order and length.
struct FlattenPage {
    Page page;
    Array entries;
    std::optional<Dict> props;  // none: unusable
    // Annotations that must stay on the page as they are. The main loop adds those it finds can't
    // carry their optional content over.
    Retained retained;
    Dict existing_xobjects;
    std::string content;
    Dict new_xobjects;
    Dict new_properties;
    // The counters run on across the page's annotations, so a name that was tried once is not
    // tried again.
    std::uint32_t xobject_counter = 0;
    std::uint64_t properties_counter = 0;
    RefSet removed_refs;
    std::unordered_set<std::size_t> removed_positions;
    // Annotations left alone because they have no appearance to paint. fl_page_removal doesn't let
    // them follow a removed parent.
    RefSet skipped_refs;
    unsigned rotation = 0;
};

// Viewers paint an annotation's appearance stream whatever its /Subtype,
// but a stream painted with "Do" must say it is a Form: one that doesn't
// gets /Subtype /Form (and /Type /XObject) so that the flattened page still
// shows it.
void fl_mark_as_form(Document& doc, ObjRef ap) {
    // An appearance that already says it is a Form, with /Type absent or right, is left unwritten,
    // so the object is not counted as changed for nothing.
    auto stored = doc.get(ap.num, ap.generation);
    const auto* s = stored->as_stream();
    if (!s) return;
    const Object* subtype = s->dict.get("Subtype");
    const Object* type = s->dict.get("Type");
    if (subtype && subtype->is_name("Form") && (!type || type->is_name("XObject"))) return;
    Object changed = *stored;
    auto& d = changed.as_stream_mut()->dict;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    (void)doc.set_existing(ap.num, ap.generation, std::move(changed));
}

// Appends the placement of one annotation; false when it can't be placed.
bool fl_place_one(Document& doc, const Dict& annot, std::int64_t annot_flags, FlattenPage& w) {
    // The placement is worked out before anything is appended, so a false return leaves content,
    // the new names and the counters as they were.
    auto m = placement(doc, annot, annot_flags, w.rotation);
    if (!m) return false;
    // The dereference relies on the caller having found an appearance for this annotation;
    // flatten_in asks for it just before the call.
    const ObjRef ap = *appearance(doc, annot);
    fl_mark_as_form(doc, ap);
    const Object* oc = annot.get("OC");
    if (oc) {
        // The name must be free both in the page's own /Properties and among those added for
        // earlier annotations. With DVFlOC0 taken on the page, the first annotation with a layer
        // gets DVFlOC1.
        std::string name;
        for (;;) {
            name = fmt::format("{}{}", kPropertiesPrefix, w.properties_counter++);
            const bool taken = (w.props && w.props->contains(name)) || w.new_properties.contains(name);
            if (!taken) break;
        }
        // The marked section ties the painted form to the annotation's layer, so it is still shown
        // and hidden with that layer. The EMC below must close it before the next annotation is
        // appended.
        w.content += fmt::format("/OC /{} BDC\n", name);
        w.new_properties.set(name, *oc);
    }
    std::string name;
    for (;;) {
        name = fmt::format("{}{}", kXObjectPrefix, w.xobject_counter++);
        if (!w.existing_xobjects.contains(name) && !w.new_xobjects.contains(name)) break;
    }
    namespace mk = dovel_edit::marks;
    // The q and Q pair keeps this matrix from moving whatever is painted after it.
    w.content += fmt::format("q {} {} {} {} {} {} cm /{} Do Q\n", mk::n((*m)[0]), mk::n((*m)[1]), mk::n((*m)[2]),
                             mk::n((*m)[3]), mk::n((*m)[4]), mk::n((*m)[5]), name);
    if (oc) w.content += "EMC\n";
    w.new_xobjects.set(name, Object(ap));
    return true;
}

// Builds the new resources from copies and stores them as a direct dictionary in the page, so a
// /Resources, /XObject or /Properties object that other pages share stays as it is. Old entries
// are kept, since the new names were chosen to avoid them.
std::expected<void, EditError> fl_write_resources(Document& doc, FlattenPage& w) {
    Dict resources = fl_dict_or_empty(doc, w.page.dict.get("Resources"));
    Dict xobjects = fl_dict_or_empty(doc, resources.get("XObject"));
    for (const auto& [name, value] : w.new_xobjects.iter()) xobjects.set(name, value);
    resources.set("XObject", Object(std::move(xobjects)));
    if (!w.new_properties.empty()) {
        Dict props = w.props.value_or(Dict{});
        for (const auto& [name, value] : w.new_properties.iter()) props.set(name, value);
        resources.set("Properties", Object(std::move(props)));
    }
    return fl_store_entry(doc, w.page.reference, "Resources", Object(std::move(resources)));
}

// Extends the removal to pop-ups and replies and gives the new /Annots list.
Array fl_page_removal(const Document& doc, FlattenPage& w) {
    // Maps an annotation to the indirect entries that go when it goes. A direct entry has no
    // reference, so it can't be anyone's parent and is noted apart with its position.
    std::unordered_map<ObjRef, std::vector<ObjRef>, RefHash> children;
    std::vector<std::pair<ObjRef, std::size_t>> direct_dependants;
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
        const Object& entry = w.entries[i];
        const auto ref = fl_indirect(entry);
        // Skipped and retained entries are not recorded as dependants. They stay although their
        // parent leaves, and the walk doesn't pass through them to their own replies.
        if (ref && w.skipped_refs.contains(*ref)) continue;
        if (w.retained.contains(i, entry)) continue;
        auto resolved = doc.resolve(entry);
        const Dict* d = fl_dict(*resolved);
        if (!d) continue;
        std::optional<ObjRef> parents[2];
        // Only a pop-up's /Parent names an annotation. A widget's /Parent is its form field and
        // must not be taken as one.
        if (const Object* p = d->get("Parent"); p && p->kind() == Object::Kind::Reference) {
            const Object* s = d->get("Subtype");
            if (s && s->is_name("Popup")) parents[0] = p->as_ref();
        }
        if (const Object* irt = d->get("IRT"); irt && irt->kind() == Object::Kind::Reference && is_reply(doc, *d))
            parents[1] = irt->as_ref();
        for (const auto& parent : parents) {
            if (!parent) continue;
            if (ref)
                children[*parent].push_back(*ref);
            else
                direct_dependants.emplace_back(*parent, i);
        }
    }
    // Walks from the removed annotations to what hangs on them, to any depth: with 10 removed, its
    // reply 12 goes, then 13, which answers 12. A reference is queued only when it is new in the
    // set, so replies that answer each other end the walk.
    std::vector<ObjRef> work(w.removed_refs.begin(), w.removed_refs.end());
    while (!work.empty()) {
        const ObjRef taken = work.back();
        work.pop_back();
        auto it = children.find(taken);
        if (it == children.end()) continue;
        for (const ObjRef& child : it->second)
            if (w.removed_refs.insert(child).second) work.push_back(child);
    }
    // Direct entries are settled last, when the set of removed references is complete.
    for (const auto& [parent, i] : direct_dependants)
        if (w.removed_refs.contains(parent)) w.removed_positions.insert(i);
    Array kept;
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
        if (w.removed_positions.contains(i)) continue;
        if (auto ref = fl_indirect(w.entries[i]); ref && w.removed_refs.contains(*ref)) continue;
        kept.push_back(w.entries[i]);
    }
    return kept;
}

// An indirect /Annots array is rewritten in place, unless another page
// lists the same array: then this page gets a direct array of its own, so
// the other page keeps the annotations it still has to flatten or show.
std::expected<void, EditError> fl_write_annots(Document& doc, const Page& page, Array list, const RefSet& shared) {
    // The page is read again because its resources and contents may have been stored since page
    // was taken.
    const Page now = refreshed(doc, page);
    if (const Object* a = now.dict.get("Annots"); a && a->kind() == Object::Kind::Reference) {
        const ObjRef r = *a->as_ref();
        if (!shared.contains(r) && doc.get(r.num, r.generation)->as_array()) {
            doc.set(r.num, r.generation, Object(std::move(list)));
            return {};
        }
    }
    // With nothing left the key is dropped from the page. An indirect array rewritten above stays
    // in place even when it is empty.
    if (list.empty()) return fl_store_entry(doc, page.reference, "Annots", std::nullopt);
    return fl_store_entry(doc, page.reference, "Annots", Object(std::move(list)));
}

// Runs after the pages have got their new /Annots, because it reads them again to learn which
// widgets are still listed. Fields lose the widgets in flattened; when fields were flattened on
// every page, terminal fields that no page lists go as well.
std::expected<void, EditError> fl_prune(Document& doc, std::span<const std::uint64_t> pages, std::uint8_t comments,
                                     bool fields, const RefSet& flattened) {
    const std::vector<Page> list = dovel_model::pages(doc);
    bool whole = comments != kFillSignOnly && fields;
    if (whole) {
        // Marking pages by index makes their order and repeats irrelevant: {1, 0, 1} covers a
        // document of two pages.
        std::vector<bool> seen(list.size(), false);
        for (std::uint64_t p : pages)
            if (p < seen.size()) seen[p] = true;
        whole = std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
    }
    // Without a flattened widget and without the whole document covered, no field can lose
    // anything.
    if (!whole && flattened.empty()) return {};
    std::optional<RefSet> live;
    if (whole) {
        live.emplace();
        for (const Page& p : list)
            for (const Object& e : fl_annots_of(doc, p.dict))
                if (auto r = fl_indirect(e)) live->insert(*r);
    }
    const auto root = doc.root();
    if (!root) return {};
    auto catalog_object = doc.get(root->num, root->generation);
    const Dict* catalog = fl_dict(*catalog_object);
    if (!catalog) return {};
    const Object* acroform = catalog->get("AcroForm");
    if (!acroform) return {};
    Dict form = fl_dict_or_empty(doc, acroform);
    Array fields_list;
    if (const Object* f = form.get("Fields")) {
        auto resolved = doc.resolve(*f);
        if (const auto* arr = resolved->as_array()) fields_list = *arr;
    }
    // One memo serves all the roots, so a field reached from two of them is decided once. That
    // holds because flattened and live don't change during the loop.
    prune_fields::Memo memo;
    Array kept;
    for (const Object& entry : fields_list) {
        if (auto r = fl_indirect(entry)) {
            if (prune_fields::keep(doc, *r, flattened, live ? &*live : nullptr, memo, 0).stays) kept.push_back(entry);
        } else {
            kept.push_back(entry);
        }
    }
    // Fields further down have already been stored by keep with their shorter /Kids, so nothing is
    // lost by leaving the form itself unwritten here.
    if (kept.size() == fields_list.size() && flattened.empty()) return {};
    form.set("Fields", Object(std::move(kept)));
    if (acroform->kind() == Object::Kind::Reference) {
        const ObjRef r = *acroform->as_ref();
        doc.set(r.num, r.generation, Object(std::move(form)));
        return {};
    }
    return fl_store_entry(doc, *root, "AcroForm", Object(std::move(form)));
}

}  // namespace

namespace prune_fields {

// Decides whether a field stays and shortens the /Kids of the fields below it on the way. stays
// tells the parent whether to keep the entry; cut says that the depth limit was met somewhere
// below, so the answer may be too lenient.
Keep keep(Document& doc, ObjRef field, const RefSet& removed, const RefSet* live, Memo& memo, unsigned depth) {
    if (removed.contains(field)) return {false, false};
    // Too deep to look further: the field stays rather than being dropped unseen.
    if (depth > kMaxFieldDepth) return {true, true};
    if (auto it = memo.find(field); it != memo.end()) {
        // An answer without a cut is final. One that was cut is reused only at the same depth or
        // deeper, where a new walk could see no further: cut at depth 10, it serves at 12, but at
        // 3 the field is walked again.
        if (!it->second.cut_depth) return {it->second.stays, false};
        if (depth >= *it->second.cut_depth) return {it->second.stays, true};
    }
    // A provisional answer, stored before the kids are visited. A /Kids cycle that comes back here
    // finds it and stops, and the field stays.
    memo[field] = Decision{true, std::nullopt};
    auto object = doc.get(field.num, field.generation);
    const Dict* d = fl_dict(*object);
    if (!d) return {true, false};
    std::optional<Array> kids;
    if (const Object* k = d->get("Kids")) {
        auto resolved = doc.resolve(*k);
        if (const auto* arr = resolved->as_array()) kids = *arr;
    }
    if (kids) {
        // kids is a copy, so the object can be let go before the recursion. d points into it and
        // must not be used from here on.
        object.reset();
        Array staying;
        bool cut = false;
        for (const Object& kid : *kids) {
            if (auto r = fl_indirect(kid)) {
                const Keep k = keep(doc, *r, removed, live, memo, depth + 1);
                cut = cut || k.cut;
                if (k.stays) staying.push_back(kid);
            } else {
                staying.push_back(kid);
            }
        }
        // An empty /Kids drops the field as well, but then nothing was shortened and the object is
        // not written.
        const bool stays = !staying.empty();
        if (staying.size() < kids->size()) {
            Object again = *doc.get(field.num, field.generation);
            Dict* target = again.as_dict_mut();
            if (!target)
                if (auto* s = again.as_stream_mut()) target = &s->dict;
            if (target) {
                target->set("Kids", Object(std::move(staying)));
                (void)doc.set_existing(field.num, field.generation, std::move(again));
            }
        }
        memo[field] = Decision{stays, cut ? std::optional<unsigned>(depth) : std::nullopt};
        return {stays, cut};
    }
    // A field without a /Kids array is terminal. Without a live set it stays, since it is not
    // among the removed ones.
    const bool stays = !live || live->contains(field);
    memo[field] = Decision{stays, std::nullopt};
    return {stays, false};
}

}  // namespace prune_fields

std::expected<std::uint64_t, EditError> flatten_in(Document& doc, std::span<const std::uint64_t> pages,
                                                   std::uint8_t comments, bool fields) {
    // The page list is read once, and all the indexes are checked before any work starts.
    const std::vector<Page> list = dovel_model::pages(doc);
    for (std::uint64_t p : pages)
        if (p >= list.size()) return std::unexpected(EditError::page(p));

    // Refuse before anything changes.
    for (std::uint64_t p : pages) {
        const Page& page = list[p];
        const Array entries = fl_annots_of(doc, page.dict);
        const bool usable = properties(doc, page.dict).has_value();
        const Retained retained = retained_annotations(doc, entries, usable);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // These tests mirror those of the painting loop below, so that only annotations about
            // to be painted can refuse the request. A change to one loop needs the same change in
            // the other.
            if (retained.contains(i, entries[i])) continue;
            auto resolved = doc.resolve(entries[i]);
            const Dict* d = fl_dict(*resolved);
            if (!d) continue;
            if ((flags(doc, *d) & kHiddenFlags) != 0) continue;
            if (!selected(doc, *d, comments, fields) || !transferable(doc, *d, usable) || is_reply(doc, *d)) continue;
            const bool widget = fl_is_widget(*d);
            std::optional<char32_t> c = dovel_fonts::undrawn_mark(*d);
            if (c) return std::unexpected(undrawn_refusal(widget, p, *c));
            // A comment without an appearance gets one drawn below, so its text is tested here,
            // before that drawing.
            if (!widget && !appearance(doc, *d)) {
                if (auto u = dovel_annot::appearance::undrawable_text(*d))
                    return std::unexpected(undrawn_refusal(false, p, u->character));
            }
        }
    }

    RefSet flattened_widgets;
    std::uint64_t painted = 0;
    RefSet shared_annots;
    {
        // Looks at every page, not just the requested ones, because a page that isn't flattened
        // must keep its annotations too. A second insert that fails marks the array as shared.
        RefSet seen;
        for (const Page& page : list)
            if (const Object* a = page.dict.get("Annots"); a && a->kind() == Object::Kind::Reference)
                if (!seen.insert(*a->as_ref()).second) shared_annots.insert(*a->as_ref());
    }
    for (std::uint64_t p : pages) {
        const Page& page = list[p];
        const Object* annots = page.dict.get("Annots");
        if (!annots || !doc.resolve(*annots)->as_array()) continue;
        FlattenPage w;
        w.page = page;
        w.entries = fl_annots_of(doc, page.dict);
        w.props = properties(doc, page.dict);
        const bool usable = w.props.has_value();
        w.retained = retained_annotations(doc, w.entries, usable);
        {
            const Object* res = page.dict.get("Resources");
            if (res) {
                auto r = doc.resolve(*res);
                if (const Dict* rd = fl_dict(*r))
                    if (const Object* x = rd->get("XObject")) {
                        auto xr = doc.resolve(*x);
                        if (const Dict* xd = fl_dict(*xr)) w.existing_xobjects = *xd;
                    }
            }
        }
        w.rotation = fl_rotation_of(doc, page.dict);

        // Missing comment appearances are drawn first.
        for (const Object& entry : w.entries) {
            // A drawn appearance is stored in the annotation's object, so direct entries can't get
            // one. When drawing fails, the loop below still finds no appearance and skips the
            // comment.
            auto ref = fl_indirect(entry);
            if (!ref || w.retained.refs.contains(*ref)) continue;
            auto resolved = doc.resolve(entry);
            static const Dict kEmpty;
            const Dict* found = fl_dict(*resolved);
            const Dict& d = found ? *found : kEmpty;
            if (fl_is_widget(d) || !selected(doc, d, comments, fields) || !transferable(doc, d, usable)) continue;
            if ((flags(doc, d) & kHiddenFlags) != 0 || is_reply(doc, d) || appearance(doc, d)) continue;
            (void)dovel_annot::draw::set_appearance(doc, *ref);
        }

        for (std::size_t i = 0; i < w.entries.size(); ++i) {
            const Object& entry = w.entries[i];
            // Resolved anew, so that the appearances just drawn are seen.
            auto resolved = doc.resolve(entry);
            const Dict* d = fl_dict(*resolved);
            if (!d) continue;
            const auto ref = fl_indirect(entry);
            // Adding the entry to the retained ones matters beyond this loop: fl_page_removal then
            // leaves it in place even if its parent goes.
            if (w.retained.contains(i, entry) || !transferable(doc, *d, usable)) {
                if (ref)
                    w.retained.refs.insert(*ref);
                else
                    w.retained.positions.insert(i);
                continue;
            }
            if (!selected(doc, *d, comments, fields)) continue;
            const std::int64_t f = flags(doc, *d);
            if ((f & kHiddenFlags) != 0) continue;
            // A reply is not painted. It leaves the page later if the annotation it answers does.
            if (is_reply(doc, *d)) continue;
            const bool widget = fl_is_widget(*d);
            // Only notes the removal; the new list is built once the page is decided. The field
            // tree names widgets by reference, so direct ones have nothing to record for it.
            auto remove = [&] {
                if (ref) {
                    w.removed_refs.insert(*ref);
                    if (widget) flattened_widgets.insert(*ref);
                } else {
                    w.removed_positions.insert(i);
                }
            };
            if (appearance(doc, *d)) {
                if (fl_place_one(doc, *d, f, w)) {
                    ++painted;
                    // A widget that can't be placed still goes, unpainted and uncounted. A comment
                    // in that state stays, so that its content isn't lost.
                    remove();
                } else if (widget) {
                    remove();
                }
                continue;
            }
            // A comment without a look, or a widget that holds a value but doesn't show it, stays
            // rather than vanishing silently. An empty widget without a look has nothing to lose
            // and is removed.
            if (!widget || field_has_value(doc, *d)) {
                if (ref) w.skipped_refs.insert(*ref);
                continue;
            }
            remove();
        }

        // Nothing leaves this page, so its objects stay unwritten.
        if (w.removed_refs.empty() && w.removed_positions.empty()) continue;
        Array kept = fl_page_removal(doc, w);
        if (!w.content.empty()) {
            // The resources go in first, and the page is read again so that the placement starts
            // from a page that already has them.
            if (auto r = fl_write_resources(doc, w); !r) return std::unexpected(r.error());
            const Page now = refreshed(doc, w.page);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.content.data());
            auto placed = place::place_tagged(doc, now, place::kFlattened,
                                              std::span<const std::uint8_t>(bytes, w.content.size()), false);
            if (!placed) return std::unexpected(placed.error());
        }
        if (auto r = fl_write_annots(doc, w.page, std::move(kept), shared_annots); !r) return std::unexpected(r.error());
    }

    if (auto r = fl_prune(doc, pages, comments, fields, flattened_widgets); !r) return std::unexpected(r.error());
    return painted;
}

// flatten_in can fail after it has changed some pages, so it works on a clone that replaces doc
// only on success. After an error doc is as it was.
std::expected<std::uint64_t, EditError> flatten_which(Document& doc, std::span<const std::uint64_t> pages,
                                                      std::uint8_t comments, bool fields) {
    Document copy = doc.clone();
    auto count = flatten_in(copy, pages, comments, fields);
    if (!count) return std::unexpected(count.error());
    doc = std::move(copy);
    return *count;
}

std::expected<std::uint64_t, EditError> flatten(Document& doc, std::span<const std::uint64_t> pages,
                                                std::uint8_t comments, bool fields) {
    return flatten_which(doc, pages, comments, fields);
}

// With fields off and this mode, no widget is flattened and fl_prune returns early, so the form's
// field tree stays as it is.
std::expected<std::uint64_t, EditError> flatten_fill_sign(Document& doc, std::span<const std::uint64_t> pages) {
    return flatten_which(doc, pages, kFillSignOnly, false);
}

}  // namespace dovel_edit::flatten
