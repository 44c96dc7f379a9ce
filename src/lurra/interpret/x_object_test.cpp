/*
 * Runs small PDF documents, built in memory, through the content interpreter and checks which
 * device calls form and image XObjects and soft masks produce. Most tests describe objects on a
 * Doc, run a line of page content and read the recorded calls, warnings and final context from the
 * result; others build the context, stream or mask themselves to reach states that page content
 * can't set up alone. Many end by checking that clips, groups, saved states and nesting depth are
 * back where they began. The budgets in context::PAGE_BUDGETS outlive a single call and are
 * changed directly by some tests, so the order of steps inside those tests matters; creating a
 * page context starts the decoded-content count again.
 */
#include "lurra/interpret/x_object.h"

#include <gtest/gtest.h>

#include "lurra/interpret/soft_mask.h"
#include "lurra/syntax/open_doc.h"
#include "lurra/interpret/x_object_test_util.h"

namespace lurra_interpret::x_object {
namespace {

using device::RecordedCall;
using interpret::InterpreterWarning;
using testing::Doc;
using Op = RecordedCall::Op;
using types::Affine;
using types::PathEl;
using types::Point;

// A key and value to be spliced into a resource dictionary, not a dictionary of its own. /Half
// changes opacity alone, /Mul, /Scr and /Norm blend mode alone, and /HalfMul both, so a test can
// make the state non-plain in one respect at a time.
const std::string kGs =
    "/ExtGState << /Half << /ca 0.5 >> /Mul << /BM /Multiply >> /Scr << /BM /Screen >> /Norm << /BM /Normal >> "
    "/HalfMul << /ca 0.5 /BM /Multiply >> >>";

types::Rect bounds(const types::Path& p) { return types::exact_bounds(p); }

TEST(FormXObject, MatrixClipAndContentTransform) {
    Doc d;
    // The clip is the BBox taken through the form matrix and then the page's cm: x runs from
    // 0*2+10+100 = 110 to 50*2+10+100 = 210, and y from 10 to 50*2+10 = 110.
    d.form(5, "0 0 10 10 re f", "/BBox [0 0 50 50] /Matrix [2 0 0 2 10 10]").resources("<< /XObject << /F 5 0 R >> >>");
    auto r = d.run("1 0 0 1 100 0 cm /F Do");
    auto clips = r->of(Op::PushClip);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(bounds(clips[0].path), (types::Rect{110, 10, 210, 110}));
    auto fills = r->of(Op::DrawRect);
    ASSERT_EQ(fills.size(), 1u);
    // The content gets the same combined matrix as the clip: the scale of 2 comes from the form,
    // and the translation is 10+100 in x and 10+0 in y.
    EXPECT_EQ(fills[0].transform, (Affine{{2, 0, 0, 2, 110, 10}}));
    // Drawing a form has to undo all it pushed: clip, nesting depth, saved state and root
    // transform. One state and one root transform remain because those belong to the page itself.
    EXPECT_EQ(r->dev.open_clips(), 0);
    EXPECT_EQ(r->ctx->nesting_depth, 0u);
    EXPECT_EQ(r->ctx->states.size(), 1u);
    EXPECT_EQ(r->ctx->root_transforms.size(), 1u);
}

// The four group choices under plain and non-plain states.
TEST(FormXObject, GroupChoices) {
    // One row gives the form's /Group entry, the operators run before Do, and the calls expected
    // from the pair. opacity and knockout are read only when groups is not zero.
    struct Case {
        const char* group;
        const char* before;
        std::size_t groups;  // transparency groups pushed
        float opacity;       // of the first group
        bool knockout;       // first group marked knockout
        std::size_t passes;
    };
    // An empty or non-isolated, non-knockout group is pushed only when the state needs it, here
    // for opacity 0.5. /I true or /K true forces a group even in a plain state. Separate knockout
    // passes appear in just one row, /K true without /I in a plain state; with /I, an opacity or a
    // blend mode, a single group marked as knockout is used instead.
    const Case cases[] = {
        {"", "", 0, 1, false, 0},
        {"/Group << >>", "", 0, 1, false, 0},
        {"/Group << /S /Transparency /I false /K false >>", "/Half gs", 1, 0.5f, false, 0},
        {"/Group << /I true >>", "", 1, 1, false, 0},
        {"/Group << /K true >>", "", 1, 1, true, 1},
        {"/Group << /K true /I true >>", "", 1, 1, true, 0},
        {"/Group << /K true >>", "/Half gs", 1, 0.5f, true, 0},
        {"/Group << /K true >>", "/Mul gs", 1, 1, true, 0},
        {"/Group 7 0 R", "/Half gs", 0, 1, false, 0},  // not a dictionary: no group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " | " + c.before);
        Doc d;
        // Object 7 is a string, so the last row's /Group reference resolves to something other
        // than a dictionary.
        d.form(5, "0 0 10 10 re f", std::string("/BBox [0 0 50 50] ") + c.group)
            .obj(7, "(not a group)")
            .resources("<< /XObject << /F 5 0 R >> " + kGs + " >>");
        auto r = d.run(std::string(c.before) + " /F Do");
        auto groups = r->of(Op::PushGroup);
        ASSERT_EQ(groups.size(), c.groups);
        EXPECT_EQ(r->count(Op::BeginKnockoutPass), c.passes);
        if (c.groups) {
            EXPECT_FLOAT_EQ(groups[0].opacity, c.opacity);
            EXPECT_EQ(r->count(Op::MarkKnockout) > 0, c.knockout);
        }
        // Inside a group the content paints at full opacity.
        auto fills = r->of(Op::DrawRect);
        // One fill is expected in the knockout rows too: the content uses one blend mode, so even
        // the row with a pass runs it once.
        ASSERT_EQ(fills.size(), 1u);
        if (c.groups) {
            // The opacity belongs to the group. If the fill kept 0.5 as well, the result would be
            // 0.5*0.5 = 0.25.
            EXPECT_FLOAT_EQ(fills[0].paint.color.opacity, 1.0f);
        }
        EXPECT_EQ(r->dev.open_groups(), 0u);
        EXPECT_EQ(r->dev.open_clips(), 0);
    }
}

TEST(FormXObject, GroupTakesSoftMaskAndBlendMode) {
    Doc d;
    // The group dictionary is empty, so it is the non-plain state that causes the group to be
    // pushed.
    d.form(5, "0 0 10 10 re f", "/BBox [0 0 50 50] /Group << >>")
        .resources("<< /XObject << /F 5 0 R >> " + kGs + " >>");
    // The callback puts a soft mask straight into the graphics state, without an /SMask entry in
    // an ExtGState. The gs operator then adds opacity and blend mode and must leave that mask in
    // place.
    auto r = d.run("/HalfMul gs /F Do", {}, [](context::Context& ctx) {
        ctx.get_mut().graphics_state.soft_mask = std::make_shared<soft_mask::SoftMask>();
    });
    auto groups = r->of(Op::PushGroup);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].has_mask);
    EXPECT_EQ(groups[0].blend, types::BlendMode::Multiply);
    // The content is drawn with no soft mask and Normal blending.
    const auto& calls = r->dev.calls();
    // The two calls right after PushGroup are checked by position. The mask and blend mode must be
    // cleared before the content paints, or they would apply once inside the group and again when
    // the group is composited.
    auto at = std::find_if(calls.begin(), calls.end(), [](const RecordedCall& c) { return c.op == Op::PushGroup; });
    ASSERT_NE(at, calls.end());
    ++at;
    ASSERT_EQ(at->op, Op::SetSoftMask);
    EXPECT_FALSE(at->has_mask);
    ++at;
    ASSERT_EQ(at->op, Op::SetBlendMode);
    EXPECT_EQ(at->blend, types::BlendMode::Normal);
}

TEST(FormXObject, KnockoutPassesPerBlendModeInOrderOfFirstUse) {
    Doc d;
    // The blend modes in use are Normal, Multiply, Screen and Multiply again. The second /Mul gs
    // adds no pass, which leaves three, in the order Normal, Multiply, Screen.
    d.form(5, "0 0 1 1 re f /Mul gs 0 0 1 1 re f /Scr gs 0 0 1 1 re f /Mul gs 0 0 1 1 re f",
           "/BBox [0 0 50 50] /Group << /K true >>")
        .resources("<< /XObject << /F 5 0 R >> " + kGs + " >>");
    auto r = d.run("/F Do");
    auto passes = r->of(Op::BeginKnockoutPass);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].blend, types::BlendMode::Normal);
    EXPECT_EQ(passes[1].blend, types::BlendMode::Multiply);
    EXPECT_EQ(passes[2].blend, types::BlendMode::Screen);
    auto groups = r->of(Op::PushGroup);
    ASSERT_EQ(groups.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        // Each pass has its own group, and that group carries the blend mode announced by the
        // BeginKnockoutPass of the same index.
        EXPECT_EQ(groups[k].blend, passes[k].blend);
        EXPECT_FLOAT_EQ(groups[k].opacity, 1.0f);
    }
    EXPECT_EQ(r->count(Op::MarkKnockout), 3u);
    // Four rectangles times three passes. The interpreter replays the whole content in each pass
    // and does not leave out fills of other blend modes, so the device has to tell from the
    // announced mode what a pass is for.
    EXPECT_EQ(r->count(Op::DrawRect), 12u);  // the content once per pass
    EXPECT_EQ(r->dev.open_groups(), 0u);
}

// A device that declines knockout (the null device's answers) draws a single pass.
TEST(FormXObject, DecliningDeviceDrawsOnePass) {
    // Counts rectangles and passes and inherits every other answer from DeviceDefaults. It is
    // those inherited answers that decline knockout.
    struct Declining : device::DeviceDefaults<Declining> {
        int paths = 0;
        int passes = 0;
        void draw_rect(const types::Rect&, const Affine&, const types::Paint&, const types::PathDrawMode&) { ++paths; }
        void begin_knockout_pass(types::BlendMode) { ++passes; }
    };
    Doc d;
    d.form(5, "0 0 1 1 re f /Mul gs 0 0 1 1 re f", "/BBox [0 0 50 50] /Group << /K true >>")
        .resources("<< /XObject << /F 5 0 R >> " + kGs + " >>");
    auto res = d.page_resources();
    auto ctx = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                          &d.xref(), interpret::InterpreterSettings());
    Declining dev;
    const std::string content = "/F Do";
    interpret::interpret(lurra_syntax::content::TypedIter(lurra_syntax::testing::bytes_of(content)), res, ctx, dev);
    // The content uses Normal and Multiply, which would give two passes and four rectangles on the
    // recording device. Here both rectangles are drawn in the one pass.
    EXPECT_EQ(dev.passes, 1);
    EXPECT_EQ(dev.paths, 2);
}

TEST(FormXObject, ShapePassInsideKnockoutGroup) {
    Doc d;
    // Both inner forms draw the same rectangle and differ in the /Group entry alone. That empty
    // entry would push no group in a plain state on a page, but inside a knockout group it brings
    // a shape pass and a group of its own.
    d.form(6, "0 0 1 1 re f", "/BBox [0 0 10 10] /Group << >>")
        .form(7, "0 0 1 1 re f", "/BBox [0 0 10 10]")
        .form(5, "/G Do /P Do", "/BBox [0 0 50 50] /Group << /K true /I true >> /Resources << /XObject << /G 6 0 R /P 7 0 R >> >>")
        .resources("<< /XObject << /F 5 0 R >> >>");
    auto r = d.run("/F Do");
    // The group form runs twice (shape pass, then drawn), the plain form once.
    EXPECT_EQ(r->count(Op::BeginShapePass), 1u);
    EXPECT_EQ(r->count(Op::EndShapePass), 1u);
    // Form 6 counts twice, for its shape pass and its real drawing, and form 7 once: 2+1 = 3.
    EXPECT_EQ(r->count(Op::DrawRect), 3u);
    const auto ops = r->ops();
    // The search for PushGroup starts at the end of the shape pass, so the outer form's group,
    // pushed before its content ran, can't satisfy the check.
    auto shape = std::find(ops.begin(), ops.end(), Op::EndShapePass);
    ASSERT_NE(shape, ops.end());
    // After the shape pass the group is opened.
    EXPECT_NE(std::find(shape, ops.end(), Op::PushGroup), ops.end());
    EXPECT_EQ(r->dev.open_groups(), 0u);
    EXPECT_EQ(r->dev.open_clips(), 0);
}

TEST(FormXObject, IsolatedBlendingSpaceNotedUnlessCmyk) {
    struct Case {
        const char* group;
        std::size_t noted;
    };
    // A note needs both /I true and a /CS that is not CMYK. Leaving out either one, as the second
    // and fourth rows do, gives none.
    const Case cases[] = {
        {"/Group << /I true /CS /DeviceRGB >>", 1},
        {"/Group << /CS /DeviceRGB >>", 0},
        {"/Group << /I true /CS /DeviceCMYK >>", 0},
        {"/Group << /I true >>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        Doc d;
        d.form(5, "0 0 1 1 re f", std::string("/BBox [0 0 5 5] ") + c.group).resources("<< /XObject << /F 5 0 R >> >>");
        auto r = d.run("/F Do");
        EXPECT_EQ(r->count(Op::NoteNonCmykBlending), c.noted);
        EXPECT_EQ(r->count(Op::DrawRect), 1u);  // a CMYK group is drawn as ordinary content
    }
}

TEST(FormXObject, RecursionIsRefusedAndReported) {
    {  // A draws B draws A
        Doc d;
        d.form(5, "0 0 1 1 re f /B Do", "/BBox [0 0 5 5] /Resources << /XObject << /B 6 0 R >> >>")
            .form(6, "0 0 2 2 re f /A Do", "/BBox [0 0 5 5] /Resources << /XObject << /A 5 0 R >> >>")
            .resources("<< /XObject << /A 5 0 R >> >>");
        auto r = d.run("/A Do");
        // A paints its rectangle and calls B, B paints its own and calls A, and that second A is
        // refused. This leaves one rectangle from each form.
        EXPECT_EQ(r->count(Op::DrawRect), 2u);
        EXPECT_TRUE(r->warned(InterpreterWarning::ContentTruncated));
        // The list of forms being drawn must be empty again after a refusal, because an entry left
        // behind would make the next drawing of that form look like recursion.
        EXPECT_TRUE(context::PAGE_BUDGETS.forms_drawing.empty());
    }
    {  // a form drawing itself is drawn once
        Doc d;
        d.form(5, "0 0 1 1 re f /A Do", "/BBox [0 0 5 5] /Resources << /XObject << /A 5 0 R >> >>")
            .resources("<< /XObject << /A 5 0 R >> >>");
        auto r = d.run("/A Do /A Do");
        // Each of the two page-level Do operators paints one rectangle and has its inner Do
        // refused, so the refusal doesn't block the later drawing from the page.
        EXPECT_EQ(r->count(Op::DrawRect), 2u);
        EXPECT_TRUE(r->warned(InterpreterWarning::ContentTruncated));
    }
    {  // the same form drawn twice side by side is no recursion
        Doc d;
        d.form(5, "0 0 1 1 re f", "/BBox [0 0 5 5]").resources("<< /XObject << /A 5 0 R >> >>");
        auto r = d.run("/A Do /A Do");
        EXPECT_EQ(r->count(Op::DrawRect), 2u);
        EXPECT_FALSE(r->warned(InterpreterWarning::ContentTruncated));
    }
}

TEST(FormXObject, NestingLimitsSkipSilently) {
    {  // a chain of 60 forms: the first 50 are drawn
        Doc d;
        // Objects 11 to 70 each paint a rectangle and call the next number. The last one names
        // object 71, which is not defined, but drawing stops long before it.
        for (int k = 1; k <= 60; ++k)
            d.form(10 + k, "0 0 1 1 re f /N Do",
                   "/BBox [0 0 5 5] /Resources << /XObject << /N " + std::to_string(11 + k) + " 0 R >> >>");
        d.resources("<< /XObject << /N 11 0 R >> >>");
        auto r = d.run("/N Do");
        EXPECT_EQ(r->count(Op::DrawRect), 50u);
        // Reaching the depth limit gives no warning, unlike recursion, which reports
        // ContentTruncated.
        EXPECT_TRUE(r->warnings.empty());
        EXPECT_EQ(r->ctx->nesting_depth, 0u);
        EXPECT_EQ(r->dev.open_clips(), 0);
    }
    {  // a chain of 100,000 forms: the same 50, nothing more is read
        Doc d;
        // The chain is far longer than any call stack should have to follow, so the limit must
        // stop the descent itself and not just the painting.
        for (int k = 1; k <= 100'000; ++k)
            d.form(10 + k, "0 0 1 1 re f /N Do",
                   "/BBox [0 0 5 5] /Resources << /XObject << /N " + std::to_string(11 + k) + " 0 R >> >>");
        d.resources("<< /XObject << /N 11 0 R >> >>");
        auto r = d.run("/N Do");
        EXPECT_EQ(r->count(Op::DrawRect), 50u);
        EXPECT_EQ(r->ctx->nesting_depth, 0u);
    }
    {  // 60,000 nested drawings of one form: 50,000 are granted
        std::string many;
        // Repeats the call side by side, which keeps the depth small. The limit reached here is
        // the page's total of nested drawings, not the nesting depth.
        for (int k = 0; k < 60'000; ++k) many += "/B Do\n";
        Doc d;
        d.form(5, many, "/BBox [0 0 5 5] /Resources << /XObject << /B 6 0 R >> >>")
            .form(6, "0 0 1 1 re f", "/BBox [0 0 5 5]")
            .resources("<< /XObject << /A 5 0 R >> >>");
        auto r = d.run("/A Do");
        EXPECT_EQ(r->dev.call_count() > 0, true);
        std::uint64_t fills = 0;
        for (const auto& c : r->dev.calls()) fills += c.op == Op::DrawRect;
        // The counter stops exactly at the limit and is not raised by the 10,000 refused calls.
        // The fills are checked against an upper bound, while the exact number is taken from the
        // budget.
        EXPECT_EQ(context::PAGE_BUDGETS.nested_paints, 50'000u);
        EXPECT_LE(fills, 50'000u);
        EXPECT_FALSE(r->warned(InterpreterWarning::ContentTruncated));
    }
}

TEST(FormXObject, UnusableFormsDrawNothing) {
    // A BBox must be an array of exactly four numbers. None of these forms may reach the clip
    // either, so the dictionary is judged before anything is pushed on the device.
    const char* dicts[] = {
        "/Subtype /PS",
        "/Subtype /Form",                                  // no BBox
        "/Subtype /Form /BBox [0 0 1]",                     // three numbers
        "/Subtype /Form /BBox [0 0 1 1 5]",                 // five numbers
        "/Subtype /Form /BBox [0 0 1 (x)]",
    };
    for (const char* dict : dicts) {
        SCOPED_TRACE(dict);
        Doc d;
        d.stream(5, dict, "0 0 1 1 re f").resources("<< /XObject << /F 5 0 R >> >>");
        auto r = d.run("/F Do");
        EXPECT_EQ(r->count(Op::DrawRect), 0u);
        EXPECT_EQ(r->count(Op::PushClip), 0u);
    }
}

TEST(FormXObject, HostileMatricesAndBoxesStayBalanced) {
    // 1e39 is above the largest float, about 3.4e38, so those entries overflow if narrowed to
    // float. The others give a matrix that maps everything to one point and a matrix with three
    // numbers in place of six.
    const char* entries[] = {
        "/BBox [0 0 1e39 1e39]",
        "/BBox [-1e39 0 1e39 5] /Matrix [1e39 0 0 1e39 0 0]",
        "/BBox [0 0 5 5] /Matrix [0 0 0 0 0 0]",
        "/BBox [0 0 5 5] /Matrix [1 2 3]",
    };
    for (const char* e : entries) {
        SCOPED_TRACE(e);
        Doc d;
        // The content ends with an open q and a clip set after it, so the end of the form has to
        // close both. /K true takes this through the knockout path, where each run of the content
        // needs the same clean-up.
        d.form(5, "0 0 1 1 re f q 0 0 1 1 re W n", std::string(e) + " /Group << /K true >>")
            .resources("<< /XObject << /F 5 0 R >> >>");
        auto r = d.run("/F Do");
        // Nothing is required about what gets painted, just that pushes and pops match.
        // unmatched_pops catches the opposite error, a pop with nothing open, which a count of
        // open clips alone could hide.
        EXPECT_EQ(r->dev.open_clips(), 0);
        EXPECT_EQ(r->dev.open_groups(), 0u);
        EXPECT_EQ(r->dev.unmatched_pops(), 0u);
        EXPECT_EQ(r->ctx->states.size(), 1u);
    }
}

TEST(FormXObject, MarkedContentLeftOpen) {
    {  // ordinary form: the section stays open, the stack is not reset
        Doc d;
        d.form(5, "/Span BMC", "/BBox [0 0 5 5]").resources("<< /XObject << /F 5 0 R >> >>");
        auto r = d.run("/F Do");
        // The BMC in the form has no EMC, so its section is still on the stack after the form
        // ends.
        EXPECT_EQ(r->ctx->ocg_state.depth(), 1u);
    }
    {  // knockout passes: every pass and the content after start from the form's stack
        Doc d;
        d.form(5, "/Span BMC 0 0 1 1 re f /Mul gs 0 0 1 1 re f", "/BBox [0 0 5 5] /Group << /K true >>")
            .resources("<< /XObject << /F 5 0 R >> " + kGs + " >>");
        auto r = d.run("/F Do");
        EXPECT_EQ(r->count(Op::BeginKnockoutPass), 2u);
        // Normal and Multiply make two passes, and each opens a section. Without putting the stack
        // back, the depth would grow by one per pass and end at 2; it ends at the page's own 0.
        EXPECT_EQ(r->ctx->ocg_state.depth(), 0u);
    }
}

TEST(SoftMaskInterpret, FreshContextAtRecordedDepth) {
    Doc d;
    d.form(5, "0 0 1 1 re f", "/BBox [0 0 5 5] /Group << /S /Transparency >>");
    d.resources("<< >>");
    // Builds a soft mask around form 5 by hand, with a scale of 2 and the given nesting depth.
    // group_id holds the identity of the group's form, which is what the check against forms being
    // drawn compares.
    auto mask_of = [&](std::uint32_t depth) {
        auto stream = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>(
            {5, 0}, lurra_syntax::testing::context_of(d.xref()));
        auto m = std::make_shared<soft_mask::SoftMask>();
        m->group = *FormXObject::make(*stream);
        m->group_id = m->group.identity();
        m->transform = Affine{{2, 0, 0, 2, 0, 0}};
        m->resources = d.page_resources();
        m->xref = d.xref();
        m->depth = depth;
        return m;
    };
    // Starts a page, so that the budgets read below are counted from its beginning and not from an
    // earlier test.
    auto ctx = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                          &d.xref(), interpret::InterpreterSettings());
    {
        // Drawn with the default state: the mask's transform, opacity 1, no group.
        device::RecordingDevice dev;
        mask_of(4)->interpret(dev);
        auto calls = dev.calls();
        std::size_t rects = 0;
        for (const auto& c : calls)
            if (c.op == Op::DrawRect) {
                ++rects;
                // The transform is the mask's own scale of 2 and nothing else, which shows that no
                // matrix from the page is mixed in.
                EXPECT_EQ(c.transform, (Affine{{2, 0, 0, 2, 0, 0}}));
                EXPECT_FLOAT_EQ(c.paint.color.opacity, 1.0f);
            }
        EXPECT_EQ(rects, 1u);
        EXPECT_EQ(context::PAGE_BUDGETS.nested_paints, 1u);  // charged from depth 4
    }
    {
        // Depth 50 is the nesting limit seen with the chains of forms, so the mask draws nothing
        // and the device receives no call at all, not even a clip.
        device::RecordingDevice dev;
        mask_of(50)->interpret(dev);
        EXPECT_EQ(dev.call_count(), 0u);
    }
    {  // the group is a form being drawn: refused and reported
        device::RecordingDevice dev;
        auto m = mask_of(1);
        // Entering the identity by hand imitates a drawing of the form in progress. The flag is
        // cleared first so that a true value afterwards must come from interpret, and the list is
        // emptied at the end because nothing else will remove this entry.
        context::PAGE_BUDGETS.forms_drawing.push_back(*m->group_id);
        context::PAGE_BUDGETS.content_truncated = false;
        m->interpret(dev);
        EXPECT_EQ(dev.call_count(), 0u);
        EXPECT_TRUE(context::PAGE_BUDGETS.content_truncated);
        context::PAGE_BUDGETS.forms_drawing.clear();
    }
}

TEST(SoftMaskInterpret, MaskGroupDrawingItselfThroughItsMask) {
    // The form's content sets a soft mask whose group is the form; a device
    // that draws masks when they are set asks for it while the form is drawn.
    struct MaskDrawing : device::DeviceDefaults<MaskDrawing> {
        int rects = 0;
        void draw_rect(const types::Rect&, const Affine&, const types::Paint&, const types::PathDrawMode&) { ++rects; }
        void set_soft_mask(device::SoftMaskRef m) {
            if (m) m->interpret(*this);
        }
    };
    Doc d;
    d.form(5, "0 0 1 1 re f", "/BBox [0 0 5 5]").resources("<< /XObject << /F 5 0 R >> >>");
    auto res = d.page_resources();
    auto stream = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>(
        {5, 0}, lurra_syntax::testing::context_of(d.xref()));
    auto mask = std::make_shared<soft_mask::SoftMask>();
    mask->group = *FormXObject::make(*stream);
    mask->group_id = mask->group.identity();
    mask->resources = res;
    mask->xref = d.xref();
    auto ctx = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                          &d.xref(), interpret::InterpreterSettings());
    // The mask goes into the page's state before the content runs, so it is already in force when
    // /F Do is reached.
    ctx.get_mut().graphics_state.soft_mask = mask;
    MaskDrawing dev;
    const std::string content = "/F Do";
    interpret::interpret(lurra_syntax::content::TypedIter(lurra_syntax::testing::bytes_of(content)), res, ctx, dev);
    // The request while the form is drawn is refused (reported); the one after
    // it ended, when the restore hands the mask back, draws the group.
    EXPECT_EQ(dev.rects, 2);
    EXPECT_TRUE(context::PAGE_BUDGETS.content_truncated);
}

// Image XObjects: keys, colour spaces and warnings.
TEST(ImageXObject, KeysColourSpacesAndWarnings) {
    // w, h and stencil are compared just for images that are drawn. warns refers to
    // MalformedIndexedTable alone, so a row with false may still raise another warning.
    struct Case {
        const char* dict;
        bool drawn;
        std::uint32_t w, h;
        bool stencil;
        bool warns;
    };
    // A short key wins over the long one, as /W 10 does over /Width 30, but a short key of the
    // wrong type gives way to the long one. A zero or absent width drops the image without this
    // warning. For /Indexed, a highest index of 1 over RGB needs 2*3 = 6 table bytes; 5 would need
    // 18, so the 6 given bring a warning but still a drawing, while no table at all means no
    // image.
    const Case cases[] = {
        {"/W 10 /H 20 /CS /DeviceGray /BPC 8", true, 10, 20, false, false},
        {"/W 10 /Width 30 /H 20 /CS /DeviceGray /BPC 8", true, 10, 20, false, false},
        {"/Width 3 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8", true, 3, 4, false, false},
        {"/W (x) /Width 3 /Height 4 /ColorSpace /DeviceRGB", true, 3, 4, false, false},
        {"/Width 0 /Height 4 /ColorSpace /DeviceRGB", false, 0, 0, false, false},
        {"/Height 4 /ColorSpace /DeviceRGB", false, 0, 0, false, false},
        {"/Width 2 /Height 2 /ImageMask true /ColorSpace /DeviceRGB", true, 2, 2, true, false},
        {"/Width 2 /Height 2 /IM true", true, 2, 2, true, false},
        {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1]", false, 0, 0, false, true},
        {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 5 <000000ffffff>]", true, 2, 2, false, true},
        {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB /x <000000ffffff>]", true, 2, 2, false, true},
        {"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>]", true, 2, 2, false, false},
        {"/Width 2 /Height 2 /ColorSpace /NoSuchSpace", true, 2, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dict);
        Doc d;
        // The data is 12 bytes whatever the size claims; 10 by 20 gray pixels at 8 bits would take
        // 200. Short data does not stop the image from reaching the device.
        d.stream(5, std::string("/Type /XObject /Subtype /Image ") + c.dict, "0123456789ab")
            .resources("<< /XObject << /I 5 0 R >> >>");
        auto r = d.run("/I Do");
        auto images = r->of(Op::DrawImage);
        ASSERT_EQ(images.size(), c.drawn ? 1u : 0u);
        // Checked before undrawn rows are skipped, because the /Indexed row without a table must
        // warn although it draws nothing.
        EXPECT_EQ(r->warned(InterpreterWarning::MalformedIndexedTable), c.warns);
        if (!c.drawn) continue;
        EXPECT_EQ(images[0].image_width, c.w);
        EXPECT_EQ(images[0].image_height, c.h);
        EXPECT_EQ(images[0].stencil, c.stencil);
    }
}

TEST(ImageXObject, ColourSpaceAndMarker) {
    Doc d;
    d.stream(5, "/Subtype /Image /W 1 /H 1 /CS /DeviceRGB /BPC 8", "abc")
        .stream(6, "/Subtype /Image /W 1 /H 1 /IM true /ColorSpace /DeviceRGB", "a")
        .stream(7, "/Subtype /Image /W 1 /H 1 /ColorSpace /DeviceGray /BPC 8", "a")
        .resources("<< /ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] >> >>");
    auto res = d.page_resources();
    auto ctx = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                          &d.xref(), interpret::InterpreterSettings());
    color::DefaultColorSpaces defaults(ctx.cache.resources.get(), &res);
    // Makes the image directly from its stream, without drawing, so that the chosen colour space
    // and key can be inspected.
    auto get = [&](int n) {
        auto s = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>({n, 0}, lurra_syntax::testing::context_of(d.xref()));
        return ImageXObject::make(*s, ctx, defaults);
    };
    auto rgb = get(5);
    ASSERT_TRUE(rgb && rgb->color_space);
    EXPECT_EQ(rgb->color_space->kind(), color::ColorSpaceKind::CalRGB);  // DefaultRGB
    // The key is present for the space that came from the resources and absent for the stencil and
    // the plain DeviceGray image below.
    EXPECT_TRUE(rgb->color_space_key.has_value());
    auto mask = get(6);
    ASSERT_TRUE(mask && mask->color_space);
    // A stencil is given DeviceGray even though its dictionary names /DeviceRGB.
    EXPECT_EQ(mask->color_space->kind(), color::ColorSpaceKind::DeviceGray);
    EXPECT_TRUE(mask->image_mask && mask->mask_role);
    EXPECT_FALSE(mask->color_space_key.has_value());
    auto gray = get(7);
    ASSERT_TRUE(gray && gray->color_space);
    EXPECT_FALSE(gray->color_space_key.has_value());
}

TEST(ImageXObject, GroupMatrixMaskAndKnockout) {
    const std::string res = "<< /XObject << /I 5 0 R /S 6 0 R /M 7 0 R /K 8 0 R >> " + kGs + " >>";
    // Each block gets a new document. Object 9, named by the /SMask of image 6, is not added here,
    // so the blocks below rely on the entry being there and not on the mask's pixels.
    auto doc = [&] {
        auto d = std::make_unique<Doc>();
        d->stream(5, "/Subtype /Image /W 4 /H 2 /CS /DeviceGray /BPC 8", "01234567")
            .stream(6, "/Subtype /Image /W 4 /H 2 /CS /DeviceGray /BPC 8 /SMask 9 0 R", "01234567")
            .stream(7, "/Subtype /Image /W 4 /H 2 /ImageMask true", "01")
            .form(8, "/I Do /S Do /M Do", "/BBox [0 0 5 5] /Group << /K true /I true >> /Resources " + res)
            .resources(res);
        return d;
    };
    {  // ca and blend mode go to the image's own group; T = CTM x [1/W 0 0 -1/H 0 1]
        auto d = doc();
        auto r = d->run("10 0 0 20 5 5 cm /HalfMul gs /I Do");
        auto groups = r->of(Op::PushGroup);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_FLOAT_EQ(groups[0].opacity, 0.5f);
        EXPECT_EQ(groups[0].blend, types::BlendMode::Multiply);
        auto images = r->of(Op::DrawImage);
        ASSERT_EQ(images.size(), 1u);
        // The unit square is divided into 4 columns and 2 rows, with y flipped because image rows
        // run downwards. The top row starts at y = 20*1+5 = 25, and the steps are 10/4 = 2.5 and
        // -20/2 = -10.
        EXPECT_EQ(images[0].transform, (Affine{{10.0 / 4, 0, 0, -20.0 / 2, 5, 25}}));
        const auto ops = r->ops();
        auto push = std::find(ops.begin(), ops.end(), Op::PushGroup);
        // Makes sure three more calls follow the push before they are read by index.
        ASSERT_TRUE(push + 3 < ops.end());
        EXPECT_EQ(push[1], Op::SetSoftMask);
        EXPECT_EQ(push[2], Op::SetBlendMode);
        EXPECT_EQ(push[3], Op::DrawImage);
    }
    {  // an image with its own mask drops the state's soft mask; others keep it
        auto d = doc();
        auto r = d->run("/I Do /S Do", {}, [](context::Context& ctx) {
            ctx.get_mut().graphics_state.soft_mask = std::make_shared<soft_mask::SoftMask>();
        });
        auto groups = r->of(Op::PushGroup);
        // The groups come in drawing order, /I first and /S second. The mask is still in the state
        // at /S, so its absence from the second group is due to the image's own /SMask.
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_TRUE(groups[0].has_mask);
        EXPECT_FALSE(groups[1].has_mask);
    }
    {  // inside a knockout group: only the plain raster knocks out its area first
        auto d = doc();
        auto r = d->run("/K Do");
        auto knocked = r->of(Op::KnockoutImage);
        // Of the three images, the one with its own mask and the stencil do not cover their full
        // rectangle evenly, so knocking out that whole area for them would erase what should show
        // through.
        ASSERT_EQ(knocked.size(), 1u);
        const auto ops = r->ops();
        auto k = std::find(ops.begin(), ops.end(), Op::KnockoutImage);
        EXPECT_EQ(k[1], Op::PushGroup);
        EXPECT_EQ(r->count(Op::DrawImage), 3u);
    }
    {  // a stencil is painted with the fill paint at full opacity
        auto d = doc();
        auto r = d->run("/Half gs 1 0 0 rg /M Do");
        auto images = r->of(Op::DrawImage);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0].stencil);
        // The 0.5 from /Half is applied by the group, and the paint keeps the red of rg at full
        // strength, so the opacity takes effect once.
        EXPECT_FLOAT_EQ(images[0].paint.color.opacity, 1.0f);
        ASSERT_EQ(images[0].paint.color.components.size(), 3u);
        EXPECT_FLOAT_EQ(images[0].paint.color.components[0], 1.0f);
        EXPECT_FLOAT_EQ(r->of(Op::PushGroup)[0].opacity, 0.5f);
    }
}

TEST(ImageXObject, InlineImagesAreDrawn) {
    Doc d;
    // The second image has zero width and is dropped, leaving one. The space before each EI also
    // ends the \x escape, which would otherwise take in a following E as another hex digit.
    auto r = d.run("q 8 0 0 8 0 0 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI Q BI /W 0 /H 1 /CS /G ID \x01 EI");
    auto images = r->of(Op::DrawImage);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].image_width, 2u);
    // With a CTM scale of 8 and an image of 2 by 1, the steps are 8/2 = 4 and -8/1 = -8, and the
    // origin moves up to y = 8.
    EXPECT_EQ(images[0].transform, (Affine{{4, 0, 0, -8, 0, 8}}));
}

}  // namespace
}  // namespace lurra_interpret::x_object

namespace lurra_interpret::x_object {
namespace {

// A form decoded again on the same page (kept, not inflated again) is
// charged and counted as a decode is: the content allowance while held, the
// page total for good, refusals past either.
TEST(FormXObject, RepeatedDecodesAreChargedEachTime) {
    std::string content;
    // Each line is 13 bytes, newline included, so the content is 200*13 = 2600 bytes once
    // inflated.
    for (int k = 0; k < 200; ++k) content += "0 0 1 1 re f\n";
    Doc d;
    d.stream(5, "/Subtype /Form /BBox [0 0 5 5] /Filter /FlateDecode", lurra_syntax::testing::deflate(content));
    auto ctx = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                          &d.xref(), interpret::InterpreterSettings());
    auto stream = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>(
        {5, 0}, lurra_syntax::testing::context_of(d.xref()));
    // A reference, so later reads see the live budgets and the assignments below change what the
    // next make is granted.
    auto& b = context::PAGE_BUDGETS;
    const std::uint64_t n = content.size();
    const std::uint64_t left = b.content_left;
    auto first = FormXObject::make(*stream);
    auto second = FormXObject::make(*stream);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::equal(first->content().begin(), first->content().end(), second->content().begin(),
                           second->content().end()));
    EXPECT_EQ(first->content().size(), n);
    // Both objects are alive, so 2*2600 = 5200 bytes are held against the allowance, even though
    // the second was made from kept data.
    EXPECT_EQ(b.content_left, left - 2 * n);
    EXPECT_EQ(b.content_decoded, 2 * n);
    first.reset();
    second.reset();
    // Releasing the objects returns their bytes to the allowance, but the page total remains at
    // 5200. That total is what bounds work repeated by making and dropping the same form.
    EXPECT_EQ(b.content_left, left);
    EXPECT_EQ(b.content_decoded, 2 * n);
    // Less left than the content: refused without the flag; past the page
    // total: refused with it.
    b.content_left = n - 1;
    EXPECT_FALSE(FormXObject::make(*stream));
    EXPECT_FALSE(b.content_truncated);
    // The allowance is put back first, so the next refusal can come from the page total alone.
    // That total is set so that 2600 more bytes would pass the limit by exactly one.
    b.content_left = left;
    b.content_decoded = context::PAGE_DECODED_CONTENT_LIMIT - n + 1;
    EXPECT_FALSE(FormXObject::make(*stream));
    EXPECT_TRUE(b.content_truncated);
    // A new page decodes afresh.
    auto page = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                           &d.xref(), interpret::InterpreterSettings());
    auto again = FormXObject::make(*stream);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content().size(), n);
    // The count is 2600 and not near the limit set above, so the new page began from zero and
    // charged this decode in full.
    EXPECT_EQ(b.content_decoded, n);
}

// Fault: an unfiltered form is read in place, so it was counted nowhere: a
// page drawing one 64 KiB form a million times read 64 GB of content. It now
// counts in the page total (not in the allowance, nothing is held).
TEST(FormXObject, UnfilteredFormsCountInThePageTotal) {
    std::string content;
    for (int k = 0; k < 200; ++k) content += "0 0 1 1 re f\n";
    Doc d;
    d.stream(5, "/Subtype /Form /BBox [0 0 5 5]", content);
    auto ctx = context::Context::new_page(Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(),
                                          &d.xref(), interpret::InterpreterSettings());
    auto stream = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>(
        {5, 0}, lurra_syntax::testing::context_of(d.xref()));
    auto& b = context::PAGE_BUDGETS;
    const std::uint64_t n = content.size();
    const std::uint64_t left = b.content_left;
    // Each result is dropped at once, yet the total still rises to 3*2600 = 7800, because reading
    // counts whether or not anything is kept.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(FormXObject::make(*stream));
    EXPECT_EQ(b.content_left, left);
    EXPECT_EQ(b.content_decoded, 3 * n);
    EXPECT_FALSE(b.content_truncated);
    // Leaves room for exactly one more form. Reaching the limit is allowed, so the first make
    // succeeds; the second would go 2600 bytes past it and is refused with the flag set.
    b.content_decoded = context::PAGE_DECODED_CONTENT_LIMIT - n;
    EXPECT_TRUE(FormXObject::make(*stream));
    EXPECT_FALSE(FormXObject::make(*stream));
    EXPECT_TRUE(b.content_truncated);
}

}  // namespace
}  // namespace lurra_interpret::x_object
