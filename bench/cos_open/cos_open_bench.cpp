// Opening files: a generated 5,000-page file with object streams and a
// cross-reference stream opened and read object by object (beside qpdf
// --check on the same file when qpdf is installed), opening alone, and the
// rebuild of a 50 MB file without usable cross-reference data.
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
#include "filters/flate.h"

namespace {

using dovel_cos::document::Document;

constexpr int kPages = 5000;
constexpr int kPerObjStm = 100;

void put_u32(std::string& s, std::uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Catalog 1, page tree 2, pages 3.. in object streams, contents as plain
// Flate streams, one Flate cross-reference stream.
std::string paged_file() {
    std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const std::uint32_t first_page = 3, first_content = first_page + kPages;
    const std::uint32_t first_objstm = first_content + kPages;
    const std::uint32_t objstms = (kPages + 2 + kPerObjStm - 1) / kPerObjStm;
    const std::uint32_t xref_num = first_objstm + objstms;
    std::vector<std::tuple<int, std::uint64_t, int>> rows(xref_num + 1, {0, 0, 0});
    rows[0] = {0, 0, 65535};
    std::vector<std::pair<std::uint32_t, std::string>> members;
    members.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    std::string kids;
    for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", kPages, kids)});
    for (int i = 0; i < kPages; ++i) {
        members.push_back(
            {first_page + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                         "/Contents {} 0 R /Resources << >> >>",
                                         first_content + i)});
    }
    for (int i = 0; i < kPages; ++i) {
        std::string text =
            fmt::format("BT /F1 12 Tf 72 720 Td (Page {}) Tj ET 0 0 m 100 100 l S", i + 1);
        auto z = dovel_filters::flate::encode(std::vector<std::uint8_t>(text.begin(), text.end()));
        rows[first_content + i] = {1, s.size(), 0};
        s += fmt::format("{} 0 obj\n<< /Length {} /Filter /FlateDecode >>\nstream\n",
                         first_content + i, z.size());
        s.append(z.begin(), z.end());
        s += "\nendstream\nendobj\n";
    }
    for (std::uint32_t k = 0; k < objstms; ++k) {
        std::string head, body;
        std::size_t from = k * kPerObjStm,
                    to = std::min<std::size_t>(from + kPerObjStm, members.size());
        for (std::size_t i = from; i < to; ++i) {
            head += fmt::format("{} {} ", members[i].first, body.size());
            body += members[i].second + "\n";
            rows[members[i].first] = {2, first_objstm + k, static_cast<int>(i - from)};
        }
        std::string data = head + body;
        auto z = dovel_filters::flate::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
        rows[first_objstm + k] = {1, s.size(), 0};
        s += fmt::format(
            "{} 0 obj\n<< /Type /ObjStm /N {} /First {} /Length {} /Filter /FlateDecode "
            ">>\nstream\n",
            first_objstm + k, to - from, head.size(), z.size());
        s.append(z.begin(), z.end());
        s += "\nendstream\nendobj\n";
    }
    rows[xref_num] = {1, s.size(), 0};
    std::string data;
    for (auto [t, f2, f3] : rows) {
        data += static_cast<char>(t);
        put_u32(data, f2, 4);
        put_u32(data, static_cast<std::uint64_t>(f3), 2);
    }
    auto z = dovel_filters::flate::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
    std::uint64_t at = s.size();
    s += fmt::format(
        "{} 0 obj\n<< /Type /XRef /W [1 4 2] /Size {} /Root 1 0 R /Filter /FlateDecode /Length {} "
        ">>\nstream\n",
        xref_num, xref_num + 1, z.size());
    s.append(z.begin(), z.end());
    s += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", at);
    return s;
}

// About 50 MB of objects with a damaged startxref: no usable cross-reference data.
std::string headers_only_file() {
    std::string s =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::string filler(160, 'x');
    for (std::uint32_t n = 3; s.size() < 50u * 1024 * 1024; ++n)
        s += fmt::format("{} 0 obj\n<< /Type /Thing /Name ({}) /Next {} 0 R >>\nendobj\n", n,
                         filler, n + 1);
    s += "trailer\n<< /Root 1 0 R >>\nstartxref\n999999999999\n%%EOF\n";
    return s;
}

const dovel_cos::bytes::Buffer& paged() {
    static const auto b = [] {
        std::string s = paged_file();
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
        std::string s = headers_only_file();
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

}  // namespace

BENCHMARK_MAIN();
