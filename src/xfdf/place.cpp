/*
 * Puts imported annotations on their pages, replacing earlier ones of the same name, and gives
 * those without an appearance a drawn one. Placer writes annotation objects to the document at
 * once but keeps each page's list in memory, where replaced entries are only marked dead, so that
 * indexed positions stay valid. A caller places comments, adds popups to them, and calls finish
 * once at the end; until then the pages don't show the new lists. The free functions do the same
 * for a single comment.
 */
#include "xfdf/place.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "annot/draw.h"
#include "model/document_source.h"
#include "xfdf/appearance.h"
#include "xfdf/common.h"

namespace dovel_xfdf::xfdf {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

namespace {

// The dictionary of a plain dictionary or of a stream, or null for other objects. The pointer
// reaches into the object, so the object must outlive it.
const Dict* placed_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// An integer, or a real with an integral finite value.
std::optional<std::int64_t> integral_flags(const Object* f) {
    if (!f) return std::nullopt;
    if (auto i = f->as_int(); i && f->kind() == Object::Kind::Integer) return i;
    if (f->kind() == Object::Kind::Real) {
        const double v = *f->as_f64();
        // The bound lies just below 2^63, so the cast can't overflow. 4.0 counts as 4, while 4.5
        // gives no flags.
        if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9.2e18) return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// Accepts only a direct string, which is narrower than the text the name index is built from;
// place uses it to decide what may be replaced.
std::optional<std::string> nm_string(const Dict& d) {
    const Object* nm = d.get("NM");
    if (!nm || !nm->as_string()) return std::nullopt;
    return nm->as_string()->to_text();
}

// True when all four points lie on one line: each cross product tests three of them for it. (0,0),
// (10,0), (0,0), (10,0) is degenerate; moving one point to (0,5) makes it usable.
bool degenerate_quad(const double* q) {
    const double x1 = q[0], y1 = q[1], x2 = q[2], y2 = q[3], x3 = q[4], y3 = q[5], x4 = q[6], y4 = q[7];
    return (x2 - x1) * (y3 - y1) == (y2 - y1) * (x3 - x1) && (x4 - x2) * (y3 - y2) == (y4 - y2) * (x3 - x2) &&
           (x2 - x1) * (y4 - y1) == (y2 - y1) * (x4 - x1) && (y3 - y1) * (x4 - x1) == (x3 - x1) * (y4 - y1);
}

// All or nothing: one item that is not a finite number, a count that is not a multiple of eight,
// or one degenerate quadrilateral rejects the whole array.
std::optional<std::vector<double>> valid_quads(const Dict& annot) {
    const Object* q = annot.get("QuadPoints");
    if (!q || !q->as_array()) return std::nullopt;
    std::vector<double> out;
    for (const auto& item : *q->as_array()) {
        if (item.kind() != Object::Kind::Integer && item.kind() != Object::Kind::Real) return std::nullopt;
        const double v = *item.as_f64();
        if (!std::isfinite(v)) return std::nullopt;
        out.push_back(v);
    }
    if (out.empty() || out.size() % 8 != 0) return std::nullopt;
    for (std::size_t i = 0; i < out.size(); i += 8)
        if (degenerate_quad(&out[i])) return std::nullopt;
    return out;
}

Array reals(const std::vector<double>& values) {
    Array out;
    out.reserve(values.size());
    for (double v : values) out.push_back(Object::real(v));
    return out;
}

}  // namespace

bool normalise_redaction(dovel_cos::document::Document& doc, Dict& annot) {
    // kFlagsUnseen is 1 | 2 | 32 = 35, so flags of 38 become 4: the hiding bits go and the others
    // stay.
    if (auto f = integral_flags(annot.get("F")); f && (*f & kFlagsUnseen)) {
        annot.set("F", Object::integer(*f & ~kFlagsUnseen));
    }
    // With AP gone, place counts the mark as lacking an appearance, so finish draws it from the
    // quadrilaterals as they now are.
    for (const char* key : {"CA", "ca", "AP", "BE"}) annot.remove(key);
    const auto rect = common::rect_strict(doc, annot.get("Rect"));
    auto quads = valid_quads(annot);
    if (!quads) {
        if (rect) {
            const double x0 = std::min((*rect)[0], (*rect)[2]), x1 = std::max((*rect)[0], (*rect)[2]);
            const double y0 = std::min((*rect)[1], (*rect)[3]), y1 = std::max((*rect)[1], (*rect)[3]);
            // Corner order is upper left, upper right, lower left, lower right. A Rect of 100 200
            // 50 220 gives 50 220 100 220 50 200 100 200.
            quads = std::vector<double>{x0, y1, x1, y1, x0, y0, x1, y0};
            annot.set("QuadPoints", Object(reals(*quads)));
        } else {
            annot.remove("QuadPoints");
            return false;
        }
    }
    // The box starts at the first point and widens over the rest; a usable Rect then widens it
    // further, so Rect never shrinks.
    double x0 = (*quads)[0], y0 = (*quads)[1], x1 = x0, y1 = y0;
    for (std::size_t i = 0; i + 1 < quads->size(); i += 2) {
        x0 = std::min(x0, (*quads)[i]);
        x1 = std::max(x1, (*quads)[i]);
        y0 = std::min(y0, (*quads)[i + 1]);
        y1 = std::max(y1, (*quads)[i + 1]);
    }
    if (rect) {
        x0 = std::min({x0, (*rect)[0], (*rect)[2]});
        x1 = std::max({x1, (*rect)[0], (*rect)[2]});
        y0 = std::min({y0, (*rect)[1], (*rect)[3]});
        y1 = std::max({y1, (*rect)[1], (*rect)[3]});
    }
    const std::array<double, 4> box{x0, y0, x1, y1};
    // Also rewrites a Rect whose corners were given in swapped order, since box is always lower
    // left to upper right.
    if (!rect || *rect != box) annot.set("Rect", Object(reals({x0, y0, x1, y1})));
    return true;
}

// Reads a page's list on first use and hands out the kept one afterwards. The pointer stays good
// when other pages are added, because unordered_map does not move its elements.
std::expected<Placer::PageWork*, DataError> Placer::work_of(ObjRef page) {
    if (auto it = pages_.find(page); it != pages_.end()) return &it->second;
    auto loaded = doc_.try_get_reference(page.num, page.generation);
    const Dict* d = loaded && *loaded ? placed_dict_of(**loaded) : nullptr;
    if (!d) return std::unexpected(DataError(CosError::not_dictionary(page)));
    PageWork work;
    if (const Object* a = d->get("Annots")) {
        // Notes whether the array sits in the page itself or behind a reference; add_popup depends
        // on it.
        work.direct = a->as_array() != nullptr;
        auto resolved = doc_.resolve(*a);
        if (const Array* items = resolved->as_array()) work.entries = *items;
    }
    work.alive.assign(work.entries.size(), 1);
    work.by_text.reserve(work.entries.size());
    PageWork& stored = pages_.emplace(page, std::move(work)).first->second;
    for (std::size_t i = 0; i < stored.entries.size(); ++i) index_entry(stored, i);
    return &stored;
}

// Entries that are not references are left out, so every indexed position can be dereferenced as a
// reference. Positions must arrive in ascending order, which holds because entries are only ever
// appended.
void Placer::index_entry(PageWork& work, std::size_t position) {
    const auto ref = work.entries[position].as_ref();
    if (!ref) return;
    auto object = doc_.resolve(work.entries[position]);
    const Dict* d = placed_dict_of(*object);
    if (!d) return;
    if (auto text = common::text_of(doc_, *d, "NM")) work.by_text.add(text_key(*text), position);
    if (d->name("Subtype") == std::optional<std::string_view>("Popup")) {
        if (const Object* parent = d->get("Parent"); parent && parent->as_ref()) {
            work.popups.add(ref_key(*parent->as_ref()), position);
        }
    }
}

std::expected<ObjRef, DataError> Placer::place(ObjRef page, Dict annot) {
    bool has_appearance_now = false;
    bool redact_quads = false;
    if (annot.name("Subtype") == std::optional<std::string_view>("Redact")) {
        redact_quads = normalise_redaction(doc_, annot);
    } else {
        has_appearance_now = appearance::has_appearance(doc_, annot);
    }
    const auto name = nm_string(annot);
    // Fetched before anything is written, so a page that can't be read fails here with the
    // document unchanged.
    auto got = work_of(page);
    if (!got) return std::unexpected(got.error());
    PageWork& work = **got;
    std::vector<ObjRef> replaced;
    bool taken = false;
    if (name) {
        // A direct /NM string's text is also its /NM text: the string
        // names are among the positions of that text.
        work.by_text.for_each(text_key(*name), [&](std::size_t p) {
            if (!work.alive[p]) return;
            const ObjRef ref = *work.entries[p].as_ref();
            auto object = doc_.resolve(work.entries[p]);
            const Dict* d = placed_dict_of(*object);
            // The key is only a hash, and the index also holds names that are not direct strings,
            // so the exact string is compared here.
            if (!d || nm_string(*d) != name) return;
            const auto flags = integral_flags(d->get("F"));
            const auto subtype = d->name("Subtype");
            // Locked comments, widgets, redaction marks and merged fields keep their place and
            // their name.
            const bool stays = (flags && (*flags & kFlagLocked)) || subtype == std::optional<std::string_view>("Widget") ||
                               subtype == std::optional<std::string_view>("Redact") || d->contains("FT");
            if (stays) {
                taken = true;
            } else {
                replaced.push_back(ref);
                work.alive[p] = 0;
            }
        });
    }
    // The newcomer gives up its name so that two annotations don't share it. This comes before
    // index_entry, which would otherwise list it under that name.
    if (taken) annot.remove("NM");
    // Popups of a replaced comment leave the list with it; otherwise they would stay attached to
    // the new content stored under the old reference.
    for (const ObjRef& r : replaced) {
        work.popups.for_each(ref_key(r), [&](std::size_t p) {
            if (!work.alive[p]) return;
            auto object = doc_.resolve(work.entries[p]);
            const Dict* d = placed_dict_of(*object);
            if (!d || d->name("Subtype") != std::optional<std::string_view>("Popup")) return;
            const Object* parent = d->get("Parent");
            if (!parent || parent->as_ref() != std::optional<ObjRef>(r)) return;
            work.alive[p] = 0;
        });
    }
    ObjRef target;
    if (!replaced.empty()) {
        // The new annotation takes over the first replaced object's number, so references to that
        // comment now reach the new one. Further replaced objects only drop out of the page's
        // list.
        target = replaced.front();
        if (auto s = doc_.set_existing(target.num, target.generation, Object(std::move(annot))); !s) {
            return std::unexpected(DataError(s.error()));
        }
    } else {
        target = ObjRef{doc_.add(Object(std::move(annot))), 0};
    }
    Drawing drawing{target, !has_appearance_now, redact_quads};
    // One drawing per object: if a file holds two comments of the same name, the second reuses the
    // first one's reference and overwrites its slot, so only the final content is drawn.
    if (auto [at, added] = drawing_of_.try_emplace(ref_key(target), static_cast<std::uint32_t>(drawings_.size()));
        !added) {
        drawings_[*at] = drawing;
    } else {
        drawings_.push_back(drawing);
    }
    // Even a reused reference gets a new position at the end, because its old position was marked
    // dead above.
    work.entries.push_back(Object::reference(target.num, target.generation));
    work.alive.push_back(1);
    index_entry(work, work.entries.size() - 1);
    // finish stores the list as an array in the page itself, and from here on add_popup may append
    // to it.
    work.direct = true;
    if (!work.changed) {
        work.changed = true;
        changed_order_.push_back(page);
    }
    return target;
}

// The comment must already be in the document, since its stored object is copied, given the Popup
// link and written back. The popup's own Parent link completes the pair.
std::expected<void, DataError> Placer::add_popup(ObjRef page, ObjRef annot, const std::array<double, 4>& rect,
                                                 bool open) {
    Dict popup;
    popup.set("Type", Object::name("Annot"));
    popup.set("Subtype", Object::name("Popup"));
    popup.set("Rect", Object(reals({rect[0], rect[1], rect[2], rect[3]})));
    popup.set("Parent", Object::reference(annot.num, annot.generation));
    popup.set("Open", Object::boolean(open));
    const ObjRef popup_ref{doc_.add(Object(std::move(popup))), 0};
    auto loaded = doc_.try_get_reference(annot.num, annot.generation);
    if (!loaded || !*loaded || !placed_dict_of(**loaded)) {
        return std::unexpected(DataError(CosError::not_dictionary(annot)));
    }
    Object copy = **loaded;
    Dict* d = copy.as_dict_mut() ? copy.as_dict_mut() : &copy.as_stream_mut()->dict;
    d->set("Popup", Object::reference(popup_ref.num, popup_ref.generation));
    if (auto s = doc_.set_existing(annot.num, annot.generation, std::move(copy)); !s) {
        return std::unexpected(DataError(s.error()));
    }
    auto got = work_of(page);
    if (!got) return std::unexpected(got.error());
    PageWork& work = **got;
    if (work.direct) {
        work.entries.push_back(Object::reference(popup_ref.num, popup_ref.generation));
        work.alive.push_back(1);
        // Indexed under its parent, so a later comment that replaces the parent also removes this
        // popup.
        work.popups.add(ref_key(annot), work.entries.size() - 1);
        if (!work.changed) {
            work.changed = true;
            changed_order_.push_back(page);
        }
    }
    return {};
}

std::optional<ObjRef> Placer::find_by_name(std::string_view name) {
    // The page order is worked out on the first search and kept for the placer's lifetime.
    if (!page_order_) {
        page_order_.emplace();
        for (const auto& p : dovel_model::pages(doc_)) page_order_->push_back(p.reference);
    }
    const std::string key(name);
    for (const ObjRef& page : *page_order_) {
        auto got = work_of(page);
        // A page whose object can't be read is passed over and does not end the search.
        if (!got) continue;
        PageWork& work = **got;
        // Searches the working lists, so it also finds comments placed but not yet stored, and
        // skips replaced ones. Here names and strings both count, unlike in place.
        auto found = work.by_text.find_first(text_key(key), [&](std::size_t p) {
            if (!work.alive[p]) return false;
            auto object = doc_.resolve(work.entries[p]);
            const Dict* d = placed_dict_of(*object);
            return d && common::text_of(doc_, *d, "NM") == std::optional<std::string>(key);
        });
        if (found) return *work.entries[*found].as_ref();
    }
    return std::nullopt;
}

// Lists are stored before any drawing, so each drawn annotation is already on its page. Afterwards
// the placer is back to having nothing pending.
std::expected<void, DataError> Placer::finish() {
    for (const ObjRef& page : changed_order_) {
        PageWork& work = pages_.at(page);
        auto loaded = doc_.try_get_reference(page.num, page.generation);
        if (!loaded || !*loaded || !placed_dict_of(**loaded)) {
            return std::unexpected(DataError(CosError::not_dictionary(page)));
        }
        Object copy = **loaded;
        Dict* d = copy.as_dict_mut() ? copy.as_dict_mut() : &copy.as_stream_mut()->dict;
        Array list;
        list.reserve(work.entries.size());
        // Dead positions are dropped only here, when the stored list is built.
        for (std::size_t i = 0; i < work.entries.size(); ++i)
            if (work.alive[i]) list.push_back(work.entries[i]);
        d->set("Annots", Object(std::move(list)));
        if (auto s = doc_.set_existing(page.num, page.generation, std::move(copy)); !s) {
            return std::unexpected(DataError(s.error()));
        }
        work.changed = false;
    }
    changed_order_.clear();
    for (const Drawing& drawing : drawings_) {
        if (!drawing.needed) continue;
        auto drawn = dovel_annot::draw::set_appearance(doc_, drawing.ref);
        // Other comments may stay without an appearance, but a redaction mark with quadrilaterals
        // must be visible, so its failure is returned.
        if (!drawn && drawing.redact_quads) {
            return std::unexpected(DataError::unreadable(fmt::format(
                "a redaction mark could not be drawn, so what it removes would not show ({})", drawn.error().message())));
        }
    }
    drawings_.clear();
    drawing_of_.clear();
    return {};
}

// If finish fails, the annotation has already been written, so the caller has to discard the
// document to undo it.
std::expected<ObjRef, DataError> place(dovel_cos::document::Document& doc, ObjRef page, Dict annot) {
    Placer placer(doc);
    auto placed = placer.place(page, std::move(annot));
    if (!placed) return placed;
    if (auto f = placer.finish(); !f) return std::unexpected(f.error());
    return placed;
}

std::expected<void, DataError> add_popup(dovel_cos::document::Document& doc, ObjRef page, ObjRef annot,
                                         const std::array<double, 4>& rect, bool open) {
    Placer placer(doc);
    if (auto a = placer.add_popup(page, annot, rect, open); !a) return a;
    return placer.finish();
}

// Reads the stored page lists directly, since a Placer needs a document it can change. Comments
// waiting in a Placer are not seen until its finish.
std::optional<ObjRef> find_by_name(const dovel_cos::document::Document& doc, std::string_view name) {
    for (const auto& page : dovel_model::pages(doc)) {
        const Object* a = page.dict.get("Annots");
        if (!a) continue;
        auto resolved = doc.resolve(*a);
        const Array* items = resolved->as_array();
        if (!items) continue;
        for (const auto& item : *items) {
            const auto ref = item.as_ref();
            if (!ref) continue;
            auto object = doc.resolve(item);
            const Dict* d = placed_dict_of(*object);
            if (d && common::text_of(doc, *d, "NM") == std::optional<std::string>(std::string(name))) return *ref;
        }
    }
    return std::nullopt;
}

}  // namespace dovel_xfdf::xfdf
