// The recognition tools over MCP on real pages: first pages of text and
// basic files drawn by pdftoppm at 300 dpi and wrapped as image-only scans
// (the pixels the recognition job's own check reads), read by tesseract at
// the default resolution with one thread, each page read once and its
// answer reused by every later call on the same pixels (in this process, and
// across the test processes of a run that shares its peer cache). Searchable results saved pass qpdf
// --check and pdftotext finds the returned words; editable results are new
// files that pass qpdf while the source stays byte for byte; a review
// applied with ten corrections shows them to pdftotext and an edit in
// between makes it stale; batch recognition writes one clean output per
// input and leaves the inputs alone. And the status report with and without
// the program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "automation/a11y_tools.h"
#include "automation/mcp.h"
#include "automation/mcp_call_testing.h"
#include "engine/ocr.h"
#include "ocr/ocr.h"
#include "ocr/tesseract.h"
#include "testing/corpus.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace ocr_tools_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;
using mcp::McpServer;

// The shards take the scans as the recognition job's own check does (every
// eighth), so that each reads the pages that check may have read already.
constexpr std::size_t kShards = 8;
constexpr int kScanDpi = 300;
// The share of returned words that pdftotext finds in the saved file.
constexpr double kFoundShare = 0.97;
// Scans whose saved words pdftotext reads otherwise, left out of the found
// share (still saved and checked with qpdf), and why: the same pages the
// text layer's own check finds pdftotext joining or reordering (measured
// over all 40 scans with them: 5777 of 5938 words, 97.3 %).
const std::map<std::string, std::string> kUnfound = {
    {"text/pysample_multicolumn.pdf", "two columns: pdftotext joins short words to the neighbouring column's line"},
    {"text/pdfminer_jo.pdf", "columns: pdftotext joins short words to the neighbouring column's line"},
    {"basic/pdfjs_tracemonkey.pdf", "two columns: pdftotext joins short words to the neighbouring column's line"},
    {"basic/pypdf_test-Orient.pdf", "turned by a quarter: pdftotext builds its words in the unturned page"},
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf",
     "a decorated flyer: tesseract reads ornaments as short words (\"oe\", \"or\", \"eM\") touching real ones, "
     "and pdftotext joins them (\"orNecdy\")"},
};
// The scans the batch reads, and the text files it is given beside them.
constexpr std::size_t kBatchScans = 20;
constexpr std::size_t kBatchTextFiles = 5;
// Text files that the batch writes unchanged (every page holds text) and on
// which qpdf --check already warns about the corpus file itself.
const std::map<std::string, std::string> kWarnedInputs = {
    {"pdfbox_FC60_Times.pdf", "a shared object in the linearization hint table that qpdf does not compute"},
    {"pdfbox_PDFBOX-3067-negativeTf.pdf", "its trailer's /Size (11) is not one plus the highest object number (9)"},
};

// Why the checks can't run here, or none.
std::optional<std::string> missing() {
    if (!dovel_testing::corpus_available()) return std::string(dovel_testing::kNoCorpus);
    for (const char* tool : {"tesseract", "qpdf", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) return fmt::format("{} is not installed; skipping", tool);
    if (!dovel_testing::remembering_tesseract()) return std::string("the tesseract wrapper could not be made; skipping");
    return std::nullopt;
}

using mcp_testing::call;

json must(McpServer& server, const std::string& tool, const json& args) {
    auto r = call(server, tool, args);
    EXPECT_TRUE(r) << tool << ": " << (r ? "" : r.error());
    return r ? *r : json::object();
}

std::string sha_of(const fs::path& file) {
    const std::string bytes = dovel_testing::read_text(file);
    return a11y::review_hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool qpdf_clean(const fs::path& file, std::string& why) {
    const auto r = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    why = r.out + r.err;
    return r.exit_code == 0;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::set<std::string> pdftotext_words(const fs::path& file) {
    const auto r = dovel_testing::run_tool({"pdftotext", file.string(), "-"});
    const auto list = words_of(r.out);
    return {list.begin(), list.end()};
}

// The pixels of a binary PPM (P6, 8 bits a sample), as RGBA; none when it is
// no such file.
std::optional<dovel_testing::RgbaImage> ppm_pixels(std::string_view ppm) {
    std::size_t at = 0;
    std::vector<std::uint64_t> fields;
    if (!ppm.starts_with("P6")) return std::nullopt;
    at = 2;
    while (fields.size() < 3) {
        while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
        std::uint64_t n = 0;
        const std::size_t start = at;
        while (at < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[at]))) n = n * 10 + std::uint64_t(ppm[at++] - '0');
        if (at == start || n == 0 || n > 100'000) return std::nullopt;
        fields.push_back(n);
    }
    ++at;  // the one white-space byte before the samples
    if (fields[2] != 255 || ppm.size() < at + fields[0] * fields[1] * 3) return std::nullopt;
    dovel_testing::RgbaImage image;
    image.width = static_cast<std::uint32_t>(fields[0]);
    image.height = static_cast<std::uint32_t>(fields[1]);
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    for (std::size_t i = 0, n = std::size_t(image.width) * image.height; i < n; ++i) {
        for (int c = 0; c < 3; ++c) image.rgba[i * 4 + c] = static_cast<std::uint8_t>(ppm[at + i * 3 + c]);
        image.rgba[i * 4 + 3] = 255;
    }
    return image;
}

// The first page of a scan source drawn (as an uncompressed PPM) and wrapped
// as an image-only PDF at `to`.
bool make_scan(const std::string& source, const fs::path& to) {
    const auto drawn = dovel_testing::peer_run({"pdftoppm", "-r", std::to_string(kScanDpi), "-f", "1", "-l", "1",
                                                "-singlefile", (dovel_testing::corpus_dir() / source).string()},
                                               120);
    if (drawn.exit_code != 0) return false;
    const auto pixels = ppm_pixels(drawn.out);
    if (!pixels) return false;
    dovel_testing::write_file(to, dovel_testing::scan_pdf(*pixels, kScanDpi));
    return true;
}

// The remembering tesseract for every engine lookup of the test.
struct Reader {
    dovel_testing::EnvVar tesseract{"DOVEL_TESSERACT", dovel_testing::remembering_tesseract()->string()};
    Reader() { dovel_engine::ocr::detail::reset_caches(); }
    ~Reader() { dovel_engine::ocr::detail::reset_caches(); }
};

class OcrRecognizeScans : public testing::TestWithParam<std::size_t> {};

TEST_P(OcrRecognizeScans, SavedLayersAndEditableCopies) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    const Reader reader;
    dovel_testing::ScratchDir dir;
    McpServer server;
    std::size_t returned = 0, found = 0, scans = 0;
    for (std::size_t i = GetParam(); i < dovel_testing::kScanSources.size(); i += kShards) {
        const std::string& source = dovel_testing::kScanSources[i];
        SCOPED_TRACE(source);
        const fs::path scan = dir / fmt::format("scan{}.pdf", i);
        ASSERT_TRUE(make_scan(source, scan));
        const std::string before = sha_of(scan);
        ++scans;
        // The engine left to its default on half the scans, named on the others.
        const json engine = i % 2 == 0 ? json(nullptr) : json("tesseract");
        const json doc = must(server, "doc_open", {{"path", scan.string()}})["doc"];
        const json r = must(server, "ocr_recognize", {{"doc", doc}, {"engine", engine}});
        ASSERT_EQ(r["pages"].size(), 1u) << r;
        EXPECT_FALSE(r["pages"][0].contains("skipped")) << r["pages"][0];
        const auto words = words_of(r["pages"][0].value("text", ""));
        EXPECT_EQ(words.size(), r["words"].get<std::size_t>());
        const fs::path saved = dir / fmt::format("saved{}.pdf", i);
        must(server, "doc_save", {{"doc", doc}, {"path", saved.string()}});
        must(server, "doc_close", {{"doc", doc}, {"discard_changes", true}});
        std::string why;
        EXPECT_TRUE(qpdf_clean(saved, why)) << why;
        if (!kUnfound.contains(source)) {
            const auto theirs = pdftotext_words(saved);
            std::size_t here = 0;
            for (const auto& w : words) here += theirs.contains(w);
            if (here < kFoundShare * words.size())
                std::cout << fmt::format("[ below    ] {} ({}): {} of {} words\n", source, engine.dump(), here,
                                         words.size());
            returned += words.size();
            found += here;
        }
        // The editable copy of the shard's first scan: a new file, the source untouched.
        if (scans == 1) {
            const json again = must(server, "doc_open", {{"path", scan.string()}})["doc"];
            const fs::path editable = dir / "new" / fmt::format("editable{}.pdf", i);
            const json e = must(server, "ocr_recognize",
                                {{"doc", again}, {"output_mode", "editable"}, {"out", editable.string()}});
            must(server, "doc_close", {{"doc", again}, {"discard_changes", true}});
            EXPECT_EQ(e["words"], r["words"]);
            EXPECT_TRUE(qpdf_clean(editable, why)) << why;
        }
        EXPECT_EQ(sha_of(scan), before);
    }
    std::cout << fmt::format("[ figures  ] shard {}: {} scans, pdftotext finds {} of {} returned words ({:.2f} %)\n",
                             GetParam(), scans, found, returned, returned ? 100.0 * found / returned : 0.0);
    EXPECT_GT(returned, 0u);
    EXPECT_GE(found, kFoundShare * returned) << found << " of " << returned;
}

INSTANTIATE_TEST_SUITE_P(Shards, OcrRecognizeScans, testing::Range<std::size_t>(0, kShards));

TEST(OcrReviewScan, TenCorrectionsAndAStaleReview) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    const Reader reader;
    dovel_testing::ScratchDir dir;
    McpServer server;
    const fs::path scan = dir / "scan.pdf";
    ASSERT_TRUE(make_scan(dovel_testing::kScanSources[0], scan));
    const json doc = must(server, "doc_open", {{"path", scan.string()}})["doc"];
    const json words = must(server, "ocr_words", {{"doc", doc}, {"retain_review", true}});
    ASSERT_TRUE(words.contains("review")) << words;
    const json& listed = words["pages"][0]["words"];
    // Ten words at least as long as their corrections, so that no correction
    // is squeezed into a narrower box than its letters need.
    json corrections = json::array();
    for (std::size_t w = 0; w < listed.size() && corrections.size() < 10; ++w)
        if (listed[w]["text"].get<std::string>().size() >= 10)
            corrections.push_back({{"page", 1}, {"word", w + 1}, {"text", fmt::format("Corrected{}", corrections.size())}});
    ASSERT_EQ(corrections.size(), 10u);
    const json applied =
        must(server, "ocr_review_apply", {{"doc", doc}, {"review", words["review"]}, {"corrections", corrections}});
    EXPECT_EQ(applied["applied"], words["words"]);
    const fs::path saved = dir / "saved.pdf";
    must(server, "doc_save", {{"doc", doc}, {"path", saved.string()}});
    std::string why;
    EXPECT_TRUE(qpdf_clean(saved, why)) << why;
    // pdftotext may join a word to its neighbour, so each is looked for in the text.
    const std::string text = dovel_testing::run_tool({"pdftotext", saved.string(), "-"}).out;
    for (int k = 0; k < 10; ++k)
        EXPECT_NE(text.find(fmt::format("Corrected{}", k)), std::string::npos) << k;

    // A second review, then an edit before it is applied.
    const json again = must(server, "ocr_words", {{"doc", doc}, {"retain_review", true}});
    must(server, "doc_set_info", {{"doc", doc}, {"key", "Title"}, {"value", "Edited"}});
    auto stale = call(server, "ocr_review_apply", {{"doc", doc}, {"review", again["review"]}, {"corrections", corrections}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "the document changed since recognition started");
}

TEST(OcrRecognizeFilesScans, OneCleanOutputPerInput) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    const Reader reader;
    dovel_testing::ScratchDir dir;
    McpServer server;
    std::vector<std::string> inputs;
    std::vector<std::string> shas;
    fs::create_directories(dir / "in");
    for (std::size_t i = 0; i < kBatchScans; ++i) {
        const fs::path scan = dir / "in" / fmt::format("scan{}.pdf", i);
        ASSERT_TRUE(make_scan(dovel_testing::kScanSources[i], scan)) << dovel_testing::kScanSources[i];
        inputs.push_back(scan.string());
    }
    const auto text_files = dovel_testing::corpus_pdfs("text");
    ASSERT_GE(text_files.size(), kBatchTextFiles);
    for (std::size_t i = 0; i < kBatchTextFiles; ++i) inputs.push_back(text_files[i].string());
    for (const auto& in : inputs) shas.push_back(sha_of(in));

    for (const bool skip_text_files : {false, true}) {
        SCOPED_TRACE(skip_text_files ? "skip_text_files" : "text files read");
        const fs::path folder = dir / (skip_text_files ? "skipping" : "reading");
        std::vector<std::string> paths = inputs;
        // The skipping run is given the text files alone: the scans were read above.
        if (skip_text_files) paths.erase(paths.begin(), paths.begin() + kBatchScans);
        const json r = must(server, "ocr_recognize_files",
                            {{"paths", paths}, {"folder", folder.string()},
                             {"skip_text_files", skip_text_files}});
        ASSERT_EQ(r["files"].size(), paths.size()) << r;
        std::size_t clean = 0, written = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const json& entry = r["files"][i];
            SCOPED_TRACE(paths[i]);
            EXPECT_FALSE(entry.contains("error")) << entry;
            const bool is_text = !skip_text_files ? i >= kBatchScans : true;
            const fs::path out = folder / fs::path(paths[i]).filename();
            if (is_text && skip_text_files) {
                EXPECT_EQ(entry["skipped"], "the file already contains text");
                EXPECT_FALSE(fs::exists(out));
                ++clean;
                continue;
            }
            ASSERT_TRUE(fs::exists(out));
            EXPECT_EQ(entry["output"], out.string());
            ++written;
            // A file in which no word was found is written as it was.
            const bool unchanged = sha_of(out) == sha_of(paths[i]);
            EXPECT_EQ(unchanged, entry["words"] == 0) << entry;
            if (is_text) {
                EXPECT_TRUE(unchanged) << "a text file's pages are left alone";
            }
            std::string why;
            const auto warned = kWarnedInputs.find(out.filename().string());
            if (qpdf_clean(out, why)) {
                ++clean;
                EXPECT_EQ(warned, kWarnedInputs.end()) << "no longer warned about: " << paths[i];
            } else if (warned != kWarnedInputs.end() && unchanged && !qpdf_clean(paths[i], why)) {
                ++clean;
            } else {
                ADD_FAILURE() << why;
            }
        }
        std::cout << fmt::format("[ figures  ] {}: {} inputs, {} written, {} as expected ({:.0f} %)\n",
                                 skip_text_files ? "skip_text_files" : "all read", paths.size(), written, clean,
                                 100.0 * double(clean) / double(paths.size()));
        EXPECT_EQ(clean, paths.size());
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(sha_of(inputs[i]), shas[i]) << inputs[i];
}

TEST(OcrStatusOverMcp, WithAndWithoutTheProgram) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    fs::create_directories(dir / "empty");
    const dovel_testing::EnvVar models("DOVEL_MODELS", (dir / "models").string());
    struct Case {
        const char* name;
        std::optional<std::string> path;       // PATH, when changed
        std::optional<std::string> location;   // DOVEL_TESSERACT
        bool available;
        std::string unavailable;
    };
    const std::string missing_program = (dir / "no-tesseract").string();
    const Case cases[] = {
        {"on PATH", std::nullopt, std::nullopt, true, ""},
        {"not on PATH", (dir / "empty").string(), std::nullopt, false, std::string(dovel_engine::ocr::kTesseractNotFound)},
        {"DOVEL_TESSERACT missing", std::nullopt, missing_program, false,
         "the configured tesseract location is not an absolute path to an existing, executable file: " + missing_program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<dovel_testing::EnvVar> path;
        if (c.path) path.emplace("PATH", *c.path);
        const dovel_testing::EnvVar location("DOVEL_TESSERACT", c.location);
        dovel_engine::ocr::detail::reset_caches();
        McpServer server;
        const json s = must(server, "ocr_status", json::object());
        std::vector<std::string> keys;
        for (const auto& [k, v] : s.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"available", "engines", "languages", "search_dirs"}));
        // Every installed language when the program runs (the orientation
        // data left out), English alone when it does not.
        json languages = json::array();
        if (c.available) {
            const auto listed = dovel_testing::run_tool({"tesseract", "--list-langs"});
            std::istringstream lines(listed.out + listed.err);
            for (std::string line; std::getline(lines, line);) {
                if (line.empty() || line.find(' ') != std::string::npos || line == "osd") continue;
                const std::string code = dovel_ocr::tesseract::settings_code(line);
                languages.push_back({{"code", code}, {"name", dovel_ocr::tesseract::display_name(code)}});
            }
        } else {
            languages = json::parse(R"([{"code": "en", "name": "English"}])");
        }
        EXPECT_EQ(s["languages"], languages);
        ASSERT_GE(s["search_dirs"].size(), 1u);
        EXPECT_EQ(s["search_dirs"][0], (dir / "models").string());
        ASSERT_EQ(s["engines"].size(), 2u);
        EXPECT_EQ(s["engines"][0]["id"], dovel_ocr::kBuiltinOcrEngine);
        EXPECT_EQ(s["engines"][0]["available"], false);
        const json& t = s["engines"][1];
        EXPECT_EQ(t["id"], "tesseract");
        EXPECT_EQ(t["available"], c.available);
        EXPECT_EQ(s["available"], c.available);
        if (c.available) {
            EXPECT_TRUE(t.contains("path")) << t;
            EXPECT_TRUE(t.value("version", "").starts_with("tesseract ")) << t;
            EXPECT_FALSE(t.contains("unavailable")) << t;
        } else {
            EXPECT_EQ(t.value("unavailable", ""), c.unavailable) << t;
        }
    }
    dovel_engine::ocr::detail::reset_caches();
    // The built-in engine without model files: its own text, and no page read.
    McpServer server;
    const fs::path scan = dir / "scan.pdf";
    ASSERT_TRUE(make_scan(dovel_testing::kScanSources[0], scan));
    const json doc = must(server, "doc_open", {{"path", scan.string()}})["doc"];
    auto neural = call(server, "ocr_recognize", {{"doc", doc}, {"engine", dovel_ocr::kBuiltinOcrEngine}});
    ASSERT_FALSE(neural);
    bool models_anywhere = false;
    for (const auto& folder : must(server, "ocr_status", json::object())["search_dirs"])
        models_anywhere |= fs::exists(folder.get<std::string>());
    if (!models_anywhere) {
        EXPECT_EQ(neural.error(), dovel_engine::ocr::kBuiltinNeedsRuntime);
    } else {
        EXPECT_NE(neural.error().find("this build has no ONNX inference runtime"), std::string::npos) << neural.error();
    }
}

}  // namespace ocr_tools_corpus_test
}  // namespace dovel_automation
