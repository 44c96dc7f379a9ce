// The comment layer's hot paths: listing the pages of a 100,000-page tree
// (opening included) against qpdf --show-npages on the same file in the same
// run (CPU time of the child, reported as a manual time), and wrapping and
// measuring Latin and Thai text at two sizes (MB/s).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annot/appearance.h"
#include "child_bench.h"
#include "annot/links.h"
#include "annot/lookup.h"
#include "cos/document/document.h"
#include "fonts/shaping.h"
#include "fonts/std14.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

// Must stay a multiple of kPerNode. The node count comes from an integer division, here 100, and
// with a remainder the generated tree would hold fewer pages than its root's /Count and the checks
// below expect.
constexpr std::uint32_t kPages = 100'000;
constexpr std::uint32_t kPerNode = 1'000;

// A page tree of kPages pages under kPages / kPerNode intermediate nodes,
// written once for the run.
const std::vector<std::uint8_t>& tree_bytes() {
    // Built by the first caller and kept for the life of the process, so the benchmarks that use
    // the tree share one copy of the generated bytes.
    static const std::vector<std::uint8_t> bytes = [] {
        dovel_testing::PdfBuilder b;
        constexpr std::uint32_t nodes = kPages / kPerNode;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (std::uint32_t n = 0; n < nodes; ++n) kids += std::to_string(3 + n) + " 0 R ";
        // The page size sits on the root, from where pages inherit it, which keeps the 100,000
        // page objects small.
        b.object(2, "<< /Type /Pages /MediaBox [0 0 612 792] /Count " + std::to_string(kPages) +
                        " /Kids [" + kids + "] >>");
        // Object numbers run in blocks: 1 the catalog, 2 the root, 3 to 102 the intermediate
        // nodes, 103 onwards the pages. The first page of the second node is 103 + 1 * 1000 + 0 =
        // 1103.
        const std::uint32_t first_page = 3 + nodes;
        for (std::uint32_t n = 0; n < nodes; ++n) {
            std::string node_kids;
            for (std::uint32_t k = 0; k < kPerNode; ++k) {
                const std::uint32_t page = first_page + n * kPerNode + k;
                node_kids += std::to_string(page) + " 0 R ";
                b.object(page, "<< /Type /Page /Parent " + std::to_string(3 + n) + " 0 R >>");
            }
            // Comes after the inner loop because the node's /Kids array needs the references
            // collected there.
            b.object(3 + n, "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(kPerNode) +
                                " /Kids [" + node_kids + "] >>");
        }
        const std::string text = b.build();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

const std::string& tree_file() {
    // Static like the path, and declared first because the path's initialiser writes into it; a
    // local directory would be gone when later callers use the path.
    static dovel_testing::TempDir dir;
    static const std::string path = dovel_bench::written(dir, "pages.pdf", tree_bytes());
    return path;
}

void BM_PageRefs(benchmark::State& state) {
    // One copy of the bytes is made before timing; the iterations then open the same shared
    // buffer.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(tree_bytes());
    for (auto _ : state) {
        auto doc = dovel_cos::document::Document::open(buffer);
        if (!doc) {
            state.SkipWithError("the generated tree does not open");
            return;
        }
        auto pages = dovel_annot::lookup::page_refs(*doc);
        // Compares the count with what was generated, so a walk that stops early is reported as an
        // error rather than as a fast result.
        if (!pages || pages->size() != kPages) {
            state.SkipWithError("the walk lost pages");
            return;
        }
        benchmark::DoNotOptimize(pages);
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PageRefs)->Unit(benchmark::kMillisecond);

// Opening alone, the part of BM_PageRefs that is not the walk.
void BM_OpenTree(benchmark::State& state) {
    // Subtract this from the time of BM_PageRefs to get the cost of the walk itself; both open the
    // same bytes inside the loop.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(tree_bytes());
    for (auto _ : state) benchmark::DoNotOptimize(dovel_cos::document::Document::open(buffer));
}
BENCHMARK(BM_OpenTree)->Unit(benchmark::kMillisecond);

void BM_QpdfShowNpages(benchmark::State& state) {
    const std::string file = tree_file();
    for (auto _ : state) {
        auto c = dovel_testing::run_measured({"qpdf", "--show-npages", file});
        // Any exit code but zero skips the benchmark, which covers a missing tool as well as
        // qpdf's code for warnings.
        if (c.exit_code != 0) {
            state.SkipWithError("qpdf failed or is not installed");
            return;
        }
        // Reports the child's processor time in place of the wall time of this process, which
        // would include starting the child and waiting for it.
        state.SetIterationTime(c.cpu_seconds);
    }
    // Same item count as BM_PageRefs, so the two pages-per-second figures can be set side by side.
    state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_QpdfShowNpages)->UseManualTime()->Unit(benchmark::kMillisecond);

// A paragraph of `words` words (Latin or Thai) with a line break every 50.
std::string text_of(std::int64_t words, bool thai) {
    static const char* latin[] = {"office", "comment", "the", "appearance", "W", "wrapping", "of"};
    static const char* thai_words[] = {"ภาษาไทย", "น้ำ", "ปั่น", "สวัสดี", "ครับ"};
    std::string s;
    for (std::int64_t i = 0; i < words; ++i) {
        // The divisors 5 and 7 are the lengths of the two arrays; change them together with the
        // word lists, or the index runs past the end or misses words.
        s += thai ? thai_words[i % 5] : latin[i % 7];
        // Every word gets a separator, the last one too. With i = 49 the remainder is 49, so the
        // fiftieth word ends the first line; 1,000 words give 20 lines and a final newline.
        s += i % 50 == 49 ? '\n' : ' ';
    }
    return s;
}

// The Thai face of fonts-thai-tlwg installed as the built-in Thai face.
bool thai_face() {
    // Tried once and remembered, failure included, so the font file is read and the face installed
    // at most once however many Thai runs ask for it.
    static const bool ok = [] {
        auto bytes = dovel_testing::read_file("/usr/share/fonts/truetype/tlwg/Loma.ttf");
        if (!bytes) return false;
        dovel_fonts::shaping::set_face(dovel_fonts::shaping::ShapedScript::Thai,
                                       std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        return true;
    }();
    return ok;
}

// The benchmark's text: range(0) words, Thai when range(1) is 1; none (and
// the benchmark skipped) without the Thai face.
std::optional<std::string> bench_text(benchmark::State& state) {
    const bool thai = state.range(1) != 0;
    // The Thai face is asked for only in Thai runs, so the Latin ones work on a machine without
    // that font. An empty result means the skip is already recorded and the caller just returns.
    if (thai && !thai_face()) {
        state.SkipWithError("fonts-thai-tlwg is not installed");
        return std::nullopt;
    }
    state.SetLabel(thai ? "Thai" : "Latin");
    return text_of(state.range(0), thai);
}

void BM_Wrap(benchmark::State& state) {
    const auto text_or = bench_text(state);
    if (!text_or) return;
    const std::string& text = *text_or;
    for (auto _ : state) benchmark::DoNotOptimize(dovel_annot::appearance::wrap(text, 10, 200));
    // Counts UTF-8 bytes, not characters. A Thai character takes three bytes there, so equal MB/s
    // for Thai and Latin does not mean equal characters per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// The product gives four runs: 1,000 and 10,000 words, each with 0 for Latin and 1 for Thai.
BENCHMARK(BM_Wrap)->ArgsProduct({{1'000, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_TextWidthIn(benchmark::State& state) {
    const auto text_or = bench_text(state);
    if (!text_or) return;
    const std::string& text = *text_or;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            dovel_annot::appearance::text_width_in(dovel_fonts::std14::Std14::TimesRoman, text, 10));
    // Counted in bytes as in BM_Wrap and registered with the same arguments, so measuring and
    // wrapping can be compared on identical text.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TextWidthIn)->ArgsProduct({{1'000, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kLinkPages = 5'000;
constexpr std::uint32_t kLinksPerPage = 10;

// kLinkPages pages of kLinksPerPage links each, alternately to a web
// address and to the next page.
const std::vector<std::uint8_t>& links_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        // Each page is followed directly by its links, a stride of 11: page 0 is object 3 with
        // links 4 to 13, page 1 is object 14, and the last page is 54992. The lambda is the one
        // place for this layout; the kids, the link numbers and the destinations all go through
        // it.
        const auto page_num = [](std::uint32_t p) { return 3 + p * (kLinksPerPage + 1); };
        for (std::uint32_t p = 0; p < kLinkPages; ++p) kids += std::to_string(page_num(p)) + " 0 R ";
        b.object(2, "<< /Type /Pages /MediaBox [0 0 612 792] /Count " + std::to_string(kLinkPages) + " /Kids [" +
                        kids + "] >>");
        for (std::uint32_t p = 0; p < kLinkPages; ++p) {
            std::string annots;
            for (std::uint32_t k = 0; k < kLinksPerPage; ++k) {
                const std::uint32_t num = page_num(p) + 1 + k;
                annots += std::to_string(num) + " 0 R ";
                // Puts the ten links at heights 50, 110 and so on up to 590, within the 792 units
                // of the page.
                const std::string y = std::to_string(50 + 60 * k);
                // Even links get a URI action and odd ones a destination, five of each per page.
                // The modulo sends the last page's links back to the first: p = 4999 gives
                // page_num(0), object 3, so no destination points at an object that does not
                // exist.
                const std::string action =
                    k % 2 == 0 ? "/A << /S /URI /URI (https://example.org/page/" + std::to_string(p) + "/" +
                                     std::to_string(k) + ") >>"
                               : "/Dest [" + std::to_string(page_num((p + 1) % kLinkPages)) + " 0 R /XYZ 0 792 0]";
                b.object(num, "<< /Type /Annot /Subtype /Link /Rect [72 " + y + " 300 " + y + "] /Border [0 0 1] " +
                                  action + " >>");
            }
            // Written once its links are known, since /Annots lists their references.
            b.object(page_num(p), "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>");
        }
        const std::string text = b.build();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

const std::string& links_file() {
    // Kept static for the same reason as in tree_file: the path handed out stays in use after this
    // call returns.
    static dovel_testing::TempDir dir;
    static const std::string path = dovel_bench::written(dir, "links.pdf", links_bytes());
    return path;
}

void BM_LinkList(benchmark::State& state) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(links_bytes());
    for (auto _ : state) {
        auto doc = dovel_cos::document::Document::open(buffer);
        if (!doc) {
            state.SkipWithError("the generated file does not open");
            return;
        }
        auto items = dovel_annot::links::list(*doc);
        // 5,000 pages of 10 links make 50,000 items, and both kinds of link have to be listed to
        // reach that number. A listing that drops some is an error, not a faster run.
        if (items.size() != kLinkPages * kLinksPerPage) {
            state.SkipWithError("links were lost");
            return;
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * kLinkPages * kLinksPerPage);
}
BENCHMARK(BM_LinkList)->Unit(benchmark::kMillisecond);

void BM_QpdfJsonLinks(benchmark::State& state) {
    // The two keys limit the JSON to the page list and the objects themselves. The count passed
    // along is the same 50,000 links that BM_LinkList reports as its items.
    dovel_bench::measure_children(state, {"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", links_file()},
                                  kLinkPages * kLinksPerPage);
}
BENCHMARK(BM_QpdfJsonLinks)->UseManualTime()->Unit(benchmark::kMillisecond);

// Text of `words` words, every tenth a web or e-mail address.
std::u32string url_text(std::int64_t words) {
    static const char32_t* kWords[] = {U"see", U"https://example.org/a(b)", U"the", U"page",
                                       U"www.example.com.", U"or", U"mail", U"john.doe@example.org",
                                       U"and", U"text"};
    std::u32string s;
    for (std::int64_t i = 0; i < words; ++i) {
        // The list has ten entries and repeats. Entries 1, 4 and 7 are addresses, so 10,000 words
        // hold 3,000 of them. One ends in parentheses and another in a full stop, which makes the
        // search deal with punctuation at the end of an address.
        s += kWords[i % 10];
        s += U' ';
    }
    return s;
}

void BM_FindUrls(benchmark::State& state) {
    const std::u32string text = url_text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(dovel_annot::links::find_urls(text));
    // Four bytes are counted for each character because the text is UTF-32, so this rate can't be
    // compared directly with the UTF-8 rates of BM_Wrap and BM_TextWidthIn.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * sizeof(char32_t)));
}
// Two sizes a factor of ten apart: the bytes per second should stay about level if the search is
// linear in the length of the text.
BENCHMARK(BM_FindUrls)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
