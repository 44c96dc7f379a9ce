// The XFA script runner over the corpus: every forms-xfa file and every
// other file whose bytes name an XFA entry is opened (laid out as an open
// does), its initialize and calculate events run with the opening's budget,
// and the file saved after the run passes qpdf --check wherever the
// original does. Fields the scripts hid have hidden widgets in the saved
// file. Push buttons with click scripts run the click event through
// js_run. A table of the scripts run, skipped and failed is printed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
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
#include "xfa/cos_dict.h"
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

// Whether every widget whose /DVSom is `som` is hidden (F bit 2), and
// whether there is one.
std::pair<bool, bool> widgets_hidden(const dovel_cos::document::Document& doc,
                                     const std::string& som) {
    bool any = false, hidden = true;
    for (const auto& [path, entry] : dovel_xfa::script::field_objects_by_som(doc)) {
        if (path != som) continue;
        any = true;
        const auto object = doc.get(entry.second.num, entry.second.generation);
        const auto* d = dovel_xfa::dict_of(object.get());
        if (!d) continue;
        const auto* f = d->get("F");
        const auto resolved = f ? doc.resolve(*f) : nullptr;
        const auto flags = resolved ? resolved->as_int() : std::nullopt;
        if (!flags || (*flags & 2) == 0) hidden = false;
    }
    return {any, hidden};
}

TEST(XfaRunnerCorpus, OpeningScriptsRunAndTheSavedFileChecks) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    dovel_testing::TempDir dir;
    std::size_t with_scripts = 0, clicks = 0;
    std::string table = "file | scripts run | skipped | failed | changes | first error\n";
    for (const auto& path : xfa_files()) {
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        session::Session s;
        auto id = s.open(name, std::nullopt,
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                         std::nullopt);
        if (!id) {
            table += fmt::format("{} | not opened\n", name);
            continue;
        }
        const auto* doc = s.get(*id);
        // A form this program did not lay out keeps no template at open;
        // its scripts still run here on the parsed template.
        auto form = doc->editor ? doc->xfa_template : nullptr;
        if (!form && doc->editor) form = xfa::template_with_scripts(doc->editor->cos);
        if (!form) {
            table += fmt::format("{} | no scripts\n", name);
            continue;
        }
        ++with_scripts;
        auto cos = doc->editor->cos.clone();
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
        const auto runs = runner.runs, skipped = runner.skipped;
        auto done = std::move(runner).finish();
        ASSERT_TRUE(done) << name << ": " << done.error();
        table += fmt::format("{} | {}{} | {} | {} | {} | {}\n", name, runs,
                             doc->xfa_template ? "" : " (not laid out)", skipped, failed,
                             done->describe(),
                             ctx.output.errors.empty() ? "" : ctx.output.errors.front());

        // The saved file checks; hidden fields have hidden widgets.
        auto written = dovel_cos::writer::write_full(cos, dovel_cos::writer::WriteOptions{});
        ASSERT_TRUE(written) << name;
        const auto file = dir / "saved.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, written->data(), written->size()));
        EXPECT_TRUE(passes_check(file) || !passes_check(path)) << name << ": qpdf --check fails";
        for (const auto& [som, presence] : dovel_xfa::script::overrides(cos).presence) {
            if (presence != "hidden" && presence != "invisible") continue;
            const auto [any, hidden] = widgets_hidden(cos, som);
            if (any) {
                EXPECT_TRUE(hidden) << name << ": " << som << " is " << presence << " but shown";
            }
        }

        // Buttons with click scripts run the click event, not their text.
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
            ++clicks;
        }
    }
    std::cout << table << "click scripts run: " << clicks << "\n";
    RecordProperty("files_with_scripts", static_cast<int>(with_scripts));
}

}  // namespace xfa_runner_corpus_test

}  // namespace
