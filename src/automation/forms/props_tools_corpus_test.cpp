// form_set_props on every forms-acro file that qpdf checks clean: one call
// per field kind (a text field's tooltip, flags, limit, alignment, size,
// number format and range; a rename of a field another calculation reads;
// sorted options of a choice field; a radio button joining another group),
// the copy saved in full and read back by qpdf, pdfinfo, pdftoppm and our
// own reader. Also one bulk change of the file's text fields against the
// same change made field by field: the two copies read back alike.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "automation/automation.h"
#include "automation/view.h"
#include "engine/document.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"
#include "testing/pbm.h"

namespace dovel_automation {
namespace props_tools_corpus_test {

using nlohmann::json;
using dovel_forms::FieldKind;

// The number of test instances the files are divided among. The instantiation at the end uses the
// same constant, so raising it can't leave a shard unrun.
constexpr int kShards = 2;
// The time limit handed to each run of an outside program.
constexpr int kToolSeconds = 120;
// The tooltip text written by the changes and looked for afterwards, both in qpdf's output and in
// the fields read back.
constexpr std::string_view kTip = "dovel tip";
// Text fields of a file the bulk change takes at most (the one-by-one copy
// reads the whole form for each).
constexpr std::size_t kBulkFields = 200;

// Files where a change is refused, with the cause.
const std::map<std::string, std::string> kRefusedExcused = {};

// Files whose changed text field pdfinfo -js can't see, with the cause:
// pdfinfo lists the scripts of a field only from the widget dictionary of a
// field named in the form's Fields array.
constexpr std::string_view kNestedField =
    "the field is a kid of another field, not listed in Fields, so pdfinfo -js lists none of its scripts";
constexpr std::string_view kSeparateWidgets =
    "the field keeps its scripts above separate widget kids, and pdfinfo -js reads scripts only from widget "
    "dictionaries";
// An entry here waives the pdfinfo comparison of the text field alone. qpdf and the program's own
// reader must still find the changes in these files.
const std::map<std::string, std::string_view> kPdfinfoBlind = {
    {"forms-acro/pdfbox_AcroFormsRotation.pdf", kNestedField},
    {"forms-acro/pdflib_with_combed_fields.pdf", kNestedField},
    {"forms-acro/pyhanko_minimal-with-textfield-group-var.pdf", kNestedField},
    {"forms-acro/pdfjs_acroform_calculation_order.pdf", kSeparateWidgets},
    {"forms-acro/pdflib_form_to_flatten.pdf", kSeparateWidgets},
    {"forms-acro/pdfbox_DifferentDALevels.pdf", kSeparateWidgets},
    {"forms-acro/pdfjs_issue17064_readonly.pdf", kSeparateWidgets},
};

// Changed widgets that rightly show no ink at 72 dpi, by (file, field), with
// the cause.
constexpr std::string_view kOffEmpty =
    "the joining buttons' states clash with the group's and are renamed, so the group's value names none of "
    "them and they are off; the file's off appearance is empty and MK gives no border or background";
constexpr std::string_view kEmptyChoice =
    "the drop-down list has no value and MK gives no border or background, so its appearance draws nothing";
// The key holds the field's name in the saved copy, so buttons that joined a group are listed
// under the group's name. An excuse is looked up just for widgets without ink; an entry whose
// widget does draw has no effect.
const std::map<std::pair<std::string, std::string>, std::string_view> kInklessExcused = {
    {{"forms-acro/qpdf_fields-two-pages.pdf", "r3"}, kOffEmpty},
    {{"forms-acro/qpdf_resolved-field-conflicts.pdf", "r1+1"}, kOffEmpty},
    {{"forms-acro/pypdf_FormTestFromOo.pdf", "Combo1"}, kEmptyChoice},
    {{"forms-acro/pysample_libreoffice-form.pdf", "Nationality"}, kEmptyChoice},
    {{"forms-acro/pdfjs_widget_hidden_print.pdf", "Text6"}, "the widget is hidden (annotation flag 2), so no viewer draws it"},
};

// Follows one indirect reference in qpdf's JSON. The string "12 0 R" is looked up as "obj:12 0 R",
// and the result is that object's value, or the dictionary if it is a stream. Anything else is
// returned as it came, and a missing object gives null. A reference found inside the result isn't
// followed, so callers resolve each level themselves.
json props_value(const json& objects, const json& v) {
    json out = v;
    // The whole string has to match. qpdf marks text strings with a prefix, so a field whose text
    // happens to read "5 0 R" arrives as "u:5 0 R" and isn't taken for a reference.
    if (v.is_string() && std::regex_match(v.get<std::string>(), std::regex(R"(\d+ \d+ R)"))) {
        auto it = objects.find("obj:" + v.get<std::string>());
        if (it == objects.end()) return json();
        out = it->contains("value") ? it->at("value") : it->contains("stream") ? it->at("stream").at("dict") : json();
    }
    return out;
}

// Removes the "u:" that qpdf's version 2 JSON puts before Unicode text: "u:dovel tip" gives "dovel
// tip". Strings without it pass unchanged, and values that aren't strings give an empty text, so a
// missing entry simply fails the comparison.
std::string props_text(const json& v) {
    if (!v.is_string()) return "";
    std::string s = v.get<std::string>();
    return s.starts_with("u:") ? s.substr(2) : s;
}

std::string ref_text(dovel_cos::object::ObjRef r) { return fmt::format("{} {} R", r.num, r.generation); }

// Folds ASCII letters and leaves other bytes alone. The sort check below compares options by this
// form.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// True when some pixel of the view rectangle (points at 72 dpi) is black.
bool inked(const dovel_testing::Pbm& pbm, const dovel_render::inspect::model::Rect4& r) {
    // Rounds outwards so that a border on the edge is caught: an x range of 10.2 to 20.7 gives 10
    // and 21, and the loop below takes pixel 21 as well.
    const auto x0 = static_cast<std::int64_t>(std::floor(r[0])), x1 = static_cast<std::int64_t>(std::ceil(r[2]));
    const auto y0 = static_cast<std::int64_t>(std::floor(r[1])), y1 = static_cast<std::int64_t>(std::ceil(r[3]));
    // PBM rows are padded to whole bytes: a page 612 pixels wide takes 77 bytes a row.
    const std::size_t stride = (pbm.width + 7) / 8;
    // Both loops are clamped to the bitmap, so a widget partly or wholly off the page can't index
    // outside the rows.
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < std::min<std::int64_t>(y1 + 1, pbm.height); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min<std::int64_t>(x1 + 1, pbm.width); ++x) {
            // The leftmost pixel is the highest bit, and a set bit is black. Pixel x = 10 is in
            // byte 1 of its row under the mask 0x80 >> 2, which is 0x20.
            if (pbm.rows[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] & (0x80 >> (x % 8))) {
                return true;
            }
        }
    }
    return false;
}

// Counts for one shard. Most checks have a pair, the number tried and the number that came out
// right, and the expectations at the end of the test compare the two.
struct Tally {
    std::size_t files = 0, clean = 0, calls = 0, saved_ok = 0, text_same = 0, text_checked = 0, renames = 0,
                renames_same = 0, choices = 0, choices_same = 0, joins = 0, joins_same = 0, widgets = 0, inked = 0,
                inked_excused = 0, bulks = 0, bulks_same = 0;
};

// The parameter is the shard number, from 0 to kShards - 1.
class FormSetPropsCorpus : public ::testing::TestWithParam<int> {};

// Takes each file of the shard through the same steps: open it, choose fields that suit each kind
// of change, make the changes through form_set_props, save in full, and read the copy with the
// outside tools and the program's own reader. Mismatches are mostly gathered in listed and
// counted, so that one run shows them all; the expectations at the end turn them into failures.
TEST_P(FormSetPropsCorpus, ChangesReadBackByQpdfPdfinfoAndPdftoppm) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the field property check";
    }
    Tally t;
    std::vector<std::string> listed;
    std::size_t k = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "forms-acro") continue;
        // Counts forms-acro files alone, so these are dealt out evenly whatever else the manifest
        // holds. With two shards, the files counted 0, 2, 4 go to shard 0 and the others to shard
        // 1.
        if (k++ % kShards != static_cast<std::size_t>(GetParam())) continue;
        const std::string name = row.get("path");
        const auto path = row.path();
        ++t.files;
        // A file that qpdf already complains about is left out, since a complaint about its saved
        // copy would not show that the change caused it.
        if (dovel_testing::peer_run({"qpdf", "--check", path.string()}, kToolSeconds).exit_code != 0) continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        // Shared, because the same original bytes are opened again below for the bulk comparison.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt, bytes, std::nullopt);
        if (!id) continue;
        const auto* opened = a.session().get(*id);
        // Files that can't be edited or have no field list are passed over without a failure. They
        // count in files but not in clean.
        if (!opened->editor || opened->read_only_reason || !opened->fields) continue;
        ++t.clean;
        const json doc = static_cast<std::int64_t>(*id);
        // Adds the document id, counts the call and returns its first output. An unexpected
        // refusal is recorded as a failure but doesn't stop the test; the caller then gets a null
        // value and has to cope with it.
        auto call = [&](json args) {
            args["doc"] = doc;
            ++t.calls;
            auto r = a.call("form_set_props", args);
            if (!r && !kRefusedExcused.contains(name)) {
                ADD_FAILURE() << name << ": " << args.dump() << ": " << r.error().message();
            }
            return r ? std::get<json>(r->front()) : json();
        };
        // A copy, not a reference: text, choice, joining and group below point into it. They must
        // stay valid and keep showing the fields as they were, while the calls change the
        // session's own list.
        const std::vector<dovel_forms::Field> fields = *opened->fields;
        // form_set_props finds a field by name and takes the first match, so fields with a shared
        // name would make it unclear which one was changed.
        auto unique = [&](const std::string& n) {
            return std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == n; }) == 1;
        };
        // Fields with any locked widget are left out of all the changes below.
        auto unlocked = [](const dovel_forms::Field& f) {
            return std::none_of(f.widgets.begin(), f.widgets.end(), [](const auto& w) { return w.locked; });
        };
        // The fields changed, whose widgets must show ink (by name: a full
        // save numbers the objects afresh).
        std::set<std::string> drawn;

        // A field another calculation reads, renamed.
        std::optional<std::string> renamed_from, renamed_to;
        // The names expected in formulas_updated, worked out here from the original fields,
        // independently of the tool's own answer.
        std::set<std::string> readers;
        for (const auto& f : fields) {
            if (!unique(f.name) || !unlocked(f)) continue;
            std::set<std::string> by;
            for (const auto& g : fields) {
                // A field that reads itself isn't counted, as the tool also leaves the renamed
                // field out of its list.
                if (g.reference == f.reference) continue;
                const auto reads = g.actions.calculation.reads();
                const std::string script = g.actions.calculate_text.value_or("");
                // A hand-written script isn't parsed but searched for the name in either kind of
                // quotes. Including the quotes keeps "Price" from matching "Price2".
                if (std::find(reads.begin(), reads.end(), f.name) != reads.end() ||
                    script.find("\"" + f.name + "\"") != std::string::npos ||
                    script.find("'" + f.name + "'") != std::string::npos) {
                    by.insert(g.name);
                }
            }
            // The first field with a reader is taken, so a file gets at most one rename.
            if (by.empty()) continue;
            renamed_from = f.name;
            renamed_to = f.name + "_dv";
            readers = std::move(by);
            break;
        }
        // The field being renamed is passed over here and in the choices below, because the checks
        // after saving look these fields up by their original names.
        const dovel_forms::Field* text = nullptr;
        for (const auto& f : fields) {
            if (f.kind == FieldKind::Text && unique(f.name) && unlocked(f) && !f.widgets.empty() &&
                !(f.flags & dovel_forms::kFlagComb) &&
                (!renamed_from || f.name != *renamed_from)) {
                text = &f;
                break;
            }
        }
        if (text) {
            // One call sets many properties together. The values are the ones checked after
            // saving: flag bit 1, length 10, quadding 2, size 9 and the two script calls.
            call({{"field", text->name}, {"tooltip", kTip}, {"read_only", true}, {"max_length", 10},
                  {"align", "right"}, {"font_size", 9}, {"format", {{"type", "number"}, {"decimals", 2}}},
                  {"validate", {{"min", 0}, {"max", 100}}}, {"appearance", {{"border", "#000000"}, {"width", 1}}}});
            drawn.insert(text->name);
        }
        if (renamed_from) {
            ++t.renames;
            const json r = call({{"field", *renamed_from}, {"name", *renamed_to}});
            std::set<std::string> updated;
            // A refused call gives null, which is read as an empty list, so it shows up as a
            // mismatch with readers and doesn't throw.
            for (const auto& n : (r.is_object() ? r.value("formulas_updated", json::array()) : json::array())) updated.insert(n.get<std::string>());
            // Both sides are sets, so neither the order in which the tool reports the names nor a
            // repeat matters.
            if (updated == readers) ++t.renames_same;
            else listed.push_back(fmt::format("{}: formulas_updated of {} {} / readers {}", name, *renamed_from,
                                              json(updated).dump(), json(readers).dump()));
        }
        const dovel_forms::Field* choice = nullptr;
        for (const auto& f : fields) {
            if ((f.kind == FieldKind::Combo || f.kind == FieldKind::List) && unique(f.name) && unlocked(f) &&
                !f.widgets.empty() && (!renamed_from || f.name != *renamed_from)) {
                choice = &f;
                break;
            }
        }
        std::vector<std::string> choice_values;
        if (choice) {
            ++t.choices;
            // Chosen so that the kind of sorting shows: without regard to case the order is alpha,
            // Mid, Zeta, while by byte value it would be Mid, Zeta, alpha.
            json options = json::array({"Zeta", "alpha", "Mid"});
            // The present selection is added to the new options if it isn't among them, so the
            // field can keep its value. The check after saving expects that value unchanged.
            for (const auto& v : choice->values)
                if (std::find(options.begin(), options.end(), v) == options.end()) options.push_back(v);
            choice_values = choice->values;
            call({{"field", choice->name}, {"options", options}, {"flags", {{"sort", true}}}});
            drawn.insert(choice->name);
        }
        // The first two radio fields that qualify. Fields with an option list are passed over.
        // Giving the first the name of the second makes its buttons join that group.
        const dovel_forms::Field *joining = nullptr, *group = nullptr;
        for (const auto& f : fields) {
            if (f.kind != FieldKind::Radio || !unique(f.name) || !unlocked(f) || f.widgets.empty() ||
                !f.options.empty() || (renamed_from && f.name == *renamed_from)) {
                continue;
            }
            if (!joining) joining = &f;
            else if (!group) group = &f;
        }
        std::size_t join_states = 0;
        if (joining && group) {
            ++t.joins;
            std::set<std::string> a_states, b_states;
            for (const auto& w : joining->widgets)
                if (w.on_state) a_states.insert(*w.on_state);
            for (const auto& w : group->widgets)
                if (w.on_state) b_states.insert(*w.on_state);
            // The sizes are added, not those of the merged set, because a clashing state must be
            // renamed when the groups join. Two groups that both use the states 1 and 2 should end
            // with four different states.
            join_states = a_states.size() + b_states.size();
            call({{"field", joining->name}, {"name", group->name}});
            // The joined buttons now carry the group's name, so this is the name under which their
            // ink is looked for.
            drawn.insert(group->name);
        }

        // The same change to every text field as one bulk call and as one
        // call per field: the two copies read back alike, and the bulk copy
        // passes qpdf --check.
        {
            std::vector<std::string> texts;
            for (const auto& f : fields) {
                if (f.kind == FieldKind::Text && unique(f.name) && unlocked(f) && !f.widgets.empty() &&
                    texts.size() < kBulkFields) {
                    texts.push_back(f.name);
                }
            }
            if (!texts.empty()) {
                ++t.bulks;
                // Two fresh sessions on the original bytes, so that neither the changes made above
                // nor the other copy can influence the comparison.
                Automation bulk_a, single_a;
                auto bulk_id = bulk_a.session().open(path.filename().string(), std::nullopt, bytes, std::nullopt);
                auto single_id = single_a.session().open(path.filename().string(), std::nullopt, bytes, std::nullopt);
                // A failed ASSERT ends the whole shard, not just this file, because nothing after
                // it could run without the documents.
                ASSERT_TRUE(bulk_id && single_id) << name;
                // Both ways start from this one object and add just the document and the field or
                // fields, so the settings can't drift apart.
                const json change = {{"tooltip", kTip}, {"font_size", 8}, {"appearance", {{"border", "#ff0000"}}}};
                json args = change;
                args["doc"] = static_cast<std::int64_t>(*bulk_id);
                args["fields"] = texts;
                auto b = bulk_a.call("form_set_props", args);
                bool all = b.has_value();
                if (!b) ADD_FAILURE() << name << ": bulk change: " << b.error().message();
                for (const auto& n : texts) {
                    json one = change;
                    one["doc"] = static_cast<std::int64_t>(*single_id);
                    one["field"] = n;
                    auto r = single_a.call("form_set_props", one);
                    all = all && r.has_value();
                    if (!r) ADD_FAILURE() << name << ": " << n << ": " << r.error().message();
                }
                auto bulk_saved = bulk_a.session().save_full_bytes(*bulk_id);
                auto single_saved = single_a.session().save_full_bytes(*single_id);
                ASSERT_TRUE(bulk_saved && single_saved) << name;
                auto bulk_back = dovel_cos::document::Document::open(*bulk_saved);
                auto single_back = dovel_cos::document::Document::open(*single_saved);
                ASSERT_TRUE(bulk_back && single_back) << name;
                dovel_testing::TempDir bulk_dir;
                const auto bulk_out = bulk_dir / "bulk.pdf";
                ASSERT_TRUE(dovel_testing::write_file(bulk_out, (*bulk_saved)->data(), (*bulk_saved)->size()));
                const bool checked =
                    dovel_testing::run_tool({"qpdf", "--check", bulk_out.string()}, "", kToolSeconds).exit_code == 0;
                // Compares the complete field lists of the two saved copies, so a stray effect on
                // a field that wasn't changed counts as well.
                const bool alike = dovel_forms::read::fields(*bulk_back) == dovel_forms::read::fields(*single_back);
                if (all && checked && alike) ++t.bulks_same;
                else listed.push_back(fmt::format("{}: bulk change of {} text fields: qpdf --check {}, alike {}", name,
                                                  texts.size(), checked, alike));
            }
        }

        // Saved once, after all the changes to this session, so the copy holds the text, rename,
        // choice and join results together.
        auto saved = a.session().save_full_bytes(*id);
        ASSERT_TRUE(saved) << name << ": " << saved.error().message();
        dovel_testing::TempDir dir;
        const auto out = dir / "saved.pdf";
        ASSERT_TRUE(dovel_testing::write_file(out, (*saved)->data(), (*saved)->size()));
        const auto checked = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", kToolSeconds);
        if (checked.exit_code == 0) ++t.saved_ok;
        else ADD_FAILURE() << name << ": qpdf --check of the saved copy: " << checked.out.substr(0, 400);
        // Asks for just the two parts of the version 2 JSON used below. The last argument turns
        // off exceptions, so output that can't be parsed gives a discarded value for the assertion
        // to report.
        const json q = json::parse(
            dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", "--json-key=acroform", out.string()}, "",
                                    kToolSeconds).out,
            nullptr, false);
        ASSERT_FALSE(q.is_discarded()) << name;
        // In this format "qpdf" is an array: element 0 describes the file and element 1 maps keys
        // such as "obj:12 0 R" to objects, so two elements are needed.
        ASSERT_TRUE(q.contains("qpdf") && q["qpdf"].size() > 1) << name;
        const json& objects = q["qpdf"][1];
        auto back = dovel_cos::document::Document::open(*saved);
        ASSERT_TRUE(back) << name;
        const auto back_fields = dovel_forms::read::fields(*back);
        // The live session beside the reread copy. Its objects keep their numbers, so fields can
        // be matched by reference here, but by name in the saved copy.
        const auto* after = a.session().get(*id);

        if (text) {
            ++t.text_checked;
            json o;
            for (const auto& f : q["acroform"]["fields"])
                if (f.value("fullname", "") == text->name) o = props_value(objects, f["object"]);
            // qpdf names the widget when it is a kid of the field: the
            // field's own entries are on the nearest node with a name.
            for (int up = 0; up < 64 && o.is_object() && !o.contains("/T") && o.contains("/Parent"); ++up) {
                // The bound of 64 steps ends the climb even if the /Parent entries run in a
                // circle.
                o = props_value(objects, o["/Parent"]);
            }
            // value() throws on anything but an object, so a field that wasn't found becomes an
            // empty object and fails the comparisons instead.
            if (!o.is_object()) o = json::object();
            const json aa = o.contains("/AA") ? props_value(objects, o["/AA"]) : json::object();
            // The action and its script may each be a reference of their own, so each level is
            // resolved separately. A missing one gives an empty text, in which the searches below
            // find nothing.
            auto js_of = [&](const char* key) {
                if (!aa.is_object() || !aa.contains(key)) return std::string();
                const json act = props_value(objects, aa[key]);
                return act.is_object() && act.contains("/JS") ? props_text(props_value(objects, act["/JS"])) : "";
            };
            // Reads the raw PDF entries: the lowest bit of /Ff is read-only, /Q 2 is
            // right-aligned, and the size appears in /DA as "9 Tf". The format and the range check
            // are in the /F and /V actions.
            const bool qpdf_same = props_text(o.value("/TU", json())) == kTip &&
                                   (o.value("/Ff", 0) & 1) == 1 && o.value("/MaxLen", 0) == 10 &&
                                   o.value("/Q", 0) == 2 &&
                                   props_text(o.value("/DA", json())).find("9 Tf") != std::string::npos &&
                                   js_of("/F").find("AFNumber_Format(2") != std::string::npos &&
                                   js_of("/V").find("AFRange_Validate(") != std::string::npos;
            const std::string js =
                dovel_testing::run_tool({"pdfinfo", "-js", out.string()}, "", kToolSeconds).out;
            const bool pdfinfo_same = kPdfinfoBlind.contains(name) ||
                                      (js.find("AFNumber_Format(2") != std::string::npos &&
                                       js.find("AFRange_Validate(") != std::string::npos);
            // mine is found by reference in the session and reread by name in the saved copy,
            // since a full save numbers the objects afresh.
            const dovel_forms::Field *mine = nullptr, *reread = nullptr;
            for (const auto& f : *after->fields)
                if (f.reference == text->reference) mine = &f;
            for (const auto& f : back_fields)
                if (f.name == text->name) reread = &f;
            // Requires the session and the copy to agree with each other. The tooltip is also
            // compared with the text that was written, so two equal but unchanged fields don't
            // pass.
            const bool read_same = mine && reread && mine->tooltip == reread->tooltip && mine->flags == reread->flags &&
                                   mine->max_len == reread->max_len && mine->quadding == reread->quadding &&
                                   mine->da == reread->da && mine->tooltip == std::string(kTip);
            if (qpdf_same && pdfinfo_same && read_same) ++t.text_same;
            else listed.push_back(fmt::format("{}: text field {}: qpdf {}, pdfinfo {}, read back {}: {}", name,
                                              text->name, qpdf_same, pdfinfo_same, read_same, o.dump().substr(0, 600)));
        }
        if (renamed_from) {
            const std::string js = dovel_testing::run_tool({"pdfinfo", "-js", out.string()}, "", kToolSeconds).out;
            // The name is searched with its quotes, as scripts write it, so that finding Total_dv
            // doesn't count as finding Total.
            const bool named = js.find("\"" + *renamed_to + "\"") != std::string::npos;
            const bool old_gone = js.find("\"" + *renamed_from + "\"") == std::string::npos;
            if (!named || !old_gone) {
                listed.push_back(fmt::format("{}: calculations after renaming {}: new name {}, old name gone {}", name,
                                             *renamed_from, named, old_gone));
                // Takes back the success counted when the rename was made, so a rename passes with
                // both the right answer and the right scripts. The test for zero keeps the
                // unsigned count from wrapping round.
                if (t.renames_same > 0) --t.renames_same;
            }
        }
        if (choice) {
            std::vector<std::string> choices;
            json value;
            for (const auto& f : q["acroform"]["fields"]) {
                // qpdf can list a field once per widget with the same choices, so the first entry
                // is enough.
                if (f.value("fullname", "") != choice->name) continue;
                for (const auto& c : f["choices"]) choices.push_back(props_text(c));
                value = f["value"];
                break;
            }
            auto sorted = choices;
            // The sort is stable, so options that differ in case alone keep the order they have,
            // and either order of such a pair is accepted.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& x, const auto& y) { return lower(x) < lower(y); });
            const dovel_forms::Field* reread = nullptr;
            for (const auto& f : back_fields)
                if (f.name == choice->name) reread = &f;
            // An empty list is in order by definition, so it is ruled out separately. The
            // selection must also be what it was before the options changed.
            if (!choices.empty() && choices == sorted && reread && reread->values == choice_values) ++t.choices_same;
            else listed.push_back(fmt::format("{}: choices of {}: {} (value {})", name, choice->name,
                                              json(choices).dump(), value.dump()));
        }
        if (joining && group) {
            std::size_t count = 0;
            std::set<std::string> states;
            std::size_t groups = 0;
            for (const auto& f : back_fields) {
                // Counts fields under either name. The total must be 1: the group remains, and no
                // field is left under the joining field's old name.
                if (f.name == joining->name) ++groups;
                if (f.name != group->name) continue;
                ++groups;
                count += f.widgets.size();
                for (const auto& w : f.widgets)
                    if (w.on_state) states.insert(*w.on_state);
            }
            std::size_t qpdf_count = 0;
            // qpdf lists an entry for each button, so the count to expect is the number of widgets
            // of both groups together.
            for (const auto& f : q["acroform"]["fields"]) qpdf_count += f.value("fullname", "") == group->name;
            const std::size_t want = joining->widgets.size() + group->widgets.size();
            if (groups == 1 && count == want && qpdf_count == want && states.size() == join_states) ++t.joins_same;
            else listed.push_back(fmt::format("{}: {} joining {}: {} groups, {} buttons (qpdf {}, want {}), {} states of {}",
                                              name, joining->name, group->name, groups, count, qpdf_count, want,
                                              states.size(), join_states));
        }
        // Ink in every changed widget at 72 dpi.
        struct Drawn {
            dovel_cos::object::ObjRef ref;
            std::string field;
            std::array<double, 4> rect;
        };
        // Grouped by page so that each page is rendered once, however many changed widgets it
        // holds.
        std::map<std::uint64_t, std::vector<Drawn>> by_page;
        for (const auto& f : back_fields)
            for (const auto& w : f.widgets)
                if (w.page && drawn.contains(f.name))
                    by_page[*w.page].push_back({w.reference, f.name, w.rect});
        for (const auto& [page, widgets] : by_page) {
            const auto base = dir / fmt::format("p{}", page + 1);
            // At 72 dpi one pixel is one point, so a rectangle in view coordinates can be used
            // directly as pixel positions. -mono writes a PBM, and -singlefile keeps the page
            // number out of its name. Pages are 0-based here and 1-based for pdftoppm.
            dovel_testing::run_tool({"pdftoppm", "-r", "72", "-mono", "-singlefile", "-f", std::to_string(page + 1),
                                     "-l", std::to_string(page + 1), out.string(), base.string()},
                                    "", kToolSeconds);
            auto pbm = dovel_testing::read_pbm(base.string() + ".pbm");
            const auto& info = after->info().pages;
            for (const auto& [ref, field_name, rect] : widgets) {
                ++t.widgets;
                // A page that couldn't be rendered, or that isn't in the session's page list,
                // counts as having no ink and isn't skipped. The rectangle is in user space and is
                // converted with that page's own geometry.
                if (pbm && page < info.size() &&
                    inked(*pbm, dispatch::user_rect_to_view(info[page], {static_cast<float>(rect[0]), static_cast<float>(rect[1]),
                                                                         static_cast<float>(rect[2]), static_cast<float>(rect[3])}))) {
                    ++t.inked;
                } else if (kInklessExcused.contains({name, field_name})) {
                    ++t.inked_excused;
                } else {
                    listed.push_back(fmt::format("{}: no ink in widget {} of {} on page {} (rect {})", name,
                                                 ref_text(ref), field_name, page + 1, json(rect).dump()));
                }
            }
        }
    }
    // Printed before the expectations, so the details stand in the output ahead of the bare
    // numbers of a failure.
    for (const auto& line : listed) std::cout << "  " << line << "\n";
    std::cout << fmt::format(
        "shard {}: {} files, {} clean and editable, {} calls; saved {}; text {}/{}; renames {}/{}; choices {}/{}; "
        "joins {}/{}; ink {}/{} widgets ({} excused); bulk changes alike {}/{}\n",
        GetParam(), t.files, t.clean, t.calls, t.saved_ok, t.text_same, t.text_checked, t.renames_same, t.renames,
        t.choices_same, t.choices, t.joins_same, t.joins, t.inked, t.widgets, t.inked_excused, t.bulks_same, t.bulks);
    // Each clean file must give a copy that qpdf accepts, so a file that dropped out on the way
    // would show here too.
    EXPECT_EQ(t.saved_ok, t.clean);
    EXPECT_EQ(t.text_same, t.text_checked);
    EXPECT_EQ(t.renames_same, t.renames);
    EXPECT_EQ(t.choices_same, t.choices);
    EXPECT_EQ(t.joins_same, t.joins);
    // Widgets without ink are accepted up to the number excused by name; any other makes the sums
    // differ.
    EXPECT_EQ(t.inked + t.inked_excused, t.widgets);
    EXPECT_EQ(t.bulks_same, t.bulks);
}

// Range leaves out its end, so with two shards the parameters are 0 and 1, the remainders the file
// loop compares with.
INSTANTIATE_TEST_SUITE_P(Shards, FormSetPropsCorpus, ::testing::Range(0, kShards));

}  // namespace props_tools_corpus_test
}  // namespace dovel_automation
