// Applying redactions beside mutool. Each long corpus file gets a Redact
// mark over every third word pdftotext lists on its pages (the marks of the
// corpus check); ours applies them with `apply` (which also proves,
// scrubs and unshares) and saves in full, mutool runs a script that applies
// the same annotations page by page (`PDFPage.applyRedactions`) and saves.
// "ratio" is our processor time over mutool's, "peak_ratio" our peak memory
// over its, each in a process of its own. Growth: a page of 1,000 and of
// 10,000 chained replies to a removed comment, and 10 and 100 marked pages.
// As a user would: the first files of several corpus categories, each
// marked the same way, applied and saved by `dovel-cli run` (opening,
// applying with its proof, saving) beside the mutool script on the same
// file, interleaved; the median and the worst of the per-file ratios.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "redact/apply.h"
#include "redact/interp/page_words.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;

// mutool puts the arguments after the script's name into scriptArgs: the marked file first, then
// the output path. Pages count from 0, and the 'garbage' option drops objects that nothing refers
// to any more when saving.
constexpr const char* kScript =
    "var doc = new PDFDocument(scriptArgs[0]);\n"
    "var n = doc.countPages();\n"
    "for (var i = 0; i < n; ++i) doc.loadPage(i).applyRedactions();\n"
    "doc.save(scriptArgs[1], 'garbage');\n";

dovel_cos::bytes::Buffer buffer_of(std::string s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// The file with its marks, written as an update; none when no word could be
// marked (nothing to apply).
std::optional<std::vector<std::uint8_t>> marked_file(const std::filesystem::path& file) {
    // With -bbox pdftotext lists each word with its box, and the final "-" sends the list to
    // standard output, where words_of takes it from.
    const auto text = dovel_testing::run_tool({"pdftotext", "-bbox", "-cropbox", "-q", file.string(), "-"}, "", 600);
    if (text.exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    const auto words = dovel_redact::interp::page_words::words_of(text.out);
    if (dovel_redact::interp::page_words::mark_words(*doc, words, static_cast<std::size_t>(-1), "Withheld").empty())
        return std::nullopt;
    // The marks exist only in the open document until this write, so the bytes returned here are
    // what both programs must be given.
    auto written = dovel_cos::writer::write_incremental(*doc, {});
    if (!written) return std::nullopt;
    return std::move(*written);
}

// Applies and saves; false on a refusal.
bool apply_and_save(const dovel_cos::bytes::Buffer& bytes) {
    // Opens the document anew on each call, because apply changes it. Callers that time this
    // function therefore count opening, applying and the full save together; the saved bytes are
    // dropped and nothing goes to disk.
    auto doc = Document::open(bytes);
    if (!doc) return false;
    auto applied = dovel_redact::apply(*doc, std::nullopt);
    if (!applied) return false;
    return dovel_cos::writer::write_full(*doc, {}).has_value();
}

// The body of the child process that BM_ApplyLongFiles starts with --measure-apply. VmHWM is the
// highest resident memory a process has reached and does not fall again, so a reading in the
// benchmark's own process would include earlier work. Standard output must carry the number and
// nothing else, since the parent parses it; a failure prints nothing and exits with 1.
int measure_apply(const std::string& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 1;
    if (!apply_and_save(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)))) return 1;
    fmt::print("{:.3f}\n", dovel_testing::status_mib("VmHWM:"));
    return 0;
}

void BM_ApplyLongFiles(benchmark::State& state) {
    const auto files = dovel_testing::corpus_pdfs("large");
    if (files.empty() || !dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("pdftotext")) {
        state.SkipWithError("corpus, mutool or pdftotext missing");
        return;
    }
    // The remainder lets a corpus with fewer than six large files still answer each argument: with
    // 4 files, arguments 4 and 5 measure files 0 and 1 again.
    const auto& file = files[static_cast<std::size_t>(state.range(0)) % files.size()];
    state.SetLabel(file.filename().string());
    auto marked = marked_file(file);
    if (!marked) {
        state.SkipWithError("the file could not be marked");
        return;
    }
    dovel_testing::TempDir dir;
    const auto input = dir / "marked.pdf";
    // Written before the bytes are moved into the shared buffer below, which leaves `marked`
    // without them. The memory child and mutool read this file while the timed loop uses the
    // buffer, so all three work on the same input.
    dovel_testing::write_file(input, marked->data(), marked->size());
    const auto script = dir / "apply.js";
    dovel_testing::write_file(script, kScript, std::string_view(kScript).size());
    const auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*marked));
    // 1e9 stands for "not measured yet": any real time is smaller, and the same start value for
    // mutool is tested further down.
    double ours = 1e9;
    bool refused = false;
    for (auto _ : state) {
        const double start = dovel_testing::process_cpu_seconds();
        refused = !apply_and_save(buffer);
        ours = std::min(ours, dovel_testing::process_cpu_seconds() - start);
    }
    if (refused) state.counters["refused"] = 1;
    std::error_code error;
    // The link resolves to the running binary, so the child is this same program in its measuring
    // mode.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto measured = dovel_testing::run_tool({self, "--measure-apply", input.string()}, "", 600);
    // stod throws on text without a number, and a failed child prints none, so the exit code is
    // checked first. A peak of 0 then keeps peak_ratio from being reported.
    const double peak = measured.exit_code == 0 ? std::stod(measured.out) : 0.0;
    double peer_seconds = 1e9, peer_peak = 0;
    // Takes the least time and the highest peak of the runs that succeed. If all three fail,
    // peer_seconds is still 1e9 and the mutool counters are left out.
    for (int run = 0; run < 3; ++run) {
        const auto peer = dovel_testing::run_measured(
            {"mutool", "run", script.string(), input.string(), (dir / "peer.pdf").string()});
        if (peer.exit_code != 0) continue;
        peer_seconds = std::min(peer_seconds, peer.cpu_seconds);
        peer_peak = std::max(peer_peak, peer.peak_mib);
    }
    state.counters["ours_s"] = ours;
    state.counters["peak_MiB"] = peak;
    if (peer_seconds < 1e9) {
        state.counters["mutool_s"] = peer_seconds;
        if (peer_seconds > 0) state.counters["ratio"] = ours / peer_seconds;
        if (peer_peak > 0 && peak > 0) state.counters["peak_ratio"] = peak / peer_peak;
    }
}
// The range includes both ends, which makes six arguments. Three iterations with the minimum kept
// give our side a best of three, like the three runs of mutool.
BENCHMARK(BM_ApplyLongFiles)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Files taken from each category, in name order.
constexpr std::size_t kFilesPerCategory = 5;
// Eight categories of at most five files each allow up to 40 comparisons.
constexpr const char* kUserCategories[] = {"basic", "text", "fonts", "annotations",
                                           "forms-acro", "graphics", "images", "tagged"};

void BM_ApplyAsAUser(benchmark::State& state) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("mutool") ||
        !dovel_testing::have_tool("pdftotext")) {
        state.SkipWithError("corpus, mutool or pdftotext missing");
        return;
    }
    dovel_testing::TempDir dir;
    const auto script = dir / "apply.js";
    dovel_testing::write_file(script, kScript, std::string_view(kScript).size());
    std::vector<double> ratios;
    double ours_total = 0, peer_total = 0;
    std::size_t refused = 0;
    for (auto _ : state) {
        // The results start over with each iteration, so a higher iteration count would report the
        // last pass and not a sum of them.
        ratios.clear();
        ours_total = peer_total = 0;
        refused = 0;
        std::size_t n = 0;
        for (const char* category : kUserCategories) {
            auto files = dovel_testing::corpus_pdfs(category);
            // A fixed order makes the same files be chosen on each run over the same corpus, so
            // that the figures can be compared.
            std::sort(files.begin(), files.end());
            std::size_t taken = 0;
            for (const auto& file : files) {
                if (taken == kFilesPerCategory) break;
                auto marked = marked_file(file);
                // A file that cannot be marked does not use up a place; the next one in order is
                // tried. A file that was marked keeps its place even if one of the programs fails
                // on it later.
                if (!marked) continue;
                ++taken;
                // n runs on across the categories, so each input and its steps have names of their
                // own. The two output files are shared and overwritten by each comparison.
                const auto input = dir / fmt::format("in{}.pdf", n);
                const auto steps = dir / fmt::format("steps{}.json", n);
                ++n;
                dovel_testing::write_file(input, marked->data(), marked->size());
                // The later steps name the document as 1, relying on the first one opened in a
                // fresh process getting that number.
                const nlohmann::json run = nlohmann::json::array({
                    {{"tool", "doc_open"}, {"args", {{"path", input.string()}}}},
                    {{"tool", "redact_apply"}, {"args", {{"doc", 1}}}},
                    {{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", (dir / "ours.pdf").string()}}}},
                });
                const std::string text = run.dump();
                dovel_testing::write_file(steps, text.data(), text.size());
                const auto pair = dovel_testing::best_of({DOVEL_CLI_PATH, "run", "--script", steps.string()},
                                                         {"mutool", "run", script.string(), input.string(),
                                                          (dir / "peer.pdf").string()},
                                                         3);
                const std::string name = fmt::format("{}/{}", category, file.filename().string());
                // A failure on either side leaves the file out of the ratios and of both totals,
                // so the totals cover the same files. Only failures of ours count as refused.
                if (pair.ours.exit_code != 0 || pair.peer.exit_code != 0) {
                    std::string why;
                    if (pair.ours.exit_code != 0) {
                        ++refused;
                        // Runs the script once more just to get its error text for the message.
                        // When mutool alone fails, the text stays empty.
                        why = dovel_testing::run_tool({DOVEL_CLI_PATH, "run", "--script", steps.string()}, "", 600).err;
                    }
                    fmt::print(stderr, "{}: ours exit {}, mutool exit {}: {}\n", name, pair.ours.exit_code,
                               pair.peer.exit_code, why);
                    continue;
                }
                ratios.push_back(pair.ratio());
                ours_total += pair.ours.cpu_seconds;
                peer_total += pair.peer.cpu_seconds;
                fmt::print(stderr, "{}: ours {:.3f} s, mutool {:.3f} s, {:.2f}x\n", name, pair.ours.cpu_seconds,
                           pair.peer.cpu_seconds, pair.ratio());
            }
        }
    }
    if (ratios.empty()) {
        state.SkipWithError("no file could be compared");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["files"] = static_cast<double>(ratios.size());
    state.counters["refused"] = static_cast<double>(refused);
    // The ratios are in rising order here: of 40 this is the 21st, the upper of the two middle
    // ones, and the last is the worst.
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["worst_ratio"] = ratios.back();
    state.counters["ours_s"] = ours_total;
    state.counters["mutool_s"] = peer_total;
}
BENCHMARK(BM_ApplyAsAUser)->Unit(benchmark::kSecond)->Iterations(1);

// A file built from numbered objects, with its cross-reference table.
class Built {
public:
    // Objects may be added in any order, as each offset is stored under its number less one and
    // the table grows as needed. Numbers start at 1. The offset has to be taken before the text is
    // appended, because it marks where "N 0 obj" begins.
    void object(std::size_t number, const std::string& body) {
        if (offsets_.size() < number) offsets_.resize(number);
        offsets_[number - 1] = out_.size();
        out_ += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
    }
    // Call once, after the last object: it moves the text out. The position of the table is taken
    // before the table is written, since startxref must point at the word "xref".
    std::string finish() {
        const std::size_t xref = out_.size();
        // The extra one is entry 0, the head of the list of free objects, which a cross-reference
        // table has to begin with.
        out_ += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
        // An entry must be exactly 20 bytes, as readers find entry N by multiplication: 10 digits,
        // a space, 5 digits, a space, "n", a space and the newline. Without the space before the
        // newline it would be 19.
        for (auto o : offsets_) out_ += fmt::format("{:010} 00000 n \n", o);
        // The root is fixed as object 1, so whoever fills the file must put the catalog there.
        out_ += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1, xref);
        return std::move(out_);
    }

private:
    std::string out_ = "%PDF-1.7\n";
    std::vector<std::size_t> offsets_;
};

// One marked page holding a comment under the mark and `n` replies, each to
// the one before, listed last first (every removal wakes the next).
std::string reply_chain(int n) {
    Built file;
    const auto object = [&](std::size_t number, const std::string& body) { file.object(number, body); };
    std::string annots = "[4 0 R 5 0 R";
    // For n = 3 the list reads 4, 5, 8, 7, 6. A single pass from front to back meets each reply
    // before the one it answers, so it could remove just one link of the chain at a time.
    for (int k = n; k >= 1; --k) annots += fmt::format(" {} 0 R", 5 + k);
    annots += "]";
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots " + annots + " >>");
    object(4, "<< /Type /Annot /Subtype /Redact /Rect [0 0 100 100] >>");
    // Lies wholly inside the mark's rectangle, while the replies at 300 to 310 lie outside it.
    // They can go only because the comment they answer goes.
    object(5, "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] >>");
    // Reply k is object 5 + k and answers object 4 + k: the first, object 6, answers the square
    // (5), and the second, object 7, answers object 6.
    for (int k = 1; k <= n; ++k)
        object(static_cast<std::size_t>(5 + k),
               fmt::format("<< /Type /Annot /Subtype /Text /IRT {} 0 R /Rect [300 300 310 310] >>", 4 + k));
    return file.finish();
}

// `pages` pages of text, each with one mark over its first line.
std::string marked_pages(int pages) {
    Built file;
    const auto object = [&](std::size_t number, const std::string& body) { file.object(number, body); };
    std::string kids;
    // Each page takes three numbers from 10 on: the page, its content and its mark. Page 0 has 10,
    // 11 and 12, page 1 has 13, 14 and 15. The loop below must use the same formula.
    for (int p = 0; p < pages; ++p) kids += fmt::format(" {} 0 R", 10 + 3 * p);
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The second Td moves relative to the first, so the baselines are at 700 and 680. The mark
    // spans 690 to 715 and covers the first line, while the second stays below it.
    const std::string content = "BT /F1 12 Tf 72 700 Td (Confidential line one) Tj 0 -20 Td (A line that stays) Tj ET";
    for (int p = 0; p < pages; ++p) {
        const std::size_t n = static_cast<std::size_t>(10 + 3 * p);
        object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents {} 0 R "
                              "/Resources << /Font << /F1 3 0 R >> >> /Annots [{} 0 R] >>",
                              n + 1, n + 2));
        // The length counts the content alone; the line breaks after "stream" and before
        // "endstream" are not part of it.
        object(n + 1, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
        object(n + 2, "<< /Type /Annot /Subtype /Redact /Rect [70 690 300 715] /IC [0 0 0] >>");
    }
    return file.finish();
}

// Opens the document again for each iteration, since apply removes the marks it needs. The cpu_s
// counter covers apply alone, while the time the library reports includes the opening.
void run_apply(benchmark::State& state, const dovel_cos::bytes::Buffer& bytes) {
    double best = 1e9;
    for (auto _ : state) {
        auto doc = Document::open(bytes);
        const double start = dovel_testing::process_cpu_seconds();
        // Both arms must give the same type, so a document that does not open is turned into a
        // NoMarks error and leaves through the same branch as a refusal.
        auto applied = doc ? dovel_redact::apply(*doc, std::nullopt) : std::unexpected(dovel_redact::RedactError(
                                                                             dovel_redact::RedactError::NoMarks{}));
        best = std::min(best, dovel_testing::process_cpu_seconds() - start);
        if (!applied) {
            state.SkipWithError(applied.error().message().c_str());
            return;
        }
        state.counters["annotations_removed"] = static_cast<double>(applied->annotations_removed);
    }
    state.counters["cpu_s"] = best;
}

void BM_ReplyChain(benchmark::State& state) { run_apply(state, buffer_of(reply_chain(static_cast<int>(state.range(0))))); }
// The arguments form two pairs a factor of ten apart, 1,000 with 10,000 and 2,000 with 20,000, so
// the growth can be read off twice.
BENCHMARK(BM_ReplyChain)->Arg(1000)->Arg(10000)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MarkedPages(benchmark::State& state) {
    run_apply(state, buffer_of(marked_pages(static_cast<int>(state.range(0)))));
}
BENCHMARK(BM_MarkedPages)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the benchmark library sees the arguments: this is the child's mode, which
    // must print its one number and run no benchmarks.
    if (argc == 3 && std::string(argv[1]) == "--measure-apply") return measure_apply(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
