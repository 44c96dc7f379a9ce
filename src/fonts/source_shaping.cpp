/*
 * Turns a text into positioned glyphs in em through HarfBuzz. A Shaper holds the parsed program;
 * its shape method decodes the text to code points, swaps Thai marks for private-use forms if
 * asked, shapes in a buffer kept per thread, and converts the result. Cluster numbers are indexes
 * into the decoded code points throughout, which is what ties each glyph back to its text. The
 * free functions build a Shaper for one call or pass on to a given one.
 */
#include "fonts/source_shaping.h"

#include <algorithm>
#include <memory>

#include <hb-ot.h>
#include <hb.h>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::source_shaping {

namespace {

// The consonants whose stem rises into the space of the marks above, so that those marks need a
// form moved aside.
bool ascender(char32_t base) { return base == 0x0E1B || base == 0x0E1D || base == 0x0E1F; }
bool consonant(char32_t c) { return c >= 0x0E01 && c <= 0x0E2E; }
// Characters of joining and Indic scripts, which cannot be drawn without the
// program's layout tables.
bool needs_layout(char32_t c) {
    // Hebrew and Thai lie outside these ranges, so they are still shaped with a program that has
    // no layout tables.
    return (c >= 0x0600 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) || (c >= 0xFB50 && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}
// Tone marks (U+0E48 to U+0E4C) are left out, because they stack on top of these and do not raise
// the next mark themselves.
bool upper_mark(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E37) || c == 0x0E47 || c == 0x0E4D || c == 0x0E4E;
}


}  // namespace

// Chooses by the consonant below and by what already stands above it. On U+0E1B the vowel U+0E35
// gives U+F702, while on U+0E01 it gives 0 and keeps its ordinary character.
char32_t legacy_thai_form(char32_t c, char32_t base, bool upper, char32_t next) {
    bool asc = ascender(base);
    switch (c) {
        case 0x0E31: return asc ? 0xF710 : 0;
        case 0x0E33: return asc ? 0xF711 : 0;
        case 0x0E47: return asc ? 0xF712 : 0;
        case 0x0E4D: return asc ? 0xF711 : 0;
        default: break;
    }
    if (c >= 0x0E34 && c <= 0x0E37) return asc ? 0xF701 + (c - 0x0E34) : 0;
    if (c >= 0x0E48 && c <= 0x0E4C) {
        char32_t k = c - 0x0E48;
        // Above another mark the tone mark keeps its ordinary character, except on an ascender.
        // For U+0E48 on U+0E1B that is U+F713 with an upper mark, and U+F705 without one; on
        // U+0E01 without one it is U+F70A.
        if (upper) return asc ? 0xF713 + k : 0;
        // U+0E33 begins with a ring above the consonant but follows the tone mark in the text, so
        // it must be seen ahead to count as an upper mark.
        if (next == 0x0E33) return asc ? 0xF713 + k : 0;
        return asc ? 0xF705 + k : 0xF70A + k;
    }
    if (c >= 0x0E38 && c <= 0x0E3A) {
        char32_t k = c - 0x0E38;
        if (base == 0x0E0E || base == 0x0E0F) return 0xF718 + k;
        // This form and the next are of the consonant itself, the same for all three marks below;
        // the caller has to put them in the consonant's place.
        if (base == 0x0E0D) return 0xF70F;
        if (base == 0x0E10) return 0xF700;
        return 0;
    }
    return 0;
}

// To be called after legacy_thai_form for the same character, since the form depends on the state
// before it. In U+0E1B U+0E35 U+0E48 the vowel sets upper, and the tone mark then gets U+F713.
void legacy_thai_step(char32_t c, char32_t& base, bool& upper) {
    if (consonant(c)) {
        base = c;
        upper = false;
    } else if (upper_mark(c)) {
        upper = true;
    } else if ((c >= 0x0E38 && c <= 0x0E3A) || (c >= 0x0E48 && c <= 0x0E4C)) {
        // marks below and tone marks leave the state as it is
    } else {
        // Reached by U+0E33 and the vowels written before a consonant as well, so a mark after
        // them finds no base.
        base = 0;
        upper = false;
    }
}

namespace {

// The glyphs that the program's glyph locations hold (entries less one, in
// the entry size the head table gives), or 0 without them.
unsigned located_glyphs(hb_face_t* face) {
    hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    hb_blob_t* loca = hb_face_reference_table(face, HB_TAG('l', 'o', 'c', 'a'));
    unsigned head_length = 0;
    const char* h = hb_blob_get_data(head, &head_length);
    const unsigned loca_length = hb_blob_get_length(loca);
    unsigned out = 0;
    // The head table is 54 bytes long, and its bytes 50 and 51 tell whether locations are stored
    // in 4 or 2 bytes.
    if (h && head_length >= 54) {
        const bool long_offsets = h[50] != 0 || h[51] != 0;
        // 404 bytes of long offsets make 101 entries and thus 100 glyphs. An empty table must give
        // 0, as the unsigned subtraction would wrap.
        const unsigned entries = loca_length / (long_offsets ? 4 : 2);
        out = entries > 0 ? entries - 1 : 0;
    }
    hb_blob_destroy(loca);
    hb_blob_destroy(head);
    return out;
}

}  // namespace

// The HarfBuzz objects of one program. Everything is settled in the constructor and then made
// immutable, which lets several threads shape with the same font.
struct Shaper::Hb {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    unsigned upem = 0;
    unsigned glyph_count = 0;
    bool layout = false;

    explicit Hb(std::span<const std::uint8_t> program) {
        // The blob points at the caller's bytes without copying them or taking them over, so they
        // must outlive this object.
        blob = hb_blob_create(reinterpret_cast<const char*>(program.data()), static_cast<unsigned>(program.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        // Index 0 takes the first font of a collection. An unreadable program still yields a face,
        // but one without glyphs, which shape refuses.
        face = hb_face_create(blob, 0);
        upem = hb_face_get_upem(face);
        // The upper bound for glyph ids that shape accepts. Programs with CFF outlines have no
        // such locations and always take the further step, which can only lower the count.
        glyph_count = hb_face_get_glyph_count(face);
        // The glyphs the outline and metric readers see: a program whose
        // glyph locations end early holds fewer than its header counts. Only
        // a program without locations for all its glyphs is asked further.
        if (located_glyphs(face) < glyph_count)
            if (auto ft = pdf::FtFace::open_borrowed(program)) glyph_count = std::min(glyph_count, ft->num_glyphs());
        layout = hb_ot_layout_has_substitution(face) || hb_ot_layout_has_positioning(face);
        hb_face_make_immutable(face);
        font = hb_font_create(face);
        hb_font_make_immutable(font);
    }
    ~Hb() {
        // The font holds a reference to the face and the face to the blob; these calls give up the
        // struct's own references.
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    Hb(const Hb&) = delete;
    Hb& operator=(const Hb&) = delete;
};

Shaper::Shaper(std::span<const std::uint8_t> program) : hb_(std::make_unique<Hb>(program)) {}

// owned_ is declared before hb_, so the bytes are in place when the face is built and are released
// after it. A null program becomes an empty span, for which shape returns an error.
Shaper::Shaper(std::shared_ptr<const std::vector<std::uint8_t>> program)
    : owned_(std::move(program)),
      hb_(std::make_unique<Hb>(owned_ ? std::span<const std::uint8_t>(*owned_) : std::span<const std::uint8_t>())) {}

// Defined here because the unique_ptr can destroy Hb only where that type is complete.
Shaper::~Shaper() = default;

bool Shaper::maps(char32_t c) const {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(hb_->font, c, &g) && g != 0;
}

namespace {

// The buffer each thread shapes in, kept between calls.
hb_buffer_t* thread_buffer() {
    // The destructor frees the buffer when its thread ends. The reset on every call drops the text
    // and settings of the one before, so a returned buffer is good only until the next call on
    // that thread.
    struct Held {
        hb_buffer_t* buffer = hb_buffer_create();
        ~Held() { hb_buffer_destroy(buffer); }
    };
    thread_local Held held;
    hb_buffer_reset(held.buffer);
    return held.buffer;
}

}  // namespace

// Gives either the complete run or an error; a single missing or unknown glyph refuses the whole
// text. The codes of the run stay empty.
std::expected<ShapedRun, FontError> Shaper::shape(std::string_view word, bool legacy, Direction direction) const {
    // The limit also keeps the character count within the int that HarfBuzz takes.
    if (word.size() > kMaxShapeBytes) return std::unexpected(FontError("the text is too long to shape"));
    const Hb& hb = *hb_;
    if (hb.glyph_count == 0 || hb.upem == 0)
        return std::unexpected(FontError("the font program has no glyphs to shape with"));
    std::vector<std::uint32_t> chars;
    chars.reserve(word.size());
    detail::for_each_char(word, [&](char32_t c) { chars.push_back(c); });
    if (!hb.layout && std::any_of(chars.begin(), chars.end(), needs_layout))
        return std::unexpected(FontError("the font program has no layout data to shape this text"));
    hb_buffer_t* buf = thread_buffer();
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
    if (legacy) {
        // A copy, since the state steps, cluster texts and error messages need the characters as
        // they were given. It keeps their number, so an index means the same in both.
        std::vector<std::uint32_t> shaped(chars);
        char32_t base = 0;
        std::size_t base_at = 0;
        bool upper = false;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
            char32_t form = legacy_thai_form(chars[i], base, upper, next);
            // Below YO YING and THO THAN the consonant loses its tail (the
            // form replaces the consonant); every other form replaces the mark.
            const bool base_form = form == 0xF70F || form == 0xF700;
            // A form the program does not map is dropped, and the ordinary character stays. For
            // U+0E0D U+0E38 the form U+F70F goes to index 0 and the mark at index 1 is left alone.
            if (form != 0 && maps(form)) shaped[base_form ? base_at : i] = form;
            legacy_thai_step(chars[i], base, upper);
            // Holds just after a consonant was stepped over, and so records where the marks that
            // follow can find it.
            if (base == chars[i]) base_at = i;
        }
        hb_buffer_add_utf32(buf, shaped.data(), static_cast<int>(shaped.size()), 0, static_cast<int>(shaped.size()));
    } else {
        hb_buffer_add_utf32(buf, chars.data(), static_cast<int>(chars.size()), 0, static_cast<int>(chars.size()));
    }
    // Direction, script and language from the text itself.
    hb_buffer_guess_segment_properties(buf);
    if (direction != Direction::FromText)
        hb_buffer_set_direction(buf, direction == Direction::RightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_shape(hb.font, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // Clusters are monotone in drawing order, so the distinct starts in
    // ascending order are the drawing order's or its reverse.
    std::vector<std::uint32_t> starts;
    // A right-to-left word of four single letters gives 3, 2, 1, 0 here and is sorted to 0, 1, 2,
    // 3, so that each start is followed by the end of its cluster.
    starts.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        if (i == 0 || info[i - 1].cluster != info[i].cluster) starts.push_back(info[i].cluster);
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    ShapedRun out;
    out.glyphs.reserve(n);
    std::int64_t pen = 0;
    const double em = hb.upem;
    for (unsigned i = 0; i < n; ++i) {
        std::uint32_t cl = info[i].cluster;
        // Glyph 0 stands for a character the program lacks. The message names the first character
        // of the cluster, which in a cluster of several need not be the lacking one.
        if (info[i].codepoint == 0 && cl < chars.size()) {
            std::string ch;
            dovel_cos::utf8::append(chars[cl], ch);
            return std::unexpected(FontError(fmt::format("the font program has no glyph for {} (U+{:04X})", ch,
                                                         static_cast<std::uint32_t>(chars[cl]))));
        }
        // Layout tables may substitute ids the program does not have.
        if (info[i].codepoint >= hb.glyph_count)
            return std::unexpected(FontError("the font program's layout data names a glyph it does not have"));
        ShapedGlyph g;
        // Only the first glyph of a cluster carries text, so joining the texts repeats nothing.
        // With starts 0, 1 and 3, cluster 1 covers characters 1 and 2.
        if (i == 0 || info[i - 1].cluster != cl) {
            auto next = std::upper_bound(starts.begin(), starts.end(), cl);
            std::size_t end = next == starts.end() ? chars.size() : *next;
            for (std::size_t k = cl; k < end && k < chars.size(); ++k) dovel_cos::utf8::append(chars[k], g.text);
        }
        g.glyph = info[i].codepoint;
        // Offsets move a glyph without moving the pen. At 1000 units per em, a glyph after an
        // advance of 600 with an offset of -50 stands at 0.55, and the next one still starts from
        // the pen.
        g.x = static_cast<double>(pen + pos[i].x_offset) / em;
        g.y = pos[i].y_offset / em;
        g.advance = pos[i].x_advance / em;
        g.cluster = cl;
        pen += pos[i].x_advance;
        out.glyphs.push_back(std::move(g));
    }
    out.advance = static_cast<double>(pen) / em;
    return out;
}

std::expected<ShapedRun, FontError> shape_inner(std::span<const std::uint8_t> program, std::string_view word,
                                                bool legacy) {
    // Tested before the Shaper is built, so that a text too long costs no parsing of the program.
    if (word.size() > kMaxShapeBytes) return std::unexpected(FontError("the text is too long to shape"));
    return Shaper(program).shape(word, legacy);
}

std::expected<ShapedRun, FontError> shape_inner(const Shaper& shaper, std::string_view word, bool legacy) {
    return shaper.shape(word, legacy);
}

std::expected<ShapedRun, FontError> shape_directed(std::span<const std::uint8_t> program, std::string_view text,
                                                   bool right_to_left) {
    if (text.size() > kMaxShapeBytes) return std::unexpected(FontError("the text is too long to shape"));
    return Shaper(program).shape(text, false, right_to_left ? Direction::RightToLeft : Direction::LeftToRight);
}

// Searches the Thai script and then the default one, in each language system, for a feature that
// attaches marks; the first hit ends the search.
bool Shaper::positions_thai_marks() const {
    hb_face_t* face = hb_->face;
    const hb_tag_t gpos = HB_OT_TAG_GPOS;
    const hb_tag_t marks[] = {HB_TAG('m', 'a', 'r', 'k'), HB_TAG('m', 'k', 'm', 'k'),
                              HB_TAG('a', 'b', 'v', 'm'), HB_TAG('b', 'l', 'w', 'm')};
    for (hb_tag_t script : {HB_TAG('t', 'h', 'a', 'i'), HB_TAG('D', 'F', 'L', 'T')}) {
        unsigned si = 0;
        if (!hb_ot_layout_table_find_script(face, gpos, script, &si)) continue;
        unsigned langs = hb_ot_layout_script_get_language_tags(face, gpos, si, 0, nullptr, nullptr);
        // One turn more than there are languages: the last stands for the default language system,
        // which the list does not contain.
        for (unsigned li = 0; li <= langs; ++li) {
            unsigned lang = li == langs ? HB_OT_LAYOUT_DEFAULT_LANGUAGE_INDEX : li;
            hb_tag_t tags[64];
            unsigned offset = 0;
            while (true) {
                // Passed in as the room in tags and handed back as the number written. With 70
                // features the rounds give 64, 6 and 0, and the 0 ends the loop.
                unsigned count = 64;
                hb_ot_layout_language_get_feature_tags(face, gpos, si, lang, offset, &count, tags);
                if (count == 0) break;
                for (unsigned k = 0; k < count; ++k)
                    if (std::find(std::begin(marks), std::end(marks), tags[k]) != std::end(marks)) return true;
                offset += count;
                // Bounds the work on a table that claims a huge number of features.
                if (offset > 4096) break;
            }
        }
    }
    return false;
}

bool positions_thai_marks(std::span<const std::uint8_t> program) { return Shaper(program).positions_thai_marks(); }

}  // namespace dovel_fonts::source_shaping
