#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "cos/document/document.h"
#include "cos/document/syntax.h"
#include "cos/document/test_file.h"

namespace dovel_cos::document {
namespace {

using testing::TestFile;

TEST(Decoding, FlateObjectStream) {
    TestFile f;
    std::vector<std::pair<std::uint32_t, std::string>> members;
    for (std::uint32_t i = 1; i <= 50; ++i) members.push_back({i, fmt::format("<< /I {} >>", i)});
    f.object_stream(100, members, "", true);
    Document d = f.document();
    for (std::uint32_t i = 1; i <= 50; ++i) EXPECT_EQ((*d.try_get(i))->as_dict()->int_("I"), i);
    // A handle read with a tiny decode limit refuses the container.
    Document limited(f.buffer(), 16);
    limited.xref = d.xref;
    auto r = limited.try_get(1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CosError::Decode>());
    EXPECT_EQ(limited.decode_limit, 16u);
}

// A record tells the most bytes a decode made in its life gave and whether
// one failed; one made within another's life tells the outer one when it ends.
TEST(Decoding, ARecordTellsWhatItsDecodesGave) {
    TestFile f;
    std::vector<std::pair<std::uint32_t, std::string>> members;
    for (std::uint32_t i = 1; i <= 50; ++i) members.push_back({i, fmt::format("<< /I {} >>", i)});
    f.object_stream(100, members, "", true);
    Document d = f.document();
    syntax::DecodeRecord outer;
    {
        syntax::DecodeRecord inner;
        ASSERT_TRUE(d.try_get(1).has_value());
        EXPECT_GT(inner.decodes().largest, 0u);
        EXPECT_FALSE(inner.decodes().failed);
        EXPECT_EQ(outer.decodes().largest, 0u);
    }
    const std::uint64_t largest = outer.decodes().largest;
    EXPECT_GT(largest, 0u);
    EXPECT_TRUE(outer.decodes().alike_at(largest));
    EXPECT_FALSE(outer.decodes().alike_at(largest - 1));
    // A decode refused by its limit fails, so no limit reads alike.
    Document limited(f.buffer(), 16);
    limited.xref = d.xref;
    ASSERT_FALSE(limited.try_get(1).has_value());
    EXPECT_TRUE(outer.decodes().failed);
    EXPECT_FALSE(outer.decodes().alike_at(kMaxDecodeLimit));
}

TEST(Decoding, CorruptFlateObjectStreamNeverCrashes) {
    TestFile f;
    f.stream(100, "/Type /ObjStm /N 3 /First 12 /Filter /FlateDecode", "x\x9c garbage that is not deflate");
    for (std::uint32_t i = 0; i < 3; ++i) f.entry(1 + i, XrefEntry::compressed(100, i));
    Document d = f.document();
    for (std::uint32_t i = 1; i <= 3; ++i) {
        auto r = d.try_get(i);
        if (r) {
            EXPECT_FALSE((*r)->is_null());
        }
    }
}

TEST(Decoding, FlateCrossReferenceStream) {
    TestFile f;
    std::uint64_t o1 = f.object(1, "10");
    std::string rows;
    auto row = [&](int t, std::uint64_t a, int b) {
        rows += static_cast<char>(t);
        rows += static_cast<char>(a >> 8), rows += static_cast<char>(a & 255);
        rows += static_cast<char>(b);
    };
    row(0, 0, 255);
    row(1, o1, 0);
    std::uint64_t at = f.stream(2, "/Type /XRef /W [1 2 1] /Size 2", rows, true);
    Document d = f.document();
    auto read = d.read_compact_section(at);
    ASSERT_TRUE(read);
    const auto& s = std::get<CompactSection>(*read);
    EXPECT_EQ(s.section.lookup(1, d.bytes()), XrefEntry::in_use(o1, 0));
    EXPECT_EQ(s.section.lookup(0, d.bytes()), XrefEntry::free(255));
    xref::EntryMap map;
    std::vector<std::uint32_t> suspects;
    std::uint64_t count = 0;
    std::vector<std::string> notes;
    ASSERT_TRUE(d.read_section(at, map, suspects, count, notes));
    EXPECT_EQ(map.at(1), XrefEntry::in_use(o1, 0));
}

// Zeros compressed quickly (zlib level 1).
std::string fast_deflate(std::size_t zeros) {
    std::vector<std::uint8_t> in(zeros, 0);
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, in.data(), static_cast<uLong>(in.size()), 1);
    out.resize(size);
    return out;
}

object::Stream image_with_globals(std::uint32_t num) {
    Dict parms;
    parms.set("JBIG2Globals", Object::reference(num, 0));
    Dict d;
    d.set("Filter", Object::name("JBIG2Decode"));
    d.set("DecodeParms", Object(parms));
    return object::Stream{d, bytes::Bytes(std::vector<std::uint8_t>{1})};
}

TEST(Decoding, Jbig2GlobalsAreDecodedOnceAndCached) {
    TestFile f;
    f.stream(20, "", "globals-bytes", true);
    f.stream(21, "", "more-globals", true);
    f.stream(22, "/Filter /FlateDecode", fast_deflate((32u << 20) + 1));
    Document d = f.document();
    std::uint64_t allowance = 1 << 30;
    auto first = d.jbig2_globals(image_with_globals(20), allowance);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(std::string((**first)->begin(), (**first)->end()), "globals-bytes");
    std::uint64_t after_first = allowance;
    EXPECT_LT(after_first, std::uint64_t{1} << 30);
    auto second = d.jbig2_globals(image_with_globals(20), allowance);
    EXPECT_EQ(second->value().get(), first->value().get());
    EXPECT_EQ(allowance, after_first);  // nothing spent for the cached copy
    // An edited globals object is not taken from the cache.
    Document edited = d;
    edited.set(20, 0, Object(object::Stream::from_raw(Dict{}, {'n', 'e', 'w'})));
    EXPECT_EQ((**edited.jbig2_globals(image_with_globals(20), allowance))->size(), 3u);
    // Past 64 MiB in all, a new entry is returned but not kept.
    d.jbig2_globals_cache->lock()->bytes = (64u << 20) - 5;
    auto big = d.jbig2_globals(image_with_globals(21), allowance);
    ASSERT_TRUE(big && *big);
    EXPECT_EQ((**big)->size(), 12u);
    EXPECT_FALSE(d.jbig2_globals_cache->lock()->entries.contains(21));
    auto over = d.jbig2_globals(image_with_globals(22), allowance);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message().find("the JBIG2 globals can't be read: "), std::string::npos);
    EXPECT_EQ(d.jbig2_globals(object::Stream{}, allowance), std::nullopt);
}

TEST(Decoding, ImageFiltersSpendTheAllowance) {
    Document d = TestFile().document();
    object::Stream raw{Dict{}, bytes::Bytes(std::vector<std::uint8_t>{1, 2, 3})};
    std::uint64_t allowance = 100;
    auto same = d.decoded_image_spending(raw, 1000, {}, allowance);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->buffer(), raw.data.buffer());
    EXPECT_EQ(allowance, 100u);
    object::Stream z = object::Stream::flate(Dict{}, std::vector<std::uint8_t>(50, 7));
    auto out = d.decoded_image_spending(z, 1000, z.filters(), allowance);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 50u);
    EXPECT_LT(allowance, 100u);
}

}  // namespace
}  // namespace dovel_cos::document

namespace dovel_cos::document {
namespace {

TEST(Decoding, ManyThreadsLoadOneHandle) {
    TestFile f;
    for (std::uint32_t s = 0; s < 40; ++s) {
        std::vector<std::pair<std::uint32_t, std::string>> members;
        for (std::uint32_t k = 0; k < 50; ++k) {
            std::uint32_t n = s * 50 + k + 1;
            members.push_back({n, fmt::format("<< /N {} /Ref {} 0 R >>", n, n + 1)});
        }
        f.object_stream(5000 + s, members, "", true);
    }
    const Document d = f.document();
    std::atomic<int> bad{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    for (std::uint32_t i = 0; i < 2000; ++i) {
                        std::uint32_t n = 1 + (i * 7 + static_cast<std::uint32_t>(t) * 251) % 2000;
                        auto r = d.try_get(n);
                        if (!r || (*r)->as_dict()->int_("N") != std::int64_t{n}) ++bad;
                        if (d.resolve(Object::reference(n, 0))->as_dict()->int_("N") != std::int64_t{n}) ++bad;
                    }
                }
            });
        }
    }
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace dovel_cos::document
