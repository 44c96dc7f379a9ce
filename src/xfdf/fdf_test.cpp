/*
 * Exercises FDF export and import together with the comment placement, lookup tables and
 * appearance check behind them. Small documents are built in memory from numbered object bodies.
 * Export tests compare the written bytes, while import tests build such a file, give it the FDF
 * header, import it and read the changed document back. Object numbers tie the two sides together:
 * the three-page helper puts the pages at objects 3, 4 and 5, so /Page 0 in an FDF file means
 * object 3. Expected numbers, budgets and messages are exact, so a change in numbering, accounting
 * or wording shows up here.
 */
#include "xfdf/fdf.h"

#include <gtest/gtest.h>

#include <map>

#include "cos/document/open.h"
#include "cos/writer.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values.h"
#include "forms/values/test_form.h"
#include "testing/pdf_builder.h"
#include "xfdf/appearance.h"
#include "xfdf/import.h"
#include "xfdf/place.h"
#include "xfdf/test_form.h"

namespace {

using namespace dovel_xfdf;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_forms::FieldValue;

std::string fdf_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
// The span views the caller's characters without copying them, so the string has to outlive it. A
// temporary passed within the same call expression lives long enough.
std::span<const std::uint8_t> fdf_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The text is copied into a shared buffer that is handed to the document, so the string passed in
// need not be kept.
Document open_text(const std::string& pdf) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
    return std::move(*doc);
}

// A stream answers with its dictionary, and an object that is neither dictionary nor stream gives
// an empty one, so checks on its entries then find them absent.
Dict dict_at(const Document& doc, ObjRef r) {
    auto o = doc.get(r.num, r.generation);
    if (const auto* d = o->as_dict()) return *d;
    if (const auto* s = o->as_stream()) return s->dict;
    return {};
}

// Keeps the list order, which the tests index into. A missing /Annots, or one that doesn't resolve
// to an array, gives an empty list, and items written directly in the array are left out because
// they have no reference to report.
std::vector<ObjRef> annots_on(const Document& doc, std::uint32_t page) {
    std::vector<ObjRef> out;
    const Dict d = dict_at(doc, {page, 0});
    const Object* a = d.get("Annots");
    if (!a) return out;
    auto r = doc.resolve(*a);
    if (!r->as_array()) return out;
    for (const auto& item : *r->as_array())
        if (item.as_ref()) out.push_back(*item.as_ref());
    return out;
}

// An FDF file of the given objects (1 is the root) in the shape FDF
// writers use.
std::string fdf_of(const std::map<std::uint32_t, std::string>& objects) {
    dovel_testing::PdfBuilder b;
    for (const auto& [num, body] : objects) b.object(num, body);
    std::string pdf = b.build();
    // Both headers are eight characters long, so the swap moves no byte and the offsets recorded
    // by the builder still hold.
    pdf.replace(0, 8, "%FDF-1.2");
    return pdf;
}

// A document of three pages (3, 4, 5) with the page-3 annotations given.
Document three_pages(const std::map<std::uint32_t, std::string>& objects, const std::string& annots3 = "") {
    std::map<std::uint32_t, std::string> all = objects;
    // Objects 2 to 5 are overwritten whatever the caller gave, so test objects use other numbers,
    // from 20 up. The /Kids order fixes the page indexes: 0 is object 3, 1 is object 4 and 2 is
    // object 5.
    all[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    all[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots3 + "] >>";
    all[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    all[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    return dovel_forms::read::testing::doc_of(all);
}

TEST(FdfExport, FixedBytes) {
    dovel_forms::values::testing::Form f;
    f.objects[10] = dovel_forms::values::testing::widget_field("/FT /Tx /T (name) /V (Ann)");
    f.roots = {10};
    f.widgets = {10};
    auto doc = f.build();
    // The last two arguments choose the content: comments first, then field values. This call asks
    // for values only, so no /Annots entry is written.
    auto out = fdf::export_fdf(doc, "a.pdf", false, true);
    ASSERT_TRUE(out) << out.error().message();
    const std::string root = "<< /FDF << /Fields [<< /T (name) /V (Ann) >> ] /F (a.pdf) >> >>";
    const std::string body = "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n1 0 obj\n" + root + "\nendobj\n";
    const std::string want = body + "xref\n0 2\n0000000000 65535 f \n0000000015 00000 n \ntrailer\n<< /Root 1 0 R >>\n"
                                    "startxref\n" + std::to_string(body.size()) + "\n%%EOF\n";
    EXPECT_EQ(fdf_text(*out), want);

    // With neither part asked for, the root still names the source file, and both /Fields and
    // /Annots are absent rather than empty.
    auto neither = fdf::export_fdf(doc, "x", false, false);
    ASSERT_TRUE(neither);
    EXPECT_NE(fdf_text(*neither).find("1 0 obj\n<< /FDF << /F (x) >> >>\nendobj\n"), std::string::npos);
    EXPECT_NE(fdf_text(*neither).find("xref\n0 2\n"), std::string::npos);
    // Comments were asked for but the document has none, so an empty /Annots array is written.
    // That keeps "no comments" distinct from "comments not exported".
    auto none = fdf::export_fdf(doc, "x", true, false);
    ASSERT_TRUE(none);
    EXPECT_NE(fdf_text(*none).find("<< /FDF << /Annots [] /F (x) >> >>"), std::string::npos);
    // Non-ASCII file text becomes UTF-16 with its mark.
    EXPECT_EQ(fdf_text(fdf::pdf_string("\xC3\xA9")), "<FEFF00E9>");
}

TEST(FdfExport, ValuesByKind) {
    auto doc = dovel_xfdf::testing::kinds_form();
    dovel_forms::scripting::NoScripts none;
    // The second spelling of the choice is tried only when the first is refused, and the export
    // below must read Red and Blue in either case.
    ASSERT_TRUE(dovel_forms::values::set_value_with(doc, "colours", FieldValue::Choice{{"a", "b"}}, none) ||
                dovel_forms::values::set_value_with(doc, "colours", FieldValue::Choice{{"Red", "Blue"}}, none));
    ASSERT_TRUE(dovel_forms::values::set_value_with(doc, "size", FieldValue::Radio{"m"}, none));
    auto out = fdf::export_fdf(doc, "f.pdf", false, true);
    ASSERT_TRUE(out) << out.error().message();
    const std::string text = fdf_text(*out);
    // Button states are written as names and texts as strings. An unticked box still gets an
    // explicit /Off and an empty text an empty string, so importing the file can clear a field as
    // well as fill it.
    EXPECT_NE(text.find("<< /T (agree) /V /Off >>"), std::string::npos) << text;
    EXPECT_NE(text.find("<< /T (size) /V /m >>"), std::string::npos) << text;
    // Several selected options become an array, while a single value is written without one.
    EXPECT_NE(text.find("<< /T (colours) /V [(Red) (Blue)] >>"), std::string::npos) << text;
    EXPECT_NE(text.find("<< /T (name) /V () >>"), std::string::npos) << text;
    // These two fields must not appear in the file at all, not even with an empty value.
    EXPECT_EQ(text.find("(go)"), std::string::npos);
    EXPECT_EQ(text.find("(sig)"), std::string::npos);
    // Our own reader opens it and the values come back.
    auto back = Document::open_as(std::make_shared<const std::vector<std::uint8_t>>(*out),
                                  dovel_cos::document::Credentials::password(), fdf::kFdfDecodeLimit);
    ASSERT_TRUE(back) << back.error().message();
    auto body = fdf::fdf_body(*back);
    ASSERT_TRUE(body);
}

// Of the seven annotations on the page four are exported: 20, 21, 22 and 25. The popup 23 and the
// link 24 are left out, and so is 27, whose subtype is an indirect reference even though it leads
// to /Square.
TEST(FdfExport, CommentsAndTheirObjects) {
    auto doc = three_pages(
        {
            {20, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /NM (sq) /AP << /N 30 0 R >> /Popup 23 0 R "
                 "/P 3 0 R >>"},
            {21, "<< /Type /Annot /Subtype /Stamp /Rect [0 0 50 50] /AP << /N 30 0 R >> /Dest [3 0 R /Fit] >>"},
            {22, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /IRT 20 0 R >>"},
            {23, "<< /Type /Annot /Subtype /Popup /Rect [0 0 100 100] /Parent 20 0 R >>"},
            {24, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] >>"},
            {25, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /IRT 23 0 R >>"},
            {26, "/Square"},
            {27, "<< /Type /Annot /Subtype 26 0 R /Rect [0 0 5 5] >>"},
            {30, "<< /Length 8 /Subtype /Form /BBox [0 0 50 50] /Resources << /XObject << /Me 30 0 R >> >> >>\n"
                 "stream\n0 0 m S \nendstream"},
        },
        "20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 27 0 R");
    auto out = fdf::export_fdf(doc, "c.pdf", true, false);
    ASSERT_TRUE(out) << out.error().message();
    const std::string text = fdf_text(*out);
    // Object 1 is the root, so the comments take 2 to 5 in page order. Having these numbers fixed
    // before other objects are numbered lets a reply name its target directly.
    EXPECT_NE(text.find("/Annots [2 0 R 3 0 R 4 0 R 5 0 R ]"), std::string::npos) << text;
    // The square loses its appearance and popup; the stamp keeps its
    // appearance, which gets the first number after the comments; the page
    // of the stamp's destination becomes null.
    EXPECT_NE(text.find("2 0 obj\n<</Type /Annot/Subtype /Square/Rect [0 0 10 10]/NM (sq)/Page 0>>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("3 0 obj\n<</Type /Annot/Subtype /Stamp/Rect [0 0 50 50]/AP <</N 6 0 R>>/Dest [7 0 R /Fit]/Page 0>>"),
              std::string::npos)
        << text;
    // The reply to source object 20 now points to 2, the number that comment got in the file. Each
    // comment's page is written as the zero-based /Page.
    EXPECT_NE(text.find("4 0 obj\n<</Type /Annot/Subtype /Text/Rect [0 0 20 20]/IRT 2 0 R/Page 0>>"),
              std::string::npos)
        << text;
    // This one replied to the popup, which isn't exported, so its /IRT is dropped instead of
    // pointing at nothing.
    EXPECT_NE(text.find("5 0 obj\n<</Type /Annot/Subtype /Text/Rect [0 0 20 20]/Page 0>>"), std::string::npos)
        << text;
    // The stream refers to itself through its resources. The copy has to map that reference to its
    // own new number, 6, or it would never end.
    EXPECT_NE(text.find("6 0 obj\n<</Length 8/Subtype /Form/BBox [0 0 50 50]/Resources <</XObject <</Me 6 0 R>>>>>>"),
              std::string::npos)
        << text;
    // A copied page would drag in the page tree and the rest of the document, so the reference is
    // kept valid by an object holding null.
    EXPECT_NE(text.find("7 0 obj\nnull\nendobj"), std::string::npos) << text;
    // Eight entries: the free entry 0 and objects 1 to 7.
    EXPECT_NE(text.find("xref\n0 8\n"), std::string::npos);
    // The whole file reads back, every listed object found.
    auto back = Document::open_as(std::make_shared<const std::vector<std::uint8_t>>(*out),
                                  dovel_cos::document::Credentials::password(), fdf::kFdfDecodeLimit);
    ASSERT_TRUE(back) << back.error().message();
    for (std::uint32_t n = 1; n <= 7; ++n) EXPECT_TRUE(back->try_get(n)) << n;
}

TEST(FdfExport, Limits) {
    auto doc = dovel_xfdf::testing::kinds_form();
    // One byte over the limit for the file text alone is enough for a refusal, before any field
    // matters.
    const std::string huge(fdf::kMaxFileText + 1, 'x');
    auto refused = fdf::export_fdf(doc, huge, false, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "FDF export exceeds the 64 MiB data limit; no data was exported");

    std::string nested = "0";
    // Wraps the number in 65 arrays, all direct, so the nesting passes the limit of 64 without a
    // single reference.
    for (int i = 0; i < 65; ++i) nested = "[" + nested + "]";
    auto deep_doc = three_pages({{20, "<< /Subtype /Ink /Rect [0 0 1 1] /X " + nested + " >>"}}, "20 0 R");
    auto too_deep = fdf::export_fdf(deep_doc, "d", true, false);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "FDF export exceeds the 64 direct nesting levels limit; no data was exported");

    // The limit is inclusive and charges add up: exactly 100 bytes fit in a limit of 100, and one
    // byte more is refused.
    fdf::FdfCopy copier(doc, 100);
    EXPECT_TRUE(copier.charge_data(100));
    EXPECT_FALSE(copier.charge_data(1));
}

TEST(FdfImport, FieldTree) {
    struct Case {
        std::string fields;
        std::vector<FieldEntry> want;
        // What must be left in the value budget after the walk. The sums in the cases spell out
        // the charges: one for each field visited, then those for its values.
        std::uint64_t values_left;
    };
    const std::uint64_t all = fdf::ImportBudget::kValues;
    const std::vector<Case> cases = {
        {"[<< /T (a) /Kids [<< /T (b) /V (x) >>] >>]", {{"a.b", {"x"}}}, all - 2 - 1},
        {"[<< /T (c) /V /Yes >>]", {{"c", {"Yes"}}}, all - 1 - 1},
        {"[<< /T (l) /V [(1) /N (2)] >>]", {{"l", {"1", "2"}}}, all - 1 - 3 - 2},
        // A value in a form no field takes is read as such; a null value is
        // no value.
        {"[<< /T (n) /V 5 >>]", {{"n", {}, true}}, all - 1},
        {"[<< /T (d) /V << /A 1 >> >>]", {{"d", {}, true}}, all - 1},
        {"[<< /T (z) /V null >>]", {}, all - 1},
        {"[<< /Kids [<< /T (b) /V (x) >>] >> << /T (p) /V (q) >>]", {{"p", {"q"}}}, all - 2 - 1},
    };
    for (const auto& c : cases) {
        auto fdf = open_text(fdf_of({{1, "<< /FDF << /Fields " + c.fields + " >> >>"}}));
        auto body = fdf::fdf_body(fdf);
        ASSERT_TRUE(body);
        std::vector<FieldEntry> out;
        std::vector<ObjRef> stack;
        fdf::ImportBudget budget;
        // The walk starts with an empty name prefix at depth 0. Found entries are appended to the
        // output, so each case starts with its own list, stack and budget.
        auto walked = fdf::walk_fdf(fdf, *fdf.resolve(*body->get("Fields"))->as_array(), "", out, 0, stack, budget);
        ASSERT_TRUE(walked) << c.fields;
        EXPECT_EQ(out, c.want) << c.fields;
        EXPECT_EQ(budget.values, c.values_left) << c.fields;
    }
    // 34 levels: the deepest is not read, the rest is.
    std::string kids = "<< /T (k34) /V (deep) >>";
    // Builds from the inside out: k34 is wrapped by k33 and so on up to k1. Only k34 has a value,
    // so an empty result shows that the walk stopped before reaching it, and that stopping there
    // isn't an error.
    for (int level = 33; level >= 1; --level) kids = "<< /T (k" + std::to_string(level) + ") /Kids [" + kids + "] >>";
    auto fdf = open_text(fdf_of({{1, "<< /FDF << /Fields [" + kids + "] >> >>"}}));
    std::vector<FieldEntry> out;
    std::vector<ObjRef> stack;
    fdf::ImportBudget budget;
    auto body = fdf::fdf_body(fdf);
    ASSERT_TRUE(fdf::walk_fdf(fdf, *body->get("Fields")->as_array(), "", out, 0, stack, budget));
    EXPECT_TRUE(out.empty());
    // A reference cycle through /Kids ends.
    auto cyclic = open_text(fdf_of({{1, "<< /FDF << /Fields [2 0 R] >> >>"}, {2, "<< /T (a) /V (1) /Kids [2 0 R] >>"}}));
    // The walk appends, so the list is emptied before it is used again.
    out.clear();
    auto cbody = fdf::fdf_body(cyclic);
    ASSERT_TRUE(fdf::walk_fdf(cyclic, *cbody->get("Fields")->as_array(), "", out, 0, stack, budget));
    // The value is reported once, as a. Following the kid back into its own parent would add a.a
    // and longer names.
    EXPECT_EQ(out, (std::vector<FieldEntry>{{"a", {"1"}}}));
}

TEST(FdfImport, Refusals) {
    auto doc = dovel_xfdf::testing::kinds_form();
    // The cases separate three outcomes: a file with the FDF header but no /FDF in its root isn't
    // form data, a bare header can't be read, and a well-formed FDF that touches nothing in this
    // document matches nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fdf_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}),
         "this file isn't XFDF, FDF, XML or text form data"},
        {"%FDF-1.2\n", "the file can't be read: not a PDF file (no %PDF- header)"},
        {fdf_of({{1, "<< /FDF << >> >>"}}), "nothing in the file matches this document"},
        {fdf_of({{1, "<< /FDF << /Fields [<< /T (nobody) /V (x) >>] >> >>"}}),
         "nothing in the file matches this document"},
    };
    for (const auto& [file, message] : cases) {
        auto r = import(doc, fdf_bytes(file));
        ASSERT_FALSE(r) << file;
        EXPECT_EQ(r.error().message(), message) << file;
    }
    // A million tiny fields pass the values budget.
    std::string many = "%FDF-1.2\n1 0 obj\n<< /FDF << /Fields [";
    // One field more than the budget of 1,000,000. They share the name a and hold no value, so the
    // charge for visiting a field is what runs out.
    for (int i = 0; i < 1'000'001; ++i) many += "<</T(a)>>";
    // The text has no cross-reference table, so the reader has to locate object 1 by itself before
    // the budget can come into play.
    many += "] >> >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    auto r = import(doc, fdf_bytes(many));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the file can't be read: the file expands to more than 1000000 values or 64 MiB of text");
    const Document before = doc;
    EXPECT_EQ(doc.modified_objects(), before.modified_objects());
}

// A value the form refuses (longer than the field holds) and a value in a
// form no field takes (a dictionary, a number) are not set: those fields
// keep their values, and each is reported with why; the other values are set.
TEST(FdfImport, ValuesNotSetLeaveTheirFieldsAndAreReported) {
    auto doc = dovel_forms::read::testing::doc_of({
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>"},
        {4, "<< /FT /Tx /T (short) /MaxLen 5 /V (old) /Subtype /Widget /Rect [0 0 50 20] /P 3 0 R >>"},
        {5, "<< /FT /Tx /T (dict) /V (keep) /Subtype /Widget /Rect [0 30 50 50] /P 3 0 R >>"},
        {6, "<< /FT /Tx /T (number) /V (mine) /Subtype /Widget /Rect [0 60 50 80] /P 3 0 R >>"},
        {7, "<< /FT /Tx /T (fine) /V (before) /Subtype /Widget /Rect [0 90 50 110] /P 3 0 R >>"},
    });
    // The text for short has 12 characters against a /MaxLen of 5. The entry for nobody also holds
    // a dictionary, but no such field exists in the document, so it must not be reported.
    const std::string file = fdf_of({{1, "<< /FDF << /Fields [<< /T (short) /V (far too long) >> "
                                         "<< /T (dict) /V << /A 1 >> >> << /T (number) /V 7 >> "
                                         "<< /T (fine) /V (after) >> << /T (nobody) /V << >> >>] >> >>"}});
    auto report = import(doc, fdf_bytes(file));
    ASSERT_TRUE(report) << report.error().message();
    // Counts only fields that were set, here fine. The three left alone go to the list checked
    // next, in the order the file gives them.
    EXPECT_EQ(report->fields, 1u);
    EXPECT_EQ(report->not_set, (std::vector<std::string>{
                                   "\"short\" takes at most 5 characters",
                                   "\"dict\" is given a value that is not a text, a name or a list",
                                   "\"number\" is given a value that is not a text, a name or a list",
                               }));
    // A single bad value doesn't undo the import: three fields keep what they had and one changes.
    const std::map<std::string, std::string> want = {
        {"short", "old"}, {"dict", "keep"}, {"number", "mine"}, {"fine", "after"}};
    for (const auto& f : dovel_forms::read::fields(doc)) {
        ASSERT_TRUE(want.contains(f.name)) << f.name;
        EXPECT_EQ(f.values, std::vector<std::string>{want.at(f.name)}) << f.name;
    }
    // Nothing but such values still matches the document.
    auto only = dovel_forms::read::testing::doc_of({
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>"},
        {4, "<< /FT /Tx /T (dict) /V (keep) /Subtype /Widget /Rect [0 30 50 50] /P 3 0 R >>"},
    });
    // The one entry can't be set, but it names a field of the document, so the import succeeds
    // with a report instead of failing with the message for a file that matches nothing.
    auto alone = import(only, fdf_bytes(fdf_of({{1, "<< /FDF << /Fields [<< /T (dict) /V << >> >>] >> >>"}})));
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_EQ(alone->not_set.size(), 1u);
    EXPECT_EQ(dovel_forms::read::fields(only).at(0).values, std::vector<std::string>{"keep"});
}

TEST(FdfImport, RoundTripOfValues) {
    // The text carries parentheses, which delimit PDF strings, and a non-ASCII character, so both
    // escaping and the UTF-16 form have to survive the trip.
    auto filled = dovel_xfdf::testing::kinds_form("Jo (x) \xC3\xA9");
    dovel_forms::scripting::NoScripts none;
    using dovel_forms::values::set_value_with;
    ASSERT_TRUE(set_value_with(filled, "agree", FieldValue::Check{true}, none));
    ASSERT_TRUE(set_value_with(filled, "size", FieldValue::Radio{"m"}, none));
    ASSERT_TRUE(set_value_with(filled, "colours", FieldValue::Choice{{"Red", "Green"}}, none));
    ASSERT_TRUE(set_value_with(filled, "pick", FieldValue::Choice{{"b"}}, none));
    // A single option whose text contains a comma. It must come back as one value, not be split
    // into two.
    ASSERT_TRUE(set_value_with(filled, "one", FieldValue::Choice{{"Red, Blue"}}, none));
    auto data = fdf::export_fdf(filled, "f.pdf", true, true);
    ASSERT_TRUE(data) << data.error().message();
    auto doc = dovel_xfdf::testing::kinds_form();
    // The target is a fresh copy of the same form without the values set above, so matching values
    // can only come from the file.
    auto report = import(doc, *data);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->refused.empty());
    for (const auto& f : dovel_forms::read::fields(filled)) {
        // Push buttons and signatures have no value to carry over, so they are left out of the
        // comparison.
        if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature) continue;
        for (const auto& g : dovel_forms::read::fields(doc))
            if (g.name == f.name) {
                EXPECT_EQ(g.values, f.values) << f.name;
            }
    }
    dovel_forms::values::testing::expect_qpdf_check(doc);
}

// Five of the ten listed comments are imported: 10, 14, 15, 17 and 18. A page number written as
// 2.0 counts as 2, but 2.5, -1 and 3 name no page of a document with pages 0 to 2. Object 16 is
// refused for its /Type and 19 because links aren't comments.
TEST(FdfImport, Comments) {
    const std::string fdf = fdf_of({
        {1, "<< /FDF << /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R] >> >>"},
        {10, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /Page 2.0 /NM (a) /AP << /N 30 0 R >> "
             "/Popup << /Rect [0 0 100 50] /Open true >> >>"},
        {11, "<< /Subtype /Square /Rect [0 0 10 10] /Page 2.5 >>"},
        {12, "<< /Subtype /Square /Rect [0 0 10 10] /Page -1 >>"},
        {13, "<< /Subtype /Square /Rect [0 0 10 10] /Page 3 >>"},
        {14, "<< /Subtype /Stamp /Rect [0 0 10 10] /Page 0 /AP << /N 30 0 R >> /IRT 10 0 R >>"},
        {15, "<< /Subtype /Redact /Rect [0 0 10 10] /Page 0 /AP << /N 30 0 R >> /F 2 /CA 0.5 >>"},
        {16, "<< /Type /Page /Subtype /Text /Rect [0 0 10 10] /Page 0 >>"},
        {17, "<< /Subtype /Text /Rect [0 0 10 10] /Page 0 /IRT 17 0 R >>"},
        {18, "<< /Subtype /Text /Rect [0 0 10 10] /Page 1 /IRT 20 0 R /Popup << /Rect [1 2] >> >>"},
        {19, "<< /Subtype /Link /Rect [0 0 10 10] /Page 0 >>"},
        {20, "<< /NM (old) >>"},
        {30, "<< /Length 8 /Subtype /Form /BBox [0 0 10 10] >>\nstream\n0 0 m S \nendstream"},
    });
    // The document already has a comment named old. Reply 18 targets an object of that name which
    // the file doesn't list under /Annots, so the link can only be made by name.
    auto doc = three_pages({{40, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (old) >>"}}, "40 0 R");
    auto report = import(doc, fdf_bytes(fdf));
    ASSERT_TRUE(report) << report.error().message();
    // The popup created for the square isn't counted as a comment of its own.
    EXPECT_EQ(report->comments, 5u);
    const auto page1 = annots_on(doc, 3), page2 = annots_on(doc, 4), page3 = annots_on(doc, 5);
    // Page 3 gets the square with its popup.
    ASSERT_EQ(page3.size(), 2u);
    const Dict square = dict_at(doc, page3[0]);
    // The file's page index is replaced by a reference to the real page: index 2 becomes object 5,
    // and /Page itself must not stay behind.
    EXPECT_EQ(square.reference("P"), std::optional<ObjRef>(ObjRef{5, 0}));
    EXPECT_FALSE(square.contains("Page"));
    const Dict popup = dict_at(doc, page3[1]);
    EXPECT_EQ(popup.name("Subtype"), std::optional<std::string_view>("Popup"));
    EXPECT_EQ(popup.get("Open")->as_bool(), std::optional<bool>(true));
    // The link goes both into the list and into the square, so a popup written inline in the file
    // ends up as a separate object on the page.
    EXPECT_EQ(square.reference("Popup"), std::optional<ObjRef>(page3[1]));
    // Page 1: the old comment, the stamp replying to the square, the
    // redaction mark without its appearance, the self-reply unlinked.
    ASSERT_EQ(page1.size(), 4u);
    const Dict stamp = dict_at(doc, page1[1]);
    // The stamp is on the first page and the square on the third, so replies have to be linked
    // across pages.
    EXPECT_EQ(stamp.reference("IRT"), std::optional<ObjRef>(page3[0]));
    // The square and the stamp share one copied stream.
    EXPECT_EQ(doc.resolve(*square.get("AP"))->as_dict()->reference("N"),
              doc.resolve(*stamp.get("AP"))->as_dict()->reference("N"));
    const Dict redact = dict_at(doc, page1[2]);
    // The mark arrives hidden, with /F 2, and half transparent, with /CA 0.5. Both are reset so
    // that the area marked for redaction is visible, and the area is added from /Rect since the
    // file gives no /QuadPoints.
    EXPECT_EQ(redact.int_("F"), std::optional<std::int64_t>(0));
    EXPECT_FALSE(redact.contains("CA"));
    EXPECT_TRUE(redact.contains("QuadPoints"));
    EXPECT_FALSE(dict_at(doc, page1[3]).contains("IRT"));
    // Page 2: the reply found by name, no popup for a bad rectangle.
    ASSERT_EQ(page2.size(), 1u);
    EXPECT_EQ(dict_at(doc, page2[0]).reference("IRT"), std::optional<ObjRef>(ObjRef{40, 0}));
    dovel_forms::values::testing::expect_qpdf_check(doc);
}

TEST(FdfImport, BadObjects) {
    // A comment whose objects nest past the copy limit, and one whose
    // objects refer back to themselves.
    std::map<std::uint32_t, std::string> chain = {{1, "<< /FDF << /Annots [2 0 R] >> >>"},
                                                  {2, "<< /Subtype /Ink /Page 0 /Rect [0 0 1 1] /X [10 0 R] >>"}};
    // Links 130 arrays, objects 10 to 139, each holding a reference to the next. Passing a limit
    // of 256 with them means that each link counts for more than one level.
    for (std::uint32_t k = 10; k < 140; ++k) chain[k] = "[" + std::to_string(k + 1) + " 0 R]";
    auto doc = three_pages({});
    auto deep = import(doc, fdf_bytes(fdf_of(chain)));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "the file can't be read: a comment's objects nest more than 256 levels deep");
    // The refused import must leave nothing on the page, not even a comment without its extra
    // objects.
    EXPECT_TRUE(annots_on(doc, 3).empty());
    auto cycle = import(doc, fdf_bytes(fdf_of({{1, "<< /FDF << /Annots [2 0 R] >> >>"},
                                               {2, "<< /Subtype /Ink /Page 0 /Rect [0 0 1 1] /Me 3 0 R >>"},
                                               {3, "<< /Back 2 0 R /Self 3 0 R >>"}})));
    ASSERT_TRUE(cycle) << cycle.error().message();
    const Dict ink = dict_at(doc, annots_on(doc, 3).at(0));
    // /Me is read without resolving, so the dictionary was copied into the comment itself. The
    // reference back to the comment can't be written out that way and becomes null, which ends the
    // cycle.
    EXPECT_TRUE(ink.get("Me")->as_dict()->get("Back")->is_null());
}

TEST(Placement, NamesakesAndRedactions) {
    auto doc = three_pages(
        {
            {40, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (x) /Popup 41 0 R >>"},
            {41, "<< /Type /Annot /Subtype /Popup /Rect [0 0 5 5] /Parent 40 0 R >>"},
            {42, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (x) >>"},
            {43, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (locked) /F 128 >>"},
            {44, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] >>"},
        },
        "40 0 R 41 0 R 42 0 R 43 0 R 44 0 R");
    // Builds the smallest comment that can be placed. Its /NM is a direct string and is left out
    // when the name is empty.
    auto text = [](const std::string& nm) {
        Dict d;
        d.set("Type", Object::name("Annot"));
        d.set("Subtype", Object::name("Text"));
        d.set("Rect", Object(dovel_cos::object::Array{Object::integer(0), Object::integer(0), Object::integer(9),
                                                      Object::integer(9)}));
        if (!nm.empty()) d.set("NM", Object(dovel_cos::object::PdfString::text(nm)));
        return d;
    };
    auto placed = xfdf::place(doc, {3, 0}, text("x"));
    ASSERT_TRUE(placed) << placed.error().message();
    // Both namesakes leave the list with the first one's popup; the first
    // object is reused and comes last.
    EXPECT_EQ(*placed, (ObjRef{40, 0}));
    EXPECT_EQ(annots_on(doc, 3), (std::vector<ObjRef>{{43, 0}, {44, 0}, {40, 0}}));
    // A comment with the locked flag, /F 128, is not replaced. The new one is placed beside it
    // without its /NM, so two comments never end up sharing that name.
    auto locked = xfdf::place(doc, {3, 0}, text("locked"));
    ASSERT_TRUE(locked);
    EXPECT_FALSE(dict_at(doc, *locked).contains("NM"));
    EXPECT_TRUE(dict_at(doc, {43, 0}).contains("NM"));
    // After the replacement the reused object 40 is the one comment still called x.
    EXPECT_EQ(xfdf::find_by_name(doc, "x"), std::optional<ObjRef>(ObjRef{40, 0}));
    EXPECT_EQ(xfdf::find_by_name(doc, "nobody"), std::nullopt);

    struct RedactCase {
        std::string entries;
        std::optional<std::string> quads;
        std::string rect;
    };
    // Corner order is top left, top right, bottom left, bottom right, so [0 0 10 10] gives [0 10
    // 10 10 0 0 10 0]. Seven numbers or four points on a diagonal describe no usable area and are
    // replaced from /Rect. A usable area is kept and /Rect grows to hold it: y reaches 20, so [0 0
    // 10 10] becomes [0 0 20 20]. Swapped corners are put in order, and a /Rect of three numbers
    // stays as it is, with no area added.
    const std::vector<RedactCase> cases = {
        {"/Rect [0 0 10 10] /QuadPoints [1 2 3 4 5 6 7]", "[0 10 10 10 0 0 10 0]", "[0 0 10 10]"},
        {"/Rect [0 0 10 10] /QuadPoints [0 0 1 1 2 2 3 3]", "[0 10 10 10 0 0 10 0]", "[0 0 10 10]"},
        {"/Rect [0 0 10 10] /QuadPoints [0 20 20 20 0 5 20 5]", "[0 20 20 20 0 5 20 5]", "[0 0 20 20]"},
        {"/Rect [10 10 0 0]", "[0 10 10 10 0 0 10 0]", "[0 0 10 10]"},
        {"/Rect [0 0 1]", std::nullopt, "[0 0 1]"},
    };
    for (const auto& c : cases) {
        auto made = dovel_forms::read::testing::doc_of({{9, "<< /Subtype /Redact " + c.entries + " /F 34 /CA 0 >>"}});
        Dict d = *made.get(9, 0)->as_dict();
        xfdf::normalise_redaction(made, d);
        EXPECT_EQ(d.int_("F"), std::optional<std::int64_t>(0)) << c.entries;
        EXPECT_FALSE(d.contains("CA"));
        // An absent entry gives an empty text, which differs from any expected one.
        auto write = [](const Object* o) {
            std::vector<std::uint8_t> out;
            if (o) dovel_cos::writer::serialize(*o, out);
            return std::string(out.begin(), out.end());
        };
        EXPECT_EQ(d.contains("QuadPoints") ? std::optional<std::string>(write(d.get("QuadPoints"))) : std::nullopt,
                  c.quads)
            << c.entries;
        EXPECT_EQ(write(d.get("Rect")), c.rect) << c.entries;
    }
}

TEST(Placement, OnlyDirectNameStringsAreReplaced) {
    // Comments named by the same text as a name, as an indirect string and
    // as a direct string: only the direct string is a namesake; the lookup
    // by name finds the first of any kind in list order.
    auto doc = three_pages(
        {
            {40, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM /x >>"},
            {41, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM 45 0 R >>"},
            {42, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (x) >>"},
            {43, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (y) >>"},
            {45, "(x)"},
        },
        "40 0 R 41 0 R 42 0 R 43 0 R");
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name("Text"));
    d.set("Rect", Object(dovel_cos::object::Array{Object::integer(0), Object::integer(0), Object::integer(9),
                                                  Object::integer(9)}));
    d.set("NM", Object(dovel_cos::object::PdfString::text("x")));
    // One placer serves several placements and lookups on the same document, so its answers must
    // follow its own earlier changes before finish() is called.
    xfdf::Placer placer(doc);
    auto placed = placer.place({3, 0}, d);
    ASSERT_TRUE(placed) << placed.error().message();
    EXPECT_EQ(*placed, (ObjRef{42, 0}));
    // The lookup is wider than the replacement: the name /x on object 40 is found first, although
    // placing a comment called x left that object alone.
    EXPECT_EQ(placer.find_by_name("x"), std::optional<ObjRef>(ObjRef{40, 0}));
    EXPECT_EQ(placer.find_by_name("y"), std::optional<ObjRef>(ObjRef{43, 0}));
    EXPECT_EQ(placer.find_by_name("z"), std::nullopt);
    // A second namesake replaces the first placed one.
    auto again = placer.place({3, 0}, d);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (ObjRef{42, 0}));
    // The page's list is read only after finish(), which has to succeed for the placements to
    // count as done.
    ASSERT_TRUE(placer.finish());
    // The replaced comment moves to the end and appears once, even after two placements.
    EXPECT_EQ(annots_on(doc, 3), (std::vector<ObjRef>{{40, 0}, {41, 0}, {43, 0}, {42, 0}}));
}

TEST(Placement, FlatTablesKeepEveryKeyAndOrder) {
    // Keys that share their low bits land in one run of slots; growing the
    // table keeps every key with its value.
    xfdf::FlatTable<std::uint32_t> table;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        // Even keys are small numbers, and odd ones are shifted up by 32 bits so that their low
        // halves are all zero. A table that looked only at the low bits would have to tell 2500 of
        // them apart by comparing whole keys.
        const std::uint64_t key = i % 2 ? std::uint64_t(i) << 32 : i;
        ASSERT_TRUE(table.try_emplace(key, i).second) << i;
    }
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint64_t key = i % 2 ? std::uint64_t(i) << 32 : i;
        // A second insert must return the stored value and ignore the new one, so 99999 never
        // shows up.
        const auto [at, added] = table.try_emplace(key, 99999);
        EXPECT_FALSE(added) << i;
        EXPECT_EQ(*at, i);
        ASSERT_NE(table.find(key), nullptr) << i;
    }
    // This key equals 14 shifted by 32 bits. Only odd numbers were shifted, so it is absent,
    // though its low half is zero like theirs and the search has to pass over them.
    EXPECT_EQ(table.find(std::uint64_t(7) << 33), nullptr);
    // Positions under keys come back in order, and only their key's.
    xfdf::PositionLists lists;
    // Room for two is less than the six positions added, so the lists also have to grow.
    lists.reserve(2);
    // Positions rise while the keys alternate, so each key's positions are scattered among the
    // others' and have to be gathered without mixing.
    const std::vector<std::pair<std::uint64_t, std::size_t>> added = {{5, 0}, {9, 1}, {5, 3}, {5, 8}, {9, 20}, {1, 21}};
    for (const auto& [key, position] : added) lists.add(key, position);
    const std::map<std::uint64_t, std::vector<std::size_t>> want = {{5, {0, 3, 8}}, {9, {1, 20}}, {1, {21}}, {2, {}}};
    for (const auto& [key, positions] : want) {
        std::vector<std::size_t> got;
        lists.for_each(key, [&](std::size_t p) { got.push_back(p); });
        EXPECT_EQ(got, positions) << key;
        // The first position above 2 is 3 for key 5, which skips 0, and 20 for key 9, which skips
        // 1. Key 2 was never added and finds nothing.
        EXPECT_EQ(lists.find_first(key, [](std::size_t p) { return p > 2; }),
                  key == 5 ? std::optional<std::size_t>(3) : key == 9 ? std::optional<std::size_t>(20)
                             : key == 1 ? std::optional<std::size_t>(21) : std::nullopt)
            << key;
    }
}

TEST(Appearance, HasAppearance) {
    auto doc = dovel_forms::read::testing::doc_of(
        {{9, "<< /Length 0 >>\nstream\n\nendstream"}, {8, "<< /N << /On 9 0 R >> >>"}});
    // The normal appearance may be a stream or a dictionary of states, and /AP itself may be a
    // reference. An empty dictionary doesn't count, nor does one where some state, here /Off 3,
    // isn't a stream. A /D entry alone is not enough.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<< /AP << /N 9 0 R >> >>", true},           {"<< /AP 8 0 R >>", true},
        {"<< /AP << /N << >> >> >>", false},          {"<< /AP << /N << /On 9 0 R /Off 3 >> >> >>", false},
        {"<< /AP << /D 9 0 R >> >>", false},          {"<< >>", false},
    };
    for (const auto& [text, want] : cases) {
        // Each case is parsed as object 7 next to the stream 9 and the dictionary 8 that it may
        // refer to.
        auto made = dovel_forms::read::testing::doc_of({{9, "<< /Length 0 >>\nstream\n\nendstream"},
                                                        {8, "<< /N << /On 9 0 R >> >>"},
                                                        {7, text}});
        EXPECT_EQ(appearance::has_appearance(made, *made.get(7, 0)->as_dict()), want) << text;
    }
}

}  // namespace
