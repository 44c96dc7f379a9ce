/*
 * Builds small object streams in memory, expands them and checks which members come out, with what
 * values and warnings. Streams are put together by objstm; expand then runs them against a fresh
 * budget. The budget test calls new_members_within itself because it reads what is left, and the
 * sharing test stops at layout. A LogCapture has to exist before the expansion whose warnings it
 * checks.
 */
#include "carbel/object_stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "carbel/test_support.h"

namespace carbel::object_stream {
namespace {

using carbel::testing::LogCapture;
using object::Bytes;
using object::Dictionary;
using object::Stream;

// First and N come in as whole objects, so a test can pass a Real, a negative number or a null
// where an integer is due.
Stream objstm(std::string_view header, std::string_view body, object::Object first, object::Object n) {
    Dictionary d;
    d.insert("Type", Object::name("ObjStm"));
    d.insert("First", std::move(first));
    d.insert("N", std::move(n));
    std::string data(header);
    data += body;
    return Stream(d, Bytes(data.begin(), data.end()));
}

// First is the header's length, so offset 0 means the first byte of body.
Stream objstm(std::string_view header, std::string_view body, std::int64_t n) {
    return objstm(header, body, Object(static_cast<std::int64_t>(header.size())), Object(n));
}

// The budget dies with the call, so no expansion affects the next one; a test that needs the
// remainder must own the atomic itself.
Result<ObjectStream> expand(const Stream& s, std::uint64_t units = 8'388'608, Wanted wanted = [](std::uint32_t) { return true; }) {
    std::atomic<std::uint64_t> budget{units};
    return ObjectStream::new_members_within(s, std::nullopt, budget, wanted);
}

TEST(CarbelObjectStream, HeaderRules) {
    Stream empty = objstm("", "", Object(), Object());
    empty.dictionary.remove("First");
    empty.dictionary.remove("N");
    EXPECT_TRUE(expand(empty)->objects.empty());

    {
        LogCapture log;
        // The data end at byte 8, so offsets 0 and 2 lead to bytes 8 and 10. A start equal to the
        // data's size is already out of bounds; both pairs are dropped and the expansion still
        // succeeds.
        auto r = expand(objstm("1 0 2 2 ", "", Object(8), Object(2)));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->objects.empty());
        EXPECT_EQ(log.count("out-of-bounds offset in object stream"), 2u);
    }
    // First may equal the data's size, as just above, but not exceed it: 5 against 4 bytes fails
    // the whole expansion.
    auto beyond = expand(objstm("1 0 ", "", Object(5), Object(1)));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind(), carbel::error::Error::Kind::InvalidOffset);
    auto real = expand(objstm("1 0 ", "7", Object(4.0f), Object(1)));
    EXPECT_EQ(real.error().message(), "object has wrong type; expected type Integer but found type Real");
    auto neg = expand(objstm("1 0 ", "7", Object(-1), Object(1)));
    EXPECT_EQ(neg.error().message(), "numberic type cast failed: number too small to fit in target type");
    auto utf = expand(objstm("1 0 \xFF", "7", 1));
    EXPECT_EQ(utf.error().message(), "invalid object stream: invalid utf-8 sequence of 1 bytes from index 4");

    {
        LogCapture log;
        // The pairs found decide, not N: three members are announced, two are present, and both
        // come out.
        auto r = expand(objstm("1 0 2 5 ", "11   22", 3));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->objects.size(), 2u);
        EXPECT_TRUE(log.has("object stream: the object stream dictionary specifies a wrong number of objects"));
        auto big = expand(objstm("1 0 2 5 ", "11   22", 2000000));
        EXPECT_TRUE(log.has("object stream: /N 2000000 exceeds 1000000; later members are ignored"));
    }
    // Neither -7 nor 4294967296, one past the largest 32-bit value, can be a member number. Their
    // pairs are passed over without failing the expansion, which leaves object 7 alone.
    auto signs = expand(objstm("-7 0 7 -0 4294967296 0 +7 0 ", "(x)", 4));
    ASSERT_TRUE(signs);
    ASSERT_EQ(signs->objects.size(), 1u);
    EXPECT_EQ(signs->objects.at(ObjectId{7, 0}), Object::string("x"));
}

TEST(CarbelObjectStream, MembersByPosition) {
    {
        LogCapture log;
        // Both pairs claim offset 0; the first in header order keeps it.
        auto r = expand(objstm("5 0 6 0 ", "1", 2));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->objects.contains(ObjectId{5, 0}));
        EXPECT_FALSE(r->objects.contains(ObjectId{6, 0}));
        EXPECT_TRUE(log.has("duplicate offset in object stream"));
    }
    // The same number at two distinct offsets is no duplicate offset: both members are usable and
    // the later one wins.
    auto later = expand(objstm("5 0 5 10 ", "1         2", 2));
    EXPECT_EQ(later->objects.at(ObjectId{5, 0}), Object(2));
    // Decreasing offsets: object 2 spans [0, 20), object 1 the rest.
    auto dec = expand(objstm("1 20 2 0 ", "(aaaaaaaaaaaaaaaaa) [1 2]", 2));
    EXPECT_EQ(dec->objects.at(ObjectId{2, 0}), Object::string("aaaaaaaaaaaaaaaaa"));
    EXPECT_TRUE(dec->objects.at(ObjectId{1, 0}).get_if<object::Array>());
    {
        LogCapture log;
        // Object 1 spans the four bytes before offset 4, all white space, and yields no entry, not
        // even a null.
        auto blank = expand(objstm("1 0 2 4 ", "\r\n \t3", 2));
        EXPECT_EQ(blank->objects.size(), 1u);
        EXPECT_TRUE(log.has("only whitespace after offset in object stream"));
    }
    auto trailing = expand(objstm("1 0 ", "<< /A 1 >> garbage )", 1));
    EXPECT_TRUE(trailing->objects.at(ObjectId{1, 0}).get_if<Dictionary>());
    auto none = expand(objstm("1 0 2 2 ", "1 2", 2), 8'388'608, [](std::uint32_t) { return false; });
    EXPECT_TRUE(none->objects.empty());
}

// Comments separate like white space: in the header (where a commented-out
// pair pairs with nothing) and before a member, as a writer that labels each
// member with a comment line leaves them.
TEST(CarbelObjectStream, CommentsAreWhiteSpace) {
    const std::string first = "%% Object stream: object 2, index 0\n<< /A 1 >>\n";
    const std::string second = "%% Object stream: object 3, index 1\r(x)";
    const std::string body = first + second;
    // The string first is 47 bytes long, so object 3 starts at offset 47. In the second case the %
    // both ends the token 0 and hides "7 0" up to the line feed, and the last offset ends exactly
    // where the header does.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fmt::format("2 0 3 {}\n%% 7 0\n", first.size()), "comment line after the pairs"},
        {fmt::format("2 0%7 0\n3 {}", first.size()), "comment ending a token"},
        {fmt::format("% pairs 9 9\r\n2 0 3 {} ", first.size()), "comment line before the pairs"},
    };
    for (const auto& [header, what] : cases) {
        LogCapture log;
        auto r = expand(objstm(header, body, 2));
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->objects.size(), 2u) << what;
        ASSERT_TRUE(r->objects.contains(ObjectId{2, 0})) << what;
        EXPECT_TRUE(r->objects.at(ObjectId{2, 0}).get_if<Dictionary>()) << what;
        ASSERT_TRUE(r->objects.contains(ObjectId{3, 0})) << what;
        EXPECT_EQ(r->objects.at(ObjectId{3, 0}), Object::string("x")) << what;
        EXPECT_FALSE(r->objects.contains(ObjectId{7, 0})) << what;
        // N is 2, so counting the commented-out 7 0 as a pair would raise this warning.
        EXPECT_FALSE(log.has("object stream: the object stream dictionary specifies a wrong number of objects"))
            << what;
    }
    LogCapture log;
    auto only = expand(objstm("1 0 2 4 ", "% 1\n3", 2));
    EXPECT_EQ(only->objects.size(), 1u);
    EXPECT_TRUE(log.has("only whitespace after offset in object stream"));
}

// An object stream stored without a filter is read where its data lie; the
// decode limit still holds for it.
TEST(CarbelObjectStream, UnfilteredDataAreNotCopied) {
    const Stream s = objstm("1 0 2 2 ", "1 [2]", 2);
    auto layout = ObjectStream::layout(s, std::nullopt);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->data.data(), s.content.data());
    EXPECT_EQ(layout->members.size(), 2u);
    // The data are 13 bytes long: a limit of 12 fails and one of 13 passes, so the limit is
    // inclusive.
    auto limited = ObjectStream::layout(s, s.content.size() - 1);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message(), "couldn't decompress stream");
    EXPECT_TRUE(ObjectStream::layout(s, s.content.size()));
}

TEST(CarbelObjectStream, Budget) {
    {
        LogCapture log;
        std::atomic<std::uint64_t> budget{3};
        // The array costs 3 units, one for itself and one per element, which empties the budget
        // before member 2 is reached.
        auto r = ObjectStream::new_members_within(objstm("1 0 2 5 ", "[1 2]7", 2), std::nullopt, budget,
                                                  [](std::uint32_t) { return true; });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->objects.size(), 1u);
        EXPECT_TRUE(r->objects.contains(ObjectId{1, 0}));
        EXPECT_TRUE(log.has("object stream: the object budget is spent; remaining members were skipped"));
        EXPECT_EQ(budget.load(), 0u);
    }
    {
        LogCapture log;
        std::atomic<std::uint64_t> budget{2};
        // This array needs 4 units and only 2 are there. The member is dropped whole, not cut
        // short, and the warning names it.
        auto r = ObjectStream::new_members_within(objstm("9 0 ", "[1 2 3]", 1), std::nullopt, budget,
                                                  [](std::uint32_t) { return true; });
        EXPECT_TRUE(r->objects.empty());
        EXPECT_TRUE(log.has("object stream: member 9 exceeds the object budget and was skipped"));
        EXPECT_FALSE(log.has("object stream: the object budget is spent; remaining members were skipped"));
    }
    std::atomic<std::uint64_t> budget{8'388'608};
    auto r = ObjectStream::new_members_within(objstm("1 0 2 2 ", "1 [2]", 2), std::nullopt, budget,
                                              [](std::uint32_t) { return true; });
    EXPECT_EQ(r->objects.size(), 2u);
    // The integer costs one unit and [2] costs two, taken from the caller's own counter.
    EXPECT_EQ(budget.load(), 8'388'608u - 3);
}

}  // namespace
}  // namespace carbel::object_stream
