// Picture stamps, Fill & Sign marks and 3D models added to every unencrypted
// file of the corpus's basic category and saved: qpdf checks the file and
// shows what was written, our reader finds the model again with the same
// bytes and every Fill & Sign item with its flag, and pdftoppm and mutool
// draw each page differently from the same page without the additions.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "annot/lookup.h"
#include "annot/model3d.h"
#include "cos/full_save.h"
#include "engine/comments.h"
#include "engine/edit/run.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace dovel_engine::pictures {
namespace {

using dovel_cos::document::Document;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Both the number of test instances and the stride each one walks the file list with. The two must
// stay equal, or files would be left out or checked twice.
constexpr std::size_t kPictureShards = 4;

using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

// Opens a file for this test, or gives nothing when it can't be read or parsed, has an Encrypt
// entry or has no pages. The saved results are read back through it too, so they must meet the
// same conditions. `bytes_out` is written only on success.
std::optional<Document> open_plain(const fs::path& path, Shared* bytes_out = nullptr) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto doc = Document::open(shared);
    if (!doc || doc->trailer.get("Encrypt")) return std::nullopt;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (!pages || pages->empty()) return std::nullopt;
    if (bytes_out) *bytes_out = shared;
    // The move is needed because `*doc` is an lvalue inside the expected; without it the whole
    // document would be copied.
    return std::move(*doc);
}

// The U3D and PRC models of the 3d category, read with our reader.
const std::vector<Shared>& corpus_models() {
    // Built once, by the first caller, and shared by the shards that run in this process. Files
    // that don't open or give no model are passed over, so the caller has to check that the list
    // isn't empty.
    static const std::vector<Shared> models = [] {
        std::vector<Shared> out;
        for (const auto& path : dovel_testing::corpus_pdfs("3d")) {
            auto doc = open_plain(path);
            if (!doc) continue;
            auto found = dovel_annot::model3d::model_3d_annotations(*doc, 0);
            if (!found || found->empty()) continue;
            // At most one model per file: the first one on its first page.
            auto model = dovel_annot::model3d::model_3d(*doc, 0, found->front());
            if (model) out.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(model->bytes)));
        }
        return out;
    }();
    return models;
}

// The first page's box in user space (crop box within the media box).
std::array<double, 4> first_page_box(const Document& doc) {
    const auto pages = dovel_model::pages(doc);
    // A box with an area, so that the sizes computed from it never become zero for want of a page.
    if (pages.empty()) return {0, 0, 612, 792};
    const auto b = pages[0].crop(doc);
    return {b[0], b[1], b[2], b[3]};
}

// Gives the path back on success, so a caller can test the result and then hand it to the tools. A
// failed serialisation and a failed write look the same.
std::optional<fs::path> save(const Document& doc, const fs::path& where) {
    auto bytes = dovel_cos::writer::write_full(doc, {});
    if (!bytes || !dovel_testing::write_file(where, bytes->data(), bytes->size())) return std::nullopt;
    return where;
}

// A grey picture of the first page as a tool draws it.
struct GreyPage {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// A binary PGM ("P5", maxval 255); nothing for anything else.
std::optional<GreyPage> parse_grey(const std::string& pgm) {
    std::size_t at = 0;
    std::vector<std::size_t> fields;
    // A tool that failed and printed nothing ends here, since an empty string doesn't compare
    // equal to "P5".
    if (pgm.compare(0, 2, "P5") != 0) return std::nullopt;
    at = 2;
    // Reads width, height and maxval in that order. Each pass skips one comment, takes one number
    // or gives up where a digit is missing, so the loop also ends on a truncated header.
    while (fields.size() < 3) {
        while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
        if (at < pgm.size() && pgm[at] == '#') {
            while (at < pgm.size() && pgm[at] != '\n') ++at;
            continue;
        }
        std::size_t v = 0, digits = 0;
        while (at < pgm.size() && std::isdigit(static_cast<unsigned char>(pgm[at]))) v = v * 10 + (pgm[at++] - '0'), ++digits;
        if (digits == 0) return std::nullopt;
        fields.push_back(v);
    }
    // Just one whitespace byte parts the header from the pixels. Skipping a run of them would
    // swallow pixels whose value happens to be that of a space or a newline.
    ++at;
    GreyPage g{fields[0], fields[1], {}};
    // The length is checked before the copy below. For "P5\n2 1\n255\n" the pixels start at 11, so
    // a 2 x 1 picture needs at least 13 bytes.
    if (fields[2] != 255 || pgm.size() < at + g.width * g.height) return std::nullopt;
    g.pixels.assign(pgm.begin() + static_cast<std::ptrdiff_t>(at),
                    pgm.begin() + static_cast<std::ptrdiff_t>(at + g.width * g.height));
    return g;
}

// Drawn at 72 dpi: at lower resolutions pdftoppm loses the one-pixel stroke
// of a line mark's turned form on a turned page.
constexpr int kPictureDpi = 72;

// Draws the first page alone, cut to its crop box. With `hide` the annotations are left out, so
// one file can supply both sides of a comparison.
std::optional<GreyPage> pdftoppm_page(const fs::path& file, bool hide, int dpi = kPictureDpi) {
    std::vector<std::string> argv = {"pdftoppm", "-cropbox", "-r", std::to_string(dpi), "-gray", "-f", "1", "-l", "1"};
    if (hide) argv.push_back("-hide-annotations");
    argv.push_back(file.string());
    return parse_grey(dovel_testing::run_tool(argv, "", 120).out);
}
std::optional<GreyPage> mutool_page(const fs::path& file) {
    // The picture goes to standard output as a grey PGM, at the same resolution as the pdftoppm
    // one, so both can be measured with changed_inside.
    return parse_grey(dovel_testing::run_tool({"mutool", "draw", "-q", "-r", std::to_string(kPictureDpi), "-c", "gray",
                                               "-F", "pgm", "-o", "-", file.string(), "1"},
                                              "", 120)
                          .out);
}

// Pixels of `a` and `b` inside the user-space rectangle `r` of the first page
// of `doc` that differ by more than a faint tone; -1 when the pictures can't
// be compared or the rectangle lies off the page.
long changed_inside(const std::optional<GreyPage>& a, const std::optional<GreyPage>& b, const Document& doc,
                    const std::array<double, 4>& r) {
    // One index is used for both pixel arrays, so the two pictures must have the same size.
    if (!a || !b || a->width != b->width || a->height != b->height || a->width == 0) return -1;
    const auto pages = dovel_model::pages(doc);
    if (pages.empty()) return -1;
    // The rectangle is in user space but the pixels follow the page as shown, turned by its
    // rotation. The inverse of the view matrix leads from the first to the second, and bbox gives
    // an upright rectangle again after a quarter turn.
    const auto to_shown = pages[0].view_matrix(doc).invert();
    if (!to_shown) return -1;
    const auto box = to_shown->bbox(r[0], r[1], r[2], r[3]);
    const double k = kPictureDpi / 72.0;
    // Clamping comes before the cast because converting a double that doesn't fit a long is
    // undefined. It also keeps the loops below inside the pixel arrays.
    const auto clamp_x = [&](double v) { return static_cast<long>(std::clamp(v, 0.0, static_cast<double>(a->width))); };
    const auto clamp_y = [&](double v) { return static_cast<long>(std::clamp(v, 0.0, static_cast<double>(a->height))); };
    // Rounding outwards keeps pixels the rectangle covers in part, where a thin stroke on its edge
    // may lie.
    const long x0 = clamp_x(std::floor(box[0] * k)), x1 = clamp_x(std::ceil(box[2] * k));
    // Rows count down from the top while page heights count up from the bottom. On a picture 792
    // high, heights 100 to 200 become rows 592 to 692.
    const long y0 = clamp_y(std::floor(static_cast<double>(a->height) - box[3] * k));
    const long y1 = clamp_y(std::ceil(static_cast<double>(a->height) - box[1] * k));
    // A rectangle wholly off the page is clamped to nothing. It reports -1 and not 0, so the
    // caller can tell it from a region that was compared and shows no change.
    if (x1 <= x0 || y1 <= y0) return -1;
    long changed = 0;
    for (long y = y0; y < y1; ++y) {
        for (long x = x0; x < x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * a->width + static_cast<std::size_t>(x);
            // Adds one for each pixel whose tone moved by more than 8 of 255, which leaves out
            // faint differences.
            changed += std::abs(int(a->pixels[i]) - int(b->pixels[i])) > 8;
        }
    }
    return changed;
}

// The first file from `from` on (in the category's order, wrapping) that
// opens, has pages and whose first page shows ink of its own (a picture
// takes the page's content, not its annotations): stamps and posters made
// from a blank page draw white and can't show whether they were drawn.
std::optional<std::pair<fs::path, Shared>> inked_picture(const std::vector<fs::path>& files, std::size_t from) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The index wraps round. As the caller starts at f + 1, a file is tried as its own picture
        // last, after all the others.
        const fs::path& path = files[(from + i) % files.size()];
        Shared bytes;
        if (!open_plain(path, &bytes)) continue;
        // Nine dpi is enough to look for ink and keeps the drawing small: a page of 612 x 792
        // points comes out at about 77 x 99 pixels. At least 40 of them must be darker than 160.
        const auto drawn = pdftoppm_page(path, true, 9);
        if (!drawn) continue;
        const auto dark = std::count_if(drawn->pixels.begin(), drawn->pixels.end(), [](std::uint8_t v) { return v < 160; });
        if (dark >= 40) return std::pair{path, bytes};
    }
    return std::nullopt;
}

// The parameter is the shard number, which is also the index of the first file that shard takes.
class PictureCorpus : public ::testing::TestWithParam<std::size_t> {};

// Runs two rounds on each file: a 3D model with and without a poster, then stamps and marks on a
// page that may be turned. Each result is saved, checked with qpdf, read back and compared as
// pixels with a drawing that lacks the additions.
TEST_P(PictureCorpus, AddedModelsStampsAndMarksSaveAndShow) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm", "mutool"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    const auto& models = corpus_models();
    ASSERT_FALSE(models.empty()) << "no 3D model read from the 3d category";
    const auto files = dovel_testing::corpus_pdfs("basic");
    const dovel_testing::TempDir dir;
    std::size_t checked = 0, regions = 0;
    std::vector<std::string> skipped;
    // With four shards, shard 1 takes files 1, 5, 9 and so on.
    for (std::size_t f = GetParam(); f < files.size(); f += kPictureShards) {
        const std::string name = files[f].filename().string();
        auto source = open_plain(files[f]);
        if (!source) {
            skipped.push_back(name + " (encrypted or without pages)");
            continue;
        }
        const auto picked = inked_picture(files, f + 1);
        ASSERT_TRUE(picked) << "no basic file with ink on its first page";
        const fs::path& picture_path = picked->first;
        const Shared& picture_bytes = picked->second;
        // Some source files may not pass qpdf's check themselves. Their exit code is kept, so that
        // a saved file may end with 0 or with the code its source already had.
        const int source_check = dovel_testing::run_tool({"qpdf", "--check", files[f].string()}, "", 120).exit_code;
        const auto box = first_page_box(*source);
        const double w = box[2] - box[0], h = box[3] - box[1];
        const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
        // Half sides of a centred rectangle of at most 200 x 150 that stays within 80% of the
        // page. On a 612 x 792 page at the origin it spans 206 to 406 across and 321 to 471 up.
        const double mw = std::min(200.0, 0.8 * w) / 2, mh = std::min(150.0, 0.8 * h) / 2;
        const edit::Rect model_rect{cx - mw, cy - mh, cx + mw, cy + mh};
        const MarkFile poster{picture_path.filename().string(), picture_bytes, 0};
        // Models are dealt out in turn by file index, so a short list is used again and again.
        const auto& model = models[f % models.size()];
        edit::run::EditCtx ctx;
        // Ink inside a rectangle, as a tool draws it against the same page
        // without the addition.
        const auto expect_ink = [&](long changed, const std::string& what) {
            // Counts the region even when it fails, and uses EXPECT so that one region without ink
            // doesn't stop the checks of the others.
            ++regions;
            EXPECT_GT(changed, 0) << name << " (picture " << picture_path.filename().string() << "): " << what
                                  << (changed < 0 ? " could not be compared or lies off the page" : " shows no ink");
        };

        // A model with and without a poster.
        for (bool with_poster : {false, true}) {
            // Each pass edits its own copy, so the second file doesn't also hold the model added
            // by the first.
            Document doc = *source;
            edit::Add3DModel e;
            e.page = 0;
            e.model = MarkFile{"model.u3d", model, 0};
            if (with_poster) e.poster = poster;
            e.rect = model_rect;
            e.description = "model";
            auto r = edit::run::run_edit(doc, edit::Edit(e), ctx);
            ASSERT_TRUE(r) << name << ": " << r.error().message();
            const auto out = save(doc, dir.path() / fmt::format("{}-3d{}.pdf", f, with_poster));
            ASSERT_TRUE(out) << name;
            const int check = dovel_testing::run_tool({"qpdf", "--check", out->string()}, "", 120).exit_code;
            EXPECT_TRUE(check == 0 || check == source_check) << name << ": qpdf --check " << check;
            // qpdf shows the annotation, its stream and the version.
            auto shown = dovel_testing::run_tool({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", out->string()},
                                                 "", 120);
            // With exceptions turned off, bad JSON gives a discarded value, which the next line
            // turns into a failure that names the file.
            Json j = Json::parse(shown.out, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << name;
            // Entry 0 of the "qpdf" array holds the header data and entry 1 the objects.
            const Json& objects = j["qpdf"][1];
            // Follows one reference: "12 0 R" is looked up as "obj:12 0 R" and gives the object's
            // value, or the dictionary if it is a stream. Values that aren't strings pass through,
            // and a string that names no object gives null.
            const auto value = [&](const Json& v) -> Json {
                if (!v.is_string()) return v;
                auto it = objects.find("obj:" + v.get<std::string>());
                if (it == objects.end()) return Json();
                return it->contains("value") ? (*it)["value"] : (*it)["stream"]["dict"];
            };
            const Json page = value(j["pages"][0]["object"]);
            const Json annots = value(page["/Annots"]);
            ASSERT_TRUE(annots.is_array() && !annots.empty()) << name;
            // The edit is expected to append, so the new annotation is the last one, behind those
            // the page already had.
            const Json annot = value(annots.back());
            EXPECT_EQ(annot.value("/Subtype", ""), "/3D") << name;
            EXPECT_EQ(value(annot["/3DD"]).value("/Subtype", ""), "/U3D") << name;
            const Json header = j["qpdf"][0];
            const std::string version = header.value("pdfversion", "");
            const Json trailer = objects.contains("trailer") ? objects["trailer"]["value"] : Json();
            const Json catalog = value(trailer["/Root"]);
            const std::string catalog_version = catalog.value("/Version", "");
            // A PDF can state its version in the header or raise it in the catalog, so either will
            // do. The catalog's is a name, hence the slash in the text it is compared with.
            EXPECT_TRUE(version >= "1.6" || catalog_version >= "/1.6") << name << ": " << version << " " << catalog_version;
            // Read back, the same bytes.
            auto reopened = open_plain(*out);
            ASSERT_TRUE(reopened) << name;
            auto found = dovel_annot::model3d::model_3d_annotations(*reopened, 0);
            ASSERT_TRUE(found && !found->empty()) << name;
            auto read = dovel_annot::model3d::model_3d(*reopened, 0, found->back());
            ASSERT_TRUE(read) << name;
            EXPECT_TRUE(read->bytes == *model) << name;
            // Both drawings come from the same saved file, with and without its annotations, so
            // the page's own content cancels out.
            expect_ink(changed_inside(pdftoppm_page(*out, false), pdftoppm_page(*out, true), *reopened, model_rect),
                       with_poster ? "pdftoppm: the 3D model's poster" : "pdftoppm: the 3D model's frame");
        }

        // Picture stamps at a point (alone: its size follows the picture) and
        // in a box, text and the four marks, on the first page turned by 0,
        // 90, 180 or 270 degrees, each in its own part of the page.
        const std::int64_t turn = static_cast<std::int64_t>(f % 4) * 90;
        Document base = *source;
        if (turn != 0) {
            ASSERT_TRUE(edit::run::run_edit(base, edit::Edit(edit::RotatePages{{0}, turn}), ctx)) << name;
        }
        const MarkFile stamp_picture{picture_path.filename().string(), picture_bytes, 0};
        namespace T = dovel_annot::types;
        std::vector<std::vector<edit::Edit>> sets(2);
        // Both corners are the page's centre, and this empty rectangle is what asks for a stamp at
        // a point.
        sets[0].emplace_back(edit::AddPictureStamp{"stamp", stamp_picture, "Ann", "by {name}", 0, {cx, cy, cx, cy}});
        // Covers 5% to 45% of the width and 55% to 95% of the height, clear of the text that
        // starts at 55% of the width and of the marks around 25% of the height.
        sets[1].emplace_back(edit::AddPictureStamp{"boxed", stamp_picture, "Ann", std::nullopt, 0,
                                                   {box[0] + 0.05 * w, box[1] + 0.55 * h, box[0] + 0.45 * w,
                                                    box[1] + 0.95 * h}});
        const double tx = box[0] + 0.55 * w, ty = box[1] + 0.6 * h;
        const auto typewriter =
            T::Shape::Typewriter{{{{tx, ty}, {tx + std::min(100.0, 0.4 * w), ty + std::min(24.0, 0.3 * h)}}}, 10};
        sets[1].emplace_back(
            edit::AddAnnotation{T::NewAnnotation{0, typewriter, "Fill & Sign", "Ann", T::Style::default_for(typewriter)}});
        // The values 0 to 3 give the four marks, set at 15%, 35%, 55% and 75% of the width.
        // rect_at gets the page's turn as well as the point.
        for (int m = 0; m < 4; ++m) {
            const auto mark = static_cast<T::FillMark::Value>(m);
            const auto r = T::FillMark::rect_at(mark, {box[0] + (0.15 + 0.2 * m) * w, box[1] + 0.25 * h}, turn);
            const auto shape = T::Shape::FillMark{{{{r[0], r[1]}, {r[2], r[3]}}}, mark};
            sets[1].emplace_back(edit::AddAnnotation{T::NewAnnotation{0, shape, "", "Ann", T::Style::default_for(shape)}});
        }
        // The page without additions goes through the same writer and the same turn, so the marked
        // files should differ from it by the additions alone.
        const auto base_out = save(base, dir.path() / fmt::format("{}-base.pdf", f));
        ASSERT_TRUE(base_out) << name;
        const auto base_poppler = pdftoppm_page(*base_out, false);
        const auto base_mutool = mutool_page(*base_out);
        std::size_t stamps = 0, fill_sign = 0;
        for (std::size_t s = 0; s < sets.size(); ++s) {
            Document doc = base;
            for (const auto& e : sets[s]) {
                auto r = edit::run::run_edit(doc, e, ctx);
                ASSERT_TRUE(r) << name << ": " << e.kind_name() << ": " << r.error().message();
            }
            const auto out = save(doc, dir.path() / fmt::format("{}-marks{}.pdf", f, s));
            ASSERT_TRUE(out) << name;
            const int check = dovel_testing::run_tool({"qpdf", "--check", out->string()}, "", 120).exit_code;
            EXPECT_TRUE(check == 0 || check == source_check) << name << ": qpdf --check " << check;
            auto reopened = open_plain(*out);
            ASSERT_TRUE(reopened) << name;
            const auto poppler = pdftoppm_page(*out, false);
            const auto mutool = mutool_page(*out);
            for (const auto& c : comments::comment_list(*reopened)) {
                // The source's own annotations are in this list too, so the exact totals below
                // rely on its first page having no stamp or Fill & Sign item.
                if (c.page != 0 || (c.subtype != "Stamp" && !c.fill_sign)) continue;
                // A stamp that carries the Fill & Sign flag counts as a Fill & Sign item only, so
                // nothing is counted twice.
                stamps += c.subtype == "Stamp" && !c.fill_sign;
                fill_sign += c.fill_sign;
                const std::array<double, 4> r{c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
                const std::string what = fmt::format("{} at [{} {} {} {}]",
                                                     c.fill_sign ? "a Fill & Sign " + c.subtype : "a picture stamp",
                                                     r[0], r[1], r[2], r[3]);
                // Each tool is compared with its own drawing of the base page, since two renderers
                // don't give identical pixels.
                expect_ink(changed_inside(poppler, base_poppler, *reopened, r), "pdftoppm: " + what);
                expect_ink(changed_inside(mutool, base_mutool, *reopened, r), "mutool: " + what);
            }
        }
        // One stamp from each set, then the typewriter text and the four marks of the second set.
        EXPECT_EQ(stamps, 2u) << name;
        EXPECT_EQ(fill_sign, 5u) << name;
        ++checked;
    }
    // One mutex serves all instances of the test, which keeps a shard's summary and its list of
    // skipped files together should shards run on several threads.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    std::cout << fmt::format("shard {}: {} basic files checked ({} rectangles looked at for ink), {} skipped\n", GetParam(), checked,
                             regions, skipped.size());
    for (const auto& s : skipped) std::cout << "  skipped " << s << "\n";
}

// Range leaves out its end, so this makes shards 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, PictureCorpus, ::testing::Range<std::size_t>(0, kPictureShards));

}  // namespace
}  // namespace dovel_engine::pictures
