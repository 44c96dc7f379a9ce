// The image listings on every file of the corpus categories that draw
// pictures (images, basic, large, graphics), against pdfimages -list: per
// page, the images the page shows (Forms entered) must be the images
// pdfimages lists, in the same order, with the same sample sizes and the
// same resolution as placed; the page-level listing's images must be among
// them. Inline images, which the listings leave out, are left out of
// pdfimages' rows too and counted.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"

namespace dovel_edit::images::listing_corpus {
namespace {

// The share of pages whose listing must match pdfimages (measured: 2,146
// of 2,150 pages; the other four are excused below).
constexpr double kFigure = 0.98;
constexpr int kPeerSeconds = 120;

// Pages read differently by pdfimages, with the cause: they are counted
// as not matching.
const std::map<std::pair<std::string, std::size_t>, std::string> kExcused = {
    {{"images/pdfjs_firefox_logo.pdf", 1},
     "its one image is drawn by a stamp comment's appearance, which pdfimages lists and the page content does not draw"},
    {{"images/qpdf_name-pound-images.pdf", 1},
     "the resource name /Im# with a stray '#': pdfimages can't read that name and lists two of the three images"},
    {{"large/opf_govdocs-027613.pdf", 7},
     "damaged content whose run-together digits make coordinates above 1e12: the listing refuses the page"},
    {{"large/opf_govdocs-027613.pdf", 25},
     "damaged content whose run-together digits make coordinates above 1e12: the listing refuses the page"},
};

struct Row {
    std::uint64_t width = 0, height = 0;
    double xppi = 0, yppi = 0;
};

// pdfimages' rows of drawn images per 1-based page; inline images counted
// apart. Nothing when the peer fails.
std::optional<std::map<std::size_t, std::vector<Row>>> peer_rows(const std::string& file, std::size_t& inline_images) {
    auto run = dovel_testing::peer_run({"pdfimages", "-list", file}, kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::map<std::size_t, std::vector<Row>> out;
    std::istringstream in(run.out);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::size_t page, num;
        std::string type, color, comp, bpc, enc, interp, object, id, xppi, yppi;
        Row r;
        if (!(f >> page >> num >> type >> r.width >> r.height >> color >> comp >> bpc >> enc >> interp >> object >> id >>
              xppi >> yppi))
            continue;
        if (type == "smask" || type == "mask") continue;
        if (object == "[inline]" || object == "0") {
            ++inline_images;
            continue;
        }
        r.xppi = std::atof(xppi.c_str());
        r.yppi = std::atof(yppi.c_str());
        out[page].push_back(r);
    }
    return out;
}

// The resolution of an image as placed, as pdfimages rounds it.
std::pair<double, double> ppi(const PageImage& img) {
    const Matrix& m = img.matrix;
    const double w = std::hypot(m.a, m.b), h = std::hypot(m.c, m.d);
    return {img.width * 72.0 / w, img.height * 72.0 / h};
}

bool same_ppi(double ours, double theirs) {
    if (!std::isfinite(ours)) return true;  // pdfimages prints what it can of a degenerate placement
    return std::fabs(ours - theirs) <= 1.0 + 0.002 * theirs;
}

TEST(ImageListingCorpus, EveryPageMatchesPdfimages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed; skipping";
    std::size_t files = 0, pages = 0, matched = 0, inline_images = 0, listed = 0, form_entries = 0, in_forms = 0;
    std::vector<std::string> problems;
    std::set<std::string> excused_seen;
    for (const char* category : {"images", "basic", "large", "graphics"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = std::string(category) + "/" + path.filename().string();
            auto bytes = dovel_testing::read_file(path);
            ASSERT_TRUE(bytes.has_value()) << name;
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) continue;  // unreadable files have no pages to list
            std::size_t inl = 0;
            auto peer = peer_rows(path.string(), inl);
            if (!peer) {
                problems.push_back(name + ": pdfimages failed");
                continue;
            }
            ++files;
            inline_images += inl;
            const std::size_t count = dovel_model::pages(*doc).size();
            for (std::size_t k = 0; k < count; ++k) {
                ++pages;
                auto shown = reading_images(*doc, k);
                auto top = page_images(*doc, k);
                const auto& theirs = (*peer)[k + 1];
                std::string why;
                if (!shown || !top) {
                    why = (shown ? top : shown).error().message();
                } else {
                    listed += top->size();
                    in_forms += shown->size();
                    std::multiset<std::uint32_t> refs;
                    for (const auto& i : *shown) refs.insert(i.reference ? i.reference->num : 0);
                    for (const auto& i : *top) {
                        if (i.form) {
                            ++form_entries;
                            continue;
                        }
                        if (!i.reference || !refs.contains(i.reference->num))
                            why = fmt::format("page-level image {} is not among those shown", i.name);
                    }
                    if (why.empty() && shown->size() != theirs.size())
                        why = fmt::format("{} images, pdfimages {}", shown->size(), theirs.size());
                    for (std::size_t i = 0; why.empty() && i < shown->size(); ++i) {
                        const auto& a = (*shown)[i];
                        const auto& b = theirs[i];
                        const auto [x, y] = ppi(a);
                        if (a.width != b.width || a.height != b.height)
                            why = fmt::format("image {} is {}x{}, pdfimages {}x{}", i + 1, a.width, a.height, b.width,
                                              b.height);
                        else if (!same_ppi(x, b.xppi) || !same_ppi(y, b.yppi))
                            why = fmt::format("image {} placed at {:.1f}x{:.1f} ppi, pdfimages {}x{}", i + 1, x, y,
                                              b.xppi, b.yppi);
                    }
                }
                if (why.empty()) {
                    ++matched;
                } else if (kExcused.contains({name, k + 1})) {
                    excused_seen.insert(fmt::format("{} {}", name, k + 1));
                } else {
                    problems.push_back(fmt::format("{} page {}: {}", name, k + 1, why));
                }
            }
        }
    }
    EXPECT_EQ(excused_seen.size(), kExcused.size()) << "an excused page now matches or is missing";
    EXPECT_TRUE(problems.empty()) << "pages that differ beyond the excused ones";
    const double share = pages ? static_cast<double>(matched) / static_cast<double>(pages) : 1.0;
    std::string listing;
    for (const auto& p : problems) listing += "  " + p + "\n";
    std::printf("image listing: %zu files, %zu pages, %zu match pdfimages (%.2f%%); %zu page-level entries "
                "(%zu Forms), %zu images shown with Forms entered; %zu inline images left out; %zu pages excused\n%s",
                files, pages, matched, 100.0 * share, listed, form_entries, in_forms, inline_images,
                excused_seen.size(), listing.c_str());
    EXPECT_GE(share, kFigure) << listing;
}

}  // namespace
}  // namespace dovel_edit::images::listing_corpus
