// Immutable byte ranges over shared, reference-counted buffers. Every parsed
// stream's data is a range of the file buffer; copying a range only bumps the
// buffer's reference count (atomically), it never copies bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dovel_cos::bytes {

// A shared immutable byte buffer (typically a whole file): a vector, or any
// other read-only region kept alive by its owner, such as a file mapped
// read-only. It is read as a span (`->size()`, `->data()`, `*buffer`);
// copies share the bytes, and two buffers are equal when they show the same
// bytes at the same address.
class Buffer {
public:
    // What `->` gives: the bytes as a span.
    class Arrow {
    public:
        explicit Arrow(std::span<const std::uint8_t> s) : span_(s) {}
        const std::span<const std::uint8_t>* operator->() const { return &span_; }

    private:
        std::span<const std::uint8_t> span_;
    };

    Buffer() = default;
    Buffer(std::nullptr_t) {}
    Buffer(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : owner_(std::move(bytes)), size_(owner_ ? as_vector().size() : 0), kind_(owner_ ? kVector : kRegion) {}
    Buffer(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : Buffer(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    // Bytes that `owner` keeps alive and unchanged (a null owner gives no buffer).
    Buffer(const std::shared_ptr<const void>& owner, std::span<const std::uint8_t> bytes)
        : Buffer(owner, bytes, kRegion) {}
    // A file mapped read-only, whose pages `drop_resident` may let go.
    static Buffer mapped(const std::shared_ptr<const void>& owner, std::span<const std::uint8_t> bytes) {
        return Buffer(owner, bytes, kMapped);
    }

    std::span<const std::uint8_t> operator*() const { return {data(), static_cast<std::size_t>(size_)}; }
    Arrow operator->() const { return Arrow(**this); }
    explicit operator bool() const { return owner_ != nullptr; }
    // What identifies the owner: the vector, or the first byte of a region
    // (null for no buffer).
    const void* get() const { return owner_.get(); }
    long use_count() const { return owner_.use_count(); }
    void reset() { *this = Buffer(); }
    // Whether the bytes are held by a vector, or mapped from a file.
    bool is_vector() const { return kind_ == kVector; }
    bool is_mapped() const { return kind_ == kMapped; }
    // Whether the bytes are those of the vector `v` (both none counts).
    bool is(const std::shared_ptr<const std::vector<std::uint8_t>>& v) const {
        return v ? kind_ == kVector && owner_.get() == v.get() : !owner_;
    }
    // The bytes as a vector: the one that holds them, or a copy of a region
    // (for the readers that need a vector).
    std::shared_ptr<const std::vector<std::uint8_t>> vector() const {
        if (!owner_) return nullptr;
        if (kind_ == kVector) return std::static_pointer_cast<const std::vector<std::uint8_t>>(owner_);
        const auto v = **this;
        return std::make_shared<const std::vector<std::uint8_t>>(v.begin(), v.end());
    }
    // What keeps the bytes alive.
    const std::shared_ptr<const void>& owner() const { return owner_; }
    // The first `length` bytes (at most all of them), sharing the owner.
    Buffer prefix(std::size_t length) const {
        if (!owner_) return {};
        const auto all = **this;
        return Buffer(owner_, all.subspan(0, std::min(length, all.size())), kind_ == kMapped ? kMapped : kRegion);
    }
    // Lets the system drop the pages of `part` (bytes of this buffer) that
    // reading made resident, where the buffer is a mapped file: reading them
    // again brings them back from the file. Nothing for other buffers.
    void drop_resident(std::span<const std::uint8_t> part) const;
    // Counts one object read from a mapped file: every few reads let go of
    // the pages reading brought in (see platform/resident.h), so that a walk
    // over every object keeps little of the file resident. Nothing for other
    // buffers.
    void count_read() const;

    // A reference that does not keep the bytes alive.
    class Weak {
    public:
        Weak() = default;
        Weak(const Buffer& b) : owner_(b.owner_), size_(b.size_), kind_(b.kind_) {}
        Buffer lock() const {
            Buffer b;
            b.owner_ = owner_.lock();
            if (b.owner_) {
                b.size_ = size_;
                b.kind_ = kind_;
            }
            return b;
        }

    private:
        std::weak_ptr<const void> owner_;
        std::uint64_t size_ : 62 = 0;
        std::uint64_t kind_ : 2 = 0;
    };

    friend bool operator==(const Buffer& a, const Buffer& b) {
        return a.data() == b.data() && a.size_ == b.size_ && a.kind_ == b.kind_ &&
               !a.owner_.owner_before(b.owner_) && !b.owner_.owner_before(a.owner_);
    }
    friend bool operator==(const Buffer& a, std::nullptr_t) { return !a; }

private:
    static constexpr std::uint64_t kRegion = 0, kVector = 1, kMapped = 2;
    Buffer(const std::shared_ptr<const void>& owner, std::span<const std::uint8_t> bytes, std::uint64_t kind)
        : owner_(owner ? std::shared_ptr<const void>(owner, bytes.data()) : nullptr),
          size_(owner ? bytes.size() : 0),
          kind_(owner ? kind : kRegion) {}
    const std::vector<std::uint8_t>& as_vector() const {
        return *static_cast<const std::vector<std::uint8_t>*>(owner_.get());
    }
    const std::uint8_t* data() const {
        if (!owner_) return nullptr;
        return kind_ == kVector ? as_vector().data() : static_cast<const std::uint8_t*>(owner_.get());
    }

    // The vector, or the region's first byte sharing its owner's count.
    std::shared_ptr<const void> owner_;
    std::uint64_t size_ : 62 = 0;
    std::uint64_t kind_ : 2 = kRegion;
};

// Counts the reads of a whole-file walk (every object, every page) over a
// buffer that do not load objects through the document (those count
// themselves): see `Buffer::count_read`.
class ReadCount {
public:
    explicit ReadCount(const Buffer& file) : file_(file) {}
    void read() { file_.count_read(); }

private:
    const Buffer& file_;
};

class Bytes {
public:
    // The empty range (no buffer).
    Bytes() = default;
    // Takes over `owned` as a new buffer and covers it whole.
    explicit Bytes(std::vector<std::uint8_t> owned);
    // The range [start, end) of `buffer`. A range with start > end, or end
    // beyond the buffer, is kept as given but reads as empty.
    Bytes(Buffer buffer, std::size_t start, std::size_t end)
        : buffer_(std::move(buffer)), start_(start), end_(end) {}

    // The bytes of the range, or an empty view for an invalid range.
    std::span<const std::uint8_t> view() const {
        if (!buffer_) return {};
        const auto all = *buffer_;
        if (start_ > end_ || end_ > all.size()) return {};
        return all.subspan(start_, end_ - start_);
    }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    std::vector<std::uint8_t> to_vector() const {
        auto v = view();
        return {v.begin(), v.end()};
    }

    const Buffer& buffer() const { return buffer_; }
    std::size_t start() const { return start_; }
    std::size_t end() const { return end_; }

    // Same buffer and offsets answer at once; otherwise the contents decide.
    friend bool operator==(const Bytes& a, const Bytes& b);

private:
    Buffer buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace dovel_cos::bytes
