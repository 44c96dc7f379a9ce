// The session's open path on real files from the shared corpus: page counts
// against qpdf, displayed page sizes against pdfinfo, and signed documents
// recognised as signed. Until the document opener exists, each file is first
// rewritten by qpdf without object streams or encryption and indexed from
// its object headers.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "cos/document/reader.h"
#include "cos/parser.h"
#include "engine/session.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_testing::run_tool;

constexpr std::size_t kSampleFiles = 25;
constexpr int kPagesChecked = 3;

std::optional<Document> index_by_headers(std::shared_ptr<const std::vector<std::uint8_t>> buffer) {
    Document doc(buffer);
    dovel_cos::document::xref::EntryMap entries;
    for (const auto& h : dovel_cos::document::reader::object_headers(*buffer))
        entries[h.number] = dovel_cos::document::xref::XrefEntry::in_use(h.start, h.generation);
    doc.xref = std::make_shared<const dovel_cos::document::xref::XrefIndex>(
        dovel_cos::document::xref::XrefIndex::merged(std::move(entries)));
    std::string_view text(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    auto at = text.rfind("trailer");
    if (at == std::string_view::npos) return std::nullopt;
    dovel_cos::parser::Lexer lexer(*buffer, at + 7);
    auto trailer = lexer.object();
    if (!trailer || !trailer->as_dict()) return std::nullopt;
    doc.trailer = *trailer->as_dict();
    return doc;
}

// Opens a qpdf rewrite of `file` in the session; none when qpdf can't read it.
std::optional<dovel_engine::session::DocId> open_rewritten(dovel_engine::session::Session& s,
                                                           const std::string& file,
                                                           const dovel_testing::TempDir& tmp) {
    const std::string plain = (tmp / "plain.pdf").string();
    auto rewrite = run_tool({"qpdf", "--decrypt", "--object-streams=disable", file, plain}, "", 60);
    if (rewrite.exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(plain);
    if (!bytes) return std::nullopt;
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto doc = index_by_headers(shared);
    if (!doc) return std::nullopt;
    auto id = s.open_parsed(file, file, shared, std::nullopt, std::move(*doc));
    EXPECT_TRUE(id.has_value()) << file;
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
    dovel_testing::TempDir tmp;
    auto files = dovel_testing::corpus_pdfs("basic");
    const std::size_t step = std::max<std::size_t>(1, files.size() / kSampleFiles);
    dovel_engine::session::Session s;
    std::size_t checked = 0;
    for (std::size_t f = 0; f < files.size(); f += step) {
        const std::string file = files[f].string();
        auto count = run_tool({"qpdf", "--show-npages", file}, "", 30);
        if (count.exit_code != 0) continue;
        auto id = open_rewritten(s, file, tmp);
        if (!id) continue;
        const auto* doc = s.get(*id);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->info.pages.size(), std::stoul(count.out)) << file;
        for (const auto& [n, shown] : pdfinfo_pages(file)) {
            if (n < 1 || static_cast<std::size_t>(n) > doc->info.pages.size()) continue;
            const auto& p = doc->info.pages[n - 1];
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
    dovel_testing::TempDir tmp;
    dovel_engine::session::Session s;
    std::size_t signed_files = 0, unsigned_files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "signatures") continue;
        const std::string notes = row.get("notes");
        bool is_signed = notes.starts_with("signed");
        bool is_unsigned = notes.starts_with("UNSIGNED");
        if (!is_signed && !is_unsigned) continue;
        if (signature_outside_the_form(row.path().string())) continue;
        auto id = open_rewritten(s, row.path().string(), tmp);
        if (!id) continue;
        EXPECT_EQ(s.get(*id)->signed_(), is_signed) << row.path();
        (is_signed ? signed_files : unsigned_files) += 1;
        s.close(*id);
    }
    std::printf("corpus signatures: %zu signed, %zu unsigned files checked\n", signed_files,
                unsigned_files);
    EXPECT_GT(signed_files, 0u);
}

}  // namespace
