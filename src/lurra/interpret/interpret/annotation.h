// What the page driver asks of each annotation before drawing its
// appearance: whether NoRotate keeps it upright, and whether its subtype is
// a standard one (which decides what the Invisible flag means for it); the
// number arrays of an annotation, and the drawing of a Highlight that has
// no appearance stream.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/interpret/path.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/reader.h"

namespace lurra_interpret::interpret {

// False exactly for /Subtype Link and Widget; true for any other name, and
// when /Subtype is missing, not a name, or its references do not end in a
// name within 33 fetches.
bool no_rotate_applies(const lurra_syntax::object::Dict& annotation);

// One of the 28 standard annotation subtypes, byte for byte.
bool is_standard_annotation_type(std::span<const std::uint8_t> subtype);
bool is_standard_annotation_type(std::string_view subtype);

// The numbers of the array under `key` as 32-bit floats (an empty array
// gives an empty list); nothing when the key is missing, its value is not
// an array, or an element is not a number.
std::optional<std::vector<float>> number_array(const lurra_syntax::object::Dict& annotation, std::string_view key);

// The fill of a Highlight without appearance: one closed quadrilateral per
// eight QuadPoints numbers (points 1, 2, 4, 3) in the colour C (1, 3 or 4
// numbers: DeviceGray, DeviceRGB, DeviceCMYK), with the opacity CA clamped
// to [0, 1] (1 when absent), blend mode Multiply and no soft mask; nothing
// when QuadPoints is not a non-empty multiple of 8 numbers or C has another
// length.
struct HighlightFill {
    types::Path path;
    types::Components color;
    float opacity = 1;
};
std::optional<HighlightFill> highlight_fill(const lurra_syntax::object::Dict& annotation);

// Draws a Highlight annotation that has no appearance stream, in page
// space, within a saved and restored graphics state.
template <device::Device D>
void draw_highlight_without_appearance(const lurra_syntax::object::Dict& annotation, context::Context& ctx, D& dev) {
    auto fill = highlight_fill(annotation);
    if (!fill) return;
    ctx.save_state();
    auto& gs = ctx.get_mut().graphics_state;
    gs.fill_color_space = share(space_of(nullptr, fill->color.size()));
    gs.fill_color = fill->color;
    gs.fill_pattern = nullptr;
    gs.fill_alpha = fill->opacity;
    gs.soft_mask = nullptr;
    gs.blend_mode = types::BlendMode::Multiply;
    path::fill_path_impl(ctx, dev, types::FillRule::NonZero, &fill->path);
    ctx.restore_state(dev);
}

// /F as an unsigned integer; 0 when absent, not an integer or out of range.
std::uint32_t annotation_flags(const lurra_syntax::object::Dict& annotation);

// Whether an annotation of the page's passes is drawn: not Hidden or NoView,
// not a Popup, Invisible only for a standard subtype, a reply (/IRT) of a
// subtype other than Link and Widget only with /RT Group, and only Link and
// Widget when `only_links_and_widgets`.
bool annotation_shown(const lurra_syntax::object::Dict& annotation,
                      const std::optional<lurra_syntax::object::Name>& subtype, bool only_links_and_widgets);

// The normal appearance: /AP /N as a stream, or the stream of /N's /AS state.
std::optional<lurra_syntax::object::Stream> appearance_stream(const lurra_syntax::object::Dict& annotation);

// The matrix placing an appearance: its box (the /BBox mapped by /Matrix)
// onto /Rect, turned about the rectangle's upper-left corner by the page's
// quarter turns under NoRotate. Nothing when /Rect is not four numbers, the
// box is not finite with positive sides, or the matrix is not finite.
std::optional<types::Affine> appearance_placement(const lurra_syntax::object::Dict& annotation,
                                                  const x_object::FormXObject& form, std::uint8_t rotation);

// The annotations of a page in two passes, non-widgets first and then
// widgets, in array order: each shown one has its appearance drawn placed on
// its rectangle, a Highlight without one its quadrilaterals. An entry that
// is not a dictionary, or a reference that does not resolve to one (null,
// dangling, damaged), is passed over: the entries after it are still drawn.
// `stop()` is asked before each entry and ends the walk when true.
template <device::Device D, class Stop>
void draw_annotations(const lurra_syntax::object::Dict& page, const lurra_syntax::page::Resources& resources,
                      std::uint8_t rotation, context::Context& ctx, D& dev, Stop&& stop) {
    namespace obj = lurra_syntax::object;
    const auto annots = page.get<obj::Array>("Annots");
    if (!annots) return;
    for (const bool widgets : {false, true}) {
        auto it = annots->raw_iter();
        while (auto entry = it.next()) {
            if (ctx.settings.cancelled() || stop()) return;
            std::optional<obj::Dict> resolved;
            if (entry->is_ref) resolved = lurra_syntax::reader::resolve<obj::Dict>(entry->ref.id(), annots->context);
            else if (const auto* d = entry->value->as<obj::Dict>()) resolved = *d;
            if (!resolved) continue;
            const obj::Dict* a = &*resolved;
            const auto subtype = a->get<obj::Name>("Subtype");
            const bool widget = subtype && subtype->is("Widget");
            if (widget != widgets || !annotation_shown(*a, subtype, ctx.settings.only_links_and_widgets)) continue;
            const auto stream = appearance_stream(*a);
            auto form = stream ? x_object::FormXObject::make(*stream) : std::nullopt;
            if (!form) {
                if (subtype && subtype->is("Highlight")) draw_highlight_without_appearance(*a, ctx, dev);
                continue;
            }
            const auto m = appearance_placement(*a, *form, rotation);
            if (!m) continue;
            ctx.save_state();
            ctx.pre_concat_affine(*m);
            ctx.push_root_transform();
            x_object::draw_form_xobject(resources, *form, ctx, dev);
            if (!ctx.root_transforms.empty()) ctx.root_transforms.pop_back();
            ctx.restore_state(dev);
        }
    }
}

}  // namespace lurra_interpret::interpret
