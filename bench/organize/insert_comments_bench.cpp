// Inserting another file's pages and importing another file's comments.
//
// BM_InsertFile / BM_QpdfInsertFile: a generated 5,000-page file (500
// bookmarks) inserted at page 2 of a generated 20-page file and the result
// saved in full, against `qpdf a.pdf --pages a.pdf 1 b.pdf a.pdf 2-z --
// out.pdf` on the same files. Both report processor time (ours: this
// process; qpdf's: the child's user and system time).
//
// BM_ImportComments/N and BM_ImportCommentsAgain/N: N pages with 10
// comments each (every other one a reply, every comment with a pop-up tied by
// /Popup, every fourth with one more tied only by /Parent), imported onto N
// blank pages, then imported again onto the result (named comments replaced).
//
// BM_ImportSharedName/N: a page of N comments sharing one /NM imported onto
// itself: every incoming comment replaces the next existing one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <ctime>
#include <map>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/comments.h"
#include "organize/import/insert_file.h"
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
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

using organize_bench::ref;
using organize_bench::saved;

Object rect() { return Object(Array{Object(72), Object(700), Object(200), Object(720)}); }

// `pages` pages with a content stream each, `bookmarks` top-level bookmarks
// spread over them and `comments` comments per page.
Bytes generate(std::uint32_t pages, std::uint32_t bookmarks, std::uint32_t comments) {
    Document doc = Document::new_empty();
    const ObjRef catalog = *doc.root();
    const ObjRef tree = *doc.get(catalog.num, 0)->as_dict()->reference("Pages");
    std::vector<std::uint32_t> page_nums(pages);
    // Page numbers are reserved with null placeholders so that bookmarks and the comments' P
    // entries can use them; the real page dictionary replaces each one at the end of its pass.
    for (auto& n : page_nums) n = doc.allocate_num(), doc.set(n, 0, Object());
    Array kids;
    // Runs on across pages and is never reset, so every comment in the file has its own NM. With
    // 10 comments per page, the second page starts at c10.
    std::uint32_t serial = 0;
    for (std::uint32_t i = 0; i < pages; ++i) {
        std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        const std::uint32_t content = doc.add(Object(Stream::from_raw(Dict{}, {text.begin(), text.end()})));
        Array annots;
        std::uint32_t previous = 0;
        for (std::uint32_t c = 0; c < comments; ++c, ++serial) {
            // The comment and its pop-up refer to each other, so the comment's number is taken
            // first, the pop-up is added with Parent set to it, and the comment is stored last
            // with Popup set.
            const std::uint32_t num = doc.allocate_num();
            doc.set(num, 0, Object());
            Dict popup;
            popup.set("Type", Object::name("Annot"));
            popup.set("Subtype", Object::name("Popup"));
            popup.set("Rect", rect());
            popup.set("Parent", ref(num));
            const std::uint32_t popup_num = doc.add(Object(std::move(popup)));
            Dict comment;
            comment.set("Type", Object::name("Annot"));
            // Cycles through three kinds: with 10 comments, 0, 3, 6 and 9 are Text, 1, 4 and 7
            // Highlight, and 2, 5 and 8 Square.
            comment.set("Subtype", Object::name(c % 3 == 0 ? "Text" : c % 3 == 1 ? "Highlight" : "Square"));
            comment.set("Rect", rect());
            comment.set("NM", Object(PdfString::text(fmt::format("c{}", serial))));
            comment.set("Contents", Object(PdfString::text(fmt::format("comment {}", serial))));
            comment.set("P", ref(page_nums[i]));
            comment.set("Popup", ref(popup_num));
            // Odd comments answer the even one just before them (1 answers 0, 3 answers 2), giving
            // pairs and not long chains. `previous` is set by then, as the first comment of a page
            // has c = 0 and is no reply.
            if (c % 2 == 1) comment.set("IRT", ref(previous));
            doc.set(num, 0, Object(std::move(comment)));
            annots.push_back(ref(num));
            annots.push_back(ref(popup_num));
            // No comment's Popup entry names this one, so it can be found only through its own
            // Parent. It occurs for c = 0, 4 and 8, which makes 10 + 10 + 3 = 23 annotations on a
            // page with 10 comments.
            if (c % 4 == 0) {
                Dict extra;
                extra.set("Type", Object::name("Annot"));
                extra.set("Subtype", Object::name("Popup"));
                extra.set("Rect", rect());
                extra.set("Parent", ref(num));
                annots.push_back(ref(doc.add(Object(std::move(extra)))));
            }
            previous = num;
        }
        Dict page;
        page.set("Type", Object::name("Page"));
        page.set("Parent", Object(tree));
        page.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
        page.set("Contents", ref(content));
        // With no comments the key is left out, so the import targets start with pages that have
        // no Annots array.
        if (!annots.empty()) page.set("Annots", Object(std::move(annots)));
        doc.set(page_nums[i], 0, Object(std::move(page)));
        kids.push_back(ref(page_nums[i]));
    }
    (void)doc.update_dict(tree, [&](Dict& d) {
        d.set("Kids", Object(std::move(kids)));
        d.set("Count", Object(static_cast<std::int64_t>(pages)));
    });
    if (bookmarks) {
        std::vector<std::uint32_t> targets(bookmarks);
        // Even spacing: 20 pages with 5 bookmarks give pages 0, 4, 8, 12 and 16, and 5,000 pages
        // with 500 give every tenth page. The 64-bit product prevents overflow at larger counts.
        for (std::uint32_t b = 0; b < bookmarks; ++b)
            targets[b] = page_nums[static_cast<std::uint64_t>(b) * pages / bookmarks];
        const std::uint32_t outlines = organize_bench::add_outline(doc, "Bookmark", targets);
        (void)doc.update_dict(catalog, [&](Dict& d) { d.set("Outlines", ref(outlines)); });
    }
    return std::make_shared<const std::vector<std::uint8_t>>(saved(doc));
}

// Counts all threads of this process but none of its children, so it cannot be used for the qpdf
// run. Only the difference between two readings is meaningful.
double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Includes a child only once it has ended and been waited for, so the second reading must come
// after run_tool has returned. The total covers all earlier children too, hence the subtraction in
// the caller.
double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto sec = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// ---- insertion ----

struct InsertFiles {
    // Members are initialised in this order before the constructor body runs, so both documents
    // and the folder exist when the files are written. The same bytes serve both sides: ours opens
    // them from memory, qpdf reads the files.
    Bytes a = generate(20, 5, 0);
    Bytes b = generate(5000, 500, 0);
    dovel_testing::TempDir dir;
    InsertFiles() {
        dovel_testing::write_file(dir / "a.pdf", a->data(), a->size());
        dovel_testing::write_file(dir / "b.pdf", b->data(), b->size());
    }
};

const InsertFiles& insert_files() {
    // Made on the first call and then shared, so both insertion benchmarks work on identical input
    // whichever runs first.
    static const InsertFiles files;
    return files;
}

void BM_InsertFile(benchmark::State& state) {
    // Fetched before the loop, as the first call generates 5,020 pages.
    const auto& files = insert_files();
    std::vector<std::uint64_t> all(5000);
    for (std::uint64_t i = 0; i < all.size(); ++i) all[i] = i;
    for (auto _ : state) {
        const double start = process_cpu();
        // Both documents are reopened in every pass because the insertion changes the target.
        // Opening is inside the measured span, since qpdf also has to parse its inputs.
        Document target = Document::open(files.a).value();
        Document source = Document::open(files.b).value();
        // The position is zero-based: 1 puts the new pages after the first page, matching the
        // order `a 1`, `b`, `a 2-z` given to qpdf.
        auto r = dovel_organize::import::insert_file_pages(target, source, "b", all, 1, false);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            // SkipWithError only marks the run as failed, so the function must leave the loop
            // itself.
            return;
        }
        benchmark::DoNotOptimize(saved(target).size());
        // Set after the save, so the span covers open, insert and full save, but no writing to
        // disk.
        state.SetIterationTime(process_cpu() - start);
    }
}
BENCHMARK(BM_InsertFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_QpdfInsertFile(benchmark::State& state) {
    // Checked before insert_files(), so a machine without qpdf does not generate the files just to
    // skip this case.
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const auto& files = insert_files();
    const std::string a = (files.dir / "a.pdf").string();
    const std::string b = (files.dir / "b.pdf").string();
    const std::string out = (files.dir / "out.pdf").string();
    for (auto _ : state) {
        const double start = children_cpu();
        // The first `a` supplies the document-level data; the list after --pages then takes page 1
        // of a, all of b, and the rest of a, which is 5,020 pages.
        auto r = dovel_testing::run_tool({"qpdf", a, "--pages", a, "1", b, a, "2-z", "--", out}, "", 600);
        // Any nonzero code ends the case, including 3, which qpdf uses for success with warnings.
        if (r.exit_code != 0) {
            state.SkipWithError("qpdf failed");
            return;
        }
        state.SetIterationTime(children_cpu() - start);
    }
}
BENCHMARK(BM_QpdfInsertFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- comment import ----

constexpr std::uint32_t kCommentsPerPage = 10;

struct CommentFiles {
    Bytes source;
    Bytes target;
};

const CommentFiles& comment_files(std::uint32_t pages) {
    // Keyed by page count, so the first and repeated import cases reuse the same pair of files. A
    // std::map does not move its entries on insertion, so references returned earlier stay valid
    // when another size is added.
    static std::map<std::uint32_t, CommentFiles> made;
    auto it = made.find(pages);
    if (it == made.end()) {
        // Source and target have the same number of pages; only the source carries comments.
        it = made.emplace(pages, CommentFiles{generate(pages, 0, kCommentsPerPage), generate(pages, 0, 0)}).first;
    }
    return it->second;
}

void import_case(benchmark::State& state, bool again) {
    const auto pages = static_cast<std::uint32_t>(state.range(0));
    const auto& files = comment_files(pages);
    std::uint64_t imported = 0;
    for (auto _ : state) {
        // Both documents are opened anew in each pass, outside the timed span, so an earlier
        // import leaves nothing behind in the target.
        Document source = Document::open(files.source).value();
        Document target = Document::open(files.target).value();
        if (again) {
            auto first = dovel_organize::comments::import_comments(target, source);
            if (!first) {
                state.SkipWithError(first.error().message().c_str());
                return;
            }
            // The first import's result is saved and reopened, so the timed import meets the
            // comments as parsed from a file and not as objects still held from the first import.
            // All of this stays outside the measured time.
            target = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved(target))).value();
        }
        // Only the import itself is between the two clock readings.
        const double start = process_cpu();
        auto r = dovel_organize::comments::import_comments(target, source);
        state.SetIterationTime(process_cpu() - start);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        imported = *r;
    }
    // Shows the result of the last pass, next to the time.
    state.counters["comments"] = static_cast<double>(imported);
}

void BM_ImportComments(benchmark::State& state) { import_case(state, false); }
// With 10 comments per page the sizes are 1,000, 3,000 and 10,000 comments, so the growth of the
// time can be read from the three results.
BENCHMARK(BM_ImportComments)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ImportCommentsAgain(benchmark::State& state) { import_case(state, true); }
BENCHMARK(BM_ImportCommentsAgain)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One page carrying N comments that all share one /NM, and N incoming
// comments of that name: each replaces the next existing one.
Bytes shared_name_page(std::uint32_t n) {
    Document doc = Document::new_empty();
    const ObjRef catalog = *doc.root();
    const ObjRef tree = *doc.get(catalog.num, 0)->as_dict()->reference("Pages");
    Array annots;
    for (std::uint32_t i = 0; i < n; ++i) {
        Dict comment;
        comment.set("Type", Object::name("Annot"));
        comment.set("Subtype", Object::name("Text"));
        comment.set("Rect", rect());
        // These comments have no pop-up, reply or P entry, so the shared name is the main thing
        // the import has to sort out.
        comment.set("NM", Object(PdfString::text("shared")));
        annots.push_back(ref(doc.add(Object(std::move(comment)))));
    }
    Dict page;
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object(tree));
    page.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
    page.set("Annots", Object(std::move(annots)));
    const std::uint32_t p = doc.add(Object(std::move(page)));
    (void)doc.update_dict(tree, [&](Dict& d) {
        d.set("Kids", Object(Array{ref(p)}));
        d.set("Count", Object(1));
    });
    return std::make_shared<const std::vector<std::uint8_t>>(saved(doc));
}

void BM_ImportSharedName(benchmark::State& state) {
    const Bytes bytes = shared_name_page(static_cast<std::uint32_t>(state.range(0)));
    std::uint64_t imported = 0;
    for (auto _ : state) {
        // Two separate documents over the same read-only bytes. The target is reopened in each
        // pass, so it starts with its original n comments every time.
        Document source = Document::open(bytes).value();
        Document target = Document::open(bytes).value();
        const double start = process_cpu();
        auto r = dovel_organize::comments::import_comments(target, source);
        state.SetIterationTime(process_cpu() - start);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        imported = *r;
    }
    state.counters["comments"] = static_cast<double>(imported);
}
// The steps show how matching scales: from 10,000 to 100,000 comments, linear work takes about ten
// times as long, while a fresh search from the start for each comment would take about a hundred
// times.
BENCHMARK(BM_ImportSharedName)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
