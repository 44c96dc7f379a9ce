/*
 * Tests the object syntax parser on short literal inputs, and the entry lines of classic
 * cross-reference tables. Two helpers wrap the indirect object parser: `parse` returns its result,
 * and `value` puts one value between an object header and its end. Tests of positions, budgets and
 * allowances drive a Parser directly, because those are not visible through the helpers.
 */
#include "carbel/parser.h"

#include <gtest/gtest.h>

#include "carbel/reader.h"
#include "carbel/test_support.h"

namespace carbel::parser {
namespace {

using carbel::testing::bytes;
using carbel::testing::LogCapture;
using object::Object;

Result<Parsed> parse(std::string_view s, std::optional<ObjectId> expected = std::nullopt, bool recovery = true,
                     std::optional<std::size_t> end = std::nullopt, const reader::Reader* r = nullptr) {
    Seen seen;
    return _indirect_object(bytes(s), 0, expected, r, seen, recovery, end);
}

// A failed parse records the failure and gives a default Object, so a loop over cases goes on to
// the next one.
Object value(std::string_view s) {
    auto p = parse(std::string("1 0 obj ") + std::string(s) + " endobj");
    EXPECT_TRUE(p) << s;
    return p ? p->object : Object();
}

TEST(CarbelParser, IndirectObjects) {
    auto a = parse("12 0 obj 42 endobj");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, (ObjectId{12, 0}));
    EXPECT_EQ(a->object, Object(42));
    // The closing keyword may be missing. A header whose generation differs from the expected one
    // is an error of its own kind.
    auto b = parse("12 0 obj 42");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->object, Object(42));
    auto c = parse("12 0 obj 42 endobj", ObjectId{12, 1});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), Error::Kind::ObjectIdMismatch);
    auto d = parse("12 0 ob 42");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "invalid indirect object at byte offset 0");
}

TEST(CarbelParser, Values) {
    // The last three tokens form one reference, which makes eight members.
    auto arr = value("[1 2.5 /A#20B (x) <41> true null 3 0 R]");
    const auto* a = arr.get_if<object::Array>();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 8u);
    EXPECT_EQ((*a)[0], Object(1));
    EXPECT_EQ((*a)[1], Object(2.5f));
    EXPECT_EQ((*a)[2], Object::name("A B"));
    EXPECT_EQ((*a)[3], Object::string("x"));
    EXPECT_EQ((*a)[4], Object::string("A", object::StringForm::Hexadecimal));
    EXPECT_EQ((*a)[5], Object(true));
    EXPECT_EQ((*a)[6], Object(object::Null{}));
    EXPECT_EQ((*a)[7], Object(ObjectId{3, 0}));

    // Octal 777 is 511 and keeps its low eight bits, FF; octal 400 is 256 and gives a zero byte,
    // hence the explicit length of 4. An unknown escape loses its backslash. An odd count of
    // hexadecimal digits is filled with 0, so ABC becomes AB C0.
    const std::vector<std::pair<std::string, Object>> cases = {
        {"(a\\053b)", Object::string("a+b")},
        {"(a\\\r\nb)", Object::string("ab")},
        {"(a\r\nb)", Object::string("a\r\nb")},
        {"(x(y)z)", Object::string("x(y)z")},
        {"(\\777\\400\\q\\n)", Object::string(std::string("\xFF\x00q\n", 4))},
        {"<4 1 4>", Object::string("A@", object::StringForm::Hexadecimal)},
        {"<ABC>", Object::string("\xAB\xC0", object::StringForm::Hexadecimal)},
        {"<>", Object::string("", object::StringForm::Hexadecimal)},
        {"12 0R", Object(ObjectId{12, 0})},
        {"12.0", Object(12.0f)},
        {"5.", Object(5.0f)},
        {"-.5", Object(-0.5f)},
        {"+7", Object(7)},
        {"/", Object::name("")},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(value(src), want) << src;
    // An unclosed parenthesis, an integer beyond 64 bits and a digit outside hexadecimal fail the
    // whole object.
    EXPECT_FALSE(parse("1 0 obj (x(y) endobj"));
    EXPECT_FALSE(parse("1 0 obj 99999999999999999999 endobj"));
    EXPECT_FALSE(parse("1 0 obj <4G> endobj"));
}

TEST(CarbelParser, TokensLeaveWhatTheyDoNotRead) {
    std::uint64_t budget = kValueBudget;
    Object out;
    // The escape needs two hexadecimal digits, so the name ends before the number sign, at
    // position 2.
    Parser p(bytes("/A#4"));
    ASSERT_EQ(p.direct_objects(kNestingAllowance, budget, out), Status::Ok);
    EXPECT_EQ(out, Object::name("A"));
    EXPECT_EQ(p.pos, 2u);
    // Exponents are not part of a number, so reading stops at the letter.
    Parser q(bytes("1.5e3"));
    ASSERT_EQ(q.direct_objects(kNestingAllowance, budget, out), Status::Ok);
    EXPECT_EQ(out, Object(1.5f));
    EXPECT_EQ(q.pos, 3u);
    // Keywords match without a look at the byte that follows.
    Parser r(bytes("nullx"));
    ASSERT_EQ(r.direct_objects(kNestingAllowance, budget, out), Status::Ok);
    EXPECT_EQ(r.pos, 4u);
}

TEST(CarbelParser, NestingAllowance) {
    const auto nested = [](int n, std::string_view inner) {
        std::string out(static_cast<std::size_t>(n), '[');
        out.append(inner);
        out.append(static_cast<std::size_t>(n), ']');
        return out;
    };
    // A hundred arrays pass and a hundred and one fail, yet an empty dictionary inside the
    // hundredth array is still accepted.
    EXPECT_TRUE(parse("1 0 obj " + nested(100, "1") + " endobj"));
    EXPECT_FALSE(parse("1 0 obj " + nested(101, "") + " endobj"));
    EXPECT_TRUE(parse("1 0 obj " + nested(100, "<< >>") + " endobj"));
    // The outermost pair comes on top of `n`, so strings(100) holds 101 opening parentheses and
    // still parses.
    const auto strings = [](std::size_t n) {
        std::string out = "1 0 obj (";
        out.append(n, '(');
        out.append(n, ')');
        out.append(") endobj");
        return out;
    };
    EXPECT_TRUE(parse(strings(100)));
    EXPECT_FALSE(parse(strings(101)));
}

TEST(CarbelParser, ValueBudget) {
    // Each member costs one and the outer array costs nothing: three members overrun a budget of 2
    // and use up a budget of 3 exactly.
    std::uint64_t budget = 2;
    Object out;
    Parser p(bytes("[1 2 3]"));
    EXPECT_EQ(p.direct_objects(10, budget, out), Status::Abort);
    budget = 3;
    Parser q(bytes("[1 2 3]"));
    EXPECT_EQ(q.direct_objects(10, budget, out), Status::Ok);
    EXPECT_EQ(budget, 0u);
}

TEST(CarbelParser, StreamsAndLengthRecovery) {
    auto s = parse("1 0 obj << /Length 3 >> stream\r\nabc\nendstream endobj");
    ASSERT_TRUE(s);
    const auto* st = s->object.get_if<object::Stream>();
    ASSERT_TRUE(st);
    EXPECT_EQ(carbel::testing::text(st->content), "abc");

    // The data is 12 bytes long while Length says 10. The size difference passed as `end` marks
    // the second object's bytes as not belonging to the first.
    const std::string wrong = "1 0 obj << /Length 10 >> stream\nABCDEFGHIJKL\nendstream\nendobj\n";
    {
        LogCapture log;
        const std::string file = wrong + "2 0 obj 1 endobj";
        auto r = parse(file, std::nullopt, true, file.size() - wrong.size());
        ASSERT_TRUE(r);
        const auto* rs = r->object.get_if<object::Stream>();
        ASSERT_TRUE(rs);
        EXPECT_EQ(rs->content.size(), 12u);
        EXPECT_EQ(**rs->dictionary.get("Length"), Object(12));
        EXPECT_TRUE(log.has("Stream Length is 10, but the unambiguous object boundary gives 12 bytes; using the "
                            "recovered length."));
        EXPECT_FALSE(parse(file, std::nullopt, false, file.size() - wrong.size()));
    }
    // Two possible ends make the boundary ambiguous, so the wrong Length is not recovered.
    const std::string twice = "1 0 obj << /Length 10 >> stream\nABCDEFGHIJKL\nendstream\nendobj\nX\nendstream\nendobj\n";
    EXPECT_FALSE(parse(twice, std::nullopt, true, 0));

    // No reader is passed, so the Length reference cannot be resolved. The stream comes back
    // empty, with the reference kept and the offset of its first data byte: 28 bytes up to the
    // keyword, 6 for the keyword, 1 for the line end.
    auto deferred = parse("1 0 obj << /Length 5 0 R >> stream\nabc\nendstream endobj");
    ASSERT_TRUE(deferred);
    const auto* ds = deferred->object.get_if<object::Stream>();
    ASSERT_TRUE(ds);
    EXPECT_TRUE(ds->content.empty());
    ASSERT_TRUE(ds->content_offset);
    EXPECT_EQ(*ds->content_offset, 35u);
    EXPECT_EQ(**ds->dictionary.get("Length"), Object(ObjectId{5, 0}));
    EXPECT_FALSE(parse("1 0 obj << /Length -1 >> stream\nabc\nendstream endobj"));
    // Without a line end after the keyword the value stays a plain dictionary.
    auto not_stream = parse("1 0 obj << /A 1 >> stream x");
    ASSERT_TRUE(not_stream);
    EXPECT_TRUE(not_stream->object.get_if<object::Dictionary>());
}

TEST(CarbelParser, XrefEntryLines) {
    // These lines are 19 bytes long, one short of the 20 that strict reading wants. Strict reading
    // still returns the subsection, but with no lines in it.
    const std::string lax = "xref\n0 2\n0000000000 65535 f\n0000000017 00000 n\n";
    auto t = xref(bytes(lax), false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first[0].lines.size(), 2u);
    auto s = xref(bytes(lax), true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first[0].lines.size(), 0u);
    auto sp = xref(bytes("xref\n0 2\n0000000000 65535 f \r\n0000000017 00000 n\r\n"), false);
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->first[0].lines.size(), 1u);
}

}  // namespace
}  // namespace carbel::parser
