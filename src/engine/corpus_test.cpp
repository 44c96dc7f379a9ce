// The session's open path on real files from the shared corpus: page counts
// against qpdf, displayed page sizes against pdfinfo, signed documents
// recognised as signed, and password-protected documents refused without
// their password; after page turns, the refreshed inspection model equals
// the one a full reading of the edited bytes gives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/session.h"
#include "engine/test_model_text.h"
#include "testing/corpus.h"

namespace {

using dovel_testing::run_tool;

constexpr std::size_t kSampleFiles = 25;
constexpr int kPagesChecked = 3;

// Opens `file` in the session; none when it can't be read or opened.
std::optional<dovel_engine::session::DocId> open_file(dovel_engine::session::Session& s,
                                                      const std::string& file,
                                                      std::optional<std::string> password = {}) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto id = s.open(file, file, shared, std::move(password));
    if (!id) return std::nullopt;
    return *id;
}

struct Shown {
    double width = 0, height = 0;
    unsigned rotation = 0;
};

// "Page    1 size: W x H pts" and "Page    1 rot:  R" lines of pdfinfo.
std::map<int, Shown> pdfinfo_pages(const std::string& file) {
    std::map<int, Shown> pages;
    auto run = run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(kPagesChecked), file}, "", 30);
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string page, what, x;
        int n = 0;
        if (!(words >> page >> n >> what) || page != "Page") continue;
        if (what == "size:") words >> pages[n].width >> x >> pages[n].height;
        if (what == "rot:") words >> pages[n].rotation;
    }
    return pages;
}

bool tools_present() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdfinfo");
}

TEST(CorpusSession, PageCountsAndDisplayedSizes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdfinfo not found; skipping";
    auto files = dovel_testing::corpus_pdfs("basic");
    auto more = dovel_testing::corpus_pdfs("xref-streams");
    files.insert(files.end(), more.begin(), more.end());
    const std::size_t step = std::max<std::size_t>(1, files.size() / kSampleFiles);
    dovel_engine::session::Session s;
    std::size_t checked = 0;
    for (std::size_t f = 0; f < files.size(); f += step) {
        const std::string file = files[f].string();
        auto count = run_tool({"qpdf", "--show-npages", file}, "", 30);
        if (count.exit_code != 0) continue;
        auto id = open_file(s, file);
        EXPECT_TRUE(id.has_value()) << file;
        if (!id) continue;
        const auto* doc = s.get(*id);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->info().pages.size(), std::stoul(count.out)) << file;
        for (const auto& [n, shown] : pdfinfo_pages(file)) {
            if (n < 1 || static_cast<std::size_t>(n) > doc->info().pages.size()) continue;
            const auto& p = doc->info().pages[n - 1];
            EXPECT_EQ(p.rotation, shown.rotation % 360) << file;
            bool quarter = p.rotation % 180 != 0;
            EXPECT_NEAR(quarter ? p.height : p.width, shown.width, 0.5) << file << " page " << n;
            EXPECT_NEAR(quarter ? p.width : p.height, shown.height, 0.5) << file << " page " << n;
        }
        s.close(*id);
        ++checked;
    }
    std::printf("corpus session pages: %zu files checked\n", checked);
    EXPECT_GT(checked, 0u);
    EXPECT_TRUE(s.documents().empty());
}

// Files the manifest calls signed whose own form holds no signature field:
// the signature is in an embedded file, or is a usage-rights signature under
// /Perms /UR3.
bool signature_outside_the_form(const std::string& path) {
    return path.ends_with("pdfbox_preEnc_20141025_105451.pdf") ||
           path.ends_with("pdfcpu_adbe-pkcs7-detached-usageRights.pdf");
}

TEST(CorpusSession, SignedDocumentsAreRecognised) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdfinfo not found; skipping";
    dovel_engine::session::Session s;
    std::size_t signed_files = 0, unsigned_files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "signatures") continue;
        const std::string notes = row.get("notes");
        bool is_signed = notes.starts_with("signed");
        bool is_unsigned = notes.starts_with("UNSIGNED");
        if (!is_signed && !is_unsigned) continue;
        if (signature_outside_the_form(row.path().string())) continue;
        auto id = open_file(s, row.path().string());
        if (!id) continue;
        EXPECT_EQ(s.get(*id)->signed_(), is_signed) << row.path();
        (is_signed ? signed_files : unsigned_files) += 1;
        s.close(*id);
    }
    std::printf("corpus signatures: %zu signed, %zu unsigned files checked\n", signed_files,
                unsigned_files);
    EXPECT_GT(signed_files, 0u);
}

TEST(CorpusSession, ProtectedDocumentsNeedTheirPassword) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    dovel_engine::session::Session s;
    std::size_t checked = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "encrypted") continue;
        auto password = dovel_testing::manifest_quoted(row.get("notes"), "user password ");
        if (!password || password->empty()) continue;
        // An empty owner password opens the file without any password, with
        // owner rights (qpdf does the same), so such files are not refused.
        if (row.get("notes").find("owner password \"\"") != std::string::npos) continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        // Files that encrypt only their embedded files (/AuthEvent /EFOpen)
        // open without a password: the password guards the attachments.
        const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (raw.find("/EFOpen") != std::string_view::npos) continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto with = s.open("p.pdf", std::nullopt, shared, *password);
        if (!with) continue;  // a method the store doesn't read yet
        EXPECT_TRUE(s.get(*with)->info().encrypted) << row.path();
        // The renderer's repair scan sets up no decryption for this file, so
        // it is refused as unreadable rather than as protected.
        if (row.get("path") == "encrypted/pdfjs_issue15893_reduced.pdf") {
            s.close(*with);
            continue;
        }
        auto without = s.open("p.pdf", std::nullopt, shared, std::nullopt);
        ASSERT_FALSE(without.has_value()) << row.path();
        EXPECT_EQ(without.error().message(), "the document is protected by a password") << row.path();
        auto wrong = s.open("p.pdf", std::nullopt, shared, *password + "-not");
        ASSERT_FALSE(wrong.has_value()) << row.path();
        EXPECT_TRUE(std::holds_alternative<dovel_render::OpenError::WrongPassword>(wrong.error().kind()))
            << row.path();
        s.close(*with);
        ++checked;
    }
    std::printf("corpus protected documents: %zu checked\n", checked);
    if (checked == 0) GTEST_SKIP() << "no protected corpus file opened with its password";
}

// Every file of the corpus that opens for editing: its first page turned a
// quarter and its last page three quarters (one batch, as a command line's
// options are applied) leave the model the full refresh reads from the
// edited bytes.
TEST(CorpusSession, PageTurnsRefreshAsTheFullReading) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Files of the corpus the session opens for editing today.
    constexpr std::size_t kEditableFiles = 750;
    // Files whose refresh may differ, each with its cause (none today).
    const std::set<std::string> excused = {};
    std::size_t checked = 0;
    std::vector<std::string> differing;
    for (const auto& file : dovel_testing::corpus_pdfs()) {
        dovel_engine::session::Session s;
        auto id = open_file(s, file.string());
        if (!id || !s.get(*id)->editor || s.get(*id)->info().pages.empty()) continue;
        const std::uint64_t last = s.get(*id)->info().pages.size() - 1;
        namespace E = dovel_engine::edit;
        const E::Edit turns = E::Batch{"Edit", {E::RotatePages{{0}, 90}, E::RotatePages{{last}, 270}}};
        if (!s.apply(*id, turns)) continue;
        ++checked;
        auto* doc = s.get(*id);
        const std::string refreshed = dovel_engine::test_model::model_text(doc->info());
        const bool same = s.refresh_with_indexes(*doc, true) &&
                          refreshed == dovel_engine::test_model::model_text(doc->info());
        const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
        if (same == excused.contains(name)) differing.push_back(name);
    }
    std::printf("corpus page turns: %zu files checked, %zu differ\n", checked, differing.size());
    EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
    EXPECT_GE(checked, kEditableFiles);
}

}  // namespace
