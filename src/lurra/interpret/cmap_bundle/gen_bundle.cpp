// Packs the predefined CMaps of a folder tree (Debian's poppler-data,
// /usr/share/poppler/cMap) into one bundle: each CMap's text without its
// comment lines, in the parser's encoded form ("bcmap" and the zlib stream),
// behind an index sorted by name. A CMap this packer reads exactly as the
// parser would goes in the parser's table form instead ("tcmap", see
// lurra/interpret/font/cmap.h): its mappings as the parser settles them and
// the name of its usecmap parent, so that reading one costs a copy, not an
// inflating and a parse. One with anything else (a glyph name destination,
// an entry the parser would skip) keeps the text. Also writes the source
// that links the bundle in.
//
// Bundle: "dcmb", u32 count, then per CMap: u8 name length, the name, u32
// offset from the bundle's start, u32 length; then the data. Little endian.
#include <zlib.h>

#include "lurra/interpret/font/settle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Drops only lines whose very first character is '%'; a comment after other text or after spaces
// stays, and Tokens skips it later. A last line without a newline is kept without one.
std::string without_comment_lines(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text[pos] != '%') out.append(text, pos, end - pos + (end < text.size() ? 1 : 0));
        pos = end + 1;
    }
    return out;
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// The tokens of CMap text, as far as a CMap that maps codes to text uses
// them. Anything else (a glyph name destination, an escape, a bad hex
// digit) is Unsure: the CMap then keeps its text.
struct Token {
    // End is the default, so a token returned untouched means the text has run out. Other stands
    // for the marks the table has no use for: <<, >>, { and }.
    enum Kind { End, Hex, String, Name, Word, ArrayOpen, ArrayClose, Other, Unsure } kind = End;
    std::string bytes;  // hex bytes, string, name or word
};

// One forward pass over text that the caller must keep alive, since only a view is held. After an
// Unsure token the position is at the end, so further calls give End.
class Tokens {
public:
    explicit Tokens(std::string_view t) : t_(t) {}
    Token next() {
        Token k;
        for (;;) {
            while (pos_ < t_.size() && white(t_[pos_])) ++pos_;
            if (pos_ < t_.size() && t_[pos_] == '%') {
                while (pos_ < t_.size() && t_[pos_] != '\n' && t_[pos_] != '\r') ++pos_;
                continue;
            }
            break;
        }
        if (pos_ >= t_.size()) return k;
        const char c = t_[pos_];
        // Tested before the single '<', which would otherwise take a dictionary's opening for a
        // hex string and make the whole CMap Unsure.
        if (c == '<' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '<') {
            pos_ += 2;
            k.kind = Token::Other;
            return k;
        }
        if (c == '>' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '>') {
            pos_ += 2;
            k.kind = Token::Other;
            return k;
        }
        if (c == '<') {
            ++pos_;
            std::string digits;
            while (pos_ < t_.size() && t_[pos_] != '>') {
                const char d = t_[pos_++];
                if (white(d)) continue;
                if (hex(d) < 0) return unsure();
                digits.push_back(d);
            }
            // An unclosed string or an odd number of digits is refused. Otherwise each pair of
            // digits makes a byte: <8140> gives the two bytes 0x81 and 0x40.
            if (pos_ >= t_.size() || digits.size() % 2) return unsure();
            ++pos_;
            for (std::size_t i = 0; i < digits.size(); i += 2)
                k.bytes.push_back(static_cast<char>(hex(digits[i]) * 16 + hex(digits[i + 1])));
            k.kind = Token::Hex;
            return k;
        }
        if (c == '(') {
            ++pos_;
            while (pos_ < t_.size() && t_[pos_] != ')') {
                if (t_[pos_] == '\\' || t_[pos_] == '(') return unsure();
                k.bytes.push_back(t_[pos_++]);
            }
            if (pos_ >= t_.size()) return unsure();
            ++pos_;
            k.kind = Token::String;
            return k;
        }
        if (c == '[' || c == ']') {
            ++pos_;
            k.kind = c == '[' ? Token::ArrayOpen : Token::ArrayClose;
            return k;
        }
        if (c == '{' || c == '}') {
            ++pos_;
            k.kind = Token::Other;
            return k;
        }
        if (c == '>' || c == ')') return unsure();
        if (c == '/') ++pos_;
        // White space and delimiters other than '/' were dealt with above, so a word takes at
        // least one character and the reader moves on. A lone '/' gives a Name with no bytes.
        while (pos_ < t_.size() && !white(t_[pos_]) && !delim(t_[pos_])) {
            if (t_[pos_] == '#') return unsure();
            k.bytes.push_back(t_[pos_++]);
        }
        k.kind = c == '/' ? Token::Name : Token::Word;
        return k;
    }

private:
    static bool white(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
    static bool delim(char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    Token unsure() {
        pos_ = t_.size();
        return Token{Token::Unsure, {}};
    }
    std::string_view t_;
    std::size_t pos_ = 0;
};

// Reads the bytes with the highest first: 81 40 becomes 0x8140. Beyond four bytes the first ones
// would be shifted out, so callers check the length before they ask.
std::uint32_t code_of(const std::string& bytes) {
    std::uint32_t v = 0;
    for (char c : bytes) v = v << 8 | static_cast<std::uint8_t>(c);
    return v;
}

// Whether a word is a plain integer (an optional sign and digits), and its value.
std::optional<long long> integer_of(const std::string& w) {
    std::size_t i = w.size() && (w[0] == '+' || w[0] == '-') ? 1 : 0;
    if (i == w.size()) return std::nullopt;
    long long v = 0;
    for (; i < w.size(); ++i) {
        // The limit is tested before the multiplication, so the largest value that gets through is
        // 1,000,000,009 and v cannot overflow. A longer number gives nothing, not a cut-off value.
        if (w[i] < '0' || w[i] > '9' || v > 100'000'000) return std::nullopt;
        v = v * 10 + (w[i] - '0');
    }
    return w[0] == '-' ? -v : v;
}

// A run of codes, both ends included; a single code has low equal to high. value is a CID in the
// cid and notdef lists, but an index into destinations in the unicode list.
struct Mapped {
    std::uint32_t low, high, origin, value;
};

// The origin the parser gives a notdef range: every code of it one CID.
constexpr std::uint32_t CONSTANT = 0xFFFFFFFFu;

// The table form of a CMap, or nothing when the text holds anything this
// reading does not take exactly as the parser would (a glyph name
// destination, an entry the parser would skip, an escape, a second usecmap).
std::optional<std::string> table_form(const std::string& text) {
    // The byte length is kept beside the bounds because <00> and <0000> have the same number but
    // are different codes.
    struct Space {
        std::uint32_t low, high;
        std::uint8_t length;
    };
    std::vector<Space> spaces;
    // The 16-bit units of all destinations, end to end. Each entry of destinations names its
    // slice, with offset and length counted in units, not bytes.
    std::vector<std::uint16_t> units;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> destinations;  // offset, length
    // The array index is the code's length in bytes less one, so equal numbers of different
    // lengths stay apart. The unicode list makes no such split.
    std::vector<Mapped> cids[4], notdefs[4], unicode;
    std::optional<std::string> registry, ordering, parent;
    std::optional<long long> supplement;
    bool vertical = false;
    auto add_destination = [&](const std::string& b) {
        if (b.size() < 2) return false;  // a lone byte: left to the parser
        const auto offset = static_cast<std::uint32_t>(units.size());
        // The first byte of a pair is the high one, and an odd last byte is left out: 00 66 00
        // gives the single unit 0x0066.
        for (std::size_t i = 0; i + 1 < b.size(); i += 2)
            units.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[i]) << 8 | static_cast<std::uint8_t>(b[i + 1])));
        destinations.push_back({offset, static_cast<std::uint32_t>(units.size() - offset)});
        return true;
    };
    enum class Section { Codespace, CidRange, CidChar, NotdefRange, NotdefChar, BfRange, BfChar };
    static const std::map<std::string, Section> sections = {
        {"begincodespacerange", Section::Codespace}, {"begincidrange", Section::CidRange},
        {"begincidchar", Section::CidChar},          {"beginnotdefrange", Section::NotdefRange},
        {"beginnotdefchar", Section::NotdefChar},    {"beginbfrange", Section::BfRange},
        {"beginbfchar", Section::BfChar},
    };
    Tokens in(text);
    std::string key;        // the name just before
    std::string last_name;  // the last name read
    for (;;) {
        Token t = in.next();
        if (t.kind == Token::End) break;
        if (t.kind == Token::Unsure) return std::nullopt;
        // Stays empty unless this token is a name, so a key lasts for just one token. In "/WMode 1
        // def" the 1 is read with key WMode, and def with none.
        std::string this_key;
        if (t.kind == Token::Name) this_key = last_name = t.bytes;
        if (t.kind == Token::String && key == "Registry") registry = t.bytes;
        if (t.kind == Token::String && key == "Ordering") ordering = t.bytes;
        if (t.kind == Token::Word) {
            const auto n = integer_of(t.bytes);
            if ((key == "Supplement" || key == "WMode") && !n) return std::nullopt;
            if (n && key == "Supplement") supplement = *n;
            if (n && key == "WMode") vertical = *n == 1;
            const std::string& w = t.bytes;
            if (w == "usecmap") {
                // The parent is the last name read, however many tokens ago. With no name yet, or
                // with a second usecmap, the text form is kept.
                if (parent || last_name.empty()) return std::nullopt;
                parent = last_name;
            }
            if (auto sec = sections.find(w); sec != sections.end()) {
                const Section s = sec->second;
                const bool range = s == Section::Codespace || s == Section::CidRange || s == Section::NotdefRange ||
                                   s == Section::BfRange;
                // Cuts off "begin", so begincidrange is closed by endcidrange. The count written
                // before the section word is not used; the closing word alone ends the section.
                const std::string end = "end" + w.substr(5);
                for (;;) {
                    Token lo = in.next();
                    if (lo.kind == Token::Word && lo.bytes == end) break;
                    // End and Unsure fail this test too, so a section cut short leaves the
                    // function and cannot loop for ever. The four-byte limit keeps code_of exact
                    // and the index length - 1 within the arrays.
                    if (lo.kind != Token::Hex || lo.bytes.empty() || lo.bytes.size() > 4) return std::nullopt;
                    std::string hi = lo.bytes;
                    if (range) {
                        Token h = in.next();
                        // Equal lengths are checked first, which also holds the upper code to four
                        // bytes before code_of reads it.
                        if (h.kind != Token::Hex || h.bytes.size() != lo.bytes.size() || code_of(h.bytes) < code_of(lo.bytes))
                            return std::nullopt;
                        hi = h.bytes;
                    }
                    const std::uint32_t low = code_of(lo.bytes), high = code_of(hi);
                    const std::size_t length = lo.bytes.size();
                    if (s == Section::Codespace) {
                        spaces.push_back({low, high, static_cast<std::uint8_t>(length)});
                        continue;
                    }
                    Token d = in.next();
                    if (s == Section::BfRange || s == Section::BfChar) {
                        if (d.kind == Token::Hex) {
                            if (!add_destination(d.bytes)) return std::nullopt;
                            unicode.push_back({low, high, low, static_cast<std::uint32_t>(destinations.size() - 1)});
                            continue;
                        }
                        if (s != Section::BfRange || d.kind != Token::ArrayOpen) return std::nullopt;
                        // Held in 64 bits so that after 0xFFFFFFFF it becomes larger than high; in
                        // 32 bits it would wrap to 0 and pass the test below.
                        std::uint64_t code = low;
                        for (;;) {
                            Token e = in.next();
                            if (e.kind == Token::ArrayClose) break;
                            // Too many destinations refuse the table, but too few are accepted:
                            // <20> <22> [<0041> <0042>] maps 0x20 and 0x21 and adds nothing for
                            // 0x22.
                            if (e.kind != Token::Hex || code > high || !add_destination(e.bytes)) return std::nullopt;
                            const auto c = static_cast<std::uint32_t>(code++);
                            unicode.push_back({c, c, c, static_cast<std::uint32_t>(destinations.size() - 1)});
                        }
                        continue;
                    }
                    const auto v = d.kind == Token::Word ? integer_of(d.bytes) : std::nullopt;
                    if (!v || *v < 0 || *v > UINT32_MAX) return std::nullopt;
                    // For example, the range <8140> <817E> with 633 goes into cids[1] with low and
                    // origin 0x8140 and value 633. A notdef range gets CONSTANT as its origin,
                    // while a single notdef code keeps its own.
                    const bool cid = s == Section::CidRange || s == Section::CidChar;
                    (cid ? cids : notdefs)[length - 1].push_back(
                        {low, high, s == Section::NotdefRange ? CONSTANT : low, static_cast<std::uint32_t>(*v)});
                }
            }
        }
        key = std::move(this_key);
    }
    // The collection is written only when all three parts were read; with one missing, the others
    // are left out and the table is still made.
    const bool collection = registry && ordering && supplement;
    // Both strings must fit the one-byte lengths written below, and the supplement a signed 32-bit
    // field.
    if (collection && (registry->size() > 255 || ordering->size() > 255 || *supplement > INT32_MAX || *supplement < INT32_MIN))
        return std::nullopt;
    if (parent && parent->size() > 255) return std::nullopt;
    std::string out = "tcmap";
    // Bit 0 is vertical writing, bit 1 a collection and bit 2 a parent, so a vertical CMap with a
    // parent and no collection has 5. The optional fields follow in the order of their bits, and
    // only when those are set.
    out.push_back(static_cast<char>((vertical ? 1 : 0) | (collection ? 2 : 0) | (parent ? 4 : 0)));
    if (collection) {
        out.push_back(static_cast<char>(registry->size()));
        out += *registry;
        out.push_back(static_cast<char>(ordering->size()));
        out += *ordering;
        put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(*supplement)));
    }
    if (parent) {
        out.push_back(static_cast<char>(parent->size()));
        out += *parent;
    }
    put32(out, static_cast<std::uint32_t>(spaces.size()));
    for (const auto& s : spaces) {
        put32(out, s.low);
        put32(out, s.high);
        out.push_back(static_cast<char>(s.length));
    }
    put32(out, static_cast<std::uint32_t>(units.size()));
    for (std::uint16_t u : units) put16(out, u);
    put32(out, static_cast<std::uint32_t>(destinations.size()));
    for (auto [offset, length] : destinations) {
        put32(out, offset);
        put32(out, length);
    }
    // Settling may change the number of ranges, so the count is taken from the settled list and
    // not from what was read.
    auto put_ranges = [&](std::vector<Mapped> defs) {
        const auto settled = lurra_interpret::font::cmap::settle(std::move(defs));
        put32(out, static_cast<std::uint32_t>(settled.size()));
        for (const auto& r : settled) {
            put32(out, r.low);
            put32(out, r.high);
            put32(out, r.origin);
            put32(out, r.value);
        }
    };
    // Nine lists in a fixed order: cids for one to four bytes, notdefs likewise, then unicode.
    // They carry no tags, so an empty list must still write its zero count to keep the later ones
    // in place.
    for (auto& c : cids) put_ranges(std::move(c));
    for (auto& c : notdefs) put_ranges(std::move(c));
    put_ranges(std::move(unicode));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_bundle CMAP_DIR BUNDLE_OUT SOURCE_OUT\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory iteration has no set order. Sorting makes the choice between files of the same
    // name, and so the bundle's bytes, repeatable.
    std::sort(files.begin(), files.end());
    // The map's byte order of names becomes the order of the index, which the run-time lookup
    // depends on.
    std::map<std::string, std::string> encoded;  // name -> bcmap bytes
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        // Of several files with one name, the first in path order wins. A name over 255 bytes
        // would not fit the index's one-byte length.
        if (name.empty() || name.size() > 255 || encoded.count(name)) continue;
        std::ifstream in(f, std::ios::binary);
        const std::string text = without_comment_lines(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        if (auto table = table_form(text)) {
            encoded[name] = std::move(*table);
            continue;
        }
        // n goes in as the room available, the worst case for this input, and comes back as the
        // size really used; the resize below then cuts the unused tail.
        uLongf n = compressBound(text.size());
        std::string z(n, '\0');
        if (compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
                      text.size(), 9) != Z_OK) {
            std::fprintf(stderr, "gen_bundle: cannot compress %s\n", f.c_str());
            return 1;
        }
        z.resize(n);
        encoded[name] = "bcmap" + z;
    }
    if (encoded.empty()) {
        std::fprintf(stderr, "gen_bundle: no CMaps under %s\n", argv[1]);
        return 1;
    }
    std::string index = "dcmb";
    put32(index, static_cast<std::uint32_t>(encoded.size()));
    // Offsets count from the bundle's start, so the full index size must be known before the first
    // entry is written. With a single CMap named "H" it is 8 + 1 + 1 + 8 = 18, and its data starts
    // at byte 18. The sum must match what the next loop appends.
    std::size_t index_size = index.size();
    for (const auto& [name, data] : encoded) index_size += 1 + name.size() + 8;
    std::string body;
    for (const auto& [name, data] : encoded) {
        index.push_back(static_cast<char>(name.size()));
        index += name;
        put32(index, static_cast<std::uint32_t>(index_size + body.size()));
        put32(index, static_cast<std::uint32_t>(data.size()));
        body += data;
    }
    const std::string bundle = index + body;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, so a changed bundle rebuilds its object
    // The cast matters where char is signed: a byte of 0x80 or more would be sign-extended and
    // change the upper bits of the hash.
    for (char c : bundle) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    // The temporary stream closes at the end of this statement, so the bundle is written out
    // before the source that includes it is made.
    std::ofstream(argv[2], std::ios::binary) << bundle;
    std::ofstream src(argv[3]);
    // The assembler pulls the bundle in through .incbin, with an absolute path so that the
    // directory it runs in does not matter. The extra zero byte after the data is not counted in
    // BUNDLE_SIZE. The constants are defined with extern because a namespace-scope const would
    // otherwise be local to its own source and bundle.cpp could not link to it.
    src << "// Generated by gen_bundle: the predefined-CMap bundle, linked in.\n"
           "#include <cstddef>\n"
           "extern \"C\" const unsigned char lurra_cmap_bundle_bytes[];\n"
           "asm(\".section .rodata\\n.balign 16\\n.global lurra_cmap_bundle_bytes\\n.hidden lurra_cmap_bundle_bytes\\n.type lurra_cmap_bundle_bytes, @object\\n"
           "lurra_cmap_bundle_bytes:\\n.incbin \\\""
        << fs::absolute(argv[2]).string()
        << "\\\"\\n.byte 0\\n.previous\\n\");\n"
           "namespace lurra_interpret::cmap_bundle::generated {\n"
           "extern const unsigned long long BUNDLE_HASH = "
        << hash << "ull;\n"
        << "extern const std::size_t BUNDLE_SIZE = " << bundle.size() << ";\n"
        << "const unsigned char* bundle_bytes() { return lurra_cmap_bundle_bytes; }\n"
           "}  // namespace lurra_interpret::cmap_bundle::generated\n";
    return 0;
}
