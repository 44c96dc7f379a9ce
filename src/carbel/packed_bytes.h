// Byte strings packed into a fixed number of bytes: up to N - 1 bytes sit in
// place after a header byte; longer ones live in one heap block whose address
// takes the next seven bytes. A few well-known long names share static blocks
// (never freed). One spare header bit is free for the owner (a string's form);
// replacing the bytes keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace carbel::object {

namespace packed {

// A heap or static block: the length, then the bytes.
struct Block {
    std::size_t size;
    // bytes follow
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

Block* allocate(const void* data, std::size_t n);
void release(Block* b) noexcept;
// The shared static block holding exactly these bytes, if the name is a
// well-known one.
const Block* well_known(const void* data, std::size_t n) noexcept;

// The block whose address sits in bytes 1 to 7 of `raw`.
inline const Block* block_at(const unsigned char* raw) noexcept {
    // Starts at zero because only seven bytes are copied in. This gives the pointer back on a
    // little-endian machine with 64-bit pointers, as long as the top byte of the address is zero.
    std::uintptr_t p = 0;
    std::memcpy(&p, raw + 1, 7);
    return reinterpret_cast<const Block*>(p);
}
// Overwrites the whole header, so a flag that should survive has to be part of `header`.
inline void put_block(unsigned char* raw, const Block* b, std::uint8_t header) noexcept {
    const auto p = reinterpret_cast<std::uintptr_t>(b);
    raw[0] = header;
    std::memcpy(raw + 1, &p, 7);
}

// Set whenever bytes 1 to 7 hold an address, for an own block as well as a shared one. A header of
// 0x23 means three bytes in place with the flag on; 0xE0 means a shared block with the flag on.
inline constexpr std::uint8_t kHeap = 0x80;
// Has a meaning only next to kHeap: it keeps drop from releasing a static block.
inline constexpr std::uint8_t kShared = 0x40;
inline constexpr std::uint8_t kFlag = 0x20;
// Five bits, so an in-place length is 31 at most. Block headers leave these bits zero, as the
// length is then read from the block.
inline constexpr std::uint8_t kLength = 0x1F;

}  // namespace packed

template <std::size_t N, class Char>
class PackedBytes {
    // The header and seven address bytes need N to be 8 or more; the five length bits limit it to
    // 32.
    static_assert(N >= 8 && N - 1 <= packed::kLength);

public:
    using value_type = Char;
    static constexpr std::size_t kInPlace = N - 1;

    PackedBytes() noexcept { raw_[0] = 0; }
    PackedBytes(const Char* data, std::size_t n) { set(data, n, 0); }
    explicit PackedBytes(std::string_view s)
        requires std::is_same_v<Char, char>
    {
        set(s.data(), s.size(), 0);
    }
    explicit PackedBytes(std::span<const std::uint8_t> s)
        requires std::is_same_v<Char, std::uint8_t>
    {
        set(s.data(), s.size(), 0);
    }
    // Goes through set instead of copying raw_, since two owners of one heap block would both
    // release it.
    PackedBytes(const PackedBytes& o) { set(o.data(), o.size(), o.flag_bits()); }
    PackedBytes(PackedBytes&& o) noexcept {
        std::memcpy(raw_, o.raw_, N);
        // A zero header reads as empty, in place and unflagged, so the destructor of `o` leaves
        // the block that has moved here alone.
        o.raw_[0] = 0;
    }
    PackedBytes& operator=(const PackedBytes& o) {
        if (this != &o) {
            // The copy is complete before anything here changes, so a failed allocation leaves
            // this value as it was. The old bytes go away with `copy`.
            PackedBytes copy(o);
            swap(copy);
        }
        return *this;
    }
    PackedBytes& operator=(PackedBytes&& o) noexcept {
        if (this != &o) {
            drop();
            // Takes the other value's flag along with its bytes, unlike assign, which keeps the
            // flag already here.
            std::memcpy(raw_, o.raw_, N);
            o.raw_[0] = 0;
        }
        return *this;
    }
    ~PackedBytes() { drop(); }

    // A plain exchange of bytes is enough because raw_ never holds a pointer into itself.
    void swap(PackedBytes& o) noexcept {
        unsigned char t[N];
        std::memcpy(t, raw_, N);
        std::memcpy(raw_, o.raw_, N);
        std::memcpy(o.raw_, t, N);
    }

    // Replaces the bytes, keeping the owner's flag.
    void assign(const Char* data, std::size_t n) {
        // Built aside because `data` may point into this object's own bytes, which have to live
        // until they are copied. After the swap the destructor of `next` drops the old block.
        PackedBytes next;
        next.set(data, n, flag_bits());
        swap(next);
    }
    void assign(std::span<const Char> s) { assign(s.data(), s.size()); }

    std::size_t size() const noexcept { return heap() ? block()->size : raw_[0] & packed::kLength; }
    bool empty() const noexcept { return size() == 0; }
    // A pointer to in-place bytes is good only while this object stays put and unchanged; a heap
    // block keeps its address when it moves to another owner. No terminating zero is written after
    // in-place bytes.
    const Char* data() const noexcept {
        return reinterpret_cast<const Char*>(heap() ? block()->data() : raw_ + 1);
    }
    const Char* begin() const noexcept { return data(); }
    const Char* end() const noexcept { return data() + size(); }
    // Does no range check: `i` must be below size().
    Char operator[](std::size_t i) const noexcept { return data()[i]; }

    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data()), size()}; }
    std::span<const std::uint8_t> span() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(data()), size()};
    }
    std::string str() const { return std::string(view()); }
    std::vector<std::uint8_t> to_bytes() const { return {span().begin(), span().end()}; }
    // Text bytes (names, keys) read as text, data bytes (strings) as bytes.
    operator std::string_view() const noexcept
        requires std::is_same_v<Char, char>
    {
        return view();
    }
    operator std::string() const
        requires std::is_same_v<Char, char>
    {
        return str();
    }
    operator std::span<const std::uint8_t>() const noexcept
        requires std::is_same_v<Char, std::uint8_t>
    {
        return span();
    }
    operator std::vector<std::uint8_t>() const
        requires std::is_same_v<Char, std::uint8_t>
    {
        return to_bytes();
    }

    bool flag() const noexcept { return raw_[0] & packed::kFlag; }
    void set_flag(bool on) noexcept { raw_[0] = static_cast<unsigned char>(on ? raw_[0] | packed::kFlag : raw_[0] & ~packed::kFlag); }
    // True when the bytes live in a block of their own (for tests).
    bool on_heap() const noexcept { return heap() && !(raw_[0] & packed::kShared); }
    bool shared() const noexcept { return heap() && (raw_[0] & packed::kShared); }

    // Looks at the bytes only. The flag and the kind of storage do not count, so two strings of
    // different form can be equal.
    friend bool operator==(const PackedBytes& a, const PackedBytes& b) noexcept { return a.view() == b.view(); }
    // Orders bytes as unsigned values, so 0x80 comes after 'z', and a prefix comes before the
    // longer string.
    friend auto operator<=>(const PackedBytes& a, const PackedBytes& b) noexcept { return a.view() <=> b.view(); }
    friend bool operator==(const PackedBytes& a, std::string_view b) noexcept
        requires std::is_same_v<Char, char>
    {
        return a.view() == b;
    }
    friend bool operator==(const PackedBytes& a, const char* b) noexcept
        requires std::is_same_v<Char, char>
    {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const PackedBytes& a, const std::string& b) noexcept
        requires std::is_same_v<Char, char>
    {
        return a.view() == b;
    }
    friend bool operator==(const PackedBytes& a, std::span<const std::uint8_t> b) noexcept
        requires std::is_same_v<Char, std::uint8_t>
    {
        return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
    }
    friend bool operator==(const PackedBytes& a, const std::vector<std::uint8_t>& b) noexcept
        requires std::is_same_v<Char, std::uint8_t>
    {
        return a == std::span<const std::uint8_t>(b);
    }

private:
    bool heap() const noexcept { return raw_[0] & packed::kHeap; }
    std::uint8_t flag_bits() const noexcept { return raw_[0] & packed::kFlag; }
    const packed::Block* block() const noexcept { return packed::block_at(raw_); }
    void put_block(const packed::Block* b, std::uint8_t bits) noexcept { packed::put_block(raw_, b, bits); }
    // Writes over raw_ without releasing what it held, so it may run only on an object that owns
    // no block: one under construction, or the fresh `next` in assign. `flag` must be 0 or kFlag,
    // since it is or-ed straight into the header.
    void set(const Char* data, std::size_t n, std::uint8_t flag) {
        if (n <= kInPlace) {
            raw_[0] = static_cast<unsigned char>(flag | n);
            if (n) std::memcpy(raw_ + 1, data, n);
            return;
        }
        // Only text is looked up among the shared names; long byte strings get a block of their
        // own.
        if constexpr (std::is_same_v<Char, char>) {
            if (const packed::Block* b = packed::well_known(data, n)) {
                put_block(b, static_cast<std::uint8_t>(packed::kHeap | packed::kShared | flag));
                return;
            }
        }
        put_block(packed::allocate(data, n), static_cast<std::uint8_t>(packed::kHeap | flag));
    }
    // Clears the flag too, as the whole header becomes zero. Shared blocks are skipped because
    // they are static.
    void drop() noexcept {
        if (heap() && !(raw_[0] & packed::kShared)) packed::release(const_cast<packed::Block*>(block()));
        raw_[0] = 0;
    }

    unsigned char raw_[N];
};

}  // namespace carbel::object
