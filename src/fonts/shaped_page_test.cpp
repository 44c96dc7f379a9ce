// A page drawn with the Type 3 fonts of shaped Thai, Arabic and Hebrew
// words, read back by independent tools: the text in logical order, the
// fonts listed as Type 3, a clean structure check and ink in each word's box.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "fonts/shaped_text.h"
#include "testing/corpus.h"

namespace dovel_fonts::shaped_text {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using shaping::ShapedScript;

// The direction is stated for each word and passed on to shape_script; the test doesn't work it
// out from the text.
struct Word {
    ShapedScript script;
    const char* text;
    bool right_to_left;
};

// The Arabic word has lam before alef, a pair that Arabic fonts join into one glyph, and the last
// Thai word has a tone mark between its consonant and U+0E33. The words are drawn from the top
// down in this order, so word i must be line i of the extracted text.
const Word kWords[] = {
    {ShapedScript::Thai, "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", false},
    {ShapedScript::Arabic, "\u0633\u0644\u0627\u0645", true},
    {ShapedScript::Hebrew, "\u05E9\u05DC\u05D5\u05DD", true},
    {ShapedScript::Thai, "\u0E19\u0E49\u0E33", false},
};

// In points, with y counted upwards from the foot of the page as in PDF.
struct Box {
    double x0, y0, x1, y1;
};

// A binary greyscale image (P5, 8 bits) as mutool writes it.
struct Gray {
    int width = 0, height = 0;
    std::string pixels;
    static std::optional<Gray> read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int max = 0;
        Gray g;
        if (!(in >> magic >> g.width >> g.height >> max) || magic != "P5" || max != 255) return std::nullopt;
        // Exactly one whitespace byte separates the header from the pixels. Skipping more would
        // swallow pixels whose values are whitespace codes, such as 10 or 32.
        in.get();
        // Widened before the multiplication, so that the product isn't formed in int.
        g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
        if (!in.read(g.pixels.data(), static_cast<std::streamsize>(g.pixels.size()))) return std::nullopt;
        return g;
    }
    // Dark pixels inside a box given in points on a page `page_height` high.
    int ink(const Box& b, double page_height) const {
        int count = 0;
        // Rows count from the top, so y is flipped, and the range is widened to whole pixels and
        // clipped to the image. On a page 792 high, a box from 682 to 743.2 covers rows int(48.8)
        // = 48 to int(110) = 110.
        for (int y = std::max(0, int(page_height - b.y1)); y < std::min(height, int(page_height - b.y0) + 1); ++y)
            for (int x = std::max(0, int(b.x0)); x < std::min(width, int(b.x1) + 1); ++x)
                if (static_cast<unsigned char>(pixels[std::size_t(y) * width + x]) < 128) ++count;
        return count;
    }
    // The image's own height stands in for the page height, so the flipped box covers each row
    // once.
    int ink() const { return ink(Box{0, 0, double(width), double(height)}, height); }
};

TEST(ShapedPage, PeersReadTheWordsAndSeeTheirInk) {
    for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const std::pair<ShapedScript, const char*> faces[] = {
        {ShapedScript::Thai, "/usr/share/fonts/truetype/tlwg/Loma.ttf"},
        {ShapedScript::Arabic, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {ShapedScript::Hebrew, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    };
    for (auto [script, path] : faces) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) GTEST_SKIP() << path << " is not installed (fonts-thai-tlwg, fonts-dejavu-core)";
        shaping::set_face(script, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    }
    // Resets the faces also when a failed ASSERT returns from the test early, so they don't carry
    // over into later tests.
    struct Unset {
        ~Unset() {
            shaping::reset_faces();
        }
    } unset;

    std::vector<std::vector<Piece>> texts;
    for (const Word& w : kWords) {
        auto clusters = shaping::shape_script(w.text, w.right_to_left, w.script);
        ASSERT_TRUE(clusters) << w.text << ": " << clusters.error();
        texts.push_back({Piece{std::move(*clusters)}});
    }
    auto doc = dovel_cos::document::Document::new_empty();
    auto made = ShapedFonts::make(texts, {}, doc, [&](Object o) { return ObjRef{doc.add(std::move(o)), 0}; });
    ASSERT_TRUE(made) << made.error();

    const double size = 36, page_height = 792;
    std::string content = "BT\n";
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Baselines are 120 points apart and a box reaches from 18 below to 43.2 above its
        // baseline. The boxes therefore don't overlap, and no pixel enters the sum at the end
        // twice.
        const double x = 72, y = 700 - 120.0 * i;
        // Empty at the start of each word, so each word selects its font itself, whatever the one
        // before it left chosen.
        std::optional<std::size_t> font;
        const auto& clusters = std::get<1>(texts[i][0].value);
        const double end = made->fonts.show(content, clusters, x, y, size, 0, 0, font);
        // show returns the pen position after the last cluster, which gives the right edge. The
        // room above and below is for vowels and tone marks.
        boxes.push_back(Box{x, y - 0.5 * size, end, y + 1.2 * size});
    }
    content += "ET\n";
    const std::uint32_t contents = doc.add(Object(dovel_cos::object::Stream::from_raw(
        Dict{}, std::vector<std::uint8_t>(content.begin(), content.end()))));
    Dict resources;
    resources.set("Font", Object(made->resources));
    Dict page;
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object::reference(1, 0));
    page.set("MediaBox", Object(Array{Object(std::int64_t{0}), Object(std::int64_t{0}), Object(std::int64_t{612}),
                                      Object(std::int64_t{792})}));
    page.set("Resources", Object(std::move(resources)));
    page.set("Contents", Object::reference(contents, 0));
    const std::uint32_t page_num = doc.add(Object(std::move(page)));
    Dict pages;
    pages.set("Type", Object::name("Pages"));
    pages.set("Kids", Object(Array{Object::reference(page_num, 0)}));
    pages.set("Count", Object(std::int64_t{1}));
    // Object 1 becomes the page tree with the new page as its only kid. The page already names
    // object 1 as its Parent, so the two must keep the same number.
    doc.set(1, 0, Object(std::move(pages)));
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes) << bytes.error().message();
    dovel_testing::TempDir tmp;
    const auto file = tmp / "shaped.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));

    auto check = dovel_testing::peer_run({"qpdf", "--check", file.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    auto fonts = dovel_testing::peer_run({"pdffonts", file.string()});
    ASSERT_EQ(fonts.exit_code, 0) << fonts.err;
    std::size_t type3 = 0;
    // Moving on by one after a match matters: find would otherwise return the same place for ever.
    for (std::size_t at = 0; (at = fonts.out.find("Type 3", at)) != std::string::npos; ++at) ++type3;
    EXPECT_EQ(type3, made->fonts.names.size()) << fonts.out;

    auto text = dovel_testing::peer_run({"pdftotext", file.string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    std::istringstream lines(text.out);
    std::vector<std::string> read;
    // pdftotext marks right-to-left runs with embedding controls (U+202B
    // and U+202C); the words are what they enclose.
    for (std::string line; std::getline(lines, line);) {
        // Both controls take three bytes in UTF-8 (U+202B is E2 80 AB), hence the 3 erased at each
        // find.
        for (const char* control : {"\u202B", "\u202C"})
            for (std::size_t at; (at = line.find(control)) != std::string::npos;) line.erase(at, 3);
        // pdftotext ends a page with a form feed, which would otherwise be read as one more word.
        if (!line.empty() && line != "\f") read.push_back(line);
    }
    // The count must match before read[i] is used to index kWords.
    ASSERT_EQ(read.size(), std::size(kWords)) << text.out;
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], kWords[i].text) << "word " << i;

    const auto image = tmp / "shaped.pgm";
    // At 72 dots per inch a pixel is one point, so the boxes serve as pixel ranges without
    // scaling.
    auto draw = dovel_testing::peer_run({"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", image.string(),
                                         file.string()});
    ASSERT_EQ(draw.exit_code, 0) << draw.err;
    auto gray = Gray::read(image);
    ASSERT_TRUE(gray);
    int inside = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const int ink = gray->ink(boxes[i], page_height);
        EXPECT_GT(ink, 100) << "word " << i << " drew no ink in its box";
        inside += ink;
    }
    // As the boxes are disjoint, the page's total can exceed their sum only through dark pixels
    // that lie outside them.
    EXPECT_EQ(gray->ink(), inside) << "ink outside the words' boxes";
}

}  // namespace
}  // namespace dovel_fonts::shaped_text
