/*
 * Serves a simple font whose BaseFont is spelled in GBK bytes and which has no embedded program,
 * by building a composite font that reads its strings as one- and two-byte GBK codes. The entry
 * point first tests the dictionary, then loads two CMaps through the loader: one takes codes to
 * CIDs, the other takes those CIDs to Unicode. A substitute program supplies the glyphs, while
 * advances come from the simple font's own widths, regrouped by CID. If the test, a CMap or the
 * substitute fails, the result is empty and no partly built font is returned.
 */
#include "lurra/interpret/font/gbk_simple.h"

#include "lurra/interpret/font/simple_font.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font::cid {

namespace {

using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;

// The lead byte fixes the sequence length, and 0 marks a byte that cannot lead; a sequence cut off
// by the end of the string fails too.
bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4                 ? 4
                                                                       : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

bool has_program(const Dict& font_dict) {
    auto descriptor = font_dict.get<Dict>("FontDescriptor");
    return descriptor && (descriptor->contains_key("FontFile") || descriptor->contains_key("FontFile2") ||
                          descriptor->contains_key("FontFile3"));
}

// The simple font's advance of a one-byte code, when it gives one.
std::optional<float> byte_width(const true_type::Widths& w, std::uint8_t b) {
    if (!w.slots) return std::nullopt;
    return (*w.slots)[b].value_or(w.missing_width);
}

// Widths by CID: a one-byte code keeps its own advance, a two-byte code
// the sum of its bytes' advances; without /Widths a one-byte code is half
// an em and a Chinese character a whole one.
CidMetrics gbk_metrics(const cmap::CMap& encoding, const true_type::Widths& widths) {
    CidMetrics m;
    std::vector<float> width(MAX_METRIC_CID + 1, 0);
    // Records which CIDs were given a width, since a width of 0 is a real value.
    std::vector<bool> set(MAX_METRIC_CID + 1, false);
    // A CID that several codes share keeps the last one-byte code's width
    // (control bytes come before the printable ones), else the first
    // two-byte code's.
    auto put = [&](std::optional<std::uint32_t> cid, float w, bool replace) {
        if (!cid || *cid > MAX_METRIC_CID || (set[*cid] && !replace)) return;
        width[*cid] = w;
        set[*cid] = true;
    };
    for (std::uint32_t b = 0; b <= 0x80; ++b)
        put(encoding.lookup_cid(b, 1), byte_width(widths, static_cast<std::uint8_t>(b)).value_or(500), true);
    for (std::uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        const auto wl = byte_width(widths, static_cast<std::uint8_t>(lead));
        for (std::uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const auto wt = byte_width(widths, static_cast<std::uint8_t>(trail));
            // With 500 for both bytes of 0xB0A1 its CID gets 1000; without /Widths both lookups
            // are empty and it gets 1000 as well.
            put(encoding.lookup_cid(lead << 8 | trail, 2), wl && wt ? *wl + *wt : 1000, false);
        }
    }
    m.widths = CidWidths::from_table(width, set);
    return m;
}

std::optional<cmap::CMap> predefined(std::string_view name, const cmap::Loader& loader) {
    auto bytes = loader(name);
    if (!bytes || !*bytes) return std::nullopt;
    return cmap::CMap::parse(**bytes, loader, 0);
}

}  // namespace

bool is_gbk_name(std::string_view name) {
    bool wide = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0x81 || b > 0xFE || i + 1 >= name.size()) return false;
        const auto t = static_cast<unsigned char>(name[i + 1]);
        if (t < 0x40 || t > 0xFE || t == 0x7F) return false;
        wide = true;
        i += 2;
    }
    // UTF-8 bytes can also pair up as GBK: E5 AE 8B E4 BD 93 splits into E5AE, 8BE4 and BD93, so
    // valid UTF-8 is refused. A name of ASCII alone is refused because no pair was seen.
    return wide && !is_utf8(name);
}

bool is_gbk_simple_font(const Dict& font_dict) {
    auto base = font_dict.get<Name>("BaseFont");
    if (!base || !is_gbk_name(base->view())) return false;
    if (font_dict.contains_key("ToUnicode") || has_program(font_dict)) return false;
    // Only an /Encoding dictionary rules the font out here; a named encoding does not.
    return !font_dict.get<Dict>("Encoding");
}

std::optional<Type0Font> gbk_simple_font(const Dict& font_dict, const FontResolver& resolver,
                                         const cmap::Loader& loader) {
    if (!loader || !is_gbk_simple_font(font_dict)) return std::nullopt;
    auto encoding = predefined(GBK_ENCODING, loader);
    auto unicode = predefined(GB1_UNICODE, loader);
    if (!encoding || !unicode) return std::nullopt;
    auto descriptor = font_dict.get<Dict>("FontDescriptor");
    const Dict* desc = descriptor ? &*descriptor : nullptr;
    Type0Font f;
    f.collection = encoding->collection();
    if (!f.collection) f.collection = cmap::CharacterCollection{cmap::Family::AdobeGB1, "Adobe", "GB1", 0};
    auto program = open_substitute(font_dict, desc, f.collection, resolver);
    if (!program) return std::nullopt;
    f.program = std::move(*program);
    f.substitute_program = true;
    f.known_cjk_collection = true;
    f.metrics = gbk_metrics(*encoding, true_type::read_widths(font_dict, desc));
    f.to_unicode = std::move(unicode);
    // The map's keys are CIDs, so a code must go through the encoding before it is looked up.
    f.unicode_keyed_by_cid = true;
    f.base_font = base_font_name(font_dict);
    f.flags = read_flags(desc);
    f.horizontal = true;
    // Moved last, because the collection and the metrics above are read from it.
    f.encoding = std::move(*encoding);
    return f;
}

}  // namespace lurra_interpret::font::cid
