// Black-box tests of `dovel-cli info`: the report's members, order and
// layout, the numbers and texts it takes from the file, and its failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"

namespace info_test {
namespace {

using Args = std::vector<std::string>;
using dovel_testing::TempDir;
using nlohmann::json;

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

// A document of `pages` pages; the catalog and the first page get extra entries.
dovel_testing::PdfBuilder pages_builder(int pages, const std::string& catalog = "",
                                        const std::string& first_page = "") {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(100 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        pdf.object(100 + i, "<< /Type /Page /Parent 2 0 R " + (i == 0 ? first_page : std::string()) + " >>");
    }
    return pdf;
}

std::string pages_pdf(int pages, const std::string& catalog = "", const std::string& first_page = "") {
    return pages_builder(pages, catalog, first_page).build();
}

std::string static_xfa() {
    auto pdf = pages_builder(2, "/AcroForm << /Fields [] /XFA 50 0 R >>");
    pdf.stream(50, "",
               "<xdp:xdp xmlns:xdp='http://ns.adobe.com/xdp/'><config><acrobat><acrobat7><dynamicRender>"
               "forbidden</dynamicRender></acrobat7></acrobat></config><template/></xdp:xdp>");
    return pdf.build();
}

// 1,000 top-level bookmarks with 10 children each: 11,000 items, more than
// the outline reader lists.
std::string long_outline() {
    auto pdf = pages_builder(1, "/Outlines 3 0 R");
    constexpr int kTop = 1000, kChildren = 10;
    const auto id = [](int top, int child) { return 1000 + top * (kChildren + 1) + child; };
    pdf.object(3, "<< /Type /Outlines /First " + std::to_string(id(0, 0)) + " 0 R >>");
    for (int t = 0; t < kTop; ++t) {
        std::string item = "<< /Title (t" + std::to_string(t) + ") /First " + std::to_string(id(t, 1)) + " 0 R";
        if (t + 1 < kTop) item += " /Next " + std::to_string(id(t + 1, 0)) + " 0 R";
        pdf.object(id(t, 0), item + " >>");
        for (int c = 1; c <= kChildren; ++c) {
            std::string child = "<< /Title (c)";
            if (c < kChildren) child += " /Next " + std::to_string(id(t, c + 1)) + " 0 R";
            pdf.object(id(t, c), child + " >>");
        }
    }
    return pdf.build();
}

// No /Info: the title is in the XMP packet only.
std::string xmp_title() {
    auto pdf = pages_builder(1, "/Metadata 5 0 R");
    pdf.stream(5, "/Type /Metadata /Subtype /XML",
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
               "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
               "<rdf:li xml:lang='x-default'>From XMP</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
               "</x:xmpmeta>");
    return pdf.build();
}

std::string write(const TempDir& dir, const std::string& name, const std::string& text) {
    const auto path = dir / name;
    EXPECT_TRUE(dovel_testing::write_file(path, text.data(), text.size()));
    return path.string();
}

json report(const Args& args) {
    const auto r = cli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return json::parse(r.out, nullptr, false);
}

TEST(InfoCommand, WholeReportInItsOrderAndLayout) {
    TempDir dir;
    dovel_testing::PdfBuilder pdf;
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
        "xmlns:pdfuaid='http://www.aiim.org/pdfua/ns/id/' pdfaid:part='2' pdfaid:conformance='B' "
        "pdfuaid:part='1'/></rdf:RDF></x:xmpmeta>";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /OutputIntents [6 0 R 6 0 R 7 0 R] "
                  "/Outlines 8 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595.28 841.89] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
    pdf.stream(5, "/Type /Metadata /Subtype /XML", xmp);
    pdf.object(6, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) >>");
    pdf.object(7, "<< /Type /OutputIntent /S /GTS_PDFX >>");
    pdf.object(8, "<< /Type /Outlines /First 9 0 R /Last 10 0 R /Count 2 >>");
    pdf.object(9, "<< /Title (One) /Parent 8 0 R /Next 10 0 R /Dest [3 0 R /Fit] /First 11 0 R /Last 11 0 R >>");
    pdf.object(10, "<< /Title (Two) /Parent 8 0 R /Prev 9 0 R /Dest [4 0 R /Fit] >>");
    pdf.object(11, "<< /Title (One.1) /Parent 9 0 R /Dest [3 0 R /Fit] >>");
    pdf.object(12, "<< /Title ( Quarterly \"report\" ) /Author (Ann) /Dept (R&D) >>");
    pdf.trailer("/Info 12 0 R");
    const std::string text = pdf.build();
    const std::string file = write(dir, "r.pdf", text);
    const auto r = cli({"info", file});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = R"({
  "acroform_fields": 0,
  "annotations": 0,
  "attachments": 0,
  "author": "Ann",
  "bookmarks": 2,
  "creator": null,
  "custom_properties": 1,
  "encrypted": false,
  "fields": 0,
  "file": ")" + file + R"(",
  "file_size": )" + std::to_string(text.size()) + R"(,
  "first_page_pt": [
    595.280029296875,
    841.8900146484375
  ],
  "javascript": false,
  "layers": 0,
  "links": 0,
  "outline_more": false,
  "output_intents": [
    "sRGB IEC61966-2.1",
    ""
  ],
  "page_labels": [
    "1",
    "2"
  ],
  "pages": 2,
  "pages_from": "page_tree",
  "pdf_pages": 2,
  "pdf_version": "1.7",
  "pdfa": "PDF/A-2b",
  "pdfua": 1,
  "producer": null,
  "repairs": [],
  "tagged": false,
  "title": "Quarterly \"report\"",
  "transitions": 0,
  "warnings": [],
  "xfa": null,
  "xfa_layout": null
}
)";
    EXPECT_EQ(r.out, expected);
}

// The report reads the parts of the file it needs, not the whole file: a
// 32 MiB stream no entry names adds little to the peak memory of the report
// of the same one-page file without it. (A child's peak counts this process's
// memory at the fork: the file's text is let go before either run.)
TEST(InfoCommand, ReadsOnlyThePartsOfTheFileItNeeds) {
    TempDir dir;
    const std::string small_file = write(dir, "small.pdf", pages_pdf(1));
    std::string large_file;
    {
        auto large = pages_builder(1);
        large.stream(50, "", std::string(std::size_t{32} << 20, 'x'));
        large_file = write(dir, "large.pdf", large.build());
    }
    const auto small = dovel_testing::run_measured({DOVEL_CLI_PATH, "info", small_file});
    const auto big = dovel_testing::run_measured({DOVEL_CLI_PATH, "info", large_file});
    ASSERT_EQ(small.exit_code, 0);
    ASSERT_EQ(big.exit_code, 0);
    EXPECT_LT(big.peak_mib - small.peak_mib, 4.0) << small.peak_mib << " MiB against " << big.peak_mib;
}

TEST(InfoCommand, NumbersAndTextsFromTheFile) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string pdf;
        std::function<void(const json&)> check;
    };
    const Case cases[] = {
        {"three", pages_pdf(3),
         [](const json& j) { EXPECT_EQ(j["page_labels"], (json{"1", "2", "3"})); }},
        {"many", pages_pdf(500, "/PageLabels << /Nums [0 << /S /r >> 4 << /P (A-) /S /D >>] >>"),
         [](const json& j) {
             EXPECT_EQ(j["page_labels"], (json{"i", "ii", "iii", "iv", "A-1", "A-2", "A-3", "A-4"}));
             EXPECT_EQ(j["pages"], 500);
             EXPECT_EQ(j["pdf_pages"], 500);
         }},
        {"rotated", pages_pdf(1, "", "/Rotate 90"),
         [](const json& j) { EXPECT_EQ(j["first_page_pt"], (json{792.0, 612.0})); }},
        {"no-info", pages_pdf(1),
         [](const json& j) {
             for (const char* k : {"title", "author", "creator", "producer", "pdfa", "pdfua", "xfa"}) {
                 EXPECT_TRUE(j[k].is_null()) << k;
             }
             EXPECT_EQ(j["output_intents"], json::array());
         }},
        {"cut-outline", long_outline(),
         [](const json& j) {
             EXPECT_EQ(j["bookmarks"], 910);
             EXPECT_EQ(j["outline_more"], true);
         }},
        {"whole-outline", pages_pdf(1),
         [](const json& j) { EXPECT_EQ(j["outline_more"], false); }},
        {"xmp-title", xmp_title(),
         [](const json& j) { EXPECT_EQ(j["title"], "From XMP"); }},
        {"static-xfa", static_xfa(),
         [](const json& j) {
             EXPECT_EQ(j["xfa"], "static");
             EXPECT_TRUE(j["xfa_layout"].is_null());
             EXPECT_EQ(j["pages"], j["pdf_pages"]);
             EXPECT_EQ(j["pages_from"], "page_tree");
         }},
    };
    for (const auto& c : cases) {
        const json j = report({"info", write(dir, c.name + ".pdf", c.pdf)});
        ASSERT_TRUE(j.is_object()) << c.name;
        EXPECT_EQ(j.size(), 32u) << c.name;
        c.check(j);
    }
}

// A dynamic XFA form is counted by its page tree unless its layout's count
// is asked for, and the report says which count "pages" is: 40 rows lay out
// to more pages than the file's one.
TEST(InfoCommand, DynamicFormCountedByItsLayoutOnlyWhenAsked) {
    TempDir dir;
    dovel_xfa::form_testing::DynamicForm form;
    form.rows = 40;
    const std::string file = write(dir, "rows.pdf", dovel_xfa::form_testing::dynamic_form_pdf(form));
    const json stored = report({"info", file});
    EXPECT_EQ(stored["xfa"], "dynamic");
    EXPECT_EQ(stored["pages"], 1);
    EXPECT_EQ(stored["pdf_pages"], 1);
    EXPECT_EQ(stored["pages_from"], "page_tree");
    EXPECT_TRUE(stored["xfa_layout"].is_null());
    EXPECT_EQ(stored["warnings"], json::array());
    EXPECT_EQ(stored.size(), 32u);
    for (const Args& args : {Args{"info", file, "--xfa-layout"}, Args{"info", "--xfa-layout", file}}) {
        const json laid = report(args);
        ASSERT_TRUE(laid["xfa_layout"].is_object()) << laid.dump();
        EXPECT_EQ(laid["pages_from"], "xfa_layout");
        EXPECT_GT(laid["pages"].get<int>(), 1);
        EXPECT_EQ(laid["pages"], laid["xfa_layout"]["pages"]);
        EXPECT_EQ(laid["pdf_pages"], 1);
        EXPECT_EQ(laid.size(), 32u);
    }
    // A file without XFA says the same either way.
    const std::string plain = write(dir, "plain.pdf", pages_pdf(3));
    EXPECT_EQ(report({"info", plain, "--xfa-layout"}), report({"info", plain}));
}

TEST(InfoCommand, FirstFileAndFirstPasswordCount) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping";
    TempDir dir;
    const std::string a = write(dir, "a.pdf", pages_pdf(3));
    const std::string b = write(dir, "b.pdf", pages_pdf(5));
    EXPECT_EQ(report({"info", a, b})["pages"], 3);
    const std::string locked = (dir / "locked.pdf").string();
    const auto enc = dovel_testing::run_tool({"qpdf", "--encrypt", "one", "owner", "256", "--", a, locked});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const json opened = report({"info", locked, "--password", "one", "--password", "two"});
    EXPECT_EQ(opened["encrypted"], true);
    EXPECT_EQ(opened["pdf_pages"], 3);
    const json owner = report({"info", locked, "--password", "owner"});
    EXPECT_EQ(owner["pdf_pages"], 3);

    struct Failure {
        Args args;
        std::string err;
    };
    const Failure failures[] = {
        {{"info", locked}, "dovel-cli: the document is protected by a password\n"},
        {{"info", locked, "--password", "two", "--password", "one"}, "dovel-cli: the password is incorrect\n"},
        {{"info", write(dir, "junk.pdf", "not a pdf")},
         "dovel-cli: the file is not a readable PDF: no readable page tree or cross-reference data was found\n"},
        {{"info", write(dir, "empty-tree.pdf", pages_pdf(0))},
         "dovel-cli: the file is not a readable PDF: the document has no pages\n"},
    };
    for (const auto& f : failures) {
        const auto r = cli(f.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, f.err);
    }
}

// A report validates no signature, with a password as without one: the
// report of a signed file (encrypted with an owner password alone) never
// maps libcrypto (the loader's trace of the files it opens names none), and
// reads the same with its empty user password given.
TEST(InfoCommand, SignedFileReportedWithoutTheSignatureLibrary) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::string signed_file;
    for (const auto& p : dovel_testing::corpus_pdfs("signatures"))
        if (p.filename() == "qpdf_minimal-signed-restricted.pdf") signed_file = p.string();
    if (signed_file.empty()) GTEST_SKIP() << "the corpus has no signatures/qpdf_minimal-signed-restricted.pdf";
    const json plain = report({"info", signed_file});
    for (const Args& extra : {Args{}, Args{"--password", ""}}) {
        Args argv{"env", "LD_DEBUG=files", DOVEL_CLI_PATH, "info", signed_file};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = dovel_testing::run_tool(argv, "", 120);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("libcrypto"), std::string::npos) << extra.size();
        EXPECT_EQ(json::parse(r.out), plain) << extra.size();
    }
}

}  // namespace
}  // namespace info_test

namespace info_test {
namespace {

// The command and the session's report show the same information, both
// completed the same way from the stored file.
// A dynamic XFA form whose template does not read: it opens unlaid, with
// a warning that says why.
std::string unreadable_xfa() {
    auto pdf = pages_builder(1, "/NeedsRendering true /AcroForm << /Fields [] /XFA 50 0 R >>");
    pdf.stream(50, "",
               "<xdp:xdp xmlns:xdp='http://ns.adobe.com/xdp/'><template "
               "xmlns='http://www.xfa.org/schema/xfa-template/3.3/'><subform name='f'><field></subform></template>"
               "</xdp:xdp>");
    return pdf.build();
}

TEST(InfoCommand, SameInformationAsDocInfo) {
    TempDir dir;
    for (const auto& [name, text] : {std::pair{"xmp.pdf", xmp_title()}, std::pair{"long.pdf", long_outline()},
                                     std::pair{"xfa.pdf", unreadable_xfa()}}) {
        const std::string file = write(dir, name, text);
        // The session lays a dynamic form out: so does `info` when asked.
        const json j = report({"info", file, "--xfa-layout"});
        const std::string input =
            json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", "doc_open"}, {"arguments", {{"path", file}}}}}}.dump() + "\n" +
            json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                 {"params", {{"name", "doc_info"}, {"arguments", {{"doc", 1}}}}}}.dump() + "\n";
        const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, 120);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        std::getline(lines, line);
        const json doc_info = json::parse(line)["result"]["structuredContent"];
        ASSERT_TRUE(doc_info.is_object()) << line.substr(0, 300);
        for (const char* key : {"title", "author", "creator", "producer"}) {
            EXPECT_EQ(j[key], doc_info[key]) << name << " " << key;
        }
        EXPECT_EQ(j["bookmarks"], doc_info["outline"].size()) << name;
        EXPECT_EQ(j["outline_more"], doc_info["outline_more"]) << name;
        EXPECT_EQ(j["warnings"], doc_info["warnings"]) << name;
        if (std::string(name) == "xfa.pdf") {
            ASSERT_EQ(j["warnings"].size(), 1u) << j.dump();
            EXPECT_TRUE(j["warnings"][0].get<std::string>().starts_with("This dynamic XFA form could not be laid out: "))
                << j.dump();
        }
    }
}

TEST(InfoCommand, InformationAndSessionResourcesThroughMcp) {
    TempDir dir;
    const std::string file = write(dir, "m.pdf", pages_pdf(3, "", "/Rotate 90"));
    const auto line = [](int id, const std::string& method, const json& params) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
    };
    const std::string input =
        line(1, "tools/call", {{"name", "doc_open"}, {"arguments", {{"path", file}}}}) +
        line(2, "resources/list", json::object()) + line(3, "resources/read", {{"uri", "dovel://doc/1/info"}}) +
        line(4, "resources/read", {{"uri", "dovel://document"}}) +
        line(5, "tools/call", {{"name", "doc_info"}, {"arguments", {{"doc", 1}}}}) +
        line(6, "resources/read", {{"uri", "dovel://doc/2/info"}});
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, 120);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> out;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) out.push_back(json::parse(l));
    ASSERT_EQ(out.size(), 6u) << r.out;
    bool listed = false;
    for (const json& res : out[1]["result"]["resources"]) listed |= res["uri"] == "dovel://doc/1/info";
    EXPECT_TRUE(listed) << out[1].dump();
    const json& info = out[2]["result"]["contents"][0];
    EXPECT_EQ(info["mimeType"], "application/json");
    const std::string text = info["text"];
    EXPECT_TRUE(text.starts_with("{\n  \"annotations\": [],\n")) << text.substr(0, 80);  // indented
    const json report = json::parse(text);
    EXPECT_EQ(report["pages"].size(), 3u);
    EXPECT_EQ(report["pages"][0]["width"], 792.0);
    EXPECT_EQ(report, out[4]["result"]["structuredContent"]);
    const json session = json::parse(out[3]["result"]["contents"][0]["text"].get<std::string>());
    EXPECT_EQ(session, (json{{"documents", {report}}}));
    EXPECT_TRUE(out[5].contains("error")) << out[5].dump();
}

}  // namespace
}  // namespace info_test
