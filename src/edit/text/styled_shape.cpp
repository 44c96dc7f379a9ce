// Shaping the runs of a styled replacement: with a complete program of the
// page (an alias the preparation made, the run's own font, another font of
// its face) or with the page's legacy Thai subsets; the font style and
// program candidates the preparation shares.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "edit/text/fallback.h"
#include "edit/text/styled.h"
#include "fonts/embedding.h"
#include "fonts/pdf/embedded.h"

#include "edit/images/common.h"

namespace dovel_edit::text::regions::styled {

using dovel_cos::object::Object;
namespace embedding = dovel_fonts::embedding;

namespace {

std::string shape_base_of(const Metrics& m) { return std::string(m.base_font.begin(), m.base_font.end()); }

// Drops a subset tag: ABCDEF+Name becomes Name. A name without a plus sign is returned whole. The
// view points into the argument, which must outlive it.
std::string_view shape_untagged(std::string_view name) {
    const auto plus = name.rfind('+');
    return plus == std::string_view::npos ? name : name.substr(plus + 1);
}

// A prefix test, so names with a style suffix such as THSarabunPSK-Bold match as well.
bool shape_thai_legacy_name(std::string_view base) {
    const std::string_view untagged = shape_untagged(base);
    return untagged.size() >= 12 && untagged.starts_with("THSarabunPSK");
}

bool shape_has_thai_block(std::string_view text) {
    for (char32_t c : fallback::chars_of(text))
        if (c >= 0x0E00 && c <= 0x0E7F) return true;
    return false;
}

EditError shape_fail(std::string text) { return EditError::message(std::move(text)); }

}  // namespace

// Derives bold and italic so that program_candidates can compare fonts of one face. Bold comes
// from the metrics; italic comes from the font name or the slant angle in the descriptor.
FontStyle FontStyle::of(const Document& doc, const Dict& font, const Metrics& metrics) {
    using dovel_fonts::pdf::entry_of;
    // A composite font keeps its descriptor on the descendant font, so the first descendant is
    // read instead. The dictionary is held here because source points to it until the end of the
    // function.
    Dict own;
    const Dict* source = &font;
    auto descendants = entry_of(doc, font, "DescendantFonts");
    if (descendants.obj)
        if (const auto* a = descendants->as_array(); a && !a->empty())
            if (auto d = dovel_fonts::pdf::dict(doc, &(*a)[0])) {
                own = std::move(*d);
                source = &own;
            }
    double angle = 0;
    auto descriptor = entry_of(doc, *source, "FontDescriptor");
    if (descriptor.obj)
        if (const Dict* d = descriptor->as_dict()) {
            // Right-leaning fonts carry a negative angle in PDF, hence the absolute value: -12
            // counts as italic. Angles up to 0.1 and non-finite ones do not.
            auto a = entry_of(doc, *d, "ItalicAngle");
            if (a.obj)
                if (auto v = a->as_f64()) angle = std::fabs(*v);
        }
    FontStyle out;
    out.bold = metrics.bold;
    std::string lower = shape_base_of(metrics);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos ||
                 (std::isfinite(angle) && angle > 0.1);
    return out;
}

std::vector<std::pair<std::string, Dict>> program_candidates(const Document& doc, const Dict& fonts,
                                                             std::string_view name, const Dict& font,
                                                             std::string_view base_font, const FontMetrics* known) {
    // Lists the fonts whose embedded program may draw this text, in the order to try them: the
    // font itself, then fonts with the same face key and style. Requiring equal style keeps bold
    // text from being drawn with a regular program.
    const std::string key = embedding::face_key(base_font);
    auto metrics_of = [&](const std::string& n, const Dict& d) {
        if (known)
            if (auto it = known->find(n); it != known->end()) return it->second.clone();
        return Metrics::from_dict(doc, d);
    };
    const Metrics own = metrics_of(std::string(name), font);
    const FontStyle style = FontStyle::of(doc, font, own);
    std::vector<std::pair<std::string, Dict>> out;
    out.emplace_back(std::string(name), font);
    std::size_t kept = 0;
    for (const auto& [k, value] : fonts) {
        // The limit counts matches found in this loop, not the font placed first, so the list
        // holds at most kMaxProgramCandidates + 1 entries.
        if (kept >= kMaxProgramCandidates) break;
        auto dict = dovel_edit::images::detail::dict_of(doc, &value);
        if (!dict) continue;
        std::string cname = fallback::utf8_of(fallback::chars_of(k));
        const Metrics m = metrics_of(cname, *dict);
        if (embedding::face_key(shape_base_of(m)) != key) continue;
        if (!(FontStyle::of(doc, *dict, m) == style)) continue;
        out.emplace_back(std::move(cname), std::move(*dict));
        ++kept;
    }
    return out;
}

// Empty at any step simply means that this font cannot draw the text, and shape_source moves on to
// its next candidate. Coverage is tested before shaping so that a program lacking a character is
// turned down early.
std::optional<ProgramShape> shape_with_program(const Document& doc, const Dict& font, std::string_view text) {
    auto program = dovel_fonts::pdf::embedded_sfnt(doc, font);
    if (!program) return std::nullopt;
    if (!embedding::validate(*program)) return std::nullopt;
    if (!embedding::covers(*program, text)) return std::nullopt;
    auto run = dovel_fonts::source_shaping::shape_inner(*program, text, false);
    if (!run) return std::nullopt;
    ProgramShape out;
    out.glyphs = std::move(run->glyphs);
    out.advance = run->advance;
    // Moved only now, since shaping reads the program bytes.
    out.program = std::make_shared<const Bytes>(std::move(*program));
    return out;
}

// True when some face with legacy shaping data shares the face key; shape_source asks this before
// it tries the legacy Thai route.
bool has_thai_source_face(const std::unordered_map<std::string, LegacyFace>& faces, std::string_view key) {
    for (const auto& [name, face] : faces)
        if (face.legacy && embedding::face_key(shape_base_of(face.metrics)) == key) return true;
    return false;
}

namespace {

// The font `name` of `fonts`, read once per memo.
const ShapeMemo::Font& shape_font(const Document& doc, const Dict& fonts, const std::string& name, ShapeMemo& memo) {
    auto it = memo.fonts.find(name);
    if (it != memo.fonts.end()) return it->second;
    // A missing font is remembered too, with an empty dictionary, so callers must test dict before
    // using the entry.
    ShapeMemo::Font f;
    f.dict = dovel_edit::images::detail::dict_of(doc, fonts.get(name));
    if (f.dict) {
        auto known = memo.known ? memo.known->find(name) : FontMetrics::const_iterator{};
        // Testing memo.known first matters: without it the iterator is only default-constructed
        // and must not be compared.
        f.base = memo.known && known != memo.known->end() ? shape_base_of(known->second)
                                                          : shape_base_of(Metrics::from_dict(doc, *f.dict));
    }
    return memo.fonts.emplace(name, std::move(f)).first->second;
}

// shape_with_program through the memo: the program of the candidate `name`
// decoded, validated and made ready once.
std::optional<ProgramShape> shape_with_memo(const Document& doc, const std::string& name, const Dict& font,
                                            std::string_view text, ShapeMemo& memo) {
    // Entries are keyed by font name alone, so one memo must serve a single document and font
    // dictionary.
    auto it = memo.programs.find(name);
    if (it == memo.programs.end()) {
        ShapeMemo::Program p;
        auto program = dovel_fonts::pdf::embedded_sfnt(doc, font);
        if (program && embedding::validate(*program)) {
            p.program = std::make_shared<const Bytes>(std::move(*program));
            p.shaper = std::make_shared<const dovel_fonts::source_shaping::Shaper>(
                std::shared_ptr<const std::vector<std::uint8_t>>(p.program));
        }
        // Stored even when decoding or validation failed. The null program then marks the font as
        // unusable, and it is not decoded again for the next text.
        it = memo.programs.emplace(name, std::move(p)).first;
    }
    const ShapeMemo::Program& p = it->second;
    if (!p.program) return std::nullopt;
    for (char32_t c : fallback::chars_of(text))
        if (!p.shaper->maps(c)) return std::nullopt;
    auto run = dovel_fonts::source_shaping::shape_inner(*p.shaper, text, false);
    if (!run) return std::nullopt;
    // The program pointer is shared, so texts drawn with the same font do not each copy its bytes.
    return ProgramShape{p.program, std::move(run->glyphs), run->advance};
}

}  // namespace

// Decides how a run is drawn. An alias comes first and is binding; next, text without contextual
// characters returns empty, meaning plain drawing; then legacy Thai faces are tried, and finally
// embedded programs. An error means that the text needs shaping and no route could provide it.
std::expected<std::optional<ShapedText>, EditError> shape_source(const Document& doc, const Dict& fonts,
                                                                 const ThaiShaping& shaping,
                                                                 std::string_view font_name, std::string_view text,
                                                                 ShapeMemo* memo) {
    // Without a caller's memo, the local one still holds the font and candidate lookups of this
    // call, while programs are decoded directly.
    ShapeMemo local;
    ShapeMemo& m = memo ? *memo : local;
    auto with_program = [&](const std::string& name, const Dict& font) {
        return memo ? shape_with_memo(doc, name, font, text, m) : shape_with_program(doc, font, text);
    };
    // An aliased font is shaped even for text with no contextual characters, and a failure here is
    // final: no other font is tried.
    if (auto alias = shaping.program_aliases.find(std::string(font_name)); alias != shaping.program_aliases.end()) {
        const ShapeMemo::Font& f = shape_font(doc, fonts, alias->second, m);
        if (!f.dict) return std::unexpected(shape_fail(kAliasMissing));
        auto shaped = with_program(alias->second, *f.dict);
        if (!shaped) return std::unexpected(shape_fail(fmt::format(kAliasCannotShape, f.base)));
        return ShapedText{std::move(shaped->glyphs), shaped->advance,
                          ShapedFont{ShapedFont::Program{std::move(shaped->program), f.base}}};
    }
    if (!has_contextual(text)) return std::optional<ShapedText>{};
    const std::string name(font_name);
    const ShapeMemo::Font& f = shape_font(doc, fonts, name, m);
    if (!f.dict) return std::unexpected(shape_fail(kShapedNoFont));
    const std::string& base = f.base;
    const std::string untagged(shape_untagged(base));
    std::optional<EditError> legacy_error;
    if (shape_thai_legacy_name(base) && shape_has_thai_block(text) &&
        has_thai_source_face(shaping.legacy_faces, embedding::face_key(base))) {
        auto legacy = shape_existing_thai(shaping.legacy_faces, font_name, text);
        if (legacy) return std::optional<ShapedText>(std::move(*legacy));
        // Kept rather than returned, because a complete program may still shape the text. If none
        // does, this error is reported in place of the general one, as it names the actual
        // obstacle.
        legacy_error = legacy.error();
    }
    auto cands = m.candidates.find(name);
    if (cands == m.candidates.end())
        cands = m.candidates.emplace(name, program_candidates(doc, fonts, font_name, *f.dict, base, m.known)).first;
    for (const auto& [cname, candidate] : cands->second) {
        auto shaped = with_program(cname, candidate);
        if (!shaped) continue;
        // Reports the base name of the font asked for, even when a sibling's program supplied the
        // glyphs.
        return ShapedText{std::move(shaped->glyphs), shaped->advance,
                          ShapedFont{ShapedFont::Program{std::move(shaped->program), base}}};
    }
    if (legacy_error) return std::unexpected(*legacy_error);
    return std::unexpected(shape_fail(fmt::format(kNeedsCompleteFont, untagged)));
}

std::expected<void, EditError> validate_contextual_rows(std::span<const std::vector<PreparedChar>> rows,
                                                        std::span<const bool> untouched) {
    // Shaping works on one run at a time, so a row with contextual characters must be a single
    // run. One character from another line or font is enough to reject the row, even if that
    // character is not contextual itself. Only rows that have a flag are examined.
    const std::size_t n = std::min(rows.size(), untouched.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (untouched[i]) continue;
        const auto& row = rows[i];
        if (row.empty()) continue;
        bool contextual = false;
        for (const PreparedChar& c : row) contextual = contextual || is_contextual(c.c);
        if (!contextual) continue;
        for (const PreparedChar& c : row)
            if (c.line != row.front().line || c.font != row.front().font)
                return std::unexpected(shape_fail(kMixedContextual));
    }
    return {};
}

// ---- legacy Thai ----

namespace {

bool legacy_thai_char(char32_t c) { return (c >= 0x0E01 && c <= 0x0E5B) || (c >= 0xF700 && c <= 0xF71A); }

// Characters that stay with the one before them when a stretch is split. U+0E33 is included, so
// sara am is not parted from its consonant; U+0E32 is not, and starts a cluster of its own.
bool legacy_thai_combining(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E) || (c >= 0xF700 && c <= 0xF71A);
}

using LegacyCandidate = std::pair<std::string, const LegacyFace*>;

struct OneSubset {
    std::string name;
    dovel_fonts::source_shaping::ShapedRun run;
};

std::expected<OneSubset, std::string> legacy_one_subset(std::span<const LegacyCandidate> candidates,
                                                        std::string_view text) {
    // The first face able to shape the whole text wins, so candidate order sets the preference. On
    // failure the first error is returned, or an empty string when no face has legacy data; the
    // caller replaces that with a general message.
    std::optional<std::string> first;
    for (const auto& [name, face] : candidates) {
        if (!face->legacy) continue;
        auto run = face->legacy->shape(text);
        if (run) return OneSubset{name, std::move(*run)};
        if (!first) first = run.error().message();
    }
    return std::unexpected(first.value_or(std::string()));
}

// Glyph presence of a code as the font's outline set tells it.
bool legacy_has_glyph(const Metrics& m, std::uint32_t code) {
    // No outline set means nothing is known, so the glyph is taken as present. Otherwise the set
    // is a bitmap of 64-bit words: glyph 130 is bit 2 of word 2. Composite fonts map the code to a
    // CID first, and an unmapped code tests glyph 0.
    if (m.outlines.empty()) return true;
    std::uint32_t glyph = code;
    if (m.composite) glyph = m.cid_of(code).value_or(0);
    return glyph / 64 < m.outlines.size() && (m.outlines[glyph / 64] >> (glyph % 64) & 1);
}

// A character with its byte range in the source text, end exclusive.
struct DecodedChar {
    char32_t c;
    std::size_t start, end;
};

std::vector<DecodedChar> legacy_decode(std::string_view text) {
    std::vector<DecodedChar> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length. A stray continuation byte, or a
        // sequence cut off by the end of the text, becomes length 1 and so U+FFFD.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (start + len > text.size()) len = 1;
        char32_t c = len == 1 ? (b < 0x80 ? b : 0xFFFD) : 0;
        bool ok = len == 1;
        if (len > 1) {
            // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2,
            // 3 and 4. The bytes E0 B8 81 give 0, then 0x38, then 0xE01.
            c = b & (0x7F >> len);
            ok = true;
            for (std::size_t k = 1; k < len; ++k) {
                const auto cb = static_cast<unsigned char>(text[start + k]);
                if ((cb & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                c = (c << 6) | (cb & 0x3F);
            }
            // Only the lead byte is consumed on a bad sequence, and decoding resumes at the byte
            // after it. The ranges therefore cover the text without gaps, which the slicing in
            // shape_existing_thai depends on.
            if (!ok) {
                c = 0xFFFD;
                len = 1;
            }
        }
        out.push_back({c, start, start + len});
        i = start + len;
    }
    return out;
}

}  // namespace

std::expected<ShapedText, EditError> shape_existing_thai(const std::unordered_map<std::string, LegacyFace>& faces,
                                                         std::string_view name, std::string_view text) {
    // Checked before any decoding, so overlong input costs nothing further.
    if (text.size() > kMaxThaiRowBytes) return std::unexpected(shape_fail(kThaiBudget));
    auto own = faces.find(std::string(name));
    if (own == faces.end()) return std::unexpected(shape_fail(kThaiFaceMissing));
    const LegacyFace& face = own->second;
    const std::string base = shape_base_of(face.metrics);
    const std::string key = embedding::face_key(base);
    std::vector<LegacyCandidate> candidates{{own->first, &face}};
    std::vector<LegacyCandidate> siblings;
    for (const auto& [n, f] : faces)
        if (n != own->first && f.bold == face.bold && f.italic == face.italic &&
            embedding::face_key(shape_base_of(f.metrics)) == key)
            siblings.emplace_back(n, &f);
    // The face map has no fixed order; sorting by name makes the choice of subset the same on each
    // run. The font asked for stays ahead of all siblings.
    std::sort(siblings.begin(), siblings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    candidates.insert(candidates.end(), siblings.begin(), siblings.end());

    ShapedText out;
    ShapedFont::Legacy legacy;
    double total = 0;
    const auto chars = legacy_decode(text);
    std::size_t i = 0;
    // Tested after each Thai stretch and each single character, so a long row stops soon after
    // passing the glyph limit. A non-finite width counts as over budget too.
    auto over_budget = [&] { return out.glyphs.size() > kMaxThaiRowGlyphs || !std::isfinite(total); };
    while (i < chars.size()) {
        if (legacy_thai_char(chars[i].c)) {
            std::size_t j = i;
            while (j < chars.size() && legacy_thai_char(chars[j].c)) ++j;
            const std::size_t s = chars[i].start, e = chars[j - 1].end;
            std::vector<OneSubset> runs;
            // One subset for the whole stretch is preferred. Only when no candidate manages that
            // is the stretch split into clusters, each of which may come from a different subset.
            if (auto whole = legacy_one_subset(candidates, text.substr(s, e - s))) {
                runs.push_back(std::move(*whole));
            } else {
                std::size_t k = i;
                while (k < j) {
                    // Combining characters join the cluster, so a mark is always shaped by the
                    // same subset as its base. The sequence 0E17 0E35 0E48 0E19 0E35 0E48 splits
                    // into two clusters of three.
                    std::size_t m = k + 1;
                    while (m < j && legacy_thai_combining(chars[m].c)) ++m;
                    const std::size_t cs = chars[k].start, ce = chars[m - 1].end;
                    auto one = legacy_one_subset(candidates, text.substr(cs, ce - cs));
                    if (!one)
                        return std::unexpected(shape_fail(
                            fmt::format(kThaiCannotKeep, base, one.error().empty() ? kThaiIncomplete : one.error())));
                    runs.push_back(std::move(*one));
                    k = m;
                }
            }
            for (OneSubset& r : runs) {
                for (std::size_t g = 0; g < r.run.glyphs.size(); ++g) {
                    ShapedGlyph glyph = r.run.glyphs[g];
                    // Glyph positions are relative to their own run and are shifted by the width
                    // so far. After a run of advance 1.2, a glyph at 0.1 lands at 1.3.
                    glyph.x += total;
                    // Pieces and glyphs stay parallel, one piece per glyph; a glyph without a code
                    // of its own gets empty bytes to keep the indices aligned.
                    legacy.pieces.emplace_back(r.name, g < r.run.codes.size() ? r.run.codes[g] : Bytes{});
                    out.glyphs.push_back(std::move(glyph));
                }
                total += r.run.advance;
            }
            if (over_budget()) return std::unexpected(shape_fail(kThaiBudget));
            i = j;
            continue;
        }
        const DecodedChar& c = chars[i];
        const std::string_view ctext = text.substr(c.start, c.end - c.start);
        std::optional<std::pair<std::string, Bytes>> piece;
        double width = 0;
        // Outside Thai, each character goes to the first candidate that can encode it and has its
        // glyph.
        for (const auto& [n, f] : candidates) {
            auto bytes = f->metrics.encode(ctext);
            if (!bytes || bytes->empty()) continue;
            auto codes = f->metrics.codes(*bytes);
            if (codes.empty()) continue;
            const std::uint32_t k = codes.front().first;
            if (!legacy_has_glyph(f->metrics, k)) continue;
            width = f->metrics.width(k);
            piece.emplace(n, std::move(*bytes));
            break;
        }
        if (!piece) {
            // Only a space may lack a glyph, since it leaves nothing visible; for any other
            // character the row is refused.
            if (c.c != U' ')
                return std::unexpected(shape_fail(
                    fmt::format(kThaiNoGlyph, base, ctext, static_cast<std::uint32_t>(c.c))));
            // The space then becomes a gap with no bytes to show. Its width comes from the first
            // candidate that can encode a space, this time without the glyph test, or else from
            // the face's own space value.
            width = face.space;
            for (const auto& [n, f] : candidates) {
                auto bytes = f->metrics.encode(" ");
                if (!bytes || bytes->empty()) continue;
                auto codes = f->metrics.codes(*bytes);
                if (codes.empty()) continue;
                width = f->metrics.width(codes.front().first);
                break;
            }
            piece.emplace(own->first, Bytes{});
        }
        ShapedGlyph glyph;
        glyph.text = std::string(ctext);
        glyph.x = total;
        out.glyphs.push_back(std::move(glyph));
        legacy.pieces.push_back(std::move(*piece));
        total += width;
        if (over_budget()) return std::unexpected(shape_fail(kThaiBudget));
        ++i;
    }
    out.advance = total;
    out.font.v = std::move(legacy);
    return out;
}

}  // namespace dovel_edit::text::regions::styled
