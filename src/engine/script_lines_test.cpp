// Whole documents whose scripts print what they find: each fixture (an
// AcroForm document with a document-level script, or an XFA form with event
// scripts) is opened in a session with JavaScript on and its fills applied
// one at a time; every console line and alert it raises is compared with the
// lines written below from what its scripts mean.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/edit.h"
#include "engine/session.h"
#include "engine/xfa/test_forms.h"
#include "cos/document/document.h"
#include "forms/read/reader.h"
#include "xfa/script.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace script_lines_test {

using namespace dovel_engine;

// A PDF string literal of a script.
std::string lit(const std::string& script) {
    std::string out = "(";
    for (char c : script) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// One page whose fields are objects 10, 11, ... (each given as the entries
// of its dictionary), a document-level script named "main", and further
// catalog entries and objects.
struct Acro {
    std::vector<std::string> fields;
    std::string script;
    std::string catalog;
    std::string form;
    std::vector<std::pair<std::uint32_t, std::string>> extra;

    std::string build() const {
        dovel_testing::PdfBuilder b;
        std::string refs;
        for (std::size_t i = 0; i < fields.size(); ++i) refs += fmt::format("{} 0 R ", 10 + i);
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R /Names << /JavaScript << /Names [(main) 6 0 R] "
                    ">> >> " + catalog + " >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots() + "] >>");
        b.object(4, "<< /Fields [" + refs + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> " + form +
                        " >>");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        b.object(6, "<< /S /JavaScript /JS " + lit(script) + " >>");
        for (std::size_t i = 0; i < fields.size(); ++i)
            b.object(static_cast<std::uint32_t>(10 + i), "<< " + fields[i] + " >>");
        for (const auto& [n, body] : extra) b.object(n, body);
        return b.build();
    }
    // The widgets on the page: every field with a /Rect, and the kids
    // the extra objects hold.
    std::string annots() const {
        std::string out;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].find("/Rect") != std::string::npos) out += fmt::format("{} 0 R ", 10 + i);
        for (const auto& [n, body] : extra)
            if (body.find("/Subtype /Widget") != std::string::npos) out += fmt::format("{} 0 R ", n);
        return out;
    }
};

std::string widget(int y) {
    return fmt::format("/Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 {} 200 {}]", y, y + 20);
}

// An XFA form (laid out when opened) whose root subform form1 holds
// `content`, with `data` under form1 in its datasets.
std::string xfa(const std::string& content, const std::string& data = "") {
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
           "layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"700\"/><medium "
           "short=\"612\" long=\"792\"/></pageArea></pageSet>" +
           content +
           "</subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" +
           data + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
}

std::string js(const std::string& source) {
    return "<script contentType=\"application/x-javascript\">" + source + "</script>";
}

std::string event(const std::string& activity, const std::string& source, const std::string& ref = "") {
    return "<event activity=\"" + activity + "\"" + (ref.empty() ? "" : " ref=\"" + ref + "\"") + ">" +
           js(source) + "</event>";
}

std::string text_field(const std::string& name, const std::string& more = "") {
    return "<field name=\"" + name + "\" w=\"100\" h=\"20\"><ui><textEdit/></ui>" + more + "</field>";
}

// A drop-down list c of One, Two (saved as 1, 2).
std::string choice_list(const std::string& more = "") {
    return "<field name=\"c\" w=\"100\" h=\"20\"><ui><choiceList open=\"onEntry\"/></ui><items><text>One</text>"
           "<text>Two</text></items><items save=\"1\"><text>1</text><text>2</text></items>" +
           more + "</field>";
}

struct Fixture {
    const char* name;
    std::string pdf;
    // Field name and text, applied one fill at a time after the opening.
    std::vector<std::pair<std::string, std::string>> fills;
    std::vector<std::string> console;
    std::vector<std::string> alerts;
};

// A script that calls `call` and prints the error's name, or "no error".
std::string named_error(const std::string& call) {
    return "try { " + call + "; console.println('no error'); } catch (e) { console.println(e.name); }\n";
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;

    // Field k has two widgets; getField("k.N") is its Nth widget, whose
    // value is the field's.
    {
        Acro a;
        a.fields = {"/FT /Tx /T (k) /V (kv) /Kids [20 0 R 21 0 R]", "/FT /Tx /T (m) /V (mv) " + widget(500)};
        a.extra = {{20, "<< " + widget(700) + " /Parent 10 0 R >>"}, {21, "<< " + widget(600) + " /Parent 10 0 R >>"}};
        a.script =
            "console.println(this.getField('k.0').value);\n"
            "console.println(this.getField('k.1').value);\n"
            "console.println(this.getField('k.2') === null);\n"
            "this.getField('k.1').value = 'through the widget';\n"
            "console.println(this.getField('k').value);\n"
            "console.println(this.getField('k.0').value);\n"
            "console.println(this.getField('m').value);\n";
        out.push_back({"widgets by index",
                       a.build(),
                       {},
                       {"kv", "kv", "true", "through the widget", "through the widget", "mv"},
                       {}});
    }

    // util's date, character and colour helpers.
    {
        Acro a;
        a.script =
            "var d = new Date(2021, 3, 5, 14, 7, 9);\n"
            "console.println(util.printd('yyyy-mm-dd', d));\n"
            "console.println(util.printd('mmm d, yyyy HH:MM', d));\n"
            "console.println(util.printd('date{DD MMM YYYY}', d, true));\n"
            "console.println(util.printd('date(en){MMMM D, YYYY}', d, true));\n"
            "console.println(util.printd('time{HH:MM:SS}', d, true));\n"
            "console.println(util.byteToChar(65) + util.byteToChar(98));\n"
            "console.println(color.equal(color.red, ['RGB', 1, 0, 0]));\n"
            "console.println(color.equal(color.red, color.blue));\n"
            "console.println(color.equal(['G', 1], color.white));\n"
            "console.println(color.convert(color.red, 'CMYK').join(' '));\n"
            "console.println(color.convert(['G', 0.5], 'RGB').join(' '));\n"
            "console.println(color.convert(['CMYK', 0, 0, 0, 1], 'G').join(' '));\n";
        out.push_back({"util and color",
                       a.build(),
                       {},
                       {"2021-04-05", "Apr 5, 2021 14:07", "05 Apr 2021", "April 5, 2021", "14:07:09", "Ab", "true",
                        "false", "true", "CMYK 0 1 1 0", "RGB 0.5 0.5 0.5", "G 0"},
                       {}});
    }

    // Natives called with fewer arguments than they need throw a TypeError;
    // with enough they don't.
    {
        Acro a;
        a.fields = {"/FT /Tx /T (t) /V (x) " + widget(700)};
        a.script = named_error("this.getField()") + named_error("this.getNthFieldName()") +
                   named_error("util.printf()") + named_error("util.byteToChar()") +
                   named_error("util.printd('yyyy')") + named_error("color.convert(color.red)") +
                   named_error("color.equal(color.red)") + named_error("app.alert()") +
                   named_error("this.getField('t').setFocus") + named_error("util.printf('%d', 1)") +
                   named_error("color.equal(color.red, color.red)");
        out.push_back({"too few arguments",
                       a.build(),
                       {},
                       {"TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "TypeError",
                        "TypeError", "no error", "no error", "no error"},
                       {}});
    }

    // The document's layers with their default states.
    {
        Acro a;
        a.catalog = "/OCProperties << /OCGs [30 0 R 31 0 R 32 0 R] /D << /OFF [31 0 R] >> >>";
        a.extra = {{30, "<< /Type /OCG /Name (Slide 1) >>"},
                   {31, "<< /Type /OCG /Name (Slide 2) >>"},
                   {32, "<< /Type /OCG /Name (Notes) >>"}};
        a.script =
            "var l = this.getOCGs();\n"
            "console.println(l.length);\n"
            "for (var i = 0; i < l.length; i++) console.println(l[i].name + ' ' + l[i].state);\n"
            "l[1].state = true;\n"
            "console.println(l[1].state + ' ' + l[1].initState);\n";
        out.push_back({"layers",
                       a.build(),
                       {},
                       {"3", "Slide 1 true", "Slide 2 false", "Notes true", "true false"},
                       {}});
    }

    // Alerts by text and by object, in their order among the console lines.
    {
        Acro a;
        a.script =
            "app.alert('one');\n"
            "console.println('between');\n"
            "app.alert({cMsg: 'two', cTitle: 'A title'});\n";
        out.push_back({"alerts", a.build(), {}, {"between"}, {"one", "two"}});
    }

    // A hidden total calculated from two inputs: each calculated value
    // passes its validate script (which shows the total and warns over
    // 10), then its format script.
    {
        Acro a;
        const std::string validate =
            "console.println('validate ' + event.value); event.target.display = display.visible; "
            "if (event.value > 10) app.alert('Total over 10');";
        const std::string format = "console.println('format ' + event.value);";
        a.fields = {"/FT /Tx /T (A) " + widget(700), "/FT /Tx /T (B) " + widget(650),
                    "/FT /Tx /T (Total) /F 6 " + widget(600) +
                        " /AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"A\", \"B\"]\\);) >> "
                        "/V << /S /JavaScript /JS " + lit(validate) + " >> /F << /S /JavaScript /JS " + lit(format) +
                        " >> >>"};
        // A second total refuses a sum over 10: it keeps its old value,
        // and no format script runs for the refused one.
        const std::string refuse = "console.println('capped ' + event.value); if (event.value > 10) event.rc = false;";
        a.fields.push_back("/FT /Tx /T (Capped) " + widget(550) +
                           " /AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"A\", \"B\"]\\);) >> "
                           "/V << /S /JavaScript /JS " + lit(refuse) + " >> /F << /S /JavaScript /JS " +
                           lit("console.println('capped format ' + event.value);") + " >> >>");
        a.form = "/CO [12 0 R 13 0 R]";
        out.push_back({"validate after calculate",
                       a.build(),
                       {{"A", "5"}, {"B", "7"}},
                       {"validate 5", "format 5", "capped 5", "capped format 5", "validate 12", "format 12",
                        "capped 12"},
                       {"Total over 10"}});
    }

    // XFA: the opening's events in their order, then the calculation and
    // the validation of its result.
    {
        const std::string content =
            text_field("a", event("initialize", "console.println('initialize ' + this.name);")) +
            text_field("b", event("docReady", "console.println('docReady');")) +
            text_field("c", event("ready", "console.println('form ready');", "$form")) +
            text_field("d", event("ready", "console.println('layout ready');", "$layout")) +
            text_field("x") + text_field("y") +
            text_field("sum", "<calculate>" + js("console.println('calculate'); Number(x.rawValue) + Number(y.rawValue)") +
                                  "</calculate><validate>" +
                                  js("console.println('validate ' + this.rawValue); true") + "</validate>");
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content, "<x>1</x><y>2</y>"), "0 0 200 200");
        out.push_back({"xfa opening events",
                       pdf,
                       {},
                       {"initialize a", "docReady", "form ready", "layout ready", "calculate", "validate 3"},
                       {}});
    }

    // XFA: an instance manager's counts, moves and limits.
    {
        const std::string content =
            "<subform name=\"row\" layout=\"tb\" w=\"400\"><occur min=\"1\" max=\"3\"/>" + text_field("a") +
            "</subform>" +
            text_field("n", event("initialize",
                                  "var m = form1._row;\n"
                                  "console.println(m.count + ' ' + m.min + ' ' + m.max);\n"
                                  "m.moveInstance(0, 1);\n"
                                  "var l = form1.resolveNodes('row[*]');\n"
                                  "console.println(l.item(0).a.rawValue + ' ' + l.item(1).a.rawValue);\n"
                                  "m.addInstance(true);\n"
                                  "console.println(m.count);\n"
                                  "try { m.addInstance(true); console.println('added'); }"
                                  " catch (e) { console.println(e.name); }\n"
                                  "m.removeInstance(2); m.removeInstance(1);\n"
                                  "console.println(m.count);\n"
                                  "try { m.removeInstance(0); console.println('removed'); }"
                                  " catch (e) { console.println(e.name); }\n"));
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(
            xfa(content, "<row><a>r0</a></row><row><a>r1</a></row>"), "0 0 200 200");
        out.push_back({"xfa instance manager",
                       pdf,
                       {},
                       {"2 1 3", "r1 r0", "3", "RangeError", "1", "RangeError"},
                       {}});
    }

    // XFA: messages through the host and the app, and a field's exit and
    // validate scripts on a fill.
    {
        const std::string content =
            text_field("a", event("initialize", "xfa.host.messageBox('from the host'); app.alert('from the app');")) +
            text_field("t", event("exit", "console.println('exit ' + this.rawValue);") + "<validate>" +
                                js("console.println('validate ' + this.rawValue); this.rawValue != 'bad'") +
                                "</validate>");
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content), "0 0 200 200");
        out.push_back({"xfa messages and a fill",
                       pdf,
                       {{"t", "good"}},
                       {"exit good", "validate good"},
                       {"from the host", "from the app"}});
    }
    // XFA: an instance added by a script runs its initialize scripts.
    {
        const std::string content =
            "<subform name=\"row\" layout=\"tb\" w=\"400\"><occur min=\"1\" max=\"5\"/>" +
            text_field("a", event("initialize", "console.println('init ' + this.parent.index);")) + "</subform>" +
            text_field("n", event("ready", "form1._row.addInstance(true);", "$form"));
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(
            xfa(content, "<row><a>r0</a></row><row><a>r1</a></row>"), "0 0 200 200");
        out.push_back({"xfa added instance", pdf, {}, {"init 0", "init 1", "init 2"}, {}});
    }

    // XFA: util as the document's scripts have it, and its argument checks.
    {
        const std::string content = text_field(
            "a", event("initialize",
                       "var d = new Date(2021, 3, 5, 14, 7, 9);\n"
                       "console.println(util.printd('date{DD MMM YYYY}', d, true));\n"
                       "console.println(util.printd('yyyy-mm-dd', d));\n"
                       "console.println(util.printf('%.2f|%5s', 3.14159, 'ab'));\n"
                       "console.println(util.printx('(999) 999-9999', '5551234567'));\n"
                       "console.println(util.byteToChar(90));\n" +
                           named_error("util.printf()") + named_error("util.printd('yyyy')") +
                           named_error("util.byteToChar()") + named_error("util.printd('yyyy', d)")));
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content), "0 0 200 200");
        out.push_back({"xfa util",
                       pdf,
                       {},
                       {"05 Apr 2021", "2021-04-05", "3.14|   ab", "(555) 123-4567", "Z", "TypeError", "TypeError",
                        "TypeError", "no error"},
                       {}});
    }

    // XFA: a choice list's items read, added, cleared and set by its
    // initialize script; a later script sees them, a text field has none.
    {
        const std::string content = choice_list(event(
            "initialize",
            "var c = this;\n"
            "console.println(c.getDisplayItem(0) + ' ' + c.getSaveItem(1) + ' ' + c.boundItem('Two') + ' ' +"
            " c.boundItem('Nine') + ' ' + c.rawValue);\n"
            "c.addItem('Three', '3'); c.addItem('Four');\n"
            "console.println(c.getDisplayItem(2) + ' ' + c.getSaveItem(2) + ' ' + c.getSaveItem(3) + ' ' +"
            " (c.getDisplayItem(4) === null) + ' ' + (c.getSaveItem(-1) === null));\n"
            "c.rawValue = '3';\n"
            "c.clearItems();\n"
            "console.println((c.getDisplayItem(0) === null) + ' ' + c.isNull);\n"
            "c.rawValue = 'g';\n"
            "console.println(c.setItems('Red,r,Green,g', 2));\n"
            "console.println(c.getDisplayItem(1) + ' ' + c.getSaveItem(1) + ' ' + c.boundItem('Red') + ' ' +"
            " c.rawValue);\n" +
                named_error("c.addItem()") + named_error("c.getSaveItem()"))) +
                                    text_field("t", event("docReady",
                                                          "var c = form1.c;\n"
                                                          "console.println(c.getDisplayItem(0) + ' ' + c.getSaveItem(1) +"
                                                          " ' ' + c.rawValue);\n"
                                                          "console.println(this.setItems('a,b') + ' ' +"
                                                          " (this.getDisplayItem(0) === null));\n"
                                                          "this.addItem('x'); console.println(this.boundItem('x'));"));
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content, "<c>2</c>"), "0 0 200 200");
        out.push_back({"xfa choice list items",
                       pdf,
                       {},
                       {"One 2 2 Nine 2", "Three 3 Four true true", "true true", "true", "Green g r g", "TypeError",
                        "TypeError", "Red g g", "false true", "x"},
                       {}});
    }

    // XFA: a drop-down list emptied by its script chooses nothing (its
    // field had no option "" to take).
    {
        const std::string content = choice_list(event("initialize", "this.rawValue = null; console.println(this.isNull);"));
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content, "<c>2</c>"), "0 0 200 200");
        out.push_back({"xfa choice list emptied", pdf, {}, {"true"}, {}});
    }

    // XFA: the same item methods from FormCalc, whose messages are alerts.
    {
        const std::string content = choice_list(
            "<event activity=\"initialize\"><script>$.addItem(\"Three\", \"3\")\n"
            "xfa.host.messageBox(Concat($.getDisplayItem(2), \" \", $.getSaveItem(2), \" \", $.boundItem(\"Two\"),"
            " \" \", $.setItems(\"Red,r\", 2)))\n"
            "xfa.host.messageBox(Concat($.getDisplayItem(0), \" \", $.boundItem(\"Red\"), \" \", HasValue($)))"
            "</script></event>");
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content, "<c>2</c>"), "0 0 200 200");
        out.push_back({"xfa choice list items from FormCalc", pdf, {}, {}, {"Three 3 2 1", "Red r 0"}});
    }

    // XFA: pages made by breaks, as the layout's scripts count them. Nine
    // full-height sections s1 ... s9 with a field each: a break before each
    // starts pages 1 to 9; a break after each leaves a tenth page after the
    // last. Section i and its field are on page i (absPage i - 1).
    for (const auto& [brk, pages] : {std::tuple{"breakBefore", 9}, std::tuple{"breakAfter", 10}}) {
        std::string content;
        for (int i = 1; i <= 9; ++i)
            content += fmt::format(
                "<subform name=\"s{}\" w=\"400\" h=\"700\"><{} targetType=\"pageArea\"/>{}</subform>", i, brk,
                i < 9 ? text_field(fmt::format("f{}", i))
                      : text_field("last", event("ready",
                                                 "console.println(xfa.layout.pageCount() + ' ' + "
                                                 "xfa.layout.page(this) + ' ' + xfa.host.numPages);\n"
                                                 "console.println(xfa.layout.page(s3.f3) + ' ' + xfa.layout.page(s5) + "
                                                 "' ' + xfa.layout.absPage(s2));",
                                                 "$layout")));
        const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content), "0 0 200 200");
        out.push_back({brk == std::string("breakBefore") ? "xfa pages broken before" : "xfa pages broken after",
                       pdf,
                       {},
                       {fmt::format("{} 9 {}", pages, pages), "3 5 1"},
                       {}});
    }
    return out;
}

// The session's name of the field whose name is `name` or ends with it as
// its last step (an XFA field is named by its SOM path).
std::string field_named(const session::Session& s, session::DocId id, const std::string& name) {
    for (const auto& f : *s.get(id)->fields)
        if (f.name == name || f.name.ends_with("." + name + "[0]") || f.name.ends_with("." + name))
            return f.name;
    return name;
}

TEST(ScriptLines, EachDocumentPrintsWhatItsScriptsMean) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        session::Session s;
        s.set_javascript(true);
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(f.pdf.begin(), f.pdf.end());
        auto id = s.open("form.pdf", std::nullopt, bytes, std::nullopt);
        ASSERT_TRUE(id) << id.error().message();
        js::JsOutput all = s.take_js_output(*id);
        for (const auto& [field, text] : f.fills) {
            auto done = s.apply(*id, edit::Edit(edit::FillField{field_named(s, *id, field),
                                                                dovel_forms::FieldValue::Text{text}}));
            ASSERT_TRUE(done) << field << ": " << done.error().message();
            all.append(s.take_js_output(*id));
        }
        std::vector<std::string> alerts;
        for (const auto& a : all.alerts) alerts.push_back(a.text);
        EXPECT_EQ(all.console, f.console) << fmt::format("{}", fmt::join(all.console, " | "));
        EXPECT_EQ(alerts, f.alerts) << fmt::format("{}", fmt::join(alerts, " | "));
        EXPECT_TRUE(all.errors.empty()) << fmt::format("{}", fmt::join(all.errors, " | "));
    }
}

// The items a choice list's scripts set reach the saved document: the
// field's options and value, the data, and what its appearance shows
// (pdftotext's reading of the page), as opened and after the user chose
// the item a script added; the file passes qpdf --check.
TEST(ScriptLines, ChoiceListItemsScriptsSetAreSaved) {
    const std::string content =
        choice_list(event("initialize", "this.setItems('Red,r,Green,g', 2); this.rawValue = 'g';")) +
        text_field("other", event("initialize", "form1.c.addItem('Blue', 'b');"));
    const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa(content, "<c>2</c>"), "0 0 200 200");
    const struct {
        const char* fill;  // the saved text the user chooses, or none
        const char* value;
        const char* shown;
        const char* gone;  // a text the page no longer shows
    } cases[] = {{nullptr, "g", "Green", "Two"}, {"b", "b", "Blue", "Green"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        session::Session s;
        s.set_javascript(true);
        auto id = s.open("form.pdf", std::nullopt,
                         std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), std::nullopt);
        ASSERT_TRUE(id) << id.error().message();
        if (c.fill) {
            auto done = s.apply(*id, edit::Edit(edit::FillField{field_named(s, *id, "c"),
                                                                dovel_forms::FieldValue::Text{c.fill}}));
            ASSERT_TRUE(done) << done.error().message();
        }
        const js::JsOutput out = s.take_js_output(*id);
        EXPECT_TRUE(out.errors.empty()) << fmt::format("{}", fmt::join(out.errors, " | "));
        auto saved = s.save_bytes(*id);
        ASSERT_TRUE(saved) << saved.error().message();
        const std::vector<std::uint8_t> bytes((*saved)->begin(), (*saved)->end());
        auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes));
        ASSERT_TRUE(doc);
        bool found = false;
        for (const auto& f : dovel_forms::read::fields(*doc)) {
            if (!f.name.ends_with("c[0]") && f.name != "c") continue;
            found = true;
            const std::vector<std::pair<std::string, std::string>> options{
                {"r", "Red"}, {"g", "Green"}, {"b", "Blue"}};
            EXPECT_EQ(f.options, options);
            EXPECT_EQ(f.values, std::vector<std::string>{c.value});
        }
        EXPECT_TRUE(found);
        const auto data = dovel_xfa::script::data_of(*doc);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->value_at({{"form1", 0}, {"c", 0}}), std::optional<std::string>(c.value));
        if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("qpdf"))
            GTEST_SKIP() << "pdftotext or qpdf is not installed";
        dovel_testing::TempDir dir;
        ASSERT_TRUE(dovel_testing::write_file(dir / "saved.pdf", bytes.data(), bytes.size()));
        const auto text = dovel_testing::run_tool({"pdftotext", (dir / "saved.pdf").string(), "-"});
        EXPECT_NE(text.out.find(c.shown), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find(c.gone), std::string::npos) << text.out;
        const auto check = dovel_testing::run_tool({"qpdf", "--check", (dir / "saved.pdf").string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
}

}  // namespace script_lines_test

}  // namespace
