// Certificates and signature values: the bytes as a certificate (and, when
// one parses, its signature checked against itself), as a signature
// AlgorithmIdentifier, as an ECDSA value of each field size, as a signature
// checked with a fixed key of each kind under each scheme, and as the key
// bytes of each kind checking a fixed signature value.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "sign/der.h"
#include "sign/keys.h"
#include "sign/x509.h"
#include "sign_fixtures.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::View;
using keys::DigestAlg;
using keys::PublicKey;
using keys::Scheme;

using dovel_fuzz::from_hex;

// The decoded bytes are kept in a named local so that they outlive the reading of the key. Both
// dereferences take success for granted, so pass only constants known to hold a complete key
// structure.
PublicKey key_of(std::string_view spki_hex) {
    const Bytes b = from_hex(spki_hex);
    return *PublicKey::from_spki(*der::Tlv::read(b, false));
}

// One real key of every kind (made with openssl for this target); the
// brainpoolP512r1 key is the curve's base point.
const std::vector<PublicKey>& fixed_keys() {
    // Parsed once and returned by reference, since every input walks the whole list.
    static const std::vector<PublicKey> keys = [] {
        std::vector<PublicKey> k;
        k.push_back(key_of(
            "30820122300d06092a864886f70d01010105000382010f003082010a0282010100cb911d71006762cb2f"
            "46f9087f4bf7c94cc7124bda73b236fab22b0bf35abe12415c08c0714add2a46aa68728d39f255e5ba92"
            "cbeb8b15503b37ce2e5be8b369ca1846159bd03a849f35dfa42113ef407b879db2d456f8894822a52eb5"
            "3f45a87062333de88d398abd1345671cbf153bc3f10857ae1e4d07188a1b52de5ac635220bf1438e217e"
            "a3f924f8c9693704b37477ccb5dcfc50a1c5ec528e70c758df56630902995d3b3cc05597e16e2769f3b0"
            "fd6ea190efc3970cf5883a4a2aecef5dafb4ce2c9020f5b011f02483934d541d168da581aa3aa14315a3"
            "61abb4db5d66e96441f72e4ab9645c1e269375723baf312055982ea351466e1742ef9c73bd0203010001"));
        k.push_back(key_of(
            "3059301306072a8648ce3d020106082a8648ce3d030107034200041e67a9b62de54aa519029bc0ef4af2"
            "3dce741b949e0d388e661e0ae53c02d79730caee766c493c7471721ccb2a252722fb7811dc328b2ec4aa"
            "1d7c66fa2e7393"));
        k.push_back(key_of(
            "3076301006072a8648ce3d020106052b8104002203620004c188f3f960901f258132a48da8521ef7719e"
            "7fe8e5dcb01e720e29294034ad9db5212cc0716ac01ea2c0d4293dbe5f83a38ac2ba1e7ee354816c4431"
            "e53f8b29e92202875d5ee6ee5daab870f617b4dae68aef16aef86af2c8558a0c716f3833"));
        k.push_back(key_of(
            "30819b301006072a8648ce3d020106052b8104002303818600040028ec486dded5c944c462e8aa90f315"
            "97e53ce7113ee2390f9d7d9cb4a4759fd48e360e79aae2c6904d38840f45ef829205623e85e12fd46bab"
            "9ca1aaf61bc7171001d75c49e5408ad751624c629349bfbda8314405770c2d4dd713a4b50d432ab1ad53"
            "683c34e955c76c4b46912eda86e245820fe2d1c35c019de6cc85d11d95ce108d"));
        k.push_back(key_of(
            "305a301406072a8648ce3d020106092b24030302080101070342000428cedbbf3b5a7bfd11b78cd2c140"
            "c65aeb5a7a3a550cc202ed01ef1437366e218e8dad4b98ec2bc4f1b5e86108590294c1a3255c347d0e42"
            "0634e62bd2ac04fd"));
        k.push_back(key_of(
            "307a301406072a8648ce3d020106092b240303020801010b036200046b99644c90e4dc81f0cb5507d813"
            "1ee0267a66bbd4007faecc5d782570d9b884c77d6071cf7582e7e455e48cf3dac5e42b15d5c44034ff98"
            "52a101d23dee413c369a1d95e1f4f94c7f46c6755b5d215a2f8fffb43bc5a10c22381aa24f3c6cec"));
        // This key is handed over as a bare point, without the algorithm wrapper that key_of
        // expects. The leading 04 marks an uncompressed point, with both coordinates following.
        k.push_back(PublicKey::of_kind(
            PublicKey::Kind::BrainpoolP512r1,
            from_hex("0481aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098eff3b1f78e2d0"
                     "d48d50d1687b93b97d5f7c6d5047406a5e688b352209bcb9f8227dde385d566332ecc0eabfa9cf"
                     "7822fdf209f70024a57b1aa000c55b881f8111b2dcde494a5f485e5bca4bd88a2763aed1ca2b2f"
                     "a8f0540678cd1e0f3ad80892")));
        k.push_back(key_of(
            "302a300506032b65700321001e0db9c605c4148e7e12d3f221666901491ddc64548bfc12eefc63bc8349"
            "9b13"));
        return k;
    }();
    return keys;
}

// Each scheme is tried with each key, so most pairs don't match, such as Ed25519 with an RSA key.
// Those have to come back as false or as an error with a message. The two PSS entries differ in
// having a stated salt length and none.
const std::array<Scheme, 5> kSchemes = {Scheme::rsa_pkcs1v15(), Scheme::rsa_pss(20, DigestAlg::Sha1),
                                        Scheme::rsa_pss(std::nullopt, DigestAlg::Sha256),
                                        Scheme::ecdsa(), Scheme::ed25519()};

// True and false are both acceptable answers, because the bytes are arbitrary; only an error is
// looked at, and it must explain itself.
void checked(const der::Result<bool>& r) {
    if (!r) check(!r.error().message().empty(), "every error has a message");
}

// brainpoolP512r1 costs two 512-bit multiplications per check; only one
// input in eight asks for it.
bool allow(const PublicKey& k, std::uint8_t selector) {
    // Other kinds pass at once. For brainpoolP512r1 the low three bits of the selector must be
    // zero, so 0x10 lets it through and 0x11 doesn't.
    return k.kind() != PublicKey::Kind::BrainpoolP512r1 || (selector & 7) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t selector = in.byte();
    // The certificate parser gets the whole input, selector byte included, so an ordinary
    // certificate file works as an input. The later steps use the rest, after the selector.
    const View bytes(data, size);
    const View rest = in.rest();

    if (auto c = x509::Certificate::parse(bytes)) {
        check(c->der.size() == size, "a certificate keeps its whole encoding");
        // Thirty-two pairs of hex digits are 64 characters, and the 31 separators between them
        // bring the total to 95.
        check(c->fingerprint().size() == 95, "fingerprints are 32 pairs");
        check(c->serial_hex().size() == 2 * c->serial.size(), "two digits per serial octet");
        // Starts empty and is passed by reference, so the first call may fill it with the digest
        // and the second finds it there.
        std::optional<Bytes> cache;
        (void)c->signed_by_cached(*c, cache);
        // Repeating the check and asking is_self_signed would each cost another verification, so a
        // certificate with the slow curve's key gets only the one above.
        if (c->public_key.kind() != PublicKey::Kind::BrainpoolP512r1) {
            if (cache) {
                // A copy is needed because the next call can write to the cache; comparing the
                // cache with itself would prove nothing.
                const Bytes kept = *cache;
                (void)c->signed_by_cached(*c, cache);
                check(*cache == kept, "the cached digest is kept");
            }
            (void)c->is_self_signed();
        }
        const x509::Certificate copy = *c;
        check(copy == *c, "copies are equal");
    } else {
        check(!c.error().message().empty(), "every error has a message");
    }

    // The top bit of the selector sets the reader's second argument, which key_of leaves false, so
    // both modes of reading are reached.
    if (auto t = der::Tlv::read(rest, (selector & 0x80) != 0)) {
        auto alg = keys::signature_algorithm(*t);
        if (!alg) check(!alg.error().message().empty(), "every error has a message");
    }

    // One list collects the notes of all the checks below and is examined once at the end, so it
    // must live as long as this function.
    keys::Notes notes;
    // Field sizes in bytes: 32, 48 and 64 for curves of 256, 384 and 512 bits, and 66 for P-521,
    // because 65 bytes hold only 520 bits.
    for (std::size_t f : {32u, 48u, 64u, 66u}) {
        if (auto rs = keys::ecdsa_rs(rest, f, notes)) check(rs->size() == 2 * f, "r||s is 2f bytes");
    }

    // The remainder keeps the number below kCount, so value() is expected to find an algorithm for
    // any selector.
    const auto alg = DigestAlg::from_number(selector % DigestAlg::kCount).value();
    const Bytes digest = alg.digest({rest});
    for (const PublicKey& k : fixed_keys()) {
        if (!allow(k, selector)) continue;
        for (const Scheme& s : kSchemes) {
            checked(k.verify_noting(s, alg, digest, rest, notes));
            // The call above passes a digest of the right length for the algorithm. This one
            // passes up to 64 raw input bytes in its place, possibly none, so that digests of a
            // wrong length are tried as well.
            if (k.kind() != PublicKey::Kind::BrainpoolP512r1)
                checked(k.verify_noting(s, alg, rest.first(std::min<std::size_t>(rest.size(), 64)),
                                        rest, notes));
        }
        // The same bytes serve as both message and signature, and the call is made for every key,
        // not just the Ed25519 one.
        checked(k.verify_message(Scheme::ed25519(), rest, rest));
        auto store = k.store_signature_der(rest);
        if (!store) check(!store.error().message().empty(), "every error has a message");
    }
    // The bytes as a key of every kind (and as an RSA modulus with a fixed
    // and a fuzzed exponent) checking a fixed value.
    static const Bytes kSig(64, 0x5A);
    for (auto kind : {PublicKey::Kind::P256, PublicKey::Kind::P384, PublicKey::Kind::P521,
                      PublicKey::Kind::BrainpoolP256r1, PublicKey::Kind::BrainpoolP384r1,
                      PublicKey::Kind::BrainpoolP512r1, PublicKey::Kind::Ed25519}) {
        // of_kind returns a key and no error, so a point of the wrong length or off the curve is
        // still carried into the two verifications, and they have to answer for it.
        const PublicKey k = PublicKey::of_kind(kind, Bytes(rest.begin(), rest.end()));
        if (!allow(k, selector)) continue;
        checked(k.verify_noting(Scheme::ecdsa(), alg, digest, kSig, notes));
        checked(k.verify_message(Scheme::ed25519(), digest, kSig));
    }
    // The first byte of the rest sets the exponent's length, 0 to 7; the exponent follows and the
    // modulus takes what remains. With ten bytes beginning 0x0B, 11 % 8 is 3, so bytes 1 to 3 are
    // the exponent and bytes 4 to 9 the modulus.
    const std::size_t split = rest.empty() ? 0 : rest[0] % 8;
    // The length is cut to what follows the first byte: with three bytes beginning 0x07 the
    // exponent gets two. An empty rest gives an empty exponent, and the test on its size keeps the
    // subtraction from wrapping round.
    const View e = rest.subspan(rest.empty() ? 0 : 1, std::min<std::size_t>(split, rest.size() ? rest.size() - 1 : 0));
    // The start is capped at the size, because subspan past the end is undefined; a short input
    // therefore leaves an empty modulus.
    const View n = rest.subspan(std::min(rest.size(), 1 + split));
    for (const PublicKey& k : {PublicKey::rsa(Bytes(n.begin(), n.end()), {0x01, 0x00, 0x01}),
                               PublicKey::rsa(Bytes(n.begin(), n.end()), Bytes(e.begin(), e.end()))}) {
        // The modulus bytes double as the signature value, so its length always equals the
        // modulus's and a length test alone can't turn it away. RSA requires a value smaller than
        // the modulus, and this one is equal to it.
        checked(k.verify_noting(Scheme::rsa_pkcs1v15(), alg, digest, n, notes));
        checked(k.verify_noting(Scheme::rsa_pss(std::nullopt, alg), alg, digest, n, notes));
    }
    for (const std::string& note : notes) check(!note.empty(), "notes are texts");
    return 0;
}
