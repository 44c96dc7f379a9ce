// The field listing through the dispatch: kinds, values, options, rectangles
// on rotated pages, formats, calculations and check styles.
#include "automation/forms/form_fields.h"

#include <gtest/gtest.h>

#include "automation/json.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Builds a one-page PDF in memory, opens it and returns the JSON of one form_fields call.
// page_extra goes into the page dictionary, and fields becomes the body of the AcroForm /Fields
// array. Objects 1 to 3 are the catalog, the page tree and the page, so the tests number their own
// objects from 9 up.
json list(const std::string& page_extra, const std::map<std::uint32_t, std::string>& objects,
          const std::string& fields) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " >>");
    for (const auto& [num, body] : objects) b.object(num, body);
    const std::string text = b.build();
    Automation a;
    auto id = a.session().open("f.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    auto out = a.call("form_fields", {{"doc", *id}});
    // EXPECT and not ASSERT, because the fatal form needs a void function and this one returns a
    // value. A failed call reports its message here and yields a null JSON.
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? std::get<json>(out->front()) : json();
}

TEST(FormFieldsTool, NoFormAndWidgetlessFields) {
    auto none = list("", {}, "");
    EXPECT_EQ(dovel_automation::json::write_compact(none), R"({"count":0,"fields":[]})");
    // Neither field has a /Rect or /Kids, so there is no widget to take a page or rectangle from.
    // Those keys come out null, while the per-widget lists come out as empty arrays.
    auto f = list("", {{10, "<< /FT /Btn /Ff 32768 /T (r) >>"}, {11, "<< /FT /Btn /Ff 65536 /T (b) >>"}},
                  "10 0 R 11 0 R");
    ASSERT_EQ(f["count"], 2);
    const auto& radio = f["fields"][0];
    EXPECT_EQ(radio["page"], nullptr);
    EXPECT_EQ(radio["rect"], nullptr);
    EXPECT_EQ(radio["rotation"], 0);
    EXPECT_EQ(radio["export_values"], json::array());
    EXPECT_EQ(radio["options"], json::array());
    EXPECT_EQ(radio["on_widgets"], json::array());
    EXPECT_EQ(radio["check_style"], "circle");
    // The id carries the object number above the low 16 bits: object 10 gives 655360.
    EXPECT_EQ(radio["field_id"], 10 * 65536);
    const auto& button = f["fields"][1];
    EXPECT_EQ(button["caption"], "");
    EXPECT_EQ(button["captions"], json::array());
}

TEST(FormFieldsTool, RectanglesOnTheDisplayedPage) {
    // /Ff 4098 is 4096 plus 2, the multiline and required bits; the read-only bit, 1, stays clear.
    const std::map<std::uint32_t, std::string> objects{
        {10, "<< /FT /Tx /T (t) /Subtype /Widget /Rect [100 700 200 720] /V (hi) /MaxLen 5 /Ff 4098 >>"}};
    auto upright = list("/Annots [10 0 R]", objects, "10 0 R");
    // The order is left, top, right, bottom, measured down from the top of the page. On a page 792
    // high, the PDF edges 720 and 700 become 792 - 720 = 72 and 792 - 700 = 92.
    EXPECT_EQ(dovel_automation::json::write_compact(upright["fields"][0]["rect"]), "[100.0,72.0,200.0,92.0]");
    auto turned = list("/Annots [10 0 R] /Rotate 90", objects, "10 0 R");
    // Under a quarter turn the PDF y values become x and the x values become y, so 700 to 720 runs
    // across and 100 to 200 runs down.
    EXPECT_EQ(dovel_automation::json::write_compact(turned["fields"][0]["rect"]), "[700.0,100.0,720.0,200.0]");
    const auto& t = upright["fields"][0];
    EXPECT_EQ(t["page"], 1);
    EXPECT_EQ(t["value"], "hi");
    EXPECT_EQ(t["max_length"], 5);
    EXPECT_EQ(t["multiline"], true);
    EXPECT_EQ(t["required"], true);
    EXPECT_EQ(t["read_only"], false);
    EXPECT_FALSE(t.contains("check_style"));
    auto odd = list("/Annots [10 0 R]", {{10, "<< /FT /Tx /T (t) /Subtype /Widget /Rect [12.345 0 20 -0.125] >>"}},
                    "10 0 R");
    // The lower edge is 792 + 0.125 = 792.125, halfway between two hundredths, and goes to 792.13.
    // The long decimals are the 32-bit floats nearest 12.35 and 792.13, printed as 64-bit values.
    EXPECT_EQ(dovel_automation::json::write_compact(odd["fields"][0]["rect"]), "[12.350000381469727,792.0,20.0,792.1300048828125]");
    // A negative half goes away from zero as well: -12.5 hundredths becomes -13.
    EXPECT_EQ(dovel_automation::json::write_compact(forms::rounded_f32(-0.125f)), "-0.12999999523162842");
}

TEST(FormFieldsTool, CheckBoxesRadiosAndChoices) {
    const std::string ap = "/AP << /N << /Off 9 0 R /A 9 0 R >> >>";
    const std::string bp = "/AP << /N << /Off 9 0 R /B 9 0 R >> >>";
    // One check box field with two widgets whose on states are A and B, where /V /B turns the
    // second one on. The calls differ just in the /Opt entry passed in.
    auto two = [&](const std::string& opt) {
        return list("/Annots [11 0 R 12 0 R]",
                    {{9, "<< /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"},
                     {10, "<< /FT /Btn /T (c) /V /B /Kids [11 0 R 12 0 R] " + opt + " >>"},
                     {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 9 9] /MK << /CA (8) >> " + ap + " >>"},
                     {12, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 20 9 29] " + bp + " >>"}},
                    "10 0 R")["fields"][0];
    };
    // Distinct /Opt entries name the widgets by position, so state B on the second widget reads as
    // "2".
    auto distinct = two("/Opt [(1) (2)]");
    EXPECT_EQ(distinct["options"], (json{"1", "2"}));
    EXPECT_EQ(distinct["checked"], "2");
    EXPECT_EQ(distinct["value"], true);
    EXPECT_EQ(distinct["check_style"], "cross");
    EXPECT_EQ(distinct["export_values"], (json{"1", "2"}));
    // Two equal entries cannot tell the widgets apart, so the state names A and B are reported as
    // the options.
    auto repeated = two("/Opt [(1) (1)]");
    EXPECT_EQ(repeated["options"], (json{"A", "B"}));
    EXPECT_EQ(repeated["checked"], "B");

    auto radio = list("/Annots [11 0 R 12 0 R]",
                      {{9, "<< /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream"},
                       {10, "<< /FT /Btn /Ff 49152 /T (r) /V /B /Opt [(yes) (no)] /Kids [11 0 R 12 0 R] >>"},
                       {11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 9 9] " + ap + " >>"},
                       {12, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 20 9 29] " + bp + " >>"}},
                      "10 0 R")["fields"][0];
    EXPECT_EQ(radio["value"], "no");
    EXPECT_EQ(radio["options"], (json{"yes", "no"}));
    // Widget positions count from 1 here, as they do in the {"widget": n} values that form_fill
    // takes.
    EXPECT_EQ(radio["on_widgets"], (json{2}));

    // Both options of c export "a", so the value alone cannot say which is chosen. The zero-based
    // /I [1] settles it, and the listing reports it counted from 1, as 2.
    auto choices = list("", {{10, "<< /FT /Ch /Ff 131072 /T (c) /Opt [[(a) (A)] [(a) (B)]] /V (a) /I [1] >>"},
                             {11, "<< /FT /Ch /T (l) /Opt [(x) (y)] /V [(x) (y)] >>"},
                             {12, "<< /FT /Ch /Ff 2097152 /T (m) /Opt [(x) (y)] /V [(x) (y)] >>"}},
                        "10 0 R 11 0 R 12 0 R")["fields"];
    EXPECT_EQ(choices[0]["selected"], (json{2}));
    EXPECT_EQ(choices[0]["options"][1], (json{{"label", "B"}, {"value", "a"}}));
    EXPECT_EQ(choices[0]["editable"], false);
    // Without the multi-select flag, a list that stores two values reports the first as a plain
    // string; field m, with the flag, reports both as an array.
    EXPECT_EQ(choices[1]["value"], "x");
    EXPECT_EQ(choices[2]["value"], (json{"x", "y"}));
    EXPECT_EQ(choices[2]["multi_select"], true);
}

// Values made of spaces are values: a combo box (editable or not) and a
// text field show them as stored; a password field says it is one.
TEST(FormFieldsTool, BlankValuesAndPasswordFields) {
    // /Ff 393216 is 131072 plus 262144, an editable combo box. It has no /Opt, so its blank value
    // matches no option and must still be shown.
    auto f = list("", {{10, "<< /FT /Ch /Ff 131072 /T (c) /Opt [(a) (  )] /V (  ) >>"},
                       {11, "<< /FT /Ch /Ff 393216 /T (e) /V (  ) >>"},
                       {12, "<< /FT /Tx /T (t) /V ( ) >>"},
                       {13, "<< /FT /Tx /Ff 8192 /T (p) >>"}},
                  "10 0 R 11 0 R 12 0 R 13 0 R")["fields"];
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0]["value"], "  ");
    EXPECT_EQ(f[0]["selected"], (json{2}));
    EXPECT_EQ(f[1]["value"], "  ");
    EXPECT_EQ(f[2]["value"], " ");
    EXPECT_EQ(f[2]["password"], false);
    EXPECT_EQ(f[3]["password"], true);
}

TEST(FormFieldsTool, FormatsRangesAndCalculations) {
    // The /AA keys F, V, C and K hold the format, validate, calculate and keystroke scripts.
    // Parentheses inside a PDF string are escaped with a backslash, which C++ needs doubled.
    auto f = list("", {{10, "<< /FT /Tx /T (ssn) /V (123456789) /AA << /F << /JS (AFSpecial_Format\\(7\\);) >> >> >>"},
                       {11, "<< /FT /Tx /T (n) /V (3.5) /AA << /F << /JS (AFNumber_Format\\(2, 0, 0, 0, \"$\", true\\);) >> "
                            "/V << /JS (AFRange_Validate\\(true, 1, false, 0\\);) >> "
                            "/C << /JS (AFSimple_Calculate\\(\"SUM\", new Array \\(\"Price\", \"Qty\"\\)\\);) >> >> >>"},
                       {12, "<< /FT /Tx /T (x) /AA << /C << /JS (event.value = 1;) >> /K << /JS (k\\(\\);) >> >> >>"}},
                  "10 0 R 11 0 R 12 0 R")["fields"];
    EXPECT_EQ(f[0]["format"], (json{{"type", "ssn"}}));
    EXPECT_EQ(f[1]["format"], (json{{"currency", "$"}, {"decimals", 2}, {"type", "number"}}));
    EXPECT_EQ(f[1]["display"], "$3.50");
    // The validate call turns the lower bound on at 1 and the upper bound off, so max is null and
    // its 0 argument is ignored.
    EXPECT_EQ(f[1]["validate"], (json{{"max", nullptr}, {"min", 1.0}}));
    EXPECT_EQ(f[1]["calculate"], (json{{"fields", {"Price", "Qty"}}, {"op", "sum"}}));
    EXPECT_EQ(f[2]["calculate"], (json{{"script", "event.value = 1;"}}));
    // The calculate script appears both as raw text under calculate and in this list. The list
    // puts keystroke first although /C precedes /K in the dictionary.
    EXPECT_EQ(f[2]["unsupported_scripts"], (json{"keystroke", "calculate"}));
    EXPECT_FALSE(f[2].contains("display"));
}

}  // namespace
}  // namespace dovel_automation
