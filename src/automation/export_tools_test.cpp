// doc_export_images, doc_export_all_images and doc_export_text through the
// dispatch: file names and stems, formats, defaults and clamps, the order of
// the checks, the copying refusal, results, failures that keep earlier
// files, and unsaved edits in what is written.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/edit.h"
#include "engine/export.h"
#include "engine/protection.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace export_tools_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Flattens a tool result into one comparable string, so success and failure fit the same
// EXPECT_EQ. On success it reads just the first item, which must be JSON, since std::get throws
// for another alternative.
std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }
// A failed call is recorded with its message but does not stop the test: the caller gets a null
// json and goes on to its own checks.
json result(const Output& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? std::get<json>(r->front()) : json();
}

// Copies the text into a shared read-only buffer, so one built PDF can be opened several times
// under different names, as the naming test does.
dovel_engine::document::Bytes bytes_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Letter pages showing "Page 1", "Page 2", ...
dovel_engine::document::Bytes pages_pdf(int count) {
    std::vector<std::string> contents;
    // The counter starts at 1 so that the text drawn on a page equals its page number in the tool
    // arguments.
    for (int i = 1; i <= count; ++i) contents.push_back(fmt::format("BT /F 12 Tf 72 700 Td (Page {}) Tj ET  ", i));
    return bytes_of(dovel_testing::PdfBuilder::helvetica_pages(contents).build());
}

// One empty page of `side` × `side` points.
dovel_engine::document::Bytes empty_page(int side) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The size is used for both upper corners of the MediaBox, so the page is square. The object
    // number has to stay 3, because Kids above points there.
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] >>", side));
    return bytes_of(b.build());
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value; a failed open gives
// id 0. The last argument of the session call is the password, here absent.
DocId open(Automation& a, const std::string& name, const dovel_engine::document::Bytes& bytes) {
    auto id = a.session().open(name, std::nullopt, bytes, std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// A missing folder gives the same empty list as an empty one, so a test that must tell them apart
// has to check for the folder itself. The names are sorted because directory iteration has no
// defined order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DocExportImagesTool, NamesFormatsAndCounts) {
    Automation a;
    dovel_testing::ScratchDir dir;
    const auto bytes = pages_pdf(3);
    // The names pin the stem rule: a.PDF.pdf loses both endings, report.pdf.PDF.PDF loses both
    // .PDF but keeps the .pdf before them, and the mixed-case x.Pdf loses nothing. In the last row
    // the slash, the colon and the control character become one underscore apiece, and _page_ adds
    // its own. Qualities 0 and 250 have to be accepted, not refused.
    const struct {
        std::string doc_name;
        json extra;
        std::vector<std::string> files;
    } cases[] = {
        {"a.PDF.pdf", {{"pages", {3}}}, {"a_page_3.png"}},
        {"x.Pdf", {{"pages", {3}}}, {"x.Pdf_page_3.png"}},
        {"report.pdf.PDF.PDF", {{"pages", {1}}}, {"report.pdf_page_1.png"}},
        {"j.pdf", {{"pages", {1}}, {"format", "jpg"}}, {"j_page_1.jpg"}},
        {"k.pdf", {{"pages", {1}}, {"format", "jpeg"}, {"quality", 0}}, {"k_page_1.jpg"}},
        {"t.pdf", {{"pages", {2}}, {"format", "tif"}, {"quality", 250}}, {"t_page_2.tif"}},
        {"u.pdf", {{"pages", {2}}, {"format", "tiff"}}, {"u_page_2.tif"}},
        {"all.pdf", {{"dpi", 18}}, {"all_page_1.png", "all_page_2.png", "all_page_3.png"}},
        {"a/b:c\x01.pdf", {{"pages", {1}}, {"dpi", nullptr}}, {"a_b_c__page_1.png"}},
    };
    for (const auto& c : cases) {
        const DocId id = open(a, c.doc_name, bytes);
        // The id in the folder name gives each case its own folder, so files of an earlier case
        // can't show up in the listing. The folder doesn't exist yet; the tool has to create it.
        const fs::path folder = dir / fmt::format("f{}", id);
        json args{{"doc", id}, {"folder", folder.string()}, {"dpi", 36}};
        // Extras replace the defaults above: the all.pdf row lowers dpi from 36 to 18, and the
        // last row puts null in its place, which must count as not given.
        for (const auto& [k, v] : c.extra.items()) args[k] = v;
        const json r = result(a.call("doc_export_images", args));
        EXPECT_EQ(r["count"], c.files.size()) << c.doc_name;
        EXPECT_EQ(names_in(folder), c.files) << c.doc_name;
        json paths = json::array();
        // Paths are expected in the order of the case's file list, which for all.pdf, with no
        // pages argument, is page order.
        for (const auto& f : c.files) paths.push_back((folder / f).string());
        EXPECT_EQ(r["files"], paths) << c.doc_name;
        EXPECT_FALSE(r.contains("lower_dpi")) << c.doc_name;
    }
    // The same page twice: drawn and written twice, listed twice.
    const DocId twice = open(a, "two.pdf", bytes);
    const json r = result(a.call("doc_export_images",
                                 {{"doc", twice}, {"folder", (dir / "twice").string()}, {"pages", {2, 2}}, {"dpi", 18}}));
    // Comparing the whole dump also rejects additional keys, such as lower_dpi. Object keys are
    // kept sorted, so the order they are written in here doesn't matter.
    EXPECT_EQ(r.dump(), json({{"count", 2},
                              {"files", {(dir / "twice" / "two_page_2.png").string(),
                                         (dir / "twice" / "two_page_2.png").string()}}})
                            .dump());
}

TEST(DocExportImagesTool, ArgumentErrorsInTheirOrder) {
    Automation a;
    dovel_testing::ScratchDir dir;
    const DocId id = open(a, "e.pdf", pages_pdf(2));
    const std::string f = (dir / "made").string();
    // Each row carries a single fault, so the message shows which check stopped the call. Format
    // names are case-sensitive, hence JPEG is refused, and the last row shows that a refused name
    // is quoted with its quote mark and newline escaped.
    const struct {
        json args;
        std::string want;
    } cases[] = {
        {{{"folder", f}}, "error: doc_export_images: missing argument doc"},
        {{{"doc", 99}, {"folder", f}}, "error: no open document with id 99 (see doc_list)"},
        {{{"doc", id}, {"folder", f}, {"pages", json::array()}}, "error: pages must list at least one page"},
        {{{"doc", id}, {"folder", f}, {"pages", {0}}}, "error: page numbers start at 1 (got 0)"},
        {{{"doc", id}, {"folder", f}, {"pages", {3}}}, "error: page 3 is out of range: the document has 2 pages"},
        {{{"doc", id}}, "error: doc_export_images: missing argument folder"},
        {{{"doc", id}, {"folder", 5}}, "error: folder must be a string"},
        {{{"doc", id}, {"folder", f}, {"dpi", "high"}}, "error: dpi must be a number"},
        {{{"doc", id}, {"folder", f}, {"quality", 1.5}}, "error: quality must be an integer"},
        {{{"doc", id}, {"folder", f}, {"format", 1}}, "error: format must be a string"},
        {{{"doc", id}, {"folder", f}, {"format", "JPEG"}}, "error: unknown format \"JPEG\" (png, jpeg, tiff)"},
        {{{"doc", id}, {"folder", f}, {"format", "p\"ng\n"}}, "error: unknown format \"p\\\"ng\\n\" (png, jpeg, tiff)"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(a.call("doc_export_images", c.args)), c.want) << c.args.dump();
    // The folder is made before the format is looked at; nothing is written.
    EXPECT_TRUE(fs::is_directory(f));
    // An absent folder would pass this check as well; the directory check before it is what proves
    // the folder was made.
    EXPECT_TRUE(names_in(f).empty());
}

TEST(DocExportImagesTool, LowerResolutionsAreReported) {
    Automation a;
    dovel_testing::ScratchDir dir;
    // Two strips whose long sides are the limit: 10 × 2000 points is drawn
    // at 8192 / 2000 × 72 = 294.912 dpi at most, 5 × 4000 at 147.456.
    auto b = dovel_testing::PdfBuilder::helvetica_pages({"", "", ""});
    // Objects 12 and 14 take the place of the second and third page, while page 1 keeps the size
    // the builder gave it. The strips differ so that two limits can be told apart in one call.
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 2000] /Contents 13 0 R >>");
    b.object(14, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 4000] /Contents 15 0 R >>");
    const DocId id = open(a, "s.pdf", bytes_of(b.build()));
    const std::string folder = (dir / "o").string();
    // The reported value is the limit rounded down: 294.912 gives 294.0 and 147.456 gives 147.0.
    // Whether it is reported depends on the unrounded gap: 295.5 is 0.588 above the limit and is
    // listed, 295.3 is 0.388 above and is not. Entries follow the order of the pages argument, so
    // page 3 comes before page 2 in the first row.
    const struct {
        json pages;
        json dpi;
        std::string lower;  // "" when absent
    } cases[] = {
        {{3, 2}, 1200.2, R"([{"dpi":147.0,"page":3},{"dpi":294.0,"page":2}])"},
        {{2}, 2000, R"([{"dpi":294.0,"page":2}])"},
        {{2}, 295.5, R"([{"dpi":294.0,"page":2}])"},
        {{2}, 295.3, ""},  // lowered by less than half a dot per inch
        {{2, 1}, nullptr, ""},
    };
    for (const auto& c : cases) {
        const json r = result(
            a.call("doc_export_images", {{"doc", id}, {"folder", folder}, {"pages", c.pages}, {"dpi", c.dpi}}));
        // The key is tested first because reading a missing key from a const json is not allowed;
        // absence is turned into the empty string of the table.
        EXPECT_EQ(r.contains("lower_dpi") ? r["lower_dpi"].dump() : "", c.lower) << c.pages << " @ " << c.dpi;
    }
}

// The largest page a PDF may have, at the highest resolution: drawn at the
// pixel-count limit, 8000 × 8000, and reported at 39 dpi.
TEST(DocExportImagesTool, LargestPageAtTheHighestResolution) {
    Automation a;
    dovel_testing::ScratchDir dir;
    // 14400 points are 200 inches, so 1200 dpi would ask for 240,000 pixels a side. At 8000 pixels
    // a side the page is drawn at roughly 40 dpi.
    const DocId id = open(a, "big.pdf", empty_page(14400));
    const json r = result(a.call("doc_export_images", {{"doc", id}, {"folder", dir.path().string()}, {"dpi", 1200},
                                                       {"format", "jpg"}, {"quality", 1}}));
    EXPECT_EQ(r["lower_dpi"].dump(), R"([{"dpi":39.0,"page":1}])");
    const std::string jpg = dovel_testing::read_text(dir / "big_page_1.jpg");
    ASSERT_GT(jpg.size(), 200u);
    // The frame header: 8000 rows of 8000 samples.
    const auto sof = jpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come a two-byte length and one byte of sample precision, so the
    // height starts at offset 5 and the width at 7, high byte first. The casts stop bytes above
    // 0x7F from turning negative. 8000 is stored as 1F 40: 31 × 256 + 64.
    const auto be16 = [&](std::size_t at) { return (unsigned char)jpg[at] << 8 | (unsigned char)jpg[at + 1]; };
    EXPECT_EQ(be16(sof + 5), 8000);
    EXPECT_EQ(be16(sof + 7), 8000);
}

TEST(DocExportImagesTool, WriteFailureKeepsEarlierFilesAndStops) {
    Automation a;
    dovel_testing::ScratchDir dir;
    const DocId id = open(a, "w.pdf", pages_pdf(4));
    const fs::path folder = dir / "out";
    fs::create_directories(folder);
    // Mode 0444 makes page 2 the one that fails. Page 1 already exists too but is writable, so it
    // shows that an ordinary old file is overwritten.
    dovel_testing::write_file(folder / "w_page_2.png", std::string_view("old"), 0444);
    dovel_testing::write_file(folder / "w_page_1.png", std::string_view("replaced"));
    const auto r = a.call("doc_export_images", {{"doc", id}, {"folder", folder.string()}, {"dpi", 18}});
    EXPECT_EQ(answer(r), fmt::format("error: {}: the file is read-only; save a copy with Save As",
                                     (folder / "w_page_2.png").string()));
    // The missing names of pages 3 and 4 show that the export stopped at the failure, and the
    // exact list also rules out leftover temporary files.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"w_page_1.png", "w_page_2.png"}));
    EXPECT_NE(dovel_testing::read_text(folder / "w_page_1.png"), "replaced");
    EXPECT_EQ(dovel_testing::read_text(folder / "w_page_2.png"), "old");
    // A folder that can't be made.
    dovel_testing::write_file(dir / "plain", std::string_view("x"));
    // The parent of the wanted folder is a regular file, so no directory can be created below it.
    const auto bad = answer(a.call("doc_export_images", {{"doc", id}, {"folder", (dir / "plain" / "sub").string()}}));
    // Just the path at the start is pinned; the reason after it is left open.
    EXPECT_TRUE(bad.starts_with("error: " + (dir / "plain" / "sub").string() + ": ")) << bad;
}

TEST(DocExportTools, CopyProtectionRefusesBeforeAnyOtherArgument) {
    Automation a;
    const DocId plain = open(a, "p.pdf", pages_pdf(2));
    // The other fields keep their defaults, and the refusals below rely on those defaults not
    // allowing copying.
    dovel_engine::protection::Protection p;
    p.open_password = "u";
    p.permissions_password = "o";
    ASSERT_TRUE(a.session().apply(plain, dovel_engine::edit::Protect{p}));
    auto bytes = a.session().save_bytes(plain);
    ASSERT_TRUE(bytes);
    // The same saved bytes are opened twice, once with the open password and once with the
    // permissions password, so the two documents differ in nothing but the rights they were opened
    // with.
    auto user = a.session().open("p.pdf", std::nullopt, *bytes, std::string("u"));
    auto owner = a.session().open("p.pdf", std::nullopt, *bytes, std::string("o"));
    ASSERT_TRUE(user && owner);
    dovel_testing::ScratchDir dir;
    const std::string refused =
        "error: the document's security settings don't allow copying text and images; open it with the owner "
        "password to make this change";
    // Each path lies one level below a folder that doesn't exist yet, so a single check on that
    // folder tells whether a tool created something before refusing.
    const std::string no = (dir / "refused" / "x").string(), yes = (dir / "ok" / "x").string();
    const struct {
        const char* tool;
        json refused_args, ok_args;  // bad values past "doc" are never read
    } cases[] = {
        {"doc_export_images", {{"folder", no}, {"pages", {9}}, {"format", "bad"}}, {{"folder", yes}, {"pages", {1}}}},
        {"doc_export_all_images", {{"folder", no}, {"pages", {9}}, {"min_size", "bad"}}, {{"folder", yes}}},
        {"doc_export_text", {{"path", no}, {"pages", {9}}}, {{"path", yes + ".txt"}}},
    };
    for (const auto& c : cases) {
        json args = c.refused_args;
        args["doc"] = *user;
        EXPECT_EQ(answer(a.call(c.tool, args)), refused) << c.tool;
        json ok = c.ok_args;
        ok["doc"] = *owner;
        // The same tools must succeed for the owner, which shows that the refusals come from the
        // password used and not from the file.
        EXPECT_TRUE(a.call(c.tool, ok)) << c.tool;
    }
    // The refusal comes before the folder is made, unlike the unknown format error, which leaves
    // an empty folder behind.
    EXPECT_FALSE(fs::exists(dir / "refused"));
    EXPECT_TRUE(fs::exists(dir / "ok" / "x.txt"));
}

// A JPEG of 2 × 2 white pixels.
std::string tiny_jpeg() {
    // 2 × 2 pixels of four bytes are 16 bytes; 255 throughout is opaque white.
    const std::vector<std::uint8_t> rgba(16, 255);
    // The image test calls this once to embed the picture and again to compare the exported file,
    // so equal input has to encode to equal bytes.
    const auto jpg = dovel_engine::export_::encode_jpeg(2, 2, rgba, 90, 72).value();
    return std::string(jpg.begin(), jpg.end());
}

TEST(DocExportAllImagesTool, NumberedNamesSkippedImagesAndMinimumSize) {
    // 100 pages; page 7 draws three images (the second twice), page 9 one
    // more and an undecodable one.
    auto b = dovel_testing::PdfBuilder::numbered_pages(100);
    // Object number of the page with zero-based index k: page 7 is object 10 + 3 × 6 = 28 and page
    // 9 is object 34. The number after each, 29 and 35, is its content stream, and both objects
    // are replaced below.
    const auto page = [](std::uint32_t k) { return 10 + 3 * k; };
    b.object(page(6), "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 29 0 R /Resources "
                      "<</XObject <</A 2000 0 R /B 2001 0 R /C 2002 0 R>>>>>>");
    // The numbers in the file names follow the order of these Do operators, so A, B and C become
    // images 1, 2 and 3, and the second B adds no file.
    b.stream(29, "", "q 20 0 0 20 0 0 cm /A Do /B Do /C Do /B Do Q");
    b.object(page(8), "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 35 0 R /Resources "
                      "<</XObject <</D 2003 0 R /E 2004 0 R /A 2000 0 R>>>>>>");
    // A was already exported from page 7, so here D alone adds a file, as image 4, while E ends up
    // in the skipped list.
    b.stream(35, "", "q 20 0 0 20 0 0 cm /D Do /E Do /A Do Q");
    const std::string gray = "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8";
    // One gray byte per pixel, so the data length must equal width × height: 4 here, then 8 for
    // the 8 × 1 strip and 15 for the 3 × 5 image.
    b.stream(2000, gray + " /Width 2 /Height 2", std::string(4, '\x80'));
    b.stream(2001, "/Type /XObject /Subtype /Image /ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 2 /Height 2 "
                   "/Filter /DCTDecode", tiny_jpeg());
    b.stream(2002, gray + " /Width 8 /Height 1", std::string(8, '\x10'));
    b.stream(2003, gray + " /Width 3 /Height 5", std::string(15, '\x20'));
    b.stream(2004, "/Type /XObject /Subtype /Image /ColorSpace /DeviceRGB /BitsPerComponent 8 /Width 4 /Height 4 "
                   "/Filter /JPXDecode", "not a jpeg 2000 codestream");
    Automation a;
    dovel_testing::ScratchDir dir;
    const DocId id = open(a, "book.pdf", bytes_of(b.build()));
    const fs::path folder = dir / "pictures";
    const json r = result(a.call("doc_export_all_images", {{"doc", id}, {"folder", folder.string()}, {"min_size", -5}}));
    EXPECT_EQ(r["count"], 4);
    // The count runs on across pages instead of restarting on page 9. The 8 × 1 strip is present,
    // so a min_size of -5 leaves nothing out, and the embedded JPEG keeps the .jpg ending.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"book_Page_007_Image_0001.png", "book_Page_007_Image_0002.jpg",
                                                          "book_Page_007_Image_0003.png", "book_Page_009_Image_0004.png"}));
    ASSERT_EQ(r["files"].size(), 4u);
    EXPECT_EQ(r["files"][0].dump(), json({{"height", 2}, {"page", 7}, {"path", (folder / "book_Page_007_Image_0001.png").string()},
                                          {"width", 2}}).dump());
    EXPECT_EQ(r["files"][3]["page"], 9);
    EXPECT_EQ(r["files"][3]["width"], 3);
    ASSERT_EQ(r["skipped"].size(), 1u);
    // A skipped entry names the PDF object number of the image, so the cause can be found in the
    // file.
    EXPECT_EQ(r["skipped"][0]["object"], 2004);
    EXPECT_EQ(r["skipped"][0]["page"], 9);
    EXPECT_FALSE(r["skipped"][0]["reason"].get<std::string>().empty());
    // The stored JPEG comes out as it is.
    EXPECT_EQ(dovel_testing::read_text(folder / "book_Page_007_Image_0002.jpg"), tiny_jpeg());
    // Images whose shorter side is below 2 pixels are left out; pages in
    // the order given; nothing skipped is an empty list.
    const json small = result(a.call("doc_export_all_images", {{"doc", id}, {"folder", (dir / "small").string()},
                                                               {"pages", {9, 7}}, {"min_size", 3}}));
    // With min_size 3 the 2 × 2 images and the 8 × 1 strip drop out, and just the 3 × 5 image on
    // page 9 remains. It is number 1 because numbering starts afresh with each call.
    EXPECT_EQ(names_in(dir / "small"), (std::vector<std::string>{"book_Page_009_Image_0001.png"}));
    // The undecodable 4 × 4 image passes the size limit and is listed; images dropped for their
    // size are not.
    EXPECT_EQ(small["skipped"].size(), 1u);
    const json none = result(a.call("doc_export_all_images", {{"doc", id}, {"folder", (dir / "none").string()},
                                                              {"pages", {1}}, {"min_size", 99999999999}}));
    // A minimum beyond the 32-bit range has to be accepted as well.
    EXPECT_EQ(none.dump(), R"({"count":0,"files":[],"skipped":[]})");
    EXPECT_EQ(answer(a.call("doc_export_all_images", {{"doc", id}, {"folder", folder.string()}, {"min_size", "2"}})),
              "error: min_size must be an integer");
}

TEST(DocExportTextTool, PagesTextFileAndUnsavedEdits) {
    Automation a;
    dovel_testing::ScratchDir dir;
    const DocId id = open(a, "t.pdf", pages_pdf(3));
    const fs::path out = dir / "sub" / "t.txt";
    const json r = result(a.call("doc_export_text", {{"doc", id}, {"path", out.string()}, {"pages", {1, 2}}}));
    // A page's text ends with a newline, and a form feed stands between pages but not after the
    // last one.
    EXPECT_EQ(dovel_testing::read_text(out), "Page 1\n\fPage 2\n");
    // Two times seven bytes for the page texts plus one form feed make 15.
    EXPECT_EQ(r.dump(), json({{"bytes", 15}, {"pages", 2}, {"path", out.string()}}).dump());
    // The unsaved deletion of page 1 is in the export; the file is replaced.
    ASSERT_TRUE(a.session().apply(id, dovel_engine::edit::DeletePages{{0}}));
    EXPECT_TRUE(a.call("doc_export_text", {{"doc", id}, {"path", out.string()}}));
    EXPECT_EQ(dovel_testing::read_text(out), "Page 2\n\fPage 3\n");
    // Exporting doesn't count as saving, so the document must still be marked as changed.
    EXPECT_TRUE(a.session().get(id)->dirty);
    EXPECT_EQ(answer(a.call("doc_export_text", {{"doc", id}})), "error: doc_export_text: missing argument path");
    EXPECT_EQ(answer(a.call("doc_export_text", {{"doc", id}, {"path", 1}})), "error: path must be a string");
    // The images of the edited state too: two pages now.
    const json images = result(a.call("doc_export_images", {{"doc", id}, {"folder", (dir / "i").string()}, {"dpi", 18}}));
    EXPECT_EQ(images["count"], 2);
}

TEST(DocExportTools, ConfinedFoldersAndPaths) {
    dovel_testing::ScratchDir dir;
    // The root has to exist first, because canonical throws for a missing path. The canonical form
    // also resolves symbolic links in the scratch path.
    fs::create_directories(dir / "root");
    Automation a;
    a.set_root(fs::canonical(dir / "root"));
    const DocId id = open(a, "c.pdf", pages_pdf(1));
    for (const char* tool : {"doc_export_images", "doc_export_all_images"}) {
        // Relative paths start at the root, so this one names a sibling of it.
        const auto r = answer(a.call(tool, {{"doc", id}, {"folder", "../outside"}}));
        EXPECT_NE(r.find("is outside the allowed directory"), std::string::npos) << tool << ": " << r;
    }
    EXPECT_FALSE(fs::exists(dir / "outside"));
    EXPECT_TRUE(a.call("doc_export_images", {{"doc", id}, {"folder", "in/side"}, {"dpi", 18}}));
    EXPECT_TRUE(fs::exists(dir / "root" / "in" / "side" / "c_page_1.png"));
    EXPECT_NE(answer(a.call("doc_export_text", {{"doc", id}, {"path", "../t.txt"}})).find("outside"), std::string::npos);
}



// A page list of 100,000 repeats is read whole and exported page by page:
// the text file holds every repeat, the form feeds between them.
TEST(DocExportTextTool, HundredThousandRepeats) {
    Automation a;
    dovel_testing::ScratchDir dir;
    const DocId id = open(a, "r.pdf", empty_page(2));
    constexpr std::size_t kRepeats = 100'000;
    const json r = result(a.call("doc_export_text", {{"doc", id}, {"path", (dir / "r.txt").string()},
                                                     {"pages", std::vector<int>(kRepeats, 1)}}));
    // The count is of list entries, not of distinct pages.
    EXPECT_EQ(r["pages"], kRepeats);
    // 100,000 newlines and the 99,999 form feeds between them make 199,999 characters. The string
    // starts as form feeds and the even positions are then overwritten, so it begins and ends with
    // a newline.
    std::string want(kRepeats * 2 - 1, '\f');
    for (std::size_t i = 0; i < want.size(); i += 2) want[i] = '\n';
    EXPECT_EQ(dovel_testing::read_text(dir / "r.txt"), want);
}

}  // namespace export_tools_test
}  // namespace dovel_automation
