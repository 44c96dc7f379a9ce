// Editor backgrounds on real pages: on every page of the text category (44
// pages) `page_render` with
// "hide_text_block": 1 at 72 dpi is compared with the same page saved after
// its first paragraph was emptied through `text_edit`: against our own
// drawing of that saved page within 8 levels on 99 % of the pixels, and
// against `pdftoppm -r 72` of it by the project's pixel measure (pages that
// our renderer already draws apart from poppler's are listed with their
// cause and must differ no more than that).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/signature_image.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace dovel_automation {
namespace text_preview_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;
namespace px = dovel_testing::pixels;

// Upper limits on the run: `kPages` on the pages tried over all files, counting those later left
// out, and `kPagesPerFile` on each file.
constexpr std::size_t kPages = 1000, kPagesPerFile = 1000;

// Draws one page, numbered from 1, with pdftoppm. `-singlefile` keeps the page number out of the
// output name, so the picture is always `p.ppm` in `dir`. The next call overwrites it, which is
// why it is read back at once.
std::optional<px::Image> poppler(const fs::path& pdf, int page, const fs::path& dir) {
    const auto stem = (dir / "p").string();
    const auto n = std::to_string(page);
    const auto run = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-f", n, "-l", n, "-singlefile", pdf.string(), stem});
    if (run.exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(stem + ".ppm");
    if (!bytes) return std::nullopt;
    return px::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Draws one page, numbered from 0, with our own renderer. The request names just the page, so the
// default scale has to give the size of the 72 dpi preview: `near_share` returns 0 for pictures of
// different sizes.
std::optional<px::Image> ours(const dovel_render::raster::Bytes& bytes, std::uint64_t page) {
    dovel_render::raster::PageRenderer renderer(bytes, {});
    dovel_render::raster::RenderRequest request;
    request.page = page;
    auto drawn = renderer.render(request);
    if (drawn.error) return std::nullopt;
    px::Image out{drawn.width, drawn.height, {}};
    const auto p = drawn.pixels.bytes();
    // Lays the pixel over white. The sum is right for colours already multiplied by their alpha: a
    // clear pixel (0, alpha 0) becomes 255, and black at alpha 128 becomes 127.
    for (std::size_t i = 0; i + 3 < p.size(); i += 4)
        for (int c = 0; c < 3; ++c) out.rgb.push_back(static_cast<std::uint8_t>(p[i + c] + (255 - p[i + 3])));
    return out;
}

// Decodes the preview's PNG to RGB. Alpha is dropped here, not laid over white as in `ours`, so
// the comparison counts on an opaque preview.
std::optional<px::Image> from_png(const Image& image) {
    auto decoded = dovel_engine::signature_image::SignatureImage::from_bytes(*image.png);
    if (!decoded) return std::nullopt;
    px::Image out{decoded->width, decoded->height, {}};
    for (std::size_t i = 0; i < decoded->rgba->size(); i += 4)
        out.rgb.insert(out.rgb.end(), &(*decoded->rgba)[i], &(*decoded->rgba)[i] + 3);
    return out;
}

// Share of pixels within 8 levels in every channel (sizes must match).
double near_share(const px::Image& a, const px::Image& b) {
    // Pictures of different sizes score 0, which the test reports as a failing page. The check for
    // no pixels also keeps the division at the end from dividing by zero.
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
    std::size_t near = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        bool ok = true;
        // One channel is enough to rule a pixel out: (100, 100, 100) against (108, 100, 91) fails,
        // because the last channel is 9 apart.
        for (int c = 0; c < 3; ++c) ok &= std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) <= 8;
        near += ok;
    }
    return double(near) / double(a.rgb.size() / 3);
}

// Pages the editor refuses on purpose, each with its cause: their first
// paragraph holds glyphs its font gives no characters for, which setting it
// again would drop.
const std::map<std::string, std::string> kRefusedOnPurpose = {
    {"pdfminer_issue_566_test_1.pdf page 1", "its first paragraph holds glyphs its font maps to no characters"},
    {"pysample_multicolumn.pdf page 3",
     "its first paragraph holds glyphs its Computer Modern fonts (built-in encoding, no ToUnicode) map to no "
     "characters"},
};

// Each page is previewed with its first block hidden, then edited, saved and drawn twice from the
// saved bytes. Pages that cannot be previewed or edited go to `left_out`, and pages that were
// drawn but differ go to `failing`, so that one run reports them all.
TEST(TextPreviewCorpus, HiddenParagraphsMatchThePageSavedWithoutThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
    const dovel_testing::TempDir dir;
    std::size_t compared = 0, passed = 0, tried = 0;
    double worst = 1;
    std::map<std::string, std::string> failing, left_out;
    for (const auto& file : dovel_testing::corpus_pdfs("text")) {
        if (tried >= kPages) break;
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        // One document serves all pages of a file, so the edits add up: the file saved for page 3
        // has the first paragraphs of pages 1 and 2 emptied too. That does not disturb the
        // comparison, which draws just the page in hand.
        Automation a;
        auto id = a.session().open(file.filename().string(), file,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id || a.session().get(*id)->info().encrypted) {
            left_out.emplace(file.filename().string(), "encrypted or unreadable");
            continue;
        }
        const auto count = std::min<std::size_t>(a.session().get(*id)->info().pages.size(), kPagesPerFile);
        for (std::size_t p = 1; p <= count && tried < kPages; ++p) {
            ++tried;
            const int page = static_cast<int>(p);
            const std::string name = fmt::format("{} page {}", file.filename().string(), page);
            // The preview has to come before the edit, which changes the same open document:
            // afterwards the first paragraph is already emptied and there would be nothing left to
            // compare.
            auto preview = a.call("page_render", {{"doc", *id}, {"page", page}, {"dpi", 72}, {"hide_text_block", 1}});
            // If the preview failed, no edit is made and `edited` takes over its error.
            auto edited = preview ? a.call("text_edit", {{"doc", *id}, {"page", page}, {"paragraph", 1}, {"text", ""}})
                                  : preview;
            if (!preview || !edited) {
                // A page without paragraphs, or one the editor refuses.
                left_out.emplace(name, preview ? edited.error().message() : preview.error().message());
                continue;
            }
            auto saved = a.session().save_bytes(*id);
            ASSERT_TRUE(saved) << name << ": " << saved.error().message();
            const auto out = dir / "saved.pdf";
            // pdftoppm needs a file, while our renderer takes the bytes from memory. Both draw the
            // same saved document.
            ASSERT_TRUE(dovel_testing::write_file(out, (*saved)->data(), (*saved)->size()));
            const auto theirs = poppler(out, page, dir.path());
            const auto mine = ours(saved->vector(), p - 1);
            const auto shown = from_png(std::get<Image>(preview->front()));
            if (!theirs || !mine || !shown) {
                failing.emplace(name, "a drawing could not be made");
                continue;
            }
            ++compared;
            const double share = near_share(*shown, *mine);
            worst = std::min(worst, share);
            const auto against = px::compare(*shown, *theirs);
            // How far our drawing of the saved page is from poppler's, with no hiding involved. It
            // shows which differences come from the renderer and not from the preview.
            const auto baseline = px::compare(*mine, *theirs);
            // Where our drawing of the saved page agrees with poppler's, the preview must agree as
            // well. Where it does not, the preview may differ by 0.001 more at most: a baseline of
            // 0.030 allows up to 0.031.
            const bool poppler_ok =
                against.agrees() || (!baseline.agrees() && against.differing <= baseline.differing + 0.001);
            if (share >= 0.99 && poppler_ok)
                ++passed;
            else
                failing.emplace(name, fmt::format("{:.4f} within 8 levels of the saved page; {:.4f} differing from "
                                                  "pdftoppm (our drawing of the saved page {:.4f})",
                                                  share, against.differing, baseline.differing));
        }
    }
    std::string list;
    for (const auto& [what, why] : failing) list += what + ": " + why + "\n";
    std::printf("editor backgrounds: %zu of %zu pages compared agree (worst share within 8 levels %.4f); %zu of %zu "
                "tried left out\n",
                passed, compared, worst, left_out.size(), tried);
    for (const auto& [what, why] : left_out) std::printf("  left out %s: %s\n", what.c_str(), why.c_str());
    // Keeps the test from passing on a corpus that has shrunk, since pages never tried cannot
    // fail.
    EXPECT_GE(tried, 44u);
    // A refusal counts as intended only if the page is listed and the message starts with the
    // expected words. A listed page refused for another reason does not help to reach the minimum
    // of 39.
    std::size_t on_purpose = 0;
    for (const auto& [what, why] : left_out)
        if (kRefusedOnPurpose.contains(what) && why.starts_with("the text holds glyphs its font gives no characters for"))
            ++on_purpose;
    EXPECT_GE(compared + on_purpose, 39u);
    EXPECT_TRUE(failing.empty()) << list;
}

}  // namespace text_preview_corpus_test
}  // namespace dovel_automation
