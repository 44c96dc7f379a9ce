// The document-level scripts of every corpus file run in a new realm's Open
// run (an empty event script, no fields): no internal fault, every outcome
// within the collection limits, and at least 95% of the runs end without a
// memory or time limit passed. The errors reported are listed per file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "forms/scripts.h"
#include "js/corpus_scripts_test.h"
#include "js/job.h"
#include "testing/corpus.h"

namespace dovel_js {
namespace {

constexpr double kMinCleanShare = 0.95;

// Files whose Open run passes a limit, with the cause.
const std::map<std::string, std::string> kLimitExcused = {};

std::string head_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(ScriptCorpus, OpenRunOfDocumentScripts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t runs = 0, clean = 0;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        auto doc = testing::open_corpus_file(path);
        if (!doc) continue;
        auto scripts = dovel_forms::scripting::document_scripts(*doc);
        if (scripts.empty()) continue;
        ++runs;
        session::Realm realm;
        session::Job job;
        job.event = model::Event::doc("Exec");
        job.doc_scripts = scripts;
        auto out = realm.run_job(std::move(job));
        const std::string name = path.filename().string();
        EXPECT_LE(out.messages.size(), host::kMaxMessages) << name;
        EXPECT_LE(out.console.size(), host::kMaxConsole + 1) << name;
        EXPECT_LE(out.requests.size(), host::kMaxRequests) << name;
        bool limited = out.incomplete;
        std::printf("%s: %zu scripts, %zu errors\n", name.c_str(), scripts.size(), out.errors.size());
        for (const auto& e : out.errors) {
            std::printf("  %s\n", head_line(e).c_str());
            if (e.find("RuntimeLimitError") != std::string::npos) limited = true;
        }
        if (out.error) std::printf("  error: %s\n", head_line(*out.error).c_str());
        if (!limited)
            ++clean;
        else
            EXPECT_TRUE(kLimitExcused.contains(name)) << name << " passes a limit in its Open run";
    }
    const double share = runs ? static_cast<double>(clean) / static_cast<double>(runs) : 1.0;
    std::printf("%zu files with document-level scripts, %zu Open runs within the limits (%.4f)\n", runs, clean,
                share);
    EXPECT_GE(share, kMinCleanShare);
}

}  // namespace
}  // namespace dovel_js
