// doc_export_office through the dispatch: the format from the extension and
// html_mode, the order of the argument checks, the copying refusal, the
// file written only after the export, and the result.
#include "automation/office_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "create/picture_files.h"
#include "engine/edit.h"
#include "engine/protection.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace office_tools_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Flattens either outcome to one string: the first result item as JSON text, or the error text
// behind "error: ". The case tables below rely on that prefix to tell refusals from successes.
std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }

// Builds a two-page PDF in memory with one line of text on each page, so an export has known words
// and one page break.
dovel_engine::document::Bytes two_pages() {
    const std::string file =
        dovel_testing::PdfBuilder::helvetica_pages(
            {"BT /F 12 Tf 72 700 Td (First page) Tj ET", "BT /F 12 Tf 72 700 Td (Second page) Tj ET"})
            .build();
    return std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
}

// Reads in binary mode, so the length can be compared with the reported byte count. A file that
// can't be opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs one table of file names and options against a single open document. A successful case
// checks the result against the file on disk; a refused case is called a second time with an
// unknown document id to show which check comes first.
TEST(DocExportOfficeTool, FormatsAndArgumentsInTheirOrder) {
    Automation a;
    auto id = a.session().open("two.pdf", std::nullopt, two_pages(), std::nullopt);
    ASSERT_TRUE(id);
    dovel_testing::ScratchDir dir;
    struct Case {
        std::string file;
        json extra;
        std::string expected;  // the format, or the error
    };
    const std::string unsupported = "error: unsupported extension {} (docx, pptx, html, rtf or md)";
    // The text up to the "{}" placeholder is 29 characters long and the placeholder takes two
    // more, so the quoted extension goes between substr(0, 29) and substr(31).
    auto refused_ext = [&](std::string quoted) { return unsupported.substr(0, 29) + quoted + unsupported.substr(31); };
    const std::string mode_refused = "error: html_mode is only available for HTML exports (rich or simple)";
    // The order matters: e.md and c.html are exported successfully before the cases that refuse
    // the same names, so those files already exist by then. A null html_mode counts as not given,
    // and the upper-case names show that the extension's case is ignored.
    const std::vector<Case> cases = {
        {"a.docx", {}, "docx"},
        {"A.DOCX", {}, "docx"},
        {"b.pptx", {}, "pptx"},
        {"c.htm", {}, "html"},
        {"c.html", {{"html_mode", "simple"}}, "html"},
        {"c2.HTML", {{"html_mode", "rich"}}, "html"},
        {"d.rtf", {}, "rtf"},
        {"e.md", {{"html_mode", "rich"}}, "md"},
        {"e.markdown", {{"html_mode", nullptr}}, "md"},
        {"noext", {}, refused_ext("\"\"")},
        {".docx", {}, refused_ext("\"\"")},
        {"trailing.", {}, refused_ext("\"\"")},
        {"notes.txt", {}, refused_ext("\"txt\"")},
        {"q.d\"oc", {}, refused_ext("\"d\\\"oc\"")},
        {"e.md", {{"html_mode", "simple"}}, mode_refused},
        {"c.html", {{"html_mode", "Simple"}}, mode_refused},
        {"c.html", {{"html_mode", 1}}, "error: html_mode must be a string"},
    };
    for (const auto& c : cases) {
        json args{{"path", (dir / c.file).string()}, {"doc", *id}};
        // An empty extra has no items, so such a case sends just the path and the document id.
        for (const auto& [k, v] : c.extra.items()) args[k] = v;
        // Recorded before the call because an earlier case may have created the file. A refusal
        // must leave its existence unchanged, which is not the same as the file being absent.
        const bool existed = fs::exists(dir / c.file);
        const auto r = a.call("doc_export_office", args);
        if (c.expected.starts_with("error: ")) {
            EXPECT_EQ(answer(r), c.expected) << c.file;
            EXPECT_EQ(fs::exists(dir / c.file), existed) << c.file;
            // The extension and html_mode are read before the document.
            args["doc"] = 999;
            EXPECT_EQ(answer(a.call("doc_export_office", args)), c.expected) << c.file;
            continue;
        }
        ASSERT_TRUE(r) << c.file << ": " << answer(r);
        const json out = std::get<json>(r->front());
        EXPECT_EQ(out["format"], c.expected) << c.file;
        EXPECT_EQ(out["truncated"], false);
        EXPECT_EQ(out["truncated_pages"], json::array());
        EXPECT_FALSE(out.contains("warnings"));
        const std::string written = read(dir / c.file);
        EXPECT_EQ(out["bytes"], written.size()) << c.file;
        EXPECT_EQ(out["path"], (dir / c.file).string());
        // The Markdown must start with the text of page one, with nothing put before it.
        if (c.expected == "md") {
            EXPECT_EQ(written.substr(0, 10), "First page") << written;
        }
        if (c.file == "c.html") {
            EXPECT_EQ(written.find("<span style"), std::string::npos);  // simple
        }
    }
    // With valid arguments the same unknown id does reach the document lookup, which shows that
    // the refusals above came from the argument checks.
    EXPECT_EQ(answer(a.call("doc_export_office", {{"path", (dir / "x.md").string()}, {"doc", 999}})),
              "error: no open document with id 999 (see doc_list)");
    // An existing file is replaced.
    std::ofstream(dir / "old.md") << "old contents that are longer than the export";
    // The old text is 44 characters long and the export 29, so a write that did not truncate the
    // file would leave a tail for the exact comparison to catch. The temporary stream above is
    // closed at the end of its statement, before this call runs.
    ASSERT_TRUE(a.call("doc_export_office", {{"path", (dir / "old.md").string()}, {"doc", *id}}));
    EXPECT_EQ(read(dir / "old.md"), "First page\n\n---\n\nSecond page\n");
}

// The same protected bytes are opened twice, once with each password, so the two calls differ in
// the access the password gives and not in the content.
TEST(DocExportOfficeTool, RefusesCopyProtectedDocumentsAndWritesNothing) {
    Automation a;
    auto id = a.session().open("two.pdf", std::nullopt, two_pages(), std::nullopt);
    ASSERT_TRUE(id);
    dovel_engine::protection::Protection p;
    p.open_password = "u";
    p.permissions_password = "o";
    // Protection is applied to the open document and then saved to bytes, since the passwords come
    // into play when those bytes are opened again.
    ASSERT_TRUE(a.session().apply(*id, dovel_engine::edit::Protect{p}));
    auto bytes = a.session().save_bytes(*id);
    ASSERT_TRUE(bytes);
    // The last argument is the password. This session gets the limited rights of "u"; the one
    // below gets the owner's rights through "o".
    auto user = a.session().open("p.pdf", std::nullopt, *bytes, std::string("u"));
    ASSERT_TRUE(user);
    auto owner = a.session().open("p.pdf", std::nullopt, *bytes, std::string("o"));
    ASSERT_TRUE(owner);
    dovel_testing::ScratchDir dir;
    // A file with known contents stands at the target beforehand, so the test can tell a refusal
    // that left it alone from one that emptied or replaced it.
    std::ofstream(dir / "kept.docx") << "kept";
    EXPECT_EQ(answer(a.call("doc_export_office", {{"path", (dir / "kept.docx").string()}, {"doc", *user}})),
              "error: the document's security settings don't allow copying text and images; open it with the owner "
              "password to make this change");
    EXPECT_EQ(read(dir / "kept.docx"), "kept");
    // The owner's copy goes to the same path, which shows that the path was writable and that the
    // earlier refusal depended on the password.
    EXPECT_TRUE(a.call("doc_export_office", {{"path", (dir / "kept.docx").string()}, {"doc", *owner}}));
    EXPECT_NE(read(dir / "kept.docx"), "kept");
}

TEST(DocExportOfficeTool, ExtensionOfTheLastComponent) {
    // "a.b/c" shows that a dot in a directory name does not count. "x." gives an empty extension,
    // which differs from none, and "..docx" has its last dot at index 1, so it does have an
    // extension.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a/b.docx", "docx"}, {"a.b/c", std::nullopt}, {"a/.docx", std::nullopt}, {"..", std::nullopt},
        {"a/..docx", "docx"}, {"x.tar.gz", "gz"},      {"x.", ""},               {"plain", std::nullopt},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(office_tools::extension_of(path), ext) << path;
}

// The result counts what was written and names the pages that lost
// content with why: a page whose second content stream can't be decoded
// keeps the text of its first and is listed, never reported complete.
TEST(DocExportOfficeTool, CountsAndLostPagesWithTheirReasons) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Page one, object 3, is intact. Page two, object 7, has an array of two content streams, of
    // which the second is damaged.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(5, "", "BT /F 12 Tf 72 700 Td (Three whole words) Tj ET");
    b.object(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents [8 0 R 9 0 R] >>");
    b.stream(8, "", "BT /F 12 Tf 72 700 Td (Kept) Tj ET");
    // The stream claims Flate compression but holds plain text, so decoding it fails while the
    // rest of the file stays well formed.
    b.stream(9, "/Filter /FlateDecode", "not deflate data");
    const std::string file = b.build();
    Automation a;
    auto id = a.session().open("lost.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()), std::nullopt);
    ASSERT_TRUE(id);
    dovel_testing::ScratchDir dir;
    // Two formats are run with the same expectations, so the counts and page lists must not depend
    // on the kind of file written.
    for (const char* name : {"out.md", "out.docx"}) {
        const auto r = a.call("doc_export_office", {{"path", (dir / name).string()}, {"doc", *id}});
        ASSERT_TRUE(r) << answer(r);
        const json out = std::get<json>(r->front());
        EXPECT_EQ(out["pages"], 2) << name;
        // Three words come from page one and "Kept" from page two; the damaged stream adds none.
        EXPECT_EQ(out["words"], 4) << name;
        EXPECT_EQ(out["pictures"], 0) << name;
        EXPECT_EQ(out["truncated"], true) << name;
        // The damaged page has index 1 in the engine's result and is reported as 2. It must appear
        // both here and in lost_pages, which also carries the reason.
        EXPECT_EQ(out["truncated_pages"], json::array({2})) << name;
        EXPECT_EQ(out["lost_pages"],
                  json::parse(R"([{"page": 2, "reasons": ["a content stream that could not be read was skipped"]}])"))
            << name;
        EXPECT_TRUE(out.contains("warnings"));
    }
    EXPECT_NE(read(dir / "out.md").find("Kept"), std::string::npos);
}

// `scanned` chooses what a scanned page (one picture covering it and
// invisible text over it) exports as: its words (the default, "text") or
// its picture ("image"); any other value or type is refused before the
// document is read, and nothing is written.
TEST(DocExportOfficeTool, ScannedPagesAsTheirWordsOrTheirPicture) {
    // A real JPEG is needed because the image stream below is declared as DCTDecode with the same
    // 32 by 32 size.
    const auto jpeg = dovel_create::testing::jpeg_file(32, 32, 3);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 4 0 R >> "
                "/XObject << /Im0 6 0 R >> >> /Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The cm matrix stretches the picture to 612 by 792, the whole MediaBox, and "3 Tr" makes the
    // text that follows invisible. Together they make the page look like a scan with recognised
    // text.
    b.stream(5, "", "q 612 0 0 792 0 0 cm /Im0 Do Q BT 3 Tr /F 12 Tf 72 700 Td (Recognised words) Tj ET");
    b.stream(6, "/Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                "/Filter /DCTDecode",
             std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    const std::string file = b.build();
    Automation a;
    auto id = a.session().open("scan.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()), std::nullopt);
    ASSERT_TRUE(id);
    dovel_testing::ScratchDir dir;
    struct Case {
        json scanned;  // null: not given
        std::string expected;  // "words", "picture" or the error
    };
    // Matching is exact: "Image" and an empty string are refused as unknown values, while a number
    // is refused earlier for its type, with a different message.
    const std::vector<Case> cases = {
        {nullptr, "words"},
        {"text", "words"},
        {"image", "picture"},
        {"Image", "error: scanned must be \"image\" or \"text\""},
        {"", "error: scanned must be \"image\" or \"text\""},
        {1, "error: scanned must be a string"},
    };
    for (const auto& c : cases) {
        const fs::path out = dir / "scan.html";
        // All cases share one file name, so the output of the previous case is removed first;
        // otherwise the check that a refusal wrote nothing would find the old file.
        fs::remove(out);
        json args{{"path", out.string()}, {"doc", *id}};
        if (!c.scanned.is_null()) args["scanned"] = c.scanned;
        const auto r = a.call("doc_export_office", args);
        if (c.expected.starts_with("error: ")) {
            EXPECT_EQ(answer(r), c.expected) << c.scanned;
            EXPECT_FALSE(fs::exists(out)) << c.scanned;
            // Repeating the call with an unknown id must give the same error, which shows that
            // scanned is checked before the document is looked up.
            args["doc"] = 999;
            EXPECT_EQ(answer(a.call("doc_export_office", args)), c.expected) << c.scanned;
            continue;
        }
        ASSERT_TRUE(r) << answer(r);
        const json got = std::get<json>(r->front());
        const std::string html = read(out);
        const bool words = c.expected == "words";
        // The two forms exclude each other: with words the HTML has the text and no img tag, with
        // the picture it has the tag and no text. The counts must agree, at 2 words and 0 pictures
        // or 0 words and 1 picture.
        EXPECT_EQ(html.find("Recognised words") != std::string::npos, words) << c.scanned;
        EXPECT_EQ(html.find("<img") != std::string::npos, !words) << c.scanned;
        EXPECT_EQ(got["pictures"], words ? 0 : 1) << c.scanned;
        EXPECT_EQ(got["words"], words ? 2 : 0) << c.scanned;
    }
}

}  // namespace office_tools_test
}  // namespace dovel_automation
