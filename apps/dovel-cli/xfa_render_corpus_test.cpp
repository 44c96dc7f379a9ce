// `dovel-cli render` of dynamic XFA forms: page 1 of every form of the
// corpus's forms-xfa files that opens laid out, and of a generated form, is
// drawn with ink, at the size pdftoppm draws the saved laid-out file at
// 96 dpi, and differs from pdftoppm's drawing in at most 2% of its pixels
// (the pixel measure of testing/pixel_compare.h). Every corpus file with an
// XFA shape is "dynamic" or "static" for `dovel-cli info` as the shape says.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/xfa_form.h"
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "xfa/corpus_testing.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/pdf/strip.h"

namespace {

namespace xfa_render_corpus {

namespace px = dovel_testing::pixels;
using dovel_cos::document::Document;

constexpr double kMostDiffering = 0.02;
// Forms whose first page is blank, with the cause.
const std::map<std::string, std::string> kBlank = {};
// Forms whose page 1 differs from pdftoppm's in more pixels, with the cause.
const std::map<std::string, std::string> kDense = {
    {"pdfjs_xfa_filled_imm1344e.pdf",
     "a page packed with 6 to 8 point text and half-point rules (about 3.6% of its pixels differ in their "
     "anti-aliasing; the two drawings agree in every text, rule and box when looked at)"},
};

// Any pixel short of white.
bool has_ink(const px::Image& img) {
    return std::any_of(img.rgb.begin(), img.rgb.end(), [](std::uint8_t v) { return v < 250; });
}

TEST(XfaRenderCorpus, LaidOutPagesDrawAsPdftoppmDrawsThem) {
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed; skipping";
    const std::string generated = dovel_xfa::form_testing::dynamic_form_pdf({.rows = 30});
    auto inputs = dovel_xfa::form_testing::corpus_forms_and(generated);
    dovel_testing::TempDir dir;
    std::vector<std::string> compared;
    double worst = 0;
    for (auto& [name, bytes] : inputs) {
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        auto opened = Document::open(shared);
        if (!opened || !dovel_xfa::is_dynamic(*opened)) continue;
        Document doc = opened->clone();
        // A form whose layout fails opens unchanged: its pages are the file's.
        if (!dovel_xfa::render_into(doc)) continue;
        // Opening draws the laid-out widgets again: so does the file drawn here.
        ASSERT_TRUE(dovel_engine::xfa_form::xfa_redraw(doc)) << name;
        const auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved) << name;
        const auto original = dir / ("in-" + name), laid_out = dir / ("out-" + name), drawn = dir / (name + ".pam");
        ASSERT_TRUE(dovel_testing::write_file(original, shared->data(), shared->size()));
        ASSERT_TRUE(dovel_testing::write_file(laid_out, saved->data(), saved->size()));
        const auto ours = dovel_testing::run_tool(
            {DOVEL_CLI_PATH, "render", original.string(), "--page", "1", "--dpi", "96", "--out", drawn.string()}, "",
            120);
        ASSERT_EQ(ours.exit_code, 0) << name << ": " << ours.err;
        const auto pam = dovel_testing::read_file(drawn);
        ASSERT_TRUE(pam) << name;
        const auto me = px::read_pnm(std::string_view(reinterpret_cast<const char*>(pam->data()), pam->size()));
        const auto peer = dovel_testing::run_tool({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", laid_out.string()},
                                                  "", 120);
        ASSERT_EQ(peer.exit_code, 0) << name << ": " << peer.err;
        const auto ref = px::read_pnm(peer.out);
        ASSERT_TRUE(me && ref) << name;
        EXPECT_EQ(has_ink(*me), !kBlank.contains(name)) << name;
        EXPECT_EQ(me->width, ref->width) << name;
        EXPECT_EQ(me->height, ref->height) << name;
        const auto c = px::compare(*me, *ref);
        if (!kDense.contains(name)) EXPECT_LE(c.differing, kMostDiffering) << name;
        worst = std::max(worst, c.differing);
        compared.push_back(fmt::format("{} {:.2f}%", name, 100 * c.differing));
    }
    std::cout << fmt::format("page 1 of {} laid-out forms against pdftoppm: {}; worst {:.2f}%\n", compared.size(),
                             fmt::join(compared, ", "), 100 * worst);
    EXPECT_GE(compared.size(), dovel_testing::corpus_available() ? 6u : 1u);
}


TEST(XfaRenderCorpus, InfoSplitsXfaFormsAsTheirShapeSays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Files on which the two differ, with the cause.
    const std::map<std::string, std::string> excused = {};
    std::size_t with_xfa = 0, agreed = 0;
    for (const auto& [rel, path, password, doc] : dovel_xfa::corpus_testing::xfa_documents()) {
        const auto shape = dovel_xfa::pdf::strip::xfa_shape(doc);
        ++with_xfa;
        std::vector<std::string> argv{DOVEL_CLI_PATH, "info", path.string()};
        if (password) argv.insert(argv.end(), {"--password", *password});
        const auto run = dovel_testing::run_tool(argv, "", 120);
        const auto j = nlohmann::json::parse(run.out, nullptr, false);
        const std::string theirs = !j.is_discarded() && j["xfa"].is_string() ? j["xfa"].get<std::string>() : "none";
        const bool dynamic = !shape->laid_out && (shape->needs_rendering || !shape->has_fields);
        if (theirs == (dynamic ? "dynamic" : "static"))
            ++agreed;
        else if (!excused.contains(rel))
            ADD_FAILURE() << rel << ": info says " << theirs << ", the shape " << (dynamic ? "dynamic" : "static");
    }
    std::cout << fmt::format("XFA shapes: {} files, {} agree with info\n", with_xfa, agreed);
    EXPECT_GE(with_xfa, 13u);
    EXPECT_EQ(agreed + excused.size(), with_xfa);
}

}  // namespace xfa_render_corpus

}  // namespace
