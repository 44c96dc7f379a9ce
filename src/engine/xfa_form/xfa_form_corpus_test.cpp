// The XFA form glue over the corpus: every forms-xfa file and every other
// file whose bytes name an XFA entry, opened (laid out) as a session opens
// it, when it has a template and datasets.
// - Step and scripts: values copied from the datasets into the fields, one
//   text field given a value by the script runner, the values written back
//   into the datasets and the file saved; in the saved file every field's
//   value (qpdf --json) equals its data node's (the datasets stream from the
//   same qpdf call, read with pugixml), by kind; the script's field and
//   every field at its data path show the script's value.
// - Import: the saved form's data exported as XDP and imported into a fresh
//   copy of the opened form gives the saved form's field values.
// - Taking XFA out: the saved file has no /XFA, passes qpdf --check, and
//   pdftoppm -r 50 draws each page as the laid-out form's.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "engine/session.h"
#include "engine/xfa/runner.h"
#include "engine/xfa_form.h"
#include "engine/xfa_form/peer_json.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "xfa/data/import.h"
#include "xfa/data/path.h"
#include "xfa/data/values.h"
#include "xfa/data/write.h"
#include "xfa/script.h"

namespace {

namespace xfa_form_corpus_test {

using namespace dovel_engine;
using nlohmann::json;
using namespace dovel_engine::xfa_form::peer_json;

constexpr const char* kScriptValue = "Dovel 42";

std::vector<std::filesystem::path> xfa_files() {
    std::vector<std::filesystem::path> out;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        if (path.parent_path().filename() != "forms-xfa") {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (text.find("/XFA") == std::string_view::npos) continue;
        }
        out.push_back(path);
    }
    return out;
}

// The document saved in full to the file, and the saved file as this
// program reads it (objects may be numbered anew).
std::optional<dovel_cos::document::Document> save(const dovel_cos::document::Document& doc,
                                                  const std::filesystem::path& file) {
    auto written = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    if (!written || !dovel_testing::write_file(file, written->data(), written->size())) return std::nullopt;
    auto reopened = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(written->begin(), written->end()));
    if (!reopened) return std::nullopt;
    return std::move(*reopened);
}

struct Agreement {
    std::size_t compared = 0;
    std::vector<std::string> differences;
};

// Each field of the saved file against its data node, by kind.
Agreement agreement(const dovel_cos::document::Document& doc, const dovel_xfa::model::Template& form,
                    const json& fields, pugi::xml_node data) {
    Agreement out;
    // A field's SOM path: its /DVSom, else its name (a static form's fields
    // are named by their SOM paths).
    std::map<std::string, std::string> soms;
    for (const auto& [som, entry] : dovel_xfa::script::field_objects_by_som(doc)) soms[entry.first] = som;
    std::map<std::string, dovel_cos::object::ObjRef> refs;
    for (const auto& d : xfa_form::xfa_field_data(doc)) refs.emplace(d.name, d.reference);
    for (const auto& f : fields) {
        const std::string name = f.value("fullname", "");
        auto r = refs.find(name);
        if (r == refs.end()) continue;
        const auto ref = r->second;
        auto s = soms.find(name);
        const std::string som = s == soms.end() ? name : s->second;
        const auto path = dovel_xfa::data::path::data_path(form.root, som);
        if (path.empty()) continue;
        const std::string datum = node_value(data, path).value_or("");
        const std::string type = f.value("fieldtype", "");
        const json value = f.contains("value") ? f["value"] : json();
        std::optional<bool> same;
        if (type == "/Tx" || type == "/Ch") {
            const std::string shown = field_text(value).value_or("");
            same = shown == datum || (shown.empty() && trimmed(datum).empty());
        } else if (f.value("ischeckbox", false)) {
            const bool on = value.is_string() && value.get<std::string>() != "/Off";  // a name
            const auto [on_value, off_value] = dovel_xfa::data::values::items_of(doc, ref);
            same = on == dovel_xfa::data::values::is_on(datum, on_value);
        } else if (f.value("isradiobutton", false)) {
            std::optional<std::string> state;
            if (value.is_string() && value.get<std::string>() != "/Off")
                state = qpdf_string(value.get<std::string>()).substr(1);
            dovel_xfa::data::values::FieldDatum d{name, {}, ref};
            d.data.v = dovel_xfa::data::values::FieldData::Radio{state};
            same = dovel_xfa::data::values::radio_dataset_value(doc, d, state) == trimmed(datum);
        }
        if (!same) continue;
        ++out.compared;
        if (!*same)
            out.differences.push_back(fmt::format("{} shows {} where the data holds {}", name,
                                                  value.dump(), json(datum).dump()));
    }
    return out;
}

struct Opened {
    session::Session session;
    session::DocId id = 0;
    std::shared_ptr<const dovel_xfa::model::Template> form;
    std::shared_ptr<const dovel_xfa::model::Template> scripts;
};

// The file opened, when it has a template and datasets.
std::unique_ptr<Opened> open(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    auto o = std::make_unique<Opened>();
    auto id = o->session.open(path.filename().string(), std::nullopt,
                              std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
    if (!id) return nullptr;
    o->id = *id;
    const auto* doc = o->session.get(*id);
    if (!doc->editor) return nullptr;
    auto parsed = dovel_xfa::script::template_of(doc->editor->cos);
    if (!parsed || !dovel_xfa::script::data_of(doc->editor->cos)) return nullptr;
    o->form = std::make_shared<const dovel_xfa::model::Template>(std::move(*parsed));
    // As the session keeps it: only for a form this program laid out.
    o->scripts = doc->xfa_template;
    return o;
}

// The first laid-out text field that has a data node, by SOM path.
std::optional<std::pair<std::string, std::string>> text_field(const dovel_cos::document::Document& doc,
                                                              const dovel_xfa::model::Template& form) {
    std::set<std::string> texts;
    for (const auto& d : xfa_form::xfa_field_data(doc)) {
        if (!std::holds_alternative<dovel_xfa::data::values::FieldData::Text>(d.data.v)) continue;
        texts.insert(d.name);
    }
    for (const auto& [som, name] : dovel_xfa::script::fields_by_som(doc)) {
        if (!texts.contains(name)) continue;
        if (!dovel_xfa::data::path::data_path(form.root, som).empty()) return std::pair{som, name};
    }
    return std::nullopt;
}

TEST(XfaFormCorpus, StepScriptsAndImportKeepDatasetsAndFieldsInStep) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    // Fields whose value differs from their data node, with the cause.
    const std::map<std::string, std::string> excused = {};
    dovel_testing::TempDir dir;
    std::size_t files = 0, compared = 0, agreeing = 0;
    std::string table = "file | fields compared | differing | script field | import\n";
    for (const auto& path : xfa_files()) {
        const std::string name = path.filename().string();
        auto o = open(path);
        if (!o) {
            table += fmt::format("{} | no template and datasets\n", name);
            continue;
        }
        ++files;
        const auto& opened = o->session.get(o->id)->editor->cos;
        // Step and scripts.
        auto cos = opened.clone();
        xfa_form::xfa_values_from_datasets(cos);
        const auto target = text_field(cos, *o->form);
        if (target) {
            xfa::RunContext ctx;
            xfa::Runner runner(cos, o->form, ctx, xfa::kEventMillis);
            runner.set_value(target->first, kScriptValue);
            // As after a click: the calculations follow.
            if (o->scripts) {
                auto c = runner.calculates();
                ASSERT_TRUE(c) << name << ": " << c.error();
            }
            auto done = std::move(runner).finish();
            ASSERT_TRUE(done) << name << ": " << done.error();
        }
        std::optional<dovel_cos::object::ObjRef> where;
        auto synced = xfa_form::xfa_sync_datasets(cos, o->form.get(), where);
        ASSERT_TRUE(synced) << name << ": " << synced.error();
        const auto saved = dir / (name + ".step.pdf");
        const auto saved_doc = save(cos, saved);
        ASSERT_TRUE(saved_doc) << name;
        const auto datasets = dovel_xfa::data::write::datasets_stream_ref(*saved_doc);
        ASSERT_TRUE(datasets) << name;
        const auto j = qpdf_json(saved, datasets);
        ASSERT_TRUE(j) << name << ": qpdf --json failed";
        const auto packet = stream_data(*j, *datasets);
        ASSERT_TRUE(packet) << name << ": no datasets stream in qpdf's output";
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(packet->data(), packet->size())) << name;
        const auto data = data_element(xml);
        const auto a = agreement(*saved_doc, *o->form, (*j)["acroform"]["fields"], data);
        std::size_t differing = 0;
        for (const auto& d : a.differences) {
            const auto field = d.substr(0, d.find(" shows "));
            if (excused.contains(name + ": " + field)) continue;
            ADD_FAILURE() << name << ": " << d;
            ++differing;
        }
        compared += a.compared;
        agreeing += a.compared - a.differences.size();
        std::string script = "none";
        if (target) {
            const auto values = values_by_name(*j);
            const auto path = dovel_xfa::data::path::data_path(o->form->root, target->first);
            EXPECT_EQ(node_value(data, path), kScriptValue) << name << ": " << target->first;
            EXPECT_EQ(field_text(values.at(target->second)), kScriptValue) << name << ": " << target->second;
            script = target->second;
        }
        // Import into a fresh copy of the opened form.
        auto exported = dovel_xfa::data::import::export_data(cos, true, name);
        ASSERT_TRUE(exported) << name << ": " << exported.error().message();
        auto fresh = opened.clone();
        auto imported = dovel_xfa::data::import::import_data(fresh, *exported, std::nullopt, std::nullopt);
        ASSERT_TRUE(imported) << name << ": " << imported.error().message();
        edit::run::EditCtx ctx;
        ctx.xfa_template = o->scripts;
        xfa_form::xfa_after_data_change(fresh, ctx, true);
        for (const auto& w : ctx.xfa_notes) ADD_FAILURE() << name << ": import warning " << w;
        const auto imported_file = dir / (name + ".import.pdf");
        ASSERT_TRUE(save(fresh, imported_file)) << name;
        const auto ji = qpdf_json(imported_file, std::nullopt);
        ASSERT_TRUE(ji) << name;
        const auto before = values_by_name(*j), after = values_by_name(*ji);
        std::size_t import_differing = 0;
        for (const auto& [field, value] : before) {
            auto it = after.find(field);
            const json other = it == after.end() ? json("(missing)") : it->second;
            const bool same = field_text(value).value_or("") == field_text(other).value_or("") || value == other;
            if (!same) {
                ++import_differing;
                ADD_FAILURE() << name << ": imported " << field << " is " << other.dump() << ", saved " << value.dump();
            }
        }
        table += fmt::format("{} | {} | {} | {} | {} of {} differ\n", name, a.compared, differing, script,
                             import_differing, before.size());
    }
    std::cout << table << fmt::format("files {}, fields compared {}, agreeing {}\n", files, compared, agreeing);
    RecordProperty("fields_compared", static_cast<int>(compared));
    RecordProperty("fields_agreeing", static_cast<int>(agreeing));
}


// The page drawings pdftoppm makes of the file at 50 dpi, in page order.
std::vector<dovel_testing::pixels::Image> drawings(const std::filesystem::path& file,
                                                   const std::filesystem::path& prefix) {
    std::vector<dovel_testing::pixels::Image> out;
    const auto run = dovel_testing::run_tool({"pdftoppm", "-r", "50", file.string(), prefix.string()}, "",
                                             kPeerSeconds);
    if (run.exit_code != 0) return out;
    std::vector<std::filesystem::path> pages;
    for (const auto& e : std::filesystem::directory_iterator(prefix.parent_path())) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(prefix.filename().string() + "-") && n.ends_with(".ppm")) pages.push_back(e.path());
    }
    std::sort(pages.begin(), pages.end());
    for (const auto& p : pages) {
        auto bytes = dovel_testing::read_file(p);
        if (!bytes) continue;
        auto image = dovel_testing::pixels::read_pnm(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (image) out.push_back(std::move(*image));
    }
    return out;
}

bool passes_check(const std::filesystem::path& file) {
    const int code = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", kPeerSeconds).exit_code;
    return code == 0 || code == 3;
}

TEST(XfaFormCorpus, TakingXfaOutKeepsTheStaticForm) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    std::size_t files = 0, pages = 0;
    std::string table = "file | pages | notes\n";
    for (const auto& path : xfa_files()) {
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        session::Session s;
        auto id = s.open(name, std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                         std::nullopt);
        if (!id || !s.get(*id)->editor) {
            table += fmt::format("{} | not opened\n", name);
            continue;
        }
        ++files;
        const auto& opened = s.get(*id)->editor->cos;
        auto stripped = opened.clone();
        edit::run::EditCtx ctx;
        auto done = xfa_form::strip_xfa(stripped, ctx);
        ASSERT_TRUE(done) << name << ": " << done.error().message();
        const auto before_file = dir / (name + ".laid.pdf"), after_file = dir / (name + ".static.pdf");
        ASSERT_TRUE(save(opened, before_file)) << name;
        const auto saved = save(stripped, after_file);
        ASSERT_TRUE(saved) << name;
        EXPECT_TRUE(passes_check(after_file) || !passes_check(before_file)) << name << ": qpdf --check fails";
        // No /XFA in the saved form dictionary, as qpdf reads it.
        const auto root = saved->root();
        ASSERT_TRUE(root) << name;
        const auto j = qpdf_json(after_file, *root);
        ASSERT_TRUE(j) << name;
        const std::string catalog = j->dump();
        EXPECT_EQ(catalog.find("\"/XFA\""), std::string::npos) << name << ": the catalog still names /XFA";
        if (const auto form = dovel_xfa::script::acroform(*saved); form && form->reference) {
            const auto jf = qpdf_json(after_file, *form->reference);
            ASSERT_TRUE(jf) << name;
            EXPECT_EQ(jf->dump().find("\"/XFA\""), std::string::npos) << name << ": /AcroForm still has /XFA";
        }
        // The same widgets and appearances: each page drawn as before.
        const auto a = drawings(before_file, dir / (name + "-laid"));
        const auto b = drawings(after_file, dir / (name + "-static"));
        EXPECT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const auto c = dovel_testing::pixels::compare(a[i], b[i]);
            EXPECT_TRUE(c.agrees()) << name << " page " << i + 1 << ": " << c.differing * 100 << "% differ";
            ++pages;
        }
        table += fmt::format("{} | {} | {}\n", name, a.size(), fmt::join(ctx.xfa_removals, " / "));
    }
    std::cout << table << fmt::format("files {}, pages compared {}\n", files, pages);
    RecordProperty("pages_compared", static_cast<int>(pages));
}

}  // namespace xfa_form_corpus_test

}  // namespace
