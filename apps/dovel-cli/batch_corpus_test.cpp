// `dovel-cli batch` end to end: its report and exit codes, the tool over
// MCP, and runs over corpus folders checked by independent tools: every
// output qpdf finds clean where its input is, at the source's relative path,
// sources unchanged and a second run writing numbered names beside the
// first; images pdfimages extracted converted and optimised to the recipe's
// resolution; scans made searchable for pdftotext.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/corpus.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace batch_corpus_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The program path and "batch" go in front of the given words, so tests write only what follows
// the command name. Runs over the whole corpus pass a longer limit than the default.
dovel_testing::ToolRun batch(std::vector<std::string> args, int timeout = 600) {
    args.insert(args.begin(), {DOVEL_CLI_PATH, "batch"});
    return dovel_testing::run_tool(args, "", timeout);
}

// The returned text is the reason to skip, ready for GTEST_SKIP; no value means that the corpus
// and all named tools are there. The corpus is looked for first, so its absence is reported before
// that of a tool.
std::optional<std::string> missing(std::initializer_list<const char*> tools) {
    if (!dovel_testing::corpus_available()) return std::string(dovel_testing::kNoCorpus);
    for (const char* tool : tools)
        if (!dovel_testing::have_tool(tool)) return fmt::format("{} is not installed; skipping", tool);
    return std::nullopt;
}

// A 64-bit FNV-1a digest of a file's bytes.
std::uint64_t digest(const fs::path& file) {
    const std::string bytes = dovel_testing::read_text(file);
    std::uint64_t h = 14695981039346656037ull;
    // Unsigned char keeps bytes of 0x80 and above from being sign-extended into the upper bits of
    // the hash. The multiplication is meant to wrap modulo 2 to the 64th, which unsigned
    // arithmetic guarantees.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The full path is the key, so comparing two of these maps shows files added, removed or renamed
// as well as changed content.
std::map<fs::path, std::uint64_t> digests(const fs::path& dir) {
    std::map<fs::path, std::uint64_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path()] = digest(e.path());
    return out;
}

// Runs `check` on every item on three threads; the failures' texts by item.
std::map<std::string, std::string> in_parallel(const std::vector<std::string>& items,
                                               const std::function<std::optional<std::string>(const std::string&)>& check) {
    std::map<std::string, std::string> failures;
    std::mutex lock;
    // The workers share this counter. Each next++ hands out a different index, so no item is
    // checked twice and a slow item does not hold up the other workers.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < items.size();) {
                // The check runs outside the lock, or the tools it starts would wait for one
                // another. It must therefore bear being called from three threads at once; only
                // the write to the map is guarded.
                if (auto why = check(items[i])) {
                    std::lock_guard<std::mutex> hold(lock);
                    failures[items[i]] = *why;
                }
            }
        });
    // The workers use locals of this function by reference, so all of them must have ended before
    // the map is returned.
    for (auto& w : workers) w.join();
    return failures;
}

std::optional<std::string> qpdf_problem(const std::string& file) {
    const auto r = dovel_testing::run_tool({"qpdf", "--check", file}, "", 120);
    // qpdf also exits with a non-zero code when it has only warnings, so an output with warnings
    // counts as a problem too. The texts are cut to 300 characters to keep failure messages
    // readable.
    if (r.exit_code == 0) return std::nullopt;
    return fmt::format("qpdf --check {}: {}{}", r.exit_code, r.out.substr(0, 300), r.err.substr(0, 300));
}

json report_of(const dovel_testing::ToolRun& r) {
    // With the last argument false the parser returns a discarded value instead of throwing. The
    // failure is recorded and the test goes on, so callers that read numbers from the report first
    // assert that it is an object.
    const json report = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << r.out.substr(0, 500) << r.err;
    return report;
}

// ---- the command -------------------------------------------------------------------

TEST(BatchCommand, PrintsTheReportAndFailsOnAFailedFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    dovel_testing::ScratchDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in / "sub");
    const fs::path good = dovel_testing::corpus_pdfs("basic").front();
    // The same PDF is placed at the top and in a subfolder, so the two runs below differ only by
    // whether --recursive reaches the second copy.
    fs::copy_file(good, in / "good.pdf");
    fs::copy_file(good, in / "sub" / "deep.pdf");
    const std::string out = (dir / "out").string();

    auto fine = batch({in.string(), "--steps", "optimize", "--out-dir", out, "--recursive"});
    EXPECT_EQ(fine.exit_code, 0) << fine.err;
    EXPECT_EQ(fine.err, "");
    const json report = report_of(fine);
    EXPECT_EQ(report["completed"], 2);
    EXPECT_EQ(report["failed"], 0);
    // Standard output must be the report and nothing else, indented by two and with sorted keys,
    // since dump() writes an object's keys in order.
    EXPECT_EQ(fine.out, report.dump(2) + "\n");
    EXPECT_TRUE(fs::exists(dir / "out" / "sub" / "deep.pdf"));
    // Without --recursive the subfolder is passed over.
    auto flat = batch({in.string(), "--steps", "optimize", "--out-dir", out});
    EXPECT_EQ(report_of(flat)["files"].size(), 1u);
    // The first run already wrote good.pdf to this folder, so the second output gets a number
    // instead of replacing it.
    EXPECT_EQ(report_of(flat)["files"][0]["output"], (dir / "out" / "good (2).pdf").string());

    // The file that cannot be read comes before good.pdf in the report. With --stop-on-error the
    // failure is entry 0, and good.pdf follows as entry 1, marked as not processed.
    dovel_testing::write_file(in / "bad.pdf", "not a pdf");
    auto failed = batch({in.string(), "--steps", "optimize", "--out-dir", out, "--stop-on-error"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "dovel-cli: batch: one or more files failed; see the JSON report\n");
    const json stopped = report_of(failed);
    EXPECT_EQ(stopped["failed"], 1);
    EXPECT_EQ(stopped["stopped"], true);
    EXPECT_EQ(stopped["files"][1]["reason"], "stopped after error");

    // --root resolves the paths; the tool's refusal prints nothing.
    auto rooted = batch({"--root", dir.path().string(), "in/good.pdf", "--steps", "optimize", "--out-dir", "rooted"});
    EXPECT_EQ(rooted.exit_code, 0) << rooted.err;
    EXPECT_TRUE(fs::exists(dir / "rooted" / "good.pdf"));
    // The command splits at the comma without trimming, so the second step is " ocr" with its
    // space, which the tool does not accept. The call then fails as a whole, and there is no
    // report to print.
    auto refused = batch({in.string(), "--steps", "convert, ocr", "--out-dir", out});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
}

TEST(BatchCommand, TenThousandEntriesAreRefused) {
    dovel_testing::ScratchDir dir;
    fs::create_directories(dir / "wide");
    // Empty files will do, because the run has to be refused while files are still being looked
    // for, before their content matters.
    for (int i = 0; i < 10000; ++i) dovel_testing::write_file(dir / "wide" / fmt::format("{}.pdf", i), "");
    auto r = batch({(dir / "wide").string(), "--steps", "optimize", "--out-dir", (dir / "out").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The tool's own message is passed on without the "batch: " prefix that the command gives its
    // own errors.
    EXPECT_EQ(r.err, "dovel-cli: batch discovery exceeds 10000 entries\n");
    // The refusal has to come before the output folder is made.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(BatchCommand, TheToolAnswersOverMcp) {
    dovel_testing::ScratchDir dir;
    fs::create_directories(dir / "in");
    dovel_testing::write_file(dir / "in" / "a.txt", "hello");
    // The nested braces become JSON objects where they hold pairs that start with a string, and
    // one-element lists such as {"convert"} become arrays. dry_run asks for the plan alone.
    const json call = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", "doc_batch"},
                         {"arguments",
                          {{"paths", {(dir / "in").string()}},
                           {"out_dir", (dir / "out").string()},
                           {"steps", {"convert"}},
                           {"dry_run", true}}}}}};
    // The request is one line on standard input, and its newline ends the message. The program has
    // to finish by itself with exit code 0 once the input is used up.
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, call.dump() + "\n", 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole of standard output is parsed as one value, so anything printed beside the single
    // response makes this fail.
    const json response = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(response.is_discarded()) << r.out;
    const json& result = response["result"];
    EXPECT_FALSE(result["isError"]);
    EXPECT_EQ(result["structuredContent"]["files"][0]["status"], "planned");
    EXPECT_EQ(result["structuredContent"]["files"][0]["output"], (dir / "out" / "a.pdf").string());
    // The planned output is named in the answer, yet a dry run must not even create its folder.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// ---- the corpus --------------------------------------------------------------------

namespace corpus {

// Outputs qpdf finds fault with although their inputs pass, and why.
const std::map<std::string, std::string> kExcused = {};

TEST(BatchCorpus, OptimizeTheWholeCorpusFolder) {
    if (auto why = missing({"qpdf", "find"})) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const fs::path in = dir / "in", out = dir / "out";
    // The batch works on a copy, so a run that did change its sources would spoil only the scratch
    // folder and not the corpus used by other tests.
    fs::copy(dovel_testing::corpus_dir(), in, fs::copy_options::recursive);
    // Taken before the first run and compared after it, to show that the sources are unchanged.
    const auto sources = digests(in);
    const auto found = dovel_testing::run_tool({"find", in.string(), "-type", "f"});
    const auto links = dovel_testing::run_tool({"find", in.string(), "-type", "l"});
    // find prints one line per entry, so counting newlines counts files.
    const auto lines = [](const std::string& s) { return static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n')); };

    auto run = batch({in.string(), "--recursive", "--steps", "optimize", "--out-dir", out.string()}, 1200);
    const json report = report_of(run);
    ASSERT_TRUE(report.is_object());
    const std::uint64_t completed = report["completed"], failed = report["failed"], skipped = report["skipped"];
    // The three counts together must match what find sees independently, so a file that is
    // silently passed over shows up here.
    EXPECT_EQ(completed + failed + skipped, lines(found.out) + lines(links.out));
    EXPECT_EQ(report["files"].size(), completed + failed + skipped);

    std::vector<std::string> outputs;
    std::map<std::string, std::string> source_of;
    for (const json& f : report["files"]) {
        if (f["status"] != "ok") continue;
        // The path below the input folder is kept below the output folder and the extension
        // becomes pdf, so in/a/b.pdf is expected at out/a/b.pdf.
        fs::path expected = out / fs::path(f["path"].get<std::string>()).lexically_relative(in);
        expected.replace_extension("pdf");
        EXPECT_EQ(f["output"], expected.string());
        outputs.push_back(f["output"]);
        // Maps an output back to its name inside the corpus, which is needed later to check the
        // input of a faulty output.
        source_of[f["output"]] = fs::path(f["path"].get<std::string>()).lexically_relative(in).string();
    }
    // Only the inputs of outputs qpdf finds fault with are checked themselves.
    const auto bad = in_parallel(outputs, qpdf_problem);
    std::size_t dirty_inputs = 0;
    for (const auto& [output, problem] : bad) {
        const std::string& name = source_of[output];
        const auto input_check =
            dovel_testing::peer_run({"qpdf", "--check", (dovel_testing::corpus_dir() / name).string()}, 120);
        if (input_check.exit_code != 0) {
            // An input that fails the check itself is only counted. A failure is reported when the
            // input passes and its output does not, unless the file is listed in kExcused.
            ++dirty_inputs;
        } else if (!kExcused.contains(name)) {
            ADD_FAILURE() << name << ": its input passes, its output fails " << problem;
        }
    }
    std::cout << fmt::format("[ figures  ] {} files found, {} ok, {} failed, {} skipped; {} of {} outputs pass qpdf "
                             "--check; {} of the {} others have inputs that fail it too\n",
                             lines(found.out), completed, failed, skipped, outputs.size() - bad.size(),
                             outputs.size(), dirty_inputs, bad.size());
    EXPECT_EQ(digests(in), sources);

    // A second run gives each output the next name and leaves the first ones.
    const auto first = digests(out);
    auto again = batch({in.string(), "--recursive", "--steps", "optimize", "--out-dir", out.string()}, 1200);
    const json second = report_of(again);
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second["completed"], completed);
    std::set<std::string> firsts(outputs.begin(), outputs.end());
    for (const json& f : second["files"]) {
        if (f["status"] != "ok") continue;
        fs::path numbered = out / fs::path(f["path"].get<std::string>()).lexically_relative(in);
        // Only the file name changes: out/a/b.pdf from the first run is followed by out/a/b
        // (2).pdf.
        numbered.replace_filename(numbered.stem().string() + " (2).pdf");
        EXPECT_EQ(f["output"], numbered.string());
    }
    // Goes through the files of the first run only, because the folder now holds the second run's
    // files too and comparing whole maps would always differ.
    for (const auto& [file, sum] : first) EXPECT_EQ(digest(file), sum) << file;
}

// The images pdfimages takes out of the images category (at most three of
// each kind per file), and the text files beside the text category.
std::vector<fs::path> extracted_images(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& pdf : dovel_testing::corpus_pdfs("images")) {
        // The scratch folder is filled and removed again for each PDF, so one file's images are
        // never counted with another's. It must also be gone by the end, as the caller uses
        // `folder` as the input of a batch.
        const fs::path scratch = folder / ".all";
        fs::create_directories(scratch);
        // The PDF's stem is the start of the image names, which keeps images from PDFs of
        // different names apart once they are moved into one folder.
        dovel_testing::run_tool({"pdfimages", "-all", pdf.string(), (scratch / pdf.stem()).string()}, "", 120);
        std::map<std::string, int> taken;
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(scratch)) names.push_back(e.path());
        // A directory is listed in no fixed order. Sorting makes the same three images of a kind
        // be chosen in every run, and collecting the names first means that no file is moved while
        // the listing is still going on.
        std::sort(names.begin(), names.end());
        for (const fs::path& name : names) {
            const std::string ext = name.extension().string();
            // The counter goes up only for the four wanted extensions, because the test before it
            // stops the expression early. The old value is compared, so 0, 1 and 2 pass and a
            // fourth image of the kind is left behind.
            if ((ext == ".jpg" || ext == ".png" || ext == ".tif" || ext == ".jp2") && taken[ext]++ < 3) {
                fs::rename(name, folder / name.filename());
                kept.push_back(folder / name.filename());
            }
        }
        fs::remove_all(scratch);
    }
    for (const auto& e : fs::directory_iterator(dovel_testing::corpus_dir() / "text"))
        if (e.path().extension() == ".txt") {
            fs::copy_file(e.path(), folder / e.path().filename());
            kept.push_back(folder / e.path().filename());
        }
    return kept;
}

// The largest horizontal or vertical resolution pdfimages -list gives an
// output's images; none when it lists none.
std::optional<double> most_ppi(const std::string& file) {
    const auto r = dovel_testing::run_tool({"pdfimages", "-list", file}, "", 120);
    std::istringstream lines(r.out);
    std::string line;
    std::optional<double> most;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2) continue;  // the heading and its rule
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // A line needs 14 fields for index 13 to exist; shorter lines are ignored.
        if (f.size() < 14) continue;
        // Counted from 0, columns 12 and 13 are the horizontal and the vertical resolution.
        // value_or(0) lets the first number read become the maximum.
        for (int k : {12, 13}) most = std::max(most.value_or(0), std::stod(f[k]));
    }
    return most;
}

// Text files the text converter refuses, and why.
const std::map<std::string, std::string> kRefusedText = {
    {"pdfbox_FC60_Times.expected.txt", "Arabic letters: the converter writes Latin, Greek and Cyrillic text only"},
    {"pdfbox_PDFBOX-4531-bidi-ligature-1.expected.txt", "Hebrew letters: the converter writes Latin, Greek and Cyrillic text only"},
    {"pypdf_crazyones.expected.txt", "the fi ligature U+FB01, which neither Helvetica nor Inter draws"},
};

TEST(BatchCorpus, ConvertExtractedImagesAndText) {
    if (auto why = missing({"qpdf", "pdfimages"})) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    const auto inputs = extracted_images(in);
    // Guards against a test that passes because hardly anything was extracted.
    ASSERT_GT(inputs.size(), 40u);
    auto run = batch({in.string(), "--steps", "convert,optimize", "--ppi", "100", "--out-dir", out.string()}, 1200);
    const json report = report_of(run);
    ASSERT_TRUE(report.is_object());
    std::vector<std::string> outputs;
    std::size_t refused = 0;
    for (const json& f : report["files"]) {
        const std::string name = fs::path(f["path"].get<std::string>()).filename().string();
        // A listed text file must be refused, and with the expected kind of message. If the
        // converter learns to write one of them, the test fails until its entry is taken out of
        // the list.
        if (const auto excuse = kRefusedText.find(name); excuse != kRefusedText.end()) {
            EXPECT_EQ(f["status"], "error") << f.dump();
            EXPECT_NE(f.value("error", "").find("can draw"), std::string::npos) << f.dump();
            ++refused;
            continue;
        }
        EXPECT_EQ(f["status"], "ok") << f.dump();
        if (f["status"] == "ok") outputs.push_back(f["output"]);
    }
    // Converted and refused files together must make up all the inputs, so one missing from the
    // report is noticed.
    EXPECT_EQ(outputs.size() + refused, inputs.size());
    const auto bad = in_parallel(outputs, [](const std::string& file) -> std::optional<std::string> {
        if (auto q = qpdf_problem(file)) return q;
        const auto ppi = most_ppi(file);
        // The recipe asks for 100, and the limit of 101 leaves room for rounding in the listed
        // numbers. An output for which no image is listed, as can happen with converted text, has
        // no resolution to check and passes.
        if (ppi && *ppi > 101) return fmt::format("an image at {} ppi", *ppi);
        return std::nullopt;
    });
    for (const auto& [file, why] : bad) ADD_FAILURE() << file << ": " << why;
    std::cout << fmt::format("[ figures  ] {} images and text files, {} converted ({} refused with cause), {} outputs "
                             "clean and at most 100 ppi\n",
                             inputs.size(), outputs.size(), refused, outputs.size() - bad.size());
}

// Scans on which recognition finds no word, and why.
const std::map<std::string, std::string> kNoWords = {
    {"text/pdfminer_simple2.pdf", "tesseract, run on the 300 dpi page directly, reads no word of its two short lines"},
    {"text/pypdf_Sample_Td-matrix.pdf", "tesseract, run on the 300 dpi page directly, reads no word of its one line"},
    {"text/pdfbox_FC60_Times.pdf", "tesseract, run on the 300 dpi page directly, reads no word of its one Arabic word"},
};

// Sets both the step through the list of scans and the number of test instances, so the two always
// agree and no scan is left out.
constexpr std::size_t kShards = 4;

class RecogniseScans : public testing::TestWithParam<std::size_t> {};

TEST_P(RecogniseScans, PdftotextFindsWords) {
    if (auto why = missing({"tesseract", "pdftotext", "pdftoppm"})) GTEST_SKIP() << *why;
    const auto tesseract = dovel_testing::remembering_tesseract();
    if (!tesseract) GTEST_SKIP() << "the tesseract wrapper could not be made; skipping";
    // A named object lives to the end of the test, so it is still there when the batch program is
    // started further down; a temporary would be gone after this statement.
    const dovel_testing::EnvVar reader("DOVEL_TESSERACT", tesseract->string());
    dovel_testing::ScratchDir dir;
    const fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    std::map<std::string, std::string> source_of;
    // Shard 1 takes sources 1, 5, 9 and so on. The four shards start at 0 to 3 and move in steps
    // of four, so they cover the whole list without overlap.
    for (std::size_t i = GetParam(); i < dovel_testing::kScanSources.size(); i += kShards) {
        const auto& source = dovel_testing::kScanSources[i];
        const fs::path png = in / fmt::format("scan{}.png", i);
        // Draws the first page only. No output name is given, so pdftoppm writes the PNG to
        // standard output, and the bytes in `drawn.out` are the image. Its resolution of 150
        // matches the --dpi given to the batch below.
        const auto drawn = dovel_testing::peer_run(
            {"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-singlefile", "-png", (dovel_testing::corpus_dir() / source).string()},
            120);
        ASSERT_EQ(drawn.exit_code, 0) << source;
        dovel_testing::write_file(png, drawn.out);
        // The key is the image's full path, because that is what the report gives under "path"
        // when the results are matched to their sources.
        source_of[png.string()] = source;
    }
    auto run = batch({in.string(), "--steps", "convert,ocr,optimize", "--dpi", "150", "--out-dir", out.string()}, 1200);
    const json report = report_of(run);
    ASSERT_TRUE(report.is_object());
    std::size_t searchable = 0;
    for (const json& f : report["files"]) {
        const std::string& source = source_of[f["path"]];
        SCOPED_TRACE(source);
        // Ends the test at the first scan that failed, since there would be no output for
        // pdftotext to read.
        ASSERT_EQ(f["status"], "ok") << f.dump();
        const auto text = dovel_testing::run_tool({"pdftotext", f["output"].get<std::string>(), "-"}, "", 120).out;
        // pdftotext ends a page with a form feed even when it has no text, so an empty result
        // cannot be tested for directly. Only a character other than these blanks counts as found
        // text.
        const bool found = text.find_first_not_of(" \n\f\t") != std::string::npos;
        searchable += found;
        // A listed scan is not required to stay without words: if some are found it simply adds to
        // the searchable count, unlike the refused text files above, which must fail.
        if (!kNoWords.contains(source)) {
            EXPECT_TRUE(found) << "pdftotext finds no text";
        }
    }
    std::cout << fmt::format("[ figures  ] shard {}: {} scans, {} searchable\n", GetParam(), source_of.size(), searchable);
}

// The range leaves out its end, giving the shards 0 to 3. As separate test instances they can be
// selected and run independently of each other.
INSTANTIATE_TEST_SUITE_P(Shards, RecogniseScans, testing::Range<std::size_t>(0, kShards));

}  // namespace corpus

}  // namespace
}  // namespace batch_corpus_test
