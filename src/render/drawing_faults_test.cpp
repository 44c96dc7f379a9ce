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
#include <filesystem>
#include <fstream>
#include <iterator>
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

// ---- Images with pre-blended soft masks -----------------------------------

// How a pre-blended image is stored: its samples' width, and whether the
// image's and the mask's /Decode invert their samples.
struct MatteStorage {
    int bits = 8;
    bool image_inverted = false;
    bool mask_inverted = false;
};

// A 4 x 4 RGB image, red on the left and blue on the right, whose soft mask
// (4 x 4, with /Matte) is opaque in the top half and half transparent in
// the bottom half; the image's colours are pre-blended with the matte
// colour (c' = m + a (c - m)). Drawn at `cm`. Un-premultiplied, the bottom
// half is the colour at half strength over the white page.
std::string matte_image(const std::array<double, 3>& matte, const std::string& cm, MatteStorage storage = {}) {
    std::string pixels, mask;
    const double top = static_cast<double>((1 << storage.bits) - 1);
    auto sample = [&](std::string& out, double v, bool inverted) {
        const auto q = static_cast<std::uint32_t>(std::lround((inverted ? 1 - v : v) * top));
        if (storage.bits == 16) out += static_cast<char>(q >> 8);
        out += static_cast<char>(q & 0xFF);
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const double a = y < 2 ? 1.0 : 0.5;
            const std::array<double, 3> c = x < 2 ? std::array<double, 3>{1, 0, 0} : std::array<double, 3>{0, 0, 1};
            for (int k = 0; k < 3; ++k) sample(pixels, matte[k] + a * (c[k] - matte[k]), storage.image_inverted);
            sample(mask, a, storage.mask_inverted);
        }
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "q " + cm + " cm /Im Do Q");
    b.stream(5, fmt::format(" /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent {} /SMask 6 0 R{}",
                            storage.bits, storage.image_inverted ? " /Decode [1 0 1 0 1 0]" : ""),
             pixels);
    b.stream(6, fmt::format(" /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                            "/BitsPerComponent {} /Matte [{} {} {}]{}",
                            storage.bits, matte[0], matte[1], matte[2], storage.mask_inverted ? " /Decode [1 0]" : ""),
             mask);
    return b.build();
}

TEST(DrawingFaults, ImagesWithMatteMasks) {
    constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kPink{255, 128, 128}, kLightBlue{128, 128, 255};
    const Fixture fixtures[] = {
        // Drawn from (20, 20) to (80, 80): the mask keeps the image's place.
        {"an image pre-blended with a grey matte", matte_image({0.5, 0.5, 0.5}, "60 0 0 60 20 20"), 100, 100,
         {{35, 35, kRed}, {65, 35, kBlue}, {35, 65, kPink}, {65, 65, kLightBlue}, {10, 10, kWhite}, {90, 90, kWhite},
          {50, 15, kWhite}, {15, 50, kWhite}}},
        // Turned a quarter left: the image's top row lies along the right.
        {"an image pre-blended with black, turned", matte_image({0, 0, 0}, "0 60 -60 0 80 20"), 100, 100,
         {{35, 35, kBlue}, {65, 35, kLightBlue}, {35, 65, kRed}, {65, 65, kPink}, {10, 10, kWhite},
          {90, 90, kWhite}}},
        // Samples stored inverted (the image's and the mask's /Decode [1 0]),
        // 16 bits a sample: the colours are the decoded ones.
        {"an image and its matte mask stored inverted, 16 bits a sample",
         matte_image({0.5, 0.5, 0.5}, "60 0 0 60 20 20", {.bits = 16, .image_inverted = true, .mask_inverted = true}),
         100, 100, {{35, 35, kRed}, {65, 35, kBlue}, {35, 65, kPink}, {65, 65, kLightBlue}, {10, 10, kWhite}}},
        // Skewed: the image's columns lean right as they rise.
        {"an image pre-blended with white, skewed", matte_image({1, 1, 1}, "60 0 30 60 5 20"), 100, 100,
         {{40, 30, kRed}, {75, 30, kBlue}, {30, 70, kPink}, {60, 70, kLightBlue}, {5, 20, kWhite},
          {90, 60, kWhite}}},
    };
    for (const auto& f : fixtures) check(f);
}

// ---- Mesh shadings ----------------------------------------------------------

// Values written most significant bit first, in fields of any width.
class BitWriter {
public:
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((value >> i) & 1));
            if (++used_ == 8) flush();
        }
    }
    void align() {
        while (used_ != 0) put(0, 1);
    }
    std::string bytes() {
        align();
        return out_;
    }

private:
    void flush() {
        out_ += static_cast<char>(acc_);
        acc_ = 0, used_ = 0;
    }
    std::string out_;
    std::uint8_t acc_ = 0;
    int used_ = 0;
};

// `value` within [lo, hi] as a `bits`-wide field.
std::uint64_t encoded(double value, double lo, double hi, int bits) {
    const double top = static_cast<double>((std::uint64_t{1} << bits) - 1);
    return static_cast<std::uint64_t>(std::llround((value - lo) / (hi - lo) * top));
}

// A 100 x 100 page painting shading 5 with `sh`; objects 6 on are `extra`.
std::string shading_page(const std::string& shading_dict, const std::string& data,
                         const std::vector<std::string>& extra) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Shading << /Sh 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "/Sh sh");
    if (data.empty())
        b.object(5, shading_dict);
    else
        b.stream(5, " " + shading_dict, data);
    std::uint32_t num = 6;
    for (const auto& e : extra) b.object(num++, e);
    return b.build();
}

// One vertex of a free-form triangle mesh: its edge flag, its place and
// its parameter t.
struct MeshVertex {
    int flag;
    double x, y, t;
};

// The widths of a free-form mesh's fields, in bits.
struct MeshWidths {
    int flag = 8, coordinate = 16, component = 16;
};

// A free-form triangle mesh whose parameter t, within [-10, 10], is written
// through /Decode [.. -10 10] and coloured by a stitching function of two
// exponentials: red to green (linear) on [-10, 0], green to blue (squared)
// on [0, 10]. Each vertex starts at a byte boundary.
std::string free_form_mesh(const std::vector<MeshVertex>& vertices, MeshWidths widths = {}) {
    BitWriter w;
    for (const auto& v : vertices) {
        w.put(static_cast<std::uint64_t>(v.flag), widths.flag);
        w.put(encoded(v.x, 0, 100, widths.coordinate), widths.coordinate);
        w.put(encoded(v.y, 0, 100, widths.coordinate), widths.coordinate);
        w.put(encoded(v.t, -10, 10, widths.component), widths.component);
        w.align();
    }
    return shading_page(fmt::format("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate {} "
                                    "/BitsPerComponent {} /BitsPerFlag {} /Decode [0 100 0 100 -10 10] /Function 6 0 R",
                                    widths.coordinate, widths.component, widths.flag),
                        w.bytes(),
                        {"<< /FunctionType 3 /Domain [-10 10] /Functions [7 0 R 8 0 R] /Bounds [0] /Encode [0 1 0 1] >>",
                         "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >>",
                         "<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 1] /N 2 >>"});
}

// A free-form triangle (10, 10) (90, 10) (50, 90) whose t, -10, 0 and 10 at
// the corners, is -10 + (x - 10) / 8 + 3 (y - 10) / 16 across the triangle.
std::string triangle_mesh() { return free_form_mesh({{0, 10, 10, -10}, {0, 90, 10, 0}, {0, 50, 90, 10}}); }

// The square (10, 10)-(90, 90) in four triangles with t = (y - 50) / 4:
// a fan about its centre continued by flag 2 (each triangle keeps the
// first vertex and the last), or rows continued by flag 1 (each keeps the
// last two).
std::string square_mesh(int flag, MeshWidths widths) {
    if (flag == 2)
        return free_form_mesh(
            {{0, 50, 50, 0}, {0, 10, 10, -10}, {0, 90, 10, -10}, {2, 90, 90, 10}, {2, 10, 90, 10}, {2, 10, 10, -10}},
            widths);
    return free_form_mesh(
        {{0, 10, 10, -10}, {0, 90, 10, -10}, {0, 10, 50, 0}, {1, 90, 50, 0}, {1, 10, 90, 10}, {1, 90, 90, 10}}, widths);
}

// Coons (type 6) or tensor-product (type 7) patches: a first patch over
// (10, 10)-(50, 50) with wavy edges and corner colours red, green, blue,
// yellow, then a second that shares the first's edge named by `flag` (1
// its top, 2 its right, 3 its bottom: the first patch is then 40 higher),
// adding cyan and magenta.
std::string two_patches(int type, int flag) {
    BitWriter w;
    auto point = [&](double x, double y) {
        w.put(encoded(x, 0, 100, 16), 16);
        w.put(encoded(y, 0, 100, 16), 16);
    };
    auto colour = [&](double r, double g, double b) {
        for (double v : {r, g, b}) w.put(encoded(v, 0, 1, 16), 16);
    };
    const double x0 = 10, y0 = flag == 3 ? 50 : 10, x1 = 50, y1 = y0 + 40, s = 40, c = 8;
    w.put(0, 8);
    const double first[12][2] = {{x0, y0},         {x0 - c, y0 + s / 3}, {x0 + c, y0 + 2 * s / 3}, {x0, y1},
                                 {x0 + s / 3, y1 + c}, {x0 + 2 * s / 3, y1 - c}, {x1, y1},         {x1 + c, y0 + 2 * s / 3},
                                 {x1 - c, y0 + s / 3}, {x1, y0},         {x0 + 2 * s / 3, y0 + c}, {x0 + s / 3, y0 - c}};
    for (const auto& p : first) point(p[0], p[1]);
    if (type == 7)
        for (const auto& p : {std::array<double, 2>{x0 + s / 3, y0 + s / 3}, {x0 + s / 3, y0 + 2 * s / 3},
                              {x0 + 2 * s / 3, y0 + 2 * s / 3}, {x0 + 2 * s / 3, y0 + s / 3}})
            point(p[0], p[1]);
    colour(1, 0, 0), colour(0, 1, 0), colour(0, 0, 1), colour(1, 1, 0);
    w.align();
    w.put(static_cast<std::uint64_t>(flag), 8);
    std::vector<std::array<double, 2>> second;
    if (flag == 1)
        second = {{x1 - c, y1 + s / 3}, {x1 + c, y1 + 2 * s / 3}, {x1, y1 + s}, {x0 + 2 * s / 3, y1 + s + c},
                  {x0 + s / 3, y1 + s - c}, {x0, y1 + s}, {x0 - c, y1 + 2 * s / 3}, {x0 + c, y1 + s / 3}};
    else if (flag == 2)
        second = {{x1 + s / 3, y1 + c}, {x1 + 2 * s / 3, y1 - c}, {x1 + s, y1}, {x1 + s + c, y0 + 2 * s / 3},
                  {x1 + s - c, y0 + s / 3}, {x1 + s, y0}, {x1 + 2 * s / 3, y0 + c}, {x1 + s / 3, y0 - c}};
    else
        second = {{x0 - c, y0 - s / 3}, {x0 + c, y0 - 2 * s / 3}, {x0, y0 - s}, {x0 + s / 3, y0 - s - c},
                  {x0 + 2 * s / 3, y0 - s + c}, {x1, y0 - s}, {x1 + c, y0 - 2 * s / 3}, {x1 - c, y0 - s / 3}};
    for (const auto& p : second) point(p[0], p[1]);
    if (type == 7)
        for (const auto& p : flag == 3 ? std::vector<std::array<double, 2>>{{20, 40}, {20, 20}, {40, 20}, {40, 40}}
                                       : std::vector<std::array<double, 2>>{{60, 20}, {60, 40}, {80, 40}, {80, 20}})
            point(p[0], p[1]);
    colour(0, 1, 1), colour(1, 0, 1);
    return shading_page(fmt::format("/ShadingType {} /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                                    "/BitsPerComponent 16 /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1]",
                                    type),
                        w.bytes(), {});
}

TEST(DrawingFaults, MeshShadings) {
    // The triangle's colours at t = 0.03, -5.09 and 4.91 (pixel centres).
    std::vector<Fixture> fixtures = {
        {"a triangle with Decode and a stitching function", triangle_mesh(), 100, 100,
         {{50, 63, {0, 255, 0}}, {30, 77, {130, 125, 0}}, {50, 37, {0, 194, 61}}, {80, 30, kWhite}, {50, 5, kWhite}}},
    };
    // The square's colours by row: t = 8.625, 4.875, -5.125 and -8.875.
    const std::vector<Probe> rows = {{50, 15, {0, 65, 190}}, {20, 30, {0, 194, 61}}, {80, 70, {131, 124, 0}},
                                     {50, 85, {226, 29, 0}}, {5, 50, kWhite}, {95, 50, kWhite}};
    // 26 bits a vertex, padded to 32; 74 bits a vertex, padded to 80.
    fixtures.push_back({"a fan of triangles continued by flag 2, 2-bit flags and 8-bit values",
                        square_mesh(2, {.flag = 2, .coordinate = 8, .component = 8}), 100, 100, rows});
    fixtures.push_back({"rows of triangles continued by flag 1, 2-bit flags and 32-bit coordinates",
                        square_mesh(1, {.flag = 2, .coordinate = 32, .component = 8}), 100, 100, rows});
    // Where the peers agree on the patches (within 4 of each other): the
    // first patch's middle, the shared edge's neighbourhoods, and outside.
    for (int type : {6, 7}) {
        // The second patch's middle: the tensor patch's inner points pull
        // its colours away from the Coons patch's.
        const Rgb second = type == 6 ? Rgb{62, 127, 191} : Rgb{159, 85, 219};
        fixtures.push_back({type == 6 ? "Coons patches sharing the top edge" : "tensor patches sharing the top edge",
                            two_patches(type, 1), 100, 100,
                            {{30, 70, {128, 128, 64}, 10}, {30, 30, second, 10}, {70, 70, kWhite}, {60, 20, kWhite},
                             {5, 5, kWhite}}});
        fixtures.push_back({type == 6 ? "Coons patches sharing the right edge" : "tensor patches sharing the right edge",
                            two_patches(type, 2), 100, 100,
                            {{30, 70, {128, 128, 64}, 10}, {70, 70, {128, 126, 193}, 10}, {30, 30, kWhite},
                             {60, 20, kWhite}}});
        fixtures.push_back({type == 6 ? "Coons patches sharing the bottom edge" : "tensor patches sharing the bottom edge",
                            two_patches(type, 3), 100, 100,
                            {{30, 30, {128, 128, 64}, 10}, {30, 70, {190, 128, 129}, 10},
                             {20, 75, type == 6 ? Rgb{144, 137, 146} : Rgb{137, 138, 146}, 10}, {70, 70, kWhite},
                             {70, 30, kWhite}}});
    }
    for (const auto& f : fixtures) check(f);
}

// ---- Calculator functions ---------------------------------------------------

// An axial shading across the 100 x 100 page, left to right, coloured by a
// PostScript calculator function.
std::string calculator_axial(const std::string& program) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Shading << /Sh 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "/Sh sh");
    b.object(5, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function 6 0 R /Extend [true true] >>");
    b.stream(6, " /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", program);
    return b.build();
}

TEST(DrawingFaults, CalculatorFunctionShadings) {
    // At a pixel's centre x + 0.5, t = (x + 0.5) / 100.
    const Fixture fixtures[] = {
        // Red |sin 360t|, green half of it, blue 0.
        {"sin, abs, dup and mul", calculator_axial("{ 360 mul sin abs dup 0.5 mul 0 }"), 100, 100,
         {{10, 50, {156, 78, 0}}, {30, 50, {242, 121, 0}}, {60, 50, {151, 76, 0}}, {90, 50, {143, 72, 0}}}},
        // (0.5, 2t, 0) up to t = 0.5, (0.5, 2 - 2t, 1) after.
        {"ifelse and roll", calculator_axial("{ dup 0.5 le { 2 mul 0 } { 1 exch sub 2 mul 1 } ifelse 0.5 3 1 roll }"),
         100, 100, {{25, 50, {128, 130, 0}}, {75, 50, {128, 125, 255}}, {5, 50, {128, 28, 0}}}},
        // Ten stripes, black then white, 5 pixels each: colours that the
        // function takes between any few points looked at (the ends, the
        // quarters) and would be missed there.
        {"stripes from floor and ifelse",
         calculator_axial("{ 10 mul dup floor sub 0.5 gt { 1 1 1 } { 0 0 0 } ifelse }"), 100, 100,
         {{2, 50, kBlack}, {7, 50, kWhite}, {12, 50, kBlack}, {57, 50, kWhite}, {92, 50, kBlack}, {97, 50, kWhite}}},
    };
    for (const auto& f : fixtures) check(f);
}

// ---- Type 1 glyphs ------------------------------------------------------------

// A 1400 x 320 page showing the glyphs `names` at 200 points from (10, 80)
// in the Type 1 font program `program` (cleartext part, eexec part and
// trailer of zeros, as the .t1 files of fonts-urw-base35 hold them), with
// their widths from `widths`.
std::string type1_page(const std::string& program, const std::vector<std::string>& names,
                       const std::vector<int>& widths) {
    std::size_t clear = program.find("eexec");
    if (clear == std::string::npos) return {};
    clear += 5;
    while (clear < program.size() && (program[clear] == '\r' || program[clear] == '\n')) ++clear;
    std::size_t trailer = program.rfind("cleartomark");
    while (trailer > clear && std::string_view("0\r\n \t").find(program[trailer - 1]) != std::string_view::npos)
        --trailer;
    std::string differences = "33", shown, width_list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        differences += " /" + names[i];
        shown += fmt::format("\\{:03o}", 33 + i);
        width_list += fmt::format(" {}", widths[i]);
    }
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1400 320] /Resources << /Font << /F 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "BT /F 200 Tf 10 80 Td (" + shown + ") Tj ET");
    b.object(5, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /Encoding << /Differences "
                            "[{}] >> /FirstChar 33 /LastChar {} /Widths [{}] /FontDescriptor 6 0 R >>",
                            differences, 32 + names.size(), width_list));
    b.object(6, "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox [-200 -300 1200 1000] "
                "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>");
    b.stream(7, fmt::format(" /Length1 {} /Length2 {} /Length3 {}", clear, trailer - clear, program.size() - trailer),
             program);
    return b.build();
}

// An accented capital (the accent set over its letter) from an installed
// Type 1 program, drawn unhinted: stems, the letter's apex, the accent and
// the gap between them where the peers draw them.
TEST(DrawingFaults, TypeOneGlyphs) {
    const std::filesystem::path font = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << font << " is not installed (fonts-urw-base35)";
    std::ifstream in(font, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string file = type1_page(program, {"Aacute"}, {722});
    ASSERT_FALSE(file.empty());
    const Fixture f{"Aacute from NimbusRoman-Regular.t1", file, 1400, 320,
                    {{100, 70, kBlack}, {90, 80, kBlack}, {81, 100, kWhite}, {81, 105, {51, 51, 51}},
                     {45, 200, kBlack}, {75, 200, kWhite}, {30, 230, kBlack}, {150, 200, kWhite}}};
    check(f);
}

}  // namespace
}  // namespace dovel_render::raster
