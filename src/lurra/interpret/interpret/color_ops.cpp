#include "lurra/interpret/interpret/color_ops.h"

namespace lurra_interpret::interpret {

using lurra_syntax::object::Number;

namespace {

types::Components initial_color(DeviceFamily f) {
    switch (f) {
        case DeviceFamily::Gray: return {0.0f};
        case DeviceFamily::Rgb: return {0.0f, 0.0f, 0.0f};
        case DeviceFamily::Cmyk: return {0.0f, 0.0f, 0.0f, 1.0f};
    }
    return {0.0f};
}

std::optional<DeviceFamily> family_of_name(std::string_view n) {
    if (n == "G" || n == "DeviceGray") return DeviceFamily::Gray;
    if (n == "RGB" || n == "DeviceRGB") return DeviceFamily::Rgb;
    if (n == "CMYK" || n == "DeviceCMYK" || n == "CalCMYK") return DeviceFamily::Cmyk;
    return std::nullopt;
}

void set_space(context::Context& ctx, bool stroke, DeviceFamily f) {
    auto& g = ctx.get_mut().graphics_state;
    (stroke ? g.stroke_color_space : g.fill_color_space) = nullptr;
    (stroke ? g.stroke_color : g.fill_color) = initial_color(f);
    (stroke ? g.stroke_pattern : g.fill_pattern) = nullptr;
}

}  // namespace

void set_device_color(context::Context& ctx, bool stroke, DeviceFamily,
                      std::span<const Number> operands) {
    auto& g = ctx.get_mut().graphics_state;
    types::Components c;
    for (const Number& n : operands) c.push_back(static_cast<float>(n.as_f64()));
    (stroke ? g.stroke_color_space : g.fill_color_space) = nullptr;
    (stroke ? g.stroke_color : g.fill_color) = c;
    (stroke ? g.stroke_pattern : g.fill_pattern) = nullptr;
}

void set_color_components(context::Context& ctx, bool stroke, std::span<const Number> operands,
                          const lurra_syntax::object::Name*, const lurra_syntax::page::Resources&) {
    auto& g = ctx.get_mut().graphics_state;
    types::Components c;
    for (const Number& n : operands) c.push_back(static_cast<float>(n.as_f64()));
    (stroke ? g.stroke_color : g.fill_color) = c;
    // No pattern can be built yet: a named pattern gives none.
    (stroke ? g.stroke_pattern : g.fill_pattern) = nullptr;
}

void set_color_space(context::Context& ctx, bool stroke, std::string_view name,
                     const lurra_syntax::page::Resources& resources) {
    std::optional<DeviceFamily> f = family_of_name(name);
    if (!f && name != "Pattern") {
        if (auto o = resources.get_color_space(name)) {
            if (const auto* n = o->as<lurra_syntax::object::Name>()) {
                f = family_of_name(n->view());
            } else if (const auto* a = o->as<lurra_syntax::object::Array>()) {
                lurra_syntax::object::array::ArrayIter it(*a);
                if (auto first = it.next(); first && !first->is_ref && first->value)
                    if (const auto* fn = first->value->as<lurra_syntax::object::Name>()) f = family_of_name(fn->view());
            }
        }
    }
    if (!f) {
        context::note_color_fallback();
        f = DeviceFamily::Gray;
    }
    set_space(ctx, stroke, *f);
}

void apply_ext_g_state(context::Context&, const lurra_syntax::object::Dict&, const lurra_syntax::page::Resources&) {
    // ExtGState parameters are applied by the ExtGState module once it exists.
}

namespace path {

types::Paint get_paint(const context::Context& ctx, bool stroke) {
    const auto& g = ctx.get().graphics_state;
    types::Paint p;
    p.color.space = stroke ? g.stroke_color_space : g.fill_color_space;
    p.color.components = stroke ? g.stroke_color : g.fill_color;
    p.color.opacity = stroke ? g.stroke_alpha : g.fill_alpha;
    p.pattern = stroke ? g.stroke_pattern : g.fill_pattern;
    return p;
}

}  // namespace path

}  // namespace lurra_interpret::interpret
