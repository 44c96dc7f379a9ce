// Lossless `doc_optimize` file by file, as a user runs it: `dovel-cli run
// --script` opening the file and optimising it with every image kept as it
// is and strips left apart, against `qpdf --object-streams=generate
// --compress-streams=y --recompress-flate --compression-level=9 in out`, on
// every corpus file of 100 KB to 2 MB, the two run in turn five times on
// each file. Each side's processor time (user plus system, the child's) is
// the median of its five runs; a file's time ratio is ours over qpdf's, its
// size ratio our copy's bytes over qpdf's. Files our tool refuses (signed,
// encrypted without a password) are listed and left out; so are files qpdf
// rewrites only with warnings (exit code 3), whose copy may lack what it
// could not read. Prints one row a file, the files above 1.0x in time or in
// size, the median ratios and the sums.
//
//   build/bench/optimize_lossless/optimize_lossless_files_bench [runs]
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kSmallest = 100 * 1024;
constexpr std::uintmax_t kLargest = 2 * 1024 * 1024;

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string steps(const fs::path& in, const fs::path& out) {
    const std::string keep = R"({"compression": "retain", "downsample": false})";
    return fmt::format(
        R"([{{"tool": "doc_open", "args": {{"path": {}}}}},)"
        R"( {{"tool": "doc_optimize", "args": {{"doc": 1, "path": {}, "color": {}, "gray": {}, "mono": {},)"
        R"( "merge_fragments": false}}}}])",
        quoted(in.string()), quoted(out.string()), keep, keep, keep);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::uintmax_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

struct Row {
    std::string name;
    double ours = 0, qpdf = 0;
    std::uintmax_t ours_bytes = 0, qpdf_bytes = 0;
    double time() const { return qpdf > 0 ? ours / qpdf : 0; }
    double size() const { return qpdf_bytes ? double(ours_bytes) / double(qpdf_bytes) : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) {
        fmt::print("corpus or qpdf not found: nothing to compare\n");
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    dovel_testing::TempDir dir;
    const fs::path script = dir / "steps.json", ours_out = dir / "ours.pdf", qpdf_out = dir / "qpdf.pdf";
    std::vector<Row> rows;
    std::vector<std::string> refused, warned;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const auto bytes = fs::file_size(path);
        if (bytes < kSmallest || bytes > kLargest) continue;
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        const std::string text = steps(path, ours_out);
        dovel_testing::write_file(script, text.data(), text.size());
        const std::vector<std::string> ours = {DOVEL_CLI_PATH, "run", "--script", script.string()};
        const std::vector<std::string> qpdf = {"qpdf", "--object-streams=generate", "--compress-streams=y",
                                               "--recompress-flate", "--compression-level=9", path.string(),
                                               qpdf_out.string()};
        std::vector<double> a, b;
        int ours_exit = 0, qpdf_exit = 0;
        for (int k = 0; k < runs; ++k) {
            fs::remove(ours_out);
            const auto x = dovel_testing::run_measured(ours);
            fs::remove(qpdf_out);
            const auto y = dovel_testing::run_measured(qpdf);
            a.push_back(x.cpu_seconds);
            b.push_back(y.cpu_seconds);
            ours_exit = x.exit_code;
            qpdf_exit = y.exit_code;
        }
        Row r{name, median(a), median(b), size_or_zero(ours_out), size_or_zero(qpdf_out)};
        if (ours_exit != 0 || r.ours_bytes == 0) {
            refused.push_back(name);
            continue;
        }
        if (qpdf_exit != 0 || r.qpdf_bytes == 0) {
            warned.push_back(fmt::format("{} (exit {})", name, qpdf_exit));
            continue;
        }
        fmt::print("{}: ours {:.4f} s, qpdf {:.4f} s, time {:.2f}x; {} bytes, qpdf {}, size {:.3f}x\n", name, r.ours,
                   r.qpdf, r.time(), r.ours_bytes, r.qpdf_bytes, r.size());
        std::fflush(stdout);
        rows.push_back(std::move(r));
    }
    for (const auto& n : refused) fmt::print("refused by our tool (left out): {}\n", n);
    for (const auto& n : warned) fmt::print("qpdf warned (left out): {}\n", n);
    std::vector<double> times, sizes;
    double sum_ours = 0, sum_qpdf = 0;
    std::size_t slower = 0, larger = 0;
    for (const auto& r : rows) {
        times.push_back(r.time());
        sizes.push_back(r.size());
        sum_ours += r.ours;
        sum_qpdf += r.qpdf;
        if (r.time() > 1.0) {
            ++slower;
            fmt::print("above 1.0x in time: {} {:.2f}x\n", r.name, r.time());
        }
        if (r.ours_bytes > r.qpdf_bytes) {
            ++larger;
            fmt::print("larger than qpdf's: {} {:.3f}x\n", r.name, r.size());
        }
    }
    fmt::print(
        "{} files ({} refused, {} qpdf warned on): median time {:.2f}x, worst {:.2f}x, {} above 1.0x; median size "
        "{:.3f}x, worst {:.3f}x, {} larger; sums ours {:.3f} s, qpdf {:.3f} s ({:.2f}x)\n",
        rows.size(), refused.size(), warned.size(), median(times),
        times.empty() ? 0 : *std::max_element(times.begin(), times.end()), slower, median(sizes),
        sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end()), larger, sum_ours, sum_qpdf,
        sum_qpdf > 0 ? sum_ours / sum_qpdf : 0);
}
