#include "lurra/syntax/content.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace lurra_syntax::content {

using byte_reader::is_regular;
using byte_reader::is_white_space;
using object::Dict;
using object::Name;
using object::Number;

namespace {

// What a token's first byte starts: a number (digits, signs, a point), another
// operand ("/", "(", "<", "["), an operator (any other regular byte), or
// nothing (white space and the other delimiters).
enum : std::uint8_t { NO_TOKEN, NUMBER_START, OBJECT_START, OPERATOR_START };

constexpr std::array<std::uint8_t, 256> make_tokens() {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t b = 0; b < 256; ++b)
        if (byte_reader::detail::CLASSES[b] == 2) t[b] = OPERATOR_START;
    for (unsigned char b : {'+', '-', '.', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) t[b] = NUMBER_START;
    for (unsigned char b : {'/', '(', '<', '['}) t[b] = OBJECT_START;
    return t;
}

constexpr std::array<std::uint8_t, 256> TOKENS = make_tokens();

constexpr double POWERS_OF_10[19] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
// Digits a plain number may have: its mantissa cannot overflow.
constexpr int PLAIN_DIGITS = 18;

// The common number: one optional sign, up to PLAIN_DIGITS digits with at
// most one point, then white space or a delimiter before the data's end.
// It reads as the general grammar reads it: the end of the number, or null
// for anything else (a number touching the end included), which is left to
// that grammar. Byte by byte, checking the end at each.
const std::uint8_t* read_plain_number_bytewise(const std::uint8_t* q, const std::uint8_t* end, Number& out) {
    const bool negative = *q == '-';
    if (negative || *q == '+') ++q;
    const std::uint8_t* const first = q;
    std::uint64_t mantissa = 0;
    unsigned v = 0;
    while (q < end && (v = static_cast<unsigned>(*q) - '0') < 10) {
        mantissa = mantissa * 10 + v;
        ++q;
    }
    const std::uint8_t* point = nullptr;
    if (q < end && *q == '.') {
        point = ++q;
        while (q < end && (v = static_cast<unsigned>(*q) - '0') < 10) {
            mantissa = mantissa * 10 + v;
            ++q;
        }
    }
    const std::ptrdiff_t digits = (q - first) - (point ? 1 : 0);
    if (q >= end || digits == 0 || digits > PLAIN_DIGITS || is_regular(*q)) return nullptr;
    if (!point) {
        const auto m = static_cast<std::int64_t>(mantissa);
        out = Number::of_integer(negative ? -m : m);
        return q;
    }
    double w = static_cast<double>(mantissa);
    if (q > point) w /= POWERS_OF_10[q - point];
    out = Number::of_real(negative ? -w : w);
    return q;
}

// Bytes `read_plain_number` may look at from the number's start: a sign,
// 8 digits, a point, 8 digits.
constexpr std::ptrdiff_t PLAIN_REACH = 20;

// Up to 8 digits at `q` added to `mantissa`, without end checks (the caller
// leaves room); `q` moves past them. The count read, 8 when the run may go on.
unsigned eight_digits(const std::uint8_t*& q, std::uint64_t& mantissa) {
    unsigned k = 0;
#pragma GCC unroll 8
    for (; k < 8; ++k) {
        const unsigned v = static_cast<unsigned>(q[k]) - '0';
        if (v >= 10) break;
        mantissa = mantissa * 10 + v;
    }
    q += k;
    return k;
}

// The same number as `read_plain_number_bytewise`; far from the data's end,
// runs of up to 7 digits are read without end checks.
const std::uint8_t* read_plain_number(const std::uint8_t* q, const std::uint8_t* end, Number& out) {
    if (end - q < PLAIN_REACH) return read_plain_number_bytewise(q, end, out);
    const std::uint8_t* const start = q;
    const bool negative = *q == '-';
    if (negative || *q == '+') ++q;
    std::uint64_t mantissa = 0;
    const unsigned whole = eight_digits(q, mantissa);
    if (whole == 8) return read_plain_number_bytewise(start, end, out);
    if (*q != '.') {
        if (whole == 0 || is_regular(*q)) return nullptr;
        const auto m = static_cast<std::int64_t>(mantissa);
        out = Number::of_integer(negative ? -m : m);
        return q;
    }
    ++q;
    const unsigned fraction = eight_digits(q, mantissa);
    if (fraction == 8) return read_plain_number_bytewise(start, end, out);
    if (whole + fraction == 0 || is_regular(*q)) return nullptr;
    double w = static_cast<double>(mantissa);
    if (fraction > 0) w /= POWERS_OF_10[fraction];
    out = Number::of_real(negative ? -w : w);
    return q;
}

bool text_is(Bytes b, const char* text) {
    std::size_t n = std::strlen(text);
    return b.size() == n && std::memcmp(b.data(), text, n) == 0;
}

}  // namespace

const std::uint8_t* read_common_number(const std::uint8_t* q, const std::uint8_t* end, Number& out) {
    return q < end ? read_plain_number(q, end, out) : nullptr;
}

std::optional<Operator> Operator::read(Reader& r) {
    int b = r.peek();
    if (b < 0 || !is_regular(static_cast<std::uint8_t>(b))) return std::nullopt;
    std::size_t start = r.pos;
    r.skip_while(is_regular);
    Bytes run = r.data.subspan(start, r.pos - start);
    // Operators are a few bytes: a plain loop beats a library call.
    if (std::find(run.begin(), run.end(), std::uint8_t{'#'}) == run.end())
        return Operator{object::ByteText::borrowed(run)};
    auto decoded = Name::new_escaped(run);
    if (!decoded) return std::nullopt;
    Bytes d = decoded->bytes();
    return Operator{object::ByteText::owned(std::vector<std::uint8_t>(d.begin(), d.end()))};
}

bool Operator::is(const char* text) const { return text_is(bytes(), text); }

void Stack::leave_plain() {
    storage_.clear();
    storage_.reserve(OPERAND_LIMIT);
    for (std::size_t k = 0; k < count_; ++k) storage_.emplace_back(numbers_[k]);
    count_ = 0;
    plain_ = false;
    built_ = false;
}

void Stack::push(Object o) {
    if (plain_) leave_plain();
    if (storage_.size() < OPERAND_LIMIT) {
        storage_.push_back(std::move(o));
        return;
    }
    wrapped_ = true;
    storage_[ring_] = std::move(o);
    ring_ = (ring_ + 1) % OPERAND_LIMIT;
}

void Stack::rotate() {
    if (ring_ != 0)
        std::rotate(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(ring_),
                    storage_.end());
    ring_ = 0;
    wrapped_ = false;
}

std::span<const Object> Stack::as_slice() const {
    if (plain_ && !built_) {
        storage_.clear();
        for (std::size_t k = 0; k < count_; ++k) storage_.emplace_back(numbers_[k]);
        built_ = true;
    }
    return storage_;
}

bool Stack::get_all(Components& out) const {
    out.clear();
    if (plain_) {
        for (std::size_t k = 0; k < count_; ++k) out.push_back(numbers_[k]);
        return true;
    }
    for (const auto& o : storage_) {
        const Number* n = o.as<Number>();
        if (!n) return false;
        out.push_back(*n);
    }
    return true;
}

std::optional<Components> Stack::get_all() const {
    Components out;
    if (!get_all(out)) return std::nullopt;
    return out;
}

bool UntypedIter::skip_bad_token() {
    std::size_t p = reader_.pos;
    int b = reader_.peek();
    if (b < 0) return false;
    if (b == '/') {
        ++reader_.pos;
        reader_.skip_while(is_regular);
    } else if (is_regular(static_cast<std::uint8_t>(b))) {
        reader_.skip_while(is_regular);
    } else if (b != '%' && !is_white_space(static_cast<std::uint8_t>(b))) {
        ++reader_.pos;
    }
    reader_.skip_white_spaces_and_comments();
    return reader_.pos > p;
}

std::optional<Instruction> UntypedIter::next() {
    const Operator* op = advance();
    if (!op) return std::nullopt;
    return Instruction{op, stack_.as_slice()};
}

const Operator* UntypedIter::advance() {
    op_.reset();
    stack_.clear();
    reader_.skip_white_spaces_and_comments();
    if (reader_.at_end()) return nullptr;
    // Skips a bad token; false when the stream has ended.
    auto skip_bad = [&] {
        if (!skip_bad_token()) reader_.pos = reader_.data.size();
        stack_.clear();
        return !reader_.at_end();
    };
    const std::uint8_t* const d = reader_.data.data();
    const std::size_t n = reader_.data.size();
    for (;;) {
        const std::size_t start = reader_.pos;
        const int b = d[start];
        const std::uint8_t token = TOKENS[static_cast<std::size_t>(b)];
        if (token == NUMBER_START) {
            // The common number, read in place on the stack.
            if (object::Number* slot = stack_.plain_slot()) {
                if (const std::uint8_t* q = read_plain_number(d + start, d + n, *slot)) {
                    stack_.commit_plain_slot();
                    std::size_t p = static_cast<std::size_t>(q - d);
                    while (p < n && is_white_space(d[p])) ++p;
                    reader_.pos = p;
                    if (p < n && d[p] != '%') continue;
                    reader_.skip_white_spaces_and_comments();
                    if (reader_.at_end()) return nullptr;
                    continue;
                }
            }
        } else if (token == OPERATOR_START) {
            // A plain operator, borrowed in place; one with "#" escapes
            // goes the general way.
            std::size_t p = start;
            bool escaped = false;
            while (p < n && is_regular(d[p])) escaped |= d[p++] == '#';
            if (p >= n) reader_.end_reached = true;
            if (!escaped) {
                reader_.pos = p;
                op_.emplace(Operator{object::ByteText::borrowed(Bytes(d + start, p - start))});
                break;
            }
        }
        if (token == NUMBER_START || token == OBJECT_START) {
            static const auto context = object::ReaderContext::detached(true);
            if (token == NUMBER_START) {
                if (auto num = Number::read(reader_)) {
                    stack_.push_number(*num);
                    reader_.skip_white_spaces_and_comments();
                    if (reader_.at_end()) return nullptr;
                    continue;
                }
            } else if (auto o = Object::read(reader_, context)) {
                stack_.push(std::move(*o));
                reader_.skip_white_spaces_and_comments();
                if (reader_.at_end()) return nullptr;
                continue;
            }
            reader_.pos = start;
            Operator::read(reader_);
            if (reader_.pos > start) {  // a number-like token that is not a number
                stack_.clear();
                reader_.skip_white_spaces_and_comments();
                if (reader_.at_end()) return nullptr;
                continue;
            }
            if (checking_ || b != '/') return nullptr;  // the stream ends here
            if (!skip_bad()) return nullptr;
            continue;
        }
        if (auto op = Operator::read(reader_)) {
            op_ = std::move(op);
            break;
        }
        if (reader_.pos > start) {  // a run whose "#" escape does not decode
            stack_.clear();
            reader_.skip_white_spaces_and_comments();
            if (reader_.at_end()) return nullptr;
            continue;
        }
        if (checking_) {
            reader_.pos = reader_.data.size();
            return nullptr;
        }
        if (!skip_bad()) return nullptr;
    }
    const Bytes op = op_->bytes();
    if (op.size() == 2 && op[0] == 'B' && op[1] == 'I' && read_inline_image() == Image::Stop)
        return nullptr;
    stack_.settle();
    return &*op_;
}

void UntypedIter::push_image(const Dict& dict, std::size_t data_start, std::size_t data_end,
                             std::size_t resume) {
    stack_.push(Object(object::Stream{dict, reader_.data.subspan(data_start, data_end - data_start)}));
    reader_.pos = resume;
    reader_.skip_while(is_white_space);
}

UntypedIter::Image UntypedIter::read_inline_image() {
    const std::size_t end = reader_.data.size();
    const std::size_t after_bi = reader_.pos;
    auto dict = Dict::read_inner(reader_, object::ReaderContext::detached(true), false, "ID");
    if (!dict) {
        reader_.pos = end;  // an unreadable image dictionary ends the stream
        (void)after_bi;
        return Image::Stop;
    }
    if (!reader_.read_white_space()) {
        reader_.pos = end;
        return Image::Stop;
    }
    const std::size_t d = reader_.pos;
    bool short_data = false;
    if (auto found = unfiltered_image_end(reader_.data.subspan(d), *dict, &short_data)) {
        push_image(*dict, d, d + found->length, d + found->consumed);
        return Image::Read;
    }
    if (short_data) touched_end_ = true;
    // Candidates of this image checked so far; each image starts at none.
    std::size_t checks = 0;
    std::size_t p = d;
    for (;;) {
        auto e = find_needle(reader_.data, p, "EI");
        if (!e) {
            reader_.pos = p;
            reader_.end_reached = true;  // the search looked at every byte
            return Image::NotFound;
        }
        int after = *e + 2 < end ? reader_.data[*e + 2] : -1;
        if (after >= 0 && is_regular(static_cast<std::uint8_t>(after))) {
            p = *e + 3;
            continue;
        }
        if (checking_ || checks >= EI_CHECK_LIMIT || (++checks, accept_candidate(*e))) {
            push_image(*dict, d, *e, *e + 2);
            return Image::Read;
        }
        p = *e + 2;
    }
}

namespace {

// The next "BI" or "EI" at or after `from`.
std::optional<std::size_t> find_marker(Bytes t, std::size_t from) {
    for (std::size_t k = from; k + 1 < t.size(); ++k)
        if ((t[k] == 'B' || t[k] == 'E') && t[k + 1] == 'I') return k;
    return std::nullopt;
}

// The outcome of one read inside a check, and whether it stands: a read that
// looked at the end of a window shorter than the content is tried again on a
// wider one.
struct Attempt {
    bool accepted = false;
    bool conclusive = true;
    // Bytes known to be all the read looked at; 0 when only the window
    // bounds it.
    std::size_t used = 0;
};

// Parses what follows a candidate "EI" as content: it passes with
// EI_CHECK_INSTRUCTIONS instructions or a text-showing one before that.
Attempt looks_like_content(Bytes window) {
    TypedIter iter(window, true);
    // Instructions come out only after every read before them succeeded, so
    // a pass has read up to the position (and one byte beyond).
    for (std::size_t k = 0; k < EI_CHECK_INSTRUCTIONS; ++k) {
        auto ins = iter.next();
        if (!ins) return {false, !iter.end_reached(), 0};
        if (ins->shows_text()) return {true, !iter.end_reached(), iter.offset() + 1};
    }
    return {true, !iter.end_reached(), iter.offset() + 1};
}

// Whether an inline-image dictionary reads at the start of the window.
Attempt image_dict_at(Bytes window) {
    Reader r(window);
    const bool read = Dict::read_inner(r, object::ReaderContext::detached(true), false, "ID").has_value();
    // A window that ends inside the closing "ID" fails without looking past it.
    const bool cut = !read && !window.empty() && window.back() == 'I';
    return {read, !r.end_reached && !cut, read ? r.pos + 1 : 0};
}

}  // namespace

bool UntypedIter::charge(std::uint64_t bytes) {
    if (bytes > check_budget_) {
        check_budget_ = 0;
        return false;
    }
    check_budget_ -= bytes;
    check_bytes_ += bytes;
    return true;
}

template <class Read>
std::optional<bool> UntypedIter::windowed(Bytes rest, Read read) {
    std::size_t w = std::min<std::size_t>(rest.size(), EI_CHECK_FIRST_WINDOW);
    for (;;) {
        // The whole window must be affordable before the read runs.
        if (w > check_budget_) {
            charge(w);
            return std::nullopt;
        }
        const Attempt a = read(rest.first(w));
        const bool last = a.conclusive || w == rest.size();
        if (!a.conclusive && w == rest.size() && rest.data() + rest.size() == reader_.data.data() + reader_.data.size())
            touched_end_ = true;
        charge(last && a.used != 0 ? std::min(a.used, w) : w);
        if (last) return a.accepted;
        w = w > rest.size() / 2 ? rest.size() : w * 2;
    }
}

bool UntypedIter::accept_candidate(std::size_t e) {
    Bytes t = reader_.data.subspan(e + 2);
    std::size_t from = 0;
    for (std::size_t walked = 0; walked < EI_OCCURRENCE_LIMIT; ++walked) {
        // The scan for the next marker is charged too, within what is left.
        const std::size_t reach = std::min<std::uint64_t>(t.size(), from + check_budget_);
        auto at = find_marker(t.first(reach), from);
        if (!at) {
            charge(reach - std::min(reach, from));
            if (reach == t.size()) touched_end_ = true;  // more data could hold one
            return true;  // none left, or the allowance is spent: accept
        }
        if (!charge(*at + 2 - from)) return true;
        std::optional<bool> decided;
        if (t[*at] == 'B') {
            decided = windowed(t.subspan(*at + 2), image_dict_at);
            if (!decided) return true;
            if (*decided) return true;
        } else {
            decided = windowed(t, looks_like_content);
            return decided.value_or(true);
        }
        from = *at + 1;
    }
    return true;
}

std::optional<std::size_t> find_needle(Bytes data, std::size_t from, const char* needle) {
    if (data.size() < 2) return std::nullopt;
    for (std::size_t k = from; k + 1 < data.size(); ++k) {
        const void* hit = std::memchr(data.data() + k, needle[0], data.size() - 1 - k);
        if (!hit) return std::nullopt;
        k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
        if (data[k + 1] == static_cast<std::uint8_t>(needle[1])) return k;
    }
    return std::nullopt;
}

}  // namespace lurra_syntax::content
