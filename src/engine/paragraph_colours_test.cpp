// The colours of a paragraph edit: the pixel classification, the page's
// own colours filled into an edit, and an edit that changes nothing.
#include "engine/paragraph_colours.h"

#include <gtest/gtest.h>

#include <map>

#include "edit/text/lines.h"
#include "engine/session.h"
#include "lurra/syntax/pdf.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::paragraph_colours {
namespace {

// A 4 x 4 region at scale 1 of solid `outside`, with the middle 2 x 2
// pixels (the paragraph, 1 to 3 in both directions) of `inside`.
std::vector<std::uint8_t> region(std::array<std::uint8_t, 3> outside, std::array<std::uint8_t, 3> inside) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool in = x >= 3 && x < 5 && y >= 3 && y < 5;
            const auto& c = in ? inside : outside;
            out.insert(out.end(), {c[0], c[1], c[2], 255});
        }
    return out;
}

TEST(ParagraphColours, ClassifiesInkAndBackground) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> outside, inside;
        Rgb background, ink;
    };
    const Case cases[] = {
        {"black on white", {255, 255, 255}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {"white on blue", {0, 0, 255}, {255, 255, 255}, {0, 0, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto pixels = region(c.outside, c.inside);
        // The paragraph spans pixels 3 to 5; its 0.5-point edge is ignored.
        const Sample s = classify({pixels, 8, 0, 0, 1}, {3, 3, 5, 5});
        EXPECT_EQ(s.background, c.background) << c.name;
        EXPECT_EQ(s.ink, c.ink) << c.name;
    }
    const Sample empty = classify({{}, 0, 0, 0, 1}, {0, 0, 1, 1});
    EXPECT_EQ(empty.background, (Rgb{1, 1, 1}));
    EXPECT_EQ(empty.ink, (Rgb{0, 0, 0}));
}

// Two distinct colours whose luminances are the same number.
std::pair<std::array<std::uint8_t, 3>, std::array<std::uint8_t, 3>> same_luminance_pair() {
    std::map<double, std::array<std::uint8_t, 3>> seen;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 7) {
                const std::array<std::uint8_t, 3> c{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                                    static_cast<std::uint8_t>(b)};
                const double l = luminance({r / 255.0, g / 255.0, b / 255.0});
                if (auto [it, fresh] = seen.emplace(l, c); !fresh) return {it->second, c};
            }
    return {};
}

TEST(ParagraphColours, CountedColoursGiveWhatSortingEveryPixelGives) {
    const auto [tie_a, tie_b] = same_luminance_pair();
    ASSERT_NE(tie_a, tie_b);
    struct Case {
        const char* name;
        std::vector<std::array<std::uint8_t, 3>> palette;
    };
    const Case cases[] = {
        {"greys of anti-aliased text", {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {200, 200, 200}, {40, 40, 40}}},
        {"coloured text on a tint", {{250, 240, 200}, {200, 0, 0}, {230, 120, 100}, {90, 10, 10}}},
        {"one colour", {{17, 34, 51}}},
        {"distinct colours of one luminance", {tie_a, tie_b, {255, 255, 255}, tie_a, tie_b}},
    };
    // Region shapes: pixels in rows of `width` (the last row may be cut
    // short, or a stray byte left over), where the region starts, its scale,
    // and the paragraph; `run` repeats each drawn colour that many times.
    struct Shape {
        const char* name;
        std::uint32_t width, pixels, x0, y0;
        double scale;
        std::array<double, 4> rect;
        int run;
        std::size_t stray_bytes = 0;
    };
    const Shape shapes[] = {
        {"24 x 12 at scale 2", 24, 24 * 12, 2, 1, 2, {3, 2, 9, 5}, 1},
        {"runs of one colour", 40, 40 * 30, 0, 0, 3, {2, 2, 11, 8}, 7},
        {"last row cut short", 17, 17 * 9 + 5, 3, 4, 1.5, {3, 3, 12, 8}, 3},
        {"a stray byte after the pixels", 16, 16 * 8, 0, 0, 1, {2, 2, 12, 6}, 2, 3},
        {"a fractional scale and offset", 31, 31 * 21, 7, 11, 2.37, {4.1, 5.3, 13.9, 12.2}, 4},
        {"a paragraph past the region", 12, 12 * 12, 0, 0, 1, {-5, -5, 6.5, 30}, 1},
        {"fewer pixels than one row", 50, 20, 0, 0, 1, {1, 0, 9, 2}, 2},
        {"no width", 0, 30, 0, 0, 1, {0, 3, 1, 12}, 1},
    };
    for (const Case& c : cases) {
        for (const Shape& shape : shapes) {
            for (std::uint32_t seed = 1; seed <= 20; ++seed) {
                std::vector<std::uint8_t> pixels;
                std::uint32_t x = seed * 2654435761u;
                for (std::uint32_t i = 0; i < shape.pixels; ++i) {
                    if (i % static_cast<std::uint32_t>(shape.run) == 0) x = x * 1664525u + 1013904223u;
                    const auto& p = c.palette[(x >> 16) % c.palette.size()];
                    pixels.insert(pixels.end(), {p[0], p[1], p[2], 255});
                }
                pixels.insert(pixels.end(), shape.stray_bytes, 0);
                const Region region{pixels, shape.width, shape.x0, shape.y0, shape.scale};
                const Sample counted = classify(region, shape.rect), sorted = classify_sorted(region, shape.rect);
                EXPECT_EQ(counted.background, sorted.background) << c.name << ", " << shape.name << " " << seed;
                EXPECT_EQ(counted.ink, sorted.ink) << c.name << ", " << shape.name << " " << seed;
            }
        }
    }
}

TEST(ParagraphColours, DisplayedRectFollowsRotation) {
    dovel_render::inspect::model::PageInfo page;
    page.box = {0, 0, 200, 100};
    page.width = 200;
    page.height = 100;
    EXPECT_EQ(*displayed_rect(page, {10, 80, 50, 90}), (std::array<double, 4>{10, 10, 50, 20}));
    page.rotation = 90;
    page.width = 100;
    page.height = 200;
    EXPECT_EQ(*displayed_rect(page, {10, 80, 50, 90}), (std::array<double, 4>{80, 10, 90, 50}));
    EXPECT_FALSE(displayed_rect(page, {10, 80, 10, 90}));
}

std::shared_ptr<const std::vector<std::uint8_t>> page_pdf(std::string_view content) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "", content);
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(ParagraphColours, FillsTheEditAndEndsOneThatChangesNothing) {
    session::Session s;
    auto id = s.open("p.pdf", std::nullopt, page_pdf("BT /F 24 Tf 20 200 Td (Dark words) Tj ET"), std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    edit::RewriteParagraph e{0, 0, std::string("Dark words"), {}, {}, false};
    EXPECT_TRUE(fill(*doc, e));  // the same words, no style asked for
    EXPECT_EQ(*e.background, (Rgb{1, 1, 1}));
    ASSERT_TRUE(e.style.colour);
    EXPECT_LT(luminance(*e.style.colour), 0.2);
    EXPECT_TRUE(e.keep_style);

    // Through the session: no undo step, nothing dirty.
    ASSERT_TRUE(s.apply(*id, edit::RewriteParagraph{0, 0, std::string("Dark  words"), {}, {}, false}));
    EXPECT_FALSE(s.get(*id)->dirty);
    EXPECT_TRUE(s.get(*id)->editor->undo.empty());

    // A text colour of its own is kept; a background given is not sampled.
    edit::RewriteParagraph red{0, 0, std::string("Other"), {}, {}, false};
    red.style.colour = Rgb{1, 0, 0};
    EXPECT_FALSE(fill(*doc, red));
    EXPECT_EQ(*red.style.colour, (Rgb{1, 0, 0}));
    EXPECT_TRUE(red.background);
    edit::RewriteParagraph given{0, 0, std::string("Other"), {}, Rgb{0, 1, 0}, false};
    EXPECT_FALSE(fill(*doc, given));
    EXPECT_FALSE(given.style.colour);

    // Low contrast: black text.
    auto grey = s.open("g.pdf", std::nullopt,
                       page_pdf("0.9 g 0 0 300 300 re f 0.8 g BT /F 24 Tf 20 200 Td (Pale) Tj ET"), std::nullopt);
    ASSERT_TRUE(grey);
    edit::RewriteParagraph pale{0, 0, std::string("Other"), {}, {}, false};
    EXPECT_FALSE(fill(*s.get(*grey), pale));
    EXPECT_EQ(*pale.style.colour, (Rgb{0, 0, 0}));

    // A real edit is one undo step.
    ASSERT_TRUE(s.apply(*id, edit::RewriteParagraph{0, 0, std::string("Lighter words"), {}, {}, false}));
    EXPECT_TRUE(s.get(*id)->dirty);
    EXPECT_EQ(s.get(*id)->text_blocks(0)[0].text, "Lighter words");

    // The refresh after it keeps its opening of the new bytes, and sampling
    // draws from it the colours a fresh opening of them gives.
    auto* edited = s.get(*id);
    ASSERT_TRUE(edited->display_pdf);
    EXPECT_EQ(edited->display_pdf->file, edited->display_bytes);
    edit::RewriteParagraph kept{0, 0, std::string("Other"), {}, {}, false};
    EXPECT_FALSE(fill(*edited, kept));
    edited->display_pdf.reset();
    edit::RewriteParagraph fresh{0, 0, std::string("Other"), {}, {}, false};
    EXPECT_FALSE(fill(*edited, fresh));
    EXPECT_EQ(kept.background, fresh.background);
    EXPECT_EQ(kept.style.colour, fresh.style.colour);
}

// Recognised text as text recognition lays it over a scan: invisible
// words, each placed on its own, over the scan's paper (here a grey fill).
TEST(ParagraphColours, RecognisedWordsAreCorrectedOverACoverOfThePaper) {
    session::Session s;
    auto id = s.open("scan.pdf", std::nullopt,
                     page_pdf("0.9 g 0 0 300 300 re f BT 3 Tr /F 10 Tf 1 0 0 1 20 200 Tm (The) Tj 1 0 0 1 42 200 Tm "
                              "(quick) Tj 1 0 0 1 72 200 Tm (brown) Tj 1 0 0 1 108 200 Tm (fox) Tj ET"),
                     std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.get(*id)->text_blocks(0).at(0).invisible);
    // A word in the place of one: the invisible word is corrected in place.
    auto in_place = s.apply(*id, edit::RewriteParagraph{0, 0, std::string("The quick black fox"), {}, {}, false});
    ASSERT_TRUE(in_place) << in_place.error().message();
    // A longer run, past the next word's place: written over a cover of the
    // paper, the other words left alone.
    auto r = s.apply(*id, edit::RewriteParagraph{0, 0, std::string("The quick brownish-orange fox"), {}, {}, false});
    ASSERT_TRUE(r) << r.error().message();
    const auto* doc = s.get(*id);
    std::string content;
    auto page = dovel_edit::text::lines::page_dict(doc->editor->cos, 0);
    ASSERT_TRUE(page);
    auto streams = dovel_edit::text::lines::content_streams(doc->editor->cos, page->dict);
    ASSERT_TRUE(streams);
    for (const auto& c : *streams) content.append(c.data.begin(), c.data.end());
    // The words kept keep their own operations; the changed one goes.
    for (const char* kept : {"(The) Tj", "(quick) Tj"})
        EXPECT_NE(content.find(kept), std::string::npos) << kept << "\n" << content;
    EXPECT_EQ(content.find("(black)"), std::string::npos) << content;
    // The old words' place is covered with the paper's colour before the
    // new words are drawn.
    const auto cover = content.find("0.902 0.902 0.902 rg");  // 230 of 255, as sampled
    ASSERT_NE(cover, std::string::npos) << content;
    const auto filled = content.find("\nf\n", cover);
    EXPECT_NE(filled, std::string::npos) << content;
    EXPECT_NE(content.find("0 Tr", filled), std::string::npos) << content;
    std::string read;
    for (const auto& b : doc->text_blocks(0)) read += (read.empty() ? "" : " ") + b.text;
    EXPECT_EQ(read, "The quick brownish-orange fox") << read;
}

// Three pages of text in three fonts and colours, two of them on tints.
std::shared_ptr<const std::vector<std::uint8_t>> three_page_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] "
                "/Resources << /Font << /H 6 0 R /T 7 0 R /C 8 0 R >> >> >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>");
    b.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    b.stream(9, "", "0.2 0.3 0.7 rg BT /H 18 Tf 20 200 Td (Blue words in Helvetica) Tj ET");
    b.stream(10, "", "1 0.95 0.8 rg 0 0 300 300 re f 0.6 0 0 rg BT /T 22 Tf 20 180 Td (Red bold words) Tj ET "
                     "0 0 0 rg BT /H 12 Tf 20 60 Td (Black small words) Tj ET");
    b.stream(11, "", "0.85 g 0 0 300 300 re f 0.3 g BT /C 14 Tf 30 150 Td (Grey words in Courier) Tj ET");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(ParagraphColours, AKeptRendererSamplesWhatAFreshOneSamples) {
    session::Session s;
    auto id = s.open("three.pdf", std::nullopt, three_page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    auto* doc = s.get(*id);
    ASSERT_TRUE(doc->editor);
    auto& kept = *doc->editor->sampling_renderer;
    struct Step {
        std::uint64_t page, paragraph;
    };
    // Pages in turn, again and backwards: each sampling after the first
    // draws with the fonts and outlines the earlier ones read.
    const Step steps[] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 0}, {2, 0}, {1, 0}};
    const void* first = nullptr;
    for (const Step& step : steps) {
        edit::RewriteParagraph warm{step.page, step.paragraph, std::string("Other"), {}, {}, false};
        EXPECT_FALSE(fill(*doc, warm));
        ASSERT_TRUE(kept.renderer);
        if (!first) first = kept.renderer.get();
        EXPECT_EQ(kept.renderer.get(), first) << "the renderer is kept for the same bytes";
        const auto warm_renderer = kept.renderer;
        kept.renderer.reset();
        edit::RewriteParagraph cold{step.page, step.paragraph, std::string("Other"), {}, {}, false};
        EXPECT_FALSE(fill(*doc, cold));
        kept.renderer = warm_renderer;
        ASSERT_TRUE(warm.background && cold.background);
        EXPECT_EQ(*warm.background, *cold.background) << step.page << " " << step.paragraph;
        EXPECT_EQ(warm.style.colour, cold.style.colour) << step.page << " " << step.paragraph;
        EXPECT_NE(*warm.background, (Rgb{0, 0, 0}));
    }
    // The tints are found: page 1 on a cream tint, page 2 on grey.
    edit::RewriteParagraph cream{1, 0, std::string("Other"), {}, {}, false};
    EXPECT_FALSE(fill(*doc, cream));
    EXPECT_LT(luminance(*cream.background), 0.99);
    ASSERT_TRUE(cream.style.colour);
    EXPECT_GT((*cream.style.colour)[0], (*cream.style.colour)[2]);

    // An edit changes the display bytes: the next sampling draws them with
    // a renderer of its own, as a fresh one would.
    ASSERT_TRUE(s.apply(*id, edit::RewriteParagraph{0, 0, std::string("Blue words changed"), {}, {}, false}));
    doc = s.get(*id);
    edit::RewriteParagraph after{0, 0, std::string("Other"), {}, {}, false};
    EXPECT_FALSE(fill(*doc, after));
    ASSERT_TRUE(kept.renderer);
    EXPECT_EQ(kept.bytes, doc->display_bytes);
    kept.renderer.reset();
    edit::RewriteParagraph fresh{0, 0, std::string("Other"), {}, {}, false};
    EXPECT_FALSE(fill(*doc, fresh));
    EXPECT_EQ(after.background, fresh.background);
    EXPECT_EQ(after.style.colour, fresh.style.colour);
}

}  // namespace
}  // namespace dovel_engine::paragraph_colours
