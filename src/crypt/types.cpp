/*
 * Resolves an /Encrypt dictionary's crypt filter names to methods once, at construction, and words
 * errors as text.
 */
#include "crypt/types.h"

#include <fmt/format.h>

namespace dovel_crypt {

Methods::Methods(const EncryptDict& dict) {
    // Filled before the lookups below, which read it; of duplicate names the first entry wins.
    for (const auto& [name, method] : dict.crypt_filters) table_.try_emplace(name, method);
    strings_ = get(dict.strf);
    streams_ = get(dict.stmf);
    // An empty name passed to get() would give Identity, not the stream method.
    embedded_files_ = dict.eff.empty() ? streams_ : get(dict.eff);
}

Method Methods::get(std::string_view name) const {
    if (name.empty() || name == kIdentityName || table_.empty()) return Method::Identity;
    auto it = table_.find(std::string(name));
    return it == table_.end() ? Method::Identity : it->second;
}

std::string CryptError::message() const {
    switch (kind_) {
        case WrongPassword:
            return "the password is incorrect";
        case Unsupported:
            return fmt::format("unsupported security handler: {}", detail_);
        case Malformed:
            // Shares the final return, so every path yields text.
            break;
    }
    return fmt::format("malformed encryption dictionary: {}", detail_);
}

}  // namespace dovel_crypt
