/*
 * Checks patterns and Type 3 glyphs by running short content streams through the interpreter and
 * reading back the device calls they cause. Page builds a small object store, interprets content
 * on a recorder and keeps the final context for inspection. A tiling pattern is recorded as a
 * paint, so tests that care about its cell replay it with draw_cell on a second recorder. The
 * later glyph tests build their own context around a local cache, whose counters tell whether a
 * procedure was decoded, scanned or interpreted. They also compare drawings made by two routes.
 */
#include "lurra/interpret/pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lurra/interpret/font/type3_render.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/interpret/soft_mask.h"
#include "lurra/interpret/test_objects.h"

namespace lurra_interpret::pattern {
namespace {

namespace obj = lurra_syntax::object;
using device::RecordedCall;
using device::RecordingDevice;
using Op = RecordedCall::Op;
using interpret::InterpreterSettings;
using testing::stream_body;

// A recording device that also runs Type 3 glyph procedures, as the page
// renderer does for filled and stroked Type 3 glyphs.
struct Type3Recorder : RecordingDevice {
    // The glyph call is recorded before its procedure runs, so it precedes the shapes it causes.
    // The procedure draws on this same device, which lets glyphs inside glyphs come back here.
    // Modes other than fill and stroke are recorded without running anything.
    void draw_glyph(const font::Glyph& g, const Affine& t, const Affine& gt,
                    const types::Paint& paint, const types::GlyphDrawMode& mode) {
        RecordingDevice::draw_glyph(g, t, gt, paint, mode);
        using K = types::GlyphDrawMode::Kind;
        if (const auto* t3 = g.type3_glyph();
            t3 && (mode.kind == K::Fill || mode.kind == K::Stroke))
            font::type3::render_glyph(*t3, t, gt, paint, *this);
    }
};
// draw_glyph hides the base's function rather than overriding a virtual one, so this stops the
// build if its signature no longer fits the Device concept.
static_assert(device::Device<Type3Recorder>);

// A page whose resources are object 90 and whose other objects the test
// gives; content runs on a recorder.
struct Page {
    testing::Objects o;
    std::unique_ptr<context::Context> ctx;
    Type3Recorder dev;

    // Number 90 is taken by the resources, so a test's own objects must use other numbers.
    Page(const std::string& resources, const std::vector<std::pair<int, std::string>>& objects) {
        o.obj(90, resources);
        for (const auto& [n, body] : objects) o.obj(n, body);
    }
    lurra_syntax::page::Resources resources() {
        const obj::Object r = o.get(90);
        return lurra_syntax::page::Resources::make(*r.as<obj::Dict>(), nullptr,
                                                   r.as<obj::Dict>()->context());
    }
    // The context lives in a member so that a test can look at the state left after the content.
    // The recorder is not emptied here, so a second run would add to the calls of the first.
    Page& run(const std::string& content) {
        auto res = resources();
        ctx = std::make_unique<context::Context>(context::Context::new_page(
            Affine::identity(), Rect{0, 0, 200, 200}, cache::InterpreterCache(), o.store.get(),
            InterpreterSettings()));
        interpret::interpret(
            lurra_syntax::content::TypedIter(lurra_syntax::testing::bytes_of(content)), res, *ctx,
            dev);
        return *this;
    }
    std::vector<RecordedCall> paints() const { return dev.paints(); }
};

// A ramp from black at x = 0 to white at x = 100.
const std::string GRAY_AXIAL =
    "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function << "
    "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";

TEST(ShadingOperator, FillsTheClipBoxAndKeepsTheState) {
    Page p("<< /Shading << /S 1 0 R /Bad << /ShadingType 9 >> >> >>", {{1, GRAY_AXIAL}});
    // The clip covers 2 * 0 + 10 = 10 to 2 * 20 + 10 = 50 in device pixels, which the inverse of
    // the matrix takes back to 0 to 20. The last two sh operators name an unknown shading type and
    // an absent entry, and neither may paint.
    p.run("q 2 0 0 2 10 10 cm 0 0 20 20 re W n /S sh 0 0 1 1 re f Q /Bad sh /Missing sh");
    const auto paints = p.paints();
    ASSERT_EQ(paints.size(), 2u);
    const auto& sh = paints[0];
    ASSERT_TRUE(sh.paint.pattern && sh.paint.pattern->shading());
    // The area is the clip box in user space, the pattern placed by the CTM.
    EXPECT_EQ(sh.rect, (Rect{0, 0, 20, 20}));
    EXPECT_EQ(sh.paint.pattern->shading()->matrix, (Affine{{2, 0, 0, 2, 10, 10}}));
    // The fill after sh is in the state's own colour again.
    EXPECT_FALSE(paints[1].paint.pattern);
    // The shading must not stay behind as the fill pattern once sh is done.
    EXPECT_EQ(p.ctx->get().graphics_state.fill_pattern, nullptr);
}

TEST(PatternPaint, ShadingPatternsPlacedWithOpacity) {
    Page p(
        "<< /Pattern << /P 1 0 R /NoShading << /PatternType 2 >> >> /ExtGState << /G << /ca 0.5 >> "
        ">> >>",
        {{1, "<< /PatternType 2 /Matrix [1 0 0 1 5 0] /Shading 2 0 R /ExtGState << /ca 0.1 >> >>"},
         {2,
          "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /BBox [0 0 10 10] "
          "/Function << "
          "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"}});
    // The alpha is set after the pattern is chosen, so 0.5 can reach it only if opacity is taken
    // when the fill is painted. The ca of 0.1 in the pattern's own ExtGState must have no effect.
    p.run("/Pattern cs /P scn /G gs 0 0 10 10 re f /NoShading scn 0 0 10 10 re f");
    const auto paints = p.paints();
    ASSERT_EQ(paints.size(), 2u);
    const auto* s = paints[0].paint.pattern->shading();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->opacity, 0.5f);
    EXPECT_EQ(s->matrix, (Affine{{1, 0, 0, 1, 5, 0}}));
    ASSERT_TRUE(s->shading->clip_path);
    // The shading's BBox becomes a clip path placed by the pattern matrix: its corner (0, 0) moves
    // by 5 to (5, 0).
    EXPECT_EQ((*s->shading->clip_path)[0].p[0], (types::Point{5, 0}));
    // Without a Shading there is no pattern: a Pattern space paints nothing.
    EXPECT_FALSE(paints[1].paint.pattern);
    // The fill still reaches the device as a call, but with opacity 0, which is why two paints are
    // expected above.
    EXPECT_EQ(paints[1].paint.color.opacity, 0.0f);
}

std::string tiling(const std::string& entries, const std::string& content) {
    return stream_body("/PatternType 1 /TilingType 1 " + entries, content);
}

TEST(TilingPatterns, EntriesIdsAndCapturedColours) {
    const std::string ok = "/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10";
    // A and B are two names for one object. Step and Step2 lie on either side of MIN_TILING_STEP,
    // 0.003 below and 0.005 above, and Flat has a BBox of no width.
    Page p(
        "<< /Pattern << /A 1 0 R /B 1 0 R /Step 2 0 R /Step2 3 0 R /Flat 4 0 R /Colored 5 0 R >> "
        ">>",
        {{1, tiling(ok, "0 0 5 5 re f")},
         {2, tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 0.003 /YStep 10", "")},
         {3, tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 0.005 /YStep 10", "")},
         {4, tiling("/PaintType 1 /BBox [0 0 0 10] /XStep 10 /YStep 10", "")},
         {5,
          tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [2 0 0 2 0 0]", "")}});
    // Seven fills, one after each scn, so the index into paints below follows the order of the
    // names here. The last one sets A again after rg has left the Pattern space.
    p.run(
        "/Pattern cs 0.25 /A scn 0 0 9 9 re f /B scn 0 0 9 9 re f /Step scn 0 0 9 9 re f /Step2 "
        "scn 0 0 9 9 re f "
        "/Flat scn 0 0 9 9 re f /Colored scn 0 0 9 9 re f 1 0 0 rg /A scn 0 0 9 9 re f");
    const auto paints = p.paints();
    ASSERT_EQ(paints.size(), 7u);
    const TilingPattern* a = paints[0].paint.pattern->tiling();
    const TilingPattern* b = paints[1].paint.pattern->tiling();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->colored);
    // Setting the same object twice makes two patterns: the ids differ while the digest, taken
    // from the definition, is equal.
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->content_digest, b->content_digest);
    EXPECT_EQ(a->fill_color.components[0], 0.25f);
    // No clip was set, so the captured box is the one the page context started with.
    EXPECT_EQ(a->bbox_context, (Rect{0, 0, 200, 200}));
    // The page itself is at depth 0.
    EXPECT_EQ(a->nesting_depth, 1u);
    EXPECT_FALSE(paints[2].paint.pattern);
    ASSERT_TRUE(paints[3].paint.pattern && paints[3].paint.pattern->tiling());
    EXPECT_FALSE(paints[4].paint.pattern);
    EXPECT_TRUE(paints[5].paint.pattern->tiling()->colored);
    EXPECT_EQ(paints[5].paint.pattern->tiling()->matrix, (Affine{{2, 0, 0, 2, 0, 0}}));
    // Set while the fill space is DeviceRGB: the cell colour is DeviceGray.
    const TilingPattern* rgb = paints[6].paint.pattern->tiling();
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->fill_color.space.kind(), color::ColorSpaceKind::DeviceGray);
}

// Draws a tiling pattern's cell as the page renderer does: coloured cells
// on the device, uncoloured ones through the stencil wrapper.
void draw_cell(const TilingPattern& t, RecordingDevice& dev) {
    // The cell starts from a fresh state under the pattern's matrix, so nothing from the page's
    // graphics state leaks in other than what the pattern captured. The stored depth is passed on
    // to keep the nesting count running.
    auto ctx = context::Context::new_with(t.matrix, t.bbox_context, t.cache, t.xref, t.settings,
                                          interpret::state::State(t.matrix), t.nesting_depth);
    auto data = t.stream.decoded();
    // A failed ASSERT leaves just this helper, which must return void for that. The calling test
    // goes on and then fails on its own count of paints.
    ASSERT_TRUE(data);
    // The captured resources are the fallback; a Resources entry in the cell's own dictionary is
    // layered over them.
    auto res = t.resources;
    if (auto d = t.stream.dict.get<obj::Dict>("Resources"))
        res = lurra_syntax::page::Resources::from_parent(*d, res);
    lurra_syntax::content::TypedIter it(data->bytes());
    if (t.colored) {
        interpret::interpret(std::move(it), res, ctx, dev);
    } else {
        // The captured fill colour becomes the wrapper's paint with no pattern, so colours set
        // inside the cell have no say in its paths and masks.
        StencilPatternDevice<RecordingDevice> stencil(
            dev,
            types::Paint{types::PaintColor{nullptr, t.fill_color.components, t.fill_color.opacity},
                         nullptr});
        interpret::interpret(std::move(it), res, ctx, stencil);
    }
}

TEST(TilingPatterns, EqualDictionariesWithOtherContentPaintTheirOwnCells) {
    // Same dictionary text (BBox, steps, Length), different cell content.
    const std::string dict = "/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10";
    // Both contents are 12 characters long, so the stream lengths agree too and the digest has to
    // tell them apart by their bytes.
    Page p("<< /Pattern << /P1 1 0 R /P2 2 0 R >> >>",
           {{1, tiling(dict, "0 0 3 3 re f")}, {2, tiling(dict, "5 5 3 3 re f")}});
    p.run("/Pattern cs /P1 scn 0 0 50 50 re f /P2 scn 60 0 50 50 re f");
    const auto paints = p.paints();
    ASSERT_EQ(paints.size(), 2u);
    const TilingPattern* p1 = paints[0].paint.pattern->tiling();
    const TilingPattern* p2 = paints[1].paint.pattern->tiling();
    EXPECT_NE(p1->content_digest, p2->content_digest);
    RecordingDevice c1, c2;
    draw_cell(*p1, c1);
    draw_cell(*p2, c2);
    ASSERT_EQ(c1.paints().size(), 1u);
    ASSERT_EQ(c2.paints().size(), 1u);
    EXPECT_EQ(c1.paints()[0].rect, (Rect{0, 0, 3, 3}));
    // The rectangle is given by corner and size and recorded by corners: 5 + 3 = 8.
    EXPECT_EQ(c2.paints()[0].rect, (Rect{5, 5, 8, 8}));
}

TEST(StencilPatternDevice, CellShapesTakeThePatternColour) {
    Page p("<< /Pattern << /U 1 0 R >> >>",
           {{1, tiling("/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << "
                       "/ExtGState << /H << "
                       "/ca 0.5 /SMask << /S /Luminosity /G 2 0 R >> >> >> >>",
                       "1 0 0 rg 0 0 4 4 re f /H gs 0 0 5 5 re B q 1 1 2 2 re W n 0 0 9 9 re f Q 0 "
                       "0 9 9 re f "
                       "BI /W 1 /H 1 /IM true ID \x80 EI BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI")},
            {2, stream_body("/Subtype /Form /BBox [0 0 1 1] /Group << /S /Transparency >>", "")}});
    // A single component goes with the uncoloured pattern, and it is the value expected on each
    // shape of the cell.
    p.run("/Pattern cs 0.5 /U scn 0 0 50 50 re f");
    const TilingPattern* t = p.paints()[0].paint.pattern->tiling();
    ASSERT_TRUE(t);
    RecordingDevice cell;
    draw_cell(*t, cell);
    int groups = 0, masks = 0, clips = 0, pops = 0, images = 0, shapes = 0;
    for (const auto& c : cell.calls()) {
        if (c.op == Op::PushGroup) ++groups;
        if (c.op == Op::SetSoftMask && c.has_mask) ++masks;
        if (c.op == Op::PushClip) ++clips;
        if (c.op == Op::PopClip) ++pops;
        if (c.op == Op::DrawImage) {
            ++images;
            EXPECT_TRUE(c.stencil);
        }
        if (c.op == Op::DrawPath || c.op == Op::DrawRect) {
            ++shapes;
            // A red that got through would have three components, so the count is checked before
            // the value.
            ASSERT_EQ(c.paint.color.components.size(), 1u);
            EXPECT_EQ(c.paint.color.components[0], 0.5f);  // the scn colour, not red
        }
    }
    // The cell turns on a soft mask and an alpha through H, and the wrapper must pass neither a
    // group nor a mask to the device.
    EXPECT_EQ(groups, 0);
    EXPECT_EQ(masks, 0);
    // Clips do go through, and the push from W must be matched by the pop from Q.
    EXPECT_EQ(clips, 1);
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(images, 1);  // the mask; the grey image is not drawn
    EXPECT_EQ(shapes, 5);  // square, fill and stroke of B, clipped fill, last fill
}

// A Type 3 font (object 10) whose glyph "a" runs `proc`.
std::vector<std::pair<int, std::string>> type3_font(const std::string& proc,
                                                    const std::string& font_extra = "") {
    // The FontMatrix and the width of 1000 make the glyph advance one em. font_extra goes into the
    // font dictionary, which is how tests give the procedures their own Resources.
    return {{10,
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
             "0.001 0 0] "
             "/CharProcs << /a 11 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
             "/LastChar 97 "
             "/Widths [1000] " +
                 font_extra + " >>"},
            {11, stream_body("", proc)}};
}

// Counts glyphs shown inside other glyphs as well, since those land on the same recorder.
int type3_glyphs(const RecordingDevice& dev) {
    int n = 0;
    for (const auto& c : dev.calls())
        if (c.op == Op::DrawGlyph && c.type3_glyph) ++n;
    return n;
}

TEST(Type3Glyphs, ColouredAndShapeGlyphs) {
    struct Case {
        const char* proc;
        bool own_colour;
    };
    // After d0 the procedure's red holds. After d1, or with neither operator, the text colour
    // does. When both occur the first one decides, as the last case shows.
    const Case cases[] = {
        {"1000 0 d0 1 0 0 rg 0 0 500 500 re f", true},
        {"1000 0 0 0 1000 1000 d1 1 0 0 rg 0 0 500 500 re f", false},
        {"1 0 0 rg 0 0 500 500 re f", false},
        {"1000 0 d0 1000 0 0 0 1000 1000 d1 1 0 0 rg 0 0 500 500 re f", true},
    };
    for (const auto& c : cases) {
        Page p("<< /Font << /F 10 0 R >> >>", type3_font(c.proc));
        // The text is blue and the procedures ask for red, so the first and third components tell
        // which colour won.
        p.run("0 0 1 rg BT /F 10 Tf 20 20 Td (a) Tj ET");
        const auto paints = p.paints();
        ASSERT_EQ(paints.size(), 1u) << c.proc;
        const auto& comp = paints[0].paint.color.components;
        ASSERT_EQ(comp.size(), 3u) << c.proc;
        EXPECT_EQ(comp[0], c.own_colour ? 1.0f : 0.0f) << c.proc;
        EXPECT_EQ(comp[2], c.own_colour ? 0.0f : 1.0f) << c.proc;
        // Glyph space 1000 units per em at size 10, moved to (20, 20).
        EXPECT_EQ(paints[0].transform, (Affine{{0.01, 0, 0, 0.01, 20, 20}})) << c.proc;
    }
}

TEST(ShapeWrappers, ExtGStateSoftMaskInGlyphAndCell) {
    // The same content with an ExtGState soft mask: a d1 glyph keeps the
    // mask, an uncoloured pattern cell drops it.
    const std::string content = "/M gs 0 0 500 500 re f";
    const std::string gs =
        "/Resources << /ExtGState << /M << /SMask << /S /Alpha /G 12 0 R >> >> >> >>";
    // The same resource text goes into the font here and into the pattern below, so M names the
    // same mask in both places.
    auto objects = type3_font("1000 0 0 0 1000 1000 d1 " + content, gs);
    objects.push_back(
        {12, stream_body("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Group << /S "
                         "/Transparency >>",
                         "0 0 10 10 re f")});
    objects.push_back(
        {13, tiling("/PaintType 2 /BBox [0 0 1000 1000] /XStep 1000 /YStep 1000 " + gs, content)});
    Page p("<< /Font << /F 10 0 R >> /Pattern << /U 13 0 R >> >>", objects);
    p.run("BT /F 10 Tf (a) Tj ET /Pattern cs 0.5 /U scn 0 0 9 9 re f");
    // Follows the latest soft mask setting and counts the shapes drawn while one is on.
    auto masked_fills = [](const RecordingDevice& dev) {
        int n = 0;
        bool on = false;
        for (const auto& c : dev.calls()) {
            if (c.op == Op::SetSoftMask) on = c.has_mask;
            if ((c.op == Op::DrawRect || c.op == Op::DrawPath) && on) ++n;
        }
        return n;
    };
    // The page's pattern fill comes later on this same device, so a count of 1 also shows that the
    // mask is off again after the glyph.
    EXPECT_EQ(masked_fills(p.dev), 1);  // the glyph's square
    const auto paints = p.paints();
    ASSERT_EQ(paints.size(), 2u);
    RecordingDevice cell;
    draw_cell(*paints[1].paint.pattern->tiling(), cell);
    // Makes sure the cell drew its square; otherwise a count of zero masked fills would prove
    // nothing.
    ASSERT_EQ(cell.paints().size(), 1u);
    EXPECT_EQ(masked_fills(cell), 0);
}

TEST(ShapeWrappers, SoftMasksKeptOnlyForShapeGlyphs) {
    const auto mask = std::make_shared<const soft_mask::SoftMask>();
    const types::Paint paint{types::PaintColor{nullptr, types::Components{0.5f}, 1}, nullptr};
    // Sends the same calls through either wrapper and returns how many soft masks reached the
    // inner device. The group carries the mask as well, and it must not arrive by that way either.
    auto masks_forwarded = [&](auto& wrapper, const RecordingDevice& inner) {
        wrapper.set_soft_mask(mask);
        wrapper.push_transparency_group(0.5f, mask, types::BlendMode::Multiply);
        wrapper.set_blend_mode(types::BlendMode::Multiply);
        // An empty paint is passed so that the 0.5 seen on the inner device can come only from the
        // wrapper.
        wrapper.draw_rect(Rect{0, 0, 1, 1}, Affine::identity(), types::Paint{},
                          types::PathDrawMode{});
        wrapper.pop_transparency_group();
        int with_mask = 0;
        for (const auto& c : inner.calls()) {
            EXPECT_NE(c.op, Op::PushGroup);
            EXPECT_NE(c.op, Op::SetBlendMode);
            if (c.op == Op::SetSoftMask && c.has_mask) ++with_mask;
        }
        // These answers come from the wrapper itself, whatever the inner device would say.
        EXPECT_FALSE(wrapper.in_knockout_group());
        EXPECT_FALSE(wrapper.draw_isolated_cmyk_group(nullptr));
        return with_mask;
    };
    RecordingDevice a, b;
    font::type3::Type3ShapeGlyphDevice<RecordingDevice> glyph(a, paint);
    StencilPatternDevice<RecordingDevice> cell(b, paint);
    EXPECT_EQ(masks_forwarded(glyph, a), 1);
    EXPECT_EQ(masks_forwarded(cell, b), 0);
    // Rectangles reach the inner device as paths in the wrapper's paint.
    ASSERT_EQ(a.paints().size(), 1u);
    EXPECT_EQ(a.paints()[0].op, Op::DrawPath);
    EXPECT_EQ(a.paints()[0].paint.color.components[0], 0.5f);
}

TEST(Type3Glyphs, NestingStopsAtSixteen) {
    // The glyph procedure shows the same glyph again.
    Page p("<< /Font << /F 10 0 R >> >>",
           type3_font("1000 0 d0 0 0 10 10 re f BT /F 1000 Tf (a) Tj ET",
                      "/Resources << /Font << /F 10 0 R >> >>"));
    // The inner text has size 1000, and 0.001 * 1000 = 1, so the nested glyphs keep their size.
    // The recursion is therefore ended by the depth limit and not by shapes shrinking away.
    p.run("BT /F 10 Tf (a) Tj ET");
    EXPECT_EQ(type3_glyphs(p.dev), 17);  // depths 1 to 17 shown, 1 to 16 drawn
    EXPECT_EQ(p.paints().size(), 16u);
}

TEST(Type3Glyphs, LargeProceduresAreDecodedPerGlyph) {
    // The two sizes lie on either side of what is kept decoded. The small procedure is decoded
    // once for its three glyphs, the large one for each of them.
    for (std::size_t size : {1'000u, 70'000u}) {
        std::string proc = "1000 0 d0 0 0 1 1 re f";
        // The text is 22 characters long, so this only adds trailing spaces, which change the
        // length but not the drawing.
        proc.resize(size, ' ');
        Page p("<< /Font << /F 10 0 R >> >>", type3_font(proc));
        auto res = p.resources();
        // Held outside the context so that its counters can be read after the run.
        cache::InterpreterCache cache;
        auto ctx = context::Context::new_page(Affine::identity(), Rect{0, 0, 200, 200}, cache,
                                              p.o.store.get(), InterpreterSettings());
        interpret::interpret(lurra_syntax::content::TypedIter(
                                 lurra_syntax::testing::bytes_of("BT /F 10 Tf (aaa) Tj ET")),
                             res, ctx, p.dev);
        EXPECT_EQ(p.paints().size(), 3u) << size;
        EXPECT_EQ(cache.type3_procs->decoded, size == 1'000u ? 1u : 3u) << size;
    }
}

// What a device call says for comparing two drawings, numbers exactly.
std::string described(const RecordedCall& c) {
    // Seventeen significant digits tell any two different doubles apart, so equal text means equal
    // numbers. The longest result needs 25 characters and fits the buffer.
    auto num = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.17g", v);
        return std::string(buf);
    };
    std::string out = std::to_string(static_cast<int>(c.op)) + (c.has_mask ? " masked" : "");
    for (const auto& e : c.path) {
        out += " " + std::to_string(static_cast<int>(e.verb));
        for (const auto& q : e.p) out += num(q.x) + num(q.y);
    }
    for (double v : c.transform.m) out += num(v);
    out += " mode " + std::to_string(static_cast<int>(c.mode.kind)) + " " +
           std::to_string(static_cast<int>(c.mode.rule)) + num(c.mode.stroke.line_width);
    for (float v : c.paint.color.components.span()) out += num(v);
    return out;
}

std::vector<std::string> described_calls(const RecordingDevice& dev) {
    std::vector<std::string> out;
    // Glyph calls are left out because the comparison is about the shapes that the procedures put
    // on the device.
    for (const auto& c : dev.calls())
        if (c.op != Op::DrawGlyph) out.push_back(described(c));
    return out;
}

TEST(Type3Glyphs, PlainFillsAreReadOnceAndDrawnAsInterpreted) {
    const std::string d1 = "1000 0 0 0 1000 1000 d1 ";
    struct Case {
        std::string proc;
        bool plain;
    };
    // A plain procedure has d1 followed by one path and at most one fill. Saving the state,
    // clipping, a second painting operator, a matrix change, a stroke, d0 or the lack of d1 each
    // make it an ordinary one.
    const Case cases[] = {
        {d1 + "0 0 m 500 0 l 500 500 l h f", true},
        {d1 + "0 0 m 10 20 30 40 50 60 c 70 80 90 100 v 5 5 6 6 y h 300 300 m 400 300 l 400 400 l f*", true},
        {d1 + "10 10 500 500 re F", true},
        {d1 + "0 0 m 500 500 l f", true},           // no area: the hairline
        {d1 + "0 0 m 100 0 l h 200 200 l f", true},  // a line after a close starts anew
        {"500 0 0 0 0 0 d1 ", true},                  // paints nothing
        {d1 + "0 0 m 100 100 l", true},              // builds a path, paints nothing
        {d1 + "+5 -.5 m 12. 1-2 l 0.125 -00300.5 l f", true},
        {d1 + "0 0 m\n% a comment\n100 0 l 100 100 l f", true},  // read by the iterator
        {d1 + "0 0 m 100 0 l 100 100 l f\n", true},
        {d1 + "q 0 0 m 100 0 l 100 100 l f Q", false},
        {d1 + "0 0 m 100 0 l 100 100 l W n 0 0 500 500 re f", false},
        {d1 + "0 0 m 100 0 l 100 100 l f 0 0 500 500 re f", false},
        {d1 + "2 0 0 2 0 0 cm 0 0 m 100 0 l 100 100 l f", false},
        {d1 + "0 0 m 100 0 l 100 100 l S", false},
        {"1000 0 d0 0 0 m 100 0 l 100 100 l f", false},
        {"0 0 m 100 0 l 100 100 l f", false},
    };
    // The drawing of a procedure with one more operator that changes nothing
    // drawn, which the interpreter runs.
    auto drawn = [](const std::string& proc, std::uint64_t& scanned, std::uint64_t& interpreted) {
        Page p("<< /Font << /F 10 0 R >> >>", type3_font(proc));
        auto res = p.resources();
        // A new cache for each drawing keeps the counts of the case and its reference apart.
        cache::InterpreterCache cache;
        auto ctx = context::Context::new_page(Affine::identity(), Rect{0, 0, 200, 200}, cache, p.o.store.get(),
                                              InterpreterSettings());
        // Three equal glyphs, so work done per glyph shows up as 3 in the counters and work done
        // per procedure as 1.
        interpret::interpret(lurra_syntax::content::TypedIter(
                                 lurra_syntax::testing::bytes_of("0 0 1 rg BT /F 10 Tf 20 20 Td (aaa) Tj ET")),
                             res, ctx, p.dev);
        scanned = cache.type3_procs->scanned;
        interpreted = cache.type3_procs->interpreted;
        return described_calls(p.dev);
    };
    for (const auto& c : cases) {
        std::uint64_t scanned = 0, interpreted = 0, ref_scanned = 0, ref_interpreted = 0;
        const auto calls = drawn(c.proc, scanned, interpreted);
        std::string reference = c.proc;
        // The added operator goes right after the four characters of " d1 ". A procedure without
        // d1 gets none and is compared with a second drawing of itself.
        const auto at = reference.find(" d1 ");
        if (at != std::string::npos) reference.insert(at + 4, "/Perceptual ri ");
        const auto expected = drawn(reference, ref_scanned, ref_interpreted);
        EXPECT_EQ(calls, expected) << c.proc;
        // Holds for the procedures that paint nothing too, so two empty lists cannot pass as
        // equal.
        EXPECT_FALSE(calls.empty()) << c.proc;
        // Each procedure is read once; only other procedures are interpreted,
        // at every glyph.
        EXPECT_EQ(scanned, 1u) << c.proc;
        EXPECT_EQ(interpreted, c.plain ? 0u : 3u) << c.proc;
        // Confirms that the added operator did send the reference through the interpreter; without
        // this both sides could have used the same shortcut.
        if (at != std::string::npos) {
            EXPECT_EQ(ref_interpreted, 3u) << c.proc;
        }
    }
}

TEST(Type3Glyphs, APlainFillTakesItsProceduresPlace) {
    // Each case: the procedure, its length, and what the thread's Type 3
    // total holds once its glyph is drawn three times.
    const std::string plain = "1000 0 0 0 1000 1000 d1 0 0 m 500 0 l 500 500 l h f";
    // The outline is the same as in the plain one. Using d0 in place of d1 is what rules out the
    // shortcut, so the decoded procedure has to be kept along with the negative finding.
    const std::string other = "1000 0 d0 0 0 m 500 0 l 500 500 l h f";
    struct Case {
        std::string proc;
        std::uint64_t held;
    };
    const Case cases[] = {
        // "a", the fill's charge, its 4 verbs and 3 points.
        {plain, 1 + font::type3::PLAIN_FILL_OVERHEAD + 4 + 3 * sizeof(types::Point)},
        // "a" and the procedure, and "a" found not to be a plain fill.
        {other, 1 + other.size() + font::type3::PROC_CACHE_OVERHEAD + 1 + font::type3::PLAIN_FILL_OVERHEAD},
    };
    for (const auto& c : cases) {
        Page p("<< /Font << /F 10 0 R >> >>", type3_font(c.proc));
        auto res = p.resources();
        cache::InterpreterCache cache;
        auto ctx = context::Context::new_page(Affine::identity(), Rect{0, 0, 200, 200}, cache, p.o.store.get(),
                                              InterpreterSettings());
        interpret::interpret(
            lurra_syntax::content::TypedIter(lurra_syntax::testing::bytes_of("BT /F 10 Tf (aaa) Tj ET")), res, ctx,
            p.dev);
        EXPECT_EQ(p.paints().size(), 3u) << c.proc;
        // One decoding serves all three glyphs by either route.
        EXPECT_EQ(cache.type3_procs->decoded, 1u) << c.proc;
        // An exact sum: charging again for the second or third glyph, or keeping the bytes of a
        // plain procedure besides its fill, would break it.
        EXPECT_EQ(cache.type3_procs->held_bytes, c.held) << c.proc;
        // What the glyphs held of the page's allowance is given back.
        EXPECT_EQ(context::PAGE_BUDGETS.content_left, context::CONTENT_ALLOWANCE) << c.proc;
    }
}

TEST(Type3Glyphs, TheQuickReadingReadsAsTheIterator) {
    const std::string d1 = "1000 0 0 0 1000 1000 d1 ";
    // Covers number forms, operand counts, separators and what may follow the fill. The 18-digit
    // number lies beyond 2^53, where a double no longer holds each integer, so both readers must
    // round alike.
    const std::string procs[] = {
        d1 + "0 0 m 500 0 l 500 500 l h f",
        d1 + "-12.5 .25 m 3. +4 l 1-2 5 l 0.0001 -0 l h f*",
        d1 + "123456789012345678 1 m 12345678.5 2 l 1.123456789 3 l f",
        d1 + "1 2 3 4 re 5 6 7 8 re 1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y f",
        d1 + "0 0 m 1 1 l",
        d1 + "0 0 m 1 1 l 2 l f",      // an operand short
        d1 + "0 0 m 1 1 1 l f",        // one too many
        d1 + "0 0 m 1 1 l f 3",        // a number after the fill
        d1 + "0 0 m 1 1 l f f",        // two fills
        d1 + "0 0 m 1 1 l h3 f",       // an operator not known
        d1 + "0 0 m 1 1 l f",
        d1 + "0 0 m 1 1l f",
        d1 + "0 0 m 1 1 l\tf\r",
        d1 + "0 0 m 1 1 #6c f",
        "1 2 3 4 5 d1 0 0 m f",
        "1 2 3 4 5 6 7 d1 0 0 m f",
        "",
    };
    for (const std::string& proc : procs) {
        const auto bytes = lurra_syntax::testing::bytes_of(proc);
        // Depth 1 and no xref: these procedures are read on their own, without a document behind
        // them.
        auto fresh = [] {
            return context::Context::new_with(Affine::identity(), Rect{0, 0, 1, 1}, cache::InterpreterCache(),
                                              nullptr, InterpreterSettings(),
                                              interpret::state::State(Affine::identity()), 1);
        };
        // Each reader gets its own context, so whatever one leaves in its context cannot sway the
        // other.
        auto a = fresh(), b = fresh();
        // Agreement is all that is asked. Whether a given procedure is accepted as a plain fill is
        // not stated here, so a change to both readers alike would pass.
        EXPECT_EQ(font::type3::plain_fill_of(bytes, a), font::type3::plain_fill_by_iterator(bytes, b)) << proc;
    }
}

}  // namespace
}  // namespace lurra_interpret::pattern
