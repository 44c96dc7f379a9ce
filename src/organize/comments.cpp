/*
 * Merges the comments of a source PDF into a target PDF in a planning phase and a copying phase.
 * `import_comments` collects copies of the source dictionaries, drops replies whose chain does not
 * hold, then chooses target numbers for the rest before any content is copied. That order fills
 * the copier's `object_map` first, so a reply can be pointed at its parent's copy wherever the
 * parent is listed. One `PageAnnots` per affected page carries the growing /Annots list from
 * planning, through the pop-up steps, to the write-back near the end.
 */
#include "organize/comments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "organize/import/copy.h"
#include "organize/import/import.h"
#include "organize/pages.h"

namespace dovel_organize::comments {

namespace {

using dovel_cos::object::Array;
using Shared = std::shared_ptr<const Object>;

// Matched exactly and with case, so /text is no comment. Popup is absent on purpose of the flow:
// pop-ups travel by the separate steps 7 and 8. The array size must equal the number of names,
// since a spare slot would be an empty string and would match an empty /Subtype name.
constexpr std::array<std::string_view, 16> kCommentSubtypes = {
    "Text",      "FreeText", "Line",      "Square", "Circle", "Polygon", "PolyLine",       "Highlight",
    "Underline", "Squiggly", "StrikeOut", "Stamp",  "Caret",  "Ink",     "FileAttachment", "Sound"};

// The annotation flag that keeps a comment from being changed.
constexpr std::int64_t kLockedFlag = 128;

bool is_comment_subtype(std::string_view name) {
    return std::find(kCommentSubtypes.begin(), kCommentSubtypes.end(), name) != kCommentSubtypes.end();
}

// The result points into `o`, so the caller must keep the loaded object alive while it uses the
// dictionary. A stream is accepted through its own dictionary; other kinds give null.
const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// The /NM text of an annotation, read in `doc`; none when missing or not a
// string.
std::optional<std::string> name_text(const Document& doc, const Dict& d) {
    const Object* nm = d.get("NM");
    if (!nm) return std::nullopt;
    Shared resolved = doc.resolve(*nm);
    if (const auto* s = resolved->as_string()) return s->to_text();
    return std::nullopt;
}

// /Subtype resolved, copied out of the resolved value; none unless a name.
std::optional<std::string> subtype_of(const Document& doc, const Dict& d) {
    const Object* st = d.get("Subtype");
    if (!st) return std::nullopt;
    Shared resolved = doc.resolve(*st);
    if (auto n = resolved->as_name()) return std::string(*n);
    return std::nullopt;
}

// /F resolved as a 64-bit integer: an Integer, or a whole finite Real
// (saturated).
std::optional<std::int64_t> flags_of(const Document& doc, const Dict& d) {
    const Object* f = d.get("F");
    if (!f) return std::nullopt;
    Shared resolved = doc.resolve(*f);
    if (resolved->kind() == Object::Kind::Integer) return resolved->as_int();
    if (resolved->kind() != Object::Kind::Real) return std::nullopt;
    const double v = *resolved->as_f64();
    // Only whole numbers count as flags: 128.0 gives 128, while 128.5 gives none.
    if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
    // As a double this literal rounds up to 2^63, one above the largest 64-bit integer, so `>=`
    // catches every value that would not fit. Casting such a value would be undefined.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// A null result becomes a default Object, so callers may dereference without a test. An object
// that itself holds a reference comes back as that reference, not followed further; `irt_parent`
// needs this to count its steps.
Shared load(const Document& doc, ObjRef r) {
    Shared s = doc.get(r.num, r.generation);
    return s ? s : std::make_shared<const Object>();
}

struct Pair {
    ObjRef source;
    ObjRef target;
};

// Which references of the parent table have an anchored reply chain.
std::unordered_set<ObjRef> anchored_set(const std::unordered_map<ObjRef, Parent>& table) {
    std::unordered_map<ObjRef, bool> decided;
    decided.reserve(table.size());
    // Visits of the current walk are marked with its number, so no set is
    // emptied between walks.
    std::unordered_map<ObjRef, std::uint64_t> visit;
    visit.reserve(table.size());
    std::uint64_t walk_number = 0;
    std::vector<ObjRef> passed;
    for (const auto& entry : table) {
        ++walk_number;
        passed.clear();
        ObjRef cur = entry.first;
        bool decision = false;
        for (;;) {
            if (auto d = decided.find(cur); d != decided.end()) {
                decision = d->second;
                break;
            }
            auto [v, fresh] = visit.try_emplace(cur, walk_number);
            // A mark from an earlier walk is not a loop. It is found on a reference that is not in
            // the table, which stays undecided and can be reached by many walks.
            if (!fresh && v->second == walk_number) {
                // Comments that answer each other in a ring come in together, so neither the ring
                // nor the replies leading into it lose a parent.
                decision = true;  // the chain loops
                break;
            }
            v->second = walk_number;
            auto it = table.find(cur);
            if (it == table.end()) {
                decision = false;  // the parent is no incoming comment
                break;
            }
            // Pushed only after the table lookup, so a reference that is no incoming comment never
            // enters `decided`, and `contains` is false for it later.
            passed.push_back(cur);
            if (std::holds_alternative<NoParent>(it->second)) {
                decision = true;
                break;
            }
            if (std::holds_alternative<InvalidParent>(it->second)) {
                decision = false;
                break;
            }
            cur = std::get<ObjRef>(it->second);
        }
        for (ObjRef p : passed) decided.insert_or_assign(p, decision);
    }
    std::unordered_set<ObjRef> out;
    for (const auto& [ref, yes] : decided) {
        if (yes) out.insert(ref);
    }
    return out;
}

// Drops the replies whose chain is not anchored among the incoming comments.
void filter_replies(const Document& source, std::vector<std::vector<Incoming>>& lists) {
    std::vector<std::vector<Parent>> parents(lists.size());
    std::unordered_map<ObjRef, Parent> table;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        parents[i].reserve(lists[i].size());
        for (const Incoming& in : lists[i]) {
            parents[i].push_back(irt_parent(source, in.dict));
            // Only comments with a reference go into the table, since a direct entry has no number
            // that a reply could name. The direct entry itself is still judged below by its own
            // parent.
            if (const auto* r = std::get_if<ObjRef>(&in.entry)) table.try_emplace(*r, parents[i].back());
        }
    }
    const auto anchored = anchored_set(table);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        std::size_t k = 0;
        // `parents[i]` runs parallel to `lists[i]`, so `k` must advance once per element from the
        // front. It is captured by reference so that copies of the predicate share one count.
        std::erase_if(lists[i], [&](const Incoming&) {
            const Parent& p = parents[i][k++];
            if (std::holds_alternative<NoParent>(p)) return false;
            if (std::holds_alternative<InvalidParent>(p)) return true;
            // The question is whether the parent's chain holds, not the reply's own. A parent
            // missing from the table is not in the set either, so the reply goes.
            return !anchored.contains(std::get<ObjRef>(p));
        });
    }
}

// NoClash adds the comment with its name, unless an earlier one on the page used it. KeepBoth adds
// it without /NM, as the name belongs to an annotation that stays. Replace reuses the existing
// object's number.
enum class Decision { NoClash, KeepBoth, Replace };

// Steps 6.2 and 6.3: the target page's annotations as the merge starts.
PageAnnots plan_page(Document& target, ObjRef page) {
    PageAnnots rec;
    Shared loaded = load(target, page);
    if (const Dict* pd = dict_of(*loaded)) {
        if (const Object* a = pd->get("Annots")) {
            Shared arr = target.resolve(*a);
            if (const Array* list = arr->as_array()) rec.annots = *list;
        }
    }
    // Direct dictionaries become indirect objects first, because the indexes built below are keyed
    // by reference. Other direct elements, such as a stray number, stay in the list as they are.
    for (Object& el : rec.annots) {
        if (el.as_dict()) el = Object(ObjRef{target.add(std::move(el)), 0});
    }
    for (const Object& el : rec.annots) {
        auto r = el.as_ref();
        if (!r) continue;
        rec.present.insert(*r);
        Shared annot = load(target, *r);
        const Dict* d = dict_of(*annot);
        if (!d) continue;
        if (auto t = name_text(target, *d)) rec.by_name[*t].push_back(*r);
        // Indexed from the pop-up's side, so a pop-up is found even when its comment has no /Popup
        // pointing back.
        if (subtype_of(target, *d) == std::optional<std::string>("Popup")) {
            if (const Object* parent = d->get("Parent"); parent && parent->as_ref()) {
                rec.popups_of[*parent->as_ref()].push_back(*r);
            }
        }
    }
    return rec;
}

// Where the search of each name's existing annotations stands: the first
// one still on the page, and the first one on the page and not replaced.
// While a page is planned an annotation that leaves the page or is replaced
// never comes back, so both only move forward and many comments sharing
// one name cost linear work.
struct NameCursor {
    std::size_t present = 0;
    std::size_t free = 0;
};
using NameCursors = std::unordered_map<std::string, NameCursor>;

// Step 6.4.3: what an incoming comment named `name` does to this page.
Decision decide(const Document& target, const PageAnnots& rec, NameCursors& cursors, const std::string& name,
                ObjRef& existing) {
    auto it = rec.by_name.find(name);
    if (it == rec.by_name.end()) return Decision::NoClash;
    const std::vector<ObjRef>& refs = it->second;
    NameCursor& at = cursors[name];
    while (at.present < refs.size() && !rec.present.contains(refs[at.present])) ++at.present;
    // Everything that bore this name has left the page, so the name is free again.
    if (at.present == refs.size()) return Decision::NoClash;
    at.free = std::max(at.free, at.present);
    while (at.free < refs.size() &&
           (!rec.present.contains(refs[at.free]) || rec.replaced.contains(refs[at.free]))) {
        ++at.free;
    }
    // The remaining holders of the name were all replaced in this call; replacing one again would
    // lose a comment just imported.
    if (at.free == refs.size()) return Decision::KeepBoth;
    const ObjRef e = refs[at.free];
    Shared loaded = load(target, e);
    const Dict* d = dict_of(*loaded);
    if (!d) return Decision::NoClash;
    // Missing or unreadable flags count as 0, hence not locked. The mask tests one bit, so 132
    // (128 + 4) is locked too.
    const bool locked = (flags_of(target, *d).value_or(0) & kLockedFlag) != 0;
    auto subtype = subtype_of(target, *d);
    if (!subtype || !is_comment_subtype(*subtype)) return Decision::KeepBoth;
    // An annotation with /FT is also a form field, and taking over its object would destroy the
    // field.
    if (locked || d->contains("FT")) return Decision::KeepBoth;
    existing = e;
    return Decision::Replace;
}

// Takes the pop-ups of a replaced comment off the page.
void drop_popups(const Document& target, PageAnnots& rec, ObjRef e) {
    auto take = [&](ObjRef p) {
        if (rec.present.erase(p) != 0) rec.removed.insert(p);
    };
    Shared loaded = load(target, e);
    if (const Dict* d = dict_of(*loaded)) {
        if (const Object* p = d->get("Popup"); p && p->as_ref()) take(*p->as_ref());
    }
    if (auto it = rec.popups_of.find(e); it != rec.popups_of.end()) {
        for (ObjRef p : it->second) take(p);
    }
}

// A planned comment waiting for step 7. `pair` indexes both `pairs` and `records`.
struct Pending {
    std::size_t pair = 0;
    ObjRef target;
    Dict dict;
};

}  // namespace

void PageAnnots::push(ObjRef ref) {
    if (removed.erase(ref) != 0) {
        // Direct entries have no reference, so they compare unequal and keep their place.
        std::erase_if(annots, [&](const Object& o) { return o.as_ref() == ref; });
    }
    if (present.insert(ref).second) annots.emplace_back(ref);
}

Parent irt_parent(const Document& doc, const Dict& dict) {
    const Object* irt = dict.get("IRT");
    if (!irt || irt->is_null()) return NoParent{};
    auto r = irt->as_ref();
    if (!r) return InvalidParent{};
    ObjRef cur = *r;
    for (int loads = 0; loads < kMaxIrtLoads; ++loads) {
        Shared loaded = load(doc, cur);
        // A reply to a missing or null object is treated as a comment of its own, not as a broken
        // reply.
        if (loaded->is_null()) return NoParent{};
        auto next = loaded->as_ref();
        // Any object that is not a reference ends the chain here, whatever its kind; whether it is
        // an incoming comment is settled later by `anchored_set`. The bound on loads also ends a
        // ring of references.
        if (!next) return cur;
        cur = *next;
    }
    return cur;
}

std::vector<Incoming> page_comments(const Document& source, ObjRef page) {
    std::vector<Incoming> out;
    Shared loaded = load(source, page);
    const Dict* pd = dict_of(*loaded);
    if (!pd) return out;
    const Object* annots = pd->get("Annots");
    if (!annots) return out;
    Shared arr = source.resolve(*annots);
    const Array* list = arr->as_array();
    if (!list) return out;
    for (const Object& el : *list) {
        Shared resolved = source.resolve(el);
        const Dict* d = dict_of(*resolved);
        if (!d) continue;
        // The copy is changed below, while the source is read only.
        Dict copy = *d;
        auto subtype = subtype_of(source, copy);
        if (!subtype) continue;
        Parent parent = irt_parent(source, copy);
        // Points the copy straight at the parent, past objects that merely hold a reference. With
        // /IRT 62 0 R and object 62 holding 30 0 R, the copy gets 30 0 R.
        if (const auto* p = std::get_if<ObjRef>(&parent)) copy.set("IRT", Object(*p));
        if (!is_comment_subtype(*subtype)) continue;
        if (auto r = el.as_ref()) {
            out.push_back(Incoming{std::move(copy), *r});
        } else {
            out.push_back(Incoming{std::move(copy), *d});
        }
    }
    return out;
}

std::vector<std::pair<ObjRef, ObjRef>> page_popups(const Document& source, ObjRef page) {
    std::vector<std::pair<ObjRef, ObjRef>> out;
    Shared loaded = load(source, page);
    const Dict* pd = dict_of(*loaded);
    if (!pd) return out;
    const Object* annots = pd->get("Annots");
    if (!annots) return out;
    Shared arr = source.resolve(*annots);
    const Array* list = arr->as_array();
    if (!list) return out;
    for (const Object& el : *list) {
        auto r = el.as_ref();
        // Direct pop-ups are passed over: step 8 needs a reference to look up and to map.
        if (!r) continue;
        Shared annot = load(source, *r);
        const Dict* d = dict_of(*annot);
        if (!d || subtype_of(source, *d) != std::optional<std::string>("Popup")) continue;
        if (const Object* parent = d->get("Parent"); parent && parent->as_ref()) {
            out.emplace_back(*r, *parent->as_ref());
        }
    }
    return out;
}

std::expected<std::uint64_t, OrganizeError> import_comments(Document& target, const Document& source) {
    // 1-2. Both page lists, paired by position.
    auto source_pages = walk(source);
    if (!source_pages) return std::unexpected(source_pages.error());
    auto target_pages = walk(target);
    if (!target_pages) return std::unexpected(target_pages.error());
    // Pages beyond the shorter document have no partner. Their comments are not collected, so
    // replies to them are dropped as well.
    const std::size_t count = std::min(source_pages->size(), target_pages->size());
    std::vector<Pair> pairs;
    pairs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) pairs.push_back({(*source_pages)[i].first, (*target_pages)[i].first});
    source_pages->clear();
    target_pages->clear();

    // 3-4. The incoming comments, replies kept only with their chain.
    std::vector<std::vector<Incoming>> lists(count);
    for (std::size_t i = 0; i < count; ++i) lists[i] = page_comments(source, pairs[i].source);
    filter_replies(source, lists);

    // 5. One copier for the whole import; pages map onto their pairs.
    import::copy::Copier copier(source);
    copier.pages_by_map = true;
    for (const Pair& p : pairs) copier.page_map.insert_or_assign(p.source, p.target);
    std::vector<Pending> pending;
    import::RefMap annotation_pages;
    // An empty slot means the page receives no comments; steps 8 and 9 then leave that page alone.
    std::vector<std::optional<PageAnnots>> records(count);

    // 6. Plan every page: target numbers chosen before anything is copied.
    for (std::size_t i = 0; i < count; ++i) {
        if (lists[i].empty()) continue;
        PageAnnots rec = plan_page(target, pairs[i].target);
        NameCursors cursors;
        for (Incoming& c : lists[i]) {
            const auto* entry_ref = std::get_if<ObjRef>(&c.entry);
            // A comment listed twice, on one page or on two, is imported once, where it is met
            // first.
            if (entry_ref && copier.object_map.contains(*entry_ref)) continue;
            std::optional<ObjRef> to;
            if (auto name = name_text(source, c.dict)) {
                ObjRef existing;
                const Decision decision = decide(target, rec, cursors, *name, existing);
                // Recorded for every named comment, including one that replaces, and before the
                // branch. `by_name` knows only what the page held at the start, so this is what
                // strips the second of two new comments sharing a name. The record is per page, so
                // another page may use the name again.
                const bool used_before = !rec.names_used.insert(*name).second;
                if (decision == Decision::Replace) {
                    rec.replaced.insert(existing);
                    drop_popups(target, rec, existing);
                    // Keeping the number keeps existing replies in the target attached to the
                    // comment.
                    to = existing;
                } else if (decision == Decision::KeepBoth || used_before) {
                    c.dict.remove("NM");
                }
            }
            // An empty object reserves the number; step 7 fills it.
            if (!to) to = ObjRef{target.add(Object()), 0};
            if (entry_ref) copier.object_map.insert_or_assign(*entry_ref, *to);
            // A replaced comment is still in `present`, so this leaves it at its old position; a
            // new one goes to the end.
            rec.push(*to);
            pending.push_back(Pending{i, *to, std::move(c.dict)});
        }
        records[i] = std::move(rec);
    }
    lists.clear();

    // 7. Copy the comments, then list the pop-ups they name.
    for (Pending& p : pending) {
        auto copied = copier.copy_value(target, Object(std::move(p.dict)), p.target);
        if (!copied) return std::unexpected(copied.error());
        target.set(p.target.num, p.target.generation, std::move(*copied));
        annotation_pages.insert_or_assign(p.target, pairs[p.pair].target);
    }
    // A second loop, so pop-ups follow all the page's comments in /Annots. The stored copy is read
    // back because its /Popup now holds the target reference.
    for (const Pending& p : pending) {
        Shared stored = load(target, p.target);
        const Dict* d = dict_of(*stored);
        const Object* popup = d ? d->get("Popup") : nullptr;
        if (!popup || !popup->as_ref()) continue;
        records[p.pair]->push(*popup->as_ref());
        annotation_pages.insert_or_assign(*popup->as_ref(), pairs[p.pair].target);
    }

    // 8. Pop-ups that only their /Parent ties to an imported comment.
    for (std::size_t i = 0; i < count && !copier.object_map.empty(); ++i) {
        if (!records[i]) continue;
        for (const auto& [popup, parent] : page_popups(source, pairs[i].source)) {
            // A mapped pop-up already came in with its comment's /Popup. One whose parent was not
            // imported stays behind.
            if (copier.object_map.contains(popup) || !copier.object_map.contains(parent)) continue;
            const ObjRef n{target.add(Object()), 0};
            // Mapped before copying, so a reference back to the pop-up from what it leads to finds
            // this number.
            copier.object_map.insert_or_assign(popup, n);
            Shared loaded = load(source, popup);
            auto copied = copier.copy_value(target, *loaded, n);
            if (!copied) return std::unexpected(copied.error());
            target.set(n.num, n.generation, std::move(*copied));
            records[i]->push(n);
            annotation_pages.insert_or_assign(n, pairs[i].target);
        }
    }

    // 9. Write the /Annots arrays back, directly into the pages.
    for (std::size_t i = 0; i < count; ++i) {
        if (!records[i]) continue;
        const ObjRef page = pairs[i].target;
        // The loaded page is shared and const, so the change is made on a copy and stored whole.
        Object copy = *load(target, page);
        Dict* d = copy.as_dict_mut() ? copy.as_dict_mut() : copy.as_stream_mut() ? &copy.as_stream_mut()->dict : nullptr;
        if (!d) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(page)));
        Array kept;
        kept.reserve(records[i]->annots.size());
        for (Object& el : records[i]->annots) {
            if (auto r = el.as_ref(); r && records[i]->removed.contains(*r)) continue;
            kept.push_back(std::move(el));
        }
        // Always written as a direct array. A page whose /Annots was a reference stops using that
        // separate object, which itself is not changed.
        d->set("Annots", Object(std::move(kept)));
        if (auto r = target.set_existing(page.num, page.generation, std::move(copy)); !r) {
            return std::unexpected(OrganizeError(r.error()));
        }
    }

    // 10. /P and destinations of the copies, layers; the count.
    if (auto r = copier.fix_annotations(target, annotation_pages); !r) return std::unexpected(r.error());
    if (auto r = import::register_layers(target, source, copier.layers); !r) return std::unexpected(r.error());
    // Counts replaced comments as well as added ones, but not the repeated listings skipped in
    // step 6.
    return pending.size();
}

}  // namespace dovel_organize::comments
