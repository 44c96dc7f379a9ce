// Test-only: reading the binary PBM files (P4) that peers such as pdfimages
// write for 1-bit images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace dovel_testing {

struct Pbm {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows;  // ⌈width / 8⌉ bytes a row, 1 = black
};

// A P4 file's size and rows; none when it is no P4 file or its rows are short.
std::optional<Pbm> read_pbm(const std::filesystem::path& path);

}  // namespace dovel_testing
