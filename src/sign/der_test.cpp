/*
 * Runs the DER reader and writers on small hex inputs and compares sizes, values, output bytes and
 * exact error texts. In the tables a row holds the input and either the expected value or the
 * expected error, and a null or empty field selects the branch the loop takes. Inputs stay in
 * named buffers while elements read from them are in use, because a Tlv borrows its bytes. Two
 * builders make nested BER input at and beyond the depth limits.
 */
#include "sign/der.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/test_support.h"

namespace dovel_sign::der {
namespace {

using dovel_sign::testing::hex;

// Returns the bare text, without the "malformed data: " prefix that message() adds. EXPECT is used
// because a GoogleTest ASSERT returns from its function without a value and would not compile
// here.
std::string error_of(const SignError& e) {
    EXPECT_EQ(e.kind(), SignError::Kind::Malformed);
    return e.detail();
}

// `levels` indefinite-length SEQUENCEs, one inside another, around 05 00.
Bytes nested_indefinite(int levels) {
    Bytes out;
    // Each level costs four octets, two in front and two behind: two levels give 30 80 30 80 05 00
    // 00 00 00 00.
    for (int k = 0; k < levels; ++k) out.insert(out.end(), {0x30, 0x80});
    out.insert(out.end(), {0x05, 0x00});
    for (int k = 0; k < levels; ++k) out.insert(out.end(), {0x00, 0x00});
    return out;
}

// `levels` constructed OCTET STRINGs (indefinite), one inside another, around 04 01 AA.
Bytes nested_segments(int levels) {
    Bytes out;
    for (int k = 0; k < levels; ++k) out.insert(out.end(), {0x24, 0x80});
    // The only content octet, so every accepted number of levels must join to AA alone.
    out.insert(out.end(), {0x04, 0x01, 0xAA});
    for (int k = 0; k < levels; ++k) out.insert(out.end(), {0x00, 0x00});
    return out;
}

TEST(DerRead, ElementsAndTheirFailures) {
    // The sizes default to zero so that rows expecting an error can leave them out. For a row that
    // reads, raw plus rest is the whole input.
    struct Case {
        const char* bytes;
        bool ber;
        const char* error;  // nullptr: reads
        std::size_t contents = 0, raw = 0, rest = 0;
    };
    // A long-form length starts with 0x80 plus the count of its octets: 81 03 is a length of 3,
    // and raw is 1 + 2 + 3 = 6. Four length octets are the limit, so 85 fails although its value
    // is only 3. After 30 80 the end-of-contents pair counts in raw but not in contents: 2 + 3 + 2
    // = 7. In the row ending in one 00, that octet is taken as a tag whose length is missing,
    // hence the length error.
    const Case cases[] = {
        {"30 81 03 02 01 05", false, nullptr, 3, 6, 0},
        {"30 03 02 01 05 FF", false, nullptr, 3, 5, 1},
        {"30 82 00 03 02 01 05", false, nullptr, 3, 7, 0},
        {"30 84 00 00 00 01 05", false, nullptr, 1, 7, 0},
        {"30 85 00 00 00 00 03 02 01 05", false, "unsupported DER length"},
        {"30 82 01", false, "unsupported DER length"},
        {"30 FF", false, "unsupported DER length"},
        {"", false, "truncated DER"},
        {"1F", false, "multi-byte DER tags are not supported"},
        {"3F 00", false, "multi-byte DER tags are not supported"},
        {"30", false, "truncated DER length"},
        {"30 80 02 01 05 00 00", true, nullptr, 3, 7, 0},
        {"30 80 02 01 05 00 00 01", true, nullptr, 3, 7, 1},
        {"30 80 02 01 05 00 00", false, "indefinite lengths are not allowed in DER"},
        {"04 80 00 00", true, "an indefinite length needs a constructed element"},
        {"30 80 02 01 05", true, "an indefinite length with no end-of-contents"},
        {"30 80 02 01 05 00", true, "truncated DER length"},
        {"30 80 02 05 05 00 00", true, "DER element runs past the end"},
        {"30 05 02 01", false, "DER element runs past the end"},
        {"30 84 FF FF FF FF 00", false, "DER element runs past the end"},
        {"30 80 30 80 00 00 00 00", true, nullptr, 4, 8, 0},
    };
    for (const Case& c : cases) {
        const Bytes in = hex(c.bytes);
        auto t = Tlv::read(in, c.ber);
        SCOPED_TRACE(c.bytes);
        if (c.error) {
            ASSERT_FALSE(t);
            EXPECT_EQ(error_of(t.error()), c.error);
            continue;
        }
        ASSERT_TRUE(t) << t.error().message();
        // Error rows have left the loop body by now, so the empty input never reaches in[0].
        EXPECT_EQ(t->tag, in[0]);
        EXPECT_EQ(t->contents.size(), c.contents);
        EXPECT_EQ(t->raw.size(), c.raw);
        EXPECT_EQ(t->rest.size(), c.rest);
        EXPECT_EQ(t->ber, c.ber);
        // Views into the caller's buffer, never copies.
        EXPECT_EQ(t->raw.data(), in.data());
    }
}

TEST(DerRead, IndefiniteNestingStopsAtItsLimit) {
    // The outermost element counts as a level, so 48 is the last depth that reads.
    const Bytes ok = nested_indefinite(48);
    auto t = Tlv::read(ok, true);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->raw.size(), ok.size());
    const Bytes deep = nested_indefinite(49);
    auto f = Tlv::read(deep, true);
    ASSERT_FALSE(f);
    EXPECT_EQ(error_of(f.error()), "BER elements nested too deeply");
    // Definite lengths inside do not count.
    Bytes mixed = {0x30, 0x80};
    for (int k = 0; k < 100; ++k) mixed.insert(mixed.end(), {0x30, 0x00});
    mixed.insert(mixed.end(), {0x00, 0x00});
    EXPECT_TRUE(Tlv::read(mixed, true));
    // A hostile depth far beyond the limit fails the same way.
    EXPECT_EQ(error_of(Tlv::read(nested_indefinite(100000), true).error()),
              "BER elements nested too deeply");
}

TEST(DerRead, OnlyChildrenAndExpect) {
    const Bytes trailing = hex("05 00 00");
    EXPECT_EQ(error_of(Tlv::only(trailing, false).error()), "trailing bytes after DER element");
    const Bytes one = hex("05 00");
    EXPECT_TRUE(Tlv::only(one, false));

    // The nine content octets are 02 01 05, 04 00 and 30 80 00 00. The outer length is definite,
    // so the strict read below succeeds and the indefinite child fails only in children(), which
    // hands on the inherited BER flag.
    const Bytes seq2 = hex("30 09 02 01 05 04 00 30 80 00 00");
    auto t = Tlv::read(seq2, true);
    ASSERT_TRUE(t);
    auto kids = t->children();
    ASSERT_TRUE(kids) << kids.error().message();
    ASSERT_EQ(kids->size(), 3u);
    EXPECT_EQ((*kids)[0].tag, 0x02);
    EXPECT_EQ((*kids)[2].tag, 0x30);
    EXPECT_TRUE((*kids)[2].ber);
    auto strict = Tlv::read(seq2, false);
    ASSERT_TRUE(strict);
    EXPECT_EQ(error_of(strict->children().error()), "indefinite lengths are not allowed in DER");
    // A primitive element whose contents parse still yields children.
    const Bytes prim = hex("04 03 02 01 07");
    auto p = Tlv::read(prim, false);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->children());
    EXPECT_EQ(p->children()->size(), 1u);

    const Bytes set = hex("31 00");
    auto s = Tlv::read(set, false);
    EXPECT_EQ(error_of(s->expect(0x30, "Name").error()), "Name: expected tag 0x30, found 0x31");
    EXPECT_TRUE(s->expect(0x31, "Name"));
}

TEST(DerRead, JoinedOctetStrings) {
    // AA BB and CC lie apart in the input, so the joined result has to be an owned copy.
    const Bytes seg = hex("24 80 04 02 AA BB 04 01 CC 00 00");
    auto ber = Tlv::read(seg, true);
    ASSERT_TRUE(ber);
    auto joined = ber->join("eContent");
    ASSERT_TRUE(joined) << joined.error().message();
    EXPECT_EQ(joined->to_bytes(), hex("AA BB CC"));
    EXPECT_TRUE(joined->owned());
    // The same string in a definite-length form, read without BER.
    const Bytes definite = hex("24 07 04 02 AA BB 04 01 CC");
    auto strict = Tlv::read(definite, false);
    ASSERT_TRUE(strict);
    EXPECT_EQ(error_of(strict->join("eContent").error()),
              "eContent: expected an OCTET STRING, found tag 0x24");
    const Bytes prim = hex("04 02 01 02");
    auto p = Tlv::read(prim, false);
    // Depth 99 is far past the join limit, yet a primitive string has no segments to descend into
    // and is returned at once. Its view must point into the input, just after the tag and length
    // octets.
    auto pj = p->join("salt", 99);
    ASSERT_TRUE(pj);
    EXPECT_FALSE(pj->owned());
    EXPECT_EQ(pj->view().data(), prim.data() + 2);
    const Bytes other = hex("02 01 00");
    EXPECT_EQ(error_of(Tlv::read(other, true)->join("IV").error()),
              "IV: expected an OCTET STRING, found tag 0x02");

    // The read succeeds for all three, since its own limit of 48 is separate; join() alone refuses
    // the 17th level.
    for (int levels : {15, 16, 17}) {
        const Bytes in = nested_segments(levels);
        auto t = Tlv::read(in, true);
        ASSERT_TRUE(t);
        auto j = t->join("salt");
        if (levels <= 16) {
            ASSERT_TRUE(j) << levels;
            EXPECT_EQ(j->to_bytes(), hex("AA"));
        } else {
            ASSERT_FALSE(j);
            EXPECT_EQ(error_of(j.error()), "salt: OCTET STRING segments nested too deeply");
        }
    }
}

TEST(DerRead, ObjectIdentifiers) {
    struct Case {
        const char* bytes;
        const char* dotted;  // nullptr: fails with `error`
        const char* error = nullptr;
    };
    // The first number packs two arcs as 40 * first + second, with the first arc at most 2: 0x78
    // is 120, so 2 and 120 - 80 = 40. 88 37 is 8 * 128 + 55 = 1079, so 2.999. Arcs stop at 64
    // bits: 81 and nine further groups of seven set bits make exactly 2^64 - 1, while 83 adds a
    // 65th bit and fails.
    const Case cases[] = {
        {"06 00", ""},
        {"06 01 50", "2.0"},
        {"06 01 78", "2.40"},
        {"06 01 27", "0.39"},
        {"06 01 7F", "2.47"},
        {"06 02 88 37", "2.999"},
        {"06 06 2A 86 48 86 F7 0D", "1.2.840.113549"},
        {"06 03 2A 80 01", "1.2.1"},  // a redundant leading 0x80 adds nothing
        {"06 0B 2A 81 FF FF FF FF FF FF FF FF 7F", "1.2.18446744073709551615"},
        {"06 0B 2A 83 FF FF FF FF FF FF FF FF 7F", nullptr, "OID arc too large"},
        {"06 01 81", nullptr, "truncated OID"},
        {"06 02 2A 86", nullptr, "truncated OID"},
        {"02 01 00", nullptr, "expected an OID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = hex(c.bytes);
        auto t = Tlv::read(in, false);
        ASSERT_TRUE(t);
        auto o = t->oid();
        if (c.dotted) {
            ASSERT_TRUE(o) << o.error().message();
            EXPECT_EQ(*o, c.dotted);
        } else {
            ASSERT_FALSE(o);
            EXPECT_EQ(error_of(o.error()), c.error);
        }
    }
}

TEST(DerRead, NumbersBitsAndTexts) {
    struct Num {
        const char* bytes;
        std::optional<std::uint64_t> value;
        const char* error = "expected a small non-negative INTEGER";
    };
    // A sign octet 00 lets a full 64-bit value take nine octets. The ten-octet row holds the value
    // 1 and still fails, so the length is limited as well as the value. The padded form 00 05 is
    // accepted, 80 is negative in two's complement, and tag 0A is left to enumerated().
    const Num ints[] = {
        {"02 01 80", std::nullopt},
        {"02 09 00 FF FF FF FF FF FF FF FF", 18446744073709551615ull},
        {"02 09 01 00 00 00 00 00 00 00 00", std::nullopt},
        {"02 0A 00 00 00 00 00 00 00 00 00 01", std::nullopt},
        {"02 00", std::nullopt},
        {"02 02 00 05", 5},
        {"02 01 00", 0},
        {"0A 01 01", std::nullopt},
    };
    for (const Num& c : ints) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = hex(c.bytes);
        auto v = Tlv::read(in, false)->u64();
        if (c.value) {
            ASSERT_TRUE(v);
            EXPECT_EQ(*v, *c.value);
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(error_of(v.error()), c.error);
        }
    }
    const Bytes en = hex("0A 01 03"), notenum = hex("02 01 03"), negenum = hex("0A 01 FF");
    EXPECT_EQ(*Tlv::read(en, false)->enumerated(), 3u);
    EXPECT_EQ(error_of(Tlv::read(notenum, false)->enumerated().error()), "expected an ENUMERATED");
    EXPECT_EQ(error_of(Tlv::read(negenum, false)->enumerated().error()),
              "expected a small non-negative INTEGER");

    struct Bits {
        const char* bytes;
        const char* value;  // nullptr: fails
    };
    // The first content octet counts the unused bits at the end, so it must be present and zero:
    // 03 00 lacks it, and 07 80 has a single used bit.
    const Bits bits[] = {{"03 01 00", ""},
                         {"03 03 00 AB CD", "AB CD"},
                         {"03 00", nullptr},
                         {"03 02 07 80", nullptr},
                         {"04 01 00", nullptr}};
    for (const Bits& c : bits) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = hex(c.bytes);
        auto b = Tlv::read(in, false)->bits();
        if (c.value) {
            ASSERT_TRUE(b);
            EXPECT_EQ(Bytes(b->begin(), b->end()), hex(c.value));
        } else {
            ASSERT_FALSE(b);
            EXPECT_EQ(error_of(b.error()), "expected a whole-byte BIT STRING");
        }
    }

    struct Text {
        const char* bytes;
        std::optional<std::string> text;
    };
    // Invalid UTF-8 becomes U+FFFD (EF BF BD) instead of failing, one for a stray FF and one for
    // the whole cut-off sequence E2 82. Tag 14 is read as Latin-1. Tag 1E is big-endian UTF-16: a
    // leftover octet is dropped, D83D DE00 pairs up to U+1F600, and a lone surrogate becomes
    // U+FFFD. Literals are split before A and B because those letters would otherwise extend the
    // hex escape.
    const Text texts[] = {
        {"0C 05 41 6C 69 63 65", "Alice"},
        {"0C 02 C3 A9", "\xC3\xA9"},
        {"0C 03 41 FF 42",
         "A\xEF\xBF\xBD"
         "B"},
        {"0C 03 E2 82 41",
         "\xEF\xBF\xBD"
         "A"},
        {"13 02 44 45", "DE"},
        {"16 03 61 40 62", "a@b"},
        {"14 01 E9", "\xC3\xA9"},
        {"1E 04 00 41 00 42", "AB"},
        {"1E 03 00 41 00", "A"},
        {"1E 02 D8 00", "\xEF\xBF\xBD"},
        {"1E 04 D8 00 00 41",
         "\xEF\xBF\xBD"
         "A"},
        {"1E 04 D8 3D DE 00", "\xF0\x9F\x98\x80"},
        {"1E 02 DC 00", "\xEF\xBF\xBD"},
        {"1A 01 41", std::nullopt},
        {"1C 04 00 00 00 41", std::nullopt},
        {"02 01 00", std::nullopt},
    };
    for (const Text& c : texts) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = hex(c.bytes);
        EXPECT_EQ(Tlv::read(in, false)->text(), c.text);
    }
}

TEST(DerWrite, LengthsIntegersSetsAndAlgorithms) {
    // Leading zeros are stripped, then one 00 is put back when the first octet has its high bit
    // set, so that 80 stays non-negative. Zero still needs one content octet.
    EXPECT_EQ(uint({}), hex("02 01 00"));
    EXPECT_EQ(uint(hex("00 00")), hex("02 01 00"));
    EXPECT_EQ(uint(hex("80")), hex("02 02 00 80"));
    EXPECT_EQ(uint(hex("00 00 01")), hex("02 01 01"));
    EXPECT_EQ(uint(hex("7F FF")), hex("02 02 7F FF"));

    struct Len {
        std::size_t size;
        const char* header;
    };
    // The sizes sit where the header changes: 127 is the last short length, 128 needs one length
    // octet, 256 two and 65536 three.
    const Len lens[] = {{0, "04 00"},      {127, "04 7F"},       {128, "04 81 80"},
                        {255, "04 81 FF"}, {256, "04 82 01 00"}, {65536, "04 83 01 00 00"}};
    for (const Len& c : lens) {
        const Bytes content(c.size, 0x11);
        const Bytes out = tlv(0x04, content);
        const Bytes header = hex(c.header);
        ASSERT_EQ(out.size(), header.size() + c.size);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + header.size()), header) << c.size;
        // What is written reads back as the same element.
        auto back = Tlv::only(out, false);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->contents.size(), c.size);
    }

    const Bytes a = hex("31 00"), b = hex("30 00");
    // Parts are sorted by their encoded octets and duplicates are kept. When one part is a prefix
    // of another, as with p1 and p2 below, the shorter goes first.
    EXPECT_EQ(set_of({View(a), View(b), View(b)}), hex("31 06 30 00 30 00 31 00"));
    const Bytes p1 = hex("04 01 01"), p2 = hex("04 01 01 00");
    EXPECT_EQ(set_of({View(p2), View(p1)}), hex("31 07 04 01 01 04 01 01 00"));
    EXPECT_EQ(seq({View(a), View(b)}), hex("30 04 31 00 30 00"));
    EXPECT_EQ(seq(std::vector<Bytes>{}), hex("30 00"));
    EXPECT_EQ(null(), hex("05 00"));
    EXPECT_EQ(bit_string(hex("AB")), hex("03 02 00 AB"));
    // The parameters are a view of a temporary, which lives until the end of the full expression
    // and so outlasts the call. With nullopt nothing follows the OID, which is a different
    // encoding from a NULL.
    EXPECT_EQ(algorithm("1.2.840.113549.1.1.1", View(null())),
              hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"));
    EXPECT_EQ(algorithm("1.3.101.112", std::nullopt), hex("30 05 06 03 2B 65 70"));
}

TEST(DerWrite, ObjectIdentifiers) {
    EXPECT_EQ(oid("1.2.840.113549"), hex("06 06 2A 86 48 86 F7 0D"));
    EXPECT_EQ(oid("2.999.3"), hex("06 03 88 37 03"));
    EXPECT_EQ(oid("1.2.0"), hex("06 02 2A 00"));
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    };
    // The second arc must stay below 40 after 0 or 1, or the packed pair could not be split again.
    // After 2 only the 64-bit limit applies: 80 is added, so 2^64 - 1 - 80 = 18446744073709551535
    // is the largest that fits. Empty text is one empty arc and fails as such, before the number
    // of arcs matters.
    const Case cases[] = {
        {"3.1", "invalid OID prefix"},
        {"1.40", "invalid OID prefix"},
        {"1", "OID needs two arcs"},
        {"1..2", "invalid OID arc"},
        {"1.+2", "invalid OID arc"},
        {"1.2.", "invalid OID arc"},
        {"1.2. 3", "invalid OID arc"},
        {"", "invalid OID arc"},
        {"a.1", "invalid OID arc"},
        {"1.2.-3", "invalid OID arc"},
        {"1.2.18446744073709551616", "invalid OID arc"},
        {"2.18446744073709551615", "invalid OID prefix"},
        {"2.40", nullptr},
        {"0.39", nullptr},
        {"1.3.6.1.4.1.311", nullptr},
        {"2.18446744073709551535", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto o = try_oid(c.text);
        if (c.error) {
            ASSERT_FALSE(o);
            EXPECT_EQ(error_of(o.error()), c.error);
            continue;
        }
        ASSERT_TRUE(o) << o.error().message();
        // Every accepted text reads back as itself.
        auto back = Tlv::only(*o, false);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back->oid(), c.text);
        EXPECT_EQ(*o, oid(c.text));
    }
}

TEST(DerError, BadMakesAMalformedError) {
    const SignError e = bad("truncated DER");
    EXPECT_EQ(e.kind(), SignError::Kind::Malformed);
    EXPECT_EQ(e.message(), "malformed data: truncated DER");
}

}  // namespace
}  // namespace dovel_sign::der
