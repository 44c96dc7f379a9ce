/*
 * Turns rectangle arrays into sorted corners, maps the rectangle of an annotation that does not
 * turn with its page between its stored and its shown place, and finds annotations through the
 * pages' /Annots arrays. `shown_rect` and `rect_for_shown` undo each other, so a change to one
 * needs the matching change in the other. Both lookups run over `each_annotation`, which goes in
 * page order, and both keep the first entry found. `annotation_pages` builds a new map on each
 * call, while `widget_naming` fills `widget_names_` once and answers from it afterwards.
 */
#include "render/inspect/annotations.h"

#include <cmath>
#include <set>

#include "render/inspect/core.h"

namespace dovel_render::inspect {

namespace {

// Gives the other operand when one is NaN, so the result is NaN only if both are; plain std::min
// would depend on the argument order.
template <class T>
T min_nan(T a, T b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
template <class T>
T max_nan(T a, T b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

}  // namespace

model::Rect4 annotations::rect4(const structure::Object& value) {
    // A reference is not followed here and gives zeros, so callers pass the array itself.
    const auto* arr = structure::array_of(value);
    if (!arr || arr->size() != 4) return {0, 0, 0, 0};
    float v[4];
    for (std::size_t i = 0; i < 4; ++i) v[i] = structure::number_of((*arr)[i]).value_or(0.0f);
    return {min_nan(v[0], v[2]), min_nan(v[1], v[3]), max_nan(v[0], v[2]), max_nan(v[1], v[3])};
}

// The rectangle turns about its upper left corner (lx, hy), which stays fixed on the page. For
// {100, 700, 130, 720} at 90 degrees, w is 30 and h is 20, so the result is {100, 720, 120, 750}.
// Without `no_rotate` the stored corners come back unsorted.
model::Rect4 model::Annotation::shown_rect(std::uint16_t rotation) const {
    if (!no_rotate) return rect;
    const double lx = min_nan<double>(rect[0], rect[2]), ly = min_nan<double>(rect[1], rect[3]);
    const double hx = max_nan<double>(rect[0], rect[2]), hy = max_nan<double>(rect[1], rect[3]);
    const double w = hx - lx, h = hy - ly;
    std::array<double, 4> r;
    switch (rotation) {
        case 90: r = {lx, hy, lx + h, hy + w}; break;
        case 180: r = {lx - w, hy, lx, hy + h}; break;
        case 270: r = {lx - h, hy - w, lx, hy}; break;
        // An angle other than 90, 180 or 270 just gives the sorted rectangle.
        default: r = {lx, ly, hx, hy}; break;
    }
    return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3])};
}

// Inverse of `shown_rect`: each case starts from the corner of the shown rectangle that the fixed
// point became, lower left at 90, lower right at 180, upper right at 270. {100, 720, 120, 750} at
// 90 gives back {100, 700, 130, 720}.
std::array<double, 4> model::Annotation::rect_for_shown(const std::array<double, 4>& s,
                                                        std::uint16_t rotation) const {
    if (!no_rotate) return s;
    const double lx = min_nan(s[0], s[2]), ly = min_nan(s[1], s[3]);
    const double hx = max_nan(s[0], s[2]), hy = max_nan(s[1], s[3]);
    const double w = hx - lx, h = hy - ly;
    switch (rotation) {
        case 90: return {lx, ly - w, lx + h, ly};
        case 180: return {hx, ly - h, hx + w, ly};
        case 270: return {hx, hy - w, hx + h, hy};
        default: return {lx, ly, hx, hy};
    }
}

namespace core {

namespace {

// Calls `visit(page index, element)` for every /Annots element of every
// page. A shared /Annots array object is walked once: the first page that
// lists an annotation wins anyway.
template <class Visit>
void each_annotation(const structure::Structure& s, const std::vector<ObjectId>& pages, Visit visit) {
    // Arrays are told apart by address, not content, so two pages with equal but separate arrays
    // are both walked.
    std::set<const structure::Array*> walked;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = s.get_dictionary(pages[i]);
        // A page that does not read is skipped, but `i` still counts it, so later pages keep their
        // index.
        if (!page) continue;
        const Object* annots = structure::entry(**page, "Annots");
        if (!annots) continue;
        auto d = s.dereference(*annots);
        if (!d) continue;
        const auto* arr = structure::array_of(*d->second);
        if (!arr || !walked.insert(arr).second) continue;
        for (const auto& e : *arr) visit(i, e);
    }
}

}  // namespace

std::unordered_map<ObjectId, std::size_t, ObjectIdHash> Inspector::annotation_pages() const {
    std::unordered_map<ObjectId, std::size_t, ObjectIdHash> out;
    each_annotation(structure_, page_ids_, [&](std::size_t page, const Object& e) {
        // A direct dictionary has no id and is left out; try_emplace keeps the first page that
        // lists the id.
        if (auto id = structure::reference_of(e)) out.try_emplace(*id, page);
    });
    return out;
}

// Finds the first widget without a /T of its own whose /Parent is `field`. The field must be given
// as a reference, since the index is keyed by object id.
std::optional<ObjectId> Inspector::widget_naming(const Object& field) {
    auto id = structure::reference_of(field);
    if (!id) return std::nullopt;
    if (!widget_names_) {
        // Emplaced before the walk, so a document without such widgets also counts as indexed and
        // is not walked again.
        widget_names_.emplace();
        each_annotation(structure_, page_ids_, [&](std::size_t, const Object& e) {
            auto ref = structure::reference_of(e);
            if (!ref) return;
            auto annot = structure_.get_dictionary(*ref);
            if (!annot) return;
            if (name(**annot, "Subtype") != "Widget" || (*annot)->has("T")) return;
            const Object* parent = structure::entry(**annot, "Parent");
            auto parent_id = parent ? structure::reference_of(*parent) : std::nullopt;
            if (parent_id) widget_names_->try_emplace(*parent_id, *ref);
        });
    }
    auto it = widget_names_->find(*id);
    if (it == widget_names_->end()) return std::nullopt;
    return it->second;
}

}  // namespace core

}  // namespace dovel_render::inspect
