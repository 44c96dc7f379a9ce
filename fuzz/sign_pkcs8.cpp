// PKCS #8 private keys: the bytes loaded as a key; a key that loads keeps
// its bytes, signs deterministically what its public key verifies, and
// refuses digests new signatures may not use.
#include <string>

#include "common.h"
#include "sign/keys.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::View;
using keys::DigestAlg;
using keys::PublicKey;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View bytes(data, size);
    auto key = keys::PrivateKey::from_pkcs8(bytes);
    if (!key) {
        check(!key.error().message().empty(), "every error has a message");
        return 0;
    }
    // The sizes are compared first, so std::equal can't read past the end of the kept bytes.
    check(key->pkcs8().size() == size && std::equal(bytes.begin(), bytes.end(), key->pkcs8().begin()),
          "a key keeps its bytes");
    const PublicKey& pub = key->public_key();
    // The digest and the scheme below are chosen on the strength of this check: whatever isn't
    // P-384 gets SHA-256, and whatever isn't RSA gets ECDSA. A new kind of key needs both choices
    // looked at again.
    check(pub.kind() == PublicKey::Kind::Rsa || pub.kind() == PublicKey::Kind::P256 ||
              pub.kind() == PublicKey::Kind::P384,
          "keys are RSA, P-256 or P-384");
    const std::uint8_t message[] = {'f', 'u', 'z', 'z'};
    const DigestAlg alg = pub.kind() == PublicKey::Kind::P384 ? DigestAlg::Sha384 : DigestAlg::Sha256;
    auto sig = key->sign(alg, message);
    // A key that loads may still be unable to sign, which ends the run without failing as long as
    // the error has a message.
    if (!sig) {
        check(!sig.error().message().empty(), "every error has a message");
        return 0;
    }
    auto again = key->sign(alg, message);
    // For ECDSA this requires a nonce derived from the key and the message; a random one would
    // give a different signature each time.
    check(again && *again == *sig, "signing is deterministic");
    keys::Notes notes;
    const keys::Scheme scheme =
        pub.kind() == PublicKey::Kind::Rsa ? keys::Scheme::rsa_pkcs1v15() : keys::Scheme::ecdsa();
    // Signing takes the message but verifying takes its digest, so the digest is made here with
    // the same algorithm.
    auto ok = pub.verify_noting(scheme, alg, alg.digest({View(message)}), *sig, notes);
    check(ok && *ok, "the public key verifies the key's signature");
    check(!key->sign(DigestAlg::Sha1, message), "SHA-1 signs nothing new");
    check(!key->signature_algorithm(alg).empty(), "every key names its signature");
    return 0;
}
