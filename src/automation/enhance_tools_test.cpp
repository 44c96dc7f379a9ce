// The camera and scan clean-up tools through the dispatch: argument checks
// and their messages, defaults, the members of their answers, and the undo
// step each leaves (none when nothing changed).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/camera_fixtures.h"
#include "engine/ocr.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace dovel_automation::enhance_tools_test {
namespace {

using nlohmann::json;
using dovel_testing::PdfBuilder;
namespace fx = dovel_engine::camera_fixtures;

// The session opens a document from shared, read-only bytes, so the built text is copied into a
// vector of that form.
std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Two 200 × 200 pages: the first shows image 5 over the whole page, the
// second only a line. The image is `dict` with `data`.
std::string scan_pdf(const std::string& dict, const std::string& data) {
    // The first page's matrix stretches the image's unit square over the full 200 × 200 units,
    // whatever its pixel size. The second page has no image at all, which lets the tests tell
    // scanned pages from others.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Scan 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "q 200 0 0 200 0 0 cm /Scan Do Q");
    b.stream(5, dict, data);
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>");
    b.stream(7, "", "0 0 m 200 200 l S");
    return b.build();
}

// A grey ramp with dark lines on it: the background runs from 170 at the left to 233 at the right,
// and rows 3, 11 and so on to 59 hold the value 30 from column 11 onwards. It is neither white nor
// even, so the default clean-up has something to change.
std::string grey_scan() {
    std::string s(64 * 64, '\0');
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) s[y * 64 + x] = static_cast<char>(y % 8 == 3 && x > 10 ? 30 : 170 + x);
    return s;
}

// The size and depth have to match the generated data: 64 × 64 samples take 4096 bytes at 8 bits,
// and 512 bytes at 1 bit.
const std::string kGrey = "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8";
const std::string kOneBit = "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1";

// A white image with one black pixel, the smallest speck there can be. A row takes 8 bytes, and
// 0xEF clears the fourth bit from the left in byte 3 of row 20, which is the pixel at column 27.
std::string one_bit_scan() {
    std::string bits(8 * 64, '\xFF');
    bits[20 * 8 + 3] = static_cast<char>(0xEF);
    return bits;
}

// An Automation with one open document, whose id is added to the arguments of each call, so the
// test tables list only what they are about.
struct Opened {
    Automation a;
    DocId id = 0;
    // If opening fails, the id stays 0 and later calls report a bad document instead of reading a
    // missing result.
    explicit Opened(const std::string& file) {
        auto opened = a.session().open("a.pdf", std::nullopt, shared(file), std::nullopt);
        EXPECT_TRUE(opened);
        id = opened ? *opened : 0;
    }
    // The arguments are taken by value, so adding doc here doesn't change the caller's table.
    Output call(std::string_view tool, json args) {
        args["doc"] = id;
        return a.call(tool, args);
    }
    // For calls that should succeed. A failure is recorded and gives a null value, so the test
    // carries on to its other checks.
    json result(std::string_view tool, json args) {
        auto r = call(tool, std::move(args));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::get<json>(r->front()) : json();
    }
};

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// The values sit just outside the limits, such as -1 and 101 for the level, or have the wrong
// type. 50.0 is refused although it is whole, because JSON holds it as a floating-point number.
TEST(EnhanceScanTool, ArgumentChecks) {
    Opened o(scan_pdf(kGrey, grey_scan()));
    const std::pair<json, std::string> cases[] = {
        {{{"level", 101}}, "level must be between 0 and 100, not 101"},
        {{{"level", -1}}, "level must be between 0 and 100, not -1"},
        {{{"level", 50.0}}, "level must be an integer"},
        {{{"edge_shadows", 1}}, "edge_shadows must be true or false"},
        {{{"despeckle", "yes"}}, "despeckle must be true or false"},
        {{{"pages", json::array()}}, "pages must list at least one page"},
        {{{"pages", {0}}}, "page numbers start at 1 (got 0)"},
        {{{"pages", {3}}}, "page 3 is out of range: the document has 2 pages"},
    };
    for (const auto& [args, message] : cases) EXPECT_EQ(err_of(o.call("page_enhance_scan", args)), message) << args;
    // Undo fails when the history is empty, so this shows that none of the refused calls changed
    // the document.
    EXPECT_FALSE(o.a.session().undo(o.id));
}

// Runs with no arguments, which covers both pages: page 1 is cleaned, and page 2, with only a
// drawn line, is listed as not scanned and not as skipped.
TEST(EnhanceScanTool, DefaultsCleanTheScanAndReportEveryPage) {
    Opened o(scan_pdf(kGrey, grey_scan()));
    const auto r = o.result("page_enhance_scan", json::object());
    EXPECT_EQ(r["pages_cleaned"], json({1}));
    EXPECT_EQ(r["images"], 1);
    EXPECT_EQ(r["not_scanned"], json({2}));
    EXPECT_EQ(r["skipped"], json::array());
    EXPECT_EQ(r["pages"], 2);
    // This checks that the clean-up left an undo step and also brings the uncleaned scan back for
    // the second half of the test.
    EXPECT_TRUE(o.a.session().undo(o.id));
    // Level 0 turns every switch off: nothing changes, no undo step.
    const auto none = o.result("page_enhance_scan", {{"level", 0}, {"pages", {1}}});
    EXPECT_EQ(none["images"], 0);
    EXPECT_EQ(none["skipped"], json::parse(R"([{"name":"Scan","pages":[1],
        "reason":"it is already clean: nothing changes at these settings"}])"));
    // The step above was already undone and level 0 must not add another, so there is nothing left
    // to undo.
    EXPECT_FALSE(o.a.session().undo(o.id));
}

// Without a despeckle argument the switch follows the level: 59 leaves it off and 60 turns it on.
// An explicit value wins either way, even true at level 0. The one-bit scan shows this clearly,
// since no other switch changes a black and white image.
TEST(EnhanceScanTool, DespeckleDefaultsFromTheLevel) {
    const std::string bw = "it is black and white, which only Despeckle changes, and Despeckle is off";
    const std::pair<json, bool> cases[] = {
        {json::object(), false},
        {{{"level", 59}}, false},
        {{{"level", 60}}, true},
        {{{"level", 80}, {"despeckle", false}}, false},
        {{{"level", 0}, {"despeckle", true}}, true},
    };
    for (const auto& [args, cleaned] : cases) {
        // A new document for each case, because a speck removed in one case would be gone for the
        // next.
        Opened o(scan_pdf(kOneBit, one_bit_scan()));
        const auto r = o.result("page_enhance_scan", args);
        EXPECT_EQ(r["images"], cleaned ? 1 : 0) << args;
        if (!cleaned) {
            EXPECT_EQ(r["skipped"][0]["reason"], bw) << args;
        }
    }
}

// The first page shows a 600 × 800 photo of a sheet.
std::string photo_pdf() {
    // The photo is drawn over the 200 × 200 page, so 3 pixels across and 4 pixels down make one
    // page unit.
    const auto photo = fx::photo(fx::text_page(230, 310), fx::sheet(300, 400, 460, 620, 4, 0), 600, 800, 5, 1);
    std::string rgb;
    // The photo has four bytes a pixel and DeviceRGB takes three, so the alpha byte is dropped.
    for (std::size_t i = 0; i < photo.rgba.size(); i += 4) rgb.append(reinterpret_cast<const char*>(&photo.rgba[i]), 3);
    return scan_pdf("/Type /XObject /Subtype /Image /Width 600 /Height 800 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    rgb);
}

// Bad levels, modes and corners have to be refused before the page is touched. Mode names are
// matched exactly, so "Colour" and "grayscale" both fail and the message lists the accepted names.
TEST(EnhanceCameraTool, ArgumentChecksComeBeforeAnyChange) {
    Opened o(photo_pdf());
    // Four x, y pairs that go round a square inside the page. They are valid, so the level and
    // mode cases can fail only for the argument under test.
    const json corners = {10, 10, 190, 10, 190, 190, 10, 190};
    const std::pair<json, std::string> cases[] = {
        {{{"page", 1}, {"corners", corners}, {"level", 101}}, "level must be between 0 and 100, not 101"},
        {{{"page", 1}, {"corners", corners}, {"level", -1}}, "level must be between 0 and 100, not -1"},
        {{{"page", 1}, {"corners", corners}, {"mode", "Colour"}},
         R"(unknown mode "Colour" (original, colour, greyscale, bw))"},
        {{{"page", 1}, {"corners", corners}, {"mode", "grayscale"}},
         R"(unknown mode "grayscale" (original, colour, greyscale, bw))"},
        {{{"page", 1}, {"corners", {1, 2, 3}}}, "corners must be an array of 8 numbers"},
        {{{"page", 2}},
         "the document's edges could not be found on this page: pass `corners` [x1, y1, x2, y2, x3, y3, x4, y4]"},
        {{{"page", 1}, {"corners", {0, 0, 100, 100, 200, 200, 0, 200}}},
         "the four corners must enclose an area (a convex quadrilateral)"},
    };
    // Two cases are about the corners themselves: page 2 has no photo in which to find them, and
    // in the last set the points (0, 0), (100, 100) and (200, 200) lie on one line, so the shape
    // isn't convex.
    for (const auto& [args, message] : cases) EXPECT_EQ(err_of(o.call("page_enhance_camera", args)), message) << args;
    EXPECT_FALSE(o.a.session().undo(o.id));
}

// Corners that are passed in come back with detected false; without them the tool looks for the
// sheet and answers with what it found.
TEST(EnhanceCameraTool, AnswersTheCornersUsedAndWhetherTheyWereFound) {
    Opened o(photo_pdf());
    // The 10.004 comes back as 10.0, so the answer holds rounded coordinates and not the exact
    // input.
    const auto given = o.result("page_enhance_camera",
                                {{"page", 1}, {"corners", {10, 10.004, 190, 10, 190, 190, 10, 190}}, {"mode", "bw"}});
    EXPECT_EQ(given["detected"], false);
    EXPECT_EQ(given["corners"], json({10.0, 10.0, 190.0, 10.0, 190.0, 190.0, 10.0, 190.0}));
    // The first call replaced the photo's look, so it is undone to let detection work on the
    // original picture.
    EXPECT_TRUE(o.a.session().undo(o.id));
    const auto found = o.result("page_enhance_camera", {{"page", 1}, {"level", 40}});
    EXPECT_EQ(found["detected"], true);
    ASSERT_EQ(found["corners"].size(), 8u);
    // The sheet's top-left corner at pixel (92.2, 74.8) of the photo drawn
    // over the 200 × 200 page.
    EXPECT_NEAR(found["corners"][0].get<double>(), 92.2 / 3, 4);
    // Pixels turn into page units at 3 across and 4 down, so the corner is expected near (30.7,
    // 18.7), counted from the top-left of the page. Detection isn't exact, hence the margin of 4
    // units.
    EXPECT_NEAR(found["corners"][1].get<double>(), 74.8 / 4, 4);
}

// A photographed page in a shadow (darker to the left and to the foot,
// its paper 30 % to 95 % of white), made here from Helvetica lines drawn by
// pdftoppm at 300 dpi: straightened at the default level and read by
// tesseract, it gives at least the words it gives left alone, and nearly
// all of them, since the default evens out the shadow.
TEST(EnhanceCameraTool, DefaultLevelKeepsAShadowedPageReadable) {
    namespace fs = std::filesystem;
    // The test needs these programs to draw and read the page, so it is skipped, not failed, where
    // one is missing.
    for (const char* tool : {"pdftoppm", "pdftotext", "tesseract"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; skipping";
    if (!dovel_engine::ocr::available()) GTEST_SKIP() << "no recognition engine can run; skipping";
    dovel_testing::ScratchDir dir;
    const std::vector<std::string> lines = {
        "The quick brown fox jumps over the lazy dog",  "Pack my box with five dozen liquor jugs",
        "Sphinx of black quartz judge my solemn vow",   "How vexingly quick daft zebras jump today",
        "Bright vixens jump while dozy fowl quack",     "Jackdaws love my big sphinx of quartz",
        "Five boxing wizards jump quickly at dawn",     "Crazy Fredrick bought many very exquisite opal jewels",
    };
    std::string content = "BT /F 14 Tf 40 740 Td 24 TL ";
    // The ' operator moves down one line before it shows the text, so with a leading of 24 the
    // first line stands at 716 and the eighth at 548. The sentences contain no brackets or
    // backslashes, which would need escaping in a PDF string.
    for (const auto& l : lines) content += fmt::format("({}) ' ", l);
    content += "ET";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                "/Resources << /Font << /F 3 0 R >> >> >>");
    b.stream(5, "", content);
    const fs::path text = dir / "text.pdf", png = dir / "page.png", photo = dir / "photo.pdf";
    dovel_testing::write_file(text, b.build());
    // With -singlefile, pdftoppm adds just ".png" to the given name, without a page number, which
    // gives the page.png read below.
    const auto drawn = dovel_testing::run_tool(
        {"pdftoppm", "-r", "300", "-png", "-singlefile", text.string(), (dir / "page").string()}, "", 120);
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    auto pixels = dovel_testing::read_png_rgba(png);
    ASSERT_TRUE(pixels);
    for (std::uint32_t y = 0; y < pixels->height; ++y)
        for (std::uint32_t x = 0; x < pixels->width; ++x) {
            // The shade grows from 0.30 at the top left to nearly 0.95 at the bottom right; in the
            // middle it is 0.625, which turns white 255 into 159. The factors come first, so the
            // division is done in floating point and doesn't cut to 0.
            const double shade = 0.30 + 0.55 * x / pixels->width + 0.1 * y / pixels->height;
            for (std::size_t c = 0; c < 3; ++c) {
                auto& v = pixels->rgba[(std::size_t{y} * pixels->width + x) * 4 + c];
                v = static_cast<std::uint8_t>(v * shade);
            }
        }
    // Using the 300 dpi of the drawing keeps the page at 612 × 792 units, the size the corners
    // below rely on.
    dovel_testing::write_file(photo, dovel_testing::scan_pdf(*pixels, 300));
    std::vector<std::string> expected;
    for (const auto& l : lines) {
        const auto w = dovel_testing::word_list(l);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    // The page read after the steps, saved; pdftotext's word F1.
    auto read = [&](const std::vector<std::pair<std::string, json>>& steps, const std::string& name) {
        // Each reading starts from the photo file in an Automation of its own, so the enhanced run
        // can't see the text recognised in the other.
        Automation a;
        auto opened = a.call("doc_open", {{"path", photo.string()}});
        EXPECT_TRUE(opened);
        if (!opened) return 0.0;
        const auto doc = std::get<json>(opened->front())["doc"];
        // The pair is copied, so the document id can be added to the arguments although the list
        // of steps is constant.
        for (auto [tool, args] : steps) {
            args["doc"] = doc;
            auto r = a.call(tool, args);
            EXPECT_TRUE(r) << tool << ": " << (r ? "" : r.error().message());
        }
        const fs::path out = dir / (name + ".pdf");
        // Saved under a new name, which leaves the photo as it was for the next reading; pdftotext
        // then sees the text as it stands in the file.
        EXPECT_TRUE(a.call("doc_save", {{"doc", doc}, {"path", out.string()}}));
        const auto words = dovel_testing::run_tool({"pdftotext", out.string(), "-"});
        return dovel_testing::word_f1(dovel_testing::word_list(words.out), expected);
    };
    // The corners are those of the whole page, so there is no slant to straighten and a difference
    // in the score comes from the clean-up.
    const json corners = {0, 0, 612, 0, 612, 792, 0, 792};
    const double alone = read({{"ocr_recognize", json::object()}}, "alone");
    const double enhanced =
        read({{"page_enhance_camera", {{"page", 1}, {"corners", corners}}}, {"ocr_recognize", json::object()}},
             "enhanced");
    std::cout << fmt::format("[ figures  ] shadowed photo: word F1 {:.3f} left alone, {:.3f} straightened at the "
                             "default level\n",
                             alone, enhanced);
    // Recognition varies a little, so a loss of up to 0.02 is allowed: 0.95 left alone needs at
    // least 0.93 here. The fixed floor of 0.9 below still catches the case where both readings are
    // poor.
    EXPECT_GE(enhanced, alone - 0.02);
    EXPECT_GE(enhanced, 0.9);
}

}  // namespace
}  // namespace dovel_automation::enhance_tools_test
