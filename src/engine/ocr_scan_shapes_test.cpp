// Recognition of the scans a user meets in a pile of them, each made here
// from known text (Helvetica lines drawn by pdftoppm at 300 dpi and wrapped
// as an image-only page) and read by tesseract; each result is saved and
// scored by the words pdftotext reads from it against the page's own words
// (word F1): pages another program recognised already, read again with
// force_ocr; pages scanned sideways or upside down; faint and inverted
// text; noisy lines; other languages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/ocr.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/one_thread.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace dovel_engine::session {
namespace ocr_scan_shapes_test {

namespace fs = std::filesystem;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;
using dovel_testing::RgbaImage;

constexpr int kDpi = 300;

const std::vector<std::string> kLines = {
    "The quick brown fox jumps over the lazy dog",
    "Pack my box with five dozen liquor jugs",
    "Sphinx of black quartz judge my solemn vow",
    "How vexingly quick daft zebras jump today",
    "Bright vixens jump while dozy fowl quack",
    "Jackdaws love my big sphinx of quartz",
};

Shared shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

std::vector<std::string> words_of(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        const auto w = dovel_testing::word_list(l);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

// How a page of lines is drawn before it is scanned.
struct Look {
    int rotate = 0;          // the text page's /Rotate: the scan shows it turned
    double grey = 0;         // the text's grey (0 black, 1 white)
    bool inverted = false;   // white text on a black band
    double size = 20;        // points
    double leading = 1.4;    // of the size
    bool noisy = false;      // dark specks sprinkled over the scan
};

// Dark 2 × 2 specks at one pixel in 800, always the same ones.
void sprinkle(RgbaImage& image) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> pick(0, 799);
    for (std::uint32_t y = 0; y + 1 < image.height; ++y)
        for (std::uint32_t x = 0; x + 1 < image.width; ++x) {
            if (pick(random) != 0) continue;
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::size_t at = (std::size_t(y + dy) * image.width + x + dx) * 4;
                    image.rgba[at] = image.rgba[at + 1] = image.rgba[at + 2] = 40;
                }
        }
}

// One US Letter page of the lines in Helvetica, drawn as `look` asks.
std::string text_page(const std::vector<std::string>& lines, const Look& look) {
    std::string content;
    if (look.inverted)
        content += fmt::format("0 g 40 {} 532 {} re f 1 g ", 700 - look.leading * look.size * lines.size(),
                               look.leading * look.size * lines.size() + 40);
    else
        content += fmt::format("{} g ", look.grey);
    content += fmt::format("BT /F {} Tf 60 710 Td {} TL ", look.size, look.leading * look.size);
    for (const auto& l : lines) content += fmt::format("({}) ' ", l);
    content += "ET";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(4, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate {} /Contents 5 0 R "
                            "/Resources << /Font << /F 3 0 R >> >> >>",
                            look.rotate));
    b.stream(5, "", content);
    return b.build();
}

bool tools_present() {
    for (const char* tool : {"pdftoppm", "pdftotext", "tesseract", "qpdf"})
        if (!dovel_testing::have_tool(tool)) return false;
    return true;
}

// The page drawn by pdftoppm into `png`.
std::optional<RgbaImage> draw(const fs::path& pdf, const fs::path& png) {
    const auto root = png.parent_path() / png.stem();
    const auto r = dovel_testing::run_tool(
        {"pdftoppm", "-r", std::to_string(kDpi), "-png", "-singlefile", pdf.string(), root.string()}, "", 120);
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::read_png_rgba(png);
}

struct Scan {
    fs::path pdf, png;
    std::vector<std::string> words;
};

// A scan of the lines as `look` draws them, without /Rotate.
std::optional<Scan> scan_of(const fs::path& dir, const std::string& name, const std::vector<std::string>& lines,
                            const Look& look = {}) {
    Scan scan{dir / (name + ".pdf"), dir / (name + ".png"), words_of(lines)};
    const fs::path text = dir / (name + "-text.pdf");
    dovel_testing::write_file(text, text_page(lines, look));
    auto pixels = draw(text, scan.png);
    if (!pixels) return std::nullopt;
    if (look.noisy) sprinkle(*pixels);
    dovel_testing::write_file(scan.pdf, dovel_testing::scan_pdf(*pixels, kDpi));
    return scan;
}

std::vector<std::string> pdftotext_words(const fs::path& file) {
    const auto r = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", file.string(), "-"});
    return dovel_testing::word_list(r.out);
}

// mutool's words, none when it is not installed.
std::optional<std::vector<std::string>> mutool_words(const fs::path& file) {
    if (!dovel_testing::have_tool("mutool")) return std::nullopt;
    const auto r = dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", file.string()});
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::word_list(r.out);
}

// A page of many close lines (11 points, 13 apart), the shape where words
// written across their line run into the next line's.
std::vector<std::string> dense_lines() {
    std::vector<std::string> out;
    for (int k = 0; k < 4; ++k) out.insert(out.end(), kLines.begin(), kLines.end());
    return out;
}

// The file read with the settings, saved next to it; its words by pdftotext.
struct Read {
    std::vector<ocr::OcrPage> pages;
    fs::path saved;
    std::vector<std::string> words;
};
Read recognise(const fs::path& file, const ocr::OcrSettings& settings, const std::string& tag) {
    Read out;
    Session s;
    const auto bytes = dovel_testing::read_file(file);
    EXPECT_TRUE(bytes);
    if (!bytes) return out;
    auto id = s.open(file.string(), std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(*bytes),
                     std::nullopt);
    EXPECT_TRUE(id);
    if (!id) return out;
    auto pages = s.recognize_text(*id, {}, settings);
    EXPECT_TRUE(pages) << (pages ? "" : pages.error());
    if (!pages) return out;
    out.pages = std::move(*pages);
    auto saved = s.save_bytes(*id);
    EXPECT_TRUE(saved);
    if (!saved) return out;
    out.saved = file.parent_path() / (file.stem().string() + "-" + tag + ".pdf");
    dovel_testing::write_file(out.saved, std::string_view(reinterpret_cast<const char*>((*saved)->data()), (*saved)->size()));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out.saved.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    out.words = pdftotext_words(out.saved);
    return out;
}

// The remembering tesseract for the engine, its caches emptied around the test.
struct Reader {
    dovel_testing::EnvVar tesseract{"DOVEL_TESSERACT", dovel_testing::remembering_tesseract()->string()};
    Reader() { ocr::detail::reset_caches(); }
    ~Reader() { ocr::detail::reset_caches(); }
};

#define NEEDS_TOOLS()                                                                                   \
    if (!tools_present()) GTEST_SKIP() << "pdftoppm, pdftotext, tesseract or qpdf is not installed; skipping"; \
    if (!dovel_testing::remembering_tesseract()) GTEST_SKIP() << "the tesseract wrapper could not be made; skipping"

// force_ocr on a page another program recognised: its invisible layer is
// replaced, not doubled, whoever wrote it; visible text stays.
TEST(OcrScanShapes, ForcedReadingReplacesAnotherProgramsLayer) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    const auto scan = scan_of(dir.path(), "page", kLines);
    ASSERT_TRUE(scan);
    struct Row {
        std::string name;
        fs::path file;
    };
    std::vector<Row> rows;
    // tesseract's own PDF output.
    const auto tess = dovel_testing::run_tool({"tesseract", scan->png.string(), (dir.path() / "tess").string(), "pdf"},
                                              "", 120);
    ASSERT_EQ(tess.exit_code, 0) << tess.err;
    rows.push_back({"tesseract", dir.path() / "tess.pdf"});
    if (dovel_testing::have_tool("ocrmypdf")) {
        const auto m = dovel_testing::peer_file_run(
            {"ocrmypdf", "-q", scan->pdf.string(), (dir.path() / "ocrmypdf.pdf").string()}, scan->pdf,
            dir.path() / "ocrmypdf.pdf", 300);
        ASSERT_EQ(m.exit_code, 0) << m.err;
        rows.push_back({"ocrmypdf", dir.path() / "ocrmypdf.pdf"});
    } else {
        std::cout << "[ skipped  ] ocrmypdf is not installed: its layer is not checked\n";
    }
    ocr::OcrSettings settings;
    settings.force_ocr = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const double before = dovel_testing::word_f1(pdftotext_words(row.file), scan->words);
        const Read r = recognise(row.file, settings, "forced");
        const double after = dovel_testing::word_f1(r.words, scan->words);
        std::cout << fmt::format("[ figures  ] {} layer, read again with force_ocr: {} -> {} words, F1 {:.3f} -> {:.3f}\n",
                                 row.name, pdftotext_words(row.file).size(), r.words.size(), before, after);
        EXPECT_LE(r.words.size(), scan->words.size() * 11 / 10);
        EXPECT_GE(after, before - 0.02);
        EXPECT_GE(after, 0.9);
    }
}

// Visible text on a scanned page is not another program's layer: forced
// reading keeps it, and takes out only the invisible text.
TEST(OcrScanShapes, ForcedReadingKeepsVisibleText) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    const auto scan = scan_of(dir.path(), "page", {kLines[0], kLines[1]});
    ASSERT_TRUE(scan);
    const auto pixels = dovel_testing::read_png_rgba(scan->png);
    ASSERT_TRUE(pixels);
    // The picture in grey, under a visible line near the foot of the page
    // and a stale invisible one.
    std::vector<std::uint8_t> grey(std::size_t(pixels->width) * pixels->height);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = pixels->rgba[i * 4];
    uLongf packed_size = compressBound(grey.size());
    std::string packed(packed_size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, grey.data(), grey.size(), 6), Z_OK);
    packed.resize(packed_size);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [5 0 R 6 0 R] "
                "/Resources << /Font << /F 3 0 R >> /XObject << /Im 7 0 R >> >> >>");
    b.stream(5, "", "q 612 0 0 792 0 0 cm /Im Do Q BT 3 Tr /F 20 Tf 60 500 Td (stale hidden words) Tj ET");
    b.stream(6, "", "BT 0 Tr /F 10 Tf 60 60 Td (Filed under record seven) Tj ET");
    b.stream(7, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 /Filter /FlateDecode",
                            pixels->width, pixels->height),
             packed);
    const fs::path file = dir.path() / "stamped.pdf";
    dovel_testing::write_file(file, b.build());
    ocr::OcrSettings settings;
    settings.force_ocr = true;
    const Read r = recognise(file, settings, "forced");
    auto expected = scan->words;
    for (const char* w : {"Filed", "under", "record", "seven"}) expected.push_back(w);
    EXPECT_GE(dovel_testing::word_f1(r.words, expected), 0.9);
    for (const char* w : {"Filed", "seven"}) EXPECT_EQ(std::count(r.words.begin(), r.words.end(), w), 1) << w;
    for (const char* w : {"stale", "hidden"}) EXPECT_EQ(std::count(r.words.begin(), r.words.end(), w), 0) << w;
}

// A page scanned on its side, read as it is (no turning): tesseract reads
// its lines down or up the page, and each word is written along its line,
// so pdftotext reads the words, not letters. (A page turned the other way
// tesseract reads as upside-down lines, turned words backwards: that one
// needs auto_rotate, below.)
TEST(OcrScanShapes, SidewaysScansAreWrittenAlongTheirLines) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    for (const int rotate : {90}) {
        SCOPED_TRACE(rotate);
        Look look;
        look.rotate = rotate;
        look.size = 11;
        look.leading = 13.0 / 11;
        const auto scan = scan_of(dir.path(), fmt::format("side{}", rotate), dense_lines(), look);
        ASSERT_TRUE(scan);
        const Read r = recognise(scan->pdf, {}, "read");
        const double f1 = dovel_testing::word_f1(r.words, scan->words);
        const auto mutool = mutool_words(r.saved);
        const double mutool_f1 = mutool ? dovel_testing::word_f1(*mutool, scan->words) : 1;
        std::cout << fmt::format(
            "[ figures  ] scan turned {} degrees, read as it is: word F1 pdftotext {:.3f}, mutool {:.3f}\n", rotate,
            f1, mutool_f1);
        EXPECT_GE(f1, 0.9);
        EXPECT_GE(mutool_f1, 0.9);
    }
}

// The page's rotation as pdfinfo reads it.
int page_rotation(const fs::path& file) {
    const auto r = dovel_testing::run_tool({"pdfinfo", file.string()});
    const auto at = r.out.find("Page rot:");
    if (at == std::string::npos) return -1;
    return std::atoi(r.out.c_str() + at + 9);
}

// auto_rotate on pages scanned turned by each quarter, a full page and a
// sparse title page: tesseract's orientation detection turns each upright,
// the page is read upright and its /Rotate set so it shows upright.
TEST(OcrScanShapes, AutoRotateTurnsPagesUpright) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    ocr::OcrSettings settings;
    settings.auto_rotate = true;
    struct Row {
        std::string name;
        std::vector<std::string> lines;
        Look look;
    };
    Look title;
    title.size = 40;
    std::vector<Row> rows;
    for (const int rotate : {0, 90, 180, 270}) {
        Look look;
        look.rotate = rotate;
        rows.push_back({fmt::format("page{}", rotate), kLines, look});
    }
    title.rotate = 180;
    rows.push_back({"title180", {"Annual Report", "Northwind Harbour Trust"}, title});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto scan = scan_of(dir.path(), row.name, row.lines, row.look);
        ASSERT_TRUE(scan);
        const Read r = recognise(scan->pdf, settings, "rotated");
        ASSERT_EQ(r.pages.size(), 1u);
        const double f1 = dovel_testing::word_f1(r.words, scan->words);
        std::cout << fmt::format("[ figures  ] {} with auto_rotate: turned {}, pdftotext word F1 {:.3f}\n", row.name,
                                 r.pages[0].turned, f1);
        EXPECT_GE(f1, 0.9);
        // The scan shows the text turned by the page's rotation; it is set
        // back upright.
        const int upright = (360 - row.look.rotate) % 360;
        EXPECT_EQ(r.pages[0].turned, upright);
        EXPECT_EQ(page_rotation(r.saved), upright);
    }
}

// binarize on faint and inverted text: each region gets its own threshold
// and white-on-black text is turned dark on light before it is read, so
// binarising costs no words against reading the page as it is.
TEST(OcrScanShapes, BinarizeKeepsFaintAndInvertedText) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    struct Row {
        std::string name;
        Look look;
    };
    Look faint60, faint40, inverted;
    faint60.grey = 0.4;  // 60 % grey ink
    faint40.grey = 0.6;  // 40 % grey ink
    inverted.inverted = true;
    const std::vector<Row> rows = {{"grey60", faint60}, {"grey40", faint40}, {"inverted", inverted}};
    ocr::OcrSettings binarized;
    binarized.binarize = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto scan = scan_of(dir.path(), row.name, kLines, row.look);
        ASSERT_TRUE(scan);
        const double plain = dovel_testing::word_f1(recognise(scan->pdf, {}, "plain").words, scan->words);
        const double with = dovel_testing::word_f1(recognise(scan->pdf, binarized, "binarized").words, scan->words);
        std::cout << fmt::format("[ figures  ] {}: pdftotext word F1 {:.3f} as it is, {:.3f} binarised\n", row.name,
                                 plain, with);
        EXPECT_GE(with, plain - 0.02);
        EXPECT_GE(with, 0.9);
    }
}

// The words of `pdftotext -bbox` gathered into lines (words whose middles
// lie within half a word's height of the line's first), and the largest
// ratio of word heights within one line.
double worst_height_ratio(const fs::path& file) {
    const auto r = dovel_testing::run_tool({"pdftotext", "-bbox", file.string(), "-"});
    const auto page = dovel_testing::bbox_page(r.out);
    if (!page) return 0;
    std::vector<std::vector<dovel_testing::BoxWord>> lines;
    for (const auto& w : page->words) {
        const double mid = (w.y0 + w.y1) / 2, height = w.y1 - w.y0;
        auto same = [&](const std::vector<dovel_testing::BoxWord>& line) {
            const auto& f = line.front();
            return std::abs((f.y0 + f.y1) / 2 - mid) < height / 2;
        };
        const auto at = std::find_if(lines.begin(), lines.end(), same);
        if (at == lines.end())
            lines.push_back({w});
        else
            at->push_back(w);
    }
    double worst = 1;
    for (const auto& line : lines) {
        double lo = 1e9, hi = 0;
        for (const auto& w : line) lo = std::min(lo, w.y1 - w.y0), hi = std::max(hi, w.y1 - w.y0);
        if (lo > 0) worst = std::max(worst, hi / lo);
    }
    return worst;
}

// A noisy scan: specks make the words' boxes jump, but each line is
// written in one size on one baseline with real spaces between its words,
// so mutool does not join neighbouring words.
TEST(OcrScanShapes, NoisyLinesKeepOneSizeAndRealSpaces) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    Look look;
    look.noisy = true;
    look.size = 11;
    look.leading = 16.0 / 11;
    const auto scan = scan_of(dir.path(), "noisy", dense_lines(), look);
    ASSERT_TRUE(scan);
    const Read r = recognise(scan->pdf, {}, "read");
    const double f1 = dovel_testing::word_f1(r.words, scan->words);
    const auto mutool = mutool_words(r.saved);
    const double mutool_f1 = mutool ? dovel_testing::word_f1(*mutool, scan->words) : 1;
    const double ratio = worst_height_ratio(r.saved);
    std::cout << fmt::format("[ figures  ] noisy scan: word F1 pdftotext {:.3f}, mutool {:.3f}; word heights within "
                             "a line up to {:.2f}x\n",
                             f1, mutool_f1, ratio);
    EXPECT_LE(ratio, 1.05);
    EXPECT_GE(mutool_f1, f1 - 0.02);
    const auto text = dovel_testing::run_tool({"pdftotext", r.saved.string(), "-"}).out;
    EXPECT_NE(text.find("quick brown fox"), std::string::npos) << text;
}

// German pages read with German, alone and joined with English as
// tesseract joins languages ("de+en"): the umlauts and sharp s come back.
TEST(OcrScanShapes, GermanAndJoinedLanguages) {
    NEEDS_TOOLS();
    const auto listed = dovel_testing::run_tool({"tesseract", "--list-langs"});
    if ((listed.out + listed.err).find("\ndeu") == std::string::npos)
        GTEST_SKIP() << "tesseract's German data (tesseract-ocr-deu) is not installed; skipping";
    const Reader reader;
    dovel_testing::ScratchDir dir;
    // The page's text in WinAnsi (octal escapes), and the same in UTF-8.
    const std::vector<std::string> drawn = {
        "Gr\\374\\337e aus der sch\\366nen Stadt an der K\\374ste",
        "\\334ber die Br\\374cke fahren gro\\337e M\\344hdrescher",
        "Die B\\344ckerei \\366ffnet fr\\374h am Stra\\337enfest",
        "W\\344hrend der Pr\\374fung schl\\344ft der M\\374ller",
    };
    const std::vector<std::string> lines = {
        "Grüße aus der schönen Stadt an der Küste",
        "Über die Brücke fahren große Mähdrescher",
        "Die Bäckerei öffnet früh am Straßenfest",
        "Während der Prüfung schläft der Müller",
    };
    auto scan = scan_of(dir.path(), "german", drawn);
    ASSERT_TRUE(scan);
    scan->words = words_of(lines);
    for (const std::string languages : {"en", "de", "de+en", "deu+eng"}) {
        ocr::OcrSettings settings;
        settings.languages = languages;
        const double f1 = dovel_testing::word_f1(recognise(scan->pdf, settings, "read").words, scan->words);
        std::cout << fmt::format("[ figures  ] German page read with \"{}\": pdftotext word F1 {:.3f}\n", languages, f1);
        if (languages != "en") {
            EXPECT_GE(f1, 0.9) << languages;
        }
    }
}

// Each shape against OCRmyPDF on the same scan in the same run, with the
// switch of its own for the shape (--redo-ocr over another program's
// layer, --rotate-pages for turned pages, -l deu for German): the saved
// files scored by pdftotext and by mutool against the page's own words.
// Ours may be at most 0.02 below OCRmyPDF's by either reader.
TEST(OcrScanShapes, AgainstOcrmypdfOnTheSameScans) {
    NEEDS_TOOLS();
    if (!dovel_testing::have_tool("ocrmypdf")) GTEST_SKIP() << "ocrmypdf is not installed; skipping";
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool is not installed; skipping";
    const Reader reader;
    dovel_testing::ScratchDir dir;
    struct Row {
        std::string name;
        std::vector<std::string> lines;
        Look look;
        ocr::OcrSettings ours;
        std::vector<std::string> peer;  // OCRmyPDF's switches
        bool layered = false;           // read over OCRmyPDF's own layer of the scan
        std::vector<std::string> words; // the page's own words, when not its lines'
    };
    std::vector<Row> rows;
    {
        Row r{"another program's layer", kLines, {}, {}, {"--redo-ocr"}, true};
        r.ours.force_ocr = true;
        rows.push_back(r);
    }
    for (const int rotate : {90, 180, 270}) {
        Row r{fmt::format("turned {}", rotate), kLines, {}, {}, {"--rotate-pages"}};
        r.look.rotate = rotate;
        r.ours.auto_rotate = true;
        rows.push_back(r);
    }
    for (const bool binarize : {false, true}) {
        for (const double grey : {0.4, 0.6}) {
            Row r{fmt::format("{:.0f} % grey{}", (1 - grey) * 100, binarize ? ", binarize" : ""), kLines, {}, {}, {}};
            r.look.grey = grey;
            r.ours.binarize = binarize;
            rows.push_back(r);
        }
        Row r{fmt::format("white on black{}", binarize ? ", binarize" : ""), kLines, {}, {}, {}};
        r.look.inverted = true;
        r.ours.binarize = binarize;
        rows.push_back(r);
    }
    {
        Row r{"noisy", dense_lines(), {}, {}, {}};
        r.look.noisy = true;
        r.look.size = 11;
        r.look.leading = 16.0 / 11;
        rows.push_back(r);
    }
    const auto listed = dovel_testing::run_tool({"tesseract", "--list-langs"});
    if ((listed.out + listed.err).find("\ndeu") != std::string::npos) {
        Row r{"German", {"Gr\\374\\337e aus der sch\\366nen Stadt an der K\\374ste",
                         "\\334ber die Br\\374cke fahren gro\\337e M\\344hdrescher",
                         "Die B\\344ckerei \\366ffnet fr\\374h am Stra\\337enfest",
                         "W\\344hrend der Pr\\374fung schl\\344ft der M\\374ller"},
              {}, {}, {"-l", "deu"}};
        r.ours.languages = "de";
        r.words = words_of({"Grüße aus der schönen Stadt an der Küste", "Über die Brücke fahren große Mähdrescher",
                            "Die Bäckerei öffnet früh am Straßenfest", "Während der Prüfung schläft der Müller"});
        rows.push_back(r);
    } else {
        std::cout << "[ skipped  ] tesseract's German data is not installed: the German row is not checked\n";
    }
    std::size_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto scan = scan_of(dir.path(), fmt::format("shape{}", n++), row.lines, row.look);
        ASSERT_TRUE(scan);
        const auto& words = row.words.empty() ? scan->words : row.words;
        fs::path input = scan->pdf;
        if (row.layered) {
            input = dir.path() / fmt::format("layered{}.pdf", n);
            const auto m =
                dovel_testing::peer_file_run({"ocrmypdf", "-q", scan->pdf.string(), input.string()}, scan->pdf, input, 300);
            ASSERT_EQ(m.exit_code, 0) << m.err;
        }
        const fs::path peer = dir.path() / fmt::format("peer{}.pdf", n);
        std::vector<std::string> argv = {"ocrmypdf", "-q"};
        argv.insert(argv.end(), row.peer.begin(), row.peer.end());
        argv.insert(argv.end(), {input.string(), peer.string()});
        const auto m = dovel_testing::peer_file_run(argv, input, peer, 300);
        ASSERT_EQ(m.exit_code, 0) << m.err;
        const Read ours = recognise(input, row.ours, "ours");
        const double ours_text = dovel_testing::word_f1(ours.words, words);
        const double peer_text = dovel_testing::word_f1(pdftotext_words(peer), words);
        const double ours_mutool = dovel_testing::word_f1(mutool_words(ours.saved).value_or(std::vector<std::string>{}), words);
        const double peer_mutool = dovel_testing::word_f1(mutool_words(peer).value_or(std::vector<std::string>{}), words);
        std::cout << fmt::format("[ figures  ] {}: word F1 pdftotext {:.3f} (OCRmyPDF {:.3f}), mutool {:.3f} "
                                 "(OCRmyPDF {:.3f})\n",
                                 row.name, ours_text, peer_text, ours_mutool, peer_mutool);
        EXPECT_GE(ours_text, peer_text - 0.02);
        EXPECT_GE(ours_mutool, peer_mutool - 0.02);
    }
}

// Scans in black and white at 300 dpi past the limits of one image, read
// in tiles at their own resolution, each word once: a page one hundred
// inches wide (30000 x 1200 pixels, past the 10000-pixel side of one image;
// one image at the highest resolution within the limits, 100 dpi, loses the
// small print), and a page of one picture of 17000 x 16000 pixels, past the
// renderer's own limit of 268,435,456 pixels a picture (read a tile of the
// picture at a time; drawn whole it is left out and no word is found).
TEST(OcrScanShapes, HugePagesAreReadInTilesAtTheirResolution) {
    NEEDS_TOOLS();
    const Reader reader;
    dovel_testing::ScratchDir dir;
    struct Row {
        const char* name;
        int page_width, page_height;  // points
        int size;                     // of the text, points
        std::vector<int> baselines;   // of the lines, from the bottom
        std::size_t chars;            // of a line, about
        int width, height;            // of the scan, pixels
    };
    const std::vector<Row> rows = {
        {"30000 x 1200 page", 7200, 288, 7, {230, 170, 110}, 1800, 30000, 1200},
        {"17000 x 16000 picture", 4080, 3840, 10, {3780, 3300, 2820, 2340, 1860, 1380, 900, 420}, 700, 17000, 16000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lines of the pangrams over and over.
        std::vector<std::string> lines;
        std::string content = fmt::format("BT /F {} Tf ", row.size);
        for (std::size_t l = 0; l < row.baselines.size(); ++l) {
            std::string line;
            for (std::size_t k = 0; line.size() < row.chars; ++k) line += (k ? " " : "") + kLines[(k + l) % kLines.size()];
            content += fmt::format("1 0 0 1 20 {} Tm ({}) Tj ", row.baselines[l], line);
            lines.push_back(std::move(line));
        }
        content += "ET";
        const std::string box = fmt::format("/MediaBox [0 0 {} {}]", row.page_width, row.page_height);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        b.object(4, "<< /Type /Page /Parent 2 0 R " + box + " /Contents 5 0 R /Resources << /Font << /F 3 0 R >> >> >>");
        b.stream(5, "", content);
        const fs::path text = dir.path() / "text.pdf";
        dovel_testing::write_file(text, b.build());
        const auto root = dir.path() / "drawn";
        const auto drawn = dovel_testing::run_tool(
            {"pdftoppm", "-r", std::to_string(kDpi), "-mono", "-singlefile", text.string(), root.string()}, "", 300);
        ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
        // The PBM's rows of bits (1 black) as a 1-bit image (0 black).
        const auto pbm = dovel_testing::read_file(root.string() + ".pbm");
        ASSERT_TRUE(pbm);
        const std::string bytes(pbm->begin(), pbm->end());
        std::size_t at = 0;
        auto field = [&] {
            while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#'))
                if (bytes[at] == '#')
                    while (at < bytes.size() && bytes[at] != '\n') ++at;
                else
                    ++at;
            const std::size_t from = at;
            while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            return bytes.substr(from, at - from);
        };
        ASSERT_EQ(field(), "P4");
        const int width = std::stoi(field()), height = std::stoi(field());
        ++at;
        ASSERT_EQ(width, row.width);
        ASSERT_EQ(height, row.height);
        std::string bits = bytes.substr(at);
        ASSERT_EQ(bits.size(), std::size_t(width + 7) / 8 * height);
        for (auto& c : bits) c = static_cast<char>(~static_cast<unsigned char>(c));
        uLongf packed_size = compressBound(bits.size());
        std::string packed(packed_size, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                            reinterpret_cast<const Bytef*>(bits.data()), bits.size(), 6),
                  Z_OK);
        packed.resize(packed_size);
        bits = {};
        dovel_testing::PdfBuilder scan;
        scan.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        scan.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
        scan.object(4, "<< /Type /Page /Parent 2 0 R " + box + " /Contents 5 0 R /Resources << /XObject << /Im 6 0 R >> >> >>");
        scan.stream(5, "", fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", row.page_width, row.page_height));
        scan.stream(6, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 1 /Filter /FlateDecode",
                                   width, height),
                    packed);
        const fs::path file = dir.path() / fmt::format("scan-{}x{}.pdf", width, height);
        dovel_testing::write_file(file, scan.build());
        const auto expected = words_of(lines);
        const Read r = recognise(file, {}, "read");
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_FALSE(r.pages[0].skipped) << *r.pages[0].skipped;
        for (const auto& n : r.pages[0].notes) {
            EXPECT_EQ(n.find("instead of"), std::string::npos) << n;
            EXPECT_EQ(n.find("left out"), std::string::npos) << n;
        }
        const double f1 = dovel_testing::word_f1(r.words, expected);
        std::cout << fmt::format("[ figures  ] {} 1-bit scan: {} words of {}, pdftotext word F1 {:.3f}\n", row.name,
                                 r.words.size(), expected.size(), f1);
        EXPECT_GE(f1, 0.97);
        // No word read twice at a seam.
        EXPECT_LE(r.words.size(), expected.size() * 102 / 100);
    }
}

// A scan whose JPEG data are cut short: no words come back, and the page's
// result says that its picture did not decode whole.
TEST(OcrScanShapes, PictureCutShortIsNoted) {
    NEEDS_TOOLS();
    if (!dovel_testing::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed; skipping";
    const Reader reader;
    dovel_testing::ScratchDir dir;
    const auto scan = scan_of(dir.path(), "page", kLines);
    ASSERT_TRUE(scan);
    const auto pixels = dovel_testing::read_png_rgba(scan->png);
    ASSERT_TRUE(pixels);
    std::string pgm = fmt::format("P5\n{} {}\n255\n", pixels->width, pixels->height);
    for (std::size_t i = 0; i < std::size_t(pixels->width) * pixels->height; ++i)
        pgm.push_back(static_cast<char>(pixels->rgba[i * 4]));
    const auto coded = dovel_testing::run_tool({"cjpeg", "-quality", "85"}, pgm, 120);
    ASSERT_EQ(coded.exit_code, 0) << coded.err;
    struct Row {
        std::string name;
        std::size_t keep;  // bytes of the JPEG data kept
        bool damaged;
    };
    const std::vector<Row> rows = {{"whole", coded.out.size(), false}, {"cut", coded.out.size() / 20, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
        b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                    "/Resources << /XObject << /Im 6 0 R >> >> >>");
        b.stream(5, "", "q 612 0 0 792 0 0 cm /Im Do Q");
        b.stream(6, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8 /Filter /DCTDecode",
                                pixels->width, pixels->height),
                 coded.out.substr(0, row.keep));
        // Read without saving: the saved file would hold the damaged
        // picture as it came.
        Session s;
        auto id = s.open(row.name + ".pdf", std::nullopt, shared(b.build()), std::nullopt);
        ASSERT_TRUE(id);
        const auto pages = s.recognize_text(*id, {}, {});
        ASSERT_TRUE(pages) << pages.error();
        ASSERT_EQ(pages->size(), 1u);
        const auto& page = pages->front();
        const bool noted = std::find(page.notes.begin(), page.notes.end(), ocr::kDamagedPicture) != page.notes.end();
        EXPECT_EQ(noted, row.damaged);
        if (row.damaged) {
            EXPECT_TRUE(page.words.empty()) << page.text();
        } else {
            EXPECT_GE(dovel_testing::word_f1(dovel_testing::word_list(page.text()), scan->words), 0.9);
        }
    }
}

}  // namespace ocr_scan_shapes_test
}  // namespace dovel_engine::session
