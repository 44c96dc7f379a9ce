// Every comment of the kinds drawn from lines, shapes, points, quads and
// icons in every unencrypted corpus file, redrawn and saved in full: qpdf
// checks the saved file, and each visible redrawn comment shows in its
// rectangle in pdftoppm (against the page with annotations hidden) and in
// mutool (against the saved page without its comments).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <set>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/render_compare.h"
#include "cos/full_save.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace appearance_corpus {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace fs = std::filesystem;
namespace tu = dovel_annot::test_util;

// Kinds outside this set, such as Stamp and FreeText, are passed over before anything is counted,
// so the printed totals speak of these kinds alone.
const std::set<std::string> kKinds = {"Line",   "Polygon",   "PolyLine",  "Square",   "Circle",
                                      "Ink",    "Highlight", "Underline", "StrikeOut", "Squiggly",
                                      "Caret",  "Redact",    "Text",      "FileAttachment"};

// Redrawn comments that show nothing in a renderer, with the cause.
const std::map<std::string, std::string> kExcused = {};

// One comment that was redrawn with success, noted while a file is edited and looked up again once
// the file is saved and rendered. `page` counts from 0, while the renderers and the messages count
// from 1.
struct Redrawn {
    std::size_t page = 0;
    ObjRef ref;
    std::string subtype;
    bool visible = true;
};

// The path below the corpus folder, so that messages and the keys of kExcused don't depend on
// where the corpus lies.
std::string corpus_name(const fs::path& p) { return fs::relative(p, dovel_testing::corpus_dir()).string(); }

// Whether the comment should leave pixels on its page. A false result leaves out the renderer
// comparison only: the comment is still redrawn, saved and covered by the qpdf check.
bool visible(const Document& doc, const Dict& d) {
    if (dovel_annot::modify::flags_of(doc, d) & (dovel_annot::modify::kHidden | dovel_annot::modify::kNoView))
        return false;
    const auto o = dovel_annot::appearance::part_opacity(d);
    // One part above 0 is enough: stroke 0 with fill 0.5 still counts as visible.
    if (!(o.stroke > 0 || o.fill > 0)) return false;
    // Shapes without a stroke or fill colour draw nothing.
    auto subtype = d.name("Subtype");
    using Kind = dovel_annot::appearance::ColourRead::Kind;
    // A Square with only IC counts, since its fill shows. A PolyLine needs C, because its IC alone
    // is not taken as something to see.
    if (subtype && (*subtype == "Square" || *subtype == "Circle" || *subtype == "Polygon" ||
                    *subtype == "PolyLine"))
        return dovel_annot::appearance::color(d, "C").kind == Kind::Rgb ||
               (*subtype != "PolyLine" && dovel_annot::appearance::color(d, "IC").kind == Kind::Rgb);
    return true;
}

// Whether every pixel of the box has the one colour of the comment (drawn in
// the page's colour, it can't show).
bool drawn_in_page_colour(const tu::Image& bare, const std::array<int, 4>& box, const Dict& d) {
    // Without a readable C there is no colour to compare with, so an empty comparison in the
    // caller stays a failure.
    const auto c = dovel_annot::appearance::color(d, "C");
    if (c.kind != dovel_annot::appearance::ColourRead::Kind::Rgb) return false;
    // Brings a colour component to the 0 to 255 scale of the image: 0.47 gives 119.85 and so 120.
    // The comparison below allows one step of difference for rounding in the renderer.
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    for (int y = std::max(0, box[1]); y <= std::min(bare.height - 1, box[3]); ++y)
        for (int x = std::max(0, box[0]); x <= std::min(bare.width - 1, box[2]); ++x) {
            // Rows follow one another with three bytes per pixel: in an image 100 wide, pixel (5,
            // 2) starts at (2 * 100 + 5) * 3 = 615.
            const std::size_t i = (static_cast<std::size_t>(y) * bare.width + x) * 3;
            for (int k = 0; k < 3; ++k)
                if (std::abs(bare.rgb[i + k] - byte(c.rgb[k])) > 1) return false;
        }
    return true;
}

TEST(AppearanceCorpus, RedrawnCommentsShowAndSave) {
    // A missing corpus or tool skips the test instead of failing it, as nothing could be compared.
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    std::size_t files = 0, comments = 0, redrawn = 0, checked = 0, shown = 0, saved_checked = 0;
    std::vector<std::string> refusals, failures;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        // Files that don't open or are encrypted are left out without a message.
        if (!opened || opened->trailer.contains("Encrypt")) continue;
        Document doc = std::move(*opened);
        auto pages = dovel_annot::lookup::page_refs(doc);
        if (!pages) continue;
        std::vector<Redrawn> done;
        // All comments of the file are redrawn in the same document first. It is then saved once,
        // so the one saved file carries every new appearance.
        for (std::size_t p = 0; p < pages->size(); ++p) {
            const auto items = dovel_annot::lookup::annots(doc, (*pages)[p]);
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto where = dovel_annot::lookup::annot_ref(doc, p, i);
                if (!where) continue;
                // Read before the redraw, so the visibility noted below is judged from the flags,
                // opacities and colours the comment came with.
                const Dict d = dovel_annot::lookup::annot_dict(doc, where->second);
                auto subtype = d.name("Subtype");
                if (!subtype || !kKinds.contains(std::string(*subtype))) continue;
                ++comments;
                auto r = dovel_annot::draw::set_appearance(doc, where->second);
                if (!r) {
                    // A refusal is reported at the end but doesn't fail the test: some comments
                    // can't be drawn from what they hold.
                    refusals.push_back(fmt::format("{} page {} #{} {}: {}", corpus_name(path), p + 1, i + 1,
                                                   *subtype, r.error().message()));
                    continue;
                }
                ++redrawn;
                done.push_back({p, where->second, std::string(*subtype), visible(doc, d)});
            }
        }
        if (done.empty()) continue;
        ++files;
        const auto name = corpus_name(path);
        auto out = dovel_cos::writer::write_full(doc, {});
        if (!out) {
            failures.push_back(fmt::format("{}: not saved: {}", name, out.error().message()));
            continue;
        }
        const auto saved = dir / "saved.pdf";
        ASSERT_TRUE(dovel_testing::write_file(saved, out->data(), out->size()));
        // The original is checked first. Only when qpdf accepts it with exit code 0 must the saved
        // file pass too, so damage already in a corpus file is not blamed on the redraw.
        if (dovel_testing::peer_run({"qpdf", "--check", path.string()}).exit_code == 0) {
            ++saved_checked;
            auto check = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
            if (check.exit_code != 0)
                failures.push_back(fmt::format("{}: qpdf --check {}: {}", name, check.exit_code,
                                               check.out.substr(0, 300)));
        }
        // A copy loses the Annots of every page and is saved the same way as the redrawn document.
        // It gives mutool a page without comments to compare with.
        Document bare = doc;
        for (const auto& page : *pages) (void)bare.update_dict(page, [](Dict& d) { d.remove("Annots"); });
        auto bare_out = dovel_cos::writer::write_full(bare, {});
        ASSERT_TRUE(bare_out) << name;
        const auto bare_path = dir / "bare.pdf";
        ASSERT_TRUE(dovel_testing::write_file(bare_path, bare_out->data(), bare_out->size()));
        const auto model_pages = dovel_model::pages(doc);
        // The pictures of each page, made once and shared by its comments: pdftoppm with and
        // without annotations, then mutool on the saved and on the bare file. The map lives for
        // one corpus file, because the next one writes to the same two paths.
        std::map<std::size_t, std::array<std::optional<tu::Image>, 4>> renders;
        for (const auto& c : done) {
            if (!c.visible || c.page >= model_pages.size()) continue;
            const auto& page = model_pages[c.page];
            const auto crop = page.crop(doc);
            const unsigned rotation = page.rotation(doc);
            // Read again after the redraw, which may have grown Rect.
            const Dict d = dovel_annot::lookup::annot_dict(doc, c.ref);
            auto rn = dovel_annot::appearance::nums(d, "Rect");
            if (!rn || rn->size() != 4) continue;
            // Rect may name any two opposite corners: [100 50 20 10] becomes 20, 10, 100, 50.
            const std::array<double, 4> rect{std::min((*rn)[0], (*rn)[2]), std::min((*rn)[1], (*rn)[3]),
                                             std::max((*rn)[0], (*rn)[2]), std::max((*rn)[1], (*rn)[3])};
            if (rect[2] < crop[0] || rect[0] > crop[2] || rect[3] < crop[1] || rect[1] > crop[3])
                continue;  // off the page: nothing to see
            auto& imgs = renders[c.page];
            // The first slot stands for all four, so a page is rendered only when a comment on it
            // needs looking at.
            if (!imgs[0]) {
                const int number = static_cast<int>(c.page) + 1;
                imgs[0] = tu::poppler_page(saved, number, true, dir.path());
                imgs[1] = tu::poppler_page(saved, number, false, dir.path());
                imgs[2] = tu::mupdf_page(saved, number, dir.path());
                imgs[3] = tu::mupdf_page(bare_path, number, dir.path());
            }
            ++checked;
            const std::string label = fmt::format("{} page {} {} {} R", name, c.page + 1, c.subtype, c.ref.num);
            if (kExcused.contains(label)) continue;
            // Each renderer gets a pixel box of its own, the one for pdftoppm worked out from the
            // dictionary as well.
            const auto box = tu::pixel_box(rect, crop, rotation);
            const auto pbox = tu::poppler_box(d, rect, crop, rotation);
            bool ok = true;
            if (!imgs[0] || !imgs[1] || !imgs[2] || !imgs[3]) {
                failures.push_back(label + ": a renderer failed");
                continue;
            }
            // No differing pixel means that nothing was drawn, unless the page already has the
            // comment's colour all over the box, as with a white mark on white paper.
            if (tu::differing(*imgs[0], *imgs[1], pbox) == 0 && !drawn_in_page_colour(*imgs[1], pbox, d)) {
                failures.push_back(label + ": nothing shows in pdftoppm");
                ok = false;
            }
            if (tu::differing(*imgs[2], *imgs[3], box) == 0 && !drawn_in_page_colour(*imgs[3], box, d)) {
                failures.push_back(label + ": nothing shows in mutool");
                ok = false;
            }
            shown += ok;
        }
    }
    std::cout << fmt::format(
        "redrawn {} of {} comments in {} files; {} visible on their page, {} shown in both "
        "renderers; {} saved files checked by qpdf\n",
        redrawn, comments, files, checked, shown, saved_checked);
    for (const auto& r : refusals) std::cout << "  refused: " << r << "\n";
    // Failures are gathered over the whole corpus and raised here, so one bad file doesn't hide
    // the others.
    for (const auto& f : failures) ADD_FAILURE() << f;
    // Keeps the test from passing when no comment at all was redrawn.
    EXPECT_GT(redrawn, 0u);
}

}  // namespace appearance_corpus
