// Validation, coverage, names and the licence check of font programs.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/embedding.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::embedding {

namespace {

using pdf::be16;
using pdf::be32;
using pdf::ByteView;
using pdf::tag;

// Mac OS Roman, codes 0x80 to 0xFF.
constexpr std::u32string_view kMacRomanHigh =
    U"ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»… ÀÃÕŒœ–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ\uF8FFÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ";
// mac_roman indexes this with c - 0x80, so 0 to 127. A character lost from the literal would shift
// the decoding and make the last index overrun; the assertion stops the build instead.
static_assert(kMacRomanHigh.size() == 128);

// What is wrong with the program's container, before any parser sees it.
std::optional<std::string> container_problem(ByteView p) {
    if (p.empty()) return "the font program is empty";
    if (p.size() > kMaxProgramBytes) return "the font program is larger than 16 MiB";
    // Tested ahead of the general header check so that a collection gets its own advice. The
    // length test keeps be32 from reading past a program of one to three bytes.
    if (p.size() >= 4 && be32(p, 0) == tag("ttcf"))
        return "the font file is a collection of several faces; choose a file with a single face";
    if (!pdf::sfnt_header_ok(p)) return "the font program is not a TrueType or OpenType program";
    const std::size_t n = be16(p, 4);
    // The header takes 12 bytes and each table record 16, so a claim of 65,535 tables needs
    // 1,048,572 bytes. Passing this keeps the reads in the loop below inside the program.
    if (n == 0 || 12 + 16 * n > p.size()) return "the font program's table directory is damaged";
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t rec = 12 + 16 * i;
        const std::uint64_t off = be32(p, rec + 8), len = be32(p, rec + 12);
        // A table may end exactly at the end of the program. The offset is compared first, so the
        // subtraction can't wrap.
        if (off > p.size() || len > p.size() - off) return "the font program's table directory is damaged";
    }
    return std::nullopt;
}

// The program opened after its container checks, or the refusal.
std::expected<pdf::FtFace, FontError> open_checked(ByteView p) {
    // The container checks come first so that FreeType isn't handed an oversized program or one
    // whose table records point outside it.
    if (auto problem = container_problem(p)) return std::unexpected(FontError(*problem));
    auto face = pdf::FtFace::open_borrowed(p, pdf::Maps::ProgramOwn);
    if (!face) return std::unexpected(FontError(pdf::FtFace::open_error(p)));
    if (face->face_count() != 1)
        return std::unexpected(FontError("the font file is a collection of several faces; choose a file with a single face"));
    return std::move(*face);
}

// One decoded name table entry. The platform and encoding decide how its bytes are read, platform
// and language how name_text ranks it.
struct NameRecord {
    std::uint16_t platform, encoding, language, id;
    std::string text;  // UTF-8
};

// Decodes big-endian UTF-16. Unpaired surrogates become U+FFFD instead of failing the name, and an
// odd last byte is dropped.
std::string utf16be(ByteView b) {
    std::string out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char32_t u = be16(b, i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
            const char32_t lo = be16(b, i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                // The index stays put here, so the unit after a lone high surrogate is still
                // decoded on its own.
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Reached by a low surrogate without a high one before it, and by a high one that is
            // the last whole unit.
            u = 0xFFFD;
        }
        dovel_cos::utf8::append(u, out);
    }
    return out;
}

// Codes below 0x80 are ASCII; the others go through the table, so 0x8A takes entry 10, "ä".
std::string mac_roman(ByteView b) {
    std::string out;
    for (std::uint8_t c : b) dovel_cos::utf8::append(c < 0x80 ? char32_t(c) : kMacRomanHigh[c - 0x80], out);
    return out;
}

// The records of a name table whose text can be decoded (Unicode and
// Windows UTF-16, Macintosh Roman).
std::vector<NameRecord> name_records(ByteView program) {
    std::vector<NameRecord> out;
    auto table = pdf::sfnt_table(program, tag("name"));
    if (!table || table->size() < 6) return out;
    const ByteView t = *table;
    const std::size_t count = be16(t, 2), strings = be16(t, 4);
    // The count is not trusted alone: the loop also ends at the last 12-byte record that fits in
    // the table, so an exaggerated count still yields the records that are there.
    for (std::size_t i = 0; i < count && 6 + 12 * (i + 1) <= t.size(); ++i) {
        const std::size_t r = 6 + 12 * i;
        NameRecord rec{be16(t, r), be16(t, r + 2), be16(t, r + 4), be16(t, r + 6), {}};
        const std::size_t len = be16(t, r + 8), off = strings + be16(t, r + 10);
        // A record whose string reaches outside the table is passed over, and the others stay
        // usable.
        if (off > t.size() || len > t.size() - off) continue;
        const ByteView bytes = t.subspan(off, len);
        if (rec.platform == 0 || (rec.platform == 3 && (rec.encoding == 0 || rec.encoding == 1 || rec.encoding == 10)))
            rec.text = utf16be(bytes);
        else if (rec.platform == 1 && rec.encoding == 0)
            rec.text = mac_roman(bytes);
        else
            continue;
        out.push_back(std::move(rec));
    }
    return out;
}

// The preferred text of a name ID: Windows US English, then any Windows
// record, then Macintosh English, then Unicode, then any; "" when none.
std::string name_text(const std::vector<NameRecord>& records, std::uint16_t id) {
    auto rank = [](const NameRecord& r) {
        if (r.platform == 3 && r.language == 0x409) return 0;
        if (r.platform == 3) return 1;
        if (r.platform == 1 && r.language == 0) return 2;
        if (r.platform == 0) return 3;
        return 4;
    };
    const NameRecord* best = nullptr;
    for (const NameRecord& r : records) {
        // Empty texts are passed over so that a lower-ranked record with a real text can still
        // supply the name.
        if (r.id != id || r.text.empty()) continue;
        // The strict comparison keeps the first of equally ranked records, so the result follows
        // table order.
        if (!best || rank(r) < rank(*best)) best = &r;
    }
    return best ? best->text : std::string();
}

// Changes ASCII capitals alone, which leaves the bytes of multi-byte UTF-8 characters intact.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `word` in `text` with no letter on either side.
bool has_word(std::string_view text, std::string_view word) {
    // Restarts one byte after each hit, so a word buried in another doesn't hide a later
    // free-standing one. "SUBMIT" has no "MIT", while "MIT/X11" has, since digits and punctuation
    // count as boundaries.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool before = at > 0 && is_letter(text[at - 1]);
        const bool after = at + word.size() < text.size() && is_letter(text[at + word.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// A licence declaration of one of the accepted open licences.
bool declares_open_licence(const std::vector<NameRecord>& records) {
    for (const NameRecord& r : records) {
        if (r.id != 13 && r.id != 14) continue;
        const std::string low = lower_ascii(r.text);
        // The short names are looked up in the original text, capitals required, because in lower
        // case they would be too easily met by chance. The longer phrases are compared without
        // regard to case.
        if (has_word(r.text, "OFL") || low.find("open font license") != std::string::npos) return true;
        if (low.find("apache license") != std::string::npos || low.find("apache.org/licenses") != std::string::npos)
            return true;
        // Cut off before the last letters to fit both "licence" and "license".
        if (low.find("ubuntu font licen") != std::string::npos) return true;
        if (low.find("bitstream vera") != std::string::npos) return true;
        if (has_word(r.text, "MIT") || low.find("opensource.org/licenses/mit") != std::string::npos) return true;
    }
    return false;
}

// fsType bits: restricted licence (bit 1, unless bit 2 or 3 lifts it) and
// bitmap embedding only (bit 9).
std::optional<std::string> permission_problem(ByteView p) {
    auto os2 = pdf::sfnt_table(p, tag("OS/2"));
    // A font without an OS/2 table, or with one too short to hold fsType, states no restriction
    // and passes.
    if (!os2 || os2->size() < 10) return std::nullopt;
    const std::uint16_t fs = be16(*os2, 8);
    // 0x0002 is restricted; 0x000A is not, because bit 3 is set beside bit 1. Bit 9 below refuses
    // whatever the other bits say.
    const bool restricted = (fs & 0x0002) && !(fs & 0x000C);
    if (restricted || (fs & 0x0200))
        return fmt::format("the font's embedding permissions (fsType 0x{:04X}) don't allow embedding it", fs);
    return std::nullopt;
}

}  // namespace

// The first failing check decides the message, so damage to the structure is reported ahead of
// missing permission.
std::expected<void, FontError> validate(std::span<const std::uint8_t> program) {
    auto face = open_checked(program);
    if (!face) return std::unexpected(face.error());
    if (pdf::sfnt_table(program, tag("fvar")))
        return std::unexpected(FontError("the font is a variable font; choose one of its static faces"));
    const bool glyf = pdf::sfnt_table(program, tag("glyf")).has_value();
    // A glyf table is enough by its presence; without one, the CFF outlines have to parse.
    if (!glyf && !face->cff_parses())
        return std::unexpected(FontError("the font program has no glyph outlines that can be embedded"));
    if (!face->usable_cmap()) return std::unexpected(FontError("the font program has no usable character map"));
    if (auto problem = permission_problem(program)) return std::unexpected(FontError(*problem));
    return {};
}

bool covers(std::span<const std::uint8_t> program, std::string_view text) {
    if (const TrelkFont* face = trelk::face_of_program(program)) {
        // Starts out false when the built-in face can't be opened, so that even an empty text
        // isn't covered by it.
        bool all = trelk::opened(*face) != nullptr;
        detail::for_each_char(text, [&](char32_t c) { all = all && trelk::face_has(*face, c); });
        return all;
    }
    if (container_problem(program)) return false;
    auto face = pdf::FtFace::open_borrowed(program, pdf::Maps::ProgramOwn);
    // FreeType can make up a Unicode map from glyph names, so a successful map_char alone doesn't
    // show that the program has a character map.
    if (!face || !face->usable_cmap()) return false;
    bool all = true;
    // Glyph 0 is the missing glyph. After the first miss the lookups stop, though the walk over
    // the text goes on.
    detail::for_each_char(text, [&](char32_t c) { all = all && face->map_char(c) != 0; });
    return all;
}

std::expected<FontNames, FontError> names(std::span<const std::uint8_t> file) {
    // Opened for its checks alone; the names are read from the table bytes.
    auto face = open_checked(file);
    if (!face) return std::unexpected(face.error());
    const auto records = name_records(file);
    FontNames out{name_text(records, 1), name_text(records, 6)};
    if (out.family.empty()) return std::unexpected(FontError(kNoFamily));
    if (out.postscript.empty()) {
        for (char c : out.family)
            if (c != ' ' && c != '\t') out.postscript.push_back(c);
    }
    return out;
}

std::expected<void, FontError> validate_document_input(std::span<const std::uint8_t> file) {
    // Validation comes first, so a restricted font is refused for its permissions even if it
    // declares an open licence. A missing family is reported before a missing licence.
    if (auto ok = validate(file); !ok) return ok;
    if (auto n = names(file); !n) return std::unexpected(n.error());
    if (!declares_open_licence(name_records(file))) return std::unexpected(FontError(kLicenceRefusal));
    return {};
}

}  // namespace dovel_fonts::embedding
