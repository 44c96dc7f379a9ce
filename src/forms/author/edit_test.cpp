/*
 * Builds small PDF forms from maps of object number to object source, changes them and reads the
 * raw dictionaries back, so the assertions are about the entries written and not about a success
 * value alone. Most tests go through set_props. Others call the layers beneath it directly: the
 * option sorter, the form index, the default-appearance text patcher and the widget look patcher.
 * Documents keep their edits from call to call, so where one test makes several changes to the
 * same document, later expectations rest on earlier ones. Refusals are compared by their full
 * message, which makes the wording part of what is tested.
 */
#include "forms/author/edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forms/author/look_patch.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values/test_form.h"

namespace dovel_forms::author::edit {
namespace {

using dovel_cos::object::Object;
using read::testing::dict_at;
using read::testing::doc_of;
using ColorChange = look::ColorChange;

// A text field t (10), a check box c (11) with state Yes, a push button b
// (12) with two widgets (13, 14), a list box l (15) and a combo box d (16),
// all on page 3.
Document props_form(std::map<std::uint32_t, std::string> extra = {}) {
    // The keys are object numbers, and the tests refer to objects by these numbers throughout.
    // Object 12 is a field with separate widgets as kids, while 10, 11, 15 and 16 are field and
    // widget in one dictionary, so both shapes are covered.
    std::map<std::uint32_t, std::string> o = {
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 13 0 R 14 0 R 15 0 R 16 0 R] >>"},
        {4, "<< /Fields [10 0 R 11 0 R 12 0 R 15 0 R 16 0 R] /DA (/Helv 0 Tf 0 g) >>"},
        {10, "<< /T (t) /FT /Tx /V (hello) /DA (/Helv 12 Tf 0 g) /Type /Annot /Subtype /Widget /Rect [10 700 200 720] "
             "/P 3 0 R /MK << /BC [0 0 0] /BG [1 1 1] >> /BS << /W 1 /S /S /D [2] >> >>"},
        {11, "<< /T (c) /FT /Btn /V /Off /AS /Off /Type /Annot /Subtype /Widget /Rect [10 650 30 670] /P 3 0 R "
             "/AP << /N << /Yes 20 0 R /Off 20 0 R >> >> >>"},
        {12, "<< /T (b) /FT /Btn /Ff 65536 /Kids [13 0 R 14 0 R] >>"},
        {13, "<< /Parent 12 0 R /Type /Annot /Subtype /Widget /Rect [10 600 90 620] /P 3 0 R /MK << /CA (Go) >> >>"},
        {14, "<< /Parent 12 0 R /Type /Annot /Subtype /Widget /Rect [100 600 190 620] /P 3 0 R /DA (/Helv 9 Tf 0 g) >>"},
        {15, "<< /T (l) /FT /Ch /V (Banana) /I [0] /Opt [(Banana) (apple) (Cherry)] /DA (/Helv 10 Tf 0 g) "
             "/Type /Annot /Subtype /Widget /Rect [10 500 200 580] /P 3 0 R >>"},
        {16, "<< /T (d) /FT /Ch /Ff 131072 /V (y) /Opt [[(x) (Zebra)] [(y) (ant)]] /DA (/Helv 10 Tf 0 g) "
             "/Type /Annot /Subtype /Widget /Rect [10 450 200 470] /P 3 0 R >>"},
        {20, "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream"},
    };
    // An extra entry replaces the whole object of that number and merges nothing. A test that adds
    // a field therefore has to repeat object 4 with its own /Fields list, and any key left out of
    // a replaced object is gone.
    for (auto& [k, v] : extra) o[k] = v;
    return doc_of(o, "/AcroForm 4 0 R");
}

std::string text_of(const Dict& d, std::string_view key) {
    const Object* o = d.get(key);
    return o && o->as_string() ? o->as_string()->to_text() : std::string("<none>");
}

// Flattens /Opt for comparison: a plain string stays as it is, and a pair such as [(x) (Zebra)]
// becomes "x|Zebra". Both halves of a pair must be strings, since they are read without a check.
// Entries of other shapes are skipped, and a missing /Opt gives the same empty list as an empty
// one.
std::vector<std::string> opt_texts(const Dict& d) {
    std::vector<std::string> out;
    const auto* a = d.get("Opt") ? d.get("Opt")->as_array() : nullptr;
    if (!a) return out;
    for (const auto& e : *a) {
        if (e.as_string()) out.push_back(e.as_string()->to_text());
        else if (const auto* pair = e.as_array(); pair && pair->size() == 2)
            out.push_back((*pair)[0].as_string()->to_text() + "|" + (*pair)[1].as_string()->to_text());
    }
    return out;
}

// Accepts null, so the result of get can be passed straight in. An entry that is not an integer
// shows up as -999, which keeps the positions of the others; a missing array reads like an empty
// one, so tests that care use contains.
std::vector<std::int64_t> ints(const Object* o) {
    std::vector<std::int64_t> out;
    if (const auto* a = o ? o->as_array() : nullptr)
        for (const auto& e : *a) out.push_back(e.as_int().value_or(-999));
    return out;
}

// The results are compared exactly, which works because the expected numbers, such as 0.5 or 300,
// have an exact double form.
std::vector<double> nums(const Object* o) {
    std::vector<double> out;
    if (const auto* a = o ? o->as_array() : nullptr)
        for (const auto& e : *a) out.push_back(e.as_f64().value_or(-999));
    return out;
}

// Makes a request with one member set and the others at their defaults. The member's type and the
// value's type are deduced apart, so a plain double or pair can be assigned to a member that wraps
// it in an optional.
FieldProps with(auto FieldProps::*member, auto value) {
    FieldProps p;
    p.*member = value;
    return p;
}

// Each case must fail with its exact message and leave objects 10 to 16 unedited, which pins down
// that these checks run before the first write.
TEST(SetProps, RefusalsBeforeAnyWrite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    look::LookPatch bad_text;
    // Barely above 1, to show that the upper bound is applied without tolerance.
    bad_text.text_color = look::Rgb{1.0000001, 0, 0};
    look::LookPatch nan_border;
    // NaN compares false with everything, so a test of the form "below 0 or above 1" would let it
    // through; this case needs an explicit check for finite numbers.
    nan_border.border_color = ColorChange::set({nan, 0, 0});
    look::LookPatch huge_fill;
    huge_fill.background_color = ColorChange::set({1e300, 0, 0});
    look::LookPatch wide;
    wide.border_width = 12.5;
    FieldProps both;
    // Both members are default-made. It is their presence together that is refused, whatever they
    // hold.
    both.look_patch = look::LookPatch{};
    both.complete_look = look::Look{};
    FieldProps two_captions;
    two_captions.caption = {{0, "a"}};
    two_captions.field_caption = "b";
    FieldProps export_and_options;
    export_and_options.export_value = {{0, "On"}};
    export_and_options.options = std::vector<std::string>{"a"};
    struct Case {
        const char* what;
        std::string field;
        FieldProps props;
        std::string message;
    };
    // Widget indices in a request count from 0 but messages count from 1, so index 2 on the
    // two-widget button b reads "b has no widget 3". The rotation case {7, 45} is wrong in both
    // parts and fixes which check comes first: the angle is reported, not the index. An angle of
    // -90 is refused and not turned into 270.
    const std::vector<Case> cases = {
        {"NaN size", "t", with(&FieldProps::font_size, nan), "font size must be a finite, non-negative number"},
        {"infinite size", "t", with(&FieldProps::font_size, inf), "font size must be a finite, non-negative number"},
        {"negative size", "t", with(&FieldProps::font_size, -1.0), "font size must be a finite, non-negative number"},
        {"patch and look", "t", both, "give an appearance patch or a complete look, not both"},
        {"text colour past 1", "t", with(&FieldProps::look_patch, bad_text),
         "appearance colours must be finite RGB values between 0 and 1"},
        {"NaN border colour", "t", with(&FieldProps::look_patch, nan_border),
         "appearance colours must be finite RGB values between 0 and 1"},
        {"fill 1e300", "t", with(&FieldProps::look_patch, huge_fill),
         "appearance colours must be finite RGB values between 0 and 1"},
        {"width 12.5", "t", with(&FieldProps::look_patch, wide), "border width must be between 0 and 12 points"},
        {"empty notation", "t", with(&FieldProps::calculate, af::Calculate(af::Calculate::Notation{""})),
         "the notation can't be stored as written: it is empty, or holds EVCALC or */, or ends in a lone \\"},
        {"no such field", "zz", FieldProps{}, "there is no field named \"zz\""},
        {"export value on text", "t", with(&FieldProps::export_value, std::pair<std::uint64_t, std::string>{0, "A"}),
         "only check boxes and radio buttons have an export value"},
        {"export Off", "c", with(&FieldProps::export_value, std::pair<std::uint64_t, std::string>{0, "Off"}),
         "export value must be non-empty, at most 4096 bytes, and not Off"},
        {"export empty", "c", with(&FieldProps::export_value, std::pair<std::uint64_t, std::string>{0, ""}),
         "export value must be non-empty, at most 4096 bytes, and not Off"},
        {"export 4097 bytes", "c",
         with(&FieldProps::export_value, std::pair<std::uint64_t, std::string>{0, std::string(4097, 'x')}),
         "export value must be non-empty, at most 4096 bytes, and not Off"},
        {"export widget 2", "c", with(&FieldProps::export_value, std::pair<std::uint64_t, std::string>{1, "A"}),
         "button widget index is out of range"},
        {"export and options", "c", export_and_options, "give export_value or options, not both"},
        {"caption on text", "t", with(&FieldProps::caption, std::pair<std::uint64_t, std::string>{0, "x"}),
         "only push buttons have a caption"},
        {"caption widget 3", "b", with(&FieldProps::caption, std::pair<std::uint64_t, std::string>{2, "x"}),
         "b has no widget 3"},
        {"two captions", "b", two_captions, "give a field caption or a widget caption, not both"},
        {"rotation 45 before the index", "b",
         with(&FieldProps::rotation, std::pair<std::uint64_t, std::int64_t>{7, 45}),
         "rotation must be 0, 90, 180 or 270 degrees"},
        {"rotation -90", "t", with(&FieldProps::rotation, std::pair<std::uint64_t, std::int64_t>{0, -90}),
         "rotation must be 0, 90, 180 or 270 degrees"},
        {"rotation on widget 3", "b", with(&FieldProps::rotation, std::pair<std::uint64_t, std::int64_t>{2, 90}),
         "b has no widget 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each case, so that an edit flag can only come from the request under
        // test.
        auto doc = props_form();
        auto r = set_props(doc, c.field, c.props);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        // Covers the fields and their widgets alike, so a refusal that came after a partial write
        // would be caught here.
        for (std::uint32_t n = 10; n <= 16; ++n) EXPECT_FALSE(doc.is_edited(n)) << n;
    }
    // The limit is inclusive: 4096 bytes are accepted here, while 4097 are refused in the table
    // above.
    auto doc = props_form();
    EXPECT_TRUE(set_props(doc, "c", with(&FieldProps::export_value,
                                         std::pair<std::uint64_t, std::string>{0, std::string(4096, 'x')})));
}

// These requests are well formed in themselves and fail because of the field they are aimed at, or
// because of what the field would look like afterwards.
TEST(SetProps, RefusalsAgainstTheFieldsKind) {
    FieldProps comb;
    comb.flags = {{kFlagComb, true}};
    // The member is set but holds no number, which asks for no character limit. Together with the
    // comb flag that leaves a comb without a cell count, so the request is refused as a whole.
    comb.max_length = std::optional<std::uint64_t>();
    struct Case {
        const char* what;
        std::string field;
        FieldProps props;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"align 3", "t", with(&FieldProps::align, std::uint64_t{3}), "alignment is 0 (left), 1 (centre) or 2 (right)"},
        {"comb without a limit", "t", comb, "a comb of characters needs a character limit"},
        {"no options for a list", "l", with(&FieldProps::options, std::vector<std::string>{}),
         "a list needs at least one option"},
        {"check style on text", "t", with(&FieldProps::check_style, look::CheckStyle::Star),
         "only check boxes and radio buttons have a check style"},
        {"format on a check box", "c", with(&FieldProps::format, af::Format(af::Format::Special{0})),
         "only text fields and drop-down lists have format, validate and calculate scripts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = props_form();
        auto r = set_props(doc, c.field, c.props);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// Sets many entries in one request, then makes further small requests on the same document to see
// that they change only what they name.
TEST(SetProps, TextFieldEntries) {
    auto doc = props_form();
    FieldProps p;
    p.tooltip = "Your name";
    p.read_only = true;
    // The inner optional tells a limit of 10 from the removal of the limit; leaving the member
    // unset would mean no change.
    p.max_length = std::optional<std::uint64_t>(10);
    p.align = 2;
    p.font_size = 9;
    p.format = af::Format(af::Format::Number{"", true, 2, 0, 0});
    p.validate = af::Validate(af::Validate::Range{0.0, 100.0});
    auto r = set_props(doc, "t", p);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "t");
    // Holds the dictionary as it stands after the first request. The later steps call dict_at
    // again, because this variable does not follow their changes.
    const Dict t = dict_at(doc, 10);
    EXPECT_EQ(t.get("Ff")->as_int(), 1);
    EXPECT_EQ(text_of(t, "TU"), "Your name");
    EXPECT_EQ(t.get("MaxLen")->as_int(), 10);
    EXPECT_EQ(t.get("Q")->as_int(), 2);
    // Only the size operand changes: "/Helv 12 Tf 0 g" becomes "/Helv 9 Tf 0 g", with the font and
    // colour kept.
    EXPECT_EQ(text_of(t, "DA"), "/Helv 9 Tf 0 g");
    const Dict* aa = t.get("AA")->as_dict();
    ASSERT_TRUE(aa);
    // One number format produces two scripts, F for showing the value and K for typing it. Both
    // must carry the same 2, or the field would accept input by one rule and display it by
    // another.
    EXPECT_NE(text_of(*aa->get("F")->as_dict(), "JS").find("AFNumber_Format(2"), std::string::npos);
    EXPECT_NE(text_of(*aa->get("K")->as_dict(), "JS").find("AFNumber_Keystroke(2"), std::string::npos);
    EXPECT_NE(text_of(*aa->get("V")->as_dict(), "JS").find("AFRange_Validate(true, 0, true, 100)"),
              std::string::npos);
    EXPECT_TRUE(t.get("AP"));
    // An empty tooltip removes TU; -0 is a size; a request of nothing
    // rewrites Ff unchanged and keeps the name.
    ASSERT_TRUE(set_props(doc, "t", with(&FieldProps::tooltip, std::string())));
    EXPECT_FALSE(dict_at(doc, 10).contains("TU"));
    // Negative zero is not below zero, so it passes the range check. It has to be written as "0",
    // without the sign.
    EXPECT_TRUE(set_props(doc, "t", with(&FieldProps::font_size, -0.0)));
    EXPECT_EQ(text_of(dict_at(doc, 10), "DA"), "/Helv 0 Tf 0 g");
    EXPECT_EQ(set_props(doc, "t", FieldProps{}), "t");
    // The read-only flag from the first request is still set, so an empty request does not reset
    // flags it says nothing about.
    EXPECT_EQ(dict_at(doc, 10).get("Ff")->as_int(), 1);
    values::testing::expect_qpdf_check(doc);
}

// Covers flag combinations that are settled quietly instead of being refused.
TEST(SetProps, CombClearsMultilineAndKindRules) {
    auto doc = props_form();
    FieldProps comb;
    comb.multiline = true;
    // The request contradicts itself on purpose: comb, password and multiline can't hold together.
    // The limit of 5 in the same request is what lets the comb pass its check.
    comb.flags = {{kFlagComb, true}, {kFlagPassword, true}};
    comb.max_length = std::optional<std::uint64_t>(5);
    ASSERT_TRUE(set_props(doc, "t", comb));
    // The comb wins and the other two are dropped, so Ff equals the comb flag alone and not a sum.
    EXPECT_EQ(dict_at(doc, 10).get("Ff")->as_int(), kFlagComb);
    // Multiline is for text fields only; options on a text field are
    // written and I is left alone.
    ASSERT_TRUE(set_props(doc, "d", with(&FieldProps::multiline, true)));
    EXPECT_EQ(dict_at(doc, 16).get("Ff")->as_int(), kFlagCombo);
    // An empty option list is refused for a list box but accepted here, because the rule of at
    // least one option concerns choice fields.
    ASSERT_TRUE(set_props(doc, "t", with(&FieldProps::options, std::vector<std::string>{})));
    EXPECT_TRUE(dict_at(doc, 10).get("Opt")->as_array()->empty());
    EXPECT_FALSE(dict_at(doc, 10).contains("I"));
}

// Sorting moves options to new places, so stored indices have to move with them or they would
// point at a different option.
TEST(SetProps, SortedOptionsKeepTheSelection) {
    {
        auto doc = props_form();
        ASSERT_TRUE(set_props(doc, "l", with(&FieldProps::flags, std::vector<std::pair<std::uint32_t, bool>>{{kFlagSort, true}})));
        const Dict l = dict_at(doc, 15);
        // The order follows lower-cased texts, giving apple, Banana, Cherry. Plain byte order
        // would put the capitals first and leave apple last.
        EXPECT_EQ(opt_texts(l), (std::vector<std::string>{"apple", "Banana", "Cherry"}));
        // Banana was option 0 and is now option 1, so the stored index changes from 0 to 1.
        EXPECT_EQ(ints(l.get("I")), (std::vector<std::int64_t>{1}));
    }
    {
        auto doc = props_form();
        ASSERT_TRUE(set_props(doc, "d", with(&FieldProps::flags, std::vector<std::pair<std::uint32_t, bool>>{{kFlagSort, true}})));
        // The display text decides the order and the export value travels with it: "ant" comes
        // before "Zebra", so the pair of y moves ahead of the pair of x.
        EXPECT_EQ(opt_texts(dict_at(doc, 16)), (std::vector<std::string>{"y|ant", "x|Zebra"}));
    }
    {
        // The first option equal to the value is selected; an unknown value
        // selects nothing.
        auto doc = props_form();
        // The stored value Banana matches options 0 and 2 of the new list, and index 0 is the one
        // recorded.
        ASSERT_TRUE(set_props(doc, "l", with(&FieldProps::options, std::vector<std::string>{"Banana", "b", "Banana"})));
        EXPECT_EQ(ints(dict_at(doc, 15).get("I")), (std::vector<std::int64_t>{0}));
        ASSERT_TRUE(set_props(doc, "l", with(&FieldProps::options, std::vector<std::string>{"x", "y"})));
        // With no match the key is removed, not written as an empty array.
        EXPECT_FALSE(dict_at(doc, 15).contains("I"));
    }
    {
        // Stored indices: whole numbers below the count only.
        auto doc = props_form({{15, "<< /T (l) /FT /Ch /Ff 2621440 /V [(Cherry) (apple)] /I [2.0 1.5 -1 7] "
                                    "/Opt [(Banana) (apple) (Cherry)] /Type /Annot /Subtype /Widget "
                                    "/Rect [10 500 200 580] /P 3 0 R >>"}});
        // The list has to stay alive while l is used, because l points into it.
        const auto fields = read::fields(doc);
        const Field* l = nullptr;
        for (const auto& f : fields)
            if (f.name == "l") l = &f;
        ASSERT_TRUE(l);
        // Of [2.0 1.5 -1 7] just 2.0 survives: 1.5 is not whole, -1 is negative and 7 is past the
        // three options. The index still refers to the order before sorting.
        EXPECT_EQ(items_to_sort(doc, *l, FieldProps{}).second, (std::vector<std::uint64_t>{2}));
        // A request that sets nothing still sorts, because the field's own Ff of 2621440 already
        // contains the sort flag 524288.
        ASSERT_TRUE(set_props(doc, "l", FieldProps{}));
        EXPECT_EQ(opt_texts(dict_at(doc, 15)), (std::vector<std::string>{"apple", "Banana", "Cherry"}));
        // Places 0 and 2 are apple and Cherry, the two values in /V, in the sorted list. The
        // unusable entries of the old /I leave no trace.
        EXPECT_EQ(ints(dict_at(doc, 15).get("I")), (std::vector<std::int64_t>{0, 2}));
    }
    // Equal keys keep their order.
    auto sorted = write_sorted_opt({{"Apple", "Apple"}, {"b", "b"}, {"apple", "apple"}, {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"}, {"z", "z"}}, {2});
    // Apple and apple share the key "apple" and keep their given order. The accented word lands
    // after z, because its first character compares above the ASCII letters.
    EXPECT_EQ(sorted.exports, (std::vector<std::string>{"Apple", "apple", "b", "z", "\xC3\x89t\xC3\xA9"}));
    // The selected item was the lower-case apple at index 2, which now stands at index 1.
    // Following the text without regard to case could have picked Apple at 0 instead.
    EXPECT_EQ(sorted.selection, (std::vector<std::uint64_t>{1}));
}

TEST(SetProps, ExportValues) {
    // Two widgets share the state Yes: one change renames both entries.
    auto form = [](const std::string& opt) {
        // Widgets 31 and 32 share the state Yes and 33 has No, so the three widgets offer two
        // distinct choices. The argument goes into the field's dictionary, to start with or
        // without an /Opt list.
        return props_form(
            {{4, "<< /Fields [10 0 R 30 0 R] >>"},
             {30, "<< /T (r) /FT /Btn /Ff 49152 /V /Off " + opt + " /Kids [31 0 R 32 0 R 33 0 R] >>"},
             {31, "<< /Parent 30 0 R /Type /Annot /Subtype /Widget /Rect [0 0 20 20] /AS /Off /AP << /N << /Yes 20 0 R >> >> >>"},
             {32, "<< /Parent 30 0 R /Type /Annot /Subtype /Widget /Rect [30 0 50 20] /AS /Off /AP << /N << /Yes 20 0 R >> >> >>"},
             {33, "<< /Parent 30 0 R /Type /Annot /Subtype /Widget /Rect [60 0 80 20] /AS /Off /AP << /N << /No 20 0 R >> >> >>"}});
    };
    const auto ev = [](std::uint64_t i, std::string v) { return with(&FieldProps::export_value, std::pair{i, v}); };
    {
        auto doc = form("");
        // Without /Opt the state names serve as the starting values: Yes, Yes, No. Changing widget
        // 1 must change widget 0 as well, since a shared state can't export two values.
        ASSERT_TRUE(set_props(doc, "r", ev(1, "Both")));
        EXPECT_EQ(opt_texts(dict_at(doc, 30)), (std::vector<std::string>{"Both", "Both", "No"}));
        // The new value lives in the field's /Opt list, so the appearance states and the widgets
        // themselves need no change.
        EXPECT_FALSE(doc.is_edited(31));
        EXPECT_FALSE(doc.is_edited(32));
    }
    {
        auto doc = form("/Opt [(a) (b) (c)]");
        // Widgets 0 and 1 share the state Yes but start with the export values a and b. Since
        // there is no single old value to replace, the request is refused.
        auto r = set_props(doc, "r", ev(0, "x"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "widgets with the same appearance state have conflicting export values");
    }
    // The third button's state name is No and its export value is c. Either one counts as taken,
    // so a new value must differ from both.
    for (const char* taken : {"No", "c"}) {
        auto doc = form("/Opt [(a) (a) (c)]");
        auto r = set_props(doc, "r", ev(0, taken));
        ASSERT_FALSE(r) << taken;
        EXPECT_EQ(r.error().message(), "export value conflicts with another button choice");
    }
    {
        // Two options for three widgets: the entries can't be matched to widgets by position, so
        // the list is not touched.
        auto doc = form("/Opt [(a) (b)]");
        auto r = set_props(doc, "r", ev(0, "x"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "button export options do not match its widgets");
    }
    {
        // With another member the same Opt is written and the widgets drawn.
        auto doc = form("");
        FieldProps p = ev(2, "Maybe");
        p.tooltip = "t";
        ASSERT_TRUE(set_props(doc, "r", p));
        // The untouched buttons get their state names as export values, so that the list has one
        // entry for each widget.
        EXPECT_EQ(opt_texts(dict_at(doc, 30)), (std::vector<std::string>{"Yes", "Yes", "Maybe"}));
        // The export value alone left the widgets unedited above. The tooltip beside it takes the
        // request through the redraw, which edits widget 33.
        EXPECT_TRUE(doc.is_edited(33));
    }
}

// /F 132 is the lock bit 128 plus 4. The expectations follow that sum: locking adds 128 and
// unlocking takes away just that.
TEST(SetProps, LockedFields) {
    auto doc = props_form({{10, "<< /T (t) /FT /Tx /F 132 /Type /Annot /Subtype /Widget /Rect [10 700 200 720] /P 3 0 R >>"}});
    auto refused = set_props(doc, "t", with(&FieldProps::tooltip, std::string("x")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "t is locked: unlock it first");
    // Locking a field that is locked already is accepted and leaves the flags at 132.
    ASSERT_TRUE(set_props(doc, "t", with(&FieldProps::locked, true)));
    EXPECT_EQ(dict_at(doc, 10).get("F")->as_int(), 132);
    // Unlocking and another change may come in one request. The lock check has to look at the
    // request too, not just at the field's present state.
    FieldProps unlock = with(&FieldProps::locked, false);
    unlock.tooltip = "x";
    ASSERT_TRUE(set_props(doc, "t", unlock));
    // The 4 is kept, so unlocking clears one bit and does not reset the flags.
    EXPECT_EQ(dict_at(doc, 10).get("F")->as_int(), 4);
    EXPECT_EQ(text_of(dict_at(doc, 10), "TU"), "x");
    ASSERT_TRUE(set_props(doc, "c", with(&FieldProps::locked, true)));
    // The check box had no /F at all, so the lock bit stands alone.
    EXPECT_EQ(dict_at(doc, 11).get("F")->as_int(), 128);
}

// Clearing a default value has two forms, depending on whether a parent would supply one in its
// place.
TEST(SetProps, DefaultValues) {
    auto doc = props_form({{4, "<< /Fields [40 0 R] >>"},
                           {40, "<< /T (p) /DV /Yes /Kids [11 0 R] >>"},
                           {11, "<< /T (c) /Parent 40 0 R /FT /Btn /V /Off /AS /Off /Type /Annot /Subtype /Widget "
                                "/Rect [10 650 30 670] /P 3 0 R /AP << /N << /Yes 20 0 R /Off 20 0 R >> >> >>"}});
    // The parent p holds /DV /Yes. Merely removing the key from p.c would let that value show
    // through again, so an explicit /Off is expected on the field itself.
    ASSERT_TRUE(set_props(doc, "p.c", with(&FieldProps::default_, std::optional<std::string>())));
    EXPECT_EQ(dict_at(doc, 11).get("DV")->as_name(), "Off");
    ASSERT_TRUE(set_props(doc, "p.c", with(&FieldProps::default_, std::optional<std::string>("Yes #1"))));
    // A button's default is a name, not a string. The space and the # need escaping in PDF syntax,
    // and the name must read back unchanged.
    EXPECT_EQ(dict_at(doc, 11).get("DV")->as_name(), "Yes #1");
    auto plain = props_form({{10, "<< /T (t) /FT /Tx /DV (a) /Type /Annot /Subtype /Widget /Rect [10 700 200 720] /P 3 0 R >>"}});
    // Nothing is inherited here, so removing the key is enough to clear the default.
    ASSERT_TRUE(set_props(plain, "t", with(&FieldProps::default_, std::optional<std::string>())));
    EXPECT_FALSE(dict_at(plain, 10).contains("DV"));
    ASSERT_TRUE(set_props(plain, "t", with(&FieldProps::default_, std::optional<std::string>("z"))));
    EXPECT_EQ(text_of(dict_at(plain, 10), "DV"), "z");
}

// One request has to write the script, enter the field in the form's calculation order and compute
// the value.
TEST(SetProps, CalculationIsWrittenListedAndRun) {
    auto doc = props_form({{4, "<< /Fields [10 0 R 41 0 R 42 0 R] >>"},
                           {41, "<< /T (a) /FT /Tx /V (2) /Type /Annot /Subtype /Widget /Rect [0 0 50 20] /P 3 0 R >>"},
                           {42, "<< /T (b) /FT /Tx /V (3) /Type /Annot /Subtype /Widget /Rect [60 0 110 20] /P 3 0 R >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 41 0 R 42 0 R] >>"}});
    ASSERT_TRUE(set_props(doc, "t", with(&FieldProps::calculate,
                                         af::Calculate(af::Calculate::Simple{af::CalcOp::Sum, {"a", "b"}}))));
    const Dict t = dict_at(doc, 10);
    EXPECT_NE(text_of(*t.get("AA")->as_dict()->get("C")->as_dict(), "JS").find("AFSimple_Calculate"),
              std::string::npos);
    const Dict form = dict_at(doc, 4);
    ASSERT_TRUE(form.get("CO"));
    EXPECT_EQ(form.get("CO")->as_array()->size(), 1u);
    // The sum 2 + 3 of fields a and b is stored at once and replaces the old text "hello". No
    // separate recalculation is requested.
    EXPECT_EQ(text_of(t, "V"), "5");
    // Removing it takes the field out of the order.
    ASSERT_TRUE(set_props(doc, "t", with(&FieldProps::calculate, af::Calculate(af::Calculate::None{}))));
    // The calculation was the one script the field had, so the whole AA dictionary goes instead of
    // staying behind empty.
    EXPECT_FALSE(dict_at(doc, 10).contains("AA"));
    values::testing::expect_qpdf_check(doc);
}

TEST(SetProps, WidgetLooksRectsRotationsAndCaptions) {
    auto doc = props_form();
    look::Look lk;
    // A complete look is clamped where a patch would be refused: the colour {1.5, -0.2, 0.5}
    // becomes {1, 0, 0.5}, and the width of 20 below becomes 12.
    lk.border_color = look::Rgb{1.5, -0.2, 0.5};
    lk.border_width = 20;
    lk.border_style = look::BorderStyle::Dashed;
    lk.font = look::LookFont::Courier;
    lk.text_color = {1, 0, 0};
    FieldProps p = with(&FieldProps::complete_look, lk);
    // The size given beside the look is the one that ends up in DA, next to the look's font and
    // colour.
    p.font_size = 11;
    ASSERT_TRUE(set_props(doc, "t", p));
    const Dict t = dict_at(doc, 10);
    EXPECT_EQ(nums(t.get("MK")->as_dict()->get("BC")), (std::vector<double>{1, 0, 0.5}));
    // The widget started with a white background. The look names none, so the old one is removed:
    // a complete look replaces and does not merge.
    EXPECT_FALSE(t.get("MK")->as_dict()->contains("BG"));
    const Dict& bs = *t.get("BS")->as_dict();
    EXPECT_EQ(bs.get("W")->as_f64(), 12);
    EXPECT_EQ(bs.get("S")->as_name(), "D");
    // The dash array was [2] before. The complete look writes its own [3] over it.
    EXPECT_EQ(ints(bs.get("D")), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(text_of(t, "DA"), "/Cour 11 Tf 1 0 0 rg");

    const auto rect = [](std::uint64_t i, std::array<double, 4> r) { return with(&FieldProps::rect, std::pair{i, r}); };
    // The width is 103 - 100 = 3, below the minimum of 4. The height of 100 does not make up for
    // it.
    auto small = set_props(doc, "t", rect(0, {100, 100, 103, 200}));
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "the field is too small");
    // The corners are given the wrong way round. They are put in order, lower left first, and so
    // the size check sees 100 by 200 and not negative lengths.
    ASSERT_TRUE(set_props(doc, "t", rect(0, {200, 300, 100, 100})));
    EXPECT_EQ(nums(dict_at(doc, 10).get("Rect")), (std::vector<double>{100, 100, 200, 300}));
    auto past = set_props(doc, "b", rect(2, {0, 0, 50, 50}));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "b has no widget 3");

    // Widget 14 has no MK dictionary yet, so one has to be created to hold the rotation.
    ASSERT_TRUE(set_props(doc, "b", with(&FieldProps::rotation, std::pair<std::uint64_t, std::int64_t>{1, 90})));
    EXPECT_EQ(dict_at(doc, 14).get("MK")->as_dict()->get("R")->as_int(), 90);
    ASSERT_TRUE(set_props(doc, "b", with(&FieldProps::rotation, std::pair<std::uint64_t, std::int64_t>{1, 0})));
    // Rotation 0 is expressed by leaving R out. That empties MK, which is then removed as well,
    // bringing the widget back to its earlier form.
    EXPECT_FALSE(dict_at(doc, 14).contains("MK"));

    // A caption with an index belongs to one widget, so the other keeps "Go". The field caption
    // further down reaches both widgets.
    ASSERT_TRUE(set_props(doc, "b", with(&FieldProps::caption, std::pair<std::uint64_t, std::string>{1, "Stop"})));
    EXPECT_EQ(text_of(*dict_at(doc, 14).get("MK")->as_dict(), "CA"), "Stop");
    EXPECT_EQ(text_of(*dict_at(doc, 13).get("MK")->as_dict(), "CA"), "Go");
    ASSERT_TRUE(set_props(doc, "b", with(&FieldProps::field_caption, std::string("All"))));
    EXPECT_EQ(text_of(*dict_at(doc, 13).get("MK")->as_dict(), "CA"), "All");
    EXPECT_EQ(text_of(*dict_at(doc, 14).get("MK")->as_dict(), "CA"), "All");

    // A font size alone patches the widget's own DA and no colour.
    ASSERT_TRUE(set_props(doc, "b", with(&FieldProps::font_size, 14.0)));
    EXPECT_EQ(text_of(dict_at(doc, 14), "DA"), "/Helv 14 Tf 0 g");
    // Widget 13 has no DA of its own and must not gain one from the size change.
    EXPECT_FALSE(dict_at(doc, 13).contains("DA"));

    ASSERT_TRUE(set_props(doc, "c", with(&FieldProps::check_style, look::CheckStyle::Star)));
    // A check style is stored as a single caption character in MK; the star's is H.
    EXPECT_EQ(text_of(*dict_at(doc, 11).get("MK")->as_dict(), "CA"), "H");
    values::testing::expect_qpdf_check(doc);
}

// A run of changes through one form index writes exactly what the same
// changes made one at a time write; changes that stay within their field
// read the form once, and a rename or calculation in the run has the form
// read again so the changes after it see it.
TEST(SetPropsInOrder, OneReadingWritesWhatSeparateChangesWrite) {
    // Adds p.q, whose DA sits on the parent 30 while the value is on 31. Reading such a field
    // again by itself has to bring in what it inherits.
    const std::map<std::uint32_t, std::string> extra = {
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 13 0 R 14 0 R 15 0 R 16 0 R "
            "31 0 R] >>"},
        {4, "<< /Fields [10 0 R 11 0 R 12 0 R 15 0 R 16 0 R 30 0 R] /DA (/Helv 0 Tf 0 g) >>"},
        {30, "<< /T (p) /FT /Tx /DA (/Helv 8 Tf 0 g) /Kids [31 0 R] >>"},
        {31, "<< /T (q) /Parent 30 0 R /V (7) /Type /Annot /Subtype /Widget /Rect [300 700 400 720] /P 3 0 R >>"},
    };
    look::LookPatch red;
    red.border_color = ColorChange::set({1, 0, 0});
    FieldProps size_and_border;
    size_and_border.font_size = 9;
    size_and_border.look_patch = red;
    FieldProps limited;
    limited.max_length = std::optional<std::uint64_t>(5);
    limited.align = 2;
    limited.tooltip = "limited";
    FieldProps sorted;
    sorted.flags = {{kFlagSort, true}};
    FieldProps renamed = with(&FieldProps::name, std::string("t2"));
    renamed.font_size = 11;
    // Its operand p.q is changed before and after this calculation in the second run, so a stale
    // index would show up in the stored objects.
    const FieldProps summed =
        with(&FieldProps::calculate, af::Calculate(af::Calculate::Simple{af::CalcOp::Sum, {"p.q"}}));

    using Run = std::vector<std::pair<std::string, FieldProps>>;
    struct Case {
        const char* what;
        Run run;
        std::size_t readings;  // full readings of the form by the run
    };
    // Seven changes within their own fields need one full reading. The second run has five changes
    // and needs four, and it also addresses t2, a name that exists only after the rename before
    // it. The repeated l in the first run must see the options its earlier sort has moved.
    const Case cases[] = {
        {"within their fields",
         {{"t", size_and_border},
          {"p.q", limited},
          {"l", sorted},
          {"d", sorted},
          {"b", with(&FieldProps::tooltip, std::string("button"))},
          {"c", with(&FieldProps::check_style, look::CheckStyle::Cross)},
          {"l", size_and_border}},
         1},
        {"a rename and a calculation among them",
         {{"p.q", limited}, {"t", renamed}, {"t2", size_and_border}, {"d", summed}, {"p.q", size_and_border}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Three copies of the same form take the same run: one through the list call, one change
        // by change without a shared index, and one with an index the test holds itself so that it
        // can read the counter.
        Document one = props_form(extra), each = props_form(extra), counted = props_form(extra);
        std::vector<PropsRequest> requests;
        // The request keeps a pointer to the props, so the loop must bind them by reference. A
        // copy local to the loop would be gone before the run starts.
        for (const auto& [name, props] : c.run) requests.push_back({name, std::nullopt, &props});
        ASSERT_TRUE(set_props_in_order(one, requests));
        // Made anew for each case, since its cached fields and its count belong to a single
        // document.
        FormIndex index;
        for (const auto& [name, props] : c.run) {
            ASSERT_TRUE(set_props(each, name, props)) << name;
            ASSERT_TRUE(set_props_target(counted, index, name, std::nullopt, props)) << name;
        }
        EXPECT_EQ(index.readings(), c.readings);
        for (const Document* d : {&one, &counted}) {
            // The sets of touched objects must match first. Comparing contents alone would miss an
            // object that one path rewrote without need.
            ASSERT_EQ(d->modified_objects(), each.modified_objects());
            for (std::uint32_t num : each.modified_objects()) {
                EXPECT_TRUE(*d->get(num, 0) == *each.get(num, 0)) << num;
            }
            // Compares the forms as read back too, which covers values that fields take from their
            // parents.
            EXPECT_EQ(read::fields(*d), read::fields(each));
        }
        values::testing::expect_qpdf_check(one);
    }

    // The first refusal ends the run with its message.
    Document doc = props_form(extra);
    const FieldProps tip = with(&FieldProps::tooltip, std::string("x"));
    // The first request is valid, so the message has to come from the second one.
    auto refused = set_props_in_order(doc, {{"t", std::nullopt, &tip}, {"nope", std::nullopt, &tip}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "there is no field named \"nope\"");
}

TEST(LookText, DaStringAndPatchDa) {
    EXPECT_EQ(look::da_string(look::LookFont::Courier, 12, {1, 0, 0}), "/Cour 12 Tf 1 0 0 rg");
    // Sizes are capped at 100 here, so 250 becomes 100. The component 0.0001 is rounded and
    // written as a plain 0.
    EXPECT_EQ(look::da_string(look::LookFont::Times, 250, {0.25, 0.5, 0.0001}), "/TiRo 100 Tf 0.25 0.5 0 rg");
    look::LookPatch red;
    red.text_color = look::Rgb{1, 0, 0};
    look::LookPatch courier;
    courier.font = look::LookFont::Courier;
    look::LookPatch blue;
    blue.text_color = look::Rgb{0, 0, 1};
    struct Case {
        std::string da;
        std::optional<double> size;
        look::LookPatch patch;
        std::string out;
    };
    // A patch replaces operators where they stand: in "0 g /Helv 9 Tf" the colour stays in front.
    // A fill colour in another colour space goes with all its operands, while RG sets the stroke
    // colour and is left alone, so the new fill is appended. In "x g" the operand is no number and
    // the text is kept. Sizes end up between 0 and 300, and with nothing to change even the
    // spacing survives.
    const std::vector<Case> cases = {
        {"/Helv 12 Tf 0 g", std::nullopt, red, "/Helv 12 Tf 1 0 0 rg"},
        {"/Helv 12 Tf 0 g", std::nullopt, courier, "/Cour 12 Tf 0 g"},
        {"", 10.0, {}, "/Helv 10 Tf"},
        {"0 g /Helv 9 Tf", 11.0, blue, "0 0 1 rg /Helv 11 Tf"},
        {"/Helv 12 Tf 0 0 0 1 k", std::nullopt, red, "/Helv 12 Tf 1 0 0 rg"},
        {"0 RG /Helv 12 Tf", std::nullopt, red, "0 RG /Helv 12 Tf 1 0 0 rg"},
        {"/Helv 12 Tf", 250.0, {}, "/Helv 250 Tf"},
        {"/Helv 12 Tf", 400.0, {}, "/Helv 300 Tf"},
        {"/Helv 12 Tf", -3.0, {}, "/Helv 0 Tf"},
        {"  /Helv   12 Tf  x g", std::nullopt, {}, "  /Helv   12 Tf  x g"},
        {"/Helv 12 Tf x g", std::nullopt, red, "/Helv 12 Tf x g 1 0 0 rg"},
    };
    for (const auto& c : cases) EXPECT_EQ(look::patch_da(c.da, c.size, c.patch), c.out) << c.da;
}

// Checks where a look change lands and which existing entries it leaves in place.
TEST(LookText, PatchWidgetLook) {
    auto doc = props_form({{13, "<< /Parent 12 0 R /Type /Annot /Subtype /Widget /Rect [10 600 90 620] /MK 50 0 R >>"},
                           {50, "<< /BG [0 0 1] /CA (Go) >>"},
                           {14, "<< /Parent 12 0 R /Type /Annot /Subtype /Widget /Rect [100 600 190 620] /BS << /D [1 2] >> >>"}});
    look::LookPatch fill;
    fill.background_color = ColorChange::set({1, 0, 0});
    ASSERT_TRUE(look::patch_widget_look(doc, {13, 0}, fill));
    // The MK of widget 13 is a reference to object 50. The change goes to that object, so the
    // widget's own dictionary needs no edit.
    EXPECT_FALSE(doc.is_edited(13));
    EXPECT_EQ(nums(dict_at(doc, 50).get("BG")), (std::vector<double>{1, 0, 0}));
    look::LookPatch dashed;
    dashed.border_style = look::BorderStyle::Dashed;
    dashed.border_color = ColorChange::remove();
    ASSERT_TRUE(look::patch_widget_look(doc, {14, 0}, dashed));
    // Changing the style to dashed keeps a dash pattern that is already there. Widget 11 has no
    // BS, so in the next step it gets the default [3].
    EXPECT_EQ(nums(dict_at(doc, 14).get("BS")->as_dict()->get("D")), (std::vector<double>{1, 2}));
    ASSERT_TRUE(look::patch_widget_look(doc, {11, 0}, dashed));
    EXPECT_EQ(ints(dict_at(doc, 11).get("BS")->as_dict()->get("D")), (std::vector<std::int64_t>{3}));
    // Object 20 is a form stream and not a widget; the call still returns success.
    auto none = look::patch_widget_look(doc, {20, 0}, dashed);
    ASSERT_TRUE(none);
}

// Fields a, b, total (total = a + b) and a group g.x of one text field.
Document rename_form(const std::string& total_aa = "/AA << /C 60 0 R >>") {
    // Parentheses in the script are escaped once for the PDF string and once more for C++, so the
    // text read back holds plain ones. By default the script is an object of its own, 60, and
    // total_aa can put another action in its place.
    return doc_of(
        {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [41 0 R 42 0 R 43 0 R 45 0 R] >>"},
         {4, "<< /Fields [41 0 R 42 0 R 43 0 R 44 0 R] >>"},
         {41, "<< /T (a) /FT /Tx /V (1) /Type /Annot /Subtype /Widget /Rect [0 0 50 20] /P 3 0 R >>"},
         {42, "<< /T (b) /FT /Tx /V (2) /Type /Annot /Subtype /Widget /Rect [60 0 110 20] /P 3 0 R >>"},
         {43, "<< /T (total) /FT /Tx " + total_aa + " /Type /Annot /Subtype /Widget /Rect [0 30 50 50] /P 3 0 R >>"},
         {44, "<< /T (g) /Kids [45 0 R] /DA (/Helv 7 Tf 0 g) >>"},
         {45, "<< /T (x) /Parent 44 0 R /FT /Tx /Type /Annot /Subtype /Widget /Rect [0 60 50 80] /P 3 0 R >>"},
         {60, "<< /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", new Array \\(\"a\", \"b\"\\)\\);) >>"}},
        "/AcroForm 4 0 R");
}

// Reads object 60, so it is of use only while the calculation is stored there and not directly in
// AA.
std::string calc_of(const Document& doc) { return text_of(dict_at(doc, 60), "JS"); }

TEST(Rename, PlainMovedAndRefused) {
    {
        auto doc = rename_form();
        auto r = set_props(doc, "a", with(&FieldProps::name, std::string("  c  ")));
        ASSERT_TRUE(r) << r.error().message();
        // The spaces around the new name are trimmed before it is checked and stored, and the
        // returned name is the trimmed one.
        EXPECT_EQ(*r, "c");
        EXPECT_EQ(text_of(dict_at(doc, 41), "T"), "c");
        // The operand follows the rename, and the rest of the script, spacing included, is left as
        // it was.
        EXPECT_EQ(calc_of(doc), "AFSimple_Calculate(\"SUM\", new Array (\"c\", \"b\"));");
    }
    {
        // g.x: a plain name and the same parent dotted are renames; another
        // parent moves it with the values it inherited.
        auto doc = rename_form();
        // The three calls build on each other: g.x becomes g.y, then g.z, and then moves to X.d. A
        // name without a period replaces the last part only, so the field stays under g.
        EXPECT_EQ(set_props(doc, "g.x", with(&FieldProps::name, std::string("y"))), "g.y");
        EXPECT_EQ(set_props(doc, "g.y", with(&FieldProps::name, std::string("g.z"))), "g.z");
        EXPECT_EQ(text_of(dict_at(doc, 45), "T"), "z");
        auto moved = set_props(doc, "g.z", with(&FieldProps::name, std::string("X.d")));
        ASSERT_TRUE(moved) << moved.error().message();
        EXPECT_EQ(*moved, "X.d");
        // The DA came from the parent g. After the move it would no longer be inherited, so it has
        // to be copied onto the field.
        EXPECT_EQ(text_of(dict_at(doc, 45), "DA"), "/Helv 7 Tf 0 g");
        bool found = false;
        // The reference is still 45, so the field was moved and not made again. Other objects that
        // refer to it stay valid.
        for (const auto& f : read::fields(doc)) found = found || (f.name == "X.d" && f.reference == ObjRef{45, 0});
        EXPECT_TRUE(found);
    }
    struct Case {
        std::string field, name, message;
    };
    // A field that holds a value can't also be a parent: total.q would put a child under total,
    // and g already is the parent of g.x. The three spaces count as empty because trimming comes
    // first.
    const std::vector<Case> refused = {
        {"a", "b", "a field named \"b\" already exists"},
        {"a", "total.q", "\"total.q\" can't be used beside the field \"total\""},
        {"a", "g", "\"g\" can't be used beside the field \"g.x\""},
        {"a", "a..b", "field names can't be empty, or have an empty part between periods"},
        {"a", "   ", "field names can't be empty"},
        {"g.x", "", "field names can't be empty"},
    };
    for (const auto& c : refused) {
        auto doc = rename_form();
        auto r = set_props(doc, c.field, with(&FieldProps::name, c.name));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    {
        // The own name writes nothing; a namesake stops the script rewrite.
        auto doc = rename_form();
        ASSERT_TRUE(set_props(doc, "a", with(&FieldProps::name, std::string("a"))));
        // Object 60 mentions a, so a rename that did any work would have edited it.
        EXPECT_FALSE(doc.is_edited(60));
    }
}

TEST(Rename, CalculationsRewrittenOnce) {
    // Two fields share one indirect C action: it is rewritten once.
    auto doc = doc_of(
        {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [41 0 R 43 0 R 46 0 R] >>"},
         {4, "<< /Fields [41 0 R 43 0 R 46 0 R] >>"},
         {41, "<< /T (a) /FT /Tx /V (1) /Type /Annot /Subtype /Widget /Rect [0 0 50 20] /P 3 0 R >>"},
         {43, "<< /T (t1) /FT /Tx /AA << /C 60 0 R >> /Type /Annot /Subtype /Widget /Rect [0 30 50 50] /P 3 0 R >>"},
         {46, "<< /T (t2) /FT /Tx /AA << /C 60 0 R >> /Type /Annot /Subtype /Widget /Rect [0 60 50 80] /P 3 0 R >>"},
         {60, "<< /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", new Array \\(\"a\", \"aa\"\\)\\);) >>"}},
        "/AcroForm 4 0 R");
    ASSERT_TRUE(set_props(doc, "a", with(&FieldProps::name, std::string("aa2"))));
    // Only the whole name is replaced. The second operand aa contains the renamed a but is a
    // different field, so it has to stay.
    EXPECT_EQ(calc_of(doc), "AFSimple_Calculate(\"SUM\", new Array (\"aa2\", \"aa\"));");
    // A direct C in AA is put back on its owner.
    auto direct = rename_form(
        "/AA << /C << /S /JavaScript /JS (var v = this.getField\\(\"b\"\\).value; event.value = v;) >> >>");
    // The script names b in a getField call and not in a list of operands, and it sits directly in
    // AA. The rewrite must find that form too and store the result back in the field's own
    // dictionary.
    ASSERT_TRUE(set_props(direct, "b", with(&FieldProps::name, std::string("bee"))));
    EXPECT_NE(text_of(*dict_at(direct, 43).get("AA")->as_dict()->get("C")->as_dict(), "JS").find("\"bee\""),
              std::string::npos);
}

// A group g (30) with buttons A (31) and Yes (32) and value Yes; a radio
// field r (35) whose one button is Yes; a text field named like the group
// would be, elsewhere.
Document join_form(const std::string& r_extra = "") {
    // Object 35 is field and button in one, so joining has to separate its field keys from its
    // widget keys. Its state Yes is also used by the group's button 32, which forces a new state
    // name, and it is listed in /CO, which a plain widget must not be.
    return doc_of(
        {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [31 0 R 32 0 R 35 0 R 41 0 R] >>"},
         {4, "<< /Fields [30 0 R 35 0 R 41 0 R] /CO [35 0 R] >>"},
         {30, "<< /T (g) /FT /Btn /Ff 49152 /V /Yes /Kids [31 0 R 32 0 R] >>"},
         {31, "<< /Parent 30 0 R /Type /Annot /Subtype /Widget /Rect [0 0 20 20] /P 3 0 R /AS /Off "
              "/AP << /N << /A 20 0 R /Off 20 0 R >> >> >>"},
         {32, "<< /Parent 30 0 R /Type /Annot /Subtype /Widget /Rect [30 0 50 20] /P 3 0 R /AS /Yes "
              "/AP << /N << /Yes 20 0 R /Off 20 0 R >> >> >>"},
         {35, "<< /T (r) /FT /Btn /Ff 49152 /V /Yes " + r_extra +
                  " /AA << /K 61 0 R /Fo 61 0 R >> /Type /Annot /Subtype /Widget /Rect [60 0 80 20] /P 3 0 R /AS /Yes "
                  "/AP << /N << /Yes 20 0 R /Off 20 0 R >> /D << /Yes 20 0 R /Off 20 0 R >> >> >>"},
         {41, "<< /T (t) /FT /Tx /Type /Annot /Subtype /Widget /Rect [0 30 50 50] /P 3 0 R >>"},
         {20, "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream"},
         {61, "<< /S /JavaScript /JS (1;) >>"}},
        "/AcroForm 4 0 R");
}

TEST(JoinRadioGroup, ClashingStatesRenamedAndFieldKeysStripped) {
    auto doc = join_form();
    // Taking the name of an existing radio group means joining it, where other fields would be
    // refused for the clash.
    auto r = set_props(doc, "r", with(&FieldProps::name, std::string("g")));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "g");
    const Dict w = dict_at(doc, 35);
    // These keys belong to the group now. If they stayed, the button would still read as a field
    // of its own under g.
    EXPECT_FALSE(w.contains("T"));
    EXPECT_FALSE(w.contains("FT"));
    EXPECT_FALSE(w.contains("V"));
    EXPECT_EQ(w.reference("Parent"), (ObjRef{30, 0}));
    // The group's value Yes belongs to button 32. The joining button was on in its old field and
    // has to be switched off, or two buttons of one group would show as selected.
    EXPECT_EQ(w.get("AS")->as_name(), "Off");
    const Dict& ap = *w.get("AP")->as_dict();
    // The state has to be renamed in the normal and the pressed appearance alike, or the button
    // would have no matching picture while it is pressed.
    EXPECT_TRUE(ap.get("N")->as_dict()->contains("Choice1"));
    EXPECT_FALSE(ap.get("N")->as_dict()->contains("Yes"));
    EXPECT_TRUE(ap.get("D")->as_dict()->contains("Choice1"));
    const Dict& aa = *w.get("AA")->as_dict();
    // Fo is a focus event of a widget and stays. K is a keystroke script of a field, so it goes
    // along with the other field keys.
    EXPECT_TRUE(aa.contains("Fo"));
    EXPECT_FALSE(aa.contains("K"));
    EXPECT_EQ(ints(nullptr), std::vector<std::int64_t>{});
    const auto* kids = dict_at(doc, 30).get("Kids")->as_array();
    // The button is added at the end, so the widgets that were there keep their indices.
    ASSERT_EQ(kids->size(), 3u);
    EXPECT_EQ((*kids)[2].as_ref(), (ObjRef{35, 0}));
    // The entry for 35 is taken out of the calculation order and the array itself remains, now
    // empty.
    EXPECT_TRUE(dict_at(doc, 4).get("CO")->as_array()->empty());
    // Reads the form again to see the result as a reader would: a single field g with three
    // widgets, and no r left over.
    std::size_t groups = 0;
    for (const auto& f : read::fields(doc)) {
        if (f.name == "g") {
            ++groups;
            EXPECT_EQ(f.widgets.size(), 3u);
        }
        EXPECT_NE(f.name, "r");
    }
    EXPECT_EQ(groups, 1u);
    values::testing::expect_qpdf_check(doc);
}

TEST(JoinRadioGroup, Refusals) {
    {
        // The /Opt entries of a button field go with its widgets by position. Moving a button to
        // another group would break that pairing, so the join is refused.
        auto doc = join_form("/Opt [(Yes)]");
        auto r = set_props(doc, "r", with(&FieldProps::name, std::string("g")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "r lists its export values in /Opt, so its buttons can't move between groups");
    }
    {
        // A text field of the group's name is a clash, not a join.
        auto doc = join_form();
        // Joining takes a radio field on both sides. The text field t gets the ordinary message
        // about a name in use.
        auto r = set_props(doc, "t", with(&FieldProps::name, std::string("g")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "a field named \"g\" already exists");
    }
}

}  // namespace
}  // namespace dovel_forms::author::edit
