/*
 * Checks what is read from page content about the images it draws: where each lies, how much of it
 * shows, and which operators surround it. Most tests build a small PDF in memory, open it and
 * compare the listing of its first page with figures worked out by hand. Others parse bare content
 * with `ops_of` and hand the operators straight to the scope and crop searches, where expected
 * positions are zero-based indices into that operator list. `page_images` keeps a Form as one
 * entry, while `reading_images` enters it and lists the images within, so the two are tested
 * apart. Limits are tried on both sides of their edge, mostly through `listing_error`.
 */
#include "edit/images/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "edit/images/fixture.h"
#include "edit/text/lines.h"

namespace dovel_edit::images {
namespace {

using dovel_edit::testing::open_pdf;
using testing::image_page;

// The indices tests expect count operators alone, their operands belonging to them: "q 50 0 0 40
// 10 20 cm /Im Do" gives q 0, cm 1 and Do 2.
std::vector<Op> ops_of(std::string_view text) {
    return dovel_content::parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                              text.size()))
        .ops;
}

// An empty result means the page was listed, so a test can state success and refusal in the same
// form. How many images were found is lost here; tests that need the count call `page_images`
// themselves.
std::string listing_error(std::string_view content) {
    Document doc = open_pdf(image_page(content).build());
    auto got = page_images(doc, 0);
    return got ? "" : got.error().message();
}

// An image fills the unit square, so its rectangle is that square under the matrix in force: "50 0
// 0 40 10 20 cm" puts it at x 10 to 60 and y 20 to 60. A Form is measured by its box instead, here
// 10 by 10, so a shift by 5 gives 5 to 15.
TEST(PageImages, PlacementKindAndOrderOfEachDrawing) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<std::string, Rect>> want;  // name, rect
    };
    // The cases that skip a drawing also draw a good image afterwards, which shows that a bad
    // name, a missing operand or a flat matrix costs one entry and not the rest of the page.
    const std::vector<Case> cases = {
        {"image under cm", "q 50 0 0 40 10 20 cm /Im Do Q", {{"Im", {10, 20, 60, 60}}}},
        {"form with its box", "q 1 0 0 1 5 5 cm /Fm Do Q", {{"Fm", {5, 5, 15, 15}}}},
        {"two uses in order", "/Im Do q 2 0 0 2 0 0 cm /Im Do Q /Im2 Do",
         {{"Im", {0, 0, 1, 1}}, {"Im", {0, 0, 2, 2}}, {"Im2", {0, 0, 1, 1}}}},
        {"unknown name and no operand skipped", "/Nope Do Do 7 Do /Im Do", {{"Im", {0, 0, 1, 1}}}},
        {"singular cm not listed", "q 0 0 0 0 0 0 cm /Im Do Q /Im2 Do", {{"Im2", {0, 0, 1, 1}}}},
        {"unmatched Q ignored", "Q 10 0 0 10 0 0 cm /Im Do", {{"Im", {0, 0, 10, 10}}}},
        {"inline images not listed", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI /Im Do", {{"Im", {0, 0, 1, 1}}}},
    };
    for (const auto& c : cases) {
        Document doc = open_pdf(image_page(c.content).build());
        auto got = page_images(doc, 0);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        ASSERT_EQ(got->size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].name, c.want[i].first) << c.name;
            EXPECT_EQ((*got)[i].rect, c.want[i].second) << c.name << " " << i;
            // The fixture names its one Form Fm, so the name alone tells which entries must be
            // marked as Forms.
            EXPECT_EQ((*got)[i].form, c.want[i].first == "Fm") << c.name;
        }
    }
    // The operators are q 0, cm 1, Do 2, Q 3 and Do 4, hence the indices 2 and 4 below. A Form has
    // no samples, so its width stays 0, and with no clip set the clip rectangle is the whole 200
    // by 200 page.
    Document doc = open_pdf(image_page("q 50 0 0 40 10 20 cm /Im Do Q /Fm Do").build());
    auto got = page_images(doc, 0);
    ASSERT_TRUE(got && got->size() == 2);
    EXPECT_EQ((*got)[0].width, 2u);
    EXPECT_EQ((*got)[0].height, 2u);
    EXPECT_EQ((*got)[0].op_index, 2u);
    EXPECT_EQ((*got)[0].reference, (ObjRef{5, 0}));
    EXPECT_EQ((*got)[1].width, 0u);
    EXPECT_EQ((*got)[1].op_index, 4u);
    EXPECT_EQ((*got)[1].clip_rect, (Rect{0, 0, 200, 200}));
}

// A Form whose box or matrix can't be used is left out without failing the page: the image drawn
// after it must still be listed, as the last entry either way.
TEST(PageImages, FormsWithBadBoxesOrMatricesAreNotListed) {
    struct Case {
        const char* name;
        std::string form_dict;
        bool listed;
    };
    // Box elements must be direct numbers with the lower corner first. "10 0 0 10" is not put in
    // order, and a reference is refused even though it leads to a number. A missing matrix is
    // accepted, while one with five numbers is not.
    const std::vector<Case> cases = {
        {"three numbers", "/Type /XObject /Subtype /Form /BBox [0 0 10]", false},
        {"indirect element", "/Type /XObject /Subtype /Form /BBox [0 0 10 9 0 R]", false},
        {"swapped corners", "/Type /XObject /Subtype /Form /BBox [10 0 0 10]", false},
        {"five-number matrix", "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 0]", false},
        {"no matrix", "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", true},
        {"PostScript subtype", "/Type /XObject /Subtype /PS /BBox [0 0 10 10]", false},
    };
    for (const auto& c : cases) {
        auto pdf = image_page("/Fm Do /Im Do");
        // Object 9 holds a plain 10, so the box with the indirect element would be a good one if
        // references were followed. The case thus tests the reference itself and not a missing
        // object.
        pdf.object(9, "10").stream(6, c.form_dict, "0 0 1 1 re f");
        Document doc = open_pdf(pdf.build());
        auto got = page_images(doc, 0);
        ASSERT_TRUE(got.has_value()) << c.name;
        ASSERT_EQ(got->size(), c.listed ? 2u : 1u) << c.name;
        EXPECT_EQ(got->back().name, "Im") << c.name;
    }
}

// The three drawings sit in their own q and Q, so no clip carries over to the next. The first is
// cut to the clip at 10 to 30, the second has a clip at 300 on a page 200 wide, and the third
// starts at x 250 with no clip at all.
TEST(PageImages, ClipsNarrowTheVisibleRectangle) {
    Document doc = open_pdf(
        image_page("q 10 10 20 20 re W n 100 0 0 100 0 0 cm /Im Do Q q 300 300 5 5 re W n /Im Do Q "
                   "q 500 0 0 500 250 0 cm /Im2 Do Q")
            .build());
    auto got = page_images(doc, 0);
    ASSERT_TRUE(got && got->size() == 3);
    EXPECT_EQ((*got)[0].visible_rect, (Rect{10, 10, 30, 30}));
    EXPECT_EQ((*got)[0].clips.size(), 1u);
    EXPECT_EQ((*got)[0].frame_rect(), (Rect{10, 10, 30, 30}));
    EXPECT_FALSE((*got)[1].visible_rect.has_value());  // a clip that misses the page
    // A clip that leaves nothing is kept as a rectangle of zeros. The missing visible rectangle is
    // what says that nothing shows.
    EXPECT_EQ((*got)[1].clip_rect, (Rect{0, 0, 0, 0}));
    EXPECT_FALSE((*got)[2].visible_rect.has_value());  // drawn off the crop box
    EXPECT_TRUE((*got)[2].clips.empty());
}

// Each path-painting operator turns a pending W or W* into a clip; look-alike
// operators (a longer name, another case) leave it pending, so no clip
// reaches the image; every path operator adds its points.
TEST(PageImages, EachOperatorOfThePathAndClipTracker) {
    struct Case {
        std::string path;
        std::string op;
        std::size_t clips;
        bool even_odd;
        Rect visible;
    };
    // The clip expected from "10 10 20 20 re", whose last two operands are a width and a height
    // and not a corner.
    const Rect box{10, 10, 30, 30};
    // This is the image's own rectangle, 100 by 100, and not the page's box, which is larger: it
    // is what stays visible when no clip takes hold.
    const Rect page{0, 0, 100, 100};
    std::vector<Case> cases;
    for (const char* paint : {"B", "B*", "b", "b*", "f", "F", "f*", "n", "S", "s"})
        cases.push_back({"10 10 20 20 re W", paint, 1, false, box});
    cases.push_back({"10 10 20 20 re W*", "n", 1, true, box});
    // Here "sh" is a real operator, but it paints a shading and not the current path, so it must
    // not end the path or use up the pending clip.
    for (const char* other : {"nn", "Sx", "f**", "BX", "N", "sh"})
        cases.push_back({"10 10 20 20 re W", other, 0, false, page});
    cases.push_back({"10 10 m 30 10 l 30 30 l 10 30 l h W", "n", 1, false, box});
    // The clip's rectangle spans the control points, not the curve. This curve runs from (10, 10)
    // to (10, 30) and bulges only to x 25, yet the expected right edge is 30, that of its control
    // points.
    cases.push_back({"10 10 m 30 10 30 30 10 30 c W", "n", 1, false, box});
    cases.push_back({"10 10 m 30 10 30 30 v W", "n", 1, false, box});
    cases.push_back({"10 10 m 30 10 30 30 y W", "n", 1, false, box});
    // Points are placed by the matrix in force when they are added: 5 and 15 doubled give 10 and
    // 30. Q restores the matrix but leaves the path alone, so the W after it clips to the same box
    // as the other cases.
    cases.push_back({"q 2 0 0 2 0 0 cm 5 5 10 10 re Q W", "n", 1, false, box});  // the path keeps its points
    for (const auto& c : cases) {
        // The image's cm comes after the clip, so it scales the image and must not move clip
        // points already placed.
        const std::string content = "q " + c.path + " " + c.op + " 100 0 0 100 0 0 cm /Im Do Q";
        Document doc = open_pdf(image_page(content).build());
        auto got = page_images(doc, 0);
        ASSERT_TRUE(got && got->size() == 1) << content;
        const PageImage& image = got->front();
        ASSERT_EQ(image.clips.size(), c.clips) << content;
        if (c.clips == 1) {
            EXPECT_EQ(image.clips[0].even_odd, c.even_odd) << content;
        }
        EXPECT_EQ(image.visible_rect, c.visible) << content;
    }
}

// The marker waits for the next clip and lets a colour operator pass, but a painted path uses it
// up. In the fill case the later clip at 0 to 6 is therefore an ordinary one.
TEST(PageImages, CropMarkerTagsTheNextClipOnly) {
    struct Case {
        const char* name;
        std::string content;
        bool editor_crop;
    };
    const std::vector<Case> cases = {
        {"marker, re, W, n", "q /DovelImageCrop MP 0 0 5 5 re W n /Im Do Q", true},
        {"colour between", "q /DovelImageCrop MP 1 g 0 0 5 5 re W n /Im Do Q", true},
        {"a fill clears it", "q /DovelImageCrop MP 0 0 5 5 re f 0 0 6 6 re W n /Im Do Q", false},
        {"no marker", "q 0 0 5 5 re W n /Im Do Q", false},
    };
    for (const auto& c : cases) {
        Document doc = open_pdf(image_page(c.content).build());
        auto got = page_images(doc, 0);
        ASSERT_TRUE(got && got->size() == 1) << c.name;
        EXPECT_EQ(got->front().has_editor_crop(), c.editor_crop) << c.name;
    }
}

// Each limit is tried at the last value allowed and just beyond it, so a change of a bound or of
// its comparison shows up here.
TEST(PageImages, TrackerLimitsRefuseBeforeTheNextOperator) {
    EXPECT_EQ(listing_error("10000000000000 0 0 1 0 0 cm /Im Do"), kInvalidCoordinates);
    // A coordinate of 1e12 is still accepted, while the 1e13 above is refused. Path points are
    // held to the same bound as matrices, as the next check shows.
    EXPECT_EQ(listing_error("1000000000000 0 0 1 0 0 cm /Im Do"), "");
    EXPECT_EQ(listing_error("0 0 m 10000000000000 0 l"), kInvalidCoordinates);
    std::string path = "0 0 m";
    // The opening m counts as an element too, so 16,384 lines make one more than the limit, and
    // the 16,383 lines below reach it exactly.
    for (int i = 0; i < 16384; ++i) path += " 1 1 l";  // 16,385 elements
    EXPECT_EQ(listing_error(path + " n"), kComplexity);
    std::string within = "0 0 m";
    for (int i = 0; i < 16383; ++i) within += " 1 1 l";
    EXPECT_EQ(listing_error(within + " n"), "");
    std::string nested;
    for (int i = 0; i < 4097; ++i) nested += "q ";
    EXPECT_EQ(listing_error(nested + "Q"), kComplexity);
    // Dropping the first two characters takes away one "q ", which leaves 4,096 open levels, the
    // deepest nesting accepted.
    EXPECT_EQ(listing_error(nested.substr(2) + "Q"), "");
    // The clips are all the same rectangle and narrow nothing after the first, yet each one
    // counts. 257 are refused, and cutting the first 19 characters, one whole clip, leaves the 256
    // that pass.
    std::string clips;
    for (int i = 0; i < 257; ++i) clips += "0 0 100 100 re W n ";
    EXPECT_EQ(listing_error(clips + "/Im Do"), kComplexity);
    EXPECT_EQ(listing_error(clips.substr(19) + "/Im Do"), "");
}

TEST(PageImages, ListingStopsAtItsEntryCap) {
    std::string content;
    content.reserve(700100 + 6 * kMaxListed);
    // The loop runs one past the cap on purpose, giving 100,001 drawings. Each is 7 bytes long
    // with its newline, so the resize below removes exactly the last one and lands on the cap.
    for (std::size_t i = 0; i <= kMaxListed; ++i) content += "/Im Do\n";
    EXPECT_EQ(listing_error(content), "the page draws more than 100000 images");
    content.resize(content.size() - 7);
    EXPECT_EQ(listing_error(content), "");
}

// Page indices count from 0 but messages count from 1, so index 1 of a one-page file is reported
// as page 2.
TEST(PageImages, MissingPageAndMissingResources) {
    Document doc = open_pdf(image_page("/Im Do").build());
    auto past = page_images(doc, 1);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(), "page 2 does not exist");
    // This page has no resources, so no name could lead to an image. The oversized matrix is there
    // to be noticed: an empty listing instead of its error would mean the content had been passed
    // over.
    Document bare = open_pdf(dovel_edit::testing::page_with("4 0 R").stream(4, "", "10000000000000 0 0 1 0 0 cm /Im Do").build());
    auto walked = page_images(bare, 0);
    ASSERT_FALSE(walked.has_value());  // the content is still walked
    EXPECT_EQ(walked.error().message(), kInvalidCoordinates);
}

// Both images need more than a test against their bounding boxes. The first is a 40-unit square
// turned by 45 degrees about (50, 0), which makes a diamond with corners near (50, 0), (78, 28),
// (50, 57) and (22, 28). The point (25, 3) is in its box but beyond its lower left edge.
TEST(PageImage, ContainsFollowsRotationAndEvenOddHoles) {
    Document doc = open_pdf(
        image_page("q 0.7071 0.7071 -0.7071 0.7071 50 0 cm 40 0 0 40 0 0 cm /Im Do Q "
                   "q 100 100 80 80 re 120 120 40 40 re W* n 80 0 0 80 100 100 cm /Im Do Q")
            .build());
    auto got = page_images(doc, 0);
    ASSERT_TRUE(got && got->size() == 2);
    const PageImage& turned = (*got)[0];
    EXPECT_TRUE(turned.contains({50, 20}));
    EXPECT_FALSE(turned.contains({25, 3}));   // inside the box, outside the turned square
    EXPECT_FALSE(turned.contains({NAN, 3}));
    // The clip is two nested squares, 100 to 180 and 120 to 160, drawn in the same direction.
    // Under W* the inner one is a hole, but under W it would be filled, so the point (140, 140)
    // tells the two rules apart.
    const PageImage& holed = (*got)[1];
    EXPECT_TRUE(holed.contains({110, 110}));
    EXPECT_FALSE(holed.contains({140, 140}));  // the hole
}

// A scope is a q and Q pair around the image, given by the indices of its two operators. A pair
// that also paints something else can't serve, which is why the fill case yields neither scope
// although its pair surrounds the image.
TEST(ImageScopes, InnermostIsolatingAndOutermostScopes) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t image;
        std::optional<std::pair<std::size_t, std::size_t>> isolating, outer;
        bool clipped;
    };
    // In the clip case the operators are q 0, re 1, W 2, n 3, q 4, Do 5, Q 6 and Q 7. The inner
    // pair, 4 to 6, leaves out the clip that shapes the image, so the isolating scope is the outer
    // pair, 0 to 7.
    const std::vector<Case> cases = {
        {"two nested pairs", "q q /Im Do Q Q", 2, {{1, 3}}, {{0, 4}}, false},
        {"clip between", "q 0 0 1 1 re W n q /Im Do Q Q", 5, {{0, 7}}, {{0, 7}}, true},
        {"fill after the image", "q /Im Do 0 0 1 1 re f Q", 1, std::nullopt, std::nullopt, false},
        {"no scope", "/Im Do", 0, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto ops = ops_of(c.content);
        // The last argument is the index where damaged content begins; the operator count means
        // there is none.
        auto got = image_scopes(ops, c.image, "moved", ops.size());
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        auto pair = [](const std::optional<ImageScope>& s) {
            return s ? std::optional(std::pair{s->q, s->Q}) : std::nullopt;
        };
        EXPECT_EQ(pair(got->isolating_scope), c.isolating) << c.name;
        EXPECT_EQ(pair(got->outer_scope), c.outer) << c.name;
        EXPECT_EQ(got->clipped, c.clipped) << c.name;
    }
    auto ops = ops_of("q q /Im Do Q Q");
    // The pairs close at 3 and 4, both at or after the damage, so the outer pair can't be relied
    // on. The call still succeeds and merely reports no such scope.
    auto damaged = image_scopes(ops, 2, "moved", 3);  // the damage starts inside both pairs
    ASSERT_TRUE(damaged.has_value());
    EXPECT_FALSE(damaged->outer_scope.has_value());
    auto text = ops_of("BT /Im Do ET");
    // The caller's word for the edit goes into the message. The image is operator 1, between BT
    // and ET; index 9 below lies past the three operators and gives a different error.
    EXPECT_EQ(image_scopes(text, 1, "moved", 3).error().message(), "an image inside a text object cannot be moved");
    EXPECT_EQ(image_scopes(text, 9, "moved", 3).error().message(), kOperationMissing);
    std::string deep;
    for (int i = 0; i < 257; ++i) deep += "q ";
    auto deep_ops = ops_of(deep + "/Im Do");
    EXPECT_EQ(image_scopes(deep_ops, 257, "moved", deep_ops.size()).error().message(),
              "the image graphics state is too deeply nested");
}

// Ranges are half-open: in the first case the marker is operator 1 and n is operator 4, so the
// range is 1 to 5, and 5 is already the image's Do.
TEST(AppCropRanges, OnlyMarkerPathClipAndEnd) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<std::size_t, std::size_t>> want;
    };
    // This search is stricter than the tag seen by `has_editor_crop`. A colour operator between
    // marker and clip still lets the clip be tagged, but here it breaks the sequence and no range
    // is given.
    const std::vector<Case> cases = {
        {"marker re W n", "q /DovelImageCrop MP 0 0 1 1 re W n /Im Do Q", {{1, 5}}},
        {"four-point path", "/DovelImageCrop MP 0 0 m 1 0 l 1 1 l 0 1 l h W* n /Im Do", {{0, 8}}},
        {"no path", "/DovelImageCrop MP W n /Im Do", {}},
        {"colour between", "/DovelImageCrop MP 0 0 1 1 re 1 g W n /Im Do", {}},
        {"fill instead of n", "/DovelImageCrop MP 0 0 1 1 re W f /Im Do", {}},
        {"other marker", "/Other MP 0 0 1 1 re W n /Im Do", {}},
    };
    for (const auto& c : cases) {
        auto ops = ops_of(c.content);
        EXPECT_EQ(app_crop_ranges(ops, 0, ops.size()), c.want) << c.name;
    }
}

TEST(Intersection, NaNEdgesGiveWayAndEmptyOverlapsAreNone) {
    EXPECT_EQ(intersection({0, 0, 10, 10}, {5, 5, 20, 20}), (Rect{5, 5, 10, 10}));
    // The unknown left edge is replaced by the other rectangle's 0, while the other three edges
    // are compared as usual.
    EXPECT_EQ(intersection({0, 0, 10, 10}, {NAN, 5, 20, 20}), (Rect{0, 5, 10, 10}));
    // Rectangles that only touch share no area, so there is no overlap to return. Below, an
    // overlap with an infinite edge is refused as well, even though its two inputs are equal.
    EXPECT_FALSE(intersection({0, 0, 10, 10}, {10, 0, 20, 10}).has_value());
    EXPECT_FALSE(intersection({0, 0, INFINITY, 10}, {0, 0, INFINITY, 10}).has_value());
}

TEST(ReadingImages, EntersFormsAndListsOnlyImages) {
    struct Case {
        const char* name;
        std::string content, form;
        std::vector<Rect> want;
    };
    // The Form's matrix and the page's combine: a 5-unit image in a Form shifted by 10 lies at 10
    // to 15. A Form drawn twice gives its image twice, but one that draws itself is not entered
    // again from within, so that walk ends after one image.
    const std::vector<Case> cases = {
        {"image inside a form", "q 1 0 0 1 10 10 cm /Fm Do Q", "5 0 0 5 0 0 cm /Im Do", {{10, 10, 15, 15}}},
        {"form drawn twice", "/Fm Do q 1 0 0 1 50 0 cm /Fm Do Q", "/Im Do", {{0, 0, 1, 1}, {50, 0, 51, 1}}},
        {"form drawing itself", "/Fm Do", "/Im Do /Fm Do", {{0, 0, 1, 1}}},
    };
    for (const auto& c : cases) {
        auto pdf = image_page(c.content, c.form, "/Resources <</XObject <</Im 5 0 R /Fm 6 0 R>>>>");
        Document doc = open_pdf(pdf.build());
        auto got = reading_images(doc, 0);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        ASSERT_EQ(got->size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].rect, c.want[i]) << c.name << " " << i;
            EXPECT_FALSE((*got)[i].form);
            EXPECT_EQ((*got)[i].reference, (ObjRef{5, 0}));
        }
    }
    // The Form's box clips what it draws: an image outside it shows nothing.
    Document doc = open_pdf(image_page("/Fm Do q 1 0 0 1 50 50 cm /Im Do Q", "1 0 0 1 20 20 cm /Im Do",
                                       "/Resources <</XObject <</Im 5 0 R>>>>")
                                .build());
    // The Form's box ends at 10 and its image starts at 20, so the image is listed with nothing
    // visible. The second image is drawn by the page after the Form and must not inherit that
    // clip.
    auto got = reading_images(doc, 0);
    ASSERT_TRUE(got && got->size() == 2);
    EXPECT_FALSE((*got)[0].visible_rect.has_value());
    EXPECT_TRUE((*got)[1].visible_rect.has_value());
    EXPECT_EQ((*got)[0].op_index, 1u);  // within the Form's content
}

// Read from the page's content read beforehand, the images are those the
// page gives read alone: the Forms the walk enters spend what the first
// reading left of its budget.
TEST(ReadingImages, FromContentReadBeforehand) {
    for (const char* content : {"q 1 0 0 1 10 10 cm /Fm Do Q /Im Do", "/Fm Do q 1 0 0 1 50 0 cm /Fm Do Q"}) {
        auto pdf = image_page(content, "5 0 0 5 0 0 cm /Im Do", "/Resources <</XObject <</Im 5 0 R /Fm 6 0 R>>>>");
        Document doc = open_pdf(pdf.build());
        auto page = dovel_edit::text::lines::page_dict(doc, 0);
        ASSERT_TRUE(page);
        auto alone = reading_images(doc, *page);
        // The listing must not be empty, or the comparisons below would prove nothing and the
        // starved reading could never come out shorter.
        ASSERT_TRUE(alone && !alone->empty()) << content;
        // One budget serves both steps: reading the page's streams draws on it first, and the walk
        // then gets what is left for the Forms.
        auto left = dovel_cos::budget::DecodeBudget::page();
        auto streams = dovel_edit::text::lines::content_streams_within(doc, page->dict, left);
        ASSERT_TRUE(streams);
        const auto joined = dovel_edit::text::lines::joined(*streams);
        const auto parsed = joined.parse();
        auto shared = reading_images(doc, *page, parsed.ops, joined, left);
        ASSERT_TRUE(shared) << content;
        ASSERT_EQ(shared->size(), alone->size()) << content;
        for (std::size_t i = 0; i < alone->size(); ++i) {
            EXPECT_EQ((*shared)[i].rect, (*alone)[i].rect) << content << " " << i;
            EXPECT_EQ((*shared)[i].visible_rect, (*alone)[i].visible_rect) << content << " " << i;
            EXPECT_EQ((*shared)[i].reference, (*alone)[i].reference) << content << " " << i;
            EXPECT_EQ((*shared)[i].op_index, (*alone)[i].op_index) << content << " " << i;
            EXPECT_EQ((*shared)[i].stream_index, (*alone)[i].stream_index) << content << " " << i;
        }
        // A budget with nothing left enters no Form.
        dovel_cos::budget::DecodeBudget spent(0, 0);
        // The page's own operators are already parsed and cost nothing more, so the reading
        // succeeds with fewer images. The first content keeps the image the page draws itself, 1
        // of 2; the second draws through the Form alone and keeps none.
        auto starved = reading_images(doc, *page, parsed.ops, joined, spent);
        ASSERT_TRUE(starved);
        EXPECT_LT(starved->size(), alone->size()) << content;
    }
}

// A width that is not a whole, non-negative number is read as 0, and the image stays listed:
// "100.0" counts as 100, but "100.5" is not rounded.
TEST(ReadingImages, SampleCountsAndDirectEntries) {
    struct Case {
        const char* width;
        std::uint32_t want;
    };
    for (const auto& c : std::vector<Case>{{"100.0", 100}, {"100.5", 0}, {"-5", 0}, {"7", 7}}) {
        auto pdf = image_page("/Im Do");
        pdf.stream(5, std::string("/Type /XObject /Subtype /Image /Height 1 /Width ") + c.width, "x");
        Document doc = open_pdf(pdf.build());
        auto got = reading_images(doc, 0);
        ASSERT_TRUE(got && got->size() == 1) << c.width;
        EXPECT_EQ(got->front().width, c.want) << c.width;
    }
    // Built without the shared fixture so that the resources can name their XObject dictionary by
    // reference. The image stream also lacks a /Type entry, so its /Subtype has to be enough.
    dovel_testing::PdfBuilder direct;
    direct.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 4 0 R /Resources <</XObject 8 0 R>>>>")
        .object(8, "<</Im 5 0 R>>")
        .stream(4, "", "/Im Do")
        .stream(5, "/Subtype /Image /Width 1 /Height 1", "x");
    Document doc = open_pdf(direct.build());
    auto got = reading_images(doc, 0);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 1u);  // the XObject dictionary may itself be a reference
}


// Two answers must agree in every case: whether the resources name an image, and whether walking
// the content finds one. The content draws both A and B, so an image under either name that can be
// used is met by the walk.
TEST(PageImages, ResourcesNamingNoImageListFormsAlone) {
    // The page (object 3, under the tree node 2) draws every name it may
    // hold; `resources` are its own, `inherited` its parent's.
    struct Case {
        const char* name;
        std::string resources, inherited;
        bool names_images;
    };
    // An image counts only if it is a stream with its subtype written directly. Object 9 reaches
    // /Image through a reference and object 10 is a mere dictionary, so neither counts. References
    // to the resources or to the XObject dictionary are followed, and resources may come from the
    // parent node.
    const std::vector<Case> cases = {
        {"no resources", "", "", false},
        {"no XObject", "/Resources <</Font <<>>>>", "", false},
        {"a Form alone", "/Resources <</XObject <</A 6 0 R>>>>", "", false},
        {"an image", "/Resources <</XObject <</A 6 0 R /B 5 0 R>>>>", "", true},
        {"XObject dictionary by reference", "/Resources <</XObject 8 0 R>>", "", true},
        {"subtype by reference", "/Resources <</XObject <</A 9 0 R>>>>", "", false},
        {"missing object", "/Resources <</XObject <</A 99 0 R /B 10 0 R>>>>", "", false},
        {"an image dictionary, not a stream", "/Resources <</XObject <</A 10 0 R>>>>", "", false},
        {"inherited from the tree", "", "/Resources <</XObject <</B 5 0 R>>>>", true},
        {"resources by reference", "/Resources 11 0 R", "", true},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
            .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1 " + c.inherited + ">>")
            .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + c.resources + ">>")
            .stream(4, "", "q 50 0 0 40 10 20 cm /A Do /B Do Q")
            .stream(5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                    std::string("\xff\x00\x00\xff", 4))
            .stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f")
            .object(8, "<</A 6 0 R /B 5 0 R>>")
            .stream(9, "/Type /XObject /Subtype 12 0 R /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                    std::string("\xff\x00\x00\xff", 4))
            .object(10, "<</Type /XObject /Subtype /Image /Width 2 /Height 2>>")
            .object(11, "<</XObject <</B 5 0 R>>>>")
            .object(12, "/Image");
        Document doc = open_pdf(b.build());
        auto page = text::lines::page_dict(doc, 0);
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(resources_name_images(doc, *page), c.names_images) << c.name;
        auto listed = page_images(doc, *page);
        ASSERT_TRUE(listed) << c.name;
        // Forms are left out of the count, since a page that names only a Form still lists that
        // Form as an entry.
        const auto images = std::count_if(listed->begin(), listed->end(), [](const PageImage& i) { return !i.form; });
        EXPECT_EQ(images > 0, c.names_images) << c.name;
        // Listing by page index must find as many entries as listing from the page dictionary,
        // Forms included.
        auto by_index = page_images(doc, 0);
        ASSERT_TRUE(by_index) << c.name;
        EXPECT_EQ(by_index->size(), listed->size()) << c.name;
    }
}

}  // namespace
}  // namespace dovel_edit::images
