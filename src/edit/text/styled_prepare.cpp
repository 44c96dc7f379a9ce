// Binding each character of a styled replacement to a page font that can
// show it, adding the fonts the binding needs; legacy Thai runs are bound to
// their own subset, or to an alias of a page font whose complete program
// shapes them.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "edit/text/editor.h"
#include "edit/text/fallback.h"
#include "edit/text/styled.h"
#include "fonts/embedding.h"
#include "fonts/pdf/embedded.h"
#include "fonts/script.h"
#include "fonts/win_ansi.h"

#include "edit/images/common.h"

namespace dovel_edit::text::regions::styled {

using dovel_cos::object::Object;
namespace embedding = dovel_fonts::embedding;

namespace {

std::string prep_base_of(const Metrics& m) { return std::string(m.base_font.begin(), m.base_font.end()); }

// Cuts through the last plus sign, so "ABCDEF+THSarabunPSK" gives "THSarabunPSK" and a name
// without one comes back whole. The result is a view into the argument, which must outlive it.
std::string_view prep_untagged(std::string_view name) {
    const auto plus = name.rfind('+');
    return plus == std::string_view::npos ? name : name.substr(plus + 1);
}

EditError prep_fail(std::string text) { return EditError::message(std::move(text)); }

// UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character. The end
// of the text counts as a boundary; a position past it does not.
bool prep_boundary(std::string_view text, std::size_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// The non-empty pieces of a text between row-break characters.
std::vector<std::string_view> prep_split_rows(std::string_view text) {
    // The pieces are views into the text. In "a\r\nb" the CR closes "a", the LF finds nothing
    // between itself and the CR, and "b" is added after the loop.
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence: 2 from 0xC0, 3 from 0xE0, 4 from 0xF0. A
        // sequence cut off by the end of the text is shortened to what is left, which keeps the
        // substring and the next start in range.
        if (b >= 0xC0) len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + len > text.size()) len = text.size() - i;
        const auto cs = fallback::chars_of(text.substr(i, len));
        if (cs.size() == 1 && is_row_break(cs[0])) {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The candidate's embedded program shapes every row of the text.
bool prep_program_shapes(const Document& doc, const Dict& font, std::string_view text) {
    // Every row must be covered and shaped, and the first that fails settles the answer. Text with
    // no rows gives true without the program being read.
    for (std::string_view row : prep_split_rows(text)) {
        // Both limits are at their maximum, so this check draws nothing from the legacy budget
        // that prepare keeps.
        dovel_cos::budget::DecodeBudget unlimited(UINT64_MAX, UINT64_MAX);
        auto program = dovel_fonts::pdf::embedded_sfnt_within(doc, font, unlimited);
        if (!program || !embedding::validate(*program) || !embedding::covers(*program, row)) return false;
        if (!dovel_fonts::source_shaping::shape_inner(*program, row, false)) return false;
    }
    return true;
}

// Fallback glyphs drawn from one face, collected over all runs and written as Type 3 fonts only
// once the runs are done.
struct FallbackGroup {
    std::vector<fallback::Type3Glyph> glyphs;
    // Indexes into the prepared characters that still have an empty font name and receive one
    // after writing.
    std::vector<std::size_t> positions;
    // Characters that already have a glyph here, so a repeated character adds a position but no
    // second glyph.
    std::set<char32_t> characters;
    dovel_fonts::trelk::TrelkFont face;
};

}  // namespace

// Embeds a face once per key and returns its resource name; later calls with the same key get the
// stored name. The new font's dictionary is read back from the page fonts so that its metrics are
// registered before any character is bound to it. The key is stored last, so a failed attempt
// leaves no entry behind.
std::expected<std::string, EditError> FontResolver::embed_face(const std::string& key,
                                                               std::span<const std::uint8_t> program,
                                                               std::string_view face_name, const char* failure) {
    if (auto it = embedded.find(key); it != embedded.end()) return it->second;
    auto name = embedding::embed(doc, fonts, program, face_name);
    if (!name) return std::unexpected(prep_fail(name.error().message()));
    auto dict = dovel_edit::images::detail::dict_of(doc, fonts.get(*name));
    if (!dict) return std::unexpected(prep_fail(failure));
    metrics.insert_or_assign(*name, Metrics::from_dict(doc, *dict));
    embedded.emplace(key, *name);
    return *name;
}

// Works run by run: it settles an explicit font choice, tries to bind a legacy Thai run as a
// whole, and otherwise takes each character through numbered steps, where the first that can show
// it wins. Characters that reach step 7 are stored with an empty font name, which the loop after
// the runs fills in. An error ends the preparation with no partial result, though fonts and
// metrics may already have gained entries.
std::expected<PreparedText, EditError> CharacterPreparation::prepare(CharacterPreparation self) {
    Document& doc = self.doc;
    Dict& fonts = self.fonts;
    FontMetrics& metrics = self.metrics;
    const std::string builtin = editor::builtin_thai_choice(fonts);
    // Zero is raised to 1, since per_font is a divisor below when glyph codes are given out. The
    // limit that follows counts glyphs over all groups together, not per face.
    const std::size_t per_font = std::clamp<std::size_t>(self.glyphs_per_font, 1, kMaxGlyphsPerFont);
    const std::size_t glyph_limit = kMaxFallbackFonts * per_font;

    FontResolver resolver{doc, fonts, metrics, {}};
    std::map<std::string, std::optional<Bytes>> programs;
    // One budget serves all runs, so the cost of decoding legacy fonts is bounded for the whole
    // preparation and not for each run.
    dovel_cos::budget::DecodeBudget legacy_budget(kLegacyBudget, UINT64_MAX);
    std::vector<FallbackGroup> groups;
    // Leads from line font name, weight and character to an index in groups. An index stays valid
    // when the vector grows, where a pointer would not.
    std::map<std::tuple<std::string, bool, char32_t>, std::size_t> group_of;
    std::size_t glyphs_made = 0;
    PreparedText out;
    ThaiShaping& shaping = out.shaping;

    for (const Span& run : self.runs) {
        const TextLine& line = run.line < self.lines.size() ? self.lines[run.line] : self.base_line;
        std::string_view run_text;
        // A run that lies outside the text, is reversed or cuts through a UTF-8 character keeps an
        // empty run_text.
        if (run.end <= self.text.size() && run.start <= run.end && prep_boundary(self.text, run.start) &&
            prep_boundary(self.text, run.end))
            run_text = self.text.substr(run.start, run.end - run.start);

        std::optional<std::string> choice;
        // A font resource set for the run's own line goes before the one set for the whole block.
        if (auto rs = self.range_styles.find(run.line); rs != self.range_styles.end() && rs->second.font_resource)
            choice = rs->second.font_resource;
        else if (self.style.font_resource)
            choice = self.style.font_resource;
        if (choice && *choice == builtin) {
            // The built-in Thai face, embedded whole once per preparation and
            // then used as a font of the page.
            const auto* thai = editor::builtin_thai_face();
            if (!thai) return std::unexpected(prep_fail(fmt::format(kNoBuiltinThai, builtin)));
            const auto& program = *thai->program();
            auto face_names = embedding::names(program);
            if (!face_names) return std::unexpected(prep_fail(face_names.error().message()));
            auto name = resolver.embed_face(builtin, program, face_names->postscript,
                                            "the bundled Thai font could not be embedded");
            if (!name) return std::unexpected(name.error());
            // From here on the choice names a page font whose metrics embed_face has registered;
            // step 1 looks it up there.
            choice = *name;
        }

        // Legacy Thai runs.
        std::string copy_font = line.font;
        // The legacy check works on this font and base name: those of the line, unless a choice
        // that resolves to a dictionary replaces both.
        std::string copy_base = line.font_name;
        bool skip_legacy = false;
        if (choice) {
            if (auto d = dovel_edit::images::detail::dict_of(doc, fonts.get(*choice))) {
                copy_font = *choice;
                copy_base = prep_base_of(Metrics::from_dict(doc, *d));
            } else {
                // A choice without a font dictionary cannot be examined as a legacy face, so step
                // 1 alone decides whether it can be used.
                skip_legacy = true;
            }
        }
        std::optional<std::string> bound_all;  // a legacy or alias run binds every character here
        const std::string_view untagged = prep_untagged(copy_base);
        bool thai = false;
        // One character from the Thai block is enough. If the run is then bound as legacy, its
        // Latin letters and digits go to the same font.
        for (char32_t c : fallback::chars_of(run_text)) thai = thai || (c >= 0x0E00 && c <= 0x0E7F);
        if (!skip_legacy && thai && untagged.size() >= 12 && untagged.starts_with("THSarabunPSK")) {
            const std::string key = embedding::face_key(copy_base);
            // The run's own font comes first, followed by page fonts with the same face key. Its
            // name can come up again in the loop; the lookup in legacy_faces passes over the
            // repeat, which still counts towards kMaxLegacyCandidates.
            std::vector<std::string> candidates{copy_font};
            for (const auto& [k, value] : fonts) {
                auto d = dovel_edit::images::detail::dict_of(doc, &value);
                if (!d) continue;
                if (embedding::face_key(prep_base_of(Metrics::from_dict(doc, *d))) == key)
                    candidates.push_back(fallback::utf8_of(fallback::chars_of(k)));
            }
            bool spent = false;
            for (std::size_t ci = 0; ci < candidates.size() && ci < kMaxLegacyCandidates; ++ci) {
                const std::string& name = candidates[ci];
                // The map belongs to the result and lasts over all runs, so a face read for an
                // earlier run is not decoded again.
                if (shaping.legacy_faces.contains(name)) continue;
                const Object* value = fonts.get(name);
                if (!value) continue;
                auto d = dovel_edit::images::detail::dict_of(doc, value);
                if (!d) continue;
                std::optional<std::pair<std::uint32_t, std::uint16_t>> reference;
                if (auto r = value->as_ref()) reference = std::make_pair(r->num, r->generation);
                // Two resource names may refer to the same indirect object. The second gets a copy
                // of the face already read and costs no budget.
                if (reference) {
                    const LegacyFace* same = nullptr;
                    for (const auto& [n, f] : shaping.legacy_faces)
                        if (f.reference == reference) {
                            same = &f;
                            break;
                        }
                    if (same) {
                        LegacyFace copy = *same;
                        shaping.legacy_faces.emplace(name, std::move(copy));
                        continue;
                    }
                }
                LegacyFace face;
                face.metrics = Metrics::from_dict_within(doc, *d, legacy_budget);
                face.reference = reference;
                // Truncated metrics are treated as a spent budget. The face is still recorded, but
                // the check after the loop ends the preparation.
                if (face.metrics.truncated) {
                    spent = true;
                } else {
                    face.space = fallback::source_space(doc, fonts, face.metrics);
                    auto legacy = LegacyThaiFont::from_pdf(doc, *d, face.space, legacy_budget);
                    // If no legacy font can be read from the dictionary, the pointer stays null
                    // and the face is kept with its metrics and style only.
                    if (legacy && *legacy) face.legacy = std::make_shared<const LegacyThaiFont>(std::move(**legacy));
                }
                const FontStyle style = FontStyle::of(doc, *d, face.metrics);
                face.bold = style.bold;
                face.italic = style.italic;
                shaping.legacy_faces.emplace(name, std::move(face));
            }
            // A refused decode counts as much as truncated metrics, so a run is not bound on
            // partly read fonts. The shift by 20 states the budget in units of 1,048,576 for the
            // message.
            if (spent || legacy_budget.refused > 0)
                return std::unexpected(prep_fail(fmt::format(kLegacyBudgetSpent, untagged, kLegacyBudget >> 20)));
            if (has_thai_source_face(shaping.legacy_faces, key)) {
                std::optional<EditError> failed;
                // This is a trial: the shaped rows are dropped and only the first error is kept.
                // That error is also what the caller gets if no complete program can take over.
                for (std::string_view row : prep_split_rows(run_text)) {
                    auto shaped = shape_existing_thai(shaping.legacy_faces, copy_font, row);
                    if (!shaped) {
                        failed = shaped.error();
                        break;
                    }
                }
                if (!failed) {
                    bound_all = copy_font;
                } else {
                    auto d = dovel_edit::images::detail::dict_of(doc, fonts.get(copy_font));
                    if (!d) return std::unexpected(*failed);
                    std::optional<std::string> found;
                    // The first candidate whose program shapes all rows of the run is taken; one
                    // that manages only some rows is passed over.
                    for (const auto& [cname, cdict] : program_candidates(doc, fonts, copy_font, *d, copy_base))
                        if (prep_program_shapes(doc, cdict, run_text)) {
                            found = cname;
                            break;
                        }
                    if (!found) return std::unexpected(*failed);
                    std::string alias = fmt::format("DVProgramThai{}", run.line);
                    while (metrics.contains(alias)) alias += '_';
                    if (auto m = metrics.find(line.font); m != metrics.end()) metrics.emplace(alias, m->second.clone());
                    shaping.program_aliases.insert_or_assign(alias, *found);
                    bound_all = alias;
                }
            }
        }

        // The characters.
        const auto chars = fallback::chars_of(run_text);
        // Byte position in the whole text, advanced by the encoded length of each character. The
        // CR LF test below needs it.
        std::size_t offset = run.start;
        for (char32_t c : chars) {
            const std::string ctext = fallback::utf8_of(std::u32string_view(&c, 1));
            const std::size_t here = offset;
            offset += ctext.size();
            if (is_row_break(c)) {
                // In "a\r\nb" the CR at byte 1 sees the LF at byte 2 and stays a CR, so the pair
                // remains recognisable; a lone CR and every other row break become LF. The test
                // looks at the whole text, so it also works where a run ends between the two.
                const bool crlf = c == U'\r' && here + 1 < self.text.size() && self.text[here + 1] == '\n';
                out.characters.push_back({crlf ? U'\r' : U'\n', run.line, line.font});
                continue;
            }
            if (bound_all) {
                out.characters.push_back({c, run.line, *bound_all});
                continue;
            }
            auto bind = [&](std::string name) { out.characters.push_back({c, run.line, std::move(name)}); };
            // 1. the chosen font alone
            if (choice) {
                auto m = metrics.find(*choice);
                // An explicit choice has no fallback: a character it cannot encode, or a choice
                // without metrics, fails the whole preparation instead of switching fonts unasked.
                if (m == metrics.end() || !fallback::source_encodes(m->second, ctext))
                    return std::unexpected(
                        prep_fail(fmt::format(kChoiceCannotShow, *choice, static_cast<std::uint32_t>(c))));
                bind(*choice);
                continue;
            }
            // 2. the line's own font
            if (auto m = metrics.find(line.font); m != metrics.end() && fallback::source_encodes(m->second, ctext)) {
                bind(line.font);
                continue;
            }
            // 3. another page font of the same face
            {
                const std::string key = embedding::face_key(line.font_name);
                const std::string* found = nullptr;
                // Metrics also holds fonts added earlier in this preparation, so a face embedded
                // for one character can serve later ones here.
                for (const auto& [name, m] : metrics)
                    if (embedding::face_key(prep_base_of(m)) == key && fallback::source_encodes(m, ctext)) {
                        found = &name;
                        break;
                    }
                if (found) {
                    bind(*found);
                    continue;
                }
            }
            // 4. a complete built-in face of the family
            {
                bool done = false;
                for (const auto& face : embedding::matching_faces(line.font_name)) {
                    const auto& program = face.program();
                    // Faces without a program or without this character are passed over, but a
                    // failed embedding of a suitable face is an error and the next face is not
                    // tried.
                    if (!program || !embedding::covers(*program, ctext)) continue;
                    auto name = resolver.embed_face(fmt::format("{} {}", face.family, face.style), *program,
                                                    face.family, kFullFaceLost);
                    if (!name) return std::unexpected(name.error());
                    bind(*name);
                    done = true;
                    break;
                }
                if (done) continue;
            }
            // 5. the source program embedded again
            {
                auto cached = programs.find(line.font);
                // An absent program is cached too, so a font without one is looked up only once.
                if (cached == programs.end())
                    cached = programs.emplace(line.font, fallback::source_program(doc, fonts, line.font)).first;
                if (cached->second && embedding::covers(*cached->second, ctext)) {
                    // The prefix sets these keys apart from the family and style keys of step 4 in
                    // the resolver's shared cache.
                    const std::string key = "source " + line.font;
                    std::string face_name = line.font_name;
                    if (auto n = embedding::names(*cached->second)) face_name = n->postscript;
                    auto name = resolver.embed_face(key, *cached->second, face_name, kSourceFaceLost);
                    if (!name) return std::unexpected(name.error());
                    bind(*name);
                    continue;
                }
            }
            // 6. a standard font
            if (c == U'\t' || dovel_fonts::win_ansi_byte(c)) {
                const auto family = fallback::source_family(line.font_name);
                const char* fam = family == added::types::Family::Times     ? "Times"
                                  : family == added::types::Family::Courier ? "Courier"
                                                                            : "Helvetica";
                const std::string base(standard_base(fam, line.bold, line.italic));
                // "Times-BoldItalic" becomes "DVEdTimesBoldItalic". The name depends on the base
                // font alone, so all characters needing that font share one resource.
                std::string name = "DVEd";
                for (char ch : base)
                    if (ch != '-') name += ch;
                Dict font;
                font.set("Type", Object::name("Font"));
                font.set("Subtype", Object::name("Type1"));
                font.set("BaseFont", Object::name(base));
                font.set("Encoding", Object::name("WinAnsiEncoding"));
                // Metrics must be read before the next line moves the dictionary into the page
                // fonts.
                if (!metrics.contains(name)) metrics.emplace(name, Metrics::from_dict(doc, font));
                fonts.set(name, Object(std::move(font)));
                out.font_used = base;
                bind(name);
                continue;
            }
            // 7. Type 3 fallback glyphs
            const auto gkey = std::make_tuple(line.font_name, line.bold, c);
            std::size_t group;
            if (auto g = group_of.find(gkey); g != group_of.end()) {
                group = g->second;
            } else {
                auto faces = fallback::type3_faces(ctext, line.bold);
                if (!faces) return std::unexpected(faces.error());
                if (faces->faces.empty()) return std::unexpected(fallback::no_fallback_font(ctext));
                const dovel_fonts::trelk::TrelkFont* pick = &faces->faces.front();
                // The first face with a glyph for the character is preferred. If none has one, the
                // front face stays picked and the glyph step below reports the failure.
                for (const auto& f : faces->faces)
                    if (dovel_fonts::script::glyph_in_face(f, c)) {
                        pick = &f;
                        break;
                    }
                // Equal faces share a group even when the line font or weight differs, so their
                // glyphs go into the same fonts.
                auto existing = std::find_if(groups.begin(), groups.end(),
                                             [&](const FallbackGroup& fg) { return fg.face == *pick; });
                if (existing == groups.end()) {
                    groups.push_back(FallbackGroup{{}, {}, {}, *pick});
                    group = groups.size() - 1;
                } else {
                    group = static_cast<std::size_t>(existing - groups.begin());
                }
                group_of.emplace(gkey, group);
            }
            if (group >= groups.size()) return std::unexpected(prep_fail(kFallbackFaceMissing));
            FallbackGroup& fg = groups[group];
            if (!fg.characters.contains(c)) {
                if (glyphs_made >= glyph_limit)
                    return std::unexpected(prep_fail(fmt::format(kTooManyFallbackGlyphs, glyph_limit)));
                auto glyph = fallback::type3_glyph(fg.face, c);
                if (!glyph) return std::unexpected(glyph.error());
                if (!*glyph) return std::unexpected(fallback::no_glyph_for(fg.face, c));
                (*glyph)->character = c;
                (*glyph)->code = static_cast<std::uint8_t>(fg.glyphs.size() % per_font + 1);
                // The code was taken from the glyph count before this push. With per_font at 3 the
                // codes run 1, 2, 3, 1, so each font starts again at 1 and code 0 is not used.
                fg.glyphs.push_back(std::move(**glyph));
                fg.characters.insert(c);
                ++glyphs_made;
            }
            // Must come before the push, while the size still equals the index of the entry about
            // to be added.
            fg.positions.push_back(out.characters.size());
            out.characters.push_back({c, run.line, std::string()});
        }
    }

    // Writing waits until all runs are read, because only then is the glyph list of each group
    // complete.
    for (const FallbackGroup& fg : groups) {
        auto written = fallback::write_type3_glyphs(doc, fonts, fg.face, false, fg.glyphs, per_font);
        for (const std::string& name : written.fonts) {
            auto d = dovel_edit::images::detail::dict_of(doc, fonts.get(name));
            if (!d) return std::unexpected(prep_fail(kFallbackFontLost));
            metrics.insert_or_assign(name, Metrics::from_dict(doc, *d));
        }
        for (std::size_t pos : fg.positions) {
            if (pos >= out.characters.size()) return std::unexpected(prep_fail(kFallbackCharMissing));
            // The entry found for a character holds, as its first part, an index into the fonts
            // just written, which gives the name for the empty slot.
            auto code = written.codes.find(out.characters[pos].c);
            if (code == written.codes.end()) return std::unexpected(prep_fail(kFallbackGlyphMissing));
            if (code->second.first >= written.fonts.size()) return std::unexpected(prep_fail(kFallbackFontMissing));
            out.characters[pos].font = written.fonts[code->second.first];
        }
        // The last group written decides the reported font and replaces a standard font noted in
        // step 6.
        out.font_used = written.family;
    }
    return out;
}

}  // namespace dovel_edit::text::regions::styled
