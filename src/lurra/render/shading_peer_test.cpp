// Shadings and tiling patterns against mutool: generated pages of 200 × 200
// points (every ShadingType, each extend combination of axial and radial
// shadings, coloured and uncoloured tiling patterns at steps smaller and
// larger than their BBox, rotated pattern matrices), drawn here and by
// `mutool draw` at 72 dpi, must agree by the pixel measure of
// testing/pixel_compare.h; a page listed with its cause (mutool's edges of
// shadings that are not extended) must agree with pdftoppm instead, or lie
// no farther from mutool than pdftoppm does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <fmt/format.h>

#include "lurra/render/render_test_util.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace lurra::render_test {
namespace {

namespace px = dovel_testing::pixels;

// The name doubles as the key looked up in kExcused. The resources are spliced into the page's
// /Resources dictionary and the content becomes its content stream, so both are raw PDF syntax.
struct PeerPage {
    std::string name;
    std::string resources;
    std::string content;
    // Extra objects from 100 on: dictionary entries and stream data.
    std::vector<std::pair<std::string, std::string>> streams;
};

// Builds stream data from numbers, so that zero bytes can stand anywhere in it; a string literal
// converted to std::string would end at the first one.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

// With 8 bits per coordinate and a Decode of 0 … 255, a coordinate byte is the position in points
// (180 means 180), and a colour byte of 255 decodes to 1.
const char* const kMeshHead =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
    "/Decode [0 255 0 255 0 1 0 1 0 1]";

// The axis runs from (50, 40) to (150, 160), well inside the page, so the areas before its start
// and past its end are visible and each extend flag changes pixels.
std::string axial(const char* extend) {
    return fmt::format("/ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 40 150 160] /Extend [{}] /Function << "
                       "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>",
                       extend);
}

// The centres lie 40 apart and the radii differ by 50, so the small circle is inside the large
// one. Extending the start fills the small circle, and extending the end covers the page outside
// the large one.
std::string radial(const char* extend) {
    return fmt::format("/ShadingType 3 /ColorSpace /DeviceRGB /Coords [70 100 10 110 100 60] /Extend [{}] "
                       "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >>",
                       extend);
}

// Streams are numbered from 100 in the order listed, so "100 0 R" in the resources or in a
// stream's own dictionary means the first entry and "101 0 R" the second. Reordering a page's
// streams breaks these references.
std::vector<PeerPage> pages() {
    std::vector<PeerPage> p;
    // Function-based: a 2 × 2 sampled function over the page.
    p.push_back({"function-based",
                 "/Shading << /S 100 0 R >>",
                 "/S sh",
                 {{"/ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [200 0 0 200 0 0] /Function "
                   "101 0 R",
                   ""},
                  {"/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                   bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0})}}});
    for (const char* e : {"false false", "true false", "false true", "true true"}) {
        p.push_back({fmt::format("axial, extend {}", e), "/Shading << /S << " + axial(e) + " >> >>", "/S sh", {}});
        p.push_back({fmt::format("radial, extend {}", e), "/Shading << /S << " + radial(e) + " >> >>", "/S sh", {}});
    }
    // The matrix turns by 45° and shifts right by 100: the axis start (50, 40) lands at x = 35 −
    // 28 + 100 = 107, y = 35 + 28 = 63.
    p.push_back({"axial pattern under a rotated matrix",
                 "/Pattern << /P << /PatternType 2 /Matrix [0.7 0.7 -0.7 0.7 100 0] /Shading << " +
                     axial("true true") + " >> >> >>",
                 "/Pattern cs /P scn 20 20 160 160 re f", {}});
    // Six bytes per vertex: flag, x, y, then red, green and blue. Three vertices with flag 0 make
    // the first triangle; the fourth has flag 1 and forms a second one with the last two, (180,
    // 20) and (100, 180).
    p.push_back({"free-form triangles",
                 "/Shading << /S 100 0 R >>",
                 "/S sh",
                 {{std::string("/ShadingType 4 ") + kMeshHead,
                   bytes({0, 20, 20, 255, 0, 0, 0, 180, 20, 0, 255, 0, 0, 100, 180, 0, 0, 255, 1, 180, 180, 255, 255,
                          0})}}});
    // Lattice vertices carry no flag, so kMeshHead with its BitsPerFlag is not used. Six vertices
    // of five bytes form two rows of three.
    p.push_back({"lattice",
                 "/Shading << /S 100 0 R >>",
                 "/S sh",
                 {{"/ShadingType 5 /VerticesPerRow 3 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                   "/Decode [0 255 0 255 0 1 0 1 0 1]",
                   bytes({20, 20, 255, 0, 0, 100, 30, 0, 255, 0, 180, 20, 0, 0, 255, 20, 180, 255, 255, 0, 100, 170, 0,
                          255, 255, 180, 180, 255, 0, 255})}}});
    // Twelve control points go round the patch from (20, 20), up the left side first. Only the top
    // edge bends: its middle reaches (180 + 3·200 + 3·200 + 180) / 8 = 195.
    const std::string boundary = bytes({20, 20, 20, 73, 20, 127, 20, 180, 73, 200, 127, 200, 180, 180, 180, 127,
                                        180, 73, 180, 20, 127, 20, 73, 20});
    // One colour per corner, in the order the boundary meets them: red at (20, 20), green at (20,
    // 180), blue at (180, 180), yellow at (180, 20).
    const std::string colours = bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
    // The leading zero byte is the edge flag that starts a new patch; the data is 1 + 24 + 12 = 37
    // bytes.
    p.push_back({"Coons patch",
                 "/Shading << /S 100 0 R >>",
                 "/S sh",
                 {{std::string("/ShadingType 6 ") + kMeshHead, std::string(1, '\0') + boundary + colours}}});
    // Type 7 takes four inner control points after the twelve of the boundary and before the
    // colours, so their place in the data matters.
    p.push_back({"tensor-product patch",
                 "/Shading << /S 100 0 R >>",
                 "/S sh",
                 {{std::string("/ShadingType 7 ") + kMeshHead,
                   std::string(1, '\0') + boundary + bytes({73, 73, 73, 127, 127, 127, 127, 73}) + colours}}});
    // Two opposite quarters of the 16 × 16 cell stay unpainted, so gaps and overlaps between cells
    // show.
    const std::string cell = "1 0 0 rg 0 0 8 8 re f 0 0 1 rg 8 8 8 8 re f";
    p.push_back({"coloured tiling, step larger than the BBox",
                 "/Pattern << /P 100 0 R >>",
                 "/Pattern cs /P scn 10 10 180 180 re f",
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 25 /YStep 25",
                   cell}}});
    // Cells overlap by 4: the blue square at 8 … 16 of one cell meets the red square at 12 … 20 of
    // the cell one step up and right, so the order in which cells are painted shows.
    p.push_back({"coloured tiling, step smaller than the BBox",
                 "/Pattern << /P 100 0 R >>",
                 "/Pattern cs /P scn 10 10 180 180 re f",
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 12 /YStep 12",
                   cell}}});
    // PaintType 2 cells set no colour of their own; the green comes from the scn operands, read in
    // the DeviceRGB named beneath /Pattern in /PU.
    p.push_back({"uncoloured tiling",
                 "/Pattern << /P 100 0 R >> /ColorSpace << /PU [/Pattern /DeviceRGB] >>",
                 "/PU cs 0 0.6 0 /P scn 10 10 180 180 re f",
                 {{"/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20",
                   "0 0 10 10 re f 10 10 m 20 20 l S"}}});
    // 0.8² + 0.6² = 1, so the matrix turns the cells without scaling them.
    p.push_back({"coloured tiling under a rotated matrix",
                 "/Pattern << /P 100 0 R >>",
                 "/Pattern cs /P scn 10 10 180 180 re f",
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 20 /YStep 20 "
                   "/Matrix [0.8 0.6 -0.6 0.8 30 10]",
                   cell}}});
    p.push_back({"stroke with a tiling pattern",
                 "/Pattern << /P 100 0 R >>",
                 "/Pattern CS /P SCN 12 w 30 30 140 140 re S",
                 {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 16 /YStep 16",
                   cell}}});
    return p;
}

std::string page_file(const PeerPage& p) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + p.resources +
                    " >> /Contents 4 0 R >>");
    b.stream(4, "", p.content);
    // Must stay in step with the object numbers written in pages().
    for (std::size_t i = 0; i < p.streams.size(); ++i)
        b.stream(std::uint32_t(100 + i), p.streams[i].first, p.streams[i].second);
    return b.build();
}

px::Image ours(const std::string& pdf) {
    const auto r = render(open(pdf));
    px::Image img;
    img.width = r.w, img.height = r.h;
    // Copies red, green and blue of each four-byte pixel and drops the alpha without compositing.
    for (std::size_t i = 0; i < r.px.size(); i += 4) img.rgb.insert(img.rgb.end(), {r.px[i], r.px[i + 1], r.px[i + 2]});
    return img;
}

// Pages differing from mutool, with the cause: these must agree with
// pdftoppm instead, or lie no farther from mutool than pdftoppm does.
const char* const kMutoolEdges =
    "mutool paints the hard edge of a shading that is not extended (t = 0 or t = 1) up to 2 pixels outside it, "
    "pdftoppm and this renderer at the pixel centres";
const char* const kCircleEdges =
    "the hard edges of radial shadings that are not extended: the three renderers place them differently, "
    "mutool and pdftoppm farther from each other than either from this renderer";
// Keys must equal the names built in pages() letter for letter. A page whose name is not found
// here is held to mutool alone.
const std::map<std::string, const char*> kExcused = {
    {"axial, extend false false", kMutoolEdges},
    {"axial, extend true false", kMutoolEdges},
    {"axial, extend false true", kMutoolEdges},
    {"radial, extend false false", kCircleEdges},
    {"radial, extend true false", kCircleEdges},
    {"Coons patch", "mutool draws a Coons patch's curved edges about a pixel outside pdftoppm's and ours"},
    {"tensor-product patch", "mutool draws a tensor patch's curved edges about a pixel outside pdftoppm's and ours"},
    {"coloured tiling under a rotated matrix",
     "mutool snaps the rotated cells' edges differently from pdftoppm, which agrees with this renderer"},
};

// Both tools are called so that they write the image to standard output, which is parsed as PNM. A
// failing exit code gives nullopt, which the test asserts against.
std::optional<px::Image> peer_image(const std::vector<std::string>& argv) {
    const auto run = dovel_testing::run_tool(argv, "", 120);
    if (run.exit_code != 0) return std::nullopt;
    return px::read_pnm(run.out);
}

TEST(ShadingPeer, GeneratedShadingsAndPatternsAgreeWithMutool) {
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "mutool or pdftoppm not installed; skipping the comparison";
    // The process id keeps test runs going on at the same time from overwriting each other's
    // page.pdf.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("lurra-shading-peer-{}", ::getpid());
    std::filesystem::create_directories(dir);
    for (const auto& page : pages()) {
        const auto file = (dir / "page.pdf").string();
        const std::string pdf = page_file(page);
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before a tool opens it.
        std::ofstream(file, std::ios::binary) << pdf;
        const auto mine = ours(pdf);
        const auto mutool = peer_image({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-F", "pnm", "-o", "-", file});
        ASSERT_TRUE(mutool) << page.name;
        const auto c = px::compare(mine, *mutool);
        const auto cause = kExcused.find(page.name);
        if (cause == kExcused.end()) {
            EXPECT_TRUE(c.agrees()) << page.name << ": " << 100 * c.differing << "% of pixels differ from mutool";
            continue;
        }
        // An excused page that agrees with mutool anyway passes here, and pdftoppm is not run for
        // it.
        if (c.agrees()) continue;
        const auto poppler = peer_image({"pdftoppm", "-r", "72", file});
        ASSERT_TRUE(poppler) << page.name;
        const auto p = px::compare(mine, *poppler);
        const auto between = px::compare(*mutool, *poppler);
        // If this renderer differs from mutool in 1.2% of the pixels and pdftoppm differs from it
        // in 1.5%, the page passes even without agreeing with pdftoppm. The size check keeps
        // images of unequal size from passing by that route.
        EXPECT_TRUE(p.agrees() || (c.sizes_agree && c.differing <= between.differing))
            << page.name << " (" << cause->second << "): " << 100 * c.differing << "% differ from mutool, "
            << 100 * p.differing << "% from pdftoppm, mutool " << 100 * between.differing << "% from pdftoppm";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lurra::render_test
