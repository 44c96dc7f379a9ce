// The XFA script runner over the corpus: every forms-xfa file and every
// other file whose bytes name an XFA entry is opened (laid out as an open
// does), its initialize and calculate events run with the opening's budget,
// and the file saved after the run passes qpdf --check wherever the
// original does. Fields whose presence the scripts changed are looked up in
// the saved file by qpdf --json and pdftotext (one run of each per such
// file): a hidden one has only hidden widgets (F bit 2) and its text is
// absent from the pages' text, a shown one has a shown widget and its text
// is there. Push buttons with click scripts run the click event through
// js_run. A table of the scripts run, skipped and failed is printed. A
// generated form whose scripts hide one field and show another runs the
// same check without the corpus.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/file_id.h"
#include "cos/full_save.h"
#include "engine/session.h"
#include "engine/xfa/runner.h"
#include "forms/af/actions.h"
#include "forms/field.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "xfa/corpus_testing.h"
#include "xfa/cos_dict.h"
#include "xfa/form_testing.h"
#include "xfa/packets.h"
#include "xfa/pdf/markers.h"
#include "xfa/script.h"

namespace {

namespace xfa_runner_corpus_test {

using namespace dovel_engine;

bool passes_check(const std::filesystem::path& file) {
    const int code = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code;
    return code == 0 || code == 3;
}

std::vector<std::filesystem::path> xfa_files() {
    std::vector<std::filesystem::path> out;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const bool category = path.parent_path().filename() == "forms-xfa";
        if (!category) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()),
                                        bytes->size());
            if (text.find("/XFA") == std::string_view::npos) continue;
        }
        out.push_back(path);
    }
    return out;
}

// One field whose presence the scripts changed, as the saved file shows it.
struct Presence {
    std::string som;
    bool hidden = false;      // the scripts hid it (else they showed it)
    std::size_t widgets = 0;  // widgets qpdf finds for it
    std::size_t shown = 0;    // of those, without the hidden flag
    std::string text;         // the field's value in the live form
    bool in_text = false;     // pdftotext finds the value
};

std::string qpdf_text(const nlohmann::json& v) {
    if (!v.is_string()) return {};
    const auto s = v.get<std::string>();
    return s.starts_with("u:") ? s.substr(2) : std::string{};
}

// The fields in the saved file: their widgets' flags and values by
// qpdf --json, their values looked for in pdftotext's text.
void read_saved(const std::filesystem::path& file, std::vector<Presence>& fields) {
    const auto json = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", file.string()});
    const auto objects = dovel_testing::qpdf_objects(json.out);
    ASSERT_TRUE(objects) << file << ": qpdf --json does not read";
    std::map<std::string, Presence*> by_som;
    for (auto& f : fields) by_som[f.som] = &f;
    const auto widget = [&](Presence& f, const nlohmann::json& d) {
        if (!d.is_object() || d.value("/Subtype", nlohmann::json()) != "/Widget") return;
        ++f.widgets;
        const auto flags = d.value("/F", nlohmann::json(0));
        if (!flags.is_number_integer() || (flags.get<std::int64_t>() & 2) == 0) ++f.shown;
    };
    for (const auto& [key, entry] : objects->objects.items()) {
        if (!entry.contains("value") || !entry["value"].is_object()) continue;
        const auto& d = entry["value"];
        auto it = by_som.find(qpdf_text(d.value("/DVSom", nlohmann::json())));
        if (it == by_som.end()) continue;
        Presence& f = *it->second;
        const auto value = qpdf_text(objects->resolve(d.value("/V", nlohmann::json())));
        EXPECT_TRUE(value.empty() || value == f.text)
            << file << ": " << f.som << " holds " << value << ", its node " << f.text;
        widget(f, d);
        const auto kids = objects->resolve(d.value("/Kids", nlohmann::json()));
        if (kids.is_array())
            for (const auto& k : kids) widget(f, objects->resolve(k));
    }
    const auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", file.string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << file << ": pdftotext fails";
    for (auto& f : fields)
        f.in_text = !f.text.empty() && text.out.find(f.text) != std::string::npos;
}

// What differs from the scripts' presence, or the empty text.
std::string difference(const Presence& f, const std::vector<Presence>& all) {
    if (f.hidden) {
        if (f.shown != 0) return "a widget is shown";
        if (f.in_text) {
            for (const auto& o : all)
                if (!o.hidden && o.text == f.text && o.shown != 0)
                    return "excused: a shown field holds the same text";
            return "its text is on the page";
        }
        return {};
    }
    if (f.shown == 0) return "no widget is shown";
    if (!f.text.empty() && !f.in_text) return "its text is not on the page";
    return {};
}

const dovel_xfa::script::FormNode* live_node(const dovel_xfa::script::FormNode& root,
                                             const std::string& som) {
    std::vector<const dovel_xfa::script::FormNode*> stack{&root};
    while (!stack.empty()) {
        const auto* n = stack.back();
        stack.pop_back();
        if (n->som == som) return n;
        for (const auto& c : n->children) stack.push_back(&c);
    }
    return nullptr;
}

struct Tally {
    std::size_t with_scripts = 0, clicks = 0, hidden = 0, shown = 0, differences = 0;
    std::string table = "file | scripts run | skipped | failed | changes | first error\n";
    std::string presence = "file | field | set to | widgets (shown) | text | difference\n";
};

// Opens the file as a session does, runs its opening scripts, saves it and
// checks what the scripts hid and showed; then its buttons' click scripts.
void run_file(const std::string& name, std::vector<std::uint8_t> bytes, bool original_checks,
              const std::filesystem::path& dir, Tally& tally) {
    session::Session s;
    // The session would run the opening scripts itself; this check runs
    // them on a copy to see what they change, so the open leaves them.
    s.set_javascript_off(true);
    auto id =
        s.open(name, std::nullopt,
               std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), std::nullopt);
    if (!id) {
        tally.table += fmt::format("{} | not opened\n", name);
        return;
    }
    const auto* doc = s.get(*id);
    // A form this program did not lay out keeps no template at open;
    // its scripts still run here on the parsed template.
    auto form = doc->editor ? doc->xfa_template : nullptr;
    if (!form && doc->editor) form = xfa::template_with_scripts(doc->editor->cos);
    if (!form) {
        tally.table += fmt::format("{} | no scripts\n", name);
        return;
    }
    ++tally.with_scripts;
    auto cos = doc->editor->cos.clone();
    const auto before = dovel_xfa::script::overrides(cos);
    xfa::RunContext ctx;
    xfa::Runner runner(cos, form, ctx, xfa::kOpenMillis);
    runner.defer_relayout = true;
    std::uint64_t failed = 0;
    for (const char* activity : {"initialize", "calculate"}) {
        std::vector<xfa::ScriptEvent> events;
        for (const auto& e : runner.live().events)
            if (e.activity == activity) events.push_back(e);
        for (const auto& e : events) {
            auto ran = runner.run(e, "");
            ASSERT_TRUE(ran) << name << ": " << ran.error();
            if (*ran && (*ran)->error) ++failed;
        }
    }
    // Presence the scripts changed, with the value each field shows.
    std::vector<Presence> fields;
    for (const auto& [som, presence] : runner.overrides.presence) {
        const auto was = before.presence.find(som);
        if (was != before.presence.end() && was->second == presence) continue;
        const bool hidden = presence == "hidden" || presence == "invisible";
        if (!hidden && presence != "visible") continue;
        Presence f;
        f.som = som;
        f.hidden = hidden;
        if (const auto* node = live_node(runner.live().root, som)) f.text = node->value;
        fields.push_back(std::move(f));
    }
    const auto runs = runner.runs, skipped = runner.skipped;
    auto done = std::move(runner).finish();
    ASSERT_TRUE(done) << name << ": " << done.error();
    tally.table +=
        fmt::format("{} | {}{} | {} | {} | {} | {}\n", name, runs,
                    doc->xfa_template ? "" : " (not laid out)", skipped, failed, done->describe(),
                    ctx.output.errors.empty() ? "" : ctx.output.errors.front());

    // The saved file checks.
    auto written = dovel_cos::writer::write_full(cos, dovel_cos::writer::WriteOptions{});
    ASSERT_TRUE(written) << name;
    const auto file = dir / "saved.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, written->data(), written->size()));
    EXPECT_TRUE(passes_check(file) || !original_checks) << name << ": qpdf --check fails";

    if (fields.empty()) return;
    read_saved(file, fields);
    for (const auto& f : fields) {
        ++(f.hidden ? tally.hidden : tally.shown);
        const std::string diff = difference(f, fields);
        tally.presence +=
            fmt::format("{} | {} | {} | {} ({}) | {} | {}\n", name, f.som,
                        f.hidden ? "hidden" : "visible", f.widgets, f.shown, f.text, diff);
        if (diff.empty() || diff.starts_with("excused")) continue;
        ++tally.differences;
        ADD_FAILURE() << name << ": " << f.som << ": " << diff;
    }
}

// Buttons with click scripts run the click event, not their text.
void run_clicks(const std::string& name, std::vector<std::uint8_t> bytes, Tally& tally) {
    session::Session s;
    auto id =
        s.open(name, std::nullopt,
               std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), std::nullopt);
    if (!id || !s.get(*id)->fields) return;
    for (const auto& f : *s.get(*id)->fields) {
        if (f.kind != dovel_forms::FieldKind::PushButton || !f.button) continue;
        const auto* js = std::get_if<dovel_forms::af::ButtonAction::JavaScript>(&f.button->v);
        if (!js || !js->script.empty()) continue;
        auto clicked = s.run_javascript_job(*id, "throw 'the source ran';",
                                            session::ScriptTarget{f.name, std::nullopt}, {},
                                            std::nullopt, false);
        if (clicked && clicked->error) {
            EXPECT_NE(*clicked->error, "the source ran") << name << ": " << f.name;
        }
        ++tally.clicks;
    }
}

// For a file whose packets hold a template but do not read as a whole, a
// form of its template element alone.
std::optional<std::vector<std::uint8_t>> template_alone(const std::vector<std::uint8_t>& bytes) {
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(bytes));
    if (!doc || dovel_xfa::script::template_of(*doc)) return std::nullopt;
    auto packets = dovel_xfa::packets::read_packets(*doc);
    if (!packets || !*packets) return std::nullopt;
    const auto element = dovel_xfa::corpus_testing::template_element((*packets)->text);
    if (!element) return std::nullopt;
    const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" + *element + "</xdp:xdp>");
    return std::vector<std::uint8_t>(pdf.begin(), pdf.end());
}

TEST(XfaRunnerCorpus, OpeningScriptsRunAndTheSavedFileChecks) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    Tally tally;
    for (const auto& path : xfa_files()) {
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        const int code = dovel_testing::peer_run({"qpdf", "--check", path.string()}, 120).exit_code;
        const auto alone = template_alone(*bytes);
        run_file(name, *bytes, code == 0 || code == 3, dir.path(), tally);
        run_clicks(name, std::move(*bytes), tally);
        if (alone) {
            // Packets that do not read as a whole: their template element
            // alone, laid out without data.
            run_file(name + " (template alone)", *alone, true, dir.path(), tally);
            run_clicks(name + " (template alone)", std::move(*alone), tally);
        }
    }
    std::cout << tally.table << "click scripts run: " << tally.clicks << "\n"
              << "presence set by the scripts: " << tally.hidden << " hidden, " << tally.shown
              << " shown, " << tally.differences << " differences\n"
              << tally.presence;
    RecordProperty("files_with_scripts", static_cast<int>(tally.with_scripts));
}

// A laid-out form whose opening scripts hide one field and show another.
std::vector<std::uint8_t> presence_form() {
    const auto field = [](const char* name, const char* presence, const char* script) {
        return fmt::format(
            "<field name=\"{}\" w=\"200pt\" h=\"20pt\"{}><ui><textEdit/></ui><event "
            "activity=\"initialize\"><script "
            "contentType=\"application/x-javascript\">{}</script></event></field>",
            name, presence, script);
    };
    const std::string xdp =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
        "layout=\"tb\"><pageSet><pageArea><contentArea x=\"36pt\" y=\"36pt\" w=\"500pt\" "
        "h=\"700pt\"/><medium short=\"612pt\" long=\"792pt\"/></pageArea></pageSet>" +
        field("gone", "", "this.presence = 'hidden';") +
        field("back", " presence=\"hidden\"", "this.presence = 'visible';") +
        field("kept", "", "1;") +
        "</subform></template><xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><gone>Alpha7731</"
        "gone><back>Bravo4412</back><kept>Charlie9905</kept></form1></xfa:data></xfa:datasets></"
        "xdp:xdp>";
    const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xdp);
    return {pdf.begin(), pdf.end()};
}

TEST(XfaRunnerPresence, HiddenAndShownFieldsReadSoInTheSavedFile) {
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    Tally tally;
    run_file("presence.pdf", presence_form(), true, dir.path(), tally);
    EXPECT_EQ(tally.hidden, 1u) << tally.table << tally.presence;
    EXPECT_EQ(tally.shown, 1u) << tally.table << tally.presence;
    EXPECT_EQ(tally.differences, 0u);
    std::cout << tally.table << tally.presence;
}

}  // namespace xfa_runner_corpus_test

}  // namespace
