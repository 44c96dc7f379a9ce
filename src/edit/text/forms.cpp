/*
 * Moves text drawn through Form XObjects into the page's own content and adds recovered pairs to
 * the ToUnicode maps of certain Thai fonts. Both steps run on a clone: Forms are inlined pass by
 * pass, each pass storing the page and reading it again because inlined content may itself draw
 * Forms, and the font step then reads the page those passes left. The clone replaces the caller's
 * document only when both steps succeed and something changed. A group that can't be inlined
 * becomes a note, while a failed page read or an exceeded limit ends the whole preparation.
 */
#include "edit/text/forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "content/writer.h"
#include "cos/budget.h"
#include "cos/utf8.h"
#include "edit/images/listing.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite_common.h"
#include "edit/ungroup/ungroup.h"
#include "fonts/pdf/thai/legacy.h"

namespace dovel_edit::text::forms {

using dovel_content::Op;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

namespace {

EditError fail(std::string text) { return EditError::message(std::move(text)); }

EditError not_a_dictionary(ObjRef r) { return EditError(dovel_cos::CosError::not_dictionary(r)); }

// Stores the page object with the entries set.
std::expected<void, EditError> store_page(Document& doc, ObjRef ref,
                                          std::vector<std::pair<const char*, Object>> entries) {
    auto object = doc.get(ref.num, ref.generation);
    // Entries are set on a copy of the object and stored in one go at the end, so an error on the
    // way leaves the document as it was. An object that can't be read becomes an empty one and
    // ends in the not-a-dictionary error below.
    Object page = object ? *object : Object();
    Dict* dict = page.as_dict_mut();
    if (!dict)
        if (auto* s = page.as_stream_mut()) dict = &s->dict;
    if (!dict) return std::unexpected(not_a_dictionary(ref));
    for (auto& [key, value] : entries) dict->set(key, std::move(value));
    if (auto set = doc.set_existing(ref.num, ref.generation, std::move(page)); !set)
        return std::unexpected(EditError(set.error()));
    return {};
}

// The Form's resources fit the page's: every entry of its seven categories
// is on the page with an equal value.
bool compatible(const Document& doc, const Dict& page_resources, const Dict& form_resources) {
    // Decides whether a deferred Form is worth another attempt. A category the Form lacks is
    // passed over, so a Form with none of the seven fits any page.
    for (const char* category : {"Font", "XObject", "ExtGState", "ColorSpace", "Pattern", "Shading", "Properties"}) {
        if (!form_resources.get(category)) continue;
        const Dict form = rewrite::resolved_dict(doc, form_resources.get(category));
        const Dict page = rewrite::resolved_dict(doc, page_resources.get(category));
        // An oversized dictionary counts as a mismatch, which bounds the comparison; the Form then
        // stays grouped.
        if (form.size() > kMaxComparedEntries || page.size() > kMaxComparedEntries) return false;
        for (const auto& [key, value] : form) {
            // A default colour space that differs, or that the page lacks, doesn't count as a
            // mismatch here; the attempt that follows can still refuse the Form.
            if (std::string_view(category) == "ColorSpace" &&
                (key == "DefaultGray" || key == "DefaultRGB" || key == "DefaultCMYK"))
                continue;
            const Object* mine = page.get(key);
            if (!mine || !(*mine == value)) return false;
        }
    }
    return true;
}

// A placement refused over nested resources, waiting for the next pass. The index counts
// operations of the pass that made it until it is shifted to the next reading's numbering. The
// note is the exact text put in the refused list, as a retry finds and removes it by that text.
struct Deferred {
    std::size_t index = 0;
    std::string note;
};

// Where one pass expects its work to be in the next reading. Ranges are half-open and hold inlined
// operations. All the indices depend on the next parse giving exactly the expected number of
// operations.
struct Prediction {
    std::size_t count = 0;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<Deferred> deferred;
};

// Phase 1: Forms with text inlined, pass by pass.
std::expected<void, EditError> ungroup_passes(Document& work, std::uint64_t page, Preparation& out) {
    std::set<ObjRef> skip;
    // The examined count, the output allowance and the Form budget are shared by all passes, so
    // deep nesting can't renew them. The page budget is made afresh for each reading.
    std::size_t examined = 0;
    std::uint64_t allowance = kOutputAllowance;
    DecodeBudget form_budget(kFormBudget, 0);
    std::optional<Prediction> prediction;
    for (std::size_t pass = 0; pass <= kLastPass; ++pass) {
        auto p = lines::page_dict(work, page);
        if (!p) return std::unexpected(p.error());
        DecodeBudget page_budget = DecodeBudget::page();
        auto streams = lines::content_streams_within(work, p->dict, page_budget);
        if (!streams) return std::unexpected(streams.error());
        // One damaged stream, or below one skipped piece of content, refuses the page, because the
        // contents are about to be rewritten from this reading.
        if (std::any_of(streams->begin(), streams->end(),
                        [](const lines::ContentStream& s) { return s.damaged(); }))
            return std::unexpected(fail(kMissingStream));
        const auto joined = lines::joined(*streams);
        const auto parsed = joined.parse();
        if (parsed.skipped != 0) return std::unexpected(fail(kUnreadable));
        const auto& ops = parsed.ops;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::vector<Deferred> deferred;
        const bool later = pass > 0;
        // The prediction is used only when the operation count matches. Moving the lists out
        // leaves the count in place, so the same test below still works.
        if (prediction && prediction->count == ops.size()) {
            ranges = std::move(prediction->ranges);
            deferred = std::move(prediction->deferred);
        }
        const bool limited = later && prediction && prediction->count == ops.size();
        Dict resources = rewrite::resolved_dict(work, p->dict.get("Resources"));
        const auto blend = ungroup::page_blend_space(work, p->dict);
        auto images = images::page_images(work, page);
        if (!images) return std::unexpected(images.error());
        // Keyed by operation index, so placements are visited in drawing order. The images are
        // listed anew in each pass because the indices must belong to the operations just parsed.
        std::map<std::size_t, images::PageImage> placements;
        for (auto& image : *images)
            if (image.form) placements.emplace(image.op_index, std::move(image));
        std::set<ObjRef> refused_forms, ungrouped_forms;
        std::vector<Deferred> next_deferred;
        std::map<std::size_t, std::vector<Op>> replacements;

        // Tries to inline one placement. A refusal is recorded and returned as success, so the
        // other placements still get their turn; the one error made here is running out of output
        // allowance.
        auto attempt = [&](std::size_t index, const images::PageImage& placement) -> std::expected<void, EditError> {
            auto result = ungroup::ungroup_ops(work, resources, ops, index, blend, placement.matrix, form_budget);
            if (!result) {
                const std::string note = fmt::format("{}: {}", placement.name, result.error().error.message());
                if (result.error().nested_resources) next_deferred.push_back({index, note});
                // Held back until the pass ends, unlike the skip for textless Forms, so other
                // placements of the same Form in this pass are still tried.
                if (result.error().in_form && placement.reference) refused_forms.insert(*placement.reference);
                out.refused_groups.push_back(note);
                return {};
            }
            switch (result->draws_text) {
                case ungroup::DrawsText::No:
                    // Takes effect at once: a Form without text isn't examined again at its later
                    // placements, in this pass or the next ones.
                    if (placement.reference) skip.insert(*placement.reference);
                    return {};
                case ungroup::DrawsText::Undetermined:
                    out.refused_groups.push_back(fmt::format(
                        "{}: it draws recursive forms, or nested content that can't be checked", placement.name));
                    return {};
                case ungroup::DrawsText::Yes: break;
            }
            // The last pass only reports text that is still grouped. It makes no replacements, so
            // the loop ends there.
            if (pass == kLastPass) {
                out.refused_groups.push_back(
                    fmt::format("{}: its text is grouped more than {} levels deep", placement.name, kLastPass));
                return {};
            }
            std::vector<std::uint8_t> written;
            for (const Op& o : result->ops) dovel_content::write_op(o, written);
            // Compared before subtracting, since the unsigned allowance would wrap if it went
            // below zero.
            if (written.size() > allowance) return std::unexpected(fail(kOverBudget));
            allowance -= written.size();
            // The next attempt of this pass starts from these resources, so names added for one
            // Form are seen when the next is merged. They reach the page object when the pass is
            // stored.
            resources = std::move(result->resources);
            if (!result->new_patterns.empty()) {
                Dict patterns = rewrite::resolved_dict(work, resources.get("Pattern"));
                for (auto& [name, copy] : result->new_patterns) {
                    const std::uint32_t number = work.add(std::move(copy));
                    patterns.set(name, Object(ObjRef{number, 0}));
                }
                resources.set("Pattern", Object(std::move(patterns)));
            }
            replacements[index] = std::move(result->ops);
            ++out.prepared_groups;
            if (placement.reference) ungrouped_forms.insert(*placement.reference);
            return {};
        };

        for (const auto& [index, placement] : placements) {
            if (placement.reference && skip.contains(*placement.reference)) continue;
            if (limited) {
                // After the first pass only newly inlined operations are examined, plus placements
                // deferred earlier; the rest of the page has already had its turn.
                const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
                    return index >= r.first && index < r.second;
                });
                if (!inside) {
                    auto d = std::find_if(deferred.begin(), deferred.end(),
                                          [&](const Deferred& x) { return x.index == index; });
                    if (d == deferred.end()) continue;
                    Deferred entry = std::move(*d);
                    deferred.erase(d);
                    // Retry: only when its resources fit the page's.
                    bool retried = false;
                    if (pass < kLastPass && index < ops.size() && !ops[index].operands.empty()) {
                        if (auto name = ops[index].operands.back().as_name()) {
                            const Dict xobjects = rewrite::resolved_dict(work, resources.get("XObject"));
                            const Dict form = rewrite::resolved_dict(work, xobjects.get(*name));
                            const Dict form_resources = rewrite::resolved_dict(work, form.get("Resources"));
                            // Inlining other Forms can change the page's resources, so a Form
                            // refused before may fit now.
                            if (compatible(work, resources, form_resources)) {
                                // The old note goes before the attempt, which writes a new one if
                                // it refuses again. Only one copy is removed, so an equal note
                                // from another placement stays.
                                auto at = std::find(out.refused_groups.begin(), out.refused_groups.end(), entry.note);
                                if (at != out.refused_groups.end()) out.refused_groups.erase(at);
                                if (auto r = attempt(index, placement); !r) return r;
                                retried = true;
                            }
                        }
                    }
                    // A retried placement isn't pushed here, because the attempt defers it again
                    // itself when needed.
                    if (!retried) next_deferred.push_back(std::move(entry));
                    continue;
                }
            } else if (later) {
                // The count didn't match the prediction, so no index can be relied on. All
                // placements are passed over, nothing is replaced, and the work stored by earlier
                // passes stands.
                continue;
            }
            // Exactly the maximum is still allowed. Retries of deferred placements don't pass
            // through here and aren't counted.
            if (++examined > kMaxPlacements) return std::unexpected(fail(kTooManyPlacements));
            if (auto r = attempt(index, placement); !r) return r;
        }
        // A Form refused at one placement but inlined at another stays eligible, since the refusal
        // didn't hold for each use of it.
        for (const ObjRef& r : refused_forms)
            if (!ungrouped_forms.contains(r)) skip.insert(r);
        if (replacements.empty()) return {};

        std::vector<dovel_content::Replacement> edits;
        for (const auto& [index, replacement] : replacements) {
            const Op& o = ops[index];
            dovel_content::Replacement r;
            r.start = o.start;
            r.end = o.end;
            const auto white = [](std::uint8_t b) { return b == 9 || b == 10 || b == 12 || b == 13 || b == 32; };
            // Keeps the first new token from joining the one before it: in "Q/Fm0 Do" the
            // operation starts right after Q, and a replacement beginning with q would otherwise
            // read as "Qq".
            if (o.start > 0 && o.start <= joined.bytes.size() && !white(joined.bytes[o.start - 1]))
                r.bytes.push_back('\n');
            for (const Op& x : replacement) dovel_content::write_op(x, r.bytes);
            edits.push_back(std::move(r));
        }
        const auto fresh = joined.splice(edits);
        auto contents = lines::rewritten_contents(work, *streams, fresh);
        if (!contents) return std::unexpected(contents.error());
        // Resources become a direct dictionary of this page, so an object the entry pointed to
        // before isn't altered.
        if (auto stored = store_page(work, p->reference,
                                     {{"Contents", std::move(*contents)}, {"Resources", Object(resources)}});
            !stored)
            return stored;

        // Where the inlined operations land in the next reading.
        Prediction next;
        std::size_t shift = 0;
        // Shifts an index past the replacements before it. If operation 4 became 6 operations and
        // operation 9 became 3, a deferred operation 12 moves by 5 + 2 to 19.
        auto moved = [&](std::size_t index) {
            std::size_t add = 0;
            for (const auto& [i, r] : replacements) {
                if (i >= index) break;
                add += r.size() - 1;
            }
            return index + add;
        };
        // With the same numbers the ranges are [4, 10) and [14, 17), and 20 operations become 27.
        // An empty replacement would wrap the subtraction, but the unsigned sums still come out
        // one lower.
        for (const auto& [index, replacement] : replacements) {
            const std::size_t start = index + shift;
            next.ranges.emplace_back(start, start + replacement.size());
            shift += replacement.size() - 1;
        }
        next.count = ops.size() + shift;
        for (Deferred& d : next_deferred) next.deferred.push_back({moved(d.index), std::move(d.note)});
        prediction = std::move(next);
    }
    return {};
}

// Phase 3: rebuilt ToUnicode pairs of legacy Thai fonts.
std::expected<void, EditError> repair_thai_maps(Document& work, std::uint64_t page, Preparation& out) {
    auto p = lines::page_dict(work, page);
    if (!p) return std::unexpected(p.error());
    Dict resources = rewrite::resolved_dict(work, p->dict.get("Resources"));
    Dict fonts = rewrite::resolved_dict(work, resources.get("Font"));
    std::size_t counted = 0;
    // The loop walks this copy because it replaces entries in fonts as it goes.
    const Dict original = fonts;
    for (const auto& [key, value] : original) {
        auto resolved = work.resolve(value);
        if (!resolved) continue;
        const Dict* font = resolved->as_dict();
        if (!font)
            if (const auto* s = resolved->as_stream()) font = &s->dict;
        if (!font) continue;
        auto base = font->name("BaseFont");
        if (!base) continue;
        // A substring match, so names with a subset prefix or a style suffix are found too.
        if (dovel_cos::utf8::lossy(*base).find("THSarabunPSK") == std::string::npos) continue;
        // Too many such fonts fail the whole preparation, discarding the inlined text with it.
        if (++counted > kMaxThaiFonts) return std::unexpected(fail(kTooManyThaiFonts));
        auto pairs = dovel_fonts::pdf::thai::recovered_thai_map(work, *font);
        if (!pairs) continue;
        const Object* map_entry = font->get("ToUnicode");
        auto map = map_entry ? work.resolve(*map_entry) : nullptr;
        const auto* stream = map ? map->as_stream() : nullptr;
        if (!stream) continue;
        DecodeBudget budget(kToUnicodeLimit, 0);
        auto decoded = budget.decode_strict(work, *stream);
        if (!decoded) return std::unexpected(EditError(decoded.error()));
        const std::vector<std::uint8_t>& bytes = *decoded;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The new block goes before the last endcmap, keeping the existing program intact around
        // it. A program without that word is left alone.
        const auto at = text.rfind("endcmap");
        if (at == std::string_view::npos) continue;
        std::string block = fmt::format("\n{} beginbfchar\n", pairs->size());
        // Code 0x41 paired with U+0E01 is written as <0041> <0e01>.
        for (const auto& [code, c] : *pairs) block += fmt::format("<{:04x}> <{:04x}>\n", code, static_cast<std::uint32_t>(c));
        block += "endbfchar\n";
        std::vector<std::uint8_t> rebuilt(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        rebuilt.insert(rebuilt.end(), block.begin(), block.end());
        rebuilt.insert(rebuilt.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
        const std::uint32_t map_number =
            work.add(Object(dovel_cos::object::Stream::flate(Dict{}, rebuilt)));
        Dict copy = *font;
        copy.set("ToUnicode", Object(ObjRef{map_number, 0}));
        // The changed font is a new object under the same resource name, so other users of the
        // original font object keep their map.
        const std::uint32_t font_number = work.add(Object(std::move(copy)));
        fonts.set(key, Object(ObjRef{font_number, 0}));
        ++out.repaired_fonts;
    }
    if (out.repaired_fonts == 0) return {};
    resources.set("Font", Object(std::move(fonts)));
    if (auto stored = store_page(work, p->reference, {{"Resources", Object(std::move(resources))}}); !stored)
        return stored;
    work.note_repair(fmt::format("Recovered the damaged legacy THSarabunPSK Thai character map in {} page font(s); "
                                 "original glyph programs were preserved",
                                 out.repaired_fonts));
    return {};
}

}  // namespace

std::expected<Preparation, EditError> prepare(Document& doc, std::uint64_t page) {
    // Until the final move all changes go to this clone, so any error leaves the caller's document
    // untouched.
    Document work = doc.clone();
    Preparation out;
    if (auto r = ungroup_passes(work, page, out); !r) return std::unexpected(r.error());
    // Done after the passes, as retries remove notes by text. The same refusal met at several
    // placements is then listed once.
    std::sort(out.refused_groups.begin(), out.refused_groups.end());
    out.refused_groups.erase(std::unique(out.refused_groups.begin(), out.refused_groups.end()),
                             out.refused_groups.end());
    if (auto r = repair_thai_maps(work, page, out); !r) return std::unexpected(r.error());
    // Refusals are still returned to the caller here, but aren't noted in the document because
    // nothing was changed.
    if (out.prepared_groups == 0 && out.repaired_fonts == 0) return out;
    for (const std::string& note : out.refused_groups) work.note_repair(fmt::format("Grouped text left intact: {}", note));
    if (out.prepared_groups != 0)
        work.note_repair(fmt::format("Prepared {} grouped text placement(s) on page {} for direct source-text editing",
                                     out.prepared_groups, page + 1));
    doc = std::move(work);
    return out;
}

// One line from a Form is enough. Line numbers beyond the given span are ignored, and a block
// without lines gives false.
bool drawn_in_form(std::span<const lines::TextLine> lines, const blocks::TextBlock& block) {
    return std::any_of(block.lines.begin(), block.lines.end(),
                       [&](std::size_t l) { return l < lines.size() && lines[l].in_form; });
}

// Gives none when preparation fails and also when only fonts were repaired, so a returned copy has
// at least one group inlined.
std::optional<Document> prepared_copy(const Document& doc, std::uint64_t page) {
    Document copy = doc.clone();
    auto made = prepare(copy, page);
    if (!made || made->prepared_groups == 0) return std::nullopt;
    return copy;
}

}  // namespace dovel_edit::text::forms
