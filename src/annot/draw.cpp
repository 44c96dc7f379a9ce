#include "annot/draw.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "annot/appearance.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/text_scan.h"
#include "cos/document/same.h"
#include "cos/document/unkept.h"
#include "fonts/shaped_text.h"
#include "fonts/undrawn.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_annot::draw {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

namespace {

// What counting one value costs: one, or one per started kBytesPerValue
// bytes of a string or name.
std::uint64_t cost_of(const Object& v) {
    std::size_t bytes = 0;
    if (const auto* s = v.as_string())
        bytes = s->bytes.size();
    else if (auto name = v.as_name())
        bytes = name->size();
    else
        return 1;
    return std::max<std::uint64_t>(1, (bytes + kBytesPerValue - 1) / kBytesPerValue);
}

// Charges the values of `target` (at any depth, on a work list) to the
// allowance; false when they don't fit, with the allowance reduced as far
// as the count went.
bool charge(const Object& target, std::uint64_t& allowance) {
    std::vector<const Object*> waiting{&target};
    std::uint64_t counted = 0;
    while (!waiting.empty()) {
        const Object* v = waiting.back();
        waiting.pop_back();
        counted += cost_of(*v);
        if (counted > allowance) {
            allowance = 0;
            return false;
        }
        std::size_t children = 0;
        if (const auto* a = v->as_array())
            children = a->size();
        else if (const auto* d = v->as_dict())
            children = d->len();
        if (children > 0) {
            const std::uint64_t needed = counted + waiting.size() + children;
            if (needed > allowance) {
                const std::uint64_t spent = std::max<std::uint64_t>(2, counted + waiting.size());
                allowance -= std::min(allowance, spent);
                return false;
            }
            if (const auto* a = v->as_array())
                for (const Object& e : *a) waiting.push_back(&e);
            else
                for (const auto& entry : *v->as_dict()) waiting.push_back(&entry.second);
        }
        if (counted >= allowance && !waiting.empty()) {
            allowance = 0;
            return false;
        }
    }
    allowance -= counted;
    return true;
}

// Whether a value is or may hold a reference: numbers, names, strings and
// the like have nothing to resolve (an array of a thousand numbers is
// passed over without a look at each).
bool can_hold_reference(const Object& v) {
    const Object::Kind k = v.kind();
    return k == Object::Kind::Reference || k == Object::Kind::Array || k == Object::Kind::Dictionary;
}

// The elements of an array or dictionary with references replaced one level
// further down; none when nothing changed.
std::optional<Object> descend(const Document& doc, const Object& value, int depth,
                              std::uint64_t& allowance) {
    if (const auto* a = value.as_array()) {
        std::optional<Array> copy;
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (!can_hold_reference((*a)[i])) continue;
            auto r = direct_value(doc, (*a)[i], depth - 1, allowance);
            if (!r) continue;
            if (!copy) copy = *a;
            (*copy)[i] = std::move(*r);
        }
        if (copy) return Object(std::move(*copy));
    } else if (const auto* d = value.as_dict()) {
        std::optional<Dict> copy;
        for (const auto& [key, v] : *d) {
            if (!can_hold_reference(v)) continue;
            auto r = direct_value(doc, v, depth - 1, allowance);
            if (!r) continue;
            if (!copy) copy = *d;
            copy->set(key, std::move(*r));
        }
        if (copy) return Object(std::move(*copy));
    }
    return std::nullopt;
}

// Whether the page's /Annots holds the reference (read in place, not copied).
bool lists(const Document& doc, ObjRef page, ObjRef annot) { return lookup::page_lists(doc, page, annot); }

// The page's MediaBox and CropBox, inherited from its ancestors where the
// page has none: all that its crop box is made of (the rest of the page,
// its Annots above all, is not copied).
dovel_model::Page page_with_boxes(const Document& doc, ObjRef page) {
    dovel_model::Page out;
    out.reference = page;
    auto node = doc.resolve(Object(page));
    const Dict* own = lookup::dict_of(node.get());
    if (!own) return out;
    for (std::string_view key : {"MediaBox", "CropBox"})
        if (const Object* v = own->get(key)) out.dict.set(key, *v);
    lookup::VisitedRefs visited;
    visited.insert(page);
    auto parent = own->reference("Parent");
    while (parent && visited.size() < kMaxBoxAncestors + 1) {
        if (!visited.insert(*parent)) break;
        auto node = doc.resolve(Object(*parent));
        const Dict* d = lookup::dict_of(node.get());
        if (!d) break;
        for (std::string_view key : {"MediaBox", "CropBox"})
            if (!out.dict.contains(key))
                if (const Object* v = d->get(key)) out.dict.set(key, *v);
        parent = d->reference("Parent");
    }
    return out;
}

// A copy of `from` without the `dropped` keys, its entries held with room
// for `room` more: what a stored dictionary gains is appended without
// growing its storage past what it keeps. The `replaced` keys keep their
// places with null values, which the caller sets next.
Dict stored_copy_with_room(const Dict& from, std::span<const std::string_view> dropped, std::size_t room,
                           std::span<const std::string_view> replaced = {}) {
    const auto among = [](std::span<const std::string_view> keys, std::string_view key) {
        for (std::string_view k : keys)
            if (key == k) return true;
        return false;
    };
    const auto is_dropped = [&](std::string_view key) { return among(dropped, key); };
    std::size_t present = 0;
    for (std::string_view k : dropped) present += from.contains(k) ? 1 : 0;
    bool replacing = false;
    for (std::string_view k : replaced) replacing = replacing || from.contains(k);
    if (replacing && from.len() <= Dict::kIndexThreshold) {
        // The entries in order, taken over whole with their room; the
        // values about to be replaced are not copied.
        std::vector<Dict::Entry> entries;
        entries.reserve(from.len() - present + room);
        for (const auto& [key, value] : from) {
            if (is_dropped(key)) continue;
            entries.emplace_back(key, among(replaced, key) ? Object() : Object(value));
        }
        return Dict::from_pairs(std::move(entries));
    }
    if (room >= present) {
        // A copy made in its final room (the dropped entries' places taken
        // by the keys to come).
        Dict out(from, from.len() - present + room);
        for (std::string_view k : dropped)
            if (present > 0) present -= out.remove(k) ? 1 : 0;
        return out;
    }
    Dict out;
    out.reserve(from.len() - present + room);
    for (const auto& [key, value] : from)
        if (!is_dropped(key)) out.set(std::string(key), Object(value));
    return out;
}

std::string subtype_text(const Dict& dict) {
    auto s = dict.name("Subtype");
    return s ? text_scan::lossy_utf8(*s) : std::string();
}

// The key's direct array when it is four numbers (read in place).
std::optional<std::array<double, 4>> four_numbers(const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    const Array* a = o ? o->as_array() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const Object& e = (*a)[i];
        if (e.kind() != Object::Kind::Integer && e.kind() != Object::Kind::Real) return std::nullopt;
        out[i] = *e.as_f64();
    }
    return out;
}

}  // namespace

std::optional<Object> direct_value(const Document& doc, const Object& value, int depth,
                                   std::uint64_t& allowance) {
    if (value.as_ref()) {
        if (allowance == 0) return std::nullopt;
        auto target = doc.resolve(value);
        if (!target || target->as_stream() || target->as_ref()) return std::nullopt;
        if (!charge(*target, allowance)) return std::nullopt;
        if (depth == 0) return *target;
        auto inner = descend(doc, *target, depth, allowance);
        return inner ? std::move(inner) : std::optional<Object>(*target);
    }
    if (depth == 0) return std::nullopt;
    return descend(doc, value, depth, allowance);
}

Resolved with_direct_values_within(const Document& doc, const Dict& dict,
                                   std::uint64_t& allowance) {
    std::uint64_t local = std::min(allowance, kValueAllowance);
    const std::uint64_t start = local;
    Resolved out;
    for (const auto& [key, value] : dict) {
        // Numbers, names, strings and the like stay as they are.
        if (!can_hold_reference(value)) continue;
        if (key == "P" || key == "AP" || key == "IRT" || key == "Popup" || key == "Parent")
            continue;
        auto r = direct_value(doc, value, kDirectDepth, local);
        if (!r) continue;
        if (!out.copy) out.copy = dict;
        out.copy->set(key, std::move(*r));
    }
    allowance -= std::min(allowance, start - local);
    return out;
}

namespace {

// Whether a node reached from the page-tree root lists the annotation,
// asked without building any page. Every page `dovel_model::pages` gives is
// among these nodes: the walk follows the same Kids (arrays, and references
// to them) from the same root, also below nodes the page walk takes as
// pages and without its allowance for inherited values, so a "no" here is
// the page walk's "no". `asked` already answered no. Past the page walk's
// bound of visited nodes the answer is yes: the page walk decides.
bool crop_walk_finds(const Document& doc, ObjRef annot, std::optional<ObjRef> asked) {
    const dovel_model::DocumentSource source(doc);
    const auto root = dovel_model::tree_root(source);
    if (!root) return false;
    struct Level {
        dovel_cos::document::SharedObject node;
        std::size_t next = 0;
    };
    const auto kids_of = [](const Object& node) -> const Array* {
        if (const Array* a = node.as_array()) return a;
        const Dict* d = lookup::dict_of(&node);
        const Object* kids = d ? d->get("Kids") : nullptr;
        return kids ? kids->as_array() : nullptr;
    };
    std::vector<Level> stack;
    stack.push_back(Level{std::make_shared<const Object>(Array{Object(*root)}), 0});
    dovel_model::RefSet visited;
    while (!stack.empty()) {
        Level& top = stack.back();
        const Array* kids = kids_of(*top.node);
        if (!kids || top.next >= kids->size()) {
            stack.pop_back();
            continue;
        }
        const auto ref = (*kids)[top.next++].as_ref();
        if (!ref) continue;
        if (visited.size() > dovel_model::kMaxVisited) return true;
        if (!visited.insert(*ref)) continue;
        // One load serves both questions; a node that is itself a reference
        // is followed as resolving it follows it.
        auto node = source.load(*ref);
        if (ref != asked) {
            const bool listed = node && node->as_ref() ? lists(doc, *ref, annot) : lookup::node_lists(doc, node, annot);
            if (listed) return true;
        }
        const Dict* d = lookup::dict_of(node.get());
        const Object* below = d ? d->get("Kids") : nullptr;
        if (!below) continue;
        if (below->as_array()) {
            stack.push_back(Level{std::move(node), 0});
        } else if (auto below_ref = below->as_ref()) {
            if (auto target = source.load(*below_ref)) stack.push_back(Level{std::move(target), 0});
        }
    }
    return false;
}

// The crop box of the page last asked on this thread, with the opening it
// was read from and every object number finding it consulted (with the
// overlay slot each had): the comments of one page ask for the same crop
// box one after another. It answers again only for the same opening while
// each of those numbers holds the very same slot (or still none).
struct KeptCrop {
    std::weak_ptr<const dovel_cos::document::SourceToken> source;
    ObjRef page;
    std::vector<dovel_cos::document::SlotRead> reads;
    std::array<double, 4> crop{};
};
thread_local std::optional<KeptCrop> t_kept_crop;

bool same_opening(const std::weak_ptr<const dovel_cos::document::SourceToken>& kept, const Document& doc) {
    const auto now = doc.source_identity();
    return !kept.expired() && !kept.owner_before(now) && !now.owner_before(kept);
}

std::array<double, 4> page_crop(const Document& doc, ObjRef page) {
    namespace state = dovel_cos::document::state;
    if (const auto& kept = t_kept_crop;
        kept && kept->page == page && same_opening(kept->source, doc) &&
        dovel_cos::document::reads_unchanged(doc, kept->reads)) {
        // Whoever tracks this call's reads sees the ones the answer rests on.
        for (const auto& read : kept->reads) state::note_read(read.number, nullptr);
        return kept->crop;
    }
    t_kept_crop.reset();
    std::optional<state::ReadFrame> frame(std::in_place);
    const std::array<double, 4> crop = page_with_boxes(doc, page).crop(doc);
    const state::Reads reads = frame->reads();
    frame.reset();
    if (!reads.tracked) return crop;
    KeptCrop kept{doc.source_identity(), page, {}, crop};
    if (reads.numbers) {
        kept.reads.reserve(reads.numbers->size());
        for (std::uint32_t number : *reads.numbers)
            kept.reads.push_back({number, dovel_cos::document::slot_of(doc, number)});
    }
    t_kept_crop = std::move(kept);
    return crop;
}

}  // namespace

std::optional<std::array<double, 4>> annotation_crop(const Document& doc, ObjRef annot,
                                                     const Dict& dict) {
    const auto page = dict.reference("P");
    if (page && lists(doc, *page, annot)) return page_crop(doc, *page);
    // A comment being created is drawn before any page lists it: the cheap
    // walk answers that without copying every page (and the page's growing
    // /Annots) as the page walk does.
    if (!crop_walk_finds(doc, annot, page)) return std::nullopt;
    for (const auto& p : dovel_model::pages(doc))
        if (lists(doc, p.reference, annot)) return p.crop(doc);
    return std::nullopt;
}

Built::Built(Stream s, const Dict& dict) : stream(std::move(s)) {
    if (auto found = appearance::undrawable_text(dict)) undrawn = found->character;
    auto subtype = dict.name("Subtype");
    if (subtype && (*subtype == "FileAttachment" || *subtype == "Text"))
        rect_numbers = appearance::nums(dict, "Rect");
    if (!appearance::is_drawn_from_points(dict)) return;
    auto bbox = four_numbers(stream.dict, "BBox");
    if (!bbox) return;
    for (double v : *bbox)
        if (!std::isfinite(v)) return;
    auto r = four_numbers(dict, "Rect");
    if (!r) {
        rect = bbox;
        return;
    }
    const std::array<double, 4> norm{std::min((*r)[0], (*r)[2]), std::min((*r)[1], (*r)[3]),
                                     std::max((*r)[0], (*r)[2]), std::max((*r)[1], (*r)[3])};
    if (norm != *bbox) rect = bbox;
}

std::optional<Stream> build_appearance(const Document& doc, const Dict& annot,
                                       const Dict& resolved,
                                       const std::optional<std::array<double, 4>>& crop) {
    auto out = appearance::build_on_page(doc, resolved, crop);
    if (!out && &resolved != &annot) out = appearance::build_on_page(doc, annot, crop);
    if (!out) return std::nullopt;
    if (annot.contains("DVPicture")) {
        if (const Object* ap = annot.get("AP")) {
            auto apv = doc.resolve(*ap);
            if (const Dict* apd = lookup::dict_of(apv.get())) {
                if (const Object* normal = apd->get("N")) {
                    auto nv = doc.resolve(*normal);
                    if (const Stream* s = nv ? nv->as_stream() : nullptr)
                        if (const Object* m = s->dict.get("Matrix")) out->dict.set("Matrix", *m);
                }
            }
        }
    }
    return out;
}

std::expected<void, AnnotError> apply_appearance(Document& doc, ObjRef annot, const Dict& dict,
                                                 Built built) {
    return apply_appearance(doc, annot, dict, std::move(built), nullptr);
}

namespace {

// The part of apply_appearance around the stored object: the form added,
// the AP dictionary made from `dict`'s, and `current`'s dictionary stored
// again with AP (and Rect) set. `stored_from(dropped, room, replaced)` gives
// the object to store: `current` without the `dropped` keys, its entries
// held with room for `room` more, the `replaced` keys holding null in their
// places (see stored_copy_with_room).
template <class StoredFrom>
std::expected<void, AnnotError> store_built(Document& doc, ObjRef annot, const Dict& dict, Built built,
                                            const Dict& current, StoredFrom&& stored_from) {
    dovel_fonts::shaped_text::store_streams::walk_dict(doc, built.stream.dict, 0);
    const std::uint32_t num = doc.add(Object(std::move(built.stream)));
    Dict ap;
    if (const Object* old = dict.get("AP")) {
        auto v = doc.resolve(*old);
        static constexpr std::string_view kOtherStates[] = {"D", "R"};
        static constexpr std::string_view kNormal[] = {"N"};
        if (const Dict* d = lookup::dict_of(v.get()))
            ap = stored_copy_with_room(*d, kOtherStates, d->contains("N") ? 0 : 1, kNormal);
    }
    ap.set("N", Object::reference(num, 0));
    std::optional<std::array<double, 4>> icon;
    if (built.rect_numbers && built.rect_numbers->size() == 4) {
        const auto& r = *built.rect_numbers;
        bool usable = true;
        for (double v : r) usable = usable && std::isfinite(v) && std::fabs(v) < kMaxIconCoordinate;
        if (usable) {
            const double left = std::min(r[0], r[2]), top = std::max(r[1], r[3]);
            icon = {{left, top - kIconSide, left + kIconSide, top}};
        }
    }
    // The stored dictionary is made once with room for exactly the keys it
    // gains, AS left out (removing a key leaves the order of the others as
    // it was, before or after the additions).
    const auto rect = icon ? icon : built.rect;
    const std::size_t room = (current.contains("AP") ? 0 : 1) + (rect && !current.contains("Rect") ? 1 : 0) +
                             (built.undrawn && !current.contains("DVUndrawn") ? 1 : 0);
    // A mark of an undrawn character that no longer applies is left out too.
    static constexpr std::string_view kDroppedKeys[] = {"AS", "DVUndrawn"};
    const std::span<const std::string_view> dropped(kDroppedKeys, built.undrawn ? 1 : 2);
    // AP, and Rect when one is given, are set below.
    static constexpr std::string_view kReplacedKeys[] = {"AP", "Rect"};
    const std::span<const std::string_view> replaced(kReplacedKeys, rect ? 2 : 1);
    Object stored = stored_from(dropped, room, replaced);
    Dict& target = stored.as_stream_mut() ? stored.as_stream_mut()->dict : *stored.as_dict_mut();
    target.set("AP", Object(std::move(ap)));
    if (rect) {
        Array a;
        a.reserve(4);
        for (double v : *rect) a.push_back(Object::real(v));
        target.set("Rect", Object(std::move(a)));
    }
    dovel_fonts::set_undrawn_mark(target, built.undrawn);
    auto r = doc.set_existing(annot.num, annot.generation, std::move(stored));
    if (!r) return std::unexpected(AnnotError(r.error()));
    return {};
}

// stored_copy_with_room on a dictionary given over: its values are moved
// into the result instead of copied.
Dict stored_move_with_room(Dict&& from, std::span<const std::string_view> dropped, std::size_t room,
                           std::span<const std::string_view> replaced) {
    const auto among = [](std::span<const std::string_view> keys, std::string_view key) {
        return std::ranges::find(keys, key) != keys.end();
    };
    std::size_t present = 0;
    for (std::string_view k : dropped) present += from.contains(k) ? 1 : 0;
    std::vector<Dict::Entry> entries;
    entries.reserve(from.len() - present + room);
    for (const auto& [key, value] : from) {
        if (among(dropped, key)) continue;
        entries.emplace_back(key, among(replaced, key) ? Object() : std::move(*from.get_mut(key)));
    }
    return Dict::from_pairs(std::move(entries));
}

}  // namespace

std::expected<void, AnnotError> apply_appearance(Document& doc, ObjRef annot, const Dict& dict, Built built,
                                                 dovel_cos::document::SharedObject current) {
    if (!current) current = doc.resolve(Object(annot));
    const Dict* d = lookup::dict_of(current.get());
    if (!d) return std::unexpected(AnnotError(dovel_cos::CosError::not_dictionary(annot)));
    return store_built(doc, annot, dict, std::move(built), *d,
                       [&](std::span<const std::string_view> dropped, std::size_t room,
                           std::span<const std::string_view> replaced) {
                           if (const Stream* s = current->as_stream())
                               return Object(Stream{stored_copy_with_room(s->dict, dropped, room, replaced), s->data});
                           return Object(stored_copy_with_room(*d, dropped, room, replaced));
                       });
}

namespace {

// `held`, when given, is the annotation's object as the document holds it
// (`dict` is its dictionary).
std::expected<void, AnnotError> draw_dict(Document& doc, ObjRef annot, const Dict& dict,
                                          dovel_cos::document::SharedObject held = nullptr) {
    std::optional<std::array<double, 4>> crop;
    if (appearance::is_drawn_from_points(dict)) crop = annotation_crop(doc, annot, dict);
    std::uint64_t allowance = kValueAllowance;
    const Resolved resolved = with_direct_values_within(doc, dict, allowance);
    const Dict& used = resolved.of(dict);
    auto stream = build_appearance(doc, dict, used, crop);
    if (!stream) return std::unexpected(AnnotError(AnnotError::CannotRestyle{subtype_text(dict)}));
    return apply_appearance(doc, annot, dict, Built(std::move(*stream), used), std::move(held));
}

}  // namespace

std::expected<void, AnnotError> store_and_draw(Document& doc, ObjRef annot, Object next) {
    // Failing, the new state is stored without a new appearance, as it would
    // be when set_appearance failed after the store.
    const auto stored_undrawn = [&](AnnotError error) -> std::expected<void, AnnotError> {
        if (auto r = doc.set_existing(annot.num, annot.generation, std::move(next)); !r)
            return std::unexpected(AnnotError(r.error()));
        return std::unexpected(std::move(error));
    };
    Stream* stream = next.as_stream_mut();
    Dict* dict = stream ? &stream->dict : next.as_dict_mut();
    if (!dict) {
        if (auto r = doc.set_existing(annot.num, annot.generation, std::move(next)); !r)
            return std::unexpected(AnnotError(r.error()));
        return set_appearance(doc, annot);
    }
    if (auto refused = modify::refuse_foreign_text(doc, *dict); !refused) return stored_undrawn(refused.error());
    std::optional<std::array<double, 4>> crop;
    if (appearance::is_drawn_from_points(*dict)) crop = annotation_crop(doc, annot, *dict);
    std::optional<Built> built;
    {
        std::uint64_t allowance = kValueAllowance;
        const Resolved resolved = with_direct_values_within(doc, *dict, allowance);
        const Dict& used = resolved.of(*dict);
        auto drawn = build_appearance(doc, *dict, used, crop);
        if (!drawn) return stored_undrawn(AnnotError(AnnotError::CannotRestyle{subtype_text(*dict)}));
        built.emplace(std::move(*drawn), used);
    }
    const Dict& current = *dict;
    return store_built(doc, annot, current, std::move(*built), current,
                       [&](std::span<const std::string_view> dropped, std::size_t room,
                           std::span<const std::string_view> replaced) {
                           Dict taken = stored_move_with_room(std::move(*dict), dropped, room, replaced);
                           if (stream) return Object(Stream{std::move(taken), std::move(stream->data)});
                           return Object(std::move(taken));
                       });
}

namespace {

// The annotation's dictionary where the document holds it (kept alive by
// `held` while it is drawn, also past its replacement): drawing reads it in
// place instead of a copy. Read from the file, it is not kept in the shared
// object cache: the drawing replaces it, and a kept copy would only push out
// an entry still of use (a file of many comments redrawn one after another
// would turn the whole cache over).
const Dict& held_dict(const Document& doc, ObjRef annot, dovel_cos::document::SharedObject& held) {
    static const Dict kNone;
    const dovel_cos::document::UnkeptLoad unkept(annot.num);
    held = doc.resolve(Object(annot));
    const Dict* d = lookup::dict_of(held.get());
    return d ? *d : kNone;
}

}  // namespace

std::expected<void, AnnotError> draw_appearance(Document& doc, ObjRef annot) {
    dovel_cos::document::SharedObject held;
    const Dict& dict = held_dict(doc, annot, held);
    return draw_dict(doc, annot, dict, held);
}

std::expected<void, AnnotError> set_appearance(Document& doc, ObjRef annot) {
    dovel_cos::document::SharedObject held;
    const Dict& dict = held_dict(doc, annot, held);
    if (auto refused = modify::refuse_foreign_text(doc, dict); !refused)
        return std::unexpected(refused.error());
    return draw_dict(doc, annot, dict, held);
}

std::expected<void, AnnotError> redraw_or_restore(Document& doc, ObjRef annot, Dict saved) {
    auto r = set_appearance(doc, annot);
    if (r) return r;
    doc.set(annot.num, annot.generation, Object(std::move(saved)));
    return r;
}

bool can_draw(const Document& doc, const Dict& annot) {
    std::uint64_t allowance = kValueAllowance;
    return can_draw(doc, annot, with_direct_values_within(doc, annot, allowance));
}

bool can_draw(const Document& doc, const Dict& annot, const Resolved& resolved) {
    // The answer is only whether a drawing comes out; its compression can't
    // change that.
    const dovel_cos::object::PlainStreamsScope trial;
    return build_appearance(doc, annot, resolved.of(annot), std::nullopt).has_value();
}

}  // namespace dovel_annot::draw
