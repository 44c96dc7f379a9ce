// Password preparation and the key functions of every revision, against
// values of files written by an independent PDF tool.
#include <gtest/gtest.h>

#include "crypt/digest.h"
#include "crypt/keys_r4.h"
#include "crypt/keys_r6.h"
#include "crypt/password.h"
#include "crypt/test_support.h"

namespace dovel_crypt {
namespace keys_test {
namespace {

using test::bytes_of;
using test::hex;
using test::to_hex;

// The file identifier handed to the key functions of the older revisions. The revision 6 tests do
// without it, since key_r6 takes none.
const auto kId = hex("2dcd90ec6c4c4f4adad53bf450e484d9");

// Builds a dictionary for the RC4-era revisions. The strings are hex and are decoded here; fields
// not named, such as encrypt_metadata, keep the defaults of EncryptDict unless the caller changes
// them.
EncryptDict legacy_dict(int v, int r, int length, const char* o, const char* u, int p = -4) {
    EncryptDict d;
    d.filter = "Standard";
    d.v = v, d.r = r, d.length = length, d.p = p;
    d.o = hex(o), d.u = hex(u);
    return d;
}

EncryptDict r2() {
    return legacy_dict(1, 2, 40, "94e8094419662a774442fb072e3d9f19e9d130ec09a4d0061e78fe920f7ab62f",
                       "d651191edaeac1e8651fdba77f4f568c9cb728356156d48ad6d8cee5e2eae640");
}
EncryptDict r3() {
    return legacy_dict(2, 3, 128,
                       "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
                       "ca2fb89f014590f13805dd7e01302c9f0122456a91bae5134273a6db134c87c4");
}
// Has the same /O as r3(), but a /U whose first 16 bytes differ. The last 16 bytes of /U are equal
// in both, as they are filler and do not depend on the key.
EncryptDict r4_cleartext_metadata() {
    EncryptDict d =
        legacy_dict(4, 4, 128, "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
                    "ec3a896bac0ba1497533cb39410aba7e0122456a91bae5134273a6db134c87c4");
    d.encrypt_metadata = false;
    d.crypt_filters = {{"StdCF", Method::AesV2}};
    d.stmf = d.strf = "StdCF";
    return d;
}
// /O and /U are 48 bytes each: hash, validation salt and key salt. key_r6 reads only the revision,
// /O, /U, /OE and /UE, so the other fields just complete the dictionary.
EncryptDict r6() {
    EncryptDict d;
    d.filter = "Standard";
    d.v = 5, d.r = 6, d.length = 256, d.p = -4;
    d.o =
        hex("7cc1bc9cf1212f1fc65a3ba784d6dbfc99f92bb26d3ca2f09d0eb5942eae773200b97de63cc851f9aa40e5"
            "901393e66d");
    d.u =
        hex("5f966752431dabec4c2a8bedffe387f658eb808c9c39f5f743d533a5397a0b6ef6ab62930fa0bd2f3b876c"
            "2580a5d833");
    d.oe = hex("559fe9bc5196ff2b1f1d26f6c4cfc4833d00afae661fd05c6f509e237083aac1");
    d.ue = hex("7085107a506c9f861c41512469119ed74946ffdac75632871d1ba807ad0f609a");
    d.perms = hex("5796aa34cd1c86bfa550577ee45e29c1");
    d.crypt_filters = {{"StdCF", Method::AesV3}};
    d.stmf = d.strf = "StdCF";
    return d;
}
// One key for both passwords: /OE and /UE hold the same file key, encrypted under different
// intermediate keys.
const char* kR6Key = "171c61834e6710bb9510dba399aacaa6af4be597ca0d9c42042cd1eb3534a048";

TEST(Password, PdfDocBytes) {
    EXPECT_EQ(pdfdoc_byte(U'A'), 'A');
    EXPECT_EQ(pdfdoc_byte(U'\u20AC'), 0xA0);  // euro sign
    EXPECT_EQ(pdfdoc_byte(U'\u2022'), 0x80);  // bullet
    EXPECT_EQ(pdfdoc_byte(U'\u017E'), 0x9E);  // z caron
    EXPECT_EQ(pdfdoc_byte(U'\u02D8'), 0x18);  // breve
    EXPECT_EQ(pdfdoc_byte(U'\u007F'), 0x7F);
    EXPECT_EQ(pdfdoc_byte(U'\u00AD'), 0xAD);
    EXPECT_EQ(pdfdoc_byte(U'\u00E9'), 0xE9);
    // Characters with no byte of their own. U+00A0, U+0080 and U+0018 show that a code is not
    // simply passed through: bytes 0xA0, 0x80 and 0x18 already stand for the euro sign, the bullet
    // and the breve.
    for (char32_t none : {U'\u00A0', U'\u0080', U'\u0018', U'\u001F', U'\u4E2D', U'\U0001F600'})
        EXPECT_FALSE(pdfdoc_byte(none)) << static_cast<unsigned>(none);
}

TEST(Password, LegacyBytes) {
    EXPECT_TRUE(legacy_password("").empty());
    const std::string forty(40, 'x');
    EXPECT_EQ(legacy_password(forty).size(), 32u);
    EXPECT_EQ(test::to_hex(legacy_password("a\u4E2Db")), "6162");  // CJK dropped
    // The euro sign becomes A0, the no-break space is dropped although its code is also A0, and
    // the e acute stays E9.
    EXPECT_EQ(test::to_hex(legacy_password("\u20AC\u00A0\u00E9")), "a0e9");
    // The literal is split because a hex escape takes as many hex digits as follow, and the letter
    // b would be read as part of it.
    EXPECT_EQ(test::to_hex(legacy_password("a\xFF"
                                           "b")),
              "6162");  // invalid UTF-8 dropped
    EXPECT_TRUE(has_unmapped_character("a\u4E2D"));
    EXPECT_FALSE(has_unmapped_character("caf\u00E9\u20AC"));
}

// Turns text into the type sasl_password returns, byte for byte, so that the two can be compared
// directly.
SecureBytes sec(std::string_view s) {
    return SecureBytes(s.begin(), s.end());
}

TEST(Password, Saslprep) {
    // Soft hyphen is mapped to nothing, the feminine ordinal to "a" (NFKC).
    EXPECT_EQ(sasl_password("S\u00AASL\u00ADprep"), sec("SaSLprep"));
    EXPECT_EQ(sasl_password("p\u00E4ssw\u00F6rt"), sec("p\u00E4ssw\u00F6rt"));
    // A password that is prepared to nothing gives an empty result; it is not treated as refused
    // and used unchanged.
    EXPECT_TRUE(sasl_password("\u00AD").empty());
    // Refused by SASLprep (a control character): used unchanged.
    EXPECT_EQ(sasl_password("a\x07"
                            "b"),
              sec("a\x07"
                  "b"));
    // Invalid UTF-8 cannot be prepared either, so the byte is kept, whereas legacy_password drops
    // it.
    EXPECT_EQ(sasl_password("a\xFF"), sec("a\xFF"));
    EXPECT_EQ(sasl_password(std::string(200, 'x')).size(), 127u);
    // The cut may fall inside a character.
    std::string long_text(126, 'x');
    // The e acute takes two bytes in UTF-8, making 128 in all; the cut to 127 keeps only the first
    // of them.
    long_text += "\u00E9";
    EXPECT_EQ(sasl_password(long_text).size(), 127u);
}

// ASCII text is answered without ICU: every ASCII character alone and
// within other text is refused exactly where ICU's profile refuses it, and
// is otherwise its own result, as the profile gives; the password made from
// it is the same either way.
TEST(Password, AsciiSaslprepAgreesWithTheProfile) {
    // The 130 tildes exceed the length limit, so the cut is compared as well as the preparation.
    std::vector<std::string> texts = {"", "owner password", " leading and trailing ",
                                      std::string(130, '~')};
    // Building each string with a count of 1 keeps U+0000 as a real character; a C string would
    // end there.
    for (int c = 0; c < 0x80; ++c) {
        texts.push_back(std::string(1, static_cast<char>(c)));
        texts.push_back("a" + std::string(1, static_cast<char>(c)) + "Z9");
    }
    int refused = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(test::to_hex(sec(text)));
        SecureBytes by_icu;
        const bool prepared = saslprep_with_icu(text, by_icu);
        const AsciiSaslprep shortcut = ascii_saslprep(text);
        ASSERT_NE(shortcut, AsciiSaslprep::NotAscii);
        EXPECT_EQ(shortcut == AsciiSaslprep::Same, prepared);
        if (prepared) {
            EXPECT_EQ(by_icu, sec(text));
        } else {
            // Mirrors what sasl_password does with refused text: the bytes are used as they are,
            // and the length limit below still applies.
            by_icu = sec(text);
            ++refused;
        }
        if (by_icu.size() > kUnicodePasswordMax) by_icu.resize(kUnicodePasswordMax);
        EXPECT_EQ(sasl_password(text), by_icu);
    }
    // 32 codes below the space plus U+007F make 33, each tried twice, so 66 refusals. None of the
    // four starting texts may add to the count.
    EXPECT_EQ(refused, 2 * 33);  // U+0000 to U+001F and U+007F, alone and inside text
    EXPECT_EQ(ascii_saslprep("caf\xC3\xA9"), AsciiSaslprep::NotAscii);
}

// Padding is taken from its start, not from the matching position: after the two bytes of "ab",
// index 2 holds padding byte 0 and index 31 holds byte 29. An empty password gives the whole
// padding string.
TEST(Password, PaddedPassword) {
    EXPECT_EQ(to_hex(padded_password({}).span()), to_hex(kPasswordPadding));
    const auto p = padded_password(bytes_of("ab"));
    EXPECT_EQ(p[0], 'a');
    EXPECT_EQ(p[2], kPasswordPadding[0]);
    EXPECT_EQ(p[31], kPasswordPadding[29]);
}

TEST(KeysR4, KeyLength) {
    struct Case {
        int r, length;
        std::size_t n;
    };
    // Lengths are in bits and the result in bytes, rounded down: 44 gives 5 and 127 gives 15.
    // Revision 2 gives 5 even when told 128; for the others the result stays between 5 and 16, so
    // 256 gives 16 and 0 or -8 gives 5.
    for (const Case& c : {Case{2, 128, 5}, Case{3, 40, 5}, Case{3, 128, 16}, Case{4, 256, 16},
                          Case{3, 44, 5}, Case{3, 127, 15}, Case{3, 0, 5}, Case{3, -8, 5}})
        EXPECT_EQ(key_length_r4(c.r, c.length), c.n) << c.r << " " << c.length;
}

TEST(KeysR4, FileKeysOfAnotherWriter) {
    struct Case {
        const char* name;
        EncryptDict dict;
        const char* key;
    };
    for (const Case& c :
         {Case{"r2", r2(), "6b7c2fa022"}, Case{"r3", r3(), "734df5b68a24a47551f227daf67441f7"},
          Case{"r4", r4_cleartext_metadata(), "2dba72f61b8d9a2ac8f4c1df5260cd9e"}}) {
        // file_key_r4 derives a key from any password without judging it; user_key_r4 returns that
        // key only if it reproduces /U. The owner password and the empty one must therefore fail
        // as user passwords.
        EXPECT_EQ(to_hex(file_key_r4(c.dict, kId, bytes_of("user"))), c.key) << c.name;
        auto key = user_key_r4(c.dict, kId, bytes_of("user"));
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(to_hex(*key), c.key) << c.name;
        EXPECT_FALSE(user_key_r4(c.dict, kId, bytes_of("owner"))) << c.name;
        EXPECT_FALSE(user_key_r4(c.dict, kId, {})) << c.name;
    }
}

TEST(KeysR4, UValues) {
    const auto r2_key = hex("6b7c2fa022");
    EXPECT_EQ(to_hex(u_value_r4(2, kId, r2_key)), to_hex(r2().u));
    const auto u3 = u_value_r4(3, kId, hex("734df5b68a24a47551f227daf67441f7"));
    ASSERT_EQ(u3.size(), 32u);
    const EncryptDict d3 = r3();
    // Only 16 bytes of a revision 3 /U depend on the key. The rest is arbitrary filler, zeros here
    // and other bytes in the sample file, so comparing all 32 would fail.
    EXPECT_EQ(to_hex(std::span(u3).first(16)), to_hex(std::span(d3.u).first(16)));
    EXPECT_EQ(std::vector<std::uint8_t>(u3.begin() + 16, u3.end()),
              std::vector<std::uint8_t>(16, 0));
}

// A /U shorter than the compared part must count as no match, down to an empty one, and must not
// be read past its end.
TEST(KeysR4, UserCheckComparesOnlyTheFirstBytes) {
    EncryptDict d = r3();
    d.u.resize(16);  // exactly 16 bytes still match for revision 3
    EXPECT_TRUE(user_key_r4(d, kId, bytes_of("user")));
    d.u.resize(15);
    EXPECT_FALSE(user_key_r4(d, kId, bytes_of("user")));
    EncryptDict two = r2();
    two.u.resize(16);  // revision 2 compares 32 bytes
    EXPECT_FALSE(user_key_r4(two, kId, bytes_of("user")));
    two.u.clear();
    EXPECT_FALSE(user_key_r4(two, kId, bytes_of("user")));
}

TEST(KeysR4, MetadataFlagFallsBackToKeyWithoutTheMarker) {
    // A file whose key was made as if metadata were encrypted, but whose
    // dictionary says /EncryptMetadata false, still opens.
    EncryptDict d = r4_cleartext_metadata();
    // The flag is true only while the key and its /U are made. Once it is set back to false, the
    // key derived from the dictionary as it stands no longer fits /U, and user_key_r4 has to try
    // the other form.
    d.encrypt_metadata = true;
    const SecureBytes key = file_key_r4(d, kId, bytes_of("pw"));
    d.u = u_value_r4(4, kId, key);
    d.encrypt_metadata = false;
    auto opened = user_key_r4(d, kId, bytes_of("pw"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, key);
}

TEST(KeysR4, OwnerKeyDecryptsTheUserPassword) {
    // /O holds the padded user password under the owner key.
    for (const EncryptDict& d : {r2(), r3()}) {
        const SecureBytes k = owner_rc4_key(d.r, d.length, bytes_of("owner"));
        EXPECT_EQ(k.size(), d.r == 2 ? 5u : 16u);
        SecureBytes t(d.o.begin(), d.o.end());
        // Decrypts t in place. Revision 2 uses a single RC4 pass; revision 3 uses twenty, numbered
        // 19 down to 0.
        rc4_passes(k, t, d.r == 2 ? 0 : 19, 0);
        EXPECT_EQ(to_hex(t), to_hex(padded_password(bytes_of("user")).span())) << d.r;
    }
}

TEST(KeysR6, HashR5IsOneSha256) {
    const auto pw = bytes_of("pw");
    const auto salt = bytes_of("saltsalt");
    const auto extra = bytes_of("x");
    std::vector<std::uint8_t> all = pw;
    all.insert(all.end(), salt.begin(), salt.end());
    all.insert(all.end(), extra.begin(), extra.end());
    // The digest covers password, salt and extra joined in that order. Revision 6 starts from the
    // same digest, but its rounds replace it, so the same input must give another value.
    EXPECT_EQ(to_hex(hash_r6(5, pw, salt, extra).span()), to_hex(digest::sha256(all).span()));
    EXPECT_NE(to_hex(hash_r6(6, pw, salt, extra).span()), to_hex(digest::sha256(all).span()));
}

TEST(KeysR6, FileKeyOfAnotherWriter) {
    const EncryptDict d = r6();
    for (const char* pw : {"user", "owner"}) {
        const bool owner = std::string_view(pw) == "owner";
        auto key = key_r6(d, bytes_of(pw), owner);
        // Two layers are checked: the outer one says that the dictionary was well formed, the
        // inner one that the password matched. Asking with the owner flag reversed must succeed
        // outside and be empty inside.
        ASSERT_TRUE(key) << pw;
        ASSERT_TRUE(*key) << pw;
        EXPECT_EQ(to_hex(**key), kR6Key) << pw;
        auto other = key_r6(d, bytes_of(pw), !owner);
        ASSERT_TRUE(other);
        EXPECT_FALSE(*other) << pw;
    }
}

TEST(KeysR6, ShortValues) {
    EncryptDict d = r6();
    // One byte short. The sizes are checked before any hashing, so the password has no influence
    // on this error.
    d.u.resize(47);
    EXPECT_EQ(key_r6(d, bytes_of("user"), false).error().message(),
              "malformed encryption dictionary: /O and /U must be 48 bytes for R5/R6");
    d = r6();
    // The right password is needed to reach this error, because the size of /UE is checked only
    // after the hash has matched.
    d.ue.resize(31);
    EXPECT_EQ(key_r6(d, bytes_of("user"), false).error().message(),
              "malformed encryption dictionary: /OE or /UE must be 32 bytes");
    // A short /UE plays no part while the password does not match.
    auto wrong = key_r6(d, bytes_of("nope"), false);
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(*wrong);
}

}  // namespace
}  // namespace keys_test
}  // namespace dovel_crypt
