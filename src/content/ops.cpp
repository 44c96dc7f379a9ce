#include "content/ops.h"
#include "content/parse_into.h"

#include "content/inline_image.h"
#include "cos/parse_memo.h"
#include "cos/plain_number.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// ---- the common tokens, straight from the bytes ----------------------------
//
// Numbers, names, strings, and arrays and dictionaries of them are read here
// as the object reader reads them, without its per-object set-up; anything
// these readers do not take (a damaged or unusual token, a keyword) is left
// to the general reading below, from the same position with nothing changed.
// Each gives the position after the operand it added to `out`, or 0 when it
// added nothing.

namespace plain = dovel_cos::parser::plain;
using dovel_cos::parser::kByteClasses;
using dovel_cos::parser::kRegularByte;
using dovel_cos::parser::kSpaceByte;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::PdfString;

// What a byte begins in content, after whitespace and comments.
enum Start : std::uint8_t {
    kOperatorStart,
    kNumberStart,
    kNameStart,
    kStringStart,
    kAngleStart,
    kArrayStart,
    kBlank,
    kCommentStart,
    kNoStart,
};

constexpr auto kStarts = [] {
    std::array<Start, 256> t{};
    for (std::size_t b = 0; b < 256; ++b)
        if (kByteClasses[b] != kRegularByte) t[b] = kNoStart;
    for (char c : std::string_view("+-.0123456789")) t[static_cast<std::uint8_t>(c)] = kNumberStart;
    t['/'] = kNameStart;
    t['('] = kStringStart;
    t['<'] = kAngleStart;
    t['['] = kArrayStart;
    for (std::uint8_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] = kBlank;
    t['%'] = kCommentStart;
    return t;
}();

// Bytes that end the plain run of a literal string: its closer, and what
// needs the general reading (nesting, escapes, CR line ends).
constexpr auto kStringStops = [] {
    std::array<bool, 256> t{};
    for (char c : std::string_view("()\\\r")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}();

// Hexadecimal digit values; -1 for other bytes.
constexpr auto kHexValues = [] {
    std::array<std::int8_t, 256> t{};
    for (std::size_t b = 0; b < 256; ++b) {
        t[b] = b >= '0' && b <= '9' ? static_cast<std::int8_t>(b - '0')
             : b >= 'a' && b <= 'f' ? static_cast<std::int8_t>(b - 'a' + 10)
             : b >= 'A' && b <= 'F' ? static_cast<std::int8_t>(b - 'A' + 10)
                                    : std::int8_t{-1};
    }
    return t;
}();

// Elements an array read here may hold; longer arrays go to the general
// reading, which counts them against its object limit.
constexpr std::size_t kMaxQuickElements = std::size_t{1} << 20;

[[gnu::always_inline]] inline std::size_t regular_end(const std::uint8_t* p, std::size_t size, std::size_t i) {
    while (i < size && kByteClasses[p[i]] == kRegularByte) ++i;
    return i;
}

// A plain number (or the reference it starts).
[[gnu::always_inline]] inline std::size_t read_number(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out) {
    const auto n = plain::plain_number(p, size, at);
    if (!n) return 0;
    if (n->real) {
        out.emplace_back(n->value);
        return n->end;
    }
    if (n->integer >= 0) {
        if (const auto ref = plain::reference_after(p, size, n->end, n->integer)) {
            out.emplace_back(ref->ref);
            return ref->end;
        }
    }
    out.emplace_back(n->integer);
    return n->end;
}

// The end of a name's bytes starting at `from` (past its "/", so never 0),
// or 0 where a "#" escape needs the general reading.
[[gnu::always_inline]] inline std::size_t plain_name_end(const std::uint8_t* p, std::size_t size, std::size_t from) {
    while (from < size && kByteClasses[p[from]] == kRegularByte && p[from] != '#') ++from;
    return from < size && p[from] == '#' ? 0 : from;
}

// A name without "#" escapes.
[[gnu::always_inline]] inline std::size_t read_name(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out) {
    const std::size_t i = plain_name_end(p, size, at + 1);
    if (i == 0) return 0;
    out.emplace_back(Name{std::string(reinterpret_cast<const char*>(p + at + 1), i - at - 1)});
    return i;
}

// A literal string without nesting, escapes or CRs.
[[gnu::always_inline]] inline std::size_t read_string(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out) {
    std::size_t i = at + 1;
    while (i < size && !kStringStops[p[i]]) ++i;
    if (i >= size || p[i] != ')') return 0;
    out.emplace_back(PdfString(std::vector<std::uint8_t>(p + at + 1, p + i)));
    return i + 1;
}

// A literal string, its nesting and escapes through the object reader's
// own string reading (the lexer's position is left anywhere).
std::size_t read_any_string(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out,
                            dovel_cos::parser::Lexer& lexer) {
    if (const std::size_t next = read_string(p, size, at, out)) return next;
    lexer.pos = at + 1;
    auto s = lexer.literal_string();
    if (!s) return 0;
    out.emplace_back(std::move(*s));
    return lexer.pos;
}

// A hexadecimal string (`at` holds "<" and the next byte is not "<").
std::size_t read_hex(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out) {
    std::size_t digits = 0;
    std::size_t i = at + 1;
    for (;; ++i) {
        if (i >= size) return 0;
        const std::uint8_t b = p[i];
        if (b == '>') break;
        if (kHexValues[b] >= 0) {
            ++digits;
        } else if (kByteClasses[b] != kSpaceByte) {
            return 0;
        }
    }
    std::vector<std::uint8_t> bytes((digits + 1) / 2);
    std::size_t k = 0;
    for (std::size_t j = at + 1; j < i; ++j) {
        const std::int8_t v = kHexValues[p[j]];
        if (v < 0) continue;
        if (k % 2 == 0)
            bytes[k / 2] = static_cast<std::uint8_t>(v << 4);
        else
            bytes[k / 2] = static_cast<std::uint8_t>(bytes[k / 2] | v);
        ++k;
    }
    out.emplace_back(PdfString(std::move(bytes), true));
    return i + 1;
}

// An array of numbers, names and strings. Its elements are gathered at the
// end of `out` and then moved into the array, which takes their place.
std::size_t read_array(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out,
                       dovel_cos::parser::Lexer& lexer) {
    const std::size_t base = out.size();
    std::size_t i = at + 1;
    for (;;) {
        i = plain::skip_blank(p, size, i);
        if (i >= size) break;
        const std::uint8_t c = p[i];
        if (c == ']') {
            const auto first = out.begin() + static_cast<std::ptrdiff_t>(base);
            Array items(std::make_move_iterator(first), std::make_move_iterator(out.end()));
            out.erase(first, out.end());
            out.emplace_back(std::move(items));
            return i + 1;
        }
        if (out.size() - base >= kMaxQuickElements) break;
        std::size_t next = 0;
        switch (kStarts[c]) {
            case kNumberStart: next = read_number(p, size, i, out); break;
            case kNameStart: next = read_name(p, size, i, out); break;
            case kStringStart: next = read_any_string(p, size, i, out, lexer); break;
            case kAngleStart:
                if (i + 1 < size && p[i + 1] != '<') next = read_hex(p, size, i, out);
                break;
            default: break;
        }
        if (next == 0) break;
        i = next;
    }
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(base), out.end());
    return 0;
}

// A dictionary (`at` holds "<<") whose keys are names without escapes and
// whose values are numbers, names, strings and arrays of them, or left out
// before its end (a null value). Its values pass through the end of `out`.
std::size_t read_dict(const std::uint8_t* p, std::size_t size, std::size_t at, std::vector<Object>& out,
                      dovel_cos::parser::Lexer& lexer) {
    std::vector<Dict::Entry> entries;
    std::size_t i = at + 2;
    for (;;) {
        i = plain::skip_blank(p, size, i);
        if (i >= size) return 0;
        if (p[i] == '>' && i + 1 < size && p[i + 1] == '>') {
            if (entries.capacity() > entries.size()) entries.shrink_to_fit();
            out.emplace_back(Dict::from_pairs(std::move(entries)));
            return i + 2;
        }
        if (p[i] != '/' || entries.size() >= kMaxQuickElements) return 0;
        const std::size_t key = i + 1;
        const std::size_t j = plain_name_end(p, size, key);
        if (j == 0) return 0;
        const std::string_view name(reinterpret_cast<const char*>(p + key), j - key);
        i = plain::skip_blank(p, size, j);
        if (i + 1 < size && p[i] == '>' && p[i + 1] == '>') {
            entries.emplace_back(name, Object());
            continue;
        }
        if (i >= size) return 0;
        std::size_t next = 0;
        switch (kStarts[p[i]]) {
            case kNumberStart: next = read_number(p, size, i, out); break;
            case kNameStart: next = read_name(p, size, i, out); break;
            case kStringStart: next = read_any_string(p, size, i, out, lexer); break;
            case kArrayStart: next = read_array(p, size, i, out, lexer); break;
            case kAngleStart:
                if (i + 1 < size && p[i + 1] != '<') next = read_hex(p, size, i, out);
                break;
            default: break;
        }
        if (next == 0) return 0;
        entries.emplace_back(name, std::move(out.back()));
        out.pop_back();
        i = next;
    }
}

// Operator tokens the general reading treats otherwise: operand keywords and
// the inline image.
[[gnu::always_inline]] inline bool keyword_token(const std::uint8_t* t, std::size_t n) {
    switch (n) {
        case 2: return t[0] == 'B' && t[1] == 'I';
        case 4: return std::memcmp(t, "true", 4) == 0 || std::memcmp(t, "null", 4) == 0;
        case 5: return std::memcmp(t, "false", 5) == 0;
        default: return false;
    }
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

// An array whose next 129 openers follow with nothing that could close it
// or end it as a string, comment or dictionary in between nests deeper
// than the object reader goes: it fails, as reading it would find (each
// such retry one byte on would otherwise read 129 levels again).
bool Ops::nests_too_deep(std::size_t at) {
    if (!memo_ || bytes_[at] != '[') return false;
    if (at >= open_stretch_end_) {
        std::size_t i = at, brackets = 0;
        for (; i < bytes_.size(); ++i) {
            const std::uint8_t b = bytes_[i];
            if (b == ']' || b == '(' || b == ')' || b == '<' || b == '>' || b == '{' || b == '}' || b == '%') break;
            brackets += b == '[';
        }
        open_stretch_end_ = i;
        open_stretch_brackets_ = brackets;
    }
    // Each "[" of the stretch comes here in turn (nothing in it is read past one).
    const std::size_t ahead = open_stretch_brackets_;
    if (open_stretch_brackets_ > 0) --open_stretch_brackets_;
    return ahead > dovel_cos::parser::kMaxDepth + 1;
}

std::uint64_t Ops::nesting_refusals() const { return memo_ ? memo_->limit_events : 0; }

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
    const std::uint8_t* p = bytes_.data();
    const std::size_t size = bytes_.size();
    for (;;) {
        std::size_t at = lexer_.pos;
        Start kind = kNoStart;
        while (at < size && (kind = kStarts[p[at]]) == kBlank) ++at;
        lexer_.pos = at;
        if (at >= size) {
            skipped_ += stack_.size();
            if (std::all_of(stack_.begin(), stack_.end(), [](const Object& o) {
                    return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
                }))
                trailing_numbers_ += stack_.size();
            stack_.clear();
            pending_start_.reset();
            return false;
        }
        const std::uint8_t c = p[at];
        std::size_t taken = 0;
        switch (kind) {
            // Whitespace alone hides no piece end: comments go through
            // skip_space, which flags the pieces whose ends they hide.
            case kCommentStart: skip_space(); continue;
            case kNumberStart: taken = read_number(p, size, at, stack_); break;
            case kNameStart: taken = read_name(p, size, at, stack_); break;
            case kStringStart: taken = read_any_string(p, size, at, stack_, lexer_); break;
            // After a failed array or hex string, the general reading
            // settles these with what the failures taught it.
            case kArrayStart:
                if (!memo_) taken = read_array(p, size, at, stack_, lexer_);
                break;
            case kAngleStart:
                if (!memo_ && at + 1 < size)
                    taken = p[at + 1] != '<' ? read_hex(p, size, at, stack_) : read_dict(p, size, at, stack_, lexer_);
                break;
            case kOperatorStart: {
                const std::size_t e = regular_end(p, size, at);
                if (keyword_token(p + at, e - at)) break;
                lexer_.pos = e;
                op = as_text(bytes_.subspan(at, e - at));
                start = pending_start_.value_or(at);
                end = e;
                pending_start_.reset();
                return true;
            }
            default: break;
        }
        if (taken != 0) {
            lexer_.pos = taken;
            if (!pending_start_) pending_start_ = at;
            continue;
        }
        lexer_.pos = at;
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
            if (cannot_close(at, c) || nests_too_deep(at)) {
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
    // Written over the old operator's room (short ones fit in the string
    // itself), without the general replacement's checks; the commonest
    // lengths byte by byte.
    op.operator_.resize_and_overwrite(name.size(), [&name](char* out, std::size_t) {
        const char* in = name.data();
        switch (name.size()) {
            case 3: out[2] = in[2]; [[fallthrough]];
            case 2: out[1] = in[1]; [[fallthrough]];
            case 1: out[0] = in[0]; [[fallthrough]];
            case 0: break;
            default: std::memcpy(out, in, name.size());
        }
        return name.size();
    });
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
    parsed.trailing_numbers = it.trailing_numbers();
    return parsed;
}

void parse_pieces_into(ByteView bytes, std::span<const std::size_t> piece_ends, Parsed& out) {
    Ops it(bytes, piece_ends);
    const std::size_t expected = std::min(bytes.size() / kBytesPerOpEstimate, kMaxOpsReserved);
    if (out.ops.capacity() < expected) out.ops.reserve(expected);
    std::size_t n = 0;
    for (;; ++n) {
        if (n == out.ops.size()) out.ops.emplace_back();
        if (!it.next_into(out.ops[n])) break;
    }
    out.ops.erase(out.ops.begin() + static_cast<std::ptrdiff_t>(n), out.ops.end());
    out.edges = it.take_edges();
    out.skipped = it.skipped();
    out.uncertain_images = it.uncertain_images();
    out.trailing_numbers = it.trailing_numbers();
}

Parsed parse(ByteView bytes) { return parse_pieces(bytes, {}); }

}  // namespace dovel_content
