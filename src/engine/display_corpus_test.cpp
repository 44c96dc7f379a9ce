// Display bytes of every corpus file that opens without a password: every
// comment listed by reference without a normal appearance gets one when it
// can be drawn (the set that gained one is exactly the set that lacked one,
// less the excused), the display bytes pass qpdf --check where the file
// does, and pdftoppm shows each drawn comment inside its rectangle; files
// whose comments all have appearances serve their own bytes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "annot/appearance.h"
#include "annot/lookup.h"
#include "annot/render_compare.h"
#include "cos/document/document.h"
#include "engine/display.h"
#include "forms/appearances.h"
#include "lurra/syntax/pdf.h"
#include "lurra/syntax/xref.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "render/raster.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace tu = dovel_annot::test_util;

constexpr std::size_t kShards = 4;

// Comments that can't be drawn, by file and object number, with the cause.
const std::map<std::pair<std::string, std::uint32_t>, std::string>& excused() {
    static const std::map<std::pair<std::string, std::uint32_t>, std::string> list = {
        {{"3d/vera_a2b-6-3-3-t01-fail-x.pdf", 12}, "a 3D annotation: not a comment kind drawn here"},
        {{"3d/vera_a4e-6-3-3-t01-fail-a.pdf", 11}, "a 3D annotation: not a comment kind drawn here"},
        {{"annotations/vera_a2b-6-3-3-t01-fail-b.pdf", 12},
         "a redaction mark without QuadPoints or OC: nothing to outline"},
        {{"annotations/vera_a4-6-3-3-t01-fail-b.pdf", 11},
         "a redaction mark without QuadPoints or OC: nothing to outline"},
    };
    return list;
}

struct Missing {
    ObjRef ref;
    std::size_t page = 0;  // 0-based
    std::string subtype;
};

// The comments listed by reference (first page wins) without /AP /N.
std::vector<Missing> missing_appearances(const Document& doc) {
    std::vector<Missing> out;
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages) return out;
    std::set<ObjRef> seen;
    for (std::size_t p = 0; p < pages->size(); ++p) {
        for (const Object& item : dovel_annot::lookup::annots(doc, (*pages)[p])) {
            auto ref = item.as_ref();
            if (!ref || !seen.insert(*ref).second) continue;
            const Dict d = dovel_annot::lookup::annot_dict(doc, *ref);
            auto subtype = d.name("Subtype");
            if (!subtype || *subtype == "Widget" || *subtype == "Popup" || *subtype == "Link") continue;
            if (const Object* ap = d.get("AP")) {
                auto v = doc.resolve(*ap);
                const Dict* apd = dovel_annot::lookup::dict_of(v.get());
                if (apd && apd->contains("N")) continue;
            }
            out.push_back({*ref, p, std::string(*subtype)});
        }
    }
    return out;
}

bool has_normal(const Document& doc, ObjRef ref) {
    const Dict d = dovel_annot::lookup::annot_dict(doc, ref);
    const Object* ap = d.get("AP");
    auto v = ap ? doc.resolve(*ap) : nullptr;
    const Dict* apd = dovel_annot::lookup::dict_of(v.get());
    return apd && apd->contains("N");
}

bool passes_check(const std::filesystem::path& file) {
    const int code = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code;
    return code == 0 || code == 3;
}

class DisplayCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DisplayCorpus, CommentsWithoutAppearanceShow) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    const auto files = dovel_testing::corpus_pdfs();
    std::size_t opened = 0, same_buffer = 0, lacking = 0, drawn = 0, shown = 0, excused_seen = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
        auto raw = dovel_testing::read_file(path);
        ASSERT_TRUE(raw) << name;
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw));
        auto doc = Document::open(bytes);
        if (!doc || doc->security) continue;
        ++opened;
        const auto missing = missing_appearances(*doc);
        const auto display = dovel_engine::display::display_bytes_for(bytes, std::nullopt);
        if (missing.empty()) {
            // Fields whose widgets have no usable appearance are drawn into
            // the display copy too: then the bytes must change, else not.
            if (dovel_forms::appearances::with_field_appearances(*doc)) {
                EXPECT_NE(display, bytes) << name << ": fields to draw, yet the stored bytes";
                continue;
            }
            EXPECT_EQ(display, bytes) << name << ": nothing to draw, yet new display bytes";
            same_buffer += display == bytes;
            continue;
        }
        lacking += missing.size();
        std::optional<Document> copy;
        if (display != bytes) {
            auto reopened = Document::open(display);
            ASSERT_TRUE(reopened) << name;
            copy = std::move(*reopened);
        }
        std::vector<Missing> gained;
        for (const auto& m : missing) {
            const bool has = copy && has_normal(*copy, m.ref);
            const auto why = excused().find({name, m.ref.num});
            if (why != excused().end()) {
                ++excused_seen;
                EXPECT_FALSE(has) << name << " " << m.ref.display() << " is drawn now: "
                                  << why->second;
                continue;
            }
            EXPECT_TRUE(has) << name << " " << m.ref.display() << " " << m.subtype
                             << " has no appearance in the display bytes";
            if (has) gained.push_back(m);
        }
        if (!copy) continue;
        // The other way: nothing that had an appearance got a new one.
        for (const auto& page : dovel_model::pages(*copy))
            for (const Object& item : dovel_annot::lookup::annots(*copy, page.reference))
                if (auto ref = item.as_ref(); ref && has_normal(*copy, *ref) && !has_normal(*doc, *ref)) {
                    const bool listed = std::any_of(missing.begin(), missing.end(),
                                                    [&](const Missing& m) { return m.ref == *ref; });
                    EXPECT_TRUE(listed) << name << " " << ref->display() << " gained an appearance";
                }
        drawn += gained.size();
        const auto file = dir / "display.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, display->data(), display->size()));
        EXPECT_TRUE(passes_check(file) || !passes_check(path)) << name << ": qpdf --check fails";
        const auto pages = dovel_model::pages(*copy);
        std::map<std::size_t, std::pair<tu::Image, tu::Image>> renders;
        for (const auto& g : gained) {
            if (g.page >= pages.size()) continue;
            if (!renders.count(g.page)) {
                const int number = static_cast<int>(g.page) + 1;
                auto with = tu::poppler_page(file, number, true, dir.path());
                auto without = tu::poppler_page(file, number, false, dir.path());
                ASSERT_TRUE(with && without) << name << " page " << number;
                renders.emplace(g.page, std::pair{std::move(*with), std::move(*without)});
            }
            const auto& [with, without] = renders.at(g.page);
            const Dict d = dovel_annot::lookup::annot_dict(*copy, g.ref);
            auto r = dovel_annot::appearance::nums(d, "Rect");
            ASSERT_TRUE(r && r->size() == 4) << name;
            const std::array<double, 4> rect{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
            const auto crop = pages[g.page].crop(*copy);
            const auto box = tu::poppler_box(d, rect, crop, pages[g.page].rotation(*copy));
            const bool visible = tu::differing(with, without, box) > 0;
            EXPECT_TRUE(visible) << name << " " << g.ref.display() << " " << g.subtype
                                 << " does not show in pdftoppm";
            shown += visible;
        }
    }
    std::cout << fmt::format(
        "shard {}: {} files opened without a password, {} served their own bytes; {} comments "
        "without an appearance, {} drawn, {} shown by pdftoppm, {} excused\n",
        GetParam(), opened, same_buffer, lacking, drawn, shown, excused_seen);
}

INSTANTIATE_TEST_SUITE_P(Shards, DisplayCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace

namespace {

// Every corpus file the renderer reads by the repair scan (its chain
// unreadable) whose display copy for page 1 adds an update to it: the
// copy's opening that starts from the file's map finds the same map, the
// same catalog and the same first page as the copy's own scan.
TEST(DisplayCorpusCopies, AnUpdatedCopyOfAScannedFileReadsAsItsOwnScan) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t scanned = 0, reused = 0;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
        auto raw = dovel_testing::read_file(path);
        ASSERT_TRUE(raw) << name;
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw));
        const auto file = dovel_render::raster::open_or_null(dovel_render::raster::file_data(bytes), nullptr);
        if (!file || !file->scanned_for_unreadable_chain || file->xref.decrypts()) continue;
        ++scanned;
        const auto read = dovel_render::raster::page_annotations_through(*file, 0);
        const auto copy = dovel_engine::display::display_bytes_for(bytes, std::nullopt, true, 0, read ? &*read : nullptr);
        if (copy == bytes) continue;
        const auto data = dovel_render::raster::file_data(copy);
        const std::uint64_t before = lurra_syntax::xref::SCANS_RUN;
        const auto over = dovel_render::raster::open_or_null(data, nullptr, file);
        const bool started_from_file = lurra_syntax::xref::SCANS_RUN == before;
        const auto own = dovel_render::raster::open_or_null(data, nullptr);
        ASSERT_EQ(bool(over), bool(own)) << name;
        if (!own) continue;
        reused += started_from_file;
        EXPECT_EQ(over->xref.repr()->table->repr.map.to_map(), own->xref.repr()->table->repr.map.to_map()) << name;
        EXPECT_EQ(over->xref.root_id(), own->xref.root_id()) << name;
        EXPECT_EQ(over->pages.has(0), own->pages.has(0)) << name;
        if (over->pages.has(0) && own->pages.has(0))
            EXPECT_EQ(over->pages.get(0).dict().text().size(), own->pages.get(0).dict().text().size()) << name;
    }
    std::fprintf(stderr, "%zu files read by the scan, %zu copies read from the file's map\n", scanned, reused);
    // The signed 1040 form's copy is one of them.
    EXPECT_GE(reused, 1u);
}

}  // namespace
