#include "lurra/syntax/object/string.h"

#include "lurra/syntax/object/literal_memo.h"

#include <algorithm>

namespace lurra_syntax::object::string {

using byte_reader::is_white_space;

namespace {

thread_local int literal_nesting_limit = 0;  // 0: unlimited

int hex_value(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// Finds the end of a literal string (the reader stands on "("). Under a
// nesting limit with a memo for the reader's data, the memo answers.
bool skip_literal(Reader& r) {
    if (LiteralMemo* memo = literal_memo(); memo && literal_nesting_limit > 0 &&
                                            memo->covers(r.data, literal_nesting_limit)) {
        const std::size_t open = r.pos;
        switch (memo->outcome(open)) {
            case LiteralMemo::Outcome::TooDeep: return false;
            case LiteralMemo::Outcome::Closes:
                if (auto end = memo->end(open)) {
                    r.pos = *end;
                    return true;
                }
                break;  // a short one: read again below
            default:
                r.pos = r.data.size();
                r.end_reached = true;
                return false;
        }
    }
    ++r.pos;
    int depth = 1;
    const std::uint8_t* d = r.data.data();
    const std::size_t n = r.data.size();
    while (r.pos < n) {
        const std::uint8_t b = d[r.pos++];
        if (b == '\\') {
            if (r.pos >= n) break;
            ++r.pos;
        } else if (b == '(') {
            if (++depth > literal_nesting_limit && literal_nesting_limit > 0) return false;
        } else if (b == ')' && --depth == 0) {
            return true;
        }
    }
    r.end_reached = true;
    return false;
}

bool skip_hex(Reader& r) {
    ++r.pos;
    while (r.pos < r.data.size()) {
        const std::uint8_t b = r.data[r.pos];
        if (b == '>') {
            ++r.pos;
            return true;
        }
        if (hex_value(b) < 0 && !is_white_space(b)) return false;
        ++r.pos;
    }
    r.end_reached = true;
    return false;
}

std::vector<std::uint8_t> unescape_literal(Bytes c) {
    std::vector<std::uint8_t> out;
    out.reserve(c.size());
    auto skip_breaks = [&](std::size_t& k) {
        while (k < c.size() && (c[k] == '\r' || c[k] == '\n')) ++k;
    };
    for (std::size_t k = 0; k < c.size();) {
        const std::uint8_t b = c[k];
        if (b == '\r' || b == '\n') {
            out.push_back('\n');
            skip_breaks(k);
            continue;
        }
        if (b != '\\' || k + 1 >= c.size()) {
            out.push_back(b);
            ++k;
            continue;
        }
        const std::uint8_t e = c[k + 1];
        k += 2;
        switch (e) {
            case 'n': out.push_back(10); break;
            case 'r': out.push_back(13); break;
            case 't': out.push_back(9); break;
            case 'b': out.push_back(8); break;
            case 'f': out.push_back(12); break;
            case '\r':
            case '\n': skip_breaks(k); break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned v = e - '0';
                    for (int m = 0; m < 2 && k < c.size() && c[k] >= '0' && c[k] <= '7'; ++m)
                        v = v * 8 + (c[k++] - '0');
                    if (v <= 0377) out.push_back(static_cast<std::uint8_t>(v));
                } else {
                    out.push_back(e);
                }
        }
    }
    return out;
}

std::vector<std::uint8_t> decode_hex(Bytes c) {
    std::vector<std::uint8_t> out;
    out.reserve(c.size() / 2 + (c.size() & 1));
    int high = -1;
    for (std::uint8_t x : c) {
        const int v = hex_value(x);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
    return out;
}

}  // namespace

LiteralNestingLimit::LiteralNestingLimit(int limit) : previous_(literal_nesting_limit) {
    literal_nesting_limit = limit;
}
LiteralNestingLimit::~LiteralNestingLimit() { literal_nesting_limit = previous_; }
int LiteralNestingLimit::current() { return literal_nesting_limit; }

bool decrypts(const ReaderContext& context) {
    const auto* d = context.data();
    return d && !d->in_content_stream && !d->in_object_stream && d->object_id &&
           d->xref.has_decryptor();
}

bool String::skip(Reader& r) {
    const int b = r.peek();
    if (b == '(') return skip_literal(r);
    if (b == '<') return skip_hex(r);
    return false;
}

std::optional<String> String::read(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    const int b = r.peek();
    String s;
    if (b == '(') {
        if (!skip_literal(r)) return std::nullopt;
        Bytes c = r.data.subspan(start + 1, r.pos - start - 2);
        const bool plain = std::none_of(
            c.begin(), c.end(), [](std::uint8_t x) { return x == '\\' || x == '\r' || x == '\n'; });
        s = plain ? String{ByteText::borrowed(c)} : String{ByteText::owned(unescape_literal(c))};
    } else if (b == '<') {
        if (!skip_hex(r)) return std::nullopt;
        s = String{ByteText::owned(decode_hex(r.data.subspan(start + 1, r.pos - start - 2)))};
    } else {
        return std::nullopt;
    }
    if (decrypts(context)) {
        const auto id = *context.data()->object_id;
        auto plain = context.xref().decrypt(id.num, id.generation, s.bytes(),
                                            xref::DecryptTarget{xref::DecryptTarget::Kind::String, {}});
        if (plain) s = String{ByteText::owned(std::move(*plain))};
    }
    return s;
}

}  // namespace lurra_syntax::object::string
