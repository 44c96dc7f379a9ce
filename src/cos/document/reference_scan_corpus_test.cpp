// Real-world files: the bound that the scan of a document's bytes and
// object streams gives lies at or above every number the document's objects
// name, as the walk over every object reachable from the trailer finds
// them (every category: damaged files, several updates, object streams,
// encryption).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "cos/document/open.h"
#include "testing/corpus.h"

namespace dovel_cos::document {
namespace {

class ReferenceBoundCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceBoundCorpus, LiesAtOrAboveEveryReachableReference) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t checked = 0;
    std::size_t unknown = 0;
    for (const auto& pdf : dovel_testing::manifest_pdfs()) {
        if (!pdf.name.starts_with(std::string(GetParam()) + "/")) continue;
        std::ifstream in(pdf.path, std::ios::binary);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                         std::istreambuf_iterator<char>());
        auto d = pdf.password ? Document::open_with_password(bytes, *pdf.password) : Document::open(bytes);
        if (!d) continue;
        const auto bound = d->reference_bound();
        if (!bound) {
            ++unknown;
            continue;
        }
        EXPECT_GE(*bound, d->highest_reference()) << pdf.name;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    std::cout << fmt::format("{}: {} files checked, {} of unknown bound\n", GetParam(), checked, unknown);
}

INSTANTIATE_TEST_SUITE_P(Categories, ReferenceBoundCorpus,
                         ::testing::Values("3d", "annotations", "basic", "damaged", "encrypted", "fonts",
                                           "forms-acro", "forms-xfa", "graphics", "images", "incremental",
                                           "large", "linearized", "pdf20", "pdfa", "signatures", "tagged",
                                           "text", "text-rtl-cjk", "xref-streams"));

}  // namespace
}  // namespace dovel_cos::document
