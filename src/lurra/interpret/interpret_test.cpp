/*
 * Short content-stream strings are run through the interpreter into a recording device, and the
 * tests check the calls it got, the warnings raised and the state left in the Context. Content run
 * as a nested unit has its state restored and its clips popped at the end, so tests that read
 * state afterwards interpret it as a window instead. The truncation and colour fallback flags are
 * reached through free functions, not through a Context, so one left set can show up in a later
 * run. The last tests compare whole runs: glyph paint between two device types, and page content
 * cut into windows of different sizes.
 */
#include "lurra/interpret/interpret/interpret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::interpret {
namespace {

using cache::InterpreterCache;
using device::RecordedCall;
using device::RecordingDevice;
using Op = RecordedCall::Op;
using types::PathEl;
using types::Point;
using types::Rect;
namespace obj = lurra_syntax::object;

// Empty text gives an empty dictionary without going through the parser, so tests that need no
// resources can leave the argument out.
Resources resources_of(std::string_view dict_text = "") {
    if (dict_text.empty()) return Resources::make(obj::Dict(), nullptr, obj::ReaderContext::detached(false));
    lurra_syntax::byte_reader::Reader r(lurra_syntax::testing::bytes_of(dict_text));
    auto d = obj::Dict::read(r, obj::ReaderContext::detached(false));
    EXPECT_TRUE(d);
    return Resources::make(*d, nullptr, obj::ReaderContext::detached(false));
}

// What a run leaves behind for the checks. The context is declared last and so destroyed first,
// while the warnings vector that its sink points into still exists.
struct Outcome {
    RecordingDevice dev;
    std::vector<InterpreterWarning> warnings;
    std::unique_ptr<Context> ctx;
};

// Runs `content` as one nested unit on a fresh page.
std::unique_ptr<Outcome> run(std::string_view content, std::string_view res = "",
                         const std::function<void(Context&)>& prepare = {}, bool as_unit = true) {
    // The outcome goes on the heap before anything else because the warning sink keeps a plain
    // pointer to its vector. That address has to stay valid after the return, when a test
    // interprets more content on the same context.
    auto r = std::make_unique<Outcome>();
    InterpreterSettings settings;
    auto* warnings = &r->warnings;
    settings.warning_sink = std::make_shared<const WarningSink>([warnings](InterpreterWarning w) { warnings->push_back(w); });
    r->ctx = std::make_unique<Context>(
        Context::new_page(types::Affine::identity(), Rect{0, 0, 612, 792}, InterpreterCache(), nullptr, settings));
    // The hook runs after the page exists and before any content, so a test can set state such as
    // the fill alpha without writing an ExtGState resource for it.
    if (prepare) prepare(*r->ctx);
    const Resources resources = resources_of(res);
    TypedIter iter(lurra_syntax::testing::bytes_of(content));
    // The unit form undoes its state changes at the end. The window form leaves colours, matrices
    // and the like in place, so a test can read them from the context.
    if (as_unit) interpret(std::move(iter), resources, *r->ctx, r->dev);
    else interpret_window(iter, resources, *r->ctx, r->dev);
    return r;
}

// Keeps the calls that draw or clip and drops groups, marked content and state setters, so an
// index into the result is a position in paint order.
std::vector<RecordedCall> draws(const RecordingDevice& dev) {
    std::vector<RecordedCall> out;
    for (const auto& c : dev.calls())
        if (c.op == Op::DrawPath || c.op == Op::DrawRect || c.op == Op::PushClip) out.push_back(c);
    return out;
}

TEST(PathPainting, DegenerateFillsAndStrokes) {
    {  // a horizontal line fills its pixel row
        // The line has no height, so its plain area is empty. The fill is expected to widen it
        // from y 0 to y 1 and to arrive as a rectangle, not as a path.
        auto r = run("0 0 m 100 0 l f");
        auto d = draws(r->dev);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].op, Op::DrawRect);
        EXPECT_EQ(d[0].rect, (Rect{0, 0, 100, 1}));
        EXPECT_EQ(d[0].transform, types::Affine::identity());
    }
    {  // a point becomes a hairline
        // With neither width nor height there is no row to fill, so the same operator is expected
        // to turn into a very thin stroke of the unchanged path.
        auto r = run("10 10 m 10 10 l f");
        auto d = draws(r->dev);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].op, Op::DrawPath);
        EXPECT_EQ(d[0].mode.kind, types::PathDrawMode::Kind::Stroke);
        EXPECT_FLOAT_EQ(d[0].mode.stroke.line_width, 0.001f);
        EXPECT_EQ(d[0].mode.stroke.line_join, types::LineJoin::Bevel);
        EXPECT_EQ(d[0].path, (types::Path{PathEl::move_to({10, 10}), PathEl::line_to({10, 10})}));
    }
    {  // a zero-length round-capped stroke is a dot; butt draws nothing
        auto r = run("10 w 1 J 50 50 m 50 50 l S 50 50 m h S 0 J 50 50 m 50 50 l S");
        auto d = draws(r->dev);
        ASSERT_EQ(d.size(), 2u);
        for (const auto& c : d)
            EXPECT_EQ(c.path, (types::Path{PathEl::move_to({49.995, 50}), PathEl::line_to({50.005, 50})}));
    }
    {  // a 45-degree line fills a one-unit band
        // The matrix turns the line by 45 degrees, so its end lands near (70.7, 70.7). Its bounds
        // are then as high as they are wide, and the band has to be sent as a path of five
        // elements.
        auto r = run("0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 m 100 0 l f");
        auto d = draws(r->dev);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].op, Op::DrawPath);
        EXPECT_EQ(d[0].path.size(), 5u);
    }
}

TEST(PathPainting, RectanglesSubpathsAndIgnoredSegments) {
    // The first three fills spell one rectangle in different ways: lines closed by h, the re
    // operator, and lines that return to the start without h. The fourth is a true square too, its
    // sides (10, 5) and (-5, 10) being perpendicular, but it is tilted and so must stay a path.
    auto r = run("0 0 m 100 0 l 100 50 l 0 50 l h f 0 0 100 50 re f 0 0 m 100 0 l 100 50 l 0 50 l 0 0 l f "
                 "0 0 m 10 5 l 5 15 l -5 10 l h f");
    auto d = draws(r->dev);
    ASSERT_EQ(d.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d[i].op, Op::DrawRect) << i;
        EXPECT_EQ(d[i].rect, (Rect{0, 0, 100, 50}));
    }
    EXPECT_EQ(d[3].op, Op::DrawPath);

    // The first l has no current point and is dropped. After h the current point is back at (10,
    // 10), so the next l has to open a new subpath there with a move of its own.
    auto s = run("5 5 l 10 10 m 20 20 l h 30 30 l S");
    auto e = draws(s->dev);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].path, (types::Path{PathEl::move_to({10, 10}), PathEl::line_to({20, 20}), PathEl::close(),
                                      PathEl::move_to({10, 10}), PathEl::line_to({30, 30})}));
    // re sets the current point and subpath start to (x, y).
    auto t = run("5 5 m 0 0 10 10 re 20 20 l S");
    auto f = draws(t->dev);
    ASSERT_EQ(f.size(), 1u);
    // Index 0 is the move to (5, 5) and the rectangle takes 1 to 5, so index 6 is the move put in
    // before the last line. It shows that the line starts from the rectangle's corner and not from
    // (5, 5).
    EXPECT_EQ(f[0].path[6], PathEl::move_to({0, 0}));
}

// Bounded memory: a page of segments cannot grow the current path without end.
TEST(PathPainting, CurrentPathIsBounded) {
    Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 10, 10}, InterpreterCache(), nullptr,
                                    InterpreterSettings());
    path::move_to(ctx, {0, 0});
    // Asks for ten lines more than the limit, so the cap is reached whatever its value.
    for (std::size_t i = 0; i < path::MAX_PATH_ELEMENTS + 10; ++i) path::line_to(ctx, {1, 1});
    // The opening move counts as an element too, and growth ends one short of the constant.
    EXPECT_EQ(ctx.path.size(), path::MAX_PATH_ELEMENTS - 1);
    EXPECT_TRUE(context::content_was_truncated());
}

TEST(PathPainting, ClipsComeAfterThePaint) {
    // W stands before f in the content, yet the fill must be recorded first: the clip takes effect
    // after the painting operator, so it must not cut that operator's own paint.
    auto r = run("0 0 100 100 re W f");
    auto d = draws(r->dev);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].op, Op::DrawRect);
    EXPECT_EQ(d[1].op, Op::PushClip);
    // A vertical line has no width, and taken literally this clip would hide everything after it.
    // It is widened to x 0 to 1, as a degenerate fill is.
    auto s = run("0 0 m 0 100 l W n");
    auto e = draws(s->dev);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(types::exact_bounds(e[0].path), (Rect{0, 0, 1, 100}));
    // The unit ends: its clip is popped.
    EXPECT_EQ(s->dev.open_clips(), 0);
}

TEST(PathPainting, FillAndStrokeGroupsUnderTransparency) {
    // With a half-transparent fill, painting fill and stroke one after the other would let the
    // fill show through the inner half of the stroke. The two are therefore expected inside one
    // knockout group.
    auto r = run("0 0 10 10 re B", "", [](Context& c) { c.get_mut().graphics_state.fill_alpha = 0.5f; });
    std::vector<Op> ops;
    for (const auto& c : r->dev.calls()) ops.push_back(c.op);
    // The order counts: the group is pushed before it is marked as knockout, each of the two
    // paints sets its soft mask and blend mode before drawing, and the group is popped before the
    // last mask calls. Both the fill and the stroke of this rectangle arrive as DrawRect.
    const std::vector<Op> want{Op::SetSoftMask, Op::PushGroup, Op::MarkKnockout, Op::SetSoftMask, Op::SetBlendMode,
                               Op::DrawRect, Op::SetSoftMask, Op::SetBlendMode, Op::DrawRect, Op::PopGroup,
                               Op::SetSoftMask, Op::SetSoftMask};
    EXPECT_EQ(ops, want);
    EXPECT_FLOAT_EQ(r->ctx->get().graphics_state.fill_alpha, 0.5f);
    // Inside a knockout group: no group of its own.
    auto s = run("0 0 10 10 re B", "", [](Context& c) { c.get_mut().graphics_state.fill_alpha = 0.5f; });
    // The test opens a knockout group itself and then calls the path functions directly. The
    // context still has a fill alpha of 0.5, so a group would be pushed here if the device were
    // not already inside one.
    RecordingDevice inner;
    inner.push_transparency_group(1, nullptr, types::BlendMode::Normal);
    inner.mark_knockout_group();
    path::rectangle(*s->ctx, 0, 0, 10, 10);
    path::fill_stroke_path(*s->ctx, inner, types::FillRule::NonZero);
    // The one open group, and the one push counted below, are the test's own.
    EXPECT_EQ(inner.open_groups(), 1u);
    std::size_t groups = 0;
    for (const auto& c : inner.calls()) groups += c.op == Op::PushGroup;
    EXPECT_EQ(groups, 1u);
}

TEST(OperatorLoop, OperandsStateSettersAndNesting) {
    struct Case {
        const char* content;
        std::function<void(const Outcome&)> check;
    };
    const Case cases[] = {
        {"1 2 3 4 5 6 2 0 0 2 10 10 cm", [](const Outcome& r) {
             EXPECT_EQ(r.ctx->get().ctm, types::Affine::identity());  // restored by the unit
         }},
        {"5 Tr", [](const Outcome&) {}},
    };
    // These cases go through a nested unit, so what they see is the state after it was restored.
    for (const auto& c : cases) c.check(*run(c.content));

    // cm with twelve numbers uses the last six; one number is skipped.
    Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 10, 10}, InterpreterCache(), nullptr,
                                    InterpreterSettings());
    RecordingDevice dev;
    const Resources res = resources_of();
    // Runs a snippet against the shared context without restoring anything. Each call starts from
    // the state the earlier ones left, so the snippets below cannot be reordered freely.
    auto window = [&](std::string_view s) {
        TypedIter it(lurra_syntax::testing::bytes_of(s));
        interpret_window(it, res, ctx, dev);
    };
    window("1 2 3 4 5 6 2 0 0 2 10 10 cm 3 cm");
    EXPECT_EQ(ctx.get().ctm, (types::Affine{{2, 0, 0, 2, 10, 10}}));
    window("2 0 0 2 10 10 cm");
    // The new matrix applies before the one already there: the scale becomes 2 * 2 = 4 and the
    // offset 2 * 10 + 10 = 30. The other order of multiplication would give an offset of 2 * 10 +
    // 10 only by chance of equal numbers, but the point is that matrices accumulate.
    EXPECT_EQ(ctx.get().ctm, (types::Affine{{4, 0, 0, 4, 30, 30}}));
    // Modes outside 0 to 7 fall back to 0. Since 8 comes right after 7, the 0 shows a reset and
    // not an ignored operator that left the old value.
    const std::pair<const char*, std::uint8_t> modes[] = {{"5 Tr", 5}, {"7 Tr", 7}, {"8 Tr", 0}, {"-1 Tr", 0}};
    for (const auto& [s, m] : modes) {
        window(s);
        EXPECT_EQ(ctx.get().text_state.render_mode, m) << s;
    }
    // Out-of-range and fractional operands are bent into range: a negative width becomes 0, and a
    // cap of 1.9 is cut to 1, which is round.
    window("-1 w 1.9 J 2 j [3 0] 0 d");
    const auto& g = ctx.get().graphics_state;
    EXPECT_EQ(g.line_width, 0);
    EXPECT_EQ(g.line_cap, types::LineCap::Round);
    EXPECT_EQ(g.line_join, types::LineJoin::Bevel);
    // A zero dash length is replaced by 0.01, so no entry of the stored pattern has zero length.
    EXPECT_EQ(g.dash_array, (types::DashArray{3.0f, 0.01f}));
    // The string ends the reading of the array: the 3 before it is kept and the 4 after it is
    // lost.
    window("[3 (x) 4] 0 d");
    EXPECT_EQ(ctx.get().graphics_state.dash_array, (types::DashArray{3.0f}));
    // One negative entry discards the whole pattern, the valid 3 included, which leaves a solid
    // line.
    window("[3 -1] 0 d");
    EXPECT_TRUE(ctx.get().graphics_state.dash_array.empty());
    // A leading operand of the wrong type does no harm when the two numbers needed stand right
    // before the operator.
    window("(s) 10 20 m");
    EXPECT_EQ(ctx.current_point, (Point{10, 20}));
    // Each m has one number and is skipped. Operands do not carry over to the next operator, or 30
    // and 40 would together move the point to (30, 40).
    window("/N 30 m 40 m");
    EXPECT_EQ(ctx.current_point, (Point{10, 20}));
    // TD moves by -14 and also sets the leading to 14, and T* then moves down by that leading once
    // more, which makes -28 in all.
    window("0 -14 TD T*");
    EXPECT_FLOAT_EQ(ctx.get().text_state.leading, 14);
    EXPECT_DOUBLE_EQ(ctx.get().text_state.text_matrix.m[5], -28);

    // A nested unit restores only what it saved, whatever its Q's.
    ctx.save_state();
    const std::size_t depth = ctx.depth();
    // The second and third Q have nothing of this unit's to restore and must not pop the state
    // saved above. The two q left open at the end, and both clips, have to be undone by the unit
    // itself.
    interpret(TypedIter(lurra_syntax::testing::bytes_of("q Q Q Q 0 0 5 5 re W n q q 1 1 4 4 re W n")), res, ctx, dev);
    EXPECT_EQ(ctx.depth(), depth);
    EXPECT_EQ(dev.open_clips(), 0);
}

TEST(OperatorLoop, TextMovesWithoutFonts) {
    // Tf without a font name is skipped, so the strings are shown with no font set. This must
    // neither fail nor leave anything in the text clip.
    auto r = run("BT 12 Tf (ab) Tj [(a) -250 (b)] TJ ET");
    EXPECT_TRUE(r->ctx->get().text_state.text_clip.empty());
    Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 10, 10}, InterpreterCache(), nullptr,
                                    InterpreterSettings());
    RecordingDevice dev;
    TypedIter it(lurra_syntax::testing::bytes_of("BT /F1 12 Tf 50 Tz [-500] TJ ET"));
    // Run as a window so that the text state can be read afterwards, the text matrix being checked
    // as it stands after ET.
    interpret_window(it, resources_of(), ctx, dev);
    // A font the resources lack is replaced by Helvetica: a TJ number moves
    // along x, scaled horizontally.
    EXPECT_TRUE(ctx.get().text_state.font.replacement);
    EXPECT_DOUBLE_EQ(ctx.get().text_state.text_matrix.m[5], 0);
    // The number -500 moves forward by 500 / 1000 * 12 = 6, and the 50 percent horizontal scaling
    // halves that to 3.
    EXPECT_DOUBLE_EQ(ctx.get().text_state.text_matrix.m[4], 3);
    // With no font at all, a TJ number moves along y.
    state::TextState no_font;
    no_font.font_size = 12;
    // The same sum with no font gives 500 / 1000 * 12 = 6, here on the vertical axis.
    no_font.apply_adjustment(-500);
    EXPECT_DOUBLE_EQ(no_font.text_matrix.m[5], 6);
}

TEST(OperatorLoop, MarkedContentAndWarnings) {
    auto r = run("/Span <</MCID 3 /ActualText (hi)>> BDC /P BMC EMC EMC EMC");
    std::vector<RecordedCall> marked;
    for (const auto& c : r->dev.calls())
        if (c.op == Op::BeginMarked || c.op == Op::ActualText || c.op == Op::EndMarked) marked.push_back(c);
    // Two begins, one ActualText and three ends: the surplus EMC still reaches the device.
    ASSERT_EQ(marked.size(), 6u);
    EXPECT_EQ(marked[0].text, "Span");
    EXPECT_EQ(marked[0].mcid, 3);
    EXPECT_EQ(marked[1].op, Op::ActualText);
    EXPECT_EQ(marked[1].text, "hi");
    EXPECT_EQ(marked[2].text, "P");
    EXPECT_FALSE(marked[2].mcid);
    // The surplus EMC must not take the optional content stack below empty.
    EXPECT_EQ(r->ctx->ocg_state.depth(), 0u);

    // An undefined colour space falls back to DeviceGray and warns once.
    auto s = run("1 0 0 rg /Nope cs");
    // A second run as a window, because the unit above has already restored its colours. The
    // single component 0 shows that the earlier red was replaced by the initial colour of the
    // fallback space.
    EXPECT_EQ(run("1 0 0 rg /Nope cs", "", {}, false)->ctx->get().graphics_state.fill_color, (types::Components{0.0f}));
    context::take_color_fallback();  // the window run above leaves it set
    EXPECT_EQ(s->warnings, (std::vector{InterpreterWarning::ColorFallback}));
    s->warnings.clear();
    // A further unit on the same context and sink. It stays silent only if the earlier unit used
    // up the fallback flag when it reported it.
    interpret(TypedIter(lurra_syntax::testing::bytes_of("/DeviceRGB cs")), resources_of(), *s->ctx, s->dev);
    EXPECT_TRUE(s->warnings.empty());
    // A device family named in the resources.
    auto t = run("/CS0 cs /CS1 CS", "<</ColorSpace <</CS0 /DeviceCMYK /CS1 [/DeviceRGB]>>>>", {}, false);
    // Choosing a space also sets its initial colour, which is black here: 0 0 0 1 in CMYK and 0 0
    // 0 in RGB. CS0 is given as a bare name and CS1 as an array of one name, and both forms must
    // resolve.
    EXPECT_EQ(t->ctx->get().graphics_state.fill_color, (types::Components{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(t->ctx->get().graphics_state.stroke_color, (types::Components{0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(t->warnings.empty());

    // Truncation reports 2, then the colour fallback 3.
    auto u = run("/X cs", "", [](Context&) { context::note_content_truncated(); });
    // The truncation was noted before the unit began, so starting a unit must not clear the flag.
    EXPECT_EQ(u->warnings, (std::vector{InterpreterWarning::ContentTruncated, InterpreterWarning::ColorFallback}));
}

TEST(OperatorLoop, InlineImageIndexedChecks) {
    struct Case {
        const char* content;
        std::size_t warnings;
    };
    // A highest index of 3 over one-component gray needs 4 table bytes, and <00> holds one. An
    // image of zero width is not drawn, so even a bad table stays unreported there.
    const Case cases[] = {
        {"BI /W 0 /H 1 /CS /G /BPC 8 ID \x01 EI", 0},
        {"BI /W 1 /H 1 /CS [/Indexed /DeviceGray 1] /BPC 8 ID \x01 EI", 1},       // no table: skipped
        {"BI /W 1 /H 1 /CS [/I /G 3 <00>] /BPC 8 ID \x01 EI", 1},                 // short table
        {"BI /W 0 /H 1 /CS [/I /G 3 <00>] /BPC 8 ID \x01 EI", 0},                 // not drawn, no warning
        {"BI /W 1 /H 1 /CS /Idx /BPC 8 ID \x01 EI", 1},                           // unusable hival, named
        {"BI /W 1 /H 1 /IM true ID \x01 EI", 0},
    };
    for (const auto& c : cases) {
        // All cases share these resources, but only the one that names /Idx looks its colour space
        // up in them.
        auto r = run(c.content, "<</ColorSpace <</Idx [/Indexed /DeviceGray -2 <00>]>>>>");
        std::size_t n = 0;
        // Counts this one kind of warning, so others raised by the same image do not affect the
        // case.
        for (auto w : r->warnings) n += w == InterpreterWarning::MalformedIndexedTable;
        EXPECT_EQ(n, c.warnings) << c.content;
    }
}

TEST(OperatorLoop, CancelStopsBeforeTheNextInstruction) {
    InterpreterSettings settings;
    settings.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    Context ctx =
        Context::new_page(types::Affine::identity(), Rect{0, 0, 100, 100}, InterpreterCache(), nullptr, settings);
    RecordingDevice dev;
    // The flag is set after the page context was built, so the interpreter has to read the shared
    // value while it runs and not a copy taken at the start.
    settings.cancel_flag->store(true);
    interpret(TypedIter(lurra_syntax::testing::bytes_of("q 0 0 5 5 re W n 0 0 5 5 re f")), resources_of(), ctx, dev);
    // The list covers clips as well as paint, so neither W n nor f got through.
    EXPECT_TRUE(draws(dev).empty());
    EXPECT_EQ(ctx.depth(), 1u);
}

// Each glyph's draw mode with its paint colour and stroke settings, as a
// device gets them; a device with `kIgnoresGlyphPaint` may get no paint.
template <bool Paintless>
struct GlyphModes : RecordingDevice {
    // A compile-time constant, which is why the two kinds of device are two types and not one type
    // with a setting.
    static constexpr bool kIgnoresGlyphPaint = Paintless;
    struct Drawn {
        types::GlyphDrawMode::Kind kind;
        std::vector<float> colour;
        float width;
        std::size_t dashes;
        friend bool operator==(const Drawn&, const Drawn&) = default;
    };
    std::vector<Drawn> drawn;
    void draw_glyph(const font::Glyph&, const types::Affine&, const types::Affine&, const types::Paint& paint,
                    const types::GlyphDrawMode& mode) {
        const auto c = paint.color.components.span();
        // The colour components are copied out of the paint, so the list stays valid once the call
        // has returned.
        drawn.push_back({mode.kind, {c.begin(), c.end()}, mode.stroke.line_width, mode.stroke.dash_array.size()});
    }
};
static_assert(device::Device<GlyphModes<true>> && device::Device<GlyphModes<false>>);

TEST(GlyphPaint, EveryRenderModeGetsItsKindPaintAndStrokeSettings) {
    using K = types::GlyphDrawMode::Kind;
    const std::string content =
        "1 0 0 rg 0 0 1 RG 3 w [2 1] 0 d BT /F1 10 Tf 0 Tr (a) Tj 1 Tr (b) Tj 2 Tr (c) Tj 3 Tr (d) Tj "
        "4 Tr (e) Tj 5 Tr (f) Tj 6 Tr (g) Tj 7 Tr (h) Tj ET";
    // Generic over the device type, so both get the same content on a fresh page. The size of the
    // text clip is returned as well, to show that leaving out the paint changes nothing there.
    auto drawn = [&]<bool Paintless>(GlyphModes<Paintless>& dev) {
        Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 612, 792}, InterpreterCache(), nullptr,
                                        InterpreterSettings());
        interpret(TypedIter(lurra_syntax::testing::bytes_of(content)), resources_of(), ctx, dev);
        return std::pair(dev.drawn, ctx.get().text_state.text_clip.size());
    };
    GlyphModes<false> painted;
    GlyphModes<true> paintless;
    const auto [with, clip_with] = drawn(painted);
    const auto [without, clip_without] = drawn(paintless);
    using D = GlyphModes<false>::Drawn;
    const std::vector<float> red{1, 0, 0}, blue{0, 0, 1}, none;
    // Eight modes give ten calls, since modes 2 and 6 send a fill and then a stroke. Modes 4 to 6
    // look like 0 to 2 here, with no Clip call of their own. Strokes carry the width 3 and the two
    // dash entries, while the other kinds carry the fill colour and the defaults of 1 and 0.
    const std::vector<D> want{{K::Fill, red, 1, 0},      {K::Stroke, blue, 3, 2}, {K::Fill, red, 1, 0},
                              {K::Stroke, blue, 3, 2},   {K::Invisible, red, 1, 0}, {K::Fill, red, 1, 0},
                              {K::Stroke, blue, 3, 2},   {K::Fill, red, 1, 0},    {K::Stroke, blue, 3, 2},
                              {K::Clip, red, 1, 0}};
    EXPECT_EQ(with, want);
    // Without the paint only fill and stroke as one object keeps both.
    ASSERT_EQ(without.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Entries 2 and 3 come from mode 2, entries 7 and 8 from mode 6.
        const bool both = i == 2 || i == 3 || i == 7 || i == 8;
        EXPECT_EQ(without[i].kind, want[i].kind) << i;
        EXPECT_EQ(without[i].colour, both ? want[i].colour : none) << i;
        EXPECT_EQ(without[i].width, want[i].width) << i;
        EXPECT_EQ(without[i].dashes, want[i].dashes) << i;
    }
    EXPECT_EQ(clip_without, clip_with);
}

// The same content through windows of every size gives the same calls as
// the content whole.
TEST(Windows, EverySplitGivesTheSameCalls) {
    // A tokenizer stop right where the last instruction ended (an operand it
    // cannot read) must wait for the final window too.
    for (const std::string& stop : {std::string("q q 0 0 5 5 re W n Q Q \xac<</A/B 1 2>> BDC q Q Q 1 w"),
                                   std::string("q 1 0 0 1 2 2 cm [ 0 n S")}) {
        // A window size of 0 means the content in one piece, which is the reference for the split
        // runs.
        auto calls = [&](std::size_t window) {
            Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 100, 100}, InterpreterCache(),
                                            nullptr, InterpreterSettings());
            RecordingDevice dev;
            interpret_page_content(lurra_syntax::testing::bytes_of(stop), window, resources_of(), ctx, dev);
            return std::pair(dev.digest(), dev.call_count());
        };
        for (std::size_t w = 1; w < stop.size(); ++w) EXPECT_EQ(calls(w), calls(0)) << "window " << w;
    }
    // Holds the tokens that a cut can damage: an escaped parenthesis in a string, an array, inline
    // image data, a comment and a nested dictionary. Its q and Q balance, so the depth has to be
    // back at 1.
    const std::string content =
        "q 1 0 0 1 5 5 cm 0 0 m 10 0 l 10 10 l h S BT /F1 12 Tf (a\\)b) Tj [(x) -20 (y)] TJ ET "
        "BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI 0.5 g 1 2 3 4 re f* %comment\n"
        "/Span <</MCID 1>> BDC EMC [1 2] 0 d 0 0 m 5 5 l S Q 12 w";
    auto digest = [&](std::size_t window) {
        Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 100, 100}, InterpreterCache(), nullptr,
                                        InterpreterSettings());
        RecordingDevice dev;
        interpret_page_content(lurra_syntax::testing::bytes_of(content), window, resources_of(), ctx, dev);
        EXPECT_EQ(ctx.depth(), 1u);
        return std::pair(dev.digest(), dev.call_count());
    };
    const auto whole = digest(0);
    // Guards the comparison below, which would also hold if no run recorded anything.
    EXPECT_GT(whole.second, 10u);
    for (std::size_t w = 1; w < content.size(); ++w) EXPECT_EQ(digest(w), whole) << "window " << w;
    // After a mismatch, prints the operations of the whole run and of the run with windows of one
    // byte, one line each, so that the first difference can be found by eye.
    if (::testing::Test::HasFailure()) {
        for (std::size_t w : {std::size_t{0}, std::size_t{1}}) {
            Context ctx = Context::new_page(types::Affine::identity(), Rect{0, 0, 100, 100}, InterpreterCache(),
                                            nullptr, InterpreterSettings());
            RecordingDevice dev;
            interpret_page_content(lurra_syntax::testing::bytes_of(content), w, resources_of(), ctx, dev);
            for (const auto& c : dev.calls()) std::printf("%d ", static_cast<int>(c.op));
            std::printf("\n");
        }
    }
}

}  // namespace
}  // namespace lurra_interpret::interpret
