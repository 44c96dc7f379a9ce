#include "carbel/filters.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "carbel/filters/png.h"
#include "carbel/parser.h"
#include "carbel/test_support.h"

namespace carbel::object {
namespace {

using carbel::error::DecompressError;
using carbel::testing::LogCapture;
using K = Error::Kind;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes zlib(std::string_view s) {
    uLongf n = compressBound(s.size());
    Bytes out(n);
    compress(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
    out.resize(n);
    return out;
}

Stream stream(std::string_view filter_entries, Bytes content) {
    Stream s;
    s.content = std::move(content);
    std::uint64_t budget = 1000;
    Dictionary d;
    std::string text = "<< " + std::string(filter_entries) + " >>";
    parser::Parser p(carbel::testing::bytes(text));
    EXPECT_EQ(p.dictionary(100, budget, d), parser::Status::Ok) << text;
    s.dictionary = std::move(d);
    return s;
}

std::string decoded(const Stream& s, std::optional<std::size_t> limit = std::nullopt) {
    auto r = s.decode_filters(limit);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    return r ? std::string(r->begin(), r->end()) : std::string("<error>");
}

// `decoded_data` gives what `decode_filters` gives, and the stored bytes
// themselves (no copy) where the stream has no usable filter list.
TEST(CarbelFilters, DecodedDataSharesStoredBytes) {
    struct Case {
        std::string_view entries;
        std::string_view stored;
        bool shared;
    };
    const Case kCases[] = {{"", "raw", true},
                           {"/Filter 5 0 R", "raw", true},
                           {"/Filter []", "raw", true},
                           {"/Filter /ASCIIHexDecode", "7261 77", false},
                           {"/Filter [/ASCIIHexDecode]", "7261 77", false}};
    for (const Case& c : kCases) {
        const Stream s = stream(c.entries, b(c.stored));
        auto data = s.decoded_data(std::nullopt);
        ASSERT_TRUE(data) << c.entries;
        EXPECT_EQ(std::string(data->begin(), data->end()), "raw") << c.entries;
        EXPECT_EQ(data->data() == s.content.data(), c.shared) << c.entries;
        for (const std::size_t limit : {std::size_t{2}, std::size_t{3}}) {
            auto limited = s.decoded_data(limit);
            auto expected = s.decode_filters(limit);
            ASSERT_EQ(bool(limited), bool(expected)) << c.entries << " " << limit;
            if (!limited) {
                EXPECT_EQ(limited.error().debug(), expected.error().debug()) << c.entries;
            }
        }
    }
}

TEST(CarbelFilters, ChainsAndStoredBytes) {
    EXPECT_EQ(decoded(stream("", b("raw"))), "raw");
    EXPECT_EQ(decoded(stream("/Filter 5 0 R", b("raw"))), "raw");
    EXPECT_EQ(decoded(stream("/Filter []", b("raw"))), "raw");
    auto limited = stream("", b("raw")).decode_filters(2);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().decompress_error().kind, DecompressError::Kind::MemoryLimitExceeded);
    EXPECT_EQ(limited.error().decompress_error().limit, 2u);
    auto dct = stream("/Filter [/ASCIIHexDecode /DCTDecode]", b("41")).decode_filters(std::nullopt);
    ASSERT_FALSE(dct);
    EXPECT_EQ(dct.error().kind(), K::Unimplemented);
    EXPECT_EQ(decoded(stream("/Filter [/ASCIIHexDecode /ASCII85Decode]", b("40 3a 42 7e 3e"))), "ab");
    auto bad_filter = stream("/Filter 3", b("x")).filters();
    ASSERT_FALSE(bad_filter);
    EXPECT_EQ(bad_filter.error().message(), "object has wrong type; expected type Name or Array but found type Integer");
    auto bad_elem = stream("/Filter [/A 3]", b("x")).filters();
    EXPECT_EQ(bad_elem.error().message(), "object has wrong type; expected type Name but found type Integer");
}

TEST(CarbelFilters, FlateAndFallbacks) {
    const std::string text(1000, 'q');
    EXPECT_EQ(decoded(stream("/Filter /FlateDecode", zlib(text))), text);
    // Limit exactly the length passes, one less fails.
    EXPECT_EQ(decoded(stream("/Filter /FlateDecode", zlib(text)), 1000), text);
    auto over = stream("/Filter /FlateDecode", zlib(text)).decode_filters(999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().decompress_error().limit, 999u);
    // Truncated: the bytes decoded before the cut.
    Bytes big = zlib(std::string(200000, 'a') + std::string(200000, 'b'));
    big.resize(big.size() / 2);
    LogCapture log;
    auto part = stream("/Filter /FlateDecode", big).decode_filters(std::nullopt);
    ASSERT_TRUE(part);
    EXPECT_GT(part->size(), 0u);
    // Raw deflate behind a broken header.
    Bytes raw = zlib(text);
    raw[0] = 0x00;
    raw[1] = 0x00;
    EXPECT_EQ(decoded(stream("/Filter /FlateDecode", raw)), text);
    EXPECT_EQ(decoded(stream("/Filter /FlateDecode", b("\x01\x02"))), "");
    // DecodeParms as an array is ignored.
    Bytes predicted = zlib(std::string("\x02\x01\x01", 3));
    EXPECT_EQ(decoded(stream("/Filter /FlateDecode /DecodeParms [<< /Predictor 12 /Columns 2 >>]", predicted)),
              std::string("\x02\x01\x01", 3));
    EXPECT_EQ(decoded(stream("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >>", predicted)),
              std::string("\x01\x01", 2));
}

// LZW codes written most significant bit first.
Bytes lzw_codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
    Bytes out;
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (auto [code, width] : codes) {
        acc = acc << width | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    if (bits) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
}

TEST(CarbelFilters, Lzw) {
    // The example of the PDF standard.
    const Bytes data = lzw_codes({{256, 9}, {45, 9}, {258, 9}, {258, 9}, {65, 9}, {259, 9}, {66, 9}, {257, 9}});
    EXPECT_EQ(decoded(stream("/Filter /LZWDecode", data)), "-----A---B");
    LogCapture log;
    const Bytes no_end = lzw_codes({{65, 9}, {66, 9}});
    EXPECT_EQ(decoded(stream("/Filter /LZWDecode", no_end)), "AB");
    EXPECT_TRUE(log.has("No more data but no end marker detected"));
    // Early change: with it the width grows when the next code is 511;
    // without it at 512. Fill the table with 253 literal codes.
    std::vector<std::pair<unsigned, unsigned>> early{{256, 9}}, late{{256, 9}};
    for (int i = 0; i < 254; ++i) {
        early.emplace_back(65, 9);
        late.emplace_back(65, 9);
    }
    early.emplace_back(66, 10);
    late.emplace_back(66, 9);
    late.emplace_back(67, 10);
    early.emplace_back(257, 10);
    late.emplace_back(257, 10);
    EXPECT_EQ(decoded(stream("/Filter /LZWDecode", lzw_codes(early))), std::string(254, 'A') + "B");
    EXPECT_EQ(decoded(stream("/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw_codes(late))),
              std::string(254, 'A') + "BC");
}

TEST(CarbelFilters, Ascii85HexRunLength) {
    EXPECT_EQ(decoded(stream("/Filter /ASCII85Decode", b("87cURD]i,\"Ebo7~>"))), "Hello World");
    EXPECT_EQ(decoded(stream("/Filter /ASCII85Decode", b("z~>"))), std::string(4, '\0'));
    EXPECT_EQ(decoded(stream("/Filter /ASCII85Decode", b("87cUR!~>"))), "Hell");
    {
        LogCapture log;
        EXPECT_EQ(decoded(stream("/Filter /ASCII85Decode", b("87cUR~>\n"))), "Hell");
        EXPECT_TRUE(log.has("ASCII85 stream is missing its EOD marker"));
    }
    auto zin = stream("/Filter /ASCII85Decode", b("8z~>")).decode_filters(std::nullopt);
    EXPECT_EQ(zin.error().decompress_error().message, "z character is not allowed in the middle of a group");
    auto u = stream("/Filter /ASCII85Decode", b("uuuuu~>")).decode_filters(std::nullopt);
    EXPECT_EQ(u.error().decompress_error().message, "group value out of range");
    auto u1 = stream("/Filter /ASCII85Decode", b("u~>")).decode_filters(std::nullopt);
    EXPECT_EQ(u1.error().decompress_error().message, "group value out of range");
    EXPECT_EQ(decoded(stream("/Filter /ASCIIHexDecode", b("414"))), "A@");
    EXPECT_EQ(decoded(stream("/Filter /ASCIIHexDecode", b("41>zz"))), "A");
    auto g = stream("/Filter /ASCIIHexDecode", b("4G")).decode_filters(std::nullopt);
    EXPECT_EQ(g.error().decompress_error().message, "invalid hexadecimal character");
    EXPECT_EQ(decoded(stream("/Filter /RunLengthDecode", b("\x01" "ab\xFE" "c\x80" "zz"))), "abccc");
    EXPECT_EQ(decoded(stream("/Filter /RunLengthDecode", Bytes{0, 'a', 0xFF})), "a");
}

TEST(CarbelFilters, Brotli) {
    const std::string text(5000, 'x');
    std::size_t n = BrotliEncoderMaxCompressedSize(text.size());
    Bytes enc(n);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &n,
                          enc.data());
    enc.resize(n);
    EXPECT_EQ(decoded(stream("/Filter /BrotliDecode", enc)), text);
    auto over = stream("/Filter /BrotliDecode", enc).decode_filters(100);
    EXPECT_EQ(over.error().decompress_error().kind, DecompressError::Kind::MemoryLimitExceeded);
    auto bad = stream("/Filter /BrotliDecode", b("\xFF\xFF\xFF\xFF")).decode_filters(std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), K::InvalidStream);
    EXPECT_EQ(bad.error().message().rfind("invalid stream: Brotli decompression failed: ", 0), 0u);
}

TEST(CarbelFilters, Predictors) {
    Dictionary p;
    p.insert("Predictor", Object(2));
    p.insert("BitsPerComponent", Object(32));
    auto bad = Stream::decompress_predictor(b("abc"), &p);
    EXPECT_EQ(bad.error().decompress_error().message, "TIFF Predictor 2 supports only 1-, 2-, 4-, 8- or 16-bit components");
    p.insert("BitsPerComponent", Object(8));
    p.insert("Columns", Object(0));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{1, 1, 1}, &p), (Bytes{1, 1, 1}));
    p.insert("Columns", Object(3));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{1, 1, 1, 5, 1}, &p), (Bytes{1, 2, 3, 5, 6}));
    p.insert("BitsPerComponent", Object(16));
    p.insert("Columns", Object(2));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{0, 1, 0xFF, 0xFF}, &p), (Bytes{0, 1, 0, 0}));
    p.insert("BitsPerComponent", Object(1));
    p.insert("Columns", Object(8));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{0b10000000}, &p), (Bytes{0xFF}));
    p.insert("Columns", Object(4));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{0b10000101}, &p), (Bytes{0b11110101}));

    Dictionary png;
    png.insert("Predictor", Object(12));
    png.insert("Columns", Object(2));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{2, 1, 1, 2, 1, 1}, &png), (Bytes{1, 1, 2, 2}));
    auto short_row = Stream::decompress_predictor(Bytes{0, 1, 1, 0, 1}, &png);
    EXPECT_EQ(short_row.error().kind(), K::IO);
    EXPECT_EQ(short_row.error().text(), "failed to fill whole buffer");
    auto type5 = Stream::decompress_predictor(Bytes{5, 1, 1}, &png);
    EXPECT_EQ(type5.error().text(), "invalid PNG filter type (5)");
    auto longer = Stream::decompress_predictor(Bytes{0, 1}, &png);
    EXPECT_EQ(longer.error().text(), "PNG predictor row is longer than the data");
    png.insert("Predictor", Object(1));
    EXPECT_EQ(*Stream::decompress_predictor(Bytes{9, 9}, &png), (Bytes{9, 9}));

    // Paeth and Average rows.
    Bytes prev{10, 20, 30}, row{5, 5, 5};
    carbel::filters::png::decode_row(3, 1, prev, row);
    EXPECT_EQ(row, (Bytes{10, 20, 30}));
    Bytes row2{1, 1, 1};
    carbel::filters::png::decode_row(4, 1, prev, row2);
    EXPECT_EQ(row2, (Bytes{11, 21, 31}));
}

TEST(CarbelFilters, DecompressInPlace) {
    Stream s = stream("/Filter /ASCIIHexDecode /DecodeParms << >> /Length 2 /X 1", b("4142"));
    ASSERT_TRUE(s.decompress());
    EXPECT_EQ(carbel::testing::text(s.content), "AB");
    EXPECT_FALSE(s.dictionary.has("Filter"));
    EXPECT_FALSE(s.dictionary.has("DecodeParms"));
    EXPECT_EQ(**s.dictionary.get("Length"), Object(2));
    Stream bad = stream("/Filter /ASCIIHexDecode", b("4G"));
    EXPECT_FALSE(bad.decompress_with_limit(10));
    EXPECT_TRUE(bad.dictionary.has("Filter"));
    EXPECT_EQ(carbel::testing::text(bad.content), "4G");
}

}  // namespace
}  // namespace carbel::object
