/*
 * Limits RC4 keys to 1 to 256 bytes when the object is made, so decrypt can use the stored key
 * without checking.
 */
#include "carbel/encryption/rc4.h"

#include "crypt/rc4.h"

namespace carbel::encryption::rc4 {

std::optional<Rc4> Rc4::make(std::span<const std::uint8_t> key) {
    if (key.empty() || key.size() > 256) return std::nullopt;
    Rc4 r;
    r.key_.assign(key.begin(), key.end());
    return r;
}

std::vector<std::uint8_t> Rc4::decrypt(std::span<const std::uint8_t> data) const {
    return dovel_crypt::rc4::rc4(key_, data);
}

}  // namespace carbel::encryption::rc4
