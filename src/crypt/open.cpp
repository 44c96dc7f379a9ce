// Opening: checking the handler name and revision, and trying a password as
// owner and as user password.
#include <fmt/format.h>

#include <algorithm>

#include "crypt/handler.h"
#include "crypt/keys_r4.h"
#include "crypt/keys_r6.h"
#include "crypt/password.h"

namespace dovel_crypt {
namespace {

struct Opened {
    SecureBytes key;
    std::optional<SecureBytes> recovered;
    bool user_only = true;
};

using Attempt = std::expected<std::optional<Opened>, CryptError>;

// The password without the padding string at its end (a value shorter than
// 32 bytes is taken whole).
SecureBytes cut_padding(const SecureBytes& t) {
    if (t.size() < 32) return t;
    for (std::size_t i = 0; i < 32; ++i)
        if (std::equal(t.begin() + i, t.begin() + 32, kPasswordPadding.begin()))
            return SecureBytes(t.begin(), t.begin() + i);
    return SecureBytes(t.begin(), t.begin() + 32);
}

// The user password that /O holds under a candidate owner password.
SecureBytes user_password_from_o(const EncryptDict& dict, std::span<const std::uint8_t> owner) {
    const SecureBytes k = owner_rc4_key(dict.r, dict.length, owner);
    SecureBytes t(dict.o.begin(), dict.o.begin() + std::min<std::size_t>(dict.o.size(), 32));
    if (dict.r == 2)
        rc4_passes(k, t, 0, 0);
    else
        rc4_passes(k, t, 19, 0);
    return t;
}

std::optional<Opened> try_legacy(const EncryptDict& dict, std::span<const std::uint8_t> id,
                                 std::span<const std::uint8_t> candidate) {
    SecureBytes t = user_password_from_o(dict, candidate);
    if (auto key = user_key_r4(dict, id, t)) return Opened{std::move(*key), cut_padding(t), false};
    if (auto key = user_key_r4(dict, id, candidate)) return Opened{std::move(*key), {}, true};
    return std::nullopt;
}

Attempt open_legacy(const EncryptDict& dict, std::span<const std::uint8_t> id,
                    std::string_view password) {
    if (auto opened = try_legacy(dict, id, legacy_password(password))) return opened;
    if (has_unmapped_character(password)) {
        const std::size_t n = std::min(password.size(), kLegacyPasswordMax);
        const SecureBytes raw(password.begin(), password.begin() + n);
        if (auto opened = try_legacy(dict, id, raw)) return opened;
    }
    return std::optional<Opened>();
}

Attempt open_aes256(const EncryptDict& dict, std::string_view password) {
    const SecureBytes bytes = sasl_password(password);
    for (const bool owner : {true, false}) {
        auto key = key_r6(dict, bytes, owner);
        if (!key) return std::unexpected(key.error());
        if (*key) return Opened{std::move(**key), {}, !owner};
    }
    return std::optional<Opened>();
}

// The name as UTF-8 with each invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view name) {
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        if (next_utf8_char(name, pos) == kInvalidChar)
            out += "\xEF\xBF\xBD";
        else
            out.append(name.substr(start, pos - start));
    }
    return out;
}

}  // namespace

std::expected<SecurityHandler, CryptError> SecurityHandler::open(
    EncryptDict dict, std::span<const std::uint8_t> id, std::optional<std::string_view> password) {
    if (!dict.filter.empty() && dict.filter != "Standard")
        return std::unexpected(
            CryptError::unsupported(fmt::format("/Filter /{}", lossy_utf8(dict.filter))));
    const std::string_view text = password.value_or(std::string_view());
    Attempt attempt;
    if (dict.r >= 2 && dict.r <= 4)
        attempt = open_legacy(dict, id, text);
    else if (dict.r == 5 || dict.r == 6)
        attempt = open_aes256(dict, text);
    else
        return std::unexpected(CryptError::unsupported(fmt::format("revision {}", dict.r)));
    if (!attempt) return std::unexpected(attempt.error());
    if (!*attempt) return std::unexpected(CryptError::wrong_password());
    Opened& opened = **attempt;
    return SecurityHandler(std::move(dict), std::move(opened.key), std::move(opened.recovered),
                           opened.user_only);
}

std::optional<SecurityHandler> SecurityHandler::without_key(EncryptDict dict) {
    if (dict.v <= 3) return std::nullopt;
    const Methods methods(dict);
    if (methods.strings() != Method::Identity || methods.streams() != Method::Identity)
        return std::nullopt;
    return SecurityHandler(std::move(dict), {}, std::nullopt, true);
}

}  // namespace dovel_crypt
