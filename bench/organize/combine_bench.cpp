// Combining, and splitting into single pages, against qpdf on the same
// generated files in the same run:
//   - two 2,500-page documents (shared font and image, links, fields,
//     bookmarks, labels, an attachment each) combined and saved, against
//     `qpdf --empty --pages a.pdf b.pdf -- out.pdf`;
//   - 1,000 one-page files combined and saved, against the same command;
//   - a 1,000-page document split into single pages, each extracted and
//     saved to its own file (one part in memory at a time), against
//     `qpdf --split-pages`.
// Times are processor time: ours of this process, qpdf's of the child
// (getrusage), so the shared machine's load counts less.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/import/combine.h"
#include "organize/pages.h"
#include "bench_docs.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
namespace fs = std::filesystem;

using organize_bench::ref;
using organize_bench::saved;

// `pages` pages sharing one font and one image, each with its own content,
// a link to the next page and a text field named after `tag`; a bookmark
// every 10 pages, roman labels on the first two pages, one attachment.
std::vector<std::uint8_t> generate(std::uint32_t pages, const std::string& tag) {
    Document doc = Document::new_empty();
    const ObjRef catalog = *doc.root();
    // Both dereferences rely on a new empty document having a catalog whose Pages entry is a
    // reference to an indirect page tree; each page's Parent points back at that tree.
    const ObjRef tree = *doc.get(catalog.num, 0)->as_dict()->reference("Pages");
    const auto shared = organize_bench::add_font_and_image(doc);
    std::vector<std::uint32_t> page_nums(pages);
    // Numbers for all pages are taken first, with a null object as placeholder, because page i
    // links to page i + 1, which has no dictionary yet. The loop below overwrites every
    // placeholder.
    for (auto& n : page_nums) n = doc.allocate_num(), doc.set(n, 0, Object());
    Array kids, fields;
    for (std::uint32_t i = 0; i < pages; ++i) {
        // The tag goes into a PDF literal string without escaping, so it must not contain
        // parentheses or backslashes. The tags used here are plain letters and digits.
        const std::string text =
            "BT /F1 12 Tf 72 720 Td (" + tag + " page " + std::to_string(i + 1) + ") Tj ET q 20 0 0 20 72 600 cm /Im1 Do Q";
        const std::uint32_t content = doc.add(Object(Stream::from_raw(Dict{}, {text.begin(), text.end()})));
        // Names come from tag plus index, so "a" gives a0 to a2499 and "b" gives b0 to b2499. The
        // two large inputs therefore share no field name, and neither do the one-page files (s00,
        // s10, s20 and so on).
        const std::uint32_t w = doc.add(Object(organize_bench::text_widget(tag + std::to_string(i), page_nums[i])));
        fields.push_back(ref(w));
        // The modulo wraps the last page to the first: with 2,500 pages, i = 2499 links to page 0.
        // A one-page document links to itself.
        Array annots{ref(doc.add(Object(organize_bench::link_to(page_nums[(i + 1) % pages])))), ref(w)};
        doc.set(page_nums[i], 0, Object(organize_bench::page_with(tree, shared, content, std::move(annots))));
        kids.push_back(ref(page_nums[i]));
    }
    (void)doc.update_dict(tree, [&](Dict& d) {
        // The arrays are moved into the dictionary, so kids is spent after this call. The tree is
        // flat, which is why Count is simply the number of pages.
        d.set("Kids", Object(std::move(kids)));
        d.set("Count", Object(static_cast<std::int64_t>(pages)));
    });
    Dict form;
    form.set("Fields", Object(std::move(fields)));
    const std::uint32_t form_num = doc.add(Object(std::move(form)));

    // Rounds up so that a short last group still gets a bookmark: 2,500 pages give 250 targets, 1
    // page gives 1. The largest index, (targets.size() - 1) * 10, stays below the page count for
    // any count above zero.
    std::vector<std::uint32_t> targets((pages + 9) / 10);
    for (std::size_t b = 0; b < targets.size(); ++b) targets[b] = page_nums[b * 10];
    const std::uint32_t outlines = organize_bench::add_outline(doc, "Part", targets);

    Dict roman, decimal;
    roman.set("S", Object::name("r"));
    decimal.set("S", Object::name("D"));
    Dict labels;
    // A number tree alternates key and value, with keys ascending. Key 0 starts the roman range
    // and key 2 the decimal one, so the labels run i, ii, 1, 2, 3.
    labels.set("Nums", Object(Array{Object(0), Object(std::move(roman)), Object(2), Object(std::move(decimal))}));
    Dict ef_dict;
    ef_dict.set("Type", Object::name("EmbeddedFile"));
    const std::string data = "attached to " + tag;
    const std::uint32_t ef = doc.add(Object(Stream::from_raw(std::move(ef_dict), {data.begin(), data.end()})));
    Dict ef_ref;
    ef_ref.set("F", ref(ef));
    Dict filespec;
    filespec.set("Type", Object::name("Filespec"));
    filespec.set("F", Object(PdfString::text("notes.txt")));
    filespec.set("EF", Object(std::move(ef_ref)));
    Dict leaf;
    // The name tree key is the same in every generated file while the attached bytes differ by
    // tag, so combining many files brings together many attachments called notes.txt.
    leaf.set("Names", Object(Array{Object(PdfString::text("notes.txt")), Object(std::move(filespec))}));
    Dict names;
    names.set("EmbeddedFiles", Object(std::move(leaf)));
    (void)doc.update_dict(catalog, [&](Dict& d) {
        d.set("AcroForm", ref(form_num));
        d.set("Outlines", ref(outlines));
        d.set("PageLabels", Object(std::move(labels)));
        d.set("Names", Object(std::move(names)));
    });
    return saved(doc);
}

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Holds paths, not bytes: both sides read their input from disk, so the reading is part of each
// measured run.
struct Fixture {
    dovel_testing::TempDir dir;
    std::vector<std::string> big;    // two 2,500-page documents
    std::vector<std::string> small;  // 1,000 one-page documents
    std::string split;               // one 1,000-page document
};

// Also used for the outputs inside the timed work. A failed write aborts the process, so no time
// is ever reported for a result that was not stored.
std::string write_input(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    if (!dovel_testing::write_file(file, bytes.data(), bytes.size())) std::abort();
    return file.string();
}

Fixture& fixture() {
    // Built on the first call and shared by all benchmarks. Each benchmark calls fixture() before
    // its timed loop, so generating the inputs does not count towards the result.
    static Fixture* f = [] {
        auto* x = new Fixture;
        x->big.push_back(write_input(x->dir / "a.pdf", generate(2500, "a")));
        x->big.push_back(write_input(x->dir / "b.pdf", generate(2500, "b")));
        for (int i = 0; i < 1000; ++i) {
            std::string name = "one-";
            name += std::to_string(i);
            name += ".pdf";
            std::string tag = "s";
            tag += std::to_string(i);
            x->small.push_back(write_input(x->dir / name, generate(1, tag)));
        }
        x->split = write_input(x->dir / "split.pdf", generate(1000, "p"));
        // The output folders must exist before any run writes into them. They are separate so that
        // the part files from the two splitters do not mix.
        fs::create_directories(x->dir / "ours");
        fs::create_directories(x->dir / "qpdf");
        return x;
    }();
    return *f;
}

Document open_file(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) std::abort();
    // The document is opened over a shared read-only buffer that takes over the bytes just read,
    // without another copy of them here.
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) std::abort();
    return std::move(*doc);
}

// Adds user and system time, and whole seconds to microseconds: 1 s + 250,000 us of user time and
// 500,000 us of system time give 1.75. The value is a running total, so callers subtract two
// readings. RUSAGE_CHILDREN covers only children that have ended and been waited for.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `work` once per iteration and reports its processor time (this
// process's, or its children's).
template <class F>
void timed(benchmark::State& state, int who, F&& work) {
    for (auto _ : state) {
        const double before = cpu_seconds(who);
        work();
        // The reported time is the one set here, which takes effect only because the registrations
        // below use UseManualTime. `who` must match where `work` spends its time: RUSAGE_SELF
        // would miss nearly all of qpdf's.
        state.SetIterationTime(cpu_seconds(who) - before);
    }
}

void combine_files(const std::vector<std::string>& files, const fs::path& out) {
    std::vector<Document> docs;
    docs.reserve(files.size());
    // Opening the inputs is part of the measured work, as qpdf has to read and parse them too.
    for (const auto& f : files) docs.push_back(open_file(f));
    std::vector<dovel_organize::import::combine::Named> named;
    // Runs only after docs is full, so the documents no longer move while the entries are in use.
    // The name is the file name without folder or extension: one-12.pdf becomes "one-12".
    for (std::size_t i = 0; i < docs.size(); ++i) named.emplace_back(fs::path(files[i]).stem().string(), docs[i]);
    auto combined = dovel_organize::import::combine::combine(named);
    if (!combined) std::abort();
    const auto bytes = saved(*combined);
    write_input(out, bytes);
}

void qpdf_combine(const std::vector<std::string>& files, const fs::path& out) {
    std::vector<std::string> argv{"qpdf", "--empty", "--pages"};
    argv.insert(argv.end(), files.begin(), files.end());
    // Files listed without a page range contribute all their pages, and "--" closes the list so
    // that the next argument is taken as the output.
    argv.push_back("--");
    argv.push_back(out.string());
    const auto run = dovel_testing::run_tool(argv, "", 600);
    // qpdf exits with 3 when it succeeded with warnings, so the output is still complete. Any
    // other nonzero code aborts, as a failed run would otherwise look like a fast one.
    if (run.exit_code != 0 && run.exit_code != 3) std::abort();
}

void BM_CombineTwo2500(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, RUSAGE_SELF, [&] { combine_files(f.big, f.dir / "ours" / "two.pdf"); });
}
void BM_QpdfCombineTwo2500(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, RUSAGE_CHILDREN, [&] { qpdf_combine(f.big, f.dir / "qpdf" / "two.pdf"); });
}
void BM_CombineThousandOnePage(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, RUSAGE_SELF, [&] { combine_files(f.small, f.dir / "ours" / "thousand.pdf"); });
}
void BM_QpdfCombineThousandOnePage(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, RUSAGE_CHILDREN, [&] { qpdf_combine(f.small, f.dir / "qpdf" / "thousand.pdf"); });
}
void BM_SplitThousandPages(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, RUSAGE_SELF, [&] {
        const Document source = open_file(f.split);
        // The source is walked once and the result reused for all 1,000 extractions, so that work
        // is not repeated for each page.
        const auto walked = dovel_organize::import::combine::read_split_source(source);
        if (!walked) std::abort();
        // The page count has to agree with the 1,000 pages generated for split.pdf in the fixture.
        const auto ranges = dovel_organize::import::combine::split_ranges(1000, dovel_organize::import::combine::Every{1});
        for (const auto& [start, end] : ranges) {
            // With Every{1} a range is a single page, so its start alone names the page to
            // extract. `part` goes out of scope at the end of each pass, before the next page is
            // extracted.
            auto part = dovel_organize::import::combine::extract_pages(source, *walked, {start});
            if (!part) std::abort();
            std::string name = "part-";
            // Ranges count from 0 and file names from 1: start 0 is written to part-1.pdf.
            name += std::to_string(start + 1);
            name += ".pdf";
            write_input(f.dir / "ours" / name, saved(*part));
        }
    });
}
void BM_QpdfSplitThousandPages(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, RUSAGE_CHILDREN, [&] {
        const auto run = dovel_testing::run_tool(
            {"qpdf", "--split-pages", f.split, (f.dir / "qpdf" / "part-%d.pdf").string()}, "", 600);
        if (run.exit_code != 0 && run.exit_code != 3) std::abort();
    });
}

// Two fixed iterations keep these heavy runs short; without a fixed count the library would choose
// one itself. Each pass overwrites the output of the one before.
BENCHMARK(BM_CombineTwo2500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_QpdfCombineTwo2500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_CombineThousandOnePage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_QpdfCombineThousandOnePage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_SplitThousandPages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_QpdfSplitThousandPages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    if (!dovel_testing::have_tool("qpdf")) {
        fprintf(stderr, "qpdf not found: the peer runs are skipped\n");
    }
    // Has to precede the run: it takes the library's own flags, such as --benchmark_filter, out of
    // argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
