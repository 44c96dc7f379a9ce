// The tokenizer against the general object reader on real files: every
// stream of every corpus file (page contents, Forms, glyph procedures and
// appearances, and every other stream too, whose bytes are damaged content
// as far as the tokenizer goes), read whole and split into three pieces, and
// every page's contents joined as the editors join them, and the whole file
// read as content (also for files that do not open), give the same
// operations bit for bit with the same counts and comment edge flags as the
// reference reading that takes every operand through the object reader.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/pieces.h"
#include "content/reference_ops.h"
#include "cos/document/document.h"
#include "testing/corpus.h"

namespace dovel_content {
namespace {

using dovel_cos::document::Document;

// Decoded bytes read from one stream at most.
constexpr std::uint64_t kStreamLimit = std::uint64_t{64} << 20;

std::optional<std::string> manifest_password(const std::filesystem::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decoded(const Document& doc, const Object& o) {
    const auto* stream = o.as_stream();
    if (!stream) return std::nullopt;
    auto bytes = doc.decoding_view(*stream).decoded_within(kStreamLimit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

struct Tally {
    std::size_t files = 0, unopened = 0, streams = 0, pages = 0;
    std::uint64_t bytes = 0;
};

class OpsCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(OpsCorpus, EveryStreamReadsAsTheGeneralReaderReadsIt) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Tally tally;
    for (const auto& path : dovel_testing::corpus_pdfs(GetParam())) {
        auto file = dovel_testing::read_file(path);
        ASSERT_TRUE(file) << path;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*file));
        // The file's own bytes are content damaged throughout (binary data,
        // dictionaries, object keywords), for files that open and those that do not.
        EXPECT_EQ(testing::first_difference(*buffer), "") << path << " read as content";
        const auto password = manifest_password(path);
        auto opened = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
        if (!opened) {
            ++tally.unopened;
            continue;
        }
        const Document& doc = *opened;
        ++tally.files;
        auto walk = dovel_cos::document::scan_objects(doc);
        while (auto item = walk.next()) {
            const Object& object = *item->object;
            const std::string where = fmt::format("{} object {}", path.string(), item->ref.num);
            if (auto bytes = decoded(doc, object)) {
                const std::size_t n = bytes->size();
                const std::size_t thirds[] = {n / 3, 2 * n / 3, n};
                EXPECT_EQ(testing::first_difference(*bytes), "") << where;
                EXPECT_EQ(testing::first_difference(*bytes, thirds), "") << where << " in three pieces";
                ++tally.streams;
                tally.bytes += n;
                continue;
            }
            // A page's contents, joined as the editors join them.
            const auto* dict = object.as_dict();
            if (!dict || !dict->get("Type") || !dict->get("Type")->is_name("Page")) continue;
            const Object* contents = dict->get("Contents");
            if (!contents || !contents->as_array()) continue;
            std::vector<std::vector<std::uint8_t>> streams;
            for (const Object& part : *contents->as_array())
                if (auto bytes = decoded(doc, *doc.resolve(part))) streams.push_back(std::move(*bytes));
            const Pieces pieces = Pieces::join(streams);
            EXPECT_EQ(testing::first_difference(pieces.bytes, pieces.ends), "") << where << " joined";
            ++tally.pages;
        }
    }
    std::printf("%s: %zu files opened (%zu not), %zu streams (%llu bytes), %zu joined pages\n", GetParam().c_str(),
                tally.files, tally.unopened, tally.streams, static_cast<unsigned long long>(tally.bytes), tally.pages);
}

std::vector<std::string> categories() {
    std::vector<std::string> out;
    if (!dovel_testing::corpus_available()) return {"basic"};
    for (const auto& entry : std::filesystem::directory_iterator(dovel_testing::corpus_dir()))
        if (entry.is_directory()) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(Categories, OpsCorpus, ::testing::ValuesIn(categories()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace dovel_content
