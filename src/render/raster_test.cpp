// The page renderer's text road: requests and their failures, warnings
// collected once per kind, interpreter settings from a configuration, a
// fault inside text extraction caught with the next page going on, and
// request identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lurra/syntax/pdf.h"
#include "render/raster.h"
#include "testing/pdf_builder.h"

namespace dovel_render::raster {
namespace {

using lurra_interpret::interpret::InterpreterWarning;

Bytes bytes_of(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Pages drawing the given texts in Helvetica; `extra` is content drawn after
// the text on every page.
std::string text_pdf(const std::vector<std::string>& texts, const std::string& extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < texts.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // A form that draws itself: refused when it comes round again.
    b.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Me 4 0 R >> >>",
             "/Me Do");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                    "/XObject << /Me 4 0 R >> >> /Contents " +
                        std::to_string(n + 1) + " 0 R >>");
        b.stream(n + 1, "", "BT /F1 12 Tf 72 700 Td (" + texts[i] + ") Tj ET " + extra);
    }
    return b.build();
}

TEST(PageRenderer, TextRequestsAndTheirFailures) {
    PageRenderer r(bytes_of(text_pdf({"One", "Two"})), {});
    ASSERT_EQ(r.page_count(), 2u);
    struct Case {
        RenderRequest request;
        std::optional<std::string> error;
        std::string text;
    };
    RenderRequest pixels;
    pixels.page = 1;
    pixels.scale = 2;
    RenderRequest pixels_past = pixels;
    pixels_past.page = 2;
    const Case cases[] = {
        {RenderRequest::text(0), std::nullopt, "One"},
        {RenderRequest::text(1), std::nullopt, "Two"},
        {RenderRequest::text(2), "page 3 does not exist", ""},
        {pixels_past, "page 3 does not exist", ""},
    };
    for (const auto& c : cases) {
        const auto page = r.render(c.request);
        EXPECT_EQ(page.error, c.error) << c.request.page;
        EXPECT_TRUE(page.request == c.request);
        EXPECT_EQ(page.width, 0u);
        EXPECT_EQ(page.height, 0u);
        EXPECT_TRUE(page.pixels.empty());
        EXPECT_TRUE(page.warnings.empty());
        if (!c.error) {
            ASSERT_TRUE(page.text);
            EXPECT_EQ(page.text->plain_text(), c.text);
        } else {
            EXPECT_FALSE(page.text);
        }
    }
    auto filtered = r.filtered_text(1, {});
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->plain_text(), "Two");
    auto past = r.filtered_text(2, {});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "the page could not be read");
    EXPECT_EQ(r.uses(), 2u);
}

TEST(PageRenderer, BytesThatAreNotAPdf) {
    PageRenderer r(bytes_of("not a pdf at all"), {});
    EXPECT_EQ(r.document(), nullptr);
    EXPECT_EQ(r.page_count(), 0u);
    for (const auto& request : {RenderRequest::text(0), RenderRequest{}}) {
        const auto page = r.render(request);
        EXPECT_EQ(page.error, "the document could not be parsed");
        EXPECT_TRUE(page.warnings.empty());
        EXPECT_TRUE(page.request == request);
        EXPECT_EQ(page.width, 0u);
        EXPECT_FALSE(page.text);
    }
    auto text = r.filtered_text(0, {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "the document could not be parsed");
}

// An allocation failure inside one page's text extraction fails that page
// only: the renderer opens the document again and the next page is read.
TEST(PageRenderer, AllocationFailureOnOnePageIsCaught) {
    PageRenderer r(bytes_of(text_pdf({"Alpha", "Beta", "Gamma"})), {});
    struct Restore {
        ~Restore() { inject_text_fault(std::nullopt); }
    } restore;
    inject_text_fault(1);
    std::vector<std::string> got;
    for (std::uint64_t p = 0; p < 3; ++p) {
        const auto page = r.render(RenderRequest::text(p));
        got.push_back(page.error ? "error: " + *page.error : page.text->plain_text());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "error: text extraction on page 2: the work needed more memory than the process may use",
                                             "Gamma"}));
    // The call itself reports the crash so that callers drop the document.
    auto doc = parse(bytes_of(text_pdf({"Alpha", "Beta"})), nullptr);
    ASSERT_TRUE(doc);
    auto crashed = render_page(**doc, RenderConfig{}.settings(), {}, RenderRequest::text(1));
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(crashed.error().crashed);
    inject_text_fault(std::nullopt);
    const auto again = r.render(RenderRequest::text(1));
    ASSERT_FALSE(again.error) << *again.error;
    EXPECT_EQ(again.text->plain_text(), "Beta");
    auto ok = render_page(**doc, RenderConfig{}.settings(), {}, RenderRequest::text(2));
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message, "page 3 does not exist");
    EXPECT_FALSE(ok.error().crashed);
}

// A fault deep inside extraction (here the warning sink, called when the
// page's content is cut short) is caught at the call as well.
TEST(PageRenderer, FaultInsideExtractionIsCaught) {
    auto doc = parse(bytes_of(text_pdf({"Plain", "Cut"}, "")), nullptr);
    ASSERT_TRUE(doc);
    auto looped = parse(bytes_of(text_pdf({"Plain", "Cut"}, "/Me Do")), nullptr);
    ASSERT_TRUE(looped);
    auto settings = RenderConfig{}.settings();
    settings.warning_sink = std::make_shared<const lurra_interpret::interpret::WarningSink>(
        [](InterpreterWarning w) {
            if (w == InterpreterWarning::ContentTruncated) throw std::bad_alloc();
        });
    auto ok = render_page(**doc, settings, {}, RenderRequest::text(1));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->text->plain_text(), "Cut");
    auto crashed = render_page(**looped, settings, {}, RenderRequest::text(1));
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().message, "text extraction on page 2: the work needed more memory than the process may use");
    EXPECT_TRUE(crashed.error().crashed);
    // The filtered read reports its own text and keeps the document.
    PageRenderer r(bytes_of(text_pdf({"Alpha", "Beta"})), {});
    struct Restore {
        ~Restore() { inject_text_fault(std::nullopt); }
    } restore;
    inject_text_fault(0);
    auto failed = r.filtered_text(0, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "text extraction failed: the work needed more memory than the process may use");
    auto next = r.filtered_text(1, {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->plain_text(), "Beta");
}

// A print request reads the print layer list instead of the display one.
TEST(PageRenderer, PrintRequestsUseThePrintLayers) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /ON [5 0 R] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> "
                "/Properties << /oc1 5 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (Shown) Tj ET /OC /oc1 BDC BT /F1 12 Tf 72 600 Td (Layer) Tj ET EMC");
    b.object(5, "<< /Type /OCG /Name (L) >>");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    RenderConfig config;
    config.print_layers = std::make_shared<const std::vector<LayerChoice>>(std::vector<LayerChoice>{{5, 0, false}});
    PageRenderer r(bytes_of(b.build()), config);
    RenderRequest print = RenderRequest::text(0);
    print.print = true;
    const auto shown = r.render(RenderRequest::text(0));
    const auto printed = r.render(print);
    ASSERT_FALSE(shown.error);
    ASSERT_FALSE(printed.error);
    EXPECT_EQ(shown.text->plain_text(), "Shown\nLayer");
    EXPECT_EQ(printed.text->plain_text(), "Shown");
}

// A picture past the pixel limit is left out, and the render says so: a
// bilevel scan 17,000 pixels wide used to draw as a blank page with no word.
TEST(RenderWarnings, APictureLeftOutForItsSizeIsSaid) {
    struct Case {
        std::uint32_t width, height;
        bool too_large;
    } cases[] = {{17000, 16000, true}, {16384, 16384, false}, {300000000, 1, true}};
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> "
                    "/Contents 4 0 R >>");
        b.stream(4, "", "q 612 0 0 792 0 0 cm /Im0 Do Q");
        // The size is refused before any data is read, so a few bytes do.
        b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                "/BitsPerComponent 1",
                                c.width, c.height),
                 std::string(64, '\xff'));
        PageRenderer r(bytes_of(b.build()), {});
        RenderRequest request;
        request.scale = 0.25f;
        const auto page = r.render(request);
        ASSERT_FALSE(page.error) << c.width;
        const bool said = std::ranges::find(page.warnings, RenderWarning::ImageTooLarge) != page.warnings.end();
        EXPECT_EQ(said, c.too_large) << c.width << " x " << c.height;
    }
    EXPECT_EQ(warning_sentence(RenderWarning::ImageTooLarge),
              "a picture larger than the renderer's limit of 268,435,456 pixels was left out");
}

TEST(RenderWarnings, EachKindOnceInFirstRaisedOrder) {
    auto list = std::make_shared<WarningList>();
    const auto s = warning_settings(RenderConfig{}.settings(), list);
    for (int code : {0, 1, 5, 2, 5, 3, 2, 4, 9, 1})
        s.warn(static_cast<InterpreterWarning>(code));
    EXPECT_EQ(list->take(), (std::vector<RenderWarning>{RenderWarning::Type3WithoutWidths, RenderWarning::ContentSkipped,
                                                        RenderWarning::ColorFallback, RenderWarning::BadIndexedTable}));
    EXPECT_TRUE(list->kinds.empty());
    EXPECT_EQ(warning_sentence(RenderWarning::ColorFallback),
              "a colour that could not be computed was painted in a fallback colour");

    // Through the renderer: a form drawing itself is refused every time it
    // comes round, and the page's text carries the cut.
    PageRenderer r(bytes_of(text_pdf({"Loop"}, "/Me Do /Me Do")), {});
    const auto page = r.render(RenderRequest::text(0));
    ASSERT_FALSE(page.error) << *page.error;
    EXPECT_EQ(page.text->plain_text(), "Loop");
    EXPECT_EQ(page.warnings, (std::vector<RenderWarning>{RenderWarning::ContentSkipped}));
    EXPECT_TRUE(page.text->truncated);
    // A new call starts with an empty list.
    const auto next = r.render(RenderRequest::text(0));
    EXPECT_EQ(next.warnings, (std::vector<RenderWarning>{RenderWarning::ContentSkipped}));
}

TEST(RenderConfigSettings, FromTheConfiguration) {
    const lurra_interpret::interpret::InterpreterSettings defaults;
    const auto plain = RenderConfig{}.settings();
    EXPECT_EQ(plain.jbig2_page_work, defaults.jbig2_page_work);
    EXPECT_EQ(plain.draw_annotations, defaults.draw_annotations);
    EXPECT_EQ(plain.only_links_and_widgets, false);
    EXPECT_EQ(plain.apply_usage_events, true);
    EXPECT_EQ(plain.image_cache_variant, false);
    EXPECT_TRUE(plain.font_resolver && *plain.font_resolver);
    EXPECT_NE(plain.font_resolver, defaults.font_resolver);  // the wrapper
    EXPECT_TRUE(plain.cmap_resolver && *plain.cmap_resolver);

    RenderConfig c;
    c.jbig2_work = 0;
    c.hide_comments = true;
    c.print_mode = true;
    c.layers = std::make_shared<const std::vector<LayerChoice>>(std::vector<LayerChoice>{{7, 0, false}});
    const auto s = c.settings();
    EXPECT_EQ(s.jbig2_page_work, 0u);  // honoured, not the default
    EXPECT_TRUE(s.only_links_and_widgets);
    EXPECT_FALSE(s.apply_usage_events);
    EXPECT_EQ(s.layer_overrides, c.layers);  // shared, not copied
    const RenderConfig copy = c;
    EXPECT_EQ(copy.layers, c.layers);
}

TEST(RenderRequestIdentity, FieldsScaleBitsAndWindow) {
    RenderRequest a;
    a.scale = 1.5f;
    struct Case {
        const char* what;
        RenderRequest b;
        bool same;
    };
    auto with = [&](auto f) {
        RenderRequest r = a;
        f(r);
        return r;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RenderRequest n1 = a, n2 = a;
    n1.scale = n2.scale = nan;
    const Case cases[] = {
        {"copy", a, true},
        {"page", with([](RenderRequest& r) { r.page = 1; }), false},
        {"print", with([](RenderRequest& r) { r.print = true; }), false},
        {"text", with([](RenderRequest& r) { r.text_only = true; }), false},
        {"flag", with([](RenderRequest& r) { r.interpreter_flag = true; }), false},
        {"window", with([](RenderRequest& r) { r.fit = RenderRequest::Fit{0, 0, 10, 10}; }), false},
        {"scale", with([](RenderRequest& r) { r.scale = 1.25f; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(a == c.b, c.same) << c.what;
    EXPECT_TRUE(n1 == n2);  // bit for bit: the same NaN is the same request
    RenderRequest zero = a, negative_zero = a;
    zero.scale = 0.0f;
    negative_zero.scale = -0.0f;
    EXPECT_FALSE(zero == negative_zero);
    RenderRequest w1 = a, w2 = a;
    w1.fit = RenderRequest::Fit{1, 2, 3, 4};
    w2.fit = RenderRequest::Fit{1, 2, 3, 5};
    EXPECT_FALSE(w1 == w2);
}

TEST(PanicMessage, PayloadsAndTheirTexts) {
    EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    EXPECT_EQ(panic_message(std::make_exception_ptr(std::bad_alloc())),
              "the work needed more memory than the process may use");
    EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
    EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "unknown panic");
    EXPECT_EQ(panic_message(nullptr), "unknown panic");
}

TEST(RenderFinish, FailureAndSuccess) {
    const auto started = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    RenderSuccess ok;
    ok.text = std::make_shared<const text::PageText>();
    const auto done = finish(RenderRequest::text(3), started, ok, {RenderWarning::ColorFallback});
    EXPECT_FALSE(done.error);
    EXPECT_TRUE(done.text);
    EXPECT_GE(done.elapsed_ms, 1500u);
    EXPECT_EQ(done.request.page, 3u);
    EXPECT_EQ(done.warnings, (std::vector<RenderWarning>{RenderWarning::ColorFallback}));
    const auto failed = finish(RenderRequest::text(3), std::chrono::steady_clock::now() + std::chrono::hours(1),
                               std::unexpected(RenderFailure{"broken", true}), {});
    EXPECT_EQ(failed.error, "broken");
    EXPECT_FALSE(failed.text);
    EXPECT_EQ(failed.elapsed_ms, 0u);  // a start in the future counts as no time
}

}  // namespace
}  // namespace dovel_render::raster

namespace dovel_render::raster {
namespace {

// The pages whose comments a display copy may draw: a page without /Annots,
// or with only links, pop-ups and comments that have a normal appearance,
// needs none; a comment without one or an unreadable entry does, and in a
// form so does any widget the page lists (its field's appearance may be drawn
// again), but not the form alone.
TEST(DisplayCopyNeed, OnlyThePagesCommentsAndTheFormCount) {
    struct Case {
        const char* what;
        std::string annots;  // the page's /Annots entry, empty for none
        bool form;
        bool need;
    };
    const Case cases[] = {
        {"no comments", "", false, false},
        {"a link and a pop-up", "/Annots [20 0 R 21 0 R]", false, false},
        {"a note with its appearance", "/Annots [22 0 R]", false, false},
        {"a note without one", "/Annots [20 0 R 23 0 R]", false, true},
        {"an appearance without a normal one", "/Annots [24 0 R]", false, true},
        {"an entry that is not a dictionary", "/Annots [25 0 R]", false, true},
        {"annotations that are not an array", "/Annots 20 0 R", false, true},
        {"a form, the page without comments", "", true, false},
        {"a form, the page with a link and a noted comment", "/Annots [20 0 R 22 0 R]", true, false},
        {"a form, the page with a widget", "/Annots [20 0 R 27 0 R]", true, true},
        {"a form, a comment without a subtype", "/Annots [28 0 R]", true, true},
        {"a widget with its appearance, no form", "/Annots [27 0 R]", false, false},
    };
    for (const Case& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, std::string("<< /Type /Catalog /Pages 2 0 R") + (c.form ? " /AcroForm << /Fields [] >>" : "") + " >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>");
        b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + c.annots + " >>");
        // The second page's note lacks its appearance: it never counts for the first page.
        b.object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [23 0 R] >>");
        b.object(20, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
        b.object(21, "<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] >>");
        b.object(22, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /AP << /N 26 0 R >> >>");
        b.object(23, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>");
        b.object(24, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /D 26 0 R >> >>");
        b.object(25, "42");
        b.object(27, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /AP << /N 26 0 R >> >>");
        b.object(28, "<< /Type /Annot /Rect [0 0 10 10] /AP << /N 26 0 R >> >>");
        b.stream(26, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");
        const auto doc = open_or_null(bytes_of(b.build()), nullptr);
        ASSERT_TRUE(doc) << c.what;
        EXPECT_EQ(may_draw_missing_appearances(*doc, 0), c.need) << c.what;
        EXPECT_TRUE(may_draw_missing_appearances(*doc, 1)) << c.what;
        // No page 3: any page's comments count.
        EXPECT_TRUE(may_draw_missing_appearances(*doc, 2)) << c.what;
    }
}

}  // namespace
}  // namespace dovel_render::raster

#include "lurra/interpret/font/blob.h"

namespace dovel_render::raster {
namespace {
// Text is read from the codes of a standard face: their texts and widths,
// never a glyph lookup, which takes the whole program's name index. A
// glyph without a usable width still gets the box of its outline, and
// text that clips (mode 7) is read as before. Drawing the page in pixels
// looks its glyphs up.
TEST(PageRenderer, TextOfAStandardFaceLooksNoGlyphUp) {
    using lurra_interpret::font::blob::CffFontBlob;
    struct Case {
        const char* name;
        std::string content;
        std::string font;
        std::string text;
        float width;  // of the first glyph's box, in points
    } cases[] = {
        {"widths of the face", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET", "", "Hello", 12 * 0.722f},
        {"no usable width: the outline's box", "BT /F1 12 Tf 72 700 Td (H) Tj ET",
         " /FirstChar 72 /LastChar 72 /Widths [0]", "H", 6.73f},
        {"a clipping mode", "BT 7 Tr /F1 12 Tf 72 700 Td (Hello) Tj ET", "", "Hello", 12 * 0.722f},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + c.font + " >>");
        b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents 5 0 R >>");
        b.stream(5, "", c.content);
        PageRenderer r(bytes_of(b.build()), {});
        const std::uint64_t before = CffFontBlob::name_indexes_built();
        auto page = r.render(RenderRequest::text(0));
        ASSERT_TRUE(page.text) << c.name;
        EXPECT_EQ(page.text->plain_text(), c.text) << c.name;
        ASSERT_FALSE(page.text->glyphs.empty()) << c.name;
        const auto& box = page.text->glyphs[0].bbox;
        EXPECT_NEAR(box[2] - box[0], c.width, 0.6) << c.name;
        const bool clipping = c.content.find("7 Tr") != std::string::npos;
        const bool no_width = !c.font.empty();
        EXPECT_EQ(CffFontBlob::name_indexes_built() - before, clipping || no_width ? 1u : 0u) << c.name;
        RenderRequest pixels;
        pixels.page = 0;
        PageRenderer drawn(bytes_of(b.build()), {});
        const std::uint64_t drawing = CffFontBlob::name_indexes_built();
        EXPECT_FALSE(drawn.render(pixels).error) << c.name;
        EXPECT_EQ(CffFontBlob::name_indexes_built() - drawing, 1u) << c.name;
    }
}
}  // namespace
}  // namespace dovel_render::raster
