/*
 * Writes the stroke or fill colour of the top graphics state, with the stroke flag choosing which
 * of the two sets of fields is touched. Colour space, components and pattern are separate fields,
 * so each setter decides which of them to replace and which to leave for the painting code. Space
 * selection resolves the name first and writes the state last, so a fallback space goes through
 * the same assignments as a good one. The two Indexed tests are shared with the inline image
 * checks.
 */
#include "lurra/interpret/interpret/color_ops.h"

#include "lurra/interpret/pattern.h"

namespace lurra_interpret::interpret {

using color::ColorSpace;
using color::ColorSpaceKind;
using lurra_syntax::object::Number;

namespace {

// Gives null for every kind but Indexed, so callers test one pointer before reading the table
// flags.
const color::Indexed* indexed_of(const ColorSpace& space) {
    if (space.kind() != ColorSpaceKind::Indexed) return nullptr;
    return std::get_if<color::Indexed>(&space.type().payload);
}

types::Components components_of(std::span<const Number> operands) {
    types::Components c;
    for (const Number& n : operands) c.push_back(static_cast<float>(n.as_f64()));
    return c;
}

}  // namespace

bool is_tableless_indexed(const ColorSpace& space) {
    const auto* i = indexed_of(space);
    return i && i->tableless;
}

bool is_short_indexed(const ColorSpace& space) {
    const auto* i = indexed_of(space);
    return i && i->short_table;
}

void set_device_color(context::Context& ctx, bool stroke, DeviceFamily family, std::span<const Number> operands,
                      color::DefaultColorSpaces& defaults) {
    auto& g = ctx.get_mut().graphics_state;
    types::ColorSpaceRef space;  // null: the device space of the components
    if (auto d = defaults.get(family)) space = share(d->space);
    (stroke ? g.stroke_color_space : g.fill_color_space) = std::move(space);
    (stroke ? g.stroke_color : g.fill_color) = components_of(operands);
    (stroke ? g.stroke_pattern : g.fill_pattern) = nullptr;
}

void set_color_components(context::Context& ctx, bool stroke, std::span<const Number> operands,
                          const lurra_syntax::object::Name* name,
                          const lurra_syntax::page::Resources& resources,
                          color::DefaultColorSpaces& defaults) {
    auto& g = ctx.get_mut().graphics_state;
    (stroke ? g.stroke_color : g.fill_color) = components_of(operands);
    // The pattern is built after the components are stored: an uncoloured
    // tiling pattern captures them as its colour.
    types::PatternRef pattern;
    if (name)
        if (auto object = resources.get_pattern(name->view()))
            if (auto p = pattern::Pattern::make(*object, ctx, resources, defaults))
                pattern = std::make_shared<const pattern::Pattern>(std::move(*p));
    // The state is fetched again because Pattern::make was handed the context and may have worked
    // on its state stack.
    auto& g2 = ctx.get_mut().graphics_state;
    (stroke ? g2.stroke_pattern : g2.fill_pattern) = std::move(pattern);
}

void set_color_space(context::Context& ctx, bool stroke, std::string_view name,
                     const lurra_syntax::page::Resources& resources, color::DefaultColorSpaces& defaults) {
    std::optional<types::ColorSpaceRef> space = named_color_space(name, resources, defaults, ctx);
    // An unknown name, a null space and an Indexed space without a table all end as DeviceGray, so
    // the dereferences below have a space to work on.
    if (!space || !*space || is_tableless_indexed(**space)) {
        context::note_color_fallback();
        space = share(ColorSpace::device_gray());
    } else if (is_short_indexed(**space)) {
        context::note_color_fallback();
    }
    auto& g = ctx.get_mut().graphics_state;
    // A Pattern space keeps the pattern already set; other spaces clear it so that the fill or
    // stroke uses plain components. The initial colour has to be read before the last statement
    // moves the space out.
    if ((*space)->kind() != ColorSpaceKind::Pattern) (stroke ? g.stroke_pattern : g.fill_pattern) = nullptr;
    (stroke ? g.stroke_color : g.fill_color) = (*space)->initial_color();
    (stroke ? g.stroke_color_space : g.fill_color_space) = std::move(*space);
}

}  // namespace lurra_interpret::interpret
