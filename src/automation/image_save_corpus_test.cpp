// image_save through the tool dispatch on every image of the corpus images
// category: each raster image a page draws is written, and the file holds
// exactly the bytes the image conversion makes of that object (which the
// extraction's own corpus check holds against pdfimages).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "create/extract.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace image_save_corpus {

using nlohmann::json;

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened gives an empty string, because the stream iterator of a failed stream already equals
// the end iterator.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImageSaveCorpus, WritesEveryImageOfTheImagesCategory) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Each image counted in images ends as written, as refused, or as a line in report when the
    // tool fails although the conversion succeeded.
    std::size_t images = 0, written = 0, same = 0, refused = 0;
    std::string report;
    dovel_testing::ScratchDir dir;
    for (const auto& path : dovel_testing::corpus_pdfs("images")) {
        const std::string raw = read_all(path);
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()),
                                   std::nullopt);
        // A document that does not open, or that opens without an editor, is passed over before
        // its images are counted, so it cannot upset the totals.
        if (!id) continue;
        const auto* doc = a.session().get(*id);
        if (!doc || !doc->editor) continue;
        const auto& cos = doc->editor->cos;
        for (std::size_t page = 0; page < doc->info().pages.size(); ++page) {
            const auto listed = doc->page_images(page);
            for (std::size_t i = 0; i < listed.size(); ++i) {
                // Form artwork has no bitmap to convert, and an image without a reference gives no
                // object number to convert by. Both still use up an index, because the tool's
                // image numbers count every listed row.
                if (listed[i].form || !listed[i].reference) continue;
                ++images;
                const auto want = dovel_create::extract::image_file(cos, listed[i].reference->num,
                                                                    listed[i].reference->generation);
                // The name carries no extension of its own here, so the tool adds one and the file
                // has to be read back from the path it answers with.
                const auto target = dir / fmt::format("{}-{}-{}", path.stem().string(), page + 1, i + 1);
                auto r = a.call("image_save", {{"doc", *id}, {"page", page + 1}, {"image", i + 1}, {"path", target.string()}});
                if (!want) {
                    ++refused;
                    if (r || r.error().message() != want.error())
                        report += fmt::format("  {} page {} image {}: refusal differs\n", path.filename().string(), page + 1, i + 1);
                    continue;
                }
                if (!r) {
                    report += fmt::format("  {} page {} image {}: {}\n", path.filename().string(), page + 1, i + 1,
                                          r.error().message());
                    continue;
                }
                ++written;
                const json got = std::get<json>(r->front());
                const std::string file = got["path"].get<std::string>();
                // The answer and the disk must agree with the conversion in four ways: the format,
                // the ending of the name, the bytes read back and the byte count reported.
                if (got["format"] == std::string(want->extension) && file.ends_with("." + std::string(want->extension)) &&
                    read_all(file) == std::string(want->bytes.begin(), want->bytes.end()) &&
                    got["bytes"] == want->bytes.size())
                    ++same;
                else
                    report += fmt::format("  {} page {} image {}: file differs\n", path.filename().string(), page + 1, i + 1);
                // Removing each file once it is compared keeps the scratch folder from filling up
                // with the whole category.
                std::filesystem::remove(file);
            }
        }
    }
    std::cout << fmt::format("image_save: {} images, {} written, {} the same as the conversion, {} refused alike\n{}",
                             images, written, same, refused, report);
    // An unexpected failure belongs to neither count and so breaks the sum: 10 images with 8
    // written and 1 refused give 9, not 10.
    EXPECT_EQ(written + refused, images);
    EXPECT_EQ(same, written);
}

}  // namespace image_save_corpus
}  // namespace dovel_automation
