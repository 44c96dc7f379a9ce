// Internal to the private keys of dovel_sign: the two ECDSA curves a private
// key may be on, and deterministic ECDSA signing over a hash.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypt/secure.h"
#include "sign/keys.h"

namespace dovel_sign::keys {

struct EcCurve {
    PublicKey::Kind kind;
    int nid;                // libcrypto's number of the curve
    std::size_t field;      // bytes of a coordinate, of the order and of a scalar
    DigestAlg nonce_hmac;   // the hash of the nonce generator's HMAC
    std::string_view key_error;
};

// P-256 for Kind::P256, P-384 for Kind::P384.
const EcCurve& ec_curve(PublicKey::Kind kind);
// d·G as an uncompressed SEC 1 point; `d` is a scalar of the field size.
Bytes ec_public_point(const EcCurve& c, View d);
// 1 <= d < n.
bool ec_scalar_in_range(const EcCurve& c, View d);
// a⁻¹ mod n, big-endian in n's length, for an odd n of at most 48 bytes
// and a in 1 to n − 1 with gcd(a, n) = 1. Variable time: callers pass
// blinded values.
dovel_crypt::SecureBytes inverse_mod_odd(View a, View n);
// The DER Ecdsa-Sig-Value of `hash` under the scalar `d` (field size, in
// range), its nonce from HMAC_DRBG as RFC 6979 section 3.2 makes it.
Bytes ecdsa_sign(const EcCurve& c, View d, View hash);

}  // namespace dovel_sign::keys
