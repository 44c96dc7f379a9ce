/*
 * Holds the parts of the operator loop that don't depend on the device type, so they are compiled
 * once instead of per device. They read operands out of parsed objects: dash numbers,
 * marked-content properties, and inline images with their colour space and size checks. Unusable
 * input is reported by an empty result or false, and the templates then skip the drawing or the
 * optional device call.
 */
#include "lurra/interpret/interpret/interpret.h"

namespace lurra_interpret::interpret::detail {

namespace obj = lurra_syntax::object;

std::vector<float> dash_values(const obj::Array& a) {
    std::vector<float> out;
    auto it = a.iter<float>();
    while (auto v = it.next()) out.push_back(*v);
    return out;
}

namespace {

// A stream counts as its dictionary, so the property readers below accept either form. The pointer
// refers into the object passed in and lives no longer than it.
const obj::Dict* dict_of(const obj::Object& o) {
    if (const auto* d = o.as<obj::Dict>()) return d;
    if (const auto* s = o.as<obj::Stream>()) return &s->dict;
    return nullptr;
}

// A key of an inline image dictionary: its short form first.
template <class T>
std::optional<T> image_entry(const obj::Dict& d, std::string_view short_key, std::string_view long_key) {
    // The long key is tried also when the short one exists but doesn't convert to T.
    if (auto v = d.get<T>(short_key)) return v;
    return d.get<T>(long_key);
}

}  // namespace

const types::ColorSpaceRef& shading_pattern_space() {
    // A function-local static: the space is built on first use, and later calls share the same
    // reference.
    static const types::ColorSpaceRef space = share(color::ColorSpace::pattern());
    return space;
}

// The output is written only on success; on false the caller's value stays as it was.
bool properties_mcid(const obj::Object& props, std::int32_t& mcid) {
    const obj::Dict* d = dict_of(props);
    if (!d) return false;
    auto v = d->get<std::int32_t>("MCID");
    if (!v) return false;
    mcid = *v;
    return true;
}

std::optional<obj::String> properties_actual_text(const obj::Object& props) {
    const obj::Dict* d = dict_of(props);
    if (!d) return std::nullopt;
    return d->get<obj::String>("ActualText");
}

std::optional<x_object::ImageXObject> inline_image(Context& ctx, const TypedInstruction& ins,
                                                   const Resources& resources, color::DefaultColorSpaces& defaults) {
    const obj::Stream* image = ins.image();
    if (!image) return std::nullopt;
    const obj::Dict& d = image->dict;
    auto cs = image_entry<obj::Object>(d, "CS", "ColorSpace");
    // A named space whose Indexed hival is unusable.
    if (cs) {
        // Names that already build a space on their own are skipped; only names that need the
        // resources are looked up for a bad hival.
        if (const auto* n = cs->as<obj::Name>(); n && !color::ColorSpace::new_from_name(n->view()))
            if (auto found = resources.get_color_space(n->view()); found && color::has_unusable_hival(*found))
                ctx.settings.warn(InterpreterWarning::MalformedIndexedTable);
    }
    const bool mask = image_entry<bool>(d, "IM", "ImageMask").value_or(false);
    bool malformed_due = false;
    std::optional<color::ColorSpace> space;
    std::optional<cache::Key128> default_key;
    // A stencil mask is treated as DeviceGray whatever colour space its dictionary names.
    if (mask) {
        space = color::ColorSpace::device_gray();
    } else if (cs) {
        if (auto family = color::device_family_of_object(*cs)) {
            // With a page Default space the cache key travels along with the space. The plain
            // device space leaves the key empty.
            if (auto e = defaults.get(*family)) {
                space = e->space;
                default_key = e->key;
            } else {
                space = defaults.device(*family);
            }
        } else {
            if (color::has_unusable_hival(*cs)) malformed_due = true;
            if (const auto* n = cs->as<obj::Name>()) {
                if (auto named = named_color_space(n->view(), resources, defaults, ctx); named && *named)
                    space = **named;
            } else if (cs->as<obj::Array>()) {
                space = color::ColorSpace::new_allowing_tableless(*cs, ctx.cache.resources.get());
            }
            // A missing table ends the image at once with its own warning. A repaired table still
            // draws, so its warning is put off until the size has been checked.
            if (space && is_tableless_indexed(*space)) {
                ctx.settings.warn(InterpreterWarning::MalformedIndexedTable);
                return std::nullopt;
            }
            if (space && is_short_indexed(*space)) malformed_due = true;
        }
    }
    const auto w = image_entry<std::uint32_t>(d, "W", "Width");
    const auto h = image_entry<std::uint32_t>(d, "H", "Height");
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;  // not drawn, no warning
    // Raised after the size check: an image of width 0 with a short table returns above without
    // this warning.
    if (malformed_due) ctx.settings.warn(InterpreterWarning::MalformedIndexedTable);
    const bool interpolate = image_entry<bool>(d, "I", "Interpolate").value_or(false);
    // The space may still be empty here, when the dictionary named none or it couldn't be built;
    // from_parts receives it as it is.
    return x_object::ImageXObject::from_parts(*image, ctx, std::move(space), default_key, *w, *h, interpolate, mask);
}

}  // namespace lurra_interpret::interpret::detail
