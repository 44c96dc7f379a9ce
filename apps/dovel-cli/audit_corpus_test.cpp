// `dovel-cli audit` on every corpus file: exit 0 with one result line and no
// findings, exit 1 with one result line and the findings error, or exit 1
// with an error line naming the file; the files with findings and the files
// refused are the ones listed here, both ways. Each file the command audits
// is opened through the MCP server too, and doc_audit_redactions gives the
// same findings with the same rectangles. Files with Redact annotations
// (qpdf's objects) report an unapplied mark on the mark's page wherever
// pdftotext reads words inside the mark. Sharded; MANIFEST passwords.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "automation/mcp.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace audit_corpus_test {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kShards = 8;
constexpr int kToolSeconds = 120;
constexpr double kPointsPerInch = 72;

// The files with findings and their count. Each was looked at:
const std::map<std::string, std::size_t> kWithFindings = {
    // False by sight: the figure Form after the caption paints its white
    // background with "/Cs1 cs 1 1 1 sc", and colours set through cs and sc
    // are not read, so the fill counts as the black it started with.
    {"basic/pdfjs_tracemonkey.pdf", 1},
    {"incremental/pdfjs_comments.pdf", 1},  // the same page as tracemonkey's
    // True: a footer text on three slides that the rendered page doesn't
    // show, under a rectangle of its own colour painted after it.
    {"damaged/opf_govdocs-421197.pdf", 3},
    // False by sight: a white label on a grey box shows on the rendered
    // page; the later grey fill over it is clipped away (clips are not read).
    {"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf", 1},
    // Partly: a red letter under a square hatched in red (a pattern set
    // through cs and scn, counted in the earlier red); it shows through.
    {"large/pysample_GeoTopo-komprimiert.pdf", 1},
    // False by sight: the text is a clipping path and the blue rectangle is
    // painted through it, so the fill shows the text (clips are not read).
    {"text-rtl-cjk/pdfjs_text_clip_cff_cid.pdf", 1},
};

// The files the audit refuses, with the start of the error (after the file):
// damaged content fails the audit closed (never an empty report), and the
// files the manifest knows no password for are refused on opening. A file
// that does not open is refused with `info`'s reason where `info` refuses it.
const std::map<std::string, std::string> kRefused = {
    {"damaged/opf_govdocs-033689.pdf", "stream data could not be decoded"},
    {"damaged/opf_T02-01_003_document-catalog-indirecte-pa-5b6e58.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},  // no page tree
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},  // no page tree
    {"damaged/opf_govdocs-435321.pdf", "stream data could not be decoded"},
    {"damaged/pdfjs_REDHAT-1531897-0.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},
    {"damaged/pdfjs_bomb_giant.pdf", "stream data could not be decoded: unsupported filter: JBIG2Decode"},
    {"damaged/pdfjs_issue9105_other.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},
    {"damaged/pdfminer_issue-1113-evil-xobjects.pdf", "form XObjects nest deeper than the audit follows"},
    {"damaged/pyhanko_malformed-encrypt-dict2.pdf", "stream data could not be decoded"},
    {"damaged/qpdf_issue-101.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},
    {"damaged/qpdf_issue-141a.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},
    {"damaged/qpdf_issue-148.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},
    {"damaged/qpdf_issue-1688b.pdf", "stream data could not be decoded"},
    {"damaged/qpdf_issue-335b.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},
    {"encrypted/pdfjs_PDFBOX-4352-0.pdf", "stream data could not be decoded"},
    {"encrypted/pdfbox_sign_me_protected.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/pdfjs_encrypted-attachment.pdf", "the file is not a readable PDF: no readable page tree or cross-reference data was found"},  // password unknown
    {"encrypted/pdflib_encrypted_new.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/pdflib_encrypted_old.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/qpdf_bad-encryption-length.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/qpdf_c-r6-in.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/qpdf_enc-XI-long-password.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/qpdf_enc-long-password.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/qpdf_encrypted-40-bit-R3.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/qpdf_short-O-U.pdf", "the document is protected by a password"},  // password unknown
    {"encrypted/pdfbox_AES128ExposedMeta.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pdfbox_AES256ExposedMeta.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pdfbox_AESkeylength128.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pdfbox_AESkeylength256.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pyhanko_minimal-pubkey-rc4-envelope.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pyhanko_minimal-pubkey-unknown-envelope-alg.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pyhanko_minimal-two-fields-pubkey-aes256.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"encrypted/pyhanko_pubkey-ecc-test.pdf", "encryption not supported: UnsupportedAlgorithm"},  // a public-key handler
    {"images/pdfminer_issue-1057-tiff-predictor.pdf", "stream data could not be decoded"},
    {"large/opf_govdocs-027613.pdf", "stream data could not be decoded"},
};

std::string call(int id, const std::string& tool, const json& args) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
}

// Page references in page-tree order, as qpdf's objects have them.
void page_refs(const dovel_testing::QpdfObjects& q, const json& node, std::vector<std::string>& out, int depth = 0) {
    if (depth > 64 || !node.is_string()) return;
    const json dict = q.resolve(node);
    if (!dict.is_object()) return;
    if (dict.contains("/Kids") && dict["/Kids"].is_array()) {
        for (const auto& kid : dict["/Kids"]) page_refs(q, kid, out, depth + 1);
    } else {
        out.push_back(node.get<std::string>());
    }
}

struct Mark {
    std::size_t page = 0;  // 1-based
    std::array<double, 4> rect{};
    double height = 792;  // of the page's own media box, when it has one
};

// The Redact annotations qpdf finds on the pages, with their pages.
std::vector<Mark> redact_marks(const fs::path& path, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--json=2", "--json-key=qpdf"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(path.string());
    const auto run = dovel_testing::peer_run(argv, kToolSeconds);
    if (run.out.find("\"/Redact\"") == std::string::npos) return {};
    auto q = dovel_testing::qpdf_objects(run.out);
    if (!q) return {};
    const json catalog = q->catalog();
    std::vector<std::string> pages;
    if (catalog.is_object() && catalog.contains("/Pages")) page_refs(*q, catalog["/Pages"], pages);
    std::vector<Mark> out;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const json page = q->resolve(json(pages[p]));
        if (!page.contains("/Annots")) continue;
        const json annots = q->resolve(page["/Annots"]);
        if (!annots.is_array()) continue;
        for (const auto& a : annots) {
            const json annot = q->resolve(a);
            if (!annot.is_object() || annot.value("/Subtype", json()) != "/Redact") continue;
            const json rect = q->resolve(annot.value("/Rect", json()));
            if (!rect.is_array() || rect.size() != 4) continue;
            Mark m{p + 1, {}, 792};
            if (const json box = q->resolve(page.value("/MediaBox", json())); box.is_array() && box.size() == 4 &&
                                                                               box[3].is_number() && box[1].is_number())
                m.height = box[3].get<double>() - box[1].get<double>();
            for (int i = 0; i < 4; ++i) m.rect[i] = q->resolve(rect[i]).is_number() ? q->resolve(rect[i]).get<double>() : 0;
            out.push_back(m);
        }
    }
    return out;
}

// Whether pdftotext reads a word inside the mark (its page's top-left
// coordinates; the mark is taken on an unturned page with its media box at
// the origin, as the corpus's marks are).
bool words_under(const fs::path& path, const std::optional<std::string>& password, const Mark& m) {
    const double height = m.height;
    const double x0 = std::min(m.rect[0], m.rect[2]), x1 = std::max(m.rect[0], m.rect[2]);
    const double y0 = std::min(m.rect[1], m.rect[3]), y1 = std::max(m.rect[1], m.rect[3]);
    std::vector<std::string> argv = {"pdftotext", "-r", fmt::format("{}", kPointsPerInch), "-f", std::to_string(m.page),
                                     "-l", std::to_string(m.page), "-x", fmt::format("{}", std::floor(x0)), "-y",
                                     fmt::format("{}", std::floor(height - y1)), "-W",
                                     fmt::format("{}", std::ceil(x1 - x0)), "-H", fmt::format("{}", std::ceil(y1 - y0))};
    if (password) {
        argv.push_back("-upw");
        argv.push_back(*password);
    }
    argv.push_back(path.string());
    argv.push_back("-");
    const auto run = dovel_testing::run_tool(argv, "", kToolSeconds);
    std::istringstream in(run.out);
    std::string word;
    return run.exit_code == 0 && static_cast<bool>(in >> word);
}

class AuditCorpus : public ::testing::TestWithParam<int> {};

TEST_P(AuditCorpus, EveryFileAuditsOrNamesItselfAndMcpAgrees) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::vector<dovel_testing::ManifestRow> rows;
    for (auto& row : dovel_testing::read_manifest())
        if (row.path().extension() == ".pdf") rows.push_back(std::move(row));
    std::size_t files = 0, audited = 0, through_mcp = 0, marks_checked = 0;
    std::map<std::string, std::size_t> with_findings;
    std::map<std::string, std::string> refused;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const std::string name = rows[k].get("path");
        const fs::path path = rows[k].path();
        const auto password = dovel_testing::manifest_password(rows[k].get("notes"));
        ++files;
        std::vector<std::string> argv = {DOVEL_CLI_PATH, "audit", path.string()};
        if (password) argv.insert(argv.end(), {"--password", *password});
        const auto r = dovel_testing::run_tool(argv, "", kToolSeconds);
        ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << name << ": exit " << r.exit_code << " " << r.err;
        if (r.out.empty()) {
            // Refused: one error line naming the file.
            EXPECT_EQ(r.exit_code, 1) << name;
            const std::string head = "dovel-cli: " + path.string() + ": ";
            ASSERT_EQ(r.err.rfind(head, 0), 0u) << name << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << name << ": " << r.err;
            refused[name] = r.err.substr(head.size(), r.err.size() - head.size() - 1);
            continue;
        }
        ++audited;
        ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << name << ": " << r.out.substr(0, 300);
        const json line = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(line.is_object()) << name << ": " << r.out.substr(0, 300);
        ASSERT_EQ(line.size(), 3u) << name;
        EXPECT_EQ(line["file"], path.string()) << name;
        const std::size_t count = line["count"].get<std::size_t>();
        ASSERT_EQ(line["findings"].size(), count) << name;
        if (count == 0) {
            EXPECT_EQ(r.exit_code, 0) << name;
            EXPECT_EQ(r.err, "") << name;
        } else {
            EXPECT_EQ(r.exit_code, 1) << name;
            EXPECT_EQ(r.err, fmt::format("dovel-cli: audit: {} faux redaction(s) found\n", count)) << name;
            with_findings[name] = count;
        }

        // The same file through the MCP server.
        dovel_automation::mcp::McpServer server;
        json open_args = {{"path", path.string()}};
        if (password) open_args["password"] = *password;
        const auto opened = server.handle_line(call(1, "doc_open", open_args));
        ASSERT_TRUE(opened) << name;
        const json open_answer = json::parse(*opened, nullptr, false);
        if (open_answer["result"].value("isError", true)) continue;  // the session refuses the file
        const auto answer = server.handle_line(call(2, "doc_audit_redactions", {{"doc", 1}}));
        ASSERT_TRUE(answer) << name;
        const json result = json::parse(*answer, nullptr, false)["result"];
        ++through_mcp;
        ASSERT_FALSE(result.value("isError", true)) << name << ": " << answer->substr(0, 300);
        EXPECT_EQ(result["structuredContent"], (json{{"count", count}, {"findings", line["findings"]}})) << name;

        // Unapplied marks where pdftotext reads words under a Redact annotation.
        for (const Mark& m : redact_marks(path, password)) {
            ++marks_checked;
            if (!words_under(path, password, m)) continue;
            bool reported = false;
            for (const auto& f : line["findings"])
                reported = reported || (f["kind"] == "unapplied-mark" && f["page"] == m.page);
            EXPECT_TRUE(reported) << name << ": a Redact mark over text on page " << m.page << " is not reported";
        }
    }
    for (const auto& [name, count] : with_findings) {
        auto it = kWithFindings.find(name);
        EXPECT_TRUE(it != kWithFindings.end() && it->second == count) << name << ": " << count << " findings, not listed";
    }
    for (const auto& [name, error] : refused) {
        auto it = kRefused.find(name);
        EXPECT_TRUE(it != kRefused.end() && error.rfind(it->second, 0) == 0) << name << ": refused: " << error;
    }
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const std::string name = rows[k].get("path");
        if (kWithFindings.contains(name)) {
            EXPECT_TRUE(with_findings.contains(name)) << name << ": listed, no findings";
        }
        if (kRefused.contains(name)) {
            EXPECT_TRUE(refused.contains(name)) << name << ": listed as refused, audited";
        }
    }
    std::printf("[shard %d] files %zu, audited %zu, with findings %zu, refused %zu, through mcp %zu, Redact marks %zu\n",
                GetParam(), files, audited, with_findings.size(), refused.size(), through_mcp, marks_checked);
}

INSTANTIATE_TEST_SUITE_P(Shards, AuditCorpus, ::testing::Range(0, kShards));

}  // namespace audit_corpus_test
