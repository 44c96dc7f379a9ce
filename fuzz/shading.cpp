// Shadings from arbitrary dictionaries and mesh data: the input after its
// two parameter bytes is split at its first 0xFF byte into dictionary
// entries and stream data; the first byte picks the ShadingType and the
// colour space, the second the painted area and the pattern matrix. The
// shading is built as a stream and as a plain dictionary, encoded for
// painting and evaluated over the area, and described as a gradient.
// Invariants: meshes within their caps; the page's triangle budget only
// decreases; sampled pixels inside the painted area; colours in 0 to 1;
// evaluations lending a row cache give the same colours as without, and
// so do rows evaluated at once (their inks converted together).
#include "lurra/interpret/shading.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/function/type0.h"
#include "lurra/interpret/pattern.h"
#include "lurra/syntax/test_doc.h"

namespace {

using namespace lurra_interpret;

std::string stream_body(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

void check_shading(const shading::Shading& s) {
    const auto& t = *s.shading_type;
    if (const auto* m = std::get_if<shading::TriangleMesh>(&t))
        dovel_fuzz::check(m->triangles.size() <=
                              shading::MAX_FREE_FORM_TRIANGLES + 2 * shading::MAX_LATTICE_VERTICES,
                          "triangles within the caps");
    if (const auto* m = std::get_if<shading::CoonsPatchMesh>(&t))
        dovel_fuzz::check(m->patches.size() <= shading::MAX_PATCHES, "patches within the cap");
    if (const auto* m = std::get_if<shading::TensorProductPatchMesh>(&t))
        dovel_fuzz::check(m->patches.size() <= shading::MAX_PATCHES, "patches within the cap");
}

void paint(const shading::ShadingRef& s, std::uint8_t pick) {
    static const types::Affine matrices[4] = {types::Affine::identity(),
                                              {{2, 0, 0, -2, 10, 90}},
                                              {{0, 1, -1, 0, 50, 0}},
                                              {{1e-9, 0, 0, 1e-9, 0, 0}}};
    const pattern::ShadingPattern p{std::nullopt, s, matrices[pick & 3], 1.0f};
    const std::optional<types::Rect> bounds =
        (pick & 4) ? std::nullopt
                   : std::optional<types::Rect>(types::Rect{0, 0, 40.0 + (pick >> 3), 30});
    const std::uint64_t before = context::PAGE_BUDGETS.mesh_triangles_left;
    const auto e = p.encode_within(bounds);
    dovel_fuzz::check(context::PAGE_BUDGETS.mesh_triangles_left <= before,
                      "the triangle budget only decreases");
    if (e.clip_to_sampled_rect && bounds && e.sampled_rect.x1 > 0) {
        dovel_fuzz::check(e.sampled_rect.x0 >= std::floor(bounds->x0) &&
                              e.sampled_rect.x1 <= std::ceil(bounds->x1) + 1 &&
                              e.sampled_rect.y0 >= std::floor(bounds->y0) &&
                              e.sampled_rect.y1 <= std::ceil(bounds->y1) + 1,
                          "sampled pixels inside the area");
    }
    function::type0::SmallRowCache cache;
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 5) {
            const auto c = e.eval_at_device(x + 0.5, y + 0.5);
            if (c)
                for (float v : *c) dovel_fuzz::check(!(v < 0) && !(v > 1), "colours in 0 to 1");
            const auto q = e.transform.apply({x + 0.5, y + 0.5});
            const auto cached = e.shading_type.eval(q.x, q.y, e.background, e.color_space, &cache);
            dovel_fuzz::check(cached.has_value() == c.has_value() &&
                                  (!c || std::memcmp(cached->data(), c->data(), sizeof(*c)) == 0),
                              "a row cache gives the same colours");
        }
    if (e.shading_type.evaluates_rows(e.color_space)) {
        // Rows of the area evaluated at once, with and without the row
        // cache, as the renderer steps along device rows.
        const auto& m = e.transform.m;
        encode::RowScratch scratch;
        std::optional<encode::Rgba> row[40];
        for (int y = 0; y < 30; y += 7) {
            const double dx = 0.5, dy = y + 0.5;
            function::type0::SmallRowCache row_cache;
            e.shading_type.eval_row(m[0] * dx + m[2] * dy + m[4], m[1] * dx + m[3] * dy + m[5], m[0], m[1], 40,
                                    e.background, e.color_space, (y & 8) ? nullptr : &row_cache, scratch, row);
            double x = m[0] * dx + m[2] * dy + m[4], yy = m[1] * dx + m[3] * dy + m[5];
            for (int i = 0; i < 40; ++i, x += m[0], yy += m[1]) {
                const auto c = e.shading_type.eval(x, yy, e.background, e.color_space);
                dovel_fuzz::check(row[i].has_value() == c.has_value() &&
                                      (!c || std::memcmp(row[i]->data(), c->data(), sizeof(*c)) == 0),
                                  "a row evaluated at once gives the same colours");
            }
        }
    }
    if (auto g = e.as_svg_gradient(types::Rect{0, 0, 40, 30}, 0.01f))
        dovel_fuzz::check(!g->stops.empty() && g->stops.size() <= 1025 * 64,
                          "stops within the depth limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t kind = in.byte();
    const std::uint8_t pick = in.byte();
    const dovel_fuzz::Bytes rest = in.rest();
    std::size_t cut = 0;
    while (cut < rest.size() && rest[cut] != 0xFF) ++cut;
    const std::string entries(rest.begin(), rest.begin() + cut);
    const std::string stream_data(rest.begin() + std::min(cut + 1, rest.size()), rest.end());
    static const char* spaces[8] = {
        "/DeviceGray",
        "/DeviceRGB",
        "/DeviceCMYK",
        "[/Indexed /DeviceRGB 1 <FF000000FF00>]",
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.9 0.8 0.05] "
        "/N 1 >>]",
        "[/DeviceN [/Spot] /DeviceRGB << /FunctionType 2 /Domain [0.2 0.8] /C0 [1 0 2] /C1 [0 1] /N 2 "
        "/Range [0 1 0 0.5] >>]",
        "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0.9 0.1] /C1 [-0.5] /N 0.5 >>]",
        "[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]"};
    const std::string head = "/ShadingType " + std::to_string(1 + kind % 7) + " /ColorSpace " +
                             spaces[(kind >> 3) & 7] + " ";

    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, stream_body(head + entries, stream_data));
    doc.obj(2, "<< " + head + entries + " >>");
    doc.obj(3, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    auto store = std::make_shared<lurra_syntax::xref::XRef>(doc.store());
    auto context = lurra_syntax::testing::context_of(*store);
    auto page = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 40, 30},
                                           cache::InterpreterCache(), store.get(),
                                           interpret::InterpreterSettings());
    cache::Cache cache;
    color::DefaultColorSpaces defaults(&cache, nullptr);
    for (int num : {1, 2}) {
        auto object =
            lurra_syntax::reader::resolve<lurra_syntax::object::Object>({num, 0}, context);
        if (!object) continue;
        auto s = shading::Shading::from_object(*object, &cache, defaults);
        if (!s) continue;
        check_shading(**s);
        paint(*s, pick);
        // Again from the cache, on a page whose budget is nearly gone.
        context::PAGE_BUDGETS.mesh_triangles_left = pick;
        if (auto again = shading::Shading::from_object(*object, &cache, defaults))
            paint(*again, pick ^ 4);
    }
    return 0;
}
