// Listing the signature fields of a document with their validation.
//
// Not built yet: signatures are not validated. The listing does not pretend a
// document is unsigned: every signature field (/FT /Sig, own or inherited)
// of the interactive form that holds a value (/V) is listed as signed, with
// the verdict "unknown", so that nothing rewrites a signed document.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf.h"
#include "sign/pdf/types.h"

namespace dovel_sign::pdf::listing {

// Signature digests shared by the validations of one document.
struct DigestCache {};

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Nesting levels of the field tree followed, and fields visited, at most.
inline constexpr int kMaxFieldDepth = 32;
inline constexpr std::size_t kMaxFieldsVisited = 100000;

std::vector<SignatureInfo> list_cached(const dovel_cos::document::Document& doc, const Bytes& bytes,
                                       const types::TrustStore& trust, DigestCache& cache);

std::vector<SignatureInfo> list(const dovel_cos::document::Document& doc, const Bytes& bytes,
                                const types::TrustStore& trust);

}  // namespace dovel_sign::pdf::listing
