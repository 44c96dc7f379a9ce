// The proofs after a redaction beside qpdf. Tags: every page of the tagged
// large/ corpus files rewritten with a mark over the upper half of its crop
// box (not timed), then `touched` and `clean_within` for each page and each
// rewritten form (timed), against `qpdf --json=1 --json-key=objects` of the
// file (one read of every object): "ratio" is our processor time over
// qpdf's, "peak_ratio" the peak memory of a fresh process doing the same
// over qpdf's. Growth: `check` with the page-tree pass of every page of
// generated files of 1,000 and 10,000 pages (each page its own tiling
// pattern and form), and `clean_within` over generated structure trees of
// 10,000 and 100,000 elements. Unsharing: generated files of 1,000 and
// 10,000 JBIG2 pages whose images share 10 globals streams, the first
// page's image removed (the images sharing its globals stored again).
#include <benchmark/benchmark.h>

#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/pieces.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "cos/image_budget.h"
#include "cos/save_order.h"
#include "filters/jbig2/encode.h"
#include "redact/globals.h"
#include "redact/interp/test_page.h"
#include "redact/interp/walk.h"
#include "redact/page.h"
#include "redact/pattern_guard.h"
#include "redact/tags.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
using namespace dovel_redact;

// Counts only the calling thread's processor time, so waiting on the disk or on a child process
// does not enter a result. Readings are useful only as differences.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Copies the text into the shared constant byte vector that Document::open takes, so the string
// may be a temporary.
dovel_cos::bytes::Buffer buffer_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// A file from numbered object bodies (1 is the catalog); a body starting
// "stream:" is a stream of the text after it.
std::string assemble(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        // Offsets count from the first byte of the file, header included, so each must be taken
        // just before its object is appended. The body at index k becomes object k + 1.
        offsets.push_back(out.size());
        if (bodies[k].starts_with("stream:")) {
            // The first '|' parts dictionary from data, so a stream body needs one and its
            // dictionary text must hold none. The data may hold more, as coded image bytes can.
            // "stream:/A 1|xyz" gives the dictionary "/A 1" and a /Length of 3.
            const auto bar = bodies[k].find('|');
            const std::string dict = bodies[k].substr(7, bar - 7);
            const std::string data = bodies[k].substr(bar + 1);
            out += fmt::format("{} 0 obj\n<< {} /Length {} >>\nstream\n{}\nendstream\nendobj\n", k + 1, dict,
                               data.size(), data);
        } else {
            out += fmt::format("{} 0 obj\n{}\nendobj\n", k + 1, bodies[k]);
        }
    }
    const std::size_t xref = out.size();
    // One entry more than there are bodies, since entry 0 is the head of the free list. The
    // entries below are zero-padded to ten digits and end in a space and a newline, because a
    // cross-reference entry has to be exactly 20 bytes long.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
    for (auto o : offsets) out += fmt::format("{:010} 00000 n \n", o);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
    return out;
}

std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& pieces) {
    return dovel_content::Pieces::join(pieces).bytes;
}

// A tagged document rewritten page by page, with what each page's clean-up
// is handed.
struct Prepared {
    Document doc = Document::new_empty();
    struct Page {
        ObjRef ref;
        Dict resources;
        // The page's content streams joined into one, as they were before the rewriting and as
        // they are after it. clean_every_page compares the two.
        std::vector<std::uint8_t> before, after;
        std::vector<interp::RewrittenForm> forms;
    };
    std::vector<Page> pages;
};

// Rewrites the pages one after another in p.doc and records for each what the timed part needs. A
// page that fails at any step is left out, so p.pages can be shorter than the document's page
// list. Nothing is returned only when the file does not open.
std::optional<Prepared> prepare(const dovel_cos::bytes::Buffer& buffer) {
    auto doc = Document::open(buffer);
    if (!doc) return std::nullopt;
    Prepared p;
    p.doc = *doc;
    const auto list = dovel_model::pages(p.doc);
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto content = page_streams(p.doc, list[i].dict, i);
        if (!content) continue;
        const auto crop = list[i].crop(p.doc);
        // The mark spans the full width from mid-height to the top: a crop box of 0 0 200 300
        // gives 0 150 200 300.
        const Rect mark{crop[0], (crop[1] + crop[3]) / 2, crop[2], crop[3]};
        const auto w = interp::test_page::walk_page(p.doc, list[i].dict, *content, std::span<const Rect>(&mark, 1),
                                                    false);
        const Dict resources = interp::test_page::page_resources(p.doc, list[i].dict);
        if (!interp::test_page::write_output(p.doc, list[i].reference, *content, w.out, resources)) continue;
        // Fetched again by its reference, because list was read before write_output stored the new
        // content, and `after` has to come from the rewritten page.
        auto page = p.doc.get(list[i].reference.num, list[i].reference.generation);
        auto after = page_streams(p.doc, *dict_of(page.get()), i);
        if (!after) continue;
        p.pages.push_back({list[i].reference, resources, joined(content->bytes), joined(after->bytes),
                           w.out.rewritten_forms});
    }
    return p;
}

// The timed part: every page compared and cleaned on a copy; elements
// cleaned, or none on a refusal.
double touched_seconds = 0;

std::optional<std::uint64_t> clean_every_page(const Prepared& p) {
    // The cleaning works on a copy, so the prepared document stays as it was and each iteration
    // meets the same work. The copying falls inside the caller's timing.
    Document doc = p.doc;
    std::uint64_t cleaned = 0;
    for (const auto& page : p.pages) {
        const double t0 = thread_seconds();
        const auto t = tags::touched(doc, page.resources, page.before, page.after);
        touched_seconds += thread_seconds() - t0;
        // The page's own content goes in without a stream pair, with the marked-content ids that
        // `touched` has just found. Rewritten forms follow with their old and new form, and with
        // ids already recorded when the page was prepared. One refusal ends the pass and drops the
        // count so far.
        auto n = tags::clean_within(doc, page.ref, std::nullopt, t.changed_mcids, t.unpainted_mcids);
        if (!n) return std::nullopt;
        cleaned += *n;
        for (const auto& form : page.forms) {
            auto m = tags::clean_within(doc, page.ref, tags::StreamPair{form.old_form, form.new_form},
                                        form.changed_mcids, form.unpainted_mcids);
            if (!m) return std::nullopt;
            cleaned += *m;
        }
    }
    return cleaned;
}

// Looks only for the presence of the key in the catalog, not at its value. A missing /Root
// reference or a catalog that is no dictionary counts as untagged.
bool tagged(const Document& doc) {
    const auto root = doc.trailer.reference("Root");
    auto cat = root ? doc.get(root->num, root->generation) : nullptr;
    const Dict* d = dict_of(cat.get());
    return d && d->contains("StructTreeRoot");
}

// Reads and opens each large file in turn, which is slow, so the benchmark keeps the result in a
// static. Files that can't be read or opened are passed over.
std::vector<std::filesystem::path> tagged_large_files() {
    std::vector<std::filesystem::path> out;
    for (const auto& f : dovel_testing::corpus_pdfs("large")) {
        auto bytes = dovel_testing::read_file(f);
        if (!bytes) continue;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (doc && tagged(*doc)) out.push_back(f);
    }
    return out;
}

// `--measure-tags FILE`: the peak memory of the clean-up of every page in a
// fresh process, counted from the prepared document on.
int measure_tags(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto p = prepare(buffer);
    if (!p) return 1;
    // The order matters: the resident size is taken and the peak reset after the preparing and
    // before the cleaning, so that the memory used by the rewriting does not hide the peak of the
    // clean-up. With a base of 150 and a peak of 180 the output is "180.000 30.000".
    const double base = dovel_testing::status_mib("VmRSS:");
    dovel_testing::reset_peak_resident();
    if (!clean_every_page(*p)) return 1;
    fmt::print("{:.3f} {:.3f}\n", dovel_testing::status_mib("VmHWM:"), dovel_testing::status_mib("VmHWM:") - base);
    return 0;
}

void BM_TagsLargeTaggedFiles(benchmark::State& state) {
    static const auto files = tagged_large_files();
    if (files.empty()) {
        state.SkipWithError("no tagged large/ corpus file (or no corpus)");
        return;
    }
    // The remainder keeps an index within the list: with three files, 4 would give file 1. The
    // check for an empty list above also prevents a division by zero here.
    const auto& file = files[static_cast<std::size_t>(state.range(0)) % files.size()];
    state.SetLabel(file.filename().string());
    auto bytes = dovel_testing::read_file(file);
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    const auto prepared = prepare(buffer);
    if (!prepared) {
        state.SkipWithError("the file does not open");
        return;
    }
    double ours = 1e9;
    std::uint64_t cleaned = 0;
    for (auto _ : state) {
        // Reset in each iteration, so touched_s shows the last pass alone and not a sum, while the
        // ratio uses the least time of all passes.
        touched_seconds = 0;
        const double start = thread_seconds();
        const auto n = clean_every_page(*prepared);
        state.counters["touched_s"] = touched_seconds;
        ours = std::min(ours, thread_seconds() - start);
        if (!n) {
            state.SkipWithError("the clean-up was refused");
            return;
        }
        cleaned = *n;
    }
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto measured = dovel_testing::run_tool({self, "--measure-tags", file.string()}, "", 600);
    double peak = 0, grown = 0;
    // Reads the two numbers printed by measure_tags, the peak and its growth. Both stay 0 if the
    // child failed.
    if (measured.exit_code == 0) std::sscanf(measured.out.c_str(), "%lf %lf", &peak, &grown);
    double peer_seconds = 1e9, peer_peak = 0;
    for (int run = 0; run < 3; ++run) {
        const auto peer = dovel_testing::run_measured({"qpdf", "--json=1", "--json-key=objects", file.string()});
        // qpdf ends with 3 when it finished with warnings, so that run still counts. Other codes
        // leave the run out.
        if (peer.exit_code != 0 && peer.exit_code != 3) continue;
        // Least time and greatest peak are chosen separately, so they may come from different
        // runs.
        peer_seconds = std::min(peer_seconds, peer.cpu_seconds);
        peer_peak = std::max(peer_peak, peer.peak_mib);
    }
    state.counters["pages"] = static_cast<double>(prepared->pages.size());
    state.counters["cleaned"] = static_cast<double>(cleaned);
    state.counters["peak_MiB"] = peak;
    state.counters["grown_MiB"] = grown;
    state.counters["qpdf_s"] = peer_seconds;
    // peer_seconds is still 1e9 when no qpdf run succeeded, and then no ratio is reported.
    if (peer_seconds > 0 && peer_seconds < 1e9) state.counters["ratio"] = ours / peer_seconds;
    if (peer_peak > 0) state.counters["peak_ratio"] = peak / peer_peak;
}
BENCHMARK(BM_TagsLargeTaggedFiles)->DenseRange(0, 0)->Unit(benchmark::kMillisecond)->Iterations(5);

// `pages` pages, each with its own tiling pattern (paths only, a form in
// its resources) and a form drawing it.
std::string patterned_file(int pages) {
    // The second body, the page tree, stays empty until the list of kids is known.
    std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        // The number the next body will get, as assemble counts from 1. Each page adds five
        // bodies, and the references rely on their order: the first page is 3, its content 4, its
        // pattern 5, the form it draws 6 and the form inside the pattern 7. The second page starts
        // at 8.
        const int page = static_cast<int>(b.size()) + 1;
        kids += fmt::format("{} 0 R ", page);
        b.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents {} 0 R /Resources << "
                                "/Pattern << /P {} 0 R >> /XObject << /F {} 0 R >> /ExtGState << /G << /SMask /None >> "
                                ">> >> >>",
                                page + 1, page + 2, page + 3));
        b.push_back("stream:|/Pattern cs /P scn 0 0 100 100 re f /F Do");
        b.push_back(fmt::format("stream:/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep "
                                "10 /Resources << /XObject << /I {} 0 R >> >>|0 0 5 5 re f q 1 0 0 rg 5 5 m 9 9 l S Q "
                                "/I Do",
                                page + 4));
        b.push_back(fmt::format("stream:/Subtype /Form /BBox [0 0 10 10] /Resources << /Pattern << /P {} 0 R >> >>|/P "
                                "sh 0 0 1 1 re f",
                                page + 2));
        b.push_back("stream:/Subtype /Form /BBox [0 0 1 1]|0 0 1 1 re f");
    }
    b[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} /Resources << >> >>", kids, pages);
    return assemble(b);
}

void BM_GuardEveryPage(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    auto doc = Document::open(buffer_of(patterned_file(pages)));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    std::vector<std::size_t> all(static_cast<std::size_t>(pages));
    // Page indexes count from 0, unlike the object numbers in the file.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    for (auto _ : state) {
        auto r = pattern_guard::check(*doc, all, true);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
    state.counters["pages"] = pages;
}
// Ten times the pages, so a check whose cost is linear takes about ten times as long.
BENCHMARK(BM_GuardEveryPage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A structure tree of `elements` paragraphs under one document element, in
// groups of 100 under sections, each paragraph with /Alt and one MCID on
// page 3 (sections hold their page).
std::string tagged_tree_file(int elements) {
    // Five fixed bodies, objects 1 to 5. The last two, the structure tree root and the document
    // element, are filled in at the end, when the sections are known.
    std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "", ""};
    std::string sections;
    // Rounds up: 250 elements make three sections, the last with 50 paragraphs.
    for (int s = 0; s * 100 < elements; ++s) {
        const int sect = static_cast<int>(b.size()) + 1;
        sections += fmt::format("{} 0 R ", sect);
        // An empty body holds the section's number, so that its paragraphs can name it as parent
        // before its own list of kids exists. The first section is 6 with paragraphs 7 to 106, and
        // the second is 107.
        b.emplace_back();
        std::string kids;
        for (int k = 0; k < 100 && s * 100 + k < elements; ++k) {
            const int n = static_cast<int>(b.size()) + 1;
            kids += fmt::format("{} 0 R ", n);
            // A plain integer under /K is a marked-content id. Here the ids run from 0 to elements
            // - 1 without gaps, which lets BM_CleanTreeGrowth pick them by counting.
            b.push_back(fmt::format("<< /S /P /P {} 0 R /K {} /Alt (paragraph {}) >>", sect, s * 100 + k, s * 100 + k));
        }
        b[static_cast<std::size_t>(sect - 1)] =
            fmt::format("<< /S /Sect /P 5 0 R /Pg 3 0 R /K [{}] /T (section {}) >>", kids, s);
    }
    b[3] = "<< /Type /StructTreeRoot /K 5 0 R >>";
    b[4] = fmt::format("<< /S /Document /P 4 0 R /K [{}] >>", sections);
    return assemble(b);
}

void BM_CleanTreeGrowth(benchmark::State& state) {
    const int elements = static_cast<int>(state.range(0));
    auto doc = Document::open(buffer_of(tagged_tree_file(elements)));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    // One MCID in each group of 100 changed, none gone.
    tags::McidSet changed;
    // These are the first paragraphs of the sections: 10,000 elements give the 100 ids 0, 100, up
    // to 9900. The changed part thus grows in step with the tree.
    for (int m = 0; m < elements; m += 100) changed.insert(m);
    std::uint64_t cleaned = 0;
    for (auto _ : state) {
        // A new copy for each iteration, so that every pass cleans an untouched tree. The page {3,
        // 0} is the one tagged_tree_file writes as its third body.
        Document copy = *doc;
        auto n = tags::clean_within(copy, {3, 0}, std::nullopt, changed, {});
        if (!n) {
            state.SkipWithError(n.error().message().c_str());
            return;
        }
        cleaned = *n;
    }
    state.counters["elements"] = elements;
    state.counters["cleaned"] = static_cast<double>(cleaned);
}
BENCHMARK(BM_CleanTreeGrowth)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// `pages` pages, each drawing one JBIG2 image of 64 x 16 pixels; the
// images name 10 globals streams in turn (each of the same empty content).
std::string jbig2_file(int pages) {
    // 64 pixels at one bit each are 8 bytes a row, so 16 rows take 128 bytes. The loop below sets
    // 0x3C in the second byte of rows 2 to 11, which marks pixels 10 to 13 of each.
    std::vector<std::uint8_t> rows(8 * 16, 0);
    for (std::size_t y = 2; y < 12; ++y) rows[y * 8 + 1] = 0x3C;
    const auto coded = dovel_filters::jbig2::encode_jbig2_generic(rows, 64, 16);
    const std::string image(coded->begin(), coded->end());
    std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    // The globals streams become objects 3 to 12, so the first page is object 13 and its image 14.
    // BM_UnshareGrowth depends on these numbers; another object placed before the pages would
    // shift them.
    for (int g = 0; g < 10; ++g) b.push_back("stream:|");
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        const int page = static_cast<int>(b.size()) + 1;
        kids += fmt::format("{} 0 R ", page);
        b.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] /Resources << /XObject << /I {} 0 R "
                                ">> >> >>",
                                page + 1));
        // Pages 0, 10, 20 and so on name globals stream 3, pages 1, 11, 21 stream 4. With 1,000
        // pages each stream serves 100 images.
        b.push_back(fmt::format("stream:/Subtype /Image /Width 64 /Height 16 /BitsPerComponent 1 /ColorSpace "
                                "/DeviceGray /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals {} 0 R >>|{}",
                                3 + p % 10, image));
    }
    b[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
    return assemble(b);
}

void BM_UnshareGrowth(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    auto opened = Document::open(buffer_of(jbig2_file(pages)));
    if (!opened) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    // Taken from the document as opened, while page 13 still leads to its image; after the removal
    // below, that link is gone.
    auto before = dovel_cos::writer::reachable_objects(*opened);
    // The first page draws its image no more.
    Document removed = *opened;
    auto page = removed.get(13, 0);
    Dict d = *page->as_dict();
    // The page keeps its number and its other entries and loses only its resources, so references
    // to it still hold. Its image used globals stream 3, which 99 other images share at 1,000
    // pages and 999 at 10,000.
    d.set("Resources", Object(Dict()));
    (void)removed.set_existing(13, 0, Object(std::move(d)));
    std::uint64_t stored = 0, charged = 0;
    for (auto _ : state) {
        // Document, allowance and run are all new in each iteration, so no storing or charge
        // carries over and run_charge shows a single pass.
        Document doc = removed;
        dovel_cos::budget::ImageBudget allowance(doc);
        globals::Run run;
        auto n = globals::unshare(doc, *before, allowance, run);
        charged = run.used;
        if (!n) {
            state.SkipWithError(n.error().message().c_str());
            return;
        }
        stored = *n;
    }
    state.counters["pages"] = pages;
    state.counters["stored_again"] = static_cast<double>(stored);
    state.counters["run_charge"] = static_cast<double>(charged);
}
BENCHMARK(BM_UnshareGrowth)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library reads the arguments, so the child started by
    // BM_TagsLargeTaggedFiles only prints its two numbers and runs no benchmark.
    if (argc == 3 && std::string(argv[1]) == "--measure-tags") return measure_tags(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
