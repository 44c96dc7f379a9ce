// The document's decryption state as the reader uses it: one call that
// decrypts the bytes of a string or a stream of one object. The standard
// security handler that builds it is not part of this reader yet; a store
// without a decryptor reads everything as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lurra/syntax/xref.h"

namespace lurra_syntax::crypto {

class Decryptor {
public:
    virtual ~Decryptor() = default;
    // The plain bytes, or nothing when they cannot be decrypted.
    virtual std::optional<std::vector<std::uint8_t>> decrypt(std::int32_t num, std::int32_t generation,
                                                             byte_reader::Bytes data,
                                                             const xref::DecryptTarget& target) const = 0;
};

}  // namespace lurra_syntax::crypto
