#include "crypt/rc4.h"

#include <algorithm>

#include "crypt/nettle.h"
#include "crypt/secure.h"

namespace dovel_crypt::rc4 {
namespace {

static_assert(sizeof(arcfour_ctx) <= 258 && alignof(arcfour_ctx) == 1);

arcfour_ctx* as_ctx(std::uint8_t* state) {
    return reinterpret_cast<arcfour_ctx*>(state);
}

}  // namespace

Rc4::Rc4(std::span<const std::uint8_t> key) {
    identity_ = key.empty();
    if (identity_) return;
    const nettle::Functions& lib = nettle::functions();
    // The key schedule reads key bytes 0 to 255 only (cycling through
    // shorter keys), so a longer key is the same as its first 256 bytes.
    lib.arcfour_set_key(as_ctx(state_), std::min<std::size_t>(key.size(), ARCFOUR_MAX_KEY_SIZE),
                        key.data());
}

Rc4::~Rc4() {
    wipe(state_, sizeof state_);
}

void Rc4::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    if (identity_) {
        if (in != out) std::copy(in, in + n, out);
        return;
    }
    if (n > 0) nettle::functions().arcfour_crypt(as_ctx(state_), n, out, in);
}

std::vector<std::uint8_t> rc4(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.size());
    Rc4(key).apply(data.data(), out.data(), data.size());
    return out;
}

void rc4_in_place(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    Rc4(key).apply(data.data(), data.data(), data.size());
}

}  // namespace dovel_crypt::rc4
