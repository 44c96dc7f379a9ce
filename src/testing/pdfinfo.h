// Test-only: what pdfinfo says of a file's page count. Header-only.
#pragma once

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "testing/corpus.h"

namespace dovel_testing {

// The "Pages:" line of pdfinfo; none when pdfinfo fails or gives none.
inline std::optional<std::size_t> pdfinfo_pages(const std::filesystem::path& file) {
    auto r = run_tool({"pdfinfo", file.string()}, "", 120);
    std::smatch m;
    static const std::regex pages(R"(Pages:\s+(\d+))");
    if (r.exit_code != 0 || !std::regex_search(r.out, m, pages)) return std::nullopt;
    return std::stoul(m[1]);
}

}  // namespace dovel_testing
