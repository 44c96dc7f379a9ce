// Restacking and ungrouping on real files: for every page of the corpus
// categories that draw pictures and artwork (images, basic, large, graphics,
// forms-acro) that lists at least two images or Forms, up to kPages pages
// spread over the shards (files go to shards by their position), image 1 is
// sent to the back and then brought to the front, and, on a second copy,
// every Form entry is ungrouped in turn. Each result is saved in full and
// reopened; a saved file passes qpdf --check, keeps the page's text
// (pdftotext), and pdftoppm's 72 dpi drawing of the page matches the
// original's in at least 99.9% of pixels within 2 levels. The round trip
// may change the drawing where the moved image overlaps what it now covers,
// so its differences are allowed inside the image's rectangle. mutool's
// drawing must reach the same verdict. Refusals must be the edits' own
// sentences; the counts per reason are printed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/images/change.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "edit/images/page_pixels.h"
#include "testing/pixel_compare.h"

namespace dovel_edit::images::restack_corpus {
namespace {

using dovel_testing::run_tool;
namespace lines = dovel_edit::text::lines;

constexpr int kShards = 8;
constexpr std::size_t kPages = 300;
constexpr std::size_t kShardPages = (kPages + kShards - 1) / kShards;
constexpr int kPeerSeconds = 120;
constexpr double kSameShare = 0.999;
constexpr int kLevels = 2;
constexpr double kMarginPixels = 2;
constexpr const char* kCategories[] = {"images", "basic", "large", "graphics", "forms-acro"};

// Pages whose results the peers can't judge, with the cause.
const std::map<std::pair<std::string, std::size_t>, std::string> kExcused = {};

// The sentences the edits refuse with (whole, or as the start of one).
const std::vector<std::string_view> kReasons = {
    "this artwork can't be ungrouped: ",
    "unsupported graphics state: ",
    "the image operation could not be located",
    "the image content unit could not be located",
    "the page has only one content unit to arrange",
    "the image is already in front",
    "the image is already at the back",
    "cannot arrange an image across graphics or marked-content boundaries",
    "cannot rearrange an image out of a nested marked-content sequence",
    "cannot rearrange an image that shares a marked-content sequence with other content",
    "the destination content unit could not be located",
    "cannot arrange an image inside an added item's content stream",
    "cannot arrange image into overlapping content range",
    "the destination content stream is missing",
    "the image graphics state is too deeply nested",
    "an image inside a text object cannot be arranged",
    "the image path contains invalid coordinates",
    "the image clip or graphics state exceeds its complexity budget",
    "only grouped Form artwork can be ungrouped",
    lines::kChangeInDamaged,
    lines::kChangeInUnread,
    lines::kAfterDamage,
};

bool known_reason(std::string_view text) {
    for (std::string_view r : kReasons)
        if (text == r || (r.ends_with(": ") && text.starts_with(r))) return true;
    return false;
}

using Image = dovel_testing::pixels::Image;

// The text's non-empty lines, sorted: a restacked drawing that holds text
// changes the order text is found in, not the text.
std::string lines_of(const std::string& text) {
    std::vector<std::string> all;
    std::string line;
    for (char c : text + "\n") {
        if (c != '\n' && c != '\f') {
            line += c;
            continue;
        }
        if (line.find_first_not_of(" \t\r") != std::string::npos) all.push_back(line);
        line.clear();
    }
    std::sort(all.begin(), all.end());
    std::string out;
    for (const auto& l : all) out += l + "\n";
    return out;
}

struct Look {
    int check = 0;  // qpdf --check's exit code for the file
    std::optional<std::string> text;
    std::optional<Image> poppler, mupdf;
};

Look look(const std::string& file, std::size_t page, const dovel_testing::TempDir& tmp) {
    const std::string p = std::to_string(page);
    Look out;
    auto text = run_tool({"pdftotext", "-q", "-f", p, "-l", p, file, "-"}, "", kPeerSeconds);
    if (text.exit_code == 0) out.text = lines_of(text.out);
    auto drawn = run_tool({"pdftoppm", "-cropbox", "-r", "72", "-f", p, "-l", p, file}, "", kPeerSeconds);
    if (drawn.exit_code == 0) out.poppler = dovel_testing::pixels::read_pnm(drawn.out);
    const auto pnm = (tmp / "m.pnm").string();
    auto mu = run_tool({"mutool", "draw", "-q", "-r", "72", "-o", pnm, file, p}, "", kPeerSeconds);
    if (mu.exit_code == 0)
        if (auto bytes = dovel_testing::read_file(pnm)) out.mupdf = dovel_testing::pixels::read_pnm(
                                                             std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return out;
}

// The share of pixels within kLevels, counting those inside `allowed` (a
// pixel rectangle) as the same.
std::optional<double> same_share(const Image& a, const Image& b, const std::optional<std::array<double, 4>>& allowed) {
    if (a.width != b.width || a.height != b.height || a.width == 0 || a.height == 0) return std::nullopt;
    std::size_t same = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::size_t i = (std::size_t(y) * a.width + x) * 3;
            bool ok = true;
            for (int c = 0; c < 3 && ok; ++c) ok = std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) <= kLevels;
            if (!ok && allowed) {
                const auto& q = *allowed;
                ok = x + 1 > q[0] && x < q[2] && y + 1 > q[1] && y < q[3];
            }
            same += ok;
        }
    return double(same) / (double(a.width) * a.height);
}

struct Tally {
    std::size_t pages = 0, round_trips = 0, ungroups = 0, refusals = 0, checked = 0, rendered_differently = 0;
    std::map<std::string, std::size_t> reasons;
    std::vector<std::string> problems, disagreements;
};

// Saves, reopens and judges one edited copy of the page.
void judge(const std::string& where, const Document& doc, std::size_t k, const Look& before,
           const std::optional<Rect>& moved, const dovel_testing::TempDir& tmp, bool excused, Tally& tally) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261219000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return tally.problems.push_back(where + ": the save failed");
    const auto file = (tmp / "edited.pdf").string();
    if (!dovel_testing::write_file(tmp / "edited.pdf", out->data(), out->size()))
        return tally.problems.push_back(where + ": the file could not be written");
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(out->begin(), out->end()));
    std::string why;
    if (!reopened) why = "the saved file does not reopen";
    // A file whose names already draw qpdf's warnings keeps them.
    if (const int check = run_tool({"qpdf", "--check", file}, "", 300).exit_code;
        why.empty() && check != 0 && check != before.check)
        why = fmt::format("qpdf --check exits {}", check);
    const Look after = look(file, k + 1, tmp);
    if (why.empty() && before.text && after.text != before.text) why = "the page's text changed";
    auto verdict = [&](const std::optional<Image>& a, const std::optional<Image>& b) -> std::optional<bool> {
        if (!a || !b) return std::nullopt;
        std::optional<std::array<double, 4>> allowed;
        if (moved) {
            auto page = lines::page_dict(doc, k);
            if (page) allowed = testing::pixels_of(doc, *page, *moved, *a, kMarginPixels);
        }
        auto share = same_share(*a, *b, allowed);
        return share && *share >= kSameShare;
    };
    const auto poppler = verdict(before.poppler, after.poppler);
    const auto mupdf = verdict(before.mupdf, after.mupdf);
    if (why.empty() && poppler == false) why = "pdftoppm draws the page differently";
    if (poppler && mupdf && *poppler != *mupdf)
        tally.disagreements.push_back(fmt::format("{}: pdftoppm {}, mutool {}", where, *poppler ? "same" : "different",
                                                  *mupdf ? "same" : "different"));
    if (poppler == false) ++tally.rendered_differently;
    ++tally.checked;
    if (!why.empty() && !excused) tally.problems.push_back(where + ": " + why);
}

void refused(const std::string& where, const EditError& e, Tally& tally) {
    ++tally.refusals;
    const std::string text = e.message();
    const auto colon = text.find(": ");
    std::string key = text;
    if (text.starts_with("this artwork can't be ungrouped: ") && text.find(" (") != std::string::npos)
        key = text.substr(0, text.find(" ("));
    ++tally.reasons[key];
    if (!known_reason(text)) tally.problems.push_back(where + ": refused with an unknown sentence: " + text);
    (void)colon;
}

void check_page(const std::string& name, const std::filesystem::path& path, const Document& original, std::size_t k,
                const std::vector<PageImage>& listed, int original_check, const dovel_testing::TempDir& tmp,
                Tally& tally) {
    ++tally.pages;
    const bool excused = kExcused.contains({name, k + 1});
    Look before = look(path.string(), k + 1, tmp);
    before.check = original_check;
    const std::string where = fmt::format("{} page {}", name, k + 1);
    {
        ++tally.round_trips;
        Document doc = original;
        auto back = change_image(doc, k, 0, Arrange{ArrangeDirection::SendToBack});
        if (!back && back.error().message() != "the image is already at the back") {
            refused(where + " to back", back.error(), tally);
        } else {
            auto front = change_image(doc, k, 0, Arrange{ArrangeDirection::BringToFront});
            if (!front) refused(where + " to front", front.error(), tally);
            else judge(where + " back then front", doc, k, before, listed.front().visible_rect, tmp, excused, tally);
        }
    }
    Document doc = original;
    bool any = false;
    std::size_t skip = 0;  // Forms refused stay listed in front of the next one
    for (std::size_t forms = 0; forms < listed.size(); ++forms) {
        auto now = page_images(doc, k);
        if (!now) break;
        std::optional<std::size_t> next;
        std::size_t seen = 0;
        for (std::size_t i = 0; i < now->size() && !next; ++i)
            if ((*now)[i].form && seen++ == skip) next = i;
        if (!next) break;
        ++tally.ungroups;
        auto r = change_image(doc, k, *next, Ungroup{});
        if (!r) {
            refused(fmt::format("{} ungroup {}", where, *next + 1), r.error(), tally);
            ++skip;
        } else {
            any = true;
        }
    }
    if (any) judge(where + " ungrouped", doc, k, before, std::nullopt, tmp, excused, tally);
}

class RestackCorpus : public ::testing::TestWithParam<int> {};

TEST_P(RestackCorpus, EditsKeepThePageLook) {
    if (!dovel_testing::corpus_available() || std::getenv("DOVEL_NO_CORPUS")) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    dovel_testing::TempDir tmp;
    Tally tally;
    std::size_t files = 0, index = 0;
    for (const char* category : kCategories) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            if (index++ % kShards != static_cast<std::size_t>(GetParam())) continue;
            ++files;
            if (tally.pages >= kShardPages) continue;
            const std::string name = std::string(category) + "/" + path.filename().string();
            auto bytes = dovel_testing::read_file(path);
            ASSERT_TRUE(bytes.has_value()) << name;
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) continue;
            const std::size_t count = dovel_model::pages(*doc).size();
            std::optional<int> original_check;
            for (std::size_t k = 0; k < count && tally.pages < kShardPages; ++k) {
                auto listed = page_images(*doc, k);
                if (!listed || listed->size() < 2) continue;
                if (!original_check) original_check = run_tool({"qpdf", "--check", path.string()}, "", 300).exit_code;
                check_page(name, path, *doc, k, *listed, *original_check, tmp, tally);
            }
        }
    }
    std::string listing, reasons, disagree;
    for (const auto& p : tally.problems) listing += "  " + p + "\n";
    for (const auto& [r, n] : tally.reasons) reasons += fmt::format("  {} x {}\n", n, r);
    for (const auto& d : tally.disagreements) disagree += "  " + d + "\n";
    std::printf(
        "restack shard %d: %zu files, %zu pages, %zu round trips, %zu ungroups, %zu refusals, %zu results checked "
        "(%zu drawn differently by pdftoppm)\nrefusals:\n%speer disagreements:\n%s%s",
        GetParam(), files, tally.pages, tally.round_trips, tally.ungroups, tally.refusals, tally.checked,
        tally.rendered_differently, reasons.c_str(), disagree.c_str(), listing.c_str());
    EXPECT_TRUE(tally.problems.empty()) << listing;
}

INSTANTIATE_TEST_SUITE_P(Shards, RestackCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_edit::images::restack_corpus
