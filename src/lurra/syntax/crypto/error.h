// Why setting up a document's decryption failed.
#pragma once

#include <cstdint>
#include <string_view>

namespace lurra_syntax::crypto {

enum class DecryptionError : std::uint8_t {
    MissingIDEntry = 0,
    PasswordProtected = 1,
    InvalidEncryption = 2,
    UnsupportedAlgorithm = 3,
};

// The enumerator's name, which callers show as the failure's text.
constexpr std::string_view name_of(DecryptionError e) {
    switch (e) {
        case DecryptionError::MissingIDEntry: return "MissingIDEntry";
        case DecryptionError::PasswordProtected: return "PasswordProtected";
        case DecryptionError::InvalidEncryption: return "InvalidEncryption";
        case DecryptionError::UnsupportedAlgorithm: return "UnsupportedAlgorithm";
    }
    return "InvalidEncryption";
}

}  // namespace lurra_syntax::crypto
