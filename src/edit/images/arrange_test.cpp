/*
 * Tests the move of an image in the painting order from its parts up to the finished edit. The
 * first groups feed short content strings to scope extraction, the state trackers, the builders
 * and the unit splitter, and compare the operations they give as text. The later ones run
 * change_image() on small built documents and compare the page content or the refusal sentence
 * exactly. One test also renders pages before and after with external tools, and is skipped if
 * those are not installed.
 */
#include "edit/images/arrange.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "content/writer.h"
#include "cos/full_save.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "edit/images/fixture.h"
#include "edit/images/relocate.h"
#include "edit/images/tracking.h"

namespace dovel_edit::images {
namespace {

using dovel_edit::testing::open_pdf;
using testing::image_page;
using testing::page_content;

// Lets the tables state their input as plain content text; operation indices in the expectations
// count operators, not operands.
std::vector<Op> parsed(std::string_view text) {
    return dovel_content::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).ops;
}

// The writer ends an operation with a newline, which becomes a space here. That is why a non-empty
// expected string ends in a space.
std::string written(std::span<const Op> ops) {
    const auto b = dovel_content::serialize_ops(ops);
    std::string s(b.begin(), b.end());
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// ---- scope extraction ----

TEST(ExtractScopeState, KeepsClipsAndStateOfTheScopeOnly) {
    struct Case {
        const char* name;
        const char* content;
        // The matrix in force where the scope starts.
        Matrix ctm;
        const char* clips;  // nullptr: nothing extracted
        const char* state;
    };
    const Matrix id;
    // The builder replays extracted clips under the identity matrix, so the same clip that is kept
    // with id yields nothing when the scope starts under this translation.
    const Matrix moved{1, 0, 0, 1, 5, 5};
    const std::vector<Case> cases = {
        {"clip and colour", "q 0 0 5 5 re W n 1 0 0 rg /Im Do", id, "0 0 5 5 re W n ", "1 0 0 rg "},
        {"clip under a translation", "q 0 0 5 5 re W n 1 0 0 rg /Im Do", moved, nullptr, ""},
        {"nested pair skipped", "q q 0 0 5 5 re W n 0 g Q 1 g /Im Do", id, "", "1 g "},
        {"scope closes first", "q Q /Im Do", id, nullptr, ""},
        {"fill with clip pending", "q 0 0 5 5 re W f /Im Do", id, nullptr, ""},
        {"clips under two transforms", "q 0 0 5 5 re W n 2 0 0 2 0 0 cm 0 0 1 1 re W n /Im Do", id, nullptr, ""},
        {"text object", "q BT ET /Im Do", id, nullptr, ""},
        {"cm inside a path", "q 0 0 m 1 0 0 1 0 0 cm /Im Do", id, nullptr, ""},
        {"painted path dropped", "q 0 0 5 5 re f /gs1 gs /Im Do", id, "", "/gs1 gs "},
        {"open path at the image", "q 0 0 m /Im Do", id, nullptr, ""},
    };
    for (const auto& c : cases) {
        const auto ops = parsed(c.content);
        // The image is the last operation in these contents, so its index is size - 1 and the
        // operations before it form the scanned scope.
        auto got = extract_scope_state(ops, 0, ops.size() - 1, c.ctm);
        ASSERT_TRUE(got.has_value()) << c.name;
        // Two levels of result: the outer one is an error that ends the edit, the inner one an
        // empty optional that lets arrange_image() fall back to the "Do" alone. These cases must
        // give the second kind.
        if (!c.clips) {
            EXPECT_FALSE(got->has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(got->has_value()) << c.name;
        EXPECT_EQ(written((*got)->clip_ops), c.clips) << c.name;
        EXPECT_EQ(written((*got)->state_ops), c.state) << c.name;
        EXPECT_EQ((*got)->image_op.operator_, "Do") << c.name;
    }
}

TEST(ExtractScopeState, RefusesOnlyTooDeepNesting) {
    std::string deep;
    // Runs kMaxTrackedStates + 2 times, which is refused, while the exact limit of
    // kMaxTrackedStates further down is accepted.
    for (std::size_t k = 0; k <= kMaxTrackedStates + 1; ++k) deep += "q ";
    deep += "/Im Do";
    const auto ops = parsed(deep);
    auto got = extract_scope_state(ops, 0, ops.size() - 1, Matrix{});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), kTooDeep);
    std::string fine;
    for (std::size_t k = 0; k < kMaxTrackedStates; ++k) fine += "q ";
    const auto ok = parsed(fine + "/Im Do");
    EXPECT_TRUE(extract_scope_state(ok, 0, ok.size() - 1, Matrix{}).has_value());
}

// The result is one past the closer, so it serves as the end of a unit. "q q Q Q" gives 4; the
// unclosed "q q Q" gives its size, 3. BMC and BDC count as the same kind of opener for EMC, which
// puts the end at 4, before "0 g".
TEST(SequenceEnd, FindsTheMatchingCloser) {
    constexpr std::string_view q[] = {"q"};
    constexpr std::string_view marked[] = {"BDC", "BMC"};
    auto a = parsed("q q Q Q");
    EXPECT_EQ(sequence_end(a, 0, a.size(), q, "Q"), 4u);
    auto b = parsed("q q Q");
    EXPECT_EQ(sequence_end(b, 0, b.size(), q, "Q"), 3u);
    auto c = parsed("/A BMC /B <<>> BDC EMC EMC 0 g");
    EXPECT_EQ(sequence_end(c, 0, c.size(), marked, "EMC"), 4u);
}

TEST(SetColor, KeepsTheSpaceBeforeTheValue) {
    const auto ops = parsed("/P CS 0.5 SC /X SCN 0.3 SC");
    // The slot holds a colour space followed by a value. The new value must replace the old one
    // and leave "/P CS" in front, since "/X SCN" has no meaning without its space. The list is
    // const behind a shared pointer, so the slot receives a new list.
    OpList slot = std::make_shared<const std::vector<Op>>(std::vector<Op>{ops[0], ops[1]});
    set_color(slot, ops[2], "CS");
    EXPECT_EQ(written(*slot), "/P CS /X SCN ");
    // With no space in the slot there is nothing to keep, and the new value stands alone.
    OpList lone = std::make_shared<const std::vector<Op>>(std::vector<Op>{ops[1]});
    set_color(lone, ops[3], "CS");
    EXPECT_EQ(written(*lone), "0.3 SC ");
}

// ---- trackers ----

struct Walk {
    Document doc;
    dovel_cos::object::Dict ext;
    explicit Walk(const std::string& gstates)
        : doc(open_pdf(dovel_edit::testing::page_with("4 0 R")
                           .stream(4, "", "")
                           .object(5, "<</ca 0.5>>")
                           .object(6, "/None")
                           .object(8, gstates)
                           .build())) {
        ext = *doc.get(8, 0)->as_dict();
    }
    ExtendedGStateTracker run(std::string_view content) {
        // A fresh tracker for a run, so one content string does not influence the next.
        ExtendedGStateTracker t;
        Matrix ctm;
        for (const Op& op : parsed(content)) {
            EXPECT_TRUE(t.step(op, ext, doc, ctm).has_value());
            // The matrix is updated after the step, so a "gs" is recorded with the matrix in force
            // when it runs. The operand matrix comes first in then(), as "cm" applies in front of
            // the current one.
            if (op.operator_ == "cm")
                if (auto m = Matrix::from_operands(op.operands)) ctm = m->then(ctm);
        }
        return t;
    }
};

TEST(ExtendedGStateTracker, FollowsGraphicsStates) {
    Walk w("<</Half 5 0 R /Lw <</LW 5>> /Mask <</SMask /None>> /Soft <</SMask <</S /Luminosity>>>> "
           "/Ref <</SMask 6 0 R>> /Mul <</BM /Multiply>> /Arr <</BM [/Screen /Normal]>>>>");
    // The opacity set inside the pair ends with "Q"; without the pair it remains.
    EXPECT_FALSE(w.run("q /Half gs Q").state().fill_alpha.has_value());
    EXPECT_EQ(w.run("/Half gs").state().fill_alpha, 0.5);
    // /Ref reaches the name None through an indirect reference, which must clear the soft mask
    // just as a direct name would.
    EXPECT_FALSE(w.run("/Soft gs /Ref gs").state().soft_mask.has_value());
    EXPECT_TRUE(w.run("/Soft gs").state().soft_mask.has_value());
    // Of a blend mode array the first name is taken.
    EXPECT_EQ(w.run("/Arr gs").state().blend_mode, "Screen");
    // An unknown state name and surplus "Q" operators are passed over without an error.
    EXPECT_FALSE(w.run("/Missing gs Q Q /Lw gs").state().fill_alpha.has_value());
    auto t = w.run("/Half gs 2 0 0 2 0 0 cm /Lw gs /Half gs");
    // /Half is applied twice but recorded once, at the place and with the matrix of its last use.
    // It therefore follows /Lw and carries the scale by 2.
    ASSERT_EQ(t.recorded().size(), 2u);
    EXPECT_EQ(t.recorded()[0].name, "Lw");
    EXPECT_EQ(t.recorded()[1].name, "Half");
    EXPECT_EQ(t.recorded()[1].ctm, (Matrix{2, 0, 0, 2, 0, 0}));
}

TEST(ExtendedGStateTracker, RecordsAtMostItsLimitOfNames) {
    std::string names = "<<";
    std::string content;
    for (std::size_t k = 0; k <= kMaxRecordedGs; ++k) {
        // k % 9 + 1 stays between 1 and 9, so the number has one decimal digit and neighbouring
        // states differ.
        names += fmt::format("/G{} <</CA 0.{}>> ", k, k % 9 + 1);
        content += fmt::format("/G{} gs ", k);
    }
    Walk w(names + ">>");
    auto t = w.run(content);
    EXPECT_EQ(t.recorded().size(), kMaxRecordedGs);
    // The list of names is capped, but the effective state still follows the last "gs", the one
    // beyond the cap.
    EXPECT_NEAR(*t.state().stroke_alpha, 0.1 * (kMaxRecordedGs % 9 + 1), 1e-9);
}

// A value that is not set compares as its default: opacity 1 and blend mode Normal. An opacity of
// 0.99995 is close enough to 1 and 0.9998 is not. A printing entry present on one side alone
// counts as a difference.
TEST(VisuallyDiffers, ComparesWithinItsTolerances) {
    EffectiveGState none, a, b;
    a.fill_alpha = 0.99995;
    EXPECT_FALSE(visually_differs(a, none));
    a.fill_alpha = 0.9998;
    EXPECT_TRUE(visually_differs(a, none));
    b.blend_mode = "Normal";
    EXPECT_FALSE(visually_differs(b, none));
    b.blend_mode = "Multiply";
    EXPECT_TRUE(visually_differs(b, none));
    EffectiveGState p;
    p.printing.emplace("OP", dovel_cos::object::Object(true));
    EXPECT_TRUE(visually_differs(p, none));
}

// State the image had is written again, and state that only the destination set is put back to its
// default. The font has no default to return to, so it is left alone. "0 g" in the scope settles
// the fill by itself, but "0.2 sc" gives a value without a space, so the inherited "1 g" is still
// needed before it.
TEST(ComputeInheritedDrawingOps, ResetsWhatOnlyTheDestinationSet) {
    struct Case {
        const char* name;
        const char* before_image;
        const char* before_destination;
        const char* scope_state;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"named space and value", "/Cs1 cs /P1 scn", "0.5 g", "", "/Cs1 cs /P1 scn "},
        {"no fill at the image", "", "1 0 0 rg", "", "0 g "},
        {"stroke reset", "", "1 0 0 RG", "", "0 G "},
        {"text render mode", "3 Tr", "", "", "BT 3 Tr ET "},
        {"line width reset", "", "5 w", "", "1 w "},
        {"font not reset", "", "/F1 12 Tf", "", ""},
        {"dash and intent reset", "", "[3] 0 d /Perceptual ri", "", "[] 0 d /RelativeColorimetric ri "},
        {"scope sets the fill", "1 g", "0.5 g", "0 g", ""},
        {"a value alone is no space", "1 g", "0.5 g", "0.2 sc", "1 g "},
    };
    for (const auto& c : cases) {
        // Separate trackers stand for the two places on the page, the image and the destination.
        DrawingStateTracker image, dest;
        for (const Op& op : parsed(c.before_image)) ASSERT_TRUE(image.step(op).has_value());
        for (const Op& op : parsed(c.before_destination)) ASSERT_TRUE(dest.step(op).has_value());
        const auto state = parsed(c.scope_state);
        EXPECT_EQ(written(compute_inherited_drawing_ops(image.state(), dest.state(), state)), c.want) << c.name;
    }
}

TEST(DrawingStateTracker, SavesAndRestores) {
    DrawingStateTracker t;
    // Both "0 g" and "4 w" are set inside the pair and must be gone after "Q", leaving the fill
    // from before it and no entry in the slot.
    for (const Op& op : parsed("1 g q 0 g 4 w Q")) ASSERT_TRUE(t.step(op).has_value());
    EXPECT_EQ(written(*t.state().fill), "1 g ");
    EXPECT_FALSE(t.state().slots[0]);
    std::string deep;
    // One level more than the tracker keeps, since the loop includes its upper bound.
    for (std::size_t k = 0; k <= kMaxTrackedStates; ++k) deep += "q ";
    DrawingStateTracker d;
    std::optional<EditError> refused;
    for (const Op& op : parsed(deep))
        if (auto r = d.step(op); !r) refused = r.error();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), kTooDeep);
}

// ---- builders ----

TEST(BuildRelocatedUnitOps, WritesStateClipAndTransform) {
    // Builds a scope by hand, so the builder is tested without relying on extraction.
    auto scope = [](const char* clips, const char* state) {
        ExtractedScopeState s;
        s.clip_ops = parsed(clips);
        s.state_ops = parsed(state);
        s.image_op = parsed("/Im Do")[0];
        return s;
    };
    const Op gs1 = parsed("/G1 gs")[0], gs2 = parsed("/G2 gs")[0];
    struct Case {
        const char* name;
        std::vector<RecordedGs> gs;
        ExtractedScopeState scope;
        // The matrices at the destination and at the image. The written "cm" operations have to
        // lead from the first to the second.
        Matrix dest, image;
        const char* want;
    };
    // Equal matrices need no "cm". From t to scaled the difference is a plain scale by 100, as the
    // translation by 10 and 20 is already in force at the destination.
    const Matrix t{1, 0, 0, 1, 10, 20};
    const Matrix scaled{100, 0, 0, 100, 10, 20};
    // In the case with two states the destination's translation is undone by -10 -20, G1 runs
    // under the identity, and the scale by 2 brings both G2 and the image to their own matrix, so
    // no further "cm" follows. G1 also stands in the scope's state but is written once. The clip
    // case goes back to the identity in the same way and then needs the image's full matrix.
    const std::vector<Case> cases = {
        {"bare", {}, scope("", ""), t, t, "q /Im Do Q "},
        {"scaled image", {}, scope("", "1 g"), t, scaled, "q 1 g 100 0 0 100 0 0 cm /Im Do Q "},
        {"two gs under two transforms",
         {{"G1", gs1, Matrix{}}, {"G2", gs2, Matrix{2, 0, 0, 2, 0, 0}}},
         scope("", "/G1 gs"),
         t,
         Matrix{2, 0, 0, 2, 0, 0},
         "q 1 0 0 1 -10 -20 cm /G1 gs 2 0 0 2 0 0 cm /G2 gs /Im Do Q "},
        {"gs under the destination's CTM", {{"G1", gs1, t}}, scope("", ""), t, t, "q /G1 gs /Im Do Q "},
        {"clip away from the identity", {}, scope("0 0 5 5 re W n", ""), t, scaled,
         "q 1 0 0 1 -10 -20 cm 0 0 5 5 re W n 100 0 0 100 10 20 cm /Im Do Q "},
    };
    for (const auto& c : cases) {
        auto got = build_relocated_unit_ops(std::nullopt, c.gs, {}, c.scope, c.dest, c.image, false);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        EXPECT_EQ(written(*got), c.want) << c.name;
    }
    // This destination flattens y to zero and has no inverse, so the graphics state's matrix
    // cannot be restored there.
    const std::vector<RecordedGs> one{{"G1", gs1, Matrix{}}};
    auto flat = build_relocated_unit_ops(std::nullopt, one, {}, scope("", ""),
                                         Matrix{1, 0, 0, 0, 0, 0}, Matrix{}, false);
    ASSERT_FALSE(flat.has_value());
    EXPECT_EQ(flat.error().message(), kNonInvertible);
    // A destination scaled by 10^18: its inverse is invertible in arithmetic
    // but writes as zeros, which would place the image with no size; with
    // and without a clip to carry.
    const Matrix huge{1e18, 0, 0, 1e18, 5, 5};
    for (const char* clip : {"", "0 0 5 5 re W n"}) {
        auto vanishing = build_relocated_unit_ops(std::nullopt, {}, {}, scope(clip, ""), huge, Matrix{}, false);
        ASSERT_FALSE(vanishing.has_value()) << clip;
        EXPECT_EQ(vanishing.error().message(), kNonInvertible) << clip;
    }
}

// What a cut stretch leaves for later content: matrix, graphics states, colours and clips outside
// a "q" pair. Painted paths, the marked-content operators and a path still open at the end are
// dropped. The flag tells arrange_image() that a clip is among the rest, which it refuses to
// combine with a leftover transform.
TEST(ScanLeakingOps, LeavesStateAndClipsBehind) {
    struct Case {
        const char* content;
        const char* want;
        bool clip;
    };
    const std::vector<Case> cases = {
        {"q 2 0 0 2 0 0 cm /Im Do Q", "", false},
        {"2 0 0 2 0 0 cm /G gs 0 0 5 5 re W n /Im Do", "2 0 0 2 0 0 cm /G gs 0 0 5 5 re W n ", true},
        {"0 0 5 5 re f", "", false},
        {"/Tag BMC 1 g EMC 0 0 m", "1 g ", false},
    };
    for (const auto& c : cases) {
        const auto ops = parsed(c.content);
        const Leaked got = scan_leaking_ops(ops, 0, ops.size());
        EXPECT_EQ(written(got.ops), c.want) << c.content;
        EXPECT_EQ(got.clip, c.clip) << c.content;
    }
    const auto ops = parsed("1 g");
    // A reversed range and one past the end of the operations both give an empty result.
    EXPECT_TRUE(scan_leaking_ops(ops, 1, 0).ops.empty());
    EXPECT_TRUE(scan_leaking_ops(ops, 0, 5).ops.empty());
}

TEST(ClipPathToOps, WritesPathsWithRoundedNumbers) {
    auto path = std::make_shared<Path>();
    path->push_back({Element::Kind::Move, {Point{0, 0}}});
    // 1.23456 is written as 1.2346, rounded to four decimals.
    path->push_back({Element::Kind::Line, {Point{1.23456, 0}}});
    path->push_back({Element::Kind::Line, {Point{1, 1}}});
    path->push_back({Element::Kind::Line, {Point{0, 1}}});
    path->push_back({Element::Kind::Close, {}});
    auto got = clip_path_to_ops(ClipPath{path, false, false});
    ASSERT_TRUE(got);
    EXPECT_EQ(written(*got), "0 0 m 1.2346 0 l 1 1 l 0 1 l h W n ");
    // With both flags set the output gains the crop marker in front and uses "W*" in place of "W".
    auto crop = clip_path_to_ops(ClipPath{path, true, true});
    EXPECT_EQ(written(*crop), "/DovelImageCrop MP 0 0 m 1.2346 0 l 1 1 l 0 1 l h W* n ");
    // A clip without a path succeeds with no operations, which differs from a failed conversion.
    // arrange_image() tests for that empty result separately.
    EXPECT_TRUE(clip_path_to_ops(ClipPath{}).value().empty());
}

// ---- units ----

TEST(ContentUnits, FormsPaintingUnits) {
    struct Case {
        const char* content;
        std::vector<Unit> want;
    };
    // In the first case the outer pair is a wrapper and the units lie inside it; in the last the
    // first "q" closes early, so both pairs are units. The "cm" of the third case belongs to the
    // stroke's run, giving {3, 7}. The unfinished "0 0 m" of the fourth is a run without painting
    // and is left out, as are the clip and the empty marked sequence of the second.
    const std::vector<Case> cases = {
        {"q /Im Do 0 0 5 5 re f Q", {{1, 2}, {2, 4}}},
        {"/G gs 0 0 5 5 re W n /Tag BMC EMC /Im Do", {{6, 7}}},
        {"q /Im Do Q 1 0 0 1 5 5 cm 0 0 m 5 5 l S", {{0, 3}, {3, 7}}},
        {"BT /F 1 Tf (a) Tj ET 0 0 m /Im Do", {{0, 4}, {5, 6}}},
        {"q /Im Do Q q /Im Do Q", {{0, 3}, {3, 6}}},
    };
    for (const auto& c : cases) EXPECT_EQ(content_units(parsed(c.content)), c.want) << c.content;
}

// ---- the edit ----

struct Arranged {
    std::string content;  // the page's content afterwards, or the refusal
    bool ok = false;
};

// Goes through change_image(), the entry point for edits, with a page index of 0 and the image's
// index in the page's listing.
Arranged arranged(dovel_testing::PdfBuilder b, std::size_t image, ArrangeDirection d) {
    Document doc = open_pdf(b.build());
    auto r = change_image(doc, 0, image, Arrange{d});
    if (!r) return {r.error().message(), false};
    return {page_content(doc), true};
}

constexpr auto kFront = ArrangeDirection::BringToFront;
constexpr auto kBack = ArrangeDirection::SendToBack;
constexpr auto kForward = ArrangeDirection::BringForward;
constexpr auto kBackward = ArrangeDirection::SendBackward;

dovel_testing::PdfBuilder with_gstates(std::string_view content) {
    auto b = image_page(content);
    // Replaces the page object to add two graphics states: /Half changes opacity, which can block
    // a move, and /Lw sets a line width, which can simply be carried along.
    b.object(3,
             "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
             "/Resources <</XObject <</Im 5 0 R /Fm 6 0 R /Im2 7 0 R>> "
             "/ExtGState <</Half <</ca 0.5>> /Lw <</LW 3>>>>>>>>");
    return b;
}

struct ArrangeCase {
    const char* name;
    std::string content;
    std::size_t image;
    ArrangeDirection direction;
    std::string want;  // the content afterwards, or the refusal
};

// One ok value for the whole table, so successes and refusals are kept in separate tests. The
// content of a failed case is its refusal sentence.
void expect_all(const std::vector<ArrangeCase>& cases, bool ok) {
    for (const auto& c : cases) {
        auto got = arranged(with_gstates(c.content), c.image, c.direction);
        EXPECT_EQ(got.ok, ok) << c.name << ": " << got.content;
        EXPECT_EQ(got.content, c.want) << c.name;
    }
}

TEST(ArrangeImage, MovesTheDrawingAndKeepsTheRest) {
    // The expected text shows the bytes exactly. Cutting "/Im Do" leaves the spaces on both sides
    // of it, hence the double spaces, and inserted text has a newline before it and an empty line
    // after it. State that later content uses stays in place even if a copy moves with the image,
    // as with "1 0 0 rg" and "/Lw gs".
    expect_all({
        {"to front inside a wrapper", "q /Im Do 0 0 5 5 re f Q", 0, kFront, "q  0 0 5 5 re f\nq\n/Im Do\nQ\n\n Q"},
        {"to back", "0 0 5 5 re f /Im Do", 0, kBack, "\nq\n/Im Do\nQ\n\n0 0 5 5 re f "},
        {"only the Do of a scope that also strokes", "q /Im Do 0 0 m 5 5 l S Q 1 0 0 1 0 0 cm", 0, kFront,
         "q  0 0 m 5 5 l S Q\nq\n/Im Do\nQ\n\n 1 0 0 1 0 0 cm"},
        {"page cm stays, no cm written", "50 0 0 50 50 50 cm /Im Do 0 0 m 1 1 l S", 0, kFront,
         "50 0 0 50 50 50 cm  0 0 m 1 1 l S\nq\n/Im Do\nQ\n\n"},
        {"marked unit leaves its cm", "/Tag BMC 2 0 0 2 0 0 cm /Im Do EMC 0 0 m 1 1 l S", 0, kFront,
         "\n2 0 0 2 0 0 cm\n\n 0 0 m 1 1 l S\n/Tag BMC\nq\n/Im Do\nQ\nEMC\n\n"},
        {"forward one step", "/Im Do 0 0 5 5 re f 0 0 m 5 5 l S", 0, kForward,
         " 0 0 5 5 re f\nq\n/Im Do\nQ\n\n 0 0 m 5 5 l S"},
        {"back a step over a unit that paints nothing", "0 0 5 5 re f /Lw gs /Im Do", 0, kBackward,
         "\nq\n/Lw gs\n/Im Do\nQ\n\n0 0 5 5 re f /Lw gs "},
        {"colour carried along", "1 0 0 rg /Im Do 0 0 5 5 re f", 0, kFront,
         "1 0 0 rg  0 0 5 5 re f\nq\n1 0 0 rg\n/Im Do\nQ\n\n"},
        {"colour reset at the destination", "/Im Do 1 0 0 rg 0 0 5 5 re f", 0, kFront,
         " 1 0 0 rg 0 0 5 5 re f\nq\n0 g\n/Im Do\nQ\n\n"},
        {"scoped image with its clip", "q 0 0 50 50 re W n 20 0 0 20 0 0 cm /Im Do Q 0 0 5 5 re f", 0, kFront,
         " 0 0 5 5 re f\nq\n0 0 50 50 re\nW\nn\n20 0 0 20 0 0 cm\n/Im Do\nQ\n\n"},
        {"clip written for a move before it", "0 0 5 5 re S 0 0 50 50 re W n q /Im Do Q", 0, kBack,
         "\nq\n0 0 m\n50 0 l\n50 50 l\n0 50 l\nh\nW\nn\n/Im Do\nQ\n\n0 0 5 5 re S 0 0 50 50 re W n "},
        {"gs re-applied", "/Lw gs /Im Do 0 0 5 5 re f", 0, kFront, "/Lw gs  0 0 5 5 re f\nq\n/Lw gs\n/Im Do\nQ\n\n"},
    }, true);
}

TEST(ArrangeImage, RefusesWhatWouldChangeTheLook) {
    // The cases follow the checks in arrange_image(): first the unit and its position, then marked
    // content, clips, the extended state and the matrix. In the unbalanced case the unclosed "q"
    // makes the whole page one unit. It gets past the position checks because the unit also holds
    // a fill, and then fails the balance check.
    expect_all({
        {"one unit in a wrapper", "q /Im Do Q", 0, kFront, "the page has only one content unit to arrange"},
        {"already in front", "0 0 5 5 re f /Im Do", 0, kForward, "the image is already in front"},
        {"already at the back", "/Im Do 0 0 5 5 re f", 0, kBackward, "the image is already at the back"},
        {"destination translucent", "/Im Do /Half gs 0 0 5 5 re f", 0, kFront,
         "unsupported graphics state: moving the image would alter opacity, blend mode, soft mask, or printing "
         "parameters"},
        {"nested marked content", "/A BMC /B BMC /Im Do EMC EMC 0 0 5 5 re f", 0, kFront,
         "cannot rearrange an image out of a nested marked-content sequence"},
        {"marked content not starting the unit", "q /A BMC /Im Do EMC Q 0 0 5 5 re f", 0, kFront,
         "cannot rearrange an image out of a nested marked-content sequence"},
        {"marked unit shared", "/A BMC /Im Do 0 0 5 5 re f EMC 0 0 m 1 1 l S", 0, kFront,
         "cannot rearrange an image that shares a marked-content sequence with other content"},
        {"clip and transform left behind", "/A BMC 0 0 9 9 re W n 2 0 0 2 0 0 cm /Im Do EMC 0 0 m 1 1 l S", 0,
         kFront, "unsupported graphics state: moving the image would alter clipping path transform"},
        {"past a page clip", "/Im Do 0 0 50 50 re W n 0 0 5 5 re f", 0, kFront,
         "unsupported graphics state: moving the image past a clipping path would change what part of it shows"},
        {"flat destination", "/Im Do 1 0 0 0 0 0 cm 0 0 5 5 re f", 0, kFront,
         "unsupported graphics state: non-invertible CTM"},
        {"unbalanced unit", "q /Im Do 0 0 5 5 re f", 0, kFront,
         "cannot arrange an image across graphics or marked-content boundaries"},
    }, false);
}

// pdftoppm's drawing of a saved document at 72 dpi.
std::optional<dovel_testing::pixels::Image> drawn(const Document& doc, const dovel_testing::TempDir& tmp,
                                                  const char* name) {
    // The document is written out in full because the tools read files. An empty result stands for
    // a failure at whichever step, including a qpdf run that reports warnings, as these also give
    // a nonzero exit code.
    auto out = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    if (!out) return std::nullopt;
    const auto file = tmp / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    if (dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 60).exit_code != 0) return std::nullopt;
    auto run = dovel_testing::run_tool({"pdftoppm", "-r", "72", file.string()}, "", 60);
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(run.out);
}

// Drawings that don't overlap: restacking must leave every pixel as it was.
TEST(ArrangeImage, PageDrawsTheSameWhereNothingOverlaps) {
    if (!dovel_testing::have_tool("pdftoppm") || !dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "pdftoppm or qpdf not installed; skipping";
    struct Case {
        const char* name;
        const char* content;
        ArrangeDirection direction;
    };
    const std::vector<Case> cases = {
        {"a marked unit's scale stays for what follows", "/Tag BMC 2 0 0 2 0 0 cm 10 0 0 10 0 0 cm /Im Do EMC 50 50 20 20 re f", kFront},
        {"the image's own clip", "q 0 0 15 15 re W n 20 0 0 20 0 0 cm /Im Do Q 100 100 20 20 re f", kFront},
        {"a page clip written into the drawing", "100 100 20 20 re S 0 0 15 15 re W n q 20 0 0 20 0 0 cm /Im Do Q", kBack},
        {"colour and width left for the stroke", "0 0 1 rg 6 w q 20 0 0 20 0 0 cm /Im Do Q 100 100 m 150 150 l S 120 20 30 30 re f", kFront},
        {"translated page", "1 0 0 1 30 40 cm 20 0 0 20 0 0 cm /Im Do 0.5 0 0 0.5 0 0 cm 100 100 20 20 re f", kFront},
    };
    const dovel_testing::TempDir tmp;
    for (const auto& c : cases) {
        // The same document object is drawn, changed in memory and drawn again, so the move is the
        // one difference between the two files.
        Document doc = open_pdf(with_gstates(c.content).build());
        auto before = drawn(doc, tmp, "before.pdf");
        ASSERT_TRUE(change_image(doc, 0, 0, Arrange{c.direction}).has_value()) << c.name;
        auto after = drawn(doc, tmp, "after.pdf");
        ASSERT_TRUE(before && after) << c.name;
        // Must hold before the loop below, which indexes both buffers with the size of the first.
        ASSERT_EQ(before->rgb.size(), after->rgb.size()) << c.name;
        std::size_t differ = 0;
        // Compares colour channels, not whole pixels, and allows a difference of 2 for rounding in
        // the renderer.
        for (std::size_t i = 0; i < before->rgb.size(); ++i) differ += std::abs(int(before->rgb[i]) - int(after->rgb[i])) > 2;
        EXPECT_EQ(differ, 0u) << c.name << ": " << page_content(doc);
    }
}

TEST(ArrangeImage, NextToAnAddedItemGoesIntoItsOwnStream) {
    auto b = image_page("");
    // Two content streams: the image in object 4 and, after it, an added item in object 8 whose
    // dictionary has the DVAdded key.
    b.object(3,
             "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 8 0 R] "
             "/Resources <</XObject <</Im 5 0 R /Fm 6 0 R /Im2 7 0 R>>>>>>")
        .stream(4, "", "/Im Do")
        .stream(8, "/DVMark /Added /DVAdded <</Kind /Text>>", "q 1 0 0 1 5 5 cm 0 0 5 5 re f Q");
    Document doc = open_pdf(b.build());
    ASSERT_TRUE(change_image(doc, 0, 0, Arrange{kFront}).has_value());
    // The added item's text is unchanged and the moved drawing follows it as a separate stream.
    EXPECT_EQ(page_content(doc), "q 1 0 0 1 5 5 cm 0 0 5 5 re f Q|\nq\n/Im Do\nQ\n\n");
    auto page = doc.get(3, 0);
    const auto* contents = page->as_dict()->get("Contents")->as_array();
    // Three entries: the stream the image was cut from, the added item still under its old
    // reference 8 0 at index 1, and the new stream. The insertion index was 1 + 1 = 2, the end of
    // the former array.
    ASSERT_TRUE(contents && contents->size() == 3);
    EXPECT_EQ(*(*contents)[1].as_ref(), (dovel_cos::object::ObjRef{8, 0}));
}

}  // namespace
}  // namespace dovel_edit::images
