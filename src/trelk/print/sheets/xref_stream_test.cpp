/*
 * Feeds hand-made dictionaries and row bytes to `xref_stream` and compares the return value, the
 * whole map and the budget afterwards. One table covers well-formed and malformed input, and the
 * other tests deal with existing entries, compressed rows and the order in which the budget is
 * charged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trelk/print/sheets/lexer.h"
#include "trelk/print/sheets/test_pdf.h"
#include "trelk/print/sheets/xref_stream.h"

namespace trelk_print::sheets::xref_stream_test {
namespace {

using test_pdf::bytes;
using S = std::string;

using test_pdf::parse_dict;

TEST(XrefStream, RowsIntoEntries) {
    struct Case {
        std::string dict;
        // Rows contain zero bytes, so each literal is given with its length; without it the string
        // would end at the first zero.
        std::string rows;
        bool ok;
        std::vector<std::pair<std::uint32_t, Entry>> want;  // the whole map afterwards
    };
    // In the first case the widths 1, 2, 1 cut the data into four-byte rows. 00 00 00 FF is free,
    // 01 00 10 00 is an object at offset 16, and 02 00 05 03 is entry 3 of object stream 5. With
    // widths 0, 4, 0 there is no type byte and 00 00 01 00 means offset 256. The largest object
    // number, 4294967295, is accepted with a count of 1 and refused with 2.
    const Case cases[] = {
        {"<< /Type /XRef /W [1 2 1] /Index [0 3] >>", S("\0\0\0\xFF\1\0\x10\0\2\0\5\3", 12), true,
         {{0, Free{}}, {1, InFile{16}}, {2, InStream{5, 3}}}},
        {"<< /Type /XRef /W [0 4 0] /Size 2 >>", S("\0\0\0\x09\0\0\1\0", 8), true, {{0, InFile{9}}, {1, InFile{256}}}},
        // Fewer rows than announced: those present count.
        {"<< /Type /XRef /W [1 1 0] /Size 5 >>", S("\1\x07\1\x08", 4), true, {{0, InFile{7}}, {1, InFile{8}}}},
        // Trailing bytes of a partial row are ignored.
        {"<< /Type /XRef /W [1 1 0] /Size 5 >>", S("\1\x07\1", 3), true, {{0, InFile{7}}}},
        // A row of type 3 is skipped; the next keeps its own number.
        {"<< /Type /XRef /W [1 1 0] /Index [10 3] >>", S("\1\1\3\2\1\3", 6), true, {{10, InFile{1}}, {12, InFile{3}}}},
        {"<< /Type /XRef /W [1 1 0] /Index [10 1 20 1] >>", S("\1\1\1\2", 4), true, {{10, InFile{1}}, {20, InFile{2}}}},
        {"<< /Type /XRef /W [1 1 0] /Index [0 0] >>", S("\1\1", 2), true, {}},
        {"<< /Type /XRef /W [1 1 0] >>", S("\1\1", 2), true, {}},  // no Size: no rows
        {"<< /Type /XRef /W [1 1 0] /Size 1 /Index (x) >>", S("\1\1", 2), true, {{0, InFile{1}}}},
        // Eight-byte fields.
        {"<< /Type /XRef /W [1 8 0] /Size 1 >>", S("\1\0\0\0\1\0\0\0\0", 9), true, {{0, InFile{1ull << 32}}}},
        // A type-2 value of 2^32 ends the call false, earlier rows kept.
        {"<< /Type /XRef /W [1 5 1] /Size 3 >>", S("\1\0\0\0\0\7\0\2\1\0\0\0\0\0\1\0\0\0\0\x08\0", 21), false,
         {{0, InFile{7}}}},
        {"<< /Type /XRef /W [1 4 5] /Size 1 >>", S("\2\0\0\0\1\1\0\0\0\0", 10), false, {}},
        {"<< >>", S("\1\1", 2), false, {}},
        {"<< /W [1 1 0] /Size 1 >>", S("\1\1", 2), false, {}},
        {"<< /Type /XRefs /W [1 1 0] /Size 1 >>", S("\1\1", 2), false, {}},
        {"<< /Type (XRef) /W [1 1 0] /Size 1 >>", S("\1\1", 2), false, {}},
        {"<< /Type /XRef /W [1 9 2] /Size 1 >>", S(12, '\1'), false, {}},
        {"<< /Type /XRef /W [1 2] /Size 1 >>", S(3, '\1'), false, {}},
        {"<< /Type /XRef /W [1 2 1 0] /Size 1 >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [0 0 0] /Size 1 >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 -1 2] /Size 1 >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1.0 2] /Size 1 >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W 5 /Size 1 >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Index [0 3 10] >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Index [0 /A] >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Index [-1 1] >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Index [0 -1] >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Index [4294967295 1] >>", S("\1\1", 2), true, {{4294967295u, InFile{1}}}},
        {"<< /Type /XRef /W [1 1 0] /Index [4294967295 2] >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Index [4294967296 0] >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Size -1 >>", S(4, '\1'), false, {}},
        {"<< /Type /XRef /W [1 1 0] /Size 1 /Filter /LZWDecode >>", S(4, '\1'), false, {}},
    };
    for (const Case& c : cases) {
        XrefMap map;
        Budget budget;
        EXPECT_EQ(xref_stream(parse_dict(c.dict), bytes(c.rows), map, budget), c.ok) << c.dict;
        // The whole map is compared, so a refusal is also checked for rows that it should or
        // shouldn't have left behind.
        XrefMap want(c.want.begin(), c.want.end());
        EXPECT_EQ(map, want) << c.dict;
        // Malformed input must not look like a spent budget, because callers can tell the two
        // refusals apart only by this flag.
        EXPECT_FALSE(budget.exhausted) << c.dict;
    }
}

TEST(XrefStream, FirstDefinitionWinsAndRowsAreCharged) {
    XrefMap map{{1, InFile{99}}};
    Budget budget;
    // The rows are 00 00, 01 05 and 01 06. Object 1 is already known at offset 99, so its offset 5
    // is dropped, and the other two are added.
    EXPECT_TRUE(xref_stream(parse_dict("<< /Type /XRef /W [1 1 0] /Size 3 >>"), bytes(S("\0\0\1\5\1\6", 6)), map,
                            budget));
    EXPECT_EQ(map, (XrefMap{{0, Free{}}, {1, InFile{99}}, {2, InFile{6}}}));
    // All three announced rows are charged, although only two entries were new. The six bytes
    // count as decoded even with no filter.
    EXPECT_EQ(budget.entries, 3u);
    EXPECT_EQ(budget.decoded, 6u);
}

TEST(XrefStream, CompressedRowsWithPredictor) {
    // Two rows of W [1 2 1] under PNG Up prediction.
    const std::string rows = S("\2\1\0\x10\0", 5) + S("\2\0\0\x10\0", 5);
    const std::string data = test_pdf::deflate(rows);
    XrefMap map;
    Budget budget;
    EXPECT_TRUE(xref_stream(parse_dict("<< /Type /XRef /W [1 2 1] /Size 2 /Filter /FlateDecode "
                                       "/DecodeParms << /Predictor 12 /Columns 4 >> >>"),
                            bytes(data), map, budget));
    EXPECT_EQ(map, (XrefMap{{0, InFile{16}}, {1, InFile{32}}}));
}

TEST(XrefStream, BudgetChargedBeforeDecoding) {
    // 400,000 announced rows on top of 200,000 entries: refused, exhausted.
    XrefMap map;
    Budget budget;
    budget.entries = 200'000;
    EXPECT_FALSE(xref_stream(parse_dict("<< /Type /XRef /W [1 1 0] /Size 400000 >>"), bytes(S("\1\1", 2)), map, budget));
    EXPECT_TRUE(budget.exhausted);
    EXPECT_TRUE(map.empty());
    // Nothing was decoded, which shows that the refusal came from the announced count alone.
    EXPECT_EQ(budget.decoded, 0u);
    // Exactly to the limit is fine.
    Budget exact;
    exact.entries = 100'000;
    // The data holds a single row, yet the full 400,000 are charged: the budget goes by what the
    // dictionary announces.
    EXPECT_TRUE(xref_stream(parse_dict("<< /Type /XRef /W [1 1 0] /Size 400000 >>"), bytes(S("\1\1", 2)), map, exact));
    EXPECT_EQ(exact.entries, 500'000u);
    // A spent budget refuses.
    Budget spent;
    spent.exhausted = true;
    EXPECT_FALSE(xref_stream(parse_dict("<< /Type /XRef /W [1 1 0] /Size 1 >>"), bytes(S("\1\1", 2)), map, spent));
    Budget decoded;
    // The entries are well within bounds here; the decoded bytes alone are over, and that too must
    // set the flag.
    decoded.decoded = Budget::kMaxDecoded + 1;
    EXPECT_FALSE(xref_stream(parse_dict("<< /Type /XRef /W [1 1 0] /Size 1 >>"), bytes(S("\1\1", 2)), map, decoded));
    EXPECT_TRUE(decoded.exhausted);
}

}  // namespace
}  // namespace trelk_print::sheets::xref_stream_test
