/*
 * Turns a PDF stream into a form or image object that can be drawn later. The stream's Subtype
 * picks the maker, and an empty optional comes back when a required entry is missing or unusable.
 * A form has its content decoded at once, while an image only has its dictionary read here and
 * carries the stream along with the caches and settings that it takes from the context. Image
 * colour spaces are settled on the way, with the page's default spaces tried before the one the
 * image names.
 */
#include "lurra/interpret/x_object.h"

#include "lurra/interpret/interpret/color_ops.h"

namespace lurra_interpret::x_object {

namespace obj = lurra_syntax::object;
using interpret::InterpreterWarning;

namespace {

// A key read under its short name first, the full name when the short one
// is absent or of another type.
template <class T>
std::optional<T> entry(const Dict& d, std::string_view short_key, std::string_view long_key) {
    // A short key with a value of the wrong type does not end the search, so the full name can
    // still supply the entry.
    if (auto v = d.get<T>(short_key)) return v;
    return d.get<T>(long_key);
}

std::optional<Dict> group_of(const Dict& dict) { return dict.get<Dict>("Group"); }

}  // namespace

std::optional<FormXObject> FormXObject::make(const Stream& stream) {
    const Dict& d = stream.dict;
    auto decoded = context::decode_content(stream);
    if (!decoded) return std::nullopt;
    auto bbox = d.get<std::array<float, 4>>("BBox");
    if (!bbox) return std::nullopt;
    FormXObject f;
    // Shared and constant, so copies of the form refer to one decoded buffer.
    f.decoded = std::make_shared<const context::DecodedContent>(std::move(*decoded));
    // Kept apart from `resources`: an entry that is present but not a dictionary sets this flag
    // and leaves the dictionary empty.
    f.has_resources = d.contains_key("Resources");
    f.resources = d.get<Dict>("Resources");
    if (auto m = d.get<std::array<double, 6>>("Matrix")) f.matrix = Affine{*m};
    f.bbox = *bbox;
    f.dict = d;
    // The presence of a Group dictionary is enough to make the form a group; its own subtype is
    // not looked at.
    if (auto g = group_of(d)) {
        f.is_group = true;
        f.isolated = g->get<bool>("I").value_or(false);
        f.knockout = g->get<bool>("K").value_or(false);
    }
    if (const auto* data = d.context().data(); data && data->object_id) f.id = *data->object_id;
    return f;
}

// Gives a path and not a Rect because a rotating or skewing `t` turns the box into a slanted
// quadrilateral.
Path FormXObject::bbox_path(const Affine& t) const {
    using types::PathEl;
    const double x0 = bbox[0], y0 = bbox[1], x1 = bbox[2], y1 = bbox[3];
    const Path p{PathEl::move_to({x0, y0}), PathEl::line_to({x1, y0}), PathEl::line_to({x1, y1}),
                 PathEl::line_to({x0, y1}), PathEl::close()};
    return types::transform_path(p, t);
}

bool names_a_blending_space(const Dict& dict) {
    auto g = group_of(dict);
    // An entry of whatever type counts here, whereas blends_in_device_cmyk accepts only names: a
    // CS given as an array is true for this and false for that.
    return g && g->contains_key("CS");
}

bool blends_in_device_cmyk(const Dict& dict) {
    auto g = group_of(dict);
    if (!g) return false;
    auto cs = g->get<obj::Name>("CS");
    return cs && (cs->is("CMYK") || cs->is("DeviceCMYK"));
}

ImageXObject ImageXObject::from_parts(const Stream& stream, const Context& ctx, std::optional<color::ColorSpace> space,
                                      std::optional<cache::Key128> default_key, std::uint32_t width,
                                      std::uint32_t height, bool interpolate, bool image_mask) {
    ImageXObject i;
    i.color_space_key = default_key;
    i.image_cache = ctx.cache.decoded_images;
    i.cache_variant = ctx.settings.image_cache_variant ? 1 : 0;
    i.windowed_when_large = ctx.settings.windowed_large_images;
    i.warning_sink = ctx.settings.warning_sink;
    // Taken from the graphics state as it is at this call, so the image must be made while the
    // state it is to be drawn with is current.
    i.transfer_function = ctx.get().graphics_state.transfer_function;
    i.caches = ctx.cache;
    i.stream = stream;
    i.color_space = std::move(space);
    i.width = width;
    i.height = height;
    i.interpolate = interpolate;
    i.mask_role = image_mask;
    i.image_mask = image_mask;
    return i;
}

std::optional<ImageXObject> ImageXObject::make(const Stream& stream, const Context& ctx,
                                               color::DefaultColorSpaces& defaults, bool samples_unread) {
    const Dict& d = stream.dict;
    const bool image_mask = entry<bool>(d, "IM", "ImageMask").value_or(false);
    std::optional<color::ColorSpace> space;
    std::optional<cache::Key128> default_key;
    bool approximated = false;
    if (image_mask) {
        // A stencil mask gets its gray space without its CS entry being read.
        space = color::ColorSpace::device_gray();
    } else if (auto cs = entry<obj::Object>(d, "CS", "ColorSpace")) {
        // A device space is replaced by the default space set for its family, if there is one, and
        // the cache key must come from the same entry. Otherwise `default_key` stays empty and the
        // space is built from the object itself.
        if (auto family = color::device_family_of_object(*cs)) {
            if (auto e = defaults.get(*family)) {
                space = e->space;
                default_key = e->key;
            }
        }
        if (!space) {
            if (color::has_unusable_hival(*cs)) approximated = true;
            space = samples_unread ? color::ColorSpace::for_unread_samples(*cs, ctx.cache.resources.get())
                                   : color::ColorSpace::new_allowing_tableless(*cs, ctx.cache.resources.get());
        }
    }
    // `space` may be empty here, with no entry or none that could be built; that alone does not
    // reject the image.
    if (space) {
        if (interpret::is_tableless_indexed(*space)) {
            ctx.settings.warn(InterpreterWarning::MalformedIndexedTable);
            return std::nullopt;
        }
        // An indexed table that is merely short is still used, unlike one that is absent, which
        // rejects the image above.
        if (interpret::is_short_indexed(*space)) approximated = true;
    }
    const bool interpolate = entry<bool>(d, "I", "Interpolate").value_or(false);
    const auto w = entry<std::uint32_t>(d, "W", "Width");
    const auto h = entry<std::uint32_t>(d, "H", "Height");
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    // Held back until the size is known to be usable, so an image dropped for its size does not
    // raise it, and one with both table faults raises it once.
    if (approximated) ctx.settings.warn(InterpreterWarning::MalformedIndexedTable);
    return from_parts(stream, ctx, std::move(space), default_key, *w, *h, interpolate, image_mask);
}

bool ImageXObject::has_mask() const {
    const Dict& d = stream.dict;
    // Tests only that a key is present, not what it holds.
    return d.contains_key("SMaskInData") || d.contains_key("SMask") || d.contains_key("Mask");
}

std::optional<XObject> make_x_object(const Stream& stream, const Context& ctx, color::DefaultColorSpaces& defaults,
                                     bool samples_unread) {
    auto subtype = stream.dict.get<obj::Name>("Subtype");
    if (!subtype) return std::nullopt;
    if (subtype->is("Image")) {
        if (auto i = ImageXObject::make(stream, ctx, defaults, samples_unread)) return XObject(std::move(*i));
        return std::nullopt;
    }
    if (subtype->is("Form")) {
        if (auto f = FormXObject::make(stream)) return XObject(std::move(*f));
    }
    // Reached by a form that could not be made as well as by other subtypes.
    return std::nullopt;
}

}  // namespace lurra_interpret::x_object
