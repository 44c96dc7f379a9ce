// The office export page model against the text reader it is built from.
// On every page of the text and large corpus categories: the model's
// export sequence (tables, paragraphs, reading order) of the page against
// `reading_blocks_checked` of the same page (goal: at most 0.5 times its
// processor time), both summed over the category's pages, best of 3. Peak heap of the
// sequence against the page model's own size (goal: at most 3 times), the
// largest ratio over the pages. Then generated pages: 200 and 2,000 blocks
// (goal: 10 times the blocks within 12 times the time, greedy ordering) and
// 5,000 and 50,000 blocks (sorted ordering, linear-logarithmic).
//
// The writers: HTML, DOCX and PPTX of generated 500- and 5,000-page models
// (goal: 10 times the pages within 11 times the time), DOCX and PPTX against
// the ZIP step alone on their own parts (goal: at most 3 times); the ZIP
// writer against `zip -q -X -6` on the parts of the 5,000-page DOCX and 10
// times that data (goal: at most 1.0 times; 10 times the data within 11
// times the time).
//
// Counters: model_ms, reader_ms, vs_reader; peak_vs_model; per size, ms;
// write_ms, zip_ms, vs_zip; ours_ms, zip_tool_ms, vs_zip_tool.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "edit/text/blocks.h"
#include "engine/document.h"
#include "engine/session.h"
#include "export/as_docx.h"
#include "export/as_html.h"
#include "export/layout.h"
#include "export/pptx.h"
#include "export/zip.h"
#include "testing/scratch.h"
#include "testing/corpus.h"
#include "testing/heap/heap_count.h"

namespace {

namespace fs = std::filesystem;
namespace l = dovel_export::layout;
using dovel_cos::document::Document;

struct Loaded {
    std::vector<std::unique_ptr<dovel_engine::session::Session>> sessions;
    std::vector<std::pair<const Document*, std::uint64_t>> pages;
    std::vector<l::Page> models;
};

// Every page of the category as the office export driver models it
// (pictures aside).
Loaded load(const std::string& category) {
    Loaded out;
    for (const fs::path& file : dovel_testing::corpus_pdfs(category)) {
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        auto session = std::make_unique<dovel_engine::session::Session>();
        auto id = session->open(file.filename().string(), std::nullopt,
                                std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id || !session->get(*id)->editor) continue;
        const auto& doc = *session->get(*id);
        auto models = doc.office_pages(false).pages;
        for (std::uint64_t p = 0; p < models.size(); ++p) {
            out.pages.emplace_back(&doc.editor->cos, p);
            out.models.push_back(std::move(models[p]));
        }
        out.sessions.push_back(std::move(session));
    }
    return out;
}

// Bytes a page model holds.
std::size_t model_bytes(const l::Page& page) {
    std::size_t n = sizeof page + page.blocks.capacity() * sizeof(l::Block) + page.rules.capacity() * sizeof(l::Rule) +
                    page.images.capacity() * sizeof(l::Image);
    for (const auto& b : page.blocks) n += b.text.capacity() > 15 ? b.text.capacity() + 1 : 0;
    return n;
}

// Processor time of this thread, in milliseconds.
double thread_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The best of 3 runs in processor time (the machine may be loaded).
template <class F>
double best_ms(F&& f) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const double t0 = thread_ms();
        f();
        best = std::min(best, thread_ms() - t0);
    }
    return best;
}

void CorpusCategory(benchmark::State& state, const std::string& category) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("no corpus");
        return;
    }
    const Loaded loaded = load(category);
    for (auto _ : state) {
        const double reader = best_ms([&] {
            for (const auto& [doc, p] : loaded.pages)
                benchmark::DoNotOptimize(dovel_edit::text::blocks::reading_blocks_checked(*doc, p));
        });
        const double model = best_ms([&] {
            for (const auto& page : loaded.models) {
                const std::vector<l::Page> one{page};
                benchmark::DoNotOptimize(l::items(one));
            }
        });
        double worst_peak = 0;
        for (const auto& page : loaded.models) {
            const std::vector<l::Page> one{page};
            const auto size = static_cast<double>(model_bytes(page));
            dovel_testing::heap::PeakMeter meter;
            benchmark::DoNotOptimize(l::items(one));
            worst_peak = std::max(worst_peak, static_cast<double>(meter.peak()) / size);
        }
        state.counters["pages"] = static_cast<double>(loaded.models.size());
        state.counters["model_ms"] = model;
        state.counters["reader_ms"] = reader;
        state.counters["vs_reader"] = model / reader;
        state.counters["peak_vs_model"] = worst_peak;
    }
}

// A page of `n` blocks in two columns of lines, with a table-like grid.
l::Page generated(std::size_t n) {
    l::Page page;
    for (std::size_t i = 0; i < n; ++i) {
        const double column = (i % 2) ? 320 : 72;
        const double top = 100000 - static_cast<double>(i / 2) * 12;
        l::Block b;
        b.text = fmt::format("line {} of the page with some words", i);
        b.rect = {column, top - 10, column + 220, top};
        b.size = 10;
        page.blocks.push_back(std::move(b));
    }
    return page;
}

void Scaling(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<l::Page> pages{generated(n)};
    for (auto _ : state) benchmark::DoNotOptimize(l::items(pages));
    state.counters["blocks"] = static_cast<double>(n);
}

// A generated document of `n` pages: headings, wrapped paragraphs and a table.
std::vector<l::Page> document(std::size_t n) {
    std::vector<l::Page> pages;
    for (std::size_t p = 0; p < n; ++p) {
        l::Page page;
        page.width = 612;
        page.height = 792;
        auto add = [&](std::string text, double x0, double top, double x1, double size) {
            l::Block b;
            b.text = std::move(text);
            b.rect = {x0, top - size, x1, top};
            b.size = size;
            page.blocks.push_back(std::move(b));
        };
        add(fmt::format("Chapter {}", p + 1), 72, 740, 300, 20);
        for (int line = 0; line < 20; ++line)
            add("A line of body text that runs across the whole text column of the page and wraps", 72, 700 - line * 14.0, 540, 11);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) add(fmt::format("r{}c{}", r, c), 72 + c * 150.0, 380 - r * 14.0, 120 + c * 150.0, 10);
        pages.push_back(std::move(page));
    }
    return pages;
}

// The entries of a package the writer made: names and contents, read back
// with unzip into a scratch folder.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts_of(const std::vector<std::uint8_t>& package,
                                                                        const dovel_testing::ScratchDir& dir) {
    const auto file = dir / "package.zip";
    dovel_testing::write_file(file, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    const auto out = dir / "parts";
    fs::remove_all(out);
    dovel_testing::run_tool({"unzip", "-qq", "-o", file.string(), "-d", out.string()}, "", 600);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts;
    const auto listing = dovel_testing::run_tool({"unzip", "-Z1", file.string()}, "", 600).out;
    for (std::size_t at = 0; at < listing.size();) {
        const auto nl = listing.find('\n', at);
        const auto name = listing.substr(at, nl - at);
        at = nl + 1;
        auto bytes = dovel_testing::read_file(out / name);
        parts.emplace_back(name, bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
    }
    return parts;
}

double zip_ms(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& parts) {
    return best_ms([&] {
        dovel_export::zip::Zip z;
        for (const auto& [name, bytes] : parts) z.add(name, bytes, !name.starts_with("word/media") && !name.starts_with("ppt/media"));
        benchmark::DoNotOptimize(std::move(z).finish());
    });
}

void Writers(benchmark::State& state, int kind) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto pages = document(n);
    dovel_testing::ScratchDir dir;
    for (auto _ : state) {
        std::vector<std::uint8_t> package;
        const double write = best_ms([&] {
            if (kind == 0) benchmark::DoNotOptimize(dovel_export::as_html::html_with_mode(pages, "t", false, "en"));
            else if (kind == 1) package = dovel_export::as_docx::docx_with_language(pages, "t", "en");
            else package = dovel_export::pptx::pptx(pages, "t");
        });
        state.counters["write_ms"] = write;
        if (kind != 0) {
            const double zip = zip_ms(parts_of(package, dir));
            state.counters["zip_ms"] = zip;
            state.counters["vs_zip"] = write / zip;
        }
    }
    state.counters["pages"] = static_cast<double>(n);
}

// The best of 3 runs of a program, in its processor time.
double process_ms(const std::vector<std::string>& argv, const fs::path& folder) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto pid = ::fork();
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            ::unlink(argv[4].c_str());  // a fresh archive every run
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        const double ms = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
        best = std::min(best, ms);
    }
    return best;
}

// Our ZIP writer against Info-ZIP's on the parts of a 5,000-page DOCX,
// `copies` times over.
void ZipAgainstInfoZip(benchmark::State& state) {
    const auto copies = static_cast<std::size_t>(state.range(0));
    dovel_testing::ScratchDir dir;
    const auto parts = parts_of(dovel_export::as_docx::docx_with_language(document(5000), "t", "en"), dir);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> all;
    const auto folder = dir / "tree";
    for (std::size_t c = 0; c < copies; ++c)
        for (const auto& [name, bytes] : parts) {
            const auto path = fmt::format("c{}/{}", c, name);
            fs::create_directories((folder / path).parent_path());
            dovel_testing::write_file(folder / path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            all.emplace_back(path, bytes);
        }
    for (auto _ : state) {
        const double ours = zip_ms(all);
        std::vector<std::string> argv = {"zip", "-q", "-X", "-6", (dir / "tool.zip").string()};
        for (const auto& [name, bytes] : all) argv.push_back(name);
        fs::remove(dir / "tool.zip");
        const double tool = process_ms(argv, folder);
        state.counters["ours_ms"] = ours;
        state.counters["zip_tool_ms"] = tool;
        state.counters["vs_zip_tool"] = ours / tool;
    }
}

}  // namespace

BENCHMARK_CAPTURE(Writers, html, 0)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Writers, docx, 1)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Writers, pptx, 2)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ZipAgainstInfoZip)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorpusCategory, text, std::string("text"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorpusCategory, large, std::string("large"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Scaling)->Arg(200)->Arg(2000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
