// Content streams as operations that remember their exact source bytes.
//
// `ops` / `parse` split page content (or a Form, appearance or glyph
// procedure) into `Op`s: an operator with its operands (COS objects) and the
// byte range it came from, so that editors can build replacement bytes for an
// operation and splice them back without touching anything else. Tokenizing
// never fails: damaged bytes are stepped over and counted in `skipped`, and
// inline images whose extent is a guess are counted in `uncertain_images`;
// callers decide from the counts whether content can be edited.
//
// C++ spellings: `Op::operator` is `Op::operator_`; `Op::new` is the
// constructor taking operator bytes and operands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "cos/parser.h"

namespace dovel_cos::parser {
class ParseMemo;
}

namespace dovel_content {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using ByteView = std::span<const std::uint8_t>;

// An inline image: its dictionary with the keys as written and its raw data
// bytes exactly as stored (still encoded by its filters).
struct InlineImage {
    Dict dict;
    std::vector<std::uint8_t> data;
    friend bool operator==(const InlineImage&, const InlineImage&) = default;
};

// An optional value kept behind a pointer, copied deeply: keeps operations
// small while the rare inline image stays a plain value.
template <class T>
class Boxed {
public:
    Boxed() = default;
    Boxed(std::nullopt_t) {}
    Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;

    explicit operator bool() const { return p_ != nullptr; }
    bool has_value() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    friend bool operator==(const Boxed& a, const Boxed& b) {
        return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

// One operation. `start` is the first byte of the first operand (or of the
// operator when there is none); `end` is just after the operator token (for
// "BI", just after the closing "EI"). Both are 0 for a built operation.
struct Op {
    std::string operator_;
    std::vector<Object> operands;
    Boxed<InlineImage> image;  // present only on "BI" operations
    std::size_t start = 0;
    std::size_t end = 0;

    Op() = default;
    Op(std::string_view op, std::vector<Object> operands_)
        : operator_(op), operands(std::move(operands_)) {}

    // The bytes of the operand n places from the end (0 = last) when it is a
    // Name.
    std::optional<std::string_view> name_back(std::size_t n) const;
    // The last N operands as doubles, when there are at least N and each is an
    // Integer or a Real.
    template <std::size_t N>
    std::optional<std::array<double, N>> nums() const;

    friend bool operator==(const Op&, const Op&) = default;
};

// Comment flags of one content piece: it begins inside a comment continued
// from the previous piece; it ends inside a comment.
using Edge = std::pair<bool, bool>;

// The operations of a whole buffer with the two damage counters.
struct Parsed {
    std::vector<Op> ops;
    std::vector<Edge> edges;  // one pair per piece; empty for plain content
    std::uint64_t skipped = 0;
    std::uint64_t uncertain_images = 0;
    // Of `skipped`: numbers left after the last operator of the bytes, with
    // nothing else left there (a writer's stray length after the content).
    // They draw nothing and hold no text.
    std::uint64_t trailing_numbers = 0;
};

// Operations tokenized one at a time, front to back.
class Ops {
public:
    // Over `bytes`, which must outlive the iterator; `piece_ends` (the joined
    // offsets of content pieces, see Pieces) enables the comment edge flags.
    explicit Ops(ByteView bytes, std::span<const std::size_t> piece_ends = {});
    Ops(Ops&&) noexcept;
    Ops& operator=(Ops&&) noexcept;
    ~Ops();

    // The next operation, or nothing once the bytes are exhausted.
    std::optional<Op> next();
    // The next operation written over `op`, whose storage is reused (its
    // operand list trades places with the reader's own, so a loop that reads
    // into one Op allocates only while the lists grow); false, with `op`
    // emptied, once the bytes are exhausted. Gives what `next` gives.
    bool next_into(Op& op);

    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t uncertain_images() const { return uncertain_images_; }
    std::uint64_t trailing_numbers() const { return trailing_numbers_; }
    // Operand readings refused so far for nesting deeper than the object
    // reader goes (a measure of the work deep nesting cost).
    std::uint64_t nesting_refusals() const;
    const std::vector<Edge>& edges() const { return edges_; }
    std::vector<Edge> take_edges() { return std::move(edges_); }

private:
    void skip_space();
    void mark_comment_edges(std::size_t from, std::size_t to);
    void push(Object&& o, std::size_t at);
    void operand_failed(std::size_t at, std::uint8_t c);
    bool cannot_close(std::size_t at, std::uint8_t c) const;
    bool nests_too_deep(std::size_t at);
    void find_last_closers();
    // Reads up to the next operation; its operator is `op`, its range is
    // [`start`, `end`) and its operands are on the stack. False at the end.
    bool advance(std::string_view& op, std::size_t& start, std::size_t& end,
                 std::optional<InlineImage>& image);
    Op take_op(std::string_view op, std::size_t start, std::size_t end);

    ByteView bytes_;
    dovel_cos::parser::Lexer lexer_;
    std::vector<Object> stack_;
    std::optional<std::size_t> pending_start_;
    std::span<const std::size_t> piece_ends_;
    std::size_t next_end_ = 0;
    std::vector<Edge> edges_;
    std::uint64_t skipped_ = 0;
    std::uint64_t uncertain_images_ = 0;
    std::uint64_t trailing_numbers_ = 0;
    // Offsets just past the last "]", ">" and ">>" of the bytes (0: none),
    // found when the first array, dictionary or hex string fails to parse
    // (as the memo is set up); kUnknown until then.
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::size_t after_last_bracket_ = kUnknown;
    std::size_t after_last_angle_ = kUnknown;
    std::size_t after_last_double_angle_ = kUnknown;
    // Set up when the first array, dictionary or hex string fails: operands
    // retried inside bytes already parsed stop where the outcome is known.
    std::unique_ptr<dovel_cos::parser::ParseMemo> memo_;
    // The stretch of bytes that can't close an array (no ")", "<", ">",
    // "]", "{", "}", "%", "(") the last "[" looked at lies in: its end and the
    // "[" in it from that one on.
    std::size_t open_stretch_end_ = 0;
    std::size_t open_stretch_brackets_ = 0;
};

// Number-like runs of unparsable bytes longer than this are skipped whole.
inline constexpr std::size_t kSkipRunThreshold = 64;

Ops ops(ByteView bytes);
Parsed parse(ByteView bytes);
Parsed parse_pieces(ByteView bytes, std::span<const std::size_t> piece_ends);

template <std::size_t N>
std::optional<std::array<double, N>> Op::nums() const {
    if (operands.size() < N) return std::nullopt;
    std::array<double, N> out;
    const std::size_t first = operands.size() - N;
    for (std::size_t k = 0; k < N; ++k) {
        const Object& o = operands[first + k];
        if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
        out[k] = *o.as_f64();
    }
    return out;
}

}  // namespace dovel_content
