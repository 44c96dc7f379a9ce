// The print-readiness report over the corpus: each image drawn directly on
// a page against pdfimages -list's row of the same page and pixel size, and
// every page's media, trim and bleed sizes against pdfinfo -box.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/printcheck.h"
#include "testing/corpus.h"
#include "testing/pdfimages_list.h"

namespace dovel_engine::printcheck_corpus_test {

constexpr int kPeerSeconds = 120;
// Kept apart from the engine's own constant, so a wrong factor there shows up as box mismatches
// instead of cancelling out.
constexpr double kMmPerPoint = 25.4 / 72.0;

struct Row {
    std::uint32_t width = 0, height = 0;
    double ppi = 0;  // the smaller of pdfimages' two
};

// Groups the pdfimages rows by page. A failed run gives nullopt, and the caller then leaves the
// file's images out of the score.
std::optional<std::map<std::uint32_t, std::vector<Row>>> pdfimages_rows(const std::string& file) {
    auto run = dovel_testing::peer_run({"pdfimages", "-list", file}, kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::map<std::uint32_t, std::vector<Row>> out;
    // Rows of other types, such as masks, are dropped. The lower of the two resolutions is kept
    // because placement_ppi also reports the lower axis.
    for (const auto& r : dovel_testing::pdfimages_rows(run.out))
        if (r.type == "image") out[r.page].push_back({r.width, r.height, std::min(r.xppi, r.yppi)});
    return out;
}

// Gives nullopt both for a file that can't be read and for one that doesn't open as a PDF. Both
// tests pass over such files without counting them.
std::optional<dovel_cos::document::Document> open_file(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto cos =
        dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!cos) return std::nullopt;
    return std::move(*cos);
}

// (page, box name) -> width and height in millimetres.
using Sizes = std::map<std::pair<std::uint32_t, std::string>, std::array<double, 2>>;

// The very high last page makes pdfinfo print the boxes of each page instead of just the first.
std::optional<Sizes> pdfinfo_boxes(const std::string& file) {
    auto run = dovel_testing::peer_run({"pdfinfo", "-box", "-f", "1", "-l", "1000000", file}, kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    Sizes out;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::uint32_t page = 0;
        char name[16] = {};
        double x0, y0, x1, y1;
        // Lines without a page number, a box name and four coordinates fail to fill all six fields
        // and are skipped. The width of 15 leaves room for the terminating zero in name.
        if (std::sscanf(line.c_str(), "Page %u %15[A-Za-z]: %lf %lf %lf %lf", &page, name, &x0, &y0, &x1, &y1) != 6)
            continue;
        // For example "Page 1 TrimBox: 9 9 603 783" is stored under page 1 and "TrimBox" as 209.55
        // by 273.05 mm.
        out[{page, name}] = {std::fabs(x1 - x0) * kMmPerPoint, std::fabs(y1 - y0) * kMmPerPoint};
    }
    return out;
}

// A subset prefix is six letters and a plus, so "ABCDEF+Helvetica" becomes "Helvetica". A plus at
// another position belongs to the name and stays.
std::string without_prefix(const std::string& name) {
    const auto plus = name.find('+');
    return plus == 6 ? name.substr(7) : name;
}

// The tolerance of 0.05 mm is about 0.14 points, enough to absorb the rounding in pdfinfo's
// printed coordinates.
bool near(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::fabs(a[0] - b[0]) <= 0.05 && std::fabs(a[1] - b[1]) <= 0.05;
}

// Resolutions are compared for the "images" category only, boxes for both categories. Resolutions
// are scored as a share of placements, while the boxes have to agree on every file compared.
TEST(PrintReadinessCorpus, ResolutionsAndBoxesMatchPoppler) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "pdfimages or pdfinfo not installed; skipping";
    std::size_t placements = 0, matched = 0, box_files = 0, box_files_ok = 0;
    std::vector<std::string> misses, box_problems;
    for (const char* category : {"images", "basic"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = std::string(category) + "/" + path.filename().string();
            auto cos = open_file(path);
            if (!cos) continue;
            const auto report = printcheck::check(&*cos);
            if (category == std::string("images")) {
                if (auto rows = pdfimages_rows(path.string())) {
                    for (const auto& img : report.images) {
                        if (img.pixels[0] == 0) continue;  // reached only through a Form
                        ++placements;
                        bool found = false;
                        // Indexing creates an empty list for a page that pdfimages didn't mention,
                        // so the image there counts as a miss. Any row with the same pixel size
                        // and a resolution within 1 ppi will do, because names can't be compared.
                        for (const auto& r : (*rows)[img.page])
                            found |= r.width == img.pixels[0] && r.height == img.pixels[1] &&
                                     std::fabs(r.ppi - img.ppi) <= 1.0;
                        // Only the first 20 misses are kept for the printout. The score still
                        // counts them all.
                        if (found) ++matched;
                        else if (misses.size() < 20)
                            misses.push_back(fmt::format("{} page {} {}: {:.1f} ppi", name, img.page, img.name, img.ppi));
                    }
                }
            }
            auto sizes = pdfinfo_boxes(path.string());
            if (!sizes) continue;
            ++box_files;
            bool ok = true;
            for (const auto& p : report.pages) {
                for (const auto& [box, ours] : {std::pair{"MediaBox", p.media_mm}, std::pair{"TrimBox", p.trim_mm},
                                                std::pair{"BleedBox", p.bleed_mm}}) {
                    const auto it = sizes->find({p.page, box});
                    // A box that pdfinfo didn't print is no mismatch, since there is nothing to
                    // compare it with.
                    if (it == sizes->end() || near(it->second, ours)) continue;
                    ok = false;
                    box_problems.push_back(fmt::format("{} page {} {}: {:.2f} x {:.2f} mm, pdfinfo {:.2f} x {:.2f}", name,
                                                       p.page, box, ours[0], ours[1], it->second[0], it->second[1]));
                }
            }
            box_files_ok += ok;
        }
    }
    // With no placements the share is set to 100, which avoids a division by zero and lets the
    // check below pass.
    const double share = placements ? 100.0 * matched / placements : 100.0;
    std::printf("print readiness: %zu of %zu direct placements match pdfimages (%.2f%%); boxes agree on %zu of %zu "
                "files\n",
                matched, placements, share, box_files_ok, box_files);
    for (const auto& m : misses) std::printf("  ppi: %s\n", m.c_str());
    EXPECT_GE(share, 95.0);
    EXPECT_EQ(box_files_ok, box_files);
    // Each mismatch becomes a failure of its own, so one run names all the pages and boxes that
    // differ.
    for (const auto& p : box_problems) ADD_FAILURE() << p;
}

// The names pdffonts reports as not embedded, without subset prefixes.
std::optional<std::set<std::string>> pdffonts_unembedded(const std::string& file) {
    auto run = dovel_testing::peer_run({"pdffonts", file}, kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::set<std::string> out;
    std::istringstream in(run.out);
    std::string line;
    // The first two lines are the column headings and the dashes under them.
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> tokens;
        for (std::string t; f >> t;) tokens.push_back(t);
        // The columns are counted from the end because a font type such as "Type 1" contains a
        // space. The last five tokens are emb, sub, uni and the two numbers of the object ID, so
        // emb is fifth from the end. The size test also keeps the unsigned subtraction from
        // wrapping on short lines.
        if (tokens.size() < 6 || tokens[tokens.size() - 5] != "no") continue;
        out.insert(without_prefix(tokens[0]));
    }
    return out;
}

// The comparison runs one way: a file agrees when the report holds every font that pdffonts lists
// as not embedded. Extra names in the report don't count against it.
TEST(PrintReadinessCorpus, UnembeddedFontsMatchPdffonts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdffonts")) GTEST_SKIP() << "pdffonts not installed; skipping";
    std::size_t files = 0, agree = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("fonts")) {
        auto cos = open_file(path);
        if (!cos) continue;
        auto theirs = pdffonts_unembedded(path.string());
        if (!theirs) continue;
        ++files;
        std::set<std::string> ours;
        // Prefixes are removed on both sides, and the set merges subsets of the same font into one
        // name.
        for (const auto& name : printcheck::check(&*cos).fonts_not_embedded) ours.insert(without_prefix(name));
        std::string missing;
        for (const auto& name : *theirs)
            if (!ours.contains(name)) missing += " " + name;
        if (missing.empty()) ++agree;
        else std::printf("  fonts: %s: pdffonts lists%s as not embedded\n", path.filename().c_str(), missing.c_str());
    }
    // As with the placements, no files compared counts as full agreement.
    const double share = files ? 100.0 * agree / files : 100.0;
    std::printf("print readiness: unembedded fonts hold pdffonts' list on %zu of %zu files (%.2f%%)\n", agree, files,
                share);
    EXPECT_GE(share, 98.0);
}

}  // namespace dovel_engine::printcheck_corpus_test
