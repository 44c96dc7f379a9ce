#include "lurra/syntax/object.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lurra_syntax::object {
namespace {

// The text must outlive the reader: literals and named strings only.
Reader reader(std::string_view s) {
    return Reader(Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string text(Bytes b) { return std::string(b.begin(), b.end()); }

TEST(NumberRead, Grammar) {
    struct Case {
        std::string in;
        bool ok;
        bool integer;
        double value;
        std::size_t pos;
    } cases[] = {
        {"0", true, true, 0, 1},          {"-0.0", true, false, -0.0, 4},
        {"--5", true, true, -5, 3},       {"+-5", true, true, -5, 3},
        {"++5", true, true, 5, 3},        {"---5", true, true, 0, 2},
        {"-", true, true, 0, 1},          {".", true, true, 0, 1},
        {"+", false, true, 0, 0},         {"-x", true, true, 0, 1},
        {"1-2", true, true, 1, 3},        {"1.5.3", false, true, 0, 0},
        {"12a", false, true, 0, 0},       {"1e5", false, true, 0, 0},
        {"5.", true, false, 5, 2},        {".5", true, false, 0.5, 2},
        {"9223372036854775807", true, true, 9223372036854775807.0, 19},
        {"9223372036854775808", true, false, 9223372036854775808.0, 19},
        {"18446744073709551616", true, false, 1.8446744073709552e19, 20},
    };
    for (const auto& c : cases) {
        Reader r = reader(c.in);
        auto n = Number::read(r);
        ASSERT_EQ(n.has_value(), c.ok) << c.in;
        EXPECT_EQ(r.pos, c.pos) << c.in;
        if (!n) continue;
        EXPECT_EQ(n->is_integer, c.integer) << c.in;
        EXPECT_EQ(n->as_f64(), c.value) << c.in;
    }
    Reader min = reader("-9223372036854775808");
    EXPECT_EQ(Number::read(min)->integer, INT64_MIN);
}

TEST(StringRead, LiteralAndHex) {
    struct Case {
        std::string in;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"(abc)", true, "abc"},          {"(a(b)c)", true, "a(b)c"},
        {"(a\\)b)", true, "a)b"},        {"(a(b)", false, ""},
        {"(x\r\ny)", true, "x\ny"},      {"(x\n\ny)", true, "x\ny"},
        {"(a\\\r\nb)", true, "ab"},      {"(\\101\\60\\7)", true, std::string("A0\x07")},
        {"(\\0053)", true, "\x05" "3"},  {"(\\400)", true, ""},
        {"(\\q)", true, "q"},            {"<48 65 6C6C 6F>", true, "Hello"},
        {"<486>", true, "H`"},           {"<48X>", false, ""},
        {"<48", false, ""},
    };
    for (const auto& c : cases) {
        Reader r = reader(c.in);
        auto s = String::read(r);
        ASSERT_EQ(s.has_value(), c.ok) << c.in;
        if (s) {
            EXPECT_EQ(text(s->bytes()), c.bytes) << c.in;
        }
    }
}

TEST(NameRead, Escapes) {
    Reader r = reader("/A#20B");
    EXPECT_EQ(text(Name::read(r)->bytes()), "A B");
    // A "#" without two hex digits after it is read as its bytes, as the
    // file's object reader reads it (a resource named so is then found).
    for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"/A#2", "A#2"}, {"/A#zz", "A#zz"}, {"/#", "#"}, {"/F#1#41", "F#1A"}, {"/A##41", "A#A"}}) {
        Reader r2 = reader(in);
        auto n = Name::read(r2);
        ASSERT_TRUE(n) << in;
        EXPECT_EQ(text(n->bytes()), want) << in;
    }
    Reader two = reader("/a/b");
    EXPECT_EQ(text(Name::read(two)->bytes()), "a");
    EXPECT_EQ(two.pos, 2u);
}

TEST(DictRead, KeysValuesAndLimits) {
    Reader r = reader("<</A 1 /A 2 /T#79pe /X /R 1 0 R>>");
    auto d = Dict::read(r, {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get("A")->as<Number>()->integer, 2);
    EXPECT_TRUE(d->get("Type")->as<Name>()->is("X"));
    EXPECT_FALSE(d->get("R"));  // references lead nowhere without a document
    EXPECT_TRUE(d->contains_key("R"));
    Reader missing_value = reader("<</A>>");
    EXPECT_FALSE(Dict::read(missing_value, {}));
    Reader stray = reader("<< 1 /A 2 >>");
    EXPECT_EQ(Dict::read(stray, {})->get("A")->as<Number>()->integer, 2);
    Reader inline_stray = reader("1 /A 2 ID");
    EXPECT_FALSE(Dict::read_inner(inline_stray, ReaderContext::detached(true), false, "ID"));
}

TEST(ArraySkip, NestingLimit) {
    std::string ok(128, '['), too_deep(129, '[');
    ok += std::string(128, ']');
    too_deep += std::string(129, ']');
    Reader a = reader(ok), b = reader(too_deep);
    EXPECT_TRUE(Array::skip(a, false));
    EXPECT_FALSE(Array::skip(b, false));
}

// Stepping over a reference leaves the reader where the pair reading does:
// past the keyword, or, on a refusal, at the token it refused (the first
// integer's start, or the second's after the white space), with the end
// marked where the white space or the keyword ran out.
TEST(RefSkip, PositionAndEndMark) {
    struct Case {
        std::string_view in;
        bool ok;
        std::size_t pos;
        bool end;
    } cases[] = {
        {"12 0 R", true, 6, false},     {"12 0 R]", true, 6, false},   {"12 0 Rx", true, 6, false},
        {"+1 -0 R", true, 7, false},    {"12%c\n 0 R", true, 9, false}, {"12\r\n0\tR", true, 7, false},
        {"12 0", false, 4, true},       {"12", false, 2, true},         {"12 0 ", false, 5, true},
        {"1.5 0 R", false, 0, false},   {"12a 0 R", false, 0, false},  {"12 0.5 R", false, 3, false},
        {"12 0 /R", false, 5, false},   {"12 R", false, 3, false},     {"", false, 0, false},
        {"-", false, 0, false},         {"+ 1 0 R", false, 0, false},  {"12 -", false, 3, false},
    };
    for (const auto& c : cases) {
        Reader r = reader(c.in);
        EXPECT_EQ(ObjRef::skip(r), c.ok) << c.in;
        EXPECT_EQ(r.pos, c.pos) << c.in;
        EXPECT_EQ(r.end_reached, c.end) << c.in;
    }
}

// A dictionary followed by "stream" is read once: dictionaries standing in
// the key places of the next one out, each a stream's, read again on the way
// to their bodies doubled the work at every level (a hundred levels never
// ended).
TEST(ObjectRead, AStreamsDictionaryIsReadOnce) {
    std::string nested = "<< /Length 1 >>stream\nx\nendstream";
    for (int level = 1; level < 100; ++level) nested = "<< " + nested + " /Length 1 >>stream\ny\nendstream";
    Reader r = reader(nested);
    auto object = Object::read(r, {});
    ASSERT_TRUE(object);
    const auto* stream = object->as<Stream>();
    ASSERT_TRUE(stream);
    EXPECT_EQ(text(stream->data), "y");
    EXPECT_EQ(r.pos, nested.size());
    EXPECT_EQ(stream->dict.get("Length")->as<Number>()->integer, 1);
}

TEST(ObjectEquality, ByKindAndBytes) {
    Reader a = reader("1"), b = reader("1.0"), c = reader("[1  2]"), d = reader("[1 2]");
    EXPECT_NE(*Object::read(a, {}), *Object::read(b, {}));
    EXPECT_NE(*Object::read(c, {}), *Object::read(d, {}));
    Reader n1 = reader("/A#42"), n2 = reader("/AB");
    EXPECT_EQ(*Object::read(n1, {}), *Object::read(n2, {}));
}

}  // namespace
}  // namespace lurra_syntax::object
