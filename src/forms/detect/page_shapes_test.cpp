// The shape stage on drawn content: what each path form gives, matrices,
// deep nesting and the page-level reading of /Contents.
#include "forms/detect/page_shapes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace dovel_forms::detect {
namespace {

// The byte count comes from the string's size, so the content needs no terminator. Every table row
// and nesting test goes through here, without a document or page around the operators.
Shapes shapes_of(const std::string& content) {
    return content_shapes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

// Boxes and rules are both compared in each row, so a shape reported as the wrong kind, or as
// both, fails. Exact equality works because the finite expected coordinates are integers or
// halves: a rectangle from y 20 with height 1 becomes a rule at its middle, 20 + 1/2 = 20.5.
TEST(DetectPageShapes, PathFormsTable) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<Box> boxes;
        std::vector<Rule> rules;
    };
    // Order within a list matters: in "thin re before segments" the rectangle's rule comes first
    // although the line is drawn earlier. The same open outline gives two rules when stroked but a
    // box when filled, since filling closes a subpath implicitly. In the NaN row, x becomes 1e308
    // * 10 - 1e308 * 10, which is infinity minus infinity.
    const std::vector<Case> cases = {
        {"filled re", "10 20 100 15 re f", {{10, 20, 110, 35}}, {}},
        {"thin re is a rule", "10 20 100 1 re f", {}, {{10, 20.5, 110, 20.5}}},
        {"narrow thin re is a box", "10 20 0.5 1 re f", {{10, 20, 10.5, 21}}, {}},
        {"negative sizes", "110 35 -100 -15 re f", {{10, 20, 110, 35}}, {}},
        {"stroked line", "10 20 m 110 20 l S", {}, {{10, 20, 110, 20}}},
        {"line right to left", "110 20 m 10 20 l S", {}, {{10, 20, 110, 20}}},
        {"sloped line", "10 20 m 110 20.5 l S", {}, {}},
        {"short line", "10 20 m 11 20 l S", {}, {}},
        {"outline closed by h", "10 20 m 110 20 l 110 35 l 10 35 l h S", {{10, 20, 110, 35}}, {}},
        {"outline closed by repetition", "10 20 m 110 20 l 110 35 l 10 35 l 10 20 l S",
         {{10, 20, 110, 35}}, {}},
        {"open outline stroked", "10 20 m 110 20 l 110 35 l 10 35 l S", {},
         {{10, 20, 110, 20}, {10, 35, 110, 35}}},
        {"open outline filled", "10 20 m 110 20 l 110 35 l 10 35 l f", {{10, 20, 110, 35}}, {}},
        {"collinear point on an edge", "10 20 m 60 20 l 110 20 l 110 35 l 10 35 l h S",
         {{10, 20, 110, 35}}, {}},
        {"clip dropped by n", "10 20 100 15 re W n", {}, {}},
        {"s closes", "10 20 m 110 20 l 110 35 l 10 35 l s", {{10, 20, 110, 35}}, {}},
        {"curve makes it irregular", "10 20 m 110 20 l 110 35 l 10 35 c h f", {},
         {{10, 20, 110, 20}}},
        {"doubled by a matrix", "2 0 0 2 0 0 cm 10 20 100 15 re f", {{20, 40, 220, 70}}, {}},
        {"box then line in one paint", "10 20 100 15 re 0 0 m 50 0 l S", {{10, 20, 110, 35}},
         {{0, 0, 50, 0}}},
        {"thin re before segments", "0 0 m 50 0 l 10 20 100 1 re S", {},
         {{10, 20.5, 110, 20.5}, {0, 0, 50, 0}}},
        {"saved matrix restored", "q 2 0 0 2 0 0 cm Q 10 20 100 15 re f", {{10, 20, 110, 35}}, {}},
        {"l without current point", "110 20 l 120 20 l S", {}, {}},
        {"unpainted at the end", "10 20 100 15 re", {}, {}},
        {"non-numeric operands", "10 (x) 100 15 re f /A 20 m 110 20 l S", {}, {}},
        {"corners all NaN after the matrix", "1e308 0 -1e308 1 0 0 cm 10 10 5 5 re f", {}, {}},
        {"diagonal four points", "0 0 m 10 10 l 20 0 l 10 -10 l h f", {}, {}},
        {"l after h is irregular", "10 20 m 110 20 l 110 35 l 10 35 l h 10 20 l S", {},
         {{10, 20, 110, 20}, {10, 35, 110, 35}}},
    };
    // The row's name is streamed into both checks, and EXPECT lets the remaining rows run after a
    // mismatch.
    for (const Case& c : cases) {
        Shapes s = shapes_of(c.content);
        EXPECT_EQ(s.boxes, c.boxes) << c.what;
        EXPECT_EQ(s.rules, c.rules) << c.what;
    }
}

TEST(DetectPageShapes, RotatedRectangleGivesItsBoundingBox) {
    // A turn by 45 degrees sends the corners to (0, 0), (7.07, 7.07), (0, 14.14) and (-7.07,
    // 7.07), whose extremes are the expected box. The coefficients are rounded to eight digits,
    // hence the tolerance.
    Shapes s = shapes_of("0.70710678 0.70710678 -0.70710678 0.70710678 0 0 cm 0 0 10 10 re f");
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_NEAR(s.boxes[0][0], -7.0710678, 1e-6);
    EXPECT_NEAR(s.boxes[0][1], 0, 1e-6);
    EXPECT_NEAR(s.boxes[0][2], 7.0710678, 1e-6);
    EXPECT_NEAR(s.boxes[0][3], 14.1421356, 1e-6);
}

TEST(DetectPageShapes, DeepNestingMakesTheMatrixUnknownUntilItComesBack) {
    std::string content;
    // 256 saved on the stack, then 24 more only counted: level 280.
    for (int i = 0; i < 256; ++i) content += "q ";
    content += "3 0 0 3 0 0 cm ";  // current when the 257th q is met
    for (int i = 0; i < 24; ++i) content += "q ";
    content += "5 0 0 5 0 0 cm ";
    for (int i = 0; i < 20; ++i) content += "q ";  // level 300
    for (int i = 0; i < 30; ++i) content += "Q ";  // level 270
    // At level 270 the current matrix was among those only counted, so this rectangle must give
    // nothing; the size check below relies on that.
    content += "0 0 10 10 re f ";
    for (int i = 0; i < 14; ++i) content += "Q ";  // back to 256
    content += "1 1 10 10 re f ";
    Shapes s = shapes_of(content);
    ASSERT_EQ(s.boxes.size(), 1u);
    // Back at level 256 the matrix saved by the 257th q applies again: corners 1 and 11 times 3
    // give 3 and 33. Leaking the inner scale of 5 would not give these numbers.
    EXPECT_EQ(s.boxes[0], (Box{3, 3, 33, 33}));
}

TEST(DetectPageShapes, HostileContentStaysBounded) {
    std::string content;
    for (int i = 0; i < 1'000'000; ++i) content += "q ";
    content += "1e308 0 0 1e308 0 0 cm 0 0 10 10 re f ";
    for (int i = 0; i < 1'000'000; ++i) content += "Q ";
    content += "NaN 0 0 1 0 0 cm 0 0 10 10 re f 1e308 1e308 1e308 1e308 re f ";
    // The span from 1e308 to -1e308 exceeds the range of a double, and the operators after the
    // second S arrive without operands.
    content += "0 0 m 1e308 0 l -1e308 0 l S 0 0 m h S m l c v y re h f";
    Shapes s = shapes_of(content);
    // Three rectangles with operands are painted, so three is the ceiling; which of them survive
    // is left open.
    EXPECT_LE(s.boxes.size(), 3u);
    // Points past 17 make a subpath irregular; it still gives its segments.
    std::string many = "0 0 m";
    for (int i = 1; i <= 20; ++i) many += " " + std::to_string(i * 10) + " 0 l";
    many += " f";
    // The start plus 20 line ends make 21 points, over the limit of 17. Each 10-unit segment must
    // still appear as its own rule, not merged into one of length 200.
    EXPECT_EQ(shapes_of(many).rules.size(), 20u);
}

// Copies the text into a shared byte buffer for the document and answers null when opening fails,
// so callers assert the pointer before dereferencing it.
std::unique_ptr<dovel_cos::document::Document> open_pdf(const std::string& pdf) {
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!doc) return nullptr;
    return std::make_unique<dovel_cos::document::Document>(std::move(*doc));
}

TEST(DetectPageShapes, ReadsThePageContentsAndSkipsBrokenStreams) {
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::minimal("10 20 100 15 re f");
    auto one = open_pdf(b.build());
    ASSERT_TRUE(one);
    EXPECT_EQ(page_shapes(*one, 0).boxes, (std::vector<Box>{{10, 20, 110, 35}}));
    EXPECT_TRUE(page_shapes(*one, 1).boxes.empty());

    // Object 3 is redefined with a /Contents array that starts with a stream that cannot be
    // inflated and ends with a reference to object 9, which this test does not add. The readable
    // streams sit between them, so stopping at the first failure would lose both shapes.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 4 0 R 6 0 R 9 0 R] >>");
    b.stream(5, "/Filter /FlateDecode", "not deflate data");
    b.stream(6, "", "0 0 m 50 0 l S");
    auto two = open_pdf(b.build());
    ASSERT_TRUE(two);
    Shapes s = page_shapes(*two, 0);
    EXPECT_EQ(s.boxes, (std::vector<Box>{{10, 20, 110, 35}}));
    EXPECT_EQ(s.rules, (std::vector<Rule>{{0, 0, 50, 0}}));
}

}  // namespace
}  // namespace dovel_forms::detect
