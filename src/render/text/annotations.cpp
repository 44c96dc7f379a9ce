#include "render/text/annotations.h"

#include <cmath>
#include <limits>

#include "lurra/interpret/interpret/annotation.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/x_object.h"

namespace dovel_render::text::device {

namespace {

namespace obj = lurra_syntax::object;

constexpr std::uint32_t kInvisible = 1, kHidden = 2, kNoRotate = 16, kNoView = 32;

std::uint32_t flags_of(const obj::Dict& a) {
    const auto n = a.get<obj::Number>("F");
    if (!n || !n->is_integer || n->integer < 0 || n->integer > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(n->integer);
}

std::vector<double> numbers(const obj::Dict& a, std::string_view key) {
    std::vector<double> out;
    const auto arr = a.get<obj::Array>(key);
    if (!arr) return out;
    auto it = arr->iter<obj::Object>();
    while (auto o = it.next()) {
        const auto* n = o->as<obj::Number>();
        if (!n) return {};
        out.push_back(n->as_f64());
    }
    return out;
}

std::optional<obj::Stream> appearance_of(const obj::Dict& a) {
    const auto ap = a.get<obj::Dict>("AP");
    if (!ap) return std::nullopt;
    if (auto s = ap->get<obj::Stream>("N")) return s;
    const auto states = ap->get<obj::Dict>("N");
    const auto as = a.get<obj::Name>("AS");
    if (!states || !as) return std::nullopt;
    return states->get<obj::Stream>(as->view());
}

bool chosen(const obj::Dict& a, std::optional<obj::Name> subtype, const lurra_interpret::context::Context& ctx) {
    const std::uint32_t f = flags_of(a);
    if (f & (kHidden | kNoView)) return false;
    if (!subtype && (f & kInvisible)) return false;
    if (subtype && subtype->is("Popup")) return false;
    if ((f & kInvisible) && subtype && !lurra_interpret::interpret::is_standard_annotation_type(subtype->view()))
        return false;
    const bool link_or_widget = subtype && (subtype->is("Link") || subtype->is("Widget"));
    if (!link_or_widget && !(subtype && subtype->is("Popup")) && a.get<obj::Dict>("IRT")) {
        const auto rt = a.get<obj::Name>("RT");
        if (!rt || !rt->is("Group")) return false;
    }
    if (ctx.settings.only_links_and_widgets && !link_or_widget) return false;
    return true;
}

void draw_one(const obj::Dict& a, const std::optional<obj::Name>& subtype, const lurra_syntax::page::Resources& resources,
              std::uint8_t rotation, lurra_interpret::context::Context& ctx, TextDevice& dev) {
    using lurra_interpret::types::Affine;
    const auto stream = appearance_of(a);
    if (!stream) {
        if (subtype && subtype->is("Highlight")) lurra_interpret::interpret::draw_highlight_without_appearance(a, ctx, dev);
        return;
    }
    auto form = lurra_interpret::x_object::FormXObject::make(*stream);
    if (!form) return;
    const auto rect = numbers(a, "Rect");
    if (rect.size() != 4) return;
    const double rx0 = rect[0], ry0 = rect[1], rx1 = rect[2], ry1 = rect[3];
    double bx0 = std::numeric_limits<double>::infinity(), by0 = bx0, bx1 = -bx0, by1 = -bx0;
    const auto& bb = form->bbox;
    for (const auto& [x, y] : {std::pair<double, double>{bb[0], bb[1]}, {bb[2], bb[1]}, {bb[2], bb[3]}, {bb[0], bb[3]}}) {
        const auto p = form->matrix.apply({x, y});
        bx0 = std::min(bx0, p.x), by0 = std::min(by0, p.y), bx1 = std::max(bx1, p.x), by1 = std::max(by1, p.y);
    }
    const double sx = (rx1 - rx0) / (bx1 - bx0), sy = (ry1 - ry0) / (by1 - by0);
    Affine m{{sx, 0, 0, sy, rx0 - bx0 * sx, ry0 - by0 * sy}};
    if ((flags_of(a) & kNoRotate) && lurra_interpret::interpret::no_rotate_applies(a)) {
        const double left = std::min(rx0, rx1), top = std::max(ry0, ry1);
        Affine r;
        switch (rotation & 3) {
            case 1: r = Affine{{0, 1, -1, 0, left + top, top - left}}; break;
            case 2: r = Affine{{-1, 0, 0, -1, 2 * left, 2 * top}}; break;
            case 3: r = Affine{{0, -1, 1, 0, left - top, top + left}}; break;
            default: break;
        }
        m = r * m;
    }
    if (!(bx1 - bx0 > 0) || !(by1 - by0 > 0)) return;
    for (double v : {bx0, by0, bx1, by1})
        if (!std::isfinite(v)) return;
    for (double v : m.m)
        if (!std::isfinite(v)) return;
    ctx.save_state();
    ctx.pre_concat_affine(m);
    ctx.push_root_transform();
    lurra_interpret::x_object::draw_form_xobject(resources, *form, ctx, dev);
    if (!ctx.root_transforms.empty()) ctx.root_transforms.pop_back();
    ctx.restore_state(dev);
}

}  // namespace

void draw_annotations(const obj::Dict& page, const lurra_syntax::page::Resources& resources, std::uint8_t rotation,
                      lurra_interpret::context::Context& ctx, TextDevice& dev) {
    const auto annots = page.get<obj::Array>("Annots");
    if (!annots) return;
    for (const bool widgets : {false, true}) {
        auto it = annots->iter<obj::Object>();
        while (auto o = it.next()) {
            // Once the page's caps are reached nothing more can be recorded.
            if (ctx.settings.cancelled() || dev.capped()) return;
            const auto* a = o->as<obj::Dict>();
            if (!a) continue;
            const auto subtype = a->get<obj::Name>("Subtype");
            const bool widget = subtype && subtype->is("Widget");
            if (widget != widgets || !chosen(*a, subtype, ctx)) continue;
            draw_one(*a, subtype, resources, rotation, ctx, dev);
        }
    }
}

}  // namespace dovel_render::text::device
