// Store identities: the qualification of each certificate of the store, the
// matching of `find`, the chain of a found identity, signing through the
// store, and the phrases of platform errors.
#include "sign/windows.h"

#include <fmt/format.h>

namespace dovel_sign::windows {
namespace {

using keys::DigestAlg;
using keys::PublicKey;

// The store of a system without the Windows certificate store.
class EmptyStore final : public Store {
  public:
    // An empty list is a success, not an error, so entries gives empty results and find ends in
    // its "no identity" message instead of reporting a store that couldn't be opened. The error
    // type is the bare platform code that entries wraps with PlatformError::windows.
    std::expected<std::vector<std::shared_ptr<const CertContext>>, std::uint32_t> certificates()
        const override {
        return std::vector<std::shared_ptr<const CertContext>>{};
    }
};

// Upper-case pairs with spaces between them, 32 * 2 + 31 = 95 characters, for showing to people.
// The form that find accepts is the one reference writes, lower case without spaces.
std::string fingerprint(View der) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const Bytes h = DigestAlg(DigestAlg::Sha256).digest({der});
    std::string out;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (i > 0) out += ' ';
        out += kDigits[h[i] >> 4];
        out += kDigits[h[i] & 15];
    }
    return out;
}

enum class Group : std::uint8_t { Rsa, Ecdsa, Ecdh, Other };

// The comparison is exact, so a name with other case or a suffix becomes Other. Other means "can't
// tell" and is not a mismatch by itself; matches_key_from_group then goes by the key size.
Group group_of(const std::string& name) {
    if (name == "RSA") return Group::Rsa;
    if (name == "ECDSA") return Group::Ecdsa;
    if (name == "ECDH") return Group::Ecdh;
    return Group::Other;
}

// The article is part of the phrase because it fills "holds {} key". matches_key_from_group passes
// only recognised groups, so the text for Other doesn't reach its messages.
std::string group_phrase(Group g) {
    switch (g) {
        case Group::Rsa:
            return "an RSA";
        case Group::Ecdsa:
            return "an ECDSA";
        case Group::Ecdh:
            return "a Ecdh";
        case Group::Other:
            break;
    }
    return "a key";
}

// WindowsKey::sign accepts the same three kinds, and matches_key_from_group takes every elliptic
// key other than P-384 as 256 bits. Allowing another curve means changing all three places
// together.
bool can_sign(PublicKey::Kind k) {
    return k == PublicKey::Kind::Rsa || k == PublicKey::Kind::P256 || k == PublicKey::Kind::P384;
}

// Later common names are ignored even when the first doesn't match, so a certificate can be found
// by one name only.
std::optional<std::string> first_common_name(const x509::Name& name) {
    for (const auto& [oid, value] : name.attributes)
        if (oid == x509::kCommonName) return value;
    return std::nullopt;
}

// Codes with the same remedy share a phrase. An empty result isn't an error: describe then prints
// the number alone.
std::optional<std::string> phrase(std::uint32_t code) {
    switch (code) {
        case 0x8009000D:
        case 0x80090011:
        case 0x80090016:
            return "the key is missing from its key store (deleted, or imported under another "
                   "Windows account)";
        case 0x80090010:
            return "access to the key was denied";
        case 0x80090013:
        case 0x80090014:
        case 0x8009001E:
            return "its key provider isn't available to CNG (a legacy CryptoAPI-only provider, or "
                   "its driver isn't installed)";
        case 0x8009001D:
            return "its key provider's software failed to load (a smart card or token driver that "
                   "is missing or broken, or a 32-bit-only provider)";
        case 0x80090022:
        case 0x8009002E:
            return "the key needs a prompt to open";
        case 0x80090029:
            return "its key provider doesn't support the operation";
        case 0x80090030:
        case 0x80090035:
            return "the smart card or token isn't available";
        case 0x80090036:
            return "the request was cancelled";
        case 0x8009200B:
            return "the certificate has no private key";
        case 0xC0000225:
            return "its key provider can't find the key (the smart card or token holding it isn't "
                   "connected, or its driver doesn't see the key)";
        default:
            break;
    }
    // Looks at the upper 16 bits only, so any code of the form 0x8010xxxx gets this phrase. It
    // comes after the switch, which leaves room for a more exact phrase for a single code.
    if ((code & 0xFFFF0000u) == 0x80100000u) return "the smart card isn't available";
    return std::nullopt;
}

}  // namespace

const Store& system_store() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const EmptyStore store;
    return store;
}

// The result is a fragment that callers put after a colon. The first two kinds carry no code; the
// third keeps its number even when there is a phrase, as in "access to the key was denied (Windows
// error 0x80090010)". Short codes are padded to eight digits.
std::string describe(const PlatformError& error) {
    switch (error.kind) {
        case PlatformError::Kind::InvalidHashLength:
            return "Invalid hash length";
        case PlatformError::Kind::UnsupportedGroup:
            return "Unsupported key algorithm group";
        case PlatformError::Kind::Code:
            break;
    }
    if (auto p = phrase(error.code)) return fmt::format("{} (Windows error 0x{:08X})", *p, error.code);
    return fmt::format("Windows error 0x{:08X}", error.code);
}

// Eight characters of prefix and 64 digits, 72 in all, taken over the whole encoded certificate.
// find compares this text exactly, so changing its form or case would break references that
// callers have kept.
std::string reference(const x509::Certificate& certificate) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(kReferencePrefix);
    for (std::uint8_t b : DigestAlg(DigestAlg::Sha256).digest({View(certificate.der)})) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Compares the kind of key first and its size second, because a size says nothing useful once the
// kinds differ. entries calls this after can_sign, so the certificate's key is RSA, P-256 or P-384
// here.
std::optional<std::string> matches_key_from_group(const KeyHandle& key,
                                                  const x509::Certificate& certificate) {
    const PublicKey::Kind kind = certificate.public_key.kind();
    const bool rsa = kind == PublicKey::Kind::Rsa;
    const Group expected = rsa ? Group::Rsa : Group::Ecdsa;
    const std::uint32_t expected_bits = kind == PublicKey::Kind::P384 ? 384 : 256;
    auto size_reason = [&](std::uint32_t bits) {
        return fmt::format("its certificate holds a P-{} key but the store's private key has {} bits",
                           expected_bits, bits);
    };
    const auto name = key.algorithm_group();
    // A group that can't be read is treated like an unknown name and isn't reported, so the check
    // below is skipped for it.
    const Group actual = name ? group_of(*name) : Group::Other;
    if (actual != Group::Other && actual != expected)
        return fmt::format("its certificate holds {} key but the store's private key is {} key",
                           group_phrase(expected), group_phrase(actual));
    // RSA sizes aren't compared: an RSA certificate passes when the group is RSA, unknown or
    // unreadable.
    if (rsa) return std::nullopt;
    const auto bits = key.length();
    if (actual == Group::Ecdsa) {
        // With the group known to be ECDSA an unreadable size counts against the key, whereas with
        // an unknown group it is let through. A size of 256 for a P-384 certificate is refused in
        // both cases.
        if (!bits) return fmt::format("its private key's size couldn't be read: {}", describe(bits.error()));
        if (*bits != expected_bits) return size_reason(*bits);
        return std::nullopt;
    }
    // Group unreadable or unrecognised: only a size read and different counts.
    if (bits && *bits != expected_bits) return size_reason(*bits);
    return std::nullopt;
}

// Hashes the message here and hands the store the digest alone. The key is opened before the
// digest length and key kind are checked, so a key that can't be opened is reported ahead of
// either of those refusals.
Result<Bytes> WindowsKey::sign(DigestAlg alg, View message) const {
    const Bytes hash = alg.digest({message});
    // entries passes true and lets a key that needs a prompt through; this call passes false, and
    // it is where such a key finally has to open.
    auto key = context_->acquire(false);
    if (!key)
        return std::unexpected(SignError::crypto(fmt::format(
            "the Windows certificate store key couldn't be opened for signing (is the smart card "
            "or token connected?): {}",
            describe(PlatformError::windows(key.error())))));
    auto refused = [](const PlatformError& e) {
        return SignError::crypto(fmt::format(
            "the Windows certificate store didn't sign (key use may have been cancelled): {}",
            describe(e)));
    };
    std::string name;
    // The name follows from the digest's length, so an algorithm of another length, such as SHA-1
    // with 20 bytes, ends as an invalid hash length before the store is asked to sign.
    switch (hash.size()) {
        case 32:
            name = "SHA256";
            break;
        case 48:
            name = "SHA384";
            break;
        case 64:
            name = "SHA512";
            break;
        default:
            return std::unexpected(refused(PlatformError::invalid_hash_length()));
    }
    const bool rsa = public_key_.kind() == PublicKey::Kind::Rsa;
    if (!rsa && public_key_.kind() != PublicKey::Kind::P256 &&
        public_key_.kind() != PublicKey::Kind::P384)
        return std::unexpected(refused(PlatformError::unsupported_group()));
    auto raw = (*key)->sign_hash(hash, name, rsa);
    if (!raw) return std::unexpected(refused(raw.error()));
    // The store's output isn't returned as it is: the public key converts it to the form the
    // caller gets, and a failure there is a failure to sign.
    return public_key_.store_signature_der(*raw);
}

// Fails as a whole only when the certificates can't be listed. A problem with one certificate puts
// it among the unusable with the first reason found, and the loop goes on. The order of the checks
// therefore decides what the user reads: a certificate without a key that also has a signing
// problem is reported as having no private key.
Result<Entries> entries(const Store& store) {
    auto contexts = store.certificates();
    if (!contexts)
        return std::unexpected(SignError::crypto(
            fmt::format("the Windows Current User Personal store couldn't be opened: {}",
                        describe(PlatformError::windows(contexts.error())))));
    Entries out;
    for (const auto& context : *contexts) {
        const View der = context->encoded();
        // The fingerprint needs only the raw bytes, so it is filled in before parsing and even an
        // unreadable certificate can be identified.
        Unusable entry{"", fingerprint(der), "", false};
        auto cert = x509::Certificate::parse(der);
        if (!cert) {
            // The subject is tried separately, as it may still be readable when the certificate as
            // a whole isn't.
            const auto subject = x509::subject_of(der);
            entry.subject = subject ? subject->display_name() : "(unreadable certificate)";
            entry.reason = fmt::format("the certificate can't be read: {}", cert.error().message());
            out.unusable.push_back(std::move(entry));
            continue;
        }
        entry.subject = cert->subject.display_name();
        // Tested before acquire, so no handle is requested for a key that couldn't be used anyway.
        if (!can_sign(cert->public_key.kind())) {
            entry.reason = fmt::format("its {} key can't sign through Dovel yet (RSA, P-256 and P-384 only)",
                                       cert->public_key.describe());
            out.unusable.push_back(std::move(entry));
            continue;
        }
        auto key = context->acquire(true);
        if (!key) {
            const std::uint32_t code = key.error();
            if (code == kNoKeyProperty) {
                entry.reason = "it has no private key in the store";
                // Set for this one code, so callers can tell a certificate that simply has no key
                // from one whose key is broken without reading the reason text.
                entry.no_private_key = true;
                out.unusable.push_back(std::move(entry));
                continue;
            }
            // The two excluded codes mean that a prompt is needed, and refusing them would hide
            // keys that work once the user answers. Such a key skips the comparison below and goes
            // straight to the certificate's own check.
            if (code != kSilentContext && code != kUiRequired) {
                entry.reason = fmt::format("its private key can't be opened: {}",
                                           describe(PlatformError::windows(code)));
                out.unusable.push_back(std::move(entry));
                continue;
            }
            // The key exists but needs a prompt: it is examined when it signs.
        } else {
            auto mismatch = matches_key_from_group(**key, *cert);
            // Released as soon as the comparison is done, so handles don't pile up while the rest
            // of the store is examined. The reason is a string of its own and outlives the handle.
            key->reset();
            if (mismatch) {
                entry.reason = std::move(*mismatch);
                out.unusable.push_back(std::move(entry));
                continue;
            }
        }
        if (auto clause = cert->signing_problem_clause()) {
            entry.reason = std::move(*clause);
            out.unusable.push_back(std::move(entry));
            continue;
        }
        // The signer shares ownership of the context, so the identity can still open its key after
        // the list of contexts is gone.
        auto signer = std::make_shared<const WindowsKey>(cert->public_key, context);
        keys::PrivateKey private_key = keys::PrivateKey::external(signer, cert->public_key);
        // Taken before the certificate is moved into the entry below; the signer and the private
        // key have also read its public key by then. The chain starts empty and is filled by find.
        std::string name = cert->subject.display_name();
        out.usable.push_back(
            Entry{DigitalId{std::move(private_key), std::move(*cert), {}, std::move(name)}, context});
    }
    return out;
}

Result<Listing> list(const Store& store) {
    auto all = entries(store);
    if (!all) return std::unexpected(all.error());
    Listing out;
    // The contexts held beside the identities are dropped here, which is harmless because each
    // signer keeps its own. The chains stay empty in a listing.
    for (auto& e : all->usable) out.ids.push_back(std::move(e.id));
    out.unusable = std::move(all->unusable);
    return out;
}

Result<Listing> list() {
    return list(system_store());
}

// Works on the result of entries, so every certificate is examined before the first match is
// chosen, and a certificate that can't sign gives the same "no identity" error as one that isn't
// there.
Result<DigitalId> find(const Store& store, std::string_view text) {
    auto all = entries(store);
    if (!all) return std::unexpected(all.error());
    // One prefix is removed for the name comparison only; the reference is compared with the whole
    // text. A bare 64-digit hash therefore matches nothing but a common name spelled that way.
    const std::string_view name =
        text.starts_with(kReferencePrefix) ? text.substr(kReferencePrefix.size()) : text;
    for (auto& e : all->usable) {
        const auto cn = first_common_name(e.id.certificate.subject);
        if (reference(e.id.certificate) != text && !(cn && *cn == name)) continue;
        const auto state = e.context->access_state();
        // An unreadable access state counts as not local to the machine instead of failing the
        // search.
        const bool local = state && (*state & kAccessStateLocalMachine) != 0;
        // A chain that can't be built isn't an error: the identity is returned with an empty
        // chain.
        if (auto elements = e.context->chain(local)) {
            for (std::size_t k = 0; k < elements->size(); ++k) {
                const ChainElement& el = (*elements)[k];
                // Stops before the root, so leaf, intermediate, root gives a chain of the
                // intermediate alone. The first element is exempt because it may be a self-signed
                // leaf, which the next line skips by its bytes.
                if (k > 0 && (el.status & kTrustIsSelfSigned) != 0) break;
                if (el.der == e.id.certificate.der) continue;
                // An element that can't be parsed is left out and the later ones are still added.
                if (auto c = x509::Certificate::parse(el.der)) e.id.chain.push_back(std::move(*c));
            }
        }
        return std::move(e.id);
    }
    return std::unexpected(
        SignError::crypto(fmt::format("no Windows certificate store identity {}", text)));
}

Result<DigitalId> find(std::string_view text) {
    return find(system_store(), text);
}

}  // namespace dovel_sign::windows
