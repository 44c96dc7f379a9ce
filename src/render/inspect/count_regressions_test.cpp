// The inputs the inspect fuzz target once stopped on (fuzz/regressions/inspect,
// each a password-length byte, the password and the file): a summary put
// off counts the comments of each subtype as the finished one lists them,
// or leaves the count to finishing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/inspect/core.h"
#include "testing/corpus.h"

namespace {

TEST(InspectRegressions, PendingCountsAreTheFinishedSummarys) {
    const auto dir = dovel_testing::project_root() / "fuzz" / "regressions" / "inspect";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    // Counts the inputs that reach the comparison, so the check after the loop fails if every file
    // was skipped.
    std::size_t pending = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (input.empty()) continue;
        // The remainder runs from 0 to 32: 0 leaves the password unset, 32 gives one that is
        // present but empty, and 1 to 31 take that many bytes. A first byte of 36 gives 3, so
        // bytes 1 to 3 are the password and the file starts at byte 4.
        const std::size_t length = input[0] % 33;
        std::optional<std::string> password;
        std::size_t at = 1;
        if (length == 32) password.emplace();
        if (length > 0 && length < 32) {
            // The minimum keeps the range inside short input: length 10 with 5 bytes in all gives
            // a 4-byte password and an empty file.
            password.emplace(input.begin() + 1, input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), 1 + length)));
            at = std::min(input.size(), 1 + length);
        }
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
        std::unique_ptr<dovel_render::inspect::core::PendingStructure> put_off;
        auto info = dovel_render::inspect::core::inspect_pending(bytes, password, put_off);
        if (!info || !put_off) continue;
        ++pending;
        const auto whole = dovel_render::inspect::core::inspect(bytes, password);
        ASSERT_TRUE(whole) << entry.path().filename();
        // These three are asked for even when the file has none of them, so a count of zero is
        // compared too.
        std::vector<std::string> subtypes = {"Redact", "Link", "Widget"};
        for (const auto& a : whole->annotations) subtypes.push_back(a.subtype);
        std::vector<std::optional<std::size_t>> counts;
        // The counts are taken before finish() is called, since it is the pending answer that is
        // under test.
        for (const auto& s : subtypes) counts.push_back(put_off->count_annotations(s));
        put_off->finish(*info);
        for (std::size_t k = 0; k < subtypes.size(); ++k) {
            if (!counts[k]) continue;
            std::size_t listed = 0;
            for (const auto& a : info->annotations) listed += a.subtype == subtypes[k] ? 1 : 0;
            EXPECT_EQ(*counts[k], listed) << entry.path().filename();
        }
    }
    EXPECT_GE(pending, 1u);
}

}  // namespace
