#include "fonts/pdf/glyph_names.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "cos/utf8.h"
#include "fonts/pdf/encodings.h"
#include "fonts/pdf/sfnt.h"

namespace dovel_fonts::pdf {

namespace {

std::optional<std::uint32_t> upper_hex(std::string_view s) {
    std::uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

bool component_text(std::string_view comp, std::string& out) {
    auto table = glyph_name_table();
    auto it = std::lower_bound(table.begin(), table.end(), comp,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    if (it != table.end() && it->first == comp) {
        dovel_cos::utf8::append(it->second, out);
        return true;
    }
    if (comp.size() > 3 && comp.starts_with("uni") && (comp.size() - 3) % 4 == 0) {
        std::string part;
        for (std::size_t i = 3; i < comp.size(); i += 4) {
            auto v = upper_hex(comp.substr(i, 4));
            if (!v || (*v >= 0xD800 && *v <= 0xDFFF)) return false;
            dovel_cos::utf8::append(*v, part);
        }
        out += part;
        return true;
    }
    if (comp.size() >= 5 && comp.size() <= 7 && comp[0] == 'u') {
        auto v = upper_hex(comp.substr(1));
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return false;
        dovel_cos::utf8::append(*v, out);
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> glyph_text(std::string_view name) {
    name = name.substr(0, name.find('.'));
    if (name.empty()) return std::nullopt;
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t us = name.find('_', start);
        std::string_view comp = name.substr(start, us == std::string_view::npos ? name.npos : us - start);
        if (comp.empty() || !component_text(comp, out)) return std::nullopt;
        if (us == std::string_view::npos) break;
        start = us + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<char32_t> glyph_unicode(std::string_view name) {
    auto t = glyph_text(name);
    if (!t) return std::nullopt;
    return single_char(*t);
}

std::vector<std::string_view> post_custom_names(ByteView post) {
    std::vector<std::string_view> out;
    if (post.size() < 4 || post[0] != 0 || post[1] != 2) return out;
    std::size_t at = post.size() < 34 ? 34 : 34 + 2 * std::size_t{be16(post, 32)};
    while (at < post.size()) {
        std::size_t len = post[at];
        if (len >= post.size() - at) break;
        ByteView s = post.subspan(at + 1, len);
        if (!dovel_cos::utf8::valid(s)) break;
        out.emplace_back(reinterpret_cast<const char*>(s.data()), s.size());
        at += 1 + len;
    }
    return out;
}

namespace {

std::optional<std::string> char_text(char32_t c) {
    if (c == 0) return std::nullopt;
    std::string s;
    dovel_cos::utf8::append(c, s);
    return s;
}

// The first non-zero glyph of a (3,0)/(3,1) record for c and its symbol
// forms, or of a (0,0)/(1,0) record for c.
std::optional<std::uint32_t> record_glyph(ByteView cmap, const CmapRecord& r, std::uint32_t c, bool windows) {
    if (windows) {
        for (std::uint32_t code : {c, 0xF000 + c, 0xF100 + c, 0xF200 + c}) {
            auto g = cmap_lookup(cmap, r.offset, code);
            if (g && *g != 0) return g;
        }
    } else {
        auto g = cmap_lookup(cmap, r.offset, c);
        if (g && *g != 0) return g;
    }
    return std::nullopt;
}

bool is_windows(const CmapRecord& r) { return r.platform == 3 && (r.encoding == 0 || r.encoding == 1); }
bool is_unicode_or_mac(const CmapRecord& r) { return (r.platform == 0 || r.platform == 1) && r.encoding == 0; }

}  // namespace

std::vector<std::pair<std::uint32_t, std::string>> symbolic_glyph_texts(ByteView program) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    auto cmap = sfnt_table(program, tag("cmap"));
    auto post_raw = sfnt_table(program, tag("post"));
    if (!cmap || cmap->size() < 4 || !post_raw || post_raw->size() < 32) return out;
    std::vector<std::uint8_t> post(post_raw->begin(), post_raw->end());
    if (post[0] == 0 && post[1] == 0 && post[2] == 0 && post[3] >= 1 && post[3] <= 3) {
        std::uint8_t major = post[3];
        post[0] = 0, post[1] = major, post[2] = 0, post[3] = 0;
    }
    std::uint32_t version = be32(post, 0);
    bool v2_ok = false;
    std::size_t num_glyphs = 0;
    if (version == 0x00020000 && post.size() >= 34) {
        num_glyphs = be16(post, 32);
        v2_ok = num_glyphs != 0 && 34 + 2 * num_glyphs <= post.size();
    }
    if (version != 0x00010000 && !v2_ok) return out;
    auto custom = post_custom_names(post);
    auto records = cmap_records(*cmap);
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::optional<std::uint32_t> glyph;
        for (const CmapRecord& r : records) {
            if (is_windows(r)) glyph = record_glyph(*cmap, r, c, true);
            else if (is_unicode_or_mac(r)) glyph = record_glyph(*cmap, r, c, false);
            if (glyph) break;
        }
        if (!glyph) continue;
        std::optional<std::string_view> name;
        if (v2_ok) {
            if (*glyph < num_glyphs) {
                std::uint16_t idx = be16(post, 34 + 2 * std::size_t{*glyph});
                if (idx < 258) name = kMacGlyphNames[idx];
                else if (idx - 258u < custom.size()) name = custom[idx - 258];
            }
        } else if (*glyph < 258) {
            name = kMacGlyphNames[*glyph];
        }
        std::optional<std::string> text;
        if (name) text = glyph_text(*name);
        if (!text) text = char_text(kWinAnsiEncoding[c]);
        if (text) out.emplace_back(c, std::move(*text));
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::string>> symbolic_mac_roman_texts(ByteView program) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    auto cmap = sfnt_table(program, tag("cmap"));
    if (!cmap || cmap->size() < 4) return out;
    auto records = cmap_records(*cmap);
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::optional<std::uint32_t> glyph;
        for (const CmapRecord& r : records)
            if (!glyph && is_windows(r)) glyph = record_glyph(*cmap, r, c, true);
        for (const CmapRecord& r : records)
            if (!glyph && is_unicode_or_mac(r)) glyph = record_glyph(*cmap, r, c, false);
        if (!glyph) continue;
        std::optional<std::uint32_t> mac;
        for (const CmapRecord& r : records) {
            if (r.platform != 1 || r.encoding != 0) continue;
            mac = cmap_lookup(*cmap, r.offset, c);
            if (mac) break;
        }
        if (!mac || *mac != *glyph) continue;
        char32_t want = kMacRomanEncoding[c];
        if (want == 0 || *glyph > 257) continue;
        auto u = glyph_unicode(kMacGlyphNames[*glyph]);
        if ((u && *u == want) || (c == 0xCA && *glyph == 172)) out.emplace_back(c, *char_text(want));
    }
    return out;
}

namespace {

// The built-in encoding of a Type 1 program from its clear-text part (up to
// "eexec"): the "dup <code> /<name> put" entries after "/Encoding"; none when
// the program names StandardEncoding or lists no entry.
std::optional<std::map<std::uint32_t, std::string>> type1_encoding(ByteView program) {
    const std::string_view all(reinterpret_cast<const char*>(program.data()), program.size());
    const std::string_view clear = all.substr(0, all.find("eexec"));
    const auto at = clear.find("/Encoding");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = clear.substr(at + 9);
    const auto first = rest.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || rest.substr(first).starts_with("StandardEncoding")) return std::nullopt;
    rest = rest.substr(0, rest.find(" def"));
    std::map<std::uint32_t, std::string> out;
    for (auto d = rest.find("dup "); d != std::string_view::npos; d = rest.find("dup ", d + 4)) {
        std::size_t i = d + 4;
        std::uint32_t code = 0;
        std::size_t digits = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && digits < 4)
            code = code * 10 + static_cast<std::uint32_t>(rest[i++] - '0'), ++digits;
        if (digits == 0 || code > 255) continue;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        if (i >= rest.size() || rest[i] != '/') continue;
        const std::size_t start = ++i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r' && rest[i] != '\n' && rest[i] != '/')
            ++i;
        if (auto t = glyph_text(rest.substr(start, i - start))) out[code] = std::move(*t);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> direct_name(const Dict& d, std::string_view key) {
    auto p = d.position(key);
    if (!p) return std::nullopt;
    if (auto n = d.iter()[*p].second.as_name()) return std::string(*n);
    return std::nullopt;
}

}  // namespace

Unicode unicode_map(const Document& doc, const Dict& font, bool composite, Reads& reads) {
    Unicode u;
    if (!composite) {
        std::optional<std::string> enc_name;
        Resolved enc = entry_of(doc, font, "Encoding");
        const Dict* enc_dict = enc->as_dict();
        if (auto n = enc->as_name()) enc_name = std::string(*n);
        else if (enc_dict) enc_name = direct_name(*enc_dict, "BaseEncoding");

        bool symbolic_std = false;
        if (auto bf = direct_name(font, "BaseFont")) {
            auto m = Std14::recognise(*bf);
            symbolic_std = m && (m->face == Std14(Std14::Symbol) || m->face == Std14(Std14::ZapfDingbats));
        }
        const std::array<char32_t, 256>* base = nullptr;
        if (enc_name == "WinAnsiEncoding") base = &kWinAnsiEncoding;
        else if (enc_name == "MacRomanEncoding") base = &kMacRomanEncoding;
        else if (enc_name == "StandardEncoding") base = &kStandardEncoding;
        else if (enc_name == "MacExpertEncoding") base = nullptr;
        else if (!symbolic_std) base = &kStandardEncoding;
        if (base)
            for (std::uint32_t c = 0; c < 256; ++c)
                if (auto t = char_text((*base)[c])) u.encoding_texts[c] = std::move(*t);

        if (!enc_name && !symbolic_std) {
            std::optional<Bytes> program;
            auto fdp = font.position("FontDescriptor");
            std::optional<Dict> fd = dict(doc, fdp ? &font.iter()[*fdp].second : nullptr);
            bool nonsymbolic = false;
            if (fd) {
                if (auto f = numeric(*entry_of(doc, *fd, "Flags"))) {
                    double v = std::trunc(*f);
                    if (v >= 0 && v <= 4294967295.0) nonsymbolic = static_cast<std::uint32_t>(v) & 32;
                }
            }
            if (fd && !nonsymbolic) {
                Resolved ff = entry_of(doc, *fd, "FontFile2");
                if (const Stream* s = ff->as_stream()) program = reads.decode_within(*s, kFontStreamLimit);
            }
            // A symbolic Type 1 program's own encoding stands for the base
            // encoding: a subset lists only the glyphs it holds.
            if (fd && !nonsymbolic) {
                Resolved type1 = entry_of(doc, *fd, "FontFile");
                if (const Stream* s = type1->as_stream())
                    if (auto bytes = reads.decode_within(*s, kFontStreamLimit))
                        if (auto builtin = type1_encoding(*bytes)) {
                            u.encoding_texts.clear();
                            for (auto& [c, t] : *builtin) u.encoding_texts[c] = std::move(t);
                        }
            }
            if (program && FtFace::open(*program)) {
                for (auto& [c, t] : symbolic_glyph_texts(*program)) u.encoding_texts[c] = std::move(t);
                bool has_names = false;
                if (auto post = sfnt_table(*program, tag("post")); post && post->size() >= 4) {
                    std::uint32_t v = be32(*post, 0);
                    has_names = v == 0x00010000 || v == 0x00020000 || v == 1 || v == 2;
                }
                bool cff = false;
                if (!has_names && sfnt_table(*program, tag("CFF "))) {
                    auto face = FtFace::open(*program);
                    cff = face && face->cff_parses();
                }
                if (!has_names && !cff)
                    for (auto& [c, t] : symbolic_mac_roman_texts(*program)) u.encoding_texts[c] = std::move(t);
            }
        }

        if (enc_dict) {
            Resolved diffs = entry_of(doc, *enc_dict, "Differences");
            if (const auto* a = diffs->as_array()) {
                std::uint32_t code = 0;
                for (const Object& e : *a) {
                    if (e.kind() == Object::Kind::Integer) {
                        std::int64_t v = *e.as_int();
                        code = v < 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
                    } else if (auto n = e.as_name()) {
                        if (auto t = glyph_text(*n)) u.encoding_texts[code] = std::move(*t);
                        else u.encoding_texts.erase(code);
                        if (code != 0xFFFFFFFFu) ++code;
                    }
                }
            }
        }
    }
    Resolved tu = entry_of(doc, font, "ToUnicode");
    if (composite && (tu->is_name("Identity-H") || tu->is_name("Identity-V"))) {
        std::string id = identity_to_unicode();
        parse_to_unicode({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()}, u);
    } else if (const Stream* s = tu->as_stream()) {
        if (auto bytes = reads.decode_within(*s, kFontStreamLimit); bytes && !bytes->empty())
            parse_to_unicode(*bytes, u);
    }
    return u;
}

}  // namespace dovel_fonts::pdf
