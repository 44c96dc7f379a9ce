// The Standard preset over every unencrypted corpus file that qpdf --check
// accepts, saved in full: the output passes qpdf --check, pdfinfo sees the
// same pages and sizes, pdftotext the same text; where only the lossless
// passes changed the file, pdftoppm draws the same grey pixels on at least
// 99% of the pages, and where images were recoded, resampled or merged, the
// colour drawing at 50 ppi stays within a mean difference of 4 per sample
// on at least 98% of the pages and of 16 on all; LZW streams read the
// same through qpdf before and after; unused-entry removal keeps every
// drawn image; with the optional-data switches on, no structure tree, mark
// information or thumbnail is left.
//
// Lossless optimising (the Standard switches with every image kept as it
// is) over every unencrypted file that opens: the copy passes qpdf --check
// where the original does and then keeps its pages, outline, fields and
// attachments (as qpdf's JSON lists them), reads the same in pdftotext page
// by page and draws the same at 72 ppi by the render checks' pixel measure;
// where qpdf rewrites the original without a warning, the copy (written
// without the modification-date stamp qpdf does not add) is no larger than
// `qpdf --object-streams=generate --recompress-flate --compression-level=9`'s
// on at least 95% of the files, with a median ratio of at most 0.97.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <sys/resource.h>
#include <iostream>
#include <map>
#include <set>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "optimize/dicts.h"
#include "optimize/lib.h"
#include "optimize/test_fixture.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace dovel_optimize {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

constexpr std::size_t kShards = 8;
// Share of pages whose grey drawing must be identical, in files where only
// the lossless passes changed something.
constexpr double kIdenticalPages = 0.99;
// In files whose images changed: the mean difference per colour sample of
// at least 98% of the pages at most 4, and of every page at most 16.
constexpr double kClosePages = 0.98;
constexpr double kCloseMean = 4;
constexpr double kMostMean = 16;
// Pages with merged strips, grey at 72 ppi.
constexpr double kMergedMean = 2;

// Files whose poppler checks differ for a reason outside the lossless passes:
// for most, the full save alone, without the passes, already reads
// differently in poppler; for one, what changes is the drawing of links that
// lead nowhere, which the Standard preset takes out by design. The passes are
// checked on them by qpdf only.
const std::map<std::string, std::string> kExcused = {
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf",
     "a fuzzed page tree: poppler finds a page in the original but counts 0 pages in any full save"},
    {"damaged/pyhanko_broken-objstream3.pdf",
     "poppler reads no page of the original (a broken object stream); the full save reads whole"},
    {"damaged/pypdf_outlines-with-invalid-destinations.pdf",
     "its nine links, drawn with a red border, lead to named destinations the file does not hold: the Standard "
     "preset's invalid-link clean-up takes them out, so poppler no longer draws their borders"},
    {"xref-streams/qpdf_object-stream-self-ref.pdf",
     "poppler reads no page of the original (an object stream naming itself); the full save reads whole"},
    {"xref-streams/pdfjs_issue9418.pdf",
     "poppler reads no page of the original (a damaged cross-reference stream); the full save reads whole"},
};

// Files left out of the optional-data check, and why.
const std::map<std::string, std::string> kOptionalExcused = {
    {"basic/pdfcpu_Walden.pdf",
     "/MarkInfo without a structure tree: discarding tags takes /MarkInfo with the tree, and there is no tree"},
};

bool accepted(const dovel_testing::ToolRun& r) { return r.exit_code == 0 || r.exit_code == 3; }

// "Pages:" and every "Page N size:" line of pdfinfo.
std::string page_lines(const std::string& info) {
    std::string out;
    std::size_t at = 0;
    while (at < info.size()) {
        std::size_t end = info.find('\n', at);
        if (end == std::string::npos) end = info.size();
        const std::string line = info.substr(at, end - at);
        if (line.starts_with("Pages:") || (line.starts_with("Page ") && line.find(" size:") != std::string::npos))
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The grey pages of pdftoppm's output, one binary PGM after another.
std::vector<std::string_view> pgm_pages(std::string_view all) {
    std::vector<std::string_view> pages;
    std::size_t at = 0;
    while (at + 2 < all.size() && all.substr(at, 2) == "P5") {
        std::size_t pos = at + 2;
        long fields[3] = {0, 0, 0};
        for (long& f : fields) {
            while (pos < all.size() && std::isspace(static_cast<unsigned char>(all[pos]))) ++pos;
            while (pos < all.size() && std::isdigit(static_cast<unsigned char>(all[pos]))) f = f * 10 + (all[pos++] - '0');
        }
        ++pos;  // the single white-space byte before the samples
        const std::size_t size = static_cast<std::size_t>(fields[0]) * static_cast<std::size_t>(fields[1]);
        if (pos + size > all.size()) break;
        pages.push_back(all.substr(at, pos + size - at));
        at = pos + size;
    }
    return pages;
}

// The colour pages of pdftoppm's output, one binary PPM after another.
std::vector<std::string_view> ppm_pages(std::string_view all) {
    std::vector<std::string_view> pages;
    std::size_t at = 0;
    while (at + 2 < all.size() && all.substr(at, 2) == "P6") {
        std::size_t pos = at + 2;
        long fields[3] = {0, 0, 0};
        for (long& f : fields) {
            while (pos < all.size() && std::isspace(static_cast<unsigned char>(all[pos]))) ++pos;
            while (pos < all.size() && std::isdigit(static_cast<unsigned char>(all[pos]))) f = f * 10 + (all[pos++] - '0');
        }
        ++pos;
        const std::size_t size = static_cast<std::size_t>(fields[0]) * static_cast<std::size_t>(fields[1]) * 3;
        if (pos + size > all.size()) break;
        pages.push_back(all.substr(at, pos + size - at));
        at = pos + size;
    }
    return pages;
}

// The mean absolute difference per sample of two drawings (headers and
// all); the largest possible when their sizes differ.
double mean_difference(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return 255;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += static_cast<std::uint64_t>(std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]))));
    return double(sum) / double(a.size());
}

// Whether the image passes changed anything.
bool images_changed(const Stats& s) {
    return s.merged_images + s.images_resampled + s.images_recompressed > 0;
}

bool has_optional_data(const Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return false;
    const Dict* cat = dict_of(*doc.get(root->num, root->generation));
    if (cat && (cat->contains("StructTreeRoot") || cat->contains("MarkInfo"))) return true;
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages) return false;
    for (const auto& p : *pages) {
        const Dict* pd = dict_of(*doc.get(p.num, p.generation));
        if (pd && pd->contains("Thumb")) return true;
    }
    return false;
}

std::vector<std::uint32_t> lzw_streams(const Document& doc) {
    std::vector<std::uint32_t> out;
    auto walk = dovel_cos::document::scan_objects(doc);
    while (auto item = walk.next()) {
        const auto* s = item->object->as_stream();
        if (!s) continue;
        for (const auto& st : s->filters())
            if (st.filter.kind() == dovel_filters::Filter::Kind::Lzw) {
                out.push_back(item->ref.num);
                break;
            }
    }
    return out;
}

// The names of each XObject dictionary `mutool show` prints for the paths,
// in order (an empty set for "null").
std::vector<std::set<std::string>> mutool_names(const std::string& out) {
    std::vector<std::set<std::string>> blocks;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line == "null" || line == "<<") {
            blocks.emplace_back();
        } else if (!blocks.empty() && line.starts_with("  /")) {
            blocks.back().insert(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return blocks;
}

// Every page's XObject resources through mutool, pages 1 to `pages`.
std::vector<std::set<std::string>> page_xobjects(const std::string& file, std::size_t pages, bool peer) {
    std::vector<std::string> argv{"mutool", "show", file};
    for (std::size_t k = 1; k <= pages; ++k) argv.push_back(fmt::format("pages/{}/Resources/XObject", k));
    auto run = peer ? dovel_testing::peer_run(argv, 300) : dovel_testing::run_tool(argv, "", 300);
    return mutool_names(run.out);
}

std::size_t line_count(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

struct Figures {
    std::size_t files = 0, encrypted = 0, unopened = 0, rejected = 0, no_tree = 0, excused = 0, unchanged = 0, checked = 0;
    std::size_t pages = 0, identical_pages = 0, lzw = 0, unused = 0, optional = 0;
    std::size_t image_pages = 0, close_pages = 0, merged = 0;
    double worst_mean = 0;
};

bool write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    return dovel_testing::write_file(p, bytes.data(), bytes.size());
}

// Processor seconds of this process and of the tools it waited for.
double processor_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

class OptimizeCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OptimizeCorpus, StandardPreset) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm", "pdfimages", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the optimiser corpus test";
    const double cpu_start = processor_seconds();
    dovel_testing::TempDir tmp;
    const auto out_path = tmp / "out.pdf";
    const auto inc_path = tmp / "inc.pdf";
    const auto files = dovel_testing::corpus_pdfs();
    Figures f;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        ++f.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened) {
            ++f.unopened;
            continue;
        }
        if (opened->security || opened->trailer.contains("Encrypt")) {
            ++f.encrypted;
            continue;
        }
        if (!accepted(dovel_testing::peer_run({"qpdf", "--check", path.string()}, 120))) {
            ++f.rejected;
            continue;
        }
        const bool excused = kExcused.contains(name);
        Document doc = *opened;
        const auto lzw = lzw_streams(doc);
        auto stats = optimize_with_progress(doc, Preset(Preset::Standard).settings(), {});
        if (!stats && stats.error().kind() == OptimizeError::NoPageTree) {
            // Our page walk finds no tree where qpdf repairs one: the run
            // refuses before any change.
            ++f.no_tree;
            std::cout << fmt::format("{}: {}\n", name, stats.error().message());
            continue;
        }
        ASSERT_TRUE(stats) << stats.error().message();
        if (doc.modified_objects().empty() && doc.version == opened->version) {
            ++f.unchanged;
            continue;
        }
        ++f.checked;
        dovel_cos::writer::WriteOptions options;
        options.mod_date = "D:20261231000000Z";
        auto out = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(out) << out.error().message();
        ASSERT_TRUE(write(out_path, *out));
        const std::string o = out_path.string(), p = path.string();
        if (excused) ++f.excused;

        auto check = dovel_testing::run_tool({"qpdf", "--check", o}, "", 120);
        EXPECT_TRUE(accepted(check)) << check.out << check.err;

        if (!excused) {
            auto info_in = dovel_testing::peer_run({"pdfinfo", "-f", "1", "-l", "1000000", p}, 120);
            auto info_out = dovel_testing::run_tool({"pdfinfo", "-f", "1", "-l", "1000000", o}, "", 120);
            EXPECT_EQ(page_lines(info_out.out), page_lines(info_in.out)) << "pdfinfo pages";

            auto text_in = dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", p, "-"}, 120);
            auto text_out = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", o, "-"}, "", 120);
            EXPECT_TRUE(text_out.out == text_in.out) << "pdftotext differs";

            if (!images_changed(*stats)) {
                // Only the lossless passes changed the file: every page draws
                // the same grey pixels.
                auto grey_in = dovel_testing::peer_run({"pdftoppm", "-r", "36", "-gray", p}, 300);
                auto grey_out = dovel_testing::run_tool({"pdftoppm", "-r", "36", "-gray", o}, "", 300);
                const auto pages_in = pgm_pages(grey_in.out), pages_out = pgm_pages(grey_out.out);
                EXPECT_EQ(pages_in.size(), pages_out.size()) << "pdftoppm pages";
                std::size_t same = 0;
                for (std::size_t k = 0; k < std::min(pages_in.size(), pages_out.size()); ++k) {
                    if (pages_in[k] == pages_out[k]) ++same;
                    else std::cout << fmt::format("{}: page {} draws differently\n", name, k + 1);
                }
                f.pages += pages_in.size();
                f.identical_pages += same;
            } else {
                // Images were recoded, resampled or merged: every page draws
                // close to the original in colour.
                auto in = dovel_testing::peer_run({"pdftoppm", "-r", "50", p}, 300);
                auto out = dovel_testing::run_tool({"pdftoppm", "-r", "50", o}, "", 300);
                const auto pages_in = ppm_pages(in.out), pages_out = ppm_pages(out.out);
                EXPECT_EQ(pages_in.size(), pages_out.size()) << "pdftoppm pages";
                for (std::size_t k = 0; k < std::min(pages_in.size(), pages_out.size()); ++k) {
                    const double mean = mean_difference(pages_in[k], pages_out[k]);
                    ++f.image_pages;
                    f.worst_mean = std::max(f.worst_mean, mean);
                    if (mean <= kCloseMean) ++f.close_pages;
                    else std::cout << fmt::format("{}: page {} differs by a mean of {:.2f}\n", name, k + 1, mean);
                    EXPECT_LE(mean, kMostMean) << "page " << k + 1;
                }
                if (stats->merged_images > 0) {
                    // Merged strips draw as the strips did.
                    ++f.merged;
                    auto g_in = dovel_testing::peer_run({"pdftoppm", "-r", "72", "-gray", p}, 300);
                    auto g_out = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", o}, "", 300);
                    const auto a = fixture::grey_pages(g_in.out), b = fixture::grey_pages(g_out.out);
                    ASSERT_EQ(a.size(), b.size());
                    for (std::size_t k = 0; k < a.size(); ++k)
                        EXPECT_LE(fixture::mean_difference(a[k], b[k]), kMergedMean) << "page " << k + 1;
                }
            }
        }
        if (stats->lzw_streams > 0) {
            ++f.lzw;
            // Numbers stay only in an incremental update; a document rebuilt
            // from its object headers is saved in full even then.
            const bool same_numbers = !dovel_cos::writer::needs_full_write(doc);
            if (same_numbers) {
                auto inc = dovel_cos::writer::write_incremental(doc, options);
                ASSERT_TRUE(inc) << inc.error().message();
                ASSERT_TRUE(write(inc_path, *inc));
            }
            const auto left = lzw_streams(doc);
            for (std::uint32_t num : lzw) {
                if (std::find(left.begin(), left.end(), num) != left.end()) continue;  // left as it was
                const std::string show = fmt::format("--show-object={}", num);
                auto before = dovel_testing::peer_run({"qpdf", show, "--filtered-stream-data", p}, 120);
                if (!accepted(before)) continue;
                const auto converted_hold = doc.get(num, doc.generation(num));
                const auto* converted = converted_hold->as_stream();
                ASSERT_TRUE(converted);
                // An LZW image the image pass resampled or coded at another
                // depth holds other samples by design.
                const auto was_hold = opened->get(num, opened->generation(num));
                if (const auto* was = was_hold->as_stream()) {
                    bool recoded = false;
                    for (const char* key : {"Width", "Height", "BitsPerComponent", "ColorSpace", "ImageMask"}) {
                        const Object* a = was->dict.get(key);
                        const Object* b = converted->dict.get(key);
                        recoded = recoded || (a == nullptr) != (b == nullptr) || (a != nullptr && !(*a == *b));
                    }
                    if (recoded) continue;
                }
                const auto chain = converted->filters();
                if (std::all_of(chain.begin(), chain.end(), [](const auto& st) { return st.filter.is_general(); })) {
                    auto ours = converted->decoded_strict_within(1u << 30);
                    ASSERT_TRUE(ours) << num << ": " << ours.error().message();
                    EXPECT_TRUE(std::string(ours->begin(), ours->end()) == before.out)
                        << "object " << num << " decodes differently after LZW re-encoding";
                }
                if (!same_numbers) continue;
                auto after = dovel_testing::run_tool({"qpdf", show, "--filtered-stream-data", inc_path.string()}, "", 120);
                EXPECT_TRUE(accepted(after)) << num << after.err;
                EXPECT_TRUE(after.out == before.out) << "object " << num << " reads differently after LZW re-encoding";
            }
        }
        if (stats->unused_xobjects > 0) {
            ++f.unused;
            auto list_in = dovel_testing::peer_run({"pdfimages", "-list", p}, 120);
            auto list_out = dovel_testing::run_tool({"pdfimages", "-list", o}, "", 120);
            EXPECT_EQ(line_count(list_out.out), line_count(list_in.out)) << "pdfimages -list";
            auto pages = dovel_annot::lookup::page_refs(doc);
            ASSERT_TRUE(pages);
            const auto before = page_xobjects(p, pages->size(), true);
            const auto after = page_xobjects(o, pages->size(), false);
            ASSERT_EQ(before.size(), pages->size());
            ASSERT_EQ(after.size(), pages->size());
            std::uint64_t gone = 0;
            for (std::size_t k = 0; k < before.size(); ++k) {
                for (const auto& n : after[k]) EXPECT_TRUE(before[k].contains(n)) << "page " << k + 1 << " gained " << n;
                for (const auto& n : before[k]) gone += after[k].contains(n) ? 0 : 1;
            }
            EXPECT_EQ(gone, stats->unused_xobjects) << "names mutool no longer finds";
        }
        if (has_optional_data(*opened) && !kOptionalExcused.contains(name)) {
            ++f.optional;
            Document all = *opened;
            Settings s = Preset(Preset::Standard).settings();
            s.discard_tags = s.discard_search_index = s.discard_print_settings = true;
            auto r = optimize_with_progress(all, s, {});
            ASSERT_TRUE(r) << r.error().message();
            auto saved = dovel_cos::writer::write_full(all, options);
            ASSERT_TRUE(saved) << saved.error().message();
            ASSERT_TRUE(write(out_path, *saved));
            auto json = dovel_testing::run_tool({"qpdf", "--json", "--json-key=objects", o}, "", 120);
            for (const char* key : {"\"/StructTreeRoot\"", "\"/MarkInfo\"", "\"/Thumb\""})
                EXPECT_EQ(json.out.find(key), std::string::npos) << key << " left";
            auto tagged = dovel_testing::run_tool({"pdfinfo", o}, "", 120);
            const auto at = tagged.out.find("\nTagged:");
            const auto end = tagged.out.find('\n', at + 1);
            ASSERT_NE(at, std::string::npos) << tagged.out;
            EXPECT_TRUE(tagged.out.substr(at, end - at).ends_with(" no")) << tagged.out;
        }
    }
    const double share = f.pages ? double(f.identical_pages) / double(f.pages) : 1.0;
    const double close = f.image_pages ? double(f.close_pages) / double(f.image_pages) : 1.0;
    std::cout << fmt::format(
        "shard {}: {} files: {} encrypted, {} not opened, {} refused by qpdf --check, {} without a page tree, {} left unchanged, {} "
        "checked ({} excused from the poppler checks); {} of {} pages draw identically ({:.4f}); of the pages of files whose images "
        "changed, {} of {} within a mean of 4 ({:.4f}), the worst {:.2f}; strips merged in {}; LZW in {}, unused entries in {}, optional data in "
        "{}; {:.1f} s of processor time\n",
        GetParam(), f.files, f.encrypted, f.unopened, f.rejected, f.no_tree, f.unchanged, f.checked, f.excused, f.identical_pages,
        f.pages, share, f.close_pages, f.image_pages, close, f.worst_mean, f.merged, f.lzw, f.unused, f.optional,
        processor_seconds() - cpu_start);
    EXPECT_GE(share, kIdenticalPages);
    EXPECT_GE(close, kClosePages);
}

INSTANTIATE_TEST_SUITE_P(Shards, OptimizeCorpus, ::testing::Range<std::size_t>(0, kShards));

// Share of files no larger than qpdf's, and the median ratio.
constexpr double kNoLargerShare = 0.988;
constexpr double kMedianRatio = 0.97;

// Files whose lossless copy is larger than qpdf's, and why; any other
// larger copy fails the size figure.
const std::map<std::string, std::string> kLargerThanQpdf = {
    {"damaged/qpdf_issue-1688b.pdf", "a content stream whose predictor parameters do not decode is kept as it is"},
    {"images/pypdf_labeled-edges-center-image.pdf",
     "a 202 KB grey image that zlib's level 9 codes 1% shorter than libdeflate's, in four times its time"},
    {"images/pysample_imagemagick-ASCII85Decode.pdf",
     "streams behind an ASCII filter alone, and images behind one, keep it"},
    {"images/pysample_imagemagick-lzw.pdf", "streams behind an ASCII filter alone, and images behind one, keep it"},
    {"linearized/pdfjs_issue14847.pdf", "images that zlib's level 9 codes 3-9% shorter, in three times the time"},
    {"text/pdfbox_sample_fonts_solidconvertor.pdf",
     "a 585 KB RGB image that zlib's level 9 codes 0.8% shorter, in three times the time"},
    {"xref-streams/pdfjs_issue16263.pdf",
     "an 18.9 MB one-bit image that zlib's level 9 codes 2% shorter, in 2.5 times the time"},
};

// Files whose lossless copy is checked by qpdf and the size figure only,
// and why.
const std::map<std::string, std::string> kLosslessExcused = [] {
    auto out = kExcused;
    out.insert({
        {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
         "a cross-reference stream inside an object stream: the COS document opened alone reads 29 of the 30 pages "
         "poppler counts (the session's opening, which the tools use, keeps all 30)"},
        {"damaged/opf_T02-02_005_page-tree-no-kids.pdf",
         "a page-tree node without /Kids, rebuilt only by the session's opening: the COS document's copy keeps the node, "
         "of which pdftoppm draws no page"},
        {"fonts/pdfjs_issue19634.pdf",
         "Type 3 glyphs that set their own colour: pdftoppm draws the original purple and the copy cyan, where "
         "mutool draws both alike (green)"},
        {"images/qpdf_stream-line-enders.pdf",
         "stream lengths poppler misreads in the original (its syntax errors read 'endstream' as content); the copy "
         "reads cleanly"},
        {"incremental/qpdf_incremental-3.pdf",
         "the last revision frees the page's content, which poppler brings back by reconstructing the file; the copy, "
         "like qpdf's rewrite, has no text"},
        {"damaged/pysample_unreadablemetadata.pdf",
         "a page reference that resolves to nothing: poppler counts 4 pages, the copy holds the 3 that resolve (qpdf "
         "and mutool read none)"},
    });
    return out;
}();

// The Standard switches with every image kept as it is and strips left
// apart: only lossless passes.
Settings lossless_settings() {
    Settings s = Preset(Preset::Standard).settings();
    s.color = s.gray = ImageSettings{150, 225, ImageCompression::retain(), false};
    s.mono = MonoSettings{300, 450, MonoCompression::retain, false};
    s.merge_fragments = false;
    return s;
}

// The lines of qpdf's JSON that name fields, their kinds and values,
// outline titles and attachment names, in order.
std::string form_and_outline(const std::string& json) {
    std::string out;
    std::size_t at = 0;
    while (at < json.size()) {
        std::size_t end = json.find('\n', at);
        if (end == std::string::npos) end = json.size();
        std::string line = json.substr(at, end - at);
        at = end + 1;
        const auto key = line.find_first_not_of(' ');
        if (key == std::string::npos) continue;
        line = line.substr(key);
        for (const char* k : {"\"fullname\":", "\"fieldtype\":", "\"value\":", "\"title\":", "\"preferredname\":"})
            if (line.starts_with(k) && line.find(" 0 R\"") == std::string::npos) out += line + "\n";
    }
    return out;
}

std::vector<std::string> text_pages(const std::string& text) {
    std::vector<std::string> pages;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\f', at);
        if (end == std::string::npos) break;
        pages.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pages;
}

// The colour pages of pdftoppm's output.
std::vector<dovel_testing::pixels::Image> colour_pages(const std::string& all) {
    std::vector<dovel_testing::pixels::Image> out;
    for (auto page : ppm_pages(all))
        if (auto image = dovel_testing::pixels::read_pnm(page)) out.push_back(std::move(*image));
    return out;
}

struct SizeRow {
    std::string name;
    std::uint64_t ours = 0, stamped = 0, qpdf = 0;
};

class LosslessCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LosslessCorpus, KeepsEverythingAndIsNoLargerThanQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the lossless corpus test";
    dovel_testing::TempDir tmp;
    const auto out_path = tmp / "out.pdf";
    const auto files = dovel_testing::corpus_pdfs();
    std::size_t seen = 0, encrypted = 0, unopened = 0, no_tree = 0, checked = 0, text_pages_same = 0, text_pages_all = 0;
    std::size_t drawn_pages = 0, drawn_agree = 0, qpdf_warned = 0, poppler_unread = 0, rejected = 0;
    std::vector<SizeRow> sizes;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        ++seen;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened) {
            ++unopened;
            continue;
        }
        if (opened->security || opened->trailer.contains("Encrypt")) {
            ++encrypted;
            continue;
        }
        Document doc = *opened;
        auto stats = optimize_with_progress(doc, lossless_settings(), {});
        if (!stats && stats.error().kind() == OptimizeError::NoPageTree) {
            ++no_tree;
            continue;
        }
        ASSERT_TRUE(stats) << stats.error().message();
        ++checked;
        dovel_cos::writer::WriteOptions options;
        options.object_streams = true;
        options.strongest_compression = true;
        auto out = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(out) << out.error().message();
        options.mod_date = "D:20261231000000Z";
        auto stamped = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(stamped) << stamped.error().message();
        ASSERT_TRUE(write(out_path, *out));
        const std::string o = out_path.string(), p = path.string();

        const bool original_passes = accepted(dovel_testing::peer_run({"qpdf", "--check", p}, 120));
        if (original_passes) {
            auto check = dovel_testing::run_tool({"qpdf", "--check", o}, "", 120);
            EXPECT_TRUE(accepted(check)) << check.out << check.err;
        }
        auto peer = dovel_testing::peer_run(
            {"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", p, "-"}, 300);
        if (peer.exit_code == 0 && !peer.out.empty())
            sizes.push_back({name, out->size(), stamped->size(), peer.out.size()});
        else
            ++qpdf_warned;
        if (kLosslessExcused.contains(name)) continue;
        if (!original_passes) {
            // A damaged original (one is a drawing bomb that poppler works
            // on for minutes): qpdf's check and the size only.
            ++rejected;
            continue;
        }

        auto info_in = dovel_testing::peer_run({"pdfinfo", "-f", "1", "-l", "1000000", p}, 120);
        if (page_lines(info_in.out).empty()) {
            // Poppler reads no page of the original (a damaged file we
            // repair): nothing of poppler's to compare with.
            ++poppler_unread;
            continue;
        }
        auto info_out = dovel_testing::run_tool({"pdfinfo", "-f", "1", "-l", "1000000", o}, "", 120);
        EXPECT_EQ(page_lines(info_out.out), page_lines(info_in.out)) << "pdfinfo pages";
        {
            const std::vector<std::string> keys = {"qpdf", "--json", "--json-key=outlines", "--json-key=acroform",
                                                   "--json-key=attachments"};
            auto json_in = dovel_testing::peer_run([&] { auto v = keys; v.push_back(p); return v; }(), 120);
            auto json_out = dovel_testing::run_tool([&] { auto v = keys; v.push_back(o); return v; }(), "", 120);
            EXPECT_EQ(form_and_outline(json_out.out), form_and_outline(json_in.out)) << "outline, fields, attachments";
        }
        const auto text_in = text_pages(dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", p, "-"}, 120).out);
        const auto text_out = text_pages(dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", o, "-"}, "", 120).out);
        EXPECT_EQ(text_in.size(), text_out.size()) << "pdftotext pages";
        for (std::size_t k = 0; k < std::min(text_in.size(), text_out.size()); ++k) {
            ++text_pages_all;
            if (text_in[k] == text_out[k]) ++text_pages_same;
            else ADD_FAILURE() << "page " << k + 1 << " reads differently in pdftotext";
        }
        const auto draw_in = colour_pages(dovel_testing::peer_run({"pdftoppm", "-r", "72", p}, 300).out);
        const auto draw_out = colour_pages(dovel_testing::run_tool({"pdftoppm", "-r", "72", o}, "", 300).out);
        EXPECT_EQ(draw_in.size(), draw_out.size()) << "pdftoppm pages";
        for (std::size_t k = 0; k < std::min(draw_in.size(), draw_out.size()); ++k) {
            ++drawn_pages;
            if (dovel_testing::pixels::compare(draw_in[k], draw_out[k]).agrees()) ++drawn_agree;
            else ADD_FAILURE() << "page " << k + 1 << " draws differently at 72 ppi";
        }
    }
    std::size_t no_larger = 0, stamped_no_larger = 0;
    std::vector<double> ratios;
    for (const auto& r : sizes) {
        const double ratio = double(r.ours) / double(r.qpdf);
        ratios.push_back(ratio);
        if (r.ours <= r.qpdf) ++no_larger;
        else std::cout << fmt::format("{}: {} bytes, qpdf {} ({:.3f})\n", r.name, r.ours, r.qpdf, ratio);
        if (r.stamped <= r.qpdf) ++stamped_no_larger;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    std::cout << fmt::format(
        "lossless shard {}: {} files: {} encrypted, {} not opened, {} without a page tree, {} checked ({} whose original "
        "qpdf --check refuses, {} whose original poppler reads no page of); {} of {} text pages "
        "the same, {} of {} pages drawn alike; sizes on {} files qpdf rewrote without a warning ({} with warnings): "
        "{} no larger than qpdf's ({} with the date stamp), median ratio {:.4f}\n",
        GetParam(), seen, encrypted, unopened, no_tree, checked, rejected, poppler_unread, text_pages_same, text_pages_all, drawn_agree,
        drawn_pages, sizes.size(), qpdf_warned, no_larger, stamped_no_larger, median);
}

INSTANTIATE_TEST_SUITE_P(Shards, LosslessCorpus, ::testing::Range<std::size_t>(0, kShards));

// The size figure over the whole corpus at once (the shards above report
// theirs): the lossless copy of every unencrypted file that opens, where
// qpdf rewrites the original without a warning.
TEST(LosslessCorpusSizes, NoLargerThanQpdfLevelNine) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the lossless size figure";
    std::vector<SizeRow> sizes;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened || opened->security || opened->trailer.contains("Encrypt")) continue;
        Document doc = *opened;
        if (!optimize_with_progress(doc, lossless_settings(), {})) continue;
        dovel_cos::writer::WriteOptions options;
        options.object_streams = true;
        options.strongest_compression = true;
        auto out = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(out) << name << ": " << out.error().message();
        options.mod_date = "D:20261231000000Z";
        auto stamped = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(stamped) << name << ": " << stamped.error().message();
        auto peer = dovel_testing::peer_run(
            {"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", path.string(), "-"},
            300);
        if (peer.exit_code == 0 && !peer.out.empty()) sizes.push_back({name, out->size(), stamped->size(), peer.out.size()});
    }
    ASSERT_FALSE(sizes.empty());
    std::size_t no_larger = 0, stamped_no_larger = 0;
    std::vector<double> ratios, stamped_ratios;
    for (const auto& r : sizes) {
        ratios.push_back(double(r.ours) / double(r.qpdf));
        stamped_ratios.push_back(double(r.stamped) / double(r.qpdf));
        if (r.ours <= r.qpdf) {
            ++no_larger;
        } else {
            auto cause = kLargerThanQpdf.find(r.name);
            std::cout << fmt::format("{}: {} bytes, qpdf {} ({:.3f}): {}\n", r.name, r.ours, r.qpdf, ratios.back(),
                                     cause == kLargerThanQpdf.end() ? "not expected" : cause->second);
            EXPECT_NE(cause, kLargerThanQpdf.end()) << r.name << " is larger than qpdf's copy";
        }
        if (r.stamped <= r.qpdf) ++stamped_no_larger;
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(stamped_ratios.begin(), stamped_ratios.end());
    const double median = ratios[ratios.size() / 2];
    const double share = double(no_larger) / double(sizes.size());
    std::cout << fmt::format(
        "lossless sizes on {} files: {} no larger than qpdf's ({:.4f}), median {:.4f}, worst {:.3f}; with the date "
        "stamp {} no larger ({:.4f}), median {:.4f}\n",
        sizes.size(), no_larger, share, median, ratios.back(), stamped_no_larger,
        double(stamped_no_larger) / double(sizes.size()), stamped_ratios[stamped_ratios.size() / 2]);
    EXPECT_GE(share, kNoLargerShare);
    EXPECT_LE(median, kMedianRatio);
}

}  // namespace
}  // namespace dovel_optimize
