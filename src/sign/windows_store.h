// The certificate store beneath the store identities: what the identities
// layer needs of the current user's personal store and of its key
// providers. On Windows this is crypt32 and CNG; this build has no such
// store, and its production store is empty (see `system_store`). Tests
// give their own store, with in-process keys and the status codes they
// choose.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sign/der.h"

namespace dovel_sign::windows {

using der::Bytes;
using der::View;

// What the platform layer reports: an invalid hash length, an unsupported
// key algorithm group, or a Windows status code (an HRESULT or NTSTATUS).
struct PlatformError {
    enum class Kind : std::uint8_t { InvalidHashLength, UnsupportedGroup, Code };
    Kind kind = Kind::Code;
    std::uint32_t code = 0;

    static PlatformError invalid_hash_length() { return {Kind::InvalidHashLength, 0}; }
    static PlatformError unsupported_group() { return {Kind::UnsupportedGroup, 0}; }
    static PlatformError windows(std::uint32_t code) { return {Kind::Code, code}; }
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// Status codes the layer treats apart.
inline constexpr std::uint32_t kSilentContext = 0x80090022;  // NTE_SILENT_CONTEXT
inline constexpr std::uint32_t kUiRequired = 0x8009002E;     // NTE_UI_REQUIRED
inline constexpr std::uint32_t kNoKeyProperty = 0x8009200B;  // CRYPT_E_NO_KEY_PROPERTY
// The access-state flag of a certificate of the local machine's store.
inline constexpr std::uint32_t kAccessStateLocalMachine = 0x4;
// A chain element's status flag of a self-signed certificate.
inline constexpr std::uint32_t kTrustIsSelfSigned = 0x8;

// An opened key of the store, released when dropped.
class KeyHandle {
  public:
    virtual ~KeyHandle() = default;
    // The "Algorithm Group" property as the platform spells it ("RSA",
    // "ECDSA", "ECDH", ...).
    virtual std::expected<std::string, PlatformError> algorithm_group() const = 0;
    // The "Length" property, in bits.
    virtual std::expected<std::uint32_t, PlatformError> length() const = 0;
    // Signs a hash: `algorithm` names it ("SHA256", "SHA384", "SHA512");
    // `pkcs1` asks for RSASSA-PKCS1-v1_5 padding (RSA keys), none for ECDSA.
    // An ECDSA signature comes back as r and s of equal fixed width.
    virtual std::expected<Bytes, PlatformError> sign_hash(View hash, const std::string& algorithm,
                                                          bool pkcs1) const = 0;
};

// One element of a chain the platform built.
struct ChainElement {
    Bytes der;
    std::uint32_t status = 0;  // the element's trust information flags
};

// A shared certificate context, released by its last holder.
class CertContext {
  public:
    virtual ~CertContext() = default;
    virtual View encoded() const = 0;
    // The key of the certificate; `silent` forbids any prompt. A failure is
    // the platform's status code.
    virtual std::expected<std::unique_ptr<KeyHandle>, std::uint32_t> acquire(bool silent) const = 0;
    // The access-state property, none when it can't be read.
    virtual std::optional<std::uint32_t> access_state() const = 0;
    // The first simple chain from the local machine's or the current user's
    // chain engine; none when no chain can be built.
    virtual std::optional<std::vector<ChainElement>> chain(bool local_machine) const = 0;
};

// The current user's personal store.
class Store {
  public:
    virtual ~Store() = default;
    // Opens the store and enumerates every certificate in order, then closes
    // it; a failure to open is the platform's status code.
    virtual std::expected<std::vector<std::shared_ptr<const CertContext>>, std::uint32_t>
    certificates() const = 0;
};

// The store of this system: on Linux there is none, and it is empty.
const Store& system_store();

}  // namespace dovel_sign::windows
