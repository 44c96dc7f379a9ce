// model_render over the corpus's 3D category (U3D models): every page with
// a 3D annotation answers the U3D refusal (or the model reader's own
// refusal, listed), every page without one "page {} has no 3D model". The
// annotations a page holds are our listing, which the annotation corpus
// check holds equal to qpdf's both ways.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace model_render_corpus_test {

using nlohmann::json;

// A 3D stream whose /Subtype is written in lower case: the model reader's
// refusal, not the U3D sentence.
const std::map<std::string, std::string> kRefusedModels = {
    {"vera_a4e-6-3-1-t01-fail-a.pdf", "annotation 1 on page 1's 3D stream is of an unknown format (u3d)"},
};

TEST(ModelRenderCorpus, U3dModelsAreRefusedPageByPage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const std::string u3d = "this 3D model is in U3D, which can't be drawn yet; only PRC models can";
    std::size_t files = 0, pages = 0, with_models = 0, as_expected = 0;
    Automation a;
    for (const auto& path : dovel_testing::corpus_pdfs("3d")) {
        ++files;
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        auto id = a.session().open(name, std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        ASSERT_TRUE(id) << name;
        const auto* doc = a.session().get(*id);
        const std::size_t count = doc->info().pages.size();
        for (std::size_t p = 0; p < count; ++p) {
            ++pages;
            auto listed = doc->model_3d_annotations(p);
            ASSERT_TRUE(listed) << name << " page " << p + 1 << ": " << listed.error();
            auto r = a.call("model_render", json{{"doc", *id}, {"page", p + 1}, {"width", 8}, {"height", 8}});
            ASSERT_FALSE(r) << name << " page " << p + 1 << " drew a picture";
            std::string want = fmt::format("page {} has no 3D model", p + 1);
            if (!listed->empty()) {
                ++with_models;
                const auto refused = kRefusedModels.find(name);
                want = refused != kRefusedModels.end() ? refused->second : u3d;
            }
            EXPECT_EQ(r.error().message(), want) << name << " page " << p + 1;
            as_expected += r.error().message() == want;
        }
        a.session().close(*id);
    }
    EXPECT_EQ(files, 15u);
    EXPECT_EQ(as_expected, pages);
    std::cout << fmt::format("model_render over {} files: {} pages, {} with 3D models, {} as expected\n", files, pages,
                             with_models, as_expected);
}

}  // namespace model_render_corpus_test
}  // namespace dovel_automation
