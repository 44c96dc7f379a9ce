// Pages of unusual and damaged shapes drawn at 72 dpi and compared pixel by
// pixel with references drawn by hand (the colours the peers, pdftoppm and
// mutool, draw there): damaged cross-reference data, patterns under a fill
// alpha, JPEG 2000 palettes, run-length images.
//
// DOVEL_DRAW_FIXTURES set to a folder writes every fixture there as a PDF
// file, for drawing with other tools.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "render/raster.h"
#include "testing/pdf_builder.h"

namespace dovel_render::raster {
namespace {

// A file written piece by piece with its byte offsets at hand, for files
// whose cross-reference data must be damaged in a chosen way.
class RawFile {
public:
    RawFile() { text_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }
    // Appends `body` as object `num` and gives its offset.
    std::size_t object(int num, const std::string& body) {
        const std::size_t at = text_.size();
        text_ += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
        return at;
    }
    std::size_t stream(int num, const std::string& dict, const std::string& data) {
        return object(num, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data));
    }
    std::size_t size() const { return text_.size(); }
    void append(const std::string& s) { text_ += s; }
    // A classic table of one subsection per entry (object number, offset),
    // object 0 free, and its trailer; gives the table's offset.
    std::size_t table(const std::vector<std::pair<int, std::size_t>>& entries, const std::string& trailer) {
        const std::size_t at = text_.size();
        text_ += "xref\n0 1\n0000000000 65535 f \n";
        for (const auto& [num, offset] : entries) text_ += fmt::format("{} 1\n{:010} 00000 n \n", num, offset);
        text_ += fmt::format("trailer\n<< {} >>\n", trailer);
        return at;
    }
    void startxref(std::size_t at) { text_ += fmt::format("startxref\n{}\n%%EOF\n", at); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

struct Rgb {
    std::uint8_t r, g, b;
};

std::string hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// One expected pixel of a page: at (x, y) from the top left, within `tolerance`
// on each channel.
struct Probe {
    std::uint32_t x, y;
    Rgb colour;
    int tolerance = 8;
};

struct Fixture {
    const char* name;
    std::string file;
    std::uint32_t width, height;  // the page's size in pixels at 72 dpi
    std::vector<Probe> probes;
};

void write_fixture(const Fixture& f) {
    const char* dir = std::getenv("DOVEL_DRAW_FIXTURES");
    if (!dir || !*dir) return;
    std::string name = f.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    std::ofstream(std::string(dir) + "/" + name + ".pdf", std::ios::binary) << f.file;
}

void check(const Fixture& f) {
    write_fixture(f);
    PageRenderer r(std::make_shared<const std::vector<std::uint8_t>>(f.file.begin(), f.file.end()), {});
    RenderRequest q;
    q.scale = 1;
    const auto page = r.render(q);
    ASSERT_FALSE(page.error) << f.name << ": " << *page.error;
    EXPECT_EQ(page.width, f.width) << f.name;
    EXPECT_EQ(page.height, f.height) << f.name;
    if (page.width != f.width || page.height != f.height) return;
    for (const auto& p : f.probes) {
        const std::uint32_t w = page.pixels.data[p.y * page.width + p.x];
        const Rgb got{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                      static_cast<std::uint8_t>(w >> 16)};
        const bool near = std::abs(got.r - p.colour.r) <= p.tolerance && std::abs(got.g - p.colour.g) <= p.tolerance &&
                          std::abs(got.b - p.colour.b) <= p.tolerance;
        EXPECT_TRUE(near) << f.name << " at (" << p.x << ", " << p.y << "): " << hex(got) << ", expected "
                          << hex(p.colour);
    }
}

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

// ---- Damaged cross-reference data ----------------------------------------

// The pages of a damaged file: 200 x 300 with a black square from (50, 50)
// to (150, 150) in page space; the page tree's bait copies say 200 x 400.
const std::string kSquare = "0 g 50 50 100 100 re f";
std::string pages_of_size(int height) {
    return fmt::format("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 {}] >>", height);
}
const std::string kPage = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
const std::vector<Probe> kSquareProbes = {{100, 200, kBlack}, {100, 100, kWhite}, {20, 280, kWhite}};

// Object 2 written three times: a bait copy before and after the real one,
// which the table names; the table's entry for the catalog names the line
// end before its header, so that one entry needs a rebuild (the peers skip
// the line end and draw 200 x 300).
std::string three_copies() {
    RawFile f;
    const auto catalog = f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, pages_of_size(400));
    const auto pages = f.object(2, pages_of_size(300));
    const auto page = f.object(3, kPage);
    const auto content = f.stream(4, "", kSquare);
    f.object(2, pages_of_size(400));
    const auto at = f.table({{1, catalog - 1}, {2, pages}, {3, page}, {4, content}}, "/Size 5 /Root 1 0 R");
    f.startxref(at);
    return f.text();
}

// A hybrid file whose /XRefStm names a stream that does not decode; a bait
// copy of the page tree follows inside a later stream's data (mutool draws
// the copy the table names, pdftoppm the bait).
std::string broken_xref_stream() {
    RawFile f;
    const auto catalog = f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const auto pages = f.object(2, pages_of_size(300));
    const auto page = f.object(3, kPage);
    const auto content = f.stream(4, "", kSquare);
    f.stream(5, "", "% an older draft\n2 0 obj\n" + pages_of_size(400) + "\nendobj\n");
    const auto stm = f.stream(6, "/Type /XRef /Size 7 /W [1 2 1] /Filter /FlateDecode", "not deflated at all");
    const auto at = f.table({{1, catalog}, {2, pages}, {3, page}, {4, content}},
                            fmt::format("/Size 7 /Root 1 0 R /XRefStm {}", stm));
    f.startxref(at);
    return f.text();
}

// An update whose /Prev names no section: the update's table names the new
// page tree; the older one, and a bait copy in a later stream, say 200 x 400.
std::string bad_prev_section() {
    RawFile f;
    const auto catalog = f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, pages_of_size(400));
    const auto page = f.object(3, kPage);
    const auto content = f.stream(4, "", kSquare);
    const auto first = f.table({{1, catalog}, {3, page}, {4, content}}, "/Size 5 /Root 1 0 R");
    f.startxref(first);
    const auto pages = f.object(2, pages_of_size(300));
    f.stream(5, "", "% an older draft\n2 0 obj\n" + pages_of_size(400) + "\nendobj\n");
    const auto at = f.table({{2, pages}}, fmt::format("/Size 6 /Root 1 0 R /Prev {}", first + 7));
    f.startxref(at);
    return f.text();
}

TEST(DrawingFaults, DamagedCrossReferences) {
    const Fixture fixtures[] = {
        {"three copies of the page tree, the table naming the middle one", three_copies(), 200, 300, kSquareProbes},
        {"a broken cross-reference stream named by XRefStm", broken_xref_stream(), 200, 300, kSquareProbes},
        {"an update whose Prev names no section", bad_prev_section(), 200, 300, kSquareProbes},
    };
    for (const auto& f : fixtures) check(f);
}

// ---- Patterns under a fill alpha ------------------------------------------

// A tiling pattern whose cell is painted black, filled over the whole
// 100 x 100 page under /ca 0.2: 20% grey (204) where the peers draw it. The
// cell is repeated (10 x 10) or one cell covers the page (200 x 200);
// an uncoloured cell is painted in black by the fill.
std::string pattern_under_alpha(bool in_form, int cell = 10, bool uncoloured = false) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const std::string resources =
        "<< /Pattern << /P 5 0 R >> /ExtGState << /A << /ca 0.2 >> >> /XObject << /F 6 0 R >> "
        "/ColorSpace << /P0 [/Pattern /DeviceGray] >> >>";
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources " + resources +
                    " /Contents 4 0 R >>");
    const std::string fill = uncoloured ? "/P0 cs 0 /P scn 0 0 100 100 re f" : "/Pattern cs /P scn 0 0 100 100 re f";
    b.stream(4, "", in_form ? "/A gs /F Do" : "/A gs " + fill);
    b.stream(5, fmt::format("/Type /Pattern /PatternType 1 /PaintType {} /TilingType 1 /BBox [0 0 {} {}] /XStep {} "
                            "/YStep {} /Resources << >>",
                            uncoloured ? 2 : 1, cell, cell, cell, cell),
             fmt::format("{}0 0 {} {} re f", uncoloured ? "" : "0 g ", cell, cell));
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " + resources, fill);
    return b.build();
}

TEST(DrawingFaults, PatternsUnderFillAlpha) {
    const std::vector<Probe> grey = {{50, 50, {204, 204, 204}}, {5, 95, {204, 204, 204}}};
    const Fixture fixtures[] = {
        {"a pattern fill under ca 0.2", pattern_under_alpha(false), 100, 100, grey},
        {"a pattern fill under ca 0.2 inside a form", pattern_under_alpha(true), 100, 100, grey},
        {"one pattern cell covering the page under ca 0.2", pattern_under_alpha(false, 200), 100, 100, grey},
        {"an uncoloured pattern fill under ca 0.2", pattern_under_alpha(false, 10, true), 100, 100, grey},
    };
    for (const auto& f : fixtures) check(f);
}

// ---- JPEG 2000 images -----------------------------------------------------

// An 8 x 8 codestream (OpenJPEG, lossless, one 8-bit component) of index
// values: 0 in the left half, 1 in the right half.
std::string index_codestream() {
    static const char* const hex =
        "ff4fff5100290000000000080000000800000000000000000000000800000008"
        "00000000000000000001070101ff52000c00000001000004040001ff5c000440"
        "40ff90000a0000000000460001ff93df81a8115042770cbedd5c0309027eb000"
        "017e272ea8dab4fd88e6c3f361f9b0fcd87e6c3f361f9b0fcd87e6c3f361f9b0"
        "fcd87e6c3f361fffd9";
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

std::string box(const char* type, const std::string& body) {
    const std::uint32_t n = static_cast<std::uint32_t>(body.size() + 8);
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + type + body;
}

// The codestream in a JP2 file whose header says sRGB and, with `palette`,
// maps index 0 to red and 1 to blue through a palette box.
std::string index_jp2(bool palette) {
    using namespace std::string_literals;
    const std::string ihdr = box("ihdr", "\0\0\0\x08\0\0\0\x08\0\x01\x07\x07\0\0"s);
    const std::string colr = box("colr", "\x01\0\0\0\0\0\x10"s);
    const std::string pclr = box("pclr", "\0\x02\x03\x07\x07\x07\xff\0\0\0\0\xff"s);
    const std::string cmap = box("cmap", "\0\0\x01\0\0\0\x01\x01\0\0\x01\x02"s);
    return "\0\0\0\x0cjP  \r\n\x87\n"s + box("ftyp", "jp2 \0\0\0\0jp2 "s) +
           box("jp2h", ihdr + colr + (palette ? pclr + cmap : "")) + box("jp2c", index_codestream());
}

// A 160 x 160 page of four JPEG 2000 images of the index values, each an
// 80 x 80 quadrant, all drawn red on the left and blue on the right:
// top left, a JP2 palette under an /Indexed space of the same colours; top
// right, the same file without /ColorSpace (its palette gives the
// colours); bottom left, a bare codestream under /Indexed; bottom right, a
// JP2 without palette whose header says sRGB, under /Indexed.
std::string four_jpx_images() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 160 160] /Resources << /XObject << /A 5 0 R /B 6 0 R "
                "/C 7 0 R /D 8 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "",
             "q 80 0 0 80 0 80 cm /A Do Q q 80 0 0 80 80 80 cm /B Do Q q 80 0 0 80 0 0 cm /C Do Q "
             "q 80 0 0 80 80 0 cm /D Do Q");
    const std::string image = "/Type /XObject /Subtype /Image /Width 8 /Height 8 /Filter /JPXDecode";
    const std::string indexed = " /ColorSpace [/Indexed /DeviceRGB 1 <FF00000000FF>] /BitsPerComponent 8";
    b.stream(5, image + indexed, index_jp2(true));
    b.stream(6, image, index_jp2(true));
    b.stream(7, image + indexed, index_codestream());
    b.stream(8, image + indexed, index_jp2(false));
    return b.build();
}

TEST(DrawingFaults, JpegTwoThousandPalettes) {
    constexpr Rgb red{255, 0, 0}, blue{0, 0, 255};
    std::vector<Probe> probes;
    for (std::uint32_t qx : {0u, 80u})
        for (std::uint32_t qy : {0u, 80u}) {
            probes.push_back({qx + 20, qy + 40, red});
            probes.push_back({qx + 60, qy + 40, blue});
        }
    check({"four JPEG 2000 images of palette indices", four_jpx_images(), 160, 160, probes});
}

// ---- Run-length images ----------------------------------------------------

// A 64 x 64 page holding a 64 x 64 grey image of horizontal stripes eight
// rows high, black first, RunLength-encoded as runs of 128 bytes (two rows
// each), with or without the end-of-data byte.
std::string run_length_stripes(bool end_marker) {
    std::string data;
    for (int band = 0; band < 8; ++band) {
        for (int run = 0; run < 4; ++run) {
            data += static_cast<char>(257 - 128);
            data += static_cast<char>(band % 2 ? 0xFF : 0x00);
        }
    }
    if (end_marker) data += static_cast<char>(128);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 64] /Resources << /XObject << /I 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "64 0 0 64 0 0 cm /I Do");
    b.stream(5,
             "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 "
             "/Filter /RunLengthDecode",
             data);
    return b.build();
}

TEST(DrawingFaults, RunLengthImages) {
    const std::vector<Probe> stripes = {{30, 4, kBlack}, {30, 12, kWhite}, {5, 60, kWhite}, {60, 52, kBlack}};
    const Fixture fixtures[] = {
        {"a run-length grey image", run_length_stripes(true), 64, 64, stripes},
        {"a run-length grey image without its end marker", run_length_stripes(false), 64, 64, stripes},
    };
    for (const auto& f : fixtures) check(f);
}

// ---- Unusual pages drawn as a user expects ---------------------------------

// A 100 x 100 page stroking a blue line 4 points wide across its middle:
// under an ExtGState whose /BM names no blend mode (/Diff), or from a
// /Contents that is a direct stream (which the standard does not allow;
// the peers draw nothing there). Both are drawn: the unknown mode as
// Normal, the direct stream as the page's content.
std::string blue_line_page(bool unknown_blend) {
    const std::string line = unknown_blend ? "/G gs 4 w 0 0 1 RG 10 50 m 90 50 l S" : "4 w 0 0 1 RG 10 50 m 90 50 l S";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    if (unknown_blend) {
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /ExtGState << /G << /BM "
                    "/Diff >> >> >> /Contents 4 0 R >>");
        b.stream(4, "", line);
    } else {
        b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents << /Length {} >>\n"
                                "stream\n{}\nendstream >>",
                                line.size(), line));
    }
    return b.build();
}

TEST(DrawingFaults, UnusualPagesDrawnAsExpected) {
    const std::vector<Probe> line = {{50, 50, {0, 0, 255}}, {50, 30, kWhite}};
    const Fixture fixtures[] = {
        {"an unknown blend mode", blue_line_page(true), 100, 100, line},
        {"a direct content stream", blue_line_page(false), 100, 100, line},
    };
    for (const auto& f : fixtures) check(f);
}

}  // namespace
}  // namespace dovel_render::raster
