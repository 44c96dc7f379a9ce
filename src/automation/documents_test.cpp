// The document tools over MCP: doc_open, doc_save, doc_close, doc_revisions,
// and the destination report of open parameters.
#include "automation/documents.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "automation/json.h"
#include "automation/links.h"
#include "automation/mcp.h"
#include "automation/mcp_client_testing.h"
#include "platform/held_file.h"
#include "platform/paths.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace documents_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a small PDF as text. Page i becomes object 10 + i, so page 1 is object 10 and page 2 is
// object 11. Objects 3 to 5 hold two destinations: Intro in a plain dictionary, pointing at page
// 2, and Deep in a name tree, pointing at page 1. They take effect only when catalog_extra refers
// to objects 3 and 4; otherwise they lie unreferenced in the file.
std::string pdf_text(int pages, const std::string& catalog_extra = "") {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] >>");
    // The page numbering starts at 10 to stay clear of objects 1 to 5. A test that adds objects of
    // its own must also stay above the last page: 3 pages use 10 to 12, 40 pages use 10 to 49.
    for (int i = 0; i < pages; ++i) pdf.object(10 + i, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(3, "<< /Intro [11 0 R /XYZ 10 20 2] >>");
    pdf.object(4, "<< /Kids [5 0 R] >>");
    pdf.object(5, "<< /Names [(Deep) << /D [10 0 R /Fit] >>] /Limits [(Deep) (Deep)] >>");
    return pdf.build();
}

// For files the test knows to be there. A test whose file may have been removed compares the
// result of read_file itself instead of going through this.
std::vector<std::uint8_t> file_bytes(const fs::path& p) { return *dovel_testing::read_file(p); }

// The assertion is why this returns void: a fatal GoogleTest failure returns from the function it
// stands in. It marks the test as failed but ends only this helper, not the test that called it.
void write(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

using Client = testing_mcp::McpClient;

// A tool call gives a JSON object on success and a plain string on an error. This turns either
// into text, so a comparison with an expected error also shows the whole result when the call
// unexpectedly succeeded.
std::string err(const json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

TEST(DocOpen, OpensAndReportsTheSummary) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    write(file, pdf_text(2));
    // The client carries its own server and session, so document ids start at 1 in each test and
    // can be written as literals.
    Client c;
    auto out = c.call("doc_open", {{"path", file.string()}});
    ASSERT_TRUE(out.is_object()) << err(out);
    EXPECT_EQ(out["doc"], 1);
    EXPECT_EQ(out["name"], "a.pdf");
    EXPECT_EQ(out["path"], file.string());
    EXPECT_EQ(out["pages"], 2);
    EXPECT_EQ(out["dirty"], false);
    EXPECT_EQ(out["editable"], true);
    EXPECT_EQ(out["encrypted"], false);
    EXPECT_FALSE(out.contains("destination"));
    // The rows also pin the order of the checks. A password of the wrong type is reported when the
    // file exists, but with a missing file the read error comes first, even though the password is
    // just as wrong.
    const struct {
        json args;
        std::string error;
    } failures[] = {
        {json::object(), "ERROR: doc_open: missing argument path"},
        {{{"path", 5}}, "ERROR: path must be a string"},
        {{{"path", file.string()}, {"password", 5}}, "ERROR: password must be a string"},
        {{{"path", (dir / "missing.pdf").string()}, {"password", 5}},
         "ERROR: " + (dir / "missing.pdf").string() + ": "},
        {{{"path", dir.path().string()}}, "ERROR: " + dir.path().string() + ": "},
    };
    // Only the start of each message is compared, because what follows the path and colon in a
    // read error is not fixed by this test.
    for (const auto& f : failures) {
        auto r = c.call("doc_open", f.args);
        ASSERT_TRUE(r.is_string()) << f.args.dump();
        EXPECT_TRUE(r.get<std::string>().starts_with(f.error)) << r.get<std::string>();
    }
    write(dir / "junk.pdf", "junk");
    // This file can be read but not parsed, which gives a different message from the read errors
    // in the table above.
    EXPECT_TRUE(err(c.call("doc_open", {{"path", (dir / "junk.pdf").string()}}))
                    .starts_with("ERROR: the file is not a readable PDF: "));
    // Failures take no id.
    EXPECT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 2);
}

TEST(DocOpen, OpenParametersAfterHash) {
    dovel_testing::TempDir dir;
    const auto file = dir / "m.pdf";
    // Three pages, with both ways of naming destinations switched on: the catalog's /Dests
    // dictionary for Intro and the /Names tree for Deep. A lookup that knew just one of them would
    // fail one of the rows below.
    write(file, pdf_text(3, "/Dests 3 0 R /Names << /Dests 4 0 R >>"));
    // A file whose own name holds a "#", to check that an existing file wins over reading the rest
    // of its name as parameters.
    write(dir / "a#b.pdf", pdf_text(1));
    Client c;
    const std::string base = file.string();
    const json top = {{"kind", "top"}};
    // What the rows fix: the key is matched without regard to case; a zoom given after the page
    // leaves the view at the top; a page past the last of 3 is reported but not applied; a number
    // too big for 64 bits is held at 18446744073709551615, the largest such value, instead of
    // wrapping round; and an empty fragment or page 0 counts as the default destination, applied
    // without a warning.
    const struct {
        std::string suffix;
        json destination;
        bool applied;
        json warning;
    } cases[] = {
        {"#page=2", {{"kind", "page"}, {"page", 2}, {"view", top}}, true, nullptr},
        {"#PAGE=3&zoom=50", {{"kind", "page"}, {"page", 3}, {"view", top}}, true, nullptr},
        {"#page=12",
         {{"kind", "page"}, {"page", 12}, {"view", top}},
         false,
         "The PDF opened, but the page destination is out of range."},
        {"#page=99999999999999999999",
         {{"kind", "page"}, {"page", 18446744073709551615u}, {"view", top}},
         false,
         "The PDF opened, but the page destination is out of range."},
        {"#", {{"kind", "default"}}, true, nullptr},
        {"#page=0", {{"kind", "default"}}, true, nullptr},
        {"#Intro",
         {{"kind", "named"},
          {"name", "Intro"},
          {"page", 2},
          {"view", {{"kind", "xyz"}, {"left", 10.0}, {"top", 20.0}, {"zoom", 2.0}}}},
         true,
         nullptr},
        {"#nameddest=Deep",
         {{"kind", "named"}, {"name", "Deep"}, {"page", 1}, {"view", {{"kind", "fit"}}}},
         true,
         nullptr},
        {"#Nowhere",
         {{"kind", "named"}, {"name", "Nowhere"}},
         false,
         "The PDF opened, but the named destination was not applied."},
    };
    for (const auto& k : cases) {
        auto out = c.call("doc_open", {{"path", base + k.suffix}});
        ASSERT_TRUE(out.is_object()) << k.suffix << " " << err(out);
        EXPECT_EQ(out["destination"], k.destination) << k.suffix;
        EXPECT_EQ(out["destination_applied"], k.applied) << k.suffix;
        // Indexing a non-const json object with a key it lacks yields null, so the rows expecting
        // nullptr hold whether the warning is null or left out.
        EXPECT_EQ(out["warning"], k.warning) << k.suffix;
        // The reported path is the file's own, without the parameters, so it can be passed on as a
        // plain path.
        EXPECT_EQ(out["path"], base) << k.suffix;
    }
    // The whole string is tried as a file name first. It exists here, so nothing is cut off and no
    // destination is reported, not even a default one.
    auto literal = c.call("doc_open", {{"path", (dir / "a#b.pdf").string()}});
    ASSERT_TRUE(literal.is_object()) << err(literal);
    EXPECT_EQ(literal["name"], "a#b.pdf");
    EXPECT_FALSE(literal.contains("destination"));
    // A path whose prefixes name no file: the whole path's read error.
    const std::string nowhere = (dir / "none.pdf#x#y").string();
    // Neither "none.pdf" nor "none.pdf#x" exists, so the error names the full path as it was
    // given, not one of the shorter ones tried.
    EXPECT_TRUE(err(c.call("doc_open", {{"path", nowhere}})).starts_with("ERROR: " + nowhere + ": "));
}

TEST(DocOpen, AtMost32HashesAreTried) {
    dovel_testing::TempDir dir;
    // Files whose names hold 31 and 32 "#": with parameters after them, the
    // first is found at the 32nd "#" tried, the second would need a 33rd.
    const std::string found = (dir / ("h" + std::string(31, '#'))).string();
    // Cuts are tried from the left. For the first name plus "#page=2" there are 31 + 1 = 32
    // hashes, and the last cut leaves the real name. Here there are 32 + 1 = 33, so the cut that
    // would leave the real name comes one too late.
    const std::string missed = (dir / ("k" + std::string(32, '#'))).string();
    write(found, pdf_text(2));
    write(missed, pdf_text(2));
    Client c;
    auto ok = c.call("doc_open", {{"path", found + "#page=2"}});
    ASSERT_TRUE(ok.is_object()) << err(ok);
    EXPECT_EQ(ok["destination"]["page"], 2);
    EXPECT_EQ(ok["path"], found);
    const std::string too_far = missed + "#page=2";
    EXPECT_TRUE(err(c.call("doc_open", {{"path", too_far}})).starts_with("ERROR: " + too_far + ": "));
    // Thousands of "#" end after 32 tries with the whole path's error.
    const std::string many = (dir / "f.pdfx").string() + std::string(5000, '#');
    // Comparing 20 characters of the path is enough to see that it is a read error for this path,
    // without fixing how a name with 5000 hashes is printed in full.
    EXPECT_TRUE(err(c.call("doc_open", {{"path", many}})).starts_with("ERROR: " + many.substr(0, 20)));
}

TEST(DocSave, InPlaceUpdatesAndNewFiles) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    write(file, pdf_text(2));
    const auto original = file_bytes(file);
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    // Unchanged and unrepaired: saved in place byte for byte.
    auto same = c.call("doc_save", {{"doc", 1}});
    ASSERT_TRUE(same.is_object()) << err(same);
    EXPECT_EQ(same["incremental"], true);
    EXPECT_EQ(same["bytes"], original.size());
    EXPECT_EQ(file_bytes(file), original);
    // An edit, saved in place: the file grows and begins with what it was.
    auto& session = c.server.automation().session();
    auto* doc = session.get(1);
    // Sets the catalog to a copy of itself. The content stays the same, but the object now counts
    // as changed, so the next save has something to append. The edit goes round the tools, which
    // is why the dirty flag is set by hand on the next line.
    doc->editor->cos.set(1, 0, *doc->editor->cos.get(1, 0));
    doc->dirty = true;
    auto saved = c.call("doc_save", {{"doc", 1}, {"path", file.string()}});
    ASSERT_TRUE(saved.is_object()) << err(saved);
    EXPECT_EQ(saved["incremental"], true);
    const auto grown = file_bytes(file);
    EXPECT_GT(grown.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), grown.begin()));
    EXPECT_EQ(saved["document"]["dirty"], false);
    EXPECT_EQ(saved["path"], file.string());
    // Each save in place adds a revision. If the file had 900 bytes and grew to 1100, the list
    // would end its entries at 900 and 1100 and give the second one 200 bytes.
    auto revisions = c.call("doc_revisions", {{"doc", 1}});
    ASSERT_EQ(revisions["revisions"].size(), 2u);
    EXPECT_EQ(revisions["revisions"][0]["end"], original.size());
    EXPECT_EQ(revisions["revisions"][1]["end"], grown.size());
    EXPECT_EQ(revisions["revisions"][1]["bytes"], grown.size() - original.size());
    EXPECT_EQ(revisions["unsaved_changes"], false);
    // The same path spelled with "." and "//" is still in place.
    auto dotted = c.call("doc_save", {{"doc", 1}, {"path", (dir.path() / "." / "a.pdf").string()}});
    // Incremental is the default only for the document's own file, so this flag shows that the
    // path was recognised as that file. Compared as plain text, the two spellings would differ and
    // the save would have been a full rewrite.
    EXPECT_EQ(dotted["incremental"], true) << err(dotted);
    // Another path: a full rewrite that passes qpdf --check; with "full":
    // false an update of the base bytes.
    const auto copy = dir / "sub" / "copy.pdf";
    // The directory "sub" does not exist yet, so the save has to create it. The document then
    // belongs to the new file, as its reported name shows.
    auto full = c.call("doc_save", {{"doc", 1}, {"path", copy.string()}});
    ASSERT_TRUE(full.is_object()) << err(full);
    EXPECT_EQ(full["incremental"], false);
    EXPECT_EQ(full["document"]["name"], "copy.pdf");
    EXPECT_EQ(full["document"]["pages"], 2);
    // The outside check runs only where qpdf is installed; without it the test still passes on its
    // own expectations.
    if (dovel_testing::have_tool("qpdf")) {
        auto run = dovel_testing::run_tool({"qpdf", "--check", copy.string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
    const auto upd = dir / "upd.pdf";
    auto update = c.call("doc_save", {{"doc", 1}, {"path", upd.string()}, {"full", false}});
    EXPECT_EQ(update["incremental"], true) << err(update);
    // A name with a backslash is another file.
    const auto slash = dir / "x\\copy.pdf";
    // On this platform a backslash is an ordinary character in a file name, so "x\copy.pdf" is one
    // name inside the directory. Treating it as a separator would put the file elsewhere and fail
    // the existence check below.
    auto other = c.call("doc_save", {{"doc", 1}, {"path", slash.string()}});
    EXPECT_EQ(other["incremental"], false) << err(other);
    EXPECT_TRUE(fs::exists(slash));
}

TEST(DocSave, ASignedDocumentNamesTheSavesThatKeepItsSignatures) {
    dovel_testing::TempDir dir;
    const auto file = dir / "signed.pdf";
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    // The field has a value, object 5, and that is enough for the document to count as signed. The
    // signature itself is a dummy with made-up ranges and one byte of contents, since nothing here
    // verifies it.
    pdf.object(4, "<< /FT /Sig /T (Sig1) /V 5 0 R >>");
    pdf.object(5, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    write(file, pdf.build());
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    // Another path means a whole new file by default: refused, with the way out.
    const auto copy = dir / "copy.pdf";
    EXPECT_EQ(err(c.call("doc_save", {{"doc", 1}, {"path", copy.string()}})),
              "ERROR: this document is signed: rewriting it would invalidate its signatures (save it "
              "incrementally instead: pass \"full\": false, or save it in place without a path)");
    // The refusal has to come before anything is written: a file left behind here would be a
    // rewritten copy with broken signatures.
    EXPECT_FALSE(fs::exists(copy));
    // Either way it names works.
    auto update = c.call("doc_save", {{"doc", 1}, {"path", copy.string()}, {"full", false}});
    EXPECT_EQ(update["incremental"], true) << err(update);
    auto in_place = c.call("doc_save", {{"doc", 1}});
    EXPECT_TRUE(in_place.is_object()) << err(in_place);
}

TEST(DocSave, RefusalsLeaveFileAndDocumentAlone) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    write(file, pdf_text(1));
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    // The first three rows are arguments of the wrong type and the fourth is an unknown id. The
    // last one names a directory, where the error starts with that path and the rest of the
    // message is left open.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"doc", 1}, {"path", 3}}, "ERROR: path must be a string"},
        {{{"doc", 1}, {"full", "yes"}}, "ERROR: full must be true or false"},
        {{{"doc", 1}, {"flatten_fill_sign", 1}}, "ERROR: flatten_fill_sign must be true or false"},
        {{{"doc", 9}}, "ERROR: no open document with id 9 (see doc_list)"},
        {{{"doc", 1}, {"path", dir.path().string()}}, "ERROR: " + dir.path().string()},
    };
    for (const auto& k : cases) EXPECT_TRUE(err(c.call("doc_save", k.args)).starts_with(k.error)) << k.error;
    // A document without a path.
    auto& session = c.server.automation().session();
    // Opens a document from bytes in memory, with a display name but no file. A save without a
    // path has nowhere to go and is refused. The first save with a path writes a whole new file,
    // and the document takes its name from it.
    auto id = session.open_new("New", std::make_shared<const std::vector<std::uint8_t>>(
                                          dovel_testing::to_bytes(pdf_text(1))));
    ASSERT_TRUE(id);
    EXPECT_EQ(err(c.call("doc_save", {{"doc", *id}})),
              "ERROR: the document has never been saved: pass a path");
    auto saved = c.call("doc_save", {{"doc", *id}, {"path", (dir / "new.pdf").string()}});
    EXPECT_EQ(saved["incremental"], false) << err(saved);
    EXPECT_EQ(saved["document"]["name"], "new.pdf");
}

TEST(DocSave, NonUtf8PathsSaveInPlace) {
    dovel_testing::TempDir dir;
    // The byte 0xff cannot occur in valid UTF-8, so this name cannot be written in a JSON argument
    // as it is. The symlink gives the file a plain name through which the tool can reach it.
    const fs::path raw = dir / std::string("r\xff.pdf");
    write(raw, pdf_text(1));
    fs::create_symlink(raw, dir / "link.pdf");
    const auto before = file_bytes(raw);
    Client c;
    // With the root set, the relative path "link.pdf" is looked up in the test's directory instead
    // of the process's working directory.
    c.server.automation().set_root(*dovel_platform::paths::canonical(dir.path()));
    auto opened = c.call("doc_open", {{"path", "link.pdf"}});
    ASSERT_TRUE(opened.is_object()) << err(opened);
    // The name reported over JSON has the bad byte replaced by U+FFFD, which is EF BF BD in UTF-8.
    // That text is for display only, since it no longer names the file on disk.
    EXPECT_EQ(opened["name"], "r\xEF\xBF\xBD.pdf");
    auto* doc = c.server.automation().session().get(1);
    ASSERT_TRUE(doc && doc->path);
    // The document keeps the path with the symlink resolved and its raw bytes intact. The save
    // below depends on this to find the file again.
    EXPECT_EQ(doc->path->filename().native(), "r\xff.pdf");
    doc->editor->cos.set(1, 0, *doc->editor->cos.get(1, 0));
    doc->dirty = true;
    auto saved = c.call("doc_save", {{"doc", 1}});
    ASSERT_TRUE(saved.is_object()) << err(saved);
    EXPECT_EQ(saved["incremental"], true);
    const auto after = file_bytes(raw);
    EXPECT_GT(after.size(), before.size());
    // Had the save used the displayed name instead of the raw path, a second file with the
    // replacement character in its name would have appeared.
    EXPECT_FALSE(fs::exists(dir / "r\xEF\xBF\xBD.pdf"));
}

// Sets a file's modification time back to the one it had, as a rewrite
// within one tick of a coarse file-system clock leaves it.
void keep_modification_time(const fs::path& p, const struct stat& before) {
    // utimensat takes the access time first and the modification time second. Swapping them would
    // leave the modification time wrong and spoil the case that depends on it.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Compared as a whole string, not as a prefix, so a change to the server's wording must be made
// here too.
constexpr const char* kChangedOnDisk =
    "ERROR: the file changed on disk since it was opened or saved: save to another path, or "
    "close and open it again";

// A file of the pages of pdf_text(2) padded past the size below which
// documents' files are read whole.
std::string larger_than_read_whole() {
    // One page showing "Held words", which a later test looks for in the extracted text. Object 30
    // is plain padding: its 300000 characters alone exceed the limit of 256 KiB, which is 262144
    // bytes.
    auto pdf = dovel_testing::PdfBuilder::helvetica_pages({"BT /F1 24 Tf 72 700 Td (Held words) Tj ET"});
    pdf.object(30, "(" + std::string(300000, 'p') + ")");
    return pdf.build();
}

// An opened document reads its file where it lies instead of a copy of it,
// wherever the file system grants the read lease that keeps it unchanged.
TEST(DocOpen, HoldsTheFileInsteadOfCopyingIt) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    write(file, larger_than_read_whole());
    // A trial run outside the server, to learn whether this file system allows holding at all.
    // Where it does not, the file is read into memory and there is nothing to test, so the test is
    // skipped instead of failing.
    auto probe = dovel_platform::input::open_input(file, nullptr);
    ASSERT_TRUE(probe.has_value());
    auto held = dovel_platform::input::hold_opened(std::move(*probe));
    ASSERT_TRUE(held.has_value());
    if (!held->mapped) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    // Letting go of the trial holding first means that the mapping checked below comes from the
    // document's own opening.
    held->owner.reset();  // the lease goes with it
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    const auto* doc = c.server.automation().session().get(1);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->file_bytes.is_mapped());
    EXPECT_TRUE(doc->display_bytes == doc->file_bytes);
    EXPECT_TRUE(doc->editor && doc->editor->cos.file == doc->file_bytes);
}

// A file of at most 256 KiB is read whole: no lease, mapping or watcher for
// it, and, written moments before, it is stamped with the bytes read (no
// digest). A file just past that size is held as above.
TEST(DocOpen, ASmallFileIsReadWholeAndStampedWithItsBytes) {
    dovel_testing::TempDir dir;
    const auto small = dir / "small.pdf";
    write(small, pdf_text(2));
    const auto large = dir / "large.pdf";
    write(large, larger_than_read_whole());
    // Guards the test's own setup: if the padding shrank below the limit, the second document
    // would be read whole as well and the comparison would lose its point.
    ASSERT_GT(fs::file_size(large), 256u * 1024);
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", small.string()}})["doc"], 1);
    ASSERT_EQ(c.call("doc_open", {{"path", large.string()}})["doc"], 2);
    const auto* first = c.server.automation().session().get(1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->file_bytes.is_vector());
    // The stamp is what a later save in place compares the disk with. For a small file it keeps
    // the bytes themselves, so a digest would add nothing.
    ASSERT_TRUE(first->file_stamp.has_value());
    EXPECT_FALSE(first->file_stamp->digest.has_value());
    EXPECT_TRUE(first->file_stamp->content && first->file_stamp->content == first->file_bytes.vector());
    const auto* second = c.server.automation().session().get(2);
    ASSERT_TRUE(second);
    auto probe = dovel_platform::input::open_input(large, nullptr);
    ASSERT_TRUE(probe.has_value());
    // The large file is held by the document, so a second holding of it
    // shares its mapping where one was made.
    auto held = dovel_platform::input::hold_opened(std::move(*probe));
    ASSERT_TRUE(held.has_value());
    // Compared with what a fresh holding gets, not with true, so the test also passes where no
    // lease is granted and both are read whole.
    EXPECT_EQ(second->file_bytes.is_mapped(), held->mapped);
    // Both read as opened, and a save of the small one is checked against
    // its stamp.
    EXPECT_NE(c.call("text_extract", {{"doc", 2}}).dump().find("Held words"), std::string::npos);
    auto saved = c.call("doc_save", {{"doc", 1}});
    EXPECT_TRUE(saved.is_object()) << err(saved);
}

// A file open in two documents, then cut short and written over by another
// program: both documents read the words of the opening, from one copy of
// the file. Where that copy cannot be made, no read ends the server: each
// document says its file changed and can still be closed.
TEST(DocOpen, AFileOpenTwiceThenCutAndWrittenOver) {
    auto pdf = dovel_testing::PdfBuilder::helvetica_pages({"BT /F1 24 Tf 72 700 Td (Kept words) Tj ET"});
    // The padding also lifts the file over the 256 KiB limit, so it is mapped and not read into
    // memory. Without it the cut below could not touch the documents' bytes.
    pdf.object(30, "(" + std::string(300000, 'p') + ")");  // pages of the file past the cut
    const std::string text = pdf.build();
    for (const bool copy_fails : {false, true}) {
        SCOPED_TRACE(copy_fails ? "the copy fails" : "the copy is made");
        dovel_testing::TempDir dir;
        const auto file = dir / "a.pdf";
        write(file, text);
        Client c;
        ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
        ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 2);
        const auto* first = c.server.automation().session().get(1);
        ASSERT_TRUE(first);
        if (!first->file_bytes.is_mapped()) GTEST_SKIP() << "this file system grants no read lease";
        // The counter runs on from earlier openings, so only its difference across the cut means
        // anything.
        const auto copies = dovel_platform::input::held_copies();
        // The failure has to be switched on before the cut, because the cut is what makes the
        // server copy the file. It is switched off again right after, so the second write and
        // later openings are not affected.
        dovel_platform::input::fail_held_copies_for_tests(copy_fails);
        ASSERT_EQ(::truncate(file.c_str(), 10), 0);
        dovel_platform::input::fail_held_copies_for_tests(false);
        // The new file has 7 blank pages without the words, so finding "Kept words" below proves
        // that the text came from the bytes of the opening.
        write(file, pdf_text(7));
        for (int doc : {1, 2}) {
            auto words = c.call("text_extract", {{"doc", doc}});
            if (!copy_fails) {
                EXPECT_NE(words.dump().find("Kept words"), std::string::npos) << doc << ": " << words.dump();
                continue;
            }
            EXPECT_EQ(err(words), fmt::format("ERROR: document {}: its file changed on disk while open and its "
                                              "bytes could not be kept; close it (doc_close) and open it again",
                                              doc));
            // Closing has to work without reading the lost bytes, and without discard_changes,
            // since neither document was edited.
            auto closed = c.call("doc_close", {{"doc", doc}});
            EXPECT_EQ(closed["closed"], doc) << err(closed);
        }
        // Two documents are open but one copy is expected, because they share a single holding of
        // the file. When the copy is made to fail, the count must not move.
        EXPECT_EQ(dovel_platform::input::held_copies() - copies, copy_fails ? 0u : 1u);
    }
}

// The session holds an opened file's bytes: whatever happens to the file on
// disk afterwards (shortened, emptied, written over, replaced), its
// revisions, a revision opened on its own and a save elsewhere read the bytes
// of the opening, and nothing reads past a shortened file's end.
TEST(DocOpen, TheOpenedBytesStayWhateverHappensToTheFile) {
    // The file starts with two revisions: the 3 pages, then an update adding object 20 as the
    // document information. Object 20 is free because the pages end at 12, and 21 is one more than
    // the highest object number.
    std::string text = pdf_text(3);
    dovel_testing::append_update(text, {{20, "<< /Title (Second) >>"}}, 21, "/Info 20 0 R");
    const std::vector<std::uint8_t> original(text.begin(), text.end());
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"shortened", [](const fs::path& f) { ASSERT_EQ(::truncate(f.c_str(), 10), 0); }},
        {"emptied", [](const fs::path& f) { std::ofstream(f, std::ios::trunc); }},
        {"written over",
         [](const fs::path& f) {
             // Opening for both reading and writing keeps the file's content, so 200 bytes from
             // offset 20 are overwritten in place. With plain output mode the file would be
             // emptied first, which is the case above.
             std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(20);
             out << std::string(200, '#');
         }},
        {"replaced", [](const fs::path& f) { write(f, pdf_text(7)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dovel_testing::TempDir dir;
        const auto file = dir / "a.pdf";
        write(file, text);
        Client client;
        ASSERT_EQ(client.call("doc_open", {{"path", file.string()}})["doc"], 1);
        const auto* doc = client.server.automation().session().get(1);
        ASSERT_TRUE(doc && doc->file_bytes);
        c.change(file);
        // The comparison is with the test's own copy of the text, made before the file was
        // touched, and not with anything read back from disk.
        EXPECT_TRUE(std::ranges::equal(*doc->file_bytes, original));
        auto revisions = client.call("doc_revisions", {{"doc", 1}});
        ASSERT_EQ(revisions["revisions"].size(), 2u) << err(revisions);
        // Revision 1 is the file before the update. The replaced file has 7 pages, so a count of 3
        // shows that the revision was cut from the bytes of the opening.
        auto first = client.call("doc_open_revision", {{"doc", 1}, {"revision", 1}});
        ASSERT_TRUE(first.is_object()) << err(first);
        EXPECT_EQ(first["pages"], 3);
        const auto copy = dir / "copy.pdf";
        auto update = client.call("doc_save", {{"doc", 1}, {"path", copy.string()}, {"full", false}});
        ASSERT_EQ(update["incremental"], true) << err(update);
        const auto saved = file_bytes(copy);
        // This must hold before the next line, which reads as many bytes from the saved file as
        // the original has.
        ASSERT_GE(saved.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin()));
        if (dovel_testing::have_tool("qpdf")) {
            auto run = dovel_testing::run_tool({"qpdf", "--check", copy.string()});
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        }
    }
}

TEST(DocSave, InPlaceRefusesAFileChangedOnDisk) {
    // Each case opens a.pdf (3 pages) as document 1, lets `meanwhile` act on
    // the disk, edits the document and saves it in place.
    const struct {
        const char* what;
        std::function<void(Client&, const fs::path&)> meanwhile;
        bool refused;
    } cases[] = {
        {"nothing happened", [](Client&, const fs::path&) {}, false},
        {"another program replaced the file",
         [](Client&, const fs::path& file) {
             const std::string big = pdf_text(40);
             // The new file is written next to the old one and renamed over it, the usual way
             // programs save. The path stays the same but leads to another file.
             const auto tmp = file.parent_path() / "other.tmp";
             write(tmp, big);
             fs::rename(tmp, file);
         },
         true},
        {"another program rewrote it within the same clock tick",
         [](Client&, const fs::path& file) {
             struct stat before {};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             std::string text = pdf_text(3);
             // "/Intro" and "/Outro" are both 6 characters long, so the size does not change. The
             // file is written over in place and its modification time is put back, so a check of
             // size and modification time alone would see no difference; the content has to be
             // compared.
             const auto at = text.find("/Intro");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 6, "/Outro");
             std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << text;
             keep_modification_time(file, before);
         },
         true},
        {"another document of the file saved it first",
         [](Client& c, const fs::path& file) {
             // Both documents live in the same server, yet each has its own view of the file. If
             // document 1 were saved here, its update would be built on the old bytes and the
             // title saved by document 2 would be lost.
             ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 2);
             auto set = c.call("doc_set_info", {{"doc", 2}, {"key", "Title"}, {"value", "Kept"}});
             ASSERT_TRUE(set.is_object()) << err(set);
             auto saved = c.call("doc_save", {{"doc", 2}});
             ASSERT_TRUE(saved.is_object()) << err(saved);
         },
         true},
        {"the file was removed", [](Client&, const fs::path& file) { fs::remove(file); }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        dovel_testing::TempDir dir;
        const auto file = dir / "a.pdf";
        write(file, pdf_text(3));
        Client c;
        ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
        k.meanwhile(c, file);
        // Taken after the other program has acted, so it holds that program's bytes, which a
        // refused save must leave alone. The result is not dereferenced, because in one case the
        // file is gone by now.
        const auto before = dovel_testing::read_file(file);
        // Gives document 1 an edit of its own, so that there is something to save and the dirty
        // flag can tell a refused save from a successful one.
        auto rotated = c.call("page_rotate", {{"doc", 1}, {"degrees", 90}});
        ASSERT_TRUE(rotated.is_object()) << err(rotated);
        auto saved = c.call("doc_save", {{"doc", 1}});
        const auto listed = c.call("doc_list", json::object())["documents"];
        if (k.refused) {
            EXPECT_EQ(err(saved), kChangedOnDisk);
            EXPECT_TRUE(dovel_testing::read_file(file) == before) << "the file was overwritten";
            // A refused save must not count as saved, or the document could be closed and its edit
            // lost without a warning.
            EXPECT_EQ(listed[0]["dirty"], true);
            // Saving elsewhere is still possible.
            auto copy = c.call("doc_save", {{"doc", 1}, {"path", (dir / "copy.pdf").string()}});
            EXPECT_TRUE(copy.is_object()) << err(copy);
        } else {
            // A removed file is not a refusal: nothing at the path could be overwritten, so the
            // save writes the file anew. The page count is 3 as at the opening.
            ASSERT_TRUE(saved.is_object()) << err(saved);
            EXPECT_EQ(listed[0]["dirty"], false);
            EXPECT_EQ(c.call("doc_info", {{"doc", 1}})["document"]["pages"], 3);
        }
    }
}

TEST(DocSave, TheStampFollowsEachSave) {
    dovel_testing::TempDir dir;
    const auto file = dir / "a.pdf";
    write(file, pdf_text(3));
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 1);
    // Opened before document 1 writes anything, so this document remembers the first state of
    // a.pdf. The refusal further down depends on that order.
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 2);
    // Saved in place twice in a row, and after a save as under the new name:
    // each write is the file the next save checks against.
    for (int degrees : {90, 180}) {
        ASSERT_TRUE(c.call("page_rotate", {{"doc", 1}, {"degrees", degrees}}).is_object());
        auto saved = c.call("doc_save", {{"doc", 1}});
        ASSERT_TRUE(saved.is_object()) << err(saved);
    }
    const auto moved = dir / "b.pdf";
    // From here on document 1 belongs to b.pdf and is checked against it. The next save, without a
    // path, must therefore go to b.pdf and leave a.pdf alone.
    ASSERT_TRUE(c.call("doc_save", {{"doc", 1}, {"path", moved.string()}}).is_object());
    ASSERT_TRUE(c.call("doc_set_info", {{"doc", 1}, {"key", "Title"}, {"value", "B"}}).is_object());
    auto again = c.call("doc_save", {{"doc", 1}});
    ASSERT_TRUE(again.is_object()) << err(again);
    EXPECT_EQ(again["path"], moved.string());
    // The second document still knows a.pdf as it was opened: refused.
    ASSERT_TRUE(c.call("doc_set_info", {{"doc", 2}, {"key", "Title"}, {"value", "A"}}).is_object());
    EXPECT_EQ(err(c.call("doc_save", {{"doc", 2}})), kChangedOnDisk);
    // Closed and opened again, it saves.
    EXPECT_EQ(c.call("doc_close", {{"doc", 2}, {"discard_changes", true}})["closed"], 2);
    ASSERT_EQ(c.call("doc_open", {{"path", file.string()}})["doc"], 3);
    ASSERT_TRUE(c.call("doc_set_info", {{"doc", 3}, {"key", "Title"}, {"value", "A"}}).is_object());
    auto reopened = c.call("doc_save", {{"doc", 3}});
    EXPECT_TRUE(reopened.is_object()) << err(reopened);
    // Document 3 was opened from the file as document 1 left it, so its save is accepted and the
    // title read back is the one just set.
    EXPECT_EQ(c.call("doc_info", {{"doc", 3}})["title"], "A");
    if (dovel_testing::have_tool("qpdf")) {
        for (const auto& p : {file, moved}) {
            auto run = dovel_testing::run_tool({"qpdf", "--check", p.string()});
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        }
    }
}

TEST(ToolPaths, ANulCharacterIsAnArgumentErrorOfEveryTool) {
    // The system would take each path only up to the NUL, so the tools would
    // read or write another file than the one named.
    dovel_testing::TempDir dir;
    const auto good = dir / "good.pdf";
    write(good, pdf_text(2));
    // The length is given because a string built from the literal alone would end at the NUL and
    // be empty, and every case below would then test an ordinary path.
    const std::string nul("\0", 1);
    const std::string bad_in = good.string() + nul + ".exe";
    const std::string bad_out = (dir / "out" / "saved.pdf").string() + nul + ".txt";
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", good.string()}})["doc"], 1);
    // Covers paths to read and paths to write, a directory, entries of a list and the part after
    // "#". In the doc_combine row with a bad input, the good path comes first, so the error has to
    // name the second one.
    const struct {
        const char* tool;
        json args;
        std::string path;  // the one refused
    } cases[] = {
        {"doc_open", {{"path", bad_in}}, bad_in},
        {"doc_open", {{"path", good.string() + "#page=1" + nul}}, good.string() + "#page=1" + nul},
        {"doc_save", {{"doc", 1}, {"path", bad_out}}, bad_out},
        {"page_insert_file", {{"doc", 1}, {"path", bad_in}, {"at", 1}}, bad_in},
        {"doc_combine", {{"paths", {good.string(), bad_in}}}, bad_in},
        {"doc_combine", {{"paths", {good.string(), good.string()}}, {"out", bad_out}}, bad_out},
        {"page_extract", {{"doc", 1}, {"pages", {1}}, {"out", bad_out}}, bad_out},
        {"doc_split", {{"doc", 1}, {"every", 1}, {"out_dir", bad_out}}, bad_out},
        {"bookmark_export", {{"doc", 1}, {"out", bad_out}}, bad_out},
        {"attachment_add", {{"doc", 1}, {"path", bad_in}}, bad_in},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(err(c.call(k.tool, k.args)),
                  "ERROR: a path must not contain a NUL character (got " +
                      dovel_automation::json::quote(k.path) + ")")
            << k.tool;
    }
    // The cut form of bad_out is "out/saved.pdf". The directory did not exist before, so its
    // absence shows that no tool got as far as creating it.
    EXPECT_FALSE(fs::exists(dir / "out")) << "a file was written under the cut name";
    // Only document 1 is open, so the refused doc_open and doc_combine calls left no document
    // behind.
    EXPECT_EQ(c.call("doc_list", json::object())["documents"].size(), 1u);
    // The refusal is an argument error, made before any file is touched.
    Automation& a = c.server.automation();
    // Asks the path check directly, because the text of a tool's answer does not show the kind of
    // error.
    auto refused = a.resolve_for(bad_in, false, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ToolError::Kind::Argument);
}

TEST(DocClose, DirtyDocumentsNeedDiscard) {
    dovel_testing::TempDir dir;
    write(dir / "a.pdf", pdf_text(1));
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", (dir / "a.pdf").string()}})["doc"], 1);
    c.server.automation().session().get(1)->dirty = true;
    EXPECT_EQ(err(c.call("doc_close", {{"doc", 1}})),
              "ERROR: the document has unsaved changes: save it with doc_save, or pass "
              "discard_changes: true");
    // A value of the wrong type is an error and not taken as consent. The document is still open
    // afterwards, as the successful close on the next line shows.
    EXPECT_EQ(err(c.call("doc_close", {{"doc", 1}, {"discard_changes", "yes"}})),
              "ERROR: discard_changes must be true or false");
    EXPECT_EQ(c.call("doc_close", {{"doc", 1}, {"discard_changes", true}}), json({{"closed", 1}}));
    EXPECT_EQ(err(c.call("doc_close", {{"doc", 1}})),
              "ERROR: no open document with id 1 (see doc_list)");
    // The number of a closed document is not given out again, so an id kept from before cannot
    // silently come to mean another document.
    EXPECT_EQ(c.call("doc_open", {{"path", (dir / "a.pdf").string()}})["doc"], 2);
    EXPECT_EQ(c.call("doc_close", {{"doc", 2}}), json({{"closed", 2}}));
    EXPECT_EQ(c.call("doc_list", json::object())["documents"], json::array());
}

TEST(DocRevisions, SignaturesBelongToTheRevisionHoldingTheirEnd) {
    // Revision 1 is the original file; the signature's byte range ends
    // exactly at the end of revision 1.
    dovel_testing::TempDir dir;
    const std::string base = pdf_text(1);
    dovel_testing::PdfBuilder with_sig;
    with_sig.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R] >> >>");
    with_sig.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    with_sig.object(3, "<< /Type /Page /Parent 2 0 R >>");
    with_sig.object(5, "<< /FT /Sig /T (First) /V 6 0 R >>");
    // A signature field without a value has not been signed, so its name must not turn up in
    // signed_by below.
    with_sig.object(7, "<< /FT /Sig /T (Empty) >>");
    // The byte range is patched below to exclude exactly /Contents and end
    // at the file's end.
    with_sig.object(6, "<< /Type /Sig /ByteRange [0 0000000000 0000000000 0000000000] /Contents <00> >>");
    std::string text = with_sig.build();
    // The search text is 11 characters long, so adding 10 lands on the "<" itself; the end is one
    // past the ">". If "<" were at 500, then "<00>" would end at 504, and in a file of 900 bytes
    // the range would be 0, 500, 504, 396. Since 504 + 396 = 900, it ends exactly at the end of
    // the file.
    const std::size_t lt = text.find("/Contents <") + 10;
    const std::size_t after = text.find('>', lt) + 1;
    const std::string range = fmt::format("[0 {:010} {:010} {:010}]", lt, after, text.size() - after);
    text.replace(text.find("[0 0000000000"), range.size(), range);
    write(dir / "s.pdf", text);
    Client c;
    ASSERT_EQ(c.call("doc_open", {{"path", (dir / "s.pdf").string()}})["doc"], 1);
    auto out = c.call("doc_revisions", {{"doc", 1}});
    ASSERT_TRUE(out.is_object()) << err(out);
    ASSERT_EQ(out["revisions"].size(), 1u);
    EXPECT_EQ(out["revisions"][0]["revision"], 1);
    EXPECT_EQ(out["revisions"][0]["end"], text.size());
    EXPECT_EQ(out["revisions"][0]["bytes"], text.size());
    // The range ends where revision 1 ends, so the signature is listed there by its field name,
    // "First".
    EXPECT_EQ(out["revisions"][0]["signed_by"], json::array({"First"}));
    EXPECT_EQ(out["unsaved_changes"], false);
    EXPECT_EQ(err(c.call("doc_revisions", {{"doc", 0}})).substr(0, 6), "ERROR:");
}

TEST(SameSavePath, ComparesCanonicalComponents) {
    dovel_testing::TempDir dir;
    write(dir / "a.pdf", "x");
    fs::create_symlink(dir / "a.pdf", dir / "l.pdf");
    EXPECT_TRUE(documents::same_path(dir / "a.pdf", dir.path() / "." / "a.pdf"));
    EXPECT_TRUE(documents::same_path(dir / "a.pdf", fs::path(dir.path().string() + "//a.pdf")));
    EXPECT_TRUE(documents::same_path(dir / "l.pdf", dir / "a.pdf"));
    // Neither spelling exists on disk. The comparison still has to work then, because a save may
    // name a file that is yet to be made.
    EXPECT_TRUE(documents::same_path(dir / "new.pdf", dir.path() / "." / "new.pdf"));
    // Names that differ only in case count as different files.
    EXPECT_FALSE(documents::same_path(dir / "a.pdf", dir / "A.pdf"));
    // The backslash belongs to the name on the left, while the right side is a file in a directory
    // "x". Taking them as equal would make a save to one of them an update of the other.
    EXPECT_FALSE(documents::same_path(dir / "x\\a.pdf", dir / "x" / "a.pdf"));
}

}  // namespace documents_test
}  // namespace dovel_automation
