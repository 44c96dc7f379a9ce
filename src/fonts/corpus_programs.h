// Test-only: the font programs embedded in corpus folders, taken out of each
// file with `mutool extract` (TrueType and OpenType as .ttf and .otf, bare
// CFF as .cff and .cid).
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/corpus.h"

namespace dovel_fonts::testing {

struct ExtractedProgram {
    std::string label;  // the PDF's and the extracted file's names
    std::vector<std::uint8_t> bytes;
};

// Every program of the given extensions in the files of the categories, in
// file and name order.
inline std::vector<ExtractedProgram> extracted_programs(const std::vector<std::string>& categories,
                                                        const std::set<std::string>& extensions) {
    namespace fs = std::filesystem;
    std::vector<ExtractedProgram> out;
    for (const std::string& category : categories) {
        for (const fs::path& pdf : dovel_testing::corpus_pdfs(category)) {
            dovel_testing::TempDir dir;
            dovel_testing::run_tool({"env", "-C", dir.path().string(), "mutool", "extract", pdf.string()}, "", 120);
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (extensions.contains(e.path().extension().string())) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                auto bytes = dovel_testing::read_file(file);
                if (!bytes) continue;
                out.push_back({fmt::format("{} {}", pdf.filename().string(), file.filename().string()), std::move(*bytes)});
            }
        }
    }
    return out;
}

}  // namespace dovel_fonts::testing
