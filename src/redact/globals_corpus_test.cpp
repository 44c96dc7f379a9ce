// Shared JBIG2 symbol data on the corpus file that holds /JBIG2Globals
// (images/pdfminer_pdf-with-jbig2.pdf), alone and with a second image
// sharing its globals added: the page's image is taken out of its
// resources, `unshare` runs, the result is saved whole and read back by
// the independent tools: qpdf --check finds no new error, qpdf --json finds
// no /JBIG2Globals left, and pdfimages -png draws the remaining image
// pixel for pixel as it drew the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "cos/save_order.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/globals.h"
#include "redact/page.h"
#include "testing/corpus.h"

namespace {
namespace globals_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;

constexpr const char* kFile = "images/pdfminer_pdf-with-jbig2.pdf";

// The PNG bytes pdfimages writes for each image of the file, in order.
std::optional<std::vector<std::string>> images_of(const fs::path& file, const fs::path& folder) {
    fs::create_directories(folder);
    const auto run = dovel_testing::run_tool({"pdfimages", "-png", file.string(), (folder / "i").string()}, "", 300);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::ranges::sort(files);
    std::vector<std::string> out;
    for (const auto& p : files) {
        auto bytes = dovel_testing::read_file(p);
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    }
    return out;
}

TEST(GlobalsCorpus, TheSharedDataLeavesWithTheImage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the JBIG2 corpus check";
    const fs::path path = dovel_testing::corpus_dir() / kFile;
    auto original = corpus_files::open({path, kFile, std::nullopt});
    ASSERT_TRUE(original);
    dovel_testing::TempDir dir;
    const auto drawn = images_of(path, dir / "before");
    ASSERT_TRUE(drawn && drawn->size() == 1) << "one image";
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "with a second image sharing the globals" : "the file alone");
        Document doc = *original;
        const auto pages = dovel_model::pages(doc);
        ASSERT_EQ(pages.size(), 1u);
        const Dict resources = *dict_of(doc.resolve(*pages[0].dict.get("Resources")).get());
        const Dict xobjects = *dict_of(doc.resolve(*resources.get("XObject")).get());
        ASSERT_EQ(xobjects.size(), 1u);
        const ObjRef image = *xobjects.begin()->second.as_ref();
        // The page draws a copy of the image instead (sharing the globals),
        // or nothing.
        Dict own_xobjects;
        if (second)
            own_xobjects.set(xobjects.begin()->first.view(),
                             Object(ObjRef{doc.add(*doc.get(image.num, image.generation)), 0}));
        const auto before = dovel_cos::writer::reachable_objects(doc);
        ASSERT_TRUE(before);
        const std::vector<std::uint32_t>& reachable = *before;
        Dict page = *dict_of(doc.get(pages[0].reference.num, pages[0].reference.generation).get());
        Dict res = resources;
        res.set("XObject", Object(own_xobjects));
        page.set("Resources", Object(std::move(res)));
        ASSERT_TRUE(doc.set_existing(pages[0].reference.num, pages[0].reference.generation, Object(std::move(page))));

        dovel_cos::budget::ImageBudget allowance(doc);
        auto stored = globals::unshare(doc, reachable, allowance);
        ASSERT_TRUE(stored) << stored.error().message();
        EXPECT_EQ(*stored, second ? 1u : 0u);
        dovel_cos::writer::WriteOptions options;
        options.id_seed = 1;
        auto bytes = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto saved = dir / fmt::format("saved{}.pdf", second);
        dovel_testing::write_file(saved, bytes->data(), bytes->size());
        const auto check = dovel_testing::run_tool({"qpdf", "--check", saved.string()}, "", 300);
        EXPECT_NE(check.exit_code, 2) << check.out;
        const auto json = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", saved.string()}, "", 300);
        EXPECT_EQ(json.out.find("/JBIG2Globals"), std::string::npos) << "no image names global data any more";
        const auto after = images_of(saved, dir / fmt::format("after{}", second));
        ASSERT_TRUE(after);
        if (second) {
            ASSERT_EQ(after->size(), 1u);
            EXPECT_TRUE((*after)[0] == (*drawn)[0]) << "the copy draws the same pixels without the globals";
        } else {
            EXPECT_TRUE(after->empty());
        }
    }
}

}  // namespace globals_corpus
}  // namespace
