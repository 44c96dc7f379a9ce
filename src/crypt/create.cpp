/*
 * Turns a checked request into a security handler whose dictionary and file key are complete.
 * Passwords are validated both as typed and as the bytes the method makes of them, and only then
 * stored in a request. From it, new_dict fills the fields that depend on the method and
 * permissions, and one of two makers adds the password values. The RC4 and AES-128 maker derives
 * the file key from the user password, the dictionary and the file identifier; the AES-256 maker
 * takes key and salts from the seed and encrypts the key under each password. Nothing here draws
 * random numbers, so equal inputs give equal output.
 */
#include "crypt/create.h"

#include <algorithm>

#include "crypt/aes_cbc.h"
#include "crypt/digest.h"
#include "crypt/keys_r4.h"
#include "crypt/keys_r6.h"
#include "crypt/password.h"

namespace dovel_crypt {

// Both makers below build their result through this. `recovered` holds the user password bytes for
// the older methods and is empty for AES-256.
struct NewHandler {
    static SecurityHandler make(EncryptDict dict, SecureBytes key,
                                std::optional<SecureBytes> recovered) {
        return SecurityHandler(std::move(dict), std::move(key), std::move(recovered), false);
    }
};

namespace {

// Labels of the values derived from the seed (the identifier's is public).
constexpr std::string_view kFileKeyLabel = "key";
// Each label must stay distinct, since equal labels would give equal bytes for the same seed.
constexpr std::string_view kSaltsLabel = "salts";
constexpr std::string_view kPermsLabel = "perms";

// Bits 7, 8 and 13 to 32, counted from 1 as PDF does; they are set in every /P value written.
constexpr std::uint32_t kReservedBits = 0xFFFFF0C0;
constexpr std::string_view kCryptFilterName = "StdCF";

// Holds whether char is signed or not: a byte of 0x80 or more is either negative and fails the
// first test, or above 0x7E and fails the second. Empty text passes, so a password not given is no
// obstacle.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

EncryptionRefusal refusal(const char* text) {
    return EncryptionRefusal{text};
}

// Leaves the password values empty. /P and the metadata flag have to be set here, because the
// makers feed them into the file key or the /Perms block.
EncryptDict new_dict(const NewEncryption& request) {
    EncryptDict dict;
    dict.filter = "Standard";
    dict.p = permission_word(request.permissions());
    const bool aes = request.method() == EncryptionMethod::Aes128 ||
                     request.method() == EncryptionMethod::Aes256;
    dict.encrypt_metadata = aes ? request.encrypt_metadata() : true;
    switch (request.method()) {
        case EncryptionMethod::Rc4_40:
            dict.v = 1, dict.r = 2, dict.length = 40;
            break;
        case EncryptionMethod::Rc4_128:
            dict.v = 2, dict.r = 3, dict.length = 128;
            break;
        case EncryptionMethod::Aes128:
            dict.v = 4, dict.r = 4, dict.length = 128;
            break;
        case EncryptionMethod::Aes256:
            dict.v = 5, dict.r = 6, dict.length = 256;
            break;
    }
    // The RC4 methods get no crypt filter and keep the default stream and string filter names.
    if (aes) {
        const Method m = dict.v == 4 ? Method::AesV2 : Method::AesV3;
        dict.crypt_filters = {{std::string(kCryptFilterName), m}};
        dict.stmf = dict.strf = kCryptFilterName;
    }
    return dict;
}

SecurityHandler create_legacy(const NewEncryption& request, EncryptDict dict,
                              std::span<const std::uint8_t> id);
SecurityHandler create_aes256(const NewEncryption& request, EncryptDict dict);

}  // namespace

std::expected<void, EncryptionRefusal> validate_passwords(EncryptionMethod method,
                                                          std::string_view user_password,
                                                          std::string_view owner_password) {
    if (user_password.empty() && owner_password.empty())
        return std::unexpected(
            refusal("enter a password to open the document, a permissions password, or both"));
    // Both being empty was handled above, so equal here means the same password was given twice.
    if (user_password == owner_password)
        return std::unexpected(
            refusal("the open password and the permissions password must be different"));
    // Must come before the conversions below: the older methods drop characters they cannot
    // encode, so such a password would be reported as empty, or be silently shortened.
    if (method != EncryptionMethod::Aes256 &&
        !(printable_ascii(user_password) && printable_ascii(owner_password)))
        return std::unexpected(
            refusal("this compatibility level supports only plain ASCII "
                    "passwords; use AES-256 (Acrobat X and later)"));
    // For the older methods this is 32 bytes of pure padding, not an empty value, so the checks
    // compare with it instead of testing the size.
    const SecureBytes empty = effective_password(method, "");
    const SecureBytes user = effective_password(method, user_password);
    const SecureBytes owner = effective_password(method, owner_password);
    // A password not given converts to the same bytes as `empty`, so only passwords with text are
    // held to this.
    if ((!user_password.empty() && user == empty) || (!owner_password.empty() && owner == empty))
        return std::unexpected(
            refusal("passwords can't be empty or made only of characters that "
                    "passwords ignore, such as soft hyphens"));
    // The older methods keep 32 bytes: 32 letters "a" followed by "1" or by "2" become the same
    // password, and the reader could not tell user from owner.
    if (!user_password.empty() && !owner_password.empty() && user == owner)
        return std::unexpected(
            refusal("the open password and the permissions password must be "
                    "different (PDF readers treat these two as the same "
                    "password)"));
    return {};
}

std::expected<NewEncryption, EncryptionRefusal> NewEncryption::make(
    Seed seed, std::string_view user_password, std::string_view owner_password,
    std::int32_t permissions, EncryptionMethod method, bool encrypt_metadata) {
    if (auto valid = validate_passwords(method, user_password, owner_password); !valid)
        return std::unexpected(valid.error());
    NewEncryption request;
    // The seed is copied, so the caller's buffer need not outlive the request.
    std::copy(seed.begin(), seed.end(), request.seed_.data());
    request.user_password_ = SecretText(user_password);
    request.owner_password_ = SecretText(owner_password);
    request.permissions_ = permissions;
    request.method_ = method;
    request.encrypt_metadata_ = encrypt_metadata;
    return request;
}

// The seed has a fixed length, so seed and label cannot run into each other in the hash. A seed
// used for two AES-256 requests gives both the same file key and salts, whatever their passwords.
SecureBytes expand(Seed seed, std::string_view label, std::size_t n) {
    static constexpr std::uint8_t kZeros[4] = {};
    SecretArray<32> d;
    digest::Hasher()
        .start(digest::Algo::Sha256)
        .add(seed)
        .add(label.data(), label.size())
        .add(kZeros, 4)
        .finish(d.data());
    // One digest is all there is: asking for more than 32 bytes returns 32, without an error.
    return secure_copy(d.first(std::min<std::size_t>(n, 32)));
}

std::array<std::uint8_t, 16> file_id(Seed seed) {
    const SecureBytes bytes = expand(seed, kFileIdLabel, 16);
    std::array<std::uint8_t, 16> id;
    std::copy_n(bytes.begin(), 16, id.begin());
    return id;
}

SecureBytes effective_password(EncryptionMethod method, std::string_view password) {
    if (method == EncryptionMethod::Aes256) return sasl_password(password);
    return secure_copy(padded_password(legacy_password(password)).span());
}

// Unknown bits are masked off before the reserved ones are added. For 0x324 the result is
// 0xFFFFF3E4, which is -3100 as a signed number.
std::int32_t permission_word(std::int32_t requested) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(requested) & kPermAllGrants) |
                                     kReservedBits);
}

// `id` matters only to the older methods, which mix it into the file key; a document carrying
// another identifier could not be opened.
SecurityHandler create(const NewEncryption& request, std::span<const std::uint8_t> id) {
    EncryptDict dict = new_dict(request);
    if (request.method() == EncryptionMethod::Aes256)
        return create_aes256(request, std::move(dict));
    return create_legacy(request, std::move(dict), id);
}

namespace {

// The order is fixed: /O is made first because the file key is computed from a dictionary that
// holds it, and /U is made from that key.
SecurityHandler create_legacy(const NewEncryption& request, EncryptDict dict,
                              std::span<const std::uint8_t> id) {
    SecureBytes u = legacy_password(request.user_password());
    const SecureBytes o = legacy_password(request.owner_password());
    const SecureBytes k =
        owner_rc4_key(dict.r, dict.length, request.owner_password().empty() ? u : o);
    SecretArray<32> check = padded_password(u);
    // Revision 2 makes a single RC4 pass; the later ones make twenty, numbered 0 to 19.
    rc4_passes(k, check.bytes, 0, dict.r == 2 ? 0 : 19);
    dict.o.assign(check.bytes.begin(), check.bytes.end());
    SecureBytes key = file_key_r4(dict, id, u);
    dict.u = u_value_r4(dict.r, id, key);
    return NewHandler::make(std::move(dict), std::move(key), std::move(u));
}

// The 32-byte file key fills exactly two blocks; padding would make the result 48 bytes instead of
// 32.
std::vector<std::uint8_t> encrypt_key(const SecretArray<32>& with, const SecureBytes& key) {
    static constexpr aes_cbc::Iv kZeroIv{};
    return aes_cbc::aes_cbc_encrypt(with.span(), kZeroIv, key, false);
}

SecurityHandler create_aes256(const NewEncryption& request, EncryptDict dict) {
    const Seed seed(request.seed().bytes);
    const SecureBytes u = sasl_password(request.user_password());
    // Without an owner password the owner values are made from the user
    // password: made from the empty password they would give anyone owner
    // rights without the open password.
    const SecureBytes o =
        request.owner_password().empty() ? u : sasl_password(request.owner_password());
    // The key does not depend on the passwords, so /UE and /OE can both carry the same one.
    SecureBytes key = expand(seed, kFileKeyLabel, kR6KeySize);
    // Four salts of 8 bytes, in order: user check, user key, owner check, owner key. The check
    // salts go into the hashes stored in /U and /O, the key salts into those that encrypt the file
    // key.
    const SecureBytes salts = expand(seed, kSaltsLabel, 32);
    const std::span<const std::uint8_t> s(salts);

    const SecretArray<32> u_hash = hash_r6(6, u, s.subspan(0, 8), {});
    dict.u.assign(u_hash.bytes.begin(), u_hash.bytes.end());
    // A reader needs both salts to repeat the hashes, so they follow the hash: 32 + 8 + 8 = 48
    // bytes.
    dict.u.insert(dict.u.end(), s.begin(), s.begin() + 16);
    dict.ue = encrypt_key(hash_r6(6, u, s.subspan(8, 8), {}), key);
    // Taken only once /U is complete: the owner hashes cover all 48 bytes, and a later insert
    // could leave this span dangling.
    const std::span<const std::uint8_t> u_value(dict.u);
    const SecretArray<32> o_hash = hash_r6(6, o, s.subspan(16, 8), u_value);
    dict.o.assign(o_hash.bytes.begin(), o_hash.bytes.end());
    dict.o.insert(dict.o.end(), s.begin() + 16, s.begin() + 32);
    dict.oe = encrypt_key(hash_r6(6, o, s.subspan(24, 8), u_value), key);

    SecretArray<16> block;
    // /P goes in lowest byte first: -3904 is 0xFFFFF0C0 and gives C0 F0 FF FF. The four 0xFF bytes
    // after it extend the value to 64 bits.
    for (int k = 0; k < 4; ++k) block[k] = static_cast<std::uint8_t>(dict.p >> (8 * k));
    std::fill_n(block.data() + 4, 4, 0xFF);
    block[8] = dict.encrypt_metadata ? 'T' : 'F';
    block[9] = 'a', block[10] = 'd', block[11] = 'b';
    const SecureBytes filler = expand(seed, kPermsLabel, 4);
    std::copy_n(filler.begin(), 4, block.data() + 12);
    static constexpr aes_cbc::Iv kZeroIv{};
    // With a single block and a zero IV, CBC gives the same result as the ECB mode the format asks
    // for.
    dict.perms = aes_cbc::aes_cbc_encrypt(key, kZeroIv, block.span(), false);
    return NewHandler::make(std::move(dict), std::move(key), std::nullopt);
}

}  // namespace
}  // namespace dovel_crypt
