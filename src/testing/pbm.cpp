/*
 * Reads a whole binary PBM (P4) file: width and height from the header, with comments skipped,
 * then everything after it as packed rows.
 */
#include "testing/pbm.h"

#include "testing/corpus.h"

namespace dovel_testing {

std::optional<Pbm> read_pbm(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes || bytes->size() < 3 || (*bytes)[0] != 'P' || (*bytes)[1] != '4') return std::nullopt;
    std::size_t i = 2;
    std::vector<std::uint32_t> nums;
    while (nums.size() < 2 && i < bytes->size()) {
        const std::uint8_t c = (*bytes)[i];
        if (c == '#') {
            while (i < bytes->size() && (*bytes)[i] != '\n') ++i;
        } else if (c >= '0' && c <= '9') {
            std::uint32_t v = 0;
            while (i < bytes->size() && (*bytes)[i] >= '0' && (*bytes)[i] <= '9') v = v * 10 + ((*bytes)[i++] - '0');
            nums.push_back(v);
            // i already stands on the byte after the number, so the step below must not skip it.
            continue;
        }
        ++i;
    }
    if (nums.size() < 2) return std::nullopt;
    ++i;  // the one whitespace byte after the height
    Pbm p{nums[0], nums[1], {}};
    p.rows.assign(bytes->begin() + std::ptrdiff_t(std::min(i, bytes->size())), bytes->end());
    // Rows are padded to whole bytes: width 10 takes 2 bytes, so height 3 needs 6. Extra bytes are
    // kept.
    if (p.rows.size() < (std::size_t(p.width) + 7) / 8 * p.height) return std::nullopt;
    return p;
}

}  // namespace dovel_testing
