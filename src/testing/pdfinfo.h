// Test-only: what pdfinfo says of a file's page count and of its pages'
// boxes and rotations. Header-only.
#pragma once

#include <filesystem>
#include <sstream>
#include <vector>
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

struct PdfinfoPage {
    double media[4]{}, crop[4]{};
    int rot = 0;
};

// pdfinfo -box of the first `pages` pages (its answer shared through
// `peer_run`); `extra` goes before the file (such as a password option).
inline std::optional<std::vector<PdfinfoPage>> pdfinfo_boxes(const std::filesystem::path& file, std::size_t pages,
                                                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"pdfinfo", "-f", "1", "-l", std::to_string(pages), "-box"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    auto r = extra.empty() ? peer_run(argv, 300) : run_tool(argv, "", 300);
    if (r.exit_code != 0) return std::nullopt;
    std::vector<PdfinfoPage> out(pages);
    static const std::regex box(R"(^Page\s+(\d+) (MediaBox|CropBox):\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+))");
    static const std::regex rot(R"(^Page\s+(\d+) rot:\s+(-?\d+))");
    std::istringstream in(r.out);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, box)) {
            const std::size_t p = std::stoul(m[1]);
            if (p == 0 || p > pages) return std::nullopt;
            double* dst = m[2] == "MediaBox" ? out[p - 1].media : out[p - 1].crop;
            for (int i = 0; i < 4; ++i) dst[i] = std::stod(m[3 + i]);
        } else if (std::regex_search(line, m, rot)) {
            const std::size_t p = std::stoul(m[1]);
            if (p == 0 || p > pages) return std::nullopt;
            out[p - 1].rot = std::stoi(m[2]);
        }
    }
    return out;
}

}  // namespace dovel_testing
