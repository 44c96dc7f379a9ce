#include <gtest/gtest.h>

#include "lurra/interpret/interpret/ext_g_state.h"
#include "lurra/interpret/interpret/paint.h"
#include "lurra/interpret/test_objects.h"

namespace lurra_interpret::interpret {
namespace {

using context::Context;
using lurra_syntax::object::Dict;
using lurra_syntax::page::Resources;
using state::handle_gs;
using testing::Objects;
using types::Affine;

Context page() {
    return Context::new_page(Affine::identity(), types::Rect{0, 0, 100, 100}, cache::InterpreterCache(),
                             nullptr, InterpreterSettings());
}

struct Gs {
    Objects o;
    Resources resources;
    Context context = page();

    explicit Gs(const std::string& ext_g_state, const std::string& extra = "") {
        o.obj(1, ext_g_state);
        o.obj(2, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
        o.obj(3, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
        o.obj(4, "<< /ColorSpace << " + extra + " >> >>");
        o.obj(5, "[/Indexed /DeviceRGB 300 <FF0000>]");
        o.obj(6, "[/Indexed /DeviceRGB 1]");
        o.obj(7, "[/Separation /Spot]");
        auto d = o.get(4);
        resources = Resources::make(*d.as<Dict>(), nullptr, d.as<Dict>()->context());
        apply();
    }
    void apply() { handle_gs(*o.get(1).as<Dict>(), context, resources); }
    state::GraphicsState& gs() { return context.get_mut().graphics_state; }
};

TEST(ExtGState, LineSettingsDashAndOpacity) {
    struct Case {
        const char* dict;
        float width;
        types::LineCap cap;
        types::LineJoin join;
    };
    const Case cases[] = {
        {"<< /LW -2 /LC 1.9 /LJ 2 >>", 0, types::LineCap::Round, types::LineJoin::Bevel},
        {"<< /LW /Foo /LC 7 /LJ 1 >>", 1, types::LineCap::Butt, types::LineJoin::Round},
        {"<< /LW 3 /LC 2 /LJ 9 >>", 3, types::LineCap::Square, types::LineJoin::Miter},
    };
    for (const auto& c : cases) {
        Gs g(c.dict);
        EXPECT_EQ(g.gs().line_width, c.width) << c.dict;
        EXPECT_EQ(g.gs().line_cap, c.cap) << c.dict;
        EXPECT_EQ(g.gs().line_join, c.join) << c.dict;
    }
    Gs d("<< /D [[3 0] 2] /CA 1.5 /ca 0.25 /ML 4 >>");
    EXPECT_EQ(std::vector<float>(d.gs().dash_array.begin(), d.gs().dash_array.end()), (std::vector<float>{3, 0.01f}));
    EXPECT_EQ(d.gs().dash_offset, 2);
    EXPECT_EQ(d.gs().stroke_alpha, 1.5f);
    EXPECT_EQ(d.gs().fill_alpha, 0.25f);
    EXPECT_EQ(d.gs().miter_limit, 4);
    for (const char* solid : {"<< /D [[0 0] 0] >>", "<< /D [[2 -1] 0] >>"}) {
        Gs s(solid);
        EXPECT_TRUE(s.gs().dash_array.empty()) << solid;
    }
    Gs keep("<< /D [[3]] >>");
    keep.gs().set_dash(std::vector<float>{5}, 1);
    keep.apply();
    EXPECT_EQ(keep.gs().dash_array.size(), 1u);
    EXPECT_EQ(keep.gs().dash_offset, 1);
}

TEST(ExtGState, BlendModes) {
    EXPECT_EQ(state::convert_blend_mode("Luminosity"), types::BlendMode::Luminosity);
    EXPECT_EQ(state::convert_blend_mode("ColorDodge"), types::BlendMode::ColorDodge);
    EXPECT_FALSE(state::convert_blend_mode("Compatible"));
    EXPECT_FALSE(state::convert_blend_mode("multiply"));
    const std::pair<const char*, types::BlendMode> cases[] = {
        {"<< /BM /Compatible >>", types::BlendMode::Normal},
        {"<< /BM /Screen >>", types::BlendMode::Screen},
        {"<< /BM [/Foo /Multiply /Screen] >>", types::BlendMode::Multiply},
        {"<< /BM [/Foo] >>", types::BlendMode::Normal},
        {"<< /BM [1 /Multiply] >>", types::BlendMode::Normal},
        {"<< /BM 5 >>", types::BlendMode::Normal},
    };
    for (const auto& [dict, mode] : cases) {
        Gs h(dict);
        EXPECT_EQ(h.gs().blend_mode, mode) << dict;
    }
}

TEST(ExtGState, TransferFunctionsAndSoftMask) {
    Gs both("<< /TR 2 0 R /TR2 /Default >>");
    both.gs().transfer_function = state::ActiveTransferFunction{};
    both.apply();
    EXPECT_FALSE(both.gs().transfer_function);
    Gs three("<< /TR [2 0 R 2 0 R 2 0 R] >>");
    EXPECT_FALSE(three.gs().transfer_function);
    Gs four("<< /TR [2 0 R 3 0 R 2 0 R 2 0 R] >>");
    ASSERT_TRUE(four.gs().transfer_function);
    EXPECT_EQ(four.gs().transfer_function->kind, state::ActiveTransferFunction::Kind::Four);
    auto applied = four.gs().transfer_function->apply({0.2f, 0.4f, 0.6f, 0.5f});
    EXPECT_NEAR(applied[0], 0.8f, 1e-6);
    EXPECT_NEAR(applied[1], 0.4f, 1e-6);
    EXPECT_NEAR(applied[2], 0.4f, 1e-6);
    Gs single("<< /TR 2 0 R >>");
    ASSERT_TRUE(single.gs().transfer_function);
    applied = single.gs().transfer_function->apply({0.2f, 0.4f, 0.6f, 0.5f});
    EXPECT_NEAR(applied[0], 0.8f, 1e-6);
    EXPECT_NEAR(applied[1], 0.6f, 1e-6);
    EXPECT_NEAR(applied[2], 0.4f, 1e-6);
    EXPECT_EQ(applied[3], 0.5f);
    Gs bad("<< /TR 99 >>");
    EXPECT_FALSE(bad.gs().transfer_function);
    // SMask: /None and non-dictionaries remove it; other names keep it.
    auto mask = std::shared_ptr<const soft_mask::SoftMask>(reinterpret_cast<const soft_mask::SoftMask*>(1),
                                                           [](const soft_mask::SoftMask*) {});
    const std::pair<const char*, bool> cases[] = {
        {"<< /SMask /None >>", false}, {"<< /SMask /Foo >>", true},
        {"<< /SMask 0 >>", false},     {"<< /SMask << /S /Foo >> >>", false},
    };
    for (const auto& [dict, kept] : cases) {
        Gs g(dict);
        g.gs().soft_mask = mask;
        g.apply();
        EXPECT_EQ(g.gs().soft_mask != nullptr, kept) << dict;
    }
}

TEST(Paint, SolidColoursTransferAndLuminosity) {
    Gs g("<< /TR 2 0 R >>");
    auto& gs = g.gs();
    gs.fill_color_space = share(color::ColorSpace::device_cmyk());
    gs.fill_color = types::Components{0, 0, 0, 0};
    gs.fill_alpha = 0.5f;
    auto p = get_paint(g.context, false);
    EXPECT_EQ(p.color.space->kind(), color::ColorSpaceKind::DeviceRGB);
    EXPECT_EQ(std::vector<float>(p.color.components.begin(), p.color.components.end()), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(p.color.opacity, 128.0f / 255);
    gs.transfer_function.reset();
    g.context.cmyk_luminosity = true;
    for (auto [c, gray] : {std::pair{types::Components{0, 0, 0, 1}, 0.0f}, std::pair{types::Components{0.1f, 0.1f, 0.1f, 0}, 0.9f}}) {
        gs.fill_color = c;
        p = get_paint(g.context, false);
        EXPECT_EQ(p.color.space->kind(), color::ColorSpaceKind::DeviceGray);
        EXPECT_NEAR(p.color.components[0], gray, 1e-6);
        EXPECT_EQ(p.color.opacity, 0.5f);
    }
    g.context.cmyk_luminosity = false;
    gs.stroke_color_space = share(color::ColorSpace::pattern());
    p = get_paint(g.context, true);
    EXPECT_EQ(p.color.opacity, 0);
    EXPECT_FALSE(p.is_pattern());
    // A null space is the device space of the components' count.
    gs.stroke_color_space.reset();
    gs.stroke_color = types::Components{1, 0, 0};
    EXPECT_EQ(get_paint(g.context, true).color.space->kind(), color::ColorSpaceKind::DeviceRGB);
}

TEST(Paint, NamedColourSpacesDefaultsAndCache) {
    Gs g("<< >>", "/DefaultRGB [/CalRGB << >>] /DefaultCMYK [/CalRGB << >>] /CS0 /DeviceRGB /CS1 /DeviceGray "
                  "/CS2 5 0 R /CS3 6 0 R /CS4 7 0 R");
    color::DefaultColorSpaces defaults(g.context.cache.resources.get(), &g.resources);
    auto named = [&](std::string_view n) { return named_color_space(n, g.resources, defaults, g.context); };
    EXPECT_EQ((*named("DeviceRGB"))->kind(), color::ColorSpaceKind::CalRGB);
    EXPECT_EQ((*named("RGB"))->kind(), color::ColorSpaceKind::CalRGB);
    EXPECT_EQ((*named("CalCMYK"))->kind(), color::ColorSpaceKind::DeviceCMYK);
    EXPECT_EQ((*named("DeviceCMYK"))->kind(), color::ColorSpaceKind::DeviceCMYK);  // a 3-component default
    EXPECT_EQ((*named("Pattern"))->kind(), color::ColorSpaceKind::Pattern);
    EXPECT_EQ((*named("CS0"))->kind(), color::ColorSpaceKind::CalRGB);
    EXPECT_EQ((*named("CS1"))->kind(), color::ColorSpaceKind::DeviceGray);
    auto ix = named("CS2");
    ASSERT_TRUE(ix);
    EXPECT_TRUE(std::get<color::Indexed>((*ix)->type().payload).short_table);
    auto tableless = named("CS3");
    ASSERT_TRUE(tableless);
    EXPECT_TRUE(std::get<color::Indexed>((*tableless)->type().payload).tableless);
    const std::size_t entries = g.context.cache.resources->size();
    EXPECT_FALSE(named("CS4"));
    EXPECT_FALSE(named("CS4"));  // parsed once: the failure is remembered
    EXPECT_EQ(g.context.cache.resources->size(), entries + 1);
    EXPECT_FALSE(named("Missing"));
    EXPECT_EQ(g.context.cache.resources->size(), entries + 1);
}

}  // namespace
}  // namespace lurra_interpret::interpret
