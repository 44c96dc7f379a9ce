#include "content/ops.h"

#include "content/inline_image.h"
#include "cos/parse_memo.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace dovel_content {

namespace {

// Operations reserved up front for a buffer: one per this many bytes (typical
// content has fewer), at most kMaxOpsReserved.
constexpr std::size_t kBytesPerOpEstimate = 16;
constexpr std::size_t kMaxOpsReserved = std::size_t{1} << 20;

}  // namespace

namespace {

// PDF whitespace: NUL, TAB, LF, FF, CR and space.
constexpr auto kWhitespace = [] {
    std::array<bool, 256> t{};
    for (std::uint8_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] = true;
    return t;
}();

constexpr auto kStartsOperand = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("(+-./<[0123456789")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}();

bool starts_operand(std::uint8_t c) { return kStartsOperand[c]; }

bool starts_number(std::uint8_t c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// The bytes a token the object reader takes as a number can hold: digits,
// signs, the period, exponents and the letters of inf, infinity and nan.
constexpr auto kNumberText = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("0123456789+-.eEiInNfFtTyYaA")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}();

// Whether the object reader refuses this token, which starts like a number,
// whatever else it holds: a token with a period always reads (as its longest
// decimal prefix), one with a byte no number holds never does.
bool refused_number(ByteView token) {
    bool foreign = false;
    for (const std::uint8_t b : token) {
        if (b == '.') return false;
        foreign = foreign || !kNumberText[b];
    }
    return foreign;
}

bool stray_closer(std::uint8_t c) {
    return c == ')' || c == '>' || c == ']' || c == '{' || c == '}';
}

std::string_view as_text(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

std::optional<std::string_view> Op::name_back(std::size_t n) const {
    if (n >= operands.size()) return std::nullopt;
    return operands[operands.size() - 1 - n].as_name();
}

Ops::Ops(ByteView bytes, std::span<const std::size_t> piece_ends)
    : bytes_(bytes), lexer_(bytes, 0), piece_ends_(piece_ends),
      edges_(piece_ends.size(), Edge{false, false}) {}

Ops::Ops(Ops&&) noexcept = default;
Ops& Ops::operator=(Ops&&) noexcept = default;
Ops::~Ops() = default;

void Ops::skip_space() {
    const std::size_t from = lexer_.pos;
    const std::size_t len = bytes_.size();
    std::size_t p = from;
    while (p < len) {
        std::uint8_t b = bytes_[p];
        if (kWhitespace[b]) {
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

// Passes the piece ends that the comments in [from, to) hide, flagging the
// pieces whose separator lies inside a comment.
void Ops::mark_comment_edges(std::size_t from, std::size_t to) {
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

void Ops::push(Object&& o, std::size_t at) {
    stack_.push_back(std::move(o));
    if (!pending_start_) pending_start_ = at;
}

void Ops::operand_failed(std::size_t at, std::uint8_t c) {
    const std::size_t len = bytes_.size();
    if (c == '(') {  // an unterminated literal string swallows the rest
        skipped_ += len - at;
        lexer_.pos = len;
        return;
    }
    const std::size_t a = lexer_.pos > at ? lexer_.pos - at : 0;
    if (starts_number(c) && a > kSkipRunThreshold) {
        skipped_ += a;
        return;
    }
    skipped_ += 1;
    lexer_.pos = at + 1;
    // The first container or hex string to fail sets up what lets later
    // retries stop early.
    if ((c == '[' || c == '<') && !memo_) {
        find_last_closers();
        memo_ = std::make_unique<dovel_cos::parser::ParseMemo>();
        lexer_.memo = memo_.get();
    }
}

// An array, dictionary or hex string starting at `at` can only be read when
// its closing "]", ">>" or ">" follows somewhere. Content that opens many of
// them and never closes would otherwise be parsed to its end from each opener
// in turn (an opener that fails is retried one byte further on).
bool Ops::cannot_close(std::size_t at, std::uint8_t c) const {
    if (after_last_bracket_ == kUnknown || (c != '[' && c != '<')) return false;
    // The closer must lie wholly inside the body, which starts after the opener.
    if (c == '[') return after_last_bracket_ < at + 2;
    if (at + 1 < bytes_.size() && bytes_[at + 1] == '<') return after_last_double_angle_ < at + 4;
    return after_last_angle_ < at + 2;
}

void Ops::find_last_closers() {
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

Op Ops::take_op(std::string_view op, std::size_t start, std::size_t end) {
    Op result;
    result.operator_.assign(op.data(), op.size());
    // An exact-size copy: the stack keeps its capacity for the next operation.
    result.operands.assign(std::make_move_iterator(stack_.begin()),
                           std::make_move_iterator(stack_.end()));
    stack_.clear();
    result.start = start;
    result.end = end;
    return result;
}

bool Ops::advance(std::string_view& op, std::size_t& start, std::size_t& end,
                  std::optional<InlineImage>& image) {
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
        if (starts_operand(c)) {
            // Most operands are plain numbers, read without the general
            // object reader's checks (the same values).
            if (starts_number(c)) {
                if (auto n = lexer_.plain_number_object()) {
                    push(std::move(*n), at);
                    continue;
                }
                // A token the object reader refuses fails here as it fails
                // there (its one object counted, the position after the
                // token), without the reader composing its message.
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

std::optional<Op> Ops::next() {
    std::string_view name;
    std::size_t start = 0, end = 0;
    std::optional<InlineImage> image;
    if (!advance(name, start, end, image)) return std::nullopt;
    Op op = take_op(name, start, end);
    if (image) op.image = std::move(*image);
    return op;
}

bool Ops::next_into(Op& op) {
    std::string_view name;
    std::size_t start = 0, end = 0;
    std::optional<InlineImage> image;
    op.operands.clear();
    const bool found = advance(name, start, end, image);
    // The stack is empty again at the end, so the swap leaves it empty too.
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

Ops ops(ByteView bytes) { return Ops(bytes); }

Parsed parse_pieces(ByteView bytes, std::span<const std::size_t> piece_ends) {
    Ops it(bytes, piece_ends);
    Parsed parsed;
    parsed.ops.reserve(std::min(bytes.size() / kBytesPerOpEstimate, kMaxOpsReserved));
    while (auto op = it.next()) parsed.ops.push_back(std::move(*op));
    parsed.edges = it.take_edges();
    parsed.skipped = it.skipped();
    parsed.uncertain_images = it.uncertain_images();
    return parsed;
}

Parsed parse(ByteView bytes) { return parse_pieces(bytes, {}); }

}  // namespace dovel_content
