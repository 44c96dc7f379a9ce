/*
 * Checks the writing and reading of field tables, and the applying, dispatching and merging of
 * their values, against exact texts and field contents. Many tests share the form built by
 * kinds_form, which has eight exportable fields, and build it anew where values are applied,
 * because applying changes the document. Larger sets of inputs are tables run in a loop, with the
 * input or its index streamed into the failure message so that the failing row can be found.
 * Results are mostly read back through the form reader, so a correct report alone is not enough.
 */
#include "xfdf/table.h"

#include <gtest/gtest.h>

#include "forms/read/reader.h"
#include "forms/values.h"
#include "xfdf/apply.h"
#include "xfdf/import.h"
#include "xfdf/merge.h"
#include "xfdf/test_form.h"

namespace {

using namespace dovel_xfdf;
using dovel_cos::document::Document;
using dovel_forms::FieldValue;

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
// The span views the caller's characters without copying them. A temporary string passed in lives
// until the end of the full expression, so it outlasts a call to import or data_values made in
// that expression.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives the values of the first field with that name. The marker for a missing field differs from
// an empty list, so a misspelled name can't pass for an unset field.
std::vector<std::string> values_of(const Document& doc, const std::string& name) {
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return f.values;
    return {"<no field>"};
}

TEST(FormulaGuard, RunsAsFormula) {
    // Leading spaces don't hide a formula, but a trailing one makes -5 count as one because the
    // number no longer parses whole. The last row is not a formula because skipping apostrophes is
    // left to the callers.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"=SUM(A1)", true}, {"@x", true},   {"  =1", true},   {"-5", false}, {"+2.5", false},
        {"-5 ", true},      {"-1+2", true}, {"-inf", true},   {"", false},   {"   ", false},
        {"abc", false},     {"+", true},    {"-1e3", false},  {"'=1", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(runs_as_formula(text), want) << text;
}

TEST(FormulaGuard, CsvCells) {
    // The row '=1 pins that text which looks guarded already gets a second apostrophe, and =a,b
    // that the guard goes inside the quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=SUM(A1)", "'=SUM(A1)"}, {"'=1", "''=1"}, {"-5", "-5"}, {"+2.5", "+2.5"}, {"-5 ", "'-5 "},
        {"a\"b", "\"a\"\"b\""},    {"a, b", "\"a, b\""}, {"=a,b", "\"'=a,b\""}, {"x\ny", "\"x\ny\""}, {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(csv_cell(text), want) << text;
}

TEST(XmlElementNames, Derivation) {
    // The Arabic digit before x is kept as a numeric character but can't start a name, so '_' goes
    // in front of it. The accented and Chinese letters may start one. The euro literal is split in
    // two because the b after it would otherwise be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Name.First", "Name.First"}, {"2nd line", "_2nd_line"}, {"", "_"},  {"a:b", "a_b"},
        {"-x", "_-x"},                {".x", "_.x"},             {"_x", "_x"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xD9\xA3x", "_\xD9\xA3x"},  {"a\xE2\x82\xAC" "b", "a_b"}, {" x", "_x"}, {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(element_name(name), want) << name;
}

TEST(TableExport, ThreeFormats) {
    auto doc = dovel_xfdf::testing::kinds_form("=SUM(A1)");
    dovel_forms::scripting::NoScripts none;
    // Two selections bring out the joining with a comma and a space, which in turn forces quotes
    // in the CSV table.
    ASSERT_TRUE(dovel_forms::values::set_value_with(doc, "colours", FieldValue::Choice{{"Red", "Blue"}}, none));
    const std::string csv = text_of(export_data(doc, Format::Csv));
    // Unset boxes give Off while the other unset fields give empty cells. The name 2nd line needs
    // no quotes, as a space is not special.
    EXPECT_EQ(csv,
              "name,2nd line,agree,size,colours,pick,fixed,one\n"
              "'=SUM(A1),,Off,Off,\"Red, Blue\",,old,\n");
    // The formula text has no guard and the comma no quotes, since just a TAB separates cells
    // here.
    const std::string tab = text_of(export_data(doc, Format::Tab));
    EXPECT_EQ(tab, "name\t2nd line\tagree\tsize\tcolours\tpick\tfixed\tone\n=SUM(A1)\t\tOff\tOff\tRed, Blue\t\told\t\n");
    const std::string xml = text_of(export_data(doc, Format::Xml));
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<fields xmlns:xfdf=\"http://ns.adobe.com/xfdf-transition/\">\n"
              "<name>=SUM(A1)</name>\n"
              "<_2nd_line xfdf:original=\"2nd line\"></_2nd_line>\n"
              "<agree>Off</agree>\n<size>Off</size>\n<colours>Red, Blue</colours>\n<pick></pick>\n"
              "<fixed>old</fixed>\n<one></one>\n</fields>\n");
    // Xdp takes the same branch as Xml, so the two texts must match exactly.
    EXPECT_EQ(text_of(export_data(doc, Format::Xdp)), xml);
    auto empty = dovel_forms::read::testing::doc_of({});
    // Without fields both lines are empty, but their line ends are still written.
    EXPECT_EQ(text_of(export_data(empty, Format::Csv)), "\n\n");
}

TEST(TableExport, TabCellsLoseBreaks) {
    // The doubled backslashes hand \t and \n on as two characters each, and the form decodes them
    // as PDF string escapes into a TAB and a line feed.
    auto doc = dovel_xfdf::testing::kinds_form("a\\tb\\nc");
    const std::string tab = text_of(export_data(doc, Format::Tab));
    // Six characters cover the five of the value and the TAB that separates it from the next cell.
    EXPECT_EQ(tab.substr(tab.find('\n') + 1, 6), "a b c\t");
}

// Each export, imported into a fresh copy of the blank form, gives back the
// values that were exported.
TEST(TableImport, RoundTripOfEveryFormat) {
    // This value needs the formula guard, so the CSV pass also covers adding and stripping it.
    auto filled = dovel_xfdf::testing::kinds_form("=SUM(A1)");
    dovel_forms::scripting::NoScripts none;
    using dovel_forms::values::set_value_with;
    ASSERT_TRUE(set_value_with(filled, "2nd line", FieldValue::Text{"say \"hi\", \xC3\xA9"}, none));
    ASSERT_TRUE(set_value_with(filled, "agree", FieldValue::Check{true}, none));
    ASSERT_TRUE(set_value_with(filled, "size", FieldValue::Radio{"m"}, none));
    ASSERT_TRUE(set_value_with(filled, "colours", FieldValue::Choice{{"Red", "Green"}}, none));
    ASSERT_TRUE(set_value_with(filled, "pick", FieldValue::Choice{{"b"}}, none));
    // This option's own text holds a comma and a space, while colours above has two selections
    // joined by the same characters. Import must give back one value here and two there.
    ASSERT_TRUE(set_value_with(filled, "one", FieldValue::Choice{{"Red, Blue"}}, none));
    for (auto format : {Format::Csv, Format::Tab, Format::Xml}) {
        const auto data = export_data(filled, format);
        auto doc = dovel_xfdf::testing::kinds_form();
        // The format is not passed on, so import has to recognise it from the bytes.
        auto report = import(doc, data);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(report->refused.empty()) << static_cast<int>(format);
        // The read-only field fixed counts as well, which makes it all eight exported fields.
        EXPECT_EQ(report->fields, 8u);
        for (const auto& f : dovel_forms::read::fields(filled)) {
            // These kinds are left out of the export, so the copy has nothing to compare.
            if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature) continue;
            EXPECT_EQ(values_of(doc, f.name), f.values) << f.name << " in format " << static_cast<int>(format);
        }
        dovel_forms::values::testing::expect_qpdf_check(doc);
    }
}

struct ReadCase {
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;  // name → value of the field afterwards
    // Counts applied entries, which is why a name that matches no field doesn't add to it.
    std::uint64_t fields;
};

TEST(TableImport, DialectsAndCells) {
    // Blank lines around the records are dropped and a third record is ignored. With name above
    // a,b the lone name takes the whole line. A short values line leaves later fields alone, so
    // fixed stays old. The unclosed quote leads to tab-delimited reading, where it stays in the
    // first name and pick alone matches. A lone CR ends no record, so name and pick around it form
    // one unknown name.
    const std::vector<ReadCase> cases = {
        {"name,pick\nJo,a\n", {{"name", "Jo"}, {"pick", "a"}}, 2},
        {"\n\r\nname\n\n'=1\nignored\n", {{"name", "=1"}}, 1},
        {"name\r\n''=1\r\n", {{"name", "'=1"}}, 1},
        {"name\r\n'abc\r\n", {{"name", "'abc"}}, 1},
        {"\"na\"\"me\",name\n1,\"a\nb\"\n", {{"name", "a\nb"}}, 1},
        {"\xEF\xBB\xBFname\na,b\n", {{"name", "a,b"}}, 1},
        {"name\tpick\nx\tb\nlater\tlater\n", {{"name", "x"}, {"pick", "b"}}, 2},
        {"name\tpick\n\n", {{"name", ""}}, 1},
        {"name\tpick\tfixed\nonly\n", {{"name", "only"}, {"fixed", "old"}}, 1},
        {"\"name\tpick\nx\tb", {{"name", "<unset>"}, {"pick", "b"}}, 1},
        {"name\rpick\nz\n", {{"name", "<unset>"}}, 0},
        {"<?xml version='1.0'?><data><name>x<i>y</i></name><e a:original='2nd line' xmlns:a='u'>z</e></data>",
         {{"name", "xy"}, {"2nd line", "z"}}, 2},
        {"fixed\nnew\n", {{"fixed", "new"}}, 1},
    };
    for (const auto& c : cases) {
        auto doc = dovel_xfdf::testing::kinds_form();
        auto report = import_table(doc, c.text);
        // Names that match nothing still give a report here, with a count of 0. Turning that into
        // an error is left to import, as the dispatch test shows.
        ASSERT_TRUE(report) << c.text << ": " << report.error().message();
        EXPECT_EQ(report->fields, c.fields) << c.text;
        for (const auto& [name, value] : c.want) {
            auto got = values_of(doc, name);
            // The unset marker demands an empty list, while an expected empty string accepts
            // either no value or one empty value.
            if (value == "<unset>") EXPECT_TRUE(got.empty()) << c.text;
            else if (value.empty()) EXPECT_TRUE(got.empty() || got == std::vector<std::string>{""}) << c.text;
            else EXPECT_EQ(got, std::vector<std::string>{value}) << c.text << " / " << name;
        }
    }
}

TEST(TableImport, Refusals) {
    // The first row has names but no second record. Tab-delimited text needs something after its
    // first line end, so both rows with a TAB are refused, although a second line end would have
    // been enough.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"name,pick\n", "this file isn't XFDF, FDF, XML or text form data"},
        {"name\tpick", "this file isn't XFDF, FDF, XML or text form data"},
        {"name\tpick\n", "this file isn't XFDF, FDF, XML or text form data"},
        // A quote inside a cell opens quotes that run to the end.
        {"name,x\"y\nv,w\n", "this file isn't XFDF, FDF, XML or text form data"},
        {"", "this file isn't XFDF, FDF, XML or text form data"},
        {"<a><b></a>", "the file can't be read: "},
        {"<!DOCTYPE a><a><name>x</name></a>", "the file can't be read: the XML has a document type declaration"},
    };
    for (const auto& [text, want] : cases) {
        auto doc = dovel_xfdf::testing::kinds_form();
        auto report = import_table(doc, text);
        ASSERT_FALSE(report) << text;
        // Just the start is compared, because the rest of the message on broken XML is passed on
        // from the XML reader.
        EXPECT_TRUE(report.error().message().starts_with(want)) << text << ": " << report.error().message();
    }
    // One a and 1024 e elements make 1025 levels, one past the limit. None of them is closed, so
    // getting the nesting message also shows that depth is checked before parsing.
    std::string deep = "<a>";
    for (int i = 0; i < 1024; ++i) deep += "<e>";
    auto doc = dovel_xfdf::testing::kinds_form();
    auto nested = import_table(doc, deep);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message(),
              "the file can't be read: the file nests XML elements 1025 deep, past the 1024 the reader accepts");
}

TEST(ApplyValues, KindTable) {
    // The entries are applied in order to a fresh form. Then want is compared with the values of
    // field, fields with the count of applied entries and refused with the names turned down.
    struct Case {
        std::vector<FieldEntry> entries;
        std::string field;
        std::vector<std::string> want;
        std::uint64_t fields;
        std::vector<std::string> refused;
    };
    // The check box turns on for Yes, for whatever and even for lower-case off; Off or an empty
    // list clears it. The radio group refuses Off and keeps m. For one, Red, Blue is a single
    // option, so the reversed text matches nothing. The names go, sig and nobody are neither
    // counted nor refused. A name given twice counts twice, and the last value stays.
    const std::vector<Case> cases = {
        {{{"agree", {"Yes"}}}, "agree", {"Yes"}, 1, {}},
        {{{"agree", {"whatever"}}}, "agree", {"Yes"}, 1, {}},
        {{{"agree", {"off"}}}, "agree", {"Yes"}, 1, {}},
        {{{"agree", {"Yes"}}, {"agree", {"Off"}}}, "agree", {}, 2, {}},
        {{{"agree", {}}}, "agree", {}, 1, {}},
        {{{"size", {"m"}}}, "size", {"m"}, 1, {}},
        {{{"size", {"m"}}, {"size", {"Off"}}}, "size", {"m"}, 1, {"size"}},
        {{{"colours", {"Red, Blue"}}}, "colours", {"Red", "Blue"}, 1, {}},
        {{{"colours", {"Red", "", "Green"}}}, "colours", {"Red", "Green"}, 1, {}},
        {{{"one", {"Red, Blue"}}}, "one", {"Red, Blue"}, 1, {}},
        {{{"one", {"Blue, Red"}}}, "one", {}, 0, {"one"}},
        {{{"pick", {"", "b"}}}, "pick", {"b"}, 1, {}},
        {{{"pick", {"zzz"}}}, "pick", {}, 0, {"pick"}},
        {{{"go", {"x"}}, {"sig", {"x"}}, {"nobody", {"x"}}}, "name", {}, 0, {}},
        {{{"name", {"1"}}, {"name", {"2"}}}, "name", {"2"}, 2, {}},
        {{{"name", {}}}, "name", {}, 1, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto doc = dovel_xfdf::testing::kinds_form();
        Report report;
        apply_values(doc, c.entries, report);
        EXPECT_EQ(report.fields, c.fields) << i;
        EXPECT_EQ(report.refused, c.refused) << i;
        auto got = values_of(doc, c.field);
        if (c.want.empty()) EXPECT_TRUE(got.empty() || got == std::vector<std::string>{""}) << i;
        else EXPECT_EQ(got, c.want) << i;
    }
}

TEST(ApplyValues, ReadOnlyFieldIsWrittenAndLockedAgain) {
    auto doc = dovel_xfdf::testing::kinds_form();
    Report report;
    apply_values(doc, {{"fixed", {"new"}}}, report);
    EXPECT_EQ(report.fields, 1u);
    EXPECT_EQ(values_of(doc, "fixed"), std::vector<std::string>{"new"});
    // Object 18 is the dictionary of fixed in this form, so renumbering the fixture would break
    // the lookup. 4097 is 4096 + 1, and the lowest bit is the ReadOnly flag, which must be set
    // again after the write.
    auto d = dovel_forms::read::testing::dict_at(doc, 18);
    EXPECT_EQ(d.get("Ff")->as_int(), 4097);
    // The form layer still refuses a plain write afterwards.
    dovel_forms::scripting::NoScripts none;
    EXPECT_FALSE(dovel_forms::values::set_value_with(doc, "fixed", FieldValue::Text{"x"}, none));
}

// The index kept in step with the writes gives what reading the form again
// would give, after every entry.
TEST(ApplyValues, IndexKeptInStepWithTheReader) {
    auto doc = dovel_xfdf::testing::kinds_form();
    // Read once, before the writes, and from then on kept current by set_value_in alone. The list
    // read anew after each write is the reference.
    auto named = dovel_forms::values::NamedFields::read(doc);
    dovel_forms::scripting::NoScripts none;
    // size and agree are written twice, so changing a selection and clearing a box are covered as
    // well as first writes. The result of a write is discarded, because the index has to match
    // whether or not the value was taken.
    const std::vector<std::pair<std::string, FieldValue>> writes = {
        {"name", FieldValue::Text{"a"}},           {"agree", FieldValue::Check{true}},
        {"size", FieldValue::Radio{"s"}},          {"colours", FieldValue::Choice{{"Blue", "Green"}}},
        {"pick", FieldValue::Choice{{"b"}}},       {"one", FieldValue::Choice{{"Blue"}}},
        {"size", FieldValue::Radio{"m"}},          {"agree", FieldValue::Check{false}},
        {"pick", FieldValue::Choice{{"nothing"}}},
    };
    for (const auto& [name, value] : writes) {
        (void)dovel_forms::values::set_value_in(doc, named, name, value, none);
        const auto fresh = dovel_forms::read::fields(doc);
        // Asserted rather than expected, because the loop below uses one position for both lists.
        ASSERT_EQ(named.fields.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const auto& a = named.fields[i];
            const auto& b = fresh[i];
            // Single members are compared ahead of the whole field so that a failure shows which
            // part drifted. The full comparison at the end catches the rest.
            EXPECT_EQ(a.values, b.values) << name << " / " << b.name;
            EXPECT_EQ(a.selected, b.selected) << name << " / " << b.name;
            EXPECT_EQ(a.flags, b.flags) << name << " / " << b.name;
            EXPECT_EQ(a.value_array, b.value_array) << name << " / " << b.name;
            ASSERT_EQ(a.widgets.size(), b.widgets.size());
            for (std::size_t w = 0; w < a.widgets.size(); ++w) {
                EXPECT_EQ(a.widgets[w].state, b.widgets[w].state) << name << " / " << b.name;
                EXPECT_TRUE(a.widgets[w] == b.widgets[w]) << name << " / " << b.name << " widget " << w;
            }
            EXPECT_TRUE(a == b) << name << " / " << b.name;
        }
    }
}

TEST(ApplyValues, NamesakesAndCalculationsThroughTheIndex) {
    using dovel_forms::values::testing::single_widgets;
    // The script sits inside a PDF literal string, so its own parentheses are escaped.
    const std::string sum =
        "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", \"a, b\"\\);) >> >>";
    // Two fields share the name a, so one entry must reach both, and the calculation must add
    // both.
    auto doc = single_widgets({"/FT /Tx /T (a)", "/FT /Tx /T (b)", "/FT /Tx /T (a)", "/FT /Tx /T (total) " + sum})
                   .build();
    Report report;
    // Both a fields end at 4 and b at 3, so total is 4 + 3 + 4 = 11. A total left over from before
    // the last entry would be 2 + 3 + 2 = 7.
    apply_values(doc, {{"a", {"2"}}, {"b", {"3"}}, {"a", {"4"}}}, report);
    EXPECT_EQ(report.fields, 3u);
    const auto fields = dovel_forms::read::fields(doc);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].values, std::vector<std::string>{"4"});
    EXPECT_EQ(fields[2].values, std::vector<std::string>{"4"});
    EXPECT_EQ(fields[3].values, std::vector<std::string>{"11"});
}

TEST(DataImport, Dispatch) {
    {
        // A UTF-8 mark before %FDF makes it text: its lines are a CSV table.
        auto doc = dovel_xfdf::testing::kinds_form();
        // %FDF-1.2 becomes the names record and 1 0 obj its value. That is readable CSV, so the
        // error is about names that match nothing and not about the format.
        auto r = import(doc, bytes_of("\xEF\xBB\xBF%FDF-1.2\n1 0 obj\n"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "nothing in the file matches this document");
    }
    {
        auto doc = dovel_xfdf::testing::kinds_form();
        // Without the mark the header selects the FDF path, and a failure there does not fall back
        // to reading the text as a table.
        auto r = import(doc, bytes_of("%FDF-1.2\n"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "the file can't be read: not a PDF file (no %PDF- header)");
    }
    {
        auto doc = dovel_xfdf::testing::kinds_form();
        auto r = import(doc, bytes_of(""));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "this file isn't XFDF, FDF, XML or text form data");
    }
    {
        // XML form data goes past the XFDF reader to the table reader.
        auto doc = dovel_xfdf::testing::kinds_form();
        auto r = import(doc, bytes_of("\xEF\xBB\xBF\n\n<?xml version=\"1.0\"?>\n<fields><name>x</name></fields>"));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(values_of(doc, "name"), std::vector<std::string>{"x"});
    }
    {
        // Nothing matched, or something refused: the document stays as it
        // was unless a value was set or refused.
        auto doc = dovel_xfdf::testing::kinds_form("before");
        // The copy keeps the list of modified objects from before the import, so the comparison
        // below also notices changes outside the field name.
        const Document before = doc;
        auto none = import(doc, bytes_of("nobody,else\n1,2\n"));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message(), "nothing in the file matches this document");
        EXPECT_EQ(values_of(doc, "name"), std::vector<std::string>{"before"});
        EXPECT_EQ(doc.modified_objects(), before.modified_objects());
        auto refused = import(doc, bytes_of("pick\nnot an option\n"));
        // A refused value still means that a field matched, so import succeeds and names pick in
        // the report, unlike the file of unknown names above.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->refused, std::vector<std::string>{"pick"});
        auto bad = import(doc, bytes_of("<a><name>x</b></a>"));
        ASSERT_FALSE(bad);
        EXPECT_EQ(values_of(doc, "name"), std::vector<std::string>{"before"});
    }
    {
        // Invalid UTF-8 is read with replacement characters.
        auto doc = dovel_xfdf::testing::kinds_form();
        // The byte FF can't occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD in the expected
        // value.
        auto r = import(doc, bytes_of("name\n\xFFx\n"));
        ASSERT_TRUE(r);
        EXPECT_EQ(values_of(doc, "name"), std::vector<std::string>{"\xEF\xBF\xBDx"});
    }
}

TEST(DataImport, EveryFieldNamedTwice) {
    using dovel_forms::values::testing::single_widgets;
    std::vector<std::string> entries;
    std::string names, values;
    // Builds 80 fields under 40 names, and a table with one column for each name.
    for (int i = 0; i < 40; ++i) {
        entries.push_back("/FT /Tx /T (f" + std::to_string(i) + ")");
        entries.push_back("/FT /Tx /T (f" + std::to_string(i) + ")");
        names += (i ? "," : "") + std::string("f") + std::to_string(i);
        values += (i ? "," : "") + std::to_string(i);
    }
    auto doc = single_widgets(entries).build();
    auto r = import(doc, bytes_of(names + "\n" + values + "\n"));
    ASSERT_TRUE(r) << r.error().message();
    // Entries are counted and not the fields they reach, so 80 written fields still give 40.
    EXPECT_EQ(r->fields, 40u);
    // A column's value is its own number, so both fields named f7 must hold 7.
    for (const auto& f : dovel_forms::read::fields(doc)) {
        EXPECT_EQ(f.values, std::vector<std::string>{f.name.substr(1)}) << f.name;
    }
}

TEST(MergeData, Table) {
    const std::vector<std::vector<FieldEntry>> files = {
        {{"a", {"1"}}, {"b", {"2"}}},
        {{"b", {"3"}}, {"c", {"4"}}, {"b", {"9"}}},
        {},
    };
    // Columns follow the first appearance of a name across the files. The second file has no a, so
    // its row starts with an empty cell, and of its two values for b the first one, 3, is kept.
    // The file without entries still gets a row.
    EXPECT_EQ(merge_csv(files), "a,b,c\n1,2,\n,3,4\n,,\n");
    EXPECT_EQ(merge_csv({}), "\n");
    // The values =x and y are joined before the guard and the quotes go on. '=v keeps its single
    // apostrophe here, whereas csv_cell would write ''=v.
    EXPECT_EQ(merge_csv({{{"=n", {"=x", "y"}}, {"q", {"'=v"}}, {"m", {"x\"y"}}}}),
              "'=n,q,m\n\"'=x, y\",'=v,\"x\"\"y\"\n");
}

TEST(MergeData, ValuesByKind) {
    auto doc = dovel_xfdf::testing::kinds_form("Jo");
    const auto pdf = dovel_forms::values::testing::saved(doc);
    auto from_pdf = data_values(pdf);
    ASSERT_TRUE(from_pdf) << from_pdf.error().message();
    std::vector<std::string> names;
    for (const auto& e : *from_pdf) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "2nd line", "agree", "size", "colours", "pick", "fixed", "one"}));
    EXPECT_EQ((*from_pdf)[2].values, std::vector<std::string>{"Off"});
    EXPECT_EQ((*from_pdf)[0].values, std::vector<std::string>{"Jo"});

    // With 1000 bytes in front the PDF header is still found, with 1024 it is not, so the two
    // lengths lie on either side of the limit. Past it the bytes are refused as no form data at
    // all.
    std::vector<std::uint8_t> late(1000, ' ');
    late.insert(late.end(), pdf.begin(), pdf.end());
    EXPECT_TRUE(data_values(late));
    std::vector<std::uint8_t> too_late(1024, ' ');
    too_late.insert(too_late.end(), pdf.begin(), pdf.end());
    auto refused = data_values(too_late);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "this file isn't XFDF, FDF, XML or text form data");

    // An XFDF file without fields is a success with an empty list and not a refusal.
    auto xfdf = data_values(bytes_of("\xEF\xBB\xBF <?xml version='1.0'?><xfdf><fields/></xfdf>"));
    ASSERT_TRUE(xfdf);
    EXPECT_TRUE(xfdf->empty());
    auto fields = data_values(bytes_of("<xfdf><fields><field name='a'><value>1</value></field></fields></xfdf>"));
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (std::vector<FieldEntry>{{"a", {"1"}}}));
    // A CSV table, tab-delimited text, the XML form data of an AcroForm's
    // export and the XML and XDP data of an XFA form's export.
    struct Case {
        std::string_view text;
        std::vector<FieldEntry> entries;
    };
    // For form1 the root's name is left out, nested names are joined with dots, and a repeated row
    // gets a zero-based index from its second occurrence: row.x, then row[1].x. An empty element
    // still yields one empty value. In the xdp file the entries come from the datasets, and the
    // pdf element adds none.
    const std::vector<Case> cases = {
        {"a,b\n1,2\n", {{"a", {"1"}}, {"b", {"2"}}}},
        {"\xEF\xBB\xBF" "a\tb\r\n1\t2\r\n", {{"a", {"1"}}, {"b", {"2"}}}},
        {"<fields><a>1</a><x original='b.c'>2</x></fields>", {{"a", {"1"}}, {"b.c", {"2"}}}},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<form1><name>Ada</name><row><x>1</x></row><row><x>2</x>"
         "</row><empty/></form1>",
         {{"name", {"Ada"}}, {"row.x", {"1"}}, {"row[1].x", {"2"}}, {"empty", {""}}}},
        {"<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets "
         "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><name>Ada</name></form1></xfa:data>"
         "</xfa:datasets><pdf href=\"f.pdf\" xmlns=\"http://ns.adobe.com/xdp/pdf/\"/></xdp:xdp>",
         {{"name", {"Ada"}}}},
    };
    for (const auto& c : cases) {
        auto r = data_values(bytes_of(c.text));
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.entries) << c.text;
    }
    // A single line could hold names but no values, so it is refused just like blank text.
    for (std::string_view text : {"", "  \n", "one line only"}) {
        auto r = data_values(bytes_of(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "this file isn't XFDF, FDF, XML or text form data");
    }
    auto bad_pdf = data_values(bytes_of("%PDF-1.7\ngarbage"));
    ASSERT_FALSE(bad_pdf);
    EXPECT_TRUE(bad_pdf.error().message().starts_with("the file can't be read: ")) << bad_pdf.error().message();
    // The FDF dictionary has no Fields array, which reads as no entries and not as an error.
    auto fdf = data_values(bytes_of("%FDF-1.2\n1 0 obj << /FDF << >> >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"));
    ASSERT_TRUE(fdf) << fdf.error().message();
    EXPECT_TRUE(fdf->empty());
    // The partial names of parent and kid are joined with a dot, so b under a becomes a.b. The
    // parent has no value of its own and gives no entry.
    auto named = data_values(bytes_of(
        "%FDF-1.2\n1 0 obj << /FDF << /Fields [<< /T (a) /Kids [<< /T (b) /V (x) >>] >>] >> >> endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n"));
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(*named, (std::vector<FieldEntry>{{"a.b", {"x"}}}));
}

}  // namespace
