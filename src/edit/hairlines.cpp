/*
 * Widens strokes that would print too thin by editing the content operators of pages, Forms, Type
 * 3 glyph procedures and tiling patterns. The entry point at the end checks the request, then
 * takes the pages in order: page streams first, descending into the Forms they draw, then glyphs
 * and patterns if asked. A stream is parsed, replayed to follow matrix and line width, and written
 * anew only if something changed. One run object spans all pages and holds the finished Form
 * versions, the original Form streams and the remaining budgets. What is drawn elsewhere has to be
 * gathered before the first change.
 */
#include "edit/hairlines.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "content/ops.h"
#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/images/common.h"
#include "edit/elsewhere.h"
#include "edit/page_streams.h"
#include "filters/filter.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_edit::hairlines {

namespace {

using dovel_content::Op;
using dovel_cos::object::Array;
using dovel_cos::object::Object;

// A resolved value as a dictionary: a dictionary, or a stream's.
using dovel_edit::images::detail::dict_of;
using dovel_edit::images::detail::is_number;
using dovel_edit::images::detail::one_of;

// Exactly six numbers among the resolved elements of an array value.
std::optional<Six> hl_six(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto v = doc.resolve(*value);
    const Array* a = v ? v->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<double> taken;
    for (const Object& e : *a) {
        auto r = doc.resolve(e);
        if (r && is_number(*r)) taken.push_back(*r->as_f64());
    }
    if (taken.size() != 6) return std::nullopt;
    return Six{taken[0], taken[1], taken[2], taken[3], taken[4], taken[5]};
}

// M × ctm, M applied first.
Six hl_concat(const Six& m, const Six& c) {
    // Order matters for the translation. Scaling by 2 and then moving by 10 gives e = 0 * 1 + 0 *
    // 0 + 10 = 10; with the arguments swapped, the move is scaled too and e = 10 * 2 = 20.
    return {m[0] * c[0] + m[1] * c[2], m[0] * c[1] + m[1] * c[3], m[2] * c[0] + m[3] * c[2],
            m[2] * c[1] + m[3] * c[3], m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
}

// Decodes a Form, glyph procedure or pattern within the stream limit,
// charging the call's allowance; an allowance that runs out marks the run.
std::optional<Bytes> hl_decode(const Document& doc, const Stream& s, Run& run) {
    if (run.allowance == 0) {
        run.truncated = true;
        return std::nullopt;
    }
    auto d = doc.decoding_view(s).decoded_spending(kHairlineStreamLimit, run.allowance);
    if (d) return std::move(*d);
    // The spent allowance is recognised by finding this error's text in the returned message. A
    // stream that fails to decode with another message also gives none, but does not mark the run
    // as truncated.
    static const std::string spent = dovel_filters::FilterError::image_work().message();
    if (d.error().message().find(spent) != std::string::npos) run.truncated = true;
    return std::nullopt;
}

// The stream with /Length, /Filter and /DecodeParms dropped and the new
// bytes compressed.
Stream hl_flate(Dict dict, const Bytes& bytes) {
    // These entries describe the old encoded bytes. Left in place, they would make a reader apply
    // the former filters to data that is now plain Flate.
    dict.remove("Length");
    dict.remove("Filter");
    dict.remove("DecodeParms");
    return Stream::flate(std::move(dict), bytes);
}

}  // namespace

bool Hairlines::in_range(const Hairlines& h) {
    // Each bound is written as a condition that must hold, because comparisons with NaN are false.
    // Turned round into "reject if below or above", the same test would let NaN through.
    return h.narrower_than >= 0 && h.narrower_than <= kMaxHairlineWidth && h.width > 0 && h.width <= kMaxHairlineWidth;
}

ScaleKey scale_key(const Six& ctm, double line_width) {
    // Translation and rotation drop out, so [0.5 0 0 0.5 0 0], [0.5 0 0 0.5 100 200] and [0 0.5
    // -0.5 0 0 0] all have scale 0.5 and can share one Form version. The bit patterns give map
    // keys a strict order even for NaN, which doubles would not.
    const double s = std::sqrt(std::fabs(ctm[0] * ctm[3] - ctm[1] * ctm[2]));
    return {std::bit_cast<std::uint64_t>(s), std::bit_cast<std::uint64_t>(line_width)};
}

std::optional<Stream> stream_of(const Document& doc, ObjRef ref) {
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    if (!loaded || !*loaded) return std::nullopt;
    if (const Stream* s = (*loaded)->as_stream()) return *s;
    return std::nullopt;
}

// Replays the operators against `state`, which the caller passes on from one stream of a page to
// the next, so a matrix, a width or an unfinished path carries over. Operators go to `out` as they
// are met; a fix needs the place in `out` where the path began.
Rewritten rewrite(std::span<const std::uint8_t> bytes, StrokeState& state, double narrower_than, double width,
                  const Dict* resources, const Document& doc, std::vector<Drawn>& drawn, const RenameMap& renames) {
    auto parsed = dovel_content::parse(bytes);
    std::optional<Dict> xobjects, states;
    if (resources) {
        xobjects = dict_of(doc, resources->get("XObject"));
        states = dict_of(doc, resources->get("ExtGState"));
    }
    std::vector<Op> out;
    out.reserve(parsed.ops.size() + 8);
    bool started = false, changed = false;
    std::size_t start = 0;
    Rewritten result;
    for (Op& op : parsed.ops) {
        const std::string_view o = op.operator_;
        if (o == "q") {
            state.saved.emplace_back(state.ctm, state.line_width);
            // Dropping the oldest entry keeps the inner levels restoring correctly. The outermost
            // "Q" operators then find the list empty and leave the state as it is.
            if (state.saved.size() > kMaxSavedStrokeStates) state.saved.erase(state.saved.begin());
        } else if (o == "Q") {
            if (!state.saved.empty()) {
                std::tie(state.ctm, state.line_width) = state.saved.back();
                state.saved.pop_back();
            }
        } else if (o == "cm") {
            // The new matrix goes on the left, since "cm" applies before whatever is already in
            // force. Without six numeric operands the matrix stays as it was.
            if (auto m = op.nums<6>()) state.ctm = hl_concat({(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}, state.ctm);
        } else if (o == "w") {
            if (!op.operands.empty() && is_number(op.operands.back())) state.line_width = *op.operands.back().as_f64();
        } else if (o == "gs") {
            if (states && !op.operands.empty()) {
                if (auto name = op.operands.front().as_name()) {
                    if (const Object* entry = states->get(*name)) {
                        if (auto gs = dict_of(doc, entry)) {
                            if (const Object* lw = gs->get("LW")) {
                                auto v = doc.resolve(*lw);
                                // An /LW that does not resolve to an integer or a finite real
                                // leaves the tracked width alone. The dictionary itself is only
                                // read: a fix is made with "w" operators around the stroke.
                                if (v && (v->kind() == Object::Kind::Integer ||
                                          (v->kind() == Object::Kind::Real && std::isfinite(*v->as_f64()))))
                                    state.line_width = *v->as_f64();
                            }
                        }
                    }
                }
            }
        } else if (o == "m" || o == "re") {
            // Only the first "m" or "re" of a path sets the mark. Later subpaths belong to the
            // same path, and a "w" placed between them would fall inside path construction, where
            // PDF does not allow it.
            if (!state.path_open) {
                state.path_open = started = true;
                start = out.size();
            }
        } else if (o == "f" || o == "F" || o == "f*" || o == "n") {
            // These end the path without stroking it, so the mark is dropped and the next path
            // sets its own.
            state.path_open = started = false;
        } else if (one_of(o, {"S", "s", "B", "b", "B*", "b*"})) {
            const Six& c = state.ctm;
            const double det = c[0] * c[3] - c[1] * c[2];
            const double s = std::sqrt(std::fabs(det));
            const double lw = state.line_width;
            // Line width is in user space, so `lw * s` is the width on the page. With a threshold
            // of 0.216, width 0.4 at scale 0.5 gives 0.2 and counts; a result of exactly 0.216
            // does not. Widths of 0 or less count at any threshold, as PDF draws 0 as the thinnest
            // line the device can make. A zero or NaN determinant is left out because `s` divides
            // the new width below.
            const bool hairline = det != 0 && !std::isnan(det) && (lw <= 0 || narrower_than > lw * s);
            std::optional<std::size_t> at;
            // A path begun in this stream has its mark. With no path open, the place just before
            // the painting operator will do. A path begun in an earlier stream gets no position,
            // because its start is not in `out`, and the stroke stays unchanged.
            if (started) {
                at = start;
            } else if (!state.path_open) {
                at = out.size();
            }
            state.path_open = started = false;
            if (hairline && at) {
                // Dividing by the scale makes the stroke `width` points wide on the page: 0.72 at
                // scale 0.5 is written as 1.44. The mark is still valid here, since nothing is
                // inserted into `out` between the start of a path and its painting operator.
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(*at), Op("w", {Object::real(width / s)}));
                out.push_back(std::move(op));
                // Puts the tracked width back, so later strokes see what they saw before and
                // `state.line_width` needs no update.
                out.push_back(Op("w", {Object::real(lw)}));
                ++result.fixed;
                changed = true;
                continue;
            }
        } else if (o == "Do") {
            if (xobjects && !op.operands.empty()) {
                if (auto name = op.operands.front().as_name()) {
                    const Object* entry = xobjects->get(*name);
                    // Only XObjects given by reference are followed: the reference identifies the
                    // Form in the memo and is what a new version replaces.
                    const auto ref = entry ? entry->as_ref() : std::nullopt;
                    auto target = ref ? doc.get(ref->num, ref->generation) : nullptr;
                    const Stream* form = target ? target->as_stream() : nullptr;
                    const Object* subtype = form ? form->dict.get("Subtype") : nullptr;
                    if (subtype && subtype->is_name("Form")) {
                        std::string original(*name);
                        if (!renames.empty()) {
                            // The key is built from the state at this "Do", so one name can lead
                            // to different versions within a stream. It matches because the second
                            // pass starts from the same state and computes bit-identical values.
                            if (auto r = renames.find({original, scale_key(state.ctm, state.line_width)});
                                r != renames.end()) {
                                op.operands.front() = Object::name(r->second);
                                changed = true;
                            }
                        }
                        // Records the name as the stream has it, even when renamed, and the matrix
                        // before the Form's own /Matrix, which is applied when the Form is
                        // processed.
                        drawn.push_back({std::move(original), *ref, state.ctm, state.line_width});
                    }
                }
            }
        }
        out.push_back(std::move(op));
    }
    if (changed) {
        Bytes written;
        written.reserve(bytes.size() + 16 * result.fixed);
        for (const Op& op : out) dovel_content::write_op(op, written);
        // Operands after the last operator belong to an operation the page's
        // next stream finishes; they are kept as written.
        const std::size_t tail = parsed.ops.empty() ? 0 : std::min(parsed.ops.back().end, bytes.size());
        written.insert(written.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tail), bytes.end());
        result.bytes = std::move(written);
    }
    return result;
}

// Works in two passes. The first fixes the streams and collects the Forms drawn; each distinct
// name and scale then gets a Form version, by recursion where needed. If one name needs several
// versions, a second pass starts again from the original streams and renames the "Do" operands.
// Forms are stored in the document here, but the context's own streams and XObject dictionary are
// handed back for the caller to store.
ContextResult fix_context(Document& doc, Run& run, double narrower_than, double width,
                          const std::vector<Bytes>& streams, const StrokeState& state, const Dict* resources,
                          std::uint64_t depth) {
    ContextResult result;
    StrokeState first = state;
    std::vector<Drawn> drawn;
    const RenameMap no_renames;
    result.changed.reserve(streams.size());
    for (const Bytes& b : streams) {
        auto r = rewrite(b, first, narrower_than, width, resources, doc, drawn, no_renames);
        result.changed.push_back(std::move(r.bytes));
        result.fixed += r.fixed;
    }
    if (drawn.empty() || !resources) return result;
    auto listed = dict_of(doc, resources->get("XObject"));
    if (!listed) return result;
    Dict working = std::move(*listed);
    const std::uint64_t child = depth + 1;
    std::map<std::pair<std::string, ScaleKey>, ObjRef> versions;
    std::vector<std::pair<std::string, std::vector<ObjRef>>> version_list;

    for (const Drawn& d : drawn) {
        const ScaleKey key = scale_key(d.ctm, d.line_width);
        if (versions.contains({d.name, key})) continue;
        ObjRef version = d.form;
        std::uint64_t adds = 0;
        // Reuses the version made for this Form at this scale, whichever page or name led to it.
        // `adds` stays 0, so its strokes are counted only once per call.
        if (auto m = run.memo.find({d.form, key}); m != run.memo.end()) {
            version = m->second;
        } else if (child > kMaxFormDepth || run.budget == 0) {
            version = d.form;
        } else {
            --run.budget;
            // Entered before the recursion, so that a Form which draws itself at the same scale,
            // directly or through others, finds this entry and stops. The final version replaces
            // it below.
            run.memo[{d.form, key}] = d.form;
            const Stream* source = nullptr;
            // Keeps the stream as first loaded. Once the Form has been changed in place for one
            // scale, another scale must still start from the original bytes, not from widths
            // already fitted to the first.
            if (auto it = run.sources.find(d.form); it != run.sources.end()) {
                source = &it->second;
            } else if (auto s = stream_of(doc, d.form)) {
                // The pointer is used again after the recursion, which may add more sources.
                // Growing an `unordered_map` does not move its elements; a container that does
                // would leave this pointer dangling.
                source = &run.sources.emplace(d.form, std::move(*s)).first->second;
            }
            std::optional<Bytes> decoded = source ? hl_decode(doc, *source, run) : std::nullopt;
            if (decoded) {
                const auto matrix = hl_six(doc, source->dict.get("Matrix"));
                // The Form's /Matrix applies before the matrix at the drawing. With a scale of 0.1
                // there and 1 at the "Do", a line of width 1 comes to 0.1 on the page and is
                // rewritten as 7.2.
                const Six ctm = matrix ? hl_concat(*matrix, d.ctm) : d.ctm;
                const auto form_resources = dict_of(doc, source->dict.get("Resources"));
                // A Form inherits matrix and line width from where it is drawn, but starts with no
                // open path and nothing saved, so an unmatched "Q" inside it cannot reach the
                // caller's states.
                StrokeState form_state;
                form_state.ctm = ctm;
                form_state.line_width = d.line_width;
                std::vector<Bytes> one;
                one.push_back(std::move(*decoded));
                ContextResult inner = fix_context(doc, run, narrower_than, width, one, form_state,
                                                  form_resources ? &*form_resources : nullptr, child);
                const bool new_bytes = !inner.changed.empty() && inner.changed.front().has_value();
                if (!new_bytes && !inner.xobjects) {
                    // This scale needs the original content. If the object already holds a version
                    // changed for another scale, the original is stored again under a new number.
                    // Otherwise the object is used as it is and recorded with `false`, so that a
                    // later scale needing changes makes a copy instead of overwriting it.
                    if (auto r = run.rewritten.find(d.form); r != run.rewritten.end() && r->second) {
                        version = ObjRef{doc.add(Object(Stream(*source))), 0};
                    } else {
                        run.rewritten.emplace(d.form, false);
                        version = d.form;
                    }
                } else {
                    Stream made = *source;
                    if (inner.xobjects) {
                        // Only the XObject entry is replaced, in a copy, so a resource dictionary
                        // shared with other objects stays untouched.
                        Dict r = form_resources ? *form_resources : Dict{};
                        r.set("XObject", Object(std::move(*inner.xobjects)));
                        made.dict.set("Resources", Object(std::move(r)));
                    }
                    // Comes after the resources are set, because it takes over the dictionary, new
                    // /Resources included.
                    if (new_bytes) made = hl_flate(std::move(made.dict), *inner.changed.front());
                    // The object may be changed in place only if nothing outside the chosen pages
                    // draws it and no other scale has claimed it, either changed or as it was.
                    if (run.drawn_elsewhere.contains(d.form) || run.rewritten.contains(d.form)) {
                        version = ObjRef{doc.add(Object(std::move(made))), 0};
                    } else {
                        doc.set(d.form.num, d.form.generation, Object(std::move(made)));
                        run.rewritten[d.form] = true;
                        version = d.form;
                    }
                }
                adds = inner.fixed;
            }
            run.memo[{d.form, key}] = version;
        }
        result.fixed += adds;
        versions[{d.name, key}] = version;
        // Groups the distinct versions by name in the order they were first drawn. Scales that
        // ended up with the same object share one entry and so need no separate name.
        auto named = std::find_if(version_list.begin(), version_list.end(),
                                  [&](const auto& entry) { return entry.first == d.name; });
        if (named == version_list.end()) {
            version_list.push_back({d.name, {version}});
        } else if (std::find(named->second.begin(), named->second.end(), version) == named->second.end()) {
            named->second.push_back(version);
        }
    }

    bool xobjects_changed = false;
    RenameMap renames;
    for (const auto& [name, list] : version_list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string given = name;
            if (i > 0) {
                // The first version keeps the name and the others get the first free suffix. If
                // /Fm1 needs objects 12 and 40, /Fm1 refers to 12 and /Fm1_hl1 to 40. Each new
                // name is set in `working` at once, so a third version finds _hl1 taken and gets
                // _hl2.
                for (std::uint64_t k = 1;; ++k) {
                    given = fmt::format("{}_hl{}", name, k);
                    if (!working.contains(given)) break;
                }
            }
            const Object* current = working.get(given);
            if (!(current && current->as_ref() == list[i])) {
                working.set(given, Object::reference(list[i].num, list[i].generation));
                xobjects_changed = true;
            }
            if (i > 0) {
                // Every scale of this name that uses the version must be renamed, not just the one
                // that produced it.
                for (const auto& [k, v] : versions)
                    if (k.first == name && v == list[i]) renames[k] = given;
            }
        }
    }
    // Starts from the original streams, since running over the first pass's output would process
    // strokes already fixed. The same strokes are widened again, so this pass's count and drawings
    // are discarded.
    if (!renames.empty()) {
        StrokeState second = state;
        std::vector<Drawn> thrown;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            auto r = rewrite(streams[i], second, narrower_than, width, resources, doc, thrown, renames);
            result.changed[i] = std::move(r.bytes);
        }
    }
    if (xobjects_changed) result.xobjects = std::move(working);
    return result;
}

std::unordered_set<ObjRef> drawn_elsewhere(const Document& doc, std::span<const std::uint64_t> pages) {
    return reached_elsewhere(doc, pages, true, [&](const Object* resources, std::vector<Object>& work) {
        // Lists what a resource dictionary leads to. Glyph procedures sit one level deeper than
        // XObjects and patterns, under each font's /CharProcs.
        auto r = dict_of(doc, resources);
        if (!r) return;
        for (const char* key : {"XObject", "Pattern"})
            if (auto d = dict_of(doc, r->get(key)))
                for (const auto& [name, value] : *d) work.push_back(value);
        if (auto fonts = dict_of(doc, r->get("Font"))) {
            for (const auto& [name, value] : *fonts) {
                auto font = dict_of(doc, &value);
                if (!font) continue;
                if (auto procs = dict_of(doc, font->get("CharProcs")))
                    for (const auto& [glyph, proc] : *procs) work.push_back(proc);
            }
        }
    });
}

namespace {

// Type 3 glyph procedures and tiling patterns the page reaches, each
// processed once per call. Gives the strokes fixed; counts the changed ones
// that are also drawn elsewhere.
std::uint64_t glyphs_and_patterns(Document& doc, Run& run, const Hairlines& settings,
                                  const std::optional<Dict>& page_resources, std::set<ObjRef>& processed,
                                  std::uint64_t& elsewhere) {
    std::vector<Dict> dicts;
    if (page_resources) dicts.push_back(*page_resources);
    std::set<ObjRef> met;
    // The list grows while it is walked, so it is indexed and its size is read each time; an
    // iterator would be invalidated by `push_back`. It ends up with the resources of the page and
    // of every Form reached through them.
    for (std::size_t i = 0; i < dicts.size(); ++i) {
        auto xobjects = dict_of(doc, dicts[i].get("XObject"));
        if (!xobjects) continue;
        for (const auto& [name, value] : *xobjects) {
            const auto ref = value.as_ref();
            // Taking each reference once ends the walk when Forms list each other in their
            // resources.
            if (!ref || !met.insert(*ref).second) continue;
            auto s = stream_of(doc, *ref);
            if (!s) continue;
            const Object* subtype = s->dict.get("Subtype");
            if (!subtype || !subtype->is_name("Form")) continue;
            if (auto r = dict_of(doc, s->dict.get("Resources"))) dicts.push_back(std::move(*r));
        }
    }
    std::uint64_t fixed = 0;
    for (const Dict& resources : dicts) {
        std::vector<std::pair<ObjRef, Six>> todo;
        if (settings.type3) {
            if (auto fonts = dict_of(doc, resources.get("Font"))) {
                for (const auto& [name, value] : *fonts) {
                    auto font = dict_of(doc, &value);
                    const Object* subtype = font ? font->get("Subtype") : nullptr;
                    if (!subtype || !subtype->is_name("Type3")) continue;
                    const Six fm = hl_six(doc, font->get("FontMatrix")).value_or(Six{0.001, 0, 0, 0.001, 0, 0});
                    Six glyph;
                    for (std::size_t k = 0; k < 6; ++k) glyph[k] = fm[k] * 10;
                    if (auto procs = dict_of(doc, font->get("CharProcs")))
                        for (const auto& [g, proc] : *procs)
                            if (auto ref = proc.as_ref()) todo.emplace_back(*ref, glyph);
                }
            }
        }
        if (settings.patterns) {
            if (auto patterns = dict_of(doc, resources.get("Pattern"))) {
                for (const auto& [name, value] : *patterns) {
                    const auto ref = value.as_ref();
                    if (!ref) continue;
                    auto s = stream_of(doc, *ref);
                    if (!s) continue;
                    const Object* type = s->dict.get("PatternType");
                    // Only tiling patterns have a content stream with strokes to fix. A
                    // /PatternType written as the real 1.0 is accepted as well.
                    const bool tiling = type && ((type->kind() == Object::Kind::Integer && *type->as_int() == 1) ||
                                                 (type->kind() == Object::Kind::Real && *type->as_f64() == 1.0));
                    if (!tiling) continue;
                    todo.emplace_back(*ref, hl_six(doc, s->dict.get("Matrix")).value_or(Six{1, 0, 0, 1, 0, 0}));
                }
            }
        }
        for (const auto& [ref, matrix] : todo) {
            // The set is shared by all pages of the call, so a procedure or pattern is handled
            // once, with the matrix from the first place that led to it.
            if (!processed.insert(ref).second) continue;
            auto s = stream_of(doc, ref);
            if (!s) continue;
            auto decoded = hl_decode(doc, *s, run);
            if (!decoded) continue;
            StrokeState st;
            st.ctm = matrix;
            auto own = dict_of(doc, s->dict.get("Resources"));
            std::vector<Drawn> thrown;
            auto r = rewrite(*decoded, st, settings.narrower_than, settings.width, own ? &*own : nullptr, doc, thrown,
                             RenameMap{});
            if (!r.bytes) continue;
            // Unlike a Form, the object is changed in place even when something outside the chosen
            // pages draws it. `elsewhere` reports how often that happened.
            doc.set(ref.num, ref.generation, Object(hl_flate(s->dict, *r.bytes)));
            if (run.drawn_elsewhere.contains(ref) && r.fixed > 0) ++elsewhere;
            fixed += r.fixed;
        }
    }
    return fixed;
}

}  // namespace

std::expected<HairlineCounts, EditError> fix_hairlines(Document& doc, std::span<const std::uint64_t> pages,
                                                       const Hairlines& settings) {
    {
        // All page numbers and the settings are checked before the first change, because the work
        // below edits the document directly and does not roll back.
        const auto list = dovel_model::pages(doc);
        for (std::uint64_t p : pages)
            if (p >= list.size()) return std::unexpected(EditError::page(p));
    }
    if (!Hairlines::in_range(settings)) {
        return std::unexpected(EditError::message(fmt::format(
            "the hairline widths must be numbers of points, above 0 and at most {}", kMaxHairlineWidth)));
    }
    Run run;
    // Must come before the loop, while the document still has its original references.
    run.drawn_elsewhere = drawn_elsewhere(doc, pages);
    std::set<ObjRef> processed;
    HairlineCounts out;
    for (std::uint64_t index : pages) {
        // Read again for each entry, since earlier pages may have changed the document and a
        // repeated page has to be seen in its current form.
        const auto list = dovel_model::pages(doc);
        if (index >= list.size()) continue;
        const auto& page = list[index];
        const std::optional<Dict> resources = dict_of(doc, page.dict.get("Resources"));
        std::uint64_t count = 0;
        // If the page's streams cannot be read, they and the Forms they draw are skipped, but
        // glyphs and patterns are still processed.
        if (auto streams = page_streams::PageStreams::read(doc, page.dict)) {
            const StrokeState start;
            auto c = fix_context(doc, run, settings.narrower_than, settings.width, streams->data, start,
                                 resources ? &*resources : nullptr, 0);
            count += c.fixed;
            auto written = std::move(*streams).write(doc, page.reference, c.changed);
            if (!written) return std::unexpected(EditError(written.error()));
            if (c.xobjects) {
                // The page gets its own direct copy of the resources with the new XObject
                // dictionary, so other pages that use the same resource dictionary keep theirs.
                Dict own = resources ? *resources : Dict{};
                own.set("XObject", Object(std::move(*c.xobjects)));
                // Loads the page object afresh instead of reusing `page.dict`, which was read
                // before the streams were written; storing that older copy would undo whatever the
                // write changed in the page.
                auto loaded = doc.try_get_reference(page.reference.num, page.reference.generation);
                Object page_object = loaded && *loaded ? Object(**loaded) : Object();
                Dict* d = page_object.as_dict_mut();
                if (!d) {
                    if (Stream* s = page_object.as_stream_mut()) d = &s->dict;
                }
                if (!d) {
                    return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(page.reference)));
                }
                d->set("Resources", Object(std::move(own)));
                if (auto stored = doc.set_existing(page.reference.num, page.reference.generation, std::move(page_object));
                    !stored)
                    return std::unexpected(EditError(stored.error()));
            }
        }
        // The resources read before the changes are enough here: a new Form version differs from
        // its original in content and XObject entries, not in fonts or patterns.
        if (settings.type3 || settings.patterns) count += glyphs_and_patterns(doc, run, settings, resources, processed, out.elsewhere);
        out.fixed += count;
        // A page whose only hairlines lie in Forms already processed for an earlier page has a
        // count of 0 and is not included.
        if (count > 0) ++out.pages;
    }
    out.truncated = run.truncated;
    return out;
}

}  // namespace dovel_edit::hairlines
