// RC4 of the standard security handler: a key of 1 to 256 bytes; every call
// starts from the beginning of the key stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace carbel::encryption::rc4 {

class Rc4 {
public:
    // `Rc4::new`: nothing for a key outside 1 to 256 bytes.
    static std::optional<Rc4> make(std::span<const std::uint8_t> key);
    std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> data) const;
    std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> data) const { return decrypt(data); }

private:
    std::vector<std::uint8_t> key_;
};

}  // namespace carbel::encryption::rc4
