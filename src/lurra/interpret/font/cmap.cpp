/*
 * Turns a CMap, given as PostScript-like text, zlib-compressed text or a binary table, into sorted
 * range lists, then answers lookups from a character code to a CID or to Unicode text. CMap::parse
 * looks at the leading bytes and picks the reader: text goes through Lexer tokens into Builder,
 * which gathers definitions and settles them at the end, while the table goes through TableReader
 * and is checked field by field. Either way a CMap may name a parent, fetched through the Loader
 * and parsed one depth lower. Lookups try the CMap itself first and then walk up its parents,
 * relying on each list being sorted and free of overlaps.
 */
#include "lurra/interpret/font/cmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/settle.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font::cmap {

// The match is exact and case-sensitive, and any registry but Adobe gives Other whatever the
// ordering. Both the text reader and the table reader take the family from here, so the two forms
// agree for the same strings.
Family family_of(std::string_view registry, std::string_view ordering) {
    if (registry != "Adobe") return Family::Other;
    if (ordering == "Japan1") return Family::AdobeJapan1;
    if (ordering == "GB1") return Family::AdobeGB1;
    if (ordering == "CNS1") return Family::AdobeCNS1;
    if (ordering == "Korea1") return Family::AdobeKorea1;
    if (ordering == "Identity") return Family::AdobeIdentity;
    return Family::Other;
}

// Tells only whether the name is on the list, by exact comparison; nothing is loaded, and a true
// result does not mean that a Loader can supply the CMap.
bool is_predefined_name(std::string_view name) {
    static constexpr std::string_view NAMES[] = {
        "GB-EUC-H",        "GB-EUC-V",        "GBpc-EUC-H",      "GBpc-EUC-V",        "GBK-EUC-H",
        "GBK-EUC-V",       "GBKp-EUC-H",      "GBKp-EUC-V",      "GBK2K-H",           "GBK2K-V",
        "UniGB-UCS2-H",    "UniGB-UCS2-V",    "UniGB-UTF16-H",   "UniGB-UTF16-V",     "B5pc-H",
        "B5pc-V",          "HKscs-B5-H",      "HKscs-B5-V",      "ETen-B5-H",         "ETen-B5-V",
        "ETenms-B5-H",     "ETenms-B5-V",     "CNS-EUC-H",       "CNS-EUC-V",         "UniCNS-UCS2-H",
        "UniCNS-UCS2-V",   "UniCNS-UTF16-H",  "UniCNS-UTF16-V",  "83pv-RKSJ-H",       "90ms-RKSJ-H",
        "90ms-RKSJ-V",     "90msp-RKSJ-H",    "90msp-RKSJ-V",    "90pv-RKSJ-H",       "Add-RKSJ-H",
        "Add-RKSJ-V",      "EUC-H",           "EUC-V",           "Ext-RKSJ-H",        "Ext-RKSJ-V",
        "H",               "V",               "UniJIS-UCS2-H",   "UniJIS-UCS2-V",     "UniJIS-UCS2-HW-H",
        "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V",  "KSC-EUC-H",         "KSC-EUC-V",
        "KSCms-UHC-H",     "KSCms-UHC-V",     "KSCms-UHC-HW-H",  "KSCms-UHC-HW-V",    "KSCpc-EUC-H",
        "UniKS-UCS2-H",    "UniKS-UCS2-V",    "UniKS-UTF16-H",   "UniKS-UTF16-V",     "Identity-H",
        "Identity-V",      "Adobe-Japan1-UCS2", "Adobe-GB1-UCS2", "Adobe-CNS1-UCS2",  "Adobe-Korea1-UCS2",
    };
    return std::ranges::find(NAMES, name) != std::end(NAMES);
}

namespace {

// ---- tokens ---------------------------------------------------------------

enum class Tok : std::uint8_t { End, Int, Real, Hex, String, Name, Keyword, ArrayOpen, ArrayClose, Other, Bad };

// Only keywords and numbers fill `text`, which is a view into the lexed bytes and so must not
// outlive them. Strings and names are decoded into `bytes`, which the token owns.
struct Token {
    Tok kind = Tok::End;
    std::string_view text;  // keyword, or the raw token
    std::string bytes;      // decoded hex/literal string or name
    std::int64_t number = 0;
};

bool is_white(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delim(std::uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
// Gives -1 for a byte that is no hex digit, which callers use both as a test and as a value.
int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits CMap text into tokens without copying the input, so the span given to it must stay alive
// while it is in use. At the end of the input it keeps giving End, so a caller may hand End back
// or read past it without harm.
class Lexer {
public:
    explicit Lexer(std::span<const std::uint8_t> b) : b_(b) {}

    Token next() {
        if (pushed_) {
            pushed_ = false;
            return std::move(back_);
        }
        return read();
    }
    // There is room for one token: a second push_back before the next call to next() would
    // overwrite the first.
    void push_back(Token t) {
        back_ = std::move(t);
        pushed_ = true;
    }

private:
    Token read() {
        Token t;
        // Comments and white space can alternate, so after each comment the loop starts again, and
        // it leaves only at a byte that begins a token or at the end of the input.
        for (;;) {
            while (pos_ < b_.size() && is_white(b_[pos_])) ++pos_;
            if (pos_ < b_.size() && b_[pos_] == '%') {
                while (pos_ < b_.size() && b_[pos_] != '\n' && b_[pos_] != '\r') ++pos_;
                continue;
            }
            break;
        }
        if (pos_ >= b_.size()) return t;
        const std::size_t start = pos_;
        const std::uint8_t c = b_[pos_];
        if (c == '<') {
            // Dictionary brackets become Other, which the Builder passes over; the names and
            // values between them still arrive as ordinary tokens, and that is how Registry and
            // Ordering are found.
            if (pos_ + 1 < b_.size() && b_[pos_ + 1] == '<') {
                pos_ += 2;
                t.kind = Tok::Other;
                return t;
            }
            ++pos_;
            int nibble = -1;
            bool bad = false;
            // A byte that is no hex digit spoils the string but does not stop the scan. Reading on
            // to the closing bracket makes the whole string one Bad token, where stopping early
            // would turn its tail into several.
            while (pos_ < b_.size() && b_[pos_] != '>') {
                const std::uint8_t d = b_[pos_++];
                if (is_white(d)) continue;
                const int v = hex_value(d);
                if (v < 0) {
                    bad = true;
                    continue;
                }
                if (nibble < 0) {
                    nibble = v;
                } else {
                    t.bytes.push_back(static_cast<char>(nibble * 16 + v));
                    nibble = -1;
                }
            }
            if (pos_ >= b_.size()) bad = true;  // unterminated
            else ++pos_;
            // An odd last digit counts as if a 0 followed it: <414> gives the bytes 41 40.
            if (nibble >= 0) t.bytes.push_back(static_cast<char>(nibble * 16));
            t.kind = bad ? Tok::Bad : Tok::Hex;
            return t;
        }
        if (c == '>') {
            ++pos_;
            if (pos_ < b_.size() && b_[pos_] == '>') ++pos_;
            t.kind = Tok::Other;
            return t;
        }
        // Inner parentheses are part of the string as long as they balance: (a(b)c) gives a(b)c.
        // The depth counter tells the closing one from the rest.
        if (c == '(') {
            ++pos_;
            int depth = 1;
            while (pos_ < b_.size()) {
                const std::uint8_t d = b_[pos_++];
                // Escapes are handled before the depth is counted, so an escaped parenthesis is
                // plain text and neither opens nor closes a level.
                if (d == '\\') {
                    if (pos_ >= b_.size()) break;
                    const std::uint8_t e = b_[pos_++];
                    switch (e) {
                        case 'n': t.bytes.push_back('\n'); break;
                        case 'r': t.bytes.push_back('\r'); break;
                        case 't': t.bytes.push_back('\t'); break;
                        case 'b': t.bytes.push_back('\b'); break;
                        case 'f': t.bytes.push_back('\f'); break;
                        case '\r':
                            // A backslash before a line end joins the two lines and adds no byte;
                            // CR followed by LF is one line end, so both are taken.
                            if (pos_ < b_.size() && b_[pos_] == '\n') ++pos_;
                            break;
                        case '\n': break;
                        default:
                            if (e >= '0' && e <= '7') {
                                int v = e - '0';
                                // Up to two more octal digits follow the first. For \101 the value
                                // goes 1, 8, 65, which is the letter A. Three digits can reach
                                // 511, so the result is cut to one byte.
                                for (int k = 0; k < 2 && pos_ < b_.size() && b_[pos_] >= '0' && b_[pos_] <= '7'; ++k)
                                    v = v * 8 + (b_[pos_++] - '0');
                                t.bytes.push_back(static_cast<char>(v & 0xFF));
                            } else {
                                t.bytes.push_back(static_cast<char>(e));
                            }
                    }
                    continue;
                }
                if (d == '(') ++depth;
                if (d == ')' && --depth == 0) {
                    t.kind = Tok::String;
                    return t;
                }
                t.bytes.push_back(static_cast<char>(d));
            }
            t.kind = Tok::Bad;  // unterminated
            return t;
        }
        if (c == '[' || c == ']' || c == '{' || c == '}' || c == ')') {
            ++pos_;
            // A closing parenthesis met here has no opening one, since a string consumes its own,
            // and so it counts as Bad.
            t.kind = c == '[' ? Tok::ArrayOpen : c == ']' ? Tok::ArrayClose : c == ')' ? Tok::Bad : Tok::Other;
            return t;
        }
        if (c == '/') {
            ++pos_;
            while (pos_ < b_.size() && !is_white(b_[pos_]) && !is_delim(b_[pos_])) {
                const std::uint8_t d = b_[pos_++];
                // #41 in a name stands for the byte 0x41. A # without two hex digits after it is
                // kept as it is.
                if (d == '#' && pos_ + 1 < b_.size() && hex_value(b_[pos_]) >= 0 && hex_value(b_[pos_ + 1]) >= 0) {
                    t.bytes.push_back(static_cast<char>(hex_value(b_[pos_]) * 16 + hex_value(b_[pos_ + 1])));
                    pos_ += 2;
                } else {
                    t.bytes.push_back(static_cast<char>(d));
                }
            }
            // A slash with nothing after it still gives a Name, with empty bytes; usecmap checks
            // for that before it asks the Loader.
            t.kind = Tok::Name;
            return t;
        }
        while (pos_ < b_.size() && !is_white(b_[pos_]) && !is_delim(b_[pos_])) ++pos_;
        // The delimiters were all dealt with above, so at least one byte was taken here and the
        // lexer moves forward on every call.
        t.text = std::string_view(reinterpret_cast<const char*>(b_.data()) + start, pos_ - start);
        // A number: optional sign, digits, at most one point.
        std::size_t i = 0;
        if (i < t.text.size() && (t.text[i] == '+' || t.text[i] == '-')) ++i;
        bool digits = false, point = false, number = i < t.text.size();
        std::int64_t v = 0;
        for (; i < t.text.size(); ++i) {
            const char d = t.text[i];
            if (d >= '0' && d <= '9') {
                digits = true;
                // Large numbers stop at INT64_MAX instead of overflowing, and the range checks of
                // the callers then refuse or clamp them. Digits after a point go into the same
                // value (1.5 gives 15), so `number` has a meaning for Int tokens only.
                v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (d - '0');
            } else if (d == '.' && !point) {
                point = true;
            } else {
                number = false;
                break;
            }
        }
        if (number && digits) {
            t.kind = point ? Tok::Real : Tok::Int;
            t.number = !t.text.empty() && t.text[0] == '-' ? -v : v;
        } else {
            // Whatever is not a whole number is a keyword, including a sign or a point without
            // digits.
            t.kind = Tok::Keyword;
        }
        return t;
    }

    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
    Token back_;
    bool pushed_ = false;
};

// ---- ranges -----------------------------------------------------------------

struct Pending {
    MappedRange r;
    std::uint32_t order = 0;
};

// The list must be sorted by `low` without overlaps. upper_bound finds the first range that starts
// after the code, so the range before it is the only one that can hold the code. The pointer
// returned is into the list and lasts only while the list is unchanged.
const MappedRange* find(const std::vector<MappedRange>& v, std::uint32_t code) {
    auto it = std::upper_bound(v.begin(), v.end(), code,
                               [](std::uint32_t c, const MappedRange& r) { return c < r.low; });
    if (it == v.begin()) return nullptr;
    --it;
    return code <= it->high ? &*it : nullptr;
}

// The value counts from `origin`, not from `low`, so a range that starts later than its origin
// still gives the right numbers: with origin 0x10, low 0x20 and value 100, code 0x25 gives 100 +
// 0x15 = 121. The sum is made in 64 bits so that one past the 32-bit limit is found and gives
// nothing, instead of wrapping to a small value.
std::optional<std::uint32_t> value_at(const std::vector<MappedRange>& v, std::uint32_t code) {
    const MappedRange* r = find(v, code);
    if (!r) return std::nullopt;
    const std::uint64_t value = std::uint64_t{r->value} + (code - r->origin);
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Reads the bytes with the highest first: 81 40 becomes 0x8140. Beyond four bytes the first ones
// would be shifted out, so callers must check the length.
std::uint32_t code_of(std::string_view bytes) {
    std::uint32_t v = 0;
    for (char c : bytes) v = v << 8 | static_cast<std::uint8_t>(c);
    return v;
}

// A surrogate pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. A surrogate without its partner becomes U+FFFD, so the result holds no surrogates.
std::u32string utf16_to_text(std::span<const char16_t> u) {
    std::u32string out;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// ---- building ---------------------------------------------------------------

class Builder {
public:
    // Only a reference to the loader is kept, so it must outlive the Builder.
    Builder(const Loader& usecmap, int depth) : usecmap_(usecmap), depth_(depth) {}

    // Reads the whole text once and gives the finished CMap. The result is moved out of the
    // Builder, so each Builder can run only once.
    std::optional<CMap> run(std::span<const std::uint8_t> bytes) {
        Lexer lx(bytes);
        std::string last_name;
        std::string key;  // the name just before the current token
        std::optional<std::string> registry, ordering;
        std::optional<std::int32_t> supplement;
        // Stops once there are too many unreadable objects, which bounds the work on junk. What
        // was read up to then is kept and still goes through the steps after the loop.
        while (bad_ <= MAX_UNREADABLE_OBJECTS) {
            Token t = lx.next();
            if (t.kind == Tok::End) break;
            std::string this_key;
            switch (t.kind) {
                case Tok::Bad: ++bad_; break;
                case Tok::Name:
                    last_name = t.bytes;
                    this_key = t.bytes;
                    break;
                case Tok::String:
                    // A value counts only directly after its name, as in /Registry (Adobe). `key`
                    // is emptied by every token that is not a name, so a later string cannot be
                    // taken for it.
                    if (key == "Registry") registry = t.bytes;
                    if (key == "Ordering") ordering = t.bytes;
                    break;
                case Tok::Int:
                    // The lexer can give a number up to INT64_MAX, so it is clamped before the
                    // cast to 32 bits.
                    if (key == "Supplement")
                        supplement = static_cast<std::int32_t>(std::clamp<std::int64_t>(t.number, INT32_MIN, INT32_MAX));
                    // Only 1 means vertical; any other integer sets horizontal again, and the last
                    // WMode read wins.
                    if (key == "WMode") cmap_.vertical_ = t.number == 1;
                    break;
                case Tok::Keyword: keyword(lx, t.text, last_name); break;
                default: break;
            }
            key = std::move(this_key);
        }
        // The collection is set only when all three parts were found; a partial one is dropped.
        if (registry && ordering && supplement)
            cmap_.collection_ = CharacterCollection{family_of(*registry, *ordering), *registry, *ordering, *supplement};
        // This has to be worked out before the lists are moved into settle, as a moved-from list
        // no longer tells whether there were definitions.
        bool any = !unicode_defs_.empty();
        for (int l = 0; l < 4; ++l) {
            any |= !cid_defs_[l].empty() || !notdef_defs_[l].empty();
            // Definitions pile up in reading order and may overlap, while the lookups use a binary
            // search, so every list must pass through settle before the CMap is given out.
            cmap_.cids_[l] = settle(std::move(cid_defs_[l]));
            cmap_.notdefs_[l] = settle(std::move(notdef_defs_[l]));
        }
        cmap_.unicode_ = settle(std::move(unicode_defs_));
        // An input with errors and nothing usable is no CMap. One without errors is accepted even
        // when empty, and one with errors is accepted if it defined a mapping or has a parent.
        // Codespace ranges alone do not count as usable.
        if (bad_ > 0 && !any && !cmap_.parent_) return std::nullopt;
        // memory_bytes counts capacity, so spare room left by push_back would be held and counted
        // for as long as the CMap lives.
        cmap_.codespace_.shrink_to_fit();
        cmap_.units_.shrink_to_fit();
        cmap_.destinations_.shrink_to_fit();
        return std::move(cmap_);
    }

private:
    enum class Section : std::uint8_t { Codespace, CidRange, CidChar, NotdefRange, NotdefChar, BfRange, BfChar };

    // Acts on the begin keywords and on usecmap and ignores the rest. A section is read from the
    // same lexer, so when this returns the main loop goes on behind that section.
    void keyword(Lexer& lx, std::string_view kw, const std::string& last_name) {
        static constexpr std::pair<std::string_view, Section> BEGINS[] = {
            {"begincodespacerange", Section::Codespace}, {"begincidrange", Section::CidRange},
            {"begincidchar", Section::CidChar},          {"beginnotdefrange", Section::NotdefRange},
            {"beginnotdefchar", Section::NotdefChar},    {"beginbfrange", Section::BfRange},
            {"beginbfchar", Section::BfChar},
        };
        for (const auto& [name, s] : BEGINS)
            if (kw == name) return section(lx, s);
        if (kw == "usecmap" && !tried_usecmap_ && !last_name.empty()) {
            // One try per CMap: a CMap of many usecmap lines cannot multiply
            // the work of the levels below it.
            tried_usecmap_ = true;
            if (!usecmap_) return;
            auto bytes = usecmap_(last_name);
            if (!bytes || !*bytes) return;
            // The greater depth makes a chain of CMaps that name each other end at MAX_DEPTH. A
            // parent that cannot be loaded or parsed is left out, and this CMap goes on without
            // it.
            auto parent = CMap::parse(**bytes, usecmap_, depth_ + 1);
            if (parent) cmap_.parent_ = std::make_unique<CMap>(std::move(*parent));
        }
    }

    static bool ends_section(std::string_view kw) {
        return kw.starts_with("begin") || kw.starts_with("end") || kw == "usecmap" || kw == "def";
    }

    // Reads entries up to the section's end keyword; another section's
    // keyword (a missing end) is handed back to the caller.
    void section(Lexer& lx, Section s) {
        while (bad_ <= MAX_UNREADABLE_OBJECTS) {
            Token t = lx.next();
            if (t.kind == Tok::End) return;
            if (t.kind == Tok::Keyword) {
                // Any end keyword closes the section, even that of another section type. endcmap
                // is set apart because it closes the whole CMap, which means that this section's
                // own end is missing.
                if (t.text.starts_with("end") && t.text != "endcmap") return;
                if (ends_section(t.text)) {
                    lx.push_back(std::move(t));
                    return;
                }
                ++bad_;
                continue;
            }
            // A code has one to four bytes: it must fit in 32 bits, and its length less one is the
            // index into the lists by length below.
            if (t.kind != Tok::Hex || t.bytes.empty() || t.bytes.size() > 4) {
                ++bad_;
                continue;
            }
            const std::string lo = std::move(t.bytes);
            const bool is_range = s == Section::Codespace || s == Section::CidRange || s == Section::NotdefRange ||
                                  s == Section::BfRange;
            std::string hi = lo;
            if (is_range) {
                Token h = lx.next();
                // Both ends must have the same number of bytes and be in order, so that low <=
                // high holds for every stored range. The sizes are compared first, which also
                // keeps code_of within four bytes.
                if (h.kind != Tok::Hex || h.bytes.size() != lo.size() || code_of(h.bytes) < code_of(lo)) {
                    ++bad_;
                    // A token that is not hex may be the section's end keyword, so it goes back to
                    // be looked at again. A hex token is used up as the bad half of this pair.
                    if (h.kind != Tok::Hex) lx.push_back(std::move(h));
                    continue;
                }
                hi = std::move(h.bytes);
            }
            const std::uint32_t low = code_of(lo), high = code_of(hi);
            const auto len = static_cast<std::uint8_t>(lo.size());
            if (s == Section::Codespace) {
                // Codespace entries are stored directly, in reading order and without passing
                // through settle.
                cmap_.codespace_.push_back({low, high, len});
                continue;
            }
            if (s == Section::BfRange || s == Section::BfChar) {
                // The rest of the entry is read there, since the target may be one string, a name
                // or a whole array.
                destination(lx, low, high, s == Section::BfRange);
                continue;
            }
            Token v = lx.next();
            // After this check the number fits the 32-bit value, so the cast below loses nothing.
            if (v.kind != Tok::Int || v.number < 0 || v.number > UINT32_MAX) {
                ++bad_;
                if (v.kind != Tok::Int) lx.push_back(std::move(v));
                continue;
            }
            // Codes of different lengths are kept apart, so <20> and <0020> can have different
            // CIDs.
            auto& defs = (s == Section::CidRange || s == Section::CidChar) ? cid_defs_[len - 1] : notdef_defs_[len - 1];
            const auto value = static_cast<std::uint32_t>(v.number);
            // Every code of a notdef range gives the one CID.
            defs.push_back({low, high, s == Section::NotdefRange ? CONSTANT : low, value});
        }
    }

public:
    static constexpr std::uint32_t CONSTANT = 0xFFFFFFFFu;  // origin marking a notdef range

private:
    // Reads the target of one entry and stores its text once. A range with a single target keeps
    // just one definition, and lookup_unicode works out the text of the later codes.
    void destination(Lexer& lx, std::uint32_t low, std::uint32_t high, bool range) {
        Token d = lx.next();
        if (d.kind == Tok::Hex || d.kind == Tok::Name) {
            if (!add_text(d)) {
                ++bad_;
                return;
            }
            // add_text has just appended the entry, so it is the last one. The definition holds
            // its index, not the text.
            const auto index = static_cast<std::uint32_t>(cmap_.destinations_.size() - 1);
            unicode_defs_.push_back({low, high, low, index});
            return;
        }
        if (range && d.kind == Tok::ArrayOpen) {
            // One destination per element, for as many codes as the range has.
            std::uint64_t code = low;
            for (;;) {
                Token e = lx.next();
                if (e.kind == Tok::ArrayClose || e.kind == Tok::End) return;
                // A keyword inside the array means that the closing bracket is missing. It is
                // handed back so that an end or begin keyword still takes effect in section().
                if (e.kind == Tok::Keyword) {
                    ++bad_;
                    lx.push_back(std::move(e));
                    return;
                }
                // The order of the tests matters: an element beyond the range is refused before
                // add_text can append its text.
                if ((e.kind != Tok::Hex && e.kind != Tok::Name) || code > high || !add_text(e)) {
                    if (++bad_ > MAX_UNREADABLE_OBJECTS) return;
                    // An unreadable element still uses up its code, so those after it keep their
                    // places: in <01> <03> [<0041> 7 <0043>] code 3 still gets C and only code 2
                    // has no text.
                    ++code;
                    continue;
                }
                const auto c = static_cast<std::uint32_t>(code);
                unicode_defs_.push_back({c, c, c, static_cast<std::uint32_t>(cmap_.destinations_.size() - 1)});
                ++code;
            }
        }
        ++bad_;
        // An integer or a broken string stood in the target's place and is used up with the entry.
        // Anything else may belong to what follows and goes back.
        if (d.kind != Tok::Int && d.kind != Tok::Bad) lx.push_back(std::move(d));
    }

    // Appends a destination: UTF-16BE bytes (a lone byte is one unit), or a
    // glyph name's text.
    bool add_text(const Token& t) {
        const auto offset = static_cast<std::uint32_t>(cmap_.units_.size());
        if (t.kind == Tok::Hex) {
            const std::string& b = t.bytes;
            if (b.empty()) return false;
            if (b.size() == 1) {
                cmap_.units_.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(b[0])));
            } else {
                // Whole pairs only: a spare last byte is left out, so three bytes give one unit.
                for (std::size_t i = 0; i + 1 < b.size(); i += 2)
                    cmap_.units_.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(b[i]) << 8 |
                                                                 static_cast<std::uint8_t>(b[i + 1])));
            }
        } else {
            auto text = glyph_name_to_text(t.bytes);
            if (!text || text->empty()) return false;
            for (char32_t c : *text) {
                if (c >= 0x10000) {
                    // A character above 0xFFFF is split into a surrogate pair, the reverse of
                    // utf16_to_text: 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
                    cmap_.units_.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                    cmap_.units_.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
                } else {
                    cmap_.units_.push_back(static_cast<char16_t>(c));
                }
            }
        }
        cmap_.destinations_.push_back({offset, static_cast<std::uint32_t>(cmap_.units_.size() - offset)});
        return true;
    }

    const Loader& usecmap_;
    int depth_;
    // One count for the whole CMap, shared by run, section and destination, so many small sections
    // cannot each start with a fresh allowance.
    int bad_ = 0;
    bool tried_usecmap_ = false;
    CMap cmap_;
    // Indexed by code length less one.
    std::vector<MappedRange> cid_defs_[4];
    std::vector<MappedRange> notdef_defs_[4];
    // One list for all code lengths, as lookup_unicode takes a code without its length.
    std::vector<MappedRange> unicode_defs_;
};

namespace {

// Reads the table form's little-endian fields; a read past the end fails
// the whole reading.
class TableReader {
public:
    // A failed read sets a flag that is never cleared, and every later read then gives zero or
    // nothing. Callers can therefore read several fields in a row and test ok() once, as long as
    // they do not rely on the values before that.
    explicit TableReader(std::span<const std::uint8_t> b) : b_(b) {}
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == b_.size(); }
    std::uint8_t u8() {
        if (!need(1)) return 0;
        return b_[pos_++];
    }
    std::uint16_t u16() {
        if (!need(2)) return 0;
        const auto v = static_cast<std::uint16_t>(b_[pos_] | b_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        const std::uint32_t v = std::uint32_t{b_[pos_]} | std::uint32_t{b_[pos_ + 1]} << 8 |
                                std::uint32_t{b_[pos_ + 2]} << 16 | std::uint32_t{b_[pos_ + 3]} << 24;
        pos_ += 4;
        return v;
    }
    std::string text(std::size_t n) {
        if (!need(n)) return {};
        std::string s(reinterpret_cast<const char*>(b_.data()) + pos_, n);
        pos_ += n;
        return s;
    }
    // A count of records of `size` bytes each, which must all be there.
    std::uint32_t count(std::size_t size) {
        const std::uint32_t n = u32();
        // Dividing the bytes left avoids an overflow in n * size. With 20 bytes left and records
        // of 16, a count of 2 fails because 20 / 16 is 1. It also keeps a false count from causing
        // a huge allocation in records().
        if (ok_ && n > (b_.size() - pos_) / size) ok_ = false;
        return ok_ ? n : 0;
    }
    // `n` records of little-endian 16- or 32-bit fields into `out`: copied
    // whole on a little-endian machine, else field by field.
    template <class T>
    void records(std::vector<T>& out, std::uint32_t n) {
        // `n` must come from count(), which has already compared it with the bytes that are left.
        out.resize(n);
        if (n == 0 || !need(std::size_t{n} * sizeof(T))) return;
        if constexpr (std::endian::native == std::endian::little) {
            // Copying whole records works only while T has the same field order as the table and
            // no padding; the size checks in from_table guard the latter.
            std::memcpy(out.data(), b_.data() + pos_, std::size_t{n} * sizeof(T));
            pos_ += std::size_t{n} * sizeof(T);
        } else if constexpr (sizeof(T) == 2) {
            for (T& v : out) v = static_cast<T>(u16());
        } else {
            for (T& v : out) {
                std::array<std::uint32_t, sizeof(T) / 4> fields;
                for (auto& f : fields) f = u32();
                std::memcpy(&v, fields.data(), sizeof(T));
            }
        }
    }

private:
    bool need(std::size_t n) {
        // `pos_` never passes the end, so the subtraction cannot wrap.
        if (!ok_ || b_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

// The caller must have checked the magic bytes, since they are skipped here without a test. The
// fields have a fixed order: flags, collection, parent name, codespace, units, destinations, CID
// lists, notdef lists, Unicode list. A table with any bad part is refused as a whole, unlike the
// text form, which skips bad entries.
std::optional<CMap> CMap::from_table(std::span<const std::uint8_t> bytes, const Loader& usecmap, int depth) {
    TableReader in(bytes.subspan(TABLE_MAGIC.size()));
    CMap m;
    const std::uint8_t flags = in.u8();
    // Only the low three bits have a meaning here; a table with any other bit set is refused
    // instead of being half understood.
    if (flags & ~7u) return std::nullopt;
    m.vertical_ = flags & 1;
    if (flags & 2) {
        CharacterCollection c;
        c.registry = in.text(in.u8());
        c.ordering = in.text(in.u8());
        c.supplement = static_cast<std::int32_t>(in.u32());
        c.family = family_of(c.registry, c.ordering);
        m.collection_ = std::move(c);
    }
    std::string parent;
    if (flags & 4) {
        parent = in.text(in.u8());
        if (parent.empty()) return std::nullopt;
    }
    // Each record takes 4 + 4 + 1 bytes in the table. The struct in memory may be padded, so these
    // are read field by field and not through records().
    const std::uint32_t spaces = in.count(9);
    m.codespace_.reserve(spaces);
    for (std::uint32_t i = 0; i < spaces; ++i) {
        // Braces fix the order of evaluation from left to right, which the reads depend on; in a
        // call with parentheses the order would be open.
        CodespaceRange r{in.u32(), in.u32(), in.u8()};
        // The high end must fit its length: for one byte, 0xFF >> 8 is 0 and passes, while 0x100
        // >> 8 is 1 and is refused. Length 4 is tested apart because shifting a 32-bit value by 32
        // is undefined.
        if (r.length < 1 || r.length > 4 || r.low > r.high || (r.length < 4 && r.high >> (8 * r.length) != 0))
            return std::nullopt;
        m.codespace_.push_back(r);
    }
    static_assert(sizeof(char16_t) == 2 && sizeof(Destination) == 8 && sizeof(MappedRange) == 16);
    const std::uint32_t units = in.count(2);
    in.records(m.units_, units);
    const std::uint32_t destinations = in.count(sizeof(Destination));
    in.records(m.destinations_, destinations);
    for (auto& list : m.cids_) in.records(list, in.count(sizeof(MappedRange)));
    for (auto& list : m.notdefs_) in.records(list, in.count(sizeof(MappedRange)));
    in.records(m.unicode_, in.count(sizeof(MappedRange)));
    // Left-over bytes are an error too, so the table must end exactly after the last list.
    if (!in.ok() || !in.at_end()) return std::nullopt;
    // lookup_unicode reads these units without a check of its own, so each destination must be
    // non-empty and lie inside `units_`. The sum is 64 bits wide so that a large offset cannot
    // wrap around.
    for (const Destination& d : m.destinations_)
        if (d.length == 0 || std::uint64_t{d.offset} + d.length > units) return std::nullopt;
    // Sorted, disjoint, each range within its codes; `check` says what its
    // origin and value may be.
    auto well_formed = [](const std::vector<MappedRange>& list, int length, auto check) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const MappedRange& r = list[i];
            if (r.low > r.high || (length < 4 && r.high >> (8 * length) != 0) || !check(r) ||
                (i > 0 && list[i - 1].high >= r.low))
                return false;
        }
        return true;
    };
    for (int l = 0; l < 4; ++l) {
        if (!well_formed(m.cids_[l], l + 1, [](const MappedRange& r) { return r.origin <= r.low; }) ||
            !well_formed(m.notdefs_[l], l + 1,
                         [](const MappedRange& r) { return r.origin <= r.low || r.origin == Builder::CONSTANT; }))
            return std::nullopt;
    }
    // Here `value` is an index into the destinations, so it must be below their number;
    // lookup_unicode does not test it again.
    if (!well_formed(m.unicode_, 4, [&](const MappedRange& r) { return r.origin <= r.low && r.value < destinations; }))
        return std::nullopt;
    // The parent is fetched only after the table has proved good, and a parent that fails is left
    // out without refusing this CMap.
    if (!parent.empty() && usecmap) {
        // As a usecmap in the text: asked once, parsed a level down.
        if (auto b = usecmap(parent); b && *b)
            if (auto p = CMap::parse(**b, usecmap, depth + 1)) m.parent_ = std::make_unique<CMap>(std::move(*p));
    }
    return m;
}

// Entry point for all three forms. The depth limit ends chains of parents that lead back to
// themselves, and every failure, exceptions included, comes out as no CMap.
std::optional<CMap> CMap::parse(std::span<const std::uint8_t> bytes, const Loader& usecmap, int depth) {
    if (depth >= MAX_DEPTH || depth < 0) return std::nullopt;
    try {
        if (bytes.size() >= TABLE_MAGIC.size() &&
            std::string_view(reinterpret_cast<const char*>(bytes.data()), TABLE_MAGIC.size()) == TABLE_MAGIC)
            return from_table(bytes, usecmap, depth);
        if (bytes.size() > 4 &&
            std::string_view(reinterpret_cast<const char*>(bytes.data()), ENCODED_MAGIC.size()) == ENCODED_MAGIC) {
            // The unpacked size is limited, so a small input cannot grow without bound. The result
            // is read as text only and is not tested again for the table form.
            auto text = lurra_syntax::filter::lzw_flate::zlib_pass(bytes.subspan(ENCODED_MAGIC.size()), 15,
                                                                   CMAP_DECODE_LIMIT);
            if (!text) return std::nullopt;
            return Builder(usecmap, depth).run(*text);
        }
        return Builder(usecmap, depth).run(bytes);
    } catch (...) {  // out of memory on hostile input: no CMap
        return std::nullopt;
    }
}

// Maps each two-byte code to the CID of the same number, 0x1234 to 0x1234. The CID list at index 1
// is the one for two-byte codes; other lengths find nothing.
CMap CMap::identity(bool vertical) {
    CMap m;
    m.codespace_.push_back({0, 0xFFFF, 2});
    m.cids_[1].push_back({0, 0xFFFF, 0, 0});
    m.collection_ = CharacterCollection{Family::AdobeIdentity, "Adobe", "Identity", 0};
    m.vertical_ = vertical;
    return m;
}

// At each level the CID ranges are tried first and then the notdef ranges, before going to the
// parent. A notdef hit ends the search, so a notdef range here wins over a CID range of the
// parent.
std::optional<std::uint32_t> CMap::lookup_cid(std::uint32_t code, int length) const {
    if (length < 1 || length > 4) return std::nullopt;
    // A code too large for its length has no CID: 0x100 cannot be a one-byte code.
    if (length < 4 && code >> (8 * length) != 0) return std::nullopt;
    for (const CMap* m = this; m; m = m->parent_.get()) {
        if (auto v = value_at(m->cids_[length - 1], code)) return v;
        if (const MappedRange* r = find(m->notdefs_[length - 1], code))
            return r->origin == Builder::CONSTANT ? r->value : value_at(m->notdefs_[length - 1], code);
    }
    return std::nullopt;
}

// The nearest CMap that has the code decides, even if the result is nothing because the last unit
// went over its limit; the parents are then not asked.
std::optional<std::u32string> CMap::lookup_unicode(std::uint32_t code) const {
    for (const CMap* m = this; m; m = m->parent_.get()) {
        const MappedRange* r = find(m->unicode_, code);
        if (!r) continue;
        const Destination& d = m->destinations_[r->value];
        std::span<const char16_t> units(m->units_.data() + d.offset, d.length);
        if (code == r->origin) return utf16_to_text(units);
        // Later codes of a range: the last unit goes up by the distance.
        const std::uint64_t last = std::uint64_t{units.back()} + (code - r->origin);
        if (last > 0xFFFF) return std::nullopt;
        std::vector<char16_t> moved(units.begin(), units.end());
        moved.back() = static_cast<char16_t>(last);
        return utf16_to_text(moved);
    }
    return std::nullopt;
}

namespace {
bool same_ranges(const std::vector<MappedRange>& a, const std::vector<MappedRange>& b) {
    return std::ranges::equal(a, b, [](const MappedRange& x, const MappedRange& y) {
        return x.low == y.low && x.high == y.high && x.origin == y.origin && x.value == y.value;
    });
}
}  // namespace

// Compares the stored tables, parents included, and not the answers they give. Two CMaps that map
// alike but keep their texts in another order are therefore reported as different.
bool CMap::same_tables(const CMap& o) const {
    for (int l = 0; l < 4; ++l)
        if (!same_ranges(cids_[l], o.cids_[l]) || !same_ranges(notdefs_[l], o.notdefs_[l])) return false;
    const bool spaces = std::ranges::equal(codespace_, o.codespace_, [](const CodespaceRange& x, const CodespaceRange& y) {
        return x.low == y.low && x.high == y.high && x.length == y.length;
    });
    const bool texts = std::ranges::equal(destinations_, o.destinations_, [](const Destination& x, const Destination& y) {
        return x.offset == y.offset && x.length == y.length;
    });
    if (!spaces || !texts || !same_ranges(unicode_, o.unicode_) || units_ != o.units_ || collection_ != o.collection_ ||
        vertical_ != o.vertical_)
        return false;
    // Two missing parents are equal and one missing parent is a difference, so the call below has
    // a parent on both sides.
    if (!parent_ || !o.parent_) return !parent_ && !o.parent_;
    return parent_->same_tables(*o.parent_);
}

std::size_t CMap::memory_bytes() const {
    std::size_t n = codespace_.capacity() * sizeof(CodespaceRange) + unicode_.capacity() * sizeof(MappedRange) +
                    destinations_.capacity() * sizeof(Destination) + units_.capacity() * sizeof(char16_t);
    for (int l = 0; l < 4; ++l) n += (cids_[l].capacity() + notdefs_[l].capacity()) * sizeof(MappedRange);
    // A parent is a separate allocation, so its own object size is added. The size of the
    // outermost CMap object is left to the caller.
    if (parent_) n += sizeof(CMap) + parent_->memory_bytes();
    return n;
}

// The entry can be an embedded stream or the name of a CMap that the loader supplies. A stream
// that cannot be decoded within the limit gives nothing; the name form is tried only when there is
// no stream. Both start at depth 0, so parents have the full depth available.
std::optional<CMap> read_to_unicode(const lurra_syntax::object::Dict& font_dict, const Loader& loader) {
    using lurra_syntax::object::Name;
    using lurra_syntax::object::Stream;
    if (auto s = font_dict.get<Stream>("ToUnicode")) {
        auto data = s->decoded_within(TO_UNICODE_DECODE_LIMIT);
        if (!data) return std::nullopt;
        return CMap::parse(data->bytes(), loader, 0);
    }
    if (auto n = font_dict.get<Name>("ToUnicode")) {
        if (!loader) return std::nullopt;
        auto bytes = loader(n->view());
        if (!bytes || !*bytes) return std::nullopt;
        return CMap::parse(**bytes, loader, 0);
    }
    return std::nullopt;
}

}  // namespace lurra_interpret::font::cmap
