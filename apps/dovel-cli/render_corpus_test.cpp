// Page drawings checked against pdftoppm and mutool on the corpus: pages 1
// to 3 of every file of a category that draw paths, text, images and
// stencil masks but no shading, pattern or soft mask (as the interpreter's
// recording device finds), drawn at 96 dpi by `dovel-cli render`,
// `pdftoppm -r 96 -cropbox` and `mutool draw -r 96 -c rgb`, compared by the
// pixel measure of testing/pixel_compare.h. Per category our share agreeing
// with pdftoppm must reach mutool's own share against pdftoppm on the same
// pages minus 2 points, and the pages agreeing with one peer or the other
// (or differing from both for a cause listed in kExcused) must reach the
// category's figure (either_peer_figure: 90%, 85% for images and pdfa).
// Every page differing from both is listed with its cause. The 20 pages of
// those categories holding the largest image area (by `pdfimages -list`)
// that the renderer draws at 300 dpi within its pixel limits are compared
// the same way at 300 dpi (85%). Every page of basic, text, graphics, pdf20
// and pdfa that draws a shading or a pattern is compared the same way at 96
// dpi, pooled (80% with one peer or the other). The last check draws every
// page of every file that opens at 36 dpi without a fault.
//
// Each check prints a table by page feature (what the recording device,
// the page's Annots and `pdfimages -list` find on the page) with our and
// mutool's shares agreeing with pdftoppm, and lists every page where mutool
// agrees and we do not.
//
// DOVEL_RENDER_EVERY_PAGE set prints every page's three comparisons.
//
// DOVEL_RENDER_CATEGORIES (space-separated) limits the checks to those
// categories (scripts/render-compare sets it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "lurra/interpret/interpret/annotation.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace render_corpus_test {

namespace fs = std::filesystem;
namespace px = dovel_testing::pixels;
using dovel_testing::ManifestRow;

constexpr std::uint64_t kPagesPerFile = 3;
constexpr double kBelowMutool = 0.02;
constexpr unsigned kWorkers = 2;
constexpr int kToolSeconds = 180;
const char* const kCategories[] = {"basic",  "text",        "fonts",  "graphics", "pdf20",
                                   "tagged", "annotations", "images", "pdfa"};
// The share agreeing with one peer or the other, per category.
double either_peer_figure(const std::string& category) {
    return category == "images" || category == "pdfa" ? 0.85 : 0.90;
}
// The image-heaviest pages drawn at 300 dpi.
constexpr std::size_t kHeavyPages = 20;
constexpr int kHeavyDpi = 300;

bool category_chosen(const std::string& category) {
    const char* env = std::getenv("DOVEL_RENDER_CATEGORIES");
    if (!env || !*env) return true;
    std::istringstream in(env);
    std::string c;
    while (in >> c)
        if (c == category) return true;
    return false;
}

// Pages whose drawings differ from both peers, with their cause ("file#page"):
// they count as agreeing with one peer or the other. The peers snap thin
// strokes to whole pixels (stroke adjustment); a stroke of one pixel here
// straddles two pixels at a pixel boundary.
const char* const kHairlines =
    "hairline strokes on pixel boundaries cover two pixels each, where both peers snap them to one";
const char* const kMagnifiedNearest =
    "small images magnified with hard pixel edges (nearest sampling below 512 pixels a side), which both peers smooth";
const char* const kMinifiedDetail =
    "fine detail of images reduced by area averaging to about a device pixel, on whole pixels: its edges average "
    "differently from both peers";
const char* const kInterpolatedMinified =
    "interpolated images reduced with the Catmull-Rom filter, sharper than both peers' smoothing";
const char* const kBitmapGlyphs =
    "bitmap Type 3 glyphs reduced by nearest sampling with hard edges (glyph images are not averaged), heavier "
    "than both peers' smoothed glyphs";
const char* const kCmykImages =
    "CMYK images: the three renderers' CMYK conversions differ (mutool by 10% from pdftoppm)";
const char* const kJbig2Refinement =
    "a JBIG2 refinement region with typical prediction: pdftoppm decodes noise into part of it and mutool paints "
    "it black (they differ by 90% from each other)";
const char* const kCmykShadings =
    "a function-based shading in DeviceCMYK: the three renderers' CMYK conversions differ (mutool by 5% and 16% "
    "from pdftoppm)";
// Pages mutool can't draw in reasonable time, with the cause: they are
// judged against pdftoppm alone.
const std::map<std::string, std::string> kMutoolTooSlow = {
    {"fonts/pdfjs_ContentStreamCycleType3insideType3.pdf#1",
     "mutool draw follows the Type 3 glyph that draws itself for over a minute of processor time and gigabytes"},
};
const std::map<std::string, std::string> kExcused = {
    {"basic/pdfbox_rot0.pdf#1", kHairlines},
    {"basic/pdfbox_rot90.pdf#1", kHairlines},
    {"basic/pdfbox_rot180.pdf#1", kHairlines},
    {"basic/pdfbox_rot270.pdf#1", kHairlines},
    {"graphics/pdfcpu_grid_example.pdf#1", kHairlines},
    {"graphics/pdfcpu_grid_example.pdf#2", kHairlines},
    {"graphics/pdfcpu_grid_example.pdf#3", kHairlines},
    {"graphics/pdfbox_tiger-as-form-xobject.pdf#1",
     "the whiskers are hairlines drawn at the 1-pixel minimum width, darker than the peers' thinner strokes"},
    {"annotations/pdfjs_freetext_no_appearance.pdf#1",
     "a free-text comment in Arabic without an appearance, drawn from the appearance made from its /DA in "
     "Helvetica: every character Helvetica cannot encode is drawn as \"?\" (the standard-font text rule); "
     "pdftoppm draws only the characters its font has (the full stops), mutool a middle dot for each of the others"},
    {"text/pdfminer_jo.pdf#1",
     "its only font, Ryumin-Light, is a CJK font not embedded and without a built-in face: its text is not drawn "
     "(the command line uses no installed fonts), the peers substitute one"},
    // Images. The peers smooth magnified images and average minified ones
    // with their own filters; here a small magnified image keeps hard pixel
    // edges, a minified one is area-averaged and placed on whole pixels.
    {"fonts/pdfjs_bug1245391_reduced.pdf#1", kBitmapGlyphs},
    {"fonts/pdfjs_issue14999_reduced.pdf#1", kBitmapGlyphs},
    {"fonts/pdfjs_issue5896.pdf#1", kBitmapGlyphs},
    {"fonts/pdfjs_issue918.pdf#1", kBitmapGlyphs},
    {"annotations/pdfcpu_text_annotations.pdf#1", kInterpolatedMinified},
    {"annotations/pypdf_SF424_page2.pdf#1", kMinifiedDetail},
    {"images/opf_veraPDFHiRes.pdf#1", kMinifiedDetail},
    {"images/pdfbox_JBIG2Image.pdf#1", kMinifiedDetail},
    {"images/qpdf_inline-images.pdf#1", kMinifiedDetail},
    {"images/qpdf_inline-images.pdf#2", kMinifiedDetail},
    {"images/qpdf_fax-decode-parms.pdf#3", kMagnifiedNearest},
    {"images/pdfbox_jpegrgb.pdf#1", kMagnifiedNearest},
    {"images/pdfjs_images_1bit_grayscale.pdf#1", kMagnifiedNearest},
    {"images/qpdf_png-filters.pdf#1", kMagnifiedNearest},
    {"images/qpdf_png-filters.pdf#2", kMagnifiedNearest},
    {"images/qpdf_png-filters.pdf#3", kMagnifiedNearest},
    {"images/pdfcpu_testImage.pdf#2", kInterpolatedMinified},
    {"images/pysample_cmyk-image.pdf#1",
     "an Indexed image over a CMYK base: the CMYK conversions of the three renderers differ (mutool by 27% from "
     "pdftoppm)"},
    {"images/qpdf_image-streams-small.pdf#1", kCmykImages},
    {"images/qpdf_image-streams-small.pdf#2", kCmykImages},
    {"images/qpdf_image-streams-small.pdf#3", kCmykImages},
    {"images/pdfjs_bitmap-refine-tpgron.pdf#1", kJbig2Refinement},
    {"images/pdfjs_bitmap-refine-template1-tpgron.pdf#1", kJbig2Refinement},
    {"images/pdfjs_bitmap-refine-customat-tpgron.pdf#1", kJbig2Refinement},
    {"images/qpdf_name-pound-images.pdf#1",
     "its three XObject names hold stray '#' bytes (a PDF 1.0 file): none resolves here, and each peer recovers "
     "other images (they differ by 8% from each other)"},
    // Shadings.
    {"graphics/pdfjs_function_based_shading_cmyk.pdf#1", kCmykShadings},
    {"graphics/pdfjs_function_based_shading_cmyk.pdf#2", kCmykShadings},
    {"graphics/pdfjs_postscript_type4_many_outputs.pdf#1",
     "a DeviceN shading of nine colorants over DeviceCMYK, a cyan ramp: the three renderers' CMYK conversions "
     "differ (mutool by 41% from pdftoppm; ours reaches full cyan's red channel early)"},
    {"graphics/pdfjs_radial_gradients.pdf#5",
     "the edges of the clipped gradient panels fall on half pixels: anti-aliased here, whole pixels in mutool "
     "(1.0% of pixels), and pdftoppm differs from mutool by 2.0%"},
    {"images/pdfjs_smask_alpha_oob.pdf#1",
     "an alpha soft mask through a transfer function mapping 1 to 0.5: mutool ignores the transfer function (the "
     "square at full strength), pdftoppm paints the whole page at half strength; this renderer draws the square at "
     "half strength and nothing outside it (mutool 99.9% from pdftoppm)"},
    {"fonts/pdfjs_endchar.pdf#1",
     "a page of 20 × 46 pixels holding one accented glyph: its anti-aliased edges are a fifth of the page, and the peers differ from each other by as much"},
};

// Whether a Type 3 font of the page's own fonts draws with a soft mask, a
// pattern or a shading, which the recording device does not see inside the
// glyphs.
bool type3_fonts_use_effects(const lurra_syntax::page::Resources& resources) {
    using lurra_syntax::object::Dict;
    using lurra_syntax::object::Name;
    for (const Name& key : resources.fonts().keys()) {
        const auto font = resources.get_font(key.view());
        const auto subtype = font ? font->get<Name>("Subtype") : std::nullopt;
        if (!subtype || !subtype->is("Type3")) continue;
        const auto res = font->get<Dict>("Resources");
        if (!res) continue;
        if (res->contains_key("Pattern") || res->contains_key("Shading")) return true;
        const auto states = res->get<Dict>("ExtGState");
        if (!states) continue;
        for (const Name& g : states->keys()) {
            const auto state = states->get<Dict>(g.view());
            if (!state || !state->contains_key("SMask")) continue;
            const auto none = state->get<Name>("SMask");
            if (!none || !none->is("None")) return true;
        }
    }
    return false;
}

// A page's content and annotations run to the recording device.
std::unique_ptr<lurra_interpret::device::RecordingDevice> recorded(const lurra_syntax::pdf::Pdf& doc,
                                                                   std::size_t index) {
    namespace li = lurra_interpret;
    const auto& page = doc.pages.get(index);
    auto dev = std::make_unique<li::device::RecordingDevice>(1'000'000);
    auto ctx = li::context::Context::new_page(li::types::Affine{page.initial_transform(true)},
                                              li::types::Rect{0, 0, 612, 792}, li::cache::InterpreterCache(), &doc.xref,
                                              li::interpret::InterpreterSettings());
    auto reader = page.content_reader();
    li::interpret::interpret_page_windows(reader, page.resources(), ctx, *dev);
    li::interpret::draw_annotations(page.dict(), page.resources(), page.rotation(), ctx, *dev, [] { return false; });
    return dev;
}

// Whether a page draws no pattern or shading paint and no soft mask, its
// annotations and Type 3 glyphs included.
bool without_shadings_or_soft_masks(const lurra_syntax::pdf::Pdf& doc, std::size_t index) {
    namespace li = lurra_interpret;
    const auto& page = doc.pages.get(index);
    const auto recording = recorded(doc, index);
    const auto& dev = *recording;
    if (dev.call_count() > dev.calls().size()) return false;  // not all seen
    if (type3_fonts_use_effects(page.resources())) return false;
    using Op = li::device::RecordedCall::Op;
    for (const auto& c : dev.calls()) {
        if ((c.op == Op::SetSoftMask || c.op == Op::PushGroup) && c.has_mask) return false;
        if ((c.op == Op::DrawPath || c.op == Op::DrawRect || c.op == Op::DrawGlyph) && c.paint.is_pattern()) return false;
    }
    return true;
}

// Whether a page draws a shading or a pattern (a pattern paint of a path,
// rectangle, glyph or stencil mask, or sh), as the recording device sees it.
bool draws_shading_or_pattern(const lurra_syntax::pdf::Pdf& doc, std::size_t index) {
    using Op = lurra_interpret::device::RecordedCall::Op;
    const auto recording = recorded(doc, index);
    for (const auto& c : recording->calls())
        if ((c.op == Op::DrawPath || c.op == Op::DrawRect || c.op == Op::DrawGlyph) && c.paint.is_pattern())
            return true;
    return false;
}

// What a page draws, for the table by feature: the recording device's
// calls (images, shading and tiling patterns, soft masks, Type 3 glyphs,
// DeviceCMYK or ICC-based paints and groups), the page's Annots, and
// `pdfimages -list` (JBIG2, CCITT and JPX images, CMYK and ICC images).
enum Feature : std::uint16_t {
    kImages = 1, kJbig2 = 2, kCcitt = 4, kJpx = 8, kShadings = 16, kTilings = 32, kSoftMasks = 64, kType3 = 128,
    kCmykIcc = 256, kAnnotations = 512,
};
constexpr std::pair<std::uint16_t, const char*> kFeatureNames[] = {
    {0, "plain"},          {kImages, "images"},       {kJbig2, "JBIG2"},     {kCcitt, "CCITT"},
    {kJpx, "JPX"},         {kShadings, "shadings"},   {kTilings, "tiling patterns"}, {kSoftMasks, "soft masks"},
    {kType3, "Type 3"},    {kCmykIcc, "CMYK/ICC"},    {kAnnotations, "annotations"},
};

// The features `pdfimages -list` finds on each page of a file (pages from 1).
std::map<std::uint64_t, std::uint16_t> image_features(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"pdfimages", "-list"};
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    const auto r = dovel_testing::run_tool(argv, "", 60);
    std::map<std::uint64_t, std::uint16_t> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::uint64_t page = 0, num = 0, w = 0, h = 0, comp = 0, bpc = 0;
        std::string type, color, enc;
        if (!(f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc)) continue;
        std::uint16_t& m = out[page];
        if (enc == "jbig2") m |= kJbig2;
        if (enc == "ccitt") m |= kCcitt;
        if (enc == "jpx") m |= kJpx;
        if (color == "cmyk" || color == "icc") m |= kCmykIcc;
    }
    return out;
}

// The features of a page as the recording device and its dictionary show
// them, with those `pdfimages` found on it.
std::uint16_t page_features(const lurra_syntax::pdf::Pdf& doc, std::size_t index,
                            const std::map<std::uint64_t, std::uint16_t>& images) {
    namespace li = lurra_interpret;
    using Op = li::device::RecordedCall::Op;
    std::uint16_t m = 0;
    if (const auto it = images.find(index + 1); it != images.end()) m |= it->second;
    const auto& page = doc.pages.get(index);
    if (const auto annots = page.dict().get<lurra_syntax::object::Array>("Annots"); annots && annots->size() > 0)
        m |= kAnnotations;
    if (li::x_object::blends_in_device_cmyk(page.dict())) m |= kCmykIcc;
    if (type3_fonts_use_effects(page.resources())) m |= kSoftMasks;
    const auto recording = recorded(doc, index);
    const auto cmyk_or_icc = [](const li::types::Paint& p) {
        const auto& space = p.color.space;
        if (!space) return p.color.components.size() == 4;
        const auto k = space->kind();
        return k == li::color::ColorSpaceKind::DeviceCMYK || k == li::color::ColorSpaceKind::ICCBased;
    };
    for (const auto& c : recording->calls()) {
        if (c.op == Op::DrawImage || c.op == Op::KnockoutImage) m |= kImages;
        if ((c.op == Op::SetSoftMask || c.op == Op::PushGroup) && c.has_mask) m |= kSoftMasks;
        if (c.op == Op::OfferCmykGroup) m |= kCmykIcc;
        if (c.op == Op::DrawGlyph && c.type3_glyph) m |= kType3;
        if (c.op != Op::DrawPath && c.op != Op::DrawRect && c.op != Op::DrawGlyph) continue;
        if (c.paint.is_pattern()) m |= c.paint.pattern->tiling() ? kTilings : kShadings;
        else if (cmyk_or_icc(c.paint)) m |= kCmykIcc;
    }
    return m;
}

struct Job {
    fs::path file;
    std::string name;
    std::optional<std::string> password;
    std::uint64_t page = 0;
    int dpi = 96;
    double width_pt = 0, height_pt = 0;  // the page's drawn size in points
    std::uint16_t features = 0;
};



struct Verdict {
    std::string name;
    std::uint64_t page = 0;
    std::optional<px::Comparison> ours, mutool;  // each against pdftoppm
    px::Comparison ours_mutool;
    std::string problem;  // a tool that failed
};

std::optional<px::Image> run_image(const std::vector<std::string>& argv, std::string& problem) {
    const auto r = dovel_testing::run_tool(argv, "", kToolSeconds);
    if (r.exit_code != 0) {
        problem = fmt::format("{} exited {}: {}", argv[0], r.exit_code, r.err.substr(0, 200));
        return std::nullopt;
    }
    auto img = px::read_pnm(r.out);
    if (!img) problem = fmt::format("{}: unreadable image", argv[0]);
    return img;
}

Verdict judge(const Job& job, const fs::path& scratch) {
    Verdict v{job.name, job.page, {}, {}, {}, {}};
    const std::string page = std::to_string(job.page + 1);
    const std::string dpi = std::to_string(job.dpi);
    const std::string out =
        (scratch / fmt::format("p{}.pam", std::hash<std::string>{}(job.name + page + "@" + dpi))).string();
    std::vector<std::string> ours{DOVEL_CLI_PATH, "render", job.file.string(), "--page", page, "--dpi", dpi, "--out", out};
    std::vector<std::string> poppler{"pdftoppm", "-r", dpi, "-cropbox", "-f", page, "-l", page};
    std::vector<std::string> mutool{"mutool", "draw", "-q", "-r", dpi, "-c", "rgb", "-F", "pnm", "-o", "-"};
    if (job.password) {
        ours.insert(ours.end(), {"--password", *job.password});
        poppler.insert(poppler.end(), {"-opw", *job.password, "-upw", *job.password});
        mutool.insert(mutool.end(), {"-p", *job.password});
    }
    poppler.push_back(job.file.string());
    mutool.insert(mutool.end(), {job.file.string(), page});
    const auto ref = run_image(poppler, v.problem);
    const bool mutool_too_slow = kMutoolTooSlow.contains(fmt::format("{}#{}", job.name, page));
    const auto mu = mutool_too_slow ? std::nullopt : run_image(mutool, v.problem);
    std::optional<px::Image> me;
    const auto r = dovel_testing::run_tool(ours, "", kToolSeconds);
    if (r.exit_code == 0) {
        if (auto bytes = dovel_testing::read_file(out))
            me = px::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        fs::remove(out);
    } else {
        v.problem = fmt::format("dovel-cli: {}", r.err.substr(0, 200));
    }
    if (ref && me) v.ours = px::compare(*me, *ref);
    if (ref && mu) v.mutool = px::compare(*mu, *ref);
    if (me && mu) v.ours_mutool = px::compare(*me, *mu);
    return v;
}

std::vector<Job> jobs_of(const std::string& category, std::size_t& files) {
    std::vector<Job> jobs;
    for (const ManifestRow& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || !row.get("path").ends_with(".pdf")) continue;
        ++files;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto doc = dovel_render::raster::parse(shared, password ? std::make_shared<const std::string>(*password) : nullptr);
        if (!doc) continue;
        const std::size_t count = std::min<std::size_t>((*doc)->pages.len(), kPagesPerFile);
        const auto images = image_features(row.path(), password);
        for (std::size_t p = 0; p < count; ++p)
            if (without_shadings_or_soft_masks(**doc, p)) {
                const auto [w, h] = (*doc)->pages.get(p).render_dimensions();
                jobs.push_back({row.path(), row.get("path"), password, p, 96, w, h, page_features(**doc, p, images)});
            }
    }
    return jobs;
}

// Per page feature, the pages having it (plain: none) and the shares of
// ours and mutool's agreeing with pdftoppm; then every page where mutool
// agrees with pdftoppm and we do not, with its features and its cause when
// one is listed.
void feature_table(const std::vector<Job>& jobs, const std::vector<Verdict>& verdicts) {
    std::string table = "  feature            pages   ours  mutool\n", behind;
    for (const auto& [bit, name] : kFeatureNames) {
        std::size_t pages = 0, ours = 0, mutool = 0;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (bit ? !(jobs[i].features & bit) : jobs[i].features != 0) continue;
            ++pages;
            ours += verdicts[i].ours && verdicts[i].ours->agrees();
            mutool += verdicts[i].mutool && verdicts[i].mutool->agrees();
        }
        if (pages == 0) continue;
        table += fmt::format("  {:<17} {:>6} {:>5.1f}% {:>5.1f}%\n", name, pages, 100.0 * ours / pages,
                             100.0 * mutool / pages);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& v = verdicts[i];
        if (!(v.mutool && v.mutool->agrees()) || (v.ours && v.ours->agrees())) continue;
        std::string features;
        for (const auto& [bit, name] : kFeatureNames)
            if (bit && (jobs[i].features & bit)) features += std::string(features.empty() ? "" : ", ") + name;
        const auto cause = kExcused.find(fmt::format("{}#{}", v.name, v.page + 1));
        behind += fmt::format("  {} page {} ({}): {:.2f}% differ from pdftoppm{}\n", v.name, v.page + 1,
                              features.empty() ? "plain" : features, v.ours ? 100 * v.ours->differing : 100.0,
                              cause != kExcused.end() ? std::string("; ") + cause->second : "");
    }
    std::cout << "by page feature (a page counts under each feature it has):\n" << table;
    if (!behind.empty()) std::cout << "pages where mutool agrees with pdftoppm and we do not:\n" << behind;
}

// Every job judged on kWorkers threads; the shares agreeing with pdftoppm
// (ours, mutool's) and with one peer or the other (excused pages counted),
// printed with every page differing from both, and checked against the bars.
// `barred` false only lists the pages and their figures.
void judge_all(const std::vector<Job>& jobs, const std::string& label, double either_figure, bool barred = true) {
    dovel_testing::TempDir scratch;
    std::vector<Verdict> verdicts(jobs.size());
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> workers;
        for (unsigned w = 0; w < kWorkers; ++w)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < jobs.size();) verdicts[i] = judge(jobs[i], scratch.path());
            });
    }
    std::size_t ours = 0, mutool = 0, either = 0;
    std::string listing;
    for (const auto& v : verdicts) {
        const bool ours_ok = v.ours && v.ours->agrees();
        const bool mutool_ok = v.ours_mutool.agrees();
        ours += ours_ok;
        mutool += v.mutool && v.mutool->agrees();
        if (std::getenv("DOVEL_RENDER_EVERY_PAGE"))
            std::cout << fmt::format("  {} page {}: {:.2f}% from pdftoppm, {:.2f}% from mutool, mutool {:.2f}%\n", v.name,
                                     v.page + 1, v.ours ? 100 * v.ours->differing : 100.0,
                                     100 * v.ours_mutool.differing, v.mutool ? 100 * v.mutool->differing : 100.0);
        if (ours_ok || mutool_ok) {
            ++either;
            continue;
        }
        const auto cause = kExcused.find(fmt::format("{}#{}", v.name, v.page + 1));
        if (cause != kExcused.end()) ++either;
        listing += fmt::format(
            "  {} page {}: {:.2f}% differ from pdftoppm, {:.2f}% from mutool (mutool {:.2f}% from pdftoppm){}{}: {}\n",
            v.name, v.page + 1, v.ours ? 100 * v.ours->differing : 100.0, 100 * v.ours_mutool.differing,
            v.mutool ? 100 * v.mutool->differing : 100.0, v.ours && !v.ours->sizes_agree ? " (sizes differ)" : "",
            v.problem.empty() ? "" : "; " + v.problem, cause != kExcused.end() ? cause->second : "no cause listed");
    }
    feature_table(jobs, verdicts);
    const double n = std::max<double>(1, jobs.size());
    const double our_share = ours / n, mutool_share = mutool / n, either_share = either / n;
    std::cout << fmt::format("{}: {} pages; agreeing with pdftoppm: ours {:.1f}%, mutool {:.1f}%; with one peer or "
                             "the other {:.1f}%\n",
                             label, jobs.size(), 100 * our_share, 100 * mutool_share, 100 * either_share);
    if (!listing.empty()) std::cout << "pages differing from both peers:\n" << listing;
    if (!barred) return;
    EXPECT_GE(our_share, mutool_share - kBelowMutool) << label;
    EXPECT_GE(either_share, either_figure) << label;
}

bool peers_installed() { return dovel_testing::have_tool("pdftoppm") && dovel_testing::have_tool("mutool"); }

class RenderCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderCorpus, PagesWithoutShadingsAgreeWithPeers) {
    const std::string category = GetParam();
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!category_chosen(category)) GTEST_SKIP() << "category not chosen in DOVEL_RENDER_CATEGORIES";
    if (!peers_installed()) GTEST_SKIP() << "pdftoppm or mutool not installed; skipping the drawing comparison";
    std::size_t files = 0;
    const auto jobs = jobs_of(category, files);
    judge_all(jobs, fmt::format("{} ({} files)", category, files), either_peer_figure(category));
}

// The image area of each page of a file, from `pdfimages -list` (page
// numbers from 1).
std::map<std::uint64_t, std::uint64_t> image_area(const Job& job) {
    std::vector<std::string> argv{"pdfimages", "-list"};
    if (job.password) argv.insert(argv.end(), {"-opw", *job.password, "-upw", *job.password});
    argv.push_back(job.file.string());
    const auto r = dovel_testing::run_tool(argv, "", kToolSeconds);
    std::map<std::uint64_t, std::uint64_t> area;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::uint64_t page = 0, num = 0, w = 0, h = 0;
        std::string type;
        if (f >> page >> num >> type >> w >> h) area[page] += w * h;
    }
    return area;
}

TEST(RenderCorpusImages, ImageHeaviestPagesAgreeWithPeersAt300Dpi) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!peers_installed() || !dovel_testing::have_tool("pdfimages"))
        GTEST_SKIP() << "pdftoppm, pdfimages or mutool not installed; skipping the drawing comparison";
    // Every page the category checks take, by its image area.
    std::vector<std::pair<std::uint64_t, Job>> heavy;
    std::map<std::string, std::map<std::uint64_t, std::uint64_t>> areas;
    for (const char* category : kCategories) {
        if (!category_chosen(category)) continue;
        std::size_t files = 0;
        for (Job& job : jobs_of(category, files)) {
            auto it = areas.find(job.name);
            if (it == areas.end()) it = areas.emplace(job.name, image_area(job)).first;
            const auto page = it->second.find(job.page + 1);
            if (page == it->second.end() || page->second == 0) continue;
            // Pages the renderer draws at 300 dpi within its pixel limits.
            const double w = job.width_pt * kHeavyDpi / 72, h = job.height_pt * kHeavyDpi / 72;
            if (w > dovel_render::raster::MAX_RASTER_SIDE || h > dovel_render::raster::MAX_RASTER_SIDE ||
                w * h > dovel_render::raster::MAX_RASTER_PIXELS)
                continue;
            job.dpi = kHeavyDpi;
            heavy.emplace_back(page->second, std::move(job));
        }
    }
    std::stable_sort(heavy.begin(), heavy.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (heavy.size() > kHeavyPages) heavy.resize(kHeavyPages);
    std::vector<Job> jobs;
    for (auto& [area, job] : heavy) jobs.push_back(std::move(job));
    judge_all(jobs, fmt::format("{} image-heaviest pages at {} dpi", jobs.size(), kHeavyDpi), 0.85);
}

INSTANTIATE_TEST_SUITE_P(Categories, RenderCorpus, ::testing::ValuesIn(kCategories),
                         [](const auto& info) { return std::string(info.param); });

// Every page of a category that draws a shading or a pattern.
std::vector<Job> shading_jobs_of(const std::string& category, std::size_t& files) {
    std::vector<Job> jobs;
    for (const ManifestRow& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || !row.get("path").ends_with(".pdf")) continue;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto doc = dovel_render::raster::parse(shared, password ? std::make_shared<const std::string>(*password) : nullptr);
        if (!doc) continue;
        bool counted = false;
        std::optional<std::map<std::uint64_t, std::uint16_t>> images;
        for (std::size_t p = 0; p < (*doc)->pages.len(); ++p)
            if (draws_shading_or_pattern(**doc, p)) {
                if (!std::exchange(counted, true)) ++files;
                if (!images) images = image_features(row.path(), password);
                const auto [w, h] = (*doc)->pages.get(p).render_dimensions();
                jobs.push_back({row.path(), row.get("path"), password, p, 96, w, h, page_features(**doc, p, *images)});
            }
    }
    return jobs;
}

const char* const kShadingCategories[] = {"graphics", "basic", "pdf20", "pdfa", "text"};
// The share of shading and pattern pages agreeing with one peer or the other.
constexpr double kShadingEitherFigure = 0.80;

// Every page of those categories drawing a shading or a pattern, pooled (a
// few dozen pages in all, most of them in graphics).
TEST(RenderCorpusShadings, PagesWithShadingsOrPatternsAgreeWithPeers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!peers_installed()) GTEST_SKIP() << "pdftoppm or mutool not installed; skipping the drawing comparison";
    std::vector<Job> jobs;
    std::size_t files = 0;
    for (const char* category : kShadingCategories)
        if (category_chosen(category))
            for (Job& job : shading_jobs_of(category, files)) jobs.push_back(std::move(job));
    judge_all(jobs, fmt::format("pages drawing shadings or patterns ({} files)", files), kShadingEitherFigure);
}


// What of the transparency beyond plain groups a page uses, as the
// recording device sees it: an ExtGState soft mask (set, or carried by a
// group), a knockout group drawn in passes, a DeviceCMYK blending group
// offered to the device (or the page's own group blending in DeviceCMYK,
// which the peers honour and this renderer blends in RGB).
struct TransparencyUse {
    bool soft_mask = false, knockout = false, cmyk_group = false;
    bool any() const { return soft_mask || knockout || cmyk_group; }
};

TransparencyUse transparency_of(const lurra_syntax::pdf::Pdf& doc, std::size_t index) {
    using Op = lurra_interpret::device::RecordedCall::Op;
    TransparencyUse use;
    // A page whose own group blends in DeviceCMYK is a CMYK group page too.
    use.cmyk_group = lurra_interpret::x_object::blends_in_device_cmyk(doc.pages.get(index).dict());
    const auto recording = recorded(doc, index);
    for (const auto& c : recording->calls()) {
        if ((c.op == Op::SetSoftMask || c.op == Op::PushGroup) && c.has_mask) use.soft_mask = true;
        if (c.op == Op::BeginKnockoutPass || c.op == Op::BeginShapePass) use.knockout = true;
        if (c.op == Op::OfferCmykGroup) use.cmyk_group = true;
    }
    return use;
}

// Every category of the corpus.
std::vector<std::string> transparency_categories() {
    std::set<std::string> all;
    for (const ManifestRow& row : dovel_testing::read_manifest()) all.insert(row.get("category"));
    return {all.begin(), all.end()};
}
// The share of soft-mask and knockout pages agreeing with one peer or the
// other.
constexpr double kTransparencyEitherFigure = 0.75;

// Every page of every category using a soft mask, a knockout group or a
// DeviceCMYK group, pooled; pages with a CMYK group are judged apart (the
// three renderers' CMYK conversions differ) and listed with their figures.
TEST(RenderCorpusTransparency, PagesWithSoftMasksKnockoutOrCmykGroupsAgreeWithPeers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!peers_installed()) GTEST_SKIP() << "pdftoppm or mutool not installed; skipping the drawing comparison";
    std::vector<Job> jobs, cmyk_jobs;
    std::size_t files = 0;
    for (const std::string& category : transparency_categories()) {
        if (!category_chosen(category)) continue;
        for (const ManifestRow& row : dovel_testing::read_manifest()) {
            if (row.get("category") != category || !row.get("path").ends_with(".pdf")) continue;
            const auto password = dovel_testing::manifest_password(row.get("notes"));
            auto bytes = dovel_testing::read_file(row.path());
            if (!bytes) continue;
            auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            auto doc =
                dovel_render::raster::parse(shared, password ? std::make_shared<const std::string>(*password) : nullptr);
            if (!doc) continue;
            bool counted = false;
            std::optional<std::map<std::uint64_t, std::uint16_t>> images;
            for (std::size_t p = 0; p < (*doc)->pages.len(); ++p) {
                const auto use = transparency_of(**doc, p);
                if (!use.any()) continue;
                if (!std::exchange(counted, true)) ++files;
                if (!images) images = image_features(row.path(), password);
                const auto [w, h] = (*doc)->pages.get(p).render_dimensions();
                (use.cmyk_group ? cmyk_jobs : jobs)
                    .push_back({row.path(), row.get("path"), password, p, 96, w, h, page_features(**doc, p, *images)});
            }
        }
    }
    judge_all(jobs, fmt::format("pages drawing soft masks or knockout groups ({} files)", files),
              kTransparencyEitherFigure);
    if (cmyk_jobs.empty()) return;
    std::cout << "pages with DeviceCMYK blending groups, judged apart:\n";
    judge_all(cmyk_jobs, "pages drawing DeviceCMYK groups", 0.0, false);
}

// Every page of every file that opens, drawn at 36 dpi: no fault.
TEST(RenderCorpusSweep, EveryPageDrawsWithoutAFault) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::vector<ManifestRow> rows;
    for (const ManifestRow& row : dovel_testing::read_manifest())
        if (row.get("path").ends_with(".pdf") && category_chosen(row.get("category"))) rows.push_back(row);
    std::atomic<std::size_t> next{0}, pages{0}, opened{0};
    std::mutex mutex;
    std::vector<std::string> faults;
    {
        std::vector<std::jthread> workers;
        for (unsigned w = 0; w < 4; ++w)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < rows.size();) {
                    const auto& row = rows[i];
                    auto bytes = dovel_testing::read_file(row.path());
                    if (!bytes) continue;
                    dovel_render::raster::RenderConfig config;
                    if (auto pw = dovel_testing::manifest_password(row.get("notes")))
                        config.password = std::make_shared<const std::string>(*pw);
                    dovel_render::raster::PageRenderer r(
                        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), config);
                    if (r.page_count() > 0) ++opened;
                    for (std::size_t p = 0; p < r.page_count(); ++p) {
                        dovel_render::raster::RenderRequest q;
                        q.page = p;
                        q.scale = 36.0f / 72;
                        const auto page = r.render(q);
                        ++pages;
                        if (page.error && page.error->starts_with("renderer crashed")) {
                            std::lock_guard lock(mutex);
                            faults.push_back(fmt::format("{} page {}: {}", row.get("path"), p + 1, *page.error));
                        }
                    }
                }
            });
    }
    std::cout << fmt::format("{} files, {} opened, {} pages drawn at 36 dpi, {} faults\n", rows.size(), opened.load(),
                             pages.load(), faults.size());
    for (const auto& f : faults) ADD_FAILURE() << f;
}

}  // namespace render_corpus_test
