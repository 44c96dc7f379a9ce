// The live form scripts read (SOM paths, instances, page areas, values,
// presence and access, events and their caps), the stored overrides (read,
// written, applied to the template, to page-area content and through the
// pipeline), reset defaults, growing fields, embedded fields and the
// refresh of one value.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/parse.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf_testing.h"
#include "xfa/script.h"

namespace {

namespace script_live_test {

namespace script = dovel_xfa::script;
namespace pt = dovel_xfa::pdf_testing;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using script::FormNode;
using script::NodeKind;

// Shared by parsed() and xfa_pdf(), so a bare fragment and a whole PDF put their template elements
// in the same namespace.
constexpr const char* kNs = "http://www.xfa.org/schema/xfa-template/3.3/";

// The page set goes in front of the body inside the one named subform, so body paths in the tests
// start with form1[0], while page-area paths start at the page area itself. Both arguments are
// pasted in as raw XML.
dovel_xfa::model::Template parsed(const std::string& body, const std::string& page_set = "") {
    auto r = dovel_xfa::parse::parse(fmt::format("<template xmlns=\"{}\"><subform name=\"form1\">{}{}</subform></template>",
                                                 kNs, page_set, body));
    // A parse error is recorded as a test failure but does not end the test. The caller then gets
    // an empty template, and its later expectations run on that.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(r->first) : dovel_xfa::model::Template{};
}

// The argument becomes the content of xfa:data, so it has to start with the data root, form1, for
// template subforms to bind to it. Tests dereference the result without a check, which makes
// well-formed XML a precondition here.
std::optional<dovel_xfa::data::DataNode> data_of(const std::string& xml) {
    return dovel_xfa::data::path::parse_datasets(
        "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data>" + xml +
        "</xfa:data></xfa:datasets>");
}

// Builds the live tree and its event list in one walk. A null data pointer stands for a form
// without data, so values come from the template defaults. With the default empty uses no page
// area has a recorded count.
script::LiveForm live(const dovel_xfa::model::Template& t, const dovel_xfa::data::DataNode* data = nullptr,
                      const script::Overrides& o = {}, const script::PageAreaUses& uses = {}) {
    return script::form_tree_paged(t.root, data, o, uses);
}

// Lists the paths of the direct children in tree order and does not descend, which lets a test
// compare one level in a single expectation.
std::vector<std::string> soms(const FormNode& n) {
    std::vector<std::string> out;
    for (const auto& c : n.children) out.push_back(c.som);
    return out;
}

TEST(XfaLiveForm, PathsAndInstances) {
    // The children end up in this order: 0 the unnamed subform, 1 and 2 the unnamed fields, 3 the
    // draw, 4 row, 5 one. The fixed indexes below rely on it, so a new element belongs at the end.
    const auto t = parsed("<subform><field name=\"A\"/></subform><field/><field/><draw/>"
                          "<subform name=\"row\"><occur min=\"0\" max=\"3\" initial=\"0\"/><field name=\"v\"/></subform>"
                          "<subform name=\"one\"><occur max=\"1\"/></subform>");
    const auto form = live(t);
    EXPECT_TRUE(form.events.empty());
    EXPECT_FALSE(form.truncated);
    EXPECT_EQ(form.root.som, "form1[0]");
    EXPECT_EQ(form.root.kind, NodeKind::Subform);
    // An ASSERT rather than an EXPECT, because the lines below index up to child 5 and would read
    // past the list if the walk produced fewer.
    ASSERT_GE(form.root.children.size(), 6u);
    EXPECT_EQ(form.root.children[0].som, "form1[0]") << "an unnamed subform keeps its parent's path";
    EXPECT_EQ(form.root.children[0].name, "#subform");
    EXPECT_EQ(form.root.children[0].children[0].som, "form1[0].A[0]");
    // Unnamed siblings all take the SOM index 0, as the laid-out widgets do.
    EXPECT_EQ(form.root.children[1].som, "form1[0].field[0]");
    EXPECT_EQ(form.root.children[2].som, "form1[0].field[0]");
    EXPECT_EQ(form.root.children[3].name, "draw");
    EXPECT_EQ(form.root.children[4].som, "form1[0].row[0]") << "no data and an initial 0: one instance";
    EXPECT_EQ(form.root.children[4].occur_max, std::optional<std::uint64_t>(3));
    EXPECT_TRUE(form.root.children[4].repeatable);
    EXPECT_FALSE(form.root.children[5].repeatable);

    // Bound to 5 rows, at most 3; a subform of maximum 1 never counts rows.
    const auto data = data_of("<form1><row><v>a</v></row><row><v>b</v></row><row/><row/><row/><one/><one/></form1>");
    // The same template with data: <row> occurs five times and is cut to its maximum of 3, giving
    // indexes 0, 1 and 2. <one> occurs twice but its maximum is 1, so a single node remains.
    const auto bound = live(t, &*data);
    std::vector<std::uint64_t> rows;
    std::size_t ones = 0;
    for (const auto& c : bound.root.children) {
        if (c.name == "row") rows.push_back(c.index);
        if (c.name == "one") ++ones;
    }
    EXPECT_EQ(rows, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(ones, 1u);
    // With data the positions shift: four unnamed nodes come first, so child 4 is row[0] and child
    // 5 is row[1], whose v holds "b". Without data child 5 was the subform "one".
    EXPECT_EQ(bound.root.children[5].children[0].value, "b");
}

TEST(XfaLiveForm, PageAreas) {
    const auto t = parsed("<field name=\"f\"/>",
                          "<pageSet><pageArea name=\"P1\"><draw name=\"d\"><value><text>x</text></value></draw>"
                          "</pageArea><pageArea name=\"P2\"/><pageArea><field name=\"g\"/></pageArea></pageSet>");
    // P1 is used three times and gives three nodes. P2 is used twice but has no content, and no
    // node appears for it. The unnamed area has no entry in the uses and still gives one node,
    // numbered 2, which is its place in the set counted from 0.
    const auto form = live(t, nullptr, {}, {{"P1", 3}, {"P2", 2}});
    EXPECT_EQ(soms(form.root),
              (std::vector<std::string>{"form1[0].f[0]", "P1[0]", "P1[1]", "P1[2]", "#pageArea[2]"}));
    // The draw's path begins at its page-area instance and not at form1[0]. Overrides for page
    // content are keyed the same way, as in P[1].pf[0] further down.
    EXPECT_EQ(form.root.children[2].children[0].som, "P1[1].d[0]");
    EXPECT_EQ(form.root.children[2].index, 1u);
    EXPECT_EQ(form.root.children[2].kind, NodeKind::Area);
    EXPECT_EQ(form.root.children[4].children[0].som, "#pageArea[2].g[0]");

    // Uses from the laid-out document: 600 pages named P1, the first 500
    // counted; a field path under P2[4] asks for 5 instances.
    dovel_testing::PdfBuilder b;
    // Page objects take the numbers 10 to 609, which keeps them clear of the catalog (1), the page
    // tree (2) and the field (5). The kids list is built in the same loop so that references and
    // objects agree.
    std::string kids;
    for (int i = 0; i < 600; ++i) {
        b.object(static_cast<std::uint32_t>(10 + i), "<< /Type /Page /DVXfaArea (P1) >>");
        kids += fmt::format("{} 0 R ", 10 + i);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 600 >>");
    b.object(5, "<< /T (x) /DVSom (P2[4].g[0]) >>");
    const std::string pdf = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    // P1 stops at 500 although 600 pages carry its name. P2 is on no page; its count comes from
    // the field path alone, where index 4 means instances 0 to 4, so 5. The template's P2 declares
    // no g, and the count does not depend on it.
    EXPECT_EQ(script::page_area_uses(*doc, t.root), (script::PageAreaUses{{"P1", 500}, {"P2", 5}}));
}

TEST(XfaLiveForm, ValuesPresenceAndAccess) {
    // Child order used below: 0 the unnamed subform, 1 the unnamed field, 2 the group g, 3 d, 4
    // when, 5 lock.
    const auto t = parsed(
        "<subform><field name=\"u\"/></subform><field/><exclGroup name=\"g\"><field><items><integer>1</integer>"
        "</items></field><field><items><integer>2</integer></items></field></exclGroup>"
        "<field name=\"d\"><bind match=\"dataRef\"/><format><picture>date{DD.MM.YYYY}</picture></format>"
        "<value><text>  hello </text></value></field><field name=\"when\"><ui><dateTimeEdit/></ui></field>"
        "<field name=\"lock\" access=\"readOnly\"/>");
    const auto data = data_of("<form1><g>2</g></form1>");
    script::Overrides o;
    // Two nodes carry the path form1[0]: the root, and the unnamed subform that keeps its parent's
    // path. The word has to reach the root alone, since hiding both would apply one stored word
    // twice.
    o.presence["form1[0]"] = "hidden";
    // An unnamed field, unlike an unnamed subform, has a path step of its own (field[0]), so its
    // override is read.
    o.presence["form1[0].field[0]"] = "invisible";
    // The template already says readOnly for this field, so finding "protected" afterwards shows
    // that a stored word takes the place of the template's.
    o.access["form1[0].lock[0]"] = "protected";
    const auto form = live(t, &*data, o);
    EXPECT_EQ(form.root.presence, "hidden");
    const FormNode& unnamed = form.root.children[0];
    EXPECT_EQ(unnamed.presence, "visible") << "an unnamed subform's override is not read";
    EXPECT_EQ(form.root.children[1].presence, "invisible");
    const FormNode& group = form.root.children[2];
    // A group's value is the item value of the chosen member. The data holds 2, so the member
    // whose item is 2 reads "2" and the other reads as empty, not as its own unselected item
    // value.
    EXPECT_EQ(group.value, "2");
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(group.children[0].value, "");
    EXPECT_EQ(group.children[1].value, "2");
    EXPECT_EQ(group.children[1].som, "form1[0].g[0].field[0]");
    // The data has no element for d, so the value falls back to the template's "  hello ", with
    // the blanks around it removed.
    EXPECT_EQ(form.root.children[3].value, "hello") << "the template default, trimmed";
    EXPECT_EQ(form.root.children[3].picture, std::optional<std::string>("date{DD.MM.YYYY}"));
    EXPECT_EQ(form.root.children[5].access, "protected");
    EXPECT_EQ(form.root.children[4].access, "open");
}

// A bind picture describes how the date is written in the data. Text that fits it reaches scripts
// in ISO order, so 31.12.2024 becomes 2024-12-31. Text that does not fit, here "soon", is passed
// on unchanged instead of being dropped.
TEST(XfaLiveForm, DatesAsScriptsReadThem) {
    const auto t = parsed("<field name=\"d\"><bind><picture>date{DD.MM.YYYY}</picture></bind></field>"
                          "<field name=\"e\"><bind><picture>date{DD.MM.YYYY}</picture></bind></field>");
    const auto data = data_of("<form1><d>31.12.2024</d><e>soon</e></form1>");
    const auto form = live(t, &*data);
    EXPECT_EQ(form.root.children[0].value, "2024-12-31");
    EXPECT_EQ(form.root.children[1].value, "soon");
}

// The sources an opening runs, for its script worker to compile ahead:
// JavaScript of the opening's activities only, each text once, in the
// order the opening runs them, the page areas' content too; too large and
// FormCalc scripts left out.
TEST(XfaLiveForm, OpeningSourcesAreTheDistinctJavaScriptOfTheOpeningsScripts) {
    // Wraps code in an event whose content type marks it as JavaScript. The code goes into the XML
    // unescaped, so the texts used here must not contain markup characters such as < or &.
    const auto js = [](const std::string& activity, const std::string& code) {
        return fmt::format("<event activity=\"{}\"><script contentType=\"application/x-javascript\">{}</script>"
                           "</event>",
                           activity, code);
    };
    // One byte over the size limit, the smallest source that has to be left out.
    const std::string big(script::kMaxOpeningSourceBytes + 1, '1');
    const auto t = parsed(
        "<field name=\"a\">" + js("calculate", "calc") + js("initialize", "one") + js("click", "clicked") +
            js("enter", "entered") + "<event activity=\"initialize\"><script>formcalc</script></event>"
            "<calculate><script contentType=\"application/x-javascript\">two</script></calculate>"
            "<validate><script contentType=\"application/x-javascript\">valid</script></validate></field>"
            "<subform name=\"s\">" + js("layoutReady", "three") + js("docReady", "one") + js("ready", "four") +
            "<exclGroup name=\"g\">" + js("initialize", "five") + "<field name=\"r\">" + js("calculate", "six") +
            "</field></exclGroup><field name=\"b\">" + js("layoutReady", "seven") + js("initialize", big) +
            "</field></subform>",
        "<pageSet><pageArea name=\"p\"><contentArea w=\"100\" h=\"100\"/><field name=\"c\">" +
            js("docReady", "eight") + "</field></pageArea></pageSet>");
    const auto sources = script::opening_sources(live(t).events);
    // Read the order by activity: initialize gives one and five, docReady gives eight (its own
    // "one" is a repeat), ready gives four, layoutReady gives three and seven, and calculate gives
    // calc, two and six. Within an activity the order is that of the document. The calculate event
    // and the calculate element count as the same activity. The click, enter and validate scripts,
    // the FormCalc one and the oversized one are absent.
    EXPECT_EQ(sources, (std::vector<std::string>{"one", "five", "eight", "four", "three", "seven", "calc", "two", "six"}))
        << fmt::format("{}", fmt::join(sources, " "));
    // At most 64 sources.
    std::string many;
    // All 70 fields share the name f, but each script text differs, so removing repeats takes
    // nothing away and the cap alone decides the result.
    for (int i = 0; i < 70; ++i) many += "<field name=\"f\">" + js("initialize", std::to_string(i)) + "</field>";
    const auto capped = script::opening_sources(live(parsed(many)).events);
    ASSERT_EQ(capped.size(), script::kMaxOpeningSources);
    // The sources kept are the first ones, 0 to 63. Scripts 64 to 69 are the ones left out.
    EXPECT_EQ(capped.back(), "63");
    EXPECT_TRUE(script::opening_sources(live(parsed("<field name=\"x\"/>")).events).empty());
}

TEST(XfaLiveForm, EventsAndTheirCaps) {
    // Field f has three scripts, from an event, a calculate and a validate element, and they are
    // listed in that order. The script of "blank" holds nothing but spaces and yields no event,
    // which is why three are expected and not four.
    const auto t = parsed("<field name=\"f\"><event activity=\"enter\"><script>a()</script></event>"
                          "<calculate><script>1+1</script></calculate><validate><message><text name=\"scriptTest\">"
                          "bad</text></message><script contentType=\"application/x-javascript\">true</script>"
                          "</validate></field><field name=\"blank\"><event activity=\"exit\"><script>  </script>"
                          "</event></field>");
    const auto form = live(t);
    ASSERT_EQ(form.events.size(), 3u);
    EXPECT_EQ(form.events[0].activity, "enter");
    EXPECT_EQ(form.events[0].som, "form1[0].f[0]");
    EXPECT_EQ(form.events[1].activity, "calculate");
    EXPECT_EQ(form.events[2].activity, "validate");
    // The text sits in the validate element's message and travels with the event, so whoever runs
    // the check has the words to show on failure.
    EXPECT_EQ(form.events[2].message, std::optional<std::string>("bad"));
    EXPECT_EQ(form.events[2].language, dovel_xfa::model::ScriptLanguage::JavaScript);
    EXPECT_TRUE(script::has_scripts(t.root));
    EXPECT_TRUE(script::has_focus_scripts(t.root));
    EXPECT_FALSE(script::has_scripts(parsed("<field name=\"x\"/>").root));

    // 19,999 events held: the next field adds both of its scripts; the one
    // after adds none and marks the form truncated.
    std::string body;
    // One short of 20,000. The limit is looked at before a field's scripts are added, not between
    // them, so the field "two" may still add both of its scripts and the list ends at 19,999 + 2 =
    // 20,001.
    for (int i = 0; i < 19999; ++i) body += "<field><event activity=\"click\"><script>x</script></event></field>";
    body += "<field name=\"two\"><event activity=\"click\"><script>a</script></event><event activity=\"enter\">"
            "<script>b</script></event></field><field name=\"after\"/>";
    // The field "after" has no scripts of its own. It is there because the truncation mark is set
    // when the walk reaches another object with the list already full.
    const auto many = live(parsed(body));
    EXPECT_EQ(many.events.size(), 20001u);
    EXPECT_TRUE(many.truncated);
}

TEST(XfaOverrides, StoredReadAndApplied) {
    dovel_testing::PdfBuilder b;
    // The AcroForm is an object of its own, number 5, so that pt::dict_at can look at the stored
    // dictionary directly. HostileDictionaries covers the form dictionary held inside the catalog.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(5, "<< /Fields [] >>");
    const std::string pdf = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    script::Overrides only_access;
    only_access.access["form1[0].a[0]"] = "readOnly";
    // With no presence words set, no Presence key may be written at all, not even an empty
    // dictionary. The checks below look for exactly that.
    ASSERT_TRUE(script::set_overrides(*doc, only_access));
    const Dict form = pt::dict_at(*doc, {5, 0});
    ASSERT_TRUE(form.get("DVXfaOverrides"));
    EXPECT_FALSE(form.get("DVXfaOverrides")->as_dict()->contains("Presence"));
    EXPECT_EQ(script::overrides(*doc), only_access);
    // Saved and read back.
    const auto saved = pt::saved(*doc);
    // The saved bytes are copied into the shared buffer, because the same vector is written to a
    // file for qpdf further down.
    auto back = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved));
    ASSERT_TRUE(back);
    EXPECT_EQ(script::overrides(*back), only_access);
    // qpdf reads the dictionary as written: the path as a name, the word as a
    // string, only the map that holds entries.
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir dir;
        const auto file = dir / "overrides.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, saved.data(), saved.size()));
        const auto shown = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", file.string()});
        // Parsing runs with exceptions turned off, so output that is not JSON gives a discarded
        // value and a failed assertion rather than a throw out of the test.
        const auto j = nlohmann::json::parse(shown.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded());
        nlohmann::json found;
        // In this JSON format the second element of "qpdf" maps each object to its content.
        // Streams have no "value" member, so that is tested before it is used. If no object holds
        // the overrides, found stays null and the comparison below fails.
        for (const auto& [key, object] : j["qpdf"][1].items())
            if (object.contains("value") && object["value"].is_object() && object["value"].contains("/DVXfaOverrides"))
                found = object["value"]["/DVXfaOverrides"];
        // In qpdf's notation a leading slash marks a name and the prefix u: marks a text string,
        // so this pins the key as a PDF name and the word as a PDF string.
        EXPECT_EQ(found, nlohmann::json::parse(R"({"/Access": {"/form1[0].a[0]": "u:readOnly"}})")) << found.dump();
    }
    // Storing empty overrides takes the key out of the form dictionary instead of leaving an empty
    // one behind.
    ASSERT_TRUE(script::set_overrides(*doc, {}));
    EXPECT_FALSE(pt::dict_at(*doc, {5, 0}).contains("DVXfaOverrides"));

    const auto t = parsed("<subform name=\"s\"><field name=\"a\"/></subform><subform><field name=\"b\"/></subform>"
                          "<field/><subform name=\"r\"><occur max=\"-1\"/><field name=\"c\"/></subform>"
                          "<exclGroup name=\"g\"><field name=\"m\"/></exclGroup>");
    script::Overrides o;
    // The presence word has blanks around it and the access word below has one in front. The first
    // is trimmed and applies; the second matches no access word, so the field keeps Open.
    o.presence["form1[0].s[0]"] = " hidden ";
    o.access["form1[0].s[0].a[0]"] = " readOnly";
    o.presence["form1[0].field[0]"] = "invisible";
    // The template holds r once and that object answers to r[0]. A word for the second instance
    // has nothing to change here and matters only to a tree that has instances.
    o.presence["form1[0].r[1]"] = "hidden";
    o.presence["form1[0].g[0].m[0]"] = "inactive";
    // No step stands for the unnamed subform around b, so the path goes straight from form1[0] to
    // b[0].
    o.access["form1[0].b[0]"] = "nonInteractive";
    // Returns a changed copy. The last expectation of the test checks that t still has its own
    // words, so one parsed template can serve several sets of overrides.
    const auto applied = script::apply_overrides(t, o);
    namespace m = dovel_xfa::model;
    const auto& kids = applied.root.children;
    EXPECT_EQ(kids[0].common().presence, m::Presence::Hidden);
    EXPECT_EQ(kids[0].as<m::Subform>()->children[0].as<m::Field>()->access, m::Access::Open)
        << "an access word is matched untrimmed";
    EXPECT_EQ(kids[1].as<m::Subform>()->children[0].as<m::Field>()->access, m::Access::NonInteractive);
    EXPECT_EQ(kids[2].common().presence, m::Presence::Invisible);
    EXPECT_EQ(kids[3].common().presence, m::Presence::Visible) << "a later instance's path is not the template's";
    EXPECT_EQ(kids[4].as<m::ExclGroup>()->fields[0].common.presence, m::Presence::Inactive);
    EXPECT_EQ(t.root.children[0].common().presence, m::Presence::Visible) << "the template itself is unchanged";
}

TEST(XfaOverrides, ResetsGrowingAndEmbeddedFields) {
    const auto t = parsed(
        "<field name=\"t\"><value><text> x </text></value></field><field name=\"sig\"><ui><signature/></ui></field>"
        "<exclGroup name=\"g\"><field><items><text>a</text></items></field><field><items><text>b</text></items>"
        "<value><text>b</text></value></field></exclGroup><exclGroup name=\"off\"><field><items><text>a</text>"
        "</items></field></exclGroup><field name=\"memo\"><ui><textEdit multiLine=\"1\"/></ui></field>"
        "<field name=\"fixed\" h=\"20\"><ui><textEdit multiLine=\"1\"/></ui></field>");
    // Two kinds of "nothing" must stay apart: nullopt means there is nothing to reset, as for a
    // signature or an unknown path, while an empty string means the object is reset to empty, as
    // for the group "off", where no member has a default.
    EXPECT_EQ(script::reset_default(t.root, "form1[0].t[0]"), std::optional<std::string>("x"));
    EXPECT_EQ(script::reset_default(t.root, "form1[0].sig[0]"), std::nullopt);
    EXPECT_EQ(script::reset_default(t.root, "form1[0].g[0]"), std::optional<std::string>("b"));
    EXPECT_EQ(script::reset_default(t.root, "form1[0].off[0]"), std::optional<std::string>(""));
    EXPECT_EQ(script::reset_default(t.root, "form1[0].nothing[0]"), std::nullopt);
    // Both fields are multi-line. memo has no height and may grow with its text; fixed has h="20"
    // and may not.
    EXPECT_TRUE(script::field_grows_with_text(t.root, "form1[0].memo[0]"));
    EXPECT_FALSE(script::field_grows_with_text(t.root, "form1[0].fixed[0]"));
    EXPECT_FALSE(script::field_is_embedded(t, "form1[0].t[0]"));
    EXPECT_TRUE(script::embedded_fields(t).empty());
}

TEST(XfaOverrides, RefreshingOneValue) {
    const auto t = parsed("<subform name=\"s\"><field name=\"a\"/><draw name=\"d\"/></subform>");
    auto data = data_of("<form1><s><a>one</a></s></form1>");
    auto form = live(t, &*data);
    ASSERT_EQ(form.root.children[0].children[0].value, "one");
    // The tree keeps the values read when it was built, so form still says "one" after data is
    // replaced, until refresh_value is called.
    data = data_of("<form1><s><a>two</a></s></form1>");
    EXPECT_EQ(script::refresh_value(form.root, t.root, &*data, "form1[0].s[0].a[0]"), script::Refresh::Changed);
    EXPECT_EQ(form.root.children[0].children[0].value, "two");
    // The first call stored the new value in the tree, so a second call with the same data finds
    // no difference. Callers can use this to skip work after an edit that changed nothing.
    EXPECT_EQ(script::refresh_value(form.root, t.root, &*data, "form1[0].s[0].a[0]"), script::Refresh::Unchanged);
    // A draw and the root subform are no fields whose value can be read again in place, so the
    // answer is Rebuild and the caller has to walk the form again.
    EXPECT_EQ(script::refresh_value(form.root, t.root, &*data, "form1[0].s[0].d[0]"), script::Refresh::Rebuild);
    EXPECT_EQ(script::refresh_value(form.root, t.root, &*data, "form1[0]"), script::Refresh::Rebuild);
}

// Whether two live trees have the same paths, kinds, words, properties and
// children.
bool same_tree(const FormNode& a, const FormNode& b) {
    // The child counts are compared here, before the loop below, which indexes both lists by the
    // length of a's.
    if (a.som != b.som || a.kind != b.kind || a.presence != b.presence || a.access != b.access ||
        a.value != b.value || a.props != b.props || a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!same_tree(a.children[i], b.children[i])) return false;
    return true;
}

// Overrides storing presence words and access words.
script::Overrides words(std::map<std::string, std::string> presence, std::map<std::string, std::string> access = {}) {
    script::Overrides o;
    o.presence = std::move(presence);
    o.access = std::move(access);
    return o;
}

// Changed presence and access words taken in place give the tree a walk
// with the new overrides gives; what cannot be told in place asks for a
// walk.
TEST(XfaOverrides, RefreshingStoredWords) {
    const auto t = parsed("<subform name=\"s\"><field name=\"a\"/><draw name=\"d\"/><draw/><subform><field "
                          "name=\"b\"/></subform></subform><exclGroup name=\"g\"><field name=\"m\"/></exclGroup>"
                          "<area name=\"ar\"><field name=\"c\"/></area><field name=\"l\"><ui><choiceList/></ui></field>",
                          "<pageSet><pageArea name=\"P\"><field name=\"pf\"/></pageArea></pageSet>");
    using R = script::Refresh;
    // Two uses of P give the tree both P[0] and P[1], and the page-area case below addresses the
    // second one.
    const script::PageAreaUses uses{{"P", 2}};
    script::Overrides listed;
    listed.items["form1[0].l[0]"] = {{"x", "x"}};
    // A word that is added or changed can be written over the node's current one. A dropped word
    // would have to give way to the template's own, and these calls receive the tree and the
    // overrides but no template, so it asks for a rebuild. A path that matches no node, or a word
    // the node already has, counts as Unchanged.
    const struct {
        const char* what;
        script::Overrides before, after;
        R expected;
    } cases[] = {
        {"the same overrides", words({{"form1[0].s[0]", "hidden"}}), words({{"form1[0].s[0]", "hidden"}}),
         R::Unchanged},
        {"a named subform hidden (not the unnamed draw on its path)", {}, words({{"form1[0].s[0]", "hidden"}}),
         R::Changed},
        {"a word the subform has", {}, words({{"form1[0].s[0]", "visible"}}), R::Unchanged},
        {"a word changed", words({{"form1[0].s[0]", "hidden"}}), words({{"form1[0].s[0]", "invisible"}}),
         R::Changed},
        {"a named draw", {}, words({{"form1[0].s[0].d[0]", "invisible"}}), R::Changed},
        {"a field below an unnamed subform", {}, words({{"form1[0].s[0].b[0]", "hidden"}}), R::Changed},
        {"a group and its member", {}, words({{"form1[0].g[0]", "hidden"}, {"form1[0].g[0].m[0]", "inactive"}}),
         R::Changed},
        {"a field's access", {}, words({}, {{"form1[0].s[0].a[0]", "readOnly"}}), R::Changed},
        {"a subform's access is not read", {}, words({}, {{"form1[0].s[0]", "readOnly"}}), R::Unchanged},
        {"a page area's field", {}, words({{"P[1].pf[0]", "hidden"}}), R::Changed},
        {"a path no node has", {}, words({{"form1[0].nothing[0]", "hidden"}}), R::Unchanged},
        {"a word dropped", words({{"form1[0].s[0]", "hidden"}}), {}, R::Rebuild},
        {"an access dropped", words({}, {{"form1[0].s[0].a[0]", "readOnly"}}), {}, R::Rebuild},
        {"list items", {}, listed, R::Rebuild},
        {"a page area's instance", {}, words({{"P[0]", "hidden"}}), R::Rebuild},
        {"an area of the root's content", {}, words({{"form1[0].ar[0]", "hidden"}}), R::Rebuild},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built with the earlier overrides, since that is the state a refresh starts from. It
        // stays untouched, because the last comparison of the loop needs it.
        const auto built = live(t, nullptr, c.before, uses);
        // overrides_refresh gives the answer without changing the tree and refresh_overrides
        // carries it out. Both must agree, so that a caller may ask first and act later.
        EXPECT_EQ(script::overrides_refresh(built.root, c.before, c.after), c.expected);
        auto refreshed = built;
        EXPECT_EQ(script::refresh_overrides(refreshed.root, c.before, c.after), c.expected);
        // After Rebuild the tree in hand is not expected to be right, so there is nothing to
        // compare with a fresh walk.
        if (c.expected == R::Rebuild) continue;
        const auto walked = live(t, nullptr, c.after, uses);
        EXPECT_TRUE(same_tree(refreshed.root, walked.root));
        // Checks the answer from the other side: Unchanged must mean that a walk gives the same
        // tree as before, and Changed that it really differs.
        EXPECT_EQ(same_tree(built.root, walked.root), c.expected == R::Unchanged);
    }
}

// Whether overrides change what the template lays out, for objects deep in
// named and unnamed subforms, groups and areas (a list no override's path
// reaches is not looked at).
TEST(XfaOverrides, WhetherTheyChangeTheLayout) {
    // Some objects carry a word of their own, the draw d (hidden) and the field c (readOnly), so a
    // stored word can be equal to a word that is not the default. The unnamed subform between s
    // and in adds no step to the paths.
    const auto t = parsed("<subform name=\"s\"><subform><subform name=\"in\"><field name=\"a\"/>"
                          "<draw name=\"d\" presence=\"hidden\"/></subform></subform></subform>"
                          "<subform name=\"s2\"><exclGroup name=\"g\"><field name=\"m\"/></exclGroup>"
                          "<area name=\"ar\"><field name=\"c\" access=\"readOnly\"/></area></subform>"
                          "<field name=\"l\"><ui><choiceList/></ui></field>",
                          "<pageSet><pageArea name=\"P\"><field name=\"pf\"/></pageArea></pageSet>");
    script::Overrides listed;
    listed.items["form1[0].l[0]"] = {{"x", "x"}};
    // The answer is false when each stored word is found on its object and equals the template's
    // own, so the layout can be kept. What cannot be settled that way counts as a change: the last
    // four cases give true, even the page-area field whose stored word "visible" is its own.
    const struct {
        const char* what;
        script::Overrides o;
        bool changes;
    } cases[] = {
        {"none", {}, false},
        {"a field's own word", words({{"form1[0].s[0].in[0].a[0]", "visible"}}), false},
        {"a field below an unnamed subform hidden", words({{"form1[0].s[0].in[0].a[0]", "hidden"}}), true},
        {"a draw's own word", words({{"form1[0].s[0].in[0].d[0]", "hidden"}}), false},
        {"a draw shown", words({{"form1[0].s[0].in[0].d[0]", "visible"}}), true},
        {"a subform hidden", words({{"form1[0].s2[0]", "hidden"}}), true},
        {"a group member's own word", words({{"form1[0].s2[0].g[0].m[0]", "visible"}}), false},
        {"a group member made inactive", words({{"form1[0].s2[0].g[0].m[0]", "inactive"}}), true},
        {"an area's field's own access", words({}, {{"form1[0].s2[0].ar[0].c[0]", "readOnly"}}), false},
        {"an area's field opened", words({}, {{"form1[0].s2[0].ar[0].c[0]", "open"}}), true},
        {"own words in two branches",
         words({{"form1[0].s[0].in[0].a[0]", "visible"}, {"form1[0].s2[0]", "visible"}}), false},
        {"a path no object takes", words({{"form1[0].s[0].in[0].zz[0]", "visible"}}), true},
        {"a path below a field", words({{"form1[0].s[0].in[0].a[0].x[0]", "visible"}}), true},
        {"a page area's content", words({{"P[0].pf[0]", "visible"}}), true},
        {"list items", listed, true},
    };
    for (const auto& c : cases) EXPECT_EQ(script::overrides_change(t, c.o), c.changes) << c.what;
}

// Makes a one-page PDF with the whole template in a single XFA stream. The overrides argument is
// raw PDF syntax for the inside of the DVXfaOverrides dictionary, and an empty string leaves that
// dictionary empty. The field pf belongs to the page area, so the layout repeats it on each page.
std::string xfa_pdf(const std::string& template_body, const std::string& overrides) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R "
                "/DVXfaOverrides << " + overrides + " >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.stream(4, "", fmt::format("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"{}\"><subform "
                                "name=\"form1\" layout=\"tb\"><pageSet><pageArea name=\"P\"><contentArea w=\"500\" "
                                "h=\"300\"/><medium short=\"612\" long=\"792\"/><field name=\"pf\" x=\"0\" y=\"0\" "
                                "w=\"50\" h=\"20\"/></pageArea></pageSet>{}</subform></template></xdp:xdp>",
                                kNs, template_body));
    return b.build();
}

TEST(XfaOverrides, TheLayoutShowsThem) {
    // Each subform is 250 high and the content area 300, so the two do not fit together and the
    // second goes to a second page.
    const std::string body =
        "<subform name=\"s\" w=\"500\" h=\"250\"><field name=\"a\" w=\"100\" h=\"20\"/></subform>"
        "<subform name=\"t\" w=\"500\" h=\"250\"><field name=\"b\" w=\"100\" h=\"20\"/></subform>";
    // Names in PDF syntax write brackets as #5B and #5D, so the keys read form1[0].s[0] and
    // P[1].pf[0]. Hiding s leaves t, which fits on one page: b and one pf make 2. Hiding pf on the
    // second page takes one of the 4 fields away and keeps both pages, so 3.
    const struct {
        std::string overrides;
        std::uint64_t fields;
    } cases[] = {
        {"", 4},  // a, b, and the page field on each of the two pages
        {"/Presence << /form1#5B0#5D.s#5B0#5D (hidden) >>", 2},
        {"/Presence << /P#5B1#5D.pf#5B0#5D (hidden) >>", 3},
    };
    for (const auto& c : cases) {
        const std::string pdf = xfa_pdf(body, c.overrides);
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        ASSERT_TRUE(doc);
        // The overrides stored in the file are not passed in; the pipeline has to read them from
        // the document itself.
        const auto r = dovel_xfa::render_into(*doc);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->fields, c.fields) << c.overrides;
    }
}


TEST(XfaOverrides, HostileDictionaries) {
    // Twice as many presence keys as are examined (the first 10,000, the
    // strings among them read), a key of 1 MiB, and values of other types.
    Document doc = Document::new_empty();
    Dict presence;
    // Odd numbers get a string and even ones an integer. Integers use up the number of keys
    // examined but give no word, so 10,000 examined keys leave 5,000 entries.
    for (int i = 0; i < 20000; ++i)
        presence.set(fmt::format("form1[0].f{}[0]", i),
                     i % 2 ? Object(dovel_cos::object::PdfString::from_bytes("hidden")) : Object::integer(i));
    Dict access;
    access.set(std::string(1 << 20, 'x'), Object(dovel_cos::object::PdfString::from_bytes("readOnly")));
    // The right word but stored as a PDF name. Words are read from strings, so this entry is
    // passed over and the access map ends up with one key, the 1 MiB one.
    access.set("y", Object::name("readOnly"));
    Dict stored;
    stored.set("Presence", Object(std::move(presence)));
    stored.set("Access", Object(std::move(access)));
    Dict form;
    form.set("Fields", Object(dovel_cos::object::Array{}));
    form.set("DVXfaOverrides", Object(std::move(stored)));
    // The catalog is copied out, extended and set again under its own number, because changing the
    // copy alone would not reach the document.
    const auto root = *doc.root();
    Dict catalog = *doc.get(root.num, 0)->as_dict();
    catalog.set("AcroForm", Object(std::move(form)));
    doc.set(root.num, 0, Object(std::move(catalog)));
    const auto o = script::overrides(doc);
    EXPECT_EQ(o.presence.size(), 5000u);
    ASSERT_EQ(o.access.size(), 1u);
    EXPECT_EQ(o.access.begin()->first.size(), 1u << 20);
    // Applied to a template, a live form and a layout, the paths match
    // nothing and cost one lookup each.
    const auto t = parsed("<field name=\"f1\"/>");
    // The field f1 is among the stored keys: 1 is odd, so its word is the string "hidden". Both
    // the template copy and the live form therefore show it hidden, with thousands of unrelated
    // paths beside it.
    EXPECT_EQ(script::apply_overrides(t, o).root.children[0].common().presence, dovel_xfa::model::Presence::Hidden);
    EXPECT_EQ(live(t, nullptr, o).root.children[0].presence, "hidden");

    // XFA without a template: no template to read, the removal counts no
    // value and says so.
    dovel_testing::PdfBuilder b;
    // The XFA array alternates packet names and streams. This one ends with a name that has no
    // stream after it, and has no template packet at all.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(datasets) 4 0 R (odd)] >> >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.stream(4, "", "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/>");
    const std::string pdf = b.build();
    auto data_only = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(data_only);
    EXPECT_FALSE(script::template_of(*data_only));
    EXPECT_TRUE(script::field_objects_by_som(*data_only).empty());
    const auto stripped = dovel_xfa::pdf::strip::strip(*data_only);
    ASSERT_TRUE(stripped);
    // A name without a stream is still reported among the removed packets.
    EXPECT_EQ(stripped->packets, (std::vector<std::string>{"datasets", "odd"}));
    EXPECT_FALSE(stripped->values_lost);
}

}  // namespace script_live_test

}  // namespace
