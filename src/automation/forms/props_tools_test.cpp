// form_set_props through the dispatch: its argument checks and messages
// byte for byte, the readers of the format, range, calculation and look
// notations, one undo step per call, bulk changes all or nothing, and the
// calculations a rename rewrites.
#include "automation/forms/props_tools.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "automation/json.h"
#include "engine/document.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace props_tools_test {

using nlohmann::json;

// Each test declares its own Opened, so the session, the form and the undo count start fresh and
// no test depends on the order the tests run in.
struct Opened {
    Automation a;
    std::int64_t id = 0;
};

// Text fields a, b and total (a + b), a list box l and a push button p on
// page 1.
void open_form(Opened& o) {
    // ASSERT_ macros leave the enclosing function with a bare return, so this function has to be
    // void and hands the document id back through o.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Objects 10 to 14 are each a field and its widget in one dictionary, so the same five
    // references appear here in /Annots and again in the form's /Fields.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>");
    // a, b and total carry no /DA of their own and take this one. Size 0 means automatic sizing in
    // PDF, and a font_size change is expected to replace only that number: 0 becomes 9 in "/Helv 9
    // Tf 0 g".
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /DA (/Helv 0 Tf 0 g) /CO [12 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 700 100 720] /FT /Tx /T (a) /V (1) >>");
    b.object(11, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 670 100 690] /FT /Tx /T (b) /V (2) >>");
    // Each doubled backslash in C++ puts one backslash in the PDF, which escapes the parenthesis
    // inside the literal string. The script then reads AFSimple_Calculate("SUM", new Array ("a",
    // "b")); and the rename test expects it to be held as a simple sum over those two names.
    b.object(12, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 640 100 660] /FT /Tx /T (total) "
                 "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", new Array \\(\"a\", \"b\"\\)\\);) >> >> >>");
    // The options are deliberately out of alphabetical order, with b selected by /V, so that
    // turning on the sort flag has something to reorder and a selection to carry over.
    b.object(13, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 500 100 600] /FT /Ch /T (l) /V (b) "
                 "/Opt [(c) (b) (a)] /DA (/Helv 10 Tf 0 g) >>");
    // 65536 is 1 << 16, the PDF flag that makes a /Btn field a push button rather than a check
    // box. The caption lives in /MK /CA.
    b.object(14, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [200 500 300 530] /FT /Btn /Ff 65536 /T (p) "
                 "/MK << /CA (Go) >> >>");
    const std::string text = b.build();
    auto id = o.a.session().open("f.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    ASSERT_TRUE(id);
    // The id is kept signed here for use as a JSON argument and is cast back to unsigned wherever
    // the session is asked for the document.
    o.id = static_cast<std::int64_t>(*id);
}

// Success maps to "ok", so one EXPECT_EQ on this string covers both outcomes and a failed
// comparison prints the actual refusal.
std::string err(const Output& r) { return r ? "ok" : r.error().message(); }
// A refused call gives a null json instead of dereferencing the error, so looking up a key in it
// yields null and the comparison fails without a crash.
json result(const Output& r) { return r ? std::get<json>(r->front()) : json(); }
// Reads the length of the editor's undo list, which is how the tests tell that a call added
// exactly one step, or none after a refusal.
std::size_t undo_count(const Opened& o) {
    return o.a.session().get(static_cast<std::uint64_t>(o.id))->editor->undo.size();
}
// The pointer leads into the document's own field list, so the tests look a field up again after a
// call that may change the form instead of keeping an old pointer. It is null when the document,
// its field list or the name isn't found.
const dovel_forms::Field* field_named(const Opened& o, std::string_view name) {
    auto doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    if (doc && doc->fields)
        for (const auto& f : *doc->fields)
            if (f.name == name) return &f;
    return nullptr;
}

// All rows run against one document, so a single check at the end shows that none of them left a
// trace. Some rows hold two mistakes, and their message fixes which check comes first: for "zz"
// with tooltip 3, the unknown field is reported and not the tooltip's type.
TEST(FormSetProps, ArgumentRefusalsChangeNothing) {
    Opened o;
    open_form(o);
    // f0 to f1000 makes 1001 distinct names, one over the limit. None is repeated and none exists
    // in the form, so the expected message also shows that the count is checked before duplicates
    // and before lookup.
    const std::string many = [] {
        json names = json::array();
        for (int i = 0; i < 1001; ++i) names.push_back("f" + std::to_string(i));
        return names.dump();
    }();
    // The arguments are kept as JSON text so that number types survive as written: 2.0 parses as a
    // floating-point value and is refused as a widget index, although it equals 2.
    struct Case {
        std::string args;
        std::string message;
    };
    // A bad value is reported before a mismatch with the field's kind: "tick" on text field a is
    // an unknown style, while the valid "star" on a and p gets as far as the check on field types.
    const std::vector<Case> cases = {
        {R"({"field": "a", "widget": 1, "tooltip": "x"})", "widget requires caption or export_value"},
        {R"({"field": 3, "tooltip": "x"})", "field must be a string"},
        {R"({"tooltip": "x"})", "give either field or fields, not both"},
        {R"({"field": "a", "fields": ["a"], "tooltip": "x"})", "give either field or fields, not both"},
        {R"({"fields": "a", "tooltip": "x"})", "fields must be an array of field names"},
        {R"({"fields": [], "tooltip": "x"})", "fields must contain between 1 and 1000 names"},
        {R"({"fields": )" + many + R"(, "tooltip": "x"})", "fields must contain between 1 and 1000 names"},
        {R"({"fields": ["a", "a"], "tooltip": "x"})", "field \"a\" is listed more than once"},
        {R"({"fields": ["a"], "name": "z"})", "name applies to one field; use field instead of fields"},
        {R"({"fields": ["a"], "rotation": 90})", "rotation applies to one field; use field instead of fields"},
        {R"({"field": "zz", "tooltip": 3})", "there is no field named \"zz\" (see form_fields)"},
        {R"({"field": "a"})", "nothing to change"},
        {R"({"field": "a", "appearance": {}})", "nothing to change"},
        {R"({"field": "a", "rect": [1, 2, 3]})", "rect must be 4 numbers"},
        {R"({"field": "p", "caption": "x", "widget": 0})", "widget must be a positive 1-based index"},
        {R"({"field": "p", "caption": "x", "widget": 2.0})", "widget must be an integer"},
        {R"({"field": "a", "export_value": 3})", "export_value must be a string"},
        {R"({"field": "a", "name": 3})", "name must be a string"},
        {R"({"field": "a", "max_length": -1})", "max_length must be 0 (no limit) or more"},
        {R"({"field": "a", "align": "Center"})", "unknown alignment \"Center\" (left, center, right)"},
        {R"({"field": "a", "flags": []})", "flags must be an object of booleans"},
        {R"({"field": "a", "flags": {"comb": "yes"}})", "flags.comb must be true or false"},
        {R"({"field": "a", "flags": {"combo": true}})", "unknown flag \"combo\""},
        {R"({"field": "a", "rotation": 45})", "rotation must be 0, 90, 180 or 270, not 45"},
        {R"({"field": "a", "check_style": "tick"})",
         "unknown check style \"tick\" (check, circle, cross, diamond, square, star)"},
        {R"({"field": "a", "tooltip": "x", "locked": true, "font_size": -1})",
         "font size must be a finite, non-negative number"},
        {R"({"fields": ["a", "p"], "check_style": "star"})", "only check boxes and radio buttons have a check style"},
    };
    for (const auto& c : cases) {
        json args = json::parse(c.args);
        // The document id is added here because it is known only once the form is open, which
        // leaves each row with just the arguments under test.
        args["doc"] = o.id;
        EXPECT_EQ(err(o.a.call("form_set_props", args)), c.message) << c.args;
    }
    EXPECT_EQ(undo_count(o), 0u);
    // Several rows pair a valid tooltip for a with a bad argument, so an unset tooltip shows that
    // the valid part of a refused call was not applied either.
    EXPECT_FALSE(field_named(o, "a")->tooltip);
}

// Hostile requests: a name of 33 parts or with an empty part, a flags object
// of a million keys, rotations off the quarter turns, a rectangle too large
// to measure, a locked field: each refused with its message and nothing
// changed. A million options on the list box are written, sorted with the
// selection kept, in one undo step.
TEST(FormSetProps, HostileRequestsRefusedOrBounded) {
    Opened o;
    open_form(o);
    // nlohmann's default object keeps its keys sorted, and the zero padding makes that order
    // numeric. The first key visited is therefore k0000000, the one the refusal names.
    json many_flags = json::object();
    for (int i = 0; i < 1000000; ++i) many_flags[fmt::format("k{:07}", i)] = true;
    // One "a" plus 32 repeats of ".a" makes 33 parts, just past the limit of 32.
    std::string parts33 = "a";
    for (int i = 1; i < 33; ++i) parts33 += ".a";
    struct Case {
        json args;
        std::string message;
    };
    // A braced list becomes a JSON object when every element is a pair starting with a string, and
    // an array otherwise, which is why rect stays an array. Both its x values are finite, but the
    // width of 2e308 exceeds the largest double (about 1.8e308) and overflows to infinity. "x."
    // fails because the part after the period is empty.
    const std::vector<Case> cases = {
        {{{"field", "a"}, {"name", parts33}}, "field names can have at most 32 parts"},
        {{{"field", "a"}, {"name", "x..y"}}, "field names can't be empty, or have an empty part between periods"},
        {{{"field", "a"}, {"name", "x."}}, "field names can't be empty, or have an empty part between periods"},
        {{{"field", "a"}, {"flags", many_flags}}, "unknown flag \"k0000000\""},
        {{{"field", "a"}, {"rotation", -90}}, "rotation must be 0, 90, 180 or 270, not -90"},
        {{{"field", "a"}, {"tooltip", "x"}, {"rect", {-1e308, 0, 1e308, 20}}},
         "the field's rectangle is out of range: a coordinate is -inf"},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["doc"] = o.id;
        // The row with a million flags would flood the log, so only the first 200 characters are
        // printed. The streamed text is built only when the comparison fails.
        EXPECT_EQ(err(o.a.call("form_set_props", args)), c.message) << c.args.dump().substr(0, 200);
    }
    EXPECT_EQ(undo_count(o), 0u);
    EXPECT_FALSE(field_named(o, "a")->tooltip);

    // Locking is itself a change and takes the first undo step. The refused tooltip that follows
    // must leave the count at 1.
    ASSERT_EQ(err(o.a.call("form_set_props", {{"doc", o.id}, {"field", "b"}, {"locked", true}})), "ok");
    EXPECT_EQ(err(o.a.call("form_set_props", {{"doc", o.id}, {"field", "b"}, {"tooltip", "x"}})),
              "b is locked: unlock it first");
    EXPECT_EQ(undo_count(o), 1u);

    json options = json::array();
    // Names are added from o0999999 down to o0000000, the reverse of sorted order, so the sort has
    // to move practically everything.
    for (int i = 999999; i >= 0; --i) options.push_back(fmt::format("o{:07}", i));
    // b is the list's current value, so it has to be among the new options for the selection to
    // survive. It goes in last and must come out first, because "b" sorts before "o".
    options.push_back("b");
    // Options and the sort flag travel in one call, so replacing, sorting and keeping the
    // selection together add a single undo step, taking the count from 1 to 2.
    auto r = o.a.call("form_set_props", {{"doc", o.id}, {"field", "l"}, {"options", options}, {"flags", {{"sort", true}}}});
    ASSERT_EQ(err(r), "ok");
    EXPECT_EQ(undo_count(o), 2u);
    const auto* l = field_named(o, "l");
    ASSERT_TRUE(l);
    // The million generated names plus b.
    ASSERT_EQ(l->options.size(), 1000001u);
    EXPECT_EQ(l->options.front().first, "b");
    EXPECT_EQ(l->options.back().first, "o0999999");
    EXPECT_EQ(l->values, std::vector<std::string>{"b"});
}

TEST(FormSetProps, OneFieldAndManyInOneStep) {
    Opened o;
    open_form(o);
    // Properties of quite different kinds, from flags and text size to the number format and the
    // validation range, go through one call and must still count as one undo step.
    auto r = o.a.call("form_set_props", {{"doc", o.id}, {"field", "a"}, {"tooltip", "First"}, {"read_only", true},
                                         {"max_length", 10}, {"align", "right"}, {"font_size", 9},
                                         {"format", {{"type", "number"}, {"decimals", 2}}},
                                         {"validate", {{"min", 0}, {"max", 100}}}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(result(r)["field"], "a");
    // The key is left out when the call doesn't rename anything. A rename that rewrites no
    // calculation reports an empty array instead.
    EXPECT_FALSE(result(r).contains("formulas_updated"));
    EXPECT_EQ(undo_count(o), 1u);
    const auto* a = field_named(o, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tooltip, "First");
    // The lowest bit of a field's flags is ReadOnly in PDF.
    EXPECT_EQ(a->flags & 1u, 1u);
    EXPECT_EQ(a->max_len, 10u);
    // PDF stores alignment as 0 for left, 1 for centre and 2 for right.
    EXPECT_EQ(a->quadding, 2);
    // The font and colour come from the form's default appearance, and only the size has changed.
    EXPECT_EQ(a->da, "/Helv 9 Tf 0 g");
    auto bulk = o.a.call("form_set_props", {{"doc", o.id}, {"fields", {"a", "b"}}, {"font_size", 11},
                                            {"appearance", {{"border", "#ff0000"}, {"width", 2}}}});
    ASSERT_TRUE(bulk) << err(bulk);
    // A call made with fields answers with the list under "fields", where a call made with field
    // answers with one name under "field".
    EXPECT_EQ(result(bulk)["fields"], json({"a", "b"}));
    EXPECT_EQ(undo_count(o), 2u);
    EXPECT_EQ(field_named(o, "b")->da, "/Helv 11 Tf 0 g");
    // One refusal in a bulk change leaves every field as it was.
    auto refused = o.a.call("form_set_props", {{"doc", o.id}, {"fields", {"b", "l"}}, {"options", json::array()}});
    EXPECT_EQ(err(refused), "a list needs at least one option");
    // Still 2 from the two successful calls above, so the refused bulk change recorded nothing.
    EXPECT_EQ(undo_count(o), 2u);
    // Sorted options keep the selected value.
    ASSERT_TRUE(o.a.call("form_set_props", {{"doc", o.id}, {"field", "l"}, {"flags", {{"sort", true}}}}));
    const auto* l = field_named(o, "l");
    // An assertion rather than an expectation, because options[0] is read next.
    ASSERT_EQ(l->options.size(), 3u);
    EXPECT_EQ(l->options[0].first, "a");
    EXPECT_EQ(l->values, std::vector<std::string>{"b"});
    // The selection is held both by value and by index, and the two have to agree after the sort:
    // c, b, a becomes a, b, c, which puts b at index 1.
    EXPECT_EQ(l->selected, std::vector<std::uint64_t>{1});
}

TEST(FormSetProps, RenameReportsTheCalculationsItRewrote) {
    Opened o;
    open_form(o);
    // total sums a and b, so renaming a without touching total's calculation would leave it
    // pointing at a name that no longer exists.
    auto r = o.a.call("form_set_props", {{"doc", o.id}, {"field", "a"}, {"name", "price"}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(result(r)["field"], "price");
    // Lists the fields whose calculations were rewritten, not the field that was renamed.
    EXPECT_EQ(result(r)["formulas_updated"], json({"total"}));
    const auto* total = field_named(o, "total");
    ASSERT_TRUE(total);
    // Only the renamed operand changes. The operation, the other operand and their order stay as
    // they were.
    EXPECT_EQ(total->actions.calculation,
              dovel_forms::af::Calculate(dovel_forms::af::Calculate::Simple{dovel_forms::af::CalcOp::Sum, {"price", "b"}}));
    // No calculation uses total as an operand, so there is nothing to rewrite, and the reply says
    // so with an empty array.
    auto none = o.a.call("form_set_props", {{"doc", o.id}, {"field", "total"}, {"name", "sum"}});
    ASSERT_TRUE(none) << err(none);
    EXPECT_EQ(result(none)["formulas_updated"], json::array());
    // No widget index is given, and the caption lands on the button's single widget.
    ASSERT_TRUE(o.a.call("form_set_props", {{"doc", o.id}, {"field", "p"}, {"caption", "Stop"}}));
    ASSERT_EQ(field_named(o, "p")->widgets.size(), 1u);
    EXPECT_EQ(field_named(o, "p")->widgets[0].caption, "Stop");
}

TEST(FieldNotations, FormatReader) {
    using dovel_forms::af::Format;
    // A filled out means the reader must accept the input and message is ignored. An empty out
    // means it must refuse with exactly that message.
    struct Case {
        std::string in;
        std::optional<Format> out;
        std::string message;
    };
    // Number holds the currency, whether it goes in front, the decimals, the separator and the
    // negative style. Values that are too large are cut to the maximum (1000 to 255, 9 to 4, 7 to
    // 3), while -1 or 2.0 decimals fall back to the default 2. A pattern of the wrong type gets
    // the default, but an empty string is kept. A mask has no default, so a wrong type is refused.
    const std::vector<Case> cases = {
        {R"("none")", Format(Format::None{}), ""},
        {R"({"type": "none"})", Format(Format::None{}), ""},
        {R"({"type": "number"})", Format(Format::Number{"", true, 2, 0, 0}), ""},
        {R"({"type": "number", "decimals": 1000, "separator": 9, "negative": 7, "currency": "$", "currency_after": true})",
         Format(Format::Number{"$", false, 255, 4, 3}), ""},
        {R"({"type": "number", "decimals": -1})", Format(Format::Number{"", true, 2, 0, 0}), ""},
        {R"({"type": "number", "decimals": 2.0})", Format(Format::Number{"", true, 2, 0, 0}), ""},
        {R"({"type": "percent", "decimals": 1})", Format(Format::Percent{1, 0}), ""},
        {R"({"type": "date", "pattern": 3})", Format(Format::Date{"mm/dd/yyyy"}), ""},
        {R"({"type": "date", "pattern": ""})", Format(Format::Date{""}), ""},
        {R"({"type": "time"})", Format(Format::Time{"HH:MM"}), ""},
        {R"({"type": "ssn"})", Format(Format::Special{3}), ""},
        {R"({"type": "mask", "mask": "999"})", Format(Format::Mask{"999"}), ""},
        {R"({"type": "mask", "mask": 9})", std::nullopt, "mask needs \"mask\""},
        {R"("text")", std::nullopt, "format must be an object such as {\"type\": \"number\", \"decimals\": 2}, or \"none\""},
        {R"({})", std::nullopt,
         "unknown format type \"\" (none, number, percent, date, time, zip, zip4, phone, ssn, mask)"},
        {R"({"type": "Number"})", std::nullopt,
         "unknown format type \"Number\" (none, number, percent, date, time, zip, zip4, phone, ssn, mask)"},
    };
    for (const auto& c : cases) {
        auto r = forms::format_arg(json::parse(c.in));
        if (c.out) {
            // Stops before *r is dereferenced on a refusal and prints the reader's own message.
            ASSERT_TRUE(r) << c.in << ": " << r.error().message();
            EXPECT_EQ(*r, *c.out) << c.in;
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error().message(), c.message) << c.in;
        }
    }
}

TEST(FieldNotations, ValidateCalculateAndLookReaders) {
    using dovel_forms::af::Calculate;
    using dovel_forms::af::CalcOp;
    using dovel_forms::af::Validate;
    // Two layers are at work: the call succeeds, and the value inside is empty, meaning no
    // validation. A refusal would be an error instead.
    EXPECT_EQ(*forms::validate_arg(json::parse(R"("none")")), std::nullopt);
    // A null bound counts as not given, leaving the range open on that side.
    EXPECT_EQ(*forms::validate_arg(json::parse(R"({"min": null, "max": 5})")),
              Validate(Validate::Range{std::nullopt, 5.0}));
    // The reader doesn't compare the bounds, so a minimum above the maximum comes through as
    // written.
    EXPECT_EQ(*forms::validate_arg(json::parse(R"({"min": 10, "max": 1})")), Validate(Validate::Range{10.0, 1.0}));
    // The long form "minimum" is accepted too, although the refusal message lists only min.
    EXPECT_EQ(*forms::calculate_arg(json::parse(R"({"op": "minimum", "fields": ["A", "B"]})")),
              Calculate(Calculate::Simple{CalcOp::Minimum, {"A", "B"}}));
    // A null op counts as absent, so it doesn't clash with the notation. A real fields list beside
    // a notation is refused below.
    EXPECT_EQ(*forms::calculate_arg(json::parse(R"({"notation": "Price * Qty", "op": null})")),
              Calculate(Calculate::Notation{"Price * Qty"}));
    EXPECT_EQ(*forms::calculate_arg(json::parse(R"("none")")), Calculate(Calculate::None{}));
    // Each input is the reader's name, a colon and the JSON to read. Op names are case-sensitive,
    // a script key is refused even beside a valid op, and a null width or font is an error, unlike
    // a null bound in validate.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"validate:[]", "validate must be {\"min\": \u2026, \"max\": \u2026} or \"none\""},
        {R"(validate:{"mn": 1, "max": 2})", "unknown key \"mn\" in validate (min, max)"},
        {R"(validate:{"min": "1"})", "validate min must be a number"},
        {R"(validate:{})", "validate needs min, max or both"},
        {"calculate:3", "calculate must be {\"op\": \u2026, \"fields\": [\u2026]}, {\"notation\": \u2026} or \"none\""},
        {R"(calculate:{"script": "x", "op": "sum"})", "a custom calculate script is set with form_set_script (event: calculate)"},
        {R"(calculate:{"ops": "sum"})", "unknown key \"ops\" in calculate (op and fields, or notation)"},
        {R"(calculate:{"notation": "a", "fields": ["a"]})", "calculate takes a notation, or op and fields, not both"},
        {R"(calculate:{"notation": 3})", "notation must be a string such as \"Price * Qty\""},
        {R"(calculate:{"notation": "a */ b"})",
         "the notation can't be stored as written: it is empty, or holds EVCALC or */, or ends in a lone \\"},
        {R"(calculate:{"fields": ["a"]})", "calculate needs op and fields, or a notation"},
        {R"(calculate:{"op": 1, "fields": ["a"]})", "op must be one of sum, product, average, min, max"},
        {R"(calculate:{"op": "SUM", "fields": ["a"]})", "unknown op \"SUM\" (sum, product, average, min, max)"},
        {R"(calculate:{"op": "sum"})", "calculate fields must be a list of field names"},
        {R"(calculate:{"op": "sum", "fields": [1]})", "calculate fields must be field names (strings)"},
        {R"(calculate:{"op": "sum", "fields": []})", "calculate needs fields"},
        {"look:3", "appearance must be an object"},
        {R"(look:{"colour": "red"})", "unknown appearance property \"colour\""},
        {R"(look:{"border": 1})", "border must be a colour or \"none\""},
        {R"(look:{"fill": "mauve"})", "\"mauve\" is not a colour (use #RRGGBB or a name)"},
        {R"(look:{"width": 12.5})", "appearance.width must be between 0 and 12 points"},
        {R"(look:{"width": null})", "appearance.width must be between 0 and 12 points"},
        {R"(look:{"width": "1"})", "appearance.width must be between 0 and 12 points"},
        {R"(look:{"style": "dotted"})", "unknown style \"dotted\""},
        {R"(look:{"font": null})", "appearance.font must be a string"},
        {R"(look:{"font": "arial"})", "unknown font \"arial\" (helvetica, times, courier)"},
    };
    for (const auto& [in, message] : refused) {
        // Only the first colon separates the two parts, since the JSON after it usually has colons
        // of its own.
        const auto colon = in.find(':');
        const std::string kind = in.substr(0, colon);
        const json v = json::parse(in.substr(colon + 1));
        std::string got;
        // A reader that accepts a row meant to be refused yields "ok", which matches no expected
        // message, so the row fails without error() being called on a success. Any prefix other
        // than validate and calculate goes to the look reader.
        if (kind == "validate") got = forms::validate_arg(v) ? "ok" : forms::validate_arg(v).error().message();
        else if (kind == "calculate") got = forms::calculate_arg(v) ? "ok" : forms::calculate_arg(v).error().message();
        else got = forms::look_arg(v) ? "ok" : forms::look_arg(v).error().message();
        EXPECT_EQ(got, message) << in;
    }
    auto patch = forms::look_arg(json::parse(
        R"({"border": "none", "fill": "#00ff00", "text_color": "none", "width": 12, "style": "dashed", "font": "times"})"));
    ASSERT_TRUE(patch);
    using dovel_forms::author::look::ColorChange;
    // "none" is recorded as an explicit removal, which differs from leaving the border out of the
    // patch.
    EXPECT_EQ(patch->border_color, ColorChange::remove());
    // Colour channels are scaled from 0–255 to 0–1, so 00, ff, 00 becomes 0, 1, 0.
    EXPECT_EQ(patch->background_color, ColorChange::set({0, 1, 0}));
    // Text can't go without a colour the way a border can, so "none" reads as black.
    EXPECT_EQ(patch->text_color, (dovel_forms::author::look::Rgb{0, 0, 0}));
    // The upper limit is inclusive: 12 is accepted, while 12.5 is refused above.
    EXPECT_EQ(patch->border_width, 12.0);
    EXPECT_EQ(patch->border_style, dovel_forms::author::look::BorderStyle::Dashed);
    EXPECT_EQ(patch->font, dovel_forms::author::look::LookFont::Times);
    // An empty object is valid for the reader and gives an empty patch. It is form_set_props that
    // answers "nothing to change" when that is all it was given.
    EXPECT_TRUE(forms::look_arg(json::object())->empty());
}

}  // namespace props_tools_test
}  // namespace dovel_automation
