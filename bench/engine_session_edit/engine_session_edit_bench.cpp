// The session's edit pipeline on a generated 5,000-page file, with qpdf as
// the peer in the same run: `edit --title T` against `qpdf in.pdf out.pdf`,
// `edit --rotate 1-5000:90` against `qpdf in.pdf --rotate=+90:1-z out.pdf`,
// and an Info edit with its undo against a full refresh. BM_ResidentHistory
// reports resident memory, and the allocator's bytes in use, after one edit
// turning every page of a 100,000-page document and after 99 more
// document-information edits. BM_PageEdit times one page edit on a 10-page
// and a 10,000-page document, BM_PageEditBatch n page edits of one batch.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::session::Session;
namespace E = dovel_engine::edit;

constexpr int kPages = 5000;
constexpr int kHugePages = 100000;

std::shared_ptr<const std::vector<std::uint8_t>> generated(int pages) {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        const auto page = static_cast<std::uint32_t>(10 + 2 * i);
        pdf.object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                             " 0 R >>");
        pdf.stream(page + 1, "", "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                                     ") Tj ET");
    }
    const std::string out = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
}

const auto& file() {
    static const auto bytes = generated(kPages);
    return bytes;
}

const std::string& file_path() {
    static const std::string path = [] {
        std::string p = "/tmp/dovel-bench-edit-" + std::to_string(::getpid()) + ".pdf";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(file()->data()),
                   static_cast<std::streamsize>(file()->size()));
        return p;
    }();
    return path;
}

std::vector<std::uint64_t> all_pages(int n) {
    std::vector<std::uint64_t> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i);
    return out;
}

// What `dovel-cli edit` does in memory: open, the edits, save, check.
bool edit_run(const std::vector<E::Edit>& edits, benchmark::State& state) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, file(), std::nullopt);
    if (!id) {
        state.SkipWithError("open failed");
        return false;
    }
    for (const auto& e : edits) {
        if (auto r = s.apply(*id, e); !r) {
            state.SkipWithError(r.error().message().c_str());
            return false;
        }
    }
    auto saved = s.save_bytes(*id);
    if (!saved || !s.check_save(*id, *saved)) {
        state.SkipWithError("save failed");
        return false;
    }
    benchmark::DoNotOptimize((*saved)->size());
    return true;
}

void BM_EditTitle(benchmark::State& state) {
    for (auto _ : state) {
        if (!edit_run({E::SetInfo{"Title", "T"}}, state)) return;
    }
}
BENCHMARK(BM_EditTitle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditRotateAll(benchmark::State& state) {
    const std::vector<E::Edit> edits{E::RotatePages{all_pages(kPages), 90}};
    for (auto _ : state) {
        if (!edit_run(edits, state)) return;
    }
}
BENCHMARK(BM_EditRotateAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void qpdf_run(benchmark::State& state, std::vector<std::string> extra) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const std::string out = file_path() + ".out.pdf";
    std::vector<std::string> argv{"qpdf", file_path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    for (auto _ : state) {
        auto r = dovel_testing::run_tool(argv);
        if (r.exit_code != 0) {
            state.SkipWithError("qpdf failed");
            return;
        }
    }
    std::remove(out.c_str());
}

void BM_QpdfCopy(benchmark::State& state) { qpdf_run(state, {}); }
BENCHMARK(BM_QpdfCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfRotateAll(benchmark::State& state) { qpdf_run(state, {"--rotate=+90:1-z"}); }
BENCHMARK(BM_QpdfRotateAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// An Info edit and its undo, against the full refresh they avoid.
void BM_InfoEditAndUndo(benchmark::State& state) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, file(), std::nullopt);
    if (!id) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (!s.apply(*id, E::SetInfo{"Title", "T"}) || !s.undo(*id)) {
            state.SkipWithError("edit failed");
            return;
        }
    }
}
BENCHMARK(BM_InfoEditAndUndo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullRefresh(benchmark::State& state) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, file(), std::nullopt);
    if (!id) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (!s.refresh_with_indexes(*s.get(*id), true)) {
            state.SkipWithError("refresh failed");
            return;
        }
    }
}
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page edit on a numbered document of `pages` pages (range(1)), kind
// by range(0): rotate, insert a blank page, delete, move to the end. The
// edit is timed; the undo that restores the document between runs is not.
// The figure to read is the ratio of the 10,000-page run to the 10-page one.
constexpr int kEditKinds = 4;

E::Edit page_edit(std::int64_t kind, std::uint64_t pages) {
    switch (kind) {
        case 0: return E::RotatePages{{0}, 90};
        case 1: return E::InsertBlankPage{1, 612, 792};
        case 2: return E::DeletePages{{1}};
        default: return E::MovePages{{1}, pages};
    }
}

const std::shared_ptr<const std::vector<std::uint8_t>>& numbered(int pages) {
    static std::map<int, std::shared_ptr<const std::vector<std::uint8_t>>> made;
    auto& bytes = made[pages];
    if (!bytes) {
        const std::string out =
            dovel_testing::PdfBuilder::numbered_pages(static_cast<std::uint32_t>(pages)).build();
        bytes = std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
    }
    return bytes;
}

// Times `edit` on a document of `bytes`, undone (untimed) after each run.
void time_undone(benchmark::State& state, const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                 const E::Edit& edit) {
    Session s;
    auto id = s.open("in.pdf", std::nullopt, bytes, std::nullopt);
    if (!id) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (auto r = s.apply(*id, edit); !r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        state.PauseTiming();
        if (!s.undo(*id)) {
            state.SkipWithError("undo failed");
            return;
        }
        state.ResumeTiming();
    }
}

void BM_PageEdit(benchmark::State& state) {
    const auto pages = static_cast<int>(state.range(1));
    time_undone(state, numbered(pages), page_edit(state.range(0), static_cast<std::uint64_t>(pages)));
}
BENCHMARK(BM_PageEdit)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kEditKinds - 1, 1), {10, 10000}})
    ->ArgNames({"kind", "pages"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// n page edits of one command line (one batch, as `edit` applies its
// options) on the 10,000-page document: 10 against 100 rotations of single
// pages, and 10 against 100 blank pages inserted.
void BM_PageEditBatch(benchmark::State& state) {
    constexpr int kPagesInBatchDoc = 10000;
    const auto n = static_cast<std::uint64_t>(state.range(1));
    std::vector<E::Edit> edits;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (state.range(0) == 0) {
            edits.push_back(E::RotatePages{{i * 7}, 90});
        } else {
            edits.push_back(E::InsertBlankPage{i * 7, 612, 792});
        }
    }
    time_undone(state, numbered(kPagesInBatchDoc), E::Batch{"Edit", std::move(edits)});
}
BENCHMARK(BM_PageEditBatch)
    ->ArgsProduct({{0, 1}, {10, 100}})
    ->ArgNames({"insert", "edits"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// Bytes the allocator has handed out and not taken back.
double heap_in_use_mib() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

void BM_ResidentHistory(benchmark::State& state) {
    for (auto _ : state) {
        Session s;
        auto id = s.open("huge.pdf", std::nullopt, generated(kHugePages), std::nullopt);
        if (!id) {
            state.SkipWithError("open failed");
            return;
        }
        if (auto r = s.apply(*id, E::RotatePages{all_pages(kHugePages), 90}); !r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        const double first = resident_mib();
        const double first_heap = heap_in_use_mib();
        for (int i = 0; i < 99; ++i) {
            std::string title = "T";
            title += std::to_string(i);
            if (!s.apply(*id, E::SetInfo{"Title", std::move(title)})) {
                state.SkipWithError("info edit failed");
                return;
            }
        }
        const double last = resident_mib();
        const double last_heap = heap_in_use_mib();
        state.counters["rss_after_first_mib"] = first;
        state.counters["rss_after_100_mib"] = last;
        state.counters["ratio"] = last / first;
        state.counters["heap_after_first_mib"] = first_heap;
        state.counters["heap_after_100_mib"] = last_heap;
    }
}
BENCHMARK(BM_ResidentHistory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
