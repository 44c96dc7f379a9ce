// Every JavaScript text of the corpus (every JavaScript action of every
// file: document-level scripts, the open action, additional and field
// actions, with their Next chains) is pre-checked, and each text the
// pre-check accepts is compiled (not run) as written and with its loops
// rewritten: both compile alike, on the same lines. pdfinfo -js lists the
// same files' scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "js/corpus_scripts_test.h"
#include "js/engine.h"
#include "js/run.h"
#include "testing/corpus.h"

namespace dovel_js {
namespace {

// At least this share of the accepted scripts compiles (measured: all 169
// distinct scripts of 32 files are accepted, and all compile).
constexpr double kMinCompiledShare = 0.98;
constexpr std::size_t kMeasuredScripts = 169;

// Scripts that do not compile, by file, with the engine's message and cause.
const std::map<std::string, std::pair<std::string, std::string>> kCompileFailures = {};

// Files whose scripts pdfinfo does not list, with the cause.
const std::map<std::string, std::string> kPdfinfoExcused = {
    {"pypdf_SF424_page2.pdf",
     "a page cut out of a form: its widgets carry scripts but the catalog has no AcroForm, and pdfinfo lists the "
     "scripts of a form's fields only"},
    {"opf_javascript.pdf", "the one script is the document's /OpenAction, which pdfinfo -js does not list"},
    {"pypdf_issue-297.pdf", "the one script is the document's /OpenAction, which pdfinfo -js does not list"},
};

std::size_t lines(std::string_view s) {
    std::size_t n = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'))) ++n;
    }
    return n;
}

std::string first_line(std::string s) {
    const auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

TEST(ScriptCorpus, PreCheckedRewrittenAndCompiled) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const bool have_pdfinfo = dovel_testing::have_tool("pdfinfo");
    std::size_t files_with_scripts = 0, scripts = 0, refused = 0, accepted = 0, compiled = 0;
    std::map<std::string, std::string> failures;
    auto ctx = engine::Context::make(engine::Hooks::NoCodeFromStrings);
    ASSERT_TRUE(ctx);
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const std::string name = path.filename().string();
        const std::vector<std::string> texts = testing::corpus_file_scripts(path);
        std::set<std::string> unique(texts.begin(), texts.end());
        unique.erase("");
        if (!unique.empty()) ++files_with_scripts;
        if (have_pdfinfo) {
            const auto listed = dovel_testing::peer_run({"pdfinfo", "-js", path.string()});
            const bool pdfinfo_lists = listed.exit_code == 0 && listed.out.find_first_not_of(" \r\n") != std::string::npos;
            if (pdfinfo_lists != !unique.empty() && !kPdfinfoExcused.contains(name))
                ADD_FAILURE() << name << ": pdfinfo lists " << (pdfinfo_lists ? "scripts" : "none") << ", we read "
                              << unique.size();
        }
        for (const std::string& text : unique) {
            ++scripts;
            if (run::refuse(text)) {
                ++refused;
                continue;
            }
            ++accepted;
            auto plain = ctx->compile(text, false);
            auto rewritten = ctx->compile(text, true);
            EXPECT_EQ(plain.has_value(), rewritten.has_value())
                << name << ": " << (plain ? "" : plain.error().display) << (rewritten ? "" : rewritten.error().display);
            const std::string counter = "__dovel_loop_T";
            EXPECT_EQ(lines(engine::rewrite_loops(text, counter)), lines(text)) << name;
            if (plain) {
                ++compiled;
            } else {
                failures[name] = first_line(plain.error().display);
            }
        }
    }
    for (const auto& [file, message] : failures) {
        std::printf("does not compile: %s: %s\n", file.c_str(), message.c_str());
        auto it = kCompileFailures.find(file);
        EXPECT_TRUE(it != kCompileFailures.end() && it->second.first == message)
            << file << " fails to compile, not listed: " << message;
    }
    const double share = accepted ? static_cast<double>(compiled) / static_cast<double>(accepted) : 1.0;
    std::printf("%zu files with scripts, %zu scripts, %zu refused, %zu accepted, %zu compile (%.4f)\n",
                files_with_scripts, scripts, refused, accepted, compiled, share);
    EXPECT_GE(share, kMinCompiledShare);
    EXPECT_GE(scripts, kMeasuredScripts);
}

}  // namespace
}  // namespace dovel_js
