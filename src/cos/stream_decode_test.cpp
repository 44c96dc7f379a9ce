/*
 * Checks how filter chains are read from dictionaries, how decoding behaves under limits in its
 * tolerant, strict, counted and spending forms, and how streams are built. Dictionaries are
 * written as PDF text, parsed by dict_of and joined with raw bytes by stream_of. Many failures are
 * compared by their whole message, so a change of wording in the error types or the filter library
 * shows up here.
 */
#include "cos/stream_decode.h"

#include <gtest/gtest.h>

#include "cos/error.h"
#include "cos/parser.h"
#include "filters/encode.h"

namespace dovel_cos::object {
namespace {

Dict dict_of(std::string_view text) {
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    parser::Lexer lx(b, 0);
    auto o = lx.object();
    EXPECT_TRUE(o && o->as_dict()) << text;
    // Returns a copy, since the parsed object ends with this call.
    return *o->as_dict();
}

Stream stream_of(std::string_view dict, std::vector<std::uint8_t> data) {
    return Stream::from_raw(dict_of(dict), std::move(data));
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(StreamDecode, ChainFromFilterAndDecodeParms) {
    const Stream s = stream_of(
        "<< /Filter [/ASCIIHexDecode /Crypt /FlateDecode] /DecodeParms [null null << /Predictor 12 /Columns 4 >>] >>",
        {});
    const auto chain = s.filters();
    // Crypt is left out of the chain, but its null parameter entry still holds its place, so
    // Predictor 12 reaches FlateDecode and not its neighbour.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].filter.kind(), dovel_filters::Filter::AsciiHex);
    EXPECT_EQ(chain[0].params, dovel_filters::Params{});
    EXPECT_EQ(chain[1].filter.kind(), dovel_filters::Filter::Flate);
    EXPECT_EQ(chain[1].params.predictor, 12);
    EXPECT_EQ(chain[1].params.columns, 4);

    const Stream mixed = stream_of("<< /Filter [/FlateDecode 5] >>", {});
    // The lenient reading passes over the 5 and keeps one filter, while the strict one refuses the
    // array.
    EXPECT_EQ(mixed.filters().size(), 1u);
    EXPECT_EQ(mixed.readable_filters().error().message(),
              "unsupported filter: /Filter is not a name or an array of names");
    const Stream indirect = stream_of("<< /Filter 7 0 R >>", {});
    // The reference is not followed: the chain looks empty, yet decoding fails instead of handing
    // out the stored bytes as if they were decoded.
    EXPECT_TRUE(indirect.filters().empty());
    EXPECT_EQ(indirect.decoded().error().message(),
              "stream data could not be decoded: unsupported filter: /Filter is not a name or an array of names");

    struct Case {
        const char* dict;
        std::int64_t predictor;
    };
    // 12.0 is whole and gives 12; 12.5 and the reference fall back to the default of 1. The last
    // case pairs a lone filter name with the first element of a parameter array.
    for (const Case c : {Case{"<< /Filter /Fl /DecodeParms << /Predictor 12.0 >> >>", 12},
                         Case{"<< /Filter /Fl /DecodeParms << /Predictor 12.5 >> >>", 1},
                         Case{"<< /Filter /Fl /DecodeParms << /Predictor 8 0 R >> >>", 1},
                         Case{"<< /Filter /Fl /DecodeParms [<< /Predictor 2 >>] >>", 2}}) {
        EXPECT_EQ(stream_of(c.dict, {}).filters().at(0).params.predictor, c.predictor) << c.dict;
    }
}

// The form that leaves stored bytes where they are: a stream without
// filters gives no bytes of its own and says so, with the same charge and
// the same limit error as the copy; any other stream gives its copy.
TEST(StreamDecode, StoredBytesAreLeftInPlaceWithTheSameCharge) {
    struct Case {
        const char* name;
        const char* dict;
        std::vector<std::uint8_t> data;
        std::uint64_t limit;
        // The flag expected after the call: true only when data were left in place, so false for
        // errors as well.
        bool stored;
    };
    // The template text is 11 bytes, so a limit of 11 passes and 10 fails. The hex digits 4142
    // decode to two bytes, one more than their limit of 1.
    const std::vector<Case> cases = {
        {"stored bytes", "<< >>", bytes("<template/>"), 100, true},
        {"stored bytes at the limit", "<< >>", bytes("<template/>"), 11, true},
        {"stored bytes past the limit", "<< >>", bytes("<template/>"), 10, false},
        {"an empty stream", "<< >>", {}, 0, true},
        {"a null filter", "<< /Filter null >>", bytes("abc"), 100, true},
        {"a filter", "<< /Filter /AHx >>", bytes("41"), 100, false},
        {"a filter past the limit", "<< /Filter /AHx >>", bytes("4142"), 1, false},
        {"an unreadable filter", "<< /Filter 7 >>", bytes("abc"), 100, false},
    };
    for (const Case& c : cases) {
        const Stream s = stream_of(c.dict, c.data);
        const auto copied = s.decoded_within_counted(c.limit);
        // Starts as true so that the cases expecting false prove the call clears it.
        bool stored = true;
        const auto left = decoded_within_counted(s, c.limit, stored);
        EXPECT_EQ(stored, c.stored) << c.name;
        EXPECT_EQ(left.spent, copied.spent) << c.name;
        EXPECT_EQ(left.damaged, copied.damaged) << c.name;
        ASSERT_EQ(left.bytes.has_value(), copied.bytes.has_value()) << c.name;
        if (!left.bytes) {
            EXPECT_EQ(left.bytes.error(), copied.bytes.error()) << c.name;
        } else if (stored) {
            // No bytes come back here; the caller has to read them from the stream, whose data
            // must equal the copy the other form made.
            EXPECT_TRUE(left.bytes->empty()) << c.name;
            EXPECT_EQ(s.data.to_vector(), *copied.bytes) << c.name;
        } else {
            EXPECT_EQ(*left.bytes, *copied.bytes) << c.name;
        }
    }
}

TEST(StreamDecode, LimitsAndModes) {
    // Without filters the stored bytes are the result, within the limit
    // (256 MiB for `decoded`, 1 GiB for `decoded_strict`).
    static_assert(kDefaultDecoded == 268'435'456 && kMaxDecoded == 1'073'741'824);
    const Stream big = stream_of("<< >>", std::vector<std::uint8_t>(2000, 'x'));
    // One byte short of the 2000 stored, so the check sits right at the edge.
    EXPECT_EQ(big.decoded_within(1999).error().message(),
              "stream data could not be decoded: decoded output exceeds the limit of 1999 bytes");
    EXPECT_EQ(big.decoded_strict_within(1000).error().message(),
              "stream data could not be decoded: decoded output exceeds the limit of 1000 bytes");
    EXPECT_EQ(big.decoded()->size(), 2000u);
    EXPECT_EQ(big.decoded_strict()->size(), 2000u);
    auto counted = big.decoded_within_counted(10);
    EXPECT_EQ(counted.bytes.error(), dovel_filters::FilterError::limit(10));
    // The full stored size is charged although the limit refused the data.
    EXPECT_EQ(counted.spent, 2000u);
    EXPECT_EQ(stream_of("<< >>", {}).decoded_within(0)->size(), 0u);
    // A data range outside its buffer reads as empty.
    Stream outside = stream_of("<< >>", bytes("abc"));
    outside.data = bytes::Bytes(outside.data.buffer(), 2, 10);
    // The range is not clipped: even the c at index 2, which the buffer does hold, is left out.
    EXPECT_TRUE(outside.decoded()->empty());
    // The limit given is capped at 1 GiB.
    auto capped = stream_of("<< /Filter /AHx >>", bytes("41")).decoded_within_counted(UINT64_MAX);
    ASSERT_TRUE(capped.bytes);
    // The two hex digits give one byte, and that output is what is charged, not the two bytes
    // stored.
    EXPECT_EQ(capped.spent, 1u);

    // Tolerant decoding keeps the prefix of damaged data; strict fails.
    std::vector<std::uint8_t> text(5000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
    auto z = dovel_filters::encode_flate(text);
    // Half of the compressed data is missing, so the deflate stream breaks off before its end.
    z.resize(z.size() / 2);
    const Stream cut = stream_of("<< /Filter /FlateDecode >>", z);
    ASSERT_TRUE(cut.decoded());
    EXPECT_GT(cut.decoded()->size(), 0u);
    EXPECT_EQ(cut.decoded_strict().error().message(),
              "stream data could not be decoded: FlateDecode: corrupt data: unexpected end of deflate data");
    auto tolerant = cut.decoded_within_counted(1 << 20);
    ASSERT_TRUE(tolerant.bytes);
    // The damage is reported beside the bytes, so a caller of the counted form can tell a prefix
    // from complete data; the charge covers just the bytes recovered.
    EXPECT_TRUE(tolerant.damaged);
    EXPECT_EQ(tolerant.spent, tolerant.bytes->size());
    EXPECT_FALSE(cut.decoded_strict_within_counted(1 << 20).bytes);

    // An image chain: the first filter only gives the JPEG data inside Flate.
    const Stream jpeg = stream_of("<< /Filter [/FlateDecode /DCTDecode] >>", dovel_filters::encode_flate(text));
    EXPECT_EQ(jpeg.decoded().error().message(), "stream data could not be decoded: unsupported filter: DCTDecode");
    // Only Flate is undone and what lies inside is returned, where the full chain above fails on
    // DCTDecode.
    EXPECT_EQ(*jpeg.decoded_first_filter_strict(1 << 20), text);
}

TEST(StreamDecode, Spending) {
    const auto z = dovel_filters::encode_flate(std::vector<std::uint8_t>(10000, 'q'));
    const Stream s = stream_of("<< /Filter /FlateDecode >>", z);
    std::uint64_t allowance = 1 << 20;
    ASSERT_TRUE(s.decoded_spending(1 << 20, allowance));
    // The charge is three for each stored byte plus one for each byte produced. If the compressed
    // form took 30 bytes, 90 + 10000 = 10090 would be gone from the allowance.
    EXPECT_EQ(allowance, (1u << 20) - 3 * z.size() - 10000);
    allowance = 100;
    EXPECT_EQ(s.decoded_spending(1 << 20, allowance).error().message(),
              "stream data could not be decoded: more image decoding than one operation may do");
    // A run that does not fit uses up what was left, so further calls sharing this allowance have
    // nothing to spend.
    EXPECT_EQ(allowance, 0u);
}

TEST(StreamDecode, BuildingStreams) {
    const auto data = bytes("BT /F1 12 Tf (Hi) Tj ET");
    const Stream raw = Stream::from_raw(Dict{}, data);
    EXPECT_EQ(raw.data.to_vector(), data);
    // The input dictionary describes other data: a different filter, a predictor and a Length of
    // 3. Decoding below still returns all the text, so none of the three may affect the result.
    const Stream f = Stream::flate(dict_of("<< /Filter /LZWDecode /DecodeParms << /Predictor 12 >> /Length 3 >>"), data);
    EXPECT_EQ(f.dict.name("Filter"), "FlateDecode");
    // Filter is replaced where it stood and keeps its place as the first key.
    EXPECT_EQ(f.dict.position("Filter"), 0u);
    EXPECT_FALSE(f.dict.contains("DecodeParms"));
    EXPECT_EQ(*f.decoded(), data);
}

}  // namespace
}  // namespace dovel_cos::object
