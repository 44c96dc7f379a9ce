/*
 * Checks the RC4 and AES-CBC primitives against fixed vectors, then pins the behaviour callers
 * depend on: how odd key lengths are mapped, how padding is added and removed, and what becomes of
 * incomplete blocks. Several AES cases encrypt with padding off, so that the test sets the last
 * block exactly, and then decrypt with padding removal on or off. The closing cases cover the
 * wiping of secrets on destruction and the comparison of byte strings. No state passes from one
 * test to another.
 */
#include <gtest/gtest.h>

#include "crypt/aes_cbc.h"
#include "crypt/rc4.h"
#include "crypt/test_support.h"

namespace dovel_crypt {
namespace {

using test::bytes_of;
using test::hex;
using test::to_hex;

TEST(Rc4, KnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    for (const Case& c :
         {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"}, Case{"Wiki", "pedia", "1021bf0420"},
          Case{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
        const auto out = rc4::rc4(bytes_of(c.key), bytes_of(c.plain));
        EXPECT_EQ(to_hex(out), c.cipher) << c.key;
        // RC4 XORs the data with a keystream that depends only on the key, so a second call with
        // the same key restores the plaintext.
        EXPECT_EQ(rc4::rc4(bytes_of(c.key), out), bytes_of(c.plain)) << c.key;
    }
}

TEST(Rc4, EmptyKeyLeavesDataUnchanged) {
    EXPECT_EQ(rc4::rc4({}, bytes_of("abc")), bytes_of("abc"));
}

TEST(AesCbc, Sp800_38aVectors) {
    const aes_cbc::Iv iv = [] {
        aes_cbc::Iv v;
        for (int k = 0; k < 16; ++k) v[k] = static_cast<std::uint8_t>(k);
        return v;
    }();
    // Exactly one block: with padding off the result is 16 bytes, while padding would add a second
    // block and break the comparison.
    const auto plain = hex("6bc1bee22e409f96e93d7e117393172a");
    EXPECT_EQ(
        to_hex(aes_cbc::aes_cbc_encrypt(hex("2b7e151628aed2a6abf7158809cf4f3c"), iv, plain, false)),
        "7649abac8119b246cee98e9b12e9197d");
    const auto key256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const auto c256 = aes_cbc::aes_cbc_encrypt(key256, iv, plain, false);
    EXPECT_EQ(to_hex(c256), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    EXPECT_EQ(aes_cbc::aes_cbc_decrypt(key256, iv, c256, false), plain);
}

TEST(AesCbc, KeySelection) {
    const aes_cbc::Iv iv{};
    const auto plain = bytes_of("0123456789abcdef");
    // AES also has a 192-bit key size; this pins that 24 bytes do not select it.
    const auto k24 = hex("000102030405060708090a0b0c0d0e0f1011121314151617");
    // 24 bytes: AES-128 with the first 16.
    EXPECT_EQ(aes_cbc::aes_cbc_encrypt(k24, iv, plain, false),
              aes_cbc::aes_cbc_encrypt(std::span(k24).first(16), iv, plain, false));
    // 5 bytes: AES-128 with the key followed by zeros.
    auto k16 = hex("0102030405");
    // Encrypted before the resize below, so the cipher has to complete the five bytes itself; the
    // second call gets them already completed.
    const auto short_key = aes_cbc::aes_cbc_encrypt(k16, iv, plain, false);
    k16.resize(16, 0);
    EXPECT_EQ(short_key, aes_cbc::aes_cbc_encrypt(k16, iv, plain, false));
    // 40 bytes: AES-256 with the first 32.
    std::vector<std::uint8_t> k40(40, 7);
    EXPECT_EQ(aes_cbc::aes_cbc_encrypt(k40, iv, plain, false),
              aes_cbc::aes_cbc_encrypt(std::span(k40).first(32), iv, plain, false));
    EXPECT_TRUE(aes_cbc::Cipher(k40).is_aes256());
}

TEST(AesCbc, Padding) {
    const std::vector<std::uint8_t> key(16, 1);
    const aes_cbc::Iv iv{};
    // Empty data padded: one block of sixteen 0x10 bytes.
    const auto empty = aes_cbc::aes_cbc_encrypt(key, iv, {}, true);
    ASSERT_EQ(empty.size(), 16u);
    // Removal is off here, so the padding bytes stay visible in the result.
    EXPECT_EQ(aes_cbc::aes_cbc_decrypt(key, iv, empty, false), std::vector<std::uint8_t>(16, 0x10));
    EXPECT_TRUE(aes_cbc::aes_cbc_decrypt(key, iv, empty, true).empty());
    // Without padding, data is completed with zeros.
    EXPECT_EQ(aes_cbc::aes_cbc_encrypt(key, iv, bytes_of("abc"), false).size(), 16u);
    // A final block ending 03 03 02 is not valid padding and stays whole.
    std::vector<std::uint8_t> block(16, 0x41);
    // The last byte claims two bytes of padding, but the byte before it is 3 and not 2, so
    // checking the last byte alone would wrongly cut the block to 14 bytes.
    block[13] = 3, block[14] = 3, block[15] = 2;
    const auto enc = aes_cbc::aes_cbc_encrypt(key, iv, block, false);
    EXPECT_EQ(aes_cbc::aes_cbc_decrypt(key, iv, enc, true), block);
    // A padding byte of 0 or above 16 is kept.
    block[15] = 0;
    EXPECT_EQ(
        aes_cbc::aes_cbc_decrypt(key, iv, aes_cbc::aes_cbc_encrypt(key, iv, block, false), true),
        block);
    // 17 is the first count that cannot fit in a 16-byte block.
    block[15] = 17;
    EXPECT_EQ(
        aes_cbc::aes_cbc_decrypt(key, iv, aes_cbc::aes_cbc_encrypt(key, iv, block, false), true),
        block);
}

TEST(AesCbc, PartialTrailingBlockIsIgnored) {
    const std::vector<std::uint8_t> key(16, 9);
    const aes_cbc::Iv iv{};
    auto enc = aes_cbc::aes_cbc_encrypt(key, iv, bytes_of("0123456789abcdef"), false);
    // Now 20 bytes: one whole block and four bytes that cannot be decrypted.
    enc.insert(enc.end(), {1, 2, 3, 4});
    EXPECT_EQ(aes_cbc::aes_cbc_decrypt(key, iv, enc, false), bytes_of("0123456789abcdef"));
    // Without a single whole block there is no last byte to read a padding count from, and the
    // result is empty.
    EXPECT_TRUE(aes_cbc::aes_cbc_decrypt(key, iv, hex("0102"), true).empty());
}

TEST(AesCbc, RoundTripOfManyLengths) {
    const std::vector<std::uint8_t> key(32, 3);
    aes_cbc::Iv iv{};
    iv[0] = 5;
    // Long data is decrypted a slice at a time: lengths on both sides of the
    // slices' ends, chained across them, and in place.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u, 16367u, 16368u, 16384u, 16400u,
                          50000u, 100000u}) {
        std::vector<std::uint8_t> data(n);
        // The k / 251 term keeps the pattern from repeating every 256 bytes: k = 0 gives 0, k =
        // 256 gives 1793, stored as 1. A slice put in the wrong place therefore shows up.
        for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
        const auto enc = aes_cbc::aes_cbc_encrypt(key, iv, data, true);
        // Padding is always added: 15 bytes give 16, but 16 give 32. Likewise 16367, 16368 and
        // 16384 give ciphertexts of 16368, 16384 and 16400 bytes.
        EXPECT_EQ(enc.size(), (n / 16 + 1) * 16);
        EXPECT_EQ(aes_cbc::aes_cbc_decrypt(key, iv, enc, true), data) << n;
        auto in_place = enc;
        // CBC needs the previous ciphertext block to finish each block, and in place that block
        // gets overwritten, so this fails if it is not kept aside.
        aes_cbc::Cipher(key).decrypt(iv.data(), in_place.data(), in_place.data(), in_place.size());
        // This call leaves the padding in the buffer, so it is cut off by hand.
        in_place.resize(n);
        EXPECT_EQ(in_place, data) << n;
    }
}

}  // namespace
}  // namespace dovel_crypt

namespace dovel_crypt {
namespace {

// Secrets kept in place are overwritten when their holder is dropped.
TEST(Wiping, FixedSecretsAndRc4StateAreZeroedOnDrop) {
    // Raw storage outlives the object built in it, so its bytes can be looked at after the
    // explicit destructor call.
    alignas(SecretArray<32>) unsigned char storage[sizeof(SecretArray<32>)];
    auto* secret = new (storage) SecretArray<32>();
    // A non-zero fill, so zeros found afterwards must come from the destructor.
    secret->bytes.fill(0xAB);
    secret->~SecretArray<32>();
    for (unsigned char b : storage) EXPECT_EQ(b, 0);

    alignas(rc4::Rc4) unsigned char state[sizeof(rc4::Rc4)];
    auto* cipher = new (state) rc4::Rc4(test::bytes_of("key"));
    cipher->~Rc4();
    for (unsigned char b : state) EXPECT_EQ(b, 0);
}

// Password checks compare keys with `same_bytes`: a difference anywhere, or
// a different length, must make them unequal.
TEST(SameBytes, DifferencesAnywhereAndLengths) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The unequal pairs differ in the top bit of the first byte, in the last byte, in the middle,
    // or in length only. "00010203" is a prefix of "0001020304", so comparing just the shorter
    // length would call them equal.
    const Case cases[] = {
        {"", "", true},
        {"00", "00", true},
        {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f", true},
        {"800102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f", false},
        {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e1f", false},
        {"0001020304050607ff090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f", false},
        {"00010203", "0001020304", false},
        {"", "00", false},
    };
    for (const Case& c : cases) {
        const auto a = hex(c.a);
        const auto b = hex(c.b);
        EXPECT_EQ(same_bytes(a, b), c.same) << c.a << " vs " << c.b;
        // Swapped as well, so that the longer input is tried on both sides.
        EXPECT_EQ(same_bytes(b, a), c.same) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace dovel_crypt
