// Conversion embeds the programs of the fonts a page uses without them:
// standard faces from the URW files, other fonts from the installed face of
// their name; fonts without a face, or whose encoding the face can't serve,
// stay as they are. Results are saved and read by qpdf and pdffonts.
#include "preflight/font_embed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cos/full_save.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/tables/tables.h"
#include "preflight/convert.h"
#include "preflight/test_docs.h"
#include "preflight/verify.h"
#include "testing/corpus.h"

namespace dovel_preflight::font_embed_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Dict;

// A page showing `text` in the font object 5 (with objects 6 and up as
// given).
std::string font_doc(const std::string& font, const std::string& text,
                     const std::vector<std::pair<std::uint32_t, std::string>>& more = {}) {
    // The font sits at object 5 and the content stream at object 4; the tests below read the
    // converted font back by the number 5, so the two have to stay in step.
    auto pdf = page_doc("/Resources << /Font << /F1 5 0 R >> >>");
    pdf.trailer("/ID [<0102> <0304>]");
    // The text goes in verbatim as the operand of Tj, so a caller passes it with its PDF
    // delimiters, as in "(Aa)".
    pdf.stream(4, "", "BT /F1 24 Tf 10 700 Td " + text + " Tj ET");
    pdf.object(5, font);
    for (const auto& [n, body] : more) pdf.object(n, body);
    return pdf.build();
}

// One row of the embedding table. An empty program means the font must stay as it was: the loop
// then expects the issue that it isn't embedded and goes on to the next row before it reads
// widths, so a row of that kind has no use for them.
struct Case {
    std::string name;
    std::string doc;
    // The program key the descriptor gets, or "" when the font stays.
    std::string program;
    // Checked for fonts that stay as well, where it is the subtype the document started with. A
    // TrueType font that gets a FontFile3 program is expected to turn into Type1.
    std::string subtype;  // after conversion
    // (code, width) pairs the font's /Widths give after conversion.
    std::vector<std::pair<int, std::int64_t>> widths;
    // The test answers this by looking for kDejaVu alone, so a row that relies on another
    // installed face needs a check of its own.
    bool needs_installed = false;  // the case uses an installed face
    // A face file name the case needs not installed (an installed face of
    // the font's name comes first).
    std::string needs_absent;
};

// Whether a font file whose name starts with `stem` is installed.
bool installed_file(const std::string& stem) {
    // Compares the start of the file name with case counted, so "LiberationSans" also finds
    // LiberationSans-Bold.ttf. That suits a row about the bold face, which has to be skipped
    // whichever file of the family is there.
    for (const auto& folder : font_embed::installed_folders()) {
        // The error code keeps the walk from throwing. A folder that doesn't exist or can't be
        // opened sets it at construction and the loop isn't entered; a failure while stepping ends
        // this folder's walk, and the search goes on with the next folder.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with(stem)) return true;
    }
    // Reached too when folders couldn't be read, so false means that no such file was seen.
    return false;
}

// Stands for "an installed TrueType face" in these tests. The composite test also relies on its
// advances, 684 for A and 613 for a, so another face here needs other numbers there.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The index picks the face in the width tables; the rows use 0 for Helvetica, 4 for Courier, 12
// for ZapfDingbats and 13 for Symbol. A glyph the table lacks gives 0, so a mistyped name shows up
// as a width mismatch and not as a crash.
std::int64_t standard_width(std::size_t table_face, std::string_view glyph) {
    return dovel_fonts::tables::face_width(table_face, glyph).value_or(0);
}

// Rows that embed pin down where the widths come from. Times-Bold writes 700 and 650, which differ
// from the standard 722 and 667, so a font whose widths were recomputed would fail. Helvetica
// writes none, so its 65 and 97 must get the standard widths of A and a.
std::vector<Case> cases() {
    // In the no-break space row the C++ compiler turns \240 and \255 into the raw bytes 160 and
    // 173 before the PDF is built. In the Courier rows that use StandardEncoding or name no
    // encoding, code 39 tells the encodings apart: it is quoteright there, while WinAnsi would
    // make it quotesingle.
    return {
        {"HelveticaWithoutWidths", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "(Aa)"),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}, {97, standard_width(0, "a")}}},
        // The encoding tables name WinAnsi's 160 and 173 "nbspace" and
        // "sfthyphen", which the URW programs lack: the widths of the
        // characters' glyphs, as a viewer drew them.
        {"NoBreakSpaceAndSoftHyphen",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "(A\240\255)"),
         "FontFile3", "Type1", {{160, standard_width(0, "space")}, {173, standard_width(0, "hyphen")}}},
        {"TimesBoldWidthsKept",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /FirstChar 65 /LastChar 66 /Widths [700 650] "
                  "/Encoding /WinAnsiEncoding >>",
                  "(AB)"),
         "FontFile3", "Type1", {{65, 700}, {66, 650}}},
        {"DingbatsBuiltInEncoding", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>", "(l)"),
         "FontFile3", "Type1", {{108, standard_width(12, "a71")}}},
        {"DifferencesNameTheGlyphs",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [65 /Eacute] >> >>",
                  "(A)"),
         "FontFile3", "Type1", {{65, standard_width(4, "Eacute")}}},
        {"ArialTrueTypeBecomesType1",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
                  "(Aa)",
                  {{6, "<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}}},
        {"CharSetOfAnotherProgramGoes",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>", "(A)",
                  {{6, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /CharSet (/A) >>"}}),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}}},
        // StandardEncoding names the glyphs in either kind.
        {"TrueTypeOfStandardEncodingBecomesType1",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /Courier /Encoding /StandardEncoding /FontDescriptor 6 0 R >>",
                  "(A')",
                  {{6, "<< /Type /FontDescriptor /FontName /Courier /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "FontFile3", "Type1", {{65, standard_width(4, "A")}, {39, standard_width(4, "quoteright")}}},
        {"TrueTypeWithoutEncodingBecomesType1",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /Courier >>", "(A')"), "FontFile3", "Type1",
         {{65, standard_width(4, "A")}, {39, standard_width(4, "quoteright")}}},
        // A family drawn to share a standard family's metrics takes that
        // standard face when its own isn't installed.
        {"MetricCloneTakesTheStandardFace",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans-Bold /Encoding /WinAnsiEncoding "
                  "/FirstChar 65 /LastChar 66 /Widths [722 722] >>",
                  "(AB)"),
         "FontFile3", "Type1", {{65, 722}, {66, 722}}, false, "LiberationSans"},
        // Codes of a Latin encoding were drawn through their names, which a
        // non-symbolic font reads too.
        {"SymbolicFlagOverWinAnsiCleared",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding /FirstChar 65 "
                  "/LastChar 66 /Widths [684 686] /FontDescriptor 6 0 R >>",
                  "(AB)",
                  {{6, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "FontFile2", "TrueType", {{65, 684}, {66, 686}}, true},
        {"SymbolicFlagOverWinAnsiClearedForAType1Face",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
                  "(Aa)",
                  {{6, "<< /Type /FontDescriptor /FontName /ArialMT /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "FontFile3", "Type1", {{65, standard_width(0, "A")}}},
        {"SymbolicTrueTypeStays",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FontDescriptor 6 0 R >>", "(A)",
                  {{6, "<< /Type /FontDescriptor /FontName /ArialMT /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                       "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         "", "TrueType", {}},
        // A name no glyph of the face has.
        {"GlyphTheFaceLacks",
         font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /frobozz] >> >>",
                  "(A)"),
         "", "Type1", {}},
        {"SymbolGlyphsItHas", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "(a)"), "FontFile3",
         "Type1", {{97, standard_width(13, "alpha")}}},
        {"StyleWordAloneIsNoMatch", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /FrobozzMono >>", "(A)"), "",
         "Type1", {}},
        {"NoFaceOfTheName", font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Frobozz >>", "(A)"), "", "Type1", {}},
        {"InstalledTrueType",
         font_doc("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /WinAnsiEncoding >>", "(Aa)"),
         "FontFile2", "TrueType", {}, true},
    };
}

// Resolves a value that may be a reference and gives its dictionary, or null, which callers check
// for. The pointer is good only until the next call on the same thread, because that call replaces
// the object held here; use one result up before asking for another.
const Dict* dict_at(const Document& doc, const dovel_cos::object::Object& v) {
    static thread_local SharedObject held;
    // Keeps the resolved object alive after the return. With a plain local, the dictionary could
    // be gone before the caller reads it.
    held = doc.resolve(v);
    return dict_of(*held);
}

// The "emb" column of pdffonts' line for a font (the fifth field from the
// end); none when no line names it.
std::optional<bool> pdffonts_embedded(const std::string& out, const std::string& name) {
    // The name must equal the first field exactly, subset tag included. The heading and the dashed
    // rule under it fall out by the same test, since their first fields aren't font names.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // Counted from the end because the type column can hold spaces. "Helvetica Type 1C WinAnsi
        // yes no no 5 0" has 9 fields: the object number and generation are the last two, uni and
        // sub come before them, and index 9 - 5 = 4 is "yes". Six fields are the least that leave
        // room for a name before that column.
        if (f.size() >= 6 && f[0] == name) return f[f.size() - 5] == "yes";
    }
    // No line is different from a line saying "no". Callers compare the optional with a bool, so a
    // font that pdffonts doesn't list fails the check whether true or false was expected.
    return std::nullopt;
}

// Converts each row's document in memory and reads font 5 back from the same document. Rows that
// embed are then also saved and put before the outside tools, which don't share this program's
// idea of what a correct file is.
TEST(ConvertFonts, EmbedsTheFacesItMatches) {
    if (!std::filesystem::exists(std::string(font_embed::kUrwDir) + "NimbusSans-Regular.otf"))
        GTEST_SKIP() << "fonts-urw-base35 is not installed; skipping";
    // The tools are optional: without them the checks on the converted objects still run, and just
    // the check of the saved file is left out.
    const bool tools = dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdffonts");
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Moves on with continue, since GTEST_SKIP returns from the test body and would drop the
        // remaining rows as well. The printed line leaves a trace of what wasn't tested.
        if (c.needs_installed && !std::filesystem::exists(kDejaVu)) {
            std::cout << c.name << ": " << kDejaVu << " is not installed; case skipped\n";
            continue;
        }
        // With the family installed, its own face would be chosen before the standard one, and the
        // expected FontFile3 and Type1 would no longer hold.
        if (!c.needs_absent.empty() && installed_file(c.needs_absent)) {
            std::cout << c.name << ": " << c.needs_absent << " is installed; case skipped\n";
            continue;
        }
        Document doc = open_text(c.doc);
        // Conversion changes the document in place, so what is read from doc below is the result.
        auto report = convert(doc, Level::A2b);
        ASSERT_TRUE(report) << report.error().message();
        // Held in a variable for the rest of the iteration, because font points into it.
        const SharedObject font_obj = doc.get(5, 0);
        const Dict* font = dict_of(*font_obj);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->name(("Subtype")), c.subtype);
        // May be null for a font that stays, as some rows have no descriptor to begin with. Rows
        // that embed must have one by now, made from the program where it was missing.
        const auto* fd = font->get("FontDescriptor");
        const Dict* descriptor = fd ? dict_at(doc, *fd) : nullptr;
        // Read after conversion, so the issue text and the pdffonts line are looked up under the
        // name the font has now. A /BaseFont that is no name gives an empty string here.
        const std::string base(font->name("BaseFont").value_or(""));
        const bool not_embedded = has(report->issues, "The font " + base + " isn't embedded");
        // A font that can't be served must be reported as well as left alone. Either having no
        // descriptor or having one without a FontFile3 counts as left alone.
        if (c.program.empty()) {
            EXPECT_TRUE(not_embedded);
            EXPECT_TRUE(descriptor == nullptr || !descriptor->contains("FontFile3"));
            continue;
        }
        ASSERT_NE(descriptor, nullptr);
        EXPECT_TRUE(descriptor->contains(c.program));
        EXPECT_FALSE(not_embedded);
        // Nothing else is left: the result is PDF/A and claims it.
        EXPECT_TRUE(report->issues.empty()) << ::testing::PrintToString(messages(report->issues));
        EXPECT_TRUE(std::find(report->changes.begin(), report->changes.end(), "1: embedded fonts' programs") !=
                    report->changes.end());
        // Widths are stored from FirstChar on, so code 97 in a font whose FirstChar is 65 is entry
        // 32.
        const auto first = font->int_("FirstChar");
        const auto* widths = font->get("Widths");
        for (const auto& [code, width] : c.widths) {
            // Asserted inside the loop so that a row listing no widths, such as InstalledTrueType,
            // doesn't depend on these entries.
            ASSERT_TRUE(first && widths && widths->as_array());
            const auto& a = *widths->as_array();
            // The cast makes one comparison cover both ends: a code below FirstChar gives a
            // negative difference, which wraps to a huge unsigned number and fails just like a
            // code past the last entry.
            ASSERT_LT(static_cast<std::size_t>(code - *first), a.size());
            EXPECT_EQ(a[static_cast<std::size_t>(code - *first)].as_int(), width) << code;
        }
        if (!tools) continue;
        auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved);
        dovel_testing::TempDir dir;
        const auto path = dir.path() / "out.pdf";
        ASSERT_TRUE(dovel_testing::write_file(path, saved->data(), saved->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
        // qpdf returns a non-zero code for warnings as well as for errors, so the saved file has
        // to pass without either.
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto fonts = dovel_testing::run_tool({"pdffonts", path.string()});
        EXPECT_EQ(pdffonts_embedded(fonts.out, base), true) << fonts.out;
    }
}

}  // namespace dovel_preflight::font_embed_test

namespace dovel_preflight::font_embed_test {

// The Symbol face's own encoding is written out: the CFF table of its
// OpenType file carries the standard encoding, so a viewer reading the
// codes through it would find other glyphs.
TEST(ConvertFonts, SymbolCodesNameTheirGlyphs) {
    // Symbol has a file of its own in the URW folder, so the presence of the Helvetica face
    // wouldn't be enough to go by.
    if (!std::filesystem::exists(std::string(font_embed::kUrwDir) + "StandardSymbolsPS.otf"))
        GTEST_SKIP() << "fonts-urw-base35 is not installed; skipping";
    // The doubled backslash leaves \323 in the PDF string, where the PDF reader takes it as an
    // octal escape for byte 211. The last check below writes the same code as the C++ octal 0323.
    Document doc = open_text(font_doc("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "(a\\323)"));
    ASSERT_TRUE(convert(doc, Level::A2b));
    const SharedObject font_obj = doc.get(5, 0);
    const Dict* font = dict_of(*font_obj);
    ASSERT_NE(font, nullptr);
    const auto* enc = font->get("Encoding");
    ASSERT_NE(enc, nullptr);
    const Dict* d = dict_at(doc, *enc);
    ASSERT_NE(d, nullptr);
    // A base encoding would name the codes that /Differences leaves out by a Latin table, which
    // isn't Symbol's.
    EXPECT_FALSE(d->contains("BaseEncoding"));
    const auto* diffs = d->get("Differences");
    ASSERT_TRUE(diffs != nullptr && diffs->as_array() != nullptr);
    std::map<std::int64_t, std::string> named;
    std::int64_t code = 0;
    // Reads /Differences as a viewer does: a number sets the current code, and a name takes that
    // code and moves it on by one. [97 /alpha /beta] would name 97 alpha and 98 beta.
    for (const auto& e : *diffs->as_array()) {
        if (const auto i = e.as_int()) code = *i;
        else if (const auto n = e.as_name()) named[code++] = std::string(*n);
    }
    // Indexing the map with a code that has no entry gives an empty string, so a missing name
    // fails the comparison without further checks.
    EXPECT_EQ(named[97], "alpha");
    EXPECT_EQ(named[0323], "copyrightserif");
}

}  // namespace dovel_preflight::font_embed_test

namespace dovel_preflight::font_embed_test {

// A /BaseFont that isn't a name names no face: the font stays, and
// conversion goes on.
TEST(ConvertFonts, BaseFontThatIsNoName) {
    // The parentheses make /BaseFont a string although its text is the name of a standard face.
    // Matching on the text alone would embed Helvetica here.
    Document doc = open_text(font_doc("<< /Type /Font /Subtype /Type1 /BaseFont (Helvetica) >>", "(A)"));
    auto report = convert(doc, Level::A2b);
    ASSERT_TRUE(report);
    // There is no name to quote, so the issue is worded without one.
    EXPECT_TRUE(has(report->issues, "A font isn't embedded")) << ::testing::PrintToString(messages(report->issues));
}

}  // namespace dovel_preflight::font_embed_test

namespace dovel_preflight::font_embed_test {

// Fonts the first pass left: written directly in a font map, multiple
// master instances, and Type 0 fonts whose descendant's face is installed.
struct OtherCase {
    std::string name;
    std::string doc;
    bool embedded = false;
    // The font's name pdffonts lists.
    std::string listed;
};

// A page showing the two-byte codes `codes` in the Type 0 font 5 of the
// descendant 6 (`cid_extra` in it), its descriptor 7 and ToUnicode map 8
// giving each code's character.
std::string composite_doc(const std::string& cid_subtype, const std::string& cid_extra, const std::string& codes,
                          const std::string& bfchars, bool direct_descendant = false) {
    auto pdf = page_doc("/Resources << /Font << /F1 5 0 R >> >>");
    pdf.trailer("/ID [<0102> <0304>]");
    // Under Identity-H each pair of bytes is one CID, so "00010002" shows CIDs 1 and 2. The codes
    // go in as hexadecimal digits, four to a code.
    pdf.stream(4, "", "BT /F1 24 Tf 10 700 Td <" + codes + "> Tj ET");
    const std::string cid = "<< /Type /Font /Subtype /" + cid_subtype +
                            " /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                            "/Supplement 0 >> /FontDescriptor 7 0 R " +
                            cid_extra + " >>";
    // The descendant is either written inside the array or referred to as object 6. Both forms
    // occur in documents, and embedding has to change the descendant's own entries in either.
    pdf.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [" +
                      (direct_descendant ? cid : std::string("6 0 R")) + "] /ToUnicode 8 0 R >>");
    // Left out for a direct descendant, since nothing would refer to object 6.
    if (!direct_descendant) pdf.object(6, cid);
    pdf.object(7, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                  "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
    // The caller's block goes in whole, with its count, so the number before beginbfchar has to
    // match the pairs that follow it. The code space takes in the two-byte codes 0000 to FFFF.
    pdf.stream(8, "",
               "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def "
               "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                   bfchars + " endcmap CMapName currentdict /CMap defineresource pop end end");
    return pdf.build();
}

std::vector<OtherCase> other_cases() {
    // Maps CID 1 to A and CID 2 to a. CompositeCodeWithoutText shows 0001 and 0009 against this
    // map: the second code has no character, and that one code is enough to leave the font as it
    // is.
    const std::string ab = "2 beginbfchar <0001> <0041> <0002> <0061> endbfchar";
    return {
        {"DirectHelvetica",
         [] {
             // The font is written inside the font map and has no object number, so it must first
             // become an object of its own before a program can be attached to it.
             auto pdf = page_doc("/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
             pdf.trailer("/ID [<0102> <0304>]");
             pdf.stream(4, "", "BT /F1 24 Tf 10 700 Td (Aa) Tj ET");
             return pdf.build();
         }(),
         true, "Helvetica"},
        {"DirectInAFormsResources",
         [] {
             // The page names no font itself; the font map belongs to the form the page draws.
             // Looking through the page's own resources alone wouldn't find it.
             auto pdf = page_doc("/Resources << /XObject << /X1 5 0 R >> >>");
             pdf.trailer("/ID [<0102> <0304>]");
             pdf.stream(4, "", "/X1 Do");
             pdf.stream(5,
                        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font "
                        "/Subtype /Type1 /BaseFont /Times-Roman >> >> >>",
                        "BT /F1 24 Tf 10 700 Td (Aa) Tj ET");
             return pdf.build();
         }(),
         true, "Times-Roman"},
        {"DirectWithoutAFace",
         [] {
             // The counterpart to DirectHelvetica: the same shape with a name that no face has, so
             // the font must stay and be reported.
             auto pdf = page_doc("/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Frobozz >> >> >>");
             pdf.trailer("/ID [<0102> <0304>]");
             pdf.stream(4, "", "BT /F1 24 Tf 10 700 Td (Aa) Tj ET");
             return pdf.build();
         }(),
         false, "Frobozz"},
        {"MultipleMasterInstance", font_doc("<< /Type /Font /Subtype /MMType1 /BaseFont /Helvetica >>", "(Aa)"), true,
         "Helvetica"},
        {"CompositeTrueType", composite_doc("CIDFontType2", "", "00010002", ab), true, "DejaVuSans"},
        {"CompositeWidthsKept", composite_doc("CIDFontType2", "/W [1 [684 613]]", "00010002", ab), true, "DejaVuSans"},
        {"CompositeCidKeyedBecomesTrueType", composite_doc("CIDFontType0", "", "00010002", ab), true, "DejaVuSans"},
        {"CompositeDirectDescendant", composite_doc("CIDFontType2", "", "00010002", ab, true), true, "DejaVuSans"},
        // U+4E00 has no glyph in the face.
        {"CompositeCodeTheFaceLacks",
         composite_doc("CIDFontType2", "", "00010003", "2 beginbfchar <0001> <0041> <0003> <4E00> endbfchar"), false,
         "DejaVuSans"},
        {"CompositeCodeWithoutText", composite_doc("CIDFontType2", "", "00010009", ab), false, "DejaVuSans"},
    };
}

TEST(ConvertFonts, EmbedsDirectMultipleMasterAndCompositeFonts) {
    if (!std::filesystem::exists(std::string(font_embed::kUrwDir) + "NimbusSans-Regular.otf") ||
        !std::filesystem::exists(kDejaVu))
        GTEST_SKIP() << "fonts-urw-base35 or DejaVu Sans is not installed; skipping";
    const bool tools = dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdffonts");
    for (const auto& c : other_cases()) {
        SCOPED_TRACE(c.name);
        Document doc = open_text(c.doc);
        auto report = convert(doc, Level::A2b);
        ASSERT_TRUE(report) << report.error().message();
        const bool embedded_line = std::find(report->changes.begin(), report->changes.end(),
                                             "1: embedded fonts' programs") != report->changes.end();
        // Compared with the flag so that both directions are tested: a font that stays must not be
        // counted as embedded.
        EXPECT_EQ(embedded_line, c.embedded);
        if (c.embedded) EXPECT_TRUE(report->issues.empty()) << ::testing::PrintToString(messages(report->issues));
        else EXPECT_FALSE(report->issues.empty());
        auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved);
        // Opened again from the saved bytes, so verify judges what was written and not the state
        // conversion left in memory. This needs no outside tool, so it comes before the check for
        // them.
        Document again = open_text(std::string(saved->begin(), saved->end()));
        EXPECT_EQ(verify(again, Level::A2b).empty(), c.embedded);
        if (!tools) continue;
        dovel_testing::TempDir dir;
        const auto path = dir.path() / "out.pdf";
        ASSERT_TRUE(dovel_testing::write_file(path, saved->data(), saved->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
        // Holds for rows that don't embed too: a document left with issues must still be saved as
        // a well-formed file.
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto fonts = dovel_testing::run_tool({"pdffonts", path.string()});
        EXPECT_EQ(pdffonts_embedded(fonts.out, c.listed), c.embedded) << fonts.out;
    }
}

// The CIDs of a composite font are drawn by the face's glyphs of their
// characters, and widths it lacked are the program's.
TEST(ConvertFonts, CompositeCidsMapToTheFacesGlyphs) {
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed; skipping";
    // Starts as CIDFontType0 without /W, so both the changed subtype and the widths checked below
    // must come from the conversion.
    Document doc = open_text(composite_doc("CIDFontType0", "", "00010002", "2 beginbfchar <0001> <0041> <0002> <0061> endbfchar"));
    ASSERT_TRUE(convert(doc, Level::A2b));
    const SharedObject cid_obj = doc.get(6, 0);
    const Dict* cid = dict_of(*cid_obj);
    ASSERT_NE(cid, nullptr);
    EXPECT_EQ(cid->name("Subtype"), "CIDFontType2");
    const auto* map_value = cid->get("CIDToGIDMap");
    ASSERT_NE(map_value, nullptr);
    const SharedObject map = doc.resolve(*map_value);
    ASSERT_NE(map->as_stream(), nullptr);
    const auto bytes = map->as_stream()->decoded();
    ASSERT_TRUE(bytes);
    // The map holds two bytes for each CID from 0 up to the highest one shown. The highest here is
    // 2, so three entries make 6 bytes.
    ASSERT_EQ(bytes->size(), 6u);
    auto face = dovel_testing::read_file(kDejaVu);
    ASSERT_TRUE(face);
    // Opened over the bytes in face, which is declared first and therefore outlives it.
    auto ft = dovel_fonts::pdf::FtFace::open_borrowed(*face);
    ASSERT_TRUE(ft);
    // The entry of a CID starts at twice its number, high byte first: CID 1 is bytes 2 and 3, and
    // CID 2 is bytes 4 and 5. Bytes 1 and 68 would mean glyph 1 * 256 + 68 = 324. The expected
    // glyph is asked of the face itself, so no glyph number is fixed here.
    EXPECT_EQ((*bytes)[2] * 256 + (*bytes)[3], ft->map_char(U'A'));
    EXPECT_EQ((*bytes)[4] * 256 + (*bytes)[5], ft->map_char(U'a'));
    const auto* w = cid->get("W");
    ASSERT_NE(w, nullptr);
    // The expected form is [1 [684 613]]: a first CID, then the widths of consecutive CIDs from
    // there. CIDs 1 and 2 follow each other, so a single run holds both.
    ASSERT_TRUE(w->as_array() && w->as_array()->size() == 2);
    EXPECT_EQ((*w->as_array())[0].as_int(), 1);
    const auto* run = (*w->as_array())[1].as_array();
    ASSERT_TRUE(run && run->size() == 2);
    EXPECT_EQ((*run)[0].as_int(), 684);
    EXPECT_EQ((*run)[1].as_int(), 613);
    // A CIDSet lists the CIDs a program holds and would have to agree with the whole face that is
    // embedded; the descriptor is expected to go without one.
    EXPECT_FALSE(dict_at(doc, *cid->get("FontDescriptor"))->contains("CIDSet"));
}

}  // namespace dovel_preflight::font_embed_test
