// Making new documents through the dispatch: doc_create's sources and
// argument checks, and the Summary of Comments delivered or opened.
#include "automation/create_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "create/picture_files.h"
#include "testing/corpus.h"
#include "testing/qpdf_page_boxes.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace create_tools_test {

using nlohmann::json;

// Gives "ok" for a success, so it can be streamed into a failure message without checking the
// result first; error() may only be asked of a failed result.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Takes the first item of the output, which must hold JSON: std::get throws for another
// alternative. It uses EXPECT because gtest's ASSERT macros need a function returning void. On
// failure the caller gets a null value, and looking up a key in a const null json throws, so the
// test still ends as failed.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Writes the bytes unchanged into a directory named after the process id, so test processes
// running side by side do not share files. Inside one process the tests do share it, and a
// repeated name overwrites the earlier file. The stream is a temporary, so it is flushed and
// closed before the path is returned.
std::filesystem::path temp_file(const std::string& name, const std::string& bytes) {
    const auto dir = std::filesystem::temp_directory_path() / ("create-tools-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Runs doc_create once per row. A row with an error text expects a refusal, a row without one
// expects a new document with the given name and page count.
TEST(DocCreateTool, SourcesDefaultsAndArgumentErrors) {
    // The byte E9 followed by a space is not valid UTF-8, so the "text file" row passes only if
    // such a file is still accepted.
    const auto notes = temp_file("notes.txt", "caf\xE9 au lait\n");  // windows-1252
    const auto png_bytes = dovel_create::testing::png_file(150, 300, PNG_COLOR_TYPE_RGB);
    // The name says JPEG but the bytes are PNG, so the "one image" row passes only if a misleading
    // extension does no harm.
    const auto photo = temp_file("photo.jpeg", std::string(png_bytes.begin(), png_bytes.end()));
    // Two dots check that just the last extension is dropped: a.b.png becomes a.b.pdf, not a.pdf.
    const auto scan = temp_file("a.b.png", std::string(png_bytes.begin(), png_bytes.end()));
    struct Case {
        const char* name;
        json args;
        // Compared as a part of the message, so a row may give just the stable piece, such as the
        // path of an image that cannot be opened.
        std::string error;     // "" when a document is made
        std::string doc_name;  // of the new document
        // Read just for rows that make a document; the refused ones hold 0.
        std::uint64_t pages;
    };
    // Page counts are clamped (0 and -4 give 1, 20000 gives 10000), while a bad width or height is
    // refused. The row with DPI 0.5 also has an empty path list yet expects the DPI message, so
    // the resolution has to be checked before the list. Likewise `path` must have the right type
    // even when `text` makes it unneeded. The bytes E4 B8 AD are the UTF-8 form of U+4E2D, which
    // the message repeats as both letter and code point.
    const std::vector<Case> cases = {
        {"blank defaults", {{"from", "blank"}}, "", "Untitled.pdf", 1},
        {"pages 0 gives one page", {{"from", "blank"}, {"pages", 0}}, "", "Untitled.pdf", 1},
        {"negative pages give one page", {{"from", "blank"}, {"pages", -4}}, "", "Untitled.pdf", 1},
        {"pages above the bound", {{"from", "blank"}, {"pages", 20000}}, "", "Untitled.pdf", 10000},
        {"null pages", {{"from", "blank"}, {"pages", nullptr}, {"name", "n.pdf"}}, "", "n.pdf", 1},
        {"fractional pages", {{"from", "blank"}, {"pages", 2.5}}, "pages must be an integer", "", 0},
        {"width below 3", {{"from", "blank"}, {"width", 2}}, "invalid page size or count", "", 0},
        {"height above 14,400", {{"from", "blank"}, {"height", 20000}}, "invalid page size or count", "", 0},
        {"width not a number", {{"from", "blank"}, {"width", "wide"}}, "width must be a number", "", 0},
        {"inline text", {{"from", "text"}, {"text", "hello"}}, "", "Text.pdf", 1},
        {"text wins over path", {{"from", "text"}, {"text", "hi"}, {"path", "/no/such/file.txt"}}, "", "Text.pdf", 1},
        {"a path of the wrong type still fails", {{"from", "text"}, {"text", "hi"}, {"path", 3}},
         "path must be a string", "", 0},
        {"text file", {{"from", "text"}, {"path", notes.string()}}, "", "notes.pdf", 1},
        {"neither text nor path", {{"from", "text"}}, "text needs `text` or `path`", "", 0},
        {"text no face draws",
         {{"from", "text"}, {"text", "\xE4\xB8\xAD"}},
         "neither Helvetica nor the bundled Inter face can draw \"\xE4\xB8\xAD\" (U+4E2D) in the text (line 1); "
         "only Latin, Greek and Cyrillic letters can be written there for now",
         "", 0},
        {"one image", {{"from", "images"}, {"paths", json::array({photo.string()})}}, "", "photo.pdf", 1},
        {"a dotted name", {{"from", "images"}, {"paths", json::array({scan.string()})}}, "", "a.b.pdf", 1},
        {"two images", {{"from", "images"}, {"paths", json::array({photo.string(), scan.string()})}, {"dpi", 150}}, "",
         "Images.pdf", 2},
        {"named images", {{"from", "images"}, {"paths", json::array({photo.string()})}, {"name", "n.pdf"}}, "", "n.pdf",
         1},
        {"no images", {{"from", "images"}, {"paths", json::array()}}, "no images", "", 0},
        {"resolution out of range", {{"from", "images"}, {"paths", json::array()}, {"dpi", 0.5}},
         "image DPI must be finite and between 1 and 1200", "", 0},
        {"resolution not a number", {{"from", "images"}, {"paths", json::array({photo.string()})}, {"dpi", "high"}},
         "dpi must be a number", "", 0},
        {"no such image", {{"from", "images"}, {"paths", json::array({"/no/such/image.png"})}}, "/no/such/image.png", "",
         0},
        {"not an image", {{"from", "images"}, {"paths", json::array({notes.string()})}},
         "notes.txt: use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image", "", 0},
        {"unknown source", {{"from", "PDF"}}, "unknown source \"PDF\"", "", 0},
        {"missing source", json::object(), "missing argument from", "", 0},
        {"source not a string", {{"from", 5}}, "from must be a string", "", 0},
        {"name of the wrong type", {{"from", "blank"}, {"name", 5}}, "name must be a string", "", 0},
    };
    for (const Case& c : cases) {
        // A new instance for each row, so the document counts below come from this call alone.
        Automation a;
        auto r = a.call("doc_create", c.args);
        if (!c.error.empty()) {
            // Must stop the test here, since the next line reads the error, which a successful
            // result does not have.
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
            // A refused call must not leave a partly made document in the session.
            EXPECT_TRUE(a.session().documents().empty()) << c.name;
            continue;
        }
        const json summary = only_json(r);
        EXPECT_EQ(summary["name"], c.doc_name) << c.name;
        EXPECT_EQ(summary["pages"], c.pages) << c.name;
        // Nothing has been written to disk yet, so the document counts as changed and has no path.
        EXPECT_EQ(summary["dirty"], true) << c.name;
        EXPECT_TRUE(summary["path"].is_null()) << c.name;
        EXPECT_EQ(a.session().documents().size(), 1u) << c.name;
    }
    // The parent is the shared temporary directory, so this removes the three files together.
    std::filesystem::remove_all(notes.parent_path());
}

// The title is the file name without its extension, so notes.txt gives "notes". The E9 byte before
// the line end is again invalid as UTF-8 and must not make the call fail.
TEST(DocCreateTool, TextFileTitleAndDecoding) {
    const auto notes = temp_file("notes.txt", "caf\xE9\n");
    Automation a;
    const json summary = only_json(a.call("doc_create", {{"from", "text"}, {"path", notes.string()}}));
    const auto* doc = a.session().get(summary["doc"].get<DocId>());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->info().title, "notes");
    std::filesystem::remove_all(notes.parent_path());
}

// Creates the largest document the page bound allows and lets qpdf, a separate program, read the
// saved boxes back. Without qpdf the test is skipped, not failed.
TEST(DocCreateTool, TenThousandBlankPagesSavedAsQpdfReadsThem) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    // Called for the directory and the path; the empty file is replaced by the save below.
    const auto out = temp_file("blank.pdf", "");
    Automation a;
    const json made =
        only_json(a.call("doc_create", {{"from", "blank"}, {"pages", 10000}, {"width", 200}, {"height", 350.25}}));
    auto saved = a.call("doc_save", {{"doc", made["doc"]}, {"path", out.string()}});
    ASSERT_TRUE(saved.has_value()) << err_of(saved);
    auto boxes = dovel_testing::qpdf_page_boxes(out.string());
    ASSERT_TRUE(boxes.has_value());
    ASSERT_EQ(boxes->size(), 10000u);
    // Exact comparison works because 350.25 has an exact binary form. ASSERT stops at the first
    // wrong box instead of reporting up to 10000 of them, and the extra parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    for (const auto& box : *boxes) ASSERT_EQ(box, (dovel_testing::PageBox{0, 0, 200, 350.25}));
    std::filesystem::remove_all(out.parent_path());
}

// A one-page document with a single text annotation that has an author and contents, so the
// summary has something to list.
std::string commented_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /T (Ann) /Contents (Check this) >>");
    return b.build();
}

// Opens one commented document and uses it throughout: first the refused sort values, then the
// summary opened in the session, then the summary written to a file. The order matters for the
// document count checked after the second step.
TEST(CommentsSummarizeTool, DeliveredOpenedAndRefused) {
    const auto source = temp_file("re.port.pdf", commented_pdf());
    Automation a;
    auto opened = a.call("doc_open", {{"path", source.string()}});
    ASSERT_TRUE(opened.has_value()) << err_of(opened);
    const auto id = std::get<json>(opened->front())["doc"];

    struct Case {
        const char* name;
        // Held as JSON rather than a string so that a row can pass the number 5.
        json sort;
        std::string error;
    };
    const Case refusals[] = {
        {"sort not a string", 5, "sort must be a string"},
        {"unknown sort", "size", "unknown sort \"size\""},
    };
    for (const Case& c : refusals) {
        auto r = a.call("comments_summarize", {{"doc", id}, {"sort", c.sort}});
        ASSERT_FALSE(r.has_value()) << c.name;
        // The whole message must match here, unlike the partial match in the doc_create table.
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }

    // The upper-case name must be accepted as a sort. With no `out`, the summary becomes a second
    // document in the session, and its name keeps the source's full file name, dots and extension
    // included.
    const json shown = only_json(a.call("comments_summarize", {{"doc", id}, {"sort", "AUTHOR"}}));
    EXPECT_GT(shown["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(shown["document"]["name"], "Summary of comments on re.port.pdf");
    EXPECT_EQ(a.session().documents().size(), 2u);

    const auto out = source.parent_path() / "summary.pdf";
    // With `out` the summary goes to the file instead, so the result must carry no "document"
    // entry.
    const json saved = only_json(a.call("comments_summarize", {{"doc", id}, {"out", out.string()}}));
    EXPECT_FALSE(saved.contains("document"));
    ASSERT_TRUE(std::filesystem::exists(out));
    // The syntax check is an extra that runs just where qpdf is installed; the rest of the test
    // does not depend on it.
    if (dovel_testing::have_tool("qpdf")) {
        auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
    std::filesystem::remove_all(source.parent_path());
}

}  // namespace create_tools_test
}  // namespace dovel_automation
