// The page content reader: streams joined with or without separators, plain
// Flate inflated lazily, other filters decoded in advance within their
// allowance, the output limit and the truncated flag.
#include "lurra/syntax/page/content_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "lurra/syntax/page.h"
#include "lurra/syntax/page/cached.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::page {
namespace {

using testing::TestDoc;

std::string zlib_of(const std::string& plain, int window_bits = 15) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<char> chunk(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = deflate(&z, Z_FINISH);
        out.append(chunk.data(), chunk.size() - z.avail_out);
    }
    deflateEnd(&z);
    return out;
}

// Zeros deflated in pieces, without materialising them: `n` MiB.
std::string zeros_zlib(std::size_t mib) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<char> zeros(1 << 20, 0);
    std::string out;
    std::vector<char> chunk(1 << 16);
    for (std::size_t k = 0; k < mib; ++k) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        const int flush = k + 1 == mib ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

std::string stream_obj(const std::string& dict_entries, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + dict_entries + " >>\nstream\n" + data + "\nendstream";
}

struct Fixture {
    TestDoc doc;
    xref::XRef store;

    object::Dict page(std::int32_t num) {
        store = doc.store();
        auto f = store.fetch<object::Dict>({num, 0}, testing::context_of(store));
        return *f.value;
    }
};

// Everything the reader gives, read in windows of `window` bytes.
std::string read_all(ContentReader& r, std::size_t window = 7) {
    std::vector<std::uint8_t> out;
    while (r.read_into(out, window) != 0) {
    }
    return std::string(out.begin(), out.end());
}

TEST(ContentReader, ChoosesTheStreams) {
    struct Case {
        std::string contents;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"/Contents null", ""},
        {"/Contents 5", ""},
        {"/Contents []", ""},
        {"/Contents 2 0 R", "q"},
        {"/Contents [2 0 R 3 0 R]", "q Q "},
        {"/Contents [2 0 R 7 3 0 R]", "q "},
        {"/Contents [2 0 R 3 0 R 2 0 R]", "q Q q "},
        {"/Contents 4 0 R", "q Q"},  // a reference to the array
    };
    for (const auto& c : cases) {
        Fixture f;
        f.doc.obj(1, "<< /Type /Page " + c.contents + " >>");
        f.doc.obj(2, stream_obj("", "q"));
        f.doc.obj(3, stream_obj("", "Q"));
        f.doc.obj(4, "[2 0 R 3 0 R]");
        auto reader = content_reader_of(f.page(1));
        EXPECT_EQ(read_all(reader), c.contents == "/Contents 4 0 R" ? "q Q " : c.expected) << c.contents;
        EXPECT_FALSE(reader.truncated());
    }
}

TEST(ContentReader, FiltersAndTheirPieces) {
    const std::string text = "BT /F1 12 Tf (hello) Tj ET";
    Fixture f;
    f.doc.obj(1, "<< /Contents [2 0 R 3 0 R 4 0 R 5 0 R 6 0 R] >>");
    f.doc.obj(2, stream_obj("/Filter /FlateDecode", zlib_of(text)));
    f.doc.obj(3, stream_obj("/Filter /FlateDecode", zlib_of(text, -15)));  // raw deflate
    f.doc.obj(4, stream_obj("/Filter /ASCIIHexDecode", "zz not hex"));      // skipped
    f.doc.obj(5, stream_obj("/Filter /ASCIIHexDecode", "71>"));             // "q"
    f.doc.obj(6, stream_obj("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >>",
                            zlib_of(std::string("\x00Q", 2))));
    auto reader = content_reader_of(f.page(1));
    EXPECT_EQ(read_all(reader, 5), text + " " + text + " q Q ");
    // Decoded in advance: the hexadecimal "q" and the predictor stream's "Q".
    EXPECT_EQ(reader.decoded_in_advance(), 2u);
    EXPECT_FALSE(reader.truncated());
}

// Streams another reader inflated are handed out from its bytes, found by
// exactly where their compressed data lies; nothing else changes.
TEST(ContentReader, InflatedContentTakesThePlaceOfTheInflation) {
    const std::string a = "BT /F1 12 Tf (a) Tj ET", b = "0 0 m 5 5 l S";
    Fixture f;
    f.doc.obj(1, "<< /Contents [2 0 R 3 0 R 4 0 R 5 0 R] >>");
    f.doc.obj(2, stream_obj("/Filter /FlateDecode", zlib_of(a)));
    f.doc.obj(3, stream_obj("/Filter /FlateDecode", zlib_of(b)));
    f.doc.obj(4, stream_obj("", "Q"));
    f.doc.obj(5, stream_obj("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >>",
                            zlib_of(std::string("\x00q", 2))));
    const object::Dict page = f.page(1);
    auto raw_of = [&](std::int32_t num) {
        auto s = f.store.fetch<object::Stream>({num, 0}, testing::context_of(f.store));
        return *s.value->raw_data();
    };
    const filter::RawData two = raw_of(2), three = raw_of(3), five = raw_of(5);
    ASSERT_TRUE(two.is_borrowed());
    InflatedContent inflated;
    auto bytes = [](std::string_view t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    // Marked bytes, so that their use shows; one entry a byte short of its
    // stream, one for a stream with a predictor (never looked for).
    ASSERT_TRUE(inflated.add(two.data(), two.size(), bytes("(taken)")));
    ASSERT_TRUE(inflated.add(three.data(), three.size() - 1, bytes("(not this)")));
    ASSERT_TRUE(inflated.add(five.data(), five.size(), bytes("(nor this)")));
    const std::string plain = a + " " + b + " Q q ";
    auto plain_reader = content_reader_of(page);
    EXPECT_EQ(read_all(plain_reader), plain);
    {
        const UseInflatedContent use(&inflated);
        auto reader = content_reader_of(page);
        EXPECT_EQ(reader.limit(), plain_reader.limit());
        EXPECT_EQ(read_all(reader, 3), "(taken) " + b + " Q q ");
        EXPECT_EQ(reader.decoded_in_advance(), 1u);  // the predictor stream only
        {
            const UseInflatedContent none(nullptr);
            auto inner = content_reader_of(page);
            EXPECT_EQ(read_all(inner), plain);
        }
        auto again = content_reader_of(page);
        EXPECT_EQ(read_all(again), "(taken) " + b + " Q q ");
    }
    auto after = content_reader_of(page);
    EXPECT_EQ(read_all(after), plain);
}

TEST(ContentReader, InflatedContentIsBounded) {
    InflatedContent inflated;
    const std::uint8_t at[2] = {};
    EXPECT_TRUE(inflated.add(at, 1, std::vector<std::uint8_t>(InflatedContent::kMaxBytes - 1)));
    EXPECT_FALSE(inflated.add(at + 1, 1, std::vector<std::uint8_t>(2)));
    EXPECT_EQ(inflated.find(at + 1, 1), nullptr);
    EXPECT_TRUE(inflated.add(at + 1, 1, std::vector<std::uint8_t>(1)));
    ASSERT_NE(inflated.find(at + 1, 1), nullptr);
    EXPECT_EQ(inflated.find(at, 1)->size(), InflatedContent::kMaxBytes - 1);
    EXPECT_EQ(inflated.find(at, 2), nullptr);
}

// A page of a long document, a stream each: entries come in any order of
// where the streams lie, and each is kept and found in turn.
TEST(ContentReader, InflatedContentTakesManyStreamsInAnyOrder) {
    constexpr std::size_t kStreams = 300'000;
    const std::vector<std::uint8_t> file(kStreams);
    InflatedContent inflated;
    for (std::size_t k = kStreams; k-- > 0;)
        ASSERT_TRUE(inflated.add(file.data() + k, 1, std::vector<std::uint8_t>{static_cast<std::uint8_t>(k)}));
    ASSERT_EQ(inflated.size(), kStreams);
    for (std::size_t k = 0; k < kStreams; k += 997) {
        const auto* found = inflated.find(file.data() + k, 1);
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(found->front(), static_cast<std::uint8_t>(k));
    }
}

TEST(ContentReader, AStreamListedAgainCountsOnceTowardsTheLimit) {
    const std::string big(5u << 20, ' ');
    Fixture f;
    f.doc.obj(1, "<< /Contents [2 0 R 2 0 R 2 0 R] >>");
    f.doc.obj(2, stream_obj("", big));
    auto reader = content_reader_of(f.page(1));
    EXPECT_EQ(reader.limit(), 64u * big.size());
    std::vector<std::uint8_t> out;
    std::uint64_t total = 0;
    while (std::size_t n = reader.read_into(out, 1 << 20)) {
        total += n;
        out.clear();
    }
    EXPECT_EQ(total, 3 * (big.size() + 1));
}

TEST(ContentReader, OutputStopsAtTheLimitAndSaysSo) {
    // 300 MiB of zeros in a few hundred KB: the limit is the 256 MiB floor.
    const std::string z = zeros_zlib(300);
    Fixture f;
    f.doc.obj(1, "<< /Contents 2 0 R >>");
    f.doc.obj(2, stream_obj("/Filter /FlateDecode", z));
    auto reader = content_reader_of(f.page(1));
    ASSERT_EQ(reader.limit(), OUTPUT_FLOOR);
    std::vector<std::uint8_t> out;
    std::uint64_t total = 0;
    std::size_t most = 0;
    while (std::size_t n = reader.read_into(out, 1 << 16)) {
        total += n;
        most = std::max(most, out.capacity());
        out.clear();
    }
    EXPECT_EQ(total, OUTPUT_FLOOR);
    EXPECT_TRUE(reader.truncated());
    EXPECT_EQ(reader.decoded_in_advance(), 0u);  // inflated lazily
    EXPECT_LE(most, std::size_t(1) << 17);        // only the caller's window is held
    EXPECT_EQ(reader.read_into(out, 10), 0u);
}

TEST(ContentReader, TheAdvanceAllowanceCutsTheList) {
    // Run-length data for 270 MB of zeros (2 input bytes per 128 output
    // bytes): decoding in advance takes the whole allowance, so the next
    // stream needing it ends the list, while the plain stream after the big
    // one stays. Its 4.2 MB of raw data put the output limit above what is
    // read.
    std::string runs;
    for (int k = 0; k < 2'100'000; ++k) runs += std::string("\x81\x00", 2);
    runs += '\x80';
    Fixture f;
    f.doc.obj(1, "<< /Contents [2 0 R 3 0 R 4 0 R 3 0 R] >>");
    f.doc.obj(2, stream_obj("/Filter /RunLengthDecode", runs));
    f.doc.obj(3, stream_obj("", "q"));
    f.doc.obj(4, stream_obj("/Filter /ASCIIHexDecode", "51>"));
    auto reader = content_reader_of(f.page(1));
    EXPECT_EQ(reader.decoded_in_advance(), ADVANCE_LIMIT);
    EXPECT_EQ(reader.limit(), 64u * (runs.size() + 1 + 3));  // every stream once
    std::vector<std::uint8_t> out;
    std::uint64_t total = 0;
    std::string tail;
    while (std::size_t n = reader.read_into(out, 1 << 20)) {
        total += n;
        tail.assign(out.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(out.size(), 4)), out.end());
        out.clear();
    }
    EXPECT_EQ(total, ADVANCE_LIMIT + 1 + 2);  // the decoded bytes, their separator, "q "
    EXPECT_EQ(tail.substr(tail.size() - 3), " q ");
    EXPECT_FALSE(reader.truncated());
}

TEST(ContentReader, ReadsWithinTheCountAsked) {
    Fixture f;
    f.doc.obj(1, "<< /Contents [2 0 R 3 0 R] >>");
    f.doc.obj(2, stream_obj("/Filter /FlateDecode", zlib_of("0 0 m 10 10 l S")));
    f.doc.obj(3, stream_obj("", "Q"));
    auto reader = content_reader_of(f.page(1));
    std::vector<std::uint8_t> out = {'x'};
    EXPECT_EQ(reader.read_into(out, 0), 0u);
    EXPECT_EQ(reader.read_into(out, 3), 3u);
    EXPECT_EQ(std::string(out.begin(), out.end()), "x0 0");
    EXPECT_EQ(reader.read_into(out, 100), 15u);
    EXPECT_EQ(std::string(out.begin(), out.end()), "x0 0 m 10 10 l S Q ");
    EXPECT_EQ(reader.read_into(out, 100), 0u);
}

}  // namespace
}  // namespace lurra_syntax::page

namespace lurra_syntax::page {
namespace {

// A page of the page list reads its own content, inherited attributes aside.
TEST(ContentReader, PageOfThePageListReadsItsContents) {
    TestDoc doc;
    doc.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>");
    doc.obj(3, "<< /Type /Page /Contents 5 0 R >>");
    doc.obj(4, "<< /Type /Page /Contents [5 0 R 6 0 R] >>");
    doc.obj(5, stream_obj("", "q"));
    doc.obj(6, stream_obj("", "Q"));
    auto store = doc.store();
    store.repr()->pages_ref = object::ObjRef{2, 0};
    auto pages = cached::CachedPages::make(store);
    ASSERT_TRUE(pages);
    auto first = pages->get(0).content_reader();
    auto second = pages->get(1).content_reader();
    EXPECT_EQ(read_all(first), "q");
    EXPECT_EQ(read_all(second), "q Q ");
}

}  // namespace
}  // namespace lurra_syntax::page
