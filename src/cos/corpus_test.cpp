// Real-world files: every indirect object found by its header in the corpus
// is read with the parser; whatever parses must write out and read back to
// the same bytes, and stream data must stay a range of the file buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "cos/parser.h"
#include "cos/writer.h"
#include "testing/corpus.h"

namespace dovel_cos {
namespace {

bool digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// Offsets of "N G obj" headers: each "obj" preceded by whitespace, digits,
// whitespace and digits.
std::vector<std::size_t> header_offsets(std::span<const std::uint8_t> d) {
    std::vector<std::size_t> out;
    for (std::size_t i = 4; i + 3 <= d.size(); ++i) {
        if (d[i] != 'o' || std::memcmp(&d[i], "obj", 3) != 0) continue;
        std::size_t k = i;
        auto skip_space = [&] {
            std::size_t n = 0;
            while (k > 0 && parser::is_whitespace(d[k - 1])) --k, ++n;
            return n;
        };
        auto skip_digits = [&] {
            std::size_t n = 0;
            while (k > 0 && digit(d[k - 1])) --k, ++n;
            return n;
        };
        if (!skip_space() || !skip_digits() || !skip_space() || !skip_digits()) continue;
        out.push_back(k);
    }
    return out;
}

std::vector<std::uint8_t> written(const object::Object& o) {
    writer::Buffer out;
    writer::serialize(o, out);
    return out;
}

TEST(CosCorpus, EveryObjectParsesAndRoundTrips) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t headers = 0, parsed = 0, streams = 0;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << path;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        std::span<const std::uint8_t> data(*buffer);
        parser::EndstreamList endstreams;
        for (std::size_t at : header_offsets(data)) {
            ++headers;
            auto r = parser::parse_indirect_in(data, buffer, at, {}, &endstreams);
            if (!r) {
                ASSERT_TRUE(r.error().is<CosError::Syntax>()) << path << " at " << at;
                continue;
            }
            ++parsed;
            const object::Object& o = r->second;
            if (const auto* s = o.as_stream()) {
                ++streams;
                ASSERT_EQ(s->data.buffer().get(), buffer.get());
                ASSERT_LE(s->data.end(), buffer->size());
                ASSERT_EQ(s->dict.int_("Length"), static_cast<std::int64_t>(s->data.size()));
            }
            writer::Buffer w;
            writer::write_indirect(1, 0, o, w);
            auto back = parser::parse_indirect_in(w, nullptr, 0, {}, nullptr);
            ASSERT_TRUE(back.has_value()) << path << " at " << at << ": " << back.error().message();
            ASSERT_EQ(written(back->second), written(o)) << path << " at " << at;
        }
    }
    EXPECT_GT(headers, 1000u);
    EXPECT_GT(parsed * 100, headers * 95) << parsed << " of " << headers;
    std::cout << "corpus: " << parsed << " of " << headers << " objects, " << streams
              << " streams\n";
}

}  // namespace
}  // namespace dovel_cos
