/*
 * Builds segment streams byte by byte and runs them through the header parser, the segment data
 * parser, the whole-stream reader and the page information parser. Good input is checked by fields
 * or segment counts, failing input by the exact error message, so rewording a message breaks these
 * tests. Several inputs stop right after the offending field, which also fixes the order in which
 * the parser checks things. Parsed segments point into the vectors built here, so those vectors
 * must outlive the results.
 */
#include "lurra/jbig2/segment.h"

#include <gtest/gtest.h>

#include <vector>

#include "lurra/jbig2/file.h"
#include "lurra/jbig2/mq_encoder_test_util.h"
#include "lurra/jbig2/page_info.h"

namespace lurra_jbig2 {
namespace {

using testing::put32;

using Bytes8 = std::vector<std::uint8_t>;

using testing::segment;

// The result is 19 bytes: four 32-bit fields, one flags byte and a two-byte striping field. The
// random access cases cut exactly 19 bytes off a segment to keep its header alone, so a change of
// size here must be made there too.
Bytes8 page_information(std::uint32_t w, std::uint32_t h) {
    Bytes8 v;
    put32(v, w);
    put32(v, h);
    put32(v, 0);
    put32(v, 300);
    v.push_back(0x04);
    v.push_back(0x80);
    v.push_back(0x10);
    return v;
}

Bytes8 cat(std::vector<Bytes8> parts) {
    Bytes8 v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

const Bytes8 kSignature(file::kSignature, file::kSignature + 8);

// An empty string means the stream was read. A null `globals` passes no globals at all, which
// differs from passing an empty stream.
std::string read_error(const Bytes8& data, const Bytes8* globals = nullptr) {
    auto r = file::read_segments(data, globals ? std::optional<Bytes>(*globals) : std::nullopt);
    return r ? "" : std::string(r.error().message());
}

TEST(Jbig2Segments, HeaderFields) {
    struct Case {
        const char* name;
        Bytes8 bytes;
        const char* error;
        std::vector<std::uint32_t> referred;
    };
    // The long form of the count: the top three bits of 0xE0 are 7 and the lower 29 bits hold
    // 65,535. One retention bit per reference plus one for the segment itself makes 65,536 bits,
    // hence the 8,192 bytes. Segment number 70,000 is above 65,536, so each reference takes four
    // bytes, and it is larger than every number referred to (0 to 65,534).
    Bytes8 long_form;
    put32(long_form, 70'000);
    long_form.push_back(38);
    long_form.push_back(0xE0);
    long_form.push_back(0x00);
    long_form.push_back(0xFF);
    long_form.push_back(0xFF);  // 65,535 referred-to segments
    long_form.insert(long_form.end(), 8'192, 0);
    for (std::uint32_t i = 0; i < 65'535; ++i) put32(long_form, i);
    long_form.push_back(1);
    put32(long_form, 0);
    // The input ends with the count, so the limit has to be checked before the retention bits are
    // read or any space is set aside for them.
    Bytes8 too_long = {0, 0, 0, 9, 38, 0xE0, 0x01, 0x00, 0x00};  // 65,536
    Bytes8 type_only = {0, 0, 0, 1, 1};
    // The segment's own number sets the width of its references: up to 256 one byte, up to 65,536
    // two, above that four. The cases sit on both sides of these steps. In the short form the
    // count is the top three bits, so 0xA0 gives 5 and 0xC0 gives 6, and both are refused. A null
    // `error` means the header must parse.
    const std::vector<Case> cases = {
        {"256 refers with one byte", segment(256, 38, {255, 3}, {}), nullptr, {255, 3}},
        {"257 refers with two bytes", segment(257, 38, {256}, {}), nullptr, {256}},
        {"65,537 refers with four bytes", segment(65'537, 38, {65'536}, {}), nullptr, {65'536}},
        {"self reference", segment(5, 38, {5}, {}), "segment refers to larger segment number", {}},
        {"forward reference",
         segment(5, 38, {9}, {}),
         "segment refers to larger segment number",
         {}},
        {"reserved type after its flags", type_only, "unknown or reserved segment type", {}},
        {"count 5", {0, 0, 0, 1, 38, 0xA0, 0, 0, 0, 0, 0}, "invalid referred-to segment count", {}},
        {"count 6", {0, 0, 0, 1, 38, 0xC0, 0, 0, 0, 0, 0}, "invalid referred-to segment count", {}},
        {"long form above 65,535", too_long, "invalid referred-to segment count", {}},
        {"cut in the data length", {0, 0, 0, 1, 48, 0, 1, 0, 0}, "unexpected end of input", {}},
        {"cut in the numbers", {0, 0, 0, 9, 38, 0x40, 1}, "unexpected end of input", {}},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes);
        auto h = segment::parse_segment_header(r);
        if (c.error) {
            ASSERT_FALSE(h) << c.name;
            EXPECT_EQ(h.error().message(), c.error) << c.name;
        } else {
            ASSERT_TRUE(h) << c.name << ": " << h.error().message();
            EXPECT_EQ(h->referred, c.referred) << c.name;
        }
    }
    Reader r(long_form);
    auto h = segment::parse_segment_header(r);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->referred.size(), 65'535u);
    EXPECT_EQ(h->data_length, 0u);
}

TEST(Jbig2Segments, FileHeadersAndOrganisations) {
    const Bytes8 body = cat({segment(0, 48, {}, page_information(8, 8)), segment(1, 51, {}, {})});
    struct Case {
        const char* name;
        Bytes8 data;
        const char* error;  // "" reads
        std::size_t segments;
    };
    // Bit 0 of the flags byte selects sequential order and bit 1 says the page count is absent. So
    // 0x01 is followed by four count bytes, 0x03 directly by segments, and 0x02 is random access
    // without a count. 0x0D adds bits 2 and 3, which are accepted, while bit 4 (0x10) is refused.
    Bytes8 with_count = cat({kSignature, {0x01, 0, 0, 0, 1}, body, {0xDE, 0xAD}});
    Bytes8 no_count = cat({kSignature, {0x03}, body});
    Bytes8 ext_bits = cat({kSignature, {0x0D, 0, 0, 0, 1}, body});
    Bytes8 reserved = cat({kSignature, {0x10}, body});
    Bytes8 bare = kSignature;
    Bytes8 short_count = cat({kSignature, {0x01, 0, 0}});
    // Random access: the headers, then the data of each.
    Bytes8 random = cat({kSignature, {0x02}});
    {
        Bytes8 h0 = segment(0, 48, {}, page_information(8, 8));
        // Drops the 19 data bytes but leaves the header's length field at 19, so the reader must
        // find the data after the last header.
        h0.resize(h0.size() - 19);
        Bytes8 h1 = segment(1, 51, {}, {});
        random = cat({random, h0, h1, page_information(8, 8)});
    }
    Bytes8 random_cut = cat({kSignature, {0x02}});
    {
        Bytes8 h0 = segment(0, 48, {}, page_information(8, 8));
        h0.resize(h0.size() - 19);
        random_cut = cat({random_cut, h0});
    }
    Bytes8 damaged_signature = with_count;
    // Without a matching signature the bytes are read as segments from offset 0. The signature's
    // fifth byte, 0x0D, then falls on the segment flags and gives type 13, which is not a known
    // type.
    damaged_signature[1] = 'X';
    const std::vector<Case> cases = {
        {"empty data", {}, "", 0},
        {"sequential, garbage after the end of file", with_count, "", 2},
        {"no page count", no_count, "", 2},
        {"unused flag bits", ext_bits, "", 2},
        {"reserved flag bits", reserved, "reserved bits must be zero", 0},
        {"signature alone", bare, "unexpected end of input", 0},
        {"page count cut short", short_count, "unexpected end of input", 0},
        {"random access", random, "", 2},
        {"random access without the data", random_cut, "unexpected end of input", 0},
        {"a damaged signature reads as embedded segments", damaged_signature,
         "unknown or reserved segment type", 0},
    };
    for (const Case& c : cases) {
        auto r = file::read_segments(c.data, std::nullopt);
        EXPECT_EQ(r ? "" : std::string(r.error().message()), c.error) << c.name;
        if (r) {
            EXPECT_EQ(r->size(), c.segments) << c.name;
        }
    }
}

TEST(Jbig2Segments, GlobalsComeFirstAndShareTheLimits) {
    const Bytes8 globals = segment(0, 53, {}, {1, 2, 3});
    const Bytes8 data = cat({segment(1, 48, {}, page_information(8, 8)), segment(2, 49, {}, {})});
    auto r = file::read_segments(data, Bytes(globals));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].header.type, SegmentType::Tables);
    EXPECT_EQ((*r)[0].data.data(), globals.data() + 11) << "segment data are views, not copies";

    // 1,048,576 segments in the globals and one more in the data.
    Bytes8 many;
    // A segment without data is 11 bytes: number 4, flags 1, count 1, page 1, length 4. This is
    // also the offset of the data checked above. All copies carry number 0, so repeated numbers
    // must not be an error here.
    const Bytes8 one = segment(0, 52, {}, {});
    many.reserve(one.size() * file::kMaxSegments);
    for (std::uint64_t i = 0; i < file::kMaxSegments; ++i)
        many.insert(many.end(), one.begin(), one.end());
    EXPECT_EQ(read_error({}, &many), "");
    EXPECT_EQ(read_error(one, &many), "too many segments or references in a stream");
}

TEST(Jbig2Segments, UnknownLengthRegionsEndAtTheirMarker) {
    Bytes8 head(17, 0);
    head[3] = 8;  // width 8
    head[7] = 8;  // height 8
    struct Case {
        const char* name;
        bool mmr;
        Bytes8 coded;
        std::size_t length;  // data length found, 0: error
        const char* error;
    };
    // The length found covers the 17 bytes of region information, the flags byte, the coded bytes,
    // the two-byte marker and the four-byte row count. For the arithmetic case that is 18 + 8 + 6
    // = 32, and the trailing 9 stays outside.
    const std::vector<Case> cases = {
        {"MMR cut at the first 00 00 followed by a row count",
         true,
         {0x12, 0x00, 0x00, 0, 0, 0, 8, 0x00, 0x00, 0, 0, 0, 8},
         18 + 7,
         nullptr},
        {"arithmetic ends at FF AC",
         false,
         {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xAC, 0, 0, 0, 8, 9},
         18 + 8 + 6,
         nullptr},
        {"a marker without 4 bytes after it",
         false,
         {1, 2, 0xFF, 0xAC, 0, 0, 0},
         0,
         "missing end marker for unknown-length region"},
        {"shorter than the region header", false, {}, 0, "unexpected end of input"},
    };
    for (const Case& c : cases) {
        Bytes8 data = head;
        // The last case gets no flags byte, which leaves it at 17 bytes, one short of what is
        // needed to tell MMR from arithmetic coding.
        if (!c.coded.empty() || c.length) {
            data.push_back(c.mmr ? 0x01 : 0x00);
            data.insert(data.end(), c.coded.begin(), c.coded.end());
        }
        const Bytes8 bytes = segment(1, 38, {}, data, true);
        Reader r(bytes);
        auto h = segment::parse_segment_header(r);
        ASSERT_TRUE(h) << c.name;
        EXPECT_FALSE(h->data_length) << c.name;
        auto s = segment::parse_segment_data(r, std::move(*h));
        if (c.error) {
            ASSERT_FALSE(s) << c.name;
            EXPECT_EQ(s.error().message(), c.error) << c.name;
        } else {
            ASSERT_TRUE(s) << c.name << ": " << s.error().message();
            EXPECT_EQ(s->data.size(), c.length) << c.name;
        }
    }
}

TEST(Jbig2Segments, PageInformation) {
    const Bytes8 info = page_information(300, 0xFFFF'FFFFu);
    Reader r(info);
    auto p = page_info::parse_page_information(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 300u);
    EXPECT_EQ(p->height, page_info::kUnknownHeight);
    EXPECT_FALSE(p->x_resolution);
    EXPECT_EQ(p->y_resolution, 300u);
    EXPECT_EQ(p->default_pixel, 1);
    EXPECT_TRUE(p->striped);
    EXPECT_EQ(p->max_stripe_size, 0x10);
    // Losing the last byte cuts the two-byte striping field in half, which must fail and not give
    // a shorter value.
    Bytes8 cut(info.begin(), info.end() - 1);
    Reader rc(cut);
    auto c = page_info::parse_page_information(rc);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "unexpected end of input");
}

}  // namespace
}  // namespace lurra_jbig2
