// Arrays: the raw and typed iterators, fixed-size and short-list readers,
// rectangles.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::object {
namespace {

using testing::bytes_of;
using testing::TestDoc;
using testing::text_of;

// Values may borrow the text: literals or strings that outlive them.
template <class T>
std::optional<T> read_as(std::string_view s, const ReaderContext& c = {}) {
    // The reader borrows the bytes of `s` and starts at position 0 with nesting 0. It is dropped
    // on return, so tests that check the position or the end mark build their own reader.
    Reader r(bytes_of(s));
    return reader::read<T>(r, c);
}

TEST(FixedSize, ExactlyNElements) {
    using F3 = std::array<float, 3>;
    using F2 = std::array<float, 2>;
    EXPECT_EQ(read_as<F3>("[1 2 3]"), (F3{1, 2, 3}));
    // The third element is also a number, so the array is longer than the type allows and the read
    // gives nothing.
    EXPECT_FALSE(read_as<F2>("[1 2 3]"));
    // The extra element is a name, not a float. Typed reading ends before it, so exactly two
    // elements are counted.
    EXPECT_EQ(read_as<F2>("[1 2 /x]"), (F2{1, 2}));
    EXPECT_FALSE(read_as<F3>("[1 2]"));
    using B2 = std::array<bool, 2>;
    EXPECT_EQ(read_as<B2>("[true false]"), (B2{true, false}));
    EXPECT_FALSE(read_as<B2>("[true]"));
    using U3 = std::array<std::uint8_t, 3>;
    EXPECT_EQ(read_as<U3>("[1 2 1]"), (U3{1, 2, 1}));
    // 256 does not fit in eight bits, so the read fails instead of wrapping it to 0.
    EXPECT_FALSE(read_as<U3>("[1 256 1]"));
    using D6 = std::array<double, 6>;
    EXPECT_EQ(read_as<D6>("[1 0 0 1 10.5 20]"), (D6{1, 0, 0, 1, 10.5, 20}));
    using F9 = std::array<float, 9>;
    EXPECT_TRUE(read_as<F9>("[1 0 0 0 1 0 0 0 1]"));
}

TEST(Rects, NormalisedAt32BitPrecision) {
    EXPECT_EQ(read_as<Rect>("[0 0 612 792]"), (Rect{0, 0, 612, 792}));
    // The corners come in the opposite order and are sorted, so x0 <= x1 and y0 <= y1.
    EXPECT_EQ(read_as<Rect>("[612 792 0 0]"), (Rect{0, 0, 612, 792}));
    // Unlike `std::array`, a rectangle ignores numbers after the fourth.
    EXPECT_EQ(read_as<Rect>("[0 0 612 792 5]"), (Rect{0, 0, 612, 792}));
    EXPECT_FALSE(read_as<Rect>("[0 0 612]"));
    EXPECT_FALSE(read_as<Rect>("[0 0 612 /x]"));
    auto r = read_as<Rect>("[0 0 0.1 1]");
    // 0.1 has different nearest values in 32 and 64 bits, so this equality holds only if the
    // number went through a float.
    EXPECT_EQ(r->x1, static_cast<double>(0.1f));
}

// Rectangles of plain numbers are read by a short path; every other array
// by the general one. Both must give the same rectangle, or none, and leave
// the reader at the same place.
TEST(Rects, EveryArrayReadsAsTheGeneralReadOfItsElements) {
    // Besides plain numbers, the cases hold what the short path must hand over or refuse:
    // references, comments, nested values, malformed or huge numbers, a missing bracket and bytes
    // after the closing one.
    const std::string_view cases[] = {
        "[0 0 612 792]", "[ 0 0 612 792 ]", "[\t0\r\n0\f612 792]", "[612 792 0 0]",
        "[0 0 612 792 5 6 7]", "[-1.5 +2 .5 5.]", "[-.25 +.75 0.0 -0]", "[0 0 612]", "[]",
        "[0 0 612 792", "[0 0 612 792 /x]", "[0 0 612 /x]", "[1 0 R 0 612 792]", "[0 0 612 792 1 0 R]",
        "[0 0 % comment\n612 792]", "[0 0 612 792%]", "[0 0 612 792 [1]]", "[0 0 (6) 792]",
        "[1e3 0 612 792]", "[1..2 0 612 792]", "[--1 0 612 792]", "[+-1 0 612 792]", "[1-2 0 612 792]",
        "[. 0 612 792]", "[- 0 612 792]", "[0 0 612 792a]", "[0 0 612 792]]", "[0 0 612 792]x",
        "[99999999999999999999999 0 1e 2]", "[99999999999999999999999 0 1 2]",
        "[0.000000000000000000000001 -340282356779733661637539395458142568448 1 2]",
        "[123456789.123456789 0 1 2]", "[0 0 612 792>>", "[0 0 612 792 <<>>]", "[0 0 612 792 null]",
    };
    const ReaderContext context;
    for (const std::string_view text : cases) {
        SCOPED_TRACE(text);
        const std::string bytes(text);
        Reader fast(bytes_of(bytes));
        const auto got = Rect::read(fast, context);
        Reader general(bytes_of(bytes));
        std::optional<Rect> want;
        // `want` stays empty when the array does not read or its elements make no rectangle, so
        // failures are compared too.
        if (auto a = Array::read(general, context)) want = rect::from_arr(*a);
        EXPECT_EQ(got, want);
        // Checked for failed reads as well: a short path that gives up must not leave the cursor
        // or the nesting count moved.
        EXPECT_EQ(fast.pos, general.pos);
        EXPECT_EQ(fast.nesting, general.nesting);
    }
    Reader deep(bytes_of("[0 0 612 792]"));
    // With 128 levels already open, this array would be the 129th, so well-formed text is refused.
    deep.nesting = byte_reader::NESTING_LIMIT;
    EXPECT_FALSE(Rect::read(deep, context));
}

TEST(TypedIteration, StopsAtTheFirstMistypedElement) {
    auto a = read_as<Array>("[1 /a 2]");
    auto it = a->iter<float>();
    EXPECT_EQ(it.next(), 1.0f);
    EXPECT_FALSE(it.next());
    // Once ended, the iterator stays ended; the 2 after the name is never given.
    EXPECT_FALSE(it.next());
    auto b = read_as<Array>("[/a 1]");
    auto flex = b->flex_iter();
    EXPECT_FALSE(flex.next<float>());
    // The failed float read left the name in place, so it can be asked for again as another type.
    EXPECT_TRUE(flex.next<Name>()->is("a"));
    EXPECT_EQ(flex.next<float>(), 1.0f);
    EXPECT_FALSE(flex.next<float>());
}

TEST(TypedIteration, ReferencesResolveOrStayConsumed) {
    TestDoc doc;
    // Object 3 leads to 4, which holds the number, so resolving it takes two steps.
    doc.obj(3, "4 0 R");
    doc.obj(4, "5");
    auto store = doc.store();
    auto c = testing::context_of(store);
    auto a = read_as<Array>("[5 0 R 7]", c);
    auto it = a->iter<float>();
    EXPECT_FALSE(it.next());
    auto flex = a->flex_iter();
    EXPECT_FALSE(flex.next<float>());
    // Object 5 does not exist. Unlike a mistyped direct element, the reference is consumed, and
    // the next read gets 7.
    EXPECT_EQ(flex.next<float>(), 7.0f);
    auto b = read_as<Array>("[3 0 R]", c);
    EXPECT_EQ(b->iter<float>().next(), 5.0f);
    auto raw = b->raw_iter();
    auto e = raw.next();
    // The raw iterator does not resolve: it gives the reference 3 0 itself, not the 5 behind it.
    ASSERT_TRUE(e && e->is_ref);
    EXPECT_EQ(e->ref, (ObjRef{3, 0}));
}

TEST(ShortLists, CutShortNeverNothing) {
    using Pairs = array::ShortList<array::F32Pair>;
    // Five numbers make two whole pairs; the fifth has no partner and is dropped.
    auto p = read_as<Pairs>("[0 1 0 1 0]");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ((*p)[1], (array::F32Pair{0, 1}));
    auto empty = read_as<array::ShortList<float>>("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto named = read_as<array::ShortList<float>>("[/x 1]");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->empty());
    auto many = read_as<array::ShortList<std::uint16_t>>("[1 2 3 4 5 6]");
    EXPECT_EQ(many->size(), 6u);
    EXPECT_EQ((*many)[5], 6);
    // Without the closing bracket there is no array at all, so here the result is nothing, not a
    // shorter list.
    EXPECT_FALSE(read_as<array::ShortList<float>>("[1 2"));
}

TEST(Pairs, IntegerThenArray) {
    auto a = read_as<Array>("[1 [500 600] 3 /x]");
    auto flex = a->flex_iter();
    auto first = flex.next<array::U32AndArray>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 1u);
    EXPECT_EQ(first->second.size(), 2u);
    // 3 is followed by a name, so no pair forms. The 3 must be given back, as the next read
    // expects it.
    EXPECT_FALSE(flex.next<array::U32AndArray>());
    EXPECT_EQ(flex.next<std::uint32_t>(), 3u);
}

TEST(Arrays, CommentsAndUnterminated) {
    std::string s = "[1 %c]\n2]";
    auto a = read_as<Array>(s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 2u);
    std::string open = "[1 2";
    Reader r(bytes_of(open));
    EXPECT_FALSE(reader::read<Array>(r, {}));
    EXPECT_TRUE(r.end_reached);
    // The scan ran to the end and set the mark, yet the failed read puts the position back to the
    // opening bracket.
    EXPECT_EQ(r.pos, 0u);
    // An iterator over an inner array counts its nesting afresh.
    std::string deep = std::string(128, '[') + std::string(128, ']');
    auto outer = read_as<Array>(deep);
    ASSERT_TRUE(outer);
    auto inner = outer->iter<Array>().next();
    ASSERT_TRUE(inner);
}

}  // namespace
}  // namespace lurra_syntax::object
