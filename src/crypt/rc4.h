// The RC4 stream cipher over nettle's ARCFOUR. The same call encrypts and
// decrypts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dovel_crypt::rc4 {

// RC4 keystream state; wiped when dropped.
class Rc4 {
  public:
    explicit Rc4(std::span<const std::uint8_t> key);
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;

    // XORs n bytes of `in` with the keystream into `out` (they may be the
    // same buffer).
    void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t n);

  private:
    // Room for nettle's state (the permutation and its two indices),
    // checked where the state is made.
    static constexpr std::size_t kStateSize = 258;
    std::uint8_t state_[kStateSize];
    bool identity_ = false;  // an empty key leaves data unchanged
};

// `data` XORed with the keystream of `key`; an empty key returns the data.
std::vector<std::uint8_t> rc4(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> data);

// The same transform in place.
void rc4_in_place(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace dovel_crypt::rc4
