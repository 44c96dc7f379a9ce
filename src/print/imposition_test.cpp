/*
 * Imposes small PDFs built in memory, reads the resulting bytes back as a document and checks what
 * a sheet holds: its placement line, its form names, its strokes and the entries of its file. Most
 * tests follow one path: pages_pdf or a PdfBuilder gives the source text, letter gives settings
 * that a test then changes, impose gives bytes or an error, and read_back gathers trailer,
 * catalog, sheets and contents into an Output. Where qpdf is installed it serves as a second
 * reader of the written file. Error texts and many content lines are compared in full, so a change
 * of wording or number format in the imposition code shows up here.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cos/full_save.h"
#include "crypt/create.h"
#include "model/document_source.h"
#include "print/imposition.h"
#include "print/imposition_test_util.h"
#include "print/sheets.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_print::imposition_tests {
namespace {

using namespace dovel_print::imposition;
using namespace dovel_print::imposition_test;
using dovel_cos::object::Array;
using namespace dovel_print::settings;

// The print-ready file read back: its trailer, catalog and sheets.
struct Output {
    // Kept beside the dictionaries because their values can be references: a test follows one with
    // dict_at and this document.
    Document doc = Document::new_empty();
    Dict catalog;
    Dict tree;
    std::vector<Dict> sheets;
    std::vector<std::string> contents;

    // Neither step checks for null or follows a reference, so k must be below sheets.size() and
    // the sheet must hold both dictionaries directly.
    const Dict& xobjects(std::size_t k) const { return *sheets[k].get("Resources")->as_dict()->get("XObject")->as_dict(); }
};

// Walks trailer, catalog and page tree, one level deep: a kid of the root is taken as a sheet, so
// a nested tree would be misread.
Output read_back(const std::vector<std::uint8_t>& bytes) {
    Output o;
    o.doc = open_bytes(bytes);
    o.catalog = dict_at(o.doc, *o.doc.trailer.get("Root"));
    o.tree = dict_at(o.doc, *o.catalog.get("Pages"));
    // A tree without /Kids leaves the lists empty, which a test's check on the sheet count then
    // reports.
    if (const Object* kids = o.tree.get("Kids"))
        for (const Object& kid : *kids->as_array()) {
            // The two lists grow together, so contents[k] is the text of sheets[k]. A sheet's
            // /Contents is read as one stream, not as an array of them.
            o.sheets.push_back(dict_at(o.doc, kid));
            o.contents.push_back(stream_text(o.doc, *o.sheets.back().get("Contents")));
        }
    return o;
}

// Imposes and reads back in one step, for tests that expect success.
Output imposed(const std::string& pdf, const Settings& s) {
    auto r = impose(open_text(pdf), s);
    if (!r) {
        // ADD_FAILURE and not ASSERT_TRUE, since gtest's fatal assertions return without a value
        // and can't stand in a function that returns one. The caller goes on with an Output that
        // has no sheets, so it should check the count before it indexes.
        ADD_FAILURE() << r.error().message();
        return {};
    }
    return read_back(*r);
}

// `count` US Letter pages, each with the given extra entries.
std::string pages_pdf(std::size_t count, const std::string& extra = "", const std::string& catalog_extra = "") {
    // Object numbers are fixed so that the extra entries can name them: 3 is the content all pages
    // share, 4 the information dictionary, 5 the optional-content properties, 6 their group, 7 a
    // form usable as an appearance. Pages start at 10, so three pages are objects 10, 11 and 12; a
    // new fixed object must stay below 10.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    for (std::size_t k = 0; k < count; ++k) kids += fmt::format("{} 0 R ", 10 + k);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
    b.stream(3, "", "0 0 m 100 100 l S");
    b.object(4, "<< /Title (source) >>");
    b.object(5, "<< /OCGs [6 0 R] /D << /Order [6 0 R] >> >>");
    b.object(6, "<< /Type /OCG /Name (L) >>");
    b.stream(7, "/Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    for (std::size_t k = 0; k < count; ++k)
        b.object(10 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R " + extra + " >>");
    b.trailer("/Info 4 0 R");
    return b.build();
}

// Page indexes count from zero: first(3) gives {0, 1, 2}.
std::vector<std::size_t> first(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = k;
    return v;
}

// Without qpdf this checks nothing and the test goes on. The ASSERT inside ends only this helper,
// not the test that called it.
void expect_qpdf_clean(const std::vector<std::uint8_t>& bytes) {
    if (!dovel_testing::have_tool("qpdf")) return;
    dovel_testing::TempDir dir;
    const auto path = dir / "out.pdf";
    ASSERT_TRUE(dovel_testing::write_file(path, bytes.data(), bytes.size()));
    auto r = dovel_testing::run_tool({"qpdf", "--check", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Looks for warnings in the printed text as well, so a file that qpdf can read only with
    // complaints is reported with its output.
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

TEST(Numbers, StrokeAndGeometryForms) {
    // Strokes are rounded to four decimals, then lose trailing zeros: 1.23456 gives 1.2346 and
    // 100.10 gives 100.1. A negative value that rounds to zero must lose its sign, so -0.00004
    // gives 0, while -0.00006 rounds away from zero to -0.0001. Large values must not turn to
    // exponent form, which PDF numbers don't have.
    const std::pair<double, const char*> strokes[] = {
        {18, "18"},       {282.5, "282.5"}, {382.25, "382.25"}, {-0.00001, "0"},  {-0.00004, "0"},
        {1.23456, "1.2346"}, {-1.5, "-1.5"}, {0, "0"},           {100.10, "100.1"}, {-0.00006, "-0.0001"},
        {1e6, "1000000"},
    };
    for (const auto& [v, text] : strokes) EXPECT_EQ(n(v), text) << v;
    // NaN and infinity have no PDF spelling, so they come out as 0.
    const std::pair<double, const char*> geometry[] = {
        {1, "1"}, {0, "0"}, {-1, "-1"}, {0.5, "0.5"}, {612, "612"}, {NAN, "0"}, {INFINITY, "0"}, {2.25, "2.25"},
    };
    for (const auto& [v, text] : geometry) EXPECT_EQ(geometry_number(v), text) << v;
    EXPECT_EQ(kPrintCopySeed, 0x5052494e54545245ULL);
}

TEST(Impose, FileStructure) {
    Settings s = letter({0, 1}, SizeMode::Actual);
    const std::string pdf = pages_pdf(2);
    auto bytes = impose(open_text(pdf), s);
    ASSERT_TRUE(bytes) << bytes.error().message();
    expect_qpdf_clean(*bytes);
    Output o = read_back(*bytes);
    // The source's trailer does name an information dictionary, object 4, so this shows that it
    // was dropped.
    EXPECT_FALSE(o.doc.trailer.contains("Info"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.catalog) keys.push_back(k.str());
    // Comparing whole lists fixes the order of the keys and rules out any further catalog entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Pages"}));
    EXPECT_EQ(o.tree.int_("Count"), 2);
    ASSERT_EQ(o.sheets.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const Dict& page = o.sheets[k];
        EXPECT_TRUE(page.get("Type")->is_name("Page"));
        const Array& box = *page.get("MediaBox")->as_array();
        ASSERT_EQ(box.size(), 4u);
        EXPECT_EQ(*box[2].as_f64(), 612);
        EXPECT_EQ(*box[3].as_f64(), 792);
        const Dict& res = *page.get("Resources")->as_dict();
        EXPECT_EQ(res.size(), 1u);
        EXPECT_EQ(o.xobjects(k).size(), 1u);
        // The first matrix places the page on the sheet, the rectangle clips to the page's box,
        // and the second matrix takes page coordinates into that box. Both are the identity here,
        // because an upright Letter page at actual size fills Letter paper exactly.
        EXPECT_EQ(o.contents[k], "q 1 0 0 1 0 0 cm 0 0 612 792 re W n 1 0 0 1 0 0 cm /P0 Do Q\n");
        EXPECT_EQ(dict_at(o.doc, *page.get("Contents")).name("Filter"), "FlateDecode");
    }
    // Only what the sheets reach is written: the two forms, one shared
    // content stream, the sheets and their contents, the tree and catalog.
    std::size_t pages = 0, forms = 0;
    for (std::uint32_t num : o.doc.object_numbers()) {
        const Dict d = dict_at(o.doc, ObjRef{num, 0});
        if (d.name("Type") == "Page") ++pages;
        if (d.name("Subtype") == "Form") ++forms;
        // Leaving /Info out of the trailer wouldn't prove the dictionary is gone, so every object
        // in the file is searched for the source's title.
        EXPECT_FALSE(d.contains("Title")) << "information written";
    }
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(forms, 2u);
    // The same input gives the same bytes.
    EXPECT_EQ(*impose(open_text(pdf), s), *bytes);
}

// The document's one page imposed on one sheet: a file qpdf finds clean,
// its page tree holding the sheet, and no encryption.
void expect_one_plain_sheet(const Document& doc) {
    auto bytes = impose(doc, letter({0}, SizeMode::Actual));
    ASSERT_TRUE(bytes) << bytes.error().message();
    expect_qpdf_clean(*bytes);
    Output o = read_back(*bytes);
    EXPECT_EQ(o.tree.int_("Count"), 1);
    EXPECT_EQ(o.sheets.size(), 1u);
    EXPECT_FALSE(o.doc.trailer.contains("Encrypt"));
}

// An /Encrypt entry naming the number the print-ready file's first new
// object takes (a damaged encrypted file can leave one, naming an object the
// file doesn't list): dropping the encryption never frees what the sheets
// need, and the file keeps its page tree.
TEST(Impose, AnEncryptEntryNamingTheNextNumberKeepsThePageTree) {
    Document doc = open_text(pages_pdf(1));
    Document probe = doc.clone();
    // Adding to the clone reveals the next free number while doc itself keeps that number free,
    // which is the state the test needs.
    const std::uint32_t next = probe.add(dovel_cos::object::Object::null());
    doc.trailer.set("Encrypt", dovel_cos::object::Object::reference(next, 0));
    expect_one_plain_sheet(doc);
}

// A damaged encrypted file: its trailer's /Root names no object, so the
// file is rebuilt from its object headers after its encryption was read, and
// the rebuilt trailer has no /Encrypt. The document still decrypts with its
// handler; the print-ready file it gives must not be written with it (its
// streams, the page tree's object stream among them, came out encrypted in
// a file without /Encrypt: qpdf and poppler found no page tree).
TEST(Impose, ADamagedEncryptedFileWhoseTrailerLostItsEncryptPrintsPlain) {
    Document plain = open_text(pages_pdf(1));
    const std::array<std::uint8_t, dovel_crypt::kSeedSize> seed{};
    auto encryption = dovel_crypt::NewEncryption::make(seed, "", "owner", -4,
                                                       dovel_crypt::EncryptionMethod::Rc4_128, true);
    ASSERT_TRUE(encryption);
    plain.set_encryption(*encryption);
    // The document is moved into the writer; from here on the test works only with the written
    // bytes.
    auto written = dovel_cos::writer::write_full(std::move(plain), dovel_cos::writer::WriteOptions{});
    ASSERT_TRUE(written);
    std::string text(written->begin(), written->end());
    // Searches from the end, to change the last /Root in the file.
    const auto root = text.rfind("/Root ");
    ASSERT_NE(root, std::string::npos);
    const auto number = root + 6;
    const auto end = text.find(' ', number);
    // As many nines as there were digits, so "/Root 12 0 R" becomes "/Root 99 0 R" and no byte
    // after it moves: the reference is the only damage.
    text.replace(number, end - number, std::string(end - number, '9'));  // an object the file lacks
    Document damaged = open_text(text);
    // These two checks guard the setup. If the reader kept /Encrypt, or found no page, the final
    // check would be testing some other case.
    ASSERT_FALSE(damaged.trailer.contains("Encrypt")) << "the shape: the rebuilt trailer names no /Encrypt";
    ASSERT_EQ(dovel_model::pages(damaged).size(), 1u);
    expect_one_plain_sheet(damaged);
}

TEST(Impose, PlacementLines) {
    struct Row {
        std::string extra;
        std::string inverse;
    };
    // The second matrix for each kind of page. With /Rotate 90 a point (x, y) goes to (y, 612 -
    // x): the lower left corner (0, 0) lands at (0, 612), the upper left of a box 792 wide and 612
    // high. /UserUnit 2 doubles both axes, and a crop box is shifted so that its corner (10, 20)
    // becomes the origin.
    const Row rows[] = {
        {"", "1 0 0 1 0 0"},
        {"/Rotate 90", "0 -1 1 0 0 612"},
        {"/UserUnit 2", "2 0 0 2 0 0"},
        {"/CropBox [10 20 300 400]", "1 0 0 1 -10 -20"},
    };
    for (const Row& row : rows) {
        Settings s = letter({0}, SizeMode::Actual);
        Output o = imposed(pages_pdf(1, row.extra), s);
        ASSERT_EQ(o.contents.size(), 1u);
        const std::string& line = o.contents[0];
        // Only the end of the line is compared; the placement matrix and the clip rectangle before
        // it vary with the page's size and are left out.
        const std::string tail = fmt::format(" re W n {} cm /P0 Do Q\n", row.inverse);
        EXPECT_TRUE(line.ends_with(tail)) << row.extra << ": " << line;
    }
}

TEST(Impose, SheetsShareForms) {
    {
        // Two different pages on one sheet need two names and two form objects.
        Settings s = letter({0, 1});
        s.layout = Layout::multiple(2);
        Output o = imposed(pages_pdf(2), s);
        ASSERT_EQ(o.sheets.size(), 1u);
        std::vector<std::string> names;
        for (const auto& [k, v] : o.xobjects(0)) names.push_back(k.str());
        EXPECT_EQ(names, (std::vector<std::string>{"P0", "P1"}));
        EXPECT_NE(o.xobjects(0).get("P0")->as_ref(), o.xobjects(0).get("P1")->as_ref());
    }
    {
        // A page placed twice on one sheet: two names, one form.
        Settings s = letter({0, 0});
        s.layout = Layout::multiple(2);
        Output o = imposed(pages_pdf(1), s);
        EXPECT_EQ(o.xobjects(0).get("P0")->as_ref(), o.xobjects(0).get("P1")->as_ref());
    }
    {
        Settings s = letter({0});
        // A poster spreads one page over several sheets. Each sheet names the page P0, and the set
        // of object numbers shows that they all point at a single form, so the page's content
        // isn't repeated per sheet.
        s.layout = Layout{Layout::Poster{true, 300, 0}};
        Output o = imposed(pages_pdf(1), s);
        ASSERT_GT(o.sheets.size(), 4u);
        std::set<std::uint32_t> forms;
        for (std::size_t k = 0; k < o.sheets.size(); ++k) forms.insert(o.xobjects(k).get("P0")->as_ref()->num);
        EXPECT_EQ(forms.size(), 1u);
        EXPECT_NE(o.contents[0].find("q 0 G 0.5 w\n"), std::string::npos);
    }
}

TEST(Impose, EmptySidesAndStrokes) {
    // Three pages as a booklet: the fourth place is empty.
    Settings s = letter({0, 1, 2});
    s.layout = Layout{Layout::Booklet{BookletSides::Both, false, 0}};
    Output o = imposed(pages_pdf(3), s);
    ASSERT_EQ(o.sheets.size(), 2u);
    std::size_t placements = 0;
    for (std::size_t k = 0; k < 2; ++k) placements += o.xobjects(k).size();
    EXPECT_EQ(placements, 3u);
    bool empty_side = false;
    // Three placements over two sides with one side holding a single page means the other holds
    // two.
    for (std::size_t k = 0; k < 2; ++k) empty_side = empty_side || o.xobjects(k).size() == 1;
    EXPECT_TRUE(empty_side);

    // Borders and marks through the four-decimal form.
    auto plan = sheets::layout({{612, 792}, {612, 792}, {612, 792}, {612, 792}}, [] {
        Settings t = letter({0, 1, 2, 3});
        t.layout = Layout::multiple(4);
        std::get<Layout::Multiple>(t.layout.value).border = true;
        std::get<Layout::Multiple>(t.layout.value).order = Order::CutStack;
        return t;
    }());
    ASSERT_TRUE(plan);
    // Must stay equal to the settings in the lambda above, or the expected strokes would come from
    // another plan.
    Settings t = letter({0, 1, 2, 3});
    t.layout = Layout::multiple(4);
    std::get<Layout::Multiple>(t.layout.value).border = true;
    std::get<Layout::Multiple>(t.layout.value).order = Order::CutStack;
    Output bordered = imposed(pages_pdf(4), t);
    std::string expected = "q 0 G 0.5 w\n";
    // A border is kept as two corners but the re operator takes a width and a height: corners (18,
    // 18) and (300.5, 400.25) give "18 18 282.5 382.25 re S". Borders come first, then marks, all
    // within one q and Q.
    for (const auto& b : (*plan)[0].borders)
        expected += fmt::format("{} {} {} {} re S\n", n(b.x0), n(b.y0), n(b.x1 - b.x0), n(b.y1 - b.y0));
    for (const auto& m : (*plan)[0].marks) expected += fmt::format("{} {} m {} {} l S\n", n(m.x0), n(m.y0), n(m.x1), n(m.y1));
    expected += "Q\n";
    ASSERT_FALSE(bordered.contents.empty());
    // The strokes must end the content, after the page placements, so that they are painted on top
    // of the pages.
    EXPECT_TRUE(bordered.contents[0].ends_with(expected)) << bordered.contents[0];
}

TEST(Impose, CatalogCarriesOptionalContentProperties) {
    {
        // An indirect entry stays indirect. Its object number may differ from the source's 5, so
        // the test follows the reference instead of comparing numbers.
        Output o = imposed(pages_pdf(1, "", "/OCProperties 5 0 R"), letter({0}));
        const Object* oc = o.catalog.get("OCProperties");
        ASSERT_TRUE(oc && oc->as_ref());
        EXPECT_TRUE(dict_at(o.doc, *oc).contains("OCGs"));
    }
    {
        Output o = imposed(pages_pdf(1, "", "/OCProperties << /OCGs [6 0 R] /D << >> >>"), letter({0}));
        const Object* oc = o.catalog.get("OCProperties");
        // A dictionary written directly in the source catalog stays direct.
        ASSERT_TRUE(oc && oc->as_dict());
    }
    {
        // A stream there is carried as it is, and the file stays sound.
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties 4 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        // This page has no /Contents at all, and it must still be imposed.
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        b.stream(4, "", "x");
        auto bytes = impose(open_text(b.build()), letter({0}));
        ASSERT_TRUE(bytes);
        expect_qpdf_clean(*bytes);
    }
}

TEST(Impose, ErrorsAreReturnedAndNothingIsWritten) {
    Settings bad = letter({0});
    bad.paper_width = 10;
    auto r = impose(open_text(pages_pdf(1)), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid paper size");

    // The annotation has the Print flag (/F 4) and an appearance, so it would be drawn. Its /OC is
    // a dictionary written in place, and that gives an error, not an annotation printed without
    // its group.
    auto oc = impose(open_text(pages_pdf(1, "/Annots [<< /Subtype /Widget /F 4 /Rect [0 0 1 1] /AP << /N 7 0 R >> "
                                            "/OC << /Type /OCG >> >>]")),
                     letter({0}));
    ASSERT_FALSE(oc);
    EXPECT_EQ(oc.error().message(), "an annotation's optional-content group must be indirect");
}

TEST(Impose, EncryptedSourceGivesAPlainFile) {
    // Here qpdf makes the encrypted input, so without it there is nothing to test; elsewhere its
    // absence only drops a check.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    dovel_testing::TempDir dir;
    const std::string pdf = pages_pdf(2);
    ASSERT_TRUE(dovel_testing::write_file(dir / "in.pdf", pdf.data(), pdf.size()));
    auto enc = dovel_testing::run_tool({"qpdf", "--encrypt", "user", "owner", "256", "--", (dir / "in.pdf").string(),
                                        (dir / "enc.pdf").string()});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    auto bytes = dovel_testing::read_file(dir / "enc.pdf");
    auto doc = Document::open_with_password(std::make_shared<const std::vector<std::uint8_t>>(*bytes), "user");
    ASSERT_TRUE(doc) << doc.error().message();
    auto out = impose(*doc, letter({0, 1}));
    ASSERT_TRUE(out) << out.error().message();
    expect_qpdf_clean(*out);
    ASSERT_TRUE(dovel_testing::write_file(dir / "out.pdf", out->data(), out->size()));
    auto shown = dovel_testing::run_tool({"qpdf", "--show-encryption", (dir / "out.pdf").string()});
    EXPECT_NE(shown.out.find("File is not encrypted"), std::string::npos) << shown.out;
    Output o = read_back(*out);
    EXPECT_FALSE(o.doc.trailer.contains("Info"));
    EXPECT_FALSE(o.doc.trailer.contains("Encrypt"));
    EXPECT_EQ(o.contents.size(), 2u);
    // The page's own operators, readable between q and Q, show that the stream was decrypted with
    // the source's key before it was written.
    EXPECT_EQ(stream_text(o.doc, *o.xobjects(0).get("P0")), "q\n0 0 m 100 100 l S \nQ\n");
}

// A content bomb: many pages sharing one stream that inflates to `size`
// bytes, against an imposition-wide allowance lowered for the test.
TEST(Impose, ContentAllowanceIsSharedByAllForms) {
    // One mebibyte of spaces: valid content that draws nothing, so size alone decides the outcome.
    const std::string raw(1 << 20, ' ');
    uLongf size = compressBound(raw.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    // compressBound gives only an upper limit; compress2 put the real length in size, and the rest
    // of the buffer must not get into the stream.
    z.resize(size);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int k = 0; k < 40; ++k) {
        kids += fmt::format("{} 0 R ", 10 + k);
        b.object(10 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>");
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count 40 >>", kids));
    b.stream(3, "/Filter /FlateDecode", z);
    const Document doc = open_text(b.build());
    Settings s = letter(first(40));
    s.layout = Layout::multiple(16);
    // Every page is charged for the shared stream again. Ten pages of 1 MiB use up the 10 MiB
    // exactly, so the eleventh is refused; the message counts pages from one.
    auto refused = impose_within(doc, s, 10u << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "page 11 has more content than can be printed");
    // Forty pages need exactly 40 MiB, so a total equal to the allowance still fits.
    auto fits = impose_within(doc, s, 40u << 20);
    ASSERT_TRUE(fits) << fits.error().message();
    // An allowance that suffices leaves no trace in the output: the bytes match those of the plain
    // impose call.
    EXPECT_EQ(*fits, *impose(doc, s));
    // Forty pages at 16 to a sheet fill two sheets and put 8 on a third.
    EXPECT_EQ(read_back(*fits).sheets.size(), 3u);
}

// Hostile files: bounded work, the refusal messages or quiet skips.
TEST(Impose, HostileFiles) {
    struct Row {
        const char* label;
        std::string page_extra;
        std::string objects;  // extra object bodies as "N|body" lines
        std::string error;    // "" for a file written
    };
    // Of these only the /OC loop is refused; the other rows must still give one sheet. Objects 70
    // and 71 point at each other, or 70 at itself, so a reader that follows references without a
    // limit would never return.
    const Row rows[] = {
        {"an /AP loop", "/Annots [<< /Subtype /Widget /F 4 /Rect [0 0 9 9] /AP 70 0 R >>]", "70|71 0 R\n71|70 0 R", ""},
        {"an /N loop", "/Annots [<< /Subtype /Widget /F 4 /Rect [0 0 9 9] /AP << /N 70 0 R >> >>]", "70|71 0 R\n71|70 0 R",
         ""},
        {"an /OC loop", "/Annots [<< /Subtype /Widget /F 4 /Rect [0 0 9 9] /AP << /N 7 0 R >> /OC 70 0 R >>]",
         "70|71 0 R\n71|70 0 R", "an optional-content resource has a cyclic reference or more than 64 references"},
        {"a /Rect loop", "/Annots [<< /Subtype /Widget /F 4 /Rect 70 0 R /AP << /N 7 0 R >> >>]", "70|70 0 R", ""},
        {"/F of 1e300 written out", "/Annots [<< /Subtype /Widget /F 1" + std::string(300, '0') + " /Rect [0 0 9 9] /AP << /N 7 0 R >> >>]", "", ""},
        {"/UserUnit 75000", "/UserUnit 75000", "", ""},
        {"/UserUnit past its bound", "/UserUnit 1e9", "", ""},
        {"an /Annots loop", "/Annots 70 0 R", "70|70 0 R", ""},
    };
    for (const Row& row : rows) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + row.page_extra + " >>");
        b.stream(4, "", "0 0 m 1 1 l S");
        b.stream(7, "/Subtype /Form /BBox [0 0 9 9]", "0 0 9 9 re f");
        std::string objects = row.objects;
        // Splits "70|71 0 R\n71|70 0 R" into object 70 with body "71 0 R" and object 71 with body
        // "70 0 R". The last line has no newline, so min turns npos into the string's end and the
        // next step ends the loop. An empty string adds no object.
        for (std::size_t at = 0; at < objects.size();) {
            const std::size_t end = std::min(objects.find('\n', at), objects.size());
            const std::string line = objects.substr(at, end - at);
            const std::size_t bar = line.find('|');
            b.object(static_cast<std::uint32_t>(std::stoul(line.substr(0, bar))), line.substr(bar + 1));
            at = end + 1;
        }
        auto r = impose(open_text(b.build()), letter({0}));
        if (!row.error.empty()) {
            ASSERT_FALSE(r) << row.label;
            EXPECT_EQ(r.error().message(), row.error) << row.label;
            // A refusal leaves no file to check, so go on to the next row.
            continue;
        }
        ASSERT_TRUE(r) << row.label << ": " << r.error().message();
        expect_qpdf_clean(*r);
        EXPECT_EQ(read_back(*r).sheets.size(), 1u) << row.label;
    }
}

// A page of a million annotations: each is looked at once, the ones that
// print are drawn, and the form's names stay distinct.
TEST(Impose, MillionAnnotations) {
    std::string annots;
    annots.reserve(8'000'000);
    // Every fiftieth entry is the widget, object 6, which makes 1,000,000 / 50 = 20,000 of them;
    // the rest are the square, object 5. Both have the Print flag and the same appearance, so only
    // their subtype tells them apart.
    for (int k = 0; k < 1'000'000; ++k) annots += k % 50 == 0 ? "6 0 R " : "5 0 R ";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>");
    b.object(5, "<< /Subtype /Square /F 4 /Rect [0 0 9 9] /AP << /N 7 0 R >> >>");
    b.object(6, "<< /Subtype /Widget /F 4 /Rect [0 0 9 9] /AP << /N 7 0 R >> >>");
    b.stream(7, "/Subtype /Form /BBox [0 0 9 9]", "0 0 9 9 re f");
    b.object(8, "[" + annots + "]");
    auto r = impose(open_text(b.build()), letter({0}));
    ASSERT_TRUE(r) << r.error().message();
    Output o = read_back(*r);
    const Dict form = dict_at(o.doc, *o.xobjects(0).get("P0"));
    const Dict& x = *dict_at(o.doc, *form.get("Resources")).get("XObject")->as_dict();
    // One name for each widget and none for the squares, though all the widgets share one
    // appearance stream.
    EXPECT_EQ(x.size(), 20'000u);
    // Names are numbered from 0 by annotations drawn, not by place in /Annots: the last widget is
    // entry 999,950 but gets the number 19999.
    EXPECT_TRUE(x.contains("DVPrA19999"));
}

}  // namespace
}  // namespace dovel_print::imposition_tests
