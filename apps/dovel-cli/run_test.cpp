// Printing of a tool's output items by `run`: JSON items pretty, images
// written to the output path or summarised.
#include "run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/corpus.h"

namespace {

using dovel_automation::Automation;
using dovel_automation::Content;
using dovel_automation::Image;
using dovel_testing::TempDir;

// Standard output of `print_output`, written into a file while it runs.
struct Printed {
    dovel_cli::Outcome outcome;
    std::string out;
};

// Points descriptor 1 at a temporary file for the length of the call, so only output that reaches
// the descriptor before it is restored ends up in `out`.
Printed print(Automation& automation, const std::vector<Content>& items,
              const std::optional<std::string>& out) {
    TempDir capture;
    const std::string file = (capture / "stdout").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Keeps the real standard output open under a second descriptor; without it the test's own
    // later output could not be sent back there.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    auto outcome = dovel_cli::run::print_output(automation, items, out);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(file, std::ios::binary);
    // The file is read while the return value is built, before `capture` goes out of scope.
    return {std::move(outcome), std::string(std::istreambuf_iterator<char>(in), {})};
}

// The image comes before the JSON item, so a failure on the image can be seen to hold back the
// JSON after it.
std::vector<Content> rendered_page() {
    std::vector<Content> items;
    // These five bytes are no complete PNG: the 850 and 1100 expected in the output come from the
    // `Image` fields, and the "bytes":5 from this vector's length.
    items.emplace_back(Image{std::make_shared<const std::vector<std::uint8_t>>(
                                 std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1}),
                             850, 1100});
    items.emplace_back(nlohmann::json{{"page", 1}, {"warnings", nlohmann::json::array()}});
    return items;
}

TEST(RunOutput, ImagesWithoutAnOutputPathAreSummarised) {
    Automation automation;
    const auto printed = print(automation, rendered_page(), std::nullopt);
    ASSERT_TRUE(printed.outcome);
    // nlohmann::json sorts object keys, hence bytes, height, hint, image, width. The image takes
    // one compact line, the JSON item is indented by two.
    EXPECT_EQ(printed.out,
              "{\"bytes\":5,\"height\":1100,\"hint\":\"pass --out file.png to save it\","
              "\"image\":\"png\",\"width\":850}\n"
              "{\n  \"page\": 1,\n  \"warnings\": []\n}\n");
}

TEST(RunOutput, ImagesAreWrittenToTheOutputPath) {
    TempDir dir;
    Automation automation;
    // Canonical here and in `written`, so the printed path still matches when the temporary
    // directory is reached through a symbolic link.
    automation.set_root(std::filesystem::canonical(dir.path()));
    // Nothing here creates `pages`, so the write has to make that folder too.
    const auto printed = print(automation, rendered_page(), "pages/one.png");
    ASSERT_TRUE(printed.outcome);
    const auto written = std::filesystem::canonical(dir.path()) / "pages" / "one.png";
    EXPECT_EQ(printed.out, "{\"height\":1100,\"image\":\"" + written.string() +
                               "\",\"width\":850}\n{\n  \"page\": 1,\n  \"warnings\": []\n}\n");
    std::ifstream in(written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG\x01");
}

TEST(RunOutput, AFailedImageWriteStopsThePrinting) {
    TempDir dir;
    Automation automation;
    automation.set_root(std::filesystem::canonical(dir.path()));
    // One step up from the root, this names `outside.png` in the temporary directory's parent.
    const auto printed = print(automation, rendered_page(), "../outside.png");
    ASSERT_FALSE(printed.outcome);
    EXPECT_EQ(printed.outcome.error().kind(), dovel_cli::CliError::Kind::Message);
    EXPECT_EQ(printed.outcome.error().message(),
              "../outside.png is outside the allowed directory " +
                  std::filesystem::canonical(dir.path()).string());
    // Neither the image's line nor the page's JSON was printed.
    EXPECT_EQ(printed.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "outside.png"));
}

}  // namespace
