// RSA signature checks over the raw public-key operation: the signature
// value is opened with the modulus and exponent, then the encoded message is
// compared with EMSA-PKCS1-v1_5 or checked as EMSA-PSS with MGF1. Two
// tolerances for signers in the field are noted: a signature value whose
// length differs from the modulus and a DigestInfo without its NULL.
//
// Keys are refused ("RSA key: ...") for a modulus over 8192 bits, an even,
// zero or too small modulus, an even exponent and exponents outside 2 to
// 2^33 - 1; everything else that does not match is false.
#pragma once

#include <optional>

#include "sign/keys.h"

namespace dovel_sign::rsa_pad {

using der::Bytes;
using der::Result;
using der::View;

inline constexpr std::size_t kMaxModulusBits = 8192;
inline constexpr std::uint64_t kMaxExponent = 8'589'934'591;  // 2^33 - 1
// Padding bytes of 0xFF that a PKCS #1 v1.5 encoding holds at least.
inline constexpr std::size_t kMinPadding = 8;

// The encoded message s^e mod n in exactly k bytes (k the modulus length
// without leading zeros); none when the signature value is out of range.
Result<std::optional<Bytes>> encoded_message(View modulus, View exponent, View signature,
                                             keys::Notes& notes);
// RSASSA-PKCS1-v1_5 over `digest` made with `alg`.
Result<bool> pkcs1_verify(const keys::PublicKey& key, keys::DigestAlg alg, View digest,
                          View signature, keys::Notes& notes);
// RSASSA-PSS over `digest` made with `alg`, the mask and salt as `scheme` says.
Result<bool> pss_verify(const keys::PublicKey& key, const keys::Scheme& scheme,
                        keys::DigestAlg alg, View digest, View signature, keys::Notes& notes);
// MGF1 with `hash` over `seed`, `length` bytes.
Bytes mgf1(keys::DigestAlg hash, View seed, std::size_t length);
// DER DigestInfo { AlgorithmIdentifier { alg [, NULL] }, OCTET STRING digest }.
Bytes digest_info(keys::DigestAlg alg, View digest, bool with_null);

}  // namespace dovel_sign::rsa_pad
