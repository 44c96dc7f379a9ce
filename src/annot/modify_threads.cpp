// What hangs off a comment and its small settings: replies, review-state and
// marked-state replies (each reviewer's states chained), pop-ups and the
// Locked flag.
#include <fmt/format.h>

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
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

Object text(std::string_view s) { return Object(PdfString::text(s)); }

// The result is a view into s, so it lives only as long as the caller's characters do. A string of
// nothing but white space gives an empty view.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto from = s.find_first_not_of(kSpace);
    if (from == std::string_view::npos) return {};
    // The early return above guarantees a character that is not white space, so find_last_not_of
    // finds one. For "  Ann " from is 2 and the last index is 4, which gives a length of 4 - 2 + 1
    // = 3.
    return s.substr(from, s.find_last_not_of(kSpace) - from + 1);
}

// The comment's Rect value as stored (a reference stays one), or four zeros.
Object reply_rect(const Dict& comment) {
    if (const Object* r = comment.get("Rect")) return *r;
    return Object(Array{Object::real(0), Object::real(0), Object::real(0), Object::real(0)});
}

// Gives contents such as "Accepted set by Ann". An empty author is worded as "unknown" here, while
// the annotation itself then has no T.
std::string set_by(std::string_view state, std::string_view author) {
    return fmt::format("{} set by {}", state, author.empty() ? std::string_view("unknown") : author);
}

// Appends the new annotation to the page's /Annots; its index.
std::expected<std::uint64_t, AnnotError> append(Document& doc, ObjRef page, std::uint32_t num) {
    auto items = lookup::annots(doc, page);
    // The new entry goes at the end, so its index is the old size and the indices of the existing
    // entries don't move.
    const std::uint64_t index = items.size();
    items.push_back(Object(ObjRef{num, 0}));
    if (auto c = lookup::change_annots(doc, page, std::move(items)); !c) return std::unexpected(c.error());
    return index;
}

// A state annotation: it has a State, or its StateModel is Marked or Review.
bool is_state(const Document& doc, const Dict& d) {
    // Whatever value State has, its presence is enough. last_state_reply uses this to decide
    // whether a walk goes on through an annotation or ends there as its root.
    if (d.contains("State")) return true;
    const auto model = info::text_value(doc, d, "StateModel");
    return model == "Marked" || model == "Review";
}

}  // namespace

// Serves plain replies and review states alike. It starts from the base dictionary, overwrites the
// keys that differ and, when a state is given, adds the state keys and moves IRT to the reviewer's
// previous state. Returns the new entry's index in /Annots.
std::expected<std::uint64_t, AnnotError> reply(Document& doc, std::uint64_t page, std::uint64_t index,
                                               std::string_view contents, std::string_view author,
                                               const types::Meta& meta, std::optional<types::ReviewState> state) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const auto [page_ref, ref] = *found;
    // This is a copy, so it stays valid while objects are added to the document below.
    const Dict comment = lookup::annot_dict(doc, ref);
    // The zero rectangle is a placeholder that the next line replaces. Setting a key that is
    // already there keeps its position, so the finished dictionary still begins Type, Subtype,
    // Rect.
    Dict d = create::base_dict("Text", types::Rect{0, 0, 0, 0}, page_ref, contents, author, meta);
    d.set("Rect", reply_rect(comment));
    d.set("IRT", Object(ref));
    d.set("F", Object::integer(kReplyFlags));
    d.set("Name", Object::name("Comment"));
    if (const Object* c = comment.get("C")) d.set("C", *c);
    if (state) {
        d.set("State", text(state->name()));
        d.set("StateModel", text("Review"));
        d.set("Subj", text("Status"));
        d.set("F", Object::integer(kStateReplyFlags));
        // IRT already names the comment, which is right for a reviewer's first state. A later one
        // must name that reviewer's latest state instead, or the chain would fork. The search runs
        // before the new annotation is added, so it can't find itself.
        if (auto previous = last_state_reply(doc, page_ref, ref, author, "Review")) d.set("IRT", Object(*previous));
    }
    Dict form;
    form.set("Type", Object::name("XObject"));
    form.set("Subtype", Object::name("Form"));
    // A form with an empty box and no data draws nothing, yet gives the reply a normal appearance.
    // It is added before the reply because AP needs its object number.
    form.set("BBox", Object(Array{Object::real(0), Object::real(0), Object::real(0), Object::real(0)}));
    const std::uint32_t appearance = doc.add(Object(dovel_cos::object::Stream::from_raw(std::move(form), {})));
    Dict ap;
    ap.set("N", Object(ObjRef{appearance, 0}));
    d.set("AP", Object(std::move(ap)));
    const std::uint32_t num = doc.add(Object(std::move(d)));
    return append(doc, page_ref, num);
}

std::expected<std::uint64_t, AnnotError> add_reply(Document& doc, std::uint64_t page, std::uint64_t index,
                                                   std::string_view contents, std::string_view author,
                                                   const types::Meta& meta) {
    return reply(doc, page, index, contents, author, meta, std::nullopt);
}

std::expected<std::uint64_t, AnnotError> set_review_state(Document& doc, std::uint64_t page, std::uint64_t index,
                                                          types::ReviewState state, std::string_view author,
                                                          const types::Meta& meta) {
    // The contents spell out the state in words, for readers that show the text and ignore State.
    return reply(doc, page, index, set_by(state.name(), author), author, meta, state);
}

// Adds a Marked or Unmarked state in a chain separate from the review states. Unlike reply it
// writes no Name, C, Subj or AP.
std::expected<std::uint64_t, AnnotError> set_marked(Document& doc, std::uint64_t page, std::uint64_t index,
                                                    bool marked, std::string_view author, const types::Meta& meta) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const auto [page_ref, ref] = *found;
    const Dict comment = lookup::annot_dict(doc, ref);
    // Unmarking removes nothing. It appends another state that answers the earlier mark, so the
    // newest one in the chain is the one that counts.
    const std::string_view state = marked ? "Marked" : "Unmarked";
    Dict d = create::base_dict("Text", types::Rect{0, 0, 0, 0}, page_ref, set_by(state, author), author, meta);
    d.set("Rect", reply_rect(comment));
    d.set("IRT", Object(last_state_reply(doc, page_ref, ref, author, "Marked").value_or(ref)));
    d.set("F", Object::integer(kStateReplyFlags));
    d.set("State", text(state));
    d.set("StateModel", text("Marked"));
    const std::uint32_t num = doc.add(Object(std::move(d)));
    return append(doc, page_ref, num);
}

// Finds the state that a new one by this author should answer. It keeps the author's states of
// this model whose IRT chain ends at the comment, then picks the last in /Annots order that no
// other kept state answers. With 11 answering comment 10 and 12 answering 11, the result is 12.
std::optional<ObjRef> last_state_reply(const Document& doc, ObjRef page, ObjRef comment, std::string_view author,
                                       std::string_view model) {
    // The given name is trimmed before it is compared, and a missing T counts as empty. An author
    // of "" therefore matches states without a T.
    const std::string_view who = trimmed(author);
    const auto items = lookup::annots(doc, page);
    // The root each annotation passed on a walk leads to (none: no root).
    std::unordered_map<ObjRef, std::optional<ObjRef>> roots;
    std::vector<ObjRef> kept;
    std::vector<ObjRef> passed;
    RefSet visited;
    for (const Object& item : items) {
        const auto ref = item.as_ref();
        // An entry written directly in the array has no reference that an IRT could name, so it
        // can't be part of a chain.
        if (!ref || *ref == comment) continue;
        auto held = doc.resolve(item);
        const Dict* d = lookup::dict_of(held.get());
        if (!d) continue;
        // The model and author filters apply to the candidates only. The walk below may pass
        // through states of other reviewers or models on its way to the root.
        if (info::text_value(doc, *d, "StateModel") != model) continue;
        if (info::text_value(doc, *d, "T").value_or("") != who) continue;
        std::optional<ObjRef> root;
        if (auto known = roots.find(*ref); known != roots.end()) {
            root = known->second;
        } else {
            passed.clear();
            visited.clear();
            passed.push_back(*ref);
            visited.insert(*ref);
            std::optional<ObjRef> at = d->reference("IRT");
            while (at) {
                // Joining a chain that was walked before ends the walk at once. This keeps a long
                // chain stored in order linear instead of walking back to the comment from each
                // state.
                if (auto known_at = roots.find(*at); known_at != roots.end()) {
                    root = known_at->second;
                    break;
                }
                auto target = doc.get(at->num, at->generation);
                const Dict* t = lookup::dict_of(target.get());
                // An ordinary comment, a plain reply or a target that is no dictionary ends the
                // walk and is the root. A state on a reply thus belongs to that reply and not to
                // the comment above it.
                if (!t || !is_state(doc, *t)) {
                    root = *at;
                    break;
                }
                if (!visited.insert(*at).second) break;  // a cycle: no root
                passed.push_back(*at);
                at = t->reference("IRT");
            }
            // All annotations passed share the outcome, including an empty one. In a ring 11, 13,
            // 12 one walk settles all three as having no root.
            for (ObjRef p : passed) roots.emplace(p, root);
        }
        // An empty root never equals the comment, so states in a cycle or without an IRT drop out
        // here.
        if (root == comment) kept.push_back(*ref);
    }
    RefSet answered;
    for (ObjRef k : kept) {
        auto held = doc.get(k.num, k.generation);
        if (const Dict* d = lookup::dict_of(held.get())) {
            // Only answers from kept states count. A state answered solely by another reviewer
            // stays a candidate, and the backward search below then prefers the later entry.
            if (auto irt = d->reference("IRT")) answered.insert(*irt);
        }
    }
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!answered.contains(*it)) return *it;
    }
    return std::nullopt;
}

namespace {

// Infinities and NaN fail the first test, and the limit itself is already out of range.
bool valid_coordinate(double v) { return std::isfinite(v) && std::abs(v) < kMaxPopupCoordinate; }

// The comment's Rect (resolved, elements resolved) when it is exactly four
// usable numbers.
std::optional<types::Rect> stored_rect(const Document& doc, const Dict& d) {
    const Object* entry = d.get("Rect");
    if (!entry) return std::nullopt;
    auto value = doc.resolve(*entry);
    const Array* items = value ? value->as_array() : nullptr;
    if (!items || items->size() != 4) return std::nullopt;
    types::Rect out{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = doc.resolve((*items)[i]);
        const bool number = v && (v->kind() == Object::Kind::Integer || v->kind() == Object::Kind::Real);
        auto x = number ? v->as_f64() : std::nullopt;
        if (!x || !valid_coordinate(*x)) return std::nullopt;
        out[i] = *x;
    }
    return out;
}

}  // namespace

// Creates the comment's pop-up or changes the one it has. Without a rectangle an existing pop-up
// keeps its place, and a new one goes beside the comment. All refusals come before the first
// change to the pop-up or the comment's keys.
std::expected<void, AnnotError> set_popup(Document& doc, std::uint64_t page, std::uint64_t index,
                                          const std::optional<types::Rect>& rect, PopupOpen open) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const auto [page_ref, ref] = *found;
    const Dict comment = lookup::annot_dict(doc, ref);
    const std::string subtype = info::text_value(doc, comment, "Subtype").value_or("");
    if (subtype == "FreeText" || lookup::is_fill_sign(doc, comment) || comment.contains("IRT")) {
        return std::unexpected(AnnotError::invalid(fmt::format("{} comments have no pop-up of their own", subtype)));
    }
    std::optional<types::Rect> requested;
    if (rect) {
        const auto& r = *rect;
        // Opposite corners may come in either order, so {80, 80, 50, 50} becomes {50, 50, 80, 80}.
        // The side lengths below are only meaningful after this.
        const types::Rect n{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
        const bool usable = std::all_of(n.begin(), n.end(), valid_coordinate) && n[2] - n[0] >= kMinPopupSide &&
                            n[3] - n[1] >= kMinPopupSide;
        if (!usable) return std::unexpected(AnnotError::invalid("invalid pop-up rectangle"));
        requested = n;
    }
    types::Rect fallback{0, 0, kPopupWidth, kPopupHeight};
    if (auto r = stored_rect(doc, comment)) {
        // Places the pop-up to the right of the comment with the tops level. Rect [100 100 150
        // 130] gives [160 10 360 130]. The third and fourth numbers are used as stored, without
        // ordering them first.
        fallback = {(*r)[2] + kPopupGap, (*r)[3] - kPopupHeight, (*r)[2] + kPopupGap + kPopupWidth, (*r)[3]};
    }
    if (auto popup = info::own_popup(doc, ref, comment)) {
        // A pop-up whose Rect can't be read gets the default one.
        std::optional<types::Rect> place = requested;
        if (!place && !info::popup_info(doc, ref, comment)) place = fallback;
        auto changed = doc.update_dict(*popup, [&](Dict& p) {
            if (place) p.set("Rect", Object(create::num_array(*place)));
            if (open != PopupOpen::Leave) p.set("Open", Object(open == PopupOpen::Open));
        });
        if (!changed) return std::unexpected(AnnotError(changed.error()));
    } else {
        Dict p;
        p.set("Type", Object::name("Annot"));
        p.set("Subtype", Object::name("Popup"));
        p.set("Rect", Object(create::num_array(requested.value_or(fallback))));
        p.set("Parent", Object(ref));
        // A new pop-up has no earlier setting to keep, so Leave creates it closed.
        p.set("Open", Object(open == PopupOpen::Open));
        p.set("F", Object::integer(kReplyFlags));
        const ObjRef made{doc.add(Object(std::move(p))), 0};
        // The pop-up must exist before the comment can name it. Parent and Popup then point at
        // each other, and the page's /Annots gets the pop-up last.
        auto linked = doc.update_dict(ref, [&](Dict& d) { d.set("Popup", Object(made)); });
        if (!linked) return std::unexpected(AnnotError(linked.error()));
        auto items = lookup::annots(doc, page_ref);
        items.push_back(Object(made));
        if (auto s = lookup::set_annots(doc, page_ref, items); !s) return std::unexpected(s.error());
    }
    // A Text note always takes the new setting, while other subtypes only do if they had an Open
    // already. The test reads the copy made at the start.
    if (open != PopupOpen::Leave && (subtype == "Text" || comment.contains("Open"))) {
        auto changed = doc.update_dict(ref, [&](Dict& d) { d.set("Open", Object(open == PopupOpen::Open)); });
        if (!changed) return std::unexpected(AnnotError(changed.error()));
    }
    return {};
}

std::expected<void, AnnotError> set_locked(Document& doc, std::uint64_t page, std::uint64_t index, bool locked) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const ObjRef ref = found->second;
    // Clears the bit first and then sets it if wanted, so the other flags survive either way: 4
    // becomes 132 when locked, and 132 becomes 4 when unlocked.
    const std::int64_t f = (flags(doc, ref) & ~kLocked) | (locked ? kLocked : 0);
    auto held = doc.get(ref.num, ref.generation);
    // The edit is made on a copy, so the document changes only when set_existing stores it. If the
    // object holds neither a dictionary nor a stream, nothing is written.
    Object stored = held ? Object(*held) : Object();
    Dict* d = stored.as_dict_mut();
    if (!d) {
        if (auto* s = stored.as_stream_mut()) d = &s->dict;
    }
    if (!d) return std::unexpected(AnnotError(CosError::not_dictionary(ref)));
    d->set("F", Object::integer(f));
    if (auto s = doc.set_existing(ref.num, ref.generation, std::move(stored)); !s) {
        return std::unexpected(AnnotError(s.error()));
    }
    return {};
}

}  // namespace dovel_annot::modify
