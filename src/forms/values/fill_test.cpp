/*
 * Checks calculation order, recalculation, filling and resetting by building small forms, running
 * one operation and reading the stored dictionaries back. `single_widgets` numbers its fields as
 * objects from 10 upwards in list order, and the /CO arrays and the `v_of` calls rely on those
 * numbers, so a field put in the middle of a list shifts the ones after it. Where a test needs
 * parents, shared names or its own catalog, it fills a `Form` or an object map by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <string>
#include <vector>

#include "forms/calc_order.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values.h"
#include "forms/values/test_form.h"

namespace dovel_forms::values {
namespace {

using read::testing::dict_at;
using testing::Form;
using testing::single_widgets;
using V = FieldValue;

std::string v_of(const Document& doc, std::uint32_t num) {
    const auto d = dict_at(doc, num);
    const auto* v = d.get("V");
    if (!v) return "<none>";
    if (auto n = v->as_name()) return "/" + std::string(*n);
    if (const auto* s = v->as_string()) return s->to_text();
    return "?";
}

// The parentheses of the script are escaped because it sits inside a PDF literal string, which an
// unescaped unbalanced one would end early.
std::string calc(const std::string& op, const std::string& names) {
    return "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"" + op + "\", \"" + names + "\"\\);) >> >>";
}

// Parentheses in `expr` go in unescaped, so they have to balance: a PDF literal string allows
// balanced pairs.
std::string notation(const std::string& expr) {
    return "/AA << /C << /S /JavaScript /JS (/** BVCALC " + expr + " EVCALC **/) >> >>";
}

TEST(CalcOrder, RunOrderExtrasAndIssues) {
    auto f = single_widgets({
        "/FT /Tx /T (a) " + calc("SUM", "c"),  // position 0 reads c, calculated later
        "/FT /Tx /T (b) " + calc("SUM", "x"),  // reads a missing name
        "/FT /Tx /T (c) " + calc("SUM", "q"),
        "/FT /Tx /T (q)",
        "/FT /Tx /T (total) " + calc("SUM", "total"),
    });
    // Each kind of surplus entry is here: 5 is no reference, 12 and 10 come twice, 13 is q, which
    // has no calculation, and 99 does not exist. `extra` gives them in the order they stand, a
    // repeated one by its field's name.
    f.acroform_extra = "/CO [5 12 0 R 10 0 R 11 0 R 12 0 R 10 0 R 13 0 R 99 0 R]";
    auto doc = f.build();
    const auto fields = read::fields(doc);
    auto run = calc_order::run_order(doc, fields);
    EXPECT_EQ(run.extra, (std::vector<std::string>{"not a reference", "c", "a", "q", "99 0 R"}));
    std::vector<std::size_t> order;
    for (auto [p, listed] : run.order) order.push_back(p);
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0, 1, 4}));  // c listed first, total unlisted
    auto analysis = calc_order::calculation_order(doc, fields);
    // Four and not five, since q has no calculation. The entries follow the run order c, a, b,
    // total and not the order of the form.
    ASSERT_EQ(analysis.fields.size(), 4u);
    using I = calc_order::CalculationIssue;
    // c reads q, which has no calculation, so there is nothing it would have to wait for.
    EXPECT_TRUE(analysis.fields[0].issues.empty());
    EXPECT_TRUE(analysis.fields[1].issues.empty());  // a reads c, which runs before it
    EXPECT_EQ(analysis.fields[2].issues, (std::vector<I>{{I::MissingField{"x"}}}));
    // total reads itself, a cycle of one, and /CO does not list it, so it carries two issues.
    EXPECT_EQ(analysis.fields[3].issues, (std::vector<I>{{I::Cycle{{"total"}}}, {I::NotInOrder{}}}));
    EXPECT_TRUE(analysis.fixable());
    // The corrected list drops the surplus entries and takes in total at the end.
    EXPECT_EQ(analysis.fixed(), (std::vector<std::string>{"c", "a", "b", "total"}));
}

TEST(CalcOrder, ProposedOrderWaitsForDependencies) {
    auto f = single_widgets({
        "/FT /Tx /T (p0) " + calc("SUM", "p2"),
        "/FT /Tx /T (p1) " + calc("SUM", "v"),
        "/FT /Tx /T (p2) " + calc("SUM", "v"),
        "/FT /Tx /T (v)",
        "/FT /Tx /T (A) " + calc("SUM", "B"),
        "/FT /Tx /T (B) " + calc("SUM", "A"),
    });
    f.acroform_extra = "/CO [10 0 R 11 0 R 12 0 R 14 0 R 15 0 R]";
    auto doc = f.build();
    auto analysis = calc_order::calculation_order(doc, read::fields(doc));
    using I = calc_order::CalculationIssue;
    // p0 is listed first but reads p2, which runs third.
    EXPECT_EQ(analysis.fields[0].issues, (std::vector<I>{{I::RunsTooEarly{"p2"}}}));
    // In a cycle of two, each field's issue names the other one.
    EXPECT_EQ(analysis.fields[3].issues, (std::vector<I>{{I::Cycle{{"B"}}}}));
    EXPECT_EQ(analysis.fields[4].issues, (std::vector<I>{{I::Cycle{{"A"}}}}));
    // The numbers are places in `analysis.fields`, not in the form, where A and B would be 4 and
    // 5. The result reads p1, p2, p0, A, B: p0 moves behind the p2 it waits for, and the cycle,
    // which no order can settle, keeps its listed order.
    EXPECT_EQ(analysis.proposed, (std::vector<std::size_t>{1, 2, 0, 3, 4}));
}

TEST(CalcOrder, SetCalculationOrderMessagesAndStore) {
    auto f = single_widgets({"/FT /Tx /T (total) " + calc("SUM", "v"), "/FT /Tx /T (v)",
                             "/FT /Tx /T (sum2) " + calc("SUM", "v")});
    f.acroform_extra = "/CO [7]";
    auto doc = f.build();
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    // A name given twice, a field without a calculation and an unknown name are each refused with
    // a message of their own.
    const Case cases[] = {
        {{"total", "total"}, "total is in the order twice"},
        {{"v"}, "v has no calculation"},
        {{"nope"}, "there is no field named \"nope\""},
    };
    for (const auto& c : cases) {
        auto r = calc_order::set_calculation_order(doc, c.names);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // Only sum2 is asked for, yet total calculates too, so it is kept behind it: objects 12 and
    // then 10. The stray 7 is gone.
    ASSERT_TRUE(calc_order::set_calculation_order(doc, {"sum2"}));
    auto co = calc_order::co_entries(doc);
    ASSERT_EQ(co.size(), 2u);
    EXPECT_EQ(co[0].as_ref(), (std::optional<ObjRef>{{12, 0}}));
    EXPECT_EQ(co[1].as_ref(), (std::optional<ObjRef>{{10, 0}}));
    // With false the entry is taken out, which leaves total alone in the list.
    ASSERT_TRUE(calc_order::keep_listed(doc, {12, 0}, false));
    EXPECT_EQ(calc_order::co_entries(doc).size(), 1u);
    ASSERT_TRUE(calc_order::keep_listed(doc, {10, 0}, true));  // listed already
    EXPECT_EQ(calc_order::co_entries(doc).size(), 1u);
    testing::expect_qpdf_check(doc);
}

TEST(CalcOrder, WriteWithoutFormDictionaryMakesOne) {
    // The catalog of this document has no AcroForm, so writing the order has to create the form
    // dictionary, as an object of its own with Fields and DR.
    auto doc = read::testing::doc_of({{10, "<< /FT /Tx /T (a) >>"}});
    ASSERT_TRUE(calc_order::write_co(doc, {dovel_cos::object::Object::reference(10, 0)}));
    auto form = read::testing::dict_at(doc, 1).reference("AcroForm");
    ASSERT_TRUE(form);
    const auto f = read::testing::dict_at(doc, form->num);
    EXPECT_TRUE(f.contains("Fields"));
    EXPECT_TRUE(f.contains("DR"));
    EXPECT_EQ(calc_order::co_entries(doc).size(), 1u);
    testing::expect_qpdf_check(doc);
    // Without a Root there is no catalog to hang a form on, and the write is refused.
    auto rootless = read::testing::doc_of({});
    rootless.trailer.remove("Root");
    auto r = calc_order::write_co(rootless, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the document has no form fields");
}

TEST(Recalculation, OnePassInRunOrder) {
    auto f = single_widgets({
        "/FT /Tx /T (a) " + calc("SUM", "b"),  // a before b: sees b's old value
        "/FT /Tx /T (b) " + calc("SUM", "in"),
        "/FT /Tx /T (c) " + calc("PRD", "b, in"),  // c after b: sees the new value
        "/FT /Tx /T (in.x) /V (2)",
        "/FT /Tx /T (in.y) /V (3)",
        "/FT /Ch /T (combo) /Ff 131072 /Opt [[(e5) (5)] [(e6) (6)]] " + calc("SUM", "in"),
        "/FT /Btn /T (box) " + calc("SUM", "in"),
        "/FT /Tx /T (same) /V (5) " + calc("SUM", "in"),
        "/FT /Tx /T (n) " + notation("in.x * (in.y + 1)"),
    });
    // Objects 10 and 11 are replaced to give a and b an old value of 1. a runs before b, so it
    // sums the old 1 and stays unchanged, while b becomes 2 + 3 = 5.
    f.objects[10] = testing::widget_field("/FT /Tx /T (a) /V (1) " + calc("SUM", "b"));
    f.objects[11] = testing::widget_field("/FT /Tx /T (b) /V (1) " + calc("SUM", "in"));
    f.acroform_extra = "/CO [10 0 R 11 0 R 12 0 R 15 0 R 16 0 R 17 0 R 18 0 R]";
    auto doc = f.build();
    // Passing a set makes the pass collect the fields it wrote instead of redrawing them, which is
    // why b has no AP further down.
    RefSet touched;
    scripting::NoScripts none;
    auto n = recalculate_values(doc, none, &touched);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 4u);  // b, c, combo, n; a and same unchanged; box never written
    EXPECT_EQ(v_of(doc, 10), "1");
    EXPECT_EQ(v_of(doc, 11), "5");
    EXPECT_EQ(v_of(doc, 12), "30");  // 5 * 2 * 3
    // The sum 5 is the shown text of the first option, so the export value e5 is stored, with one
    // position in I.
    EXPECT_EQ(v_of(doc, 15), "e5");
    EXPECT_EQ(dict_at(doc, 15).get("I")->as_array()->size(), 1u);
    EXPECT_EQ(v_of(doc, 16), "<none>");
    // in.x * (in.y + 1) with 2 and 3 gives 2 * 4 = 8.
    EXPECT_EQ(v_of(doc, 18), "8");
    EXPECT_EQ(touched.size(), 4u);
    EXPECT_FALSE(dict_at(doc, 11).contains("AP"));  // collected, not redrawn
    // A second pass: a now sees b's value.
    n = recalculate(doc);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(v_of(doc, 10), "5");
    EXPECT_TRUE(dict_at(doc, 10).contains("AP"));
    testing::expect_qpdf_check(doc);
}

// Validate scripts the way a viewer's runner answers them: "show" makes the
// field visible, "refuse" turns the value down; every other event takes
// its value as it is.
class ValidatingScripts final : public scripting::Scripts {
  public:
    std::vector<std::string> validated;
    std::vector<std::string> refusals;
    bool stopped() override { return false; }
    scripting::RunResult run(scripting::EventKind event, const std::string& script, const Field& field,
                             const std::string& value, const std::vector<Field>&, const Document&) override {
        // Starts as an acceptance: the value unchanged, no field changes and `rc` true.
        scripting::RunResult r{value, {}, std::nullopt, true, false};
        // Calculate events leave before the record is kept, so `validated` lists validation runs
        // alone.
        if (event != scripting::EventKind::Validate) return r;
        validated.push_back(field.name + "=" + value);
        if (script == "show") {
            scripting::FieldChange c;
            c.name = field.name;
            c.field_ref = field.reference;
            c.display = 0;
            r.changes.push_back(std::move(c));
        } else if (script == "refuse") {
            r.rc = false;
            r.message = "too big";
        }
        return r;
    }
    // Offers no second result, so the first run of a script stands.
    std::optional<scripting::RunResult> rerun_with_english_dates(scripting::EventKind, const std::string&,
                                                                 const Field&, const std::string&,
                                                                 const std::vector<Field>&, const Document&) override {
        return std::nullopt;
    }
    void calculation_refused(std::string warning) override { refusals.push_back(std::move(warning)); }
};

// A value a calculation changes passes the field's validation before it is
// stored, as a typed one does: a validate script that shows the field runs
// with the new value, and a refusal (by the script or by the field's
// range) keeps the old value with a warning naming the field. A field whose
// calculation gives its old value is not validated again.
TEST(Recalculation, CalculatedValuesPassTheirValidation) {
    // C and V have to share one AA dictionary, so this test puts it together itself; `calc` would
    // bring an AA of its own.
    const auto validate = [](const std::string& js) {
        return "/V << /S /JavaScript /JS (" + js + ") >>";
    };
    const std::string sum = "/C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", \"in\"\\);) >>";
    auto f = single_widgets({
        "/FT /Tx /T (in.x) /V (2)",
        "/FT /Tx /T (in.y) /V (3)",
        "/FT /Tx /T (shown) /F 6 /AA << " + sum + validate("show") + " >>",
        "/FT /Tx /T (refused) /V (1) /AA << " + sum + validate("refuse") + " >>",
        "/FT /Tx /T (ranged) /AA << " + sum + validate("AFRange_Validate\\(true, 0, true, 4\\);") + " >>",
        "/FT /Tx /T (within) /AA << " + sum + validate("AFRange_Validate\\(true, 0, true, 10\\);") + " >>",
        "/FT /Tx /T (same) /V (5) /AA << " + sum + validate("refuse") + " >>",
    });
    f.acroform_extra = "/CO [12 0 R 13 0 R 14 0 R 15 0 R 16 0 R]";
    // The same form runs with a script host and without one. Without it the scripts "show" and
    // "refuse" have no effect, while the range check applies in both runs.
    for (const bool with_scripts : {true, false}) {
        SCOPED_TRACE(with_scripts ? "with scripts" : "without scripts");
        auto doc = f.build();
        ValidatingScripts scripts;
        std::vector<std::string> refusals;
        scripting::NoScripts none;
        // NoScripts reports refusals through this pointer, so the list has to live as long as the
        // pass.
        none.refusals = &refusals;
        auto n = with_scripts ? recalculate_with(doc, scripts) : recalculate_with(doc, none);
        ASSERT_TRUE(n) << n.error().message();
        if (with_scripts) refusals = scripts.refusals;
        EXPECT_EQ(v_of(doc, 12), "5");
        EXPECT_EQ(v_of(doc, 14), "<none>") << "the range refuses 5";
        EXPECT_EQ(v_of(doc, 15), "5");
        EXPECT_EQ(v_of(doc, 16), "5");
        const std::string ranged =
            "the calculated value \"5\" of form field \"ranged\" was refused by its validation (Invalid value: must "
            "be greater than or equal to 0 and less than or equal to 4.); it keeps its value";
        if (with_scripts) {
            // Showing the field takes the 2 out of the flags 6 and leaves 4; the run without
            // scripts keeps 6.
            EXPECT_EQ(dict_at(doc, 12).get("F")->as_int(), 4) << "the validate script showed the field";
            EXPECT_EQ(v_of(doc, 13), "1") << "the script refused 5";
            // ranged and within are missing here because their range calls are not handed to the
            // host, and same because its sum of 5 is the value it already had, so its refusing
            // script is not asked.
            EXPECT_EQ(scripts.validated, (std::vector<std::string>{"shown=5", "refused=5"}));
            EXPECT_EQ(refusals,
                      (std::vector<std::string>{
                          "the calculated value \"5\" of form field \"refused\" was refused by its validation (too "
                          "big); it keeps its value",
                          ranged}));
        } else {
            EXPECT_EQ(dict_at(doc, 12).get("F")->as_int(), 6);
            EXPECT_EQ(v_of(doc, 13), "5");
            EXPECT_EQ(refusals, std::vector<std::string>{ranged});
        }
        testing::expect_qpdf_check(doc);
    }
}

TEST(Recalculation, NoCalculatedFieldsAndChangedCalculations) {
    auto doc = single_widgets({"/FT /Tx /T (a) /V (1)"}).build();
    // With nothing to calculate, the pass counts 0 and leaves no object marked as modified.
    EXPECT_EQ(recalculate(doc), 0u);
    EXPECT_TRUE(doc.modified_objects().empty());
    // Both forms have a field t over the same source and differ in the operation alone, SUM
    // against AVG, which is enough to report t as changed.
    auto before = read::fields(single_widgets({"/FT /Tx /T (t) " + calc("SUM", "a")}).build());
    auto after = read::fields(single_widgets({"/FT /Tx /T (t) " + calc("AVG", "a")}).build());
    EXPECT_TRUE(calculations_changed(before, before).empty());
    EXPECT_EQ(calculations_changed(before, after), (std::vector<std::string>{"t"}));
}

TEST(Recalculation, ParentNamesReadEveryDescendantOnce) {
    // Many calculations over one broad parent name read through the pass's
    // name index, in form order, with the same results as a scan.
    Form f;
    std::string kids;
    // The children k0 to k199 are objects 100 to 299 with the values 0 to 199. They take their
    // field type from object 20 and are reached through its Kids, so they are not added to the
    // roots.
    for (std::uint32_t i = 0; i < 200; ++i) {
        const std::uint32_t n = 100 + i;
        kids += std::to_string(n) + " 0 R ";
        f.widgets.push_back(n);
        f.objects[n] = testing::widget_field("/Parent 20 0 R /T (k" + std::to_string(i) + ") /V (" + std::to_string(i) + ")");
    }
    f.objects[20] = "<< /FT /Tx /T (in) /Kids [" + kids + "] >>";
    f.roots.push_back(20);
    // Objects 400 to 449 take turns: even ones sum, odd ones take the maximum, all over the parent
    // name in.
    for (std::uint32_t i = 0; i < 50; ++i) {
        const std::uint32_t n = 400 + i;
        f.roots.push_back(n);
        f.widgets.push_back(n);
        f.objects[n] = testing::widget_field("/FT /Tx /T (t" + std::to_string(i) + ") " + calc(i % 2 ? "MAX" : "SUM", "in"));
    }
    auto doc = f.build();
    auto n = recalculate(doc);
    ASSERT_TRUE(n);
    // None of the 50 had a value before, so each one counts as written.
    EXPECT_EQ(*n, 50u);
    // The sum of 0 to 199 is 199 * 200 / 2 = 19900, and the largest child is 199.
    EXPECT_EQ(v_of(doc, 400), "19900");
    EXPECT_EQ(v_of(doc, 401), "199");
}

TEST(Fill, NamesakesRadioGroupsAndReadOnly) {
    // Two text fields named t (namesakes), a read-only first field named ro.
    Form f;
    f.roots = {10, 11, 12, 13};
    f.widgets = {10, 11, 12, 13};
    f.objects[10] = testing::widget_field("/FT /Tx /T (t) /V (old)");
    f.objects[11] = testing::widget_field("/FT /Tx /T (t) /V (other) /RV (x)");
    f.objects[12] = testing::widget_field("/FT /Tx /T (ro) /Ff 1");
    f.objects[13] = testing::widget_field("/FT /Tx /T (ro)");
    auto doc = f.build();
    ASSERT_TRUE(set_value(doc, "t", V::Text{"new"}));
    EXPECT_EQ(v_of(doc, 10), "new");
    EXPECT_EQ(v_of(doc, 11), "new");
    // The rich text of the namesake belonged to its old value, so it goes when V is copied, and
    // the field is drawn anew.
    EXPECT_FALSE(dict_at(doc, 11).contains("RV"));
    EXPECT_TRUE(dict_at(doc, 11).contains("AP"));
    // Two fields are named ro and only the first is read-only; as the first is the target, the
    // write is refused.
    EXPECT_EQ(set_value(doc, "ro", V::Text{"x"}).error().message(), "\"ro\" is read-only");
    EXPECT_EQ(set_value(doc, "nope", V::Text{"x"}).error().message(), "there is no field named \"nope\"");
    // A document without fields gets its own message, ahead of the one for an unknown name.
    auto empty = read::testing::doc_of({});
    EXPECT_EQ(set_value(empty, "a", V::Text{"x"}).error().message(), "the document has no form fields");
    testing::expect_qpdf_check(doc);
}

TEST(Fill, RadioNameSharedByTwoGroups) {
    Form f;
    f.roots = {20, 21};
    f.widgets = {30, 31};
    // The first group is on at a, and no button of it has the state b.
    f.objects[20] = "<< /FT /Btn /Ff 32768 /T (r) /V /a /Kids [30 0 R] >>";
    f.objects[21] = "<< /FT /Btn /Ff 32768 /T (r) /Kids [31 0 R] >>";
    f.objects[30] = testing::widget_field("/Parent 20 0 R /AS /a /AP << /N << /a 6 0 R /Off 6 0 R >> >>");
    f.objects[31] = testing::widget_field("/Parent 21 0 R /AS /Off /AP << /N << /b 6 0 R /Off 6 0 R >> >>");
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    // The state b belongs to the second group, so that group is the target although it comes later
    // in the form. The first group is then brought in step: its button goes off, but its V becomes
    // /b as well.
    ASSERT_TRUE(set_value(doc, "r", V::Text{"b"}));
    EXPECT_EQ(dict_at(doc, 31).name("AS"), std::optional<std::string_view>("b"));
    EXPECT_EQ(dict_at(doc, 30).name("AS"), std::optional<std::string_view>("Off"));
    EXPECT_EQ(v_of(doc, 20), "/b");
    EXPECT_EQ(v_of(doc, 21), "/b");
}

TEST(Fill, DirectFormFontsBecomeObjectsUnlessSigned) {
    for (const bool signed_doc : {false, true}) {
        // The signed variant has a signature field whose V refers to object 7; the other has a
        // plain text field in its place.
        auto f = single_widgets({"/FT /Tx /T (a)", signed_doc ? "/FT /Sig /T (s) /V 7 0 R" : "/FT /Tx /T (b)"});
        f.objects[7] = "<< /Type /Sig >>";
        auto doc = f.build();
        doc.set(4, 0, dovel_cos::object::Object(read::testing::dict_at(doc, 4)));
        auto form = dict_at(doc, 4);
        // Puts a font into DR as a direct dictionary, the case in which the fill rewrites the
        // form's fonts.
        dovel_cos::object::Dict dr, fonts, font;
        font.set("Type", dovel_cos::object::Object::name("Font"));
        font.set("Subtype", dovel_cos::object::Object::name("Type1"));
        font.set("BaseFont", dovel_cos::object::Object::name("Courier"));
        fonts.set("Cour", dovel_cos::object::Object(font));
        dr.set("Font", dovel_cos::object::Object(fonts));
        form.set("DR", dovel_cos::object::Object(dr));
        doc.set(4, 0, dovel_cos::object::Object(form));
        ASSERT_TRUE(set_value(doc, "a", V::Text{"x"}));
        const auto after = dict_at(doc, 4);
        const auto* cour = after.get("DR")->as_dict()->get("Font")->as_dict()->get("Cour");
        // Cour has become a reference in the unsigned document and is still a direct dictionary in
        // the signed one.
        EXPECT_EQ(cour->as_ref().has_value(), !signed_doc) << signed_doc;
    }
}

TEST(Fill, FormFontsGivenDirectlyWhereverDrAndFontSit) {
    const std::string cour = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    // `rewritten` names exactly the objects among 1, 4, 6 and 7 that the fill may edit, so an
    // object left out of it must stay unedited.
    struct Case {
        std::string name;
        std::string acroform;  // in the catalog
        std::map<std::uint32_t, std::string> objects;
        std::vector<std::uint32_t> rewritten;  // of 1, 4, 6, 7
        bool inline_font;                      // Cour was given directly
    };
    const std::string fields = "/Fields [10 0 R] ";
    // The cases vary where the form, DR and the font dictionary sit. A direct form shows up as an
    // edit of the catalog, object 1; a DR or Font kept as an object is edited along with the form,
    // object 4. Where Cour refers to object 8 already, nothing is rewritten.
    const Case cases[] = {
        {"direct form, direct font", "<< " + fields + "/DR << /Font << /Cour " + cour + " >> >> >>", {}, {1}, true},
        {"direct form, font object", "<< " + fields + "/DR << /Font << /Cour 8 0 R >> >> >>", {}, {}, false},
        {"form object, DR object", "4 0 R", {{4, "<< " + fields + "/DR 6 0 R >>"}, {6, "<< /Font << /Cour " + cour + " >> >>"}}, {4, 6}, true},
        {"form object, font dictionary object", "4 0 R",
         {{4, "<< " + fields + "/DR << /Font 7 0 R >> >>"}, {7, "<< /Cour " + cour + " >>"}}, {4, 7}, true},
        {"form object, font object", "4 0 R", {{4, "<< " + fields + "/DR << /Font << /Cour 8 0 R >> >> >>"}}, {}, false},
        {"form object, no DR", "4 0 R", {{4, "<< " + fields + ">>"}}, {}, false},
        {"form as a stream", "4 0 R",
         {{4, "<< " + fields + "/DR << /Font << /Cour " + cour + " >> >> /Length 0 >>\nstream\n\nendstream"}}, {4}, true},
    };
    for (const auto& c : cases) {
        auto objects = c.objects;
        // Object 8 is the ready-made font some of the cases refer to.
        objects[8] = cour;
        objects[10] = testing::widget_field("/FT /Tx /T (a)");
        objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>";
        auto doc = read::testing::doc_of(objects, "/AcroForm " + c.acroform);
        ASSERT_TRUE(set_value(doc, "a", V::Text{"x"})) << c.name;
        for (const std::uint32_t n : {1u, 4u, 6u, 7u}) {
            const bool want = std::find(c.rewritten.begin(), c.rewritten.end(), n) != c.rewritten.end();
            EXPECT_EQ(doc.is_edited(n), want) << c.name << ": object " << n;
        }
        // Cour, looked up along the chain as it now stands, is an object.
        auto form = read::acroform(doc);
        ASSERT_TRUE(form) << c.name;
        auto dr = doc.dict(form->get("DR") ? *form->get("DR") : dovel_cos::object::Object());
        auto fonts = dr && dr->get("Font") ? doc.dict(*dr->get("Font")) : std::nullopt;
        // The case without DR has no fonts to look at and ends with the edit checks above.
        if (fonts) {
            const auto* entry = fonts->get("Cour");
            ASSERT_TRUE(entry) << c.name;
            EXPECT_TRUE(entry->as_ref()) << c.name;
            if (c.inline_font) {
                // A font that was direct gets an object of its own and is not joined to object 8,
                // though the two are alike.
                EXPECT_NE(entry->as_ref()->num, 8u) << c.name;
            }
        }
        testing::expect_qpdf_check(doc);
    }
}

TEST(Fill, SetValuesReportsEachPairAndRecalculatesOnce) {
    auto doc = single_widgets({"/FT /Tx /T (a)", "/FT /Tx /T (b)", "/FT /Tx /T (sum) " + calc("SUM", "a, b")}).build();
    // The refused second pair does not stop the rest, and the second write to a replaces the 2
    // with 4, so the sum is 4 + 3 = 7.
    auto r = set_values(doc, {{"a", V::Text{"2"}}, {"zz", V::Text{"1"}}, {"b", V::Text{"3"}}, {"a", V::Text{"4"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 4u);
    EXPECT_TRUE((*r)[0]);
    EXPECT_EQ((*r)[1].error().message(), "there is no field named \"zz\"");
    EXPECT_TRUE((*r)[3]);
    EXPECT_EQ(v_of(doc, 12), "7");
}

// Fills of a form in which nothing calculates end without a recalculation
// pass; running the pass afterwards finds nothing to write, so the result is
// the one the pass would have given. With a calculation the pass still runs.
TEST(Fill, RunsWithoutCalculationsEndAsThePassWouldLeaveThem) {
    // a is written twice, so the run also passes through the point where the form is read again.
    const std::vector<std::pair<std::string, FieldValue>> pairs = {
        {"a", V::Text{"2"}}, {"c", V::Check{true}}, {"b", V::Text{"3"}}, {"a", V::Text{"4"}}};
    const std::vector<std::string> plain = {"/FT /Tx /T (a)", "/FT /Tx /T (b)", "/FT /Btn /T (c)",
                                            "/FT /Tx /T (d) /V (left)"};
    auto quick = single_widgets(plain).build();
    scripting::NoScripts none;
    ASSERT_TRUE(set_values_in_order(quick, pairs, none));
    auto listed = single_widgets(plain).build();
    ASSERT_TRUE(set_values(listed, pairs));
    for (Document* doc : {&quick, &listed}) {
        // The pass runs on a clone, so the filled document stays as it was for the comparison.
        Document passed = doc->clone();
        auto n = recalculate_values(passed, none, nullptr);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 0u);
        // Equal lists of modified objects show that the pass edited no further object; the loop
        // below then compares their contents.
        EXPECT_EQ(passed.modified_objects(), doc->modified_objects());
        for (std::uint32_t num : doc->modified_objects()) {
            EXPECT_TRUE(*passed.get(num, 0) == *doc->get(num, 0)) << num;
        }
        EXPECT_EQ(v_of(*doc, 10), "4");
        EXPECT_EQ(v_of(*doc, 11), "3");
    }

    // The counterpart with a calculation: 2 + 5 gives 7, so the pass did run here.
    auto summed = single_widgets({"/FT /Tx /T (a)", "/FT /Tx /T (b)", "/FT /Tx /T (sum) " + calc("SUM", "a, b")}).build();
    ASSERT_TRUE(set_values_in_order(summed, {{"a", V::Text{"2"}}, {"b", V::Text{"5"}}}, none));
    EXPECT_EQ(v_of(summed, 12), "7");
}

TEST(Reset, DefaultsQuietWritesAndOneRecalculation) {
    auto f = single_widgets({
        "/FT /Tx /T (t) /V (typed) /DV (dflt)",
        "/FT /Tx /T (same) /V (d) /DV (d)",
        "/FT /Tx /T (nodv) /V (x)",
        "/FT /Btn /T (c) /V /Yes /AS /Yes /AP << /N << /Yes 6 0 R /Off 6 0 R >> >>",
        "/FT /Tx /T (ro) /Ff 1 /V (x)",
        "/FT /Tx /T (total) /V (0) " + calc("SUM", "t"),
        "/FT /Ch /T (l) /Ff 2097152 /Opt [(a) (b) (c)] /DV [(a) (c)]",
    });
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    // nullopt resets the whole form, while the empty list further down resets nothing.
    auto counts = reset_with_counts(doc, std::nullopt);
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(counts->first, 5u);   // t, nodv, c, total, l; same and ro left alone
    // total has no default, so the reset clears it, and the pass then writes 0 into it, the one
    // value counted here.
    EXPECT_EQ(counts->second, 1u);  // total: the default of t is no number, so 0
    EXPECT_EQ(v_of(doc, 10), "dflt");
    EXPECT_FALSE(doc.modified_objects().empty());
    // A text field without a DV loses its V altogether.
    EXPECT_EQ(v_of(doc, 12), "<none>");
    EXPECT_EQ(dict_at(doc, 13).name("AS"), std::optional<std::string_view>("Off"));
    // The read-only field keeps its value, and the reset as a whole still succeeds.
    EXPECT_EQ(v_of(doc, 14), "x");
    EXPECT_TRUE(dict_at(doc, 10).contains("AP"));  // redrawn after the pass
    EXPECT_EQ(dict_at(doc, 16).get("I")->as_array()->size(), 2u);
    // One unknown name makes the whole call fail, even beside a known one.
    EXPECT_EQ(reset(doc, std::vector<std::string>{"t", "nope"}).error().message(), "there is no field named \"nope\"");
    EXPECT_EQ(reset(doc, std::vector<std::string>{}), 0u);
    testing::expect_qpdf_check(doc);
}

TEST(Reset, RadioWithNoToggleToOffAndNoDefaultTurnsOff) {
    Form f;
    f.roots = {20};
    f.widgets = {30};
    f.objects[20] = "<< /FT /Btn /Ff 49152 /T (r) /V /a /Kids [30 0 R] >>";
    f.objects[30] = testing::widget_field("/Parent 20 0 R /AS /a /AP << /N << /a 6 0 R /Off 6 0 R >> >>");
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    auto doc = f.build();
    EXPECT_EQ(reset(doc, std::nullopt), 1u);
    // Unlike a text field without a default, which loses its V, the group keeps one that says Off,
    // and its button follows.
    EXPECT_EQ(v_of(doc, 20), "/Off");
    EXPECT_EQ(dict_at(doc, 30).name("AS"), std::optional<std::string_view>("Off"));
}

}  // namespace
}  // namespace dovel_forms::values
