/*
 * Checks how a document decodes streams: object streams, cross-reference streams, JBIG2 globals
 * and image data, each within a byte limit. TestFile builds the file in memory, and the handle it
 * gives decodes a container when one of its members is first loaded. Several tests therefore make
 * a second handle or a copy to tell fresh decoding from cached results. Others open a DecodeRecord
 * or a LendDecodes scope, which must be alive before the decode it is to watch or feed.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "cos/document/document.h"
#include "cos/document/lent_decodes.h"
#include "cos/document/syntax.h"
#include "cos/document/test_file.h"
#include "cos/parser.h"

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
    // A handle made from bytes alone starts with an empty index, so it takes the one already built
    // to find object 1. Its object stores stay its own, which forces the container to be decoded
    // again, now under 16 bytes.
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
        // The first load of a member decodes the whole container, so this one call must leave a
        // nonzero size in the inner record.
        ASSERT_TRUE(d.try_get(1).has_value());
        EXPECT_GT(inner.decodes().largest, 0u);
        EXPECT_FALSE(inner.decodes().failed);
        // Nothing reaches the outer record while the inner one lives; the figure arrives when the
        // inner scope closes, just before the next check.
        EXPECT_EQ(outer.decodes().largest, 0u);
    }
    const std::uint64_t largest = outer.decodes().largest;
    EXPECT_GT(largest, 0u);
    EXPECT_TRUE(outer.decodes().alike_at(largest));
    // One byte below the largest decode is already too low a limit to read the same, so the
    // boundary is exact.
    EXPECT_FALSE(outer.decodes().alike_at(largest - 1));
    // A decode refused by its limit fails, so no limit reads alike.
    Document limited(f.buffer(), 16);
    limited.xref = d.xref;
    // The new handle has no cached container, so this load really decodes and fails. The outer
    // record is still open and takes the failure directly.
    ASSERT_FALSE(limited.try_get(1).has_value());
    EXPECT_TRUE(outer.decodes().failed);
    EXPECT_FALSE(outer.decodes().alike_at(kMaxDecodeLimit));
}

TEST(Decoding, CorruptFlateObjectStreamNeverCrashes) {
    TestFile f;
    // The data opens with a valid zlib header (0x78 0x9c), so the failure comes later, in the
    // deflate data. The space (0x20) announces a stored block, whose length "ga" and complement
    // "rb" don't agree.
    f.stream(100, "/Type /ObjStm /N 3 /First 12 /Filter /FlateDecode", "x\x9c garbage that is not deflate");
    for (std::uint32_t i = 0; i < 3; ++i) f.entry(1 + i, XrefEntry::compressed(100, i));
    Document d = f.document();
    for (std::uint32_t i = 1; i <= 3; ++i) {
        auto r = d.try_get(i);
        if (r) {
            // An error is as good as an object here; what must not happen is damage passing for a
            // successfully read Null.
            EXPECT_FALSE((*r)->is_null());
        }
    }
}

TEST(Decoding, FlateCrossReferenceStream) {
    TestFile f;
    std::uint64_t o1 = f.object(1, "10");
    std::string rows;
    // Writes one row in the /W [1 2 1] layout: a type byte, a two-byte field with the high byte
    // first, and one last byte. An offset of 300 becomes 1 and 44; offsets must stay below 65536
    // to fit.
    auto row = [&](int t, std::uint64_t a, int b) {
        rows += static_cast<char>(t);
        rows += static_cast<char>(a >> 8), rows += static_cast<char>(a & 255);
        rows += static_cast<char>(b);
    };
    // Without /Index the rows stand for objects 0 up to /Size - 1, so their order gives the
    // numbers: the free entry is object 0 and the next row is object 1.
    row(0, 0, 255);
    row(1, o1, 0);
    std::uint64_t at = f.stream(2, "/Type /XRef /W [1 2 1] /Size 2", rows, true);
    Document d = f.document();
    auto read = d.read_compact_section(at);
    ASSERT_TRUE(read);
    // std::get throws if the compact reader declined the section, so this also demands that a
    // regular stream is read compactly.
    const auto& s = std::get<CompactSection>(*read);
    EXPECT_EQ(s.section.lookup(1, d.bytes()), XrefEntry::in_use(o1, 0));
    EXPECT_EQ(s.section.lookup(0, d.bytes()), XrefEntry::free(255));
    // The full reader gets the same offset and must give object 1 the same entry as the compact
    // one.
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
    // compressBound gives the worst-case size; compress2 then overwrites it with the length really
    // written, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, in.data(), static_cast<uLong>(in.size()), 1);
    out.resize(size);
    return out;
}

// An image whose parameters name object `num` as its globals. Its single data byte is filler, as
// the tests ask only for the globals.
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
    // Inflates to one byte more than 32 MiB while taking little room in the file; used last, for
    // the refusal.
    f.stream(22, "/Filter /FlateDecode", fast_deflate((32u << 20) + 1));
    Document d = f.document();
    std::uint64_t allowance = 1 << 30;
    auto first = d.jbig2_globals(image_with_globals(20), allowance);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(std::string((**first)->begin(), (**first)->end()), "globals-bytes");
    std::uint64_t after_first = allowance;
    EXPECT_LT(after_first, std::uint64_t{1} << 30);
    auto second = d.jbig2_globals(image_with_globals(20), allowance);
    // Equal pointers, not just equal bytes, show that the second image shares the first one's
    // decoded buffer.
    EXPECT_EQ(second->value().get(), first->value().get());
    EXPECT_EQ(allowance, after_first);  // nothing spent for the cached copy
    // An edited globals object is not taken from the cache.
    Document edited = d;
    edited.set(20, 0, Object(object::Stream::from_raw(Dict{}, {'n', 'e', 'w'})));
    EXPECT_EQ((**edited.jbig2_globals(image_with_globals(20), allowance))->size(), 3u);
    // Past 64 MiB in all, a new entry is returned but not kept.
    d.jbig2_globals_cache->lock()->bytes = (64u << 20) - 5;
    // The count was set to 5 bytes short of 64 MiB, so these 12 bytes would pass it by 7. The
    // caller still gets them, but object 21 must not appear among the entries.
    auto big = d.jbig2_globals(image_with_globals(21), allowance);
    ASSERT_TRUE(big && *big);
    EXPECT_EQ((**big)->size(), 12u);
    EXPECT_FALSE(d.jbig2_globals_cache->lock()->entries.contains(21));
    // 33554433 bytes is far less than the allowance began with, and still the result is an error
    // rather than an empty value.
    auto over = d.jbig2_globals(image_with_globals(22), allowance);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message().find("the JBIG2 globals can't be read: "), std::string::npos);
    // A stream that names no globals is no failure: the call succeeds with an empty optional.
    EXPECT_EQ(d.jbig2_globals(object::Stream{}, allowance), std::nullopt);
}

TEST(Decoding, ImageFiltersSpendTheAllowance) {
    Document d = TestFile().document();
    object::Stream raw{Dict{}, bytes::Bytes(std::vector<std::uint8_t>{1, 2, 3})};
    std::uint64_t allowance = 100;
    // With no filters to undo, the result shares the stream's own buffer and costs nothing.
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
            // Container 5000 + s holds the numbers s * 50 + 1 to s * 50 + 50, so the last one ends
            // at 2000. Its last member refers to 2001, which no container holds; the threads never
            // follow /Ref.
            std::uint32_t n = s * 50 + k + 1;
            members.push_back({n, fmt::format("<< /N {} /Ref {} 0 R >>", n, n + 1)});
        }
        f.object_stream(5000 + s, members, "", true);
    }
    const Document d = f.document();
    std::atomic<int> bad{0};
    {
        // The threads join when this scope ends, so the count is read only after all of them have
        // finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    for (std::uint32_t i = 0; i < 2000; ++i) {
                        // 7 and 2000 share no factor, so each round visits every number once. The
                        // threads start 251 apart: thread 1 begins at 252, in container 5005,
                        // while thread 0 begins at 1, so they meet the containers in different
                        // orders.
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


std::vector<std::uint8_t> zlib_of(const std::vector<std::uint8_t>& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
    out.resize(size);
    return out;
}

// Parses the dictionary from text, so that a case can spell its filters as a file would, and pairs
// it with data that is already encoded.
object::Stream stream_over(std::string_view dict_text, const std::vector<std::uint8_t>& data) {
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(dict_text.data()), dict_text.size());
    parser::Lexer lx(b, 0);
    auto o = lx.object();
    EXPECT_TRUE(o && o->as_dict()) << dict_text;
    return object::Stream::from_raw(*o->as_dict(), data);
}

// A plain FlateDecode stream whose stored data another reader already
// inflated takes those bytes, shared, instead of being inflated again; only
// the same stored bytes at the same place, whose zlib trailer checks against
// the lent bytes, within the limit, without parameters, are taken.
TEST(Decoding, AStreamTakesTheBytesAnotherReaderInflated) {
    std::vector<std::uint8_t> plain;
    for (int i = 0; i < 400; ++i) {
        const std::string member = fmt::format("<< /I {} >> ", i);
        plain.insert(plain.end(), member.begin(), member.end());
    }
    const std::vector<std::uint8_t> packed = zlib_of(plain);
    const object::Stream flate = stream_over("<< /Filter /FlateDecode >>", packed);
    // Holds the same content as the stream above but in storage of its own, so a match by content
    // alone would show up as a wrong take.
    const object::Stream copy = stream_over("<< /Filter /FlateDecode >>", packed);
    // Predictor 1 means no prediction, so these parameters change nothing in the output; their
    // mere presence rules the lent bytes out.
    const object::Stream with_parms = stream_over("<< /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>", packed);
    const object::Stream as_array = stream_over("<< /Filter [/FlateDecode /ASCIIHexDecode] >>", packed);
    auto wrong = plain;
    // One flipped bit keeps the length right, leaving only the checksum to tell the two buffers
    // apart.
    wrong[7] ^= 1;
    const bytes::Buffer right = std::make_shared<const std::vector<std::uint8_t>>(plain);
    const bytes::Buffer damaged = std::make_shared<const std::vector<std::uint8_t>>(wrong);

    struct Case {
        const char* name;
        const object::Stream* decoded;
        const object::Stream* lent_for;
        bytes::Buffer lent;
        std::uint64_t limit;
        bool taken;
    };
    // In the last case the limit equals the decoded size: lent bytes are taken only when they are
    // fewer than the limit.
    const Case cases[] = {
        {"the same stored bytes", &flate, &flate, right, kMaxDecodeLimit, true},
        {"equal bytes elsewhere", &copy, &flate, right, kMaxDecodeLimit, false},
        {"bytes the trailer refuses", &flate, &flate, damaged, kMaxDecodeLimit, false},
        {"a stream with parameters", &with_parms, &with_parms, right, kMaxDecodeLimit, false},
        {"a chain of two filters", &as_array, &as_array, right, kMaxDecodeLimit, false},
        {"a limit the bytes reach", &flate, &flate, right, plain.size(), false},
    };
    for (const Case& c : cases) {
        // The loan lasts for one pass of the loop, so no case can draw on the bytes lent for
        // another.
        const LendDecodes lend({{c.lent_for->data.view(), c.lent}});
        syntax::DecodeRecord record;
        auto got = syntax::decoded_within(*c.decoded, c.limit);
        if (c.taken) {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(got->get(), c.lent.get()) << c.name;
            EXPECT_EQ(record.decodes().largest, plain.size()) << c.name;
            EXPECT_FALSE(record.decodes().failed) << c.name;
        } else if (got) {
            // A refused loan may still decode normally or fail, as the two-filter chain may on
            // data that isn't hexadecimal. Only handing back the lent buffer would be wrong.
            EXPECT_NE(got->get(), c.lent.get()) << c.name;
        }
    }
    // Outside a lending scope the data is inflated as always.
    auto alone = syntax::decoded_within(flate, kMaxDecodeLimit);
    ASSERT_TRUE(alone.has_value());
    EXPECT_NE(alone->get(), right.get());
    EXPECT_TRUE(std::equal((*alone)->begin(), (*alone)->end(), plain.begin(), plain.end()));
}

TEST(Decoding, AZlibTrailerChecksTheBytesItStandsFor) {
    const std::vector<std::uint8_t> plain{'a', 'b', 'c', 'd', 'e'};
    const auto packed = zlib_of(plain);
    EXPECT_TRUE(zlib_trailer_matches(packed, plain));
    EXPECT_FALSE(zlib_trailer_matches(packed, std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
    auto no_header = packed;
    // The two header bytes, read as one big-endian number, must be a multiple of 31; changing the
    // lowest bit moves it off by one.
    no_header[1] ^= 1;  // the header's check fails
    EXPECT_FALSE(zlib_trailer_matches(no_header, plain));
    // Five bytes can't hold both the two-byte header and the four-byte checksum.
    EXPECT_FALSE(zlib_trailer_matches(std::span(packed).first(5), plain));
    EXPECT_FALSE(zlib_trailer_matches({}, {}));
    // Lengths about the runs the sums are taken in, of the largest bytes and
    // of mixed ones.
    std::uint32_t seed = 12345;
    // 5552 is the longest run zlib sums for Adler-32 before it must reduce modulo 65521 to stay
    // within 32 bits, and bytes of 0xff bring the sums closest to overflow. 11111 makes two full
    // runs and 7 bytes more.
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 5551u, 5552u, 5553u, 11111u, 100000u}) {
        for (const bool ones : {true, false}) {
            std::vector<std::uint8_t> data(length, 0xff);
            // The seed carries on from one length to the next but starts fixed, so each run of the
            // test sees the same bytes.
            if (!ones)
                for (auto& byte : data) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
            const auto stored = zlib_of(data);
            EXPECT_TRUE(zlib_trailer_matches(stored, data)) << length << (ones ? " ones" : " mixed");
            if (length > 0) {
                // A single changed bit in the middle must be noticed at each length; the empty
                // input has no byte to change.
                data[length / 2] ^= 0x40;
                EXPECT_FALSE(zlib_trailer_matches(stored, data)) << length;
            }
        }
    }
}

}  // namespace
}  // namespace dovel_cos::document
