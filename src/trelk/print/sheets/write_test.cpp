/*
 * Checks the bytes that `write` appends to a PDF, by building small files with `test_pdf`, reading
 * them into sheets, applying edits or repeats and comparing the output text. Most comparisons are
 * exact, so entry order, spacing and object numbers are part of what is tested. An outcome has
 * three forms: an error, an empty optional when no single document can hold the copies, or the
 * finished bytes. Many outputs are read back to see that the reader accepts them, and are also
 * given to qpdf where it is installed.
 */
#include "trelk/print/sheets/write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/corpus.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/test_pdf.h"

namespace trelk_print::sheets {
namespace write_tests {
namespace {

using test_pdf::bytes;

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Runs one object through `write_obj` into an empty buffer, so the text compared holds that object
// and nothing before it.
std::string serialised(const Obj& o) {
    std::vector<std::uint8_t> out;
    write_obj(out, o);
    return text_of(out);
}

// Reads `file`, writes it and returns the output (failing the test on an
// error or none).
std::string written(const std::string& file, const std::vector<Edit>& edits, std::optional<Repeat> repeat = {}) {
    // The checks here are EXPECT, not ASSERT, because the function returns a value. A failure is
    // recorded and an empty string comes back, which is why some callers assert that the result
    // isn't empty before they index into it.
    auto sheets = read(bytes(file));
    EXPECT_TRUE(sheets) << (sheets ? "" : sheets.error().message());
    if (!sheets) return {};
    auto out = sheets->write(edits, repeat);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out) return {};
    EXPECT_TRUE(out->has_value());
    return out->has_value() ? text_of(**out) : std::string{};
}

// qpdf finds no error or warning in the file (skipped without qpdf).
void expect_qpdf_clean(const std::string& file, const std::string& what) {
    // Without the tool the check passes silently, so a green run on such a machine says nothing
    // about qpdf's view of the file.
    if (!dovel_testing::have_tool("qpdf")) return;
    dovel_testing::TempDir dir;
    const auto path = dir / "out.pdf";
    ASSERT_TRUE(dovel_testing::write_file(path, file.data(), file.size()));
    auto r = dovel_testing::run_tool({"qpdf", "--check", path.string()});
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.out << r.err;
}

std::size_t count_of(const std::string& s, std::string_view what) {
    std::size_t n = 0;
    // The search resumes one byte after the last hit, not after its end, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(WriteObj, EveryKindInItsSourceForm) {
    // Numbers and strings carry their source text, so "-.50" isn't normalised and a string keeps
    // its own parentheses or angle brackets. Names are held decoded and escaped on output: a space
    // becomes #20, while ~ and ! stay as they are. In a dictionary a space parts key from value
    // and nothing parts the entries, since the slash of the next key already ends the value.
    const std::pair<Obj, std::string_view> cases[] = {
        {Obj{Null{}}, "null"},
        {Obj{Bool{true}}, "true"},
        {Obj{Bool{false}}, "false"},
        {Obj{Number{"-.50"}}, "-.50"},
        {Obj{Name{"Type"}}, "/Type"},
        {Obj{Name{"A B#C"}}, "/A#20B#23C"},
        {Obj{Name{"%()/<>[]{}"}}, "/#25#28#29#2F#3C#3E#5B#5D#7B#7D"},
        {Obj{Name{std::string("\x00\x7F\xFF~!", 5)}}, "/#00#7F#FF~!"},
        {Obj{Name{""}}, "/"},
        {Obj{String{"(a\\)b)"}}, "(a\\)b)"},
        {Obj{String{"<00ff>"}}, "<00ff>"},
        {Obj{Array{}}, "[]"},
        {Obj{Array{Obj{Number{"1"}}, Obj{Ref{12, 3}}, Obj{Array{Obj{Null{}}}}}}, "[1 12 3 R [null]]"},
        {Obj{Dict{}}, "<<>>"},
        {Obj{Dict{{"Type", Obj{Name{"Page"}}}, {"Rotate", Obj{Number{"90"}}}}}, "<</Type /Page/Rotate 90>>"},
        {Obj{Ref{4294967294u, 65535}}, "4294967294 65535 R"},
    };
    for (const auto& [o, text] : cases) EXPECT_EQ(serialised(o), text);
}

TEST(NewObject, RecordsTheOffsetAndWritesTheHeader) {
    // Seven bytes already in the buffer make the offset distinguishable from zero: the table must
    // get 7, the place where "12 3 obj" starts, and not the position after the header.
    std::vector<std::uint8_t> out(7, 'x');
    ObjectTable table;
    new_object(out, 12, 3, table);
    EXPECT_EQ(text_of(out), "xxxxxxx12 3 obj\n");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0], (std::tuple<std::uint32_t, std::uint16_t, std::uint64_t>{12, 3, 7}));
}

TEST(SheetsWrite, NothingToDoGivesTheExactInput) {
    std::string file = test_pdf::one_page();
    // Dropping the last byte shows that the unchanged path doesn't add the line feed that an
    // update would put before its first object.
    file.pop_back();  // no final line feed
    auto sheets = read(bytes(file));
    ASSERT_TRUE(sheets);
    // No repeat, one copy with two-sided printing and zero copies all count as nothing to do. They
    // give the input bytes back, not an empty optional.
    for (std::optional<Repeat> repeat : {std::optional<Repeat>{}, std::optional<Repeat>{Repeat{1, true}},
                                         std::optional<Repeat>{Repeat{0, false}}}) {
        auto out = sheets->write({}, repeat);
        ASSERT_TRUE(out && out->has_value());
        EXPECT_EQ(text_of(**out), file);
    }
}

TEST(SheetsWrite, TurnEditOnAClassicTable) {
    std::string file = test_pdf::one_page("/MediaBox [0 0 612 792] /Rotate 270");
    auto sheets = read(bytes(file));
    ASSERT_TRUE(sheets);
    // With the final line feed gone, the update has to supply one, so the new page object starts
    // at `file.size() + 1`.
    file.pop_back();  // the writer adds the line feed back
    auto pre = read(bytes(file));
    ASSERT_TRUE(pre);
    auto out = pre->write({Edit{std::nullopt, 0, 90}}, std::nullopt);
    ASSERT_TRUE(out && out->has_value());
    const std::string s = text_of(**out);
    // The update is incremental: the old bytes stay in front untouched, which keeps the offsets in
    // the old cross-reference table valid.
    ASSERT_EQ(s.substr(0, file.size()), file);
    const std::uint64_t page_at = file.size() + 1;
    // The old /Rotate 270 is taken out and the new value goes to the end, after the entries that
    // were kept in their order.
    const std::string page = "3 0 obj\n<</Type /Page/Parent 2 0 R/MediaBox [0 0 612 792]/Rotate 90>>\nendobj\n";
    const std::uint64_t xref_at = page_at + page.size();
    // Only object 3 changed, so the table has one section "3 1". Its row is exactly 20 bytes long,
    // with a ten-digit offset and a two-byte line end, as readers of classic tables expect. /Prev
    // leads to the older table, where the other objects are still found, and /Size stays 4 because
    // no new number was used.
    const std::string expected =
        file + "\n" + page +
        fmt::format("xref\n3 1\n{:010} 00000 n\r\ntrailer\n<</Root 1 0 R/Prev {}/Size 4>>\nstartxref\n{}\n%%EOF\n",
                    page_at, pre->startxref, xref_at);
    EXPECT_EQ(s, expected);
    expect_qpdf_clean(s, "turn");
    auto again = read(bytes(s));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->pages[0].rotate, 90u);
}

// Scales a 612 x 792 page to half and centres it on paper of the same size: the margins are (612 -
// 306) / 2 = 153 and (792 - 396) / 2 = 198.
PaperFit half_fit() { return PaperFit{{0, 0, 612, 792}, {612, 792}, {0.5, 0, 0, 0.5, 153, 198}}; }

TEST(SheetsWrite, FitEditsWrapTheContentInTwoStreams) {
    struct Case {
        const char* page;
        const char* contents;  // expected, with P = 5 and Q = 6
    };
    // Object 4 exists in each of these files, even where the page doesn't refer to it, so the new
    // streams get 5 and 6. An array of contents is spliced in flat and keeps its repeated entries.
    // An empty or null /Annots doesn't block the fit and is left out of the new page.
    const Case cases[] = {
        {"/MediaBox [0 0 612 792] /Contents 4 0 R", "/Contents [5 0 R 4 0 R 6 0 R]"},
        {"/MediaBox [0 0 612 792] /Contents [4 0 R 4 0 R]", "/Contents [5 0 R 4 0 R 4 0 R 6 0 R]"},
        {"/MediaBox [0 0 612 792]", "/Contents [5 0 R 6 0 R]"},
        {"/MediaBox [0 0 612 792] /Annots [] /Contents 4 0 R", "/Contents [5 0 R 4 0 R 6 0 R]"},
        {"/MediaBox [0 0 612 792] /Annots null /Contents 4 0 R", "/Contents [5 0 R 4 0 R 6 0 R]"},
    };
    for (const Case& c : cases) {
        const std::string file = test_pdf::one_page(c.page, {{4, "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"}});
        const std::string s = written(file, {Edit{half_fit(), 0, 0}});
        // The first stream saves the graphics state, sets the matrix and clips to the source box
        // in page coordinates. That makes 44 bytes with the line feed. The second restores the
        // state, and its leading line feed keeps Q apart from whatever token the page's own
        // content ends with.
        EXPECT_NE(s.find("5 0 obj\n<</Length 44>>\nstream\nq 0.5 0 0 0.5 153 198 cm 0 0 612 792 re W n\n\nendstream\n"
                         "endobj\n6 0 obj\n<</Length 3>>\nstream\n\nQ\n\nendstream\nendobj\n"),
                  std::string::npos)
            << c.page << "\n"
            << s;
        EXPECT_NE(s.find(std::string("3 0 obj\n<</Type /Page/Parent 2 0 R/MediaBox [0 0 612 792]/CropBox [0 0 612 "
                                     "792]") +
                         c.contents + "/Rotate 0>>\nendobj\n"),
                  std::string::npos)
            << c.page << "\n"
            << s;
        // The highest number is now 6, and /Size is one more than that.
        EXPECT_NE(s.find("/Size 7>>"), std::string::npos) << c.page;
        expect_qpdf_clean(s, c.page);
    }
}

TEST(SheetsWrite, FitRemovesTheBoxesAndAnnotationsAndKeepsTheRest) {
    const std::string file = test_pdf::one_page(
        "/MediaBox [0 0 700 900] /CropBox [10 10 600 800] /BleedBox [0 0 1 1] /TrimBox [0 0 1 1] /ArtBox [0 0 1 1] "
        "/Annots [] /UserUnit 1 /Rotate 90");
    // The paper here is 792 x 612, so both MediaBox and CropBox take that size from the origin,
    // whatever the source box was. The other boxes describe the old coordinates and go, while
    // /UserUnit is kept. The file ends at object 3, so the two streams are 4 and 5.
    const std::string s = written(file, {Edit{PaperFit{{10, 10, 590, 790}, {792, 612}, {0.5, 0, 0, 0.5, 1, 2}}, 0, 270}});
    EXPECT_NE(s.find("3 0 obj\n<</Type /Page/Parent 2 0 R/UserUnit 1/MediaBox [0 0 792 612]/CropBox [0 0 792 612]"
                     "/Contents [4 0 R 5 0 R]/Rotate 270>>"),
              std::string::npos)
        << s;
    expect_qpdf_clean(s, "boxes");
}

TEST(SheetsWrite, RefusalsNameTheirCause) {
    const std::string plain = test_pdf::one_page();
    // A reference to an annotation array refuses the fit even though object 4 is an empty array.
    // Only a direct empty array or null, as in the wrapping test, lets it through.
    const std::string annotated = test_pdf::one_page("/MediaBox [0 0 612 792] /Annots 4 0 R", {{4, "[]"}});
    const std::string listed = test_pdf::one_page("/MediaBox [0 0 612 792] /Annots [4 0 R]", {{4, "<< >>"}});
    test_pdf::File direct;
    direct.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The page sits inside the /Kids array and has no number, so an appended object can't replace
    // it. Even a plain turn is refused.
    direct.obj(2, "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 612 792] >>] /Count 1 >>");
    const std::string direct_page = direct.finish(direct.table("/Size 3 /Root 1 0 R"));
    const std::string fitting = "the print-ready PDF can't be fitted to the paper: ";
    struct Case {
        const std::string* file;
        Edit edit;
        std::string message;
    };
    const Case cases[] = {
        {&plain, Edit{std::nullopt, 1, 0}, fitting + "no such sheet"},
        {&annotated, Edit{half_fit(), 0, 0}, fitting + "flatten page annotations before using shrink-to-fit"},
        {&listed, Edit{half_fit(), 0, 0}, fitting + "flatten page annotations before using shrink-to-fit"},
        {&direct_page, Edit{std::nullopt, 0, 90}, fitting + "a page is not an object of its own"},
    };
    for (const Case& c : cases) {
        auto sheets = read(bytes(*c.file));
        ASSERT_TRUE(sheets) << sheets.error().message();
        auto out = sheets->write({c.edit}, std::nullopt);
        ASSERT_FALSE(out) << c.message;
        EXPECT_EQ(out.error().message(), c.message);
    }
    // Numbers run out: the second stream of a fit would need 2^32 - 1.
    auto sheets = read(bytes(plain));
    ASSERT_TRUE(sheets);
    // The first stream would take 4294967294, the last number that is given out, so it is the
    // second one that fails.
    sheets->next_number = 0xFFFF'FFFE;
    auto out = sheets->write({Edit{half_fit(), 0, 0}}, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), fitting + "too many objects");
    // Copies need new objects as well, and here the very first has no number left. The message
    // opens differently because no fitting was asked for.
    sheets->next_number = 0xFFFF'FFFF;
    out = sheets->write({}, Repeat{2, false});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "the copies can't be written: too many objects");
}

TEST(SheetsWrite, EncryptedFilesTurnButDoNotFit) {
    test_pdf::File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // The encryption dictionary only has to be present and readable. The test never decrypts
    // anything.
    f.obj(4, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    const std::string file =
        f.finish(f.table("/Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<0102> <0304>] /Info 1 0 R"));
    auto sheets = read(bytes(file));
    ASSERT_TRUE(sheets) << sheets.error().message();
    // A fit would add streams, which in an encrypted file would have to be encrypted like the
    // others. A turned page such as this one holds no strings or streams, so it can be written as
    // it is.
    auto fit = sheets->write({Edit{half_fit(), 0, 0}}, std::nullopt);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().message(), "the print-ready PDF can't be fitted to the paper: it is encrypted");
    auto turn = sheets->write({Edit{std::nullopt, 0, 90}}, std::nullopt);
    ASSERT_TRUE(turn && turn->has_value());
    // /Encrypt and /ID must be carried into the new trailer: readers start from the newest one and
    // need both to decrypt the older objects.
    EXPECT_NE(text_of(**turn).find("trailer\n<</Root 1 0 R/Info 1 0 R/ID [<0102> <0304>]/Encrypt 4 0 R/Prev "),
              std::string::npos);
    // Copies of an encrypted file are one job each.
    auto copies = sheets->write({}, Repeat{2, false});
    ASSERT_TRUE(copies);
    EXPECT_FALSE(copies->has_value());
}

// A document of `n` indirect pages (objects 3 ...) under root 2, with the
// resources given to the root and inherited.
std::string pages_file(int n, std::string_view root_extra = "/Resources << /Font << >> >>",
                       std::string_view page_extra = "") {
    test_pdf::File f;
    // The page labels and the open action are there so that the copies test can see them dropped
    // from the rewritten catalog.
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D >>] >> /OpenAction [3 0 R /Fit] >>");
    std::string kids;
    for (int i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    f.obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] {} >>", kids, n, root_extra));
    for (int i = 0; i < n; ++i) f.obj(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R {} >>", page_extra));
    // Objects 1 and 2 plus `n` pages, with the free entry 0, make /Size 3 + n. The first new
    // number in an update is therefore 3 + n.
    return f.finish(f.table(fmt::format("/Size {} /Root 1 0 R", 3 + n)));
}

std::vector<std::string> kids_of(const std::string& s) {
    std::smatch m;
    // Matches only the writer's compact spacing. The input's root is written "/Type /Pages /Kids"
    // with a space, so the old tree, which is still in the file, isn't picked up by mistake.
    static const std::regex kids(R"(/Type /Pages/Kids \[([0-9 R]*)\]/Count (\d+)>>)");
    if (!std::regex_search(s, m, kids)) return {};
    std::vector<std::string> out;
    const std::string list = m[1];
    static const std::regex ref(R"((\d+) 0 R)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), ref); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    // /Count has to agree with the number of kids listed, or readers would disagree on the number
    // of pages.
    EXPECT_EQ(std::to_string(out.size()), m[2].str());
    return out;
}

TEST(SheetsWrite, CollatedCopiesWithBlankPagesForTwoSidedOddCounts) {
    const std::string file = pages_file(3);
    struct Case {
        bool both_sides;
        std::size_t pages;
    };
    // Three pages printed on both sides leave the back of the third sheet side empty, so a blank
    // goes between the copies to start the next one on a front: 3 + 1 + 3 = 7. No blank follows
    // the last copy. One-sided printing gives 2 x 3 = 6.
    for (const Case& c : {Case{true, 7}, Case{false, 6}}) {
        const std::string s = written(file, {Edit{std::nullopt, 1, 90}}, Repeat{2, c.both_sides});
        ASSERT_FALSE(s.empty());
        expect_qpdf_clean(s, "copies");
        auto back = read(bytes(s));
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_EQ(back->pages.size(), c.pages);
        EXPECT_EQ(kids_of(s).size(), c.pages);
        // The tree 7, the shared resources 8, then the pages in order.
        const std::vector<std::uint32_t> rotations =
            c.both_sides ? std::vector<std::uint32_t>{0, 90, 0, 0, 0, 90, 0}
                         : std::vector<std::uint32_t>{0, 90, 0, 0, 90, 0};
        // The turn of the second page must show in both copies, at positions 1 and 5 with the
        // blank and 1 and 4 without. The blank itself isn't turned.
        for (std::size_t i = 0; i < c.pages; ++i) EXPECT_EQ(back->pages[i].rotate, rotations[i]) << i;
        // The input uses objects 1 to 5, so the new tree is 6 and the resources it shares out are
        // 7. Two copies of three pages give six page objects, each with its own reference.
        EXPECT_EQ(count_of(s, "/Resources 7 0 R"), 6u) << "resources written once, referenced by every page object";
        // The input spells it "<< >>" with a space, so only the copy made by the writer is
        // counted.
        EXPECT_EQ(count_of(s, "/Font <<>>"), 1u);
        // The blank has empty resources of its own, so the pages' resources are still referenced
        // just six times.
        if (c.both_sides) EXPECT_EQ(count_of(s, "/Type /Page/Parent 6 0 R/Resources <<>>/MediaBox [0 0 612 792]"), 1u);
        // The catalog points at the new tree, its labels and open action dropped.
        EXPECT_NE(s.find("1 0 obj\n<</Type /Catalog/Pages 6 0 R>>\nendobj\n"), std::string::npos) << s;
    }
}

TEST(SheetsWrite, CopiesThatCantShareOneDocumentAnswerNone) {
    const std::string annotated = pages_file(1, "", "/Annots [9 0 R]");
    test_pdf::File direct_root;
    direct_root.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    direct_root.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // The 70,000-byte string is part of the page dictionary, so it is repeated in each page object
    // and the output grows quickly with the number of copies.
    const std::string big = pages_file(1, "", fmt::format("/Big ({})", std::string(70'000, 'x')));
    struct Case {
        const char* what;
        std::string file;
        Repeat repeat;
        bool none;
    };
    // Blanks count towards the page limit: three pages and a blank give 4 x 25,000 - 1 = 99,999
    // pages, and one copy more gives 100,003. By size, 999 copies of 70,000 bytes are 69,930,000,
    // above 64 MiB (67,108,864), while 900 copies are about 63 million and pass.
    const Case cases[] = {
        {"annotations", annotated, Repeat{2, false}, true},
        {"100,000 pages", pages_file(1), Repeat{100'000, false}, false},
        {"100,001 pages", pages_file(1), Repeat{100'001, false}, true},
        {"two-sided: 3 x 33,334 - 1 pages", pages_file(3), Repeat{25'000, true}, false},
        {"two-sided past the limit", pages_file(3), Repeat{25'001, true}, true},
        {"64 MiB of page objects", big, Repeat{999, false}, true},
        {"under the size guard", big, Repeat{900, false}, false},
    };
    for (const Case& c : cases) {
        auto sheets = read(bytes(c.file));
        ASSERT_TRUE(sheets) << c.what << ": " << sheets.error().message();
        auto out = sheets->write({}, c.repeat);
        // Going past a limit is not an error. The call succeeds with an empty optional.
        ASSERT_TRUE(out) << c.what << ": " << out.error().message();
        EXPECT_EQ(!out->has_value(), c.none) << c.what;
    }
}

TEST(SheetsWrite, ADirectRootGivesNoCopies) {
    test_pdf::File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    std::string file = f.finish(f.table("/Size 4 /Root 1 0 R"));
    auto sheets = read(bytes(file));
    ASSERT_TRUE(sheets);
    // The trailer is a list of pairs, so the old entry is erased before the new one is added;
    // otherwise two Root keys would stand side by side. The change is made on the parsed sheets,
    // after a normal read. A catalog without a number can't be replaced by an appended object, so
    // no copies are written.
    std::erase_if(sheets->trailer, [](const auto& e) { return e.first == "Root"; });
    sheets->trailer.emplace_back("Root", Obj{Dict{}});
    auto out = sheets->write({}, Repeat{3, false});
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->has_value());
}

TEST(SheetsWrite, CrossReferenceStreamSection) {
    test_pdf::File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    f.stream(4, "", "0 0 m S");
    const std::uint64_t at = f.text.size();
    // The cross-reference stream lists itself too: the last row gives object 5 at `at`, the offset
    // taken just before it is written.
    f.xref_stream(5, "/Size 6 /Root 1 0 R", f.rows(4) + test_pdf::row(1, at, 0));
    const std::string file = f.finish(at);
    const std::string s = written(file, {Edit{half_fit(), 0, 90}});
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(s.substr(0, file.size()), file);
    std::smatch m;
    // The fit takes 6 and 7, so the section itself becomes object 8. Each changed object gets a
    // pair of its own in /Index, even where the numbers run on. /Prev holds the offset of the old
    // stream.
    ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(\n8 0 obj\n<</Root 1 0 R/Prev (\d+)/Type /XRef/Size 9/W \[1 (\d) 2\]/Index \[3 1 6 1 7 1 8 1\]/Length (\d+)>>\nstream\n)")))
        << s.substr(file.size());
    EXPECT_EQ(m[1].str(), std::to_string(at));
    const std::uint64_t x = s.rfind("8 0 obj\n");
    // The middle field is as wide as the section's own offset needs, since that is the largest
    // offset listed: two bytes reach 65,535.
    EXPECT_EQ(m[2].str(), x < 65536 ? "2" : "3");
    // Four rows of 1 + width + 2 bytes each, so 20 bytes when the offsets take two.
    EXPECT_EQ(m[3].str(), std::to_string(4 * (3 + (x < 65536 ? 2 : 3))));
    EXPECT_TRUE(s.ends_with(fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", x)));
    expect_qpdf_clean(s, "stream section");
    auto back = read(bytes(s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->pages[0].rotate, 90u);
    // The file must still end in a stream section, so an update keeps the kind of cross-reference
    // it found.
    EXPECT_TRUE(back->newest_is_stream);
}

TEST(SheetsWrite, OffsetWidthCoversTheStreamsOwnOffset) {
    // A file of more than 64 KiB needs three offset bytes.
    test_pdf::File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // The filler alone pushes everything appended beyond 65,535. The turned page 3 and the new
    // section 6 are then listed with three-byte offsets.
    f.obj(4, fmt::format("({})", std::string(70'000, 'x')));
    const std::uint64_t at = f.text.size();
    f.xref_stream(5, "/Size 6 /Root 1 0 R", f.rows(4) + test_pdf::row(1, at, 0));
    const std::string s = written(f.finish(at), {Edit{std::nullopt, 0, 90}});
    EXPECT_NE(s.find("/W [1 3 2]/Index [3 1 6 1]"), std::string::npos);
    expect_qpdf_clean(s, "wide offsets");
}

}  // namespace
}  // namespace write_tests
}  // namespace trelk_print::sheets
