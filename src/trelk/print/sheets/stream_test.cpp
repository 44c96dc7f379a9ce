/*
 * Tests object reading, the endstream search, inflation, row prediction and the complete decode
 * path, mostly through tables of inputs with expected results. Files are written as string
 * literals and compressed data is made on the spot by a helper, so no fixtures are needed. Nearly
 * every call gets a new Budget, because a charge or an exhausted flag left by one case would
 * change the next. Besides the returned value, the tests check whether the budget was exhausted,
 * which separates a spent budget from bad input.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trelk/print/sheets/lexer.h"
#include "trelk/print/sheets/stream.h"
#include "trelk/print/sheets/test_pdf.h"

namespace trelk_print::sheets::stream_test {
namespace {

using test_pdf::bytes;
using test_pdf::deflate;

// Two overloads, since decoded data is an owning vector while stream data is a span into the file
// string. Building from iterators keeps zero bytes.
std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }
std::string text(Bytes v) { return {v.begin(), v.end()}; }

using test_pdf::parse_dict;

TEST(Indirect, StreamDataAndItsEnd) {
    struct Case {
        std::string file;
        // Three states are needed: an absent value expects an object without a stream, an empty
        // string expects a stream of zero bytes, and "!" expects no object at all.
        std::optional<std::string> data;  // none: no stream; "!" the call fails
        std::uint32_t number;
    };
    // Lengths that are too long, too short, negative, beyond 64 bits or given as a reference
    // should all end in the endstream search and yield "abc". Object numbers are tried at both
    // sides of the 32-bit limit: 4294967295 is accepted, 4294967296 is not.
    const Case cases[] = {
        {"7 0 obj << /Length 3 >> stream\nabc\nendstream", "abc", 7},
        {"7 0 obj << /Length 3 >> stream\r\nabc endstream", "abc", 7},
        {"7 0 obj << /Length 3 >> stream\rabc\nendstream", "abc", 7},
        {"7 0 obj << /Length 3 >>\nstream\nabc%c\nendstream", "abc", 7},  // a comment before the keyword
        // /Length too long: cut at the first "endstream", less its end of line.
        {"7 0 obj << /Length 30 >> stream\nabc\r\nendstream\nendobj", "abc", 7},
        {"7 0 obj << /Length 1 >> stream\nabc\nendstream", "abc", 7},
        {"7 0 obj << /Length 9223372036854775807 >> stream\nabc\nendstream", "abc", 7},
        {"7 0 obj << /Length 99999999999999999999 >> stream\nabc\nendstream", "abc", 7},
        {"7 0 obj << /Length -3 >> stream\nabc\nendstream", "abc", 7},
        {"7 0 obj << /Length 9 0 R >> stream\nabc\nendstream", "abc", 7},  // not followed
        {"7 0 obj << >> stream\n\nendstream", "", 7},
        {"7 0 obj << >> stream\nendstream", "", 7},
        {"7 0 obj << >> stream\nabc", "!", 0},  // no end
        {"7 0 obj << /A 1 >> endobj", std::nullopt, 7},
        {"7 0 obj [1] stream\nabc\nendstream", std::nullopt, 7},  // only a dictionary has data
        {"7 65535 obj 5 endobj", std::nullopt, 7},
        {"4294967295 0 obj null", std::nullopt, 4294967295u},
        {"4294967296 0 obj null", "!", 0},
        {"7 obj null", "!", 0},
        {"7 0 ob null", "!", 0},
        {"7 0 obj", "!", 0},
        {"7 0 obj )", "!", 0},
    };
    for (const Case& c : cases) {
        Budget budget;
        auto got = indirect(bytes(c.file), 0, budget);
        if (c.data == "!") {
            EXPECT_FALSE(got) << c.file;
            // Skips the remaining checks, as got holds nothing to dereference; the number in such
            // rows is unused.
            continue;
        }
        ASSERT_TRUE(got) << c.file;
        EXPECT_EQ(got->number, c.number);
        EXPECT_EQ(got->stream.has_value(), c.data.has_value()) << c.file;
        if (c.data && got->stream) {
            EXPECT_EQ(text(*got->stream), *c.data) << c.file;
        }
        // Holds for each successful row, including those whose /Length had to be ignored: falling
        // back to the search is no budget matter.
        EXPECT_FALSE(budget.exhausted);
    }
}

TEST(Indirect, AtAnOffsetAndChargingTheBudget) {
    // "junk " takes 5 bytes, so offset 5 is the first digit of the header.
    const std::string file = "junk 3 0 obj << /A [1 2] >> endobj";
    Budget budget;
    auto got = indirect(bytes(file), 5, budget);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->number, 3u);
    // The header's two numbers and the key /A are not counted as objects.
    EXPECT_EQ(budget.objects, 4u);  // the dictionary, the array and two numbers
    EXPECT_GT(budget.bytes, 0u);
    Budget past;
    // An offset past the end must give no result instead of reading outside the buffer.
    EXPECT_FALSE(indirect(bytes(file), file.size() + 10, past));
}

TEST(Indirect, ExceededLexerOrSpentBudgetExhausts) {
    // An array of 32,000 numbers is well-formed but too much for the lexer, so the failure must
    // show up in the budget too.
    std::string big = "1 0 obj [";
    for (int i = 0; i < 32'000; ++i) big += "1 ";
    big += "]";
    Budget budget;
    EXPECT_FALSE(indirect(bytes(big), 0, budget));
    EXPECT_TRUE(budget.exhausted);
    // The input is valid here, so only the flag set beforehand can cause the failure.
    Budget spent;
    spent.exhausted = true;
    EXPECT_FALSE(indirect(bytes("1 0 obj null"), 0, spent));
    Budget nearly;
    nearly.objects = 250'000;  // no object left to parse
    EXPECT_FALSE(indirect(bytes("1 0 obj null"), 0, nearly));
    EXPECT_TRUE(nearly.exhausted);
}

// The matches are at 3 and 16. Starts 0, 4 and 26 cause real searches, and the rest are answered
// from what those stored.
TEST(EndstreamSearch, SameAnswersAsAPlainSearch) {
    const std::string data = "xx endstream yy endstream zz";
    const auto d = bytes(data);
    EndstreamSearch search;
    // The order matters. 2 and 3 reuse the result of 0; 13, 15 and 16 reuse that of 4; 40 reuses
    // the failed search from 26. Going back to 1 and 0 checks that the later entries did not hide
    // the first.
    for (std::uint64_t from : {0, 2, 3, 4, 13, 15, 16, 26, 40, 1, 0}) {
        auto want = data.find("endstream", from);
        auto got = search.find(d, from);
        if (want == std::string::npos) {
            EXPECT_FALSE(got) << from;
        } else {
            EXPECT_EQ(got, want) << from;
        }
    }
}

TEST(Inflate, ThreeOutcomes) {
    const std::string plain(1000, 'a');
    // The same text with and without the zlib wrapper, so that either mode can be given the wrong
    // or the right format.
    const std::string z = deflate(plain);
    const std::string raw = deflate(plain, false);
    struct Case {
        std::string input;
        bool zlib;
        std::uint64_t limit;
        Inflated::Outcome outcome;
        std::size_t size;
    };
    // A limit of 1000 fits the output exactly and must be Done, which takes the one-byte probe in
    // inflate; 999 is one short and returns no bytes. Raw data read as zlib fails with 0 bytes,
    // the condition on which decode tries again without a header.
    const Case cases[] = {
        {z, true, 1 << 20, Inflated::Done, 1000},
        {z, true, 1000, Inflated::Done, 1000},  // exactly the limit
        {z, true, 999, Inflated::Limit, 0},
        {z, true, 10, Inflated::Limit, 0},
        {raw, false, 1 << 20, Inflated::Done, 1000},
        {raw, true, 1 << 20, Inflated::Damaged, 0},  // no header where one is expected
        {z.substr(0, z.size() - 4), true, 1 << 20, Inflated::Damaged, 1000},  // checksum cut off
        {"", true, 1 << 20, Inflated::Damaged, 0},
        {"garbage", true, 1 << 20, Inflated::Damaged, 0},
    };
    for (const Case& c : cases) {
        Inflated got = inflate(bytes(c.input), c.zlib, c.limit);
        EXPECT_EQ(got.outcome, c.outcome) << c.input.size() << " " << c.limit;
        EXPECT_EQ(got.bytes.size(), c.size) << c.input.size() << " " << c.limit;
    }
    // The checksum is checked.
    std::string bad = z;
    // The last byte belongs to the zlib checksum. Flipping a bit there leaves the deflate data
    // intact, so the full text is produced and yet the outcome is Damaged.
    bad.back() ^= 1;
    Inflated damaged = inflate(bytes(bad), true, 1 << 20);
    EXPECT_EQ(damaged.outcome, Inflated::Damaged);
    EXPECT_EQ(text(damaged.bytes), plain);
}

TEST(Inflate, TruncatedKeepsWhatWasProduced) {
    std::string plain;
    // The text is 108,890 bytes long, far under the limit of 1 << 24, so only the missing half of
    // the input can stop inflation.
    for (int i = 0; i < 20000; ++i) plain += fmt::format("{} ", i);
    const std::string z = deflate(plain);
    Inflated got = inflate(bytes(std::string_view(z).substr(0, z.size() / 2)), true, 1 << 24);
    EXPECT_EQ(got.outcome, Inflated::Damaged);
    ASSERT_FALSE(got.bytes.empty());
    // How much comes out depends on the compressor, so the test asks only for a correct, non-empty
    // prefix.
    EXPECT_EQ(text(got.bytes), plain.substr(0, got.bytes.size()));
}

// Each string is one stored row: the filter type byte, then the row's data.
std::string png_rows(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r;
    return out;
}

TEST(Unpredict, PngRowFilters) {
    using S = std::string;
    struct Case {
        std::string params;
        std::string data;
        std::optional<std::string> want;
    };
    // The explicit lengths are needed because a literal containing \0 would otherwise end there.
    // In the first Columns 3 case, row one has type 0 and stays 1 2 3; row two has type 2 and adds
    // the row above to 1 1 1, giving 2 3 4.
    const Case cases[] = {
        {"", "abc", "abc"},
        {"<< /Predictor 1 >>", "abc", "abc"},
        {"<< /Predictor (x) >>", "abc", "abc"},
        {"<< /Predictor 2 >>", "abc", std::nullopt},
        {"<< /Predictor 9 >>", "abc", std::nullopt},
        {"<< /Predictor 0 >>", "abc", std::nullopt},
        {"<< /Predictor -1 >>", "abc", std::nullopt},
        // Columns 3, one byte a pixel: row bytes 3, rows of 4.
        {"<< /Predictor 12 /Columns 3 >>", png_rows({S("\0\1\2\3", 4), S("\2\1\1\1", 4)}), S("\1\2\3\2\3\4", 6)},
        {"<< /Predictor 12 /Columns 3 >>", S("\0\1\2\3\2\1\1", 7), std::nullopt},  // 7 is not a multiple of 4
        {"<< /Predictor 15 /Columns 3 >>", S("\1\1\1\1", 4), S("\1\2\3", 3)},       // Sub
        {"<< /Predictor 15 /Columns 3 >>", png_rows({S("\0\2\4\6", 4), S("\3\1\1\1", 4)}),
         S("\2\4\6\2\4\6", 6)},  // Average: 1 + (0+2)/2, 1 + (2+4)/2 ...
        {"<< /Predictor 15 /Columns 2 >>", png_rows({S("\0\1\2", 3), S("\4\1\1", 3)}),
         S("\1\2\2\3", 4)},  // Paeth: a=0,b=1,c=0 -> b; then a=2,b=2,c=1 -> p=3, pa=1,pb=1 -> a
        {"<< /Predictor 15 /Columns 3 >>", S("\5\1\1\1", 4), std::nullopt},  // unknown filter type
        {"<< /Predictor 15 /Columns 2 /Colors 2 >>", S("\1\1\1\1\1", 5), S("\1\1\2\2", 4)},  // a pixel is 2 bytes
        {"<< /Predictor 15 /Columns 8 /BitsPerComponent 1 >>", S("\0\xAA", 2), S("\xAA", 1)},
        {"<< /Predictor 15 /Columns 9 /BitsPerComponent 1 >>", S("\0\xAA\x80", 3), S("\xAA\x80", 2)},
        {"<< /Predictor 15 /Colors 33 >>", S("\0\0", 2), std::nullopt},
        {"<< /Predictor 15 /Colors 0 >>", S("\0\0", 2), std::nullopt},
        {"<< /Predictor 15 /Colors 1.5 >>", S("\0\7", 2), S("\7", 1)},  // not an integer: the default
        {"<< /Predictor 15 /BitsPerComponent 3 >>", S("\0\0", 2), std::nullopt},
        {"<< /Predictor 15 /BitsPerComponent -8 >>", S("\0\0", 2), std::nullopt},
        {"<< /Predictor 15 /Columns 1048577 >>", S("\0\0", 2), std::nullopt},
        {"<< /Predictor 15 /Columns 0 >>", S("\0\0", 2), std::nullopt},
        {"<< /Predictor 15 >>", "", ""},
    };
    for (const Case& c : cases) {
        const Dict d = parse_dict(c.params);
        // An empty params string stands for a missing dictionary and is passed as a null pointer.
        auto got = unpredict(bytes(c.data), c.params.empty() ? nullptr : &d, 1 << 20);
        // Has to stop the test on a mismatch, since both optionals are dereferenced below.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.params;
        if (got) {
            EXPECT_EQ(text(*got), *c.want) << c.params;
        }
    }
}

TEST(Unpredict, OutputWithinTheLimit) {
    const Dict d = parse_dict("<< /Predictor 12 /Columns 4 >>");
    // Each row is stored as 1 + 4 bytes, so 15 bytes give 12 of output. A limit of 11 has room for
    // 11 / 4 = 2 rows and is refused.
    const std::string data(15, '\0');  // three rows of four
    EXPECT_TRUE(unpredict(bytes(data), &d, 12));
    EXPECT_FALSE(unpredict(bytes(data), &d, 11));
    EXPECT_FALSE(unpredict(bytes(data), &d, 3));  // less than one row
}

TEST(Decode, FiltersParametersAndBudget) {
    const std::string plain = "0 0 m 10 10 l S";
    const std::string z = deflate(plain);
    const std::string raw = deflate(plain, false);
    std::string varied;
    // Scattered numbers compress less well than a regular run, so half of the compressed stream
    // still holds plenty of output.
    for (int i = 0; i < 5000; ++i) varied += fmt::format("{} ", i * 7919 % 10007);
    std::string cut = deflate(varied);
    cut.resize(cut.size() / 2);
    struct Case {
        std::string dict;
        std::string data;
        std::optional<std::string> want;
        bool exhausted;
    };
    // No row expects an exhausted budget: unsupported filters, bad parameters and broken data are
    // plain failures. In the [null ...] row the second entry is ignored, so its Predictor 2 does
    // no harm.
    const Case cases[] = {
        {"<< >>", "raw", "raw", false},
        {"<< /Filter [] >>", "raw", "raw", false},
        {"<< /Filter /FlateDecode >>", z, plain, false},
        {"<< /Filter /Fl >>", z, plain, false},
        {"<< /Filter [/FlateDecode] >>", z, plain, false},
        {"<< /Filter /FlateDecode >>", raw, plain, false},  // no zlib header: raw deflate
        {"<< /Filter /FlateDecode >>", "not deflate", std::nullopt, false},
        {"<< /Filter [/FlateDecode /FlateDecode] >>", z, std::nullopt, false},
        {"<< /Filter /LZWDecode >>", z, std::nullopt, false},
        {"<< /Filter [/FlateDecode 1] >>", z, std::nullopt, false},
        {"<< /Filter (FlateDecode) >>", z, std::nullopt, false},
        {"<< /Filter 9 0 R >>", z, std::nullopt, false},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 2 >> >>", z, std::nullopt, false},
        {"<< /Filter /FlateDecode /DecodeParms [<< /Predictor 2 >>] >>", z, std::nullopt, false},
        {"<< /Filter /FlateDecode /DecodeParms [null << /Predictor 2 >>] >>", z, plain, false},
        {"<< /Filter /FlateDecode /DecodeParms 5 >>", z, plain, false},
        {"<< /Predictor 2 /DecodeParms << /Predictor 2 >> >>", "raw", "raw", false},  // only Flate data is predicted
    };
    for (const Case& c : cases) {
        Budget budget;
        auto got = decode(parse_dict(c.dict), bytes(c.data), budget);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.dict;
        if (got) {
            EXPECT_EQ(text(*got), *c.want) << c.dict;
            // The charge is the size of the decoded output, not of the compressed input.
            EXPECT_EQ(budget.decoded, got->size());
        }
        EXPECT_EQ(budget.exhausted, c.exhausted) << c.dict;
    }
    Budget budget;
    // The zlib pass fails after producing output, so decode returns that part and does not try raw
    // deflate.
    auto partial = decode(parse_dict("<< /Filter /FlateDecode >>"), bytes(cut), budget);
    ASSERT_TRUE(partial);  // damaged, but with output
    EXPECT_EQ(text(*partial), varied.substr(0, partial->size()));
}

TEST(Decode, BombsAndTheDecodedLimit) {
    // About 33 KB that inflates past 32 MiB: the stream's limit is 16 MiB.
    const std::string bomb = deflate(std::string(40u << 20, '\0'));
    Budget budget;
    EXPECT_FALSE(decode(parse_dict("<< /Filter /FlateDecode >>"), bytes(bomb), budget));
    EXPECT_TRUE(budget.exhausted);

    // A small stream once 32 MiB were decoded, and at a smaller limit left.
    Budget full;
    // With nothing left, decode refuses before it looks at the filters.
    full.decoded = Budget::kMaxDecoded;
    EXPECT_FALSE(decode(parse_dict("<< >>"), bytes("x"), full));
    EXPECT_TRUE(full.exhausted);
    Budget nearly;
    // Two bytes are left for three bytes of unfiltered data. The next case leaves exactly three,
    // which must succeed and bring the counter right up to the maximum.
    nearly.decoded = Budget::kMaxDecoded - 2;
    EXPECT_FALSE(decode(parse_dict("<< >>"), bytes("xyz"), nearly));
    EXPECT_TRUE(nearly.exhausted);
    Budget exact;
    exact.decoded = Budget::kMaxDecoded - 3;
    EXPECT_TRUE(decode(parse_dict("<< >>"), bytes("xyz"), exact));
    EXPECT_EQ(exact.decoded, Budget::kMaxDecoded);
    // Other counters past their limits refuse the charge.
    Budget objects;
    // The decoded counter is still 0 here, so the refusal comes from the holds() check at the end
    // of decode.
    objects.objects = Budget::kMaxObjects + 1;
    EXPECT_FALSE(decode(parse_dict("<< >>"), bytes("x"), objects));
    EXPECT_TRUE(objects.exhausted);
    // An unsupported filter leaves the budget untouched.
    Budget untouched;
    // The filter is rejected before anything is inflated or charged, so the caller can go on to
    // other streams with the same budget.
    EXPECT_FALSE(decode(parse_dict("<< /Filter /DCTDecode >>"), bytes("x"), untouched));
    EXPECT_FALSE(untouched.exhausted);
    EXPECT_EQ(untouched.decoded, 0u);
}

}  // namespace
}  // namespace trelk_print::sheets::stream_test
