// Small helpers of the renderer's reader: a vector that keeps its first few
// elements in place, and a byte-string search.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace lurra_syntax::util {

// A vector of trivially copyable values whose first N elements need no heap
// allocation; beyond N every element moves to the heap.
template <class T, std::size_t N>
class SmallVec {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SmallVec() = default;
    SmallVec(std::initializer_list<T> init) {
        for (const T& v : init) push_back(v);
    }

    void push_back(const T& v) {
        if (heap_.empty() && size_ < N) {
            inline_[size_++] = v;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + size_);
        heap_.push_back(v);
        ++size_;
    }
    // Empties the vector; heap room is kept for the next fill.
    void clear() {
        size_ = 0;
        heap_.clear();
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool spilled() const { return !heap_.empty(); }
    const T* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
    T* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
    const T& operator[](std::size_t k) const { return data()[k]; }
    T& operator[](std::size_t k) { return data()[k]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    std::span<const T> span() const { return {data(), size_}; }
    bool contains(const T& v) const { return std::find(begin(), end(), v) != end(); }
    friend bool operator==(const SmallVec& a, const SmallVec& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::size_t size_ = 0;
    std::array<T, N> inline_{};
    std::vector<T> heap_;
};

// The offset of the first occurrence of `needle` in `haystack`, or nothing
// (also when the haystack is shorter than the needle).
std::optional<std::size_t> find_needle(std::span<const std::uint8_t> haystack,
                                       std::span<const std::uint8_t> needle);

// The offset of the last occurrence of "startxref", or nothing.
std::optional<std::size_t> findr_needle(std::span<const std::uint8_t> haystack);

}  // namespace lurra_syntax::util
