/*
 * Checks an SMask dictionary and turns it into a mask that can be drawn later and found again by
 * its key. Validation comes first, so an unusable form or kind ends the work before anything is
 * hashed. The backdrop and transfer function follow, then the transform, clip box and depth are
 * taken from the context and hashed with the dictionary and resources into the identifier.
 */
#include "lurra/interpret/soft_mask.h"

#include <algorithm>
#include <cmath>

namespace lurra_interpret::soft_mask {

namespace obj = lurra_syntax::object;

namespace {

// The CMYK backdrop as grey: 1 − min(1, 0.3·c + 0.59·m + 0.11·y + k), each
// clamped to [0, 1], NaN as 0.
float gray_of_cmyk(const std::vector<float>& v) {
    // NaN is tested first because std::clamp would hand it back unchanged. The caller must pass at
    // least four values. For 2, -1, 0, 0.5 the inks become 1, 0, 0, 0.5, their sum is 0.3 + 0.5 =
    // 0.8, and the grey is 0.2.
    const auto ink = [](float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); };
    return 1.0f - std::min(1.0f, 0.3f * ink(v[0]) + 0.59f * ink(v[1]) + 0.11f * ink(v[2]) + ink(v[3]));
}

color::Color gray(float g) {
    color::Color c;
    c.space = color::ColorSpace::device_gray();
    c.components = color::Components{g};
    c.opacity = 1.0f;
    return c;
}

cache::Key128 key_of_transform(const types::Affine& t) {
    cache::KeyHasher h;
    for (double v : t.m) h.f64(v);
    return h.finish();
}

}  // namespace

// Hashes object identifiers, not contents. The flag ahead of each category records whether an
// identifier follows, so the same identifier under another category gives a different sequence.
cache::Key128 resources_cache_key(const lurra_syntax::page::Resources& resources) {
    cache::KeyHasher h;
    for (const obj::Dict* d : resources.categories()) {
        const auto* data = d->empty() ? nullptr : d->context().data();
        const bool present = data && data->object_id;
        h.boolean(present);
        if (present) h.i32(data->object_id->num).i32(data->object_id->generation);
    }
    // The marker separates a view without a parent from one with a parent; the recursion ends at
    // the view that has none.
    const auto* parent = resources.parent();
    h.u64(parent ? 1 : 0);
    if (parent) {
        const cache::Key128 p = resources_cache_key(*parent);
        h.u64(p.lo).u64(p.hi);
    }
    return h.finish();
}

std::optional<SoftMask> SoftMask::make(const obj::Dict& d, const context::Context& ctx,
                                       const lurra_syntax::page::Resources& resources) {
    // G is looked at unresolved first, since its reference supplies the group_id that interpret
    // hands to the recursion guard.
    auto raw = d.get_raw<obj::Stream>("G");
    if (!raw || !raw->is_ref) return std::nullopt;
    auto stream = d.get<obj::Stream>("G");
    if (!stream) return std::nullopt;
    auto form = x_object::FormXObject::make(*stream);
    if (!form) return std::nullopt;

    std::optional<obj::Object> group_space;
    if (auto group = form->dict.get<obj::Dict>("Group")) group_space = group->get<obj::Object>("CS");
    const bool cmyk_group =
        group_space && color::device_family_of_object(*group_space) == color::DeviceFamily::CMYK;
    std::optional<color::ColorSpace> space;
    if (group_space) space = color::ColorSpace::within(*group_space, ctx.cache.resources.get(), 0);
    // Without a readable CS the backdrop numbers are taken as RGB.
    if (!space) space = color::ColorSpace::device_rgb();

    auto kind_name = d.get<obj::Name>("S");
    if (!kind_name) return std::nullopt;
    SoftMask m;
    if (kind_name->is("Alpha")) {
        m.kind = SoftMaskKind::Alpha;
        m.backdrop = gray(0.0f);
    } else if (kind_name->is("Luminosity")) {
        m.kind = SoftMaskKind::Luminosity;
        m.backdrop = gray(0.0f);
        if (auto bc = d.get<obj::Array>("BC")) {
            std::vector<float> values;
            for (auto it = bc->iter<float>(); auto v = it.next();) values.push_back(*v);
            // A shorter list means some element was not a number; the black backdrop set above
            // then stays.
            if (values.size() == bc->size()) {
                if (cmyk_group && values.size() == 4) {
                    m.backdrop = gray(gray_of_cmyk(values));
                } else {
                    m.backdrop.space = *space;
                    m.backdrop.components.clear();
                    for (float v : values) m.backdrop.components.push_back(v);
                    m.backdrop.opacity = 1.0f;
                }
            }
        }
        m.cmyk_luminosity = cmyk_group;
    } else {
        return std::nullopt;
    }
    if (auto tr = d.get<obj::Object>("TR")) m.transfer_function = function::Function::make(*tr, ctx.cache.resources.get());

    // The context is captured now because drawing happens later, when its state may have moved on.
    m.transform = ctx.get().ctm;
    m.bbox = ctx.bboxes.empty() ? types::Rect{0, 0, 1, 1} : ctx.bboxes.back();
    m.depth = ctx.nesting_depth + 1;
    // Kind, backdrop and transfer function get no hash of their own, as they are read through the
    // dictionary, whose key goes in.
    cache::KeyHasher h;
    const cache::Key128 dict_key = cache::key_of_dict(d);
    const cache::Key128 transform_key = key_of_transform(m.transform);
    const cache::Key128 resources_key = resources_cache_key(resources);
    for (const auto& k : {dict_key, transform_key, resources_key}) h.u64(k.lo).u64(k.hi);
    for (double v : {m.bbox.x0, m.bbox.y0, m.bbox.x1, m.bbox.y1}) h.f64(v);
    h.u32(m.depth);
    m.identifier = h.finish();

    m.group_id = raw->ref.id();
    // The form is moved from here, so reads of its dictionary, such as Group above, must come
    // earlier.
    m.group = std::move(*form);
    m.resources = resources;
    m.cache = ctx.cache;
    m.settings = ctx.settings;
    if (ctx.xref) m.xref = *ctx.xref;
    return m;
}

}  // namespace lurra_interpret::soft_mask
