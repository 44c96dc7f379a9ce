// The XFA form glue: data files decoded and recognised, picture types,
// values between the datasets and the AcroForm fields, taking XFA out,
// redrawing widgets and the warnings, over generated forms.
#include "engine/xfa_form.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "engine/edit/run.h"
#include "engine/xfa/runner.h"
#include "engine/xfa/test_forms.h"
#include "fonts/shaping.h"
#include "fonts/without_own_faces.h"
#include "forms/appearance/toolkit.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "testing/pdf_builder.h"
#include "xfa/data/import.h"
#include "xfa/data/path.h"
#include "xfa/data/write.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"

namespace {

namespace xfa_form_test {

using namespace dovel_engine;
using namespace dovel_engine::xfa_form;
using dovel_engine::xfa::test_forms::kinds_form;
using dovel_engine::xfa::test_forms::open_form;

// The copy runs over the view's whole length, so embedded NUL bytes survive. A caller that needs
// them must pass a std::string built with an explicit length, since a view made from a bare
// literal ends at its first NUL.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Table-driven: each row ends in one of three branches below. A row with fdf set must give an
// FdfFile, a row with text must give exactly that UTF-8 string, and a row with neither must fail
// with exactly its error.
TEST(XfaDataFiles, DecodingByByteOrderMarkAndDeclaration) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> text;  // none: an error
        std::string error = "";
        bool fdf = false;
    };
    // Expected where the bytes are not valid text under any accepted reading. The koi8-r row gets
    // this error and not the one naming the encoding, so invalid UTF-8 is reported ahead of an
    // unsupported name; the Shift_JIS row is plain ASCII and so gets the message with the name.
    const std::string not_text = kNotText;
    // The UTF-16 rows give their length because of the NULs inside: two bytes of mark and four
    // units of two bytes make 10 for "<a/>", while 5 leaves half a unit over. In the windows-1252
    // row the bytes C3 and A9 are taken as one character each, U+00C3 and U+00A9, which become C3
    // 83 C2 A9 in UTF-8.
    const Case cases[] = {
        {"FDF", "%FDF-1.2\n\xff\xfe", std::nullopt, "", true},
        {"FDF behind a byte order mark is text", "\xef\xbb\xbf%FDF-1.2", "%FDF-1.2"},
        {"plain UTF-8", "<a>\xc3\xa9</a>", "<a>\xc3\xa9</a>"},
        {"UTF-16LE", std::string("\xff\xfe<\0a\0/\0>\0", 10), "<a/>"},
        {"UTF-16BE", std::string("\xfe\xff\0<\0a\0/\0>", 10), "<a/>"},
        {"declared UTF-8 in another case", "<?xml version='1.0' encoding=' UTF-8 '?><a/>",
         "<?xml version='1.0' encoding=' UTF-8 '?><a/>"},
        {"declared Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", std::nullopt,
         "the data file's encoding \"shift_jis\" is not supported (UTF-8, UTF-16 and ISO-8859-1 are)"},
        {"Latin-1 bytes declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe9</a>",
         "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xc3\xa9</a>"},
        {"UTF-8 declared windows-1252 is read as its bytes",
         "<?xml encoding=\"windows-1252\"?><a>\xc3\xa9</a>",
         "<?xml encoding=\"windows-1252\"?><a>\xc3\x83\xc2\xa9</a>"},
        {"a byte order mark that lies", "\xef\xbb\xbf<?xml encoding=\"latin1\"?><a/>", std::nullopt,
         "the data file's encoding \"latin1\" is not supported (UTF-8, UTF-16 and ISO-8859-1 are)"},
        {"Latin-1 bytes undeclared", "<a>\xe9</a>", std::nullopt, not_text},
        {"Latin-1 bytes declared otherwise", "<?xml encoding=\"koi8-r\"?><a>\xe9</a>", std::nullopt,
         not_text},
        {"odd UTF-16", std::string("\xff\xfe<\0a", 5), std::nullopt, not_text},
        {"no quote after encoding=", "<?xml encoding=?><a/>", "<?xml encoding=?><a/>"},
        {"an unclosed quote runs to the declaration's end", "<?xml encoding=\"utf-8?><a/>",
         "<?xml encoding=\"utf-8?><a/>"},
        {"a declaration not at the start is none", "<a/><?xml encoding=\"x\"?>",
         "<a/><?xml encoding=\"x\"?>"},
    };
    // The row's description goes into every failure message, as the loop gives no other hint of
    // which case broke.
    for (const auto& c : cases) {
        const auto bytes = bytes_of(c.bytes);
        const auto got = decode_data_file(bytes);
        if (c.fdf) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_TRUE(std::holds_alternative<FdfFile>(*got)) << c.what;
        } else if (c.text) {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(std::get<std::string>(*got), *c.text) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.error) << c.what;
        }
    }
    // A declaration cut by the 256-byte window counts as none.
    const std::string pad(250, ' ');
    // After 250 spaces only the six bytes "<?xml " fall inside the window, so the unsupported
    // shift_jis is not seen and decoding succeeds, unlike the declared Shift_JIS row above.
    EXPECT_TRUE(decode_data_file(bytes_of(pad + "<?xml encoding=\"shift_jis\"?><a/>")));
    // UTF-32 with its byte order mark reads as UTF-16 with NULs: never XML
    // data the importer takes.
    const std::string utf32("\xff\xfe\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20);
    // Read as UTF-16LE, the 18 bytes after the mark are nine units, starting with U+0000 and then
    // alternating "<", "a", "/" and ">" with further NULs.
    const auto u32 = decode_data_file(bytes_of(utf32));
    // Either outcome of decoding is accepted. Only if text comes out must the import parser turn
    // it down, so this block pins the end result and not the stage that refuses.
    if (u32) {
        ASSERT_TRUE(std::holds_alternative<std::string>(*u32));
        EXPECT_FALSE(dovel_xfa::data::import::parse_data_file(std::get<std::string>(*u32),
                                                              std::nullopt));
    }
}

// The rows fix how the root's name is judged: a namespace prefix does not count, so "x:xfdf" and
// "p:fields" are refused like their bare names, but letter case does, so "XFDF" passes as an
// ordinary form root. The element need not be closed, as "<xdp:xdp>" shows.
TEST(XfaDataFiles, RecognisingXfaDataByItsRoot) {
    struct Case {
        const char* text;
        bool xfa;
    };
    // Byte order marks (even two), white space, the XML declaration, comments and a DOCTYPE may
    // stand before the root. U+2003, written here as E2 80 83, is accepted before the root too.
    // Input that ends before an element begins is no XFA data.
    const Case cases[] = {
        {"<xfdf xmlns=\"http://ns.adobe.com/xfdf/\"/>", false},
        {"<x:xfdf/>", false},
        {"<XFDF/>", true},
        {"<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/>", true},
        {"<xdp:xdp>", true},
        {"<form1><t>1</t></form1>", true},
        {"<html><body/></html>", false},
        {"<body>", false},
        {"<fields/>", false},
        {"\xef\xbb\xbf\xef\xbb\xbf  <?xml version=\"1.0\"?>\n<!-- c --> <!DOCTYPE x>\n<root/>", true},
        {"\xe2\x80\x83<a\xe2\x80\x83x=\"1\"/>", true},
        {"<!-- only a comment -->", false},
        {"<!-- unclosed <a/>", false},
        {"", false},
        {"text", false},
        {"< a/>", false},
        {"<:/>", false},
        {"<p:fields/>", false},
        {"\xef\xbb\xbf%FDF-1.2\n", false},
        {"<?xml version=\"1.0\"?>%FDF-1.2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_xfa_data_file(c.text), c.xfa) << c.text;
    // At most 100 leading items are skipped: the 101st counts as the root.
    std::string many;
    // The 99 comments and "<?x?>" make 100 skipped items, so the xfdf root is still reached and
    // refused. With one comment more, "<?x?>" is the 101st item and is taken for the root; its
    // name is not a refused one, so the answer turns to true although xfdf follows.
    for (int i = 0; i < 99; ++i) many += "<!-- -->";
    EXPECT_FALSE(is_xfa_data_file(many + "<?x?><xfdf/>"));
    EXPECT_TRUE(is_xfa_data_file(many + "<!-- --><?x?><xfdf/>"));
}

TEST(XfaDataFiles, PictureTypes) {
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    };
    // "BM" and 12 NULs fill the 14 bytes of a BMP file header; the next four bytes hold 40 in
    // little-endian order, the size of the usual info header. The explicit length of 4 keeps the
    // NULs, which would otherwise end the string after the first byte.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(40, '\0');
    // The type is told from the leading bytes alone, as NUL padding follows the signatures. Both
    // TIFF byte orders are covered; their signatures contain a NUL and so need the length 4. Data
    // of another kind and empty data give no type, not a default one.
    const Case cases[] = {
        {"\xff\xd8\xff\xe0" + std::string(16, '\0'), "image/jpeg"},
        {"\x89PNG\r\n\x1a\n" + std::string(16, '\0'), "image/png"},
        {"GIF89a" + std::string(16, '\0'), "image/gif"},
        {"GIF87a" + std::string(16, '\0'), "image/gif"},
        {bmp, "image/bmp"},
        {std::string("II*\0", 4) + std::string(16, '\0'), "image/tiff"},
        {std::string("MM\0*", 4) + std::string(16, '\0'), "image/tiff"},
        {"%PDF-1.7", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_content_type(bytes_of(c.bytes)), c.type) << c.bytes;
}

TEST(XfaWarnings, NoticesNeverRepeatAndStopAtFifty) {
    std::vector<std::string> notices;
    // With n0 to n48 present there is room for exactly one more, so of the three new notices the
    // first becomes the 50th and the other two are dropped.
    for (int i = 0; i < 49; ++i) notices.push_back(fmt::format("n{}", i));
    note_warnings(notices, {"new one", "new two", "new three"});
    ASSERT_EQ(notices.size(), 50u);
    EXPECT_EQ(notices.back(), "new one");
    std::vector<std::string> few{"a"};
    // "a" is a duplicate of an entry held before the call, and the second "b" of one added during
    // it; both kinds must be left out, with the order of first appearance kept.
    note_warnings(few, {"a", "b", "b", "c"});
    EXPECT_EQ(few, (std::vector<std::string>{"a", "b", "c"}));
}

// An AcroForm of a text field holding `value` in Helvetica, a signed and an
// unsigned signature field, each widget with an appearance stream.
dovel_cos::document::Document acro_form(const std::u32string& value) {
    // The object numbers matter to the tests: 5 is the text field, 6 the signed signature and 7
    // the unsigned one, and normal_appearance is called with these numbers.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 9 0 R >> >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R 7 0 R] >>");
    // All three widgets share this stream as their normal appearance, so a widget whose /N still
    // refers to 4 0 was left alone, and one that refers elsewhere was drawn again.
    b.stream(4, "/BBox [0 0 100 20] /Subtype /Form /Type /XObject", "% old");
    b.object(5, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (t) /V <" + [&] {
        std::string hex = "FEFF";
        for (char32_t c : value) hex += fmt::format("{:04X}", static_cast<std::uint32_t>(c));
        return hex;
    }() + "> /DA (/Helv 10 Tf 0 g) /Rect [10 10 110 30] /P 3 0 R /AP << /N 4 0 R >> >>");
    // /V is what makes this field signed; object 7 is the same kind of field without it.
    b.object(6, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (signed) /V 8 0 R /Rect [10 40 110 60] /P 3 0 R "
                "/AP << /N 4 0 R >> >>");
    b.object(7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (unsigned) /Rect [10 70 110 90] /P 3 0 R "
                "/AP << /N 4 0 R >> >>");
    b.object(8, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached >>");
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string pdf = b.build();
    // The document gets its own copy of the bytes through the shared pointer, so it does not
    // depend on the local string `pdf` once this function returns.
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    return std::move(*doc);
}

std::optional<dovel_cos::object::ObjRef> normal_appearance(const dovel_cos::document::Document& doc,
                                                           std::uint32_t widget) {
    // The widget must be an existing dictionary object of generation 0. The reference itself is
    // returned, not the stream behind it, because the tests compare which object a widget points
    // to.
    const auto object = doc.get(widget, 0);
    const auto* ap = object->as_dict()->get("AP");
    if (!ap) return std::nullopt;
    const auto resolved = doc.resolve(*ap);
    const auto* n = resolved->as_dict()->get("N");
    return n ? n->as_ref() : std::nullopt;
}

TEST(XfaRedraw, SignedSignaturesKeepTheirLookAndUndrawableCharactersWarnOnce) {
    // With the build's document faces the ideograph is drawn from them, so
    // nothing warns.
    if (dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Japanese)) {
        // A document of its own, since the redraw changes it and the checks below must start from
        // the old appearances.
        auto drawn = acro_form(U"a\u4e2d");
        ASSERT_TRUE(xfa_redraw(drawn));
        EXPECT_TRUE(undrawn_field_warnings(drawn).empty());
    }
    // U+4E2D is in no simple font's encoding, nor in the standard fonts alone.
    const dovel_fonts::WithoutOwnFaces none;
    // `none` has to stay in scope through both the redraw and the gathering of warnings, so that
    // neither finds a face with the ideograph.
    auto doc = acro_form(U"a\u4e2d");
    ASSERT_TRUE(xfa_redraw(doc));
    EXPECT_EQ(normal_appearance(doc, 6), (dovel_cos::object::ObjRef{4, 0})) << "signed: kept";
    EXPECT_NE(normal_appearance(doc, 7), (dovel_cos::object::ObjRef{4, 0})) << "unsigned: drawn";
    EXPECT_NE(normal_appearance(doc, 5), (dovel_cos::object::ObjRef{4, 0}));
    // The "a" in the same value can be drawn by Helvetica and must not be mentioned, so one
    // warning is left, naming the field, the character and its code point.
    const auto warnings = undrawn_field_warnings(doc);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "form field \"t\" holds \"\xe4\xb8\xad\" (U+4E2D), which its font can't draw: it shows ? in "
              "its place");
}

// Drawing every field of a form again reads each form font's metrics once,
// not once for each field that uses it.
TEST(XfaRedraw, EachFormFontIsReadOnce) {
    // The fields have no /AP here, so any appearance found at the end of the test was made by the
    // redraw.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 9 0 R >> >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R 7 0 R] >>");
    // All three fields name the same font, Helv, which /DR resolves to object 9. The number also
    // spaces the widgets apart: field 5 gets the rectangle from y 150 to 170 and field 7 from 210
    // to 230, inside the 300 point page.
    for (std::uint32_t i = 5; i <= 7; ++i)
        b.object(i, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (t{}) /V (value {}) /DA (/Helv 10 Tf 0 g) "
                                "/Rect [10 {} 110 {}] /P 3 0 R >>",
                                i, i, 30 * i, 30 * i + 20));
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string pdf = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    // The counter may already stand above zero from earlier drawing, so only its growth across the
    // redraw is compared: 1 for the shared font, where a read for each field would give 3.
    const std::uint64_t before = dovel_forms::appearance::form_fonts_read();
    ASSERT_TRUE(xfa_redraw(*doc));
    EXPECT_EQ(dovel_forms::appearance::form_fonts_read() - before, 1u);
    for (std::uint32_t i = 5; i <= 7; ++i) EXPECT_TRUE(normal_appearance(*doc, i)) << i;
}

// ---- values between the datasets and the fields ----

using dovel_xfa::data::DataOp;

// Returns the values of the first field whose name matches exactly. A missing field gives the
// marker "(no field)", so that a test expecting an empty list can't pass just because the field is
// not there.
std::vector<std::string> values_of(const dovel_cos::document::Document& doc, const std::string& name) {
    for (const auto& field : dovel_forms::read::enumerate(doc).fields)
        if (field.name == name) return field.values;
    return {"(no field)"};
}

// Writes data values straight into the datasets packet.
void write_data(dovel_cos::document::Document& doc,
                const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<DataOp> ops;
    // Each path goes to the first `name` under the first form1, since the zeros are occurrence
    // indexes. The AcroForm fields are not touched, which is how the tests make the two sides
    // differ.
    for (const auto& [name, value] : values)
        ops.push_back(DataOp{DataOp::Set{{{"form1", 0}, {name, 0}}, value}});
    // Both parts are needed: the call must not fail, and it must report that something was
    // written. A failed ASSERT here leaves only this helper, and the calling test goes on.
    auto written = dovel_xfa::data::write::write_data_ops(doc, ops, std::nullopt);
    ASSERT_TRUE(written && written->written);
}

// Reads the datasets from the document anew at each call, by the same path that write_data uses,
// so it shows what the packet holds at that moment.
std::optional<std::string> data_value(const dovel_cos::document::Document& doc, const std::string& name) {
    const auto data = dovel_xfa::script::data_of(doc);
    if (!data) return std::nullopt;
    return data->value_at({{"form1", 0}, {name, 0}});
}

// Sets the AcroForm field alone; the datasets keep their old value until xfa_sync_datasets is
// called. The strip test relies on that to make a field and its data disagree.
void set(dovel_cos::document::Document& doc, const std::string& name, dovel_forms::FieldValue value) {
    ASSERT_TRUE(dovel_forms::values::set_value(doc, name, value)) << name;
}

TEST(XfaFormData, ValuesComeFromTheDatasetsByKind) {
    auto f = open_form(kinds_form("<t>hello</t><c>Yes</c><k>1</k>"));
    ASSERT_EQ(values_of(f.cos, "c"), std::vector<std::string>{"Yes"});
    // The function returns the names of the fields it changed, so an empty list means the opened
    // form was already in step with its data.
    EXPECT_TRUE(xfa_values_from_datasets(f.cos).empty()) << "every field shows its data already";
    write_data(f.cos, {{"t", "fresh"}, {"l", "a\n \nc"}, {"k", "Pear"}, {"r", "B"}});
    const auto set_names = xfa_values_from_datasets(f.cos);
    // The names do not come in the order written, which was t, l, k, r. The check box c is missing
    // because its data still says Yes, and a field whose value stays the same is not reported.
    EXPECT_EQ(set_names, (std::vector<std::string>{"t", "r", "l", "k"}));
    EXPECT_EQ(values_of(f.cos, "t"), std::vector<std::string>{"fresh"});
    EXPECT_EQ(values_of(f.cos, "l"), (std::vector<std::string>{"a", "c"})) << "the blank line left out";
    EXPECT_EQ(values_of(f.cos, "k"), std::vector<std::string>{"2"}) << "a display text selects its export value";
    EXPECT_EQ(values_of(f.cos, "c"), std::vector<std::string>{"Yes"}) << "on and on: no change";
    // Only the number of values is checked, so the test does not depend on which state name the
    // form gives the button chosen by "B".
    EXPECT_EQ(values_of(f.cos, "r").size(), 1u);
    // Blank data holds nothing for a group: it keeps its choice.
    write_data(f.cos, {{"c", "No"}, {"r", ""}});
    // r had data written too, but is not in the list: an empty string clears neither the group nor
    // counts as a change, while "No" switches the check box off.
    EXPECT_EQ(xfa_values_from_datasets(f.cos), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(values_of(f.cos, "c").empty());
}

TEST(XfaFormData, FieldValuesAreWrittenBackIntoTheDatasets) {
    auto f = open_form(kinds_form("<t>hello</t><c>Yes</c>"));
    set(f.cos, "t", dovel_forms::FieldValue{dovel_forms::FieldValue::Text{"typed"}});
    set(f.cos, "c", dovel_forms::FieldValue{dovel_forms::FieldValue::Check{false}});
    // Starts empty and is filled by the first sync with the stream it wrote to. The caller must
    // keep it and pass it to later syncs, as that is how the second write finds the same stream.
    std::optional<dovel_cos::object::ObjRef> state;
    auto synced = xfa_sync_datasets(f.cos, f.form.get(), state);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_TRUE(state);
    EXPECT_EQ(data_value(f.cos, "t"), "typed");
    // The form decides what it writes for off, so the test only requires that the data no longer
    // says on.
    EXPECT_NE(data_value(f.cos, "c"), "Yes");
    // A second write goes into the same stream.
    const auto first = *state;
    set(f.cos, "t", dovel_forms::FieldValue{dovel_forms::FieldValue::Text{"again"}});
    // No template is passed this time; writing back has to work without one.
    ASSERT_TRUE(xfa_sync_datasets(f.cos, nullptr, state));
    EXPECT_EQ(*state, first);
    EXPECT_EQ(data_value(f.cos, "t"), "again");
}

TEST(XfaFormData, AnImportEmptiesTheFieldsItLeavesOutOnlyWithoutScripts) {
    for (const bool scripts : {false, true}) {
        auto f = open_form(kinds_form("<t>hello</t><c>Yes</c>"));
        // The import sets c and l and says nothing about t, which held "hello" before. What
        // becomes of t is where the two rounds of the loop take different ways.
        auto imported = dovel_xfa::data::import::import_data(
            f.cos, "<form1><c>No</c><l><value>b</value></l></form1>", std::nullopt, std::nullopt);
        ASSERT_TRUE(imported) << imported.error().message();
        edit::run::EditCtx ctx;
        // A template in the context selects the path that lays the form out again; without one the
        // values are copied from the datasets into the existing fields.
        if (scripts) ctx.xfa_template = f.form;
        xfa_after_data_change(f.cos, ctx, true);
        EXPECT_TRUE(values_of(f.cos, "c").empty()) << scripts;
        EXPECT_EQ(values_of(f.cos, "l"), std::vector<std::string>{"b"}) << scripts;
        if (!scripts) {
            // The two counted values are c, which goes off, and l, which gets "b". Emptying t is
            // not part of the count.
            ASSERT_EQ(ctx.notes.size(), 1u);
            EXPECT_EQ(ctx.notes[0], "2 field value(s) taken from the imported data");
            EXPECT_TRUE(values_of(f.cos, "t").empty()) << "left out by the import: emptied";
        } else {
            // Laid out again from the imported data, the fields show it
            // already: nothing is left to copy or to empty.
            EXPECT_TRUE(ctx.notes.empty());
            EXPECT_EQ(values_of(f.cos, "t"), std::vector<std::string>{});
        }
        // front() would be invalid on an empty list, but the streamed message is evaluated only
        // when the check fails, and then there is an entry.
        EXPECT_TRUE(ctx.xfa_notes.empty()) << ctx.xfa_notes.front();
    }
}

TEST(XfaFormData, HugeDataFilesAreReadInBoundedWorkAndRefusedWhole) {
    auto f = open_form(kinds_form("<t>hello</t>"));
    std::string big = "<form1>";
    const std::string row = "<t>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</t>";
    // Past the 16 MiB a data file may hold.
    while (big.size() < 20u * 1024 * 1024) big += row;
    // The closing tag keeps the XML well formed, so a refusal can't be put down to broken syntax.
    big += "</form1>";
    const auto decoded = decode_data_file(bytes_of(big));
    // Decoding and recognising must both still succeed at this size; it is the import that has to
    // refuse.
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(is_xfa_data_file(std::get<std::string>(*decoded)));
    const auto before = dovel_xfa::script::data_of(f.cos);
    auto imported = dovel_xfa::data::import::import_data(f.cos, std::get<std::string>(*decoded),
                                                         std::nullopt, std::nullopt);
    EXPECT_FALSE(imported);
    EXPECT_EQ(dovel_xfa::script::data_of(f.cos), before) << "no partial write";
}

TEST(XfaFormData, ALayoutThatFailsBecomesAWarning) {
    auto f = open_form(kinds_form("<t>hello</t>"));
    // The context keeps the template although the document loses its XFA below, so the call still
    // takes the path that lays the form out again and meets the failure there.
    edit::run::EditCtx ctx;
    ctx.xfa_template = f.form;
    // The XFA entry gone: laying out again has nothing to read.
    auto stripped = dovel_xfa::pdf::strip::strip(f.cos);
    ASSERT_TRUE(stripped);
    xfa_after_data_change(f.cos, ctx, false);
    // The failure is reported as one entry in xfa_notes, while notes, which would tell of copied
    // values, stays empty.
    EXPECT_EQ(ctx.xfa_notes.size(), 1u);
    EXPECT_TRUE(ctx.notes.empty());
}

TEST(XfaStrip, WhatIsLostIsNoted) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> data;
        std::vector<std::pair<std::string, dovel_forms::FieldValue>> fields;
        std::uint64_t differing;
    };
    using dovel_forms::FieldValue;
    // In the second row t shows "other" against "hello" in the data, so one field differs. Blank
    // data is ignored for a text field, but for a check box it means off: with c on and its data
    // empty, the last row counts 1.
    const Case cases[] = {
        {"all match", {}, {}, 0},
        {"a text field showing another name", {}, {{"t", FieldValue{FieldValue::Text{"other"}}}}, 1},
        {"data of only spaces does not count", {{"t", "   "}}, {{"t", FieldValue{FieldValue::Text{"x"}}}}, 0},
        {"a check box on while the data says off", {{"c", ""}}, {{"c", FieldValue{FieldValue::Check{true}}}}, 1},
    };
    for (const auto& c : cases) {
        auto f = open_form(kinds_form("<t>hello</t><c>Yes</c>"));
        // Skipped for a row without data, because write_data requires that something was really
        // written.
        if (!c.data.empty()) write_data(f.cos, c.data);
        for (const auto& [name, value] : c.fields) set(f.cos, name, value);
        edit::run::EditCtx ctx;
        ASSERT_TRUE(strip_xfa(f.cos, ctx)) << c.what;
        EXPECT_FALSE(dovel_xfa::pdf::strip::xfa_shape(f.cos)) << c.what;
        ASSERT_FALSE(ctx.xfa_removals.empty()) << c.what;
        EXPECT_TRUE(ctx.xfa_removals[0].starts_with("The XFA was taken out of the form")) << ctx.xfa_removals[0];
        // The sentence is compared whole, with the count in it, so a wrong number fails as well as
        // a missing note.
        const std::string note = fmt::format(
            "{} field(s) held a value other than the form's XFA data (data Dovel could not read into them); "
            "the data's version is gone",
            c.differing);
        const bool noted = std::find(ctx.xfa_removals.begin(), ctx.xfa_removals.end(), note) != ctx.xfa_removals.end();
        EXPECT_EQ(noted, c.differing > 0) << c.what;
        // Looking for the note with "0 field(s)" would miss one with another count, so here no
        // removal message may contain the common part of the sentence.
        if (c.differing == 0) {
            for (const auto& r : ctx.xfa_removals) EXPECT_EQ(r.find("held a value other"), std::string::npos) << r;
        }
    }
}

TEST(XfaState, TheStateFollowsTheLayoutMarker) {
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt,
                     dovel_engine::xfa::test_forms::xfa_pdf(kinds_form(
                         "<t>hello</t>", "<event activity=\"initialize\"><script>1;</script></event>")),
                     std::nullopt);
    ASSERT_TRUE(id);
    auto* doc = s.get(*id);
    ASSERT_TRUE(doc->xfa_report);
    // The document still has its XFA, so the notice of a removal is out of date and must go, while
    // "other" stays.
    doc->warnings = {"XFA removed: old", "other"};
    // Both are cleared so that sync_xfa_state has to rebuild them from the document itself. The
    // script in the form matters here, as the template is expected back for a form with scripts.
    doc->xfa_report.reset();
    doc->xfa_template.reset();
    sync_xfa_state(*doc);
    EXPECT_TRUE(doc->xfa_report) << "the marker's report";
    EXPECT_TRUE(doc->xfa_template) << "a form with scripts";
    EXPECT_EQ(doc->warnings, std::vector<std::string>{"other"});
    // After the XFA was taken out only the removal notices stay.
    edit::run::EditCtx ctx;
    ASSERT_TRUE(strip_xfa(doc->editor->cos, ctx));
    // The reverse of the first round: with the XFA gone and a report still held from before, the
    // removal notice stays and "other" is dropped.
    doc->warnings = {"XFA removed: gone", "other"};
    sync_xfa_state(*doc);
    EXPECT_FALSE(doc->xfa_report);
    EXPECT_FALSE(doc->xfa_template);
    EXPECT_EQ(doc->warnings, std::vector<std::string>{"XFA removed: gone"});
}

TEST(XfaState, ADocumentThatNeverHadALayoutKeepsItsNotices) {
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt,
                     dovel_engine::xfa::test_forms::xfa_pdf(kinds_form("<t>hello</t>")), std::nullopt);
    ASSERT_TRUE(id);
    auto* doc = s.get(*id);
    edit::run::EditCtx ctx;
    ASSERT_TRUE(strip_xfa(doc->editor->cos, ctx));
    // No marker and no report: the state of a plain PDF, or of a form whose
    // layout failed at open.
    doc->xfa_report.reset();
    // Neither text begins with "XFA removed:", so the rule of the previous test would drop both.
    // What differs is the report, reset above before the sync: without it the document does not
    // count as one whose layout has just gone.
    const std::vector<std::string> notes = {"This form could not be laid out: bad XML",
                                            "the cross-reference table was rebuilt"};
    doc->warnings = notes;
    sync_xfa_state(*doc);
    EXPECT_FALSE(doc->xfa_report);
    EXPECT_EQ(doc->warnings, notes);
}

}  // namespace xfa_form_test

}  // namespace
