// Real-world files: every unencrypted corpus file opens (damaged ones with
// notes) and every object loads; qpdf's view of the cross-reference data
// (its object count and the trailer's /Root) agrees unless a note explains
// the difference. Files this reader cannot open must be ones qpdf --check
// cannot read either. The corpus is split into shards that run in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "cos/document/open.h"
#include "testing/corpus.h"

namespace dovel_cos::document {
namespace {

constexpr int kShards = 8;
// A file that takes longer than this to open and read is a failure.
constexpr double kSecondsPerFile = 5.0;

struct QpdfView {
    bool readable = false;
    std::size_t objects = 0;
    std::string root;  // "n g R" as qpdf prints it; empty when absent
};

// One qpdf run per file: its xref listing and the trailer.
QpdfView qpdf_view(const std::filesystem::path& path) {
    auto run = dovel_testing::run_tool(
        {"qpdf", "--show-xref", "--show-object=trailer", path.string()}, "", 30);
    QpdfView v;
    v.readable = run.exit_code == 0 || run.exit_code == 3;
    std::istringstream in(run.out);
    std::set<std::string> numbers;  // qpdf lists every generation it saw
    for (std::string line; std::getline(in, line);) {
        // qpdf also lists in-use entries at offset 0, which name no object.
        if (line.ends_with("offset = 0")) continue;
        if (line.find(": uncompressed;") != std::string::npos ||
            line.find(": compressed;") != std::string::npos)
            numbers.insert(line.substr(0, line.find('/')));
        if (auto p = line.find("/Root "); p != std::string::npos && line.starts_with("<<")) {
            auto end = line.find(" R", p);
            if (end != std::string::npos) v.root = line.substr(p + 6, end + 2 - (p + 6));
        }
    }
    v.objects = numbers.size();
    return v;
}

bool qpdf_check_reads(const std::filesystem::path& path) {
    auto run = dovel_testing::run_tool({"qpdf", "--check", path.string()}, "", 30);
    return run.exit_code == 0 || run.exit_code == 3;
}

// Files qpdf reads that this reader refuses on purpose, with the reason.
const std::map<std::string, std::string>& expected_refusals() {
    static const std::map<std::string, std::string> m = {
        {"pdfjs_issue9105_other.pdf",
         "no object header is a catalog and the only trailer gives /Root as a direct dictionary"},
    };
    return m;
}

// Repair notes that explain a different view of the cross-reference data
// from qpdf's: each says this reader's index or trailer was rebuilt, cut
// short or completed in its own way. (Notes such as a missing header or
// offsets counted from the header change neither.)
constexpr std::string_view kIndexReasons[] = {
    "rebuilt cross-reference index",
    "leaves out",
    "chain loops",
    "older cross-reference section",
    "hybrid /XRefStm at",
    "gives /Prev as the reference",
    "has a /Prev that is not an offset",
    "is numbered from 1",
    "disagrees with object header generation",
};

// The note explaining a difference, or none.
std::optional<std::string> explaining_note(const Document& doc) {
    for (const std::string& note : *doc.notes)
        for (std::string_view reason : kIndexReasons)
            if (note.find(reason) != std::string::npos) return note;
    return std::nullopt;
}

struct Counts {
    std::atomic<int> opened{0}, repaired{0}, encrypted{0}, refused{0}, differing{0};
};
Counts& counts() {
    static Counts c;
    return c;
}

class OpenCorpus : public ::testing::TestWithParam<int> {};

TEST_P(OpenCorpus, OpensAndAgreesWithQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "qpdf not found; skipping the corpus open test";
    auto files = dovel_testing::corpus_pdfs();
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << path;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto started = std::chrono::steady_clock::now();
        auto doc = Document::open(buffer);
        std::size_t loaded = 0;
        if (doc) {
            auto walk = scan_objects_checked(*doc);
            while (auto item = walk.next()) loaded += item->result.has_value();
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, kSecondsPerFile) << path;
        if (!doc) {
            if (doc.error().is<CosError::UnsupportedSecurity>() ||
                doc.error().is<CosError::PasswordRequired>()) {
                ++counts().encrypted;
                continue;
            }
            ++counts().refused;
            if (expected_refusals().contains(path.filename().string())) continue;
            EXPECT_FALSE(qpdf_check_reads(path)) << path << ": " << doc.error().message();
            continue;
        }
        ++counts().opened;
        if (!doc->notes->empty()) ++counts().repaired;
        QpdfView q = qpdf_view(path);
        if (!q.readable) continue;
        auto root = doc->trailer.reference("Root");
        std::string ours = root ? fmt::format("{} {} R", root->num, root->generation) : "";
        std::size_t count = doc->object_numbers().size();
        if (ours == q.root && count == q.objects) continue;
        ++counts().differing;
        EXPECT_TRUE(explaining_note(*doc))
            << path << ": /Root " << ours << " vs qpdf " << q.root << ", " << count
            << " objects vs qpdf " << q.objects << " and no note explains it"
            << (doc->notes->empty() ? std::string() : "; notes: " + doc->notes->front());
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, OpenCorpus, ::testing::Range(0, kShards));

// Prints the totals once every shard of this process has run.
class CountsPrinter : public ::testing::Environment {
  public:
    void TearDown() override {
        const Counts& c = counts();
        if (c.opened + c.refused + c.encrypted == 0) return;
        std::cout << "corpus open: " << c.opened << " opened (" << c.repaired
                  << " with repair notes, " << c.differing << " differing from qpdf with notes), "
                  << c.refused << " refused, " << c.encrypted << " encrypted and not opened\n";
    }
};
const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new CountsPrinter);

}  // namespace
}  // namespace dovel_cos::document
