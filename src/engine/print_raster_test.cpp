// Raster-only print files over documents opened in a session: resolution
// limits, picture and page sizes, page order and errors, grey pictures, the
// annotations and layers that print, the fixed /ID, and that the page-by-page
// build gives the bytes of the one-call build.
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
#include "cos/full_save.h"
#include "cos/object.h"
#include "create/pictures.h"
#include "engine/export.h"
#include "engine/print_raster.h"
#include "engine/session.h"
#include "engine/spooler.h"
#include "model/pages.h"
#include "print/imposition.h"
#include "render/raster.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::print_raster_test {

using dovel_print::settings::PrintContent;
using dovel_testing::PdfBuilder;
using namespace dovel_engine::print_raster;
using Cos = dovel_cos::document::Document;
using Owned = std::vector<std::uint8_t>;

// Takes the bytes by value: a temporary is moved in, while a named buffer such as the output under
// test is copied and stays usable.
std::shared_ptr<const Owned> shared(Owned v) { return std::make_shared<const Owned>(std::move(v)); }

// A session holding one document.
struct Opened {
    session::Session session;
    session::DocId id = 0;
    // Looks the document up by id at each call, so the session has to outlive the reference it
    // returns.
    const document::Document& doc() const { return *session.get(id); }
};

std::unique_ptr<Opened> open_doc(const PdfBuilder& b) {
    auto o = std::make_unique<Opened>();
    const std::string file = b.build();
    auto id = o->session.open("in.pdf", std::nullopt, shared(dovel_testing::to_bytes(file)), std::nullopt);
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so
    // compiles only in functions returning void.
    EXPECT_TRUE(id.has_value());
    o->id = id.value_or(0);
    return o;
}

// Pages of the given sizes (points), each drawing `content`.
PdfBuilder sized_pages(const std::vector<std::pair<double, double>>& sizes, std::string_view content) {
    PdfBuilder b;
    std::string kids;
    // Page i is object 10 + 2i and its content stream 11 + 2i, so three pages use 10, 12, 14 and
    // 11, 13, 15. Objects 1 and 2 are the catalog and the page tree. A test that redefines a page
    // relies on this numbering.
    for (std::size_t i = 0; i < sizes.size(); ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, sizes.size()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R >>",
                                         sizes[i].first, sizes[i].second, 11 + 2 * i));
        b.stream(11 + 2 * i, "", content);
    }
    return b;
}

// Image size in pixels beside page size in points. Width and height stay 0 for a page that isn't
// made of exactly one picture, so a size check on such a page fails.
struct Picture {
    std::int64_t width = 0, height = 0;
    double page_w = 0, page_h = 0;
};

// Each output page's image size and page size.
std::vector<Picture> pictures(const Owned& bytes) {
    auto doc = Cos::open(shared(bytes));
    EXPECT_TRUE(doc.has_value());
    std::vector<Picture> out;
    if (!doc) return out;
    for (const auto& page : dovel_model::pages(*doc)) {
        Picture p;
        const auto [w, h] = page.display_size(*doc);
        p.page_w = w;
        p.page_h = h;
        // Resources, the XObject dictionary and the image may each be a reference or be absent, so
        // each is resolved and tested before the next is looked up.
        const auto* r = page.dict.get("Resources");
        const auto resources = r ? doc->resolve(*r) : nullptr;
        const auto* x = resources && resources->as_dict() ? resources->as_dict()->get("XObject") : nullptr;
        const auto xobject_dict = x ? doc->resolve(*x) : nullptr;
        const auto* xobjects = xobject_dict ? xobject_dict->as_dict() : nullptr;
        // Exactly one XObject is asked for, under the name Im0 that the picture builder gives it.
        // Anything else drawn on the page through a second XObject would leave the size at 0.
        if (xobjects && xobjects->size() == 1) {
            auto image = doc->resolve(*xobjects->get("Im0"));
            if (const auto* s = image->as_stream()) {
                p.width = s->dict.int_("Width").value_or(0);
                p.height = s->dict.int_("Height").value_or(0);
            }
        }
        // Added even when no picture was found, so that indexes match the output pages and the
        // vector's size is the page count.
        out.push_back(p);
    }
    return out;
}

// The text from the last /ID up to, but not including, the bracket that closes its array, so both
// identifiers are compared together. A file without one gives an empty string, which a caller has
// to rule out before comparing two results.
std::string id_of(const Owned& bytes) {
    const std::string s(bytes.begin(), bytes.end());
    const auto at = s.rfind("/ID");
    if (at == std::string::npos) return {};
    return s.substr(at, s.find(']', at) - at);
}

// Draws an output file with a default configuration, as a plain view and not in print mode. At
// scale 1 a point is a pixel, so a file made at 72 dpi shows its picture's pixels one to one.
dovel_render::raster::RenderedPage draw(const Owned& bytes, std::uint64_t page, float scale) {
    dovel_render::raster::PageRenderer renderer(shared(bytes), {});
    dovel_render::raster::RenderRequest request;
    request.page = page;
    request.scale = scale;
    return renderer.render(request);
}

// Rows follow one another without padding, and the index is widened before multiplying so that it
// can't overflow 32 bits. The mask drops alpha and leaves 0xBBGGRR, with red in the lowest byte.
std::uint32_t pixel(const dovel_render::raster::RenderedPage& page, std::uint32_t x, std::uint32_t y) {
    return page.pixels.data[std::size_t{y} * page.width + x] & 0xFFFFFF;
}

TEST(PrintRaster, ResolutionIsRaisedThenLowered) {
    const std::pair<double, double> cases[] = {{50, 72},   {1200, 600}, {300, 300}, {0, 72},
                                               {1e9, 600}, {-5, 72},    {std::nan(""), 72},
                                               {std::numeric_limits<double>::infinity(), 600}};
    // Exact comparison is fine for these doubles, as the function returns one of its inputs or
    // limits and calculates nothing.
    for (const auto& [given, used] : cases) EXPECT_EQ(clamp_dpi(given), used) << given;
}

TEST(PrintRaster, PixelsGoOverWhiteAndGreyTruncates) {
    struct Case {
        std::array<std::uint8_t, 4> in;
        bool grey;
        std::array<std::uint8_t, 4> out;
    };
    // Pure green tells truncation from rounding: 587 × 255 ÷ 1000 is 149.685, which must give 149
    // and not 150. The last row shows that white put under a transparent pixel is still 255 after
    // the grey step.
    const Case cases[] = {
        {{0, 0, 0, 0}, false, {255, 255, 255, 255}},         // transparent: white
        {{128, 0, 0, 128}, false, {255, 127, 127, 255}},     // half red over white
        {{255, 0, 0, 255}, true, {76, 76, 76, 255}},         // 299 × 255 ÷ 1000
        {{0, 255, 0, 255}, true, {149, 149, 149, 255}},      // 587 × 255 ÷ 1000
        {{10, 20, 30, 255}, false, {10, 20, 30, 255}},       // opaque stays
        {{0, 0, 0, 0}, true, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        // The function works in place, so it gets a copy and `c.in` remains for the failure
        // message.
        auto px = c.in;
        over_white(px, c.grey);
        EXPECT_EQ(px, c.out) << int(c.in[0]) << " " << int(c.in[3]) << " " << c.grey;
    }
}

TEST(PrintRaster, LetterAt300DpiIsOnePictureOfItsPixelsOnAPageOfItsSize) {
    auto o = open_doc(sized_pages({{612, 792}}, "1 0 0 rg 100 100 200 200 re f"));
    auto out = rasterize(o->doc(), {0}, {300, false}, PrintContent::Document);
    ASSERT_TRUE(out) << out.error();
    const auto p = pictures(*out);
    ASSERT_EQ(p.size(), 1u);
    // 612 × 300 ÷ 72 = 2550 and 792 × 300 ÷ 72 = 3300. Both are whole, so no rounding blurs the
    // page size checked below.
    EXPECT_EQ(p[0].width, 2550);
    EXPECT_EQ(p[0].height, 3300);
    EXPECT_NEAR(p[0].page_w, 612, 0.01);
    EXPECT_NEAR(p[0].page_h, 792, 0.01);
}

TEST(PrintRaster, PagesReducedByTheSideLimitKeepTheirSize) {
    // 8192 ÷ 14000 of a pixel a point; the Letter page keeps 300 dpi.
    auto o = open_doc(sized_pages({{14000, 300}, {612, 792}}, "0 0 1 rg 0 0 50 50 re f"));
    auto out = rasterize(o->doc(), {1, 0}, {300, false}, PrintContent::Document);
    ASSERT_TRUE(out) << out.error();
    const auto p = pictures(*out);
    ASSERT_EQ(p.size(), 2u);
    // The list is {1, 0}, so the first output page is the Letter page and the second the wide one.
    EXPECT_EQ(p[0].width, 2550);
    EXPECT_EQ(p[1].width, 8192);
    // 300 × 8192 ÷ 14000 = 175.5, rounded up to a whole pixel.
    EXPECT_EQ(p[1].height, 176);
    EXPECT_NEAR(p[0].page_w, 612, 0.01);
    // Pixels × 72 ÷ the page's own resolution: its size, up to the last
    // pixel, which the rendered size rounds up.
    const float s = 8192.0f / 14000;
    EXPECT_NEAR(p[1].page_w, 8192 / double(s), 0.01);
    EXPECT_NEAR(p[1].page_h, 176 / double(s), 0.01);
    EXPECT_NEAR(p[1].page_w, 14000, 0.01);
    // 176 pixels come to 300.8 points, so the height may be off by as much as one pixel, here 1.71
    // points. The width has no such slack, since 8192 is exactly the limit.
    EXPECT_NEAR(p[1].page_h, 300, 1 / double(s));
}

TEST(PrintRaster, ErrorsNameThePageCountedFromOne) {
    auto o = open_doc(sized_pages({{100, 100}, {100, 100}}, ""));
    struct Case {
        std::vector<std::size_t> pages;
        std::string text;
    };
    // In the first case page 1 is drawn before index 2 is found to be missing, and the error must
    // still win over the work done. The empty list fails in building the PDF, so its text has no
    // page number.
    const Case cases[] = {
        {{0, 2}, "page 3 does not exist"},
        {{5}, "page 6 does not exist"},
        {{}, "no images"},
    };
    for (const auto& c : cases) {
        auto out = rasterize(o->doc(), c.pages, {72, false}, PrintContent::Document);
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(out.error(), c.text);
    }
}

TEST(PrintRaster, GreyPicturesHaveEqualChannels) {
    // Red fills the page, so the sampled pixel is far from an edge. Its value has to survive the
    // grey step, the PNG, the PDF and a second rendering unchanged.
    auto o = open_doc(sized_pages({{100, 100}}, "1 0 0 rg 0 0 100 100 re f"));
    auto out = rasterize(o->doc(), {0}, {72, true}, PrintContent::Document);
    ASSERT_TRUE(out) << out.error();
    const auto page = draw(*out, 0, 1);
    ASSERT_FALSE(page.error);
    EXPECT_EQ(pixel(page, 50, 50), 0x4C4C4Cu);  // 76
}

TEST(PrintRaster, OnlyWhatPrintsIsDrawn) {
    // A page with blue content, a printing square comment (red), a comment
    // without the print flag (green) and a widget (black); a layer the view
    // shows but printing hides (yellow).
    PdfBuilder b;
    // The layer is on by default, but /AS applies its print usage on the Print event, and that
    // usage is OFF. It therefore shows in a view and disappears in print mode.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] >> /OCProperties << /OCGs [20 0 R] "
                "/D << /ON [20 0 R] /AS [<< /Event /Print /Category [/Print] /OCGs [20 0 R] >>] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Annots [5 0 R 6 0 R 8 0 R] "
                "/Resources << /Properties << /L 20 0 R >> >> >>");
    // The page is five bands, each 40 points wide, with one source of colour per band: content,
    // square, unflagged square, widget, layer. A band's colour thus tells whether its source was
    // printed.
    b.stream(4, "", "0 0 1 rg 0 0 40 100 re f /OC /L BDC 1 1 0 rg 160 0 40 100 re f EMC");
    // In /F, the value 4 is the Print flag. The next annotation is the same kind with the flag
    // clear, so the flag alone accounts for a difference between them.
    b.object(5, "<< /Type /Annot /Subtype /Square /Rect [40 0 80 100] /F 4 /AP << /N 9 0 R >> >>");
    b.object(6, "<< /Type /Annot /Subtype /Square /Rect [80 0 120 100] /F 0 /AP << /N 10 0 R >> >>");
    b.object(8, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [120 0 160 100] /F 4 /AP << /N 11 0 R >> >>");
    b.stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 40 100]", "1 0 0 rg 0 0 40 100 re f");
    b.stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 40 100]", "0 1 0 rg 0 0 40 100 re f");
    b.stream(11, "/Type /XObject /Subtype /Form /BBox [0 0 40 100]", "0 g 0 0 40 100 re f");
    b.object(20, "<< /Type /OCG /Name (L) /Usage << /Print << /PrintState /OFF >> >> >>");
    auto o = open_doc(b);
    // Written as `pixel` returns them, blue in the high byte and red in the low one.
    const std::uint32_t white = 0xFFFFFF, blue = 0xFF0000, red = 0x0000FF, black = 0;
    struct Case {
        PrintContent content;
        std::array<std::uint32_t, 5> bands;
    };
    // The third and fifth bands are white in all three cases: no print content brings back an
    // unflagged comment or a layer that is off for printing. The widget counts as part of the
    // document, so it prints in all three, and form fields alone also remove the page's own
    // content.
    const Case cases[] = {
        {PrintContent::Document, {blue, white, white, black, white}},
        {PrintContent::DocumentAndMarkups, {blue, red, white, black, white}},
        {PrintContent::FormFieldsOnly, {white, white, white, black, white}},
    };
    for (const auto& c : cases) {
        auto out = rasterize(o->doc(), {0}, {72, false}, c.content);
        ASSERT_TRUE(out) << out.error();
        const auto page = draw(*out, 0, 1);
        ASSERT_FALSE(page.error);
        // Samples the middle of each band, x = 20, 60, 100, 140 and 180, away from the blended
        // edges.
        for (std::uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(pixel(page, 20 + 40 * k, 50), c.bands[k]) << int(c.content) << " band " << k;
    }
    // The open document is left as it was.
    const auto again = rasterize(o->doc(), {0}, {72, false}, PrintContent::DocumentAndMarkups);
    ASSERT_TRUE(again);
    EXPECT_EQ(pictures(*again).size(), 1u);
}

TEST(PrintRaster, EveryRasterFileCarriesTheSameId) {
    auto a = open_doc(sized_pages({{100, 100}}, "1 0 0 rg 0 0 50 50 re f"));
    auto b = open_doc(sized_pages({{300, 200}, {50, 50}}, "0 g 0 0 10 10 re f"));
    auto x = rasterize(a->doc(), {0}, {72, false}, PrintContent::Document);
    auto y = rasterize(b->doc(), {1, 0}, {150, true}, PrintContent::Document);
    ASSERT_TRUE(x && y);
    // The two files differ in pages, resolution and grey, so an equal /ID can't come from equal
    // bytes. The next check rules out that both simply lack one.
    EXPECT_NE(*x, *y);
    EXPECT_NE(id_of(*x), "");
    EXPECT_EQ(id_of(*x), id_of(*y));
    const std::string text(x->begin(), x->end());
    // These names are searched for in the raw bytes, which works for stream dictionaries because
    // they are written uncompressed. The two that must be present show object streams and a
    // cross-reference stream.
    EXPECT_EQ(text.find("/ModDate"), std::string::npos);
    EXPECT_NE(text.find("/ObjStm"), std::string::npos);
    EXPECT_NE(text.find("/XRef"), std::string::npos);
}

TEST(PrintRaster, PageByPageBuildGivesTheBytesOfTheOneCallBuild) {
    auto o = open_doc(sized_pages({{200, 150}, {120, 300}, {80, 80}}, "0.2 0.6 0.1 rg 10 10 60 40 re f"));
    // An order unlike the document's shows that both builds follow the list and name pictures by
    // source page: page-3, page-1, page-2.
    const std::vector<std::size_t> order = {2, 0, 1};
    auto out = rasterize(o->doc(), order, {144, false}, PrintContent::Document);
    ASSERT_TRUE(out) << out.error();
    // The same pictures made first and placed by one call.
    const auto source = o->doc().export_source();
    // The source bytes are rendered directly, without the step that removes annotations. These
    // pages have none, so the pixels must agree all the same.
    auto config = source.config;
    config.print_mode = true;
    dovel_render::raster::PageRenderer renderer(source.bytes, config);
    std::vector<std::pair<std::string, Owned>> files;
    for (const std::size_t i : order) {
        dovel_render::raster::RenderRequest request;
        request.page = i;
        // 144 ÷ 72 = 2, the scale `rasterize` works out for itself. The largest page is 400 × 300
        // pixels at that scale, so none is reduced and one resolution fits them all.
        request.scale = 2;
        auto page = renderer.render(request);
        ASSERT_FALSE(page.error);
        auto& words = page.pixels.data;
        std::span<std::uint8_t> rgba(reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 4);
        over_white(rgba, false);
        auto png = export_::encode_png(page.width, page.height, rgba);
        ASSERT_TRUE(png);
        // The names must match those `rasterize` gives, since the comparison at the end is of
        // whole files.
        files.emplace_back(fmt::format("page-{}.png", i + 1), std::move(*png));
    }
    std::vector<dovel_create::ImageFile> images;
    // Done in a second pass, once `files` has stopped growing, because adding to a vector can move
    // the elements already in it.
    for (const auto& [name, bytes] : files) images.push_back({name, bytes});
    auto made = dovel_create::from_images_with_resolution(images, 144.0);
    ASSERT_TRUE(made);
    auto whole = spooler::print_save(std::move(*made));
    ASSERT_TRUE(whole);
    // Comparing whole files also requires that saving depends on nothing that changes between two
    // runs, such as the time or a random /ID.
    EXPECT_EQ(*whole, *out);
}


TEST(PrintRaster, HostileSettingsAndPagesStayWithinTheLimits) {
    auto o = open_doc(sized_pages({{100, 100}}, "0 0 1 rg 0 0 50 50 re f"));
    // NaN, 0 and -1 are raised to 72, while 1e9 and infinity are lowered to 600, so each of them
    // still gives a usable page.
    for (const double dpi : {std::nan(""), 0.0, -1.0, 1e9, std::numeric_limits<double>::infinity()}) {
        auto out = rasterize(o->doc(), {0}, {dpi, false}, PrintContent::Document);
        ASSERT_TRUE(out) << dpi << ": " << out.error();
        const auto p = pictures(*out);
        ASSERT_EQ(p.size(), 1u);
        // At 72 dpi a 100 point side is 100 pixels; at 600 dpi it is 833.3, rounded up to 834.
        EXPECT_EQ(p[0].width, clamp_dpi(dpi) == 72 ? 100 : 834) << dpi;
    }
    // A user unit of 0, and form fields only on a page without any: a white
    // picture of the page.
    PdfBuilder b = sized_pages({{100, 100}}, "0 0 1 rg 0 0 100 100 re f");
    // Object 10 is the first page in the numbering of `sized_pages`, defined here again with the
    // unit of 0. Its content would fill the page with blue, so content that got through would
    // show.
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /UserUnit 0 /Contents 11 0 R >>");
    auto u = open_doc(b);
    auto out = rasterize(u->doc(), {0}, {72, false}, PrintContent::FormFieldsOnly);
    ASSERT_TRUE(out) << out.error();
    const auto page = draw(*out, 0, 1);
    ASSERT_FALSE(page.error);
    // Looks at each pixel and not a sample, as a stray mark could be anywhere; ASSERT ends the
    // test at the first one that isn't white.
    for (const std::uint32_t px : page.pixels.data) ASSERT_EQ(px & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace dovel_engine::print_raster_test
