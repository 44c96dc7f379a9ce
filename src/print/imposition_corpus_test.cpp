// Imposition of every corpus file of the document categories, checked with
// independent tools: qpdf finds no errors in the print-ready file, pdfinfo
// counts one page a planned sheet, pdftotext reads the same words on each
// sheet as on its source page, and the first three pages imposed one a sheet
// at their own size draw (pdftoppm) as ghostscript draws the source page for
// printing. The same files 2-up, 4-up cut-stack, as booklets and as posters
// at 200% give the planned sheet counts, one page form a distinct placed
// page and no annotations on any sheet.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "crypt/types.h"
#include "print/imposition.h"
#include "print/sheets.h"
#include "testing/corpus.h"
#include "testing/pdfinfo.h"
#include "testing/pixel_compare.h"
#include "testing/word_order.h"

namespace dovel_print::imposition_corpus {
namespace {

using dovel_cos::document::Document;
using namespace dovel_print::settings;
namespace fs = std::filesystem;

// Share of sheets whose words agree with their page's.
constexpr double kMinWordF1 = 0.99;
// A drawing agrees when at most this share of its pixels differ by more
// than kPixelLevels in a channel; this share of pages must agree.
constexpr int kPixelLevels = 16;
// On a US Letter page at 72 dpi, 612 x 792 = 484,704 pixels, up to 4,847 may differ.
constexpr double kMaxDifferingPixels = 0.01;
// Taken over one category, with explained differences counted as agreeing. One unexplained drawing
// is therefore tolerated from 34 drawings on: 33/34 is 0.971, but 32/33 is 0.9697.
constexpr double kMinAgreeingPages = 0.97;

// Files whose words can't agree, each with its cause.
const std::map<std::string, std::string> kExcusedWords = {
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "a page object listed twice in the page tree: our page walk lists it once, poppler twice"},
    {"xref-streams/pdfjs_issue9418.pdf",
     "its catalog is missing from the table: poppler and qpdf find no pages, our reader finds it by scanning"},
    {"annotations/pdfbox_embedded_zip.pdf",
     "one word runs off the page: pdftotext cuts it at the source's crop box but keeps it whole on the sheet "
     "(it doesn't clip), where its middle lies outside the placed page"},
    {"annotations/pdfjs_freetext_no_appearance.pdf",
     "a comment without an appearance stream: the print copy draws missing appearances before imposition, which "
     "skips it; poppler draws one of its own"},
    {"annotations/qpdf_annotations-rotated-90.pdf",
     "two widgets without /F (Print clear) do not print; poppler shows them"},
    {"forms-acro/pdfjs_annotation-tx.pdf", "a field without an appearance stream (NeedAppearances)"},
    {"forms-acro/pypdf_form_evince.pdf", "a field without an appearance stream"},
    {"forms-acro/qpdf_need-appearances-more.pdf", "fields without appearance streams (NeedAppearances)"},
    {"forms-acro/qpdf_need-appearances-utf8.pdf", "fields without appearance streams (NeedAppearances)"},
    {"forms-acro/qpdf_form-filled-with-atril.pdf",
     "filled fields without appearances for their values (NeedAppearances)"},
    {"forms-acro/pdfjs_checkbox-bad-appearance.pdf",
     "a check box whose appearance has no /BBox, skipped as unusable; poppler draws it"},
    {"encrypted/pyhanko_minimal-aes256-malformed-perms.pdf",
     "poppler refuses its malformed /Perms and reads no text; our reader decrypts it"},
    {"incremental/qpdf_incremental-3.pdf",
     "the last revision frees the content stream: qpdf, mupdf and ghostscript show an empty page as we do; poppler "
     "finds the freed object by reconstruction"},
    {"fonts/pdfjs_endchar.pdf",
     "a 14.6 x 34 point crop box around one letter: Fit scales it 22 times and pdftotext keeps the neighbouring "
     "letters of the word whose box reaches into the clip"},
};
// Files that are not imposed: the refusal, then its cause.
const std::map<std::string, std::string> kExcusedFiles = {
    {"encrypted/pdfjs_auth-event-ef-open.pdf",
     "unsupported security: the document's security can't change without the password of the document's embedded "
     "files: open it with the password (its embedded files are encrypted under a password the manifest doesn't give; "
     "the print-ready file is written unencrypted, which the writer refuses without their key)"},
};

// One corpus file to test. `name` is the key looked up in the tables of excused files, so its
// spelling must match theirs; `password` stays empty when the manifest's notes give none.
struct Source {
    fs::path path;
    std::string name;  // category/file
    std::optional<std::string> password;
};

std::vector<Source> sources(const std::string& category) {
    std::map<std::string, std::string> notes;
    // Both sides of the lookup are normalized, so a path spelled with "./" in one place and
    // without it in the other still finds its notes.
    for (const auto& row : dovel_testing::read_manifest()) notes[row.path().lexically_normal().string()] = row.get("notes");
    std::vector<Source> out;
    for (const fs::path& p : dovel_testing::corpus_pdfs(category)) {
        Source s{p, category + "/" + p.filename().string(), std::nullopt};
        if (auto it = notes.find(p.lexically_normal().string()); it != notes.end())
            s.password = dovel_testing::manifest_password(it->second);
        out.push_back(std::move(s));
    }
    return out;
}

// Turns each way of failing into text, so the caller can report a file that can't be read and one
// that can't be parsed or decrypted alike.
std::expected<Document, std::string> open(const Source& s) {
    auto bytes = dovel_testing::read_file(s.path);
    if (!bytes) return std::unexpected("unreadable");
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto doc = s.password ? Document::open_with_password(buffer, *s.password) : Document::open(buffer);
    if (!doc) return std::unexpected(doc.error().message());
    return std::move(*doc);
}

// A document without permissions may be printed, and so may one opened as its owner. For the rest
// the value 4, the third bit of the PDF permission flags, decides: bits of 7 allow printing, bits
// of 3 do not.
bool allows_printing(const Document& doc) {
    auto p = doc.permissions();
    return !p || p->owner || (p->bits & 4);
}

// A rectangle in pdftotext's page coordinates (top-left origin, y down).
struct Box {
    double x0, y0, x1, y1;
};

// The words of each page of `pdftotext -bbox` output that lie in
// the page's box of `inside` (the whole page when none is given).
std::vector<std::vector<std::string>> boxed_words(const std::string& html,
                                                  const std::function<std::optional<Box>(std::size_t, double, double)>& inside) {
    static const std::regex page(R"re(<page width="([-\d.]+)" height="([-\d.]+)">)re");
    static const std::regex word(R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    std::vector<std::vector<std::string>> out;
    // The box of the page being read. It is replaced at each page line and then filters the words
    // up to the next one.
    std::optional<Box> box;
    const auto unescape = [](std::string w) {
        // The ampersand comes last: "&amp;lt;" must become the text "&lt;", and decoding "&amp;"
        // first would turn it into "<".
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                       {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}})
            for (std::size_t at; (at = w.find(from)) != std::string::npos;) w.replace(at, from.size(), to);
        return w;
    };
    std::istringstream in(html);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, page)) {
            // A page without words still gets its empty list, so that entry k stays page k and the
            // two outputs can be compared by index.
            out.emplace_back();
            box = inside(out.size() - 1, std::stod(m[1]), std::stod(m[2]));
        } else if (!out.empty() && std::regex_search(line, m, word)) {
            // A point near the baseline: a glyph whose box reaches past the
            // edge but whose baseline doesn't is still shown.
            const double cx = (std::stod(m[1]) + std::stod(m[3])) / 2;
            // Three quarters of the way down the word's box: with yMin 100 and yMax 112 the point
            // tested is y = 109.
            const double cy = std::stod(m[2]) + 0.75 * (std::stod(m[4]) - std::stod(m[2]));
            if (box && !(cx >= box->x0 && cx <= box->x1 && cy >= box->y0 && cy <= box->y1)) continue;
            // One word element can give several words, since `word_list` splits the text by its
            // own rule, the same one used for the other texts compared here.
            for (auto& w : dovel_testing::word_list(unescape(m[5]))) out.back().push_back(std::move(w));
        }
    }
    return out;
}

// Twice the shared words over the words of both sides. Two lists of 100 words with 99 in common
// give 198/200 = 0.99, which just passes kMinWordF1. Two empty lists agree fully, which also
// avoids dividing zero by zero.
double f1(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() && b.empty()) return 1;
    return 2.0 * dovel_testing::shared_words(a, b) / double(a.size() + b.size());
}

// The characters of the words, each code point one entry.
std::vector<std::string> characters(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words)
        for (std::size_t i = 0; i < w.size();) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the two bytes C3 A9 of an
            // accented e stay together as one entry. The length starts at 1, so the loop moves on
            // even when a stray continuation byte comes first.
            std::size_t n = 1;
            while (i + n < w.size() && (static_cast<unsigned char>(w[i + n]) & 0xC0) == 0x80) ++n;
            out.push_back(w.substr(i, n));
            i += n;
        }
    return out;
}

// For tools that take the flag and the password as two arguments. Without a password nothing is
// added, so callers can append the result unconditionally.
std::vector<std::string> password_args(const Source& s, const char* flag) {
    if (!s.password) return {};
    return {flag, *s.password};
}

using dovel_testing::pdfinfo_pages;

// What qpdf --check finds wrong with a file, if anything. A warning that
// stream data doesn't decode is no fault of the file: the data of the
// source's fonts and images is carried over unchanged, damaged or not.
std::optional<std::string> qpdf_complaint(const fs::path& file) {
    auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 300);
    if (check.exit_code == 0) return std::nullopt;
    // Exit code 3 means qpdf found warnings but no errors. The file passes when every warning line
    // is of the two kinds about stream data; one other warning makes the whole output the
    // complaint.
    if (check.exit_code == 3) {
        bool data_only = true;
        // Both output streams are searched, so the result doesn't depend on which one carries the
        // warnings.
        std::istringstream lines(check.out + "\n" + check.err);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("WARNING:") && line.find("error decoding stream data") == std::string::npos &&
                line.find("re-processed without filtering") == std::string::npos)
                data_only = false;
        if (data_only) return std::nullopt;
    }
    // Cut to at most 300 bytes of each stream, to keep the list of failures readable when a file
    // draws many complaints.
    return check.out.substr(0, 300) + check.err.substr(0, 300);
}

bool write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    return dovel_testing::write_file(p, bytes.data(), bytes.size());
}

// The share of pixels differing by more than kPixelLevels in a channel; 1
// when the sizes differ by more than a pixel.
double differing(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b) {
    // The widths and heights are unsigned, so the smaller is taken from the larger; a plain
    // difference could wrap around to a huge number.
    if (std::max(a.width, b.width) - std::min(a.width, b.width) > 1 ||
        std::max(a.height, b.height) - std::min(a.height, b.height) > 1)
        return 1;
    // Sizes may be one pixel apart, because renderers round a fractional page size differently.
    // The part both images cover is compared, from the top left corner.
    const std::uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    if (w == 0 || h == 0) return 0;
    std::uint64_t off = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Each image is stepped by its own width. With widths 612 and 613, a shared stride
            // would shift every row after the first by one more pixel.
            const std::uint8_t* p = &a.rgb[(std::size_t(y) * a.width + x) * 3];
            const std::uint8_t* q = &b.rgb[(std::size_t(y) * b.width + x) * 3];
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > kPixelLevels) {
                    // A pixel counts once however many of its channels differ, so the share can't
                    // go above 1.
                    ++off;
                    break;
                }
        }
    return double(off) / (double(w) * h);
}

// Gives nothing when the file isn't there, which is how callers notice that a tool drew no image:
// the exit codes of the drawing tools are not looked at.
std::optional<dovel_testing::pixels::Image> image_file(const fs::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return std::nullopt;
    return dovel_testing::pixels::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The parameter is a corpus category, so each category is a test of its own with its own tally.
class ImpositionCorpus : public testing::TestWithParam<std::string> {};

// What one category adds up to. Failures are collected as text and raised at the end of the test,
// so one bad file doesn't keep the others from being checked. `drawn_agree` and `drawn_excused`
// don't overlap: a drawing enters at most one of them, and their sum is held against `drawn`.
struct Tally {
    std::size_t files = 0, imposed = 0, sheets = 0, word_sheets = 0, word_misses = 0, drawn = 0, drawn_agree = 0, drawn_excused = 0, word_explained = 0, locked = 0, decrypted = 0;
    double worst_f1 = 1;
    std::vector<std::string> failures;
};

// Every page of the source one a sheet, Fit on US Letter, with every
// annotation that is flagged to print.
Settings fit_settings(std::size_t pages) {
    Settings fit;
    fit.paper_width = 612;
    fit.paper_height = 792;
    fit.content = PrintContent::DocumentAndMarkups;
    for (std::size_t k = 0; k < pages; ++k) fit.pages.push_back(k);
    return fit;
}

// The text ghostscript gives the source page as printed (annotations that
// don't print left out).
std::vector<std::string> printed_words(const Source& s, std::size_t page) {
    // `page` counts from 0 and ghostscript from 1, hence the + 1 in both limits. The text goes to
    // standard output, and -q keeps the startup messages from mixing with it.
    std::vector<std::string> gs = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dPrinted", "-dUseCropBox",
                                   "-sDEVICE=txtwrite", fmt::format("-dFirstPage={}", page + 1),
                                   fmt::format("-dLastPage={}", page + 1), "-sOutputFile=-"};
    if (s.password) gs.push_back("-sPDFPassword=" + *s.password);
    gs.push_back(s.path.string());
    return dovel_testing::word_list(dovel_testing::run_tool(gs, "", 120).out);
}

// False when the file can't be imposed.
bool whole_file(const Source& s, const Document& doc, std::size_t pages, const dovel_testing::TempDir& dir, Tally& t) {
    const Settings fit = fit_settings(pages);
    auto bytes = imposition::impose(doc, fit);
    if (!bytes) {
        // The excuse text begins with the expected refusal, so the file is excused for that
        // refusal alone. If it is refused with another message, that is reported as a failure.
        if (auto it = kExcusedFiles.find(s.name); it != kExcusedFiles.end() && it->second.starts_with(bytes.error().message()))
            return false;
        t.failures.push_back(fmt::format("{}: {}", s.name, bytes.error().message()));
        return false;
    }
    ++t.imposed;
    const fs::path out = dir / "fit.pdf";
    if (!write(out, *bytes)) return false;
    if (auto why = qpdf_complaint(out)) t.failures.push_back(fmt::format("{}: qpdf --check: {}", s.name, *why));
    // Encrypted or not, the print-ready file is plain and has no information dictionary.
    auto shown = dovel_testing::run_tool({"qpdf", "--show-encryption", out.string()}, "", 120);
    if (shown.out.find("File is not encrypted") == std::string::npos)
        t.failures.push_back(fmt::format("{}: the print-ready file is encrypted", s.name));
    auto trailer = dovel_testing::run_tool({"qpdf", "--show-object=trailer", out.string()}, "", 120);
    if (trailer.out.find("/Info") != std::string::npos || trailer.out.find("/Encrypt") != std::string::npos)
        t.failures.push_back(fmt::format("{}: the trailer keeps /Info or /Encrypt: {}", s.name, trailer.out));
    // Counted from the source's trailer, to show in the summary how many inputs really exercised
    // the change from encrypted to plain.
    if (doc.trailer.contains("Encrypt")) ++t.decrypted;
    auto count = pdfinfo_pages(out);
    // An empty count differs from any number, so a file pdfinfo can't read fails here too and is
    // reported as 0 sheets.
    if (count != pages) t.failures.push_back(fmt::format("{}: pdfinfo counts {} sheets, not {}", s.name, count.value_or(0), pages));
    // Words are compared where they print: on the source inside its crop
    // box, on a sheet inside the placed page's clip (pdftotext doesn't clip).
    std::vector<sheets::Size> sizes;
    // The plan is computed again from the same displayed sizes and settings `impose` uses, so its
    // placements are the ones in the file just written.
    for (const auto& p : dovel_model::pages(doc)) {
        const auto [w, h] = p.display_size(doc);
        sizes.push_back({w, h});
    }
    auto plan = sheets::layout(sizes, fit);
    if (!plan) return false;
    const auto on_sheet = [&](std::size_t k, double, double height) -> std::optional<Box> {
        // With these settings a sheet holds one page, so the first placement is enough. A sheet
        // without one gives no box, and then its words are not filtered.
        if (k >= plan->size() || (*plan)[k].placements.empty()) return std::nullopt;
        const auto& p = (*plan)[k].placements[0];
        const auto& m = p.matrix;
        // Starts inside out, so the first corner sets all four sides.
        Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (double x : {p.clip.x0, p.clip.x1})
            for (double y : {p.clip.y0, p.clip.y1}) {
                // Every corner of the clip goes through the placement matrix and is flipped from
                // PDF's upward y to pdftotext's downward one. Taking the smallest and largest
                // values keeps the box upright when the page is turned. For a shift of (36, 36), a
                // 540 x 720 clip and a height of 792, the box runs from (36, 36) to (576, 756).
                const double sx = m[0] * x + m[2] * y + m[4], sy = height - (m[1] * x + m[3] * y + m[5]);
                b = {std::min(b.x0, sx), std::min(b.y0, sy), std::max(b.x1, sx), std::max(b.y1, sy)};
            }
        return b;
    };
    // pdftotext keeps the source's words inside the crop box itself.
    const auto whole_page = [](std::size_t, double, double) -> std::optional<Box> { return std::nullopt; };
    std::vector<std::string> src_args = {"pdftotext", "-q", "-bbox", "-cropbox"};
    for (const auto& a : password_args(s, "-upw")) src_args.push_back(a);
    src_args.push_back(s.path.string());
    src_args.push_back("-");
    const auto a = boxed_words(dovel_testing::run_tool({"pdftotext", "-q", "-bbox", out.string(), "-"}, "", 300).out, on_sheet);
    auto b = boxed_words(dovel_testing::peer_run(src_args, 300).out, whole_page);
    if (a.size() != b.size()) {
        // Poppler may not read a damaged source that qpdf repairs.
        const fs::path repaired = dir / "repaired.pdf";
        std::vector<std::string> rewrite = {"qpdf"};
        if (s.password) rewrite.push_back("--password=" + *s.password);
        // The repaired copy is also decrypted, which is why pdftotext reads it below without a
        // password.
        rewrite.insert(rewrite.end(), {"--decrypt", s.path.string(), repaired.string()});
        dovel_testing::run_tool(rewrite, "", 300);
        b = boxed_words(dovel_testing::run_tool({"pdftotext", "-q", "-bbox", "-cropbox", repaired.string(), "-"}, "", 300).out,
                        whole_page);
    }
    if (a.size() != b.size()) {
        // An excused file still returns true: it was imposed, so its drawings and layouts are
        // checked even though its words can't be.
        if (kExcusedWords.contains(s.name)) return true;
        t.failures.push_back(fmt::format("{}: pdftotext gives {} sheets for {} pages", s.name, a.size(), b.size()));
        return true;
    }
    std::size_t misses = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        double f = f1(a[k], b[k]);
        // Takes the plain word score against poppler, before the comparisons below can explain a
        // low one. The summary may therefore show a poor worst score in a category that passes.
        t.worst_f1 = std::min(t.worst_f1, f);
        ++t.word_sheets;
        if (f >= kMinWordF1) continue;
        // pdftotext may split the words of rotated or curved text another
        // way at the sheet's scale: the characters are compared then. And
        // poppler's text holds annotations that don't print: the page's
        // printed text (ghostscript's) is held against the sheet.
        const double chars = f1(characters(a[k]), characters(b[k]));
        // Ghostscript is started only when the characters disagree as well, since it costs a run
        // for each such page.
        const double printed = chars >= kMinWordF1 ? chars : f1(a[k], printed_words(s, k));
        if (chars >= kMinWordF1 || printed >= kMinWordF1) {
            ++t.word_explained;
            continue;
        }
        ++misses;
        std::printf("words differ: %s page %zu: F1 %.4f (%.4f against ghostscript's printed text)\n", s.name.c_str(), k + 1,
                    f, printed);
    }
    t.sheets += a.size();
    // The misses of an excused file are printed above but add neither to the tally nor to the
    // failures.
    if (misses && !kExcusedWords.contains(s.name)) {
        t.word_misses += misses;
        t.failures.push_back(fmt::format("{}: {} of {} sheets below F1 {}", s.name, misses, a.size(), kMinWordF1));
    }
    return true;
}

void first_pages_drawn(const Source& s, const Document& doc, std::size_t pages, const dovel_testing::TempDir& dir,
                       Tally& t) {
    // Ghostscript draws these pages in one run, numbered from 1, so page k is in gs-(k+1).ppm. At
    // 72 dpi one pixel is one point.
    const std::size_t n = std::min<std::size_t>(pages, 3);
    const auto all = dovel_model::pages(doc);
    std::vector<std::string> gs = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dPrinted", "-dUseCropBox",
                                   "-sDEVICE=ppmraw", "-r72", "-dFirstPage=1", fmt::format("-dLastPage={}", n),
                                   "-sOutputFile=" + (dir / "gs-%d.ppm").string()};
    if (s.password) gs.push_back("-sPDFPassword=" + *s.password);
    gs.push_back(s.path.string());
    dovel_testing::run_tool(gs, "", 300);
    for (std::size_t k = 0; k < n; ++k) {
        const auto [w, h] = all[k].display_size(doc);
        Settings one;
        // The paper is the displayed page and the scale 100%, so the sheet should match the source
        // pixel by pixel. Any other size would resample the page and make the comparison
        // meaningless.
        one.paper_width = w;
        one.paper_height = h;
        one.pages = {k};
        one.layout = Layout{Layout::Scale{SizeMode::Actual, 100}};
        one.content = PrintContent::DocumentAndMarkups;
        auto bytes = imposition::impose(doc, one);
        if (!bytes) continue;  // a paper smaller than a printer takes
        const fs::path out = dir / fmt::format("one-{}.pdf", k);
        ASSERT_TRUE(write(out, *bytes));
        if (auto why = qpdf_complaint(out))
            t.failures.push_back(fmt::format("{} page {}: qpdf --check: {}", s.name, k + 1, *why));
        const fs::path prefix = dir / fmt::format("ours-{}", k);
        dovel_testing::run_tool({"pdftoppm", "-r", "72", out.string(), prefix.string()}, "", 120);
        // pdftoppm appends the page number to the prefix, and this file has a single sheet.
        auto mine = image_file(prefix.string() + "-1.ppm");
        auto ref = image_file(dir / fmt::format("gs-{}.ppm", k + 1));
        // A page that gives no image on one side is left out before it is counted, so it doesn't
        // enter the share of agreeing drawings.
        if (!mine || !ref) continue;
        ++t.drawn;
        const double d = differing(*mine, *ref);
        if (d <= kMaxDifferingPixels) {
            ++t.drawn_agree;
            continue;
        }
        // The two renderers may draw the same page differently: ghostscript
        // drawing the sheet, then poppler and mupdf drawing the source, are
        // held against the sheet's drawing.
        const fs::path gs_sheet = dir / fmt::format("gs-sheet-{}.ppm", k);
        // The sheet needs neither a password nor -dUseCropBox: it is written plain, and its page
        // has a /MediaBox but no /CropBox.
        dovel_testing::run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dPrinted", "-sDEVICE=ppmraw", "-r72",
                                 "-sOutputFile=" + gs_sheet.string(), out.string()},
                                "", 120);
        auto gs_mine = image_file(gs_sheet);
        // A missing image counts as wholly different, so it can never explain a difference.
        const double by_gs = gs_mine ? differing(*gs_mine, *ref) : 1;
        const fs::path src_prefix = dir / fmt::format("src-{}", k);
        // With -singlefile the output name has no page number, so the file is the prefix plus
        // ".ppm".
        std::vector<std::string> ppm = {"pdftoppm", "-cropbox", "-r", "72", "-f", std::to_string(k + 1), "-l",
                                        std::to_string(k + 1), "-singlefile"};
        for (const auto& a : password_args(s, "-upw")) ppm.push_back(a);
        ppm.push_back(s.path.string());
        ppm.push_back(src_prefix.string());
        dovel_testing::run_tool(ppm, "", 120);
        auto poppler = image_file(src_prefix.string() + ".ppm");
        double same_renderer = poppler ? differing(*mine, *poppler) : 1;
        // mutool is optional: it isn't among the tools the test requires. It is asked only when
        // poppler's drawing of the source doesn't match, and the closer of the two results counts.
        if (same_renderer > kMaxDifferingPixels && dovel_testing::have_tool("mutool")) {
            const fs::path drawn = dir / fmt::format("mu-{}.ppm", k);
            std::vector<std::string> mu = {"mutool", "draw", "-q", "-r", "72", "-o", drawn.string()};
            if (s.password) mu.insert(mu.end(), {"-p", *s.password});
            mu.insert(mu.end(), {s.path.string(), std::to_string(k + 1)});
            dovel_testing::run_tool(mu, "", 120);
            if (auto mupdf = image_file(drawn)) same_renderer = std::min(same_renderer, differing(*mine, *mupdf));
        }
        // Either match is enough. If ghostscript draws sheet and source alike, the sheet holds the
        // same content; if poppler's sheet matches poppler's or mupdf's source, the difference
        // lies in the renderers.
        const bool explained = by_gs <= kMaxDifferingPixels || same_renderer <= kMaxDifferingPixels;
        if (explained) ++t.drawn_excused;
        std::printf("drawing differs from ghostscript's: %s page %zu: %.4f of pixels (ghostscript's drawing of the sheet "
                    "%.4f, poppler's or mupdf's of the source %.4f: %s)\n",
                    s.name.c_str(), k + 1, d, by_gs, same_renderer, explained ? "the renderers differ" : "unexplained");
    }
}

// The forms the sheets of a qpdf --json dump name, and whether a sheet has /Annots.
struct SheetForms {
    std::set<std::string> forms;
    bool annots = false;
};

// Cuts the dump at each object key and looks for names within one object at a time, so a name
// counts only when it stands in a page object. The forms form a set: one drawn on ten sheets is
// listed once.
SheetForms sheet_forms(const std::string& json) {
    SheetForms out;
    // Matches the names `impose_within` gives its forms, P0, P1 and so on. The digits keep
    // "/Parent" out, which also holds a reference.
    static const std::regex name(R"re("/P\d+": "(\d+ \d+ R)")re");
    std::size_t at = 0;
    while ((at = json.find("\"obj:", at)) != std::string::npos) {
        const std::size_t next = json.find("\"obj:", at + 1);
        const std::string chunk = json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // After the last object the position moves to the end of the text, where the next search
        // finds nothing and the loop stops.
        at = next == std::string::npos ? json.size() : next;
        // The closing quote matters: without it the page tree's "/Pages" would match as well.
        if (chunk.find("\"/Type\": \"/Page\"") == std::string::npos) continue;
        if (chunk.find("\"/Annots\"") != std::string::npos) out.annots = true;
        for (auto it = std::sregex_iterator(chunk.begin(), chunk.end(), name); it != std::sregex_iterator(); ++it)
            out.forms.insert((*it)[1]);
    }
    return out;
}

void layouts(const Source& s, const Document& doc, std::size_t pages, const dovel_testing::TempDir& dir, Tally& t) {
    std::vector<sheets::Size> sizes;
    for (const auto& p : dovel_model::pages(doc)) {
        const auto [w, h] = p.display_size(doc);
        sizes.push_back({w, h});
    }
    Layout cut = Layout::multiple(4);
    // The order belongs to the multiple-page alternative alone, so it is set through `std::get`,
    // which throws if the layout holds another kind.
    std::get<Layout::Multiple>(cut.value).order = Order::CutStack;
    const std::pair<const char*, Layout> kinds[] = {
        {"2-up", Layout::multiple(2)},
        {"4-up cut-stack", cut},
        {"booklet", Layout{Layout::Booklet{BookletSides::Both, false, 0}}},
        {"poster", Layout{Layout::Poster{true, 200, 0}}},
    };
    for (const auto& [label, layout] : kinds) {
        Settings st;
        st.paper_width = 612;
        st.paper_height = 792;
        st.layout = layout;
        // Source pages are selected by index from 0, in document order.
        for (std::size_t k = 0; k < pages; ++k) st.pages.push_back(k);
        auto plan = sheets::layout(sizes, st);
        auto bytes = imposition::impose(doc, st);
        if (!plan || !bytes) {
            // A layout may refuse a document, but then both must refuse it: `impose` runs the same
            // planner first, so one succeeding alone means that they have drifted apart.
            if (bool(plan) != bool(bytes)) t.failures.push_back(fmt::format("{} {}: plan and imposition disagree", s.name, label));
            continue;
        }
        const fs::path out = dir / "layout.pdf";
        ASSERT_TRUE(write(out, *bytes));
        if (pdfinfo_pages(out) != plan->size())
            t.failures.push_back(fmt::format("{} {}: pdfinfo differs from the plan's {} sheets", s.name, label, plan->size()));
        // A set, because a poster puts one page on several sheets. A page spread over four sheets
        // counts once here and must have one form in the file; a second form would mean that the
        // reuse between sheets was lost.
        std::set<std::size_t> placed;
        for (const auto& sheet : *plan)
            for (const auto& p : sheet.placements) placed.insert(p.page);
        auto json = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", out.string()}, "", 300);
        const SheetForms found = sheet_forms(json.out);
        if (found.forms.size() != placed.size())
            t.failures.push_back(fmt::format("{} {}: {} forms for {} placed pages", s.name, label, found.forms.size(), placed.size()));
        if (found.annots) t.failures.push_back(fmt::format("{} {}: a sheet has /Annots", s.name, label));
    }
}

TEST_P(ImpositionCorpus, EveryFileImposes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm", "gs"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found";
    const std::string category = GetParam();
    Tally t;
    for (const Source& s : sources(category)) {
        ++t.files;
        auto doc = open(s);
        if (!doc) {
            // Files whose password the manifest doesn't give (or that need a
            // certificate) are locked: nothing to print.
            if (s.name.starts_with("encrypted/") && !s.password) {
                ++t.locked;
                std::printf("locked: %s: %s\n", s.name.c_str(), doc.error().c_str());
                continue;
            }
            t.failures.push_back(s.name + ": does not open: " + doc.error());
            continue;
        }
        // Documents that forbid printing are counted in `files` but not imposed, and that is no
        // failure.
        if (!allows_printing(*doc)) continue;
        const std::size_t pages = dovel_model::pages(*doc).size();
        if (pages == 0) {
            t.failures.push_back(s.name + ": no pages");
            continue;
        }
        // A fresh directory for each file, since the names inside repeat. Otherwise gs-1.ppm of an
        // earlier file could be taken for a drawing that failed in this one.
        dovel_testing::TempDir dir;
        // A file that could not be imposed has had its reason recorded or excused, so the drawings
        // and layouts are skipped.
        if (!whole_file(s, *doc, pages, dir, t)) continue;
        first_pages_drawn(s, *doc, pages, dir, t);
        layouts(s, *doc, pages, dir, t);
    }
    std::printf("%s: %zu encrypted sources written plain\n", category.c_str(), t.decrypted);
    std::printf("%s: %zu files, %zu imposed, %zu sheets read (worst F1 against poppler %.4f, %zu sheets agreeing "
                "only by characters or with the printed text), %zu of %zu drawings agree\n",
                category.c_str(), t.files, t.imposed, t.word_sheets, t.worst_f1, t.word_explained, t.drawn_agree, t.drawn);
    for (const auto& f : t.failures) ADD_FAILURE() << f;
    // A category in which nothing was drawn has no share to judge, and the division would be by
    // zero.
    if (t.drawn) {
        const double agree = double(t.drawn_agree + t.drawn_excused) / double(t.drawn);
        std::printf("%s: %zu of %zu drawings agree with ghostscript's, %zu more with poppler's own drawing of the source\n",
                    category.c_str(), t.drawn_agree, t.drawn, t.drawn_excused);
        EXPECT_GE(agree, kMinAgreeingPages) << category;
    }
}

INSTANTIATE_TEST_SUITE_P(Categories, ImpositionCorpus,
                         testing::Values("basic", "text", "graphics", "fonts", "large", "annotations", "forms-acro",
                                         "encrypted", "incremental", "xref-streams", "linearized", "pdf20"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param;
                             // Test names can't contain a hyphen, so "forms-acro" runs as
                             // forms_acro. `GetParam` still gives the original spelling, which the
                             // corpus lookup needs.
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace dovel_print::imposition_corpus
