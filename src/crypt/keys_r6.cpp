/*
 * Checks a password against the stored /O or /U hash and, on a match, unwraps the file key. key_r6
 * calls hash_r6 twice on the same password: first with the validation salt to test it, then with
 * the key salt to get the AES key that decrypts /OE or /UE. Nothing is shared between calls.
 */
#include "crypt/keys_r6.h"

#include <algorithm>

#include "crypt/aes_cbc.h"
#include "crypt/digest.h"

namespace dovel_crypt {
namespace {

constexpr int kMinRounds = 64;
constexpr int kRepeats = 64;  // copies of (password, K, extra) encrypted per round

// Picks the next digest from the first 16 bytes of the ciphertext, read as one big-endian number
// modulo 3. Since 256 leaves remainder 1 when divided by 3, adding the bytes gives the same
// remainder: bytes 1 and 2 make 258, and both 258 and 1 + 2 give 0, so SHA-256.
digest::Algo pick(const SecureBytes& e) {
    unsigned sum = 0;
    for (int k = 0; k < 16; ++k) sum += e[k];
    static constexpr digest::Algo kAlgos[3] = {digest::Algo::Sha256, digest::Algo::Sha384,
                                               digest::Algo::Sha512};
    return kAlgos[sum % 3];
}

}  // namespace

SecretArray<32> hash_r6(std::int64_t r, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::span<const std::uint8_t> extra) {
    SecretArray<digest::kMaxDigest> k;
    std::size_t k_len = 32;
    digest::Hasher hasher;
    hasher.start(digest::Algo::Sha256).add(password).add(salt).add(extra).finish(k.data());
    if (r != 5) {
        SecureBytes k1, e;
        aes_cbc::Cipher cipher(k.first(16));
        for (int round = 1;; ++round) {
            const std::size_t seq = password.size() + k_len + extra.size();
            // With a 4-byte password, a 32-byte K and no extra, seq is 36 and the buffer 2304
            // bytes. Sixty-four copies always make a multiple of 16, so the cipher needs no
            // padding.
            k1.resize(seq * kRepeats);
            auto out = std::copy(password.begin(), password.end(), k1.begin());
            out = std::copy_n(k.data(), k_len, out);
            std::copy(extra.begin(), extra.end(), out);
            for (int rep = 1; rep < kRepeats; ++rep)
                std::copy_n(k1.begin(), seq, k1.begin() + rep * seq);
            e.resize(k1.size());
            // K supplies both the key (bytes 0 to 15) and the IV (bytes 16 to 31), so the
            // encryption must finish before the digest below overwrites K.
            cipher.rekey(k.first(16));
            cipher.encrypt(k.data() + 16, k1.data(), e.data(), e.size());
            const digest::Algo algo = pick(e);
            hasher.start(algo).add(e).finish(k.data());
            k_len = digest::size_of(algo);
            // Round 64 stops on a last byte of 32 or less, round 65 on 33 or less. By round 287
            // the limit is 255, so the loop always ends.
            if (round >= kMinRounds && e.back() <= round - 32) break;
        }
    }
    SecretArray<32> result;
    // K may be 48 or 64 bytes long here; only its first 32 are the result.
    std::copy_n(k.data(), 32, result.data());
    return result;
}

std::expected<std::optional<SecureBytes>, CryptError> key_r6(const EncryptDict& dict,
                                                             std::span<const std::uint8_t> password,
                                                             bool owner) {
    if (dict.o.size() < kR6CheckSize || dict.u.size() < kR6CheckSize)
        return std::unexpected(CryptError::malformed("/O and /U must be 48 bytes for R5/R6"));
    const std::span<const std::uint8_t> stored(owner ? dict.o : dict.u);
    const std::span<const std::uint8_t> extra =
        owner ? std::span<const std::uint8_t>(dict.u).first(kR6CheckSize)
              : std::span<const std::uint8_t>();
    const SecretArray<32> check = hash_r6(dict.r, password, stored.subspan(32, kR6SaltSize), extra);
    // A wrong password is a normal outcome, an empty optional rather than an error, and is
    // reported before /OE or /UE is looked at.
    if (!same_bytes(check.span(), stored.first(32))) return std::optional<SecureBytes>();
    const std::vector<std::uint8_t>& enc = owner ? dict.oe : dict.ue;
    if (enc.size() < kR6KeySize)
        return std::unexpected(CryptError::malformed("/OE or /UE must be 32 bytes"));
    const SecretArray<32> intermediate =
        hash_r6(dict.r, password, stored.subspan(40, kR6SaltSize), extra);
    aes_cbc::Cipher cipher(intermediate.span());
    static constexpr aes_cbc::Iv kZeroIv{};
    SecureBytes key;
    aes_cbc::decrypt_into(cipher, kZeroIv, std::span(enc).first(kR6KeySize), false, key);
    return std::optional<SecureBytes>(std::move(key));
}

}  // namespace dovel_crypt
