// Test-only: the fonts pdffonts lists as not embedded. Header-only.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corpus.h"

namespace dovel_testing {

// The fonts pdffonts lists as not embedded, as "name (type)", sorted and
// each once; Type 3 fonts need no program and are left out. None when
// pdffonts can't read the file. `password` opens an encrypted file.
inline std::optional<std::vector<std::string>> pdffonts_unembedded(
    const std::filesystem::path& file, const std::optional<std::string>& password = std::nullopt) {
    std::vector<std::string> argv = {"pdffonts"};
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    const auto run = run_tool(argv, "", 120);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<std::string> out;
    std::istringstream in(run.out);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        // The columns from the end: object id (two cells, or "[none]"),
        // uni, sub, emb; the type may hold spaces, the name comes first.
        std::vector<std::string> cells;
        std::istringstream words(line);
        for (std::string w; words >> w;) cells.push_back(w);
        const bool none = !cells.empty() && cells.back() == "[none]";
        const std::size_t from_end = none ? 4 : 5;
        if (cells.size() < from_end + 2) continue;
        if (cells[cells.size() - from_end] != "no" || line.find(" Type 3 ") != std::string::npos) continue;
        // The type runs from the second cell to the encoding, the cell
        // before emb.
        std::string type;
        for (std::size_t i = 1; i + from_end + 1 < cells.size(); ++i) type += (type.empty() ? "" : " ") + cells[i];
        out.push_back(fmt::format("{} ({})", cells[0], type));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace dovel_testing
