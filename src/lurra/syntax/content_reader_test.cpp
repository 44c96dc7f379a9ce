// The page content reader: streams joined with or without separators, plain
// Flate inflated lazily, other filters decoded in advance within their
// allowance, the output limit and the truncated flag.
#include "lurra/syntax/page/content_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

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
