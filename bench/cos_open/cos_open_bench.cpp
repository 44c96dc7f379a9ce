// Opening files: a generated 5,000-page file with object streams and a
// cross-reference stream opened and read object by object (beside qpdf
// --check on the same file when qpdf is installed), opening alone, and the
// rebuild of a 50 MB file without usable cross-reference data, of a 2 MB
// file of streams whose bytes look compressed, and of a file whose stream
// runs into a blanked megabyte; opening a small file with an 8 MB update
// appended (where its first revision ends is found just past that
// revision's startxref, not by reading through the update).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cos/document/open.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

const dovel_cos::bytes::Buffer& paged() {
    static const dovel_cos::bytes::Buffer b = [] {
        std::string s = dovel_testing::paged_file();
        return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    }();
    return b;
}

void BM_OpenAndLoadEveryObject(benchmark::State& state) {
    std::size_t loaded = 0;
    for (auto _ : state) {
        auto doc = Document::open(paged());
        if (!doc) state.SkipWithError(doc.error().message().c_str());
        auto walk = dovel_cos::document::scan_objects_checked(*doc);
        loaded = 0;
        while (auto item = walk.next()) loaded += item->result.has_value();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["objects"] = static_cast<double>(loaded);
    state.counters["file_MB"] = static_cast<double>(paged()->size()) / 1e6;
}
BENCHMARK(BM_OpenAndLoadEveryObject)->Unit(benchmark::kMillisecond);

void BM_OpenOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = Document::open(paged());
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond);

// A one-page file and an update of 8,000 objects of about 1 KB each after it.
const dovel_cos::bytes::Buffer& updated() {
    static const dovel_cos::bytes::Buffer b = [] {
        std::string s = dovel_testing::PdfBuilder::minimal().build();
        const auto at = s.rfind("startxref");
        const std::string prev = s.substr(at + 10, s.find('\n', at + 10) - (at + 10));
        constexpr std::uint32_t kFirst = 100, kCount = 8000;
        const std::string pad(1000, '0');
        std::vector<std::size_t> offsets;
        for (std::uint32_t i = 0; i < kCount; ++i) {
            offsets.push_back(s.size());
            s += fmt::format("{} 0 obj\n<< /N {} /Pad ({}) >>\nendobj\n", kFirst + i, i, pad);
        }
        const std::size_t xref = s.size();
        s += fmt::format("xref\n{} {}\n", kFirst, kCount);
        for (std::size_t o : offsets) s += fmt::format("{:010} 00000 n \n", o);
        s += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n", kFirst + kCount,
                         prev, xref);
        return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    }();
    return b;
}

void BM_OpenWithLargeUpdate(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = Document::open(updated());
        if (!doc) state.SkipWithError(doc.error().message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.counters["file_MB"] = static_cast<double>(updated()->size()) / 1e6;
}
BENCHMARK(BM_OpenWithLargeUpdate)->Unit(benchmark::kMillisecond);

// qpdf --check on the same file, for comparison (skipped without qpdf).
void BM_QpdfCheck(benchmark::State& state) {
    char path[] = "/tmp/cos_open_benchXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    if (write(fd, paged()->data(), paged()->size()) != static_cast<ssize_t>(paged()->size())) {
        state.SkipWithError("temporary file not written");
    }
    close(fd);
    for (auto _ : state) {
        const char* argv[] = {"qpdf", "--check", path, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc =
            posix_spawnp(&pid, "qpdf", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("qpdf --check unavailable or failed");
            break;
        }
    }
    unlink(path);
}
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond);

void BM_RebuildFiftyMegabytes(benchmark::State& state) {
    static const auto file = [] {
        std::string s = dovel_testing::headers_only_file();
        return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    }();
    for (auto _ : state) {
        auto doc = Document::open(file);
        if (!doc || doc->notes->size() != 2) state.SkipWithError("the file was not rebuilt");
        benchmark::DoNotOptimize(doc);
    }
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
}
BENCHMARK(BM_RebuildFiftyMegabytes)->Unit(benchmark::kMillisecond);

// The index rebuilt from the object headers among 2 MB of streams whose
// bytes look compressed: digits everywhere, seldom after white space.
void BM_RebuildCompressedStreams(benchmark::State& state) {
    static const auto file = [] {
        std::string s = dovel_testing::damaged_streams_file();
        return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    }();
    for (auto _ : state) {
        auto doc = Document::open(file);
        if (!doc || !doc->notes) state.SkipWithError("the file was not rebuilt");
        benchmark::DoNotOptimize(doc);
    }
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
}
BENCHMARK(BM_RebuildCompressedStreams)->Unit(benchmark::kMillisecond);

// A rebuilt file whose one image stream runs into a megabyte of zero bytes
// without an endstream, opened and read object by object (as the in-memory
// rewrite of a recovered page tree reads it): each load of that stream passes
// the blank region.
void BM_BlankedRegion(benchmark::State& state) {
    static const auto file = [] {
        std::string s = dovel_testing::blanked_region_file();
        return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    }();
    std::size_t loaded = 0;
    for (auto _ : state) {
        auto doc = Document::open(file);
        if (!doc || !doc->notes) {
            state.SkipWithError("the file was not rebuilt");
            break;
        }
        auto walk = dovel_cos::document::scan_objects_checked(*doc);
        loaded = 0;
        while (auto item = walk.next()) loaded += item->result.has_value();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["objects"] = static_cast<double>(loaded);
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
}
BENCHMARK(BM_BlankedRegion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
