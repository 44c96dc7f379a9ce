// The tools that make new files: delivering produced bytes, doc_combine,
// page_extract and doc_split, and the naming of split parts.
#include "automation/assemble.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "create/picture_files.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using dovel_testing::TempDir;

// Builds a small PDF in memory. Object 1 is the catalog, 2 the page tree, and page i, counted from
// 0, is object 10 + i. Extra objects are numbered from 90, so a document must stay below 81 pages
// for the numbers not to collide. Text in `outline` goes into the catalog as it stands, and each
// line of `extra` becomes one object.
std::string pdf_text(int pages, const std::string& outline = "", const std::string& extra = "") {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + outline + " >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        // The width grows by one unit per page (100, 101, 102 and so on), so no two pages are
        // alike.
        b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) + " 200] >>");
    }
    if (!extra.empty()) {
        std::size_t at = 0;
        int num = 90;
        while (at < extra.size()) {
            // On the last line find returns npos. The length npos - at is then huge, substr clips
            // it to what remains, and setting `at` to the size ends the loop. An object body
            // therefore can't contain a line break.
            auto end = extra.find('\n', at);
            b.object(static_cast<std::uint32_t>(num++), extra.substr(at, end - at));
            at = end == std::string::npos ? extra.size() : end + 1;
        }
    }
    return b.build();
}

std::shared_ptr<const std::vector<std::uint8_t>> share(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// ASSERT_TRUE needs a void function and leaves just this helper: after a failed write the calling
// test is marked failed but runs on.
void write(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

// Gives success a text of its own, so one EXPECT_EQ against a message also catches a call that
// should have failed: it shows up as "ok".
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Takes the first item of a successful result, which must hold json, or std::get throws. EXPECT is
// used because ASSERT can't return from a function with a value. After a failure the caller gets
// null json, whose lookups by key give null, so the later comparisons fail instead of crashing.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Opens a document from bytes in memory. The name matters to the tests, as output names are built
// from it: "report.pdf" leads to "report-page2.pdf". A failed open is recorded and gives 0.
DocId open(Automation& a, const std::string& name, const std::string& file) {
    auto id = a.session().open(name, std::nullopt, share(file), std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Counts pages in a separate Automation, so that looking at an output file doesn't add a document
// to the session under test. An unreadable file and a failed open both give 0, which no expected
// count equals.
std::uint64_t pages_of(const fs::path& p) {
    Automation b;
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return 0;
    auto id = b.session().open("x", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
    return id ? b.session().get(*id)->info().page_count() : 0;
}

TEST(Deliver, WriteOpenOrBoth) {
    TempDir dir;
    Automation a;
    const auto bytes = share(pdf_text(2));
    // With neither "out" nor "open" given, the bytes are opened in the session. No file holds them
    // yet, hence the null path and the dirty flag.
    auto opened = a.deliver(json::object(), "Made", bytes);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_FALSE(opened->contains("path"));
    EXPECT_EQ((*opened)["bytes"], bytes->size());
    EXPECT_EQ((*opened)["document"]["dirty"], true);
    EXPECT_TRUE((*opened)["document"]["path"].is_null());

    const std::string out = (dir / "o.pdf").string();
    auto written = a.deliver({{"out", out}}, "Made", bytes);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->contains("path"));
    EXPECT_FALSE(written->contains("document"));
    // The one document is still that of the first delivery: giving "out" alone writes the file and
    // opens nothing.
    EXPECT_EQ(a.session().documents().size(), 1u);

    // "open": true beside "out" asks for both. The file exists from the step before, so this also
    // shows that an existing output is replaced without an error.
    auto both = a.deliver({{"out", out}, {"open", true}}, "Made", bytes);
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->contains("path") && both->contains("document"));

    // A null "out" counts as absent, and an explicit false turns off the opening that would
    // otherwise happen. The comparison is with the whole object, so a further member would fail
    // it.
    auto neither = a.deliver({{"open", false}, {"out", nullptr}}, "Made", bytes);
    ASSERT_TRUE(neither);
    EXPECT_EQ(*neither, json({{"bytes", bytes->size()}}));

    auto bad_out = a.deliver({{"out", 7}}, "Made", bytes);
    ASSERT_FALSE(bad_out);
    EXPECT_EQ(bad_out.error().message(), "out must be a string");
    const std::string late = (dir / "late.pdf").string();
    // The order of steps is pinned here: "out" is written before "open" is checked. The call
    // fails, yet late.pdf is on disk.
    auto bad_open = a.deliver({{"out", late}, {"open", "yes"}}, "Made", bytes);
    ASSERT_FALSE(bad_open);
    EXPECT_EQ(bad_open.error().message(), "open must be true or false");
    EXPECT_TRUE(fs::exists(late));
    auto folder = a.deliver({{"out", dir.path().string()}}, "Made", bytes);
    EXPECT_FALSE(folder);
}

TEST(DocCombine, ArgumentChecksInOrder) {
    Automation a;
    // In these braces nlohmann::json makes an object when every element is a two-item list
    // starting with a string, and an array otherwise. So {"a.pdf", "b.pdf"} is an array, while
    // {"paths", ...} is a key with its value.
    struct Case {
        json args;
        std::string message;
    };
    // a.pdf and b.pdf don't exist. Each expected message is about the arguments, so these checks
    // have to come before any file is read. Indexes in messages count from 0: in {nullptr, 5} the
    // bad entry is pages[1].
    const std::vector<Case> cases{
        {{{"paths", {"a.pdf"}}}, "combine needs at least two files"},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"pages", {nullptr}}}, "pages must list a range (or null) for each path"},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"pages", {nullptr, 5}}}, "pages[1] must be a range string or null"},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"passwords", {1, nullptr}}}, "passwords must list a password (or null) for each path"},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"groups", {-1, nullptr}}}, "groups must list a number (or null) for each path"},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"groups", {1.5, nullptr}}}, "groups must list a number (or null) for each path"},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"field_conflicts", "Merge"}},
         "field_conflicts must be \"rename\" or \"merge\", not \"Merge\""},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"field_conflicts", 3}}, "field_conflicts must be a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(assemble::doc_combine(a, "doc_combine", c.args)), c.message) << c.args.dump();
    }
    // One more than kMaxCombineFiles. The same name repeated counts each time.
    json many = json::array();
    for (int i = 0; i < 1001; ++i) many.push_back("a.pdf");
    EXPECT_EQ(err_of(assemble::doc_combine(a, "doc_combine", {{"paths", many}})), "combine accepts at most 1000 files");
}

TEST(DocCombine, CombinesGroupsAndRefusesOtherFiles) {
    TempDir dir;
    write(dir / "a.pdf", pdf_text(3));
    write(dir / "b.pdf", pdf_text(1));
    write(dir / "data.bin", "hello");
    Automation a;
    const std::string pa = (dir / "a.pdf").string(), pb = (dir / "b.pdf").string();
    // Entries 0 and 2 share group 1, which marks them as one file used twice; the null entry
    // stands alone. Page 1 of a.pdf, the single page of b.pdf and page 3 of a.pdf make 3 pages, in
    // the order of the paths.
    auto r = only_json(assemble::doc_combine(
        a, "doc_combine", {{"paths", {pa, pb, pa}}, {"pages", {"1", nullptr, "3"}}, {"groups", {1, nullptr, 1}}}));
    EXPECT_EQ(r["document"]["pages"], 3);
    EXPECT_EQ(r["document"]["name"], "Combined");
    EXPECT_FALSE(r.contains("renamed_fields"));

    // A group's first entry fixes its file. Entry 0 ties group 1 to a.pdf, so entry 2, naming
    // b.pdf, is refused.
    auto wrong_group = assemble::doc_combine(a, "doc_combine", {{"paths", {pa, pb, pb}}, {"groups", {1, nullptr, 1}}});
    EXPECT_EQ(err_of(wrong_group), fmt::format("groups[2]: group 1 is {}, not {}", pa, pb));

    auto other = assemble::doc_combine(a, "doc_combine", {{"paths", {pa, (dir / "data.bin").string()}}});
    EXPECT_EQ(err_of(other),
              "couldn't use data.bin: this file type can't be converted; use a PDF, an image, a .txt file or a Word, "
              "Excel or PowerPoint file");
    // The same bytes under a .PDF name go to the session as a PDF (which
    // then can't read them).
    write(dir / "data.PDF", "hello");
    // The extension is matched without regard to case. The message now says "data" without its
    // extension, unlike "data.bin" above, and just the start is compared because the reason for
    // the failure follows it.
    auto named = assemble::doc_combine(a, "doc_combine", {{"paths", {pa, (dir / "data.PDF").string()}}});
    EXPECT_TRUE(err_of(named).starts_with("couldn't use data: ")) << err_of(named);

    const std::string out = (dir / "c.pdf").string();
    auto written = only_json(assemble::doc_combine(a, "doc_combine", {{"paths", {pa, pb}}, {"out", out}}));
    EXPECT_EQ(pages_of(out), 4u);
    EXPECT_FALSE(written.contains("document"));
}

TEST(DocCombine, ImagesAndTextFilesAreConvertedOnTheWay) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    TempDir dir;
    write(dir / "a.pdf", pdf_text(2));
    const auto png = dovel_create::testing::png_file(200, 100, PNG_COLOR_TYPE_RGBA);
    // PNG data can contain zero bytes, so the string is built from the iterator range and not from
    // a C string.
    write(dir / "photo.png", std::string(png.begin(), png.end()));
    write(dir / "notes.TXT", "first line\nsecond line\n");
    Automation a;
    const std::string out = (dir / "c.pdf").string();
    // Goes through call() with the tool's name, as a client would, instead of calling doc_combine
    // directly. The upper-case .TXT must be recognised too.
    auto r = a.call("doc_combine", {{"paths", {(dir / "a.pdf").string(), (dir / "photo.png").string(),
                                               (dir / "notes.TXT").string()}},
                                    {"out", out}});
    ASSERT_TRUE(r.has_value()) << err_of(r);
    // Two pages from a.pdf, one from the image and one from the short text file.
    EXPECT_EQ(pages_of(out), 4u);
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const auto info = dovel_testing::run_tool({"pdfinfo", out});
    // The run of spaces is pdfinfo's column layout and has to match exactly.
    EXPECT_NE(info.out.find("Pages:           4"), std::string::npos) << info.out;
    // Images made into documents of their own through doc_create, saved.
    auto made = a.call("doc_create", {{"from", "images"}, {"paths", {(dir / "photo.png").string(), (dir / "photo.png").string()}}});
    ASSERT_TRUE(made.has_value()) << err_of(made);
    const auto doc = std::get<json>(made->front())["doc"];
    const std::string saved = (dir / "images.pdf").string();
    ASSERT_TRUE(a.call("doc_save", {{"doc", doc}, {"path", saved}}).has_value());
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", saved}).exit_code, 0);
    EXPECT_NE(dovel_testing::run_tool({"pdfinfo", saved}).out.find("Pages:           2"), std::string::npos);
}

TEST(DocCombine, CombinedInputOverTheLimitIsRefusedBeforeReading) {
    TempDir dir;
    for (const char* name : {"big1.pdf", "big2.pdf"}) {
        write(dir / name, "%");
        // Each file is 300 MiB, under the limit alone, but together they are 600 MiB against 512.
        // Growing a file fills it with zeros, so neither is a usable PDF: getting the size message
        // shows that the sizes are added up before the contents are looked at.
        fs::resize_file(dir / name, 300ull << 20);
    }
    Automation a;
    auto r = assemble::doc_combine(a, "doc_combine",
                                   {{"paths", {(dir / "big1.pdf").string(), (dir / "big2.pdf").string()}}});
    EXPECT_EQ(err_of(r), "combined input exceeds the 512 MiB safety limit");
}

TEST(PageExtract, OneFileSeparateFilesAndDelete) {
    TempDir dir;
    Automation a;
    const DocId id = open(a, "report.pdf", pdf_text(5));
    // Tool arguments count pages from 1. No "out" is given, so the extract is opened in the
    // session under a name made from the source's.
    auto one = only_json(assemble::page_extract(a, "page_extract", {{"doc", id}, {"pages", {3, 1}}}));
    EXPECT_EQ(one["document"]["pages"], 2);
    EXPECT_EQ(one["document"]["name"], "report.pdf (extract)");

    const std::string folder = (dir / "sep").string();
    // The folder doesn't exist yet; the tool creates it. Files are named after the page number in
    // the source, not their place in the list, so the second file is report-page5.pdf.
    auto sep = only_json(assemble::page_extract(
        a, "page_extract", {{"doc", id}, {"pages", {2, 5}}, {"separate", true}, {"out_dir", folder}}));
    EXPECT_EQ(sep["files"], json({(dir / "sep" / "report-page2.pdf").string(), (dir / "sep" / "report-page5.pdf").string()}));
    EXPECT_EQ(pages_of(dir / "sep" / "report-page5.pdf"), 1u);

    struct Case {
        json args;
        std::string message;
    };
    // The document has 5 pages, so 6 is the first number out of range. In {5, 0} the valid 5
    // doesn't hide the 0. An out_dir of the wrong type gets the same message as a missing one
    // would need.
    const std::vector<Case> cases{
        {{{"doc", id}}, "missing argument pages"},
        {{{"doc", id}, {"pages", json::array()}}, "pages must list at least one page"},
        {{{"doc", id}, {"pages", {5, 0}}}, "page numbers start at 1 (got 0)"},
        {{{"doc", id}, {"pages", {6}}}, "page 6 is out of range: the document has 5 pages"},
        {{{"doc", id}, {"pages", {1}}, {"separate", "yes"}}, "separate must be true or false"},
        {{{"doc", id}, {"pages", {1}}, {"separate", true}, {"out_dir", 7}}, "separate files need out_dir"},
        {{{"doc", id}, {"pages", {1}}, {"open", false}, {"delete", "yes"}}, "delete must be true or false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(assemble::page_extract(a, "page_extract", c.args)), c.message) << c.args.dump();
    }
}

TEST(PageExtract, FailedSeparateRunRemovesWhatItMade) {
    TempDir dir;
    Automation a;
    const DocId id = open(a, "report.pdf", pdf_text(3));
    // The third file's name is taken by a folder: its write fails.
    const fs::path folder = dir / "new";
    fs::create_directories(folder / "report-page3.pdf");
    // Unlike the tool's "pages" argument, these indexes count from 0: {0, 1, 2} are pages 1 to 3,
    // which become report-page1.pdf to report-page3.pdf.
    auto r = a.extract_separate(id, {0, 1, 2}, folder.string(), "report");
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(folder / "report-page1.pdf"));
    EXPECT_FALSE(fs::exists(folder / "report-page2.pdf"));
    // The folder existed (it holds the blocking folder), so it stays.
    EXPECT_TRUE(fs::exists(folder));
}

TEST(DocSplit, RulesAndNames) {
    TempDir dir;
    Automation a;
    const DocId id = open(a, "report.pdf", pdf_text(10));
    const std::string out = (dir / "parts").string();
    // Ten pages by four give 1-4, 5-8 and a shorter last part, 9-10.
    auto every = only_json(assemble::doc_split(a, "doc_split", {{"doc", id}, {"every", 4}, {"out_dir", out}}));
    ASSERT_EQ(every["files"].size(), 3u);
    EXPECT_EQ(every["files"][2], json({{"first_page", 9}, {"last_page", 10},
                                       {"path", (dir / "parts" / "report-part3.pdf").string()}}));
    EXPECT_EQ(pages_of(dir / "parts" / "report-part1.pdf"), 4u);
    // The numbers are sorted and repeats dropped, so {5, 3, 5} cuts before 3 and before 5: parts
    // 1-2, 3-4 and 5-10.
    auto before = only_json(assemble::doc_split(a, "doc_split", {{"doc", id}, {"before", {5, 3, 5}}, {"out_dir", out}}));
    ASSERT_EQ(before["files"].size(), 3u);
    EXPECT_EQ(before["files"][1]["first_page"], 3);
    EXPECT_EQ(before["files"][1]["last_page"], 4);
    // A number past the last page makes no cut and is no error, so the one part is the whole
    // document. Zero, in the cases below, is refused.
    auto whole = only_json(assemble::doc_split(a, "doc_split", {{"doc", id}, {"before", {99}}, {"out_dir", out}}));
    EXPECT_EQ(whole["files"].size(), 1u);
    // The limit is less than one byte, so no page can fit it. A part still holds at least one
    // page, which gives ten files instead of an error or an endless loop.
    auto by_size = only_json(assemble::doc_split(a, "doc_split", {{"doc", id}, {"max_mb", 1e-9}, {"out_dir", out}}));
    EXPECT_EQ(by_size["files"].size(), 10u);

    struct Case {
        json args;
        std::string message;
    };
    const std::string rule = "pass exactly one of every (pages per file), before (page numbers), bookmarks: true, or max_mb";
    const std::vector<Case> cases{
        {{{"doc", id}, {"out_dir", out}}, rule},
        {{{"doc", id}, {"every", 2}, {"max_mb", 1}, {"out_dir", out}}, rule},
        {{{"doc", id}, {"every", "2"}, {"out_dir", out}}, "every must be an integer"},
        {{{"doc", id}, {"every", 0}, {"out_dir", out}}, "every must be a positive page count"},
        {{{"doc", id}, {"max_mb", 0}, {"out_dir", out}}, "max_mb must be positive"},
        {{{"doc", id}, {"max_mb", -1}, {"out_dir", out}}, "max_mb must be positive"},
        {{{"doc", id}, {"max_mb", "x"}, {"out_dir", out}}, "max_mb must be a number"},
        {{{"doc", id}, {"bookmarks", "x"}, {"out_dir", out}}, "bookmarks must be true or false"},
        {{{"doc", id}, {"bookmarks", true}, {"out_dir", out}}, "the document has no top-level bookmarks"},
        {{{"doc", id}, {"before", {0}}, {"out_dir", out}}, "page numbers start at 1 (got 0)"},
        {{{"doc", id}, {"every", 2}}, "missing argument out_dir"},
        {{{"doc", id}, {"every", 2}, {"out_dir", 3}}, "out_dir must be a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(assemble::doc_split(a, "doc_split", c.args)), c.message) << c.args.dump();
    }
    // bookmarks false with every counts only every; every null with before.
    EXPECT_TRUE(assemble::doc_split(a, "doc_split", {{"doc", id}, {"bookmarks", false}, {"every", 5}, {"out_dir", out}}));
    EXPECT_TRUE(assemble::doc_split(a, "doc_split", {{"doc", id}, {"every", nullptr}, {"before", {3}}, {"out_dir", out}}));
}

TEST(DocSplit, BookmarkPartsNamedAfterTheirTitles) {
    TempDir dir;
    Automation a;
    // Top level: "Q1/Q2: results?" at page 3, "Part A" at page 5, "part a"
    // at page 7; pages 1 and 2 have no bookmark.
    const std::string outline =
        "<< /Type /Outlines /First 91 0 R /Last 93 0 R /Count 3 >>\n"
        "<< /Title (Q1/Q2: results?) /Parent 90 0 R /Next 92 0 R /Dest [12 0 R /Fit] >>\n"
        "<< /Title (Part A) /Parent 90 0 R /Prev 91 0 R /Next 93 0 R /Dest [14 0 R /Fit] >>\n"
        "<< /Title (part a) /Parent 90 0 R /Prev 92 0 R /Dest [16 0 R /Fit] >>";
    // The four outline lines become objects 90 to 93, so their order must match the references in
    // them. A destination's object number is the page number plus 9: 12 is page 3, 14 is page 5
    // and 16 is page 7.
    const DocId id = open(a, "report.pdf", pdf_text(8, "/Outlines 90 0 R", outline));
    auto r = only_json(assemble::doc_split(a, "doc_split", {{"doc", id}, {"bookmarks", true}, {"out_dir", dir.path().string()}}));
    // The parts are pages 1-2, 3-4, 5-6 and 7-8. The pages ahead of the first bookmark get a part
    // of their own, which has no title and so takes a number.
    ASSERT_EQ(r["files"].size(), 4u);
    EXPECT_EQ(r["files"][0]["path"], (dir / "report-part1.pdf").string());
    // The slash, colon and question mark each become "_", while the spaces stay.
    EXPECT_EQ(r["files"][1]["path"], (dir / "report-Q1_Q2_ results_.pdf").string());
    EXPECT_EQ(r["files"][2]["path"], (dir / "report-Part A.pdf").string());
    // "part a" differs from "Part A" in case alone, and on a file system that ignores case the two
    // would be one file. The later part therefore gets "-2".
    EXPECT_EQ(r["files"][3]["path"], (dir / "report-part a-2.pdf").string());
}

TEST(PartNames, SafeTitlesCutAtCharacters) {
    // The literal is split because a hex escape takes every hex digit after it: "\x01c" would be
    // read as one escape. The slash, the backslash and the control character each become "_", and
    // both dots stay.
    EXPECT_EQ(assemble::safe_title("a/b\\..\x01" "c"), "a_b_.._c");
    // The bytes C3 A9 are one letter, é, in UTF-8. Letters outside ASCII are kept whole, not
    // replaced byte by byte.
    EXPECT_EQ(assemble::safe_title("\xC3\xA9t\xC3\xA9 (1), x-y_z."), "\xC3\xA9t\xC3\xA9 (1), x-y_z.");
    // The name is 4 bytes long and a limit of 3 falls inside the two-byte é, so the cut moves back
    // to 2 bytes.
    EXPECT_EQ(assemble::cut_name("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(assemble::cut_name(std::string(250, 'x'), 200).size(), 200u);
    EXPECT_EQ(assemble::stem_of("report.pdf"), "report");
    EXPECT_EQ(assemble::stem_of(".hidden"), ".hidden");
    EXPECT_EQ(assemble::stem_of("Untitled"), "Untitled");
}

}  // namespace
}  // namespace dovel_automation
