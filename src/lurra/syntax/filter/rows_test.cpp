// Filter output read a piece at a time: the bytes are the whole chain's, a
// restart reads them again, and `finish` confirms exactly when the whole
// chain gives at least those bytes (CCITT rows, Flate with the PNG and TIFF
// predictors undone a row at a time).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "filters/ccitt.h"
#include "filters/fax/fax_codec.h"
#include "lurra/syntax/codec_fixtures.h"
#include "lurra/syntax/filter/rows.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::filter::rows {
namespace {

using Buf = std::vector<std::uint8_t>;

std::string zlib_of(const Buf& plain) {
    uLongf n = compressBound(uLong(plain.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, plain.data(), uLong(plain.size()), 6);
    out.resize(n);
    return out;
}

std::string hex_of(const Buf& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : data) out += digits[b >> 4], out += digits[b & 15];
    return out + ">";
}

// Samples with runs and edges, so that every predictor type matters.
Buf samples_of(std::size_t n, std::uint32_t seed) {
    Buf b(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>((i / 7) * 3 + (seed >> 30) * 40);
    }
    return b;
}

// Packed rows (1 white) of blocks and a moving bar.
Buf fax_rows(std::uint32_t width, std::uint32_t rows) {
    const std::uint32_t stride = (width + 7) / 8;
    Buf b(std::size_t(stride) * rows, 0xFF);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if ((x / 13 + y / 5) % 3 == 0 || x == (y * 7) % width)
                b[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    return b;
}

// Group 3 coding of packed rows (1 white): one-dimensional, or with `k` > 0
// every k-th row one-dimensional and the rest against the row before, each
// row led by an end-of-line code.
Buf group3(const Buf& plain, std::uint32_t width, std::uint32_t rows, int k) {
    dovel_filters::ccitt::FaxWriter w;
    const std::uint32_t stride = (width + 7) / 8;
    dovel_filters::ccitt::Changes ref;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const auto cur = dovel_filters::ccitt::row_changes(plain.data() + y * stride, width, true);
        w.eol();
        const bool one_d = k == 0 || y % std::uint32_t(k) == 0;
        if (k > 0) w.bits(one_d ? 1 : 0, 1);
        if (one_d) w.row_1d(cur, width);
        else w.row_2d(ref, cur, width);
        ref = cur;
    }
    return w.finish();
}

struct Case {
    const char* what;
    std::string dict, data;
    std::uint32_t height = 0;        // the image's, as the hints give it
    bool packed = false;             // CCITT as palette indices
    std::size_t piece = 0;           // bytes a read; 0: a CCITT row
    std::uint64_t want = 0;          // bytes asked for in all (CCITT: every row)
    bool confirmed = true;           // `finish` after them
};

TEST(RowReader, PiecesAreTheWholeChainsBytes) {
    constexpr std::uint32_t W = 203, H = 61;
    const Buf fax = fax_rows(W, H);
    const auto g4 = dovel_filters::ccitt::encode_g4(fax, W, H);
    ASSERT_TRUE(g4);
    const std::string g4s(g4->begin(), g4->end());
    const std::string ccitt = fmt::format("/DecodeParms << /K -1 /Columns {} >>", W);
    const std::size_t fax_row = (W + 7) / 8;
    Buf inverted = fax;
    for (auto& b : inverted) b = static_cast<std::uint8_t>(~b);
    const auto g4_black1 = dovel_filters::ccitt::encode_g4(inverted, W, H);
    const Buf g3_1d = group3(fax, W, H, 0), g3_2d = group3(fax, W, H, 4);

    // Predicted samples: RGB rows of W pixels, 16-bit grey, 1-bit rows.
    const Buf rgb = samples_of(std::size_t(W) * 3 * H, 3), wide = samples_of(std::size_t(W) * 2 * H, 7);
    const Buf bits = samples_of(std::size_t(fax_row) * H, 11);
    namespace cf = codec_fixtures;
    const std::vector<std::uint8_t> all_types{0, 1, 2, 3, 4, 2, 4, 9};
    const std::string png_rgb = zlib_of(cf::png_predicted(rgb, W * 3, 3, all_types));
    const std::string tiff_rgb = zlib_of(cf::tiff_predicted(rgb, W * 3, 3, 1));
    const std::string tiff_wide = zlib_of(cf::tiff_predicted(wide, W * 2, 2, 2));
    const auto params = [&](int predictor, int colors, int bpc) {
        return fmt::format("/Filter /FlateDecode /DecodeParms << /Predictor {} /Colors {} /BitsPerComponent {} "
                           "/Columns {} >>",
                           predictor, colors, bpc, W);
    };
    const Case cases[] = {
        {"Group 4, packed", "/Filter /CCITTFaxDecode " + ccitt, g4s, H, true},
        {"Group 4, a byte a pixel", "/Filter /CCITTFaxDecode " + ccitt, g4s, H, false},
        {"Group 4, BlackIs1", fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns {} /BlackIs1 true >>", W),
         std::string(g4_black1->begin(), g4_black1->end()), H, true},
        {"Group 3, one-dimensional", fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns {} >>", W),
         std::string(g3_1d.begin(), g3_1d.end()), H, true},
        {"Group 3, mixed", fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K 4 /Columns {} >>", W),
         std::string(g3_2d.begin(), g3_2d.end()), H, false},
        {"hex, then Group 4", "/Filter [/ASCIIHexDecode /CCITTFaxDecode] /DecodeParms [null << /K -1 /Columns 203 >>]",
         hex_of(*g4), H, true},
        {"Group 4 asked for fewer rows", "/Filter /CCITTFaxDecode " + ccitt, g4s, H / 2, true},
        {"Group 4 cut short", "/Filter /CCITTFaxDecode " + ccitt, g4s.substr(0, g4s.size() / 3), H, true, 0, 0,
         false},
        {"PNG predictors, RGB", params(15, 3, 8), png_rgb, H, false, 87, W * 3 * H},
        {"PNG predictors, RGB, a row a read", params(12, 3, 8), png_rgb, H, false, W * 3, W * 3 * H},
        {"PNG predictors, 1 bit", params(10, 1, 1), zlib_of(cf::png_predicted(bits, fax_row, 1, all_types)), H,
         false, fax_row, fax_row * H},
        {"PNG predictors, 16 bits", params(11, 1, 16), zlib_of(cf::png_predicted(wide, W * 2, 2, all_types)), H,
         false, 406, W * 2 * H},
        {"TIFF predictor, RGB", params(2, 3, 8), tiff_rgb, H, false, 609, W * 3 * H},
        {"TIFF predictor, 16 bits", params(2, 1, 16), tiff_wide, H, false, W * 2, W * 2 * H},
        {"PNG predictors, a partial row after the last", params(15, 3, 8),
         zlib_of([&] {
             Buf b = cf::png_predicted(rgb, W * 3, 3, all_types);
             b.insert(b.end(), 100, 7);
             return b;
         }()),
         H, false, 1281, W * 3 * H},
        {"PNG predictors, data cut short", params(15, 3, 8), png_rgb.substr(0, png_rgb.size() / 2), H, false, 87,
         W * 3 * H, false},
        // Exactly height × row bytes: the whole decode takes them as they
        // are, so rows undone here are not its bytes.
        {"PNG predictors over unfiltered rows", params(15, 3, 8), zlib_of(Buf(rgb.begin(), rgb.end() - 3 * W)),
         H - 1, false, 87, W * 3 * (H - 2), false},
    };
    for (const Case& c : cases) {
        const std::string text = fmt::format("<< {} /Length {} >>stream\n", c.dict, c.data.size()) + c.data +
                                 "\nendstream";
        byte_reader::Reader r(testing::bytes_of(text));
        const auto stream = reader::read<object::Stream>(r, {});
        ASSERT_TRUE(stream) << c.what;
        ImageHints hints;
        hints.width = W;
        hints.height = c.height;
        hints.palette_indices = c.packed;
        auto whole = stream->decode_raw_within(*stream->raw_data(), hints, NO_LIMIT);
        auto reader = open_rows(*stream, hints);
        ASSERT_TRUE(reader) << c.what;
        const bool fax_case = c.piece == 0;
        const std::size_t piece = fax_case ? (c.packed ? fax_row : W) : c.piece;
        const std::uint64_t want = fax_case ? std::uint64_t(piece) * c.height : c.want;
        Buf read, chunk(piece);
        bool restarted = false, short_read = false;
        while (read.size() + piece <= want) {
            if (!reader->read(chunk)) {
                short_read = true;
                break;
            }
            read.insert(read.end(), chunk.begin(), chunk.end());
            if (!restarted && read.size() >= want / 2) {
                restarted = true;
                ASSERT_TRUE(reader->restart()) << c.what;
                Buf again;
                while (again.size() < read.size() && reader->read(chunk)) again.insert(again.end(), chunk.begin(), chunk.end());
                EXPECT_TRUE(again == read) << c.what;
            }
        }
        const bool confirmed = !short_read && reader->finish();
        EXPECT_EQ(confirmed, c.confirmed) << c.what;
        if (!whole) {
            EXPECT_FALSE(confirmed) << c.what;
            continue;
        }
        const auto got = whole->data.bytes();
        if (confirmed) {
            EXPECT_EQ(read.size(), want) << c.what;
            ASSERT_GE(got.size(), read.size()) << c.what;
            EXPECT_TRUE(std::equal(read.begin(), read.end(), got.begin())) << c.what;
        }
        if (fax_case) {
            // Every row read is one of the whole decode's, which stops
            // where the reads stopped.
            ASSERT_GE(got.size(), read.size()) << c.what;
            EXPECT_TRUE(std::equal(read.begin(), read.end(), got.begin())) << c.what;
            if (!c.confirmed) {
                EXPECT_LT(got.size(), want) << c.what;
                EXPECT_EQ(read.size(), got.size()) << c.what;
            }
        }
    }

    // Left to the whole decode: predictors it fails on or that are undone
    // only whole.
    for (const std::string& p : {params(2, 1, 4), params(5, 3, 8), params(12, 0, 8)}) {
        const std::string text = fmt::format("<< {} /Length {} >>stream\n", p, png_rgb.size()) + png_rgb + "\nendstream";
        byte_reader::Reader r(testing::bytes_of(text));
        const auto stream = reader::read<object::Stream>(r, {});
        ASSERT_TRUE(stream) << p;
        ImageHints hints;
        hints.height = H;
        EXPECT_FALSE(open_rows(*stream, hints)) << p;
    }
}

}  // namespace
}  // namespace lurra_syntax::filter::rows
