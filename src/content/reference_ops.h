// Tests only: the content tokenizer reading every operand through the
// general object reader, as `Ops` read them before it took the common tokens
// straight from the bytes. Tests and fuzz targets check `Ops` against it
// operation for operation, bit for bit, with the same counts and edge flags.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/inline_image.h"
#include "content/ops.h"
#include "cos/parse_memo.h"
#include "cos/parser.h"

namespace dovel_content::testing {

namespace reference_detail {

inline constexpr auto kWhitespace = [] {
    std::array<bool, 256> t{};
    for (std::uint8_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] = true;
    return t;
}();

inline constexpr auto kStartsOperand = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("(+-./<[0123456789")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}();

inline bool starts_number(std::uint8_t c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

inline constexpr auto kNumberText = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("0123456789+-.eEiInNfFtTyYaA")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}();

inline bool refused_number(ByteView token) {
    bool foreign = false;
    for (const std::uint8_t b : token) {
        if (b == '.') return false;
        foreign = foreign || !kNumberText[b];
    }
    return foreign;
}

inline bool stray_closer(std::uint8_t c) {
    return c == ')' || c == '>' || c == ']' || c == '{' || c == '}';
}

inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace reference_detail

class ReferenceOps {
public:
    explicit ReferenceOps(ByteView bytes, std::span<const std::size_t> piece_ends = {})
        : bytes_(bytes), lexer_(bytes, 0), piece_ends_(piece_ends),
          edges_(piece_ends.size(), Edge{false, false}) {}

    bool next_into(Op& op) {
        std::string_view name;
        std::size_t start = 0, end = 0;
        std::optional<InlineImage> image;
        op.operands.clear();
        const bool found = advance(name, start, end, image);
        op.operands.swap(stack_);
        op.image = image ? Boxed<InlineImage>(std::move(*image)) : Boxed<InlineImage>();
        if (!found) {
            op.operator_.clear();
            op.start = op.end = 0;
            return false;
        }
        op.operator_.assign(name.data(), name.size());
        op.start = start;
        op.end = end;
        return true;
    }

    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t uncertain_images() const { return uncertain_images_; }
    const std::vector<Edge>& edges() const { return edges_; }

private:
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    void skip_space() {
        const std::size_t from = lexer_.pos;
        const std::size_t len = bytes_.size();
        std::size_t p = from;
        while (p < len) {
            std::uint8_t b = bytes_[p];
            if (reference_detail::kWhitespace[b]) {
                ++p;
            } else if (b == '%') {
                while (p < len && bytes_[p] != '\n' && bytes_[p] != '\r') ++p;
            } else {
                break;
            }
        }
        lexer_.pos = p;
        if (next_end_ < piece_ends_.size() && p > from) mark_comment_edges(from, p);
    }

    void mark_comment_edges(std::size_t from, std::size_t to) {
        std::size_t j = from;
        while (j < to && next_end_ < piece_ends_.size()) {
            if (bytes_[j] != '%') {
                ++j;
                continue;
            }
            std::size_t l = j;
            while (l < to && bytes_[l] != '\n' && bytes_[l] != '\r') ++l;
            while (next_end_ < piece_ends_.size()) {
                const std::size_t end = piece_ends_[next_end_];
                const std::size_t s = end == 0 ? 0 : end - 1;
                if (s >= l) break;
                if (s >= j) {
                    edges_[next_end_].second = true;
                    if (next_end_ + 1 < edges_.size()) edges_[next_end_ + 1].first = true;
                }
                ++next_end_;
            }
            j = l;
        }
    }

    void push(Object&& o, std::size_t at) {
        stack_.push_back(std::move(o));
        if (!pending_start_) pending_start_ = at;
    }

    void operand_failed(std::size_t at, std::uint8_t c) {
        const std::size_t len = bytes_.size();
        if (c == '(') {
            skipped_ += len - at;
            lexer_.pos = len;
            return;
        }
        const std::size_t a = lexer_.pos > at ? lexer_.pos - at : 0;
        if (reference_detail::starts_number(c) && a > kSkipRunThreshold) {
            skipped_ += a;
            return;
        }
        skipped_ += 1;
        lexer_.pos = at + 1;
        if ((c == '[' || c == '<') && !memo_) {
            find_last_closers();
            memo_ = std::make_unique<dovel_cos::parser::ParseMemo>();
            lexer_.memo = memo_.get();
        }
    }

    bool cannot_close(std::size_t at, std::uint8_t c) const {
        if (after_last_bracket_ == kUnknown || (c != '[' && c != '<')) return false;
        if (c == '[') return after_last_bracket_ < at + 2;
        if (at + 1 < bytes_.size() && bytes_[at + 1] == '<') return after_last_double_angle_ < at + 4;
        return after_last_angle_ < at + 2;
    }

    void find_last_closers() {
        after_last_bracket_ = after_last_angle_ = after_last_double_angle_ = 0;
        for (std::size_t i = bytes_.size(); i-- > 0;) {
            const std::uint8_t b = bytes_[i];
            if (b == ']' && after_last_bracket_ == 0) after_last_bracket_ = i + 1;
            if (b == '>') {
                if (after_last_angle_ == 0) after_last_angle_ = i + 1;
                if (i > 0 && bytes_[i - 1] == '>' && after_last_double_angle_ == 0) {
                    after_last_double_angle_ = i + 1;
                }
            }
            if (after_last_bracket_ != 0 && after_last_double_angle_ != 0) break;
        }
    }

    bool advance(std::string_view& op, std::size_t& start, std::size_t& end,
                 std::optional<InlineImage>& image) {
        using namespace reference_detail;
        for (;;) {
            skip_space();
            const std::size_t at = lexer_.pos;
            if (at >= bytes_.size()) {
                skipped_ += stack_.size();
                stack_.clear();
                pending_start_.reset();
                return false;
            }
            const std::uint8_t c = bytes_[at];
            if (kStartsOperand[c]) {
                if (starts_number(c)) {
                    if (auto n = lexer_.plain_number_object()) {
                        push(std::move(*n), at);
                        continue;
                    }
                    if (refused_number(lexer_.token())) {
                        lexer_.count = 1;
                        operand_failed(at, c);
                        continue;
                    }
                    lexer_.pos = at;
                }
                lexer_.count = 0;
                if (cannot_close(at, c)) {
                    operand_failed(at, c);
                } else if (auto o = lexer_.object_depth(0)) {
                    push(std::move(*o), at);
                } else {
                    operand_failed(at, c);
                }
                continue;
            }
            if (stray_closer(c)) {
                lexer_.pos = at + 1;
                skipped_ += 1;
                continue;
            }
            const std::string_view token = as_text(lexer_.token());
            if (token.empty()) {
                lexer_.pos = at + 1;
                skipped_ += 1;
            } else if (token == "true" || token == "false") {
                push(Object(token == "true"), at);
            } else if (token == "null") {
                push(Object::null(), at);
            } else if (token == "BI") {
                InlineImageRead read = inline_image(bytes_, at, lexer_.pos);
                uncertain_images_ += read.uncertain;
                lexer_.pos = read.end;
                stack_.clear();
                if (!read.image) {
                    skipped_ += read.end > at ? read.end - at : 0;
                    pending_start_.reset();
                    continue;
                }
                op = "BI";
                start = pending_start_.value_or(at);
                end = read.end;
                pending_start_.reset();
                image = std::move(read.image);
                return true;
            } else {
                op = token;
                start = pending_start_.value_or(at);
                end = lexer_.pos;
                pending_start_.reset();
                return true;
            }
        }
    }

    ByteView bytes_;
    dovel_cos::parser::Lexer lexer_;
    std::vector<Object> stack_;
    std::optional<std::size_t> pending_start_;
    std::span<const std::size_t> piece_ends_;
    std::size_t next_end_ = 0;
    std::vector<Edge> edges_;
    std::uint64_t skipped_ = 0;
    std::uint64_t uncertain_images_ = 0;
    std::size_t after_last_bracket_ = kUnknown;
    std::size_t after_last_angle_ = kUnknown;
    std::size_t after_last_double_angle_ = kUnknown;
    std::unique_ptr<dovel_cos::parser::ParseMemo> memo_;
};

// Whether two objects are the same value bit for bit: the same kind, reals
// with the same bits (NaN payloads and signed zeros included), strings with
// the same bytes and form, and containers element by element in order.
inline bool same_bits(const Object& a, const Object& b) {
    using Kind = Object::Kind;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Real:
            return std::bit_cast<std::uint64_t>(*a.as_f64()) == std::bit_cast<std::uint64_t>(*b.as_f64());
        case Kind::String:
            return a.as_string()->bytes == b.as_string()->bytes && a.as_string()->hex == b.as_string()->hex;
        case Kind::Array: {
            const auto &x = *a.as_array(), &y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t k = 0; k < x.size(); ++k)
                if (!same_bits(x[k], y[k])) return false;
            return true;
        }
        case Kind::Dictionary: {
            const auto &x = a.as_dict()->iter(), &y = b.as_dict()->iter();
            if (x.size() != y.size()) return false;
            for (std::size_t k = 0; k < x.size(); ++k)
                if (x[k].first != y[k].first || !same_bits(x[k].second, y[k].second)) return false;
            return true;
        }
        case Kind::Stream: return false;  // content never holds one
        default: return a == b;
    }
}

inline bool same_bits(const Op& a, const Op& b) {
    if (a.operator_ != b.operator_ || a.start != b.start || a.end != b.end) return false;
    if (a.operands.size() != b.operands.size() || a.image.has_value() != b.image.has_value()) return false;
    for (std::size_t k = 0; k < a.operands.size(); ++k)
        if (!same_bits(a.operands[k], b.operands[k])) return false;
    if (!a.image) return true;
    if (a.image->data != b.image->data) return false;
    return same_bits(Object(a.image->dict), Object(b.image->dict));
}

// The first difference between the tokenizer and the reference over `bytes`
// (split at `piece_ends`), described; empty when they agree throughout.
inline std::string first_difference(ByteView bytes, std::span<const std::size_t> piece_ends = {}) {
    Ops quick(bytes, piece_ends);
    ReferenceOps general(bytes, piece_ends);
    Op a, b;
    for (std::size_t n = 0;; ++n) {
        const bool more_a = quick.next_into(a);
        const bool more_b = general.next_into(b);
        if (more_a != more_b || !same_bits(a, b)) {
            return "operation " + std::to_string(n) + ": " + (more_a ? a.operator_ : "(end)") + " at " +
                   std::to_string(a.start) + ".." + std::to_string(a.end) + " against " +
                   (more_b ? b.operator_ : "(end)") + " at " + std::to_string(b.start) + ".." +
                   std::to_string(b.end);
        }
        if (!more_a) break;
    }
    if (quick.skipped() != general.skipped()) return "skipped bytes differ";
    if (quick.uncertain_images() != general.uncertain_images()) return "uncertain images differ";
    if (quick.edges() != general.edges()) return "comment edges differ";
    return {};
}

}  // namespace dovel_content::testing
