// Numbers, keywords, references, nesting, names, strings, dates and
// indirect object bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::object {
namespace syntax_test {
namespace {

using testing::bytes_of;
using testing::text_of;

// Literals or strings that outlive the reader.
Reader reader(std::string_view s) { return Reader(bytes_of(s)); }

// Returns the value by copy and drops the reader, so it suits types such as numbers and bool that
// keep no view of the input. A temporary string passed as `s` lives until the end of the calling
// expression, long enough for the read.
template <class T>
std::optional<T> read_as(const std::string& s, std::size_t* pos = nullptr) {
    Reader r = reader(s);
    auto v = reader::read<T>(r, ReaderContext());
    // Written on failure too, so a caller can also check where a failed read left the reader.
    if (pos) *pos = r.pos;
    return v;
}

TEST(Numbers, SignsZerosAndFractions) {
    // `Number::read` advances the reader it is given, so it gets an lvalue here: the dereferenced
    // pointer names a temporary that lives to the end of the statement.
    EXPECT_EQ(*Number::read(*std::make_unique<Reader>(reader("+0"))), Number::of_integer(0));
    std::string s = "-0";
    Reader r = reader(s);
    EXPECT_EQ(*Number::read(r), Number::of_integer(0));
    std::string point1 = "0.1";
    Reader p = reader(point1);
    EXPECT_EQ(Number::read(p)->real, 1.0 / 10.0);
    // 24 zeros and a 1 make 25 fraction digits, so the value is 1 / 10^25. The comparison is
    // exact: a result one rounding step away fails.
    std::string long_fraction = "0." + std::string(24, '0') + "1";
    Reader f = reader(long_fraction);
    EXPECT_EQ(Number::read(f)->real, 1.0 / std::pow(10.0, 25));
    // With a fraction the sign of zero survives, while "-0" above equals integer 0. The sign bit
    // is tested because -0.0 == 0.0 would hold for either sign.
    std::string neg_zero = "-0.0";
    Reader z = reader(neg_zero);
    EXPECT_TRUE(std::signbit(Number::read(z)->real));
}

// A fraction is cut toward zero before the range is checked: 255.9 becomes 255 and fits in eight
// bits, and -2.9 becomes -2, not -3. Values outside the type give an empty result instead of
// wrapping; 2147483648 is one past the largest int32.
TEST(Numbers, FixedWidthReaders) {
    EXPECT_FALSE(read_as<std::uint8_t>("256"));
    EXPECT_FALSE(read_as<std::uint8_t>("-1"));
    EXPECT_EQ(read_as<std::uint8_t>("255.9"), 255);
    EXPECT_EQ(read_as<std::int32_t>("3.7"), 3);
    EXPECT_EQ(read_as<std::int32_t>("-2.9"), -2);
    EXPECT_FALSE(read_as<std::uint8_t>("300"));
    EXPECT_EQ(read_as<std::uint64_t>("0"), 0u);
    EXPECT_FALSE(read_as<std::uint64_t>("-1"));
    EXPECT_FALSE(read_as<std::int32_t>("2147483648"));
    EXPECT_EQ(read_as<float>("0.5"), 0.5f);
    EXPECT_EQ(read_as<double>("7"), 7.0);
}

// Skipping accepts loose forms: a doubled sign, a sign after digits, a trailing point, even a sign
// with no digits if a space or delimiter follows. A second point, or a letter directly after a
// sign or digit, fails.
TEST(Numbers, SkipGrammar) {
    struct Case {
        std::string in;
        bool ok;
    } cases[] = {{"--5", true}, {"1-2", true}, {"5.", true},   {"+ ", true},
                 {"1.2.3", false}, {"1e5", false}, {"+x", false}, {"-(", true}};
    for (const auto& c : cases) {
        Reader r = reader(c.in);
        EXPECT_EQ(Number::skip(r), c.ok) << c.in;
    }
}

TEST(Keywords, BooleansNullAndBareWords) {
    std::size_t pos = 0;
    // The keyword matches as a prefix: four bytes are taken and the "x" stays for the next read.
    EXPECT_EQ(read_as<bool>("truex", &pos), true);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(read_as<bool>("false"), false);
    // The input stops inside a keyword, so the read fails with `end_reached` set. That flag lets a
    // caller tell a token cut short from one that is wrong.
    Reader tru = reader("tru");
    EXPECT_FALSE(reader::read<bool>(tru, {}));
    EXPECT_TRUE(tru.end_reached);
    // A word starting like "null" but spelled differently fails, whereas other bare words such as
    // "xyz" are consumed whole and give Null.
    Reader nothing = reader("nothing");
    EXPECT_FALSE(Object::read(nothing, {}));
    Reader xyz = reader("xyz ");
    EXPECT_TRUE(Object::read(xyz, {})->is<Null>());
    EXPECT_EQ(xyz.pos, 3u);
    Reader endobj = reader("endobj");
    EXPECT_TRUE(Object::read(endobj, {})->is<Null>());
    Reader open = reader("<<");
    EXPECT_FALSE(Object::read(open, {}));
    // A single "<" could still begin a dictionary or a hex string, so running out here counts as
    // reaching the end.
    Reader lone = reader("<");
    EXPECT_FALSE(Object::read(lone, {}));
    EXPECT_TRUE(lone.end_reached);
}

// After ">>" the reader looks past white space and comments for the stream keyword. Without it the
// result stays a dictionary and the reader is left at the next token, not directly after ">>".
TEST(Objects, DictionaryOrStreamAfterAComment) {
    std::string with_stream = "<</Length 3>>  % note\nstream\nabc\nendstream";
    Reader r = reader(with_stream);
    auto s = Object::read(r, {});
    ASSERT_TRUE(s && s->is<Stream>());
    EXPECT_EQ(text_of(s->as<Stream>()->data), "abc");
    std::string plain = "<</A 1>>  % note\nnext";
    Reader d = reader(plain);
    ASSERT_TRUE(Object::read(d, {})->is<Dict>());
    EXPECT_EQ(plain.substr(d.pos), "next");
}

TEST(References, ReadVersusSkip) {
    struct Case {
        std::string in;
        bool read;
        bool skip;
        std::int32_t num;
    } cases[] = {{"12 0 R", true, true, 12},
                 {"1.5 0 R", true, false, 1},
                 {"99999999999 0 R", false, true, 0},
                 {"12 0 Rx", true, true, 12},
                 {"-3 0 R", true, true, -3},
                 {"12 0", false, false, 0}};
    for (const auto& c : cases) {
        Reader a = reader(c.in), b = reader(c.in);
        auto ref = ObjRef::read(a);
        EXPECT_EQ(ref.has_value(), c.read) << c.in;
        if (ref) { EXPECT_EQ(ref->num, c.num) << c.in; }
        EXPECT_EQ(ObjRef::skip(b), c.skip) << c.in;
    }
    Reader x = reader("12 0 Rx");
    ObjRef::read(x);
    // Six bytes are "12 0 R"; the reference ends at the R and the "x" is left unread.
    EXPECT_EQ(x.pos, 6u);
}

TEST(Nesting, TheHundredAndTwentyNinthContainerFails) {
    std::string ok(128, '['), too_deep(129, '[');
    ok += std::string(128, ']');
    too_deep += std::string(129, ']');
    Reader a = reader(ok), b = reader(too_deep);
    EXPECT_TRUE(Object::read(a, {}));
    EXPECT_FALSE(Object::read(b, {}));
    // Dictionaries count toward the same limit as arrays: 127 arrays plus one dictionary make 128
    // levels and pass, while 128 plus one below make 129 and fail.
    std::string dict_inside = std::string(127, '[') + "<</A 1>>" + std::string(127, ']');
    Reader c = reader(dict_inside);
    EXPECT_TRUE(Object::read(c, {}));
    std::string dict_too_deep = std::string(128, '[') + "<</A 1>>" + std::string(128, ']');
    Reader d = reader(dict_too_deep);
    EXPECT_FALSE(Object::read(d, {}));
}

TEST(WhiteSpace, LineEndsAndComments) {
    // CR LF is taken as a pair by one call, a lone CR as one byte. A comment is not white space to
    // this method.
    Reader crlf = reader("\r\nx");
    EXPECT_TRUE(crlf.read_white_space());
    EXPECT_EQ(crlf.pos, 2u);
    Reader cr = reader("\rx");
    EXPECT_TRUE(cr.read_white_space());
    EXPECT_EQ(cr.pos, 1u);
    Reader pct = reader("%x");
    EXPECT_FALSE(pct.read_white_space());
}

// Runs of one white-space byte are passed eight bytes at a time, and where
// padding may stand whole: the reader ends on the first other byte whatever
// the run's length (short ones and ones longer than a compared chunk), a
// comment or a different white-space byte within the run included.
TEST(WhiteSpace, RunsOfEveryLength) {
    std::vector<std::size_t> lengths;
    // Every short length is covered, zero included, then lengths on both sides of 64 and some far
    // longer, so that a run ends at varied places within an eight-byte step or a larger chunk.
    for (std::size_t len = 0; len <= 40; ++len) lengths.push_back(len);
    for (const std::size_t len : {63, 64, 65, 66, 72, 73, 129, 4097, 70001}) lengths.push_back(len);
    using Skip = void (Reader::*)();
    struct Way {
        const char* name;
        Skip spaces;
        Skip spaces_and_comments;
    };
    const Way ways[] = {
        {"plain", &Reader::skip_white_spaces, &Reader::skip_white_spaces_and_comments},
        {"padding", &Reader::skip_padding, &Reader::skip_padding_and_comments},
    };
    for (const Way& way : ways) {
        for (const char pad : {'\0', ' ', '\n', '\r', '\t', '\f'}) {
            for (const std::size_t len : lengths) {
                SCOPED_TRACE(::testing::Message() << way.name << " " << int(pad) << " " << len);
                // The length is given explicitly, so a pad of NUL bytes is kept rather than ending
                // the string.
                const std::string plain = std::string(len, pad) + "x";
                Reader a = reader(plain);
                (a.*way.spaces_and_comments)();
                EXPECT_EQ(a.pos, len);
                Reader b = reader(plain);
                (b.*way.spaces)();
                EXPECT_EQ(b.pos, len);
                // For a length of 2 this is 2 + 4 + 2 + 1 + 2 + 1 = 12 bytes, and the reader must
                // stop at index 11, on the slash.
                const std::string mixed = std::string(len, pad) + "% c\n" + std::string(len, pad) + " " +
                                          std::string(len, pad) + "/";
                Reader c = reader(mixed);
                (c.*way.spaces_and_comments)();
                EXPECT_EQ(c.pos, mixed.size() - 1);
                // With nothing after the run the end must be reported, also for length 0, where
                // the input is empty.
                const std::string only(len, pad);
                Reader d = reader(only);
                (d.*way.spaces)();
                EXPECT_TRUE(d.at_end());
                EXPECT_TRUE(d.end_reached);
                Reader e = reader(only);
                (e.*way.spaces_and_comments)();
                EXPECT_TRUE(e.at_end());
                EXPECT_TRUE(e.end_reached);
            }
        }
    }
}

TEST(Names, AsStrAndEmpty) {
    std::string e = "\xC3\xA9";
    Name utf8{ByteText::borrowed(bytes_of(e))};
    EXPECT_EQ(utf8.as_str(), "\xC3\xA9");
    // A lone E9 byte is not valid UTF-8, so `as_str` gives a fixed placeholder; different
    // undecodable names therefore look alike through it.
    std::string latin = "\xE9";
    Name bad{ByteText::borrowed(bytes_of(latin))};
    EXPECT_EQ(bad.as_str(), "{non-ascii key}");
    Reader empty = reader("/ x");
    auto n = Name::read(empty);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->bytes().empty());
    // The escape #23 decodes to the byte 0x23, which is "#" itself, and the decoded result is not
    // scanned again.
    Reader hash = reader("/A#23");
    EXPECT_EQ(text_of(Name::read(hash)->bytes()), "A#");
    Reader type = reader("/Type");
    EXPECT_TRUE(Name::read(type)->is_borrowed());
}

TEST(Strings, BorrowedPlainOwnedEscaped) {
    Reader plain = reader("(abc)");
    EXPECT_TRUE(String::read(plain)->is_borrowed());
    Reader empty = reader("()");
    EXPECT_TRUE(String::read(empty)->bytes().empty());
    // White space between hex digits is ignored, so "4 8" still pairs up as 48, the letter H.
    Reader hello = reader("<4 8656C6C6F>");
    EXPECT_EQ(text_of(String::read(hello)->bytes()), "Hello");
    // Parentheses nest: the one ")" closes the inner "(", leaving the outer string open at the end
    // of the data.
    Reader unterminated = reader("(a(b)");
    EXPECT_FALSE(String::read(unterminated));
    EXPECT_TRUE(unterminated.end_reached);
    Reader runs = reader("(x\r\n\r\n\ny)");
    EXPECT_EQ(text_of(String::read(runs)->bytes()), "x\ny");
}

// Missing fields take defaults, 1 for month and day and 0 for the rest, and out-of-range ones do
// too: month 13 and day 99 both become 1. An offset may follow any field shown, even the year. A
// missing "D:" or a bad digit in the year rejects the whole date.
TEST(Dates, FieldsDefaultsAndOffsets) {
    using date::DateTime;
    auto d = [](const std::string& s) { return DateTime::from_bytes(bytes_of(s)); };
    EXPECT_EQ(d("D:2024"), (DateTime{2024, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d("D:20240131235959"), (DateTime{2024, 1, 31, 23, 59, 59, 0, 0}));
    EXPECT_EQ(d("D:19981223195200-08'00'"), (DateTime{1998, 12, 23, 19, 52, 0, -8, 0}));
    EXPECT_EQ(d("D:199812231952-08'00"), (DateTime{1998, 12, 23, 19, 52, 0, -8, 0}));
    EXPECT_EQ(d("D:20241399"), (DateTime{2024, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d("D:2024+05"), (DateTime{2024, 1, 1, 0, 0, 0, 5, 0}));
    EXPECT_EQ(d("D:20240101120000Z"), (DateTime{2024, 1, 1, 12, 0, 0, 0, 0}));
    EXPECT_FALSE(d("20240101"));
    EXPECT_FALSE(d("D:20X4"));
}

TEST(IndirectObjects, BodiesAndEndobj) {
    using indirect::read_indirect;
    using indirect::skip_indirect;
    struct Case {
        std::string in;
        bool ok;
        // What must remain unread. A missing "endobj" is tolerated, the keyword matches as a
        // prefix (leaving "ects"), and a failed header puts the reader back at the start.
        std::string rest;
    } cases[] = {{"12 0 obj 42 endobj", true, ""},
                 {"12 0 obj 42", true, ""},
                 {"12 0 obj 42 endobjects", true, "ects"},
                 {"12 0 ob 42 endobj", false, "12 0 ob 42 endobj"}};
    for (const auto& c : cases) {
        Reader r = reader(c.in);
        auto o = read_indirect<std::int32_t>(r, {});
        ASSERT_EQ(o.has_value(), c.ok) << c.in;
        if (o) {
            EXPECT_EQ(o->id, (ObjectIdentifier{12, 0}));
            EXPECT_EQ(o->body, 42);
        }
        EXPECT_EQ(c.in.substr(r.pos), c.rest) << c.in;
    }
    std::string dict = "12 0 obj %note\n<< >>\nendobj";
    Reader d = reader(dict);
    EXPECT_TRUE(read_indirect<Dict>(d, {}));
    // The incomplete keyword is not consumed: the body is accepted and the reader stops in front
    // of "endob".
    std::string cut = "12 0 obj << /A 1 >> endob";
    Reader e = reader(cut);
    EXPECT_TRUE(read_indirect<Dict>(e, {}));
    EXPECT_EQ(cut.substr(e.pos), "endob");
    std::string integer = "12 0 obj 42 endobj";
    Reader as_dict = reader(integer);
    EXPECT_FALSE(read_indirect<Dict>(as_dict, {}));
    // A body of the wrong type rewinds to the object number, which is why the same reader can then
    // skip all 18 bytes.
    EXPECT_EQ(as_dict.pos, 0u);
    EXPECT_TRUE(skip_indirect(as_dict));
    EXPECT_EQ(as_dict.pos, 18u);
    std::string at_end = "5 0 obj [1 2 3]";
    Reader s = reader(at_end);
    EXPECT_TRUE(skip_indirect(s));
    EXPECT_TRUE(s.end_reached);
}

TEST(IndirectObjects, CycleGuardAndCurrentObject) {
    testing::TestDoc doc;
    auto store = doc.store();
    ReaderContext shared = testing::context_of(store);
    // Marks 12 0 as already being read, as in a reference loop, so reading it again under this
    // context must fail. The default context further down carries no such list and reads the same
    // text.
    shared.make_mut().reading.push_back({12, 0});
    std::string text = "12 0 obj << >> endobj";
    Reader r = reader(text);
    EXPECT_FALSE(indirect::read_indirect<Dict>(r, shared));
    Reader detached = reader(text);
    EXPECT_TRUE(indirect::read_indirect<Dict>(detached, {}));

    ReaderContext outer = testing::context_of(store);
    std::string seven = "7 1 obj << /T (x) >> endobj";
    Reader s = reader(seven);
    auto o = indirect::read_indirect<Dict>(s, outer);
    ASSERT_TRUE(o);
    // The body's context carries its own object's identifier, while the caller's stays unchanged:
    // no current object and nothing left on the `reading` list.
    const auto* data = o->body.context().data();
    ASSERT_TRUE(data && data->object_id);
    EXPECT_EQ(*data->object_id, (ObjectIdentifier{7, 1}));
    EXPECT_FALSE(outer.data()->object_id);
    EXPECT_TRUE(outer.data()->reading.empty());
}

}  // namespace
}  // namespace syntax_test
}  // namespace lurra_syntax::object
