// Paths and stroke styles from bytes through the rasteriser's geometry:
// flattening, stroke expansion, tiles, strips and wide tiles. The strips of a
// path are in row order and end with an end strip, every coverage index lies
// inside the coverage bytes, and every wide-tile command stays inside its tile.
// Then the same path is drawn through a render context into a small buffer:
// clipped by itself or not, filled, stroked and as its bounding rectangle,
// under a coverage budget from the bytes, inside layers (clipped by the path,
// with a blend mode, an opacity that may be NaN, a mask of the canvas's
// size or another, and a filter: flood, blur, drop shadow, offset, or a graph
// that cannot run) chosen by the bytes, in a solid colour, a gradient of any
// kind (geometry, stops, extend from the bytes) or an image (pixels, quality,
// extends, tint and paint transform from the bytes); every pixel is
// premultiplied.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "sprent/common/clip.h"
#include "sprent/common/coarse.h"
#include "sprent/common/encode.h"
#include "sprent/common/fault.h"
#include "sprent/common/filter.h"
#include "sprent/common/mask.h"
#include "sprent/common/strip_generator.h"
#include "sprent/cpu/render.h"

namespace {

using namespace sprent_common;

struct Reader {
    const std::uint8_t* d;
    std::size_t n, pos = 0;
    std::uint8_t byte() { return pos < n ? d[pos++] : 0; }
    bool more() const { return pos < n; }
    // Coordinates: mostly small values on the canvas, sometimes raw doubles
    // (NaN, infinities, 1e30).
    double coord() {
        const std::uint8_t k = byte();
        if (k < 224) return (double(k) * 256 + byte()) / 64.0 - 128.0;
        double v = 0;
        std::uint8_t b[8];
        for (auto& x : b) x = byte();
        std::memcpy(&v, b, 8);
        return v;
    }
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A paint from the bytes after the first six: solid, a gradient or an image.
sprent_cpu::render::Brush brush_from(const std::uint8_t* data, std::size_t size, sprent_cpu::render::RenderContext& ctx) {
    Reader in{data, size, std::min<std::size_t>(size, 6)};
    const std::uint8_t kind = in.byte() % 3;
    const auto unit = [&] { return float(in.byte()) / 255.0f; };
    if (kind == 1) {
        encode::Gradient g;
        const std::uint8_t geom = in.byte();
        if (geom % 3 == 0)
            g.kind = encode::LinearGeometry{{in.coord(), in.coord()}, {in.coord(), in.coord()}};
        else if (geom % 3 == 1)
            g.kind = encode::RadialGeometry{{in.coord(), in.coord()}, float(in.coord()), {in.coord(), in.coord()},
                                            float(in.coord())};
        else
            g.kind = encode::SweepGeometry{{in.coord(), in.coord()}, float(in.coord()), float(in.coord())};
        g.extend = static_cast<std::uint8_t>((geom >> 2) % 3);
        g.premultiplied_interpolation = (geom & 0x10) != 0;
        const int stops = in.byte() % 6;
        for (int i = 0; i < stops; ++i) {
            const float off = (geom & 0x20) ? float(in.coord()) : unit();
            g.stops.push_back({off, {unit(), unit(), unit(), unit()}});
        }
        return g;
    }
    if (kind == 2) {
        const auto w = static_cast<std::uint16_t>(in.byte() % 5), h = static_cast<std::uint16_t>(in.byte() % 5);
        std::vector<pixmap::Rgba8> px(std::size_t(w) * h);
        for (auto& p : px) {
            const std::uint8_t a = in.byte();
            p = {std::uint8_t(in.byte() % (a + 1)), std::uint8_t(in.byte() % (a + 1)),
                 std::uint8_t(in.byte() % (a + 1)), a};
        }
        encode::ImageBrush b;
        b.source = std::make_shared<const pixmap::Pixmap>(
            pixmap::Pixmap::from_parts_with_opacity(std::move(px), w, h, (in.byte() & 1) != 0));
        const std::uint8_t q = in.byte();
        b.quality = q % 3;
        b.x_extend = (q >> 2) % 3;
        b.y_extend = (q >> 4) % 3;
        if (q & 0x40) b.alpha = unit();
        if (q & 0x80) {
            flatten::Affine pt;
            for (auto& m : pt.m) m = in.coord() / 16;
            ctx.set_paint_transform(pt);
        }
        const std::uint8_t tint = in.byte();
        if (tint % 3 != 2) ctx.set_image_tint(encode::ImageTint{{unit(), unit(), unit(), unit()}, std::uint8_t(tint % 3)});
        return b;
    }
    return sprent_cpu::render::SolidBrush{{1, 0.5f, 0.25f, float((size > 3 ? data[3] : 0) % 5) / 4}};
}

// A filter from the bytes: its kind, deviation, offset and colour (small or
// raw values), edge mode and expansion.
coarse::FilterRef filter_from(Reader& in) {
    const std::uint8_t k = in.byte();
    if ((k & 7) > 4) return nullptr;
    auto g = std::make_shared<filter::FilterGraph>();
    filter::FilterPrimitive p;
    static constexpr filter::PrimitiveKind kKinds[] = {filter::PrimitiveKind::Flood, filter::PrimitiveKind::GaussianBlur,
                                                       filter::PrimitiveKind::DropShadow, filter::PrimitiveKind::Offset,
                                                       filter::PrimitiveKind::Morphology};
    p.kind = kKinds[k & 7];
    p.edge_mode = static_cast<filter::EdgeMode>((k >> 3) & 3);
    p.std_deviation = float(in.coord()) / 8;
    p.dx = float(in.coord());
    p.dy = float(in.coord());
    for (auto& c : p.color) c = float(in.byte()) / 200;
    g->primitives.push_back(p);
    if (k & 0x20) g->primitives.push_back(p);
    g->expansion_rect = {in.coord(), in.coord(), in.coord(), in.coord()};
    return std::make_shared<const filter::Filter>(filter::Filter{g});
}

void draw_through_context(const std::vector<flatten::PathEl>& path, const flatten::Affine& t, std::uint8_t flags,
                          const std::uint8_t* data, std::size_t size, std::uint16_t w, std::uint16_t h) {
    const auto cw = static_cast<std::uint16_t>(1 + w % 300), ch = static_cast<std::uint16_t>(1 + h % 40);
    const std::uint8_t pick = size > 3 ? data[3] : 0;
    sprent_cpu::render::RenderContext ctx(cw, ch);
    ctx.set_transform(t);
    if (pick & 1) ctx.set_max_coverage(std::uint64_t(pick) * 64);
    ctx.set_fill_rule((flags & 8) ? strip::FillRule::EvenOdd : strip::FillRule::NonZero);
    if (pick & 2) ctx.set_aliasing_threshold(pick);
    const int clips = (pick >> 2) % 3;
    const std::uint8_t lp = size > 4 ? data[4] : 0, lb = size > 5 ? data[5] : 0;
    const int layers = lp % 4;
    Reader fin{data, size, size / 2};
    std::vector<coarse::FilterRef> filters;
    for (int i = 0; i < layers; ++i) filters.push_back(filter_from(fin));
    try {
        ctx.set_paint(brush_from(data, size, ctx));
        for (int i = 0; i < clips; ++i) ctx.push_clip_path(path);
        for (int i = 0; i < layers; ++i) {
            const std::uint8_t k = static_cast<std::uint8_t>(lb + 37 * i);
            std::optional<std::span<const flatten::PathEl>> clip;
            if (k & 1) clip = path;
            const paint::BlendMode mode{static_cast<std::uint8_t>((k >> 1) % 16), static_cast<std::uint8_t>((k >> 3) % 14)};
            const float opacity = (lp & 0x40) ? std::nanf("") : float((lp >> 2) % 5) / 4;
            coarse::MaskRef m;
            if (lp & 0x80) {
                const auto mw = static_cast<std::uint16_t>(cw - (k & 2 ? 1 : 0));
                std::vector<std::uint8_t> bytes(std::size_t(mw) * ch);
                for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(j * 29 + k);
                m = mask::Mask::from_parts(std::move(bytes), mw, ch);
            }
            ctx.push_layer(clip, mode, opacity, m, filters[std::size_t(i)]);
        }
        ctx.fill_path(path);
        flatten::StrokeStyle st;
        st.width = double(flags >> 4) + 0.5;
        st.start_cap = st.end_cap = static_cast<flatten::Cap>((flags >> 5) % 3);
        ctx.set_stroke(st);
        ctx.stroke_path(path);
        const auto box = clip::control_point_bbox(path, {});
        ctx.fill_rect(box.x0, box.y0, box.x1, box.y1);
        for (int i = 0; i < layers; ++i) ctx.pop_layer();
        for (int i = 0; i < clips; ++i) ctx.pop_clip_path();
        std::vector<std::uint8_t> buf(std::size_t(cw) * ch * 4);
        ctx.render_to_buffer({}, buf, cw, ch, 0);
        for (std::size_t i = 0; i < buf.size(); i += 4)
            check(buf[i] <= buf[i + 3] && buf[i + 1] <= buf[i + 3] && buf[i + 2] <= buf[i + 3], "premultiplied pixels");
    } catch (const InternalFault&) {
        // a reported fault is the contract, not a crash
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint16_t w = 1 + in.byte() * 4, h = 1 + in.byte() * 4;
    const std::uint8_t flags = in.byte();
    flatten::Affine t;
    if (flags & 1)
        for (auto& m : t.m) m = in.coord() / 16;
    std::vector<flatten::PathEl> path;
    while (in.more() && path.size() < 4096) {
        const std::uint8_t v = in.byte() % 5;
        switch (v) {
            case 0: path.push_back(flatten::PathEl::move_to(in.coord(), in.coord())); break;
            case 1: path.push_back(flatten::PathEl::line_to(in.coord(), in.coord())); break;
            case 2: {
                const double a = in.coord(), b = in.coord(), c = in.coord(), d = in.coord();
                path.push_back(flatten::PathEl::quad_to(a, b, c, d));
                break;
            }
            case 3: {
                const double a = in.coord(), b = in.coord(), c = in.coord(), d = in.coord(), e = in.coord(),
                             f = in.coord();
                path.push_back(flatten::PathEl::curve_to(a, b, c, d, e, f));
                break;
            }
            default: path.push_back(flatten::PathEl::close()); break;
        }
    }
    strip_generator::StripGenerator g(w, h, kLevelScalar);
    strip_generator::StripStorage storage;
    coarse::Wide wide(w, h);
    const paint::Paint red = paint::PremulColor{{1, 0, 0, 1}, 0xff0000ffu};
    try {
        if (flags & 2) {
            flatten::StrokeStyle st;
            st.width = (flags & 4) ? std::abs(in.coord()) : double(flags >> 4);
            st.join = static_cast<flatten::Join>((flags >> 3) % 3);
            st.start_cap = st.end_cap = static_cast<flatten::Cap>((flags >> 5) % 3);
            if (flags & 0x80)
                for (int i = 0; i < 3; ++i) st.dash_pattern.push_back(std::abs(in.coord()));
            flatten::expand_stroke(path, st, 0.25, g.stroke_ctx);
            g.flatten(g.stroke_ctx.output, t);
        } else {
            g.flatten(path, t);
        }
        g.generate_with_clip({}, storage, (flags & 8) ? strip::FillRule::EvenOdd : strip::FillRule::NonZero);
    } catch (const InternalFault&) {
        return 0;  // a reported fault is the contract, not a crash
    }
    const auto& s = storage.strips;
    if (!s.empty()) check(s.back().is_end(), "strips end with an end strip");
    for (std::size_t i = 0; i < s.size(); ++i) {
        check(s[i].alpha_idx() <= storage.alphas.size(), "coverage index inside the bytes");
        if (i) check(s[i - 1].y <= s[i].y, "strips in row order");
        if (i) check(s[i - 1].alpha_idx() <= s[i].alpha_idx(), "coverage indexes grow");
    }
    wide.generate(s, red, {}, 0, nullptr, {});
    draw_through_context(path, t, flags, data, size, w, h);
    for (const auto& tile : wide.tiles)
        for (const auto& cmd : tile.cmds) {
            if (const auto* f = std::get_if<coarse::CmdFill>(&cmd)) check(f->x + f->width <= 256, "fill in its tile");
            if (const auto* a = std::get_if<coarse::CmdAlphaFill>(&cmd)) {
                check(a->x + a->width <= 256, "alpha fill in its tile");
                check(std::uint64_t(a->alpha_offset) + 4u * a->width + s.front().alpha_idx() <= storage.alphas.size(),
                      "alpha fill inside the bytes");
            }
        }
    return 0;
}
