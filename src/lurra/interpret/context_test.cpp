/*
 * Pins down the save limits, the clip bookkeeping and the page allowances at their exact
 * boundaries. Each test begins with `page()`, which resets this thread's `PAGE_BUDGETS`, so no
 * test depends on what another has spent. Where clips or restores matter, a `RecordingDevice`
 * shows what reached the device, to be compared with the context's own stacks.
 */
#include "lurra/interpret/context.h"

#include <gtest/gtest.h>

#include "lurra/interpret/recording_device.h"

namespace lurra_interpret::context {
namespace {

using device::RecordingDevice;
using types::PathEl;

// The reset is a side effect of the call, so a test can start a new page by calling this and
// dropping the result.
Context page(Rect box = {0, 0, 612, 792}) {
    return Context::new_page(Affine::identity(), box, InterpreterCache(), nullptr, InterpreterSettings());
}

Path rect_path(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to({x0, y0}), PathEl::line_to({x1, y0}), PathEl::line_to({x1, y1}),
            PathEl::line_to({x0, y1}), PathEl::close()};
}

TEST(ContextSave, FourThousandTwoHundredSavesKeepQBalanced) {
    Context c = page();
    RecordingDevice dev;
    for (int i = 0; i < 4200; ++i) c.save_state();
    EXPECT_EQ(c.states.size(), MAX_STATES);
    // The first state takes one of the 4096 places, so 4095 saves fit and 4200 - 4095 = 105 are
    // refused.
    EXPECT_EQ(c.refused_saves.size(), 105u);
    c.get_mut().graphics_state.line_width = 7;
    for (int i = 0; i < 105; ++i) c.restore_state(dev);
    EXPECT_EQ(c.states.size(), MAX_STATES);
    EXPECT_EQ(c.get().graphics_state.line_width, 7);  // refused records go first
    for (int i = 0; i < 4095; ++i) c.restore_state(dev);
    EXPECT_EQ(c.states.size(), 1u);
    // Reaches exactly 0 because each restore subtracts what its save had added.
    EXPECT_EQ(c.saved_state_bytes, 0u);
    c.restore_state(dev);  // the first state is never popped
    EXPECT_EQ(c.states.size(), 1u);
}

TEST(ContextSave, HugeDashArrayIsRefusedByCost) {
    Context c = page();
    // At 4 bytes an entry this costs 80,000,000 bytes, above the limit of 67,108,864 for a single
    // save.
    std::vector<float> dash(20'000'000, 1.0f);
    c.get_mut().graphics_state.set_dash(dash, 0);
    c.save_state();
    EXPECT_EQ(c.states.size(), 1u);
    EXPECT_EQ(c.refused_saves.size(), 1u);
    // While a refusal is outstanding, a save that would fit is refused too.
    c.get_mut().graphics_state.dash_array = {};
    c.save_state();
    EXPECT_EQ(c.refused_saves.size(), 2u);
}

TEST(ContextSave, RestoreOfRefusedSavePopsOnlyItsClips) {
    Context c = page();
    RecordingDevice dev;
    // Fills the stack to `MAX_STATES`, so that the next save is the first one refused.
    for (int i = 0; i < 4095; ++i) c.save_state();
    c.save_state();  // refused
    c.push_clip_path(rect_path(10, 10, 20, 20), FillRule::NonZero, dev);
    c.get_mut().graphics_state.line_width = 3;
    c.restore_state(dev);
    EXPECT_EQ(dev.open_clips(), 0);
    // The width set after the refused save survives, as no copy of the old state exists to return
    // to.
    EXPECT_EQ(c.get().graphics_state.line_width, 3);
    EXPECT_EQ(c.bboxes.size(), 1u);
}

// Fault: q copies the text clip accumulator, so its size is part of a
// save's cost; thousands of saves of a big accumulator are refused.
TEST(ContextSave, TextClipAccumulatorIsCharged) {
    Context c = page();
    Path big(100'000, PathEl::line_to({1, 1}));
    c.get_mut().text_state.text_clip = big;
    EXPECT_GE(state_bytes(c.get()), 100'000 * sizeof(PathEl));
    for (int i = 0; i < 4000; ++i) c.save_state();
    // With path elements of 24 bytes, for example, a save would cost about 2.4 MB and 27 would
    // fit, making 28 states.
    EXPECT_LT(c.states.size(), 40u);
    EXPECT_LE(c.saved_state_bytes, MAX_SAVED_STATE_BYTES);
}

TEST(ContextClip, CoverToleranceAndCollapsedBoxes) {
    struct Case {
        Rect r;
        bool pushed;
    };
    // The tolerance is 1/256: an edge 1/512 inside the page still covers it, one 1/128 inside does
    // not.
    const Case cases[] = {
        {{0, 0, 612, 792}, false},
        {{0, 0, 612 - 1.0 / 512, 792}, false},
        {{1.0 / 512, 0, 612, 792}, false},
        {{0, 0, 612 - 1.0 / 128, 792}, true},
        {{-10, -10, 700, 800}, false},
    };
    for (const Case& k : cases) {
        Context c = page();
        RecordingDevice dev;
        c.push_clip_path(rect_path(k.r.x0, k.r.y0, k.r.x1, k.r.y1), FillRule::NonZero, dev);
        EXPECT_EQ(dev.open_clips(), k.pushed ? 1 : 0) << k.r.x0 << " " << k.r.x1;
        // A clip without effect is recorded as well, since restores work by the length of this
        // list.
        ASSERT_EQ(c.get().clips.size(), 1u);
        EXPECT_EQ(c.get().clips[0], k.pushed ? ClipType::Device : ClipType::NoEffect);
    }
    Context c = page();
    RecordingDevice dev;
    c.push_clip_path(rect_path(700, 900, 800, 1000), FillRule::NonZero, dev);
    // The clip lies wholly outside the page, so the intersection collapses to an empty box at the
    // clip's lower corner instead of turning inside out.
    EXPECT_EQ(c.bboxes.back(), (Rect{700, 900, 700, 900}));
}

TEST(ContextClip, RestorePopsExactlyItsClipsAndResendsTheMask) {
    Context c = page();
    RecordingDevice dev;
    c.push_clip_path(rect_path(1, 1, 5, 5), FillRule::NonZero, dev);
    c.save_state();
    c.push_clip_path(rect_path(2, 2, 4, 4), FillRule::EvenOdd, dev);
    c.push_clip_path(rect_path(0, 0, 612, 792), FillRule::NonZero, dev);  // no effect
    // Goes back to one clip: the entry without effect is dropped silently and the even-odd clip is
    // popped on the device. The page box and the first clip's box remain.
    c.restore_state(dev);
    EXPECT_EQ(dev.open_clips(), 1);
    EXPECT_EQ(c.bboxes.size(), 2u);
    EXPECT_EQ(dev.calls().back().op, device::RecordedCall::Op::SetSoftMask);
}

TEST(PageBudgets, ContentHoldsDecodesAndGivesBack) {
    Context c = page();
    charge_content(CONTENT_ALLOWANCE - 100);
    {
        auto held = hold_content(60);
        ASSERT_TRUE(held);
        // The refused request further down must leave these 40 bytes untouched, or the total after
        // the block would not be 100.
        EXPECT_EQ(PAGE_BUDGETS.content_left, 40u);
        EXPECT_FALSE(hold_content(41));
        EXPECT_TRUE(content_was_truncated());
    }
    EXPECT_EQ(PAGE_BUDGETS.content_left, 100u);
    charge_content(1000);
    EXPECT_EQ(PAGE_BUDGETS.content_left, 0u);
    EXPECT_FALSE(hold_content(0));
    { HeldContent back(CONTENT_ALLOWANCE); }
    EXPECT_EQ(PAGE_BUDGETS.content_left, CONTENT_ALLOWANCE);  // never above the allowance
    // A new page starts afresh.
    page();
    EXPECT_FALSE(content_was_truncated());
    EXPECT_EQ(PAGE_BUDGETS.content_left, CONTENT_ALLOWANCE);
}

TEST(PageBudgets, NestingPaintsAndForms) {
    Context c = page();
    EXPECT_TRUE(take_nested_paint(1));
    for (std::uint32_t i = 0; i < MAX_NESTED_PAINTS; ++i) ASSERT_TRUE(take_nested_paint(2));
    EXPECT_FALSE(take_nested_paint(2));
    EXPECT_TRUE(take_nested_paint(1));  // depth 1 is always admitted

    // A new page is needed here because the loop above used up the nested paints, which would stop
    // this one at depth 1.
    Context d = page();
    int admitted = 0;
    for (int i = 0; i < 60; ++i) admitted += d.begin_nested_interpretation() ? 1 : 0;
    // The first call goes from 0 to 1 and 49 more reach depth 50; the last 10 are refused.
    EXPECT_EQ(admitted, 50);

    const ObjectIdentifier form{12, 0};
    EXPECT_TRUE(d.enter_form(form));
    EXPECT_FALSE(content_was_truncated());
    EXPECT_FALSE(d.enter_form(form));
    EXPECT_TRUE(content_was_truncated());
    d.leave_form(form);
    // Leaving removed the entry, so the same form may be drawn again one after the other; only
    // drawing it inside itself is refused.
    EXPECT_TRUE(d.enter_form(form));
    EXPECT_TRUE(d.enter_form(std::nullopt));

    EXPECT_FALSE(take_mesh_triangles(40'000'000));
    // Fails although 10 is small: the refused request for 40,000,000 set the remaining triangles
    // to 0.
    EXPECT_FALSE(take_mesh_triangles(10));
}

}  // namespace
}  // namespace lurra_interpret::context
