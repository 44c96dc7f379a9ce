// Strip merging: bands, slices and grids merged into one image, the runs
// that end or never start, the longest usable prefix, names, resources,
// the size limit and the budget, the scan limit, and poppler's drawing of
// merged pages against the originals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "content/ops.h"
#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "filters/encode.h"
#include "optimize/fragments.h"
#include "optimize/images.h"
#include "optimize/test_fixture.h"
#include "testing/corpus.h"

namespace dovel_optimize::fragments {
namespace fragments_test {

using namespace fixture;
using dovel_cos::budget::ImageBudget;

// Samples of a picture seen through a window at (ox, oy) of a larger one.
std::vector<std::uint8_t> window(std::uint32_t w, std::uint32_t h, std::uint32_t ox, std::uint32_t oy, int comps) {
    // A sample depends only on x + ox, y + oy and the component, so windows cut at neighbouring
    // offsets join into exactly the bytes of one larger window; the tests compare merged images
    // that way. Values stay between 27 and 227, so the cast to a byte can't wrap.
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{w} * h * comps);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c)
                out.push_back(static_cast<std::uint8_t>(
                    127 + 100 * std::sin((x + ox) / 37.0 + c) * std::cos((y + oy) / 53.0)));
    return out;
}

// Built by position in the tests, so a new field belongs at the end. The placement gives a strip's
// width a, height d and lower left corner (e, f) in page units; ox and oy only choose its samples
// and don't move it on the page.
struct Strip {
    std::uint32_t w, h;        // pixels
    double a, d, e, f;         // placement
    // Appended after the fixed entries of the image dictionary, so a key that is already there,
    // such as /BitsPerComponent, is written twice. The samples stay 8-bit whatever it says.
    std::string extra = "";    // more image entries
    std::string space = "/DeviceRGB";
    std::uint32_t ox = 0, oy = 0;  // where its pixels sit in the whole picture
    // When not empty it replaces all four placement numbers, which lets a test write a skew or a
    // negative height.
    std::string cm = "";       // the cm operands instead of a d e f
};

// Every space but /DeviceGray counts as three samples per pixel. A strip in a space with another
// number of components needs a case here, or its data won't match its dictionary.
int comps_of(const std::string& space) { return space == "/DeviceGray" ? 1 : 3; }

// A page drawing the strips, images 100 on, named S0, S1, ...
Doc strips_page(const std::vector<Strip>& strips, const std::string& page_resources = "",
                const std::string& before = "", const std::string& after = "") {
    std::string names, content = before;
    for (std::size_t k = 0; k < strips.size(); ++k) {
        const Strip& s = strips[k];
        // Strip k is /Sk and object 100 + k; the loop that writes the images below must use the
        // same numbers.
        names += fmt::format("/S{} {} 0 R ", k, 100 + k);
        const std::string cm = s.cm.empty() ? fmt::format("{} 0 0 {} {} {}", s.a, s.d, s.e, s.f) : s.cm;
        content += fmt::format("q {} cm /S{} Do Q\n", cm, k);
    }
    content += after;
    // A caller's page_resources replaces the whole /Resources entry and the collected names are
    // dropped, so it has to map S0, S1, ... to objects 100, 101, ... itself.
    Doc d = pages_doc({page_resources.empty() ? "/Contents 4 0 R /Resources << /XObject << " + names + ">> >>"
                                              : "/Contents 4 0 R " + page_resources});
    d.put_stream(4, "<< >>", content);
    for (std::size_t k = 0; k < strips.size(); ++k) {
        const Strip& s = strips[k];
        d.put_stream(static_cast<std::uint32_t>(100 + k),
                     fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 "
                                 "/Filter /FlateDecode {} >>",
                                 s.w, s.h, s.space, s.extra),
                     flate(window(s.w, s.h, s.ox, s.oy, comps_of(s.space))));
    }
    return d;
}

// Four bands of 1000 x 250 pixels over 600 x 600 units.
std::vector<Strip> four_bands() {
    // Band 0 is the top one: y runs 450, 300, 150, 0 while the pixel offset runs 0, 250, 500, 750.
    // Together the bands show window(1000, 1000, 0, 0, 3) over the square from 0 to 600.
    std::vector<Strip> out;
    for (int k = 0; k < 4; ++k)
        out.push_back(Strip{1000, 250, 600, 150, 0, 450.0 - 150 * k, "", "/DeviceRGB", 0, static_cast<std::uint32_t>(250 * k)});
    return out;
}

struct Merged {
    std::uint64_t strips = 0, images = 0;
    std::string content;  // the page's operations, one per line
};

// Merges page object 3 in place. Pass a budget to look at its counters afterwards; otherwise a
// fresh one is made for this call.
Merged merge(Doc& d, ImageBudget* budget = nullptr) {
    ImageBudget own(d.doc);
    Merged m;
    Progress progress;
    auto r = merge_page(d.doc, ObjRef{3, 0}, m.images, progress, budget ? *budget : own);
    EXPECT_TRUE(r.has_value());
    // A failed merge has already been recorded by the EXPECT above; counting it as 0 strips lets
    // the caller's checks go on.
    m.strips = r ? *r : 0;
    const auto page = d.doc.get(3, 0);
    // Read after the merge, through whatever /Contents now points to, so the tests see the
    // rewritten content and not the stream they put in.
    const Object* c = page->as_dict()->get("Contents");
    const auto stream = d.doc.resolve(*c);
    auto bytes = stream->as_stream()->decoded_within(1 << 28);
    if (bytes) m.content = std::string(bytes->begin(), bytes->end());
    return m;
}

// The page's XObject dictionary as the page now holds it.
Dict page_xobjects(const Document& doc) {
    auto held = images::held_page_resources(doc, ObjRef{3, 0});
    if (!held) return {};
    const Object* x = held->first.get("XObject");
    if (x == nullptr) return {};
    auto r = doc.resolve(*x);
    // Returns a copy, so it shows the dictionary at the time of the call; call again after another
    // merge. With no usable dictionary it is empty, and a lookup then fails the test instead of
    // crashing it.
    return r->as_dict() ? *r->as_dict() : Dict{};
}

TEST(StripMerging, FourBandsBecomeOneImage) {
    Doc d = strips_page(four_bands());
    const Merged m = merge(d);
    EXPECT_EQ(m.strips, 4u);
    EXPECT_EQ(m.images, 1u);
    // Exact text: four heights of 150 give 600, and nothing of the four old groups may remain.
    EXPECT_EQ(m.content, "q\n600 0 0 600 0 0 cm\n/DVMerged1 Do\nQ\n");
    auto r = page_xobjects(d.doc).reference("DVMerged1");
    ASSERT_TRUE(r);
    const auto img = d.doc.get(r->num, r->generation);
    const Stream& s = *img->as_stream();
    EXPECT_EQ(s.dict.int_("Width"), 1000);
    EXPECT_EQ(s.dict.int_("Height"), 1000);
    EXPECT_EQ(s.dict.name("ColorSpace"), "DeviceRGB");
    EXPECT_EQ(s.dict.name("Filter"), "FlateDecode");
    auto data = s.decoded_within(1 << 24);
    ASSERT_TRUE(data);
    // Byte equality can be asked here because no band is resampled: 250 / 150 pixels per unit over
    // 600 units is 1000 rows, 250 for each band.
    EXPECT_TRUE(*data == window(1000, 1000, 0, 0, 3));
    // The strips stay listed; the old content is untouched.
    EXPECT_TRUE(page_xobjects(d.doc).contains("S0"));

    // Three bands still tile a rectangle edge to edge, so only kMinStrips keeps them apart.
    auto three = four_bands();
    three.pop_back();
    Doc t = strips_page(three);
    EXPECT_EQ(merge(t).strips, 0u);
}

TEST(StripMerging, StripsResampledToTheirShare) {
    // Bands of 1000 x 250, 1000 x 125 and a narrower 500 x 250 over equal
    // heights of the page.
    std::vector<Strip> s = four_bands();
    // Same height on the page with half the rows, so this band has to be stretched to 250 rows in
    // the merged image.
    s[1].h = 125;
    s[2].w = 500;
    Doc d = strips_page(s);
    const Merged m = merge(d);
    ASSERT_EQ(m.strips, 4u);
    auto r = page_xobjects(d.doc).reference("DVMerged1");
    ASSERT_TRUE(r);
    const Dict& img = dict_at(d.doc, r->num);
    // The full bands have 1000 / 600 pixels per unit, so 600 units need 1000 columns; taking the
    // narrow band's 500 would lose detail.
    EXPECT_EQ(img.int_("Width"), 1000);
    // 600 units at the densest 125 / 150 ... 250 / 150 pixels per unit.
    EXPECT_EQ(img.int_("Height"), 1000);
}

TEST(StripMerging, RunsEndAtTheFirstUnfitStrip) {
    struct Case {
        const char* what;
        std::function<void(std::vector<Strip>&)> change;
        std::uint64_t merged;
    };
    // With four bands, one unfit strip anywhere leaves at most three in a run, hence the zeros.
    // The grey fifth band lies edge to edge below the others, so only its colour space ends the
    // run and the four before it still merge. The skew of 1e-8 is just above kMaxSkew, 1e-9. The
    // flipped band covers the same area as the plain one, so only the sign of its height can
    // refuse it.
    const std::vector<Case> cases = {
        {"a fifth strip in another colour space",
         [](std::vector<Strip>& s) { s.push_back(Strip{1000, 250, 600, 150, 0, -150, "", "/DeviceGray"}); }, 4},
        {"a tiny skew", [](std::vector<Strip>& s) { s[3].cm = "600 0.00000001 0 150 0 0"; }, 0},
        {"a flip", [](std::vector<Strip>& s) { s[3].cm = "600 0 0 -150 0 150"; }, 0},
        {"a soft mask", [](std::vector<Strip>& s) { s[0].extra = "/SMask 100 0 R"; }, 0},
        {"a /Mask", [](std::vector<Strip>& s) { s[1].extra = "/Mask [0 0 0 0 0 0]"; }, 0},
        {"a /Decode", [](std::vector<Strip>& s) { s[2].extra = "/Decode [1 0 1 0 1 0]"; }, 0},
        {"16-bit strips", [](std::vector<Strip>& s) { s[2].extra = "/BitsPerComponent 16"; }, 0},
    };
    for (const Case& c : cases) {
        // Fresh bands for each case, so that one change can't carry over into the next.
        auto s = four_bands();
        c.change(s);
        Doc d = strips_page(s);
        EXPECT_EQ(merge(d).strips, c.merged) << c.what;
    }
    // An unreadable token leaves the page alone.
    Doc bad = strips_page(four_bands(), "", "", ") junk");
    // The four bands stand before the stray parenthesis and would merge by themselves, so 0 shows
    // that the page is refused as a whole.
    EXPECT_EQ(merge(bad).strips, 0u);
}

TEST(StripMerging, TwoGridsBackToBack) {
    // Two 2 x 2 grids of 100 x 100 pixel tiles, each 50 x 50 units, drawn
    // row by row at separate places.
    std::vector<Strip> s;
    // The grids cover 0 to 100 and 300 to 400 across. All eight groups follow each other in the
    // content, so only the gap between the grids can split them into two runs of four.
    for (double left : {0.0, 300.0})
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                s.push_back(Strip{100, 100, 50, 50, left + 50 * col, 50.0 - 50 * row, "", "/DeviceRGB",
                                  static_cast<std::uint32_t>(100 * col), static_cast<std::uint32_t>(100 * row)});
    Doc d = strips_page(s);
    const Merged m = merge(d);
    EXPECT_EQ(m.strips, 8u);
    EXPECT_EQ(m.images, 2u);
    EXPECT_EQ(m.content, "q\n100 0 0 100 0 0 cm\n/DVMerged1 Do\nQ\nq\n100 0 0 100 300 0 cm\n/DVMerged2 Do\nQ\n");
    auto r = page_xobjects(d.doc).reference("DVMerged2");
    ASSERT_TRUE(r);
    auto data = d.doc.get(r->num, 0)->as_stream()->decoded_within(1 << 24);
    ASSERT_TRUE(data);
    // Pixel offsets start again at 0 for the second grid, so both merged images show the same
    // picture. A tile put in the wrong row or column would break the equality.
    EXPECT_TRUE(*data == window(200, 200, 0, 0, 3));
}

TEST(StripMerging, NamesAndResources) {
    // DVMerged1 taken: the new image is DVMerged2.
    Doc d = strips_page(four_bands(), "/Resources << /XObject << /S0 100 0 R /S1 101 0 R /S2 102 0 R /S3 103 0 R "
                                      "/DVMerged1 50 0 R >> >>");
    // This test puts no object 50: the name counts as taken because the dictionary lists it,
    // whatever it refers to.
    EXPECT_EQ(merge(d).strips, 4u);
    EXPECT_TRUE(page_xobjects(d.doc).contains("DVMerged2"));

    // Inherited resources: the page gets its own direct /Resources.
    Doc inh = strips_page(four_bands(), "");
    // Replaces the page that strips_page made, leaving it without /Resources; they now come from
    // the parent, whose XObject dictionary is in turn the separate object 61.
    inh.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Contents 4 0 R >>");
    inh.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 60 0 R >> /XObject 61 0 R >> >>");
    inh.put(61, "<< /S0 100 0 R /S1 101 0 R /S2 102 0 R /S3 103 0 R >>");
    EXPECT_EQ(merge(inh).strips, 4u);
    const Dict& page = dict_at(inh.doc, 3);
    const Object* res = page.get("Resources");
    // A direct dictionary and not a reference: the page must hold its own copy, with the inherited
    // font and strip names still in it.
    ASSERT_TRUE(res && res->as_dict());
    EXPECT_TRUE(res->as_dict()->contains("Font"));
    const Object* x = res->as_dict()->get("XObject");
    ASSERT_TRUE(x && x->as_dict());
    EXPECT_TRUE(x->as_dict()->contains("DVMerged1"));
    EXPECT_TRUE(x->as_dict()->contains("S3"));
    EXPECT_TRUE(dict_at(inh.doc, 61).contains("S0"));
    // Other pages could inherit object 61 too, so the new name must not appear in it.
    EXPECT_FALSE(dict_at(inh.doc, 61).contains("DVMerged1"));

    // An indirect XObject dictionary is updated where it is.
    Doc ind = strips_page(four_bands(), "/Resources << /XObject 61 0 R >>");
    ind.put(61, "<< /S0 100 0 R /S1 101 0 R /S2 102 0 R /S3 103 0 R >>");
    EXPECT_EQ(merge(ind).strips, 4u);
    EXPECT_TRUE(dict_at(ind.doc, 61).contains("DVMerged1"));
}

// Both limits must stop the merge before any strip is decoded. In the first part the merged image
// would be 10,000 x 8,004 = 80,040,000 pixels, just above kMaxMergedPixels.
TEST(StripMerging, SizeLimitAndBudget) {
    // 10,000 x 8,001 pixels merged would pass 80,000,000.
    std::vector<Strip> s;
    for (int k = 0; k < 4; ++k) s.push_back(Strip{10000, 2000, 600, 150, 0, 450.0 - 150 * k, "", "/DeviceGray"});
    s[3].h = 2001;
    Doc d = strips_page({});
    std::string names, content;
    for (int k = 0; k < 4; ++k) {
        names += fmt::format("/S{} {} 0 R ", k, 100 + k);
        content += fmt::format("q 600 0 0 150 0 {} cm /S{} Do Q\n", 450 - 150 * k, k);
        // Data never read: the size check comes first.
        d.put_stream(static_cast<std::uint32_t>(100 + k),
                     fmt::format("<< /Subtype /Image /Width 10000 /Height {} /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                 k == 3 ? 2001 : 2000),
                     "");
    }
    d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Contents 4 0 R /Resources << /XObject << " + names +
                 ">> >> >>");
    d.put_stream(4, "<< >>", content);
    // The densest band gives 2001 / 150 pixels per unit: 8,004 rows.
    EXPECT_EQ(merge(d).strips, 0u);

    // A budget that can't pay: refused and counted, nothing decoded.
    Doc b = strips_page(four_bands());
    ImageBudget budget(b.doc);
    // One byte short: the merged image takes 1000 x 1000 x 3 = 3,000,000 bytes.
    budget.remaining = 2999999;
    EXPECT_EQ(merge(b, &budget).strips, 0u);
    // A refusal also uses up what was left, so the counter ends at 0 and not at 2,999,999.
    EXPECT_EQ(budget.remaining, 0u);
    EXPECT_EQ(budget.refused, 1u);
}

TEST(StripMerging, CancellingBeforeAMerge) {
    Doc d = strips_page(four_bands());
    ImageBudget budget(d.doc);
    std::uint64_t images = 0;
    std::vector<Stage> seen;
    // Returning false asks for a stop. The bands would merge otherwise, so a single recorded stage
    // shows that progress is reported before the merge and that the first refusal ends the work.
    Progress stop = [&](const Stage& s) {
        seen.push_back(s);
        return false;
    };
    auto r = merge_page(d.doc, ObjRef{3, 0}, images, stop, budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
    EXPECT_EQ(seen, std::vector<Stage>{Stage::stack()});
}

// One 1 x 1 grey image drawn `n` times as bands one unit high with a gap
// between them, so that no run stacks and every strip starts a run again,
// then four RGB bands that merge when the scan reaches them.
Doc gapped_then_bands(int n) {
    std::string content;
    content.reserve(std::size_t(n) * 32 + 256);
    // Band k covers 2k to 2k + 1, one unit short of the next. The longest line, for k = 999,999,
    // takes 31 bytes, within the 32 reserved above.
    for (int k = 0; k < n; ++k) content += fmt::format("q 1 0 0 1 0 {} cm /S Do Q\n", 2 * k);
    // RGB against the grey strips, so these bands can't join a run begun by one of them.
    for (int k = 0; k < 4; ++k) content += fmt::format("q 600 0 0 150 0 {} cm /B{} Do Q\n", 450 - 150 * k, k);
    Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /S 100 0 R /B0 110 0 R /B1 111 0 R /B2 112 0 R "
                       "/B3 113 0 R >> >>"});
    d.put_stream(4, "<< >>", content);
    d.put_stream(100, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "\x80");
    for (int k = 0; k < 4; ++k)
        d.put_stream(static_cast<std::uint32_t>(110 + k),
                     "<< /Subtype /Image /Width 100 /Height 25 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                     window(100, 25, 0, static_cast<std::uint32_t>(25 * k), 3));
    return d;
}

// The small page has 416 operations; 64 for each would be 26,624, so the floor kMinScan, 65,536,
// applies and the scan still reaches the bands. The large page may use about 256 million, while
// reading on to the end from every strip would take some two million million.
TEST(StripMerging, AMillionOnePixelStripsStayWithinTheScanLimit) {
    Doc few = gapped_then_bands(100);
    EXPECT_EQ(merge(few).strips, 4u);
    // A million: the scan limit is spent long before the bands, which are
    // copied as they are.
    Doc d = gapped_then_bands(1000000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(merge(d).strips, 0u);
    // Printed and not checked, so a slow machine can't fail the test.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << fmt::format("a million strips: {:.2f} s\n", seconds);
}

TEST(StripMerging, PopplerDrawsMergedPagesAsTheOriginals) {
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm not found; skipping the strip drawing check";
    // Bands 4, 16 and 64 high, grids 2 x 2, 5 x 5 and 8 x 8; one page each,
    // one file each side, one pdftoppm call each.
    struct Layout {
        int rows, cols;
    };
    // 640 isn't a multiple of 6, so that layout's tiles are 106 pixels wide and 400 / 6 units
    // apart; their edges, written as decimals, may meet only to within rounding.
    const std::vector<Layout> layouts = {{4, 1}, {16, 1}, {64, 1}, {1, 6}, {2, 2}, {5, 5}, {8, 8}};
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    std::uint32_t next = 1000;
    for (std::size_t p = 0; p < layouts.size(); ++p) {
        const auto [rows, cols] = layouts[p];
        // Pages take the odd objects from 3 and their contents the even ones after them, up to 16
        // for seven layouts. Images start at 1000, clear of both.
        const auto page = static_cast<std::uint32_t>(3 + 2 * p);
        kids += fmt::format("{} 0 R ", page);
        const std::uint32_t tw = 640 / cols, th = 640 / rows;
        const double uw = 400.0 / cols, uh = 400.0 / rows;
        std::string names, content;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const std::uint32_t num = next++;
                names += fmt::format("/T{} {} 0 R ", num, num);
                // Row 0 is the top one, ending at y = 500; every layout fills the square from 100
                // to 500 both ways.
                content += fmt::format("q {} 0 0 {} {} {} cm /T{} Do Q\n", uw, uh, 100 + uw * c, 500 - uh * (r + 1), num);
                d.put_stream(num,
                             fmt::format("<< /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                         "/Filter /FlateDecode >>",
                                         tw, th),
                             flate(window(tw, th, tw * c, th * r, 3)));
            }
        }
        d.put(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Contents {} 0 R /Resources << "
                                "/XObject << {} >> >> >>",
                                page + 1, names));
        // The blue square lies outside the strips, so the drawing also shows whether other content
        // survives the rewrite.
        d.put_stream(page + 1, "<< >>", "0 0 1 rg 10 10 50 50 re f\n" + content);
    }
    d.put(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, layouts.size()));
    dovel_testing::TempDir tmp;
    dovel_cos::writer::WriteOptions options;
    auto write = [&](const Document& doc, const std::string& name) {
        auto bytes = dovel_cos::writer::write_full(doc, options);
        EXPECT_TRUE(bytes);
        const auto path = (tmp / name).string();
        EXPECT_TRUE(dovel_testing::write_file(path, bytes->data(), bytes->size()));
        return path;
    };
    // Must be written before the loop below, since merge_page changes d.doc in place.
    const std::string before = write(d.doc, "before.pdf");
    // One budget for all pages: it has to pay for seven merged images, not one.
    ImageBudget budget(d.doc);
    Progress progress;
    for (std::size_t p = 0; p < layouts.size(); ++p) {
        std::uint64_t images = 0;
        auto n = merge_page(d.doc, ObjRef{static_cast<std::uint32_t>(3 + 2 * p), 0}, images, progress, budget);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, static_cast<std::uint64_t>(layouts[p].rows * layouts[p].cols)) << p;
        EXPECT_EQ(images, 1u);
    }
    const std::string after = write(d.doc, "after.pdf");
    // At 72 dpi one pixel is one page unit. Without an output name pdftoppm writes the pages to
    // standard output, where they are read from.
    auto a = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", before}, "", 300);
    auto b = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", after}, "", 300);
    const auto pa = grey_pages(a.out), pb = grey_pages(b.out);
    // Guards the indexing in the loop, and also catches a run that failed and printed no pages.
    ASSERT_EQ(pa.size(), layouts.size());
    ASSERT_EQ(pb.size(), layouts.size());
    for (std::size_t k = 0; k < pa.size(); ++k) {
        const double mean = mean_difference(pa[k], pb[k]);
        std::cout << fmt::format("{} x {} strips merged: mean difference {:.3f}\n", layouts[k].rows, layouts[k].cols, mean);
        // Equality can't be asked: poppler scales each strip by itself before the merge and one
        // whole image after it, so pixels along the old seams may differ a little.
        EXPECT_LE(mean, 2.0) << layouts[k].rows << " x " << layouts[k].cols;
    }
}

}  // namespace fragments_test
}  // namespace dovel_optimize::fragments
