// XFA forms in the session: converting to a static form, flattening, typed
// dates, the datasets and scripts kept in step after edits, over small
// generated forms.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "create/image_fixtures.h"
#include "engine/edit.h"
#include "engine/export.h"
#include "engine/session.h"
#include "engine/xfa/test_forms.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/data/write.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"

namespace {

namespace xfa_session_test {

using namespace dovel_engine;
using dovel_engine::xfa::test_forms::field;
using dovel_engine::xfa::test_forms::xfa_pdf;

// Wraps field markup and form data in one XDP packet holding a template and a datasets section.
// Both strings are pasted in as they are, so callers must pass well-formed XML. The subform and
// the root data element share the name form1, which is how a field t lines up with the data
// element form1/t and gets the full name form1[0].t[0].
std::string simple_form(const std::string& fields, const std::string& data) {
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
           "layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"700\"/><medium "
           "short=\"612\" long=\"792\"/></pageArea></pageSet>" +
           fields +
           "</subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" +
           data + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
}

// A static form: one AcroForm text field t holding `value`, and an XFA
// stream (no NeedsRendering) whose data holds `data` for it.
std::shared_ptr<const std::vector<std::uint8_t>> static_pdf(const std::string& value,
                                                            const std::string& data,
                                                            bool dynamic = false) {
    // The object numbers are written by hand and refer to each other, so a renumbered object must
    // be changed wherever it is referenced. `value` goes into a PDF literal string and `data` into
    // XML, both unescaped: an unbalanced parenthesis in the one or a '<' in the other would break
    // the file.
    dovel_testing::PdfBuilder b;
    // /NeedsRendering is the catalog's mark of a dynamic form. Leaving it out makes the same file
    // a static one, so a single builder serves both kinds.
    b.object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + (dynamic ? "/NeedsRendering true " : "") +
                    "/AcroForm << /Fields [5 0 R] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
    b.stream(4, "", simple_form(field("t", "<textEdit/>"), "<t>" + data + "</t>"));
    // One dictionary is both the field and its widget, which is why object 5 stands in /Fields and
    // in the page's /Annots. Its /T spells the path of field t inside subform form1, so field and
    // template node can be matched by name.
    b.object(5, "<< /FT /Tx /T (form1[0].t[0]) /V (" + value +
                    ") /Type /Annot /Subtype /Widget /Rect [10 10 110 30] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>");
    const std::string pdf = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
}

// Keeps a session together with the id of the one document a test opens in it. `doc()` looks the
// document up by id on each call and dereferences the result, so it may be called only after
// `open_into` has set `id`; `cos()` goes through it and has the same precondition.
struct Open {
    session::Session s;
    session::DocId id = 0;
    document::Document& doc() { return *s.get(id); }
    dovel_cos::document::Document& cos() { return doc().editor->cos; }
};

// Fills an Open passed by reference instead of returning one, because ASSERT_TRUE can be used only
// in a function returning void. A failed open ends this function and not the calling test, and
// leaves `id` at 0.
void open_into(Open& o, std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    auto id = o.s.open("f.pdf", std::nullopt, std::move(bytes), std::nullopt);
    ASSERT_TRUE(id);
    o.id = *id;
}

// Finds a field by full name, by its last dotted part, or by a name ending in the given text plus
// "[0]": "t" finds "form1[0].t[0]". The first match in reading order wins, so a test form should
// not hold one field whose name ends in another's, such as "t" beside "cat".
std::vector<std::string> values_of(const dovel_cos::document::Document& cos, const std::string& name) {
    for (const auto& f : dovel_forms::read::enumerate(cos).fields)
        if (f.name == name || f.name.ends_with("." + name) || f.name.ends_with(name + "[0]")) return f.values;
    // A value no test expects, so a missing field fails an equality check visibly and can't be
    // taken for a field without values.
    return {"<no field>"};
}

// Only builds the edit; nothing changes until it is passed to `Session::apply`, alone or inside a
// Batch. `name` goes to the engine as given, without the loose matching of `values_of`.
edit::Edit fill(const std::string& name, const std::string& text) {
    return edit::FillField{name, dovel_forms::FieldValue{dovel_forms::FieldValue::Text{text}}};
}

// Runs the conversion over three documents. A refusal must carry its exact message and leave
// nothing to undo; a success must take out the XFA and the template the session kept for it.
TEST(XfaSession, ConvertingToAStaticForm) {
    struct Case {
        const char* what;
        std::shared_ptr<const std::vector<std::uint8_t>> pdf;
        const char* refusal;  // empty: converted
    };
    const Case cases[] = {
        {"no XFA", [] {
             dovel_testing::PdfBuilder b;
             // This catalog has no /AcroForm, so there is neither an XFA entry nor a field to
             // convert.
             b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
             b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
             const std::string pdf = b.build();
             return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
         }(),
         "this document is not an XFA form"},
        {"a static form with fields", static_pdf("a", "a"), ""},
        {"a dynamic form laid out here", xfa_pdf(simple_form(field("t", "<textEdit/>"), "<t>x</t>")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open o;
        open_into(o, c.pdf);
        auto r = o.s.apply(o.id, edit::ConvertToStaticForm{});
        // Looks at the first character of the message: an empty string means the conversion should
        // succeed.
        if (*c.refusal) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), error::EditError::Kind::Message);
            EXPECT_EQ(r.error().message(), c.refusal);
            // A refused edit must not leave an undo step that would do nothing when taken back.
            EXPECT_TRUE(o.doc().editor->undo.empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        // `xfa_shape` yields a value as long as the document holds XFA, so an empty result is the
        // proof that it was removed.
        EXPECT_FALSE(dovel_xfa::pdf::strip::xfa_shape(o.cos())) << "the XFA is gone";
        EXPECT_FALSE(o.doc().xfa_template);
    }
}

TEST(XfaSession, ADynamicFormNotLaidOutKeepsItsXfa) {
    // A dynamic form carrying AcroForm fields of its own but no layout
    // marker: this program did not lay it out (opening such a form lays it
    // out, so the edit is run on the bare document).
    auto bytes = static_pdf("a", "a", true);
    // Opens the bytes through the COS layer directly, so no session gets the chance to lay the
    // form out first.
    auto cos = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(bytes));
    ASSERT_TRUE(cos);
    // Checks the premise of the test. If the form counted as laid out, the refusal and the notice
    // below would not apply.
    ASSERT_FALSE(dovel_xfa::pdf::strip::xfa_shape(*cos)->laid_out);
    // The same context serves both edits, so the exact comparison of its notices at the end also
    // shows that the refused conversion added none.
    edit::run::EditCtx ctx;
    auto r = edit::run::run_edit(*cos, edit::ConvertToStaticForm{}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "this dynamic XFA form was not laid out, so there is no static form to keep");
    // The second flag asks for the fields and the first for comments. Unlike the conversion,
    // flattening goes through on such a form, but it keeps the XFA and says so in a notice.
    auto flat = edit::run::run_edit(*cos, edit::Flatten{false, true}, ctx);
    ASSERT_TRUE(flat) << flat.error().message();
    EXPECT_TRUE(dovel_xfa::pdf::strip::xfa_shape(*cos)) << "the XFA stays";
    EXPECT_EQ(ctx.notices, std::vector<std::string>{
                               "The XFA was kept: this dynamic form was not laid out, so its fields were not baked in"});
}

// Flattens the same form twice, once without and once with its fields. XFA left behind after the
// fields are baked in would describe fields that no longer exist, so it has to go with them.
TEST(XfaSession, FlatteningFieldsTakesTheXfaOut) {
    for (const bool fields : {false, true}) {
        Open o;
        open_into(o, xfa_pdf(simple_form(field("t", "<textEdit/>"), "<t>shown</t>")));
        // Comments are asked for in both passes and only the second flag varies, so a difference
        // in the outcome comes from the fields.
        auto r = o.s.apply(o.id, edit::Flatten{true, fields});
        if (!fields) {
            // Flattening only comments leaves the form alone (it may refuse:
            // there are no comments).
            EXPECT_TRUE(dovel_xfa::pdf::strip::xfa_shape(o.cos()));
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_FALSE(dovel_xfa::pdf::strip::xfa_shape(o.cos()));
        // With the fields baked into the page, reading the form must find none at all.
        EXPECT_TRUE(dovel_forms::read::enumerate(o.cos()).fields.empty());
    }
}

TEST(XfaSession, TypedDatesTakeTheFieldsStoredForm) {
    // Two pictures separated by '|': a typed date may match either one, and the first gives the
    // stored form. So 2024-02-29 matches the second picture and is stored as 02/29/2024, while
    // 02/29/2024 already has the stored form. "soon" matches neither and is kept as typed.
    const auto date = field("d", "<dateTimeEdit/><picture>date{MM/DD/YYYY}|date{YYYY-MM-DD}</picture>");
    struct Case {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {"2024-02-29", "02/29/2024"},
        {"02/29/2024", "02/29/2024"},
        {"soon", "soon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Open o;
        // The data is empty, so the values checked below can come only from the fills.
        open_into(o, xfa_pdf(simple_form(date + field("t", "<textEdit/>"), "")));
        ASSERT_TRUE(o.s.apply(o.id, fill("d", c.typed)));
        EXPECT_EQ(values_of(o.cos(), "d"), std::vector<std::string>{c.stored});
        // A text field is never converted; a batch of fills converts too.
        ASSERT_TRUE(o.s.apply(o.id, edit::Batch{"fill", {fill("t", c.typed), fill("d", c.typed)}}));
        // The same text that d converts stays untouched in t: the conversion follows from the
        // field's picture and not from how the text looks.
        EXPECT_EQ(values_of(o.cos(), "t"), std::vector<std::string>{c.typed});
        EXPECT_EQ(values_of(o.cos(), "d"), std::vector<std::string>{c.stored});
    }
}


// Reads the data element form1/`name`, taking the first of each name (index 0). An empty optional
// equals no string, so an EXPECT_EQ against text also proves that the element is there, whereas an
// EXPECT_NE passes for a missing element too.
std::optional<std::string> data_value(const dovel_cos::document::Document& cos, const std::string& name) {
    const auto data = dovel_xfa::script::data_of(cos);
    if (!data) return std::nullopt;
    return data->value_at({{"form1", 0}, {name, 0}});
}

// Writes a text field with `events` placed after its ui element. The markup is not limited to
// events: a validate element can be passed the same way.
std::string scripted(const std::string& name, const std::string& events) {
    return "<field name=\"" + name + "\" w=\"100\" h=\"20\"><ui><textEdit/></ui>" + events + "</field>";
}

// The source lands in XML text unescaped, so a '<' in a script must be written as &lt; by the
// caller, or the template no longer parses.
std::string js_event(const std::string& activity, const std::string& source) {
    return "<event activity=\"" + activity + "\"><script contentType=\"application/x-javascript\">" + source +
           "</script></event>";
}

TEST(XfaSession, EditedValuesReachTheDatasetsAndRunTheTouchedFieldsScripts) {
    // Field t writes to s in its exit script and refuses the value 'bad' in its validation; u has
    // no scripts and serves as the contrast. The data starts with t alone, so the values later
    // found for s and u were put there by the edits.
    const std::string form = simple_form(
        scripted("t", js_event("exit", "s.rawValue = 'after ' + this.rawValue;") +
                          "<validate><script contentType=\"application/x-javascript\">this.rawValue != "
                          "'bad'</script><message><text name=\"scriptTest\">t is bad</text></message></validate>") +
            field("s", "<textEdit/>") + field("u", "<textEdit/>"),
        "<t>one</t>");
    Open o;
    open_into(o, xfa_pdf(form));
    ASSERT_TRUE(o.doc().xfa_template) << "a form with scripts keeps its template";
    // Traced through: the fill puts "two" into t and its data, the exit script then sets s to
    // 'after two', and the datasets must be written once more to pick up what the script changed.
    // Writing them only before the scripts would lose the value of s.
    ASSERT_TRUE(o.s.apply(o.id, fill("t", "two")));
    EXPECT_EQ(data_value(o.cos(), "t"), "two");
    EXPECT_EQ(values_of(o.cos(), "s"), std::vector<std::string>{"after two"}) << "the exit script ran";
    EXPECT_EQ(data_value(o.cos(), "s"), "after two") << "the datasets written again after the scripts";
    // One entry after an edit that ran scripts, and none after the later fill of u, which has
    // none: the list belongs to the latest edit and is not added up over the session.
    EXPECT_EQ(o.doc().edit_path_names.size(), 1u);
    EXPECT_TRUE(o.doc().js_output.alerts.empty());
    // A value the validation refuses raises its message; a field without
    // scripts of its own only writes its data.
    ASSERT_TRUE(o.s.apply(o.id, fill("t", "bad")));
    // For "bad" the validate script `this.rawValue != 'bad'` yields false, which raises the
    // message text named scriptTest. The fill itself still succeeds, as the check before this one
    // shows.
    ASSERT_EQ(o.doc().js_output.alerts.size(), 1u);
    EXPECT_EQ(o.doc().js_output.alerts[0].text, "t is bad");
    ASSERT_TRUE(o.s.apply(o.id, fill("u", "plain")));
    EXPECT_EQ(data_value(o.cos(), "u"), "plain");
    EXPECT_TRUE(o.doc().edit_path_names.empty());
    // Undo brings the earlier datasets back with the values.
    ASSERT_TRUE(o.s.undo(o.id));
    // The last edit was the fill of u, so one undo must take "plain" out of the datasets as well
    // as out of the field.
    EXPECT_NE(data_value(o.cos(), "u"), "plain");
}

// The script switch (field highlighting) reaches the scripts an edit runs,
// a form script event run as an edit included, and a script that changes it
// changes it for the rest of the edit.
TEST(XfaSession, EditScriptsSeeAndChangeTheHighlightSwitch) {
    // Each script reports through s: t's exit script writes the switch as it finds it, u's turns
    // it off and then reads it back, and v's click does the same as t's for an event run as an
    // edit of its own. Every step overwrites s, so it has to be checked before the next edit.
    const std::string form = simple_form(
        scripted("t", js_event("exit", "s.rawValue = String(app.runtimeHighlight);")) +
            scripted("u", js_event("exit", "app.runtimeHighlight = false; s.rawValue = "
                                           "String(app.runtimeHighlight);")) +
            scripted("v", js_event("click", "s.rawValue = 'click ' + String(app.runtimeHighlight);")) +
            field("s", "<textEdit/>"),
        "<t>one</t>");
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        const std::string seen = on ? "true" : "false";
        Open o;
        // Set before the document is opened, so scripts running from the opening on find the
        // switch in this state.
        o.s.set_script_switch(on);
        open_into(o, xfa_pdf(form));
        ASSERT_TRUE(o.doc().xfa_template);
        // The event is addressed by the field's full name with indexes and by its activity. No
        // field value is typed here, so the change to s comes from the script alone.
        auto clicked = o.s.apply(o.id, edit::Edit{edit::RunXfaEvent{"form1[0].v[0]", "click"}});
        ASSERT_TRUE(clicked) << clicked.error().message();
        EXPECT_EQ(values_of(o.cos(), "s"), std::vector<std::string>{"click " + seen});
        ASSERT_TRUE(o.s.apply(o.id, fill("t", "two")));
        EXPECT_EQ(values_of(o.cos(), "s"), std::vector<std::string>{seen});
        // This step comes last because its script turns the switch off. s must then read "false"
        // in both passes, and in the pass that starts with the switch on this shows that the
        // script's own change took effect within the edit.
        ASSERT_TRUE(o.s.apply(o.id, fill("u", "typed")));
        EXPECT_EQ(values_of(o.cos(), "s"), std::vector<std::string>{"false"});
    }
}

// A broken script must not cost the user the typed value: the edit succeeds, and field and data
// both hold the text. The three sources cover an exception, a loop without an end and a flood of
// messages.
TEST(XfaSession, ScriptsThatLoopOrThrowOnlyWarn) {
    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {
        {"throws", "throw new Error('no');"},
        {"loops", "while (true) {}"},
        {"alerts a thousand times", "for (var i = 0; i &lt; 1000; i++) xfa.host.messageBox('hi');"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open o;
        open_into(o, xfa_pdf(simple_form(scripted("t", js_event("change", c.source)), "")));
        // For the endless loop this call returns only if the engine cuts the script off by itself;
        // otherwise the test would hang here.
        auto r = o.s.apply(o.id, fill("t", "typed"));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(values_of(o.cos(), "t"), std::vector<std::string>{"typed"});
        EXPECT_EQ(data_value(o.cos(), "t"), "typed");
        // The script asks for 1000 message boxes, but no more than 100 may be kept, so a runaway
        // script can't fill the output without bound.
        EXPECT_LE(o.doc().js_output.alerts.size(), 100u);
    }
}

// What is typed into a password field may live in the open document's datasets but must not reach
// the saved bytes, where the template's default value "d" stands in its place. The steps depend on
// their order: fill, save, reopen the saved bytes on their own, and then mark the open document as
// saved.
TEST(XfaSession, ATypedPasswordStaysInTheOpenFormsDataOnly) {
    Open o;
    open_into(o, xfa_pdf(simple_form(field("pin", "<passwordEdit/>", "<value><text>d</text></value>") +
                                         field("t", "<textEdit/>"),
                                     "")));
    ASSERT_TRUE(o.s.apply(o.id, fill("pin", "s3cret")));
    ASSERT_EQ(data_value(o.cos(), "pin"), "s3cret");
    auto saved = o.s.save_bytes(o.id);
    ASSERT_TRUE(saved) << saved.error().message();
    auto file = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(*saved));
    ASSERT_TRUE(file);
    EXPECT_EQ(data_value(*file, "pin"), "d") << "the file holds the default";
    // Handing the saved bytes back must not replace the open data with the version holding the
    // default, or the typed password would be lost by saving.
    ASSERT_TRUE(o.s.mark_saved(o.id, *saved, std::nullopt));
    EXPECT_EQ(data_value(o.cos(), "pin"), "s3cret") << "the open form keeps what was typed";
}


// A static form of `n` AcroForm text fields f0, f1... holding "old", whose
// XFA data holds "new0", "new1"...
std::shared_ptr<const std::vector<std::uint8_t>> static_fields_pdf(int n) {
    // Fields take the object numbers from 10 up, clear of the fixed objects 1 to 4. The same
    // reference list serves /Fields and /Annots, since each object is field and widget in one.
    dovel_testing::PdfBuilder b;
    std::string refs, annots, fields, data;
    for (int i = 0; i < n; ++i) {
        refs += fmt::format("{} 0 R ", 10 + i);
        fields += field(fmt::format("f{}", i), "<textEdit/>");
        // The index is used three times: for i = 2 this gives <f2>new2</f2>. The widget of the
        // same field holds "old", and that disagreement is what the opening has to settle.
        data += fmt::format("<f{0}>new{0}</f{0}>", i);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + "] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Annots [" + refs + "] >>");
    b.stream(4, "", simple_form(fields, data));
    // Widgets are stacked 25 units apart and 20 high: f0 spans 10 to 30 and f6 spans 160 to 180.
    // On the page of height 400 this fits up to 15 fields.
    for (int i = 0; i < n; ++i)
        b.object(10 + i, fmt::format("<< /FT /Tx /T (form1[0].f{0}[0]) /V (old) /Type /Annot /Subtype /Widget "
                                     "/Rect [10 {1} 110 {2}] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>",
                                     i, 10 + 25 * i, 30 + 25 * i));
    const std::string pdf = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
}

// Compares whole entries, so a note that merely contains the text does not count.
bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The field counts sit on either side of the limit for listing names: one field is named in full,
// while for seven the first five are named and the rest counted, 7 - 5 = 2 more. The widget values
// were "old", so reading "new0" and so on shows that the data won.
TEST(XfaSessionOpen, AStaticFormTakesTheValuesOfItsData) {
    struct Case {
        int fields;
        const char* note;
    };
    const Case cases[] = {
        {1, "1 form field value were taken from this form's XFA data (filled in by another viewer): "
            "form1[0].f0[0]"},
        {7, "7 form field values were taken from this form's XFA data (filled in by another viewer): "
            "form1[0].f0[0], form1[0].f1[0], form1[0].f2[0], form1[0].f3[0], form1[0].f4[0] and 2 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        Open o;
        open_into(o, static_fields_pdf(c.fields));
        EXPECT_TRUE(has(o.doc().warnings, c.note)) << fmt::format("{}", fmt::join(o.doc().warnings, " | "));
        // The same sentence must also appear in the info's notes, not just in the document's own
        // warnings.
        EXPECT_TRUE(has(o.doc().info().notes, c.note));
        for (int i = 0; i < c.fields; ++i)
            EXPECT_EQ(values_of(o.cos(), fmt::format("form1[0].f{}[0]", i)),
                      std::vector<std::string>{fmt::format("new{}", i)});
        EXPECT_FALSE(o.doc().xfa_template) << "a static form keeps no template";
        // The values are saved with the document.
        auto saved = o.s.save_bytes(o.id);
        ASSERT_TRUE(saved) << saved.error().message();
        // Reads the saved bytes as a fresh document, so the value found is the one in the file and
        // not one held by the open session.
        auto file = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(*saved));
        ASSERT_TRUE(file);
        EXPECT_EQ(values_of(*file, "form1[0].f0[0]"), std::vector<std::string>{"new0"});
    }
}

// A static form of a text field t and a date field d whose display
// picture shows its data 2021-04-05 as `shown`, which d holds and draws.
std::shared_ptr<const std::vector<std::uint8_t>> static_date_pdf(const std::string& shown) {
    // The picture D MMM YYYY turns the data 2021-04-05 into "5 Apr 2021". `shown` is written both
    // to d's /V and to its appearance stream, object 7, so value and drawing agree from the start
    // and nothing calls for redrawing d.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R] >>");
    b.stream(4, "",
             simple_form(field("t", "<textEdit/>") +
                             field("d", "<dateTimeEdit/>", "<format><picture>date{D MMM YYYY}</picture></format>"),
                         "<t>a</t><d>2021-04-05</d>"));
    b.object(5, "<< /FT /Tx /T (form1[0].t[0]) /V (a) /Type /Annot /Subtype /Widget /Rect [10 10 110 30] /P 3 0 R "
                "/DA (/Helv 10 Tf 0 g) >>");
    b.object(6, "<< /FT /Tx /T (form1[0].d[0]) /V (" + shown +
                    ") /Type /Annot /Subtype /Widget /Rect [10 40 110 60] /P 3 0 R /DA (/Helv 10 Tf 0 g) "
                    "/AP << /N 7 0 R >> >>");
    b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "/Tx BMC BT (" + shown + ") Tj ET EMC");
    const std::string pdf = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
}

// A field whose value already agrees with its data, as its display picture
// or as the data itself, is neither taken from the data at opening nor
// drawn again by a fill of another field.
TEST(XfaSessionOpen, AFillRedrawsOnlyTheFieldsItChanges) {
    // Covers both ways of agreeing with the data: the text the display picture produces and the
    // raw data value itself.
    for (const std::string shown : {"5 Apr 2021", "2021-04-05"}) {
        SCOPED_TRACE(shown);
        Open o;
        const auto source = static_date_pdf(shown);
        open_into(o, source);
        for (const auto& w : o.doc().warnings) EXPECT_EQ(w.find("were taken"), std::string::npos) << w;
        ASSERT_TRUE(o.s.apply(o.id, fill("form1[0].t[0]", "b")));
        EXPECT_EQ(values_of(o.cos(), "form1[0].d[0]"), std::vector<std::string>{shown});
        EXPECT_EQ(data_value(o.cos(), "d"), "2021-04-05");
        EXPECT_EQ(data_value(o.cos(), "t"), "b");
        auto saved = o.s.save_bytes(o.id);
        ASSERT_TRUE(saved) << saved.error().message();
        // The saved bytes must be longer than the source before they are compared, because
        // std::equal is given no end for the second range and would read past a shorter one.
        ASSERT_GT((*saved)->size(), source->size());
        ASSERT_TRUE(std::equal(source->begin(), source->end(), (*saved)->begin())) << "saved as an update";
        // Takes just the bytes appended after the original. A rewritten d would bring its /T with
        // it, so its name must be absent there. Finding t's name in the same bytes shows that the
        // search works on them, so the absence of d's is meaningful.
        const std::string update((*saved)->begin() + static_cast<std::ptrdiff_t>(source->size()), (*saved)->end());
        EXPECT_EQ(update.find("form1[0].d[0]"), std::string::npos) << "the update rewrote d:\n" << update;
        EXPECT_NE(update.find("form1[0].t[0]"), std::string::npos);
    }
}

TEST(XfaSessionOpen, OpeningScriptsRunOnceAndTheirChangesAreKept) {
    // t writes to another field on initialize, and p writes its own page number on layoutReady, an
    // event that needs the layout to exist before the script can ask for a page.
    const std::string form = simple_form(
        scripted("t", js_event("initialize", "s.rawValue = 'set at open';")) + field("s", "<textEdit/>") +
            scripted("p", js_event("layoutReady", "this.rawValue = xfa.layout.page(this);")),
        "");
    Open o;
    open_into(o, xfa_pdf(form));
    EXPECT_EQ(values_of(o.cos(), "s"), std::vector<std::string>{"set at open"});
    EXPECT_EQ(data_value(o.cos(), "s"), "set at open");
    const auto& notes = o.doc().info().notes;
    // The text in the parentheses is left open; just the beginning and the end of the note are
    // fixed here.
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.starts_with("This form's scripts changed it on opening (") &&
               n.ends_with("); saving keeps those changes");
    })) << fmt::format("{}", fmt::join(notes, " | "));
    EXPECT_TRUE(o.doc().xfa_template);
    // With JavaScript off the scripts don't run, and the template stays.
    session::Session off;
    // The switch must be set before opening, since the scripts under test run as part of `open`.
    off.set_javascript_off(true);
    auto id = off.open("f.pdf", std::nullopt, xfa_pdf(form), std::nullopt);
    ASSERT_TRUE(id);
    EXPECT_NE(values_of(off.get(*id)->editor->cos, "s"), std::vector<std::string>{"set at open"});
}

// Ready events run on opening: the form's (ref "$form") before the
// layout's (ref "$layout"), which sees what the first wrote.
TEST(XfaSessionOpen, ReadyEventsOfTheFormAndOfTheLayoutRun) {
    // Differs from `js_event` in carrying a ref attribute, which tells the form's ready event from
    // the layout's.
    const auto ready = [](const std::string& ref, const std::string& source) {
        return "<event activity=\"ready\" ref=\"" + ref + "\"><script contentType=\"application/x-javascript\">" +
               source + "</script></event>";
    };
    // b builds its value from a's, so the text it ends with reveals the order: had the layout's
    // event come first, "form ready" would be missing from the front. The ref of c has spaces
    // around it and must still count as "$form".
    const std::string form = simple_form(
        scripted("a", ready("$form", "this.rawValue = 'form ready';")) +
            scripted("b", ready("$layout", "this.rawValue = a.rawValue + ', then layout ready';")) +
            scripted("c", ready(" $form ", "this.rawValue = 'trimmed';")),
        "");
    Open o;
    open_into(o, xfa_pdf(form));
    EXPECT_EQ(data_value(o.cos(), "a"), "form ready");
    EXPECT_EQ(data_value(o.cos(), "b"), "form ready, then layout ready");
    EXPECT_EQ(data_value(o.cos(), "c"), "trimmed");
}

// An initialize script that throws must neither stop the opening nor disturb the other fields: s
// shows the value from its data.
TEST(XfaSessionOpen, AFailingScriptLeavesTheFormAsLaidOut) {
    Open o;
    open_into(o, xfa_pdf(simple_form(scripted("t", js_event("initialize", "throw new Error('nope');")) +
                                         field("s", "<textEdit/>"),
                                     "<s>kept</s>")));
    EXPECT_EQ(values_of(o.cos(), "s"), std::vector<std::string>{"kept"});
    // One throwing script is not a reason to turn scripts off for the whole document.
    EXPECT_FALSE(o.doc().xfa_scripts_off);
}


// Copies the string byte by byte without any text conversion, so data that is not valid text
// reaches the import unchanged.
std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(XfaSessionImport, XfaDataReplacesTheDatasets) {
    const std::string form =
        simple_form(field("t", "<textEdit/>") + field("u", "<textEdit/>") + field("s", "<textEdit/>"),
                    "<t>one</t><u>two</u>");
    struct Case {
        const char* what;
        std::string file;
        std::optional<std::string> t;  // none: refused
        std::string error;
    };
    // The first two files carry the same kind of data, once bare and once inside an XDP packet,
    // and both must be accepted. The third has no encoding declaration or byte order mark, so it
    // would have to be UTF-8, where the bytes ff, fe and fd can't occur.
    const Case cases[] = {
        {"XFA data", "<?xml version=\"1.0\"?><form1><t>new t</t><u>new u</u></form1>", "new t", ""},
        {"XDP data",
         "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets "
         "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><t>xdp "
         "t</t></form1></xfa:data></xfa:datasets></xdp:xdp>",
         "xdp t", ""},
        {"not text", "<form1><t>\xff\xfe\xfd</t></form1>", std::nullopt,
         "the data file is not UTF-8, UTF-16 or ISO-8859-1 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open o;
        open_into(o, xfa_pdf(form));
        auto r = o.s.apply(o.id, edit::ImportData{pictures::MarkFile{"data.xml", shared(c.file), 0}});
        if (!c.t) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            // The text is checked before anything is replaced, so after a refusal the old value is
            // still in the datasets.
            EXPECT_EQ(data_value(o.cos(), "t"), "one") << "unchanged";
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        // An import has to reach both places: the datasets and the AcroForm field drawn from them.
        EXPECT_EQ(data_value(o.cos(), "t"), *c.t);
        EXPECT_EQ(values_of(o.cos(), "t"), std::vector<std::string>{*c.t});
    }
}

TEST(XfaSessionImage, PicturesGoIntoTheImageFieldsData) {
    const std::string form = simple_form(field("img", "<imageEdit/>") + field("t", "<textEdit/>"), "");
    // A 4 by 4 picture with four bytes per pixel, 64 bytes in all.
    const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* error;  // empty: stored
    };
    const Case cases[] = {
        {"PNG", *export_::encode_png(4, 4, rgba), ""},
        {"TIFF", *export_::encode_tiff(4, 4, rgba, 7200), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open o;
        open_into(o, xfa_pdf(form));
        // Looks up the full name the laid-out form gave the image field, because the edit is
        // addressed by name. The plain "img" is a fallback for when no field matches.
        const auto name = [&] {
            for (const auto& f : dovel_forms::read::enumerate(o.cos()).fields)
                if (f.name.find("img") != std::string::npos) return f.name;
            return std::string("img");
        }();
        pictures::MarkFile file{"p", std::make_shared<const std::vector<std::uint8_t>>(c.bytes), 0};
        auto r = o.s.apply(o.id, edit::SetFieldImage{name, file});
        ASSERT_TRUE(r) << r.error().message();
        const auto stored = data_value(o.cos(), "img");
        ASSERT_TRUE(stored);
        // The exact Base64 text depends on the encoder, so a lower bound is used to tell a stored
        // picture from an empty or token value.
        EXPECT_GT(stored->size(), 20u) << "the Base64 picture";
        // The saved form shows the picture.
        if (!dovel_testing::have_tool("pdfimages")) continue;
        auto saved = o.s.save_bytes(o.id);
        ASSERT_TRUE(saved) << saved.error().message();
        dovel_testing::TempDir dir;
        const auto path = dir / "image.pdf";
        ASSERT_TRUE(dovel_testing::write_file(path, (*saved)->data(), (*saved)->size()));
        const auto listed = dovel_testing::run_tool({"pdfimages", "-list", path.string()});
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        // Matches the width and height columns of the tool's listing, so the saved file must hold
        // an image of exactly 4 by 4 pixels.
        EXPECT_NE(listed.out.find("    4     4 "), std::string::npos) << listed.out;
    }
    // A picture of a kind the form can't keep is refused naming the field.
    Open o;
    open_into(o, xfa_pdf(form));
    std::string name = "img";
    for (const auto& f : dovel_forms::read::enumerate(o.cos()).fields)
        if (f.name.find("img") != std::string::npos) name = f.name;
    const std::string text = "not a picture at all";
    // The file is named like a PNG but holds plain text, so the refusal shows that the name alone
    // does not get a file accepted.
    pictures::MarkFile bad{"p.png", std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), 0};
    auto r = o.s.apply(o.id, edit::SetFieldImage{name, bad});
    ASSERT_FALSE(r);
    EXPECT_TRUE(o.doc().editor->undo.empty());
    // A picture that embeds as a button icon but that the form's data can't
    // keep (PCX) is refused with the kinds it can, and changes nothing.
    const auto before = data_value(o.cos(), "img");
    // Two pixels wide, as xmax is inclusive, with three planes of one byte per pixel: the six
    // bytes fill one row.
    const auto pcx = dovel_create::testing::pcx_file({.bits = 8, .planes = 3, .xmax = 1}, {1, 2, 3, 4, 5, 6});
    pictures::MarkFile kept{"p.pcx", std::make_shared<const std::vector<std::uint8_t>>(pcx), 0};
    auto refused = o.s.apply(o.id, edit::SetFieldImage{name, kept});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              name + ": an XFA form keeps a PNG, JPEG, GIF, BMP or TIFF picture; choose one of those");
    EXPECT_TRUE(o.doc().editor->undo.empty());
    EXPECT_EQ(data_value(o.cos(), "img"), before);
}

// An image field no XFA node is bound to (one added to the laid-out form
// afterwards) shows the picture and keeps it in the form's data at the path
// its own name spells; a plain push button of the same form only shows it.
TEST(XfaSessionImage, AnUnboundImageFieldIsWrittenAtItsOwnName) {
    const std::string form = simple_form(field("t", "<textEdit/>"), "<t>one</t>");
    const std::vector<std::uint8_t> rgba(4 * 4 * 4, 90);
    // Encoded once and shared by both cases, so a difference in the outcome comes from the kind of
    // field.
    pictures::MarkFile file{"p.png", std::make_shared<const std::vector<std::uint8_t>>(*export_::encode_png(4, 4, rgba)),
                            0};
    struct Case {
        const char* what;
        dovel_forms::author::NewField kind;
        bool in_data;
    };
    const Case cases[] = {
        {"image field", dovel_forms::author::NewField::Image{}, true},
        {"push button", dovel_forms::author::NewField::Button{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open o;
        open_into(o, xfa_pdf(form));
        // Added after the form was laid out, which is why no template node stands behind "Photo".
        ASSERT_TRUE(o.s.apply(o.id, edit::AddField{"Photo", c.kind, 0, {10, 300, 110, 380}}));
        auto r = o.s.apply(o.id, edit::SetFieldImage{"Photo", file});
        ASSERT_TRUE(r) << r.error().message();
        const auto data = dovel_xfa::script::data_of(o.cos());
        ASSERT_TRUE(data);
        // The picture may be stored at the top of the data or beneath form1. Either place is
        // accepted for the image field, and both must be empty for the push button.
        const auto stored = data->value_at({{"Photo", 0}});
        const auto under_root = data->value_at({{"form1", 0}, {"Photo", 0}});
        if (c.in_data) {
            ASSERT_TRUE(stored || under_root) << "the picture in the form's data";
            EXPECT_GT((stored ? *stored : *under_root).size(), 20u) << "the Base64 picture";
        } else {
            EXPECT_FALSE(stored || under_root);
        }
        EXPECT_EQ(data_value(o.cos(), "t"), "one") << "the other data stays";
        for (const auto& f : dovel_forms::read::fields(o.cos()))
            if (f.name == "Photo") {
                // The picture shown on a button is the /I entry of the widget's /MK dictionary. An
                // icon is a stream, and PDF streams are indirect objects, so it has to be there as
                // a reference.
                auto w = o.cos().get(f.widgets.at(0).reference.num, f.widgets.at(0).reference.generation);
                const auto* mk = w->as_dict()->get("MK");
                ASSERT_TRUE(mk && mk->as_dict());
                EXPECT_TRUE(mk->as_dict()->reference("I")) << "the button shows the picture";
            }
    }
}

}  // namespace xfa_session_test

}  // namespace

namespace {
namespace xfa_session_validate_test {

using namespace dovel_engine;
using xfa_session_test::data_value;
using xfa_session_test::fill;
using xfa_session_test::Open;
using xfa_session_test::open_into;
using xfa_session_test::simple_form;
using dovel_engine::xfa::test_forms::xfa_pdf;

// A calculated total passes its field's validate script before it is kept:
// one whose script unhides it is shown, one refused (over 10) keeps its old
// value with a warning naming the field.
TEST(XfaSessionCalculations, ACalculatedValuePassesItsValidateScript) {
    const auto js = [](const std::string& source) {
        return "<script contentType=\"application/x-javascript\">" + source + "</script>";
    };
    // Builds a hidden field that adds x and y and then validates the sum. The message includes the
    // field's name, which lets the final check tell whose validation refused.
    const auto total = [&](const std::string& name, const std::string& validate) {
        return "<field name=\"" + name + "\" w=\"100\" h=\"20\" presence=\"hidden\"><ui><textEdit/></ui><calculate>" +
               js("Number(x.rawValue) + Number(y.rawValue)") + "</calculate><validate>" + js(validate) +
               "<message><text name=\"scriptTest\">" + name + " is over 10</text></message></validate></field>";
    };
    // The value of a validate script is that of its last expression: "shown" changes its presence
    // and then yields true, while "capped" yields false above 10. At opening 1 + 2 = 3 passes
    // both; after x becomes 20 the sum is 22, which "shown" keeps and "capped" refuses.
    const std::string form = simple_form(
        xfa_session_test::field("x", "<textEdit/>") + xfa_session_test::field("y", "<textEdit/>") +
            total("shown", "this.presence = 'visible'; true") + total("capped", "!(this.rawValue > 10)"),
        "<x>1</x><y>2</y>");
    Open o;
    open_into(o, xfa_pdf(form));
    EXPECT_EQ(data_value(o.cos(), "shown"), "3");
    EXPECT_EQ(data_value(o.cos(), "capped"), "3");
    auto filled = o.s.apply(o.id, fill("x", "20"));
    ASSERT_TRUE(filled) << filled.error().message() << fmt::format("{}", fmt::join(o.doc().info().notes, " | "));
    EXPECT_EQ(data_value(o.cos(), "shown"), "22");
    // The script's change of presence is kept as an override in the document under the field's
    // full name, apart from the template, which still says hidden.
    EXPECT_EQ(dovel_xfa::script::overrides(o.cos()).presence.at("form1[0].shown[0]"), "visible");
    EXPECT_EQ(data_value(o.cos(), "capped"), "3") << "refused by its validate script";
    std::vector<std::string> warnings;
    // Notices come in several kinds, so the script failures are picked out first. Exactly one is
    // expected, since "shown" accepted the same sum.
    for (const auto& n : o.doc().notices)
        if (const auto* failed = std::get_if<document::EditNotice::ScriptFailed>(&n.kind))
            warnings.push_back(failed->sentence);
    ASSERT_EQ(warnings.size(), 1u) << fmt::format("{}", fmt::join(warnings, " | "));
    EXPECT_TRUE(warnings[0].starts_with("the calculated value \"22\" of form field \"")) << warnings[0];
    // The ending ties the sentence to the right field, repeats the validation's own message and
    // states the outcome that the data check above confirmed: the old 3 stays.
    EXPECT_TRUE(warnings[0].ends_with("capped[0]\" was refused by its validation (capped is over 10); it keeps its value"))
        << warnings[0];
}

}  // namespace xfa_session_validate_test
}  // namespace
