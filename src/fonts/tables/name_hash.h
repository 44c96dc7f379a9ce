// The hash shared by the table generator and the lookups: FNV-1a over the
// name's bytes, 32 bits. Tables are open-addressed with linear probing.
#pragma once

#include <cstdint>
#include <string_view>

namespace dovel_fonts::tables {

constexpr std::uint32_t name_hash(std::string_view s) noexcept {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

// Constant names laid end to end in one block of bytes: name i runs from
// offsets[i] to offsets[i + 1]. Unlike an array of views, the table holds no
// pointer per name, so the loader has nothing to relocate in it at start-up.
struct NamePool {
  const char* bytes;
  const std::uint32_t* offsets;  // one more than the names

  constexpr std::string_view operator[](std::uint32_t i) const noexcept {
    return {bytes + offsets[i], offsets[i + 1] - offsets[i]};
  }
};

// A constant name set: `slots` holds index + 1 of the entry placed there, 0
// for an empty slot; `mask` is the slot count minus one (a power of two).
struct NameTable {
  NamePool names;
  std::uint32_t count;
  const std::uint16_t* slots;
  std::uint32_t mask;
  std::uint32_t max_len;  // the longest name: longer ones are not hashed

  // Index of `name` in `names`, or -1.
  int find(std::string_view name) const noexcept {
    if (count == 0 || name.size() > max_len) return -1;
    std::uint32_t i = name_hash(name) & mask;
    while (std::uint16_t s = slots[i]) {
      if (names[s - 1] == name) return s - 1;
      i = (i + 1) & mask;
    }
    return -1;
  }
};

}  // namespace dovel_fonts::tables
