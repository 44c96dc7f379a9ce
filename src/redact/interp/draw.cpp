// The walk's Do: forms walked recursively and replaced by rewritten copies,
// images removed or cleared, XObjects of hidden layers removed.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "redact/image.h"
#include "redact/interp/form_memo.h"
#include "redact/interp/prune.h"
#include "redact/interp/walk.h"
#include "redact/interp/xobject.h"
#include "redact/tags.h"
#include "redact/type3.h"
#include "redact/verify/extract.h"

namespace dovel_redact::interp {

namespace {

using dovel_cos::object::Stream;

bool overlaps_any(std::span<const Rect> marks, const Rect& box) {
    for (const Rect& m : marks)
        if (overlaps(m, box)) return true;
    return false;
}

Rect rect_of(const std::array<double, 4>& b) { return Rect{b[0], b[1], b[2], b[3]}; }

// Elements are moved out, so `from` keeps its length but its entries may be hollow afterwards;
// don't rely on their contents once they have been appended.
template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Numbering starts one past the count of names handed out and climbs until both `dict` and the
// scope's own names are clear. With two names handed out it tries DVRedacted3; if the dictionary
// already has that one, it takes DVRedacted4.
std::string fresh_name(Scope& scope, const Dict& dict) {
    // The set mirrors the list for fast lookup and is rebuilt only when their sizes differ, so
    // code that edits the list must change its length for the set to follow.
    if (scope.fresh_lookup.size() != scope.fresh_names.size())
        scope.fresh_lookup = std::unordered_set<std::string>(scope.fresh_names.begin(), scope.fresh_names.end());
    std::uint64_t n = scope.fresh_names.size() + 1;
    std::string candidate = fmt::format("DVRedacted{}", n);
    while (dict.get(candidate) || scope.fresh_lookup.contains(candidate)) candidate = fmt::format("DVRedacted{}", ++n);
    scope.fresh_names.push_back(candidate);
    scope.fresh_lookup.insert(candidate);
    return candidate;
}

// Returns a copy, so the result stays valid after `held` lets go of the resolved object. Anything
// that is not a dictionary gives nullopt.
std::optional<Dict> resolved_dict(const Document& doc, const Object& object) {
    auto held = doc.resolve(object);
    if (const Dict* d = dict_of(held.get())) return *d;
    return std::nullopt;
}

// Emits the new Do itself, so callers return false to keep the old one from being emitted as well.
// The old name stays in `xobjects`, where a later Do of the same name still finds the original;
// the fresh name is added there so that `fresh_name` sees it as taken.
void Walk::replace(Scope& scope, const std::string& name, ObjRef old, ObjRef made, Output& out) {
    const std::string fresh = fresh_name(scope, xobjects);
    xobjects.set(fresh, Object(made));
    out.new_xobjects.emplace_back(fresh, made);
    out.replaced_names.push_back(name);
    out.doomed_xobjects.push_back(old);
    out.ops.emplace_back("Do", std::vector<Object>{Object::name(fresh)});
    out.changed = true;
}

// True leaves the Do as it stands, false means it was removed or already replaced in `out.ops`. A
// Do with no name operand, an unknown name, a value that is not a reference or a target that is
// not a stream is left alone.
bool Walk::draw_xobject(Document& doc, Scope& scope, const Dict& resources, const Op& op, Output& out) {
    uses_patterns(out, gs, true, true);
    const auto name = op.operands.empty() ? std::nullopt : op.operands.back().as_name();
    if (!name) return true;
    const Object* value = xobjects.get(*name);
    const auto ref = value ? value->as_ref() : std::nullopt;
    if (!ref) return true;
    // `stream` points into `held`, which therefore has to live until the form or image has been
    // dealt with.
    const auto held = doc.get(ref->num, ref->generation);
    const Stream* stream = held->as_stream();
    if (!stream) return true;
    const std::string key(*name);

    if (const Object* oc = stream->dict.get("OC"); oc && scope.drop_hidden_layers) {
        bool hidden = false;
        if (oc->kind() == Object::Kind::Reference) {
            // A direct OC value has no reference of its own, so in the branches below its answer
            // is cached under the XObject's reference instead.
            hidden = scope.layer_hidden(doc, *oc);
        } else if (auto it = scope.xobject_oc_cache.find(*ref); it != scope.xobject_oc_cache.end()) {
            hidden = it->second;
        } else {
            hidden = scope.layer_hidden(doc, *oc);
            scope.xobject_oc_cache.emplace(*ref, hidden);
        }
        if (hidden) {
            ++scope.hidden_count;
            // The count was raised above, so counting and removing agree on the number; the hidden
            // XObject is not walked in either case, and nothing inside it is counted separately.
            if (scope.count_only) return true;
            out.replaced_names.push_back(key);
            out.doomed_xobjects.push_back(*ref);
            out.changed = true;
            return false;
        }
    }
    const auto subtype = stream->dict.name("Subtype");
    if (subtype == "Form") return draw_form(doc, scope, resources, key, *ref, *stream, out);
    if (subtype == "Image") return draw_image(doc, scope, key, *ref, *stream, out);
    return true;
}

// Works in stages: place the form, leave early where no mark can touch it, reuse a recorded
// result, else decode and walk the content with its own `Output`, then store a copy if that output
// shows a change. Where `out.error` is set the return is true, so the original Do stands.
bool Walk::draw_form(Document& doc, Scope& scope, const Dict& resources, const std::string& name, ObjRef ref,
                     const Stream& form, Output& out) {
    // Either kind of hidden-information pass sets `hidden_pass`; `pure_hidden` is the narrower
    // case of dropping layers with no visible area, where the place of a form matters least. With
    // both a visible area and layers to drop, `hidden_pass` is true and `pure_hidden` false.
    const bool page_box = scope.visible_area.has_value();
    const bool hidden_pass = page_box || scope.drop_hidden_layers;
    const bool pure_hidden = !page_box && scope.drop_hidden_layers;
    // What a form that can't be walked counts in a count-only walk.
    const auto count_unwalked = [&](bool as_found) {
        if (hidden_pass) {
            ++scope.hidden_count;
        } else if (as_found) {
            ++out.found;
        }
    };
    // Used for a form whose content could not be walked. No Do is emitted in its place, and
    // `incomplete` records that more went than the marks asked for.
    const auto remove = [&] {
        ++scope.tally.forms_removed;
        scope.incomplete = true;
        out.replaced_names.push_back(name);
        out.doomed_xobjects.push_back(ref);
        out.changed = true;
        return false;
    };

    auto matrix = verify::extract::matrix_of(doc, form.dict);
    if (!matrix) {
        if (!pure_hidden) {
            if (scope.count_only) {
                count_unwalked(true);
            } else {
                out.error = CosError::syntax(kFormMatrixUnreadable, 0);
            }
            return true;
        }
        matrix = Matrix{};
    }
    // The form's own matrix applies first, then the matrix in force at the Do.
    const Matrix transform = matrix->then(gs.ctm);
    // A form drawn inside itself, through forms drawing each other, is not
    // walked again where marks are applied or hidden information removed:
    // viewers stop drawing at such a cycle, so the Do names the copy the
    // form's outer walk makes, and the copies draw each other as the
    // originals did. Keeping the original there would leave the text
    // removed from the copies drawn again one level down, past where the
    // cycle stopped before. Counting hidden information, the outer walk
    // counts the form once. Either way a cycle costs one walk per form.
    if (!scope.count_only || hidden_pass) {
        for (std::size_t level = 0; level < scope.walking.size(); ++level) {
            Scope::Walking& around = scope.walking[level];
            if (around.form != ref) continue;
            // Levels count from the outermost form, and the smallest one re-entered is kept. If A
            // at level 0 draws B at level 1 and B draws A, this becomes 0.
            scope.drawn_again_from = std::min(scope.drawn_again_from, level);
            if (scope.count_only) return true;
            // Reserves an object number with an empty object, because the copy's content is not
            // known until the outer walk ends. `store` fills it in then, and a second inner
            // drawing reuses the same number.
            if (!around.copy) around.copy = ObjRef{doc.add(Object()), 0};
            replace(scope, name, ref, *around.copy, out);
            return false;
        }
    }
    // Only a pass over marks may skip by position; hidden content can sit in a form anywhere. A
    // form with BBox 0 0 10 10 moved right by 100 covers x 100 to 110, so a mark ending at x 50
    // leaves it alone. A BBox that can't be read proves nothing, and the form is walked.
    if (!hidden_pass) {
        const Object* stored = form.dict.get("BBox");
        if (auto box = xobject::bbox(doc, stored ? *stored : Object())) {
            const Rect placed = rect_of(transform.bbox((*box)[0], (*box)[1], (*box)[2], (*box)[3]));
            if (scope.marks.empty() || !overlaps_any(scope.marks, placed)) return true;
        }
    }
    // Bounds the recursion. Content below this depth is not examined, so when applying changes the
    // form is removed and not kept unchecked.
    if (scope.form_depth >= kMaxFormDepth) {
        if (scope.count_only) {
            count_unwalked(false);
            return true;
        }
        return remove();
    }

    // A form without a usable Resources dictionary draws with those of whatever draws it. The flag
    // is needed again below, for the memo key and for pattern names.
    Dict form_resources;
    bool inherited = true;
    if (const Object* own = form.dict.get("Resources"))
        if (auto d = resolved_dict(doc, *own)) {
            form_resources = std::move(*d);
            inherited = false;
        }
    if (inherited) form_resources = resources;

    // The same form drawn again from the same state does what it did then
    // (the hidden groups it kept are in the page's set already).
    std::optional<FormRecording> recording;
    if (!scope.count_only || hidden_pass) {
        Gs start_gs = gs;
        start_gs.ctm = transform;
        // Holds what the walk's result depends on besides the form itself: depth, placed graphics
        // state, text run so far and the forms being walked, which decide where a cycle is cut.
        // Inherited resources join the key only when the form uses them. Any new state that the
        // walk reads has to be added here, or a memo could be replayed where it does not fit.
        FormStart start{scope.form_depth,
                        std::move(start_gs),
                        std::nullopt,
                        {},
                        ends_in_white_space(scope.run),
                        Scope::blank(scope.run),
                        scope.run.size(),
                        scope.last_end};
        if (inherited) start.inherited = form_resources;
        if (!scope.count_only || hidden_pass)
            for (const Scope::Walking& around : scope.walking) start.walking.push_back(around.form);
        if (scope.form_memos)
            if (const FormMemo* memo = scope.form_memos->find(ref, start, scope)) {
                // The recorded effects are repeated in `out`; a memo without a copy means the form
                // came through unchanged and its Do stays.
                replay(scope, *memo, out);
                if (!memo->made) return true;
                replace(scope, name, ref, *memo->made, out);
                return false;
            }
        // Has to be set up before this drawing adds anything to `out`.
        recording.emplace(scope, std::move(start), out);
    }

    // Stands as the error when no items are left, in which case the form is not decoded at all.
    std::expected<Stream::Decoded, CosError> decoded = std::unexpected(CosError::decode(
        fmt::format("the page draws more than {} form XObjects", dovel_cos::budget::kPageItems)));
    if (scope.budget.items > 0) {
        --scope.budget.items;
        decoded = scope.budget.decode_strict(doc, form);
    }
    if (!decoded) {
        // With budget left, the failure is this form's own and only the form is given up. With the
        // budget spent, the whole walk reports an error. The item was taken before this test, so a
        // failure on the last item, 1 going to 0, counts as spent.
        if (scope.budget.remaining > 0 && scope.budget.items > 0) {
            if (scope.count_only) {
                count_unwalked(false);
                return true;
            }
            return remove();
        }
        if (scope.count_only) {
            count_unwalked(true);
        } else {
            out.error = decoded.error();
        }
        return true;
    }

    Output walked;
    std::vector<std::vector<std::uint8_t>> pieces;
    pieces.push_back(std::move(*decoded));
    std::shared_ptr<const ParsedForm> parsed;
    // Parsing depends only on the form's bytes, so the result is shared between drawings with
    // different states. Large forms are parsed again each time to bound what the cache holds; the
    // shared pointer keeps this one alive through the nested walk.
    if (auto it = scope.parsed_forms.find(ref); it != scope.parsed_forms.end()) {
        parsed = it->second;
    } else {
        auto joined = dovel_content::Pieces::join(pieces);
        auto ops = dovel_content::parse_pieces(joined.bytes, joined.ends);
        parsed = std::make_shared<const ParsedForm>(ParsedForm{std::move(joined), std::move(ops)});
        if (pieces[0].size() <= kMaxParsedFormBytes) scope.parsed_forms.emplace(ref, parsed);
    }
    // The number kept for this drawing's copy, when a form inside it drew
    // it again.
    std::optional<ObjRef> kept_copy;
    {
        // Font names mean something else under the form's resources, so the cache starts empty
        // inside and the drawer's is put back afterwards.
        auto fonts_aside = std::exchange(scope.fonts, {});
        ++scope.form_depth;
        scope.walking.push_back(Scope::Walking{ref, std::nullopt});
        // A copy of the state, so what the form sets does not leak into the operators after the
        // Do.
        Gs form_gs = gs;
        form_gs.ctm = transform;
        process_parsed(walked, doc, scope, parsed->joined, parsed->parsed, form_resources, std::move(form_gs));
        // Read before the pop, since a nested drawing writes the reserved number into this entry.
        kept_copy = scope.walking.back().copy;
        scope.walking.pop_back();
        --scope.form_depth;
        scope.fonts = std::move(fonts_aside);
    }
    // Stores a copy under the number kept for it, or as a new object.
    const auto store = [&](Stream copy) {
        if (!kept_copy) return ObjRef{doc.add(Object(std::move(copy))), 0};
        doc.set(kept_copy->num, kept_copy->generation, Object(std::move(copy)));
        return *kept_copy;
    };

    // Merged ahead of the returns below, so counts and damage flags reach the drawer even if the
    // form is unchanged. `new_xobjects` and `replaced_names` are left out: they name entries in
    // the form's resources, not the drawer's.
    out.found += walked.found;
    out.type3_text = out.type3_text || walked.type3_text;
    out.vertical_text = out.vertical_text || walked.vertical_text;
    out.inline_image_damage = out.inline_image_damage || walked.inline_image_damage;
    out.syntax_damage = out.syntax_damage || walked.syntax_damage;
    append(out.doomed_xobjects, walked.doomed_xobjects);
    append(out.retired_properties, walked.retired_properties);
    append(out.rewritten_forms, walked.rewritten_forms);
    if (walked.error) out.error = std::move(walked.error);
    // Pattern names used inside refer to the drawer's resources only when the form inherits them.
    if (inherited) append(out.used_patterns, walked.used_patterns);

    if (scope.count_only) {
        if (recording && !out.error) recording->keep(ref, walked, out, std::nullopt);
        return true;
    }
    // The form was walked as a single piece, so its rewritten content, if any, is the first
    // stream.
    const bool changed = !walked.streams.empty() && walked.streams[0].has_value();
    if (!changed && walked.new_xobjects.empty() && walked.replaced_names.empty()) {
        // A form drawn again inside itself was replaced there, so this
        // drawing changed; should it not have, the kept number still draws
        // the form as it was.
        if (kept_copy) store(Stream{form.dict, form.data});
        if (recording && !out.error) recording->keep(ref, walked, out, std::nullopt);
        return true;
    }

    Dict dict = form.dict;
    dict.remove("Length");
    if (changed) dict.remove("DVAdded");
    // Starts from the resources in effect, inherited or not. An inheriting form whose copy needs
    // other entries thus gets a full dictionary of its own, while one that needs none goes on
    // inheriting.
    Dict pruned = form_resources;
    // The fresh names go in before pruning, which looks at the rewritten content that draws them.
    if (!walked.new_xobjects.empty()) {
        Dict own_xobjects = res_dict(doc, pruned, "XObject");
        for (const auto& [fresh, made] : walked.new_xobjects) own_xobjects.set(fresh, Object(made));
        pruned.set("XObject", Object(std::move(own_xobjects)));
    }
    if (changed) {
        const std::vector<std::vector<std::uint8_t>> content{*walked.streams[0]};
        auto retired = prune::prune_properties(doc, scope.budget, pruned, content);
        if (!retired) {
            out.error = retired.error();
            return true;
        }
        if (auto kept = prune::prune_form_resources(doc, scope.budget, pruned, content[0]); !kept) {
            out.error = kept.error();
            return true;
        }
        // Type 3 fonts that only removed text selected leave the copy's fonts.
        if (auto fonts = type3::prune_type3_from_resources(doc, scope.budget, pruned, content, nullptr); !fonts) {
            out.error = fonts.error();
            return true;
        }
        append(out.retired_properties, *retired);
    }
    if (!(pruned == form_resources)) dict.set("Resources", Object(std::move(pruned)));
    // The structure tree is cleaned later with what the rewrite changed.
    const std::vector<std::uint8_t>& before = pieces[0];
    auto marked = tags::touched(doc, form_resources, before, changed ? *walked.streams[0] : before);
    // Unchanged content keeps its encoded data together with the dictionary entries describing it;
    // only the resources differ.
    Stream rewritten = changed ? Stream::flate(std::move(dict), *walked.streams[0]) : Stream{std::move(dict), form.data};
    const ObjRef made = store(std::move(rewritten));
    out.rewritten_forms.push_back(
        RewrittenForm{ref, made, std::move(marked.changed_mcids), std::move(marked.unpainted_mcids)});
    ++scope.tally.forms_rewritten;
    // Recorded before `replace`, because a memo hit calls `replace` itself after the replay, with
    // a fresh name for that drawing.
    if (recording && !out.error) recording->keep(ref, walked, out, made);
    replace(scope, name, ref, made, out);
    return false;
}

bool Walk::draw_image(Document& doc, Scope& scope, const std::string& name, ObjRef ref, const Stream& image,
                      Output& out) {
    // An image fills the unit square, so the current matrix alone places it. Scaled to 200 by 100
    // and moved to 50, 50, it covers x 50 to 250 and y 50 to 150.
    const Rect box = rect_of(gs.ctm.bbox(0, 0, 1, 1));
    if (scope.marks.empty() || !overlaps_any(scope.marks, box)) return true;
    // An image under a mark adds nothing to the counts here.
    if (scope.count_only) return true;
    const auto remove = [&] {
        ++scope.tally.images_removed;
        out.replaced_names.push_back(name);
        out.doomed_xobjects.push_back(ref);
        out.changed = true;
        return false;
    };
    // An image wholly under the marks goes without being decoded by `image::clear` or drawing on
    // the image budget.
    if (Scope::covered(scope.marks, box)) return remove();
    auto outcome = image::clear(doc, image, gs.ctm, scope.marks, scope.image_budget);
    switch (outcome.kind) {
        case image::Outcome::Kind::Unchanged:
            return true;
        case image::Outcome::Kind::RemoveWhole:
            return remove();
        case image::Outcome::Kind::Replaced:
            break;
    }
    // The cleared image becomes a new object, since which part lies under the marks depends on
    // this drawing's matrix.
    const ObjRef made{doc.add(Object(std::move(outcome.stream))), 0};
    replace(scope, name, ref, made, out);
    ++scope.tally.images_cleared;
    return false;
}

}  // namespace dovel_redact::interp
