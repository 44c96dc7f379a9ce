// Recognition as a user meets it, against OCRmyPDF on the same scans: pages
// of corpus files drawn to images by pdftoppm (300 and 200 dpi, some turned
// by 1 to 3 degrees, some noisy, one taller than A4 and one bilevel wider
// than 16,384 pixels), wrapped as image-only PDFs, recognised with the
// default settings of `ocr_recognize` and saved. Per page: the word F1 of
// pdftotext's text of the result against pdftotext's text of the source
// page, and the same for `ocrmypdf` on the same scan; the page image that
// pdfimages extracts is the scan's, pixel for pixel; and the words of our
// text layer (pdftotext -bbox) lie within 1 point (median distances along
// the line and across it) of where tesseract, run directly on that page
// image, finds the same words.
//
// The pages, chosen by a rule rather than at random: the first eight scan
// sources, in their order, whose first page pdftotext gives at least 100
// words. The k-th (from 0) is drawn at 200 dpi when k
// is odd, else 300; turned by 1, 2 and 3 degrees for k = 1, 4 and 7; noisy
// for k = 2, 5 and 6. The tall page stacks the first two chosen pages at
// 300 dpi (8.5 × 22 inches); the wide one lays the first chosen page seven
// times side by side, bilevel, at 300 dpi (17,850 pixels wide). Three tests
// (the eight pages, the tall scan, the wide one), which ctest runs side by
// side.
//
// Each scan is made once and read once by each engine: the 300 dpi drawings
// are the ones the other recognition checks draw (kept in the peer cache),
// our engine and the direct run read through the remembering tesseract
// (one thread; a page image read before with the same arguments, by any
// test, is answered from the store), and OCRmyPDF's result for a scan's
// bytes is kept in the peer cache.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/ocr.h"
#include "testing/corpus.h"
#include "testing/drawn.h"
#include "testing/one_thread.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace ocr_fidelity_corpus_test {

namespace fs = std::filesystem;
using dovel_testing::RgbaImage;
using nlohmann::json;

constexpr std::size_t kPages = 8;
constexpr std::size_t kMinWords = 100;
// Below OCRmyPDF's F1 on a page by at most this much.
constexpr double kBelowPeer = 0.05;
// The median distances of a text-layer word (as pdftotext boxes it) from the
// same word where tesseract finds it on the image, along the line and across.
constexpr double kPlaceSlack = 1.0;  // points
// Pages on which too few words are read to compare where they lie, and why.
const std::map<std::string, std::string> kFewWords = {
    {"basic/opf_calibre-lorem-ipsum.pdf",
     "small light text, turned 3 degrees at 200 dpi, that both readings mostly miss (F1 0.222, OCRmyPDF 0.194)"},
};

std::optional<std::string> missing() {
    if (!dovel_testing::corpus_available()) return std::string(dovel_testing::kNoCorpus);
    for (const char* tool : {"tesseract", "pdftotext", "pdftoppm", "pdfimages", "qpdf"})
        if (!dovel_testing::have_tool(tool)) return fmt::format("{} is not installed; skipping", tool);
    if (!dovel_testing::remembering_tesseract()) return std::string("the tesseract wrapper could not be made; skipping");
    return std::nullopt;
}

// Lower-case letters and digits of each white-space separated word; words
// with none left out.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        std::string k;
        for (unsigned char c : w)
            if (std::isalnum(c)) k += static_cast<char>(std::tolower(c));
            else if (c >= 0x80) k += static_cast<char>(c);
        if (!k.empty()) out.push_back(std::move(k));
    }
    return out;
}

// The F1 of two bags of words.
double f1(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    if (got.empty() || want.empty()) return got.empty() && want.empty() ? 1 : 0;
    std::map<std::string, long> left;
    for (const auto& w : want) ++left[w];
    long matched = 0;
    for (const auto& w : got)
        if (auto it = left.find(w); it != left.end() && it->second > 0) --it->second, ++matched;
    const double p = double(matched) / got.size(), r = double(matched) / want.size();
    return p + r > 0 ? 2 * p * r / (p + r) : 0;
}

std::string pdftotext(const fs::path& file, int page = 0) {
    std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
    if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    argv.insert(argv.end(), {file.string(), "-"});
    return dovel_testing::peer_run(argv, 120).out;
}

// ---- drawing the scans ----

// The first page of a corpus file drawn by pdftoppm, as the other
// recognition checks draw it.
RgbaImage drawn(const fs::path& dir, const std::string& source, int dpi) {
    const auto png = dir / fmt::format("src-{}-{}.png", std::hash<std::string>{}(source), dpi);
    const auto run = dovel_testing::drawn_run({"pdftoppm", "-r", std::to_string(dpi), "-png", "-f", "1", "-l", "1",
                                               "-singlefile", (dovel_testing::corpus_dir() / source).string()},
                                              120);
    if (run.exit_code != 0) return RgbaImage{};
    dovel_testing::write_file(png, run.out);
    return dovel_testing::read_png_rgba(png).value_or(RgbaImage{});
}

// Turned by `degrees` about the centre (bilinear, white where nothing was).
RgbaImage turned(const RgbaImage& in, double degrees) {
    RgbaImage out{in.width, in.height, std::vector<std::uint8_t>(in.rgba.size(), 255)};
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = in.width / 2.0, cy = in.height / 2.0;
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < in.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = c * dx + s * dy + cx - 0.5, sy = -s * dx + c * dy + cy - 0.5;
            if (sx < 0 || sy < 0 || sx > in.width - 1.0 || sy > in.height - 1.0) continue;
            const auto x0 = static_cast<std::uint32_t>(sx), y0 = static_cast<std::uint32_t>(sy);
            const std::uint32_t x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int k = 0; k < 3; ++k) {
                auto at = [&](std::uint32_t px, std::uint32_t py) { return double(in.rgba[(std::size_t{py} * in.width + px) * 4 + k]); };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out.rgba[(std::size_t{y} * in.width + x) * 4 + k] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
    return out;
}

// Scanner noise: every sample moved by up to ±24, one pixel in 200 made
// black or white (a fixed sequence, so every run sees the same page).
RgbaImage noisy(RgbaImage img) {
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (std::size_t p = 0; p < img.rgba.size() / 4; ++p) {
        const std::uint32_t r = next();
        if ((r >> 8) % 200 == 0) {
            const std::uint8_t v = (r >> 20) & 1 ? 255 : 0;
            for (int k = 0; k < 3; ++k) img.rgba[p * 4 + k] = v;
            continue;
        }
        const int d = static_cast<int>((r >> 16) % 49) - 24;
        for (int k = 0; k < 3; ++k) img.rgba[p * 4 + k] = static_cast<std::uint8_t>(std::clamp(img.rgba[p * 4 + k] + d, 0, 255));
    }
    return img;
}

RgbaImage stacked(const RgbaImage& top, const RgbaImage& bottom) {
    const std::uint32_t w = std::max(top.width, bottom.width);
    RgbaImage out{w, top.height + bottom.height, std::vector<std::uint8_t>(std::size_t{w} * (top.height + bottom.height) * 4, 255)};
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const RgbaImage& from = y < top.height ? top : bottom;
        const std::uint32_t fy = y < top.height ? y : y - top.height;
        std::copy_n(from.rgba.begin() + std::size_t{fy} * from.width * 4, std::size_t{from.width} * 4,
                    out.rgba.begin() + std::size_t{y} * w * 4);
    }
    return out;
}

// `n` copies side by side as a 1-bit image (dark under 128), Flate, on a
// page at `dpi`.
std::string bilevel_row_pdf(const RgbaImage& img, std::uint32_t n, int dpi) {
    const std::uint32_t w = img.width * n, h = img.height, row = (w + 7) / 8;
    std::string bits(std::size_t{row} * h, '\0');
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t p = (std::size_t{y} * img.width + x % img.width) * 4;
            const int grey = (img.rgba[p] * 3 + img.rgba[p + 1] * 6 + img.rgba[p + 2]) / 10;
            if (grey >= 128) bits[std::size_t{y} * row + x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
    uLongf size = compressBound(bits.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bits.data()), bits.size(), 6);
    packed.resize(size);
    const double pw = w * 72.0 / dpi, ph = h * 72.0 / dpi;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 4 0 R "
                            "/Resources << /XObject << /Im 5 0 R >> >> >>",
                            pw, ph));
    b.stream(4, "", fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", pw, ph));
    b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                            "/BitsPerComponent 1 /Filter /FlateDecode",
                            w, h),
             packed);
    return b.build();
}

struct Scan {
    std::string source;  // the corpus file (the first, for the large scans)
    std::string name;
    fs::path pdf;
    std::string reference;  // the source page's text
    double dpi = 300;
};

// The eight chosen sources, by the rule above.
std::vector<std::string> chosen_sources() {
    std::vector<std::string> out;
    for (const auto& source : dovel_testing::kScanSources) {
        if (out.size() == kPages) break;
        if (words_of(pdftotext(dovel_testing::corpus_dir() / source, 1)).size() >= kMinWords) out.push_back(source);
    }
    return out;
}

std::vector<Scan> page_scans(const dovel_testing::ScratchDir& dir) {
    std::vector<Scan> out;
    const auto sources = chosen_sources();
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const int dpi = k % 2 ? 200 : 300;
        RgbaImage img = drawn(dir.path(), sources[k], dpi);
        std::string how = fmt::format("{} dpi", dpi);
        if (k == 1 || k == 4 || k == 7) {
            const double degrees = k == 1 ? 1 : k == 4 ? 2 : 3;
            img = turned(img, degrees);
            how += fmt::format(", turned {} degrees", degrees);
        }
        if (k == 2 || k == 5 || k == 6) {
            img = noisy(std::move(img));
            how += ", noisy";
        }
        Scan s{sources[k], fmt::format("{} ({})", sources[k], how), dir / fmt::format("scan{}.pdf", k),
               pdftotext(dovel_testing::corpus_dir() / sources[k], 1), double(dpi)};
        dovel_testing::write_file(s.pdf, dovel_testing::scan_pdf(img, dpi));
        out.push_back(std::move(s));
    }
    return out;
}

// The first two chosen pages stacked at 300 dpi.
std::optional<Scan> tall_scan(const dovel_testing::ScratchDir& dir) {
    const auto sources = chosen_sources();
    if (sources.size() < 2) return std::nullopt;
    const RgbaImage a = drawn(dir.path(), sources[0], 300), b = drawn(dir.path(), sources[1], 300);
    const auto ta = pdftotext(dovel_testing::corpus_dir() / sources[0], 1);
    const auto tb = pdftotext(dovel_testing::corpus_dir() / sources[1], 1);
    Scan tall{sources[0], fmt::format("{} over {} (300 dpi, taller than A4)", sources[0], sources[1]), dir / "tall.pdf", ta + "\n" + tb, 300};
    dovel_testing::write_file(tall.pdf, dovel_testing::scan_pdf(stacked(a, b), 300));
    return tall;
}

// The first chosen page seven times across, bilevel, at 300 dpi.
std::optional<Scan> wide_scan(const dovel_testing::ScratchDir& dir) {
    const auto sources = chosen_sources();
    if (sources.empty()) return std::nullopt;
    const RgbaImage a = drawn(dir.path(), sources[0], 300);
    const auto ta = pdftotext(dovel_testing::corpus_dir() / sources[0], 1);
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += ta + "\n";
    Scan wide{sources[0], fmt::format("{} seven times across (300 dpi, bilevel, {} pixels wide)", sources[0], a.width * 7),
              dir / "wide.pdf", seven, 300};
    dovel_testing::write_file(wide.pdf, bilevel_row_pdf(a, 7, 300));
    return wide;
}

// ---- reading and checking ----

// Our reading saved to `out`; the pages' notes, or a failure.
std::expected<std::vector<std::string>, std::string> ours(const Scan& scan, const fs::path& out) {
    // The engine finds the remembering tesseract (its lookups are forgotten
    // before and after).
    struct Reader {
        dovel_testing::EnvVar tesseract{"DOVEL_TESSERACT", dovel_testing::remembering_tesseract()->string()};
        Reader() { dovel_engine::ocr::detail::reset_caches(); }
        ~Reader() { dovel_engine::ocr::detail::reset_caches(); }
    } reader;
    Automation a;
    auto opened = a.call("doc_open", {{"path", scan.pdf.string()}});
    if (!opened) return std::unexpected(opened.error().message());
    const auto id = std::get<json>(opened->front())["doc"];
    auto read = a.call("ocr_recognize", {{"doc", id}});
    if (!read) return std::unexpected(read.error().message());
    auto saved = a.call("doc_save", {{"doc", id}, {"path", out.string()}});
    if (!saved) return std::unexpected(saved.error().message());
    std::vector<std::string> notes;
    for (const auto& page : std::get<json>(read->front())["pages"])
        if (page.contains("notes"))
            for (const auto& n : page["notes"]) notes.push_back(n.get<std::string>());
    return notes;
}

// The image files pdfimages writes for a file, each file's bytes in order:
// the pixels as PPM (PBM for a bilevel image), which it writes some four
// times faster than PNG files of the same pixels.
std::vector<std::string> images_of(const fs::path& pdf, const fs::path& dir) {
    fs::create_directories(dir);
    dovel_testing::run_tool({"pdfimages", pdf.string(), (dir / "im").string()}, "", 120);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(dovel_testing::read_text(f));
    return out;
}

struct Box {
    std::string word;
    double cx = 0, cy = 0;  // centre, points from the top-left
    double y0 = 0, y1 = 0;  // top and bottom
};

// The words pdftotext places on page 1 (-bbox), normalised.
std::vector<Box> layer_words(const fs::path& pdf) {
    const auto html = dovel_testing::run_tool({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf.string(), "-"}, "", 120).out;
    std::vector<Box> out;
    for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1, &y1) != 4)
            continue;
        const auto open = html.find('>', at), close = html.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos) continue;
        const auto w = words_of(html.substr(open + 1, close - open - 1));
        if (w.size() == 1) out.push_back({w[0], (x0 + x1) / 2, (y0 + y1) / 2, y0, y1});
    }
    return out;
}

// The words tesseract finds on the page image (a file pdfimages wrote), in
// points at `dpi`. tesseract is told the resolution pdfimages' PNG files of
// the image declare (72 dpi, whatever the scan's), so that it reads the
// PPM file as it reads those: the same words, figure for figure.
constexpr int kPngDeclaredDpi = 72;
std::vector<Box> image_words(const fs::path& image, double dpi) {
    const auto tsv = dovel_testing::run_tool({dovel_testing::remembering_tesseract()->string(), image.string(), "stdout",
                                              "--dpi", std::to_string(kPngDeclaredDpi), "-l", "eng", "tsv"},
                                             "", 600)
                         .out;
    std::vector<Box> out;
    std::istringstream in(tsv);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        if (f.size() < 12 || f[0] != "5") continue;
        const auto w = words_of(f[11]);
        if (w.size() != 1) continue;
        const double k = 72.0 / dpi;
        const double top = std::stod(f[7]) * k, bottom = (std::stod(f[7]) + std::stod(f[9])) * k;
        out.push_back({w[0], (std::stod(f[6]) + std::stod(f[8]) / 2) * k, (top + bottom) / 2, top, bottom});
    }
    return out;
}

// For each text-layer word with the same word on the image (the nearest
// one): the distance along the line (x) between their centres, and across
// it the distance of the image word's centre from the layer word's height
// (0 within it; the height pdftotext gives a word is its font's, not its
// letters', so centres' heights are not compared).
struct Offsets {
    std::vector<double> along, across;
};
Offsets offsets(const std::vector<Box>& layer, const std::vector<Box>& image) {
    std::map<std::string, std::vector<const Box*>> found;
    for (const auto& w : image) found[w.word].push_back(&w);
    Offsets out;
    for (const auto& w : layer) {
        const auto it = found.find(w.word);
        if (it == found.end()) continue;
        const Box* nearest = nullptr;
        for (const Box* b : it->second)
            if (!nearest || std::hypot(w.cx - b->cx, w.cy - b->cy) < std::hypot(w.cx - nearest->cx, w.cy - nearest->cy))
                nearest = b;
        out.along.push_back(std::abs(w.cx - nearest->cx));
        out.across.push_back(std::max({0.0, w.y0 - nearest->cy, nearest->cy - w.y1}));
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void check(const std::vector<Scan>& scans, const dovel_testing::ScratchDir& dir, bool compare_medians) {
    const bool peer = dovel_testing::have_tool("ocrmypdf");
    if (!peer) std::cout << "ocrmypdf is not installed: the F1 is not compared with OCRmyPDF's\n";
    std::vector<double> our_f1, peer_f1;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const Scan& s = scans[i];
        SCOPED_TRACE(s.name);
        const auto ours_pdf = dir / fmt::format("ours{}-{}.pdf", compare_medians, i);
        auto notes = ours(s, ours_pdf);
        ASSERT_TRUE(notes) << notes.error();
        const auto qpdf = dovel_testing::run_tool({"qpdf", "--check", ours_pdf.string()}, "", 120);
        EXPECT_EQ(qpdf.exit_code, 0) << qpdf.out << qpdf.err;
        const auto want = words_of(s.reference);
        const double mine = f1(words_of(pdftotext(ours_pdf)), want);
        our_f1.push_back(mine);
        std::string line = fmt::format("{}: F1 {:.3f}", s.name, mine);
        if (peer) {
            const auto peer_pdf = dir / fmt::format("peer{}-{}.pdf", compare_medians, i);
            const auto r = dovel_testing::peer_file_run(
                {"ocrmypdf", "-q", "--jobs", "2", "--output-type", "pdf", s.pdf.string(), peer_pdf.string()}, s.pdf,
                peer_pdf, 600);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const double theirs = f1(words_of(pdftotext(peer_pdf)), want);
            peer_f1.push_back(theirs);
            line += fmt::format(", OCRmyPDF {:.3f}", theirs);
            EXPECT_GE(mine, theirs - kBelowPeer) << line;
        }
        // The page image is the scan's, pixel for pixel.
        const auto before = images_of(s.pdf, dir / fmt::format("im-in-{}-{}", compare_medians, i));
        const auto after = images_of(ours_pdf, dir / fmt::format("im-out-{}-{}", compare_medians, i));
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(after == before) << "the page image changed";
        // The layer's words where tesseract finds them on the image.
        std::vector<fs::path> extracted;
        for (const auto& e : fs::directory_iterator(dir / fmt::format("im-in-{}-{}", compare_medians, i))) extracted.push_back(e.path());
        ASSERT_EQ(extracted.size(), 1u);
        const auto apart = offsets(layer_words(ours_pdf), image_words(extracted[0], s.dpi));
        const std::size_t n = apart.along.size();
        line += fmt::format("; {} words placed, median offsets {:.2f} pt along the line and {:.2f} pt across",
                            n, median(apart.along), median(apart.across));
        if (const auto few = kFewWords.find(s.source); few != kFewWords.end()) {
            line += "; placing not compared: " + few->second;
        } else {
            EXPECT_GE(n, 20u);
            EXPECT_LE(median(apart.along), kPlaceSlack) << "median word-centre offset along the line";
            EXPECT_LE(median(apart.across), kPlaceSlack) << "median word-centre offset across the line";
        }
        for (const auto& n : *notes) line += "; note: " + n;
        std::cout << line << "\n";
    }
    if (peer && compare_medians && !our_f1.empty()) {
        std::cout << fmt::format("median F1 {:.3f}, OCRmyPDF {:.3f}\n", median(our_f1), median(peer_f1));
        EXPECT_GE(median(our_f1), median(peer_f1));
    }
}

TEST(OcrFidelityCorpus, PagesAtTwoResolutionsTurnedAndNoisy) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const auto scans = page_scans(dir);
    ASSERT_EQ(scans.size(), kPages);
    check(scans, dir, true);
}

TEST(OcrFidelityCorpus, ATallScan) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    auto scan = tall_scan(dir);
    ASSERT_TRUE(scan) << "fewer than two scan sources with enough words";
    check({std::move(*scan)}, dir, false);
}

TEST(OcrFidelityCorpus, AWideBilevelScan) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    auto scan = wide_scan(dir);
    ASSERT_TRUE(scan) << "no scan source with enough words";
    check({std::move(*scan)}, dir, false);
}

}  // namespace ocr_fidelity_corpus_test
}  // namespace dovel_automation
