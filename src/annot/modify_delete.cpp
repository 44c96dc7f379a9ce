// Deleting a comment with everything that hangs off it (pop-ups, replies,
// replies to replies, state replies, its text-replacement partner), the
// relations that decide what goes with what, and creating text
// replacements.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "annot/create.h"
#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"

namespace dovel_annot::modify {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

bool has_name(const Dict& d, std::string_view key, std::string_view value) {
    const Object* v = d.get(key);
    return v && v->is_name(value);
}

// The direct dictionary of an entry's object (a reference is loaded, a
// direct value taken as it is).
const Dict* entry_dict(const Document& doc, const Object& entry, dovel_cos::document::SharedObject& held) {
    // The returned pointer reaches into the object that `held` keeps alive, so the caller must
    // keep `held` for as long as it uses the dictionary.
    held = doc.resolve(entry);
    return lookup::dict_of(held.get());
}

}  // namespace

// True for a group member that is deleted on its own, without the rest of its group. The two
// halves of a text replacement are the exception and give false, as do plain replies, which lack
// /RT Group. hangs_off relies on this to decide whether /IRT ties a comment to its target's
// deletion.
bool own_deletion(const Document& doc, const Dict& annot) {
    if (!has_name(annot, "RT", "Group")) return false;
    const auto irt = annot.reference("IRT");
    if (!irt) return false;
    if (has_name(annot, "IT", "StrikeOutTextEdit")) return false;
    // The pair may also be linked the other way round, with the caret pointing at the strike-out,
    // so the caret's target has to be loaded to tell a replacement from an ordinary group.
    if (has_name(annot, "Subtype", "Caret")) {
        auto target = doc.get(irt->num, irt->generation);
        const Dict* t = lookup::dict_of(target.get());
        return !(t && has_name(*t, "IT", "StrikeOutTextEdit"));
    }
    return true;
}

// The caret that a strike-out belongs to, when the two form a text replacement linked from
// strike-out to caret. Any other entry, or a link to something that is not a caret, gives nullopt.
std::optional<ObjRef> replaced_by(const Document& doc, const Object& entry) {
    dovel_cos::document::SharedObject held;
    const Dict* d = entry_dict(doc, entry, held);
    if (!d) return std::nullopt;
    if (!has_name(*d, "Subtype", "StrikeOut") || !has_name(*d, "IT", "StrikeOutTextEdit") ||
        !has_name(*d, "RT", "Group")) {
        return std::nullopt;
    }
    const auto irt = d->reference("IRT");
    if (!irt) return std::nullopt;
    if (lookup::annot_dict(doc, *irt).name("Subtype") != "Caret") return std::nullopt;
    return irt;
}

// The references a deletion starts from. A direct entry has no object number that others could
// point at, so its pop-up's reference stands in for it. For a strike-out the caret is added too,
// so that neither half of a replacement is left behind.
std::vector<ObjRef> seed(const Document& doc, const Object& entry) {
    std::vector<ObjRef> out;
    if (auto ref = entry.as_ref()) {
        out.push_back(*ref);
    } else if (const Dict* d = lookup::dict_of(&entry)) {
        if (auto popup = d->reference("Popup")) out.push_back(*popup);
    }
    if (auto caret = replaced_by(doc, entry)) out.push_back(*caret);
    return out;
}

// The /IRT and /Parent targets whose deletion takes this annotation along. The /IRT is dropped for
// a member that own_deletion lets stand alone, so such a member survives its group's head.
std::pair<std::optional<ObjRef>, std::optional<ObjRef>> hangs_off(const Document& doc, const Dict& annot) {
    std::optional<ObjRef> irt = annot.reference("IRT");
    if (irt && own_deletion(doc, annot)) irt.reset();
    return {irt, annot.reference("Parent")};
}

// A reference is looked up in the set itself, while a direct entry, which cannot be in the set, is
// judged by what it hangs off. A direct entry chosen for deletion is therefore not matched by
// itself, and callers have to handle its index separately.
bool goes_with(const Document& doc, const Object& entry, const RefSet& set) {
    if (auto ref = entry.as_ref()) return set.contains(*ref);
    const Dict* d = lookup::dict_of(&entry);
    if (!d) return false;
    const auto [irt, parent] = hangs_off(doc, *d);
    return (irt && set.contains(*irt)) || (parent && set.contains(*parent));
}

// Everything reachable from the seeds. With caret 10, strike-out 11 (in a replacement with 10) and
// reply 12 to 11, `under` holds 10 → 11 and 11 → 12, so seed 10 yields {10, 11, 12}. The set may
// also hold objects that are not entries of the page, such as a pop-up named only by its comment.
RefSet with_replies_and_popups(const Document& doc, std::span<const Object> entries, std::span<const ObjRef> seeds) {
    // Every entry recorded under the IRT and Parent targets it hangs off, in
    // page order.
    std::unordered_map<ObjRef, std::vector<ObjRef>> under;
    for (const Object& entry : entries) {
        dovel_cos::document::SharedObject held;
        const Dict* d = entry_dict(doc, entry, held);
        if (!d) continue;
        std::optional<ObjRef> identity = entry.as_ref();
        // As in seed, a direct entry is known by its pop-up. Without one it cannot be recorded
        // here, though goes_with can still match it.
        if (!identity) identity = d->reference("Popup");
        if (!identity) continue;
        const auto [irt, parent] = hangs_off(doc, *d);
        if (irt) under[*irt].push_back(*identity);
        if (parent) under[*parent].push_back(*identity);
    }
    RefSet out;
    std::vector<ObjRef> work(seeds.begin(), seeds.end());
    while (!work.empty()) {
        const ObjRef at = work.back();
        work.pop_back();
        // Each object is expanded once. This is what ends the loop when comments refer to each
        // other in a circle, or a pop-up and its comment name one another.
        if (!out.insert(at).second) continue;
        if (auto found = under.find(at); found != under.end()) {
            work.insert(work.end(), found->second.begin(), found->second.end());
        }
        auto held = doc.get(at.num, at.generation);
        if (const Dict* d = lookup::dict_of(held.get())) {
            if (auto popup = d->reference("Popup")) work.push_back(*popup);
        }
    }
    return out;
}

// Cuts the /IRT of group members that stay on the page while their target goes, so that they do
// not point at a deleted comment. Direct entries are changed in the returned list, referenced ones
// in the document.
std::expected<std::vector<Object>, AnnotError> release_members(Document& doc, std::vector<Object> staying,
                                                               const RefSet& set) {
    const auto member = [&](const Dict& d) {
        const auto irt = d.reference("IRT");
        return has_name(d, "RT", "Group") && irt && set.contains(*irt);
    };
    for (Object& entry : staying) {
        if (Dict* direct = entry.as_dict_mut()) {
            if (member(*direct)) direct->remove("IRT");
            continue;
        }
        if (auto* s = entry.as_stream_mut()) {
            if (member(s->dict)) s->dict.remove("IRT");
            continue;
        }
        const auto ref = entry.as_ref();
        if (!ref) continue;
        auto held = doc.get(ref->num, ref->generation);
        const Dict* d = lookup::dict_of(held.get());
        if (!d || !member(*d)) continue;
        // The loaded object is shared, so the edit is made on a copy that is then stored under the
        // same number and generation.
        Object copy = *held;
        Dict* c = copy.as_dict_mut();
        // A dictionary was found above, so a value that is not itself a dictionary is taken to be
        // a stream carrying one.
        if (!c) c = &copy.as_stream_mut()->dict;
        c->remove("IRT");
        if (auto stored = doc.set_existing(ref->num, ref->generation, std::move(copy)); !stored) {
            return std::unexpected(AnnotError(stored.error()));
        }
    }
    return staying;
}

namespace {

struct PageEntries {
    ObjRef page;
    std::vector<Object> items;
};

// Both numbers count from zero and are checked here, so callers may index `items` with `index`
// directly.
std::expected<PageEntries, AnnotError> page_entries(const Document& doc, std::uint64_t page, std::uint64_t index) {
    auto pages = lookup::page_refs(doc);
    if (!pages) return std::unexpected(pages.error());
    if (page >= pages->size()) return std::unexpected(AnnotError::NoPage{page});
    PageEntries out{(*pages)[page], lookup::annots(doc, (*pages)[page])};
    if (index >= out.items.size()) return std::unexpected(AnnotError::NoComment{page, index});
    return out;
}

// The Locked bit of a resolved /F: an integer, or a real with no fraction.
bool locked_flag(const Document& doc, const Dict& d) {
    const Object* f = d.get("F");
    if (!f) return false;
    auto v = doc.resolve(*f);
    if (!v) return false;
    std::optional<std::int64_t> bits;
    if (v->kind() == Object::Kind::Integer) {
        bits = v->as_int();
    } else if (v->kind() == Object::Kind::Real) {
        const auto r = v->as_f64();
        // A real such as 4.0 is accepted; 4.5 or an infinity leaves `bits` empty, which reads as
        // not locked.
        if (r && std::isfinite(*r) && std::trunc(*r) == *r) bits = v->as_int();
    }
    return bits && (*bits & kLocked);
}

}  // namespace

// Finds which entry a deletion really has to start from and refuses it if something that would go
// along is locked. It changes nothing in the document. The result differs from `index` when the
// chosen comment is the dependent half of a text replacement.
std::expected<std::uint64_t, AnnotError> deleted_index(const Document& doc, std::uint64_t page, std::uint64_t index) {
    auto found = page_entries(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const auto& items = found->items;
    const Object& chosen = items[index];
    dovel_cos::document::SharedObject held;
    if (auto ref = chosen.as_ref()) {
        const ObjRef end = info::final_ref(doc, *ref);
        held = doc.get(end.num, end.generation);
    } else {
        held = doc.resolve(chosen);
    }
    const Dict* d = lookup::dict_of(held.get());
    const auto subtype = d ? d->name("Subtype") : std::nullopt;
    // A subtype can only have been read from an existing dictionary, so `d` is not null past this
    // point.
    if (!subtype || !info::is_comment_subtype(*subtype)) return std::unexpected(AnnotError::NoComment{page, index});
    if (auto ref = chosen.as_ref(); ref && (flags(doc, *ref) & kLocked)) {
        return std::unexpected(AnnotError::invalid("the comment is locked"));
    }
    std::uint64_t target = index;
    bool redirected = false;
    // With the caret at 0 and its strike-out at 1, choosing 1 moves the target to 0, so the pair
    // is deleted from its head. If the head is not among this page's entries, the target stays as
    // chosen.
    if (const auto irt = d->reference("IRT"); irt && has_name(*d, "RT", "Group") && !own_deletion(doc, *d)) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].as_ref() == irt) {
                target = i;
                redirected = true;
                break;
            }
        }
    }
    const auto seeds = seed(doc, items[target]);
    const RefSet set = with_replies_and_popups(doc, items, seeds);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The chosen comment is passed over, but after a redirect the target is a different
        // comment, whose lock must count as well.
        if (i == target && !redirected) continue;
        if (!goes_with(doc, items[i], set)) continue;
        dovel_cos::document::SharedObject other_held;
        const Dict* other = entry_dict(doc, items[i], other_held);
        // A locked pop-up does not hold up the deletion of its comment.
        if (!other || has_name(*other, "Subtype", "Popup")) continue;
        if (!locked_flag(doc, *other)) continue;
        const bool group = info::is_group_subordinate(*other) || (redirected && i == target);
        return std::unexpected(
            AnnotError::invalid(group ? "a comment in its group is locked" : "a reply to it is locked"));
    }
    return target;
}

// Takes the entry and all that goes with it off the page. Locks and subtypes are not looked at
// here; delete_annotation gets its index from deleted_index, which does that first.
std::expected<void, AnnotError> lift_annotation(Document& doc, std::uint64_t page, std::uint64_t index) {
    auto found = page_entries(doc, page, index);
    if (!found) return std::unexpected(found.error());
    auto& items = found->items;
    const auto seeds = seed(doc, items[index]);
    const RefSet set = with_replies_and_popups(doc, items, seeds);
    std::vector<Object> staying;
    staying.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The index test is needed for a direct entry, which goes_with does not match by itself.
        // The set is complete before this loop starts moving entries out of `items`.
        if (i == index || goes_with(doc, items[i], set)) continue;
        staying.push_back(std::move(items[i]));
    }
    // Links are cut before the page's list is written, so a failure here leaves that list as it
    // was.
    auto released = release_members(doc, std::move(staying), set);
    if (!released) return std::unexpected(released.error());
    return lookup::set_annots(doc, found->page, *released);
}

std::expected<void, AnnotError> delete_annotation(Document& doc, std::uint64_t page, std::uint64_t index) {
    auto target = deleted_index(doc, page, index);
    if (!target) return std::unexpected(target.error());
    if (auto lifted = lift_annotation(doc, page, *target); !lifted) return lifted;
    auto pages = lookup::page_refs(doc);
    if (!pages) return std::unexpected(pages.error());
    const ObjRef page_ref = (*pages)[page];
    return lookup::change_annots(doc, page_ref, lookup::annots(doc, page_ref));
}

// A square of side s centred on the quad's right edge, with six tenths of it below the bottom. For
// a right edge at 100, a bottom at 50 and s = 10 it is {95, 44, 105, 54}.
types::Rect caret_rect(const types::Quad& q) {
    const double x = std::max({q[0], q[2], q[4], q[6]});
    const double lo = std::min({q[1], q[3], q[5], q[7]});
    const double hi = std::max({q[1], q[3], q[5], q[7]});
    const double s = std::clamp((hi - lo) * kCaretShare, kMinCaret, kMaxCaret);
    return {x - s / 2, lo - 0.6 * s, x + s / 2, lo + 0.4 * s};
}

// Adds a strike-out and a caret as separate comments, then links them into one replacement. The
// caret is the head and carries the new text, and its index is returned.
std::expected<std::uint64_t, AnnotError> add_text_replacement(Document& doc, const TextReplacement& r) {
    if (r.quads.empty()) return std::unexpected(AnnotError::invalid("select the text to replace first"));
    types::NewAnnotation strike{r.page, types::Shape::Markup{r.quads, types::MarkupKind::StrikeOut}, "", r.author,
                                r.strike_style};
    auto strike_index = create::add_annotation(doc, strike, r.strike_meta);
    if (!strike_index) return std::unexpected(strike_index.error());
    // A selection over several lines has several quads; the caret goes at the end of the last one.
    const types::Rect box = caret_rect(r.quads.back());
    types::NewAnnotation caret{r.page, types::Shape::Caret{{types::Point{box[0], box[1]}, types::Point{box[2], box[3]}}},
                               r.text, r.author, r.caret_style};
    auto caret_index = create::add_annotation(doc, caret, r.caret_meta);
    if (!caret_index) return std::unexpected(caret_index.error());
    auto pages = lookup::page_refs(doc);
    if (!pages) return std::unexpected(pages.error());
    const auto items = lookup::annots(doc, (*pages)[r.page]);
    // The link is written as a reference, so both new entries must be references in the page's
    // list.
    const auto strike_ref = *strike_index < items.size() ? items[*strike_index].as_ref() : std::nullopt;
    const auto caret_ref = *caret_index < items.size() ? items[*caret_index].as_ref() : std::nullopt;
    if (!strike_ref || !caret_ref) return std::unexpected(AnnotError::NoComment{r.page, *caret_index});
    if (auto s = edit_step(doc, *caret_ref, [](Dict& d) {
            d.set("IT", Object::name("Replace"));
            d.set("Subj", Object(dovel_cos::object::PdfString::text("Replace Text")));
        });
        !s) {
        return std::unexpected(s.error());
    }
    // /IT, /IRT and /RT together are what replaced_by and own_deletion look for; without any one
    // of them the two halves would no longer be deleted as a pair.
    if (auto s = edit_step(doc, *strike_ref, [&](Dict& d) {
            d.set("IT", Object::name("StrikeOutTextEdit"));
            d.set("IRT", Object(*caret_ref));
            d.set("RT", Object::name("Group"));
            d.remove("Contents");
        });
        !s) {
        return std::unexpected(s.error());
    }
    return *caret_index;
}

}  // namespace dovel_annot::modify
