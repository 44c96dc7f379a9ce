// Buffers for secrets: passwords, padded passwords, digests and keys. Every
// one of them overwrites its memory with zeros before the memory is released,
// whether the owner returns normally or early.
#pragma once

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace dovel_crypt {

// Overwrites `n` bytes at `p` with zeros; the compiler may not drop the store
// even though the memory is never read again.
inline void wipe(void* p, std::size_t n) noexcept {
    if (n > 0) explicit_bzero(p, n);
}

// Allocator that wipes every block before handing it back, so a vector that
// grows or is destroyed never leaves a copy of its contents behind.
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

// A growable secret byte buffer.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

inline SecureBytes secure_copy(std::span<const std::uint8_t> bytes) {
    return SecureBytes(bytes.begin(), bytes.end());
}

// A fixed-size secret (a digest, a padded password) kept on the stack and
// wiped when it goes out of scope.
template <std::size_t N>
struct SecretArray {
    std::array<std::uint8_t, N> bytes{};
    SecretArray() = default;
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { wipe(bytes.data(), N); }
    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
    std::span<const std::uint8_t> span() const { return bytes; }
    std::span<const std::uint8_t> first(std::size_t n) const { return span().first(n); }
};

// Password text (UTF-8) held in a wiped buffer. Unlike std::string it never
// keeps short contents inside the object itself, where they would escape the
// wiping allocator.
class SecretText {
  public:
    SecretText() = default;
    SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}
    SecretText(const char* text) : SecretText(std::string_view(text)) {}
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const SecretText& other) const { return bytes_ == other.bytes_; }

  private:
    SecureBytes bytes_;
};

// Constant-time comparison of two equally long byte ranges: every byte is
// read whatever the first difference, so the time says nothing of where the
// ranges part.
inline bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t differ = 0;
    for (std::size_t k = 0; k < a.size(); ++k) differ = differ | (a[k] ^ b[k]);
    return differ == 0;
}

}  // namespace dovel_crypt
