// The export tools on the corpus. Every file that opens without a password
// exports its first page at 72 dpi as PNG: its pixel size against the crop
// box `pdfinfo -box` gives (within 1 pixel, every page), its pixels against
// `pdftoppm -cropbox -r 72` of the same page on the categories the render
// checks do not draw (the rest are drawn there by the same renderer), no
// "lower_dpi" entry where pdfinfo's sizes need no lowering, and per shard the
// most elongated page at 1200 dpi lowered exactly as 8192 pixels over its
// long side give; every 25th file also as JPEG and TIFF, read back by
// `djpeg` and `tiffinfo`. On images, doc_export_all_images writes exactly
// the files image extraction converts, named with pdfinfo's page count. On
// text, doc_export_text against `pdftotext -enc UTF-8` by file and page by
// page (median word F1), a form feed between every two pages. Copy-protected files are
// refused by all three tools; the large files give the same bytes on one
// worker and on several.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "create/extract.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/session.h"
#include "platform/cpu.h"
#include "testing/corpus.h"
#include "testing/one_processor.h"
#include "testing/pixel_compare.h"
#include "testing/png_read.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace dovel_automation {
namespace export_corpus_test {

namespace fs = std::filesystem;
namespace px = dovel_testing::pixels;
using nlohmann::json;

// Used both as the stride through the manifest and as the end of the parameter range, so each
// manifest row belongs to exactly one shard whatever the value is.
constexpr int kShards = 4;
constexpr int kPeerSeconds = 60;
// Categories whose first pages the render checks compare with pdftoppm (at
// 96 dpi, by the same renderer): only their sizes are checked here.
const std::set<std::string> kDrawnElsewhere = {"basic", "text", "fonts", "graphics", "pdf20",
                                               "tagged", "annotations", "images", "pdfa"};
// Files pdftoppm takes too long over; their sizes are still checked.
const std::map<std::string, std::string> kPdftoppmTooSlow = {
    {"damaged/pdfjs_bomb_giant.pdf", "pdftoppm spends a minute expanding its content"},
    {"xref-streams/pdfjs_issue16263.pdf", "pdftoppm spends 12 seconds on its first page"},
};
// First pages whose size pdftoppm gives differently, with the cause.
const std::map<std::string, std::string> kPdftoppmSizeExcused = {
    {"damaged/pysample_unreadablemetadata.pdf",
     "poppler can't read its pages (pdfinfo lists no page box, pdftoppm draws 1 × 1 pixel, mutool and qpdf find no "
     "page); the repaired page walk here finds a 597 × 842 point page"},
    {"damaged/opf_T02-02_005_page-tree-no-kids.pdf",
     "its page tree node has no /Kids: poppler reports \"Kids object (page 1) is wrong type (null)\" and pdftoppm "
     "draws 1 × 1 pixel, mutool reports a malformed page tree; the repaired page walk here finds one 612 × 792 "
     "point page"},
};
// Pages agreeing with pdftoppm by the suite's pixel measure, at least (the
// measured share, rounded down).
constexpr double kAgreeingFigure = 0.80;
// Counted over the files a shard actually opened, not over manifest rows: a shard with 60 opened
// files checks its 25th and 50th, and one with fewer than 25 checks none.
constexpr std::size_t kTypesEvery = 25;
// The median word F1 of whole files, as `dovel-cli text` is held to; page by
// page the median is lower (pdftotext joins words hyphenated at line ends
// and prints text outside the crop box, which weighs more on short pages).
constexpr double kMedianF1 = 0.98;
constexpr double kPageMedianF1 = 0.95;

// A page's displayed size in points, as pdfinfo's crop box and turn give it.
struct Shown {
    double w = 0, h = 0;
};
// What the tests take from pdfinfo as the independent reference. Both members stay empty when it
// prints nothing usable, and the checks that depend on them are then passed over.
struct Info {
    // Zero means that pdfinfo gave no count.
    std::size_t pages = 0;
    std::map<std::size_t, Shown> shown;  // 1-based
};

// Reads pdfinfo's printed lines rather than its exit code, so a file it handles only in part still
// gives the pages it did list. Boxes and turns come on separate lines and are joined by page
// number after the last line is read.
Info pdfinfo(const fs::path& file) {
    // Page boxes are printed per page only when a range is asked for; the high last page makes the
    // range cover the whole document.
    const auto run = dovel_testing::peer_run({"pdfinfo", "-f", "1", "-l", "100000", "-box", file.string()}, kPeerSeconds);
    Info out;
    std::map<std::size_t, std::array<double, 4>> crop;
    std::map<std::size_t, int> rot;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::size_t page = 0, pages = 0;
        double a, b, c, d;
        int r;
        // A space in a sscanf format matches any run of blanks, so the column padding does not
        // matter. The "Pages:" line cannot be taken for a page line, because the s after "Page" is
        // not a number.
        if (std::sscanf(line.c_str(), "Page %zu CropBox: %lf %lf %lf %lf", &page, &a, &b, &c, &d) == 5)
            crop[page] = {a, b, c, d};
        else if (std::sscanf(line.c_str(), "Page %zu rot: %d", &page, &r) == 2)
            rot[page] = r;
        else if (std::sscanf(line.c_str(), "Pages: %zu", &pages) == 1)
            out.pages = pages;
    }
    for (const auto& [page, box] : crop) {
        // The absolute values allow for a box whose corners are given in the opposite order.
        Shown s{std::abs(box[2] - box[0]), std::abs(box[3] - box[1])};
        // A quarter turn exchanges the sides: a 612 × 792 box with a turn of 90 or 270 is shown as
        // 792 × 612. A page without a turn line gets 0 from the map and keeps its sides.
        if (rot[page] % 180 != 0) std::swap(s.w, s.h);
        out.shown[page] = s;
    }
    return out;
}

// Mean absolute difference per sample over the area both images cover.
double mean_difference(const px::Image& a, const px::Image& b) {
    // The two images may differ by a pixel in size, so only the common top left area is compared.
    // Each row offset below uses its own image's width; sharing one width would shift every later
    // row.
    const std::uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    double sum = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w * 3; ++x)
            sum += std::abs(int(a.rgb[(std::size_t(y) * a.width) * 3 + x]) - int(b.rgb[(std::size_t(y) * b.width) * 3 + x]));
    // No common area gives 0 rather than a division by zero.
    return w && h ? sum / (double(w) * h * 3) : 0;
}

// Drops the alpha channel by laying the page over white, so that it can be compared with
// pdftoppm's opaque output. Returns nothing when the PNG does not read back.
std::optional<px::Image> png_rgb(const fs::path& file) {
    const auto png = dovel_testing::read_png_rgba(file);
    if (!png) return std::nullopt;
    px::Image out{png->width, png->height, std::vector<std::uint8_t>(std::size_t(png->width) * png->height * 3)};
    for (std::size_t i = 0, o = 0; i < png->rgba.size(); i += 4, o += 3) {
        const unsigned a = png->rgba[i + 3];
        // Adding 127 before the division rounds to the nearest value. A black sample at alpha 128
        // gives (0 + 255 * 127 + 127) / 255 = 127, and at alpha 255 a sample keeps its value.
        for (int c = 0; c < 3; ++c) out.rgb[o + c] = std::uint8_t((png->rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
    }
    return out;
}

// Takes its own copy, because it sorts. The result is always one of the given values, never an
// interpolation.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The added 0.5 rounds to the nearest rank: for 10 values and q = 0.9 the position is 8.1 +
    // 0.5, so index 8, the ninth smallest. The cap at the last index guards the top end.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5))];
}

// The harmonic mean of precision and recall over words, in its short form: texts of 8 and 12 words
// sharing 8 score 2 * 8 / 20 = 0.8.
double word_f1(const std::string& a, const std::string& b) {
    const auto x = dovel_testing::word_list(a), y = dovel_testing::word_list(b);
    // Two texts without words agree fully; this also keeps the divisor below from being zero. If
    // just one of them is empty, nothing is shared and the score is 0.
    if (x.empty() && y.empty()) return 1;
    return 2.0 * double(dovel_testing::shared_words(x, y)) / double(x.size() + y.size());
}

// Runs a tool that is expected to succeed. A refusal is recorded as a test failure and gives a
// null value, on which contains() is false, so callers test for the key they need and leave
// quietly instead of failing a second time.
json call(Automation& a, const std::string& tool, const json& args, const std::string& name) {
    const auto r = a.call(tool, args);
    EXPECT_TRUE(r) << name << ": " << tool << ": " << (r ? "" : r.error().text());
    return r ? std::get<json>(r->front()) : json();
}

// The running totals of one shard, filled by the three export functions and judged once at the
// end. The counts go in pairs: size_ok out of sized, agreeing out of compared.
struct Figures {
    std::size_t files = 0, sized = 0, size_ok = 0, compared = 0, agreeing = 0, lowered = 0, typed = 0;
    std::size_t picture_files = 0, pictures = 0, skipped = 0, text_files = 0, text_pages = 0;
    std::vector<double> differences, f1, file_f1;
    // Lines printed in the shard's report. An entry does not fail the test by itself; the checks
    // and thresholds do that.
    std::vector<std::string> problems;
    std::vector<fs::path> tiffs;
};

// The most elongated page met so far: exported at 1200 dpi at the end.
struct Elongated {
    fs::path file;
    std::string name;
    std::size_t page = 0;
    Shown shown;
    // Stays 0 until a page qualifies, which is how the end of the test knows whether there is one
    // to export.
    double ratio = 0;
};

// Exports page 1 at 72 dpi, where one point is one pixel, and checks it in turn against pdfinfo's
// size, pdftoppm's drawing and, for some files, the JPEG and TIFF forms. The caller must have
// counted this file in fig.files already, as the choice of files for the last step depends on it.
void export_first_page(Automation& a, DocId id, const dovel_testing::ManifestRow& row, const Info& info,
                       const fs::path& scratch, Figures& fig) {
    const std::string name = row.get("path"), category = row.get("category");
    const fs::path folder = scratch / std::to_string(id);
    const json r = call(a, "doc_export_images", {{"doc", id}, {"folder", folder.string()}, {"pages", {1}}, {"dpi", 72}},
                        name);
    if (!r.contains("files") || r["files"].size() != 1) return;
    const auto ours = png_rgb(r["files"][0].get<std::string>());
    if (!ours) return fig.problems.push_back(name + ": the PNG does not read back");
    // Nothing on the corpus is large enough to be lowered at 72 dpi.
    if (const auto it = info.shown.find(1); it != info.shown.end()) {
        ++fig.sized;
        // A fractional page size may be rounded either way, so a page 595.28 points wide passes at
        // 595 or 596 pixels. The tiny extra term absorbs floating-point error when the difference
        // is exactly 1.
        const bool ok = std::abs(double(ours->width) - it->second.w) <= 1.0 + 1e-6 &&
                        std::abs(double(ours->height) - it->second.h) <= 1.0 + 1e-6;
        fig.size_ok += ok;
        if (!ok)
            fig.problems.push_back(fmt::format("{}: {} × {} pixels for a {} × {} point page", name, ours->width,
                                               ours->height, it->second.w, it->second.h));
        // Either limit is enough: 8100 × 8000 points has both sides under 8192 but 64.8 million
        // pixels, so it must be lowered, while 8000 × 8000 is exactly at the area limit and must
        // not be. The entry has to be there in the first case and absent in the second.
        const bool limited = std::max(it->second.w, it->second.h) > 8192 || it->second.w * it->second.h > 64e6;
        EXPECT_EQ(r.contains("lower_dpi"), limited) << name;
    }
    if (r.contains("lower_dpi")) ++fig.lowered;
    if (!kDrawnElsewhere.contains(category) && !kPdftoppmTooSlow.contains(name)) {
        const auto ref = dovel_testing::peer_run(
            {"pdftoppm", "-cropbox", "-r", "72", "-f", "1", "-l", "1", row.path().string()}, kPeerSeconds);
        // A page pdftoppm fails on is left out of the count instead of being held against the
        // export.
        if (const auto theirs = ref.exit_code == 0 ? px::read_pnm(ref.out) : std::nullopt) {
            const auto c = px::compare(*ours, *theirs);
            ++fig.compared;
            fig.agreeing += c.agrees();
            fig.differences.push_back(mean_difference(*ours, *theirs));
            // A size difference fails the test unless the file is excused above, but it is put in
            // the report either way.
            EXPECT_TRUE(c.sizes_agree || kPdftoppmSizeExcused.contains(name)) << name;
            if (!c.sizes_agree)
                fig.problems.push_back(fmt::format("{}: {} × {} pixels, pdftoppm {} × {}", name, ours->width,
                                                   ours->height, theirs->width, theirs->height));
        }
    }
    // Everything after this line runs only for the sampled files.
    if (fig.files % kTypesEvery != 0) return;
    // The same page as JPEG and TIFF, kept for one tiffinfo at the end.
    for (const char* format : {"jpg", "tif"}) {
        // These go under "typed" and not into the file's own folder, because the caller deletes
        // that folder as soon as the file is done, while the TIFFs must last until the end of the
        // shard.
        const json t = call(a, "doc_export_images",
                            {{"doc", id}, {"folder", (scratch / "typed" / std::to_string(id)).string()}, {"pages", {1}},
                             {"dpi", 72}, {"format", format}},
                            name);
        if (!t.contains("files")) continue;
        const fs::path file = t["files"][0].get<std::string>();
        if (std::string_view(format) == "tif") {
            fig.tiffs.push_back(file);
            continue;
        }
        // JPEG is lossy, so only the decoded width and height are compared with the PNG's, not the
        // samples.
        const auto decoded = dovel_testing::run_tool({"djpeg", "-pnm", file.string()}, "", kPeerSeconds);
        const auto image = decoded.exit_code == 0 ? px::read_pnm(decoded.out) : std::nullopt;
        ++fig.typed;
        if (!image || image->width != ours->width || image->height != ours->height)
            fig.problems.push_back(name + ": djpeg does not read the JPEG at the PNG's size");
    }
}

// Extracts the pictures a second time by calling the extraction code directly, then requires the
// tool to have written the same bytes in the same order under the expected names. The file's
// session must still be open, since its page count is read from there.
void export_pictures(Automation& a, DocId id, const dovel_testing::ManifestRow& row, const Info& info,
                     const dovel_engine::document::Bytes& bytes, const fs::path& scratch, Figures& fig) {
    const std::string name = row.get("path");
    const fs::path folder = scratch / fmt::format("pictures{}", id);
    const json r = call(a, "doc_export_all_images", {{"doc", id}, {"folder", folder.string()}}, name);
    if (!r.contains("files")) return;
    ++fig.picture_files;
    // Opened from the same bytes and with the export's own decode limit; a different limit could
    // change which pictures are converted and which are skipped.
    auto cos = dovel_cos::document::Document::open_as(bytes, dovel_cos::document::Credentials::password(),
                                                      dovel_engine::export_::PICTURE_DECODE_LIMIT);
    // An ASSERT in a helper ends only that helper; the caller goes on with its next step for the
    // same file.
    ASSERT_TRUE(cos) << name;
    // Extraction counts pages from 0, unlike the tools, whose page numbers start at 1.
    std::vector<std::size_t> pages(a.session().get(id)->page_count());
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
    const auto direct = dovel_create::extract::extract_images(*cos, pages, 0);
    ASSERT_EQ(r["files"].size(), direct.images.size()) << name;
    EXPECT_EQ(r["count"], direct.images.size()) << name;
    EXPECT_EQ(r["skipped"].size(), direct.skipped.size()) << name;
    // Page numbers are padded to the width of the page count: with 120 pages, page 7 of a.pdf
    // gives names starting "a_Page_007_Image_".
    const std::size_t digits = std::to_string(std::max<std::size_t>(info.pages, 1)).size();
    const std::string stem = fs::path(name).stem().string();
    for (std::size_t i = 0; i < direct.images.size(); ++i) {
        const auto& want = direct.images[i];
        // The nested braces take the padding width from digits, the argument after the page
        // number. The image number runs on through the whole document and does not start again on
        // each page.
        const std::string file = fmt::format("{}_Page_{:0{}}_Image_{:04}.{}", stem, want.page + 1, digits, i + 1,
                                             want.extension);
        EXPECT_EQ(r["files"][i]["path"], (folder / file).string()) << name;
        const auto written = dovel_testing::read_file(folder / file);
        EXPECT_TRUE(written && *written == want.bytes) << name << ": " << file;
    }
    fig.pictures += direct.images.size();
    fig.skipped += direct.skipped.size();
}

// Compares the whole text first and then page by page, because a good score for the file can hide
// single bad pages.
void export_text(Automation& a, DocId id, const dovel_testing::ManifestRow& row, const Info& info,
                 const fs::path& scratch, Figures& fig) {
    const std::string name = row.get("path");
    const fs::path out = scratch / fmt::format("text{}.txt", id);
    const json r = call(a, "doc_export_text", {{"doc", id}, {"path", out.string()}}, name);
    if (!r.contains("path")) return;
    const std::string ours = dovel_testing::read_text(out);
    const auto ref = dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", row.path().string(), "-"}, kPeerSeconds);
    ++fig.text_files;
    const auto pages = a.session().get(id)->page_count();
    // Form feeds stand between pages and not after the last one, so a 5-page document has 4 of
    // them and a one-page document has none.
    EXPECT_EQ(std::size_t(std::count(ours.begin(), ours.end(), '\f')) + 1, pages) << name;
    if (info.pages) {
        EXPECT_EQ(pages, info.pages) << name;
    }
    // Without a reference there is nothing to score, but the page count has been checked by now.
    if (ref.exit_code != 0) return;
    fig.file_f1.push_back(word_f1(ours, ref.out));
    const auto theirs = dovel_testing::form_feed_pages(ref.out);
    std::vector<std::string> mine;
    std::size_t at = 0;
    // Cuts the text at each form feed; the piece after the last one is added below, so "a, feed,
    // b" gives two pages and a text without any feed gives one.
    for (std::size_t ff; (ff = ours.find('\f', at)) != std::string::npos; at = ff + 1) mine.push_back(ours.substr(at, ff - at));
    mine.push_back(ours.substr(at));
    // Stops at the shorter list, so a differing number of pages does not read past the end of
    // either.
    for (std::size_t p = 0; p < std::min(mine.size(), theirs.size()); ++p) {
        fig.f1.push_back(word_f1(mine[p], theirs[p]));
        // A low page is only listed in the report; the medians decide whether the shard passes.
        if (fig.f1.back() < 0.9) fig.problems.push_back(fmt::format("{} page {}: word F1 {:.3f}", name, p + 1, fig.f1.back()));
        ++fig.text_pages;
    }
}

// The parameter is the shard's number, counted from 0.
class ExportCorpus : public testing::TestWithParam<int> {};

// One Automation serves the whole shard: each file is opened, exported and closed again before the
// next, and the totals are judged after the loop. A file that cannot be read or opened is passed
// over without a failure.
TEST_P(ExportCorpus, PagesPicturesAndTextAgainstPopplersTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdfinfo", "pdftoppm", "pdftotext", "djpeg", "tiffinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    dovel_testing::ScratchDir scratch;
    Automation a;
    Figures fig;
    Elongated longest;
    const auto rows = dovel_testing::read_manifest();
    // Shard 1 of 4 takes manifest rows 1, 5, 9 and so on, which spreads neighbouring rows over the
    // shards.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const std::string name = row.get("path"), category = row.get("category");
        if (!name.ends_with(".pdf") || category == "encrypted") continue;
        auto data = dovel_testing::read_file(row.path());
        if (!data) continue;
        // Shared so that the session and the direct extraction in export_pictures work from one
        // buffer.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto id = a.session().open(row.path().filename().string(), row.path(), bytes, std::nullopt);
        if (!id) continue;
        // A file outside the "encrypted" category can still turn out to be encrypted, hence the
        // second look once it is open. It is closed before moving on, like the files that are
        // exported.
        if (a.session().get(*id)->encrypted() || a.session().get(*id)->page_count() == 0) {
            a.session().close(*id);
            continue;
        }
        ++fig.files;
        const Info info = pdfinfo(row.path());
        for (const auto& [page, shown] : info.shown) {
            // The floor of 1 for the short side avoids dividing by zero on an empty box. At 1200
            // dpi, 8192 pixels are 491.52 points, so requiring more than 500 below guarantees that
            // the chosen page has to be lowered. Equal ratios keep the page met first.
            const double ratio = std::max(shown.w, shown.h) / std::max(1.0, std::min(shown.w, shown.h));
            // Long sides past 8192 pixels at 1200 dpi only.
            if (ratio > longest.ratio && std::max(shown.w, shown.h) > 500 && page <= a.session().get(*id)->page_count())
                longest = {row.path(), name, page, shown, ratio};
        }
        export_first_page(a, *id, row, info, scratch.path(), fig);
        if (category == "images") export_pictures(a, *id, row, info, bytes, scratch.path(), fig);
        if (category == "text") export_text(a, *id, row, info, scratch.path(), fig);
        a.session().close(*id);
        fs::remove_all(scratch / std::to_string(*id));
    }
    if (fig.files == 0) GTEST_SKIP() << "no file of this shard opens";
    // The most elongated page at 1200 dpi: its long side is the limit.
    if (longest.ratio > 0) {
        // Read and opened anew, because the loop closed the file once its own exports were done.
        auto bytes = dovel_testing::read_file(longest.file);
        ASSERT_TRUE(bytes);
        const auto id = a.session().open(longest.file.filename().string(), longest.file,
                                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        ASSERT_TRUE(id);
        const json r = call(a, "doc_export_images",
                            {{"doc", *id}, {"folder", (scratch / "long").string()}, {"pages", {longest.page}}, {"dpi", 1200}},
                            longest.name);
        const double side = std::max(longest.shown.w, longest.shown.h);
        // Pixels per point times 72 gives the resolution, rounded down: a side of 1000 points
        // gives 8.192 * 72 = 589.8, so 589 dpi. The area limit could only matter if the short side
        // passed 7812 pixels, a ratio below about 1.05.
        const double want = std::floor(static_cast<double>(8192.0f / static_cast<float>(side)) * 72);
        ASSERT_TRUE(r.contains("lower_dpi")) << longest.name;
        EXPECT_NEAR(r["lower_dpi"][0]["dpi"].get<double>(), want, 1.0) << longest.name << " page " << longest.page;
        const auto png = dovel_testing::read_png_rgba(r["files"][0].get<std::string>());
        ASSERT_TRUE(png);
        EXPECT_EQ(std::max(png->width, png->height), 8192u) << longest.name;
        std::cout << fmt::format("  {} page {} ({:.1f} × {:.1f} points) at 1200 dpi: lowered to {} dpi, {} × {} pixels\n",
                                 longest.name, longest.page, longest.shown.w, longest.shown.h,
                                 r["lower_dpi"][0]["dpi"].dump(), png->width, png->height);
    }
    // Every TIFF of the shard read by one tiffinfo.
    if (!fig.tiffs.empty()) {
        // The files are passed as arguments to a single process, so one exit code covers them
        // together.
        std::vector<std::string> argv{"tiffinfo"};
        for (const auto& t : fig.tiffs) argv.push_back(t.string());
        const auto info = dovel_testing::run_tool(argv, "", kPeerSeconds);
        EXPECT_EQ(info.exit_code, 0) << info.err;
        std::size_t images = 0, pos = 0;
        // Counts the resolution lines, one being expected for each single-page TIFF written at 72
        // dpi. Stepping pos by one moves the search past the match just found.
        for (; (pos = info.out.find("Resolution: 72, 72 pixels/inch", pos)) != std::string::npos; ++pos) ++images;
        EXPECT_EQ(images, fig.tiffs.size()) << info.out.substr(0, 2000);
        // The missing first letter lets the search match both "Error" and "error".
        EXPECT_EQ(info.err.find("rror"), std::string::npos) << info.err;
    }
    for (const auto& p : fig.problems) std::cout << "  " << p << "\n";
    std::cout << fmt::format(
        "shard {}: {} files; first-page sizes within 1 pixel of pdfinfo's crop box {} of {}; against pdftoppm {} "
        "of {} pages agree ({:.1f}%), mean absolute difference per sample median {:.3f}, 90th percentile {:.3f}, "
        "largest {:.3f}; {} JPEG and {} TIFF files read back; pictures: {} files, {} written, {} skipped; text: {} "
        "files, median word F1 {:.3f} by file, {:.3f} over {} pages\n",
        GetParam(), fig.files, fig.size_ok, fig.sized, fig.agreeing, fig.compared,
        fig.compared ? 100.0 * double(fig.agreeing) / double(fig.compared) : 100.0, percentile(fig.differences, 0.5),
        percentile(fig.differences, 0.9), percentile(fig.differences, 1.0), fig.typed, fig.tiffs.size(),
        fig.picture_files, fig.pictures, fig.skipped, fig.text_files, dovel_testing::median_of(fig.file_f1),
        dovel_testing::median_of(fig.f1), fig.text_pages);
    EXPECT_EQ(fig.size_ok, fig.sized);
    // A shard may have compared no pages or scored no text, and a threshold is applied only where
    // there is something to measure.
    if (fig.compared) {
        EXPECT_GE(double(fig.agreeing) / double(fig.compared), kAgreeingFigure);
    }
    // Page scores are added only after the file's own score, so a non-empty f1 means file_f1 has
    // values too.
    if (!fig.f1.empty()) {
        EXPECT_GE(dovel_testing::median_of(fig.file_f1), kMedianF1);
        EXPECT_GE(dovel_testing::median_of(fig.f1), kPageMedianF1);
    }
}

// The end of the range is exclusive, so the shards are 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, ExportCorpus, testing::Range(0, kShards));

// Files whose security settings forbid copying (qpdf says extraction is not
// allowed to the user password) are refused by all three tools.
TEST(ExportCorpusRefusals, CopyProtectedFilesAreRefusedByAllThreeTools) {
    if (dovel_testing::corpus_pdfs("encrypted").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    dovel_testing::ScratchDir scratch;
    Automation a;
    // Compared in full with the tools' error text, so a change of wording there has to be made
    // here as well.
    const std::string refusal =
        "the document's security settings don't allow copying text and images; open it with the owner password to "
        "make this change";
    // Finds encrypted files filed under other categories by a note such as "R3 V2". The note must
    // start the text or follow "; ", so the same letters inside another word do not count.
    const std::regex encrypted_note(R"((^|; )R[2-6] V[0-9])");
    std::size_t refused = 0, allowed = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path"), notes = row.get("notes");
        if (!name.ends_with(".pdf") || (row.get("category") != "encrypted" && !std::regex_search(notes, encrypted_note)))
            continue;
        const auto user = dovel_testing::manifest_quoted(notes, "user password ");
        std::vector<std::string> qpdf{"qpdf", "--show-encryption"};
        // An empty user password is what qpdf tries by itself, so only a real one is passed on.
        if (user && !user->empty()) qpdf.push_back("--password=" + *user);
        qpdf.push_back(row.path().string());
        const auto shown = dovel_testing::run_tool(qpdf, "", kPeerSeconds);
        // Exit code 2 is qpdf's code for errors, so such files say nothing about permissions; its
        // separate code for mere warnings lets the file through.
        if (shown.exit_code == 2 || shown.out.find("Incorrect password supplied") != std::string::npos) continue;
        // Both conditions are needed: the owner password lifts the restrictions, so a file for
        // which the supplied password is the owner's must export even though its settings forbid
        // extraction.
        const bool forbidden = shown.out.find("extract for any purpose: not allowed") != std::string::npos &&
                               shown.out.find("Supplied password is owner password") == std::string::npos;
        auto data = dovel_testing::read_file(row.path());
        if (!data) continue;
        auto id = a.session().open(row.path().filename().string(), row.path(),
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*data)), user);
        if (!id) continue;
        // Listed in the same order as the tool names below, as the two arrays are walked with one
        // index. The text tool takes a file path, the other two a folder.
        const json args[] = {{{"doc", *id}, {"folder", (scratch / "i").string()}, {"pages", {1}}, {"dpi", 18}},
                             {{"doc", *id}, {"folder", (scratch / "a").string()}, {"pages", {1}}},
                             {{"doc", *id}, {"path", (scratch / "t.txt").string()}, {"pages", {1}}}};
        const char* tools[] = {"doc_export_images", "doc_export_all_images", "doc_export_text"};
        for (int t = 0; t < 3; ++t) {
            const auto r = a.call(tools[t], args[t]);
            if (forbidden) {
                EXPECT_TRUE(!r && r.error().text() == refusal) << name << ": " << tools[t];
            } else {
                EXPECT_TRUE(r) << name << ": " << tools[t] << ": " << r.error().text();
            }
        }
        (forbidden ? refused : allowed) += 1;
        a.session().close(*id);
    }
    std::cout << refused << " copy-protected files refused by all three tools, " << allowed << " encrypted files exported\n";
    // Both groups must have occurred; otherwise the loop could pass without having tested a
    // refusal, or without showing that permitted files still export.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(allowed, 0u);
}

// The large files' first nine pages give the same files on one worker as on
// the workers the machine allows.
TEST(ExportCorpusWorkers, SameBytesOnOneWorkerAndOnSeveral) {
    if (dovel_testing::corpus_pdfs("large").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    dovel_testing::ScratchDir scratch;
    Automation a;
    std::size_t files = 0, compared = 0;
    for (const auto& file : dovel_testing::corpus_pdfs("large")) {
        auto data = dovel_testing::read_file(file);
        ASSERT_TRUE(data);
        const auto id = a.session().open(file.filename().string(), file,
                                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*data)), std::nullopt);
        if (!id) continue;
        // Page numbers from 1 to 9, or to the last page of a shorter document.
        json pages = json::array();
        for (std::size_t p = 1; p <= std::min<std::size_t>(9, a.session().get(*id)->page_count()); ++p) pages.push_back(p);
        const json many = call(a, "doc_export_images",
                               {{"doc", *id}, {"folder", (scratch / "many").string()}, {"pages", pages}, {"dpi", 72}},
                               file.string());
        // The first export's bytes are held in memory, and the second export has a folder of its
        // own, so neither run can overwrite what it is compared with.
        std::vector<std::vector<std::uint8_t>> first;
        for (const auto& f : many["files"]) first.push_back(dovel_testing::read_file(f.get<std::string>()).value());
        {
            // Confined to this block so that the restriction ends with it and the next file's
            // first export can use several workers again.
            dovel_testing::OneProcessor one;
            const json alone = call(a, "doc_export_images",
                                    {{"doc", *id}, {"folder", (scratch / "one").string()}, {"pages", pages}, {"dpi", 72}},
                                    file.string());
            // Checked before the loop, which indexes both lists by the same number.
            ASSERT_EQ(alone["files"].size(), first.size());
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_EQ(dovel_testing::read_file(alone["files"][i].get<std::string>()).value(), first[i])
                    << file << " page " << i + 1;
                ++compared;
            }
        }
        ++files;
        a.session().close(*id);
    }
    // The worker number is worked out here for the printout and not reported by the export: 4
    // usable processors print 3, and 16 print the cap of 8.
    std::cout << files << " large files, " << compared << " pages the same on one worker and on "
              << std::min<unsigned>(dovel_platform::usable_processor_count() - 1, 8) << "\n";
    // Files that do not open are passed over, so this makes sure that at least one page was really
    // compared.
    EXPECT_GT(compared, 0u);
}

}  // namespace export_corpus_test
}  // namespace dovel_automation
