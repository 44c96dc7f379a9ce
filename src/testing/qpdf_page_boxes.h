// Test-only: the MediaBox of every page as qpdf reads a file (`qpdf --json
// --json-key=pages --json-key=qpdf`), inherited boxes included, so a check
// of made documents does not rest on our own reader. Header-only; the test
// target links nlohmann_json.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_testing {

using PageBox = std::array<double, 4>;

// One box per page in qpdf's page order; none when qpdf fails or a page has
// no readable box.
inline std::optional<std::vector<PageBox>> qpdf_page_boxes(const std::string& file) {
    auto run = run_tool({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", file}, "", 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    nlohmann::json whole = nlohmann::json::parse(run.out, nullptr, false);
    if (whole.is_discarded() || !whole.contains("pages")) return std::nullopt;
    auto objects = qpdf_objects(run.out);
    if (!objects) return std::nullopt;
    std::vector<PageBox> out;
    for (const auto& page : whole["pages"]) {
        nlohmann::json node = objects->resolve(page["object"]);
        nlohmann::json box;
        for (int depth = 0; depth < 32 && node.is_object() && box.is_null(); ++depth) {
            if (node.contains("/MediaBox")) box = objects->resolve(node["/MediaBox"]);
            else node = node.contains("/Parent") ? objects->resolve(node["/Parent"]) : nlohmann::json();
        }
        if (!box.is_array() || box.size() != 4) return std::nullopt;
        PageBox b{};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto v = objects->resolve(box[i]);
            if (!v.is_number()) return std::nullopt;
            b[i] = v.get<double>();
        }
        out.push_back(b);
    }
    return out;
}

}  // namespace dovel_testing
