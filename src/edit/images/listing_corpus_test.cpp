// The image listings on every file of the corpus categories that draw
// pictures (images, basic, large, graphics), against pdfimages -list: per
// page, the images the page shows (Forms entered) must be the images
// pdfimages lists, in the same order, with the same sample sizes and the
// same resolution as placed; the page-level listing's images must be among
// them. Inline images, which the listings leave out, are left out of
// pdfimages' rows too and counted.
//
// The same walk is held against mutool info -I, which names each image
// object once, at the first page whose resources (Forms' included) hold it:
// per page, the images first shown on that page must be the ones mutool
// names there, both ways.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/pdfimages_list.h"

namespace dovel_edit::images::listing_corpus {
namespace {

// The share of pages whose listing must match each peer (measured: 2,146
// of 2,150 pages against pdfimages, 2,142 against mutool; the others are
// excused below).
constexpr double kFigure = 0.98;
constexpr int kPeerSeconds = 120;

constexpr const char* kRunTogetherDigits =
    "damaged content whose run-together digits make coordinates above 1e12: the listing refuses the page";
constexpr const char* kSharedResources =
    "every page shares one resource dictionary holding the four images: mutool names them all at page 1, while each "
    "page draws its own";

// Pages read differently by pdfimages, with the cause: they are counted
// as not matching.
const std::map<std::pair<std::string, std::size_t>, std::string> kExcused = {
    {{"images/pdfjs_firefox_logo.pdf", 1},
     "its one image is drawn by a stamp comment's appearance, which pdfimages lists and the page content does not draw"},
    {{"images/qpdf_name-pound-images.pdf", 1},
     "the resource name /Im# with a stray '#': pdfimages can't read that name and lists two of the three images"},
    {{"large/opf_govdocs-027613.pdf", 7}, kRunTogetherDigits},
    {{"large/opf_govdocs-027613.pdf", 25}, kRunTogetherDigits},
};

// Pages where the images first shown differ from those mutool names there,
// with the cause: they are counted as not matching.
const std::map<std::pair<std::string, std::size_t>, std::string> kMutoolExcused = {
    {{"basic/qpdf_shared-font-xobject.pdf", 1}, kSharedResources},
    {{"basic/qpdf_shared-font-xobject.pdf", 2}, kSharedResources},
    {{"basic/qpdf_shared-font-xobject.pdf", 3}, kSharedResources},
    {{"basic/qpdf_shared-font-xobject.pdf", 4}, kSharedResources},
    {{"graphics/pdfjs_bigboundingbox.pdf", 1},
     "the resources also name image 9 as an XObject, which the content never draws (it is image 8's soft mask): mutool "
     "lists it"},
    {{"graphics/pdfjs_blendmode.pdf", 1},
     "the resources also name images 23 and 25 as XObjects, which the content never draws (they are the soft masks of "
     "24 and 26): mutool lists them"},
    {{"large/opf_govdocs-027613.pdf", 7}, kRunTogetherDigits},
    {{"large/opf_govdocs-027613.pdf", 25}, kRunTogetherDigits},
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
    for (const auto& p : dovel_testing::pdfimages_rows(run.out)) {
        if (p.type == "smask" || p.type == "mask") continue;
        if (p.object == "[inline]" || p.object == "0") {
            ++inline_images;
            continue;
        }
        Row r;
        r.width = p.width;
        r.height = p.height;
        r.xppi = p.xppi;
        r.yppi = p.yppi;
        out[p.page].push_back(r);
    }
    return out;
}

// mutool info -I: the image objects it names per 1-based page, each object
// once in the file. Nothing when the peer fails.
std::optional<std::map<std::size_t, std::set<std::uint32_t>>> mutool_images(const std::string& file) {
    auto run = dovel_testing::peer_run({"mutool", "info", "-I", file}, kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::map<std::size_t, std::set<std::uint32_t>> out;
    std::istringstream in(run.out);
    std::string line;
    bool images = false;
    while (std::getline(in, line)) {
        if (line.starts_with("Images (")) {
            images = true;
            continue;
        }
        if (!images) continue;
        if (line.empty() || line[0] != '\t') break;
        // "\t<page>\t(<page object> R):\t[ filter ] size ... (<image object> <generation> R)"
        const auto open = line.rfind('(');
        std::size_t page = 0;
        std::uint32_t num = 0;
        if (open == std::string::npos || std::sscanf(line.c_str(), "\t%zu", &page) != 1 ||
            std::sscanf(line.c_str() + open, "(%u", &num) != 1)
            continue;
        out[page].insert(num);
    }
    return out;
}

std::string numbers(const std::set<std::uint32_t>& s) {
    std::string out;
    for (auto n : s) out += fmt::format("{}{}", out.empty() ? "" : " ", n);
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

TEST(ImageListingCorpus, EveryPageMatchesPdfimagesAndMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed; skipping";
    std::size_t files = 0, pages = 0, matched = 0, inline_images = 0, listed = 0, form_entries = 0, in_forms = 0;
    std::vector<std::string> problems;
    std::set<std::string> excused_seen;
    const bool with_mutool = dovel_testing::have_tool("mutool");
    std::size_t mutool_files = 0, mutool_pages = 0, mutool_matched = 0;
    std::vector<std::string> mutool_problems;
    std::set<std::string> mutool_excused_seen;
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
            std::optional<std::map<std::size_t, std::set<std::uint32_t>>> named;
            if (with_mutool) {
                named = mutool_images(path.string());
                if (named)
                    ++mutool_files;
                else
                    mutool_problems.push_back(name + ": mutool failed");
            }
            std::set<std::uint32_t> seen;  // image objects shown on earlier pages
            const std::size_t count = dovel_model::pages(*doc).size();
            for (std::size_t k = 0; k < count; ++k) {
                ++pages;
                auto shown = reading_images(*doc, k);
                auto top = page_images(*doc, k);
                if (named) {
                    ++mutool_pages;
                    std::set<std::uint32_t> first;
                    if (shown)
                        for (const auto& i : *shown)
                            if (i.reference && !i.form && !seen.contains(i.reference->num)) first.insert(i.reference->num);
                    seen.insert(first.begin(), first.end());
                    const auto& theirs = (*named)[k + 1];
                    std::set<std::uint32_t> ours_only, theirs_only;
                    std::ranges::set_difference(first, theirs, std::inserter(ours_only, ours_only.end()));
                    std::ranges::set_difference(theirs, first, std::inserter(theirs_only, theirs_only.end()));
                    if (!shown) {
                        if (!kMutoolExcused.contains({name, k + 1}))
                            mutool_problems.push_back(
                                fmt::format("{} page {}: {}", name, k + 1, shown.error().message()));
                        else
                            mutool_excused_seen.insert(fmt::format("{} {}", name, k + 1));
                    } else if (ours_only.empty() && theirs_only.empty()) {
                        ++mutool_matched;
                    } else if (kMutoolExcused.contains({name, k + 1})) {
                        mutool_excused_seen.insert(fmt::format("{} {}", name, k + 1));
                    } else {
                        mutool_problems.push_back(fmt::format("{} page {}: first shown here [{}] mutool lacks, mutool "
                                                              "names [{}] not first shown here",
                                                              name, k + 1, numbers(ours_only), numbers(theirs_only)));
                    }
                }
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

    if (!with_mutool) GTEST_SKIP() << "mutool not installed; skipping its comparison";
    EXPECT_EQ(mutool_excused_seen.size(), kMutoolExcused.size()) << "an excused page now matches mutool or is missing";
    EXPECT_TRUE(mutool_problems.empty()) << "pages that differ from mutool beyond the excused ones";
    const double mutool_share =
        mutool_pages ? static_cast<double>(mutool_matched) / static_cast<double>(mutool_pages) : 1.0;
    std::string mutool_listing;
    for (const auto& p : mutool_problems) mutool_listing += "  " + p + "\n";
    std::printf("against mutool info -I: %zu files, %zu pages, %zu match (%.2f%%); %zu pages excused\n%s", mutool_files,
                mutool_pages, mutool_matched, 100.0 * mutool_share, mutool_excused_seen.size(), mutool_listing.c_str());
    EXPECT_GE(mutool_share, kFigure) << mutool_listing;
}

}  // namespace
}  // namespace dovel_edit::images::listing_corpus
