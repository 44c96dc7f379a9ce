/*
 * Reads the five page boxes with their fallbacks and writes one of them on chosen pages. Reading
 * resolves the media box first, then the crop box, then the other three, as each stage serves as
 * the default or limit of the next. Writing works in two passes over the chosen pages: the new
 * rectangles are planned from the boxes as they were at the start, and the page objects are
 * changed only after that. Removing a crop box needs a further pass, since an inherited one could
 * take effect again.
 */
#include "organize/boxes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "organize/pages.h"
#include "organize/text.h"

namespace dovel_organize::boxes {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// Indexed by `PageBox::Kind`, so the order must follow the enumerators.
constexpr std::array<std::string_view, 5> kKeys = {"MediaBox", "CropBox", "BleedBox", "TrimBox",
                                                   "ArtBox"};

// Null in gives null out, and a stream counts through its dictionary.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

std::unexpected<OrganizeError> invalid(std::string text) {
    return std::unexpected(OrganizeError(OrganizeError::Invalid{std::move(text)}));
}

// The overlap of two rectangles, none when it is empty.
std::optional<Rect> clip(const Rect& r, const Rect& m) {
    Rect out = {std::max(r[0], m[0]), std::max(r[1], m[1]), std::min(r[2], m[2]),
                std::min(r[3], m[3])};
    // The comparison is strict, so rectangles that merely touch have no overlap: [0 0 100 100] and
    // [100 0 200 100] meet at x = 100 and give none.
    if (out[0] < out[2] && out[1] < out[3]) return out;
    return std::nullopt;
}

// With media [0 0 600 800] and crop [50 50 700 700], the crop box becomes [50 50 600 700], and an
// absent trim box takes that same value.
PageBoxes boxes_of(const Document& doc, const PageItem& item) {
    auto loaded = doc.get(item.first.num, item.first.generation);
    static const Dict kEmpty;
    const Dict* own = dict_of(loaded.get());
    // A page that can't be read as a dictionary still gets boxes, from the inherited values or the
    // default.
    if (!own) own = &kEmpty;
    const Dict& inherited = item.second;

    auto own_or_inherited = [&](std::string_view key) -> const Object* {
        // A value on the page hides the inherited one even if it is no usable rectangle; the
        // fallback after that is the default, not the parent's value.
        if (const Object* v = own->get(key)) return v;
        return inherited.get(key);
    };
    PageBoxes out;
    out[PageBox::MediaBox] = rect_of(own_or_inherited("MediaBox"), doc).value_or(kDefaultMediaBox);
    const Rect& media = out[PageBox::MediaBox];
    // Stays in force when the crop box is absent, malformed or entirely outside the media box.
    out[PageBox::CropBox] = media;
    if (auto crop = rect_of(own_or_inherited("CropBox"), doc)) {
        if (auto c = clip(*crop, media)) out[PageBox::CropBox] = *c;
    }
    for (PageBox::Kind k : {PageBox::BleedBox, PageBox::TrimBox, PageBox::ArtBox}) {
        out[k] = out[PageBox::CropBox];
        // These three are taken from the page alone and not inherited. They are clipped to the
        // media box, so they may reach beyond the crop box.
        if (auto r = rect_of(own->get(kKeys[k]), doc)) {
            if (auto c = clip(*r, media)) out[k] = *c;
        }
    }
    return out;
}

Object rect_object(const Rect& r) {
    return Object(Array{Object(r[0]), Object(r[1]), Object(r[2]), Object(r[3])});
}

bool all_finite(const std::array<double, 4>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// The rectangle a change asks for on a page with media box `m`.
std::expected<Rect, OrganizeError> planned_rect(PageBox box, const BoxChange& change, const Rect& m,
                                                std::uint64_t index) {
    const auto& v = change.values;
    Rect r;
    if (change.kind == BoxChange::Kind::Rect) {
        if (!all_finite(v)) return invalid("the rectangle is not a number");
        // The corners may come in any order: {100, 200, 50, 20} becomes [50 20 100 200].
        r = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
        if (box != PageBox::MediaBox) {
            // A rectangle wholly outside the media box turns inside out here, with a negative
            // width or height, and is refused by the size check below.
            r = {std::max(r[0], m[0]), std::max(r[1], m[1]), std::min(r[2], m[2]),
                 std::min(r[3], m[3])};
        }
    } else {
        for (double x : v) {
            if (!std::isfinite(x) || x < 0) return invalid("margins must be zero or more");
        }
        // Margins run left, bottom, right, top and are measured from the media box: {10, 20, 30,
        // 40} on [0 0 600 800] gives [10 20 570 760].
        r = {m[0] + v[0], m[1] + v[1], m[2] - v[2], m[3] - v[3]};
    }
    const double w = r[2] - r[0];
    const double h = r[3] - r[1];
    // Finite corners can still lie so far apart that their difference overflows to infinity.
    if (!std::isfinite(w) || !std::isfinite(h)) return invalid("the rectangle is not a number");
    if (w < kSmallestBox || h < kSmallestBox) {
        // `index` counts from zero, while the message counts pages from one.
        return invalid(fmt::format("page {} would be smaller than a point", index + 1));
    }
    return r;
}

}  // namespace

std::string_view PageBox::key() const { return kKeys[kind]; }

// Case, surrounding blanks and a final `box` don't matter: ` CropBox ` is lowered to `cropbox`,
// shortened to `crop` and found. `box` alone shortens to nothing and matches no name.
std::optional<PageBox> PageBox::from_name(std::string_view text) {
    std::string s(text::trim(text));
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (s.ends_with("box")) s.resize(s.size() - 3);
    static constexpr std::array<std::pair<std::string_view, Kind>, 5> kNames = {{
        {"media", MediaBox}, {"crop", CropBox}, {"bleed", BleedBox}, {"trim", TrimBox},
        {"art", ArtBox}}};
    for (const auto& [n, k] : kNames) {
        if (s == n) return PageBox(k);
    }
    return std::nullopt;
}

// Gives a rectangle with ordered corners and a positive, finite size, or none. Callers can
// therefore treat none as "use the fallback" without checking further.
std::optional<Rect> rect_of(const Object* value, const Document& doc) {
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    const Array* a = resolved ? resolved->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::array<double, 4> n{};
    std::size_t count = 0;
    for (const Object& e : *a) {
        std::optional<double> x;
        if (e.kind() == Object::Kind::Reference) {
            auto r = doc.resolve(e);
            if (r && (r->kind() == Object::Kind::Integer || r->kind() == Object::Kind::Real)) {
                x = r->as_f64();
            }
        } else if (e.kind() == Object::Kind::Integer || e.kind() == Object::Kind::Real) {
            x = e.as_f64();
        }
        // Elements that are not numbers are passed over, so [0 0 /x 100 200] still counts as four
        // numbers. A fifth number makes the whole array invalid.
        if (!x) continue;
        if (count == 4) return std::nullopt;
        n[count++] = *x;
    }
    if (count != 4 || !all_finite(n)) return std::nullopt;
    Rect r = {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]),
              std::max(n[1], n[3])};
    const double w = r[2] - r[0];
    const double h = r[3] - r[1];
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    return r;
}

std::expected<std::vector<PageBoxes>, OrganizeError> page_boxes(const Document& doc) {
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    std::vector<PageBoxes> out;
    out.reserve(pages->size());
    // One result per page, in the order of the walk, so the index is the page index.
    for (const PageItem& item : *pages) out.push_back(boxes_of(doc, item));
    return out;
}

std::expected<void, OrganizeError> set_page_box(Document& doc, const std::vector<std::uint64_t>& pages,
                                                PageBox box, const BoxChange& change) {
    auto items = walk(doc);
    if (!items) return std::unexpected(items.error());
    // Has to come before the loops below, which use the page numbers as indexes.
    if (auto ok = check_pages(pages, items->size()); !ok) return ok;
    // Taken before anything is written. The planning and the crop box step at the end both rely on
    // these original media boxes.
    std::vector<PageBoxes> current;
    current.reserve(items->size());
    for (const PageItem& item : *items) current.push_back(boxes_of(doc, item));
    const bool remove = change.kind == BoxChange::Kind::Remove;
    if (box == PageBox::MediaBox && remove) return invalid("the media box can't be removed");

    // Runs parallel to `pages`, not to the document's pages. Planning is finished before the first
    // write, so a rectangle refused for a later page leaves the earlier ones unchanged.
    std::vector<std::optional<Rect>> plan;  // none: remove
    plan.reserve(pages.size());
    for (std::uint64_t i : pages) {
        if (remove) {
            plan.emplace_back();
            continue;
        }
        auto r = planned_rect(box, change, current[i][PageBox::MediaBox], i);
        if (!r) return std::unexpected(r.error());
        plan.emplace_back(*r);
    }

    const std::string_view key = box.key();
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const ObjRef ref = (*items)[pages[n]].first;
        auto loaded = doc.get(ref.num, ref.generation);
        // Works on a copy, which then replaces the object under its old number; a page that can't
        // be loaded becomes a null object and is reported below.
        Object page = loaded ? *loaded : Object();
        Dict* d = page.as_dict_mut();
        if (!d) {
            if (auto* s = page.as_stream_mut()) d = &s->dict;
        }
        if (!d) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));
        if (plan[n]) {
            d->set(key, rect_object(*plan[n]));
        } else {
            d->remove(key);
        }
        if (auto stored = doc.set_existing(ref.num, ref.generation, std::move(page)); !stored) {
            return std::unexpected(OrganizeError(stored.error()));
        }
    }

    // Without its own crop box a page falls back to an inherited one. If a parent has [50 50 500
    // 700] and the media box is [0 0 600 800], the page gets an explicit crop box of [0 0 600
    // 800], so the crop is really gone.
    if (box == PageBox::CropBox && remove) {
        auto again = walk(doc);
        if (!again) return std::unexpected(again.error());
        for (std::uint64_t i : pages) {
            if (i >= again->size()) continue;
            const PageItem& item = (*again)[i];
            // With no usable inherited crop box, the key can stay absent, as `boxes_of` then gives
            // the media box.
            if (!rect_of(item.second.get("CropBox"), doc)) continue;
            const Rect media = current[i][PageBox::MediaBox];
            auto r = doc.update_dict(item.first,
                                     [&](Dict& d) { d.set("CropBox", rect_object(media)); });
            if (!r) return std::unexpected(OrganizeError(r.error()));
        }
    }
    return {};
}

}  // namespace dovel_organize::boxes
