// Printer copies over documents built in memory: which steps change the
// bytes, the already-grey mark, the flattened pages' tiles, content and
// placement, the tiled copy and the number form of placements.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "cos/file_id.h"
#include "cos/writer.h"
#include "engine/spooler.h"
#include "print/imposition.h"
#include "model/pages.h"
#include "render/raster.h"
#include "testing/pdf_builder.h"
#include "trelk/print/job.h"

namespace dovel_engine::spooler_test {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_testing::PdfBuilder;
using namespace dovel_engine::spooler;
using Cos = dovel_cos::document::Document;

std::vector<std::uint8_t> bytes_of(const PdfBuilder& b) { return dovel_testing::to_bytes(b.build()); }
Shared shared(std::vector<std::uint8_t> v) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(v)); }

// One page drawing `content` with a half-opacity state /G, the page's extra
// entries `page_extra`, an annotation (object 5) and a transparency group.
PdfBuilder one_page(std::string_view content, std::string_view page_extra = "/MediaBox [0 0 612 792]") {
    // The /Pages node holds no inheritable entries, so a `page_extra` given in place of the
    // default has to bring its own /MediaBox.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R {} /Resources << /ExtGState << /G << /ca 0.5 >> >> >> "
                            "/Contents 4 0 R /Annots [5 0 R] /Group << /S /Transparency /CS /DeviceRGB >> >>",
                            page_extra));
    b.stream(4, "", content);
    b.object(5, "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /F 4 /C [0 0 1] >>");
    return b;
}

Cos open(const Owned& bytes) {
    auto doc = Cos::open(shared(bytes));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// Gives the decoded stream behind a direct value or a reference. A value that is no stream, or one
// that fails to decode, gives an empty string, so a comparison with expected content fails instead
// of crashing.
std::string text_of(const Cos& doc, const Object& value) {
    auto resolved = doc.resolve(value);
    const auto* stream = resolved->as_stream();
    if (!stream) return {};
    auto decoded = stream->decoded();
    if (!decoded) return {};
    return std::string(decoded->begin(), decoded->end());
}

// The trailer's /ID bytes as written.
std::string id_of(const Owned& bytes) {
    const std::string s(bytes.begin(), bytes.end());
    // Searches from the end to find the last /ID in the file, and stops before the closing
    // bracket. The text serves as a failure message.
    const auto at = s.rfind("/ID");
    if (at == std::string::npos) return {};
    return s.substr(at, s.find(']', at) - at);
}

dovel_render::raster::RenderedPage draw(const Owned& bytes, float scale) {
    // Uses the default configuration, not the print mode `flattened` renders with, and leaves page
    // and window at their defaults.
    dovel_render::raster::PageRenderer renderer(shared(bytes), {});
    dovel_render::raster::RenderRequest request;
    request.scale = scale;
    return renderer.render(request);
}

TEST(Spooler, MatrixWritesEachNumberInItsShortestForm) {
    struct Case {
        std::array<double, 6> m;
        std::string_view text;
    };
    // The cases cover negative zero written as 0, a small number written without an exponent,
    // which PDF syntax lacks, a sixteen-digit value that must come through unrounded, and NaN and
    // infinity written as 0.
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0}, "1 0 0 1 0 0"},
        {{0.5, -0.0, 0, 2.25, -10, 1e-7}, "0.5 0 0 2.25 -10 0.0000001"},
        {{480.0000190734865, 0, 0, 312, 0.1, 123456.75}, "480.0000190734865 0 0 312 0.1 123456.75"},
        {{std::nan(""), std::numeric_limits<double>::infinity(), 3, 4, 5, 6}, "0 0 3 4 5 6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matrix(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]), c.text);
}

// Besides the table, this checks the point where no usable scale is left: the last page is
// 1,080,000,000 points wide, so the limit of 16,000 pixels a side leaves a scale of about
// 0.000015.
TEST(Spooler, FlatGeometryClampsTheResolutionAndKeepsThePageWithinItsLimits) {
    struct Case {
        double w, h, dpi;
        std::uint32_t width, height;
    };
    // Sides are points x dpi / 72: 612 x 300 / 72 is 2550, and at the 600 limit 5100. For the
    // 14400-point square the scale is the root of 80,000,000 / 14400², about 0.6211, giving 8944.3
    // and so 8945 pixels. For 20000 x 100 it is 16000 / 20000, or 0.8.
    const Case cases[] = {
        {612, 792, 300, 2550, 3300},
        {612, 792, std::nan(""), 2550, 3300},  // not finite: 300
        {612, 792, 0, 612, 792},               // raised to 72
        {612, 792, 1e9, 5100, 6600},           // lowered to 600
        {14400, 14400, 300, 8945, 8945},       // 80,000,000 pixels at most
        {20000, 100, 300, 16000, 80},          // 16,000 on the longer side
        {0.2, 0.3, 72, 1, 1},                  // at least one pixel
    };
    for (const auto& c : cases) {
        const auto g = flat_geometry(c.w, c.h, c.dpi);
        ASSERT_TRUE(g) << c.w;
        EXPECT_EQ(g->width, c.width) << c.w << " " << c.dpi;
        EXPECT_EQ(g->height, c.height) << c.w << " " << c.dpi;
        // Each side is rounded up by less than a pixel, so the product may pass the limit by about
        // the sum of the sides; 2 x 8945 allows for that in the largest case.
        EXPECT_LE(double(g->width) * g->height, 80'000'000.0 + 2 * 8945);
    }
    EXPECT_NEAR(flat_geometry(14400, 14400, 300)->scale, 0.621, 0.001);
    // A page so large that the scale falls below what windows are drawn at.
    EXPECT_FALSE(flat_geometry(14400.0 * 75000, 14400, 300));
}

TEST(Spooler, ColourJobWithoutTransparencyOrLargeImagesKeepsTheBytes) {
    const auto input = bytes_of(PdfBuilder::minimal("1 0 0 rg 0 0 m 100 0 l 100 100 l h f"));
    trelk_print::Job job;
    // Flattening is asked for, but the page has no transparency. Equality byte for byte shows that
    // a step with nothing to do does not save the document again.
    EXPECT_EQ(spooler_copy(input, job, true), input);
    EXPECT_FALSE(job.grey_pages);
}

TEST(Spooler, GreyJobMarksTheJobOnlyWhenTheCopyIsGrey) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> input;
        bool changed, marked;
    };
    const std::string broken = "%PDF-1.7\nthis is not a document\n";
    // One case for each result of `greyed`: no conversion needed, where the bytes stay but the job
    // is marked; a grey copy, where both change; and a failure, where neither does.
    const Case cases[] = {
        {"nothing to convert", bytes_of(PdfBuilder::minimal("0.5 g 0 0 m 100 0 l 100 100 l h f")), false, true},
        {"colour", bytes_of(PdfBuilder::minimal("1 0 0 rg 0 0 m 100 0 l 100 100 l h f")), true, true},
        {"unreadable", std::vector<std::uint8_t>(broken.begin(), broken.end()), false, false},
    };
    for (const auto& c : cases) {
        trelk_print::Job job;
        job.grayscale = true;
        const auto out = spooler_copy(c.input, job, false);
        EXPECT_EQ(out != c.input, c.changed) << c.name;
        EXPECT_EQ(job.grey_pages, c.marked) << c.name;
    }
}

TEST(Spooler, GreyCopyDrawsOnlyGreysAndIsTheSameEachTime) {
    const auto input = bytes_of(PdfBuilder::minimal("0 0 1 rg 0 0 m 100 0 l 100 100 l h f 1 0 0 RG 5 w 0 0 m 90 90 l S"));
    auto first = greyed(shared(input));
    ASSERT_TRUE(std::holds_alternative<Owned>(first));
    const auto& grey = std::get<Owned>(first);
    // Converting the same input twice must agree to the last byte, which a random or time-based
    // /ID would break.
    EXPECT_EQ(std::get<Owned>(greyed(shared(input))), grey);
    // The /ID comes from the print seed and the bytes the copy was made from.
    dovel_cos::writer::Buffer id;
    // Builds the expected /ID independently from the input and the print seed, then serializes it
    // so that it can be looked for as text in the saved file.
    dovel_cos::writer::serialize(dovel_cos::writer::new_file_id(input, dovel_print::kPrintCopySeed), id);
    EXPECT_NE(std::string(grey.begin(), grey.end()).find("/ID " + std::string(id.begin(), id.end())), std::string::npos)
        << id_of(grey);
    const auto page = draw(grey, 0.5f);
    ASSERT_FALSE(page.error);
    // A blank white page would also pass the equal-channel checks, so at least one dark pixel has
    // to prove that the shapes were drawn.
    bool dark = false;
    for (const std::uint32_t px : page.pixels.data) {
        // Red is in the lowest byte of a pixel word, then green, then blue.
        const auto r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
        EXPECT_EQ(r, g);
        EXPECT_EQ(g, b);
        if (r < 128) dark = true;
    }
    EXPECT_TRUE(dark);
    // Null bytes count as a failed step, not as nothing to convert.
    EXPECT_TRUE(std::holds_alternative<GreyFailed>(greyed(nullptr)));
}

TEST(Spooler, LetterPageWithTransparencyBecomesFourTilesInOrder) {
    // /Rotate 0 changes nothing on the page; it is there to show that page entries unrelated to
    // the drawing survive the rewrite.
    const auto input = bytes_of(one_page("/G gs 1 0 0 rg 100 100 300 400 re f", "/MediaBox [0 0 612 792] /Rotate 0"));
    const auto out = flattened(shared(input), 300);
    ASSERT_TRUE(out);
    Cos doc = open(*out);
    const auto pages = dovel_model::pages(doc);
    ASSERT_EQ(pages.size(), 1u);
    auto page = doc.get(pages[0].reference.num, pages[0].reference.generation);
    const Dict& d = *page->as_dict();
    // Annotations and the group go because the picture replaces them, while the box and rotation
    // must stay, as the new content is placed relative to them.
    EXPECT_FALSE(d.contains("Annots"));
    EXPECT_FALSE(d.contains("Group"));
    EXPECT_TRUE(d.contains("MediaBox"));
    EXPECT_TRUE(d.contains("Rotate"));
    const auto* resources = d.get("Resources")->as_dict();
    ASSERT_TRUE(resources);
    // A single entry, /XObject, means the old /ExtGState with its opacity state is gone.
    EXPECT_EQ(resources->size(), 1u);
    const auto* xobjects = resources->get("XObject")->as_dict();
    ASSERT_TRUE(xobjects);
    // At 300 dpi the page is 2550 x 3300 pixels, cut into columns of 2000 and 550 and rows of 2000
    // and 1300. Tiles are numbered along a row first, then down.
    const std::pair<int, int> sizes[] = {{2000, 2000}, {550, 2000}, {2000, 1300}, {550, 1300}};
    ASSERT_EQ(xobjects->size(), 4u);
    for (int n = 0; n < 4; ++n) {
        const Object* ref = xobjects->get(fmt::format("DVFlat{}", n));
        ASSERT_TRUE(ref) << n;
        auto image = doc.resolve(*ref);
        const auto* stream = image->as_stream();
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->dict.int_("Width"), sizes[n].first);
        EXPECT_EQ(stream->dict.int_("Height"), sizes[n].second);
        EXPECT_EQ(stream->dict.name("ColorSpace"), "DeviceRGB");
        EXPECT_EQ(stream->dict.name("Filter"), "FlateDecode");
    }
    const std::string content = text_of(doc, *d.get("Contents"));
    // Rounded to float before widening, as the flattening does. The plain double 300.0 / 72
    // differs in its later digits, and the expected text would then not match.
    const double s = static_cast<float>(300.0 / 72);
    // An unrotated page whose box starts at the origin needs no change of coordinates, hence the
    // identity matrix.
    std::string want = "q 1 0 0 1 0 0 cm\n";
    // Upper left corner of each tile in pixels, counted from the top of the page. The first tile
    // ends 2000 pixels down, about 480 points, so its lower edge is at about 792 - 480 = 312.
    const std::pair<int, int> at[] = {{0, 0}, {2000, 0}, {0, 2000}, {2000, 2000}};
    for (int n = 0; n < 4; ++n)
        want += fmt::format("q {} cm /DVFlat{} Do Q\n",
                            matrix(sizes[n].first / s, 0, 0, sizes[n].second / s, at[n].first / s,
                                   792 - (at[n].second + sizes[n].second) / s),
                            n);
    EXPECT_EQ(content, want + "Q\n");
    // Printing the same document twice gives the same copy, /ID included.
    EXPECT_EQ(*flattened(shared(input), 300), *out);
}

// The flattened page drawn at one pixel a point matches the original.
void expect_same_look(const std::vector<std::uint8_t>& input, const std::string& name) {
    // 72 dpi gives one pixel a point, the scale both versions are drawn at below, so the tiles are
    // hardly resampled and the pixels can be compared one by one.
    const auto out = flattened(shared(input), 72);
    ASSERT_TRUE(out) << name;
    const auto a = draw(input, 1), b = draw(*out, 1);
    ASSERT_FALSE(a.error) << name;
    ASSERT_FALSE(b.error) << name;
    ASSERT_EQ(a.width, b.width) << name;
    ASSERT_EQ(a.height, b.height) << name;
    std::size_t off = 0;
    for (std::size_t i = 0; i < a.pixels.data.size(); ++i) {
        const auto p = a.pixels.data[i], q = b.pixels.data[i];
        // Compares the three colour bytes and leaves out alpha. A pixel counts once however many
        // channels differ, and differences of up to 16 levels are accepted.
        for (int k = 0; k < 24; k += 8)
            if (std::abs(int((p >> k) & 0xFF) - int((q >> k) & 0xFF)) > 16) {
                ++off;
                break;
            }
    }
    // Leaves room for edge pixels but not for a misplaced picture: the cropped page has 320 x 370
    // = 118,400 pixels, so fewer than 1,184 may differ, while the red rectangle alone covers
    // 6,000.
    EXPECT_LT(off, a.pixels.data.size() / 100) << name;
}

TEST(Spooler, FlattenedPagesLandOnTheDisplayedArea) {
    // A red square off-centre, seen through a crop box that does not start
    // at the origin, a quarter turn, and a user unit.
    const std::string content = "/G gs 1 0 0 rg 150 200 100 60 re f 0 0 1 rg 300 400 50 50 re f";
    // Each case separates displayed space from the page's own space in another way, so an identity
    // view matrix would fail: the crop box moves the origin to (100, 150), a quarter turn also
    // swaps the sides to 370 x 320, and the user unit scales by 1.5.
    const std::pair<std::string, std::string> cases[] = {
        {"crop", "/MediaBox [0 0 612 792] /CropBox [100 150 420 520]"},
        {"rotate", "/MediaBox [0 0 612 792] /CropBox [100 150 420 520] /Rotate 90"},
        {"rotate 270", "/MediaBox [0 0 500 600] /Rotate 270"},
        {"user unit", "/MediaBox [0 0 300 400] /UserUnit 1.5"},
    };
    for (const auto& [name, extra] : cases) expect_same_look(bytes_of(one_page(content, extra)), name);
}

TEST(Spooler, PagesWithoutTransparencyOrThatCannotBeReplacedAreLeft) {
    // No transparency anywhere: nothing to flatten.
    EXPECT_FALSE(flattened(shared(bytes_of(PdfBuilder::minimal())), 300));
    // Unreadable bytes.
    const std::string broken = "not a pdf";
    EXPECT_FALSE(flattened(shared(std::vector<std::uint8_t>(broken.begin(), broken.end())), 300));
    // Two pages, only the second uses transparency: the first keeps its content.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The /MediaBox stands on the /Pages node, so both pages inherit their size, including the one
    // that gets rewritten.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.stream(4, "", "0 0 1 rg 10 10 50 50 re f");
    // Transparency comes from the stroke opacity /CA here, where the other documents use the fill
    // opacity /ca.
    b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /ExtGState << /G << /CA 0.3 >> >> >> >>");
    b.stream(6, "", "/G gs 5 w 0 0 m 100 100 l S");
    // 200 points at 100 dpi make 278 pixels a side, so the second page fits in a single tile,
    // DVFlat0.
    const auto out = flattened(shared(bytes_of(b)), 100);
    ASSERT_TRUE(out);
    Cos doc = open(*out);
    const auto pages = dovel_model::pages(doc);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(text_of(doc, *pages[0].dict.get("Contents")), "0 0 1 rg 10 10 50 50 re f");
    EXPECT_NE(text_of(doc, *pages[1].dict.get("Contents")).find("/DVFlat0 Do"), std::string::npos);
}

// Two transparency pages, the first larger and busier than the second, and
// the compressed tile bytes each page's flattening stores.
struct BudgetPages {
    std::vector<std::uint8_t> bytes;
    std::uint64_t first = 0, second = 0;
};

// Adds up stored, still compressed stream lengths, the same measure `flatten_page` charges against
// the budget. A page that was not flattened has no /XObject entry in these documents and counts as
// 0.
std::uint64_t tile_bytes(const Cos& doc, const dovel_model::Page& page) {
    std::uint64_t n = 0;
    const Object* given = page.dict.get("Resources");
    if (!given) return 0;
    auto resources = doc.resolve(*given);
    const Object* entry = resources->as_dict() ? resources->as_dict()->get("XObject") : nullptr;
    const Dict* xobjects = entry ? entry->as_dict() : nullptr;
    if (!xobjects) return 0;
    for (const auto& [name, ref] : *xobjects) {
        auto image = doc.resolve(ref);
        if (const auto* stream = image->as_stream()) n += stream->data.size();
    }
    return n;
}

BudgetPages budget_pages() {
    std::string busy = "/G gs ";
    // Varies colour and position so that the page compresses worse than the single rectangle on
    // the second. As 53 and 97 share no factor with 360, no position repeats within 60 steps, and
    // the largest offset, 359 + 37 = 396, stays inside the 400-point page.
    for (int i = 0; i < 60; ++i)
        busy += fmt::format("{} {} {} rg {} {} 37 23 re f ", (i % 3) / 2.0, (i % 5) / 4.0,
                            (i % 7) / 6.0, (i * 53) % 360, (i * 97) % 360);
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
             "/Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>");
    b.stream(4, "", busy);
    b.object(5,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R "
             "/Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>");
    b.stream(6, "", "/G gs 1 0 0 rg 10 10 50 50 re f");
    BudgetPages out{bytes_of(b)};
    // The sizes are measured from a run with the default budget, since compressed lengths cannot
    // be known beforehand. The resolution must be the one the budget test uses.
    const auto all = flattened(shared(out.bytes), 72);
    EXPECT_TRUE(all);
    // Both sizes stay 0 on this path, and the caller's comparison of the two then stops its test.
    if (!all) return out;
    Cos doc = open(*all);
    const auto pages = dovel_model::pages(doc);
    EXPECT_EQ(pages.size(), 2u);
    if (pages.size() != 2) return out;
    out.first = tile_bytes(doc, pages[0]);
    out.second = tile_bytes(doc, pages[1]);
    return out;
}

TEST(Spooler, FlattenedTilesStayWithinTheCopysBudget) {
    EXPECT_EQ(kFlatBudget, 536'870'912u);
    const BudgetPages input = budget_pages();
    // The table below rests on this order: with the first page abandoned, a budget of first - 1
    // can hold the second only because the second is smaller.
    ASSERT_GT(input.first, input.second);
    ASSERT_GT(input.second, 0u);
    const std::uint64_t both = input.first + input.second;
    // Traced through the second case: the first page fits and leaves second - 1 bytes, one too few
    // for the second page. In the third case the first page is abandoned without using anything,
    // so the whole budget is still there for the second.
    const struct {
        const char* what;
        std::uint64_t budget;
        bool first, second;  // which pages are flattened
    } cases[] = {
        {"both fit exactly", both, true, true},
        {"a byte short: the second page is left", both - 1, true, false},
        {"the first passes it alone: the smaller second is still flattened", input.first - 1, false,
         true},
        {"neither fits", input.second - 1, false, false},
    };
    for (const auto& c : cases) {
        const auto out = flattened(shared(input.bytes), 72, c.budget);
        // With no page replaced there is no copy at all, rather than a copy equal to the input.
        ASSERT_EQ(out.has_value(), c.first || c.second) << c.what;
        if (!out) continue;
        Cos doc = open(*out);
        const auto pages = dovel_model::pages(doc);
        ASSERT_EQ(pages.size(), 2u) << c.what;
        const bool flat[] = {c.first, c.second};
        std::uint64_t stored = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string content = text_of(doc, *pages[i].dict.get("Contents"));
            EXPECT_EQ(content.find("/DVFlat0 Do") != std::string::npos, flat[i])
                << c.what << ", page " << i;
            // Both original contents begin with this text, so finding it shows that the page was
            // left alone.
            if (!flat[i]) {
                EXPECT_EQ(content.substr(0, 6), "/G gs ") << c.what << ", page " << i;
            }
            stored += tile_bytes(doc, pages[i]);
        }
        EXPECT_LE(stored, c.budget) << c.what;
    }
}

// Eight-bit grey takes one byte a pixel, so the stream's data must be side x side bytes long.
std::string gray_image(std::uint32_t side) {
    return fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8",
                       side, side);
}

TEST(Spooler, ImagesAboveTheTilingSizeAreSplitAndSmallerOnesAreNot) {
    // 2048² is exactly 4,194,304, which is still allowed; 2049² is 4,198,401, just above it.
    for (const std::uint32_t side : {2048u, 2049u}) {  // 4,194,304 pixels is not yet tiled
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                    "/Resources << /XObject << /Im 5 0 R >> >> >>");
        b.stream(4, "", "q 200 0 0 200 0 0 cm /Im Do Q");
        b.stream(5, gray_image(side), std::string(std::size_t{side} * side, '\x80'));
        const auto input = bytes_of(b);
        const auto out = tiled(shared(input));
        EXPECT_EQ(out.has_value(), side == 2049u) << side;
        trelk_print::Job job;
        // With grey and flattening both off, tiling is the only step that can act, so the copy
        // must equal what `tiled` gives by itself.
        const auto copy = spooler_copy(input, job, false);
        EXPECT_EQ(copy != input, side == 2049u) << side;
        if (out) {
            EXPECT_EQ(copy, *out);
        }
    }
}

TEST(Spooler, StepsRunGreyThenFlatten) {
    // The page has red content and a blue annotation, so colour would show in the tiles if
    // flattening drew from the input bytes instead of the grey copy.
    const auto input = bytes_of(one_page("/G gs 1 0 0 rg 100 100 300 400 re f"));
    trelk_print::Job job;
    job.grayscale = true;
    const auto out = spooler_copy(input, job, true);
    EXPECT_TRUE(job.grey_pages);
    Cos doc = open(out);
    const auto pages = dovel_model::pages(doc);
    ASSERT_EQ(pages.size(), 1u);
    // Flattening removes /Annots when it replaces a page, so their absence shows that the second
    // step ran as well.
    EXPECT_FALSE(pages[0].dict.contains("Annots"));
    // The tiles were drawn from the grey copy.
    const auto page = draw(out, 0.25f);
    ASSERT_FALSE(page.error);
    for (const std::uint32_t px : page.pixels.data) {
        ASSERT_EQ(px & 0xFF, (px >> 8) & 0xFF);
        ASSERT_EQ((px >> 8) & 0xFF, (px >> 16) & 0xFF);
    }
}


TEST(Spooler, HostileDocumentsStillGiveTheSpoolerAPdf) {
    PdfBuilder deep;
    deep.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    deep.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    deep.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /XObject "
                   "<< /X 5 0 R >> >> >>");
    deep.stream(4, "", "/X Do");
    // A Form in a transparency group drawing itself.
    deep.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << "
                   "/XObject << /X 5 0 R >> /ExtGState << /G << /ca 0.5 >> >> >>",
                "/G gs 1 0 0 rg 0 0 50 50 re f /X Do");
    // The image claims 65535 x 65535 pixels of three bytes, nearly 12.9 GB, but its stream holds
    // five bytes. The size in the dictionary alone puts it far above the tiling size.
    PdfBuilder huge_image;
    huge_image.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    huge_image.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    huge_image.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
                         "/XObject << /Im 5 0 R >> >> >>");
    huge_image.stream(4, "", "q 100 0 0 100 0 0 cm /Im Do Q");
    huge_image.stream(5, "/Type /XObject /Subtype /Image /Width 65535 /Height 65535 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8",
                      "short");
    struct Case {
        std::string name;
        std::vector<std::uint8_t> input;
    };
    std::string damaged = one_page("/G gs 1 0 0 rg 0 0 10 10 re f").build();
    // Cuts off the last third of the file, and with it the end, where a PDF reader looks first for
    // the cross-reference position.
    damaged.resize(damaged.size() * 2 / 3);
    const Case cases[] = {
        {"user unit 0", bytes_of(one_page("/G gs 1 0 0 rg 0 0 50 50 re f", "/MediaBox [0 0 100 100] /UserUnit 0"))},
        {"14,400 points a side", bytes_of(one_page("/G gs 0 0 1 rg 0 0 9000 9000 re f",
                                                   "/MediaBox [0 0 14400 14400] /UserUnit 0.01"))},
        {"empty page box", bytes_of(one_page("/G gs 0 g 0 0 1 1 re f", "/MediaBox [0 0 0 0]"))},
        {"groups drawing themselves", bytes_of(deep)},
        {"65,535 x 65,535 image", bytes_of(huge_image)},
        {"damaged", dovel_testing::to_bytes(damaged)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        trelk_print::Job job;
        job.grayscale = true;
        const auto out = spooler_copy(c.input, job, true);
        // Unchanged bytes are an accepted result, as steps that fail or find nothing to do keep
        // the input. Any new bytes, however, must open again as a document.
        if (out == c.input) continue;
        EXPECT_TRUE(Cos::open(shared(out)).has_value()) << c.name;
    }
}

}  // namespace dovel_engine::spooler_test
