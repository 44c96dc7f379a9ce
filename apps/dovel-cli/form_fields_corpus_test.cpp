// The form field listing on real files, through `dovel-cli run --script`:
// every corpus file whose form qpdf lists is opened and its fields listed;
// the run succeeds and "count" is the number of fields the form reader finds
// (in a dynamic XFA form, laid out first as opening lays it out).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cos/document/document.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"
#include "xfa/lib.h"

namespace form_fields_corpus {

namespace fs = std::filesystem;
using nlohmann::json;

// Compares two routes to a form's field count: the form reader called in this process, and the
// command-line program run as a child on a two-step script. qpdf only decides which files take
// part. Manifest rows are split among parameterized shards, each with its own temporary folder and
// tallies.
constexpr int kShards = 4;

class FormFieldsCorpus : public testing::TestWithParam<int> {};

TEST_P(FormFieldsCorpus, EveryFormIsListedWithItsFieldCount) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed; skipping";
    dovel_testing::TempDir dir;
    std::size_t index = 0, files = 0, fields = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        // The index rises for each row before any filter applies, so skipped files never shift the
        // split: row 6 belongs to shard 2 of 4.
        if (static_cast<int>(index++ % kShards) != GetParam()) continue;
        const fs::path src = row.path();
        if (src.extension() != ".pdf") continue;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        std::vector<std::string> qpdf{"qpdf", "--json=2", "--json-key=acroform", "--json-key=qpdf"};
        if (password) qpdf.push_back("--password=" + *password);
        qpdf.push_back(src.string());
        auto listed = json::parse(dovel_testing::peer_run(qpdf, 120).out, nullptr, false);
        // Output that is not JSON arrives here as a discarded value, since the parse has
        // exceptions turned off. A missing or null "fields" counts as empty too.
        if (listed.is_discarded() || !listed.contains("acroform") || listed["acroform"]["fields"].empty()) continue;
        SCOPED_TRACE(src.string());
        auto data = dovel_testing::read_file(src);
        // A failed ASSERT returns from the test body, so the shard's remaining files go unchecked
        // after it.
        ASSERT_TRUE(data);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto doc = password ? dovel_cos::document::Document::open_with_password(bytes, *password)
                            : dovel_cos::document::Document::open(bytes);
        ASSERT_TRUE(doc);
        std::size_t expected = dovel_forms::read::fields(*doc).size();
        // A dynamic XFA form opens laid out: its fields are the layout's.
        if (dovel_xfa::is_dynamic(*doc)) {
            // Layout changes a clone, and if it fails the count from the form as stored stands.
            auto laid = doc->clone();
            if (dovel_xfa::render_into(laid)) expected = dovel_forms::read::fields(laid).size();
        }
        json open = {{"path", src.string()}};
        if (password) open["password"] = *password;
        const json steps = json::array({{{"tool", "doc_open"}, {"args", open}},
                                        {{"tool", "form_fields"}, {"args", {{"doc", 1}}}}});
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the child reads it.
        std::ofstream(dir / "steps.json") << steps.dump();
        auto ran = dovel_testing::run_tool({DOVEL_CLI_PATH, "run", "--script", (dir / "steps.json").string(), "--report"},
                                           "", 300);
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        auto report = json::parse(ran.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << ran.out.substr(0, 200);
        ASSERT_TRUE(report.contains("steps") && report["steps"].is_array() && report["steps"].size() == 2)
            << ran.out.substr(0, 300);
        const json& step = report["steps"][1];
        ASSERT_EQ(step.value("status", ""), "ok") << step.dump().substr(0, 300);
        // Points into `report`, and stays null when no result item has a "count", which the
        // assertion below catches.
        const json* result = nullptr;
        if (step.contains("result") && step["result"].is_array())
            for (const auto& item : step["result"])
                if (item.is_object() && item.contains("count")) result = &item;
        ASSERT_TRUE(result) << step.dump().substr(0, 300);
        EXPECT_EQ((*result)["count"].get<std::size_t>(), expected);
        // Checked apart from "count", so a listing that reports 12 fields but carries 10 fails.
        EXPECT_EQ((*result)["fields"].size(), expected);
        ++files;
        fields += expected;
    }
    std::cout << "shard " << GetParam() << ": " << files << " files, " << fields << " fields listed\n";
}

// Range leaves out its end, giving 0 to 3, the possible remainders of the row index.
INSTANTIATE_TEST_SUITE_P(Shards, FormFieldsCorpus, testing::Range(0, kShards));

}  // namespace form_fields_corpus
