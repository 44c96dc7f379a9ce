// check over the whole corpus: every file gets a record, no child crashes
// or runs out of time, and the files refused as unopenable are those the
// independent readers cannot open, apart from the listed ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "automation/json.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;

// Files whose open-error status differs from the peers' verdict (qpdf
// --show-npages exiting 2, or pdfinfo exiting 1, counts as "cannot open"),
// by the cause of the difference.
struct Excused {
    const char* file;  // below the corpus
    const char* cause;
};
constexpr Excused kOpenDifferences[] = {
    // Opened here where qpdf and pdfinfo both give up on the damaged
    // cross-reference data or trailer.
    {"damaged/opf_T04_008_trailer-no-trailer-keyword.pdf", "no trailer keyword; peers find no trailer"},
    {"damaged/opf_T04_013_trailer-root-invalid-indirect-reference.pdf", "bad /Root reference; peers find no trailer"},
    {"damaged/pdfjs_bug1980958.pdf", "bad object numbers in the table; peers cannot read it"},
    {"damaged/pdflib_missing_xref_trailer_dict.pdf", "no trailer dictionary; peers find none"},
    {"damaged/pyhanko_minimal-startxref-obo5.pdf", "startxref off by five; peers find no trailer"},
    // qpdf alone cannot open them; pdfinfo opens them as this engine does.
    {"damaged/pdfjs_bug1250079.pdf", "qpdf finds no startxref; pdfinfo opens it"},
    {"damaged/pyhanko_malformed-encrypt-dict2.pdf", "qpdf refuses a non-dictionary /Encrypt; pdfinfo opens it"},
    {"encrypted/pdfjs_PDFBOX-4352-0.pdf", "qpdf refuses the damaged table; pdfinfo opens it"},
    {"encrypted/pdfjs_auth-event-ef-open.pdf", "qpdf reports an invalid password for the empty one; pdfinfo opens it"},
    {"encrypted/pdfjs_issue19484_1.pdf", "qpdf reports an invalid password for the empty one; pdfinfo opens it"},
    {"encrypted/pyhanko_embedded-encrypted-nocf.pdf", "qpdf reports an invalid password for the empty one; pdfinfo opens it"},
    {"encrypted/qpdf_nontrivial-crypt-filter.pdf", "qpdf reports an invalid password for the empty one; pdfinfo opens it"},
    {"xref-streams/qpdf_recover-xref-stream.pdf", "qpdf gives up recovering the stream table; pdfinfo opens it"},
    // pdfinfo alone cannot open it; qpdf opens it as this engine does.
    {"xref-streams/qpdf_object-stream-self-ref.pdf", "pdfinfo finds no trailer; qpdf opens it"},
    // Refused here: no page tree is left to read; the peers open them only
    // with repairs of their own (qpdf exits 3).
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf", "no readable page tree"},
    {"encrypted/pdfjs_issue15893_reduced.pdf", "no readable page tree"},
    // Refused here: no page tree; qpdf opens them but lists 0 pages and
    // pdfinfo finds the top-level pages object of the wrong type.
    {"damaged/pyhanko_broken-objstream3.pdf", "no readable page tree"},
    {"damaged/opf_T02-01_003_document-catalog-indirecte-pa-5b6e58.pdf", "no readable page tree"},
};

// Files whose pages fail to render or to give their text, by cause (none
// today: a new one must be listed here with its cause).
constexpr Excused kPageErrors[] = {{"", ""}};

bool listed(std::span<const Excused> list, const std::string& file) {
    for (const auto& e : list) {
        if (file == e.file) return true;
    }
    return false;
}

TEST(CheckCorpus, EveryFileGetsARecordAndOpenErrorsMatchThePeers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not installed";
    }
    dovel_testing::TempDir dir;
    const fs::path report = dir / "report.json";
    const fs::path corpus = dovel_testing::corpus_dir();
    const auto run = dovel_testing::run_tool(
        {DOVEL_CLI_PATH, "check", corpus.string(), "--timeout", "20", "--json", report.string()}, "", 3600);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto bytes = dovel_testing::read_file(report);
    ASSERT_TRUE(bytes);
    auto records = dovel_automation::json::read(std::string(bytes->begin(), bytes->end()));
    ASSERT_TRUE(records && records->is_array());

    // Both ways: one record per corpus file, and no record of anything else.
    std::map<std::string, nlohmann::json> by_file;
    for (const auto& record : *records) {
        const std::string file = fs::relative(record.at("file").get<std::string>(), corpus).string();
        EXPECT_TRUE(by_file.emplace(file, record).second) << "checked twice: " << file;
    }
    std::set<std::string> expected;
    for (const auto& path : dovel_testing::corpus_pdfs()) expected.insert(fs::relative(path, corpus).string());
    for (const auto& file : expected) EXPECT_TRUE(by_file.contains(file)) << "no record: " << file;
    for (const auto& [file, record] : by_file) EXPECT_TRUE(expected.contains(file)) << "not a corpus PDF: " << file;

    std::map<std::string, std::string> notes;
    for (const auto& row : dovel_testing::read_manifest()) notes[row.get("path")] = row.get("notes");

    std::map<std::string, std::size_t> counts;
    std::size_t differences = 0;
    for (const auto& [file, record] : by_file) {
        const std::string status = record.at("status");
        ++counts[status.substr(0, status.find(':'))];
        EXPECT_NE(status, "crash") << file << ": " << record.dump();
        EXPECT_NE(status, "timeout") << file;
        EXPECT_NE(status, "harness-error") << file;
        if (status == "page-errors") {
            EXPECT_TRUE(listed(kPageErrors, file)) << file << ": " << record.at("detail");
        }

        // A user password the file needs is never tried.
        const auto user = dovel_testing::manifest_quoted(notes[file], "user password");
        if (user && !user->empty()) {
            EXPECT_EQ(status, "open-error:the-document-is-protected") << file;
        }

        const fs::path path = corpus / file;
        const bool qpdf_refuses = dovel_testing::peer_run({"qpdf", "--show-npages", path.string()}).exit_code == 2;
        const bool pdfinfo_refuses = dovel_testing::peer_run({"pdfinfo", path.string()}).exit_code == 1;
        const bool refused = status.starts_with("open-error:");
        if (refused != (qpdf_refuses || pdfinfo_refuses)) {
            ++differences;
            EXPECT_TRUE(listed(kOpenDifferences, file))
                << file << ": " << status << ", qpdf " << (qpdf_refuses ? "refuses" : "opens") << ", pdfinfo "
                << (pdfinfo_refuses ? "refuses" : "opens");
        }
    }
    std::string tally;
    for (const auto& [kind, n] : counts) tally += fmt::format(" {} {}", kind, n);
    std::printf("check over %zu corpus files:%s; %zu open-error differences from the peers (listed)\n",
                by_file.size(), tally.c_str(), differences);
}

}  // namespace
