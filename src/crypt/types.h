// Values shared by every part of the standard security handler: the contents
// of an /Encrypt dictionary, crypt methods and their table, the error type and
// the permission result.
//
// How names map to C++ in this component:
// - `Methods::new` and `aes_cbc::Cipher::new` are constructors.
// - The error variants are the enumerators `CryptError::WrongPassword`,
//   `CryptError::Unsupported` and `CryptError::Malformed` of
//   `CryptError::Kind`, made with `wrong_password()`, `unsupported(text)` and
//   `malformed(text)`.
// - The method that leaves bytes unchanged is `Method::Identity` (value 0).
// - The fields of `NewEncryption` are read through accessors of the same
//   names; a request is made only by `NewEncryption::make`, which validates
//   its passwords.
// - A stream's kind for choosing its method is a `DataKind`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dovel_crypt {

// Encryption method of one crypt filter.
enum class Method : std::uint8_t {
    Identity = 0,  // bytes unchanged (/CFM /None, unknown or missing /CFM)
    Rc4 = 1,       // /CFM /V2
    AesV2 = 2,     // /CFM /AESV2: AES-128 with per-object keys
    AesV3 = 3,     // /CFM /AESV3: AES-256 with the file key
};

inline constexpr std::string_view kIdentityName = "Identity";

// The values of one /Encrypt dictionary, as the document store reads them.
// The defaults are what an absent entry reads as.
struct EncryptDict {
    std::string filter;  // /Filter name without the slash; empty when absent
    std::vector<std::uint8_t> o, u, oe, ue, perms;
    std::vector<std::pair<std::string, Method>> crypt_filters;  // /CF, in order
    std::string stmf{kIdentityName};
    std::string strf{kIdentityName};
    std::string eff;
    std::int64_t v = 0;
    std::int64_t r = 0;
    std::int64_t length = 40;  // key length in bits
    std::int32_t p = -1;       // all 32 bits set when absent
    bool encrypt_metadata = true;

    bool operator==(const EncryptDict&) const = default;
};

// The crypt filter table of one handler with the methods it selects for
// strings (/StrF), streams (/StmF) and embedded files (/EFF, else /StmF).
class Methods {
  public:
    Methods() = default;
    explicit Methods(const EncryptDict& dict);

    // Identity for an empty name, for "Identity" and for a name the table
    // lacks; otherwise the table's method.
    Method get(std::string_view name) const;

    Method strings() const { return strings_; }
    Method streams() const { return streams_; }
    Method embedded_files() const { return embedded_files_; }
    const std::unordered_map<std::string, Method>& table() const { return table_; }

  private:
    std::unordered_map<std::string, Method> table_;
    Method strings_ = Method::Identity;
    Method streams_ = Method::Identity;
    Method embedded_files_ = Method::Identity;
};

// What a piece of encrypted data is, for choosing its method.
struct DataKind {
    enum Tag : std::uint8_t { String, Stream, EmbeddedFile, Named };
    Tag tag = Stream;
    std::string name;  // the stream's own crypt filter name, for Named

    static DataKind string() { return {String, {}}; }
    static DataKind stream() { return {Stream, {}}; }
    static DataKind embedded_file() { return {EmbeddedFile, {}}; }
    static DataKind named(std::string_view crypt_filter) {
        return {Named, std::string(crypt_filter)};
    }
};

class CryptError {
  public:
    enum Kind : std::uint8_t { WrongPassword, Unsupported, Malformed };

    static CryptError wrong_password() { return CryptError(WrongPassword, {}); }
    static CryptError unsupported(std::string text) {
        return CryptError(Unsupported, std::move(text));
    }
    static CryptError malformed(std::string text) { return CryptError(Malformed, std::move(text)); }

    Kind kind() const { return kind_; }
    // The variant's payload (empty for WrongPassword).
    const std::string& detail() const { return detail_; }
    std::string message() const;
    bool operator==(const CryptError&) const = default;

  private:
    CryptError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// Permission grant bits of /P (bit 1 is the least significant).
inline constexpr std::int32_t kPermPrint = 0x4;
inline constexpr std::int32_t kPermModify = 0x8;
inline constexpr std::int32_t kPermCopy = 0x10;
inline constexpr std::int32_t kPermAnnotate = 0x20;
inline constexpr std::int32_t kPermFillForms = 0x100;
inline constexpr std::int32_t kPermAccessibility = 0x200;
inline constexpr std::int32_t kPermAssemble = 0x400;
inline constexpr std::int32_t kPermPrintHigh = 0x800;
inline constexpr std::int32_t kPermAllGrants = 0xF3C;

struct Permissions {
    std::int64_t revision = 0;
    std::int32_t bits = 0;  // the effective /P bits
    bool owner = false;     // owner rights obtained: every permission granted
    bool operator==(const Permissions&) const = default;
};

}  // namespace dovel_crypt
