/*
 * Takes the annotations under the redacted areas off the pages of a run, together with what hangs
 * on them: replies, popups, children, form fields and structure tags. A Run is built before the
 * document changes, page is then called for the pages, and finish completes the work across them.
 * The calls share the removed references, the fields to delete and the appearance objects of what
 * was removed. Because shares_appearances compares other pages with that last set, it belongs
 * after the removals.
 */
#include "redact/annots.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "forms/author/lifecycle.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "redact/tags.h"

namespace dovel_redact::annots {

namespace {

using dovel_cos::object::Array;

// One /Annots entry as the page step sees it.
struct Entry {
    // Written back unchanged when the entry is kept, so a reference stays a reference and a direct
    // dictionary stays direct.
    Object value;
    // Keeps the resolved object alive, because dict points into it.
    SharedObject held;
    const Dict* dict = nullptr;  // null when it resolves to no dictionary or stream
    std::optional<ObjRef> ref;
    std::optional<ObjRef> irt;
    std::optional<ObjRef> parent;
    std::optional<ObjRef> popup;
    std::optional<std::string> subtype;
    bool removed = false;  // a direct entry's flag
    bool stored_dict = false;  // a reference whose object itself is the dictionary or stream
};

// Reads an entry once into the form the removal steps use. For an entry that resolves to no
// dictionary just value, ref and held are filled, so callers test dict before relying on the rest.
Entry describe(const Document& doc, const Object& value) {
    Entry e;
    e.value = value;
    e.ref = value.as_ref();
    e.held = doc.resolve(value);
    e.dict = dict_of(e.held.get());
    if (!e.dict) return e;
    if (e.ref) {
        // Resolving may have followed a further reference. If 5 0 R holds 6 0 R and that is the
        // dictionary, dict is set but stored_dict stays false.
        auto stored = doc.get(e.ref->num, e.ref->generation);  // just read: from the cache
        e.stored_dict = dict_of(stored.get()) != nullptr;
    }
    e.irt = e.dict->reference("IRT");
    e.parent = e.dict->reference("Parent");
    e.popup = named_popup(doc, *e.dict);
    e.subtype = subtype(doc, *e.dict);
    return e;
}

bool is_widget(const Entry& e) { return e.subtype == "Widget"; }

// Both comparisons are strict, so rectangles that merely share an edge don't overlap: for x ranges
// 0 to 10 and 10 to 20 the test is 10 < 10. A rectangle without width or height overlaps nothing.
// Corners must be ordered, low before high.
bool overlap(const Rect& a, const Rect& r) {
    return std::max(a[0], r[0]) < std::min(a[2], r[2]) && std::max(a[1], r[1]) < std::min(a[3], r[3]);
}

// Returns a copy, so the caller's dictionary doesn't depend on the loaded object. A page that
// can't be loaded or is no dictionary gives none.
std::optional<Dict> page_dict(const Document& doc, ObjRef page) {
    auto loaded = doc.try_get_reference(page.num, page.generation);
    const Dict* d = loaded ? dict_of(loaded->get()) : nullptr;
    if (!d) return std::nullopt;
    return *d;
}

std::vector<Object> entries_of(const Document& doc, ObjRef page) {
    auto d = page_dict(doc, page);
    return d ? annots_of(doc, *d) : std::vector<Object>{};
}

}  // namespace

// The reference is returned only if its target really is a popup. Otherwise a /Popup key pointing
// at some other object would have that object treated as removed.
std::optional<ObjRef> named_popup(const Document& doc, const Dict& annotation) {
    const auto ref = annotation.reference("Popup");
    if (!ref) return std::nullopt;
    auto target = doc.get(ref->num, ref->generation);
    const Dict* d = dict_of(target.get());
    if (!d || subtype(doc, *d) != "Popup") return std::nullopt;
    return ref;
}

// Collects the references to /AP itself, to its N, R and D entries and to the states below those;
// << /N << /On 7 0 R /Off 8 0 R >> >> gives 7 and 8. An empty set means that there are none, while
// no value means more than kMaxAppearanceRefs, so the two must be told apart.
std::optional<RefSet> appearance_refs(const Document& doc, const Dict& annotation) {
    RefSet out;
    const Object* ap = annotation.get("AP");
    if (!ap) return out;
    // The size is tested after the insertion, so a reference that occurs twice counts once.
    const auto add = [&](ObjRef r) { out.insert(r); return out.size() <= kMaxAppearanceRefs; };
    if (auto r = ap->as_ref(); r && !add(*r)) return std::nullopt;
    auto resolved = doc.resolve(*ap);
    const Dict* d = dict_of(resolved.get());
    if (!d) return out;
    for (const char* key : {"N", "R", "D"}) {
        const Object* entry = d->get(key);
        if (!entry) continue;
        if (auto r = entry->as_ref(); r && !add(*r)) return std::nullopt;
        auto state = doc.resolve(*entry);
        const Dict* states = state ? state->as_dict() : nullptr;
        if (!states) continue;
        for (const auto& [name, value] : *states)
            if (auto r = value.as_ref(); r && !add(*r)) return std::nullopt;
    }
    return out;
}

// Direct entries have no reference and don't appear in the result.
RefSet listed_annotations(const Document& doc) {
    RefSet out;
    for (const auto& page : dovel_model::pages(doc))
        for (const Object& entry : annots_of(doc, page.dict))
            if (auto r = entry.as_ref()) out.insert(*r);
    return out;
}

RefSet listed_annotations(const Document& doc, std::span<const ObjRef> pages) {
    RefSet out;
    for (const ObjRef page : pages)
        for (const Object& entry : entries_of(doc, page))
            if (auto r = entry.as_ref()) out.insert(*r);
    return out;
}

// An empty list removes the key instead of storing an empty array. The entries are moved into the
// dictionary, so the caller's list is used up.
std::expected<void, RedactError> write_annots(Document& doc, ObjRef page, std::vector<Object> entries) {
    auto stored = doc.update_dict(page, [&](Dict& d) {
        if (entries.empty()) {
            d.remove("Annots");
        } else {
            d.set("Annots", Object(Array(std::move(entries))));
        }
    });
    if (!stored) return std::unexpected(RedactError(std::move(stored.error())));
    return {};
}

Run::Run(const Document& doc, std::vector<ObjRef> pages) : pages_(std::move(pages)) {
    // If a widget is listed under several fields, the first one keeps it.
    for (const auto& field : dovel_forms::read::enumerate(doc).fields)
        for (const auto& widget : field.widgets) field_of_widget_.try_emplace(widget.reference, field.reference);
    // Has to be taken before a page is edited: finish compares it with the list afterwards to find
    // what disappeared. It reads pages_, since the parameter has been moved from.
    listed_before_ = listed_annotations(doc, pages_);
}

// Adds the appearance objects of a removed annotation to the run's set. Once the limit is passed,
// overflow_ stays set, the set is emptied and later calls do nothing.
void Run::add_appearances(const Document& doc, const Dict& annotation) {
    if (overflow_) return;
    auto refs = appearance_refs(doc, annotation);
    if (refs) {
        for (const ObjRef r : *refs) {
            appearances_.insert(r);
            // Stops at the first reference over the limit, so the set doesn't grow further before
            // it is dropped.
            if (appearances_.size() > kMaxAppearanceRefs) break;
        }
    }
    if (!refs || appearances_.size() > kMaxAppearanceRefs) {
        overflow_ = true;
        appearances_.clear();
    }
}

// Removes from one page, in stages: entries under an area and the given marks, then replies to
// them, then popups and children. An entry with a reference is removed by that reference and a
// direct one by its flag. The appearances are gathered from the entries read at the start, before
// the shortened list is written.
std::expected<void, RedactError> Run::page(Document& doc, ObjRef page_ref, std::span<const Rect> areas,
                                           std::span<const ObjRef> marks, Applied& report) {
    std::vector<Entry> entries;
    for (const Object& value : entries_of(doc, page_ref)) entries.push_back(describe(doc, value));

    // The list keeps the order of removal and the set answers lookups. A reference listed twice on
    // the page enters the list once, and both entries then count as gone.
    std::vector<ObjRef> removal;
    RefSet in_removal;
    const auto remove = [&](Entry& e) {
        if (e.ref) {
            if (in_removal.insert(*e.ref).second) removal.push_back(*e.ref);
        } else {
            e.removed = true;
        }
    };
    const auto gone = [&](const Entry& e) { return e.ref ? in_removal.contains(*e.ref) : e.removed; };

    for (Entry& e : entries) {
        // Popups are not tested against the areas; they go with the annotation they belong to.
        if (!e.dict || e.subtype == "Popup") continue;
        if (e.subtype == "Redact") {
            // A redaction mark goes when it is one of the marks passed in. Others stay, even under
            // an area.
            if (e.ref && std::find(marks.begin(), marks.end(), *e.ref) != marks.end()) remove(e);
            continue;
        }
        const auto rect = rect_of(doc, e.dict->get("Rect"));
        if (!rect) continue;
        if (std::none_of(areas.begin(), areas.end(), [&](const Rect& a) { return overlap(a, *rect); })) continue;
        remove(e);
        if (is_widget(e)) {
            // The form's own listing decides which field a widget belongs to, and /Parent serves
            // when the listing doesn't know it. The set keeps a field with several widgets from
            // being queued twice. Widgets are not counted here, since delete_fields counts the
            // field.
            std::optional<ObjRef> field;
            if (e.ref)
                if (auto f = field_of_widget_.find(*e.ref); f != field_of_widget_.end()) field = f->second;
            if (!field) field = e.parent;
            if (field && field_set_.insert(*field).second) fields_.push_back(*field);
        } else {
            ++report.annotations_removed;
        }
    }

    // Replies: the first entry (in page order) that replies to a removed
    // reference goes next, until none is left.
    std::unordered_map<ObjRef, std::vector<std::size_t>> replies;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.dict && e.irt && !is_widget(e)) replies[*e.irt].push_back(i);
    }
    // With std::greater the smallest index comes out first. If the entry at 2 is removed and 0 and
    // 3 reply to it, 0 goes first; if 1 replies to 0, it is pushed then and goes before 3.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    const auto wake = [&](ObjRef target) {
        if (auto r = replies.find(target); r != replies.end())
            for (std::size_t i : r->second) ready.push(i);
    };
    for (const ObjRef r : removal) wake(r);
    while (!ready.empty()) {
        const std::size_t i = ready.top();
        ready.pop();
        Entry& e = entries[i];
        // An index can be queued again or be gone already. Skipping it prevents a second count and
        // ends chains of replies that lead back to themselves.
        if (gone(e)) continue;
        remove(e);
        ++report.annotations_removed;
        // A direct entry has no reference that a reply could name, so there is nothing to wake.
        if (e.ref) wake(*e.ref);
    }

    // Every removed reference is an entry's; its object is the one read.
    std::unordered_map<ObjRef, const Dict*> read;
    for (const Entry& e : entries)
        if (e.ref && e.stored_dict) read.emplace(*e.ref, e.dict);
    for (const ObjRef r : removal) {
        if (overflow_) break;
        if (auto it = read.find(r); it != read.end()) add_appearances(doc, *it->second);
    }
    for (const Entry& e : entries)
        if (!e.ref && e.removed && e.dict) add_appearances(doc, *e.dict);

    // A separate copy, because gone and the parent test below must go on seeing just the entries
    // removed so far. Popups and children are added to the copy and take effect when the list is
    // written.
    RefSet page_removed(in_removal);
    for (const Entry& e : entries)
        if (e.dict && gone(e) && e.popup) page_removed.insert(*e.popup);
    for (Entry& e : entries) {
        // Catches entries tied to a removed one through their own /Parent, such as a popup that
        // its owner doesn't name.
        if (!e.dict || !e.parent || !in_removal.contains(*e.parent)) continue;
        if (e.ref) {
            page_removed.insert(*e.ref);
        } else {
            e.removed = true;
        }
    }
    // Passes the removals on to sweep, which looks for what depends on them on the run's other
    // pages.
    removed_.insert(page_removed.begin(), page_removed.end());

    std::vector<Object> kept;
    for (const Entry& e : entries) {
        if (e.ref ? page_removed.contains(*e.ref) : e.removed) continue;
        kept.push_back(e.value);
    }
    return write_annots(doc, page_ref, std::move(kept));
}

// Repeats over the run's pages until a pass finds nothing new. One pass isn't enough: a reply on
// the first page may answer an annotation that is removed only later, on the third. It ends
// because a pass that asks for another has added a reference to removed_ or dropped a direct
// entry.
std::expected<void, RedactError> Run::sweep(Document& doc, Applied& report) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ObjRef page : pages_) {
            const auto values = entries_of(doc, page);
            std::vector<Object> kept;
            kept.reserve(values.size());
            for (const Object& value : values) {
                const Entry e = describe(doc, value);
                // An entry that is no dictionary can't be a reply or a child and is kept as it was
                // found.
                if (!e.dict) {
                    kept.push_back(value);
                    continue;
                }
                const bool listed = e.ref && removed_.contains(*e.ref);
                const bool reply = !is_widget(e) && e.irt && removed_.contains(*e.irt);
                const bool child = e.parent && removed_.contains(*e.parent);
                if (!listed && !reply && !child) {
                    kept.push_back(value);
                    continue;
                }
                add_appearances(doc, *e.dict);
                if (e.ref) {
                    // False when the reference was removed earlier, for instance when another page
                    // lists it too. The entry is still dropped here, but it is not counted again
                    // and needs no further pass.
                    if (removed_.insert(*e.ref).second) {
                        changed = true;
                        if (reply) ++report.annotations_removed;
                    }
                } else {
                    changed = true;
                    if (reply) ++report.annotations_removed;
                    // The popup of a direct entry can't name its owner by reference, so the child
                    // test would not find it; its own reference is added instead.
                    if (e.popup) removed_.insert(*e.popup);
                }
            }
            // A page that lost nothing is not written.
            if (kept.size() < values.size())
                if (auto w = write_annots(doc, page, std::move(kept)); !w) return w;
        }
    }
    return {};
}

// Deletes the queued fields one at a time, then takes direct entries that belong to them off the
// pages.
std::expected<void, RedactError> Run::delete_fields(Document& doc, Applied& report) {
    // The form is read once; a deletion that may change how another field
    // still to go is listed (it shares the deleted field's widgets, is one
    // of its ancestors, or either is found only through page annotations)
    // has it read again before the next one.
    std::optional<dovel_forms::read::Fields> listed;
    std::unordered_map<ObjRef, std::size_t> place;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
        if (!listed) {
            listed = dovel_forms::read::enumerate(doc);
            place.clear();
            // The first position wins if a reference is listed twice.
            for (std::size_t i = 0; i < listed->fields.size(); ++i) place.try_emplace(listed->fields[i].reference, i);
        }
        const auto& list = listed->fields;
        const auto at = place.find(fields_[k]);
        // A field that is no longer listed, such as one that went with an earlier deletion, is
        // passed over and not counted.
        if (at == place.end()) continue;
        // The adopted fields are the last ones in the list: with 5 fields and 2 adopted, positions
        // 3 and 4. The minimum keeps the unsigned subtraction from wrapping.
        const std::size_t first_adopted = list.size() - std::min(listed->adopted, list.size());
        const auto& found = list[at->second];
        RefSet touched;
        touched.insert(found.reference);
        for (const auto& w : found.widgets) touched.insert(w.reference);
        {
            std::optional<ObjRef> up = found.reference;
            // Climbs the /Parent chain and adds the ancestors to the touched objects. A reference
            // seen before ends the climb, so a chain that loops stops, and kMaxChain bounds its
            // length.
            for (std::size_t steps = 0; up && steps < dovel_forms::read::kMaxChain; ++steps) {
                auto o = doc.get(up->num, up->generation);
                const Dict* d = dict_of(o.get());
                up = d ? d->reference("Parent") : std::nullopt;
                if (!up || !touched.insert(*up).second) break;
            }
        }
        bool relist = at->second >= first_adopted;
        for (std::size_t later = k + 1; later < fields_.size() && !relist; ++later) {
            const auto other = place.find(fields_[later]);
            if (other == place.end()) continue;
            const auto& f = list[other->second];
            relist = other->second >= first_adopted || touched.contains(f.reference) ||
                     std::any_of(f.widgets.begin(), f.widgets.end(),
                                 [&](const auto& w) { return touched.contains(w.reference); });
        }
        // Copied before the listing may be dropped, because found refers into it.
        auto field = found;
        if (relist) listed.reset();
        if (auto deleted = dovel_forms::author::lifecycle::delete_found_field(doc, std::move(field)); !deleted)
            return std::unexpected(RedactError(std::move(deleted.error())));
        ++report.fields_removed;
    }
    if (fields_.empty()) return {};
    for (const ObjRef page : pages_) {
        const auto values = entries_of(doc, page);
        std::vector<Object> kept;
        for (const Object& value : values) {
            // Entries with a reference are left alone; here a direct dictionary goes when its
            // /Parent is one of the queued fields.
            const Dict* d = value.as_ref() ? nullptr : dict_of(&value);
            const auto parent = d ? d->reference("Parent") : std::nullopt;
            if (parent && field_set_.contains(*parent)) continue;
            kept.push_back(value);
        }
        if (kept.size() == values.size()) continue;
        // The count has to be taken before kept is moved into the page.
        report.annotations_removed += values.size() - kept.size();
        if (auto w = write_annots(doc, page, std::move(kept)); !w) return w;
    }
    return {};
}

// Completes the run after its pages are done. The order matters: the sweep and the field deletion
// still take annotations off the pages, so the tags are cleaned last, against the final lists.
std::expected<void, RedactError> Run::finish(Document& doc, Applied& report) {
    if (auto s = sweep(doc, report); !s) return s;
    if (auto f = delete_fields(doc, report); !f) return f;
    const RefSet now = listed_annotations(doc, pages_);
    std::unordered_set<ObjRef> left;
    // What was listed at the start and no longer is has left the run's pages: 5, 7 and 9 before
    // and 7 now gives 5 and 9. A reference that one of these pages still lists keeps its tags.
    for (const ObjRef r : listed_before_)
        if (!now.contains(r)) left.insert(r);
    if (left.empty()) return {};
    auto dropped = tags::drop_object_refs(doc, left);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    report.tags_cleaned += *dropped;
    return {};
}

// Tells whether a page outside the marked ones uses an appearance object of a removed annotation.
// The marks are positions in the document's page order, counted from 0.
bool Run::shares_appearances(const Document& doc, const std::unordered_set<std::size_t>& marked) const {
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (marked.contains(i)) continue;
        for (const Object& value : annots_of(doc, pages[i].dict)) {
            auto held = doc.resolve(value);
            const Dict* d = dict_of(held.get());
            if (!d) continue;
            auto refs = appearance_refs(doc, *d);
            // With too many references to compare, sharing can't be ruled out, so the answer is
            // yes.
            if (!refs) return true;
            for (const ObjRef r : *refs)
                if (appearances_.contains(r)) return true;
        }
    }
    return false;
}

}  // namespace dovel_redact::annots
