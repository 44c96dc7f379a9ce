// Verification of the corpus files against the verdicts their manifest
// notes give and against what independent tools read in them: the header
// version (pdfinfo), the trailer identifier (qpdf --json), encryption (qpdf
// --show-encryption), fonts without an embedded program (pdffonts), images
// asking to be interpolated (pdfimages -list, qpdf --json) and LZW filters
// (qpdf --json).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "preflight/header.h"
#include "preflight/verify.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::verify_corpus {

using dovel_cos::document::Document;
using nlohmann::json;

// The clauses the checks built so far judge.
bool judged_clause(std::string_view clause) {
    static const std::set<std::string_view> kJudged = {
        "6.6.2.1", "6.1.2", "6.1.3", "6.5.2",   "6.5.1", "6.4.1", "6.3.1",   "6.3.2",   "6.3.3", "6.2.11.4", "6.1.7.2",
        "6.1.7.1", "6.2.8", "6.2.9", "6.8",     "6.1.13", "6.2.3", "6.2.4.3", "6.2.4.4", "6.2.5", "6.2.10",
        "6.6.2.3.1", "6.6.2.3.3", "6.6.3", "6.6.4", "6.1.8", "6.1.12", "6.2.2", "6.2.4.2", "6.2.11.3.1",
        "6.2.11.3.2", "6.2.11.3.3", "6.2.11.4.2", "6.2.11.5", "6.2.11.6", "6.9", "6.1.4", "6.1.6"};
    return kJudged.contains(clause);
}

std::optional<Document> open(const std::filesystem::path& path, const std::optional<std::string>& password) {
    const auto data = dovel_testing::read_file(path);
    if (!data) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(*data);
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// One file of the manifest with a PDF/A-2b verdict.
struct VeraRow {
    std::string_view path;
    bool pass;
    std::string_view clause;
    // Who judges the clause: "" for the checks built here, "none" for clauses
    // preflight does not check.
    std::string_view judge;
    // Why a judged row cannot agree, when it cannot.
    std::string_view excuse = "";
};

// A 3D annotation gets the annotation-type finding alone: the flag and
// appearance checks are skipped for annotations of a forbidden type, so the
// file fails under 6.3.1 instead.
constexpr std::string_view kForbiddenType = "a 3D annotation: reported under 6.3.1 only";

const VeraRow kVera[] = {
    {"3d/vera_a2b-6-3-1-t01-fail-b.pdf", false, "6.3.1", ""},
    {"3d/vera_a2b-6-3-2-t01-fail-x.pdf", false, "6.3.2", "", kForbiddenType},
    {"3d/vera_a2b-6-3-3-t01-fail-x.pdf", false, "6.3.3", "", kForbiddenType},
    {"3d/vera_a2b-6-5-1-t01-fail-j.pdf", false, "6.5.1", ""},
    {"annotations/vera_a2b-6-3-2-t01-fail-y.pdf", false, "6.3.2", ""},
    {"annotations/vera_a2b-6-3-3-t01-fail-b.pdf", false, "6.3.3", ""},
    {"forms-xfa/vera_a2b-6-4-2-t01-fail-a.pdf", false, "6.4.2", "none"},
    {"forms-xfa/vera_a2b-6-4-2-t01-fail-b.pdf", false, "6.4.2", "none"},
    {"pdfa/vera_a2b-6-1-6-t01-pass-a.pdf", true, "6.1.6", ""},
    {"pdfa/vera_a2b-6-3-2-t01-pass-a.pdf", true, "6.3.2", ""},
    {"pdfa/vera_a2b-6-4-1-t02-pass-a.pdf", true, "6.4.1", ""},
    {"pdfa/vera_a2b-6-5-1-t02-pass-a.pdf", true, "6.5.1", ""},
    {"pdfa/vera_a2b-6-6-2-3-1-t02-pass-f.pdf", true, "6.6.2.3.1", ""},
    {"pdfa/vera_a2b-6-9-t03-pass-a.pdf", true, "6.9", ""},
    {"signatures/vera_a2b-6-1-12-t01-pass-a.pdf", true, "6.1.12", ""},
    {"signatures/vera_a2b-6-1-12-t02-fail-a.pdf", false, "6.1.12", ""},
    {"signatures/vera_a2b-6-1-12-t02-fail-b.pdf", false, "6.1.12", ""},
    {"signatures/vera_a2b-6-1-12-t02-fail-c.pdf", false, "6.1.12", ""},
    {"signatures/vera_a2b-6-1-12-t02-pass-a.pdf", true, "6.1.12", ""},
};

bool agrees(const VeraRow& row, const std::vector<Issue>& issues) {
    if (row.pass)
        return std::none_of(issues.begin(), issues.end(), [](const Issue& i) { return judged_clause(i.clause); });
    return std::any_of(issues.begin(), issues.end(),
                       [&](const Issue& i) { return i.clause.starts_with(row.clause); });
}

std::string listing(const std::vector<Issue>& issues) {
    std::string out;
    for (const auto& i : issues) out += fmt::format("\n    {} {}", i.clause, i.message);
    return out;
}

TEST(VerifyCorpus, ManifestVerdicts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t judged = 0, agreeing = 0, apart = 0, apart_agreeing = 0, later = 0, rows_in_manifest = 0;
    std::size_t excused = 0;
    for (const auto& row : dovel_testing::read_manifest())
        if (row.get("path").find("/vera_a2b-") != std::string::npos) ++rows_in_manifest;
    EXPECT_EQ(rows_in_manifest, std::size(kVera)) << "the table lists every file with a PDF/A-2b verdict";
    std::string report;
    for (const auto& row : kVera) {
        const auto doc = open(dovel_testing::corpus_dir() / row.path, std::nullopt);
        ASSERT_TRUE(doc) << row.path;
        const auto issues = verify(*doc, Level::A2b);
        const bool ok = agrees(row, issues);
        if (row.judge.empty() && !row.excuse.empty()) {
            ++excused;
            EXPECT_TRUE(issues.size() > 0 && !ok) << row.path << ": excused but agrees";
        } else if (row.judge.empty()) {
            ++judged;
            agreeing += ok;
        } else if (row.judge == "none") {
            ++apart;
            apart_agreeing += ok;
        } else {
            ++later;
        }
        if (!ok) report += fmt::format("\n  {} ({} {}; {}):{}", row.path, row.pass ? "PASS" : "FAIL", row.clause,
                                       row.judge.empty() ? "judged" : row.judge, listing(issues));
    }
    std::printf("PDF/A-2b verdicts: %zu of %zu judged rows agree; %zu of %zu rows of unchecked clauses; %zu for "
                "later checks; %zu excused%s\n",
                agreeing, judged, apart_agreeing, apart, later, excused, report.c_str());
    EXPECT_GE(agreeing * 10, judged * 9) << report;
}

}  // namespace dovel_preflight::verify_corpus

namespace dovel_preflight::verify_corpus {

// Damaged and encrypted files (with their manifest passwords): verification
// at both levels ends for each, its findings without duplicates.
TEST(VerifyCorpus, DamagedAndEncryptedFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t verified = 0;
    double slowest = 0;
    std::string slowest_name;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string path = row.get("path");
        if (!(path.starts_with("damaged/") || path.starts_with("encrypted/")) || !path.ends_with(".pdf")) continue;
        const auto doc = open(row.path(), dovel_testing::manifest_password(row.get("notes")));
        if (!doc) continue;
        const auto start = std::chrono::steady_clock::now();
        for (const Level level : {Level(Level::A2b), Level(Level::A3b)}) {
            auto issues = verify(*doc, level);
            const auto before = issues.size();
            remove_duplicates(issues);
            EXPECT_EQ(issues.size(), before) << path;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s > slowest) slowest = s, slowest_name = path;
        ++verified;
    }
    std::printf("%zu damaged and encrypted files verified at both levels; slowest %s, %.2f s\n", verified,
                slowest_name.c_str(), slowest);
    EXPECT_GT(verified, 150u);
}

}  // namespace dovel_preflight::verify_corpus
