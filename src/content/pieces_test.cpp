#include "content/pieces.h"

#include <gtest/gtest.h>

#include "content/test_util.h"

namespace dovel_content {
namespace {

using testing::text;
using testing::view;
using Bytes = std::vector<std::uint8_t>;
using Range = std::pair<std::size_t, std::size_t>;

Pieces join(std::vector<std::string> pieces) {
    std::vector<Bytes> owned;
    for (const auto& p : pieces) owned.emplace_back(p.begin(), p.end());
    return Pieces::join(owned);
}

Replacement rep(std::size_t s, std::size_t e, const std::string& b) {
    return {s, e, Bytes(b.begin(), b.end())};
}

std::vector<std::string> texts(const std::vector<Bytes>& out) {
    std::vector<std::string> t;
    for (const auto& b : out) t.push_back(text(b));
    return t;
}

using S = std::vector<std::string>;

TEST(Pieces, JoinRangesAndOwners) {
    Pieces p = join({"q", "Q"});
    EXPECT_EQ(text(p.bytes), "q Q ");
    EXPECT_EQ(p.ends, (std::vector<std::size_t>{2, 4}));
    EXPECT_EQ(p.range(0), (Range{0, 1}));
    EXPECT_EQ(p.range(1), (Range{2, 3}));
    EXPECT_EQ(p.range(2), (Range{4, 4}));
    EXPECT_EQ(p.range(7), (Range{4, 4}));
    for (auto [offset, piece] : std::vector<Range>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {10, 1}})
        EXPECT_EQ(p.piece_of(offset), piece) << offset;
    Op op("x", {});
    op.start = 0;
    op.end = 3;
    EXPECT_EQ(p.pieces_of(op), (Range{0, 1}));

    Pieces e = join({"", "x"});
    EXPECT_EQ(text(e.bytes), " x ");
    EXPECT_EQ(e.ends, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(e.range(0), (Range{0, 0}));
    Pieces none = join({});
    EXPECT_EQ(none.range(0), (Range{0, 0}));
    EXPECT_EQ(none.piece_of(5), 0u);
}

TEST(Pieces, SpliceContract) {
    Pieces p = join({"q", "Q"});
    struct Case {
        std::vector<Replacement> reps;
        S expected;
    } cases[] = {
        {{}, {"q", "Q"}},
        {{rep(0, 1, "Q")}, {"Q", "Q"}},
        {{rep(1, 3, "x")}, {"qx", ""}},               // runs over the separator
        {{rep(2, 3, "A"), rep(0, 1, "B")}, {"q", "AB"}},  // never reordered
        {{rep(1, 1, "+")}, {"q+", "Q"}},              // on a separator: end of piece 0
        {{rep(2, 2, "+")}, {"q", "+Q"}},              // first byte of piece 1
        {{rep(0, 1, "")}, {"", "Q"}},                 // deletion
        {{rep(0, 99, "z")}, {"z", ""}},               // clamped to the length
        {{rep(50, 60, "z")}, {"q", "Qz"}},            // beyond the end: last piece
    };
    for (const auto& c : cases) EXPECT_EQ(texts(p.splice(c.reps)), c.expected);
    EXPECT_EQ(texts(join({}).splice(rep(0, 0, "x"))), S{});
}

TEST(Pieces, UnchangedSpliceGivesEveryPieceBack) {
    S pieces{"q %c", "Q ] (x", "", "1 0 0 1 0 0 cm\r\n%%EOF", "BI /W 1 ID \xff EI"};
    Pieces p = join(pieces);
    EXPECT_EQ(texts(p.splice(std::span<const Replacement>())), pieces);
    Parsed parsed = p.parse();
    EXPECT_EQ(parsed.edges.size(), pieces.size());
    EXPECT_EQ(p.comment_edges(parse(view("q"))).size(), pieces.size());
}

TEST(Pieces, ReplacingParsedOperations) {
    Pieces p = join({"q 1 0 0 1 5 5 cm", "BT /F1 12 Tf (a) Tj ET Q"});
    Parsed parsed = p.parse();
    ASSERT_EQ(parsed.ops.size(), 7u);
    const Op& tj = parsed.ops[4];
    EXPECT_EQ(tj.operator_, "Tj");
    auto out = p.splice(rep(tj.start, tj.end, "(b) Tj"));
    EXPECT_EQ(texts(out), (S{"q 1 0 0 1 5 5 cm", "BT /F1 12 Tf (b) Tj ET Q"}));
}

}  // namespace
}  // namespace dovel_content
