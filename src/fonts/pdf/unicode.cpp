#include "fonts/pdf/unicode.h"

#include <algorithm>
#include <queue>

#include <fmt/format.h>

#include "cos/utf8.h"

namespace dovel_fonts::pdf {

namespace {

bool is_space(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
bool is_delim(std::uint8_t b) {
    switch (b) {
        case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}
int hex_value(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<Tok> Lexer::next() {
    const std::size_t n = data_.size();
    while (pos_ < n) {
        std::uint8_t b = data_[pos_];
        if (is_space(b)) {
            ++pos_;
        } else if (b == '%') {
            while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
        } else {
            break;
        }
    }
    if (pos_ >= n) return std::nullopt;
    const std::size_t start = pos_;
    const std::uint8_t b = data_[pos_];
    Tok t;
    auto word = [&](std::size_t end) {
        t.kind = Tok::Word;
        t.word = data_.subspan(start, end - start);
        pos_ = end;
        return std::optional<Tok>(std::move(t));
    };
    switch (b) {
        case '(': {
            std::size_t depth = 0, p = pos_;
            while (p < n) {
                std::uint8_t c = data_[p++];
                if (c == '\\') {
                    if (p < n) ++p;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')') {
                    if (--depth == 0) break;
                }
            }
            return word(p);
        }
        case '<':
            if (pos_ + 1 < n && data_[pos_ + 1] == '<') return word(pos_ + 2);
            break;
        case '>':
            return word(pos_ + (pos_ + 1 < n && data_[pos_ + 1] == '>' ? 2 : 1));
        case ')': case '{': case '}':
            return word(pos_ + 1);
        case '[':
            ++pos_;
            t.kind = Tok::ArrayOpen;
            return t;
        case ']':
            ++pos_;
            t.kind = Tok::ArrayClose;
            return t;
        default:
            break;
    }
    if (b == '<') {
        std::size_t p = pos_ + 1;
        bool bad = false;
        int hi = -1;
        std::size_t digits = 0;
        while (p < n && data_[p] != '>') {
            std::uint8_t c = data_[p++];
            if (is_space(c)) continue;
            int v = hex_value(c);
            if (v < 0) {
                bad = true;
                continue;
            }
            ++digits;
            if (bad) continue;
            if (hi < 0) {
                hi = v;
            } else {
                t.hex.push_back(static_cast<char>(hi << 4 | v));
                hi = -1;
            }
        }
        if (p >= n) {  // no ">" before the end
            pos_ = n;
            t.hex.clear();
            t.kind = Tok::Bad;
            return t;
        }
        pos_ = p + 1;
        if (bad || digits == 0 || digits % 2 != 0) {
            t.hex.clear();
            t.kind = Tok::Bad;
        } else {
            t.kind = Tok::Hex;
        }
        return t;
    }
    // A regular run; a leading "/" belongs to it.
    std::size_t p = pos_ + 1;
    while (p < n && !is_space(data_[p]) && !is_delim(data_[p])) ++p;
    return word(p);
}

std::uint32_t code_of(ByteView bytes) {
    std::uint32_t code = 0;
    for (std::uint8_t b : bytes) code = code << 8 | b;
    return code;
}

std::vector<std::uint16_t> code_units(ByteView bytes) {
    std::size_t n = std::min((bytes.size() + 1) / 2, kMaxDestinationUnits);
    std::vector<std::uint16_t> units(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t hi = bytes[2 * i];
        std::uint16_t lo = 2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0;
        units[i] = static_cast<std::uint16_t>(hi << 8 | lo);
    }
    return units;
}

std::string utf16_units(std::span<const std::uint16_t> units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint16_t u = units[i];
        char32_t c = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            c = dovel_cos::utf8::kReplacement;
        }
        dovel_cos::utf8::append(c, out);
    }
    return out;
}

std::string utf16(ByteView bytes) {
    if (bytes.size() == 2) {  // the common single unit, without a vector
        std::uint16_t u = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
        return utf16_units(std::span(&u, 1));
    }
    auto units = code_units(bytes);
    return utf16_units(units);
}

std::string BfRange::text_at(std::uint32_t code) const {
    if (units.empty()) return {};
    std::uint32_t offset = code >= first ? code - first : 0;
    if (units.size() == 1) {
        std::uint16_t u = static_cast<std::uint16_t>(units[0] + offset);
        return utf16_units(std::span(&u, 1));
    }
    std::vector<std::uint16_t> moved = units;
    moved.back() = static_cast<std::uint16_t>(moved.back() + offset);
    return utf16_units(moved);
}

bool add_explicit(Unicode& map, std::uint32_t& budget, std::uint32_t& order, std::uint32_t code,
                  std::string text) {
    if (budget < 1) return false;
    budget -= 1;
    if (order != 0xFFFFFFFF) ++order;
    map.explicit_.insert_or_assign(code, Unicode::Explicit{order, std::move(text)});
    return true;
}

bool add_range(Unicode& map, std::uint32_t& budget, std::uint32_t& order, std::uint32_t first,
               std::uint32_t last, std::vector<std::uint16_t> units) {
    if (budget < 2) return false;
    budget -= 2;
    if (order != 0xFFFFFFFF) ++order;
    map.ranges.push_back(BfRange{std::move(units), first, last, order});
    return true;
}

void keep(std::unordered_map<char32_t, std::uint32_t>& map, char32_t c, std::uint32_t code) {
    auto [it, inserted] = map.try_emplace(c, code);
    if (!inserted && code < it->second) it->second = code;
}

std::vector<Stretch> stretches(std::span<const std::pair<std::uint32_t, std::uint32_t>> intervals,
                               bool latest_wins) {
    const std::size_t n = std::min<std::size_t>(intervals.size(), 0xFFFFFFFFu);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> starts(n);
    std::vector<std::uint64_t> ends(n);
    for (std::size_t i = 0; i < n; ++i) {
        starts[i] = {intervals[i].first, static_cast<std::uint32_t>(i)};
        ends[i] = static_cast<std::uint64_t>(intervals[i].second) + 1;
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    auto prio = [&](std::uint32_t i) { return latest_wins ? i : ~i; };
    std::priority_queue<std::uint32_t> heap;
    std::vector<Stretch> out;
    std::size_t si = 0, ei = 0;
    while (si < n || ei < n) {
        std::uint64_t point;
        if (si < n && ei < n) point = std::min<std::uint64_t>(starts[si].first, ends[ei]);
        else if (si < n) point = starts[si].first;
        else point = ends[ei];
        while (si < n && starts[si].first <= point) heap.push(prio(starts[si++].second));
        while (ei < n && ends[ei] <= point) ++ei;
        while (!heap.empty() && intervals[prio(heap.top())].second < point) heap.pop();
        bool covered = !heap.empty();
        std::uint32_t index = covered ? prio(heap.top()) : 0;
        if (out.empty() || out.back().covered != covered || (covered && out.back().index != index))
            out.push_back({point, covered, index});
    }
    return out;
}

void Unicode::rebuild() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> iv;
    iv.reserve(ranges.size());
    for (const BfRange& r : ranges) iv.emplace_back(r.first, r.last);
    stretches = pdf::stretches(iv, true);

    direct.clear();
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        if (!stretches[i].covered || stretches[i].start > 0xFFFF) continue;
        std::uint64_t end = i + 1 < stretches.size() ? stretches[i + 1].start : 0x10000;
        length = std::max(length, std::min<std::uint64_t>(end, 0x10000));
    }
    if (length > 0) {
        direct.assign(length, kNoRange);
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            if (!stretches[i].covered || stretches[i].start > 0xFFFF) continue;
            std::uint64_t end = i + 1 < stretches.size() ? stretches[i + 1].start : 0x10000;
            end = std::min<std::uint64_t>(end, length);
            std::fill(direct.begin() + static_cast<std::ptrdiff_t>(stretches[i].start),
                      direct.begin() + static_cast<std::ptrdiff_t>(end), stretches[i].index);
        }
    }

    explicit_bits.clear();
    std::uint32_t largest = 0;
    bool any = false;
    for (const auto& [code, e] : explicit_)
        if (code < 0x10000) largest = std::max(largest, code), any = true;
    if (any) {
        explicit_bits.assign(largest / 64 + 1, 0);
        for (const auto& [code, e] : explicit_)
            if (code < 0x10000) explicit_bits[code / 64] |= std::uint64_t{1} << (code % 64);
    }
}

std::optional<std::string> Unicode::text(std::uint32_t code) const {
    const BfRange* range = nullptr;
    if (code <= 0xFFFF) {
        if (code < direct.size() && direct[code] < ranges.size()) range = &ranges[direct[code]];
    } else if (!stretches.empty()) {
        auto it = std::upper_bound(stretches.begin(), stretches.end(), std::uint64_t{code},
                                   [](std::uint64_t k, const Stretch& s) { return k < s.start; });
        if (it != stretches.begin()) {
            --it;
            if (it->covered && it->index < ranges.size()) range = &ranges[it->index];
        }
    }
    bool check_explicit = code > 0xFFFF || (code / 64 < explicit_bits.size() &&
                                            (explicit_bits[code / 64] >> (code % 64) & 1));
    if (check_explicit && !explicit_.empty()) {
        auto it = explicit_.find(code);
        if (it != explicit_.end()) {
            if (range && range->order >= it->second.order) return range->text_at(code);
            return it->second.text;
        }
    }
    if (range) return range->text_at(code);
    if (!encoding_texts.empty()) {
        auto it = encoding_texts.find(code);
        if (it != encoding_texts.end()) return it->second;
    }
    return std::nullopt;
}

void parse_to_unicode(ByteView program, Unicode& map) {
    std::uint32_t budget = kToUnicodeBudget;
    std::uint32_t order = 0;
    // A single entry takes at least 8 bytes ("<00><00>" and a separator):
    // room for what the program can hold, within the budget.
    map.explicit_.reserve(std::min<std::size_t>(map.explicit_.size() + program.size() / 10, kToUnicodeBudget));
    Lexer lx(program);
    bool stop = false;
    while (!stop) {
        auto t = lx.next();
        if (!t) break;
        if (t->is_word("beginbfchar")) {
            while (auto e = entry<2>(lx, "endbfchar")) {
                auto& [src, dst] = *e;
                if (src.kind != Tok::Hex || dst.kind != Tok::Hex) continue;
                if (!add_explicit(map, budget, order, code_of(src.hex_bytes()), utf16(dst.hex_bytes()))) {
                    stop = true;
                    break;
                }
            }
        } else if (t->is_word("beginbfrange")) {
            while (auto e = entry<3>(lx, "endbfrange")) {
                auto& [lo, hi, dst] = *e;
                if (lo.kind != Tok::Hex || hi.kind != Tok::Hex) break;
                std::uint32_t first = code_of(lo.hex_bytes()), last = code_of(hi.hex_bytes());
                bool ok = true;
                if (dst.kind == Tok::Hex) {
                    if (last < first || last - first >= kMaxRangeSpan) continue;
                    if (first == last) ok = add_explicit(map, budget, order, first, utf16(dst.hex_bytes()));
                    else ok = add_range(map, budget, order, first, last, code_units(dst.hex_bytes()));
                } else if (dst.kind == Tok::ArrayOpen) {
                    bool skipping = last < first;
                    std::uint32_t code = first;
                    while (auto el = lx.next()) {
                        if (el->kind == Tok::ArrayClose) break;
                        if (skipping) continue;
                        if (el->kind == Tok::Hex &&
                            !add_explicit(map, budget, order, code, utf16(el->hex_bytes()))) {
                            ok = false;
                            break;
                        }
                        if (code == last) skipping = true;
                        ++code;
                    }
                }
                if (!ok) {
                    stop = true;
                    break;
                }
            }
        }
    }
    map.rebuild();
}

std::string identity_to_unicode() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> iv = {{0x0020, 0x007E}, {0x00A0, 0x00FF}};
    for (std::uint32_t h = 0x01; h <= 0xFE; ++h) {
        if (h >= 0xD8 && h <= 0xDF) continue;
        iv.emplace_back(h << 8, h << 8 | 0xFF);
    }
    iv.emplace_back(0xFF00, 0xFFFF);
    std::string out = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    for (std::size_t i = 0; i < iv.size(); i += 100) {
        std::size_t count = std::min<std::size_t>(100, iv.size() - i);
        out += fmt::format("{} beginbfrange\n", count);
        for (std::size_t j = i; j < i + count; ++j)
            out += fmt::format("<{:04X}> <{:04X}> <{:04X}>\n", iv[j].first, iv[j].second, iv[j].first);
        out += "endbfrange\n";
    }
    return out;
}

}  // namespace dovel_fonts::pdf
