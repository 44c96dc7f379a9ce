// Field actions, field scripts and script changes checked by peers: every
// field of every AcroForm corpus file has its actions listed and set again
// as listed, and a saved copy passes qpdf --check and lists the same
// actions; a calculate script stored on a generated form is listed by
// pdfinfo -js, joins /CO and sums its inputs; script changes on a generated
// form show in qpdf's objects and in pdftoppm's rendering.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "automation/automation.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "testing/corpus.h"
#include "testing/pbm.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace action_tools_corpus_test {

using nlohmann::json;

constexpr int kActionShards = 4;
constexpr int kPeerSeconds = 120;
const std::vector<std::string> kActionCategories = {"forms-acro"};
// Files whose saved copy qpdf --check does not pass, with the cause.
const std::map<std::string, std::string> kActionSaveExcused = {};
// Files with locked fields, whose property changes (actions included) are
// refused until they are unlocked; their actions are left as they were.
const std::map<std::string, std::string> kLockedFields = {
    {"forms-acro/pyhanko_minimal-one-field-indir-annots.pdf",
     "the signature field SigOld is locked by its signature's field lock"},
};

// Gives null when the call failed, the reply is empty or its first item isn't JSON. Indexing that
// temporary null with ["actions"] gives null again instead of throwing, so a bad reply shows up as
// a failed comparison.
json first_json(const Output& r) {
    if (!r || r->empty()) return json();
    const auto* j = std::get_if<json>(&r->front());
    return j ? *j : json();
}

// The listing as form_set_actions takes it: "other" actions can't be set.
json settable(const json& listed, std::size_t& others) {
    // Starts as an empty array and not as null, so that a field with no actions compares equal to
    // the [] that form_actions lists.
    json out = json::array();
    for (const auto& a : listed) {
        if (a.contains("other")) {
            ++others;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

class FieldActionsCorpus : public ::testing::TestWithParam<int> {};

// An ASSERT ends the whole shard at the current file, while EXPECT and ADD_FAILURE record the
// failure and let the next field or file run.
TEST_P(FieldActionsCorpus, ActionsSetAsListedReadBackTheSameFromTheSavedCopy) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the field action round trip";
    std::size_t files = 0, fields = 0, same = 0, saved = 0, saved_ok = 0, others = 0, refused = 0, with_actions = 0,
                excused = 0, locked = 0;
    std::size_t k = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (std::find(kActionCategories.begin(), kActionCategories.end(), category) == kActionCategories.end()) continue;
        // k counts each row of the category before the row is dropped, so the shards number the
        // rows alike and no row is taken twice or left out. With 4 shards, row 5 gives 5 % 4 = 1
        // and belongs to shard 1.
        if (k++ % kActionShards != static_cast<std::size_t>(GetParam())) continue;
        const std::string name = row.get("path");
        const auto path = row.path();
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt, bytes, password);
        if (!id) continue;
        const auto* opened = a.session().get(*id);
        // Files that can't be edited or have no form are passed over without a failure and aren't
        // counted in files.
        if (!opened->editor || opened->read_only_reason || !opened->fields) continue;
        ++files;
        const json doc = static_cast<std::int64_t>(*id);
        // Every field name once, in form order, with what it lists now.
        std::vector<std::pair<std::string, json>> listed;
        std::set<std::string> seen;
        for (const auto& f : *opened->fields) {
            if (!seen.insert(f.name).second) continue;
            auto r = a.call("form_actions", {{"doc", doc}, {"field", f.name}});
            ASSERT_TRUE(r) << name << " " << f.name;
            // The lists are all gathered before the first change, so what is expected later is
            // what the file held when it was opened.
            listed.emplace_back(f.name, first_json(r)["actions"]);
        }
        bool file_refused = false;
        for (const auto& [field, actions] : listed) {
            std::size_t skipped = 0;
            // An action listed as "other" is left out of what is set, and the saved copy must then
            // list the field without it.
            const json given = settable(actions, skipped);
            others += skipped;
            if (!actions.empty()) ++with_actions;
            auto r = a.call("form_set_actions", {{"doc", doc}, {"field", field}, {"actions", given}});
            // This refusal comes from the document's permissions and not from the field, so the
            // remaining fields aren't tried and no copy is saved.
            if (!r && r.error().message().find("security settings don't allow") != std::string::npos) {
                file_refused = true;
                break;
            }
            // Accepted only for a file named in kLockedFields and only with the exact message for
            // this field; another error falls through to the ASSERT below. The field stays in
            // listed, so its actions are still compared in the saved copy.
            if (!r && kLockedFields.contains(name) &&
                r.error().message() == fmt::format("{} is locked: unlock it first", field)) {
                ++locked;
                continue;
            }
            ASSERT_TRUE(r) << name << " " << field << ": " << r.error().message();
            EXPECT_EQ(first_json(r)["actions"], given) << name << " " << field;
        }
        if (file_refused) {
            ++refused;
            continue;
        }
        // A signature covers byte ranges of the file, and a full save numbers the objects afresh,
        // which would break it. Signed documents therefore go through save_bytes. The document is
        // looked up again because it has been edited since opened was taken.
        auto out = a.session().get(*id)->signed_() ? a.session().save_bytes(*id) : a.session().save_full_bytes(*id);
        ASSERT_TRUE(out) << name << ": " << out.error().message();
        dovel_testing::TempDir dir;
        const auto file = dir / "saved.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, (*out)->data(), (*out)->size()));
        ++saved;
        std::vector<std::string> check{"qpdf", "--check"};
        if (password) check.push_back("--password=" + *password);
        check.push_back(file.string());
        const auto checked = dovel_testing::run_tool(check, "", kPeerSeconds);
        // qpdf exits with 0 only when it finds neither errors nor warnings, so a copy that merely
        // draws a warning doesn't count as passing.
        if (checked.exit_code == 0) {
            ++saved_ok;
        } else if (kActionSaveExcused.contains(name)) {
            ++excused;
        } else {
            ADD_FAILURE() << name << ": qpdf --check of the saved copy: " << checked.out.substr(0, 400);
        }
        // The saved copy, opened afresh, lists what was set, field by field.
        Automation back;
        // A second Automation reads the saved bytes, so nothing held by the editing session can
        // answer for them.
        auto back_id = back.session().open("saved.pdf", std::nullopt, *out, password);
        ASSERT_TRUE(back_id) << name;
        for (const auto& [field, actions] : listed) {
            // A throwaway counter: others was already raised in the first loop and would otherwise
            // count these actions twice.
            std::size_t skipped = 0;
            const json want = settable(actions, skipped);
            auto r = back.call("form_actions", {{"doc", static_cast<std::int64_t>(*back_id)}, {"field", field}});
            ASSERT_TRUE(r) << name;
            ++fields;
            if (first_json(r)["actions"] == want) {
                ++same;
            } else {
                ADD_FAILURE() << name << " " << field << ": set " << want.dump() << ", read back "
                              << first_json(r)["actions"].dump();
            }
        }
    }
    // The counts show how much was really covered: a shard that could open no file compares 0 with
    // 0 below and passes.
    std::cout << fmt::format("shard {}: {} files, {} fields ({} with actions, {} other actions not settable); "
                             "read back the same {}/{}; saved copies passing qpdf --check {}/{}; {} refused by "
                             "their permissions; {} locked fields left alone\n",
                             GetParam(), files, fields, with_actions, others, same, fields, saved_ok, saved, refused,
                             locked);
    EXPECT_EQ(same, fields);
    EXPECT_EQ(saved_ok + excused, saved);
}

INSTANTIATE_TEST_SUITE_P(Shards, FieldActionsCorpus, ::testing::Range(0, kActionShards));

// A page of fields a, b and sum; a combo c, a list l, a check box k and a
// push button p.
std::string demo_form() {
    // Each field has a single widget and shares one dictionary with it, so the tests find /V, /Ff,
    // /F, /MK and /Rect in the same object. No widget has an /AP, so the file itself stores no
    // drawn appearance.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R "
                "15 0 R 16 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // /F 4 is the print flag alone; hiding a widget later adds 2 to it.
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R /F 4 /DA (/Helv 12 Tf 0 g) ";
    b.object(10, "<< " + w + "/Rect [50 700 250 730] /FT /Tx /T (a) >>");
    b.object(11, "<< " + w + "/Rect [50 650 250 680] /FT /Tx /T (b) >>");
    b.object(12, "<< " + w + "/Rect [50 600 250 630] /FT /Tx /T (sum) >>");
    b.object(13, "<< " + w + "/Rect [50 550 250 580] /FT /Ch /Ff 131072 /T (c) /Opt [(x)] >>");
    b.object(14, "<< " + w + "/Rect [50 420 250 530] /FT /Ch /T (l) /Opt [(x)] >>");
    b.object(15, "<< " + w + "/Rect [50 370 80 400] /FT /Btn /T (k) /MK << /CA (4) >> >>");
    // 65536 is 1 << 16, the push button flag; without it, as for k, a /Btn field is a check box.
    b.object(16, "<< " + w + "/Rect [50 300 250 340] /FT /Btn /Ff 65536 /T (p) /MK << /CA (Old) >> >>");
    return b.build();
}

// id and doc hold the same number, once for calls on the session and once as JSON for tool
// arguments.
struct DemoSession {
    Automation a;
    dovel_engine::document::DocId id = 0;
    json doc;
};

void open_demo(DemoSession& s) {
    const std::string text = demo_form();
    auto id = s.a.session().open("demo.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    ASSERT_TRUE(id);
    s.id = *id;
    s.doc = static_cast<std::int64_t>(*id);
}

// Returns a path, so it can only use EXPECT and not ASSERT: after a failed save the path is still
// returned, and the qpdf check on it fails as well.
std::filesystem::path save_demo(DemoSession& s, const dovel_testing::TempDir& dir) {
    auto out = s.a.session().save_full_bytes(s.id);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    const auto file = dir / "demo-saved.pdf";
    if (out) {
        EXPECT_TRUE(dovel_testing::write_file(file, (*out)->data(), (*out)->size()));
    }
    const auto checked = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", kPeerSeconds);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    return file;
}

// qpdf's dictionary of object `num` generation 0, references left as text.
json qpdf_object(const json& q, int num) {
    // The "qpdf" entry is an array of a header and a map of objects, with keys such as "obj:4 0
    // R". Plain objects sit under "value", while streams keep their dictionary under "stream". An
    // object that isn't there gives null.
    const std::string key = fmt::format("obj:{} 0 R", num);
    const json& all = q["qpdf"][1];
    if (!all.contains(key)) return json();
    const json& o = all[key];
    if (o.contains("value")) return o["value"];
    if (o.contains("stream")) return o["stream"]["dict"];
    return json();
}

// Follows one reference: for "12 0 R", stoi reads 12 and stops at the space, and object 12 is
// returned. Other values come back unchanged, so callers needn't know whether an entry is direct
// or indirect. References inside the result stay text.
json qpdf_value(const json& q, const json& v) {
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s.size() > 4 && s.ends_with(" 0 R")) return qpdf_object(q, std::stoi(s));
    }
    return v;
}

TEST(ScriptPeers, StoredCalculationIsListedOrderedAndSums) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping the stored calculation check";
    }
    DemoSession s;
    open_demo(s);
    const std::string script = "AFSimple_Calculate(\"SUM\", [\"a\", \"b\"]);";
    auto set = s.a.call("form_set_script", {{"doc", s.doc}, {"field", "sum"}, {"event", "calculate"},
                                             {"script", script}});
    ASSERT_TRUE(set) << set.error().message();
    // The script is stored before a and b have values, so this fill must set off the calculation:
    // 12 + 30.5 = 42.5.
    ASSERT_TRUE(s.a.call("form_fill", {{"doc", s.doc}, {"values", {{"a", "12"}, {"b", "30.5"}}}}));
    dovel_testing::TempDir dir;
    const auto file = save_demo(s, dir);
    const auto js = dovel_testing::run_tool({"pdfinfo", "-js", file.string()}, "", kPeerSeconds);
    EXPECT_NE(js.out.find(script), std::string::npos) << js.out;
    // Parsed without exceptions: broken or missing output gives a discarded value, which the
    // ASSERT below turns into a failure.
    const json q = json::parse(dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", "--json-key=acroform",
                                                        file.string()}, "", kPeerSeconds).out,
                               nullptr, false);
    ASSERT_FALSE(q.is_discarded());
    const json root = qpdf_value(q, q["qpdf"][1]["trailer"]["value"]["/Root"]);
    const json form = qpdf_value(q, root["/AcroForm"]);
    const json co = qpdf_value(q, form["/CO"]);
    ASSERT_TRUE(co.is_array()) << form.dump();
    ASSERT_EQ(co.size(), 1u);
    std::map<std::string, std::string> values, objects;
    for (const auto& f : q["acroform"]["fields"]) {
        values[f.value("fullname", "")] = f.value("value", json("")).dump();
        objects[f.value("fullname", "")] = f.value("object", "");
    }
    // Both sides are reference texts from the same file, so the check holds whatever number the
    // field got on saving.
    EXPECT_EQ(co[0], objects["sum"]);
    EXPECT_EQ(values["sum"], "\"u:42.5\"") << q["acroform"].dump();
}

TEST(ScriptPeers, ScriptChangesShowInObjectsAndRendering) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftoppm")) {
        GTEST_SKIP() << "qpdf or pdftoppm not found; skipping the script change check";
    }
    using dovel_forms::scripting::FieldChange;
    DemoSession s;
    open_demo(s);
    struct Case {
        std::string field;
        void (*fill)(FieldChange&);
    };
    const Case cases[] = {
        {"a", [](FieldChange& c) { c.values = std::vector<std::string>{"Hello"}; c.fill_color = std::vector<std::string>{"RGB", "1", "0.8", "0.8"}; }},
        {"b", [](FieldChange& c) { c.values = std::vector<std::string>{"World"}; c.read_only = true; c.required = true; }},
        {"sum", [](FieldChange& c) { c.display = 1; }},
        {"c", [](FieldChange& c) {
             // Pairs are export value and label. As "two" has the same text for both, /Opt is
             // expected to hold a plain string for it, while "one" becomes a two-element array.
             // The value set below is the export value.
             c.items = std::vector<std::pair<std::string, std::string>>{{"one", "One"}, {"two", "two"}};
             c.values = std::vector<std::string>{"one"};
         }},
        {"l", [](FieldChange& c) {
             c.items = std::vector<std::pair<std::string, std::string>>{{"r", "Red"}, {"g", "Green"}};
             c.border_color = std::vector<std::string>{"CMYK", "0", "1", "1", "0"};
             c.stroke_width = 2;
         }},
        {"k", [](FieldChange& c) { c.values = std::vector<std::string>{"Yes"}; c.text_color = std::vector<std::string>{"G", "0"}; }},
        {"p", [](FieldChange& c) {
             c.caption = "Press";
             c.rect = std::array<double, 4>{50, 250, 300, 340};
             c.fill_color = std::vector<std::string>{"G", "0.5"};
         }},
    };
    std::vector<FieldChange> changes;
    for (const auto& c : cases) {
        FieldChange change;
        change.name = c.field;
        c.fill(change);
        changes.push_back(std::move(change));
    }
    auto applied = s.a.session().apply(s.id, dovel_engine::edit::ApplyScriptChanges{changes});
    ASSERT_TRUE(applied) << applied.error().message();
    dovel_testing::TempDir dir;
    const auto file = save_demo(s, dir);
    const json q = json::parse(dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", "--json-key=acroform",
                                                        file.string()}, "", kPeerSeconds).out,
                               nullptr, false);
    ASSERT_FALSE(q.is_discarded());
    // The saved copy is numbered afresh: fields are found by name.
    std::map<std::string, json> by_name;
    for (const auto& f : q["acroform"]["fields"]) by_name[f.value("fullname", "")] = qpdf_value(q, f["object"]);
    // Returns a copy, which is null for a name qpdf didn't list, so a missing field fails its
    // comparisons instead of throwing.
    const auto field = [&](const char* name) { return by_name[name]; };
    EXPECT_EQ(field("a")["/V"], "u:Hello");
    EXPECT_EQ(qpdf_value(q, field("a")["/MK"])["/BG"], json::parse("[1, 0.8, 0.8]"));
    EXPECT_EQ(field("b")["/V"], "u:World");
    // Read-only is 1 and required is 2, so a field that had no flags ends with 1 + 2 = 3.
    EXPECT_EQ(field("b")["/Ff"], 3);
    // The print flag from the source form is kept and the hidden flag is added: 4 + 2 = 6.
    EXPECT_EQ(field("sum")["/F"], 6);
    EXPECT_EQ(field("c")["/Opt"], json::parse(R"J([["u:one", "u:One"], "u:two"])J"));
    EXPECT_EQ(field("c")["/V"], "u:one");
    EXPECT_EQ(field("l")["/Opt"], json::parse(R"J([["u:r", "u:Red"], ["u:g", "u:Green"]])J"));
    // CMYK 0 1 1 0 is expected as RGB: red is 1 - 0 = 1, green and blue are 1 - 1 = 0, and there
    // is no black to darken them.
    EXPECT_EQ(qpdf_value(q, field("l")["/MK"])["/BC"], json::parse("[1, 0, 0]"));
    EXPECT_EQ(field("k")["/V"], "/Yes");
    EXPECT_EQ(qpdf_value(q, field("p")["/MK"])["/CA"], "u:Press");
    EXPECT_EQ(field("p")["/Rect"], json::parse("[50, 250, 300, 340]"));

    // Ink inside every changed widget that shows, none where the hidden one was.
    const auto run = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-mono", "-f", "1", "-l", "1", file.string(),
                                              (dir / "page").string()}, "", kPeerSeconds);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto page = dovel_testing::read_pbm(dir / "page-1.pbm");
    ASSERT_TRUE(page);
    // Counts dark pixels inside a rectangle given in PDF points. At 72 dpi a pixel is a point, but
    // rows run from the top, so y is taken from 792; 2 points are left off each side to keep out
    // the edges. For a, 700 to 730 becomes rows 64 to 89, and x runs from 52 to 247. Rows are
    // padded to whole bytes, 77 for 612 pixels, with the leftmost pixel in the high bit: x = 52 is
    // byte 6, mask 0x08.
    const auto ink = [&](double x0, double y0, double x1, double y1) {
        std::size_t n = 0;
        for (auto y = static_cast<std::uint32_t>(792 - y1 + 2); y < static_cast<std::uint32_t>(792 - y0 - 2); ++y)
            for (auto x = static_cast<std::uint32_t>(x0 + 2); x < static_cast<std::uint32_t>(x1 - 2); ++x)
                if (y < page->height && x < page->width && (page->rows[y * ((page->width + 7) / 8) + x / 8] & (0x80 >> (x % 8))))
                    ++n;
        return n;
    };
    EXPECT_GT(ink(50, 700, 250, 730), 0u) << "a";
    EXPECT_GT(ink(50, 650, 250, 680), 0u) << "b";
    EXPECT_EQ(ink(50, 600, 250, 630), 0u) << "sum is hidden";
    EXPECT_GT(ink(50, 550, 250, 580), 0u) << "c";
    // Widened by 4 points on each side, so that after the 2 taken off by ink the area still takes
    // in the border of l.
    EXPECT_GT(ink(46, 416, 254, 534), 0u) << "l";
    EXPECT_GT(ink(50, 370, 80, 400), 0u) << "k";
    // Searches the rectangle the change gave the button, which reaches 50 points lower and further
    // right than the one in the source form.
    EXPECT_GT(ink(50, 250, 300, 340), 0u) << "p";
}

}  // namespace action_tools_corpus_test
}  // namespace dovel_automation
