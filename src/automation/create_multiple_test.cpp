// doc_create_multiple: its arguments, combine mode (PDFs by content only,
// ranges, bookmarks named after the files, the input limits) and separate
// mode (reports in input order, PDFs skipped, names never reused), checked
// with qpdf and pdfinfo; publishing that never replaces a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation/assemble.h"
#include "automation/confinement.h"
#include "automation/paths.h"
#include "create/office.h"
#include "create/picture_files.h"
#include "engine/test_docs.h"
#include "testing/corpus.h"
#include "testing/file_size_limit.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace create_multiple_test {

namespace fs = std::filesystem;
using dovel_automation::Automation;
using dovel_automation::Output;
using dovel_testing::TempDir;
using nlohmann::json;

// A plain document of `pages` US Letter pages.
std::string pdf_text(int pages) {
    // The vector's length sets the page count: three empty strings give three pages with no text
    // on them.
    return dovel_testing::PdfBuilder::helvetica_pages(std::vector<std::string>(pages, "")).build();
}

void write(const fs::path& p, const std::string& text) {
    dovel_testing::write_file(p, text);
}

// The image bytes go into a string because `write` takes its content that way. The string is built
// from the byte range, so zero bytes inside the PNG don't cut it short.
std::string png_bytes() {
    const auto png = dovel_create::testing::png_file(40, 20, PNG_COLOR_TYPE_RGB);
    return std::string(png.begin(), png.end());
}

// Success reads as "ok", so a row that expects a refusal but succeeds fails with a readable
// comparison, and no error is taken from a result that has none.
std::string err_of(const Output& r) {
    return r ? std::string("ok") : r.error().message();
}

// A failed call is recorded with its message and gives back a null json. The test then goes on:
// looking up keys in that null value yields more nulls, so the later comparisons fail too, without
// a crash.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Calls the tool's function directly, without the dispatch by name in `Automation::call`. The
// office and write root tests below use `call` instead.
Output run(Automation& a, const json& args) {
    return dovel_automation::assemble::doc_create_multiple(a, "doc_create_multiple", args);
}

// The top-level outline titles of a PDF, as qpdf reads them.
std::vector<std::string> outline_titles(const fs::path& pdf) {
    const auto shown =
        dovel_testing::run_tool({"qpdf", "--json", "--json-key=outlines", pdf.string()});
    // Filled from the top level only; nested bookmarks are not followed. A failed run or
    // unreadable output gives an empty list and a recorded failure.
    std::vector<std::string> out;
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    // With exceptions turned off, malformed output parses to a discarded value. That is not an
    // object, so the check below catches it and shows the first 500 characters of what qpdf
    // printed.
    const json parsed = json::parse(shown.out, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("outlines")) {
        ADD_FAILURE() << shown.out.substr(0, 500);
        return out;
    }
    for (const auto& o : parsed["outlines"]) out.push_back(o["title"].get<std::string>());
    return out;
}

// The page count as text, cut from pdfinfo's output. "Pages:" has six characters, so the search
// for the first non-blank starts at `at + 6`, and the value ends at the line break: "Pages:    4"
// gives "4". With no such line the answer is empty, which matches no expected count.
std::string pdfinfo_pages(const fs::path& pdf) {
    const auto info = dovel_testing::run_tool({"pdfinfo", pdf.string()});
    const auto at = info.out.find("Pages:");
    if (at == std::string::npos) return "";
    const auto start = info.out.find_first_not_of(' ', at + 6);
    return info.out.substr(start, info.out.find('\n', start) - start);
}

bool have_peers() {
    for (const char* tool : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) return false;
    return true;
}

// Several rows have more than one fault, so the message shows which check comes first. An empty
// `paths` with mode "separate" and no `out_dir`, for example, is refused for its paths.
TEST(DocCreateMultiple, ArgumentChecksInOrder) {
    Automation a;
    json many = json::array();
    // One name more than the 1000 allowed. The same name is repeated, so the limit counts entries
    // and not distinct files.
    for (int i = 0; i < 1001; ++i) many.push_back("a.pdf");
    struct Case {
        json args;
        std::string message;
    };
    // `pages` is wrong in two ways here with one message: a list of one entry for two paths, and a
    // string where a list is needed. The row with a quotation mark in its mode shows that the mode
    // is escaped when it is quoted back.
    const std::vector<Case> cases{
        {json::object(), "missing argument paths"},
        {{{"paths", "a.pdf"}}, "paths must be an array of strings"},
        {{{"paths", {1}}}, "paths must be an array of strings"},
        {{{"paths", json::array()}}, "paths must list at least one file"},
        {{{"paths", json::array()}, {"mode", "separate"}}, "paths must list at least one file"},
        {{{"paths", {"a.pdf"}}, {"mode", 3}}, "mode must be a string"},
        {{{"paths", {"a.pdf"}}, {"mode", "Separate"}},
         "mode must be \"combine\" or \"separate\", not \"Separate\""},
        {{{"paths", {"a.pdf"}}, {"mode", "c\"x"}},
         "mode must be \"combine\" or \"separate\", not \"c\\\"x\""},
        {{{"paths", {"a.pdf", "b.pdf"}}, {"pages", {nullptr}}},
         "pages must list a range (or null) for each path"},
        {{{"paths", {"a.pdf"}}, {"pages", "1-2"}},
         "pages must list a range (or null) for each path"},
        {{{"paths", many}}, "combine accepts at most 1000 files"},
        {{{"paths", {"a.pdf"}}, {"mode", "separate"}}, "mode \"separate\" needs out_dir"},
        {{{"paths", {"a.pdf"}}, {"mode", "separate"}, {"out_dir", 5}},
         "mode \"separate\" needs out_dir"},
        // Separate mode does not read pages (nor out and open).
        {{{"paths", {"a.pdf"}}, {"mode", "separate"}, {"pages", 7}, {"out", 7}},
         "mode \"separate\" needs out_dir"},
    };
    // The arguments are printed with a mismatch, since the rows share this one line and would
    // otherwise look alike.
    for (const auto& c : cases) EXPECT_EQ(err_of(run(a, c.args)), c.message) << c.args.dump();
    EXPECT_TRUE(a.session().documents().empty());
}

TEST(DocCreateMultiple, CombineRangesBookmarksAndRefusals) {
    if (!have_peers()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    TempDir dir;
    write(dir / "report.pdf", pdf_text(3));
    write(dir / "photo.png", png_bytes());
    write(dir / "notes.txt", "first line\nsecond line\n");
    // The name says PDF and the content does not, so this file can tell a check by name from a
    // check by content.
    write(dir / "data.PDF", "hello, not a PDF");
    Automation a;
    const std::string pdf = (dir / "report.pdf").string(), png = (dir / "photo.png").string(),
                      txt = (dir / "notes.txt").string();
    const fs::path out = dir / "all.pdf";
    // 2-3 of the PDF, a number means every page, blank text too.
    auto r = only_json(
        run(a, {{"paths", {pdf, png, txt}}, {"pages", {"2-3", 7, "  "}}, {"out", out.string()}}));
    // With `out` the result goes to that file and is not opened, so the answer describes no
    // document.
    EXPECT_FALSE(r.contains("document"));
    EXPECT_EQ(r["bytes"], fs::file_size(out));
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    // Pages 2 and 3 of the report, one for the picture and one for the text: 2 + 1 + 1 = 4. The
    // entries 7 and blank select everything in their one-page inputs.
    EXPECT_EQ(pdfinfo_pages(out), "4");
    EXPECT_EQ(outline_titles(out), (std::vector<std::string>{"report", "photo", "notes"}));
    // One input, opened as a new document named Combined.
    auto single = only_json(run(a, {{"paths", {png}}}));
    // Without `out` the result becomes an unsaved document, so it is dirty from the start.
    EXPECT_EQ(single["document"]["name"], "Combined");
    EXPECT_EQ(single["document"]["pages"], 1);
    EXPECT_EQ(single["document"]["dirty"], true);
    // Counted after the successful calls, so it includes the document just opened. The refusals
    // below must leave this number unchanged.
    const std::size_t open_now = a.session().documents().size();

    const auto locked = dovel_engine::test_docs::protect(dovel_engine::test_docs::minimal_pdf(1),
                                                         dovel_crypt::EncryptionMethod::Aes128, -4);
    write(dir / "locked.pdf", std::string(locked->begin(), locked->end()));
    struct Refusal {
        json args;
        std::string message;
    };
    // Each range belongs to the path at the same position: in the row with "x" the picture comes
    // first with null, and the report gets the bad range. Range errors name the input by its stem,
    // "report", while errors about the file itself give its file name or its full path.
    const std::vector<Refusal> refusals{
        {{{"paths", {pdf, (dir / "missing.pdf").string()}}},
         (dir / "missing.pdf").string() + ": No such file or directory (os error 2)"},
        // By content only: a .PDF name does not make a PDF.
        {{{"paths", {(dir / "data.PDF").string()}}},
         "couldn't use data.PDF: this file type can't be converted; use a PDF, an image, a .txt "
         "file or a Word, Excel "
         "or PowerPoint file"},
        {{{"paths", {pdf, png}}, {"pages", {"9", nullptr}}},
         "report: page 9 is out of range (1–3)"},
        {{{"paths", {png, pdf}}, {"pages", {nullptr, "x"}}},
         "report: \"x\" is not a page number or label"},
        {{{"paths", {pdf, (dir / "locked.pdf").string()}}},
         "couldn't use locked.pdf: it is password-protected"},
    };
    for (const auto& c : refusals) EXPECT_EQ(err_of(run(a, c.args)), c.message) << c.args.dump();
    EXPECT_EQ(a.session().documents().size(), open_now);  // nothing opened by a refusal
}

// No outside tool is needed, because both calls are refused before there is a PDF to check.
TEST(DocCreateMultiple, CombinedInputOverTheLimitIsRefusedBeforeReading) {
    TempDir dir;
    write(dir / "small.txt", "a few words");
    // One byte is enough, as `resize_file` sets the length afterwards. The content is not a PDF
    // either, so getting the size message shows that the size is checked first.
    write(dir / "big.pdf", "%");
    fs::resize_file(dir / "big.pdf", (512ull << 20) + 1);  // sparse: never read
    Automation a;
    EXPECT_EQ(err_of(run(a, {{"paths", {(dir / "big.pdf").string()}}})),
              "combined input exceeds the 512 MiB safety limit");
    // Now the big file alone is 5 bytes under the limit. The text file has 11 bytes, so the two
    // together are 6 over it: the limit holds for the sum of the inputs, not for each one.
    fs::resize_file(dir / "big.pdf", (512ull << 20) - 5);
    EXPECT_EQ(
        err_of(run(a, {{"paths", {(dir / "small.txt").string(), (dir / "big.pdf").string()}}})),
        "combined input exceeds the 512 MiB safety limit");
}

// The six inputs cover the outcomes a single file can have: converted, skipped, of an unknown
// type, missing and locked. The text file comes last, so its output shows that the errors before
// it did not end the run.
TEST(DocCreateMultiple, SeparateReportsInOrderAndNeverReplaces) {
    if (!have_peers()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    TempDir dir;
    write(dir / "a.png", png_bytes());
    write(dir / "b.pdf", pdf_text(2));
    write(dir / "c.xyz", "what is this");
    write(dir / "notes.txt", "some text\n");
    const auto locked = dovel_engine::test_docs::protect(dovel_engine::test_docs::minimal_pdf(1),
                                                         dovel_crypt::EncryptionMethod::Aes128, -4);
    write(dir / "locked.pdf", std::string(locked->begin(), locked->end()));
    const fs::path out = dir / "out" / "deeper";  // made with its parents
    Automation a;
    const std::vector<std::string> inputs = {
        (dir / "a.png").string(),    (dir / "b.pdf").string(),      (dir / "c.xyz").string(),
        (dir / "gone.png").string(), (dir / "locked.pdf").string(), (dir / "notes.txt").string()};
    // `open` has the wrong type on purpose. Separate mode doesn't read it, so the call must still
    // succeed.
    auto r = only_json(run(
        a, {{"paths", inputs}, {"mode", "separate"}, {"out_dir", out.string()}, {"open", "x"}}));
    // The whole answer is compared, so an extra or missing key fails as well. The order of keys
    // within an entry doesn't matter, but the order of entries does. The sizes are read after the
    // run because `file_size` throws for a file that doesn't exist.
    const json expected = {
        {"files",
         {{{"bytes", fs::file_size(out / "a.pdf")},
           {"output", (out / "a.pdf").string()},
           {"path", inputs[0]}},
          {{"path", inputs[1]}, {"skipped", "already a PDF"}},
          {{"error",
            "couldn't use c.xyz: this file type can't be converted; use a PDF, an image, a .txt "
            "file or a Word, Excel "
            "or PowerPoint file"},
           {"path", inputs[2]}},
          {{"error", inputs[3] + ": No such file or directory (os error 2)"}, {"path", inputs[3]}},
          {{"error", "couldn't use locked.pdf: it is password-protected"}, {"path", inputs[4]}},
          {{"bytes", fs::file_size(out / "notes.pdf")},
           {"output", (out / "notes.pdf").string()},
           {"path", inputs[5]}}}}};
    EXPECT_EQ(r, expected);
    EXPECT_TRUE(a.session().documents().empty());
    // Taken names are passed over: a.pdf and a (2).pdf exist, so a (3).pdf.
    write(out / "a (2).pdf", "mine");
    // Kept to show that the second run leaves the first output's bytes alone, not just its name.
    const std::string before = dovel_testing::read_text(out / "a.pdf");
    auto again = only_json(
        run(a, {{"paths", {inputs[0]}}, {"mode", "separate"}, {"out_dir", out.string()}}));
    EXPECT_EQ(again["files"][0]["output"], (out / "a (3).pdf").string());
    EXPECT_EQ(dovel_testing::read_text(out / "a.pdf"), before);
    EXPECT_EQ(dovel_testing::read_text(out / "a (2).pdf"), "mine");
    // "a (2).pdf" is left out because it holds only the word written above and is no PDF.
    for (const char* name : {"a.pdf", "a (3).pdf", "notes.pdf"}) {
        const auto check = dovel_testing::run_tool({"qpdf", "--check", (out / name).string()});
        EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out << check.err;
    }
    // Nothing else was left in the folder (no temporary files).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++entries;
    // The three outputs, a.pdf, a (3).pdf and notes.pdf, plus the planted a (2).pdf.
    EXPECT_EQ(entries, 4u);
    // A folder that can't be made ends the run.
    write(dir / "file", "x");
    // The parent of this folder is a regular file, so no folder can be made under it. This comes
    // back as the error of the whole call, unlike a bad input, which gets its own entry in
    // `files`.
    auto blocked = run(a, {{"paths", {inputs[0]}},
                           {"mode", "separate"},
                           {"out_dir", (dir / "file" / "sub").string()}});
    EXPECT_EQ(err_of(blocked), (dir / "file" / "sub").string() + ": Not a directory");
}

// A write that fails ends a separate run with the write's failure: the
// files written before it stay, later inputs are not converted, and no
// temporary file is left. The failure comes from a file size limit between
// the two outputs' sizes, which holds for every user.
TEST(DocCreateMultiple, AWriteFailureEndsASeparateRun) {
    // The order is short, long, short. The third text would fit under the limit, so its missing
    // output can only mean that the run stopped at the second.
    TempDir dir;
    write(dir / "first.txt", "a short note\n");
    std::string long_text;
    for (int i = 0; i < 3000; ++i)
        long_text += "line " + std::to_string(i) + " of a long text that fills pages\n";
    write(dir / "second.txt", long_text);
    write(dir / "third.txt", "another short note\n");
    const std::vector<std::string> inputs = {
        (dir / "first.txt").string(), (dir / "second.txt").string(), (dir / "third.txt").string()};
    Automation a;
    // The sizes the outputs have.
    const fs::path probe = dir / "probe";
    // A run without the limit, made only for the sizes. `only_json` is used for its success check
    // and its value is dropped.
    only_json(run(a, {{"paths", inputs}, {"mode", "separate"}, {"out_dir", probe.string()}}));
    const auto small = fs::file_size(probe / "first.pdf");
    const auto large = fs::file_size(probe / "second.pdf");
    // The midpoint must lie clearly between the two sizes. A gap of more than 1024 bytes puts it
    // at least 512 above the small file: sizes of 2000 and 90000 would give a limit of 46000.
    ASSERT_LT(small + 1024, large);
    // A new folder, because in `probe` the names are taken and the outputs would get numbered
    // ones.
    const fs::path out = dir / "out";
    // Declared outside the block so that the result outlives the limit, which covers the run alone
    // and not the checks after it.
    std::optional<Output> r;
    {
        const dovel_testing::FileSizeLimit limit((small + large) / 2);
        ASSERT_TRUE(limit.ok());
        r = run(a, {{"paths", inputs}, {"mode", "separate"}, {"out_dir", out.string()}});
    }
    ASSERT_TRUE(r);
    // The error names the output that could not be written, not the input it came from.
    EXPECT_EQ(err_of(*r), (out / "second.pdf").string() + ": File too large (os error 27)");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    // One name shows three things at once: the first output stayed, the second left no partial or
    // temporary file, and the third was never written.
    EXPECT_EQ(left, std::vector<std::string>{"first.pdf"});
    // The first file is complete, not merely present. This relies on the same text giving the same
    // bytes in both runs.
    EXPECT_EQ(dovel_testing::read_text(out / "first.pdf"),
              dovel_testing::read_text(probe / "first.pdf"));
}

// The result has two layers. The outer one tells whether the attempt worked, and the bool inside
// whether the file was published. A taken name is therefore no error but a false value, and the
// content already there stays.
TEST(PublishNew, ATakenNameIsReportedAndKept) {
    TempDir dir;
    write(dir / "taken.pdf", "theirs");
    auto taken = dovel_automation::bates::publish_new_or_taken(dir / "taken.pdf",
                                                               dovel_testing::to_bytes("ours"));
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_FALSE(*taken);
    EXPECT_EQ(dovel_testing::read_text(dir / "taken.pdf"), "theirs");
    auto fresh = dovel_automation::bates::publish_new_or_taken(dir / "fresh.pdf",
                                                               dovel_testing::to_bytes("ours"));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(*fresh);
    EXPECT_EQ(dovel_testing::read_text(dir / "fresh.pdf"), "ours");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

// An office file made here, converted by the installed LibreOffice on its
// way into both modes. Skips without soffice.
TEST(DocCreateMultiple, OfficeFilesThroughLibreOffice) {
    // The search uses the same environment and default locations the office code offers, so the
    // test is skipped when LibreOffice isn't found there.
    const auto env = dovel_create::office::process_environment();
    if (!dovel_create::office::native::libreoffice(
            env, dovel_create::office::native::default_locations(env)))
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    if (!have_peers() || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "qpdf or poppler-utils is not installed";
    TempDir dir;
    write(dir / "memo.rtf",
          "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 Tangerine lighthouse memo\\par}");
    write(dir / "cover.pdf", pdf_text(1));
    Automation a;
    const fs::path out = dir / "both.pdf";
    // Through the tool call, as MCP makes it.
    only_json(a.call("doc_create_multiple",
                     {{"paths", {(dir / "cover.pdf").string(), (dir / "memo.rtf").string()}},
                      {"out", out.string()}}));
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    // One page from the cover and one from the memo.
    EXPECT_EQ(pdfinfo_pages(out), "2");
    EXPECT_EQ(outline_titles(out), (std::vector<std::string>{"cover", "memo"}));
    // The "-" makes pdftotext print to standard output. Finding the memo's words proves that its
    // text came through the conversion, which the page count alone would not.
    const auto text = dovel_testing::run_tool({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.out.find("Tangerine lighthouse memo"), std::string::npos) << text.out;
}

// The result's path is checked before anything is converted: one outside
// the write root is refused before the conversion program runs.
TEST(DocCreateMultiple, AnOutputOutsideTheWriteRootIsRefusedBeforeAnyConversion) {
    // Inputs are under `in` and results may go under `out`. The path asked for below lies beside
    // both folders, so it is outside the write root.
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    write(dir / "in" / "memo.rtf", "{\\rtf1 memo}");
    write(dir / "in" / "cover.pdf", pdf_text(1));
    const auto program = dovel_testing::write_script(
        dir / "soffice", "touch '" + (dir / "ran").string() + "'; printf '%%PDF-1.4' > \"${11}/document.pdf\"");
    dovel_testing::EnvVar soffice("DOVEL_SOFFICE", program.string());
    auto roots = dovel_automation::file_access::AutomationRoots::make((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(roots) << roots.error();
    // Both tools have to keep this order of checks, and each gets a fresh `Automation` so that
    // nothing carries over.
    for (const char* tool : {"doc_create_multiple", "doc_combine"}) {
        Automation a;
        a.with_automation_roots(*roots);
        // The memo is the input that needs converting. With the PDF alone no program would run,
        // and the check for "ran" would prove nothing.
        auto r = a.call(tool, {{"paths", {(dir / "in" / "cover.pdf").string(), (dir / "in" / "memo.rtf").string()}},
                               {"out", (dir / "elsewhere.pdf").string()}});
        ASSERT_FALSE(r) << tool;
        EXPECT_NE(r.error().message().find("outside"), std::string::npos) << tool << ": " << r.error().message();
        EXPECT_FALSE(fs::exists(dir / "ran")) << tool << " converted before it checked where the result goes";
        EXPECT_FALSE(fs::exists(dir / "elsewhere.pdf")) << tool;
    }
}

namespace corpus_mix {

// Every basic corpus file's first page, the images pdfimages takes out of
// them, and a text file, combined in one call: one page per input, one
// bookmark per input named after its file.
TEST(DocCreateMultipleCorpus, BasicFilesImagesAndTextCombined) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!have_peers() || !dovel_testing::have_tool("pdfimages"))
        GTEST_SKIP() << "qpdf or poppler-utils is not installed";
    TempDir dir;
    std::vector<fs::path> inputs;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") == "basic") inputs.push_back(row.path());
    }
    // A fixed count, so that a changed or partly read manifest stops the test here and not with a
    // puzzling page count later.
    ASSERT_EQ(inputs.size(), 80u);
    // Sorted so that the order doesn't depend on the manifest.
    std::sort(inputs.begin(), inputs.end());
    // The images of one file with several, as PNG files.
    const auto extracted = dovel_testing::run_tool(
        {"pdfimages", "-png",
         (dovel_testing::corpus_dir() / "basic" / "pypdf_test-Orient.pdf").string(),
         (dir / "img").string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    std::vector<fs::path> pictures;
    // The folder is listed in no particular order, and pdfimages numbers its files with leading
    // zeros, so sorting by name restores the order of extraction.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() == ".png") pictures.push_back(e.path());
    }
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(pictures.size(), 5u);
    inputs.insert(inputs.end(), pictures.begin(), pictures.end());
    // The space in the name must survive into the bookmark "closing words".
    write(dir / "closing words.txt", "The last page, made from text.\n");
    inputs.push_back(dir / "closing words.txt");
    json paths = json::array(), pages = json::array();
    std::vector<std::string> stems;
    // The three lists grow together, so the range and the expected title at each position belong
    // to the path there. "1" takes the first page of a PDF and leaves pictures and text at their
    // one page.
    for (const auto& p : inputs) {
        paths.push_back(p.string());
        pages.push_back("1");
        stems.push_back(p.stem().string());
    }
    Automation a;
    const fs::path out = dir / "mix.pdf";
    auto r = run(a, {{"paths", paths}, {"pages", pages}, {"out", out.string()}});
    ASSERT_TRUE(r) << err_of(r);
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out.substr(0, 2000) << check.err;
    // One page for each input: 80 corpus files, 5 pictures and the text make 86.
    EXPECT_EQ(pdfinfo_pages(out), std::to_string(inputs.size()));
    // The stems were gathered in input order, so this checks the order of the bookmarks as well as
    // their names.
    EXPECT_EQ(outline_titles(out), stems);
}

}  // namespace corpus_mix

}  // namespace create_multiple_test
