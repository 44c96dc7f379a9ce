// The security handler's primitives, password candidates, opening rules and
// per-object decryption.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lurra/syntax/crypto.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::crypto {
namespace {

using object::Dict;
using testing::bytes_of;

std::string hex(Bytes b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A lone last digit is dropped, so "abc" gives the single byte AB.
std::vector<std::uint8_t> from_hex(std::string_view h) {
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k + 1 < h.size(); k += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(k, 2)), nullptr, 16)));
    return out;
}

// Each text is kept in its own heap string for the whole run, so the bytes read from it stay at
// one address when the vector grows; strings held by value could move their characters. Text that
// does not parse records a failure and gives an empty dictionary, so the caller still runs on.
Dict dict_of(const std::string& text) {
    static std::vector<std::unique_ptr<std::string>> keep;
    keep.push_back(std::make_unique<std::string>(text));
    byte_reader::Reader r(bytes_of(*keep.back()));
    auto d = Dict::read(r, reader::ReaderContext::detached());
    EXPECT_TRUE(d) << text;
    return d ? *d : Dict();
}

TEST(Primitives, DigestVectorsAndPaddingBoundaries) {
    EXPECT_EQ(hex(md5::calculate(bytes_of("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(md5::calculate({})), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(sha256::calculate(bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha384::calculate(bytes_of("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    // Compares the first 16 of the 64 digest bytes.
    EXPECT_EQ(hex(sha512::calculate(bytes_of("abc"))).substr(0, 32), "ddaf35a193617abacc417349ae204131");
    // Lengths around the padding block boundaries hash distinctly.
    std::set<std::string> seen;
    // MD5 and SHA-256 pad with one marker byte and an 8-byte length into 64-byte blocks: 55 + 1 +
    // 8 = 64 just fits, while 56 needs another block. SHA-384 uses 128-byte blocks and a 16-byte
    // length, so its edge lies between 111 and 112.
    for (std::size_t n : {55, 56, 64, 111, 112, 128}) {
        std::string s(n, 'a');
        seen.insert(hex(md5::calculate(bytes_of(s))));
        seen.insert(hex(sha256::calculate(bytes_of(s))));
        seen.insert(hex(sha384::calculate(bytes_of(s))));
    }
    // Six lengths under three digests; the digests differ in size, so two algorithms cannot
    // produce the same hex text.
    EXPECT_EQ(seen.size(), 18u);
    EXPECT_EQ(hex(sha256::calculate(bytes_of(std::string(56, 'a')))),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Primitives, Rc4PublishedVector) {
    const auto key = from_hex("0102030405");
    // Zeros XOR the keystream are the keystream itself, so the expected value is the first 16
    // keystream bytes for this key.
    const std::vector<std::uint8_t> zeros(16, 0);
    EXPECT_EQ(hex(rc4::apply(key, zeros)), "b2396305f03dc027ccc3524a0a1118a8");
}

TEST(Primitives, AesKeySizesPartialBlocksAndPadding) {
    std::vector<std::uint8_t> k16(16, 7), k32(32, 9);
    EXPECT_FALSE(aes::AESCipher::make(std::vector<std::uint8_t>(15, 1), 16));
    EXPECT_FALSE(aes::AESCipher::make(std::vector<std::uint8_t>(17, 1), 16));
    EXPECT_FALSE(aes::AESCipher::make(std::vector<std::uint8_t>(31, 1), 32));
    auto c = aes::AESCipher::make(k32, 32);
    ASSERT_TRUE(c);
    const std::array<std::uint8_t, 16> iv{};
    // Under 16 bytes there is no whole block to decrypt, so the result is empty even with `unpad`
    // set.
    EXPECT_TRUE(c->decrypt_cbc(std::vector<std::uint8_t>(15, 1), iv, true).empty());
    std::vector<std::uint8_t> plain(32, 'p');
    auto enc = c->encrypt_cbc(plain, iv);
    auto with_tail = enc;
    // 32 encrypted bytes grow to 40: two whole blocks and 8 stray bytes, which must not change the
    // plain text.
    with_tail.resize(40, 0xEE);
    EXPECT_EQ(c->decrypt_cbc(with_tail, iv, false), plain);
    // Padding removal: 16 x 16 drops a block; 00, 11, 03 03 02 keep all.
    struct Case {
        std::vector<std::uint8_t> tail;
        std::size_t kept;
    };
    // The last byte states the padding length. 0x11 is 17, above the block size; 3 3 2 asks for
    // two bytes of 2 but finds a 3 before the last one; 2 2 is well formed and leaves 32 - 2 = 30.
    for (const Case& k : {Case{std::vector<std::uint8_t>(16, 16), 16}, Case{{0x00}, 32}, Case{{0x11}, 32},
                          Case{{3, 3, 2}, 32}, Case{{2, 2}, 30}}) {
        std::vector<std::uint8_t> p(32, 'x');
        std::copy(k.tail.begin(), k.tail.end(), p.end() - static_cast<std::ptrdiff_t>(k.tail.size()));
        EXPECT_EQ(c->decrypt_cbc(c->encrypt_cbc(p, iv), iv, true).size(), k.kept);
    }
}

TEST(Candidates, LegacyAndAes256) {
    // "é": UTF-8 bytes, then its PDFDocEncoding byte.
    auto latin = legacy_passwords(bytes_of("\xC3\xA9"));
    ASSERT_EQ(latin.size(), 2u);
    EXPECT_EQ(latin[1], std::vector<std::uint8_t>{0xE9});
    // The character has no PDFDocEncoding byte, so only the UTF-8 candidate remains.
    EXPECT_EQ(legacy_passwords(bytes_of("\xE4\xB8\xAD")).size(), 1u);  // CJK
    // ASCII letters have the same bytes in both encodings, and the duplicate is not offered again.
    EXPECT_EQ(legacy_passwords(bytes_of("plain")).size(), 1u);
    auto bullet = legacy_passwords(bytes_of("\xE2\x80\xA2"));
    ASSERT_EQ(bullet.size(), 2u);
    EXPECT_EQ(bullet[1], std::vector<std::uint8_t>{0x80});
    EXPECT_EQ(pdf_doc_byte(0x20AC), 0xA0);
    EXPECT_EQ(pdf_doc_byte(0x02D8), 0x18);
    // The argument is a character, not a code. Code 0x18 belongs to U+02D8, as checked above, so
    // the control character U+0018 has no byte of its own; U+0090 has none either.
    EXPECT_FALSE(pdf_doc_byte(0x18));
    EXPECT_FALSE(pdf_doc_byte(0x90));
    // U+00A0 maps to a space under SASLprep, tried first.
    auto nbsp = aes256_passwords(bytes_of("a\xC2\xA0" "b"));
    ASSERT_EQ(nbsp.size(), 2u);
    EXPECT_EQ(testing::text_of(nbsp[0]), "a b");
    // Revision 5 and 6 passwords are cut to 127 bytes, the most `compute_hash_rev56` takes.
    EXPECT_EQ(aes256_passwords(bytes_of(std::string(130, 'x')))[0].size(), 127u);
    // These bytes are not valid UTF-8, so SASLprep has no text to prepare and the raw bytes are
    // the one candidate.
    EXPECT_EQ(aes256_passwords(bytes_of("\xFF\xFE")).size(), 1u);
}

TEST(Opening, FailuresInOrder) {
    // 64 hex digits make 32 bytes, the size of /O and /U in revisions 2 to 4. The /V 5 /R 6 row
    // fails on the same strings because those revisions use 48 bytes.
    const std::string ou = " /O <" + std::string(64, 'a') + "> /U <" + std::string(64, 'b') + "> /P -4";
    struct Case {
        std::string dict;
        DecryptionError error;
    };
    // Most rows spoil one thing in an otherwise complete dictionary. The /Other row also lacks /R,
    // /O and /U, yet expects UnsupportedAlgorithm, so the handler and version are judged before
    // the missing entries. /Length counts bits: 136 would be 17 bytes, over the 16 allowed, and 4
    // is less than one byte. The one PasswordProtected row has acceptable entries, but its /U does
    // not match the empty password.
    const Case cases[] = {
        {"<</V 1 /R 2" + ou + ">>", DecryptionError::InvalidEncryption},
        {"<</Filter /Other /V 3>>", DecryptionError::UnsupportedAlgorithm},
        {"<</Filter /Standard /V 3 /R 3" + ou + ">>", DecryptionError::UnsupportedAlgorithm},
        {"<</Filter /Standard /V 0 /R 3" + ou + ">>", DecryptionError::UnsupportedAlgorithm},
        {"<</Filter /Standard /V 6 /R 3" + ou + ">>", DecryptionError::UnsupportedAlgorithm},
        {"<</Filter /Standard /V 2" + ou + ">>", DecryptionError::InvalidEncryption},
        {"<</Filter /Standard /V 2 /R 3 /Length 136" + ou + ">>", DecryptionError::InvalidEncryption},
        {"<</Filter /Standard /V 2 /R 3 /Length 4" + ou + ">>", DecryptionError::InvalidEncryption},
        {"<</Filter /Standard /V 5 /R 4" + ou + ">>", DecryptionError::InvalidEncryption},
        {"<</Filter /Standard /V 2 /R 3 /O <00> /P 0>>", DecryptionError::InvalidEncryption},
        {"<</Filter /Standard /V 2 /R 1" + ou + ">>", DecryptionError::InvalidEncryption},
        {"<</Filter /Standard /V 2 /R 3" + ou + ">>", DecryptionError::PasswordProtected},
        {"<</Filter /Standard /V 5 /R 6" + ou + ">>", DecryptionError::InvalidEncryption},
    };
    for (const Case& c : cases) {
        auto d = decryptor(dict_of(c.dict), {}, {});
        // Stops the test here if the opening succeeded, because `error()` may only be read when
        // there is no value.
        ASSERT_FALSE(d) << c.dict;
        EXPECT_EQ(d.error(), c.error) << c.dict;
    }
    EXPECT_EQ(name_of(DecryptionError::PasswordProtected), "PasswordProtected");
}

TEST(Opening, SignedAndUnsignedPGiveOneKey) {
    const std::vector<std::uint8_t> o(32, 1), id(16, 2);
    const auto a = decryption_key_rev1234({}, true, 3, 16, o, static_cast<std::uint32_t>(-3904), id);
    // Some files store /P as an unsigned number. Both -3904 and 4294967296 - 3904 become
    // 4294963392 in 32 bits, so the key must not depend on how /P was written.
    const auto b = decryption_key_rev1234({}, true, 3, 16, o, static_cast<std::uint32_t>(4294967296LL - 3904), id);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 16u);
    // EncryptMetadata false changes the revision 4 key only.
    EXPECT_NE(decryption_key_rev1234({}, false, 4, 16, o, 0, id), decryption_key_rev1234({}, true, 4, 16, o, 0, id));
    EXPECT_EQ(decryption_key_rev1234({}, false, 3, 16, o, 0, id), decryption_key_rev1234({}, true, 3, 16, o, 0, id));
}

// U of a revision 3 document for a key, as a writer computes it.
std::vector<std::uint8_t> u_rev3(Bytes key, Bytes id) {
    // The standard's 32-byte password padding string, which is hashed together with the file
    // identifier to make /U.
    static constexpr std::uint8_t pad[32] = {
        0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
        0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    std::vector<std::uint8_t> in(pad, pad + 32);
    in.insert(in.end(), id.begin(), id.end());
    auto d = md5::calculate(in);
    std::vector<std::uint8_t> x = rc4::apply(key, d);
    std::vector<std::uint8_t> k(key.begin(), key.end());
    for (int round = 1; round <= 19; ++round) {
        // Each round key is made from the original key, not from the previous round's: a key byte
        // 0x41 becomes 0x42 in round 3.
        for (std::size_t j = 0; j < k.size(); ++j) k[j] = key[j] ^ round;
        x = rc4::apply(k, x);
    }
    // Only the 16 encrypted digest bytes carry meaning in revision 3 and above; zeros fill /U up
    // to its 32 bytes.
    x.resize(32, 0);
    return x;
}

TEST(Opening, Revision4CryptFiltersAndEmbeddedFilesOnly) {
    const std::vector<std::uint8_t> o(32, 0x41), id = from_hex("00112233445566778899aabbccddeeff");
    // These arguments must agree with the entries written below: 5 bytes is /Length 40, and
    // 0xFFFFFFFC is /P -4 in 32 bits. Otherwise the computed /U would not match and the empty
    // password would be refused.
    const auto key = decryption_key_rev1234({}, true, 4, 5, o, 0xFFFFFFFC, id);
    const std::string entries = " /O <" + hex(o) + "> /U <" + hex(u_rev3(key, id)) + "> /P -4 /R 4 /V 4 /Length 40";
    auto d = decryptor(dict_of("<</Filter /Standard" + entries +
                               " /CF <</StdCF <</CFM /AESV2>> /Identity <</CFM /V2>>>> /StmF /StdCF /StrF /Identity>>"),
                       id, {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind(), Decryptor::Kind::CryptFiltersV4);
    // An AES-128 object key is the first min(n + 5, 16) bytes of a digest, for a file key of n
    // bytes. Unpadded, 5 bytes would give a 10-byte key, which `AESCipher::make` refuses; padded
    // to 16 they give a full one.
    ASSERT_EQ(d->key().size(), 16u);  // 5 bytes padded with zeros
    EXPECT_EQ(std::vector<std::uint8_t>(d->key().begin() + 5, d->key().end()), std::vector<std::uint8_t>(11, 0));
    // The dictionary tries to redefine Identity as RC4. The name is reserved, so that entry is
    // dropped and Identity goes on meaning no decryption.
    EXPECT_EQ(d->filters().filters.count("Identity"), 0u);
    const auto ten = std::vector<std::uint8_t>(10, 1);
    using T = xref::DecryptTarget;
    EXPECT_EQ(*d->decrypt(3, 0, ten, T{T::Kind::String, {}}), ten);  // Identity strings
    EXPECT_FALSE(d->decrypt(3, 0, ten, T{T::Kind::Stream, {}}));      // AES, too short
    EXPECT_EQ(*d->decrypt(3, 0, ten, T{T::Kind::Named, "Identity"}), ten);
    // A filter name that /CF does not define leaves the data unchanged rather than failing.
    EXPECT_EQ(*d->decrypt(3, 0, ten, T{T::Kind::Named, "Unknown"}), ten);
    // Exactly 16 bytes are an initialisation vector with no block after it: a successful, empty
    // result, unlike the 10 bytes above.
    EXPECT_TRUE(d->decrypt(3, 0, std::vector<std::uint8_t>(16, 1), T{T::Kind::Stream, {}})->empty());

    // Only an EFOpen filter that neither StmF nor StrF names: opens without
    // a password, not with a wrong one.
    const std::string ef = "<</Filter /Standard" + entries +
                           " /U <" + std::string(64, '0') + "> /CF <</EF <</CFM /AESV2 /AuthEvent /EFOpen>>>>"
                           " /StmF /Identity /StrF /Identity>>";
    auto open = decryptor(dict_of(ef), id, {});
    ASSERT_TRUE(open);
    // Kind None means that strings and streams pass through unchanged.
    EXPECT_EQ(open->kind(), Decryptor::Kind::None);
    EXPECT_EQ(decryptor(dict_of(ef), id, bytes_of("wrong")).error(), DecryptionError::PasswordProtected);
}

TEST(PerObject, RulesByMethod) {
    // 20 bytes are a 16-byte initialisation vector and 4 bytes of data.
    const std::vector<std::uint8_t> key32(32, 5), data(20, 9);
    EXPECT_FALSE(decrypt_aes256(key32, std::vector<std::uint8_t>(15, 1)));
    EXPECT_TRUE(decrypt_aes256(key32, data)->empty());  // 4 bytes: no whole block
    EXPECT_FALSE(decrypt_aes256(std::vector<std::uint8_t>(16, 5), data));
    EXPECT_FALSE(decrypt_aes128(std::vector<std::uint8_t>(5, 1), data, 1, 0));  // key of 10 bytes
    // RC4 takes the 10-byte object key that AES-128 refuses, and its output is as long as its
    // input.
    EXPECT_EQ(decrypt_rc4(std::vector<std::uint8_t>(5, 1), data, 1, 0).size(), data.size());
    // RC4 is its own inverse under one object key.
    auto once = decrypt_rc4(key32, data, 7, 2);
    EXPECT_EQ(decrypt_rc4(key32, once, 7, 2), data);
    // The object number is part of the object key, so object 8 gets another keystream than object
    // 7.
    EXPECT_NE(decrypt_rc4(key32, data, 8, 2), once);
}

}  // namespace
}  // namespace lurra_syntax::crypto
