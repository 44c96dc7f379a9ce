/*
 * Checks the digest taken over a list of content operators and the number text that goes into it.
 * Two spellings of the same operators must give the same digest, while a changed operand, operator
 * or count must change it, apart from the limits on decimals and nesting tested here. Most cases
 * parse text with ops_of and hash it; the expected bytes are spelled out and hashed separately by
 * sha, so the format itself is pinned.
 */
#include "edit/backdrop.h"

#include <gtest/gtest.h>

#include <string>

#include "content/ops.h"
#include "crypt/digest.h"

namespace dovel_edit::backdrop {
namespace {

using dovel_content::Op;
using dovel_cos::object::Object;

std::vector<Op> ops_of(std::string_view text) {
    return dovel_content::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).ops;
}

std::array<std::uint8_t, 32> digest(std::string_view text) { return ops_hash(ops_of(text)); }

std::array<std::uint8_t, 32> sha(const std::string& bytes) {
    auto d = dovel_crypt::digest::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return d.bytes;
}

TEST(OpsHash, CanonicalBytes) {
    EXPECT_EQ(digest("f"), sha(std::string("k\x01\0\0\0\0\0\0\0f", 10)));
    // Each item is a tag byte, an eight-byte length with the low byte first, then the text: 1 + 8
    // + 3 bytes for the number and 1 + 8 + 1 for the operator make 22. The literal is split before
    // 0.5 because \0 followed by a digit 0 would be read as one octal escape.
    EXPECT_EQ(digest("0.5 g"), sha(std::string("#\x03\0\0\0\0\0\0\0" "0.5k\x01\0\0\0\0\0\0\0g", 22)));
    EXPECT_EQ(ops_hash({}), sha(""));
}

TEST(OpsHash, SameAndDifferent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Numbers compare after rounding to five decimals: 0.500004 becomes 0.5, 0.500006 becomes
    // 0.50001. The last row differs because a tiny negative rounds to "-0", while an exact zero is
    // written "0".
    const Case cases[] = {
        {"0.5 g", "0.50 g", true},
        {"0.5 g", ".5 g", true},
        {"0.5 g", "0.500000 g", true},
        {"0.5 g", "0.500004 g", true},
        {"0.5 g", "0.500006 g", false},
        {"1 g", "1.0 g", true},
        {"0 g", "-0.0 g", true},
        {"(AB) Tj", "<4142> Tj", true},
        {"0 0  10\n10 re f", "0 0 10 10\tre\r\nf", true},
        {"0 0 10 10 re f", "0 0 10 10 re F", false},
        {"0 0 10 10 re f", "0 0 10 10 re f n", false},
        {"[1 2] 0 d", "[1 2.0] 0 d", true},
        {"/P <</MCID 1>> BDC", "/P <</MCID 2>> BDC", false},
        {"/A g", "(A) g", false},
        {"true g", "false g", false},
        {"null g", "0 g", false},
        {"BI /W 1 /H 1 ID \x01 EI", "BI /W 1 /H 1 ID \x02 EI", false},
        {"-0.000001 g", "-0 g", false},
    };
    for (const Case& c : cases) EXPECT_EQ(digest(c.a) == digest(c.b), c.same) << c.a << " | " << c.b;
}

TEST(OpsHash, RealsAtFiveDecimals) {
    EXPECT_EQ(real_text(0.0), "0");
    EXPECT_EQ(real_text(-0.0), "0");
    EXPECT_EQ(real_text(1.5), "1.5");
    EXPECT_EQ(real_text(100.0), "100");
    EXPECT_EQ(real_text(0.015625), "0.01562");  // an exact tie goes to the even digit
    EXPECT_EQ(real_text(-0.000001), "-0");
    EXPECT_EQ(real_text(1e20), "100000000000000000000");
    EXPECT_EQ(real_text(std::nan("")), "NaN");
}

TEST(OpsHash, ReferencesStreamsAndDepth) {
    Op a("Do", {Object::reference(5, 0)});
    // A reference and a direct stream as operand give the same digest, so what either leads to has
    // no part in it.
    Op b("Do", {Object(dovel_cos::object::Stream::from_raw({}, {}))});
    EXPECT_EQ(ops_hash(std::span(&a, 1)), ops_hash(std::span(&b, 1)));
    auto nest = [](int levels, Object inner) {
        for (int i = 0; i < levels; ++i) inner = Object(dovel_cos::object::Array{std::move(inner)});
        return inner;
    };
    // Beyond 32 levels everything reads "~": two arrays that differ only
    // below it give the same digest, one that differs above it does not.
    Op deep1("x", {nest(34, Object::integer(1))});
    Op deep2("x", {nest(34, Object::integer(2))});
    Op shallow1("x", {nest(30, Object::integer(1))});
    Op shallow2("x", {nest(30, Object::integer(2))});
    EXPECT_EQ(ops_hash(std::span(&deep1, 1)), ops_hash(std::span(&deep2, 1)));
    EXPECT_NE(ops_hash(std::span(&shallow1, 1)), ops_hash(std::span(&shallow2, 1)));
    // The second argument limits the hash to that many leading operators.
    const auto two = ops_of("1 g 2 g");
    EXPECT_EQ(ops_hash(two, 1), digest("1 g"));
}

}  // namespace
}  // namespace dovel_edit::backdrop
