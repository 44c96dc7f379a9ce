// The office export driver: formats by extension, the mapping to the
// displayed page, the blocks taken from the text reader, the pictures
// extracted once per export within the allowance, truncated pages, title
// and language, and the writer chosen.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "annot/links.h"
#include "create/picture_files.h"
#include "edit/images/listing.h"
#include "engine/compare.h"
#include "engine/document.h"
#include "engine/office_glyph_map.h"
#include "engine/office_pictures.h"
#include "engine/session.h"
#include "export/flow.h"
#include "lurra/interpret/font/symbol_faces.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/pdfinfo.h"
#include "testing/png_read.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace office_export_test {

using dovel_engine::compare::OfficeFormat;
using dovel_engine::office_pictures::DisplayMap;
using dovel_engine::office_pictures::PictureStep;
using dovel_engine::session::Session;
namespace l = dovel_export::layout;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A document of one page per entry (page dictionary extras, content), with
// Helvetica as /F and the JPEG images /Im0 ... as objects 5, 6, ...
std::string document(const std::vector<std::pair<std::string, std::string>>& pages,
                     const std::vector<std::vector<std::uint8_t>>& jpegs = {}, std::string_view trailer = "") {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 100 + 2 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Lang (de-CH) >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages.size()));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique >>");
    std::string xobjects;
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(5 + i);
        b.stream(n, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /DCTDecode",
                 std::string_view(reinterpret_cast<const char*>(jpegs[i].data()), jpegs[i].size()));
        xobjects += fmt::format("/Im{} {} 0 R ", i, n);
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(100 + 2 * i);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R {} /Resources << /Font << /F 3 0 R >> /XObject << {} >> "
                                ">> /Contents {} 0 R >>",
                                pages[i].first, xobjects, n + 1));
        b.stream(n + 1, "", pages[i].second);
    }
    if (!trailer.empty()) b.trailer(trailer);
    return b.build();
}

struct Opened {
    Session session;
    dovel_engine::document::DocId id = 0;
    const dovel_engine::document::Document& doc() const { return *session.get(id); }
};

std::unique_ptr<Opened> open(const std::string& bytes, std::string name = "report.pdf") {
    auto out = std::make_unique<Opened>();
    auto id = out->session.open(std::move(name), std::nullopt,
                                std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()),
                                std::nullopt);
    EXPECT_TRUE(id);
    if (!id) return nullptr;
    out->id = *id;
    return out;
}

TEST(OfficeFormat, FromExtension) {
    const std::vector<std::pair<std::string, std::optional<OfficeFormat>>> cases = {
        {"docx", OfficeFormat::Docx}, {"DOCX", OfficeFormat::Docx}, {"pptx", OfficeFormat::Pptx},
        {"html", OfficeFormat::Html}, {"HTM", OfficeFormat::Html},   {"rtf", OfficeFormat::Rtf},
        {"md", OfficeFormat::Markdown}, {"MarkDown", OfficeFormat::Markdown},
        {"doc", std::nullopt},        {"txt", std::nullopt},         {"", std::nullopt},
        {"d\xC3\xB6" "cx", std::nullopt}, {"docx ", std::nullopt},
    };
    for (const auto& [ext, format] : cases) EXPECT_EQ(OfficeFormat::from_extension(ext), format) << ext;
}

TEST(OfficeExport, DisplayMapTurnsAndGuards) {
    struct Case {
        const char* what;
        dovel_render::inspect::model::PageInfo page;
        std::array<double, 4> rect;
        l::Rect expected;
        double scale;
    };
    using Info = dovel_render::inspect::model::PageInfo;
    auto info = [](std::array<float, 4> box, float w, float h, std::uint16_t r) {
        Info i;
        i.box = box;
        i.width = w;
        i.height = h;
        i.rotation = r;
        return i;
    };
    const std::vector<Case> cases = {
        {"upright", info({0, 0, 612, 792}, 612, 792, 0), {72, 72, 172, 92}, {72, 72, 172, 92}, 1},
        // Near the bottom-left corner of the unrotated page: the top-left of the turned one.
        {"90", info({0, 0, 612, 792}, 792, 612, 90), {10, 10, 60, 30}, {10, 552, 30, 602}, 1},
        {"180", info({0, 0, 612, 792}, 612, 792, 180), {10, 10, 60, 30}, {552, 762, 602, 782}, 1},
        {"270", info({0, 0, 612, 792}, 792, 612, 270), {10, 10, 60, 30}, {762, 10, 782, 60}, 1},
        {"90, wider shown", info({0, 0, 612, 792}, 1584, 1224, 90), {10, 10, 60, 30}, {20, 1104, 60, 1204}, 2},
        {"45 counts as 0", info({0, 0, 612, 792}, 612, 792, 45), {72, 72, 172, 92}, {72, 72, 172, 92}, 1},
        {"offset box", info({100, 100, 712, 892}, 612, 792, 0), {172, 172, 272, 192}, {72, 72, 172, 92}, 1},
        {"scaled display", info({0, 0, 306, 396}, 612, 792, 0), {0, 0, 153, 198}, {0, 0, 306, 396}, 2},
        {"zero-width box", info({50, 0, 50, 100}, 0, 100, 0), {50, 0, 50, 100}, {0, 0, 0, 100}, 1},
        {"NaN box width", info({0, 0, kNaN, 100}, 100, 100, 0), {0, 0, 0.0005, 100}, {0, 0, 50, 100}, 1},
        {"NaN corner", info({0, 0, 100, 100}, 100, 100, 0), {std::nan(""), 10, 50, 20}, {50, 10, 50, 20}, 1},
    };
    for (const auto& c : cases) {
        const DisplayMap map = DisplayMap::of(c.page);
        const l::Rect got = map.rect(c.rect);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 0.01) << c.what << " " << k;
        EXPECT_NEAR(map.scale(), c.scale, 1e-6) << c.what;
    }
}

TEST(OfficeExport, BlocksFromTheTextReader) {
    const std::string content =
        "BT /F 12 Tf 72 700 Td (Heading line) Tj ET\n"
        "BT /F 10 Tf 72 600 Td (  two leading spaces) Tj ET\n"
        "BT /F 10 Tf 72 500 Td (   ) Tj ET\n";
    auto o = open(document({{"", content}, {"", "BT /F 10 Tf 72 500 Td (   ) Tj ET"}, {"/Rotate 90", content}}));
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(true);
    ASSERT_EQ(model.pages.size(), 3u);
    EXPECT_TRUE(model.truncated_pages.empty());
    const auto& first = model.pages[0];
    EXPECT_EQ(first.width, 612);
    EXPECT_EQ(first.height, 792);
    ASSERT_EQ(first.blocks.size(), 2u);
    EXPECT_EQ(first.blocks[0].text, "Heading line");
    EXPECT_TRUE(first.blocks[0].bold);  // from the font's name
    EXPECT_TRUE(first.blocks[0].italic);
    EXPECT_NEAR(first.blocks[0].size, 12, 1e-9);
    EXPECT_NEAR(first.blocks[0].rect[0], 72, 1);
    EXPECT_NEAR(first.blocks[0].rect[1], 700, 4);
    EXPECT_FALSE(first.blocks[0].space_before);
    EXPECT_TRUE(first.blocks[1].text.starts_with("  two")) << first.blocks[1].text;
    // Only white space: no blocks.
    EXPECT_TRUE(model.pages[1].blocks.empty());
    // Turned by 90: the page is shown 792 wide, text near the left edge of
    // the unrotated page runs down the top of the turned one.
    const auto& turned = model.pages[2];
    EXPECT_EQ(turned.width, 792);
    EXPECT_EQ(turned.height, 612);
    ASSERT_EQ(turned.blocks.size(), 2u);
    EXPECT_NEAR(turned.blocks[0].angle, -90, 1e-6);
    EXPECT_GT(turned.blocks[0].rect[3], 530);
    EXPECT_GT(turned.blocks[0].rect[0], 600);
}

// The smaller and the larger of two values as the maths library's fmin and
// fmax give them when called (not folded by the compiler), signed zeros,
// infinities and NaNs included.
double (*volatile library_fmin)(double, double) = &::fmin;
double (*volatile library_fmax)(double, double) = &::fmax;
float (*volatile library_fminf)(float, float) = &::fminf;
float (*volatile library_fmaxf)(float, float) = &::fmaxf;

template <class T>
void expect_same_value(T got, T want, double a, double b) {
    EXPECT_EQ(std::isnan(got), std::isnan(want)) << a << " " << b;
    if (std::isnan(want)) return;
    EXPECT_EQ(got, want) << a << " " << b;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << a << " " << b;
}

TEST(OfficeExport, LeastAndGreatestAsTheMathsLibraryGivesThem) {
    using dovel_engine::office_pictures::greatest_of;
    using dovel_engine::office_pictures::least_of;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {0.0, -0.0, 1.5, -1.5, 1e300, -1e300, inf, -inf, nan, 5e-324};
    for (const double a : values)
        for (const double b : values) {
            expect_same_value(least_of(a, b), library_fmin(a, b), a, b);
            expect_same_value(greatest_of(a, b), library_fmax(a, b), a, b);
            const auto fa = static_cast<float>(a), fb = static_cast<float>(b);
            expect_same_value(least_of(fa, fb), library_fminf(fa, fb), a, b);
            expect_same_value(greatest_of(fa, fb), library_fmaxf(fa, fb), a, b);
        }
}

// A page of many paragraphs in two columns, each line its own size, and
// lines reaching past the page's edges: every block takes the size of the
// paragraph under it, as the paragraphs are found for a glyph wherever it
// lies.
TEST(OfficeExport, ManyParagraphsEachGiveTheirLook) {
    std::string content;
    struct Line {
        double x, y, size;
        std::string text;
        std::string key;  // a part of it that shows on the page
    };
    std::vector<Line> lines;
    for (int k = 0; k < 12; ++k) {
        lines.push_back({40, 760.0 - 60 * k, 8 + 0.5 * k, fmt::format("Left{}", k), fmt::format("Left{}", k)});
        lines.push_back({230, 760.0 - 60 * k, 14 - 0.5 * k, fmt::format("Middle{}", k), fmt::format("Middle{}", k)});
        lines.push_back({420, 760.0 - 60 * k, 9 + 0.25 * k, fmt::format("Right{}", k), fmt::format("Right{}", k)});
    }
    lines.push_back({-30, 50, 11, "Offpage words", "words"});
    lines.push_back({560, 20, 13, "Past the right edge", "Past"});
    for (const auto& line : lines)
        content += fmt::format("BT /F {} Tf {} {} Td ({}) Tj ET\n", line.size, line.x, line.y, line.text);
    auto o = open(document({{"", content}}));
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    for (const auto& line : lines) {
        const auto& blocks = model.pages[0].blocks;
        const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const l::Block& b) {
            return b.text.find(line.key) != std::string::npos && std::fabs(b.rect[1] - line.y) < 10;
        });
        ASSERT_NE(found, blocks.end()) << line.text;
        EXPECT_NEAR(found->size, line.size, 1e-6) << line.text;
    }
}

// Text under a turned watermark drawn first: each glyph takes the look of
// the paragraph that draws it, not of the larger turned one whose box holds
// it; the watermark keeps its own size, colour and angle. The same on a
// page shown turned by /Rotate 90, and under a large upright mark.
TEST(OfficeExport, TextUnderAWatermarkKeepsItsOwnLook) {
    struct Case {
        const char* what;
        std::string page;
        std::string mark;
        double mark_angle;  // on the displayed page
    };
    const std::vector<Case> cases = {
        {"turned 45", "", "0.7071 0.7071 -0.7071 0.7071 150 250 Tm", 45},
        {"turned 45, page turned 90", "/Rotate 90", "0.7071 0.7071 -0.7071 0.7071 150 250 Tm", -45},
        {"upright and large", "", "1 0 0 1 60 420 Tm", 0},
    };
    for (const auto& c : cases) {
        std::string content = "BT /F 50 Tf 0.7 0.8 1 rg " + c.mark + " (CONFIDENTIAL) Tj ET\n0 g\n";
        for (int k = 0; k < 11; ++k)
            content += fmt::format("BT /F 8 Tf 72 {} Td (Paragraph {} of small words lying under the mark) Tj ET\n",
                                   640 - 40 * k, k);
        auto o = open(document({{c.page, content}}));
        ASSERT_TRUE(o) << c.what;
        const auto model = o->doc().office_pages(false);
        ASSERT_EQ(model.pages.size(), 1u) << c.what;
        std::size_t small = 0, marks = 0;
        for (const auto& b : model.pages[0].blocks) {
            if (b.text.find("CONFIDENTIAL") != std::string::npos || b.text.find("CONF") != std::string::npos) {
                ++marks;
                EXPECT_NEAR(b.size, 50, 0.01) << c.what;
                EXPECT_NEAR(b.color[2], 1, 1e-6) << c.what;
                EXPECT_NEAR(b.angle, c.mark_angle, 1) << c.what;
                continue;
            }
            small += dovel_export::flow::text::word_count(b.text);
            EXPECT_NEAR(b.size, 8, 1e-6) << c.what << ": " << b.text;
            EXPECT_NEAR(b.color[2], 0, 1e-6) << c.what << ": " << b.text;
        }
        EXPECT_EQ(marks, 1u) << c.what;
        EXPECT_EQ(small, 11u * 9) << c.what;
    }
}

// What a page draws besides text and pictures comes along as shapes in
// drawing order: coloured bands, a grey panel and the field rules on it as
// rectangles, a slanted line as a stroked outline of its two ends; the
// white backdrop and a fill covering the page do not.
TEST(OfficeExport, DrawingsBecomeShapes) {
    const std::string content =
        "1 g 0 0 612 792 re f 0.95 0.95 1 rg 0 0 612 792 re f\n"
        "0.15 0.3 0.6 rg 50 720 512 28 re f\n"
        "0.9 g 50 560 512 140 re f\n"
        "0 G 1 w 120 678 m 540 678 l S\n"
        "0 0 1 RG 2 w 300 500 m 300 540 l S\n"
        "0 G 100 200 m 200 100 l S\n"
        "BT 0 g /F 11 Tf 60 680 Td (Name) Tj ET\n";
    auto o = open(document({{"", content}}));
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    const auto& shapes = model.pages[0].shapes;
    struct Want {
        l::Rect rect;
        l::Rgb color;
        bool path;
    };
    const std::vector<Want> want = {
        {{50, 720, 562, 748}, {0.15, 0.3, 0.6}, false},
        {{50, 560, 562, 700}, {0.9, 0.9, 0.9}, false},
        {{120, 677.5, 540, 678.5}, {0, 0, 0}, false},
        {{299, 500, 301, 540}, {0, 0, 1}, false},
        {{100, 100, 200, 200}, {0, 0, 0}, true},
    };
    ASSERT_EQ(shapes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(shapes[i].rect[k], want[i].rect[k], 0.01) << i << " " << k;
            if (k < 3) EXPECT_NEAR(shapes[i].color[k], want[i].color[k], 0.01) << i << " " << k;
        }
        EXPECT_EQ(shapes[i].path.empty(), !want[i].path) << i;
    }
    // The slanted line from its first end to its second, stroked at the
    // width in effect (2 points).
    const auto& line = shapes[4];
    ASSERT_EQ(line.path.size(), 2u);
    EXPECT_EQ(line.path[0].kind, l::PathStep::Move);
    EXPECT_NEAR(line.path[0].p[0], 100, 0.01);
    EXPECT_NEAR(line.path[0].p[1], 200, 0.01);
    EXPECT_EQ(line.path[1].kind, l::PathStep::Line);
    EXPECT_NEAR(line.path[1].p[0], 200, 0.01);
    EXPECT_NEAR(line.path[1].p[1], 100, 0.01);
    EXPECT_NEAR(line.stroke, 2, 1e-9);
}

// Curves and polygons (a logo's parts, a check mark, a round badge) come
// along as outlines on the displayed page: filled ones filled, stroked
// curves stroked at their width, on a page turned by /Rotate as it shows.
TEST(OfficeExport, CurvesAndPolygonsBecomeOutlines) {
    const std::string content =
        "0.8 0 0 rg 72 600 m 72 650 l 80 680 100 680 130 680 c 160 680 180 650 180 620 c h f\n"
        "0 0.5 0 rg 350 600 m 400 680 l 450 600 l h f\n"
        "0 0 0.7 RG 2 0 0 2 0 0 cm 1.5 w 100 100 m 120 140 140 140 160 100 c S\n";
    for (const bool turned : {false, true}) {
        auto o = open(document({{turned ? "/Rotate 90" : "", content}}));
        ASSERT_TRUE(o);
        const auto model = o->doc().office_pages(false);
        ASSERT_EQ(model.pages.size(), 1u);
        const auto& shapes = model.pages[0].shapes;
        ASSERT_EQ(shapes.size(), 3u) << turned;
        std::vector<std::vector<l::PathStep::Kind>> kinds;
        for (const auto& s : shapes) {
            kinds.emplace_back();
            for (const auto& step : s.path) kinds.back().push_back(step.kind);
        }
        using K = l::PathStep;
        EXPECT_EQ(kinds, (std::vector<std::vector<l::PathStep::Kind>>{
                             {K::Move, K::Line, K::Curve, K::Curve, K::Close},
                             {K::Move, K::Line, K::Line, K::Close},
                             {K::Move, K::Curve}}))
            << turned;
        EXPECT_EQ(shapes[0].stroke, 0);
        EXPECT_NEAR(shapes[0].color[0], 0.8, 0.01);
        EXPECT_NEAR(shapes[2].stroke, 3, 1e-6);  // 1.5 under a scale of 2
        EXPECT_NEAR(shapes[2].color[2], 0.7, 0.01);
        // The triangle's apex (400, 680) on the displayed page: turned a
        // quarter clockwise, x runs down the page from its top.
        const auto& apex = shapes[1].path[1];
        EXPECT_NEAR(apex.p[0], turned ? 680 : 400, 0.01) << turned;
        EXPECT_NEAR(apex.p[1], turned ? 612 - 400 : 680, 0.01) << turned;
        const l::Rect box = shapes[1].rect;
        EXPECT_NEAR(box[0], turned ? 600 : 350, 0.01) << turned;
        EXPECT_NEAR(box[3], turned ? 612 - 350 : 680, 0.01) << turned;
    }
}

// Each page of a Word export stays one page: a flowing page's margins come
// from where its first and last lines stand (its footer near the bottom
// edge stays on it), each paragraph is set at the page's line pitch with
// the gap above it and nothing after, so three full pages of 10-point
// lines on a 12-point pitch come back from LibreOffice as three pages.
std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OfficeExport, WordPagesKeepOnePageEach) {
    std::string content = "BT /F 18 Tf 72 760 Td (A report title) Tj ET\n";
    for (int line = 0, y = 730; y > 60; ++line, y -= 12)
        content += fmt::format("BT /F 10 Tf 72 {} Td (Line {} of a dense page, ten points on a twelve point pitch.) Tj ET\n",
                               y, line);
    content += "BT /F 8 Tf 72 30 Td (Footer of the page) Tj ET\n";
    auto o = open(document({{"", content}, {"", content}, {"", content}}));
    ASSERT_TRUE(o);
    const auto docx = o->doc().export_office_checked(OfficeFormat::Docx);
    ASSERT_EQ(docx.pages, 3u);
    dovel_testing::ScratchDir dir;
    const auto file = dir / "dense.docx";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(docx.bytes.data()),
                                                static_cast<std::streamsize>(docx.bytes.size()));
    // The margins: the title's box 17.6 points from the top edge less 6
    // points of room for its line's lift, the footer's 28.4 points from
    // the bottom less 3 points of room for the page's break, the text's left edge an inch in and its right edge
    // less 1% of the page's width for a wider face; the lines at 11 points
    // (1.1 times their size) with 1 point above each, the page's pitch of
    // 12.
    const auto xml = dovel_testing::run_tool({"unzip", "-p", file.string(), "word/document.xml"}, "", 60).out;
    EXPECT_EQ(count_of(xml, "<w:pgMar w:top=\"232\" w:right=\"5088\" w:bottom=\"508\" w:left=\"1440\""), 3u)
        << xml.substr(xml.size() - 400);
    EXPECT_EQ(count_of(xml, "<w:spacing w:before=\"20\" w:after=\"0\" w:line=\"220\" w:lineRule=\"exact\"/>"), 3u * 55)
        << xml.substr(0, 4000);
    if (!dovel_testing::have_tool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed: pages not counted";
    const auto run = dovel_testing::run_tool(
        {"soffice", "--headless", fmt::format("-env:UserInstallation=file://{}", (dir / "profile").string()),
         "--convert-to", "pdf", "--outdir", dir.path().string(), file.string()},
        "", 300);
    ASSERT_TRUE(std::filesystem::exists(dir / "dense.pdf")) << run.err;
    EXPECT_EQ(dovel_testing::pdfinfo_pages(dir / "dense.pdf"), 3u);
}

std::string part_of(const std::filesystem::path& file, const std::string& part) {
    return dovel_testing::run_tool({"unzip", "-p", file.string(), part}, "", 60).out;
}

// The bytes written to `dir / name`, and, with LibreOffice, its conversion
// back to PDF read by pdftotext (empty without either tool), or to another
// format by its extension (an OpenDocument file's content part).
struct RoundTrip {
    std::filesystem::path file;
    std::string text;  // pdftotext's reading of LibreOffice's PDF, or the content part
    bool converted = false;
};
RoundTrip written_and_converted(const dovel_testing::ScratchDir& dir, const std::string& name,
                                const std::vector<std::uint8_t>& bytes, const std::string& to = "pdf") {
    RoundTrip out;
    out.file = dir / name;
    std::ofstream(out.file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    if (!dovel_testing::have_tool("soffice") || !dovel_testing::have_tool("pdftotext")) return out;
    dovel_testing::run_tool({"soffice", "--headless",
                             fmt::format("-env:UserInstallation=file://{}", (dir / "profile").string()), "--convert-to",
                             to, "--outdir", (dir / "back").string(), out.file.string()},
                            "", 300);
    const auto back = dir / "back" / out.file.filename().replace_extension("." + to);
    if (!std::filesystem::exists(back)) return out;
    out.converted = true;
    out.text = to == "pdf" ? dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", back.string(), "-"}, "", 60).out
                           : part_of(back, "content.xml");
    return out;
}

// Check marks and ballot boxes drawn as dingbat glyphs, on the page and in
// a check box's appearance, are the characters they draw, in a face that
// has them, in Word and PowerPoint, and LibreOffice shows them.
TEST(OfficeExport, DingbatMarksAreTheirCharacters) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 4 0 R /Z 5 0 R >> >> /Contents 8 0 R "
                "/Annots [6 0 R] >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");
    b.object(6, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agreed) /V /Yes /AS /Yes /Rect [72 640 86 654] "
                "/P 3 0 R /AP << /N << /Yes 7 0 R >> >> >>");
    b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 14 14] /Resources << /Font << /ZaDb 5 0 R >> >>",
             "BT 0 g /ZaDb 12 Tf 1 2 Td (4) Tj ET");
    b.stream(8, "", "BT /Z 12 Tf 72 700 Td (4) Tj /F 12 Tf ( Yes) Tj ET BT /Z 12 Tf 72 680 Td (o) Tj /F 12 Tf "
                    "( No) Tj ET BT /Z 12 Tf 72 660 Td (8n) Tj ET BT /F 12 Tf 90 643 Td (I agree) Tj ET");
    auto o = open(b.build());
    ASSERT_TRUE(o);
    std::string words;
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    for (const auto& block : model.pages[0].blocks) words += block.text + "|";
    EXPECT_EQ(words, "\u2714 Yes|\u274F No|\u2718\u25A0|\u2714|I agree|");
    dovel_testing::ScratchDir dir;
    const std::string sign = "w:rFonts w:ascii=\"Segoe UI Symbol\" w:hAnsi=\"Segoe UI Symbol\" w:cs=\"Segoe UI Symbol\"/>";
    const auto docx = written_and_converted(dir, "marks.docx", o->doc().export_office_checked(OfficeFormat::Docx).bytes);
    const auto xml = part_of(docx.file, "word/document.xml");
    EXPECT_EQ(count_of(xml, sign), 4u) << xml;
    for (const std::string run : {"\u2714 ", "\u274F ", "\u2718\u25A0", "\u2714"})
        EXPECT_EQ(count_of(xml, "/></w:rPr><w:t xml:space=\"preserve\">" + run + "</w:t>"), 1u) << run << "\n" << xml;
    EXPECT_NE(xml.find("<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/><w:sz w:val=\"24\"/></w:rPr>"
                       "<w:t xml:space=\"preserve\">Yes</w:t>"),
              std::string::npos);
    const auto pptx = written_and_converted(dir, "marks.pptx", o->doc().export_office_checked(OfficeFormat::Pptx).bytes);
    const auto slide = part_of(pptx.file, "ppt/slides/slide1.xml");
    EXPECT_EQ(count_of(slide, "<a:latin typeface=\"Segoe UI Symbol\"/></a:rPr><a:t>"), 4u) << slide;
    if (!docx.converted || !pptx.converted)
        GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is missing, or did not convert: the marks not seen";
    for (const auto* back : {&docx, &pptx})
        for (const std::string mark : {"\u2714 Yes", "\u274F No", "\u2718\u25A0"})
            EXPECT_NE(back->text.find(mark), std::string::npos) << mark << " in " << back->file << ":\n" << back->text;
}

// Glyphs of Word's symbol faces, named with or without a subset prefix,
// read as the characters they draw: private-use texts (the code plus
// 0xF000) that a ToUnicode map gives, or a code with no text of its own;
// the same private-use texts of another face stay as they are.
TEST(OfficeExport, SymbolFaceGlyphsAreTheirCharacters) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 4 0 R /W1 5 0 R /W2 6 0 R /W3 7 0 R "
                "/Wd 8 0 R /S 9 0 R /A 10 0 R >> >> /Contents 12 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto font = [](const std::string& name, bool mapped) {
        return fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /{} /FirstChar 32 /LastChar 255 "
                           "/FontDescriptor << /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [0 -200 1000 900] "
                           "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>{} >>",
                           name, name, mapped ? " /ToUnicode 11 0 R" : "");
    };
    b.object(5, font("ABCDEF+Wingdings-Regular", true));
    b.object(6, font("Wingdings2", false));
    b.object(7, font("Wingdings3", false));
    b.object(8, font("Webdings", false));
    b.object(9, font("SymbolMT", true));
    b.object(10, font("ArialMT", true));
    b.stream(11, "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Symbols def "
                     "1 begincodespacerange <00> <FF> endcodespacerange 6 beginbfchar <FE> <F0FE> <A8> <F0A8> "
                     "<E8> <F0E8> <FC> <F0FC> <61> <F061> <6C> <F06C> endbfchar endcmap "
                     "CMapName currentdict /CMap defineresource pop end end");
    b.stream(12, "", "BT /W1 12 Tf 72 700 Td <FE> Tj /F 12 Tf ( Yes) Tj ET BT /W1 12 Tf 72 680 Td <A8> Tj /F 12 Tf "
                     "( No) Tj ET BT /W1 12 Tf 72 660 Td <E8FC6C> Tj ET BT /W2 12 Tf 72 640 Td (PTO) Tj ET "
                     "BT /W3 12 Tf 72 620 Td (pu) Tj ET BT /Wd 12 Tf 72 600 Td (a4) Tj ET "
                     "BT /S 12 Tf 72 580 Td <61> Tj ET BT /A 12 Tf 72 560 Td <FE> Tj ET");
    auto o = open(b.build());
    ASSERT_TRUE(o);
    std::string words;
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    for (const auto& block : model.pages[0].blocks) words += block.text + "|";
    EXPECT_EQ(words, "\u2611 Yes|\u2610 No|\u27A1\u2714\u25CF|\u2713\u2612\u2717|\u25B2\u25B6|\u2713\u25B6|"
                     "\u03B1|\uF0FE|");
    dovel_testing::ScratchDir dir;
    const auto docx = written_and_converted(dir, "symbols.docx", o->doc().export_office_checked(OfficeFormat::Docx).bytes);
    const auto xml = part_of(docx.file, "word/document.xml");
    EXPECT_NE(xml.find("<w:rFonts w:ascii=\"Segoe UI Symbol\" w:hAnsi=\"Segoe UI Symbol\" w:cs=\"Segoe UI Symbol\"/>"
                       "<w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">\u2611 </w:t>"),
              std::string::npos)
        << xml;
    // The faces by name; a face of another name (Symbola draws its own
    // characters) is none.
    namespace sf = lurra_interpret::font::symbol_faces;
    for (const auto& [name, face] : std::vector<std::pair<std::string, sf::Face>>{
             {"Wingdings", sf::Face::Wingdings}, {"ABCDEF+Wingdings-Regular", sf::Face::Wingdings},
             {"Wingdings 2", sf::Face::Wingdings2}, {"Wingdings3,Bold", sf::Face::Wingdings3},
             {"Webdings", sf::Face::Webdings}, {"Symbol", sf::Face::Symbol}, {"SymbolMT", sf::Face::Symbol},
             {"Symbola", sf::Face::None}, {"WingdingsX", sf::Face::None}, {"Arial", sf::Face::None}})
        EXPECT_EQ(sf::face_of(name), face) << name;
    if (!docx.converted) GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is missing, or did not convert";
    for (const std::string mark : {"\u2611 Yes", "\u2610 No", "\u2713\u2612\u2717"})
        EXPECT_NE(docx.text.find(mark), std::string::npos) << mark << ":\n" << docx.text;
}

// A real file that lists each dingbat beside its name and character code
// ("<glyph> a20 [x2714]"): the export reads every glyph as the character
// listed, but for the fourteen ornaments it lists at private-use codes,
// which Unicode has since given their own characters.
TEST(OfficeExport, DingbatsOfARealFileAreTheCharactersItLists) {
    const auto path = dovel_testing::corpus_dir() / "fonts" / "pdfjs_ZapfDingbats.pdf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "the corpus file " << path << " is absent";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto o = open(bytes, "dingbats.pdf");
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    std::vector<std::string> words;
    for (const auto& page : model.pages)
        for (const auto& block : page.blocks) {
            std::istringstream split(block.text);
            for (std::string w; split >> w;) words.push_back(w);
        }
    std::size_t same = 0, private_use = 0;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string& code = words[i];
        if (code.size() != 7 || !code.starts_with("[x") || code.back() != ']' || !words[i - 1].starts_with("a")) continue;
        const auto listed = static_cast<char32_t>(std::stoul(code.substr(2, 4), nullptr, 16));
        if (listed >= 0xE000 && listed <= 0xF8FF) {
            ++private_use;
            continue;
        }
        std::size_t at = 0;
        EXPECT_EQ(dovel_export::flow::text::next_char(words[i - 2], at), listed) << words[i - 2] << " " << words[i - 1];
        ++same;
    }
    EXPECT_EQ(same, 187u);
    EXPECT_EQ(private_use, 14u);
}

// A link to another page becomes a link to the bookmark at that page's top
// in Word and a jump to its slide in PowerPoint; a web link stays one; the
// outline's entries become bookmarks at the tops of their pages; LibreOffice
// reads them all back.
TEST(OfficeExport, PageLinksAndTheOutlineComeAlong) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    const std::string page = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 9 0 R >> >> ";
    b.object(3, page + "/Contents 6 0 R /Annots [14 0 R 15 0 R] >>");
    b.object(4, page + "/Contents 7 0 R >>");
    b.object(5, page + "/Contents 8 0 R /Annots [16 0 R] >>");
    b.stream(6, "", "BT /F 11 Tf 72 700 Td (See the summary for the findings.) Tj ET "
                    "BT /F 11 Tf 72 680 Td (Read the report online.) Tj ET");
    b.stream(7, "", "BT /F 11 Tf 72 730 Td (Details  of the work) Tj ET BT /F 11 Tf 72 700 Td (The details.) Tj ET");
    b.stream(8, "", "BT /F 11 Tf 72 730 Td (SUMMARY) Tj ET BT /F 11 Tf 72 700 Td (Back to the introduction.) Tj ET");
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 3 >>");
    b.object(11, "<< /Title (Introduction) /Parent 10 0 R /Next 13 0 R /First 12 0 R /Last 12 0 R /Count 1 "
                 "/Dest [3 0 R /XYZ 72 720 0] >>");
    b.object(12, "<< /Title (Details of the work) /Parent 11 0 R /Dest [4 0 R /Fit] >>");
    b.object(13, "<< /Title (Summary) /Parent 10 0 R /Prev 11 0 R /Dest [5 0 R /XYZ 72 720 0] >>");
    b.object(14, "<< /Type /Annot /Subtype /Link /Rect [70 695 260 712] /Dest [5 0 R /XYZ 72 720 0] >>");
    b.object(15, "<< /Type /Annot /Subtype /Link /Rect [70 675 260 692] /A << /S /URI /URI (https://example.org/r) >> >>");
    b.object(16, "<< /Type /Annot /Subtype /Link /Rect [70 695 260 712] /A << /S /GoTo /D [3 0 R /Fit] >> >>");
    auto o = open(b.build());
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 3u);
    EXPECT_EQ(model.pages[0].blocks.at(0).target, 3u);
    EXPECT_EQ(model.pages[0].blocks.at(1).link, "https://example.org/r");
    EXPECT_EQ(model.pages[0].blocks.at(1).target, 0u);
    EXPECT_EQ(model.pages[1].blocks.at(0).target, 0u);
    EXPECT_EQ(model.pages[2].blocks.at(1).target, 1u);
    EXPECT_EQ(model.pages[0].outline, (std::vector<l::OutlineEntry>{{"Introduction", 1}}));
    EXPECT_EQ(model.pages[1].outline, (std::vector<l::OutlineEntry>{{"Details of the work", 2}}));
    EXPECT_EQ(model.pages[2].outline, (std::vector<l::OutlineEntry>{{"Summary", 1}}));

    dovel_testing::ScratchDir dir;
    const auto docx = written_and_converted(dir, "links.docx", o->doc().export_office_checked(OfficeFormat::Docx).bytes,
                                            "odt");
    const auto xml = part_of(docx.file, "word/document.xml");
    auto mark = [](int id, const std::string& name) {
        return fmt::format("<w:bookmarkStart w:id=\"{0}\" w:name=\"{1}\"/><w:bookmarkEnd w:id=\"{0}\"/>", id, name);
    };
    // In order: page 1's bookmarks, its two links, page 2's, page 3's and
    // its link back.
    std::size_t at = 0;
    for (const std::string& part :
         {mark(0, "Page1") + mark(1, "Outline1_Introduction"),
          std::string("<w:hyperlink w:anchor=\"Page3\" w:history=\"1\"><w:r>"), std::string("<w:hyperlink r:id=\"rIdLink1\">"),
          mark(2, "Outline2_Details_of_the_work"), mark(3, "Page3") + mark(4, "Outline3_Summary"),
          std::string("<w:hyperlink w:anchor=\"Page1\" w:history=\"1\"><w:r>")}) {
        const auto found = xml.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << xml;
        at = found + part.size();
    }
    // The lines that bear an outline entry's title are headings of its level.
    EXPECT_EQ(count_of(xml, "<w:pStyle w:val=\"Heading2\"/>"), 1u);
    EXPECT_EQ(count_of(xml, "<w:pStyle w:val=\"Heading1\"/>"), 1u);
    EXPECT_LT(xml.find("<w:pStyle w:val=\"Heading2\"/>"), xml.find("Details  of the work"));
    EXPECT_GT(xml.find("<w:pStyle w:val=\"Heading1\"/>"), xml.find("Details  of the work"));
    EXPECT_LT(xml.find("<w:pStyle w:val=\"Heading1\"/>"), xml.find("SUMMARY"));
    const auto pptx = written_and_converted(dir, "links.pptx", o->doc().export_office_checked(OfficeFormat::Pptx).bytes);
    const auto rels = part_of(pptx.file, "ppt/slides/_rels/slide1.xml.rels");
    const auto slide = part_of(pptx.file, "ppt/slides/slide1.xml");
    EXPECT_NE(rels.find("<Relationship Id=\"rIdLink2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/slide\" Target=\"slide3.xml\"/>"),
              std::string::npos)
        << rels;
    EXPECT_NE(rels.find("<Relationship Id=\"rIdLink1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/hyperlink\" Target=\"https://example.org/r\" TargetMode=\"External\"/>"),
              std::string::npos)
        << rels;
    EXPECT_EQ(count_of(slide, "<a:hlinkClick r:id=\"rIdLink2\" action=\"ppaction://hlinksldjump\"/></a:rPr>"
                              "<a:t>See the summary for the findings.</a:t>"),
              1u)
        << slide;
    EXPECT_EQ(count_of(slide, "<a:hlinkClick r:id=\"rIdLink1\"/></a:rPr><a:t>Read the report online.</a:t>"), 1u);
    EXPECT_NE(part_of(pptx.file, "ppt/slides/_rels/slide3.xml.rels").find("Target=\"slide1.xml\"/>"), std::string::npos);
    if (!docx.converted || !pptx.converted)
        GTEST_SKIP() << "LibreOffice (soffice) is missing, or did not convert: the links not read back";
    // LibreOffice's Writer reads the links and bookmarks (its PDF export
    // here writes no link annotations, so its own file is read).
    for (const std::string part :
         {"<text:bookmark text:name=\"Page1\"/>", "<text:bookmark text:name=\"Outline2_Details_of_the_work\"/>",
          "xlink:href=\"#Page3\"", "xlink:href=\"https://example.org/r\"", "xlink:href=\"#Page1\"",
          "text:outline-level=\"2\"", "text:outline-level=\"1\""})
        EXPECT_NE(docx.text.find(part), std::string::npos) << part << "\n" << docx.text;
    // Its PDF of the slides links the first slide to the address and to the
    // third, and the third back to the first.
    std::ifstream in(dir / "back" / "links.pdf", std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto slides = open(back, "slides.pdf");
    ASSERT_TRUE(slides);
    std::vector<std::string> got;
    for (const auto& link : dovel_annot::links::list(slides->doc().editor->cos)) {
        if (const auto* to = std::get_if<dovel_annot::links::LinkPage>(&link.action.value))
            got.push_back(fmt::format("{} to page {}", link.page + 1, to->page + 1));
        else if (const auto* uri = std::get_if<dovel_annot::links::LinkUri>(&link.action.value))
            got.push_back(fmt::format("{} to {}", link.page + 1, uri->address));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1 to https://example.org/r", "1 to page 3", "3 to page 1"}));
}

// A page with two footnotes: raised marks after two words of its text and
// their notes at its foot, below a short rule, in smaller type.
std::string footnoted_page() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 4 0 R >> >> /Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    b.stream(5, "", "BT /F 11 Tf 72 700 Td (The report cites a source) Tj /F 7 Tf 4 Ts (1) Tj /F 11 Tf 0 Ts "
                    "( and a second one) Tj /F 7 Tf 4 Ts (2) Tj /F 11 Tf 0 Ts ( for its figures,) Tj ET "
                    "BT /F 11 Tf 72 686 Td (and the rest of the body follows on a second line.) Tj ET "
                    "72 110 144 0.5 re f "
                    "BT /F 8 Tf 72 98 Td 3 Ts (1) Tj 0 Ts ( The first note, about the source.) Tj ET "
                    "BT /F 8 Tf 72 88 Td 3 Ts (2) Tj 0 Ts ( The second note, about the figures.) Tj ET");
    return b.build();
}

// Each mark becomes a Word footnote's reference, raised where the mark
// stands in its line, and its note the footnote's text, out of the page's
// body; LibreOffice sets the notes at the page's foot and every word once.
// PowerPoint keeps the marks raised in their lines and the notes in their
// boxes.
TEST(OfficeExport, FootnotesAreWordFootnotes) {
    auto o = open(footnoted_page());
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    std::string words;
    for (const auto& block : model.pages[0].blocks) words += block.text + (block.raised ? "^|" : "|");
    EXPECT_EQ(words, "The report cites a source|1 ^|and a second one|2 ^|for its figures,|"
                     "and the rest of the body follows on a second line.|1 | The first note, about the source.|"
                     "2 |The second note, about the figures.|");
    dovel_testing::ScratchDir dir;
    const auto docx = written_and_converted(dir, "notes.docx", o->doc().export_office_checked(OfficeFormat::Docx).bytes);
    const auto xml = part_of(docx.file, "word/document.xml");
    const auto notes = part_of(docx.file, "word/footnotes.xml");
    // Each mark a reference in its own raised run straight after its word,
    // the line going on after it; the notes only in the footnotes part.
    const std::string raised = "<w:sz w:val=\"22\"/><w:vertAlign w:val=\"superscript\"/></w:rPr>";
    for (const std::string part :
         {"source</w:t></w:r><w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
          "w:cs=\"Times New Roman\"/>" + raised + "<w:footnoteReference w:id=\"1\"/></w:r>",
          "one</w:t></w:r><w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
          "w:cs=\"Times New Roman\"/>" + raised + "<w:footnoteReference w:id=\"2\"/></w:r>"})
        EXPECT_EQ(count_of(xml, part), 1u) << part << "\n" << xml;
    EXPECT_EQ(count_of(xml, "<w:p>"), 1u) << "the two lines of the text are one paragraph:\n" << xml;
    EXPECT_EQ(xml.find("first note"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("second note"), std::string::npos) << xml;
    for (const std::string part :
         {"<w:footnote w:id=\"1\"><w:p>", "<w:footnoteRef/></w:r><w:r>", " The first note, about the source.</w:t>",
          "<w:footnote w:id=\"2\"><w:p>", " The second note, about the figures.</w:t>"})
        EXPECT_NE(notes.find(part), std::string::npos) << part << "\n" << notes;
    EXPECT_EQ(count_of(notes, "<w:footnoteRef/>"), 2u) << notes;
    EXPECT_NE(notes.find("<w:footnote w:type=\"separator\" w:id=\"-1\">"), std::string::npos) << notes;
    const auto rels = part_of(docx.file, "word/_rels/document.xml.rels");
    EXPECT_NE(rels.find("relationships/footnotes\" Target=\"footnotes.xml\"/>"), std::string::npos) << rels;
    EXPECT_NE(part_of(docx.file, "\\[Content_Types\\].xml").find("wordprocessingml.footnotes+xml"), std::string::npos);
    // PowerPoint: the marks raised in their lines, the notes boxes of
    // their own.
    const auto pptx = written_and_converted(dir, "slides.pptx", o->doc().export_office_checked(OfficeFormat::Pptx).bytes);
    const auto slide = part_of(pptx.file, "ppt/slides/slide1.xml");
    EXPECT_EQ(count_of(slide, " baseline=\"30000\"><a:latin typeface=\"Times New Roman\"/></a:rPr><a:t>1</a:t>"), 1u)
        << slide;
    EXPECT_EQ(count_of(slide, " baseline=\"30000\"><a:latin typeface=\"Times New Roman\"/></a:rPr><a:t>2</a:t>"), 1u);
    EXPECT_EQ(count_of(slide, "baseline"), 2u);
    EXPECT_NE(slide.find("<a:t> The first note, about the source.</a:t>"), std::string::npos) << slide;
    if (!docx.converted || !pptx.converted)
        GTEST_SKIP() << "LibreOffice (soffice) or pdftotext is missing, or did not convert: the notes not seen";
    for (const auto* back : {&docx, &pptx}) {
        for (const std::string words : {"cites a source", "and a second one", "The first note, about the source.",
                                        "The second note, about the figures.", "and the rest of the body"})
            EXPECT_EQ(count_of(back->text, words), 1u) << words << " in " << back->file << ":\n" << back->text;
        // The notes at the page's foot, below the text, as on the page.
        const auto pdf = dir / "back" / back->file.filename().replace_extension(".pdf");
        const auto boxes =
            dovel_testing::bbox_page(dovel_testing::run_tool({"pdftotext", "-bbox", pdf.string(), "-"}, "", 60).out);
        ASSERT_TRUE(boxes);
        std::vector<double> first, rest;
        for (const auto& w : boxes->words) {
            if (w.text == "first") first.push_back(w.y0);
            if (w.text == "rest") rest.push_back(w.y0);
        }
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_NEAR(first[0], 792 - 98 - 6, 12) << back->file;
        EXPECT_NEAR(rest[0], 792 - 686 - 8, 6) << back->file;
    }
}

// A web link over text comes along: the words under it open its address
// in Word (a hyperlink of an external relationship) and in HTML (an
// anchor); a link that runs a script, and text under no link, stay plain.
TEST(OfficeExport, WebLinksComeAlong) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 4 0 R >> >> /Contents 5 0 R "
                "/Annots [6 0 R 7 0 R] >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(5, "", "BT /F 12 Tf 72 700 Td (Read the report online) Tj ET "
                    "BT /F 12 Tf 72 600 Td (Press here to run) Tj ET BT /F 12 Tf 72 500 Td (Plain words) Tj ET");
    b.object(6, "<< /Type /Annot /Subtype /Link /Rect [70 695 250 715] "
                "/A << /S /URI /URI (https://example.org/report?a=1&b=2) >> >>");
    b.object(7, "<< /Type /Annot /Subtype /Link /Rect [70 595 250 615] /A << /S /URI /URI (javascript:alert(1)) >> >>");
    auto o = open(b.build());
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& block : model.pages[0].blocks) got.emplace_back(block.text, block.link);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"Read the report online", "https://example.org/report?a=1&b=2"},
                       {"Press here to run", ""},
                       {"Plain words", ""}}));
    const auto html = o->doc().export_office_checked(OfficeFormat::Html);
    const std::string text(html.bytes.begin(), html.bytes.end());
    EXPECT_NE(text.find("<a href=\"https://example.org/report?a=1&amp;b=2\">Read the report online</a>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("javascript"), std::string::npos);
    EXPECT_EQ(count_of(text, "<a href"), 1u);
    const auto docx = o->doc().export_office_checked(OfficeFormat::Docx);
    dovel_testing::ScratchDir dir;
    const auto file = dir / "links.docx";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(docx.bytes.data()),
                                                static_cast<std::streamsize>(docx.bytes.size()));
    const auto xml = dovel_testing::run_tool({"unzip", "-p", file.string(), "word/document.xml"}, "", 60).out;
    const auto rels = dovel_testing::run_tool({"unzip", "-p", file.string(), "word/_rels/document.xml.rels"}, "", 60).out;
    EXPECT_EQ(count_of(xml, "<w:hyperlink r:id=\"rIdLink1\"><w:r>"), 1u) << xml;
    EXPECT_EQ(count_of(xml, "<w:hyperlink"), 1u);
    EXPECT_NE(rels.find("<Relationship Id=\"rIdLink1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/hyperlink\" Target=\"https://example.org/report?a=1&amp;b=2\" "
                        "TargetMode=\"External\"/>"),
              std::string::npos)
        << rels;
}

// Three pages, the first and the last drawing the image object 5 (its
// entries after /Subtype and its data), the middle one a square; object 9,
// when given, is a stream of these entries and data.
std::string pages_drawing_one_image(const std::string& entries, const std::string& data,
                                    const std::string& object9 = "", const std::string& data9 = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R 8 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "q 50 0 0 50 0 0 cm /Im0 Do Q");
    b.stream(5, "/Type /XObject /Subtype /Image " + entries, data);
    b.object(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
    b.stream(7, "", "0 0 10 10 re f");
    b.object(8, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    if (!object9.empty()) b.stream(9, object9, data9);
    return b.build();
}

// The DOCX, PPTX and HTML exports of such a document write `pictures`
// pictures and list its first and last pages as having lost pictures, or
// list nothing.
void expect_pictures_listed(const Opened& o, std::size_t pictures, bool listed, const std::string& what) {
    using dovel_engine::compare::LostContent;
    using dovel_engine::compare::LostPage;
    for (OfficeFormat f : {OfficeFormat::Docx, OfficeFormat::Pptx, OfficeFormat::Html}) {
        const auto exported = o.doc().export_office_checked(f);
        EXPECT_EQ(exported.pictures, pictures) << what;
        if (listed) {
            EXPECT_EQ(exported.truncated_pages, (std::vector<std::size_t>{0, 2})) << what;
            EXPECT_EQ(exported.lost,
                      (std::vector<LostPage>{{0, {LostContent::Pictures}}, {2, {LostContent::Pictures}}}))
                << what;
        } else {
            EXPECT_TRUE(exported.lost.empty()) << what;
        }
    }
}

TEST(OfficeExport, PicturesAreExtractedOncePerExport) {
    const auto jpeg = dovel_create::testing::jpeg_file(8, 8, 3);
    std::vector<std::pair<std::string, std::string>> pages(10, {"", "q 100 0 0 50 72 600 cm /Im0 Do Q"});
    pages[3].second += " q 0 50 -100 0 300 300 cm /Im0 Do Q";
    auto o = open(document(pages, {jpeg}));
    ASSERT_TRUE(o);
    const auto& cos = o->doc().editor->cos;
    PictureStep step(cos);
    std::size_t placed = 0;
    for (std::uint64_t p = 0; p < pages.size(); ++p) {
        auto images = dovel_edit::images::reading_images(cos, p);
        ASSERT_TRUE(images);
        bool truncated = false;
        const auto map = DisplayMap::of(o->doc().pages()[p]);
        const auto got = step.place(*images, map, map.scale(), truncated);
        EXPECT_FALSE(truncated);
        ASSERT_EQ(got.size(), p == 3 ? 2u : 1u);
        EXPECT_EQ(got[0].ext, "jpg");
        EXPECT_EQ(*got[0].data, jpeg);  // the stored JPEG data, unchanged
        EXPECT_NEAR(got[0].rect[0], 72, 1e-3);
        EXPECT_NEAR(got[0].rect[1], 600, 1e-3);
        EXPECT_NEAR(got[0].rect[2], 172, 1e-3);
        EXPECT_NEAR(got[0].rect[3], 650, 1e-3);
        EXPECT_NEAR(got[0].width, 100, 1e-9);
        EXPECT_NEAR(got[0].height, 50, 1e-9);
        EXPECT_NEAR(got[0].angle, 0, 1e-9);
        if (p == 3) {
            EXPECT_EQ(got[1].data, got[0].data);  // shared, not copied
            EXPECT_NEAR(got[1].angle, 90, 1e-9);
            EXPECT_NEAR(got[1].width, 50, 1e-9);
            EXPECT_NEAR(got[1].height, 100, 1e-9);
        }
        placed += got.size();
    }
    EXPECT_EQ(placed, 11u);
    EXPECT_EQ(step.extractions(), 1u);
    EXPECT_EQ(step.allowance_left(), dovel_engine::office_pictures::kPictureAllowance - jpeg.size());
}

TEST(OfficeExport, PicturesPastTheAllowanceMarkEveryPageThatDrawsThem) {
    const auto small = dovel_create::testing::jpeg_file(8, 8, 3);
    const auto large = dovel_create::testing::jpeg_file(64, 64, 3);
    ASSERT_GT(large.size(), small.size());
    // Page 0 draws the small one, page 1 the large one, page 2 both,
    // page 3 the small one again.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"", "q 10 0 0 10 0 0 cm /Im0 Do Q"},
        {"", "q 10 0 0 10 0 0 cm /Im1 Do Q"},
        {"", "q 10 0 0 10 0 0 cm /Im1 Do Q q 10 0 0 10 20 20 cm /Im0 Do Q"},
        {"", "q 10 0 0 10 0 0 cm /Im0 Do Q"},
    };
    auto o = open(document(pages, {small, large}));
    ASSERT_TRUE(o);
    const auto& cos = o->doc().editor->cos;
    PictureStep step(cos, small.size() + large.size() - 1);
    std::vector<std::size_t> shown, marked;
    for (std::uint64_t p = 0; p < pages.size(); ++p) {
        auto images = dovel_edit::images::reading_images(cos, p);
        ASSERT_TRUE(images);
        bool truncated = false;
        const auto map = DisplayMap::of(o->doc().pages()[p]);
        shown.push_back(step.place(*images, map, 1, truncated).size());
        if (truncated) marked.push_back(p);
    }
    EXPECT_EQ(shown, (std::vector<std::size_t>{1, 0, 1, 1}));
    EXPECT_EQ(marked, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(step.extractions(), 2u);
}

TEST(OfficeExport, FailedExtractionsMarkNothing) {
    // An image extraction refuses (JPEG 2000 data), a Form, and an inline
    // image: nothing shows and nothing is marked.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "q 50 0 0 50 0 0 cm /Im0 Do Q q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q");
    b.stream(5,
             "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
             "/Filter /JPXDecode",
             "\x80");
    auto o = open(b.build());
    ASSERT_TRUE(o);
    const auto exported = o->doc().export_office_checked(OfficeFormat::Html);
    EXPECT_TRUE(exported.truncated_pages.empty());
    const std::string html(exported.bytes.begin(), exported.bytes.end());
    EXPECT_EQ(html.find("<img"), std::string::npos);
}

// Pictures whose declared size is past the pixels an export decodes (a
// stencil mask and a colour image, each a few bytes of data): left out,
// and every page that draws them listed as having lost pictures; a
// picture just at the limit fails on its short data and marks nothing.
TEST(OfficeExport, PicturesPastThePixelLimitAreListed) {
    struct Case {
        std::string dict;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"/ImageMask true /Width 20000 /Height 5651", true},
        {"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 10001 /Height 10000", true},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 10000 /Height 10000", false},
    };
    for (const auto& c : cases) {
        auto o = open(pages_drawing_one_image(c.dict, "\xff\x00"));
        ASSERT_TRUE(o);
        expect_pictures_listed(*o, 0, c.listed, c.dict);
    }
}

// A picture whose soft mask or stencil mask declares more pixels than an
// export decodes (a few bytes of data): the picture is written without the
// mask, and every page that draws it is listed as having lost pictures. A
// mask just at the limit fails on its short data: the picture shows
// without it and nothing is listed, as for any unreadable mask.
TEST(OfficeExport, PicturesWithAMaskPastThePixelLimitAreListed) {
    struct Case {
        std::string image;  // the picture's own entries and data
        std::string data;
        std::string mask;   // the entry naming object 9, and object 9
        std::string mask_dict;
        bool listed;
    };
    const std::string gray = "/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 2 /Height 2";
    const std::string pixels("\x00\x40\x80\xff", 4);
    const auto jpeg = dovel_create::testing::jpeg_file(8, 8, 3);
    const std::string jpeg_data(jpeg.begin(), jpeg.end());
    const std::string jpeg_dict = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 8 /Height 8 /Filter /DCTDecode";
    const std::vector<Case> cases = {
        {gray, pixels, "/SMask 9 0 R", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 10001 /Height 10000", true},
        {gray, pixels, "/Mask 9 0 R", "/ImageMask true /Width 20000 /Height 5651", true},
        {jpeg_dict, jpeg_data, "/SMask 9 0 R", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 10001 /Height 10000",
         true},
        {gray, pixels, "/SMask 9 0 R", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Width 10000 /Height 10000", false},
        {gray, pixels, "/Mask 9 0 R", "/ImageMask true /Width 10000 /Height 10000", false},
    };
    for (const auto& c : cases) {
        auto o = open(pages_drawing_one_image(c.image + " " + c.mask, c.data, "/Type /XObject /Subtype /Image " + c.mask_dict,
                                              "\xff\x00"));
        ASSERT_TRUE(o);
        expect_pictures_listed(*o, 2, c.listed, c.mask + " " + c.mask_dict);
    }
}

// A picture whose stream, or whose soft mask's stream, decodes past the
// bytes one extraction decodes (here a limit of 1,000 bytes, and streams of
// 2,048 run-length bytes): the picture is left out, or shown without its
// mask, and the page is marked; the same picture decoding within the limit
// shows and marks nothing.
TEST(OfficeExport, PicturesDecodingPastTheLimitMarkTheirPages) {
    std::string long_run;
    for (int i = 0; i < 16; ++i) long_run += std::string("\x81\x00", 2);  // 16 x 128 zero bytes
    const std::string short_run = std::string("\xc1\x80", 2) + "\x80";   // 64 bytes, then the end
    const std::string gray =
        "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 /Width 8 /Height 8 "
        "/Filter /RunLengthDecode";
    struct Case {
        std::string extra;  // entries of the picture
        std::string data;
        std::size_t placed;
        bool marked;
    };
    const std::vector<Case> cases = {
        {"", long_run, 0, true},
        {"/SMask 6 0 R", short_run, 1, true},
        {"", short_run, 1, false},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
        b.stream(4, "", "q 50 0 0 50 0 0 cm /Im0 Do Q");
        b.stream(5, gray + " " + c.extra, c.data);
        b.stream(6, gray, long_run);
        auto o = open(b.build());
        ASSERT_TRUE(o);
        const auto& cos = o->doc().editor->cos;
        PictureStep step(cos, dovel_engine::office_pictures::kPictureAllowance, 1000);
        auto images = dovel_edit::images::reading_images(cos, 0);
        ASSERT_TRUE(images);
        bool truncated = false;
        const auto map = DisplayMap::of(o->doc().pages()[0]);
        EXPECT_EQ(step.place(*images, map, 1, truncated).size(), c.placed) << c.extra;
        EXPECT_EQ(truncated, c.marked) << c.extra;
    }
}

// Invisible text (render mode 3, as recognition writes it over a scan):
// a scanned page exports as its words or as its picture, never both; beside
// a smaller picture the invisible words are left out; with no picture on
// the page (or none read) they stay as text.
TEST(OfficeExport, InvisibleTextOverPicturesIsWrittenOnce) {
    using dovel_engine::compare::ScannedPages;
    const auto jpeg = dovel_create::testing::jpeg_file(8, 8, 3);
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"", "q 612 0 0 792 0 0 cm /Im0 Do Q BT 3 Tr /F 12 Tf 72 700 Td (Scanned words here) Tj ET"},
        {"", "BT /F 12 Tf 72 700 Td (Visible heading) Tj ET q 200 0 0 100 72 400 cm /Im0 Do Q "
             "BT 3 Tr /F 10 Tf 80 450 Td (Figure words) Tj ET"},
        {"", "BT 3 Tr /F 12 Tf 72 700 Td (Hidden only) Tj ET"},
    };
    auto o = open(document(pages, {jpeg}));
    ASSERT_TRUE(o);
    struct Case {
        const char* what;
        bool pictures;
        ScannedPages scanned;
        std::vector<std::vector<std::string>> texts;  // per page, its blocks' texts
        std::vector<std::size_t> images;              // per page
    };
    const std::vector<Case> cases = {
        {"text", true, ScannedPages::Text, {{"Scanned words here"}, {"Visible heading"}, {"Hidden only"}}, {0, 1, 0}},
        {"image", true, ScannedPages::Image, {{}, {"Visible heading"}, {"Hidden only"}}, {1, 1, 0}},
        {"no pictures read", false, ScannedPages::Image,
         {{"Scanned words here"}, {"Visible heading", "Figure words"}, {"Hidden only"}}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto model = o->doc().office_pages(c.pictures, c.scanned);
        ASSERT_EQ(model.pages.size(), 3u) << c.what;
        for (std::size_t p = 0; p < 3; ++p) {
            std::vector<std::string> texts;
            for (const auto& b : model.pages[p].blocks) texts.push_back(b.text);
            EXPECT_EQ(texts, c.texts[p]) << c.what << " page " << p;
            EXPECT_EQ(model.pages[p].images.size(), c.images[p]) << c.what << " page " << p;
        }
    }
    // In the file: the scan's words once, and only the smaller picture.
    const auto html = o->doc().export_office_checked(OfficeFormat::Html);
    const std::string text(html.bytes.begin(), html.bytes.end());
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Scanned words here"), 1u);
    EXPECT_EQ(count("Figure words"), 0u);
    EXPECT_EQ(count("<img"), 1u);
    EXPECT_EQ(html.pictures, 1u);
}

// A stencil mask (/ImageMask) is a picture of the fill colour it is painted
// in over transparency, its /Decode honoured, drawn the way up the page
// shows it: a 64 x 32 mask whose middle paints and whose 4-pixel frame
// does not, painted blue, red inside a saved state, and black after it.
TEST(OfficeExport, StencilMasksAreTheirFillColourOverTransparency) {
    // Bit 0 paints (the default /Decode); a frame of 1s around the middle.
    std::string bits;
    for (int y = 0; y < 32; ++y)
        for (int byte = 0; byte < 8; ++byte) {
            std::uint8_t v = 0;
            for (int b = 0; b < 8; ++b) {
                const int x = byte * 8 + b;
                const bool frame = x < 4 || x >= 60 || y < 4 || y >= 28;
                if (frame) v = static_cast<std::uint8_t>(v | (0x80 >> b));
            }
            bits.push_back(static_cast<char>(v));
        }
    std::string inverted = bits;
    for (char& c : inverted) c = static_cast<char>(~c);
    struct Case {
        const char* what;
        std::string entries;
        std::string data;
        std::string content;
        std::array<std::uint8_t, 3> colour;
    };
    const std::vector<Case> cases = {
        {"blue", "", bits, "0 0 1 rg q 64 0 0 32 100 500 cm /Im0 Do Q", {0, 0, 255}},
        {"decode inverted", "/Decode [1 0]", inverted, "0 0 1 rg q 64 0 0 32 100 500 cm /Im0 Do Q", {0, 0, 255}},
        {"grey in a saved state", "", bits, "q 0.5 g q 64 0 0 32 100 500 cm /Im0 Do Q Q", {128, 128, 128}},
        {"restored to black", "", bits, "q 1 0 0 rg Q q 64 0 0 32 100 500 cm /Im0 Do Q", {0, 0, 0}},
        {"cmyk red", "", bits, "0 1 1 0 k q 64 0 0 32 100 500 cm /Im0 Do Q", {255, 0, 0}},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
        b.stream(4, "", c.content);
        b.stream(5, "/Type /XObject /Subtype /Image /Width 64 /Height 32 /ImageMask true " + c.entries, c.data);
        auto o = open(b.build());
        ASSERT_TRUE(o) << c.what;
        const auto model = o->doc().office_pages(true);
        ASSERT_EQ(model.pages.size(), 1u) << c.what;
        ASSERT_EQ(model.pages[0].images.size(), 1u) << c.what;
        const auto& image = model.pages[0].images[0];
        EXPECT_EQ(image.ext, "png") << c.what;
        EXPECT_NEAR(image.rect[0], 100, 1e-3) << c.what;
        EXPECT_NEAR(image.rect[3], 532, 1e-3) << c.what;
        EXPECT_NEAR(image.angle, 0, 1e-9) << c.what;
        dovel_testing::ScratchDir dir;
        {
            std::ofstream out(dir / "mask.png", std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data->data()), static_cast<std::streamsize>(image.data->size()));
        }
        const auto png = dovel_testing::read_png_rgba(dir / "mask.png");
        ASSERT_TRUE(png) << c.what;
        ASSERT_EQ(png->width, 64u) << c.what;
        ASSERT_EQ(png->height, 32u) << c.what;
        auto pixel = [&](std::uint32_t x, std::uint32_t y) {
            const std::size_t i = (static_cast<std::size_t>(y) * 64 + x) * 4;
            return std::array<std::uint8_t, 4>{png->rgba[i], png->rgba[i + 1], png->rgba[i + 2], png->rgba[i + 3]};
        };
        EXPECT_EQ(pixel(32, 16), (std::array<std::uint8_t, 4>{c.colour[0], c.colour[1], c.colour[2], 255})) << c.what;
        EXPECT_EQ(pixel(5, 5)[3], 255) << c.what;
        EXPECT_EQ(pixel(1, 1)[3], 0) << c.what;
        EXPECT_EQ(pixel(62, 30)[3], 0) << c.what;
    }
}

// A stencil drawn turned or mirrored along the page's axes, or on a turned
// page, is written the way up the page shows it and placed unturned: a
// 64 x 32 mask painting only the first 8 samples of its top row.
TEST(OfficeExport, StencilMasksAreWrittenUpright) {
    std::string bits(8 * 32, '\xFF');
    bits[0] = '\0';
    struct Case {
        const char* what;
        std::string page;
        std::string content;
        std::uint32_t width, height;
        std::array<std::uint32_t, 2> painted;  // (x, y from the top) in the file
    };
    const std::vector<Case> cases = {
        {"upright", "", "q 64 0 0 32 100 500 cm /Im0 Do Q", 64, 32, {3, 0}},
        {"turned a quarter left", "", "q 0 64 -32 0 300 500 cm /Im0 Do Q", 32, 64, {0, 60}},
        {"upside down", "", "q -64 0 0 -32 300 500 cm /Im0 Do Q", 64, 32, {60, 31}},
        {"mirrored top to bottom", "", "q 64 0 0 -32 100 532 cm /Im0 Do Q", 64, 32, {3, 31}},
        {"page turned 90", "/Rotate 90", "q 64 0 0 32 100 500 cm /Im0 Do Q", 32, 64, {31, 3}},
        {"page turned 270", "/Rotate 270", "q 64 0 0 32 100 500 cm /Im0 Do Q", 32, 64, {0, 60}},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R " + c.page +
                        " /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
        b.stream(4, "", c.content);
        b.stream(5, "/Type /XObject /Subtype /Image /Width 64 /Height 32 /ImageMask true", bits);
        auto o = open(b.build());
        ASSERT_TRUE(o) << c.what;
        const auto model = o->doc().office_pages(true);
        ASSERT_EQ(model.pages.size(), 1u) << c.what;
        ASSERT_EQ(model.pages[0].images.size(), 1u) << c.what;
        const auto& image = model.pages[0].images[0];
        EXPECT_NEAR(image.angle, 0, 1e-9) << c.what;
        EXPECT_NEAR(image.width, image.rect[2] - image.rect[0], 1e-6) << c.what;
        EXPECT_NEAR(image.height, image.rect[3] - image.rect[1], 1e-6) << c.what;
        EXPECT_NEAR((image.rect[2] - image.rect[0]) / (image.rect[3] - image.rect[1]),
                    static_cast<double>(c.width) / c.height, 1e-6) << c.what;
        dovel_testing::ScratchDir dir;
        {
            std::ofstream out(dir / "mask.png", std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data->data()), static_cast<std::streamsize>(image.data->size()));
        }
        const auto png = dovel_testing::read_png_rgba(dir / "mask.png");
        ASSERT_TRUE(png) << c.what;
        ASSERT_EQ(png->width, c.width) << c.what;
        ASSERT_EQ(png->height, c.height) << c.what;
        std::size_t painted = 0;
        for (std::size_t i = 3; i < png->rgba.size(); i += 4) painted += png->rgba[i] == 255;
        EXPECT_EQ(painted, 8u) << c.what;
        const std::size_t at = (static_cast<std::size_t>(c.painted[1]) * c.width + c.painted[0]) * 4 + 3;
        EXPECT_EQ(png->rgba[at], 255) << c.what;
    }
}

TEST(OfficeExport, TitleLanguageAndWriters) {
    const std::string content = "BT /F 12 Tf 72 700 Td (Hello) Tj ET";
    struct Case {
        std::string name;
        std::string trailer;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"report.pdf", "", "report"},
        {"REPORT.PDF", "", "REPORT.PDF"},
        {"a.pdf.pdf", "", "a"},
        {"named.pdf", "/Info << /Title (Stated) >>", "Stated"},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        auto bytes = document({{"", content}}, {}, c.trailer);
        auto o = open(bytes, c.name);
        ASSERT_TRUE(o);
        const auto exported = o->doc().export_office_checked(OfficeFormat::Html);
        const std::string html(exported.bytes.begin(), exported.bytes.end());
        EXPECT_NE(html.find("<title>" + c.title + "</title>"), std::string::npos) << c.name << html.substr(0, 300);
        EXPECT_NE(html.find("lang=\"de-CH\""), std::string::npos) << c.name;
    }
    auto o = open(document({{"", content}, {"", content}}));
    ASSERT_TRUE(o);
    o->session.get(o->id)->info_for_change().title = "";
    const auto html = o->doc().export_office_checked(OfficeFormat::HtmlSimple);
    const std::string text(html.bytes.begin(), html.bytes.end());
    EXPECT_NE(text.find("<title></title>"), std::string::npos);  // an empty title is kept
    const auto md = o->doc().export_office_checked(OfficeFormat::Markdown);
    EXPECT_EQ(std::string(md.bytes.begin(), md.bytes.end()), "## *Hello*\n\n---\n\n## *Hello*\n");
    const auto rtf = o->doc().export_office_checked(OfficeFormat::Rtf);
    EXPECT_TRUE(std::string(rtf.bytes.begin(), rtf.bytes.end()).starts_with("{\\rtf1\\ansi"));
    for (OfficeFormat f : {OfficeFormat::Docx, OfficeFormat::Pptx}) {
        const auto zip = o->doc().export_office_checked(f);
        ASSERT_GE(zip.bytes.size(), 4u);
        EXPECT_EQ(zip.bytes[0], 'P');
        EXPECT_EQ(zip.bytes[1], 'K');
    }
}

TEST(OfficeExport, HostileDocumentsFallBackAndListTruncatedPages) {
    // Forms nested 60 deep, the text in the deepest: past the reader's
    // limit, so the page is listed (for every format).
    {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /Lang (not a tag!) >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 10 0 R >> >> "
                    "/Contents 4 0 R >>");
        b.stream(4, "", "BT /F 12 Tf 72 700 Td (Top) Tj ET /X Do");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (std::uint32_t k = 0; k < 60; ++k)
            b.stream(10 + k,
                     fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F 5 0 R >> "
                                 "/XObject << /X {} 0 R >> >>",
                                 11 + k),
                     k + 1 < 60 ? "/X Do" : "BT /F 12 Tf 72 600 Td (Deep) Tj ET");
        b.trailer(fmt::format("/Info << /Title ({}) >>", std::string(10 << 20, 'T')));
        auto o = open(b.build());
        ASSERT_TRUE(o);
        for (OfficeFormat f : {OfficeFormat::Markdown, OfficeFormat::Html}) {
            const auto exported = o->doc().export_office_checked(f);
            EXPECT_EQ(exported.truncated_pages, (std::vector<std::size_t>{0}));
            const std::string text(exported.bytes.begin(), exported.bytes.end());
            EXPECT_NE(text.find("Top"), std::string::npos);
            if (f == OfficeFormat::Html) {
                EXPECT_GT(text.size(), std::size_t{10} << 20);  // the 10 MB title is kept
                EXPECT_EQ(text.find(" lang="), std::string::npos);  // not a language tag
            }
        }
    }
    // 60,000 Forms on one page: past the 50,000 the reader enters.
    {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 5 0 R >> >> "
                    "/Contents 4 0 R >>");
        std::string content;
        for (int i = 0; i < 60000; ++i) content += "/X Do\n";
        b.stream(4, "", content);
        b.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 1 re f");
        auto o = open(b.build());
        ASSERT_TRUE(o);
        EXPECT_EQ(o->doc().export_office_checked(OfficeFormat::Markdown).truncated_pages,
                  (std::vector<std::size_t>{0}));
    }
    // One picture drawn 100,000 times: extracted once, the writers (RTF's
    // too) embed their first 1,000 and list the page.
    {
        std::string content;
        for (int i = 0; i < 100000; ++i) content += "q 5 0 0 5 10 10 cm /Im0 Do Q\n";
        auto o = open(document({{"", content}}, {dovel_create::testing::jpeg_file(8, 8, 3)}));
        ASSERT_TRUE(o);
        for (OfficeFormat f : {OfficeFormat::Html, OfficeFormat::Docx, OfficeFormat::Rtf}) {
            const auto exported = o->doc().export_office_checked(f);
            EXPECT_EQ(exported.truncated_pages, std::vector<std::size_t>{0});
            EXPECT_EQ(exported.pictures, 1000u);
            if (f == OfficeFormat::Html) {
                const std::string html(exported.bytes.begin(), exported.bytes.end());
                std::size_t images = 0;
                for (auto at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) ++images;
                EXPECT_EQ(images, 1000u);
            }
        }
    }
}

// Pages the text reader alone could not read: an empty stream before the
// text, a broken Flate stream after it, a Japanese font without its program
// over a predefined CMap (Identity-H with Adobe-Japan1, 90ms-RKSJ-H). The
// export reads them as the page text does; what was skipped is listed
// with its reason, an empty stream loses nothing.
TEST(OfficeExport, WordsAsThePageTextReadsThem) {
    const std::string font =
        "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /{} /DescendantFonts [<< /Type /Font "
        "/Subtype /CIDFontType0 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
        "/Supplement 2 >> /FontDescriptor << /Type /FontDescriptor /FontName /MS-Mincho /Flags 6 /FontBBox [0 -141 "
        "1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >> /DW 1000 >>] >>";
    struct Case {
        const char* what;
        std::string contents;                                      // the page's /Contents
        std::vector<std::pair<std::uint32_t, std::string>> streams;  // object, "dict|data"
        std::string font;
        std::string expected;
        bool lost;
    } cases[] = {
        {"empty stream first", "[5 0 R 6 0 R]", {{5, "/Filter /FlateDecode|"}, {6, "|BT /F 12 Tf 72 700 Td (Hello empty world) Tj ET"}},
         "", "Hello empty world", false},
        {"broken stream after", "[6 0 R 5 0 R]", {{5, "/Filter /FlateDecode|not deflate data"}, {6, "|BT /F 12 Tf 72 700 Td (Hello broken world) Tj ET"}},
         "", "Hello broken world", true},
        {"Identity-H", "6 0 R", {{6, "|BT /J 24 Tf 72 700 Td <0d5e0d5f> Tj ET"}}, fmt::format(fmt::runtime(font), "Identity-H"),
         "\u7554\u7e41", false},
        {"90ms-RKSJ-H", "6 0 R", {{6, "|BT /J 24 Tf 72 700 Td <93fa967b> Tj ET"}}, fmt::format(fmt::runtime(font), "90ms-RKSJ-H"),
         "\u65e5\u672c", false},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 4 0 R "
                                "{} >> >> /Contents {} >>",
                                c.font.empty() ? "" : "/J 7 0 R", c.contents));
        b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        if (!c.font.empty()) b.object(7, c.font);
        for (const auto& [n, body] : c.streams) {
            const auto bar = body.find('|');
            b.stream(n, body.substr(0, bar), body.substr(bar + 1));
        }
        auto o = open(b.build());
        ASSERT_TRUE(o);
        for (OfficeFormat f : {OfficeFormat::Markdown, OfficeFormat::Html, OfficeFormat::Rtf}) {
            const auto exported = o->doc().export_office_checked(f);
            const std::string text(exported.bytes.begin(), exported.bytes.end());
            if (f == OfficeFormat::Rtf) {
                EXPECT_FALSE(text.find("Hello") == std::string::npos && c.font.empty()) << c.what;
            } else {
                EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
            }
            EXPECT_EQ(exported.pages, 1u);
            EXPECT_GE(exported.words, 1u) << c.what;
            if (c.lost) {
                EXPECT_EQ(exported.truncated_pages, (std::vector<std::size_t>{0})) << c.what;
                ASSERT_EQ(exported.lost.size(), 1u);
                EXPECT_EQ(exported.lost[0].reasons,
                          (std::vector<dovel_engine::compare::LostContent>{dovel_engine::compare::LostContent::Unreadable}));
            } else {
                EXPECT_TRUE(exported.truncated_pages.empty()) << c.what;
                EXPECT_TRUE(exported.lost.empty()) << c.what;
            }
        }
    }
}

// A text field and a check box whose appearances show their values: the
// export holds the values as the page shows them.
TEST(OfficeExport, FieldValuesAsThePageShowsThem) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 8 0 R /Annots [5 0 R] >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(5, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Q Public) /Rect [200 690 400 710] "
                "/P 3 0 R /AP << /N 6 0 R >> >>");
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F 4 0 R >> >>",
             "/Tx BMC BT /F 12 Tf 2 5 Td (Jane Q Public) Tj ET EMC");
    b.stream(8, "", "BT /F 12 Tf 72 700 Td (Name:) Tj ET");
    auto o = open(b.build());
    ASSERT_TRUE(o);
    const auto exported = o->doc().export_office_checked(OfficeFormat::Markdown);
    const std::string text(exported.bytes.begin(), exported.bytes.end());
    EXPECT_NE(text.find("Name:"), std::string::npos) << text;
    EXPECT_NE(text.find("Jane Q Public"), std::string::npos) << text;
    EXPECT_EQ(exported.words, 4u);
}

// A page turned by /Rotate 90 whose content is turned back, so that its
// lines read across the displayed (landscape) page: the blocks lie in the
// page's shown orientation, level and as wide as their lines, not turned
// boxes one character wide.
TEST(OfficeExport, TurnedPagesInTheirShownOrientation) {
    std::string content = "q 0 1 -1 0 612 0 cm BT /F 11 Tf ";
    for (int i = 0; i < 5; ++i)
        content += fmt::format("1 0 0 1 72 {} Tm (The quick brown fox jumps over the lazy dog, line {}) Tj ", 560 - 20 * i, i);
    content += "ET Q";
    auto o = open(document({{"/Rotate 90", content}}));
    ASSERT_TRUE(o);
    const auto model = o->doc().office_pages(false);
    ASSERT_EQ(model.pages.size(), 1u);
    const auto& page = model.pages[0];
    EXPECT_EQ(page.width, 792);
    ASSERT_EQ(page.blocks.size(), 5u);
    for (const auto& b : page.blocks) {
        EXPECT_EQ(b.angle, 0) << b.text;
        EXPECT_GT(b.rect[2] - b.rect[0], 200) << b.text;
        EXPECT_LT(b.rect[3] - b.rect[1], 20) << b.text;
        EXPECT_NEAR(b.size, 11, 0.5) << b.text;
    }
    EXPECT_GT(page.blocks[0].rect[1], page.blocks[4].rect[1]);  // top line first
}

// A ruled table on a page turned by /Rotate (its content drawn turned the
// other way, so the reader sees it upright) exports upright: one table of
// its rows and cells, never a column of stacked characters.
TEST(OfficeExport, TablesOnTurnedPagesAreUpright) {
    for (const int turn : {90, 270}) {
        // The content's turn undoes the page's.
        std::string content = turn == 90 ? "q 0 1 -1 0 612 0 cm " : "q 0 -1 1 0 0 792 cm ";
        content += "BT /F 16 Tf 1 0 0 1 72 540 Tm (Quarterly order table) Tj ET ";
        const std::vector<int> xs = {72, 260, 420, 580};
        int y = 500;
        for (int row = 0; row < 6; ++row, y -= 22) {
            const std::vector<std::string> cells = {
                row == 0 ? "Item" : fmt::format("Widget {}", row), row == 0 ? "Quantity" : std::to_string(3 * row),
                row == 0 ? "Price" : fmt::format("{}.50", row), row == 0 ? "Total" : fmt::format("{}.00", 4 * row)};
            for (std::size_t c = 0; c < 4; ++c)
                content += fmt::format("BT /F 11 Tf 1 0 0 1 {} {} Tm ({}) Tj ET ", xs[c] + 4, y + 5, cells[c]);
            content += fmt::format("0.5 w 72 {0} m 720 {0} l S ", y);
        }
        content += "72 522 m 720 522 l S ";
        for (const int x : {72, 260, 420, 580, 720}) content += fmt::format("{0} {1} m {0} 522 l S ", x, y + 22);
        content += "Q";
        auto o = open(document({{fmt::format("/Rotate {}", turn), content}}));
        ASSERT_TRUE(o);
        const auto md = o->doc().export_office_checked(OfficeFormat::Markdown);
        // The face is bold and slanted: the cells' marks left out.
        std::string text(md.bytes.begin(), md.bytes.end());
        std::erase(text, '*');
        EXPECT_NE(text.find("| Item | Quantity | Price | Total |"), std::string::npos) << turn << "\n" << text;
        EXPECT_NE(text.find("| Widget 5 | 15 | 5.50 | 20.00 |"), std::string::npos) << turn << "\n" << text;
        const auto docx = o->doc().export_office_checked(OfficeFormat::Docx);
        dovel_testing::ScratchDir dir;
        const auto file = dir / "turned.docx";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(docx.bytes.data()),
                                                    static_cast<std::streamsize>(docx.bytes.size()));
        const auto xml = dovel_testing::run_tool({"unzip", "-p", file.string(), "word/document.xml"}, "", 60).out;
        EXPECT_EQ(count_of(xml, "<w:tbl>"), 1u) << turn;
        EXPECT_EQ(count_of(xml, "<w:tc>"), 24u) << turn;
        EXPECT_NE(xml.find("<w:pgSz w:w=\"15840\" w:h=\"12240\"/>"), std::string::npos) << turn;  // landscape
    }
}

// The glyph mapping taken once a page gives, bit for bit, what turning each
// box into user space and that into the displayed page gives: every
// rotation (one that is not a quarter turn counts as none), boxes moved off
// the origin or of no width, and view boxes reversed, off the page, infinite
// or not numbers.
TEST(OfficeExport, GlyphMappingIsTheTwoStepsInOne) {
    using dovel_render::inspect::model::PageInfo;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 4> box;
        float width, height;
        std::uint16_t rotation;
    };
    const Case pages[] = {
        {{0, 0, 612, 792}, 612, 792, 0},        {{0, 0, 612, 792}, 792, 612, 90},
        {{0, 0, 612, 792}, 612, 792, 180},      {{0, 0, 612, 792}, 792, 612, 270},
        {{-20, 35.5f, 580, 800}, 600, 764.5f, 0}, {{-20, 35.5f, 580, 800}, 764.5f, 600, 90},
        {{10, 10, 10, 400}, 0, 390, 0},         {{10, 10, 300, 10}, 0.0004f, 290, 270},
        {{0, 0, 612, 792}, 612, 792, 45},
    };
    const std::array<float, 4> views[] = {
        {72, 100, 90.5f, 112},  {90.5f, 112, 72, 100}, {-5, -5, 700, 900},   {0, 0, 0, 0},
        {kNan, 10, 20, 30},     {10, kNan, 20, kNan},  {kInf, 10, -kInf, 30}, {1e30f, -1e30f, 3, 4},
        {0.1f, 0.2f, 0.3f, 0.4f},
    };
    const auto bits = [](const l::Rect& r) {
        std::array<std::uint64_t, 4> out{};
        for (std::size_t k = 0; k < 4; ++k) out[k] = std::bit_cast<std::uint64_t>(r[k]);
        return out;
    };
    for (const Case& c : pages) {
        PageInfo info;
        info.box = c.box;
        info.width = c.width;
        info.height = c.height;
        info.rotation = c.rotation;
        const DisplayMap map = DisplayMap::of(info);
        const dovel_engine::office_pictures::ViewToDisplay once(info, map);
        for (const auto& v : views) {
            const auto user = info.view_rect_to_user(v);
            EXPECT_EQ(bits(once(v)), bits(map.rect(user[0], user[1], user[2], user[3])))
                << "rotation " << c.rotation << ", view " << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
        }
    }
}

}  // namespace office_export_test
