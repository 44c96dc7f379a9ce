#include "crypt/rc4.h"

#include <algorithm>
#include <utility>

#include "crypt/secure.h"

namespace dovel_crypt::rc4 {

Rc4::Rc4(std::span<const std::uint8_t> key) {
    identity_ = key.empty();
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
    if (identity_) return;
    std::uint8_t j = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
        std::swap(s_[k], s_[j]);
    }
}

Rc4::~Rc4() {
    wipe(s_, sizeof s_);
    wipe(&i_, sizeof i_);
    wipe(&j_, sizeof j_);
}

void Rc4::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    if (identity_) {
        if (in != out) std::copy(in, in + n, out);
        return;
    }
    std::uint8_t i = i_, j = j_;
    for (std::size_t k = 0; k < n; ++k) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s_[i]);
        std::swap(s_[i], s_[j]);
        out[k] = in[k] ^ s_[static_cast<std::uint8_t>(s_[i] + s_[j])];
    }
    i_ = i;
    j_ = j;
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
