// page_render, render_preview and the page image resource: their orders of
// checks and messages, the sizes they draw at, the renderer each document
// keeps between calls, and the picture against the page renderer's own.
#include "automation/render_tools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/signature_image.h"
#include <png.h>

#include "automation/mcp.h"
#include "automation/pages.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace render_tools_test {

using nlohmann::json;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Pages of 612 × 792 points with a red square, a 200 × 300 point page, and a
// page whose Separation colour has no tint transform (painted in a fallback
// colour).
Bytes sample() {
    // The square spans 72 to 216 points from the left and bottom edges. At 72 dpi on a 792 point
    // page that is rows 576 to 720 from the top, which is why the tests below probe row 700. On
    // the 200 point wide page it runs past the right edge and is cut off there.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 20 0 R >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 20 0 R >>");
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 21 0 R "
                 "/Resources << /ColorSpace << /S [/Separation /Spot /DeviceRGB] >> >> >>");
    b.stream(20, "", "1 0 0 rg 72 72 144 144 re f");
    b.stream(21, "", "/S cs 0.5 scn 72 72 144 144 re f");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Gives 0 after a recorded failure, so the test goes on to its own checks. The first document
// opened in a fresh Automation gets id 1, which the cases below write out as a plain number.
DocId open(Automation& a) {
    auto id = a.session().open("a.pdf", std::nullopt, sample(), std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Success reads as "ok", so a case that expected an error and got a result fails with a readable
// difference.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Returns a reference into r, so r has to outlive its use: callers keep the Output in a variable
// or use the image within the same full expression. Without an image up front, the failure is
// recorded and the static empty Image keeps the reference valid.
const Image& image_of(const Output& r) {
    static const Image none;
    if (!r || r->empty() || !std::holds_alternative<Image>(r->front())) {
        ADD_FAILURE() << "no image: " << err_of(r);
        return none;
    }
    return std::get<Image>(r->front());
}

// Straight RGBA bytes of a PNG.
std::vector<std::uint8_t> decoded(const Image& image, std::uint32_t& w, std::uint32_t& h) {
    // The version has to be set before libpng reads the header, and the format before
    // PNG_IMAGE_SIZE, which works from it. A row stride of 0 means rows packed without gaps, so
    // pixel (x, y) starts at (y * w + x) * 4. On failure the result is empty and w and h keep
    // their old values.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!image.png || !png_image_begin_read_from_memory(&img, image.png->data(), image.png->size())) return {};
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
    w = img.width, h = img.height;
    return out;
}

TEST(PageRender, ArgumentsAreCheckedInOrder) {
    Automation a;
    const DocId id = open(a);
    ASSERT_EQ(id, 1u);
    struct Case {
        json args;
        std::string error;
    };
    // Rows with two faults fix the order of the checks: document 9 with page 0 names the document,
    // page 0 with dpi 0 names the page, and dpi 0 with hide_text_block 0 names the dpi. Giving
    // both hide options is refused before their ranges are checked, as 0 with -2 shows. The last
    // two rows fail on what page 1 holds: no paragraphs and no added text.
    const Case cases[] = {
        {{{"doc", 9}, {"page", 0}, {"dpi", 0}}, "no open document with id 9 (see doc_list)"},
        {{{"doc", 1}, {"page", 0}, {"dpi", 0}}, "page 0 is out of range: the document has 3 pages"},
        {{{"doc", 1}, {"page", -1}}, "page -1 is out of range: the document has 3 pages"},
        {{{"doc", 1}, {"page", 4}}, "page 4 is out of range: the document has 3 pages"},
        {{{"doc", 1}, {"page", "2"}}, "page must be an integer"},
        {{{"doc", 1}, {"page", 1}, {"dpi", "96"}}, "dpi must be a number"},
        {{{"doc", 1}, {"page", 1}, {"dpi", 0.5}}, "dpi must be between 1 and 600"},
        {{{"doc", 1}, {"page", 1}, {"dpi", 600.5}}, "dpi must be between 1 and 600"},
        {{{"doc", 1}, {"page", 1}, {"dpi", 0}}, "dpi must be between 1 and 600"},
        {{{"doc", 1}, {"page", 1}, {"dpi", 0}, {"hide_text_block", 0}}, "dpi must be between 1 and 600"},
        {{{"doc", 1}, {"page", 1}, {"hide_text_block", 1.5}}, "hide_text_block must be an integer"},
        {{{"doc", 1}, {"page", 1}, {"hide_added_text", "1"}}, "hide_added_text must be an integer"},
        {{{"doc", 1}, {"page", 1}, {"hide_text_block", 1}, {"hide_added_text", 1}},
         "choose only one of hide_text_block and hide_added_text"},
        {{{"doc", 1}, {"page", 1}, {"hide_text_block", 0}, {"hide_added_text", -2}},
         "choose only one of hide_text_block and hide_added_text"},
        {{{"doc", 1}, {"page", 1}, {"hide_text_block", 0}},
         "hide_text_block must be a positive paragraph index from text_paragraphs"},
        {{{"doc", 1}, {"page", 1}, {"hide_added_text", 0}},
         "hide_added_text must be a positive added text index from object_list"},
        {{{"doc", 1}, {"page", 1}, {"hide_text_block", 2}}, "paragraph 2 is out of range: page 1 has 0 paragraphs"},
        {{{"doc", 1}, {"page", 1}, {"hide_added_text", 1}}, "the selected added item is not text"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of(a.call("page_render", c.args)), c.error) << c.args.dump();
}

TEST(PageRender, SizesFollowTheResolution) {
    Automation a;
    open(a);
    struct Case {
        json args;
        std::uint32_t width, height;
    };
    // Sides are points * dpi / 72, rounded up: at 1 dpi 612 points are 8.5 pixels and give 9, and
    // at 72.5 dpi 200 points are 201.4 and give 202. Without a dpi, or with null, 96 applies: 612
    // * 96 / 72 = 816.
    const Case cases[] = {
        {{{"doc", 1}, {"page", 1}}, 816, 1056},
        {{{"doc", 1}, {"page", 1}, {"dpi", nullptr}}, 816, 1056},
        {{{"doc", 1}, {"page", 1}, {"dpi", 150}}, 1275, 1650},
        {{{"doc", 1}, {"page", 1}, {"dpi", 1}}, 9, 11},
        {{{"doc", 1}, {"page", 2}, {"dpi", 600}}, 1667, 2500},
        {{{"doc", 1}, {"page", 2}, {"dpi", 72.5}}, 202, 303},
    };
    for (const auto& c : cases) {
        const auto r = a.call("page_render", c.args);
        const Image& image = image_of(r);
        EXPECT_EQ(image.width, c.width) << c.args.dump();
        EXPECT_EQ(image.height, c.height) << c.args.dump();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 1u) << "a page drawn in full has no warnings";
        std::uint32_t w = 0, h = 0;
        EXPECT_FALSE(decoded(image, w, h).empty());
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// A page too large for the pixels asked for is drawn smaller, and its
// warnings say so with the resolution it was drawn at.
TEST(PageRender, APictureDrawnSmallerThanAskedSaysSo) {
    Automation a;
    auto pdf = dovel_testing::PdfBuilder::minimal();
    // 14400 points are 200 inches. At 600 dpi a side would be 120000 pixels; at the 40 dpi named
    // in the warning it is 8000. Asking for exactly 40 dpi is met in full, so the second case
    // expects no warning at all.
    pdf.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R>>");
    const std::string text = pdf.build();
    auto id = a.session().open("big.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), std::nullopt);
    ASSERT_TRUE(id);
    const struct {
        double dpi;
        std::optional<std::string> warning;
    } cases[] = {
        {600, "the page was drawn at 40 dpi, the most it can be drawn at, instead of the 600 dpi asked for"},
        {40, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = a.call("page_render", {{"doc", *id}, {"page", 1}, {"dpi", c.dpi}});
        ASSERT_TRUE(r) << r.error().message();
        std::vector<std::string> warnings;
        for (const Content& item : *r) {
            if (const auto* j = std::get_if<json>(&item)) {
                for (const auto& w : (*j)["warnings"]) warnings.push_back(w.get<std::string>());
            }
        }
        const bool said = c.warning && std::find(warnings.begin(), warnings.end(), *c.warning) != warnings.end();
        EXPECT_EQ(said, c.warning.has_value()) << c.dpi;
        if (!c.warning) EXPECT_TRUE(warnings.empty()) << c.dpi;
    }
}

TEST(PageRender, OneRendererPerDocumentUntilItsDisplayBytesChange) {
    Automation a;
    const DocId id = open(a);
    const json args = {{"doc", 1}, {"page", 1}};
    const auto first = a.call("page_render", args);
    auto r = a.renderer(id);
    ASSERT_TRUE(r);
    const auto* parsed = (*r)->shared_document().get();
    const auto again = a.call("page_render", args);
    EXPECT_EQ(*image_of(first).png, *image_of(again).png);
    EXPECT_EQ((*a.renderer(id))->shared_document().get(), parsed) << "the same bytes are parsed once";
    // A rotated page is new display bytes: a new renderer draws it turned.
    ASSERT_TRUE(a.call("page_rotate", {{"doc", 1}, {"pages", json::array({1})}, {"degrees", 90}}));
    const auto turned = a.call("page_render", args);
    EXPECT_NE((*a.renderer(id))->shared_document().get(), parsed);
    // At the default 96 dpi the upright page is 816 × 1056; the quarter turn swaps the sides.
    EXPECT_EQ(image_of(turned).width, 1056u);
    EXPECT_EQ(image_of(turned).height, 816u);
    // Dropped or closed, the entry goes.
    a.drop_renderer(id);
    // Dropping the renderer leaves the document open, so the next request gets a usable one again.
    // Closing the document is what makes the request fail, as checked below.
    const auto* rebuilt = (*a.renderer(id))->shared_document().get();
    EXPECT_NE(rebuilt, nullptr);
    ASSERT_TRUE(a.call("doc_close", {{"doc", 1}, {"discard_changes", true}}));
    EXPECT_EQ(a.renderer(id).error().message(), "no such document");
}

// A layer switched or reading colours set change what the next picture
// shows, though the display bytes stay the same.
TEST(PageRender, LayerAndReadingColourChangesReachTheNextPicture) {
    dovel_testing::PdfBuilder b;
    // The default configuration /D is empty, and a PDF layer is on unless a configuration turns it
    // off, so the square shows at first.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Properties << /A 5 0 R >> >> >>");
    // /OC /A ties the square to a layer by way of the page's /Properties, where /A is object 5,
    // the group whose name, Alpha, is given to layer_set.
    b.stream(4, "", "/OC /A BDC 1 0 0 rg 72 72 144 144 re f EMC");
    b.object(5, "<< /Type /OCG /Name (Alpha) >>");
    const std::string text = b.build();
    Automation a;
    const auto id =
        a.session().open("l.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                         std::nullopt);
    ASSERT_TRUE(id);
    // Draws the page anew on each call, so a change made between two calls can show. At 72 dpi a
    // pixel is a point: (100, 700) is 92 points above the bottom edge, inside the square. A
    // picture that is missing or of the wrong size gives -1 in each channel, which no real pixel
    // equals.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        std::uint32_t w = 0, h = 0;
        const auto rgba = decoded(image_of(a.call("page_render", {{"doc", *id}, {"page", 1}, {"dpi", 72}})), w, h);
        return rgba.size() == std::size_t(w) * h * 4 ? std::array<int, 3>{rgba[(y * w + x) * 4], rgba[(y * w + x) * 4 + 1], rgba[(y * w + x) * 4 + 2]}
                                                    : std::array<int, 3>{-1, -1, -1};
    };
    EXPECT_EQ(pixel(100, 700), (std::array<int, 3>{255, 0, 0}));
    ASSERT_TRUE(a.call("layer_set", {{"doc", *id}, {"layer", "Alpha"}, {"visible", false}}));
    EXPECT_EQ(pixel(100, 700), (std::array<int, 3>{255, 255, 255})) << "the hidden layer is not drawn";
    ASSERT_TRUE(a.call("view_reading_colors", {{"doc", *id}, {"mode", "white-on-black"}}));
    EXPECT_EQ(pixel(10, 10), (std::array<int, 3>{0, 0, 0})) << "the background in the reading colour";
}

TEST(PageRender, PixelsAreThePageRenderersAndWarningsFollowTheImage) {
    Automation a;
    const DocId id = open(a);
    const auto r = a.call("page_render", {{"doc", 1}, {"page", 1}, {"dpi", 72}});
    std::uint32_t w = 0, h = 0;
    const auto rgba = decoded(image_of(r), w, h);
    // A second renderer over the same display bytes gives the reference picture. Scale 1 is one
    // pixel per point, the same as 72 dpi, and the request keeps its default page, which has to be
    // the first one for the comparison to hold.
    dovel_render::raster::PageRenderer own(a.session().get(id)->display_bytes, {});
    dovel_render::raster::RenderRequest q;
    q.scale = 1;
    const auto page = own.render(q);
    ASSERT_FALSE(page.error);
    ASSERT_EQ(w, page.width);
    ASSERT_EQ(h, page.height);
    // Every pixel is opaque, so the straight bytes are the premultiplied ones.
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), page.pixels.bytes().begin(), page.pixels.bytes().end()));
    // Rows are packed RGBA, so pixel (100, 700) starts at byte (700 * 612 + 100) * 4 = 1714000,
    // red first and green after it.
    EXPECT_EQ(rgba[(700 * w + 100) * 4], 255);  // inside the red square
    EXPECT_EQ(rgba[(700 * w + 100) * 4 + 1], 0);

    const auto warned = a.call("page_render", {{"doc", 1}, {"page", 3}});
    ASSERT_TRUE(warned);
    ASSERT_EQ(warned->size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Image>(warned->front()));
    EXPECT_EQ(std::get<json>(warned->back()),
              json({{"page", 3},
                    {"warnings", {"a colour that could not be computed was painted in a fallback colour"}}}));

    // Sentences in the order of the codes; the encoder's refusal in its words.
    auto both = page;
    // The codes are put into a copy of the raster by hand, to have two at once. The index 4 passed
    // below counts from zero and is reported as page 5, although the sample has three pages: the
    // content is made from the raster alone.
    both.warnings = {dovel_render::raster::RenderWarning::ColorFallback,
                     dovel_render::raster::RenderWarning::ContentSkipped};
    const auto listed = pages::rendered_content(both, 4);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(std::get<json>(listed->back()),
              json({{"page", 5},
                    {"warnings",
                     {"a colour that could not be computed was painted in a fallback colour",
                      "content past the page's safety budget, or a picture whose JBIG2 mask is past a decoder "
                      "limit, was skipped"}}}));
    // With no width there is nothing to encode, and the whole result becomes an error even though
    // there are warnings to give.
    both.width = 0;
    EXPECT_EQ(err_of(pages::rendered_content(both, 0)), "a 0\u00d7792 raster has no pixels");
}

TEST(PageRender, TheImageResourceGivesTheSameBytes) {
    mcp::McpServer s;
    s.automation().session().open("a.pdf", std::nullopt, sample(), std::nullopt);
    const auto png = [&](const json& args) {
        const auto r = s.automation().call("page_render", args);
        const Image& image = image_of(r);
        return image.png ? mcp::base64(*image.png) : std::string();
    };
    const auto at150 = s.read_resource("dovel://doc/1/page/1/image?dpi=150");
    ASSERT_TRUE(at150);
    EXPECT_EQ((*at150)["blob"], png({{"doc", 1}, {"page", 1}, {"dpi", 150}}));
    EXPECT_EQ((*at150)["mimeType"], "image/png");
    // No dpi in the address means 96, the same default as the tool's.
    const auto at96 = s.read_resource("dovel://doc/1/page/2/image");
    ASSERT_TRUE(at96);
    EXPECT_EQ((*at96)["blob"], png({{"doc", 1}, {"page", 2}, {"dpi", 96}}));
    EXPECT_NE((*at96)["blob"], (*at150)["blob"]);
}

TEST(RenderPreview, DocumentPageAndBound) {
    Automation a;
    // The tool picks the document itself only when exactly one is open. Here there is none; at the
    // end of the test a second one is opened, and the same message comes back.
    EXPECT_EQ(err_of(a.call("render_preview", {{"max_side", 396}})),
              "give doc from doc_list (a single open document is selected automatically)");
    open(a);
    // The longer side is 792 points, so a bound of 396 gives a scale of 0.5 and 612 becomes 306.
    const auto half = a.call("render_preview", {{"max_side", 396}});
    EXPECT_EQ(image_of(half).width, 306u);
    EXPECT_EQ(image_of(half).height, 396u);
    // Never enlarged: the default bound keeps 1 pixel per point.
    const auto whole = a.call("render_preview", json::object());
    EXPECT_EQ(image_of(whole).width, 612u);
    EXPECT_EQ(image_of(whole).height, 792u);
    // Even the largest bound allowed leaves the 200 × 300 point page at one pixel per point.
    const auto small = a.call("render_preview", {{"doc", 1}, {"page", 2}, {"max_side", 4096}});
    EXPECT_EQ(image_of(small).width, 200u);
    struct Case {
        json args;
        std::string error;
    };
    // A whole number written as 2.0 is still refused as not an integer. Page 9 with max_side 0
    // names max_side, so the bound is checked before the page is looked up. The page messages
    // differ from those of page_render.
    const Case cases[] = {
        {{{"doc", 2.0}}, "doc must be an integer"},
        {{{"doc", 7}}, "no open document with id 7 (see doc_list)"},
        {{{"page", "1"}}, "page must be an integer"},
        {{{"max_side", 0}}, "max_side must be between 1 and 4096"},
        {{{"max_side", 4097}}, "max_side must be between 1 and 4096"},
        {{{"max_side", 10.5}}, "max_side must be an integer"},
        {{{"page", 9}, {"max_side", 0}}, "max_side must be between 1 and 4096"},
        {{{"page", 0}}, "page must be at least 1"},
        {{{"page", 4}}, "page is out of range"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of(a.call("render_preview", c.args)), c.error) << c.args.dump();
    const auto warned = a.call("render_preview", {{"page", 3}, {"max_side", 100}});
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->size(), 2u);
    open(a);
    EXPECT_EQ(err_of(a.call("render_preview", json::object())),
              "give doc from doc_list (a single open document is selected automatically)");
}

}  // namespace render_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace render_preview_test {

using nlohmann::json;

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Whether the PNG's pixels between rows y0 and y1 hold anything dark.
bool dark_rows(const Image& image, std::uint32_t y0, std::uint32_t y1) {
    // Rows y0 up to but not including y1 are scanned, with y1 cut to the picture's height. The red
    // byte alone decides, which is enough for black text on white paper. A PNG that cannot be
    // decoded is recorded as a failure, since the false returned would by itself satisfy a check
    // for an empty band.
    const auto decoded = dovel_engine::signature_image::SignatureImage::from_bytes(*image.png);
    EXPECT_TRUE(decoded);
    if (!decoded) return false;
    for (std::uint32_t y = y0; y < std::min(y1, decoded->height); ++y)
        for (std::uint32_t x = 0; x < decoded->width; ++x)
            if ((*decoded->rgba)[(std::size_t(y) * decoded->width + x) * 4] < 128) return true;
    return false;
}

TEST(PageRender, EditorBackgroundsLeaveOutOneParagraphOrBox) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    // Baselines at 150 and 60 points on a page 200 points high fall on rows 50 and 140 at 72 dpi.
    // The bands checked below, 0 to 70 and 110 to 160, each hold one line of text with room for
    // its ascenders and descenders.
    b.stream(4, "", "BT /F1 18 Tf 20 150 Td (First paragraph) Tj ET BT /F1 18 Tf 20 60 Td (Second one) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string text = b.build();
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), std::nullopt);
    ASSERT_TRUE(id);
    auto hidden = a.call("page_render", {{"doc", *id}, {"page", 1}, {"dpi", 72}, {"hide_text_block", 1}});
    ASSERT_TRUE(hidden) << err_of(hidden);
    const auto& image = std::get<Image>(hidden->front());
    EXPECT_EQ(image.width, 300u);
    EXPECT_FALSE(dark_rows(image, 0, 70));   // the first paragraph is gone
    EXPECT_TRUE(dark_rows(image, 110, 160));  // the second is drawn
    EXPECT_EQ(err_of(a.call("page_render", {{"doc", *id}, {"page", 1}, {"hide_text_block", 9}})),
              "paragraph 9 is out of range: page 1 has 2 paragraphs");
    // Leaving a paragraph out affects the picture alone: there is no step to undo, so the document
    // was not edited.
    EXPECT_FALSE(a.session().undo(*id));
}

}  // namespace render_preview_test
}  // namespace dovel_automation
