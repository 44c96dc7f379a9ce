#include "lurra/interpret/ocg.h"

#include <gtest/gtest.h>

#include "lurra/interpret/interpret/annotation.h"
#include "lurra/interpret/x_object_test_util.h"

namespace lurra_interpret::ocg {
namespace {

using device::RecordedCall;
using interpret::InterpreterSettings;
using interpret::LayerOverride;
using testing::Doc;
using Op = RecordedCall::Op;

// Groups 10, 11, 12 (declared), 13 (not declared).
Doc with_groups(const std::string& d_entries, const std::string& extra_ocgs = "") {
    Doc d;
    d.with_catalog(1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R 11 0 R 12 0 R" + extra_ocgs + "] /D << " +
                          d_entries + " >> >> >>");
    for (int k = 10; k <= 13; ++k) d.obj(k, "<< /Type /OCG /Name (g" + std::to_string(k) + ") >>");
    return d;
}

// Which of groups 10..13 a BDC by reference shows.
std::vector<bool> shown(Doc& d, InterpreterSettings settings = {}) {
    auto sets = OcgSets::build(&d.xref(), settings);
    OcgState s(sets);
    std::vector<bool> out;
    for (int k = 10; k <= 13; ++k) {
        s.begin_ocg_ref({k, 0}, lurra_syntax::testing::context_of(d.xref()));
        out.push_back(s.visible());
        s.end_marked_content();
    }
    return out;
}

TEST(OptionalContent, DefaultConfiguration) {
    struct Case {
        const char* d;
        std::vector<bool> shown;  // groups 10, 11, 12, 13
    };
    const Case cases[] = {
        {"", {true, true, true, true}},
        {"/BaseState /OFF", {false, false, false, true}},
        {"/BaseState /OFF /ON [10 0 R]", {true, false, false, true}},
        {"/BaseState 5 0 R", {false, false, false, true}},  // a reference to /OFF
        {"/OFF [11 0 R 13 0 R]", {true, false, true, false}},
        {"/ON [11 0 R] /OFF [11 0 R]", {true, false, true, true}},
        {"/BaseState /ON /OFF [10 0 R (x) 12 0 R]", {false, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        auto d = with_groups(c.d);
        d.obj(5, "/OFF");
        EXPECT_EQ(shown(d), c.shown);
    }
}

TEST(OptionalContent, MissingConfigurationShowsEverything) {
    for (const char* catalog : {"<< /Type /Catalog >>", "<< /OCProperties << /OCGs [10 0 R] >> >>",
                                "<< /OCProperties (x) >>"}) {
        SCOPED_TRACE(catalog);
        Doc d;
        d.with_catalog(1, catalog).obj(10, "<< /Type /OCG >>");
        auto sets = OcgSets::build(&d.xref(), {});
        EXPECT_TRUE(sets->hidden.empty());
        EXPECT_TRUE(sets->known.empty());
    }
    auto none = OcgSets::build(nullptr, {});
    EXPECT_TRUE(none->hidden.empty());
}

TEST(OptionalContent, UsageEventsAndOverrides) {
    const std::string as =
        "/ON [10 0 R] /AS [<< /Event /View /Category [/View] /OCGs [10 0 R 11 0 R] >> 20 0 R "
        "<< /Event /Print /Category [/View] /OCGs [12 0 R] >> << /Event /View /Category [/Print] /OCGs [12 0 R] >>]";
    auto make = [&] {
        auto d = with_groups(as);
        d.obj(20, "<< /Event /View /Category [/Zoom /View] /OCGs [11 0 R] >>");
        // 10: viewed OFF; 11: OFF then ON by the later entry; 12: only print events.
        d.obj(10, "<< /Type /OCG /Usage << /View << /ViewState /OFF >> >> >>");
        d.obj(11, "<< /Type /OCG /Usage << /View << /ViewState /ON >> >> >>");
        d.obj(12, "<< /Type /OCG /Usage << /View << /ViewState /OFF >> >> >>");
        return d;
    };
    {
        auto d = make();
        EXPECT_EQ(shown(d), (std::vector<bool>{false, true, true, true}));
    }
    {
        auto d = make();
        InterpreterSettings s;
        s.apply_usage_events = false;
        EXPECT_EQ(shown(d, s), (std::vector<bool>{true, true, true, true}));
    }
    {  // overrides last, in list order
        auto d = with_groups("/BaseState /OFF");
        InterpreterSettings s;
        s.layer_overrides = std::make_shared<const std::vector<LayerOverride>>(
            std::vector<LayerOverride>{{11, 0, true}, {13, 0, false}, {12, 0, true}, {12, 0, false}});
        EXPECT_EQ(shown(d, s), (std::vector<bool>{false, true, false, false}));
    }
}

TEST(OptionalContent, MembershipDictionaries) {
    struct Case {
        const char* ocmd;
        bool visible;
    };
    // 10 on, 11 off, 12 on (declared); 13 undeclared and on.
    const Case cases[] = {
        {"<< /Type /OCMD >>", true},
        {"<< /Type /OCMD /OCGs [11 0 R] /P /AllOff >>", true},
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] >>", true},                   // AnyOn
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>", false},
        {"<< /Type /OCMD /OCGs [10 0 R 12 0 R] /P /AnyOff >>", false},
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOff >>", true},
        {"<< /Type /OCMD /OCGs [11 0 R] /P /AnyOn >>", false},
        {"<< /Type /OCMD /OCGs 11 0 R >>", false},                           // a single reference
        {"<< /Type /OCMD /OCGs [11 0 R] /P /Strange >>", false},            // AnyOn
        {"<< /Type /OCMD /VE [/Not 11 0 R] >>", true},
        {"<< /Type /OCMD /VE [/Not 11 0 R 10 0 R] /OCGs [11 0 R] >>", false},  // invalid: /P decides
        {"<< /Type /OCMD /VE [/And 10 0 R [/Or 11 0 R 12 0 R]] >>", true},
        {"<< /Type /OCMD /VE [/And 10 0 R [/Or 11 0 R]] >>", false},
        {"<< /Type /OCMD /VE [/Or 13 0 R] /OCGs [11 0 R] >>", false},       // undeclared: invalid
        {"<< /Type /OCMD /VE [/And] /OCGs [11 0 R] >>", false},
        {"<< /Type /OCMD /VE [/Xor 10 0 R] /OCGs [11 0 R] >>", false},
        {"<< /Type /OCMD /VE [10 0 R] /OCGs [11 0 R] >>", false},
        {"<< /Type /OCMD /VE [/Or 11 0 R /x] /OCGs [10 0 R] >>", true},
        {"<< /Type /OCMD /VE 30 0 R >>", false},                             // /VE by reference
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ocmd);
        auto d = with_groups("/OFF [11 0 R]");
        d.obj(20, c.ocmd).obj(30, "[/Not 10 0 R]");
        auto sets = OcgSets::build(&d.xref(), {});
        OcgState s(sets);
        s.begin_ocg_ref({20, 0}, lurra_syntax::testing::context_of(d.xref()));
        EXPECT_EQ(s.visible(), c.visible);
        // Given directly (an XObject's /OC dictionary), the same answer.
        auto dict = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({20, 0}, lurra_syntax::testing::context_of(d.xref()));
        OcgState direct(OcgSets::build(&d.xref(), {}));
        direct.begin_ocmd(*dict);
        EXPECT_EQ(direct.visible(), c.visible);
    }
}

TEST(OptionalContent, VisibilityExpressionDepth) {
    auto nested = [](int levels) {
        std::string ve = "10 0 R";
        for (int k = 0; k < levels; ++k) ve = "[/Or " + ve + "]";
        return ve;
    };
    for (int levels : {1, 33, 34}) {
        SCOPED_TRACE(levels);
        auto d = with_groups("");
        d.obj(20, "<< /Type /OCMD /VE " + nested(levels) + " /OCGs [11 0 R] /P /AllOff >>");
        d.obj(11, "<< /Type /OCG >>");
        auto sets = OcgSets::build(&d.xref(), {});
        OcgState s(sets);
        s.begin_ocg_ref({20, 0}, lurra_syntax::testing::context_of(d.xref()));
        // Valid up to 33 levels (10 is on); at 34 invalid and AllOff over the visible 11 hides.
        EXPECT_EQ(s.visible(), levels <= 33);
    }
}

TEST(OptionalContent, MarkedContentInThePage) {
    auto d = with_groups("/OFF [11 0 R]");
    d.resources("<< /Properties << /Off 11 0 R /On 10 0 R /Direct << /Type /OCG >> >> >>");
    struct Case {
        const char* content;
        std::size_t fills;
    };
    const Case cases[] = {
        {"/OC /Off BDC 0 0 1 1 re f EMC 0 0 1 1 re f", 1},
        {"/Span /Off BDC 0 0 1 1 re f EMC", 0},                        // any tag
        {"/OC /Off BDC /OC /On BDC 0 0 1 1 re f EMC EMC", 0},           // ANDed
        {"/OC /Off BDC /X BMC 0 0 1 1 re f EMC 0 0 1 1 re f EMC 0 0 1 1 re f", 1},
        {"/OC /Direct BDC 0 0 1 1 re f EMC", 1},                       // not a reference
        {"/OC << /OC 11 0 R >> BDC 0 0 1 1 re f EMC", 0},              // inline, /OC by reference
        {"/OC /Missing BDC 0 0 1 1 re f EMC", 1},
        {"EMC EMC /OC /On BDC 0 0 1 1 re f EMC", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        auto r = d.run(c.content);
        EXPECT_EQ(r->count(Op::DrawRect), c.fills);
    }
}

TEST(OptionalContent, XObjectsWithOc) {
    auto d = with_groups("/OFF [11 0 R]");
    d.form(5, "0 0 1 1 re f", "/BBox [0 0 5 5] /OC 11 0 R")
        .form(6, "0 0 1 1 re f", "/BBox [0 0 5 5] /OC << /Type /OCMD /OCGs [11 0 R] >>")
        .form(7, "0 0 1 1 re f", "/BBox [0 0 5 5] /OC << /Type /OCG >>")
        .form(8, "0 0 1 1 re f", "/BBox [0 0 5 5] /OC 40 0 R")
        .obj(40, "(not a dictionary)")
        .stream(9, "/Subtype /Image /W 1 /H 1 /CS /DeviceGray /BPC 8 /OC 11 0 R", "a")
        .stream(15, "/Subtype /Image /W 1 /H 1 /CS /DeviceGray /BPC 8 /OC 10 0 R", "a")
        .resources("<< /XObject << /Hidden 5 0 R /HiddenMd 6 0 R /DirectGroup 7 0 R /NotDict 8 0 R /HiddenImage 9 0 R "
                   "/Image 15 0 R >> >>");
    struct Case {
        const char* content;
        std::size_t draws;
    };
    const Case cases[] = {
        {"/Hidden Do", 0},      {"/HiddenMd Do", 0}, {"/DirectGroup Do", 1},
        {"/NotDict Do", 1},     {"/HiddenImage Do", 0}, {"/Image Do", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        auto r = d.run(c.content);
        EXPECT_EQ(r->count(Op::DrawRect) + r->count(Op::DrawImage), c.draws);
        EXPECT_EQ(r->ctx->ocg_state.depth(), 0u);
        EXPECT_EQ(r->ctx->nesting_depth, 0u);
        EXPECT_EQ(r->count(Op::PushClip), r->count(Op::PopClip));
    }
}

// Membership dictionaries are answered once per page; nested contexts share
// the page's sets instead of building them again; the answers are the same.
TEST(OptionalContent, AnswersAreSharedAcrossThePage) {
    std::string ocgs, refs;
    for (int k = 0; k < 2'000; ++k) {
        ocgs += std::to_string(100 + k) + " 0 R ";
    }
    auto d = with_groups("/OFF [11 0 R 100 0 R]", " " + ocgs);
    d.obj(20, "<< /Type /OCMD /OCGs [" + ocgs + "] /P /AllOn >>");
    d.resources("<< /Properties << /M 20 0 R >> >>");
    std::string content;
    for (int k = 0; k < 1'000; ++k) content += "/OC /M BDC 0 0 1 1 re f EMC\n";
    auto r = d.run(content + "0 0 1 1 re f");
    EXPECT_EQ(r->count(Op::DrawRect), 1u);  // AllOn with 100 hidden: hidden
    const auto& sets = r->ctx->ocg_state.sets();
    EXPECT_EQ(sets->ref_answers.size(), 1u);
    EXPECT_EQ(sets->known.size(), 2'003u);
    // A nested context of the same page gets the same sets.
    auto nested = context::Context::new_with(types::Affine::identity(), types::Rect{0, 0, 1, 1}, r->ctx->cache,
                                             &d.xref(), r->ctx->settings, interpret::state::State(types::Affine::identity()), 3);
    EXPECT_EQ(nested.ocg_state.sets().get(), sets.get());
    EXPECT_EQ(nested.ocg_state.depth(), 0u);
    // Other settings, or a new page, build their own.
    InterpreterSettings other = r->ctx->settings;
    other.apply_usage_events = !other.apply_usage_events;
    auto with_other = context::Context::new_with(types::Affine::identity(), types::Rect{0, 0, 1, 1}, r->ctx->cache,
                                                 &d.xref(), other, interpret::state::State(types::Affine::identity()), 3);
    EXPECT_NE(with_other.ocg_state.sets().get(), sets.get());
    auto page = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 1, 1}, r->ctx->cache,
                                           &d.xref(), r->ctx->settings);
    EXPECT_NE(page.ocg_state.sets().get(), sets.get());
    EXPECT_TRUE(page.ocg_state.sets()->ref_answers.empty());
}

// A membership dictionary of a million group references, named by a
// thousand sections: read once, the answer as its policy gives.
TEST(OptionalContent, MillionMemberGroups) {
    std::string refs;
    refs.reserve(12'000'000);
    for (int k = 0; k < 1'000'000; ++k) refs += "11 0 R ";
    auto d = with_groups("/OFF [11 0 R]");
    d.obj(20, "<< /Type /OCMD /OCGs [" + refs + "10 0 R] /P /AllOff >>");
    d.resources("<< /Properties << /M 20 0 R >> >>");
    std::string content;
    for (int k = 0; k < 1'000; ++k) content += "/OC /M BDC 0 0 1 1 re f EMC\n";
    auto r = d.run(content);
    EXPECT_EQ(r->count(Op::DrawRect), 0u);  // 10 is on: not all off
    EXPECT_EQ(r->ctx->ocg_state.sets()->ref_answers.size(), 1u);
}

TEST(AnnotationRules, NoRotate) {
    struct Case {
        const char* annot;
        bool upright;
    };
    const Case cases[] = {
        {"<< /Subtype /Link /F 16 >>", false},
        {"<< /Subtype /Widget >>", false},
        {"<< /Subtype 5 0 R /F 16 >>", true},  // a reference to /Square
        {"<< /Subtype 6 0 R >>", false},       // a reference to /Link
        {"<< /F 16 >>", true},
        {"<< /Subtype (Link) >>", true},
        {"<< /Subtype /link >>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annot);
        Doc d;
        d.obj(5, "/Square").obj(6, "/Link").obj(7, c.annot);
        auto dict = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({7, 0}, lurra_syntax::testing::context_of(d.xref()));
        ASSERT_TRUE(dict);
        EXPECT_EQ(interpret::no_rotate_applies(*dict), c.upright);
    }
}

TEST(AnnotationRules, StandardSubtypes) {
    const char* standard[] = {"3D",        "Ink",       "Line",        "Link",      "Text",       "Caret",
                              "Movie",     "Popup",     "Sound",       "Stamp",     "Circle",     "Redact",
                              "Screen",    "Square",    "Widget",      "TrapNet",   "Polygon",    "Squiggly",
                              "PolyLine",  "FreeText",  "Highlight",   "RichMedia", "StrikeOut",  "Underline",
                              "Watermark", "Projection", "PrinterMark", "FileAttachment"};
    for (const char* s : standard) EXPECT_TRUE(interpret::is_standard_annotation_type(std::string_view(s))) << s;
    for (const char* s : {"link", "Custom", "", "FileAttachment ", "3d", "Polyline", "Annot"})
        EXPECT_FALSE(interpret::is_standard_annotation_type(std::string_view(s))) << s;
}

TEST(AnnotationRules, NumberArrays) {
    struct Case {
        const char* annot;
        std::optional<std::vector<float>> numbers;
    };
    const Case cases[] = {
        {"<< /K [1 2.5 -3] >>", std::vector<float>{1, 2.5f, -3}},
        {"<< /K [] >>", std::vector<float>{}},
        {"<< /K [1 /Two 3] >>", std::nullopt},
        {"<< /K 5 >>", std::nullopt},
        {"<< >>", std::nullopt},
        {"<< /K 6 0 R >>", std::vector<float>{16777217.0f}},  // a reference to [16777217]: the nearest float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annot);
        Doc d;
        d.obj(6, "[16777217]").obj(7, c.annot);
        auto dict = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({7, 0}, lurra_syntax::testing::context_of(d.xref()));
        ASSERT_TRUE(dict);
        EXPECT_EQ(interpret::number_array(*dict, "K"), c.numbers);
    }
}

// A Highlight without appearance: one filled path of a quadrilateral per
// eight QuadPoints numbers, in C's device space, at opacity CA, blended by
// Multiply; wrong lengths or types draw nothing.
TEST(AnnotationRules, HighlightWithoutAppearance) {
    const std::string quad = "0 0 10 1 0 5 10 6";
    struct Case {
        std::string annot;
        std::size_t quads;  // 0: nothing drawn
        float opacity;
        std::size_t components;
    };
    const Case cases[] = {
        {"/QuadPoints [" + quad + "] /C [1 1 0]", 1, 1, 3},
        {"/QuadPoints [" + quad + " " + quad + "] /C [0.5]", 2, 1, 1},
        {"/QuadPoints [" + quad + "] /C [0 0 1 0] /CA 0.4", 1, 0.4f, 4},
        {"/QuadPoints [" + quad + "] /C [1 1 0] /CA 1.7", 1, 1, 3},
        {"/QuadPoints [" + quad + "] /C [1 1 0] /CA -0.3", 1, 0, 3},
        {"/QuadPoints [" + quad + " 1 2 3 4] /C [1 1 0]", 0, 1, 0},
        {"/QuadPoints [" + quad + "] /C [1 1]", 0, 1, 0},
        {"/QuadPoints [" + quad + "]", 0, 1, 0},
        {"/QuadPoints [0 0 /A 1 0 5 10 6] /C [1 1 0]", 0, 1, 0},
        {"/QuadPoints [] /C [1 1 0]", 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.annot);
        Doc d;
        d.obj(7, "<< /Subtype /Highlight " + c.annot + " >>");
        auto dict = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({7, 0}, lurra_syntax::testing::context_of(d.xref()));
        ASSERT_TRUE(dict);
        auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                              cache::InterpreterCache(), nullptr, InterpreterSettings());
        device::RecordingDevice dev;
        const std::size_t depth = ctx.depth();
        interpret::draw_highlight_without_appearance(*dict, ctx, dev);
        EXPECT_EQ(ctx.depth(), depth);
        EXPECT_EQ(ctx.get().graphics_state.blend_mode, types::BlendMode::Normal);  // restored
        const auto paints = dev.paints();
        if (c.quads == 0) {
            EXPECT_TRUE(paints.empty());
            continue;
        }
        ASSERT_EQ(paints.size(), 1u);
        const auto& p = paints[0];
        EXPECT_EQ(p.op, Op::DrawPath);
        ASSERT_EQ(p.path.size(), 5 * c.quads);
        // Points 1, 2, 4, 3 of each quadrilateral, then a close.
        EXPECT_EQ(p.path[1].p[0].x, 10);
        EXPECT_EQ(p.path[2].p[0].y, 6);
        EXPECT_EQ(p.path[3].p[0].y, 5);
        EXPECT_FLOAT_EQ(p.paint.color.opacity, c.opacity);
        EXPECT_FALSE(p.paint.is_pattern());
        bool multiply = false;
        for (const auto& call : dev.calls())
            if (call.op == Op::SetBlendMode && call.blend == types::BlendMode::Multiply) multiply = true;
        EXPECT_TRUE(multiply);
        const auto fill = interpret::highlight_fill(*dict);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->color.size(), c.components);
    }
}

}  // namespace
}  // namespace lurra_interpret::ocg
