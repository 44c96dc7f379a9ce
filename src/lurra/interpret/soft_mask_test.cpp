/*
 * Checks how soft masks are built from SMask dictionaries, how their identifiers react to a
 * changed context, and what reaches the device when a content stream uses them. The first two
 * tests build masks directly through a small fixture document, whose object 1 is the dictionary
 * under test. The last one runs page content through the interpreter and reads the recorded device
 * calls.
 */
#include "lurra/interpret/soft_mask.h"

#include <gtest/gtest.h>

#include "lurra/interpret/x_object_test_util.h"

namespace lurra_interpret::soft_mask {
namespace {

using testing::Doc;
using types::Affine;

// Left open on purpose: the user appends a colour space name and the closing brackets of the Group
// dictionary.
const std::string kGroup = "/BBox [0 0 5 5] /Group << /S /Transparency /CS ";

// Soft masks from SMask dictionaries (object 1), with groups 5 (RGB),
// 6 (CMYK) and 7 (no colour space).
struct Masks {
    Doc d;
    // Declared after the document because the context is given a pointer to its xref; members are
    // destroyed in reverse order, so the context goes first.
    std::unique_ptr<context::Context> ctx;
    lurra_syntax::page::Resources res;

    // Object 8 is only a reference to 6, which lets a case reach its form through two steps.
    // Object 9 is a function, used both as a transfer function and as a G that is not a form. The
    // Font dictionary in 20 is empty, so it adds just a false flag to a resources key.
    explicit Masks(const std::string& smask) {
        d.obj(1, smask)
            .form(5, "0 0 1 1 re f", kGroup + "/DeviceRGB >>")
            .form(6, "0 0 1 1 re f", kGroup + "/DeviceCMYK >>")
            .form(7, "0 0 1 1 re f", "/BBox [0 0 5 5] /Group << /S /Transparency >>")
            .obj(8, "6 0 R")
            .obj(9, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>")
            .obj(20, "<< /Font << >> >>");
        res = d.page_resources();
        // The transform is not the identity, so the check on the mask's transform can tell a
        // captured one from a default.
        ctx = std::make_unique<context::Context>(context::Context::new_page(
            Affine{{2, 0, 0, 2, 10, 10}}, types::Rect{0, 0, 612, 792}, cache::InterpreterCache(), &d.xref(), {}));
    }
    // The dictionary is resolved anew at each call, while context and resources are shared, so a
    // test can change the context between two masks.
    std::optional<SoftMask> make() {
        auto o = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>(
            {1, 0}, lurra_syntax::testing::context_of(d.xref()));
        EXPECT_TRUE(o);
        return SoftMask::make(*o, *ctx, res);
    }
};

// One row per dictionary. Where no mask is expected, the kind, backdrop and flags of the row are
// placeholders that are not compared.
TEST(SoftMaskNew, KindsBackdropsAndFlags) {
    struct Case {
        const char* smask;
        bool made;
        SoftMaskKind kind;
        color::ColorSpaceKind backdrop_space;
        std::vector<float> backdrop;
        bool cmyk;
        bool transfer;
    };
    using K = color::ColorSpaceKind;
    // The first CMYK backdrop sums to 0.06 + 0.177 + 0.044 + 0.5 = 0.781, hence 0.219. The next
    // shows clamping: 2 counts as 1 and -1 as 0, giving 1 - 0.8 = 0.2. Three numbers for a CMYK
    // group miss the grey conversion and stay in the group's space, yet the CMYK flag is still
    // set. An Alpha mask ignores BC and that flag, and the name Identity yields no transfer
    // function.
    const std::vector<Case> cases = {
        {"<< /S /Alpha /G 5 0 R >>", true, SoftMaskKind::Alpha, K::DeviceGray, {0}, false, false},
        {"<< /S /Alpha /G 6 0 R /BC [1 1 1 1] >>", true, SoftMaskKind::Alpha, K::DeviceGray, {0}, false, false},
        {"<< /S /Luminosity /G 5 0 R /BC [1 0 0] >>", true, SoftMaskKind::Luminosity, K::DeviceRGB, {1, 0, 0}, false,
         false},
        // A CMYK group's four-number backdrop becomes grey:
        // 1 − (0.3·0.2 + 0.59·0.3 + 0.11·0.4 + 0.5).
        {"<< /S /Luminosity /G 6 0 R /BC [0.2 0.3 0.4 0.5] >>", true, SoftMaskKind::Luminosity, K::DeviceGray,
         {0.219f}, true, false},
        {"<< /S /Luminosity /G 6 0 R /BC [2 -1 0 0.5] >>", true, SoftMaskKind::Luminosity, K::DeviceGray, {0.2f},
         true, false},
        {"<< /S /Luminosity /G 6 0 R /BC [0.5 0.5 0.5] >>", true, SoftMaskKind::Luminosity, K::DeviceCMYK,
         {0.5f, 0.5f, 0.5f}, true, false},
        {"<< /S /Luminosity /G 5 0 R /BC [1 /X 0] >>", true, SoftMaskKind::Luminosity, K::DeviceGray, {0}, false,
         false},
        {"<< /S /Luminosity /G 7 0 R >>", true, SoftMaskKind::Luminosity, K::DeviceGray, {0}, false, false},
        {"<< /S /Luminosity /G 7 0 R /BC [0.1 0.2 0.3] >>", true, SoftMaskKind::Luminosity, K::DeviceRGB,
         {0.1f, 0.2f, 0.3f}, false, false},
        {"<< /S /Luminosity /G 8 0 R >>", true, SoftMaskKind::Luminosity, K::DeviceGray, {0}, true, false},
        {"<< /S /Alpha /G 5 0 R /TR /Identity >>", true, SoftMaskKind::Alpha, K::DeviceGray, {0}, false, false},
        {"<< /S /Alpha /G 5 0 R /TR 9 0 R >>", true, SoftMaskKind::Alpha, K::DeviceGray, {0}, false, true},
        {"<< /S /Luminosity >>", false, {}, {}, {}, false, false},
        {"<< /S /Foo /G 5 0 R >>", false, {}, {}, {}, false, false},
        {"<< /G 5 0 R >>", false, {}, {}, {}, false, false},
        {"<< /S /Alpha /G 9 0 R >>", false, {}, {}, {}, false, false},  // not a form
        {"<< /S /Alpha /G 40 0 R >>", false, {}, {}, {}, false, false},
        {"<< /S /Alpha /G << /BBox [0 0 1 1] >> >>", false, {}, {}, {}, false, false},
    };
    for (const auto& c : cases) {
        Masks m(c.smask);
        auto mask = m.make();
        // A failed ASSERT leaves the whole test, so the rows after it do not run; the dictionary
        // text in the message tells which row it was.
        ASSERT_EQ(mask.has_value(), c.made) << c.smask;
        if (!mask) continue;
        EXPECT_EQ(mask->kind, c.kind) << c.smask;
        const color::Color b = mask->background_color();
        EXPECT_EQ(b.space.kind(), c.backdrop_space) << c.smask;
        ASSERT_EQ(b.components.size(), c.backdrop.size()) << c.smask;
        for (std::size_t k = 0; k < c.backdrop.size(); ++k) EXPECT_NEAR(b.components[k], c.backdrop[k], 1e-5) << c.smask;
        EXPECT_EQ(b.opacity, 1.0f);
        EXPECT_EQ(mask->cmyk_luminosity, c.cmyk) << c.smask;
        EXPECT_EQ(mask->transfer_function.has_value(), c.transfer) << c.smask;
        EXPECT_EQ(mask->transform, (Affine{{2, 0, 0, 2, 10, 10}}));
        // The page context starts at nesting depth 0, and make records one more.
        EXPECT_EQ(mask->depth, 1u);
        ASSERT_TRUE(mask->group_id);
    }
}

// Changes one input at a time and puts it back before the next, so each difference in the key has
// a single cause.
TEST(SoftMaskNew, IdentifierFollowsTransformBoxResourcesAndDepth) {
    Masks m("<< /S /Alpha /G 5 0 R >>");
    auto a = m.make(), b = m.make();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->identifier, b->identifier);
    m.ctx->pre_concat_affine(Affine{{1, 0, 0, 1, 3, 0}});
    auto moved = m.make();
    EXPECT_NE(moved->identifier, a->identifier);
    // Undoes the shift. The numbers are small integers, which doubles hold exactly, so the
    // transform and with it the key come back the same.
    m.ctx->pre_concat_affine(Affine{{1, 0, 0, 1, -3, 0}});
    EXPECT_EQ(m.make()->identifier, a->identifier);
    m.ctx->nesting_depth = 3;
    auto deeper = m.make();
    EXPECT_EQ(deeper->depth, 4u);
    EXPECT_NE(deeper->identifier, a->identifier);
    // The depth is reset so that the box alone accounts for the next difference.
    m.ctx->nesting_depth = 0;
    // make reads the last box of the stack, which is now the pushed one.
    m.ctx->push_bbox(types::Rect{0, 0, 10, 10});
    EXPECT_NE(m.make()->identifier, a->identifier);
    // Other resources: another key.
    Masks other("<< /S /Alpha /G 5 0 R >>");
    auto own = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>(
        {20, 0}, lurra_syntax::testing::context_of(other.d.xref()));
    ASSERT_TRUE(own);
    const auto nested = lurra_syntax::page::Resources::for_form(*own, other.res);
    EXPECT_NE(resources_cache_key(nested), resources_cache_key(other.res));
    auto in_form = other.make();
    // Same dictionary text and an unchanged context as for in_form; the resources passed in are
    // what differs.
    auto with_nested = SoftMask::make(*lurra_syntax::reader::resolve<lurra_syntax::object::Dict>(
                                          {1, 0}, lurra_syntax::testing::context_of(other.d.xref())),
                                      *other.ctx, nested);
    ASSERT_TRUE(in_form && with_nested);
    EXPECT_NE(in_form->identifier, with_nested->identifier);
}

// Through gs: a usable dictionary sets the mask, an unusable one clears it.
TEST(SoftMaskNew, ExtGStateSetsAndClears) {
    Doc d;
    d.form(5, "0 0 1 1 re f", kGroup + "/DeviceRGB >>")
        .resources("<< /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> "
                   "/Bad << /SMask << /S /Luminosity >> >> /Foo << /SMask << /S /Foo /G 5 0 R >> >> >> >>");
    struct Case {
        const char* content;
        bool masked;
    };
    // Bad lacks G and Foo has an unknown S, so make returns nothing for both and the mask set by M
    // must go. In the last row Q restores the state saved before M, which had no mask.
    const std::vector<Case> cases = {
        {"/M gs 0 0 1 1 re f", true},
        {"/M gs /Bad gs 0 0 1 1 re f", false},
        {"/M gs /Foo gs 0 0 1 1 re f", false},
        {"q /M gs Q 0 0 1 1 re f", false},
    };
    for (const auto& c : cases) {
        auto r = d.run(c.content);
        // The mask handed to the device before the fill.
        std::optional<bool> before_fill;
        // Keeps the latest mask call ahead of the first drawing call; later ones cannot affect
        // that fill.
        for (const auto& call : r->dev.calls()) {
            if (call.op == device::RecordedCall::Op::SetSoftMask) before_fill = call.has_mask;
            if (call.op == device::RecordedCall::Op::DrawRect || call.op == device::RecordedCall::Op::DrawPath) break;
        }
        // An empty value means the device was told nothing before the fill. That fails even in the
        // unmasked rows, which expect an explicit call without a mask.
        ASSERT_TRUE(before_fill) << c.content;
        EXPECT_EQ(*before_fill, c.masked) << c.content;
    }
}

}  // namespace
}  // namespace lurra_interpret::soft_mask
