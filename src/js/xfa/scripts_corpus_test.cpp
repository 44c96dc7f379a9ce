// The corpus forms' own scripts through the XFA script session: every
// script of every forms-xfa template run once as its own event on its own
// node, and the page-number scripts against the page texts of the laid-out
// form. One template parse and one live form per file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "js/xfa/host.h"
#include "js/xfa/live_fixture_test.h"
#include "js/xfa/model.h"
#include "js/xfa/snapshot_fixture_test.h"
#include "js/xfa_session.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "xfa/corpus_testing.h"
#include "xfa/lib.h"
#include "xfa/parse.h"
#include "xfa/script.h"

namespace {

namespace scripts_corpus_test {

namespace host = dovel_js::xfa::host;
namespace model = dovel_js::xfa::model;
namespace script = dovel_xfa::script;
using dovel_js::xfa_session::Duration;
using dovel_js::xfa_session::Script;
using dovel_js::xfa_session::XfaSession;

std::uint64_t page_count(const dovel_cos::document::Document& doc) {
    return dovel_model::pages(dovel_model::DocumentSource(doc)).size();
}

// The live form of a document and its snapshot.
struct Live {
    script::LiveForm form;
    std::shared_ptr<const host::XfaNode> snapshot;
};

Live live_of(const dovel_cos::document::Document& doc, const dovel_xfa::model::Template& form) {
    const auto data = script::data_of(doc);
    Live out{script::form_tree_paged(form.root, data ? &*data : nullptr, {},
                                     script::page_area_uses(doc, form.root)),
             nullptr};
    out.snapshot = std::make_shared<const host::XfaNode>(xfa_live_test::snapshot_of(out.form.root));
    return out;
}

bool interactive(const std::string& activity) {
    return activity == "click" || activity == "enter" || activity == "exit" || activity == "change";
}

// The script record the runner builds for an event at time scale 1.
Script script_of(const script::ScriptEvent& e, std::shared_ptr<const host::XfaNode> form) {
    Script s;
    s.source = e.source;
    s.event = {e.activity, e.som, "", ""};
    const bool fast = interactive(e.activity);
    s.limit = Duration::of_seconds(fast ? 3 : 1);
    s.form = std::move(form);
    s.loop_limit = fast ? 1000000 : 100000;
    s.recursion_limit = fast ? 256 : 64;
    s.formcalc = e.language == dovel_xfa::model::ScriptLanguage::FormCalc;
    return s;
}

// Runs whose error is a host feature the XFA script objects do not offer,
// by file and the start of the error.
const std::vector<std::pair<std::string, std::string>> kExcused = {
    // Its button scripts are AcroForm scripts: they call the document's own
    // JavaScript functions (comment, MainCalculation) and the AcroForm field
    // API (getField, isBoxChecked, checkThisBox), not XFA objects.
    {"forms-xfa/pdflib_with_xfa_fields.pdf", "ReferenceError: identifier 'comment' undefined"},
};

TEST(XfaScriptCorpus, EveryTemplateScriptRuns) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t forms = 0, runs = 0, clean = 0, abandoned = 0, excused = 0;
    std::map<std::string, std::size_t> errors;
    for (auto& [rel, doc] : dovel_xfa::corpus_testing::documents()) {
        if (rel == dovel_xfa::corpus_testing::kScriptObjectsForm) continue;
        auto form = script::template_of(doc);
        if (!form) continue;
        ++forms;
        const auto [live, snapshot] = live_of(doc, *form);
        const host::Settings settings{"", 0, page_count(doc), false};
        XfaSession session = XfaSession(settings).with_time_scale(1);
        for (const auto& e : live.events) {
            ++runs;
            const auto out = session.run(script_of(e, snapshot));
            EXPECT_LE(out.effects.size(), host::kMaxEffects);
            EXPECT_LE(out.console.size(), host::kMaxConsole);
            if (out.fatal) {
                ++abandoned;
                EXPECT_TRUE(out.error.has_value()) << rel;
                session = XfaSession(settings).with_time_scale(1);
            }
            if (!out.error) {
                ++clean;
                continue;
            }
            const bool is_excused = std::any_of(
                kExcused.begin(), kExcused.end(),
                [&](const auto& x) { return x.first == rel && out.error->starts_with(x.second); });
            excused += is_excused;
            ++errors[out.error->substr(0, out.error->find('\n'))];
        }
    }
    for (const auto& [error, n] : errors) std::cout << fmt::format("  {} × {}\n", n, error);
    const double share = runs ? 100.0 * static_cast<double>(clean) / static_cast<double>(runs) : 0;
    std::cout << fmt::format(
        "template scripts: {} forms, {} runs, {} without an engine error ({:.1f}%), {} abandoned, "
        "{} excused\n",
        forms, runs, clean, share, abandoned, excused);
    EXPECT_GE(forms, 5u);
    EXPECT_GE(static_cast<double>(clean + excused), 0.8 * static_cast<double>(runs));
}

// Whether `text` holds `number` as a whole run of digits.
bool has_number(const std::string& text, std::uint64_t number) {
    const std::string want = std::to_string(number);
    for (std::size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) {
        const bool before = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + want.size();
        const bool after = end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));
        if (!before && !after) return true;
    }
    return false;
}

// What a page-number script shows on page `page` (zero-based) of `count`:
// the value it gives its own node. A session's workers take the host
// settings when they start, so each page gets a session of its own.
std::optional<std::string> shown(const script::ScriptEvent& e,
                                 std::shared_ptr<const host::XfaNode> form, std::uint64_t page,
                                 std::uint64_t count) {
    XfaSession session = XfaSession({"", page, count, false}).with_time_scale(1);
    const auto out = session.run(script_of(e, std::move(form)));
    if (out.error) return std::nullopt;
    std::optional<std::string> value;
    for (const auto& effect : out.effects)
        if (const auto* v = std::get_if<model::SetValue>(&effect); v && v->som == e.som)
            value = v->value;
    return value;
}

TEST(XfaScriptCorpus, PageNumberScriptsShowTheLaidOutPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t forms = 0, scripts = 0, right = 0;
    for (auto& [rel, doc] : dovel_xfa::corpus_testing::documents()) {
        if (rel == dovel_xfa::corpus_testing::kScriptObjectsForm) continue;
        auto form = script::template_of(doc);
        if (!form) continue;
        ++forms;
        const auto [live, snapshot] = live_of(doc, *form);
        std::vector<std::pair<const script::ScriptEvent*, dovel_xfa::model::PageRole>> found;
        for (const auto& e : live.events)
            if (e.activity == "layoutReady")
                if (const auto role = dovel_xfa::own_page_role(
                        e.source, e.language == dovel_xfa::model::ScriptLanguage::FormCalc))
                    found.emplace_back(&e, *role);
        if (found.empty()) continue;
        // The page count of the laid-out form (laid out here when dynamic).
        auto laid = doc.clone();
        const bool dynamic = dovel_xfa::is_dynamic(doc) && dovel_xfa::render_into(laid).has_value();
        const std::uint64_t count = page_count(dynamic ? laid : doc);
        for (const auto& [e, role] : found) {
            for (std::uint64_t page : {std::uint64_t{0}, count ? count - 1 : 0}) {
                ++scripts;
                const auto text = shown(*e, snapshot, page, count);
                const bool ok =
                    text &&
                    has_number(*text, role == dovel_xfa::model::PageRole::Count ? count : page + 1);
                right += ok;
                EXPECT_TRUE(ok) << rel << " " << e->som << " on page " << page << ": "
                                << text.value_or("(none)");
            }
        }
    }
    std::cout << fmt::format(
        "page-number scripts: {} runs over {} forms, {} show the laid-out page text\n", scripts,
        forms, right);
    EXPECT_EQ(right, scripts);
}

}  // namespace scripts_corpus_test

namespace page_scripts_test {

// The page-number script forms the template reader recognises, run on a
// field of a small form on each page of five.
TEST(XfaPageScripts, ShowThePageTextsOfTheLayout) {
    using dovel_xfa::model::PageRole;
    const struct {
        const char* source;
        bool formcalc;
        PageRole role;
    } cases[] = {
        {"this.rawValue = xfa.layout.page(this);", false, PageRole::Number},
        {"this.rawValue = xfa.layout.page(this) + ' of ' + xfa.layout.pageCount();", false,
         PageRole::Count},
        {"this.rawValue = xfa.layout.pageCount();", false, PageRole::Count},
        {"this.rawValue = xfa.layout.absPage(this) + 1;", false, PageRole::Number},
        {"this.rawValue = xfa.layout.sheet(this) + 1;", false, PageRole::Number},
        {"this.rawValue = xfa.layout.sheetCount();", false, PageRole::Count},
        {"this.rawValue = \"Page \" + xfa.layout.page(this);", false, PageRole::Number},
        {"$.rawValue = xfa.layout.page($)", true, PageRole::Number},
        {"$ = xfa.layout.pageCount()", true, PageRole::Count},
        {"$.rawValue = Concat(\"Page \", xfa.layout.page($), \" of \", xfa.layout.pageCount())",
         true, PageRole::Count},
        {"$ = $layout.sheet($) + 1", true, PageRole::Number},
    };
    auto root = xfa_snapshot_test::leaf("form1", "form1[0]", dovel_js::xfa::host::kSubform);
    root.children.push_back(
        xfa_snapshot_test::leaf("pageNo", "form1[0].pageNo[0]", dovel_js::xfa::host::kField));
    const auto form = std::make_shared<const dovel_js::xfa::host::XfaNode>(std::move(root));
    for (const auto& c : cases) {
        EXPECT_EQ(dovel_xfa::own_page_role(c.source, c.formcalc), c.role) << c.source;
        const dovel_xfa::script::ScriptEvent e{
            "form1[0].pageNo[0]", "layoutReady", c.source, std::nullopt,
            c.formcalc ? dovel_xfa::model::ScriptLanguage::FormCalc
                       : dovel_xfa::model::ScriptLanguage::JavaScript};
        for (std::uint64_t page = 0; page < 5; ++page) {
            const auto text = scripts_corpus_test::shown(e, form, page, 5);
            ASSERT_TRUE(text) << c.source;
            EXPECT_TRUE(
                scripts_corpus_test::has_number(*text, c.role == PageRole::Count ? 5 : page + 1))
                << c.source << " on page " << page << ": " << *text;
        }
    }
}

}  // namespace page_scripts_test

}  // namespace
