// The camera and scan clean-up tools through the dispatch: argument checks
// and their messages, defaults, the members of their answers, and the undo
// step each leaves (none when nothing changed).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/camera_fixtures.h"
#include "testing/pdf_builder.h"

namespace dovel_automation::enhance_tools_test {
namespace {

using nlohmann::json;
using dovel_testing::PdfBuilder;
namespace fx = dovel_engine::camera_fixtures;

std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Two 200 × 200 pages: the first shows image 5 over the whole page, the
// second only a line. The image is `dict` with `data`.
std::string scan_pdf(const std::string& dict, const std::string& data) {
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

std::string grey_scan() {
    std::string s(64 * 64, '\0');
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) s[y * 64 + x] = static_cast<char>(y % 8 == 3 && x > 10 ? 30 : 170 + x);
    return s;
}

const std::string kGrey = "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8";
const std::string kOneBit = "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1";

std::string one_bit_scan() {
    std::string bits(8 * 64, '\xFF');
    bits[20 * 8 + 3] = static_cast<char>(0xEF);
    return bits;
}

struct Opened {
    Automation a;
    DocId id = 0;
    explicit Opened(const std::string& file) {
        auto opened = a.session().open("a.pdf", std::nullopt, shared(file), std::nullopt);
        EXPECT_TRUE(opened);
        id = opened ? *opened : 0;
    }
    Output call(std::string_view tool, json args) {
        args["doc"] = id;
        return a.call(tool, args);
    }
    json result(std::string_view tool, json args) {
        auto r = call(tool, std::move(args));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::get<json>(r->front()) : json();
    }
};

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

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
    EXPECT_FALSE(o.a.session().undo(o.id));
}

TEST(EnhanceScanTool, DefaultsCleanTheScanAndReportEveryPage) {
    Opened o(scan_pdf(kGrey, grey_scan()));
    const auto r = o.result("page_enhance_scan", json::object());
    EXPECT_EQ(r["pages_cleaned"], json({1}));
    EXPECT_EQ(r["images"], 1);
    EXPECT_EQ(r["not_scanned"], json({2}));
    EXPECT_EQ(r["skipped"], json::array());
    EXPECT_EQ(r["pages"], 2);
    EXPECT_TRUE(o.a.session().undo(o.id));
    // Level 0 turns every switch off: nothing changes, no undo step.
    const auto none = o.result("page_enhance_scan", {{"level", 0}, {"pages", {1}}});
    EXPECT_EQ(none["images"], 0);
    EXPECT_EQ(none["skipped"], json::parse(R"([{"name":"Scan","pages":[1],
        "reason":"it is already clean: nothing changes at these settings"}])"));
    EXPECT_FALSE(o.a.session().undo(o.id));
}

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
    const auto photo = fx::photo(fx::text_page(230, 310), fx::sheet(300, 400, 460, 620, 4, 0), 600, 800, 5, 1);
    std::string rgb;
    for (std::size_t i = 0; i < photo.rgba.size(); i += 4) rgb.append(reinterpret_cast<const char*>(&photo.rgba[i]), 3);
    return scan_pdf("/Type /XObject /Subtype /Image /Width 600 /Height 800 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    rgb);
}

TEST(EnhanceCameraTool, ArgumentChecksComeBeforeAnyChange) {
    Opened o(photo_pdf());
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
    for (const auto& [args, message] : cases) EXPECT_EQ(err_of(o.call("page_enhance_camera", args)), message) << args;
    EXPECT_FALSE(o.a.session().undo(o.id));
}

TEST(EnhanceCameraTool, AnswersTheCornersUsedAndWhetherTheyWereFound) {
    Opened o(photo_pdf());
    const auto given = o.result("page_enhance_camera",
                                {{"page", 1}, {"corners", {10, 10.004, 190, 10, 190, 190, 10, 190}}, {"mode", "bw"}});
    EXPECT_EQ(given["detected"], false);
    EXPECT_EQ(given["corners"], json({10.0, 10.0, 190.0, 10.0, 190.0, 190.0, 10.0, 190.0}));
    EXPECT_TRUE(o.a.session().undo(o.id));
    const auto found = o.result("page_enhance_camera", {{"page", 1}, {"level", 40}});
    EXPECT_EQ(found["detected"], true);
    ASSERT_EQ(found["corners"].size(), 8u);
    // The sheet's top-left corner at pixel (92.2, 74.8) of the photo drawn
    // over the 200 × 200 page.
    EXPECT_NEAR(found["corners"][0].get<double>(), 92.2 / 3, 4);
    EXPECT_NEAR(found["corners"][1].get<double>(), 74.8 / 4, 4);
}

}  // namespace
}  // namespace dovel_automation::enhance_tools_test
