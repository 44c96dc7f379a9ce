/*
 * Checks how values pass between XFA data and AcroForm fields, on small PDFs built in memory. A
 * test adds field dictionaries to a Fixture, whose open method writes the form dictionary and
 * parses the finished bytes, so objects have to be added before it. The field references are then
 * paired with held values and given to read_values or read_values_with for the way from data to
 * field, and to wanted for the way back. Further tests take single dictionary readers and failing
 * packets, and the last one compares the results with what qpdf reports.
 */
#include "xfa/data/values.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/script.h"
#include "xfa/xml.h"

namespace {

using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;
using namespace dovel_xfa::data::values;

// The three date fields differ on purpose: when has a display picture, iso has just a date editor,
// and coded has a picture on its binding, which describes how the data itself is written.
const char* kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
    "<subform name=\"page1\"><field name=\"name\"/><field name=\"box\"/><field name=\"yn\"/><field name=\"any\"/>"
    "<exclGroup name=\"choice\"><field name=\"a\"/><field name=\"b\"/></exclGroup>"
    "<exclGroup name=\"items\"><field name=\"x\"/><field name=\"y\"/></exclGroup>"
    "<field name=\"when\"><bind match=\"dataRef\" ref=\"$.when\"/><format><picture>date{MM/DD/YYYY}</picture></format>"
    "<ui><dateTimeEdit/></ui></field>"
    "<field name=\"iso\"><ui><dateTimeEdit/></ui></field>"
    "<field name=\"coded\"><bind match=\"dataRef\" ref=\"$.coded\"><picture>date{YYYYMMDD}</picture></bind></field>"
    "</subform></subform></template>";

// The blanks around some values are part of the tests: a text keeps them, while check boxes and
// radio groups compare without them. The page1x element matches no field of the template.
const char* kData =
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><page1>"
    "<name> Ann &amp; Bo </name><box> 1 </box><yn>Y </yn><any>maybe</any><choice>b</choice><items> two </items>"
    "<when>2024-01-05</when><iso>free text</iso><coded>20240105</coded><page1x>1</page1x>"
    "</page1></form1></xfa:data></xfa:datasets>";

// Catalog 1, pages 2, form 3 with /XFA 10 (packets joined in one stream);
// fields from 20 on, each given as its dictionary's entries.
struct Fixture {
    PdfBuilder b;
    std::vector<std::string> fields;
    explicit Fixture(std::string packets = std::string("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">") +
                                           kTemplate + kData + "</xdp:xdp>") {
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.stream(10, "", packets);
    }
    // Numbers go up in steps of two: the first field is 20 and the fifth 20 + 4 * 2 = 28. Kids
    // name their parent by that number, so adding a field earlier in a test changes what their
    // /Parent must say.
    ObjRef field(const std::string& entries) {
        const std::uint32_t num = 20 + static_cast<std::uint32_t>(fields.size()) * 2;
        b.object(num, "<< " + entries + " >>");
        fields.push_back(fmt::format("{} 0 R", num));
        return {num, 0};
    }
    void object(std::uint32_t num, const std::string& body) { b.object(num, body); }
    // The form dictionary is written here because its /Fields array needs the complete list of
    // fields.
    std::string pdf() {
        std::string list;
        for (const auto& f : fields) list += f + " ";
        b.object(3, "<< /Fields [" + list + "] /XFA 10 0 R >>");
        return b.build();
    }
    // The document gets its bytes through a shared pointer, so it does not depend on the local
    // string or on the fixture staying alive.
    dovel_cos::document::Document open() {
        const std::string bytes = pdf();
        auto doc = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
        EXPECT_TRUE(doc.has_value());
        return std::move(*doc);
    }
};

std::string som(const std::string& path) { return "/DVSom (" + path + ")"; }
// A format string whose one gap takes the name of the on state. It is not a compile-time constant,
// so its uses go through fmt::runtime.
const std::string kAp = "/AP << /N << /Off 90 0 R /{} 90 0 R >> >>";

FieldData text(std::string t) { return {FieldData::Text{std::move(t)}}; }
FieldData check(bool on) { return {FieldData::Check{on}}; }
FieldData radio(std::optional<std::string> v) { return {FieldData::Radio{std::move(v)}}; }

TEST(XfaValues, CheckBoxesReadTheirOnValue) {
    struct Case {
        std::string value, on;
        bool is;
    };
    // The value is trimmed before it is compared but the on value is not, so " on " does not match
    // " on ". When the on value is blank, anything but an off word counts as checked: "x" and "On"
    // do, while "0", "NO", "Off" and "fAlSe" do not, whatever their case.
    const std::vector<Case> cases = {
        {"1", "1", true},    {" 1 ", "1", true},   {"0", "1", false},      {"yes", "1", false},
        {"", "1", false},    {"  ", "", true} /* equals the empty on value */,    {"x", "", true},        {"On", " ", true},
        {"0", "", false},    {"NO", "", false},    {"Off", "", false},     {"fAlSe", "", false},
        {"Y", "Y", true},    {" Y\n", "Y", true},  {"yes", "Y", false},    {"N", "Y", false},
        {" on ", " on ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_on(c.value, c.on), c.is) << "'" << c.value << "' on '" << c.on << "'";
}

TEST(XfaValues, FieldsReadThroughTheirSomPathsAndTheData) {
    Fixture fx;
    const ObjRef name = fx.field("/FT /Tx /T (name) " + som("form1[0].page1[0].name[0]"));
    const ObjRef box = fx.field("/FT /Btn /T (box) " + som("form1[0].page1[0].box[0]"));
    // /DVItems gives the on value first and the off value second, so the data "Y " reads as
    // checked once trimmed.
    const ObjRef yn = fx.field("/FT /Btn /T (yn) /DVItems [(Y) (N)] " + som("form1[0].page1[0].yn[0]"));
    // The number is no string and is passed over, which leaves an empty on value and "off" as the
    // off value. With an empty on value, the data "maybe" counts as checked.
    const ObjRef any = fx.field("/FT /Btn /T (any) /DVItems [() 5 (off)] " + som("form1[0].page1[0].any[0]"));
    // Both kids point to object 28, the fifth field added, which is the choice group below.
    fx.object(60, "<< /Parent 28 0 R " + fmt::format(fmt::runtime(kAp), "0") + " >>");
    fx.object(61, "<< /Parent 28 0 R " + fmt::format(fmt::runtime(kAp), "1") + " >>");
    // These kids have no /DVOn, so the data value comes from /Opt by place: the state "0" stands
    // for a and "1" for b.
    const ObjRef choice =
        fx.field("/FT /Btn /Ff 49152 /T (choice) /Kids [60 0 R 61 0 R] /Opt [(a) (b)] " + som("form1[0].page1[0].choice[0]"));
    // In a PDF name "#23" is an escaped "#", so this state is really "s#1". The readers hand it
    // back in escaped form, and the calls further down therefore pass "s#231".
    fx.object(62, "<< /DVOn (one) " + fmt::format(fmt::runtime(kAp), "s#231") + " >>");
    fx.object(63, "<< /DVOn (two) " + fmt::format(fmt::runtime(kAp), "s2") + " >>");
    const ObjRef items = fx.field("/FT /Btn /T (items) /Kids [62 0 R 63 0 R] " + som("form1[0].page1[0].items[0]"));
    // The parentheses are escaped because the script sits inside a PDF literal string.
    const std::string date_js = "/AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"mm/dd/yyyy\"\\);) >> >>";
    const ObjRef when = fx.field("/FT /Tx /T (when) " + date_js + som("form1[0].page1[0].when[0]"));
    const ObjRef iso = fx.field("/FT /Tx /T (iso) " + date_js + som("form1[0].page1[0].iso[0]"));
    const ObjRef coded = fx.field("/FT /Tx /T (coded) " + date_js + som("form1[0].page1[0].coded[0]"));
    // Has no SOM path of its own; the path is given as the field's name in the list below and is
    // used in its place.
    const ObjRef bare = fx.field("/FT /Tx /T (bare)");
    const ObjRef button = fx.field("/FT /Btn /Ff 65536 " + som("form1[0].page1[0].name[0]"));
    const ObjRef missing = fx.field("/FT /Tx " + som("form1[0].page1[0].nothing[0]"));
    const auto doc = fx.open();
    // Held values differ from what the data says, so a field that was passed over cannot look as
    // if it had been read.
    const std::vector<FieldDatum> fields = {
        {"name", text("?"), name},
        {"box", check(false), box},
        {"yn", check(false), yn},
        {"any", check(false), any},
        {"choice", radio(std::nullopt), choice},
        {"items", radio(std::nullopt), items},
        {"when", text(""), when},
        {"iso", text(""), iso},
        {"coded", text(""), coded},
        {"form1[0].page1[0].name[0]", text(""), bare},
        {"button", {FieldData::NoValue{}}, button},
        {"missing", text(""), missing},
    };
    // Entries follow the order of the fields. The push button and the path without data have none,
    // while the bare field does. The data 2024-01-05 and 20240105 both show as 01/05/2024: the
    // first is in ISO form, the second is read through its binding's picture. "free text" is no
    // date and stays as it is.
    const Read expected = {
        {"name", text(" Ann & Bo ")},
        {"box", check(true)},
        {"yn", check(true)},
        {"any", check(true)},
        {"choice", radio("b")},
        {"items", radio("two")},
        {"when", text("01/05/2024")},
        {"iso", text("free text")},
        {"coded", text("01/05/2024")},
        {"form1[0].page1[0].name[0]", text(" Ann & Bo ")},
    };
    // The data and the template are read from one reading of the packets'
    // XML text, and from packets the caller read already alike; the
    // template's objects are read for their names and bindings, without the
    // property records only scripts read.
    std::uint64_t before = dovel_xfa::xml::Document::texts_read();
    // Both counters run for the whole process, so the checks compare against values taken just
    // before, not against zero.
    std::uint64_t records = dovel_xfa::parse::parse_props::records_made();
    EXPECT_EQ(read_values(doc, fields), expected);
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 1u);
    EXPECT_EQ(dovel_xfa::parse::parse_props::records_made(), records);
    const auto packets = dovel_xfa::packets::read_packets(doc);
    ASSERT_TRUE(packets && *packets);
    // Taken again because read_packets may have read text too; what counts is the one reading that
    // belongs to the next call.
    before = dovel_xfa::xml::Document::texts_read();
    EXPECT_EQ(read_values_with(doc, nullptr, fields, &**packets), expected);
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 1u);
    EXPECT_EQ(dovel_xfa::parse::parse_props::records_made(), records);
    const auto form = dovel_xfa::script::template_of(doc);
    ASSERT_TRUE(form.has_value());
    // A template the caller already has must lead to the same values.
    EXPECT_EQ(read_values_with(doc, &*form, fields), expected);

    // The radio rules.
    EXPECT_EQ(radio_dataset_value(doc, fields[4], "1"), "b");
    EXPECT_EQ(radio_dataset_value(doc, fields[4], "Off"), "");
    EXPECT_EQ(radio_dataset_value(doc, fields[4], std::nullopt), "");
    EXPECT_EQ(radio_dataset_value(doc, fields[4], "7"), "7");
    EXPECT_EQ(radio_state_for_item(doc, fields[4], "b"), "1");
    // The lookup from data to state matches data values, so the state name "1" finds nothing here.
    EXPECT_EQ(radio_state_for_item(doc, fields[4], "1"), std::nullopt);
    EXPECT_EQ(radio_dataset_value(doc, fields[5], "s#231"), "one");
    EXPECT_EQ(radio_state_for_item(doc, fields[5], "two"), "s2");

    // Writing: the data form of each AcroForm value.
    std::vector<FieldDatum> typed = fields;
    typed[0].data = text("Cy");
    typed[1].data = check(false);
    typed[2].data = check(true);
    typed[4].data = radio("1");
    typed[5].data = radio("Off");
    typed[6].data = text("01/05/2024");
    typed[7].data = text("not a date");
    typed[8].data = text("01/05/2024");
    const auto wants = wanted(doc, typed, &*form);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Want& w : wants) got.emplace_back(w.som, w.value);
    // Eleven results for twelve fields, as the push button writes nothing. An unchecked box writes
    // its off value, which is empty without /DVItems and "off" for the field any. Dates return to
    // the data's own form: 01/05/2024 becomes 2024-01-05 for one field and 20240105 for the other.
    const std::vector<std::pair<std::string, std::string>> want_values = {
        {"form1[0].page1[0].name[0]", "Cy"},
        {"form1[0].page1[0].box[0]", ""},
        {"form1[0].page1[0].yn[0]", "Y"},
        {"form1[0].page1[0].any[0]", "off"},
        {"form1[0].page1[0].choice[0]", "b"},
        {"form1[0].page1[0].items[0]", ""},
        {"form1[0].page1[0].when[0]", "2024-01-05"},
        {"form1[0].page1[0].iso[0]", "not a date"},
        {"form1[0].page1[0].coded[0]", "20240105"},
        {"form1[0].page1[0].name[0]", ""},
        {"form1[0].page1[0].nothing[0]", ""},
    };
    EXPECT_EQ(got, want_values);
    // The path is the SOM expression taken apart, with an index for each of its steps.
    EXPECT_EQ(wants[0].path, (dovel_xfa::data::DataPath{{"form1", 0}, {"page1", 0}, {"name", 0}}));
    EXPECT_FALSE(wants[0].instance);
    // Object 999 does not exist, and a path that leads to no data element must give no entry at
    // all.
    EXPECT_TRUE(wanted(doc, {{"#subform[0].$record", text("v"), ObjRef{999, 0}}}, &*form).empty())
        << "an empty data path";
}

// A date field without an AcroForm date format shows its data through its
// template's display picture, and a value shown so goes back to the data
// in the data's own form; a value that already holds the data as it is
// stays, and other pictures change nothing.
TEST(XfaValues, DatesShowThroughTheirDisplayPicture) {
    // Four kinds of picture: a plain date, alternatives of which the first names a locale, a
    // number, and a date with nothing but the year.
    const std::string packets =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
        "<field name=\"d\"><ui><dateTimeEdit/></ui><format><picture>date{D MMM YYYY}</picture></format></field>"
        "<field name=\"e\"><format><picture>date(en_US){DD/MM/YYYY}|date{YYYY}</picture></format></field>"
        "<field name=\"n\"><format><picture>num{z,zz9.99}</picture></format></field>"
        "<field name=\"y\"><format><picture>date{YYYY}</picture></format></field>"
        "</subform></template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data>"
        "<form1><d>2021-04-05</d><e>2021-04-05</e><n>1234</n><y>2021-04-05</y></form1></xfa:data></xfa:datasets>"
        "</xdp:xdp>";
    struct Case {
        const char* field;
        const char* held;
        const char* read;    // the value the data gives the field
        const char* typed;   // a value typed into it
        const char* stored;  // the data that value writes
    };
    // A field that already holds the shown or the raw date keeps it, so the picture applies only
    // when neither is held: with nothing held, d reads 5 Apr 2021 and e takes its first
    // alternative, 05/04/2021, with the day in front. The year alone would lose month and day, so
    // y shows the raw date, and 2022 typed into it is stored as typed. The same goes for the
    // number.
    const std::vector<Case> cases = {
        {"d", "5 Apr 2021", "5 Apr 2021", "6 Apr 2021", "2021-04-06"},
        {"d", "2021-04-05", "2021-04-05", "2021-04-07", "2021-04-07"},
        {"d", "", "5 Apr 2021", "not a date", "not a date"},
        {"e", "", "05/04/2021", "06/04/2021", "2021-04-06"},
        {"n", "", "1234", "1,234.00", "1,234.00"},
        {"y", "", "2021-04-05", "2022", "2022"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} holding '{}'", c.field, c.held));
        Fixture fx(packets);
        const std::string path = fmt::format("form1[0].{}[0]", c.field);
        // The held value goes into /V as well as into the list passed to the reader, so both tell
        // the same story.
        const ObjRef ref = fx.field(fmt::format("/FT /Tx /T ({}) /V ({}) ", c.field, c.held) + som(path));
        const auto doc = fx.open();
        const auto form = dovel_xfa::script::template_of(doc);
        ASSERT_TRUE(form.has_value());
        const std::vector<FieldDatum> fields = {{c.field, text(c.held), ref}};
        EXPECT_EQ(read_values_with(doc, &*form, fields), (Read{{c.field, text(c.read)}}));
        const auto wants = wanted(doc, {{c.field, text(c.typed), ref}}, &*form);
        // Stops the test when nothing is wanted, because the next line reads the first entry.
        ASSERT_EQ(wants.size(), 1u);
        EXPECT_EQ(wants[0].value, c.stored);
        // Reading back what the data holds for a value shown so gives the
        // value again.
        const std::string data = c.field[0] == 'n' ? "1234" : "2021-04-05";
        // Saving a field nobody edited must leave the data as it was: 5 Apr 2021, read from
        // 2021-04-05, has to turn into 2021-04-05 again.
        EXPECT_EQ(wanted(doc, {{c.field, text(c.read), ref}}, &*form)[0].value, data);
    }
}

TEST(XfaValues, TheFieldDictionaryReaders) {
    Fixture fx;
    // Three options for two kids cannot be matched by place, so neither widget gets an option
    // value.
    const ObjRef three_opts = fx.field("/Kids [50 0 R 51 0 R] /Opt [(a) (b) (c)]");
    fx.object(50, "<< " + fmt::format(fmt::runtime(kAp), "0") + " >>");
    // Off is the only appearance here, so this kid has no on state.
    fx.object(51, "<< /AP << /N << /Off 90 0 R >> >> >>");
    // The first option is a pair, whose first part is the data value. The second belongs to kid
    // 53, which is a number and gives no widget but still uses up its place, so the third kid
    // meets [5], which holds no string, and not e2.
    const ObjRef pairs = fx.field("/Kids [52 0 R 53 0 R 54 0 R] /Opt [[(e1) (shown)] 55 0 R [5]]");
    fx.object(52, "<< " + fmt::format(fmt::runtime(kAp), "p") + " >>");
    fx.object(53, "7");
    fx.object(54, "<< " + fmt::format(fmt::runtime(kAp), "r") + " >>");
    fx.object(55, "(e2)");
    // Without /Kids the field is its own widget. The state is a byte that is not valid UTF-8 and
    // is kept in its escaped form.
    const ObjRef single = fx.field(fmt::format(fmt::runtime(kAp), "#FF") + " /DVOn (only)");
    const ObjRef single_js = fx.field("/AA << /F 56 0 R >>");
    // The first call quotes its pattern with single quotes, which are not recognised; the search
    // goes on to the first double quote and finds yyyy-mm. The action itself is reached through a
    // reference.
    fx.object(56, "<< /JS (x; AFDate_FormatEx\\('dd'\\); AFDate_FormatEx\\( \"yyyy-mm\" \\)) >>");
    const ObjRef quote_js = fx.field("/AA << /F << /JS (AFDate_FormatEx\\('dd'\\)) >> >>");
    // A script held in a stream is not looked into, although its text contains a pattern.
    const ObjRef stream_js = fx.field("/AA << /F << /JS 57 0 R >> >>");
    fx.b.stream(57, "", "AFDate_FormatEx(\"mm\")");
    // The array comes through a reference and starts with a number, which is skipped, so "on"
    // becomes the on value and the off value stays empty.
    const ObjRef items_ref = fx.field("/DVItems 58 0 R");
    fx.object(58, "[1 (on)]");
    // An array where a field dictionary is expected: each reader has to answer with its empty or
    // default result.
    const ObjRef no_dict = ObjRef{59, 0};
    fx.object(59, "[1 2]");
    const auto doc = fx.open();

    const auto w3 = radio_widgets(doc, three_opts);
    ASSERT_EQ(w3.size(), 2u);
    // The three parts are the /DVOn value, the on state and the value from /Opt.
    EXPECT_EQ(w3[0], (RadioWidget{std::nullopt, "0", std::nullopt}));
    EXPECT_EQ(w3[1], (RadioWidget{std::nullopt, std::nullopt, std::nullopt}));
    const auto wp = radio_widgets(doc, pairs);
    ASSERT_EQ(wp.size(), 2u) << "a kid that is no dictionary gives no record";
    EXPECT_EQ(wp[0], (RadioWidget{std::nullopt, "p", "e1"}));
    EXPECT_EQ(wp[1], (RadioWidget{std::nullopt, "r", std::nullopt}));
    const auto ws = radio_widgets(doc, single);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0], (RadioWidget{"only", "#FF", std::nullopt}));
    EXPECT_TRUE(radio_widgets(doc, no_dict).empty());

    EXPECT_EQ(date_pattern_of(doc, single_js), "yyyy-mm") << "after the first call, the first double quote";
    EXPECT_EQ(date_pattern_of(doc, quote_js), std::nullopt);
    EXPECT_EQ(date_pattern_of(doc, stream_js), std::nullopt);
    EXPECT_EQ(date_pattern_of(doc, no_dict), std::nullopt);
    EXPECT_EQ(items_of(doc, items_ref), (std::pair<std::string, std::string>{"on", ""}));
    // Without a usable dictionary the pair falls back to "1" and empty text, and a missing object
    // is treated the same way.
    EXPECT_EQ(items_of(doc, no_dict), (std::pair<std::string, std::string>{"1", ""}));
    EXPECT_EQ(items_of(doc, ObjRef{999, 0}), (std::pair<std::string, std::string>{"1", ""}));

    // In valid UTF-8 just the "#" is escaped here, and the blank and the accented letter stay.
    // Once a byte is not valid, as \xFF, the blank is escaped too and becomes #20.
    EXPECT_EQ(name_text("a#b"), "a#23b");
    EXPECT_EQ(name_text("\xC3\xA9 x"), "\xC3\xA9 x");
    EXPECT_EQ(name_text("\xFF#a b"), "#FF#23a#20b");
}

TEST(XfaValues, NoDataMeansNoValues) {
    struct Case {
        const char* name;
        std::string packets;
    };
    // A PDF may carry a template without data, broken XML or data without a template; for each of
    // them the result is an empty list, not an error.
    const std::vector<Case> cases = {
        {"no datasets", kTemplate},
        {"unreadable XFA", std::string(kTemplate) + "<"},
        {"datasets without a template, which the packets reader does not read", kData},
    };
    for (const auto& c : cases) {
        Fixture fx(c.packets);
        const ObjRef f = fx.field("/FT /Tx " + som("form1[0].page1[0].name[0]"));
        const auto doc = fx.open();
        EXPECT_TRUE(read_values(doc, {{"n", text(""), f}}).empty()) << c.name;
    }
    PdfBuilder plain = PdfBuilder::minimal();
    const std::string bytes = plain.build();
    const auto doc =
        dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(doc.has_value());
    // This PDF has no XFA entry at all, which ends the same way.
    EXPECT_TRUE(read_values(*doc, {{"n", text(""), {4, 0}}}).empty());
}

TEST(XfaValues, TemplateOfTellsWhyThereIsNone) {
    PdfBuilder plain = PdfBuilder::minimal();
    const std::string bytes = plain.build();
    const auto doc =
        dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(doc.has_value());
    // A PDF without XFA has an error kind of its own, so a caller can tell it from a template that
    // could not be read.
    EXPECT_TRUE(dovel_xfa::script::template_of(*doc).error().is<dovel_xfa::XfaError::NotXfa>());
    struct Case {
        std::string packets;
        std::string message;
    };
    // Messages are compared by their beginning, because the XML case goes on with the parser's own
    // text.
    const std::vector<Case> cases = {
        {" \n ", "the XFA template could not be read: the XFA packets hold no template"},
        {"<template><subform></template>", "the XFA template could not be read: template XML: "},
        {"<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"/>",
         "the XFA template could not be read: the template has no root subform"},
    };
    for (const auto& c : cases) {
        Fixture fx(c.packets);
        const auto r = dovel_xfa::script::template_of(fx.open());
        ASSERT_FALSE(r.has_value()) << c.packets;
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    }
    // The default packets are the counterpart: they must give a template whose root is form1.
    Fixture fx;
    const auto r = dovel_xfa::script::template_of(fx.open());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->root.common.name, "form1");
}

// The values read back agree with the AcroForm values qpdf reports for the
// same fixture, in which each field's /V holds what the data says.
TEST(XfaValues, ReadValuesAgreeWithQpdfOnAConsistentFixture) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the AcroForm value check";
    Fixture fx;
    // The four fields get the numbers 20, 22, 24 and 26, which the kids' /Parent and the page's
    // /Annots below rely on.
    const ObjRef name = fx.field("/FT /Tx /T (name) /V ( Ann & Bo ) /Subtype /Widget /Rect [0 0 1 1] " + som("form1[0].page1[0].name[0]"));
    const ObjRef yn = fx.field("/FT /Btn /T (yn) /V /Y /Subtype /Widget /Rect [0 0 1 1] /DVItems [(Y) (N)] /AP << /N << /Y 90 0 R /Off 90 0 R >> >> " +
                               som("form1[0].page1[0].yn[0]"));
    // /DVOn links this state to the data value a, and the next kid's to b. The data says b, so /V
    // and the second kid's /AS are both /two.
    fx.object(30, "<< /Parent 24 0 R /AS /Off /Rect [0 0 1 1] /Subtype /Widget " +
                      fmt::format(fmt::runtime(kAp), "one") + " /DVOn (a) >>");
    fx.object(31, "<< /Parent 24 0 R /AS /two /Rect [0 0 1 1] /Subtype /Widget " +
                      fmt::format(fmt::runtime(kAp), "two") + " /DVOn (b) >>");
    const ObjRef choice = fx.field("/FT /Btn /Ff 49152 /T (choice) /V /two /Kids [30 0 R 31 0 R] " +
                                   som("form1[0].page1[0].choice[0]"));
    const ObjRef when = fx.field(
        "/FT /Tx /T (when) /V (01/05/2024) /Subtype /Widget /Rect [0 0 1 1] /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"mm/dd/yyyy\"\\);) >> >> " +
        som("form1[0].page1[0].when[0]"));
    // The page tree needs a page here, so that the widgets can be listed as its annotations.
    fx.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    fx.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [20 0 R 22 0 R 30 0 R 31 0 R 26 0 R] >>");
    fx.object(90, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream");
    const std::string bytes = fx.pdf();
    // The process number in the name keeps test runs going on at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("xfa_values_{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto file = dir / "fixture.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file.string()});
    // Removed before the exit code is looked at, so a failing qpdf run leaves no files behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    std::map<std::string, std::string> qpdf_values;
    for (const auto& f : json["acroform"]["fields"]) {
        // In this JSON form text starts with "u:", which is cut off, while names such as /Y keep
        // their slash. A value that is no string counts as empty.
        const std::string v = f["value"].is_string() ? f["value"].get<std::string>() : "";
        qpdf_values.emplace(f["fullname"].get<std::string>(), v.starts_with("u:") ? v.substr(2) : v);
    }
    const auto doc = fx.open();
    // Held values are empty or off, so agreement with qpdf can come only from the XFA data.
    const std::vector<FieldDatum> fields = {{"name", text(""), name},
                                            {"yn", check(false), yn},
                                            {"choice", radio(std::nullopt), choice},
                                            {"when", text(""), when}};
    const Read read = read_values(doc, fields);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(std::get<FieldData::Text>(read[0].second.v).text, qpdf_values["name"]);
    // The check box is compared through its state name, which is what /V holds.
    EXPECT_EQ(std::get<FieldData::Check>(read[1].second.v).on ? "/Y" : "/Off", qpdf_values["yn"]);
    const auto item = std::get<FieldData::Radio>(read[2].second.v).value;
    ASSERT_TRUE(item);
    // The reader gives the data value b, so it is first turned into the state two, and the slash
    // is added to match qpdf's form of a name.
    EXPECT_EQ("/" + radio_state_for_item(doc, fields[2], *item).value_or("Off"), qpdf_values["choice"]);
    EXPECT_EQ(std::get<FieldData::Text>(read[3].second.v).text, qpdf_values["when"]);
    // The map is keyed by full name, so the two widgets of the radio group count as one field.
    EXPECT_EQ(qpdf_values.size(), 4u);
}

}  // namespace
