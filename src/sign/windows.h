// Signing identities of the current user's personal certificate store, whose
// private keys never leave the store: listed with the reasons the others
// can't sign, found by reference ("windows:" and the certificate's SHA-256)
// or by common name, and signing through the store's key provider.
//
// This build runs where there is no Windows store: `system_store` is empty,
// so `list` gives no identities and no unusable entries and `find` answers
// "no Windows certificate store identity {}". The rules (the order of the
// checks, the reasons, the reference form, the matching, the messages) are
// the same over any store and are tested over one of the tests' own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign/keys.h"
#include "sign/pkcs12.h"
#include "sign/windows_store.h"
#include "sign/x509.h"

namespace dovel_sign::windows {

using der::Result;
using pkcs12::DigitalId;

// The key of a store identity: it signs through the store, acquiring a key
// handle for each signature and releasing it after.
class WindowsKey : public keys::ExternalKey {
  public:
    WindowsKey(keys::PublicKey public_key, std::shared_ptr<const CertContext> context)
        : public_key_(std::move(public_key)), context_(std::move(context)) {}
    Result<Bytes> sign(keys::DigestAlg alg, View message) const override;
    const keys::PublicKey& public_key() const { return public_key_; }
    const std::shared_ptr<const CertContext>& context() const { return context_; }

  private:
    keys::PublicKey public_key_;
    std::shared_ptr<const CertContext> context_;
};

// A certificate of the store that can't sign.
struct Unusable {
    std::string subject;
    std::string sha256;  // as Certificate::fingerprint writes it
    std::string reason;
    bool no_private_key = false;
};

struct Listing {
    std::vector<DigitalId> ids;
    std::vector<Unusable> unusable;
};

// A usable identity with its certificate context.
struct Entry {
    DigitalId id;
    std::shared_ptr<const CertContext> context;
};

struct Entries {
    std::vector<Entry> usable;
    std::vector<Unusable> unusable;
};

Result<Entries> entries(const Store& store);
Result<Listing> list(const Store& store);
Result<Listing> list();
// By reference, or by the exact first common name (with or without one
// leading "windows:"); the first usable match, with its chain.
Result<DigitalId> find(const Store& store, std::string_view text);
Result<DigitalId> find(std::string_view text);

// "windows:" and the SHA-256 of the certificate in lower-case hexadecimal.
std::string reference(const x509::Certificate& certificate);
// An English phrase for a platform error.
std::string describe(const PlatformError& error);
// Why the store's key doesn't fit the certificate's key; none when it does.
std::optional<std::string> matches_key_from_group(const KeyHandle& key,
                                                  const x509::Certificate& certificate);

inline constexpr std::string_view kReferencePrefix = "windows:";

}  // namespace dovel_sign::windows
