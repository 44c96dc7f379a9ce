// Data written by libtiff's encoders (through the ppm2tiff tool) decodes with
// our filters: CCITT Group 3 (1-D, 2-D, with and without fill bits) and
// Group 4, LZW, LZW and Deflate with TIFF predictor 2 (8 and 16 bits), and
// PackBits, which is the RunLength format.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "filters/ccitt.h"
#include "filters/pipeline.h"
#include "filters/predictor.h"
#include "filters/test_util.h"
#include "testing/corpus.h"

namespace dovel_filters {
namespace {

// 203 is not a multiple of 8, so a bilevel row takes 26 bytes and leaves 5 padding bits in the
// last one.
constexpr std::uint32_t kWidth = 203;
constexpr std::uint32_t kHeight = 61;

// Builds the value from its highest byte down: the bytes 0x11 0x01 give 0x0111, which is 273.
std::uint32_t le(const ByteVec& b, std::size_t at, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

// The data of the single strip of a little-endian TIFF file.
std::optional<ByteVec> strip_of(const ByteVec& tiff) {
    if (tiff.size() < 8 || tiff[0] != 'I' || tiff[1] != 'I') return std::nullopt;
    const std::uint32_t ifd = le(tiff, 4, 4);
    const std::uint32_t n = le(tiff, ifd, 2);
    std::uint32_t offset = 0, count = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The directory starts with a 2-byte entry count, then 12-byte entries: tag at 0, type at
        // 2, value count at 4, value at 8.
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = le(tiff, e, 2);
        // Type 3 is a 16-bit SHORT, held in the first two bytes of the 4-byte value field.
        const std::uint32_t value = le(tiff, e + 8, le(tiff, e + 2, 2) == 3 ? 2 : 4);
        // A count above 1 for the strip offsets (273) or strip lengths (279) means several strips,
        // which one offset and length cannot describe.
        if (le(tiff, e + 4, 4) != 1 && (tag == 273 || tag == 279)) return std::nullopt;
        if (tag == 273) offset = value;
        if (tag == 279) count = value;
    }
    // The sum is taken in 64 bits so that it cannot wrap around and pass the check.
    if (std::uint64_t(offset) + count > tiff.size()) return std::nullopt;
    return ByteVec(tiff.begin() + offset, tiff.begin() + offset + count);
}

// Runs ppm2tiff with `compression` on `image` (a PNM file's bytes).
std::optional<ByteVec> libtiff_strip(const ByteVec& image, const std::string& compression) {
    dovel_testing::TempDir dir;
    dovel_testing::write_file(dir / "in.pnm", image.data(), image.size());
    // The -r option sets the rows per strip; 100000 is far above kHeight, so the whole image lands
    // in the one strip that strip_of accepts.
    auto run = dovel_testing::run_tool({"ppm2tiff", "-c", compression, "-r", "100000", (dir / "in.pnm").string(),
                                        (dir / "out.tif").string()});
    if (run.exit_code != 0) return std::nullopt;
    auto tiff = dovel_testing::read_file(dir / "out.tif");
    return tiff ? strip_of(*tiff) : std::nullopt;
}

ByteVec with_header(const std::string& header, const ByteVec& pixels) {
    ByteVec out(header.begin(), header.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// A bilevel image, PBM convention (1 = black), with lines, blocks and noise.
ByteVec bilevel() {
    const std::uint32_t per_row = (kWidth + 7) / 8;
    ByteVec rows(per_row * kHeight, 0);
    const ByteVec noise = testing::random_bytes(rows.size(), 42);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // Row 30 is a black run of 203, which one-dimensional coding splits into a make-up
            // code for 192 and a terminating code for 11. The noise term tests one bit per byte,
            // so it switches up to 8 pixels together; the last term is a diagonal that moves 2
            // pixels right per row.
            const bool black = (x / 9 + y / 4) % 4 == 0 || (y == 30) || (x > 150 && (noise[y * per_row + x / 8] & 1)) ||
                               (x >= 2 * y && x < 2 * y + 3);
            // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Padding bits stay 0,
            // and the comparison with the decoded rows covers them too.
            if (black) rows[y * per_row + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
    }
    return rows;
}

// Here x counts samples, three per pixel. For y = 0 and x = 1, v is 977: bytes 0x03 0xD1 with 16
// bits, as PNM stores the high byte first, or 0xD1 alone with 8.
ByteVec rgb(unsigned bytes_per_sample) {
    ByteVec px;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth * 3; ++x) {
            const std::uint32_t v = (x * 977 + y * 4099 + (x * y) / 7) % (bytes_per_sample == 2 ? 65536 : 256);
            if (bytes_per_sample == 2) px.push_back(std::uint8_t(v >> 8));
            px.push_back(std::uint8_t(v));
        }
    return px;
}

class Libtiff : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dovel_testing::have_tool("ppm2tiff")) GTEST_SKIP() << "ppm2tiff (libtiff-tools) not found; skipping";
    }
};

TEST_F(Libtiff, FaxCodings) {
    const ByteVec image = bilevel();
    const ByteVec pbm = with_header(fmt::format("P4 {} {}\n", kWidth, kHeight), image);
    struct Case {
        const char* compression;
        // Negative for Group 4, 0 for one-dimensional Group 3, positive for mixed one- and
        // two-dimensional rows.
        std::int64_t k;
        bool align;
    };
    for (const Case c : {Case{"g4", -1, false}, Case{"g3:1d", 0, false}, Case{"g3:2d", 4, false},
                         Case{"g3:1d:fill", 0, true}, Case{"g3:2d:fill", 4, true}}) {
        auto strip = libtiff_strip(pbm, c.compression);
        ASSERT_TRUE(strip) << c.compression;
        ccitt::FaxParams p;
        p.k = c.k;
        p.columns = kWidth;
        // Group 3 data carries end-of-line codes; Group 4 rows have none.
        p.end_of_line = c.k >= 0;
        p.encoded_byte_align = c.align;
        p.black_is_1 = true;  // PBM: 1 is black
        std::uint64_t work = UINT64_MAX;
        auto rows = ccitt::decode_ccitt_within(*strip, p, kHeight, work);
        ASSERT_TRUE(rows) << c.compression;
        EXPECT_EQ(*rows, image) << c.compression;
    }
}

TEST_F(Libtiff, LzwDeflatePackBitsAndPredictor) {
    for (unsigned bytes : {1u, 2u}) {
        const ByteVec px = rgb(bytes);
        const ByteVec ppm = with_header(fmt::format("P6 {} {} {}\n", kWidth, kHeight, bytes == 2 ? 65535 : 255), px);
        // libtiff writes 16-bit samples low byte first; the PDF predictor
        // works on high-byte-first pairs, so pairs are swapped around it.
        auto swap_pairs = [bytes](ByteVec v) {
            if (bytes == 2)
                for (std::size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
            return v;
        };
        const Params tiff2{2, 3, 8 * std::int64_t(bytes), kWidth, 1};
        for (const char* comp : {"lzw", "lzw:2", "zip:2", "packbits"}) {
            if (bytes == 2 && std::string(comp) == "packbits") continue;
            auto strip = libtiff_strip(ppm, comp);
            ASSERT_TRUE(strip) << comp;
            const std::string c = comp;
            const Filter f = c.starts_with("lzw") ? Filter::Lzw : c == "packbits" ? Filter::RunLength : Filter::Flate;
            // The stage gets no predictor parameters, because the byte swap has to come between
            // decompression and undoing the predictor. The 16 MiB limit is far above the largest
            // image, 203 * 61 * 3 * 2 = 74298 bytes.
            auto raw = decode({Stage{f, {}}}, *strip, 1 << 24);
            ASSERT_TRUE(raw) << comp << ": " << raw.error().message();
            ByteVec samples = swap_pairs(std::move(*raw));
            if (c.ends_with(":2")) {
                auto undone = predictor::decode(tiff2, std::move(samples), "FlateDecode", std::nullopt);
                ASSERT_TRUE(undone);
                samples = std::move(*undone);
            }
            EXPECT_EQ(samples, px) << comp << " " << bytes;
        }
    }
}

}  // namespace
}  // namespace dovel_filters
