// Every field of every corpus file whose form qpdf lists, read again alone
// through its Parent chain, against the whole form's reading of it: a lone
// reading that gives none and one that reads the field differently are both
// counted, and each file where either happens is listed with its cause. (A
// run of property changes trusts a lone reading only where it matched.)
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <iostream>
#include <map>
#include <string>

#include "forms/read/form_corpus.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"

namespace dovel_forms::read {
namespace {

constexpr int kAloneShards = 4;
constexpr int kAloneToolSeconds = 120;

// Files where a field reads differently alone, with the cause.
const std::map<std::string, std::string> kAloneDiffers = {};

class FieldAgainCorpus : public ::testing::TestWithParam<int> {};

TEST_P(FieldAgainCorpus, EveryFieldReadAloneAsTheFormReadsIt) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the lone field readings";
    std::size_t files = 0, fields = 0, same = 0, none = 0, differ = 0, excused = 0;
    testing::for_each_form_file(GetParam(), kAloneShards, {"qpdf"}, kAloneToolSeconds, [&](testing::FormFile& file) {
        ++files;
        const PageMap map = page_pass(file.doc);
        const auto all = enumerate(file.doc, map).fields;
        EXPECT_EQ(all, enumerate(file.doc).fields) << file.name;
        for (const auto& f : all) {
            ++fields;
            const auto alone = field_again(file.doc, map, f);
            if (alone && *alone == f) {
                ++same;
                continue;
            }
            if (kAloneDiffers.contains(file.name)) {
                ++excused;
                continue;
            }
            if (!alone) ++none;
            else ++differ;
            ADD_FAILURE() << file.name << ": " << f.name << (alone ? " reads differently alone" : " reads as none alone");
        }
    });
    std::cout << fmt::format("shard {}: {} files, {} fields: {} read alone as in the form, {} none, {} differ, "
                             "{} excused\n",
                             GetParam(), files, fields, same, none, differ, excused);
    EXPECT_EQ(same + excused, fields);
}

INSTANTIATE_TEST_SUITE_P(Shards, FieldAgainCorpus, ::testing::Range(0, kAloneShards));

}  // namespace
}  // namespace dovel_forms::read
