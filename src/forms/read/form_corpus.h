// Test-only: the corpus files of one shard whose form qpdf lists, each
// opened with its manifest password, with qpdf's JSON of the form.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"

namespace dovel_forms::read::testing {

struct FormFile {
    std::string name;  // the manifest path
    std::filesystem::path path;
    std::optional<std::string> password;
    nlohmann::json qpdf;  // `qpdf --json=2 --json-key=acroform` and the keys asked for
    dovel_cos::document::Document doc;
};

// Calls `f` with each file k of the manifest with k mod shards = shard that
// qpdf lists form fields of; a file that does not open fails the test.
template <class F>
void for_each_form_file(int shard, int shards, const std::vector<std::string>& more_keys, int tool_seconds, F&& f) {
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t k = static_cast<std::size_t>(shard); k < rows.size(); k += static_cast<std::size_t>(shards)) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        const std::string name = row.get("path");
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=acroform"};
        for (const auto& key : more_keys) argv.push_back("--json-key=" + key);
        if (password) argv.push_back("--password=" + *password);
        argv.push_back(path.string());
        auto j = nlohmann::json::parse(dovel_testing::peer_run(argv, tool_seconds).out, nullptr, false);
        if (j.is_discarded() || !j.contains("acroform") || !j["acroform"].contains("fields") ||
            j["acroform"]["fields"].empty())
            continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto doc = password ? dovel_cos::document::Document::open_with_password(bytes, *password)
                            : dovel_cos::document::Document::open(bytes);
        EXPECT_TRUE(doc) << name;
        if (!doc) continue;
        FormFile file{name, path, password, std::move(j), std::move(*doc)};
        f(file);
    }
}

}  // namespace dovel_forms::read::testing
