/*
 * Rewrites the colours of chosen pages into one target device family by parsing content streams,
 * turning each colour operation into RGB and writing it back as a device colour operator.
 * convert_colours drives it page by page: content streams first, then the images and Forms in the
 * page's resources, then annotation appearances. A State carries the current fill and stroke
 * spaces from one content stream of a page to the next, while a single Run keeps the decode
 * budget, the objects used outside the chosen pages and a memo of objects already handled. The set
 * of outside objects must be gathered before any editing, since put relies on it to choose between
 * overwriting and copying.
 */
#include "edit/convert_colours.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "content/ops.h"
#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/images/common.h"
#include "edit/elsewhere.h"
#include "edit/page_streams.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_edit::convert_colours {

namespace {

using colour::Space;
using dovel_content::Op;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_edit::images::detail::dict_of;
using dovel_edit::images::detail::is_number;

// Three decimals keep the written operands short: 0.2126 becomes 0.213.
double cc_round3(double x) { return std::round(x * 1000) / 1000; }

// Builds the device operator for an RGB colour. The operator tables are indexed by the target's
// numeric value, so their order must follow the enumerators, and the operand count from components
// (1, 3 or 4) must suit the operator chosen.
Op cc_colour_op(ColourTarget target, bool preserve_black, const colour::RgbColour& c, bool stroking) {
    std::vector<Object> operands;
    for (double v : components(target, c[0], c[1], c[2], preserve_black)) operands.push_back(Object::real(cc_round3(v)));
    static constexpr const char* fill_ops[] = {"g", "rg", "k"};
    static constexpr const char* stroke_ops[] = {"G", "RG", "K"};
    const auto t = static_cast<std::size_t>(target);
    return Op(stroking ? stroke_ops[t] : fill_ops[t], std::move(operands));
}

// Non-numeric operands are dropped, such as the pattern name that scn may carry, so the result can
// be shorter than the operand list.
std::vector<double> cc_numbers(const Op& op) {
    std::vector<double> out;
    out.reserve(op.operands.size());
    for (const Object& o : op.operands)
        if (is_number(o)) out.push_back(*o.as_f64());
    return out;
}

// Compares device families only. Lab, Indexed, Separation and Pattern never match, whatever they
// are based on; needs_converting unwraps Indexed before asking.
bool cc_target_is(ColourTarget t, const Space& s) {
    return (t == ColourTarget::Gray && s.is<colour::Gray>()) || (t == ColourTarget::Rgb && s.is<colour::Rgb>()) ||
           (t == ColourTarget::Cmyk && s.is<colour::Cmyk>());
}

}  // namespace

// Turns RGB into the target's operands. With preserve_black, a colour whose three channels are all
// below kNearBlack becomes pure black, in CMYK black ink alone; an RGB target passes the channels
// through and ignores the flag.
std::vector<double> components(ColourTarget target, double r, double g, double b, bool preserve_black) {
    const bool black = preserve_black && r < kNearBlack && g < kNearBlack && b < kNearBlack;
    switch (target) {
        case ColourTarget::Gray:
            if (black) return {0.0};
            // Luma weighting: pure red (1, 0, 0) gives 0.299, and white gives 1.
            return {std::clamp((0.587 * g + 0.299 * r) + 0.114 * b, 0.0, 1.0)};
        case ColourTarget::Rgb:
            return {r, g, b};
        case ColourTarget::Cmyk: {
            if (black) return {0.0, 0.0, 0.0, 1.0};
            // Black is taken out as far as the brightest channel allows. For (0.5, 0.25, 0), k is
            // 0.5 and the inks come out as 0, 0.5 and 1.
            const double k = 1 - std::max({r, g, b, 0.0});
            // Also keeps the divisor 1 - k in part away from zero.
            if (k >= 0.999) return {0.0, 0.0, 0.0, 1.0};
            const auto part = [&](double v) { return std::clamp((1 - v - k) / (1 - k), 0.0, 1.0); };
            return {part(r), part(g), part(b), k};
        }
    }
    // Reached only if target holds none of the enumerated values.
    return {0.0};
}

// Tells DeviceCMYK itself, as a name or a one-element array, from other spaces that colour.h reads
// as Cmyk, such as a four-component ICC profile. The cs handling needs this because the two start
// from different initial colours.
bool device_cmyk(const Document& doc, const Object& object) {
    auto r = doc.resolve(object);
    if (!r) return false;
    if (r->is_name("DeviceCMYK") || r->is_name("CMYK")) return true;
    const Array* a = r->as_array();
    return a && a->size() == 1 && ((*a)[0].is_name("DeviceCMYK") || (*a)[0].is_name("CMYK"));
}

std::optional<Stream> keep_images(const Document&, const Stream&, ColourTarget) { return std::nullopt; }

// Converts one content stream, updating state as it goes. Without replacements, bytes stays empty
// and the caller keeps the stream as it was. Once state is lost, this and later streams sharing it
// come back unconverted, because the space in force can no longer be known.
Rewrite rewrite(std::span<const std::uint8_t> content, State& state, const Document& doc, const Dict& cs_resources,
                bool preserve_black, ColourTarget target, dovel_cos::budget::DecodeBudget* budget) {
    Rewrite result;
    if (state.lost) return result;
    auto parsed = dovel_content::parse(content);
    // End of the last complete operation; whatever follows it is copied verbatim at the end.
    const std::size_t tail = parsed.ops.empty() ? 0 : std::min(parsed.ops.back().end, content.size());
    // Spaces selected by resource name, read once per stream.
    std::vector<std::pair<std::string, Space>> named;
    // Names go through the cache, so an Indexed lookup table behind a name is decoded and charged
    // to the budget once per stream. Spaces written in any other form are read each time.
    const auto select = [&](const Object& operand) -> Space {
        if (auto name = operand.as_name()) {
            for (const auto& [n, s] : named)
                if (n == *name) return s;
            Space s = colour::space_of(doc, operand, cs_resources, 0, budget);
            named.emplace_back(std::string(*name), s);
            return s;
        }
        return colour::space_of(doc, operand, cs_resources, 0, budget);
    };
    for (Op& op : parsed.ops) {
        const std::string_view o = op.operator_;
        if (o == "q") {
            // Bounds the memory that a long run of q can take. The empty Rewrite discards the
            // replacements made so far in this stream.
            if (state.saved.size() >= kMaxSavedSpaces) {
                state.lost = true;
                return Rewrite{};
            }
            state.saved.emplace_back(state.fill, state.stroke);
        } else if (o == "Q") {
            // A Q without a matching q leaves the current spaces alone.
            if (!state.saved.empty()) {
                state.fill = std::move(state.saved.back().first);
                state.stroke = std::move(state.saved.back().second);
                state.saved.pop_back();
            }
        } else if (o == "g" || o == "rg" || o == "k" || o == "G" || o == "RG" || o == "K") {
            // Upper-case operators set the stroking colour, lower-case ones the fill. The space is
            // then reset even if the operator is kept, so a later sc without a new cs is judged by
            // its operand count.
            const bool stroking = o[0] == 'G' || o[0] == 'R' || o[0] == 'K';
            (stroking ? state.stroke : state.fill).reset();
            // The two-letter operators here are rg and RG; among the others, g and G mean gray,
            // leaving k and K.
            const Space space = o.size() == 2              ? Space{colour::Rgb{}}
                                : (o[0] == 'g' || o[0] == 'G') ? Space{colour::Gray{}}
                                                               : Space{colour::Cmyk{}};
            if (cc_target_is(target, space)) continue;
            op = cc_colour_op(target, preserve_black, colour::rgb(space, cc_numbers(op)), stroking);
            ++result.replaced;
        } else if (o == "cs" || o == "CS") {
            const bool stroking = o == "CS";
            // The space is remembered before the Pattern test below, so that later scn operations
            // in a pattern space are recognised and left alone too.
            Space space = op.operands.empty() ? Space{colour::Gray{}} : select(op.operands.front());
            (stroking ? state.stroke : state.fill) = space;
            if (space.is<colour::Pattern>()) continue;
            // Selecting a space also sets its initial colour, so cs is replaced by an operator
            // that sets that colour. Components left out count as 0, which suits gray, RGB, Lab
            // and Indexed.
            std::vector<double> initial;
            if (space.is<colour::Cmyk>()) {
                const Object& first = op.operands.front();
                bool black = false;
                if (auto name = first.as_name()) {
                    const Object* value = cs_resources.get(*name);
                    // The name may be the device space itself or a resource that stands for it.
                    black = device_cmyk(doc, first) || (value && device_cmyk(doc, *value));
                } else {
                    black = device_cmyk(doc, first);
                }
                // DeviceCMYK starts as black, so with a gray target "/DeviceCMYK cs" becomes "0
                // g". Other four-component spaces start with no ink, which is white: "1 g".
                if (black) initial = {0, 0, 0, 1};
            } else if (space.is<colour::Separation>()) {
                // Tints start at full strength, not 0, so they must be given explicitly.
                initial.assign(8, 1.0);
            }
            op = cc_colour_op(target, preserve_black, colour::rgb(space, initial), stroking);
            ++result.replaced;
        } else if (o == "sc" || o == "scn" || o == "SC" || o == "SCN") {
            const bool stroking = o[0] == 'S';
            const std::optional<Space>& known = stroking ? state.stroke : state.fill;
            // No space is known before the first cs of a State or after a device operator. A name
            // operand then means a pattern, which is kept; otherwise one number is read as gray,
            // four as CMYK and any other count as RGB.
            if (!known) {
                if (std::any_of(op.operands.begin(), op.operands.end(), [](const Object& x) { return x.as_name(); }))
                    continue;
                const auto values = cc_numbers(op);
                const Space inferred = values.size() == 1   ? Space{colour::Gray{}}
                                       : values.size() == 4 ? Space{colour::Cmyk{}}
                                                            : Space{colour::Rgb{}};
                op = cc_colour_op(target, preserve_black, colour::rgb(inferred, values), stroking);
            } else {
                if (known->is<colour::Pattern>()) continue;
                op = cc_colour_op(target, preserve_black, colour::rgb(*known, cc_numbers(op)), stroking);
            }
            ++result.replaced;
        }
    }
    // Leaving bytes unset spares an untouched stream from being re-serialised.
    if (result.replaced == 0) return result;
    Bytes out;
    out.reserve(content.size() + content.size() / 4 + 16);
    for (const Op& op : parsed.ops) dovel_content::write_op(op, out);
    // Operands left after the last operator belong to an operation the
    // page's next stream finishes; they are kept as written.
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(tail), content.end());
    result.bytes = std::move(out);
    return result;
}

// Tells whether an image the converter declined still has colours outside the target;
// convert_xobjects uses it to count images left behind. Stencil masks carry no colour of their
// own, and an image without a ColorSpace is counted because its colours cannot be told from the
// dictionary.
bool needs_converting(const Document& doc, const Dict& image, ColourTarget target) {
    if (const Object* mask = image.get("ImageMask")) {
        auto m = doc.resolve(*mask);
        if (m && m->as_bool() == std::optional<bool>(true)) return false;
    }
    const Object* cs = image.get("ColorSpace");
    if (!cs) return true;
    Space s = colour::space_of(doc, *cs, Dict{}, 0);
    while (const auto* ix = std::get_if<colour::Indexed>(&s.v)) {
        // The base is copied out first, because ix points into the s about to be overwritten. An
        // Indexed space over DeviceRGB thus counts as RGB.
        Space base = ix->base.get();
        s = std::move(base);
    }
    return !cc_target_is(target, s);
}

// An absent or unreadable ColorSpace entry gives an empty dictionary, so named spaces then resolve
// only as the built-in names.
Dict cs_resources(const Document& doc, const std::optional<Dict>& resources) {
    if (!resources) return {};
    auto d = dict_of(doc, resources->get("ColorSpace"));
    return d ? std::move(*d) : Dict{};
}

// Collects the objects that put must not overwrite, following the XObject entries of each
// Resources dictionary handed to the callback.
std::unordered_set<ObjRef> drawn_elsewhere(const Document& doc, std::span<const std::uint64_t> pages) {
    return reached_elsewhere(doc, pages, false, [&](const Object* resources, std::vector<Object>& work) {
        auto r = dict_of(doc, resources);
        if (!r) return;
        if (auto x = dict_of(doc, r->get("XObject")))
            for (const auto& [name, value] : *x) work.push_back(value);
    });
}

// Stores a converted object and returns where it now lives. An object also drawn elsewhere is left
// intact and a new one is added, so the caller must point its name at the returned reference. The
// memo lets later uses find the same result.
ObjRef put(Document& doc, Run& run, ObjRef ref, Object object) {
    if (run.drawn_elsewhere.contains(ref)) {
        const ObjRef made{doc.add(std::move(object)), 0};
        run.memo[ref] = made;
        return made;
    }
    doc.set(ref.num, ref.generation, std::move(object));
    run.memo[ref] = ref;
    return ref;
}

// Converts the images and Forms named in resources, recursing into Forms. It returns a new XObject
// dictionary only when some name must point to a copy; objects changed in place keep their
// reference, so nullopt does not mean that nothing was converted. A caller that drops the result
// passes top as false.
std::optional<Dict> convert_xobjects(Document& doc, const std::optional<Dict>& resources, const ColourOptions& options,
                                     const ImageConverter& converter, Run& run, ColourCounts& counts, bool top,
                                     std::uint64_t depth) {
    if (!resources) return std::nullopt;
    auto listed = dict_of(doc, resources->get("XObject"));
    if (!listed) return std::nullopt;
    Dict working = *listed;
    bool changed = false;
    const auto point = [&](std::string_view name, ObjRef to) {
        working.set(name, Object::reference(to.num, to.generation));
        changed = true;
    };
    for (const auto& [name, value] : *listed) {
        const auto ref = value.as_ref();
        if (!ref) continue;
        // Already handled through another name, page or Form: only the name may need repointing.
        // This also ends cycles, since a Form is entered in the memo before its own resources are
        // walked.
        if (auto m = run.memo.find(*ref); m != run.memo.end()) {
            if (m->second != *ref) point(name, m->second);
            continue;
        }
        // Without a dictionary to repoint, a copy would never be drawn, so a shared object is left
        // as it is.
        if (!top && run.drawn_elsewhere.contains(*ref)) continue;
        auto loaded = doc.try_get_reference(ref->num, ref->generation);
        if (!loaded || !*loaded) continue;
        const Stream* stream = (*loaded)->as_stream();
        if (!stream) continue;
        const Object* subtype = stream->dict.get("Subtype");
        if (!subtype || !subtype->as_name()) continue;
        if (subtype->is_name("Image")) {
            if (!options.images) continue;
            // Entered before converting, so an image that is declined is neither tried nor counted
            // again.
            run.memo[*ref] = *ref;
            if (auto replaced = converter(doc, *stream, options.target)) {
                ++counts.images;
                const ObjRef now = put(doc, run, *ref, Object(std::move(*replaced)));
                if (now != *ref) point(name, now);
            } else if (needs_converting(doc, stream->dict, options.target)) {
                ++counts.images_left;
            }
        } else if (subtype->is_name("Form")) {
            // Deeper Forms are left as they are, and stay open to a
            // shallower path that reaches them later.
            if (depth >= kMaxColourFormDepth) continue;
            run.memo[*ref] = *ref;
            // A copy, because the recursive call below can replace objects in doc while source is
            // still needed.
            const Stream source = *stream;
            const std::optional<Dict> own = dict_of(doc, source.dict.get("Resources"));
            const Dict spaces = cs_resources(doc, own);
            Rewrite rewritten;
            // Compared after decoding to tell a budget refusal, which marks the counts as
            // truncated, from a stream that simply cannot be decoded.
            const auto refused_before = run.budget.refused;
            auto decoded = run.budget.decode_within(doc.decoding_view(source), kColourStreamLimit);
            if (decoded) {
                // A Form starts with no known space and does not take over its caller's.
                State fresh;
                rewritten = rewrite(*decoded, fresh, doc, spaces, options.preserve_black, options.target, &run.budget);
                if (fresh.lost) ++counts.too_deep;
            } else if (run.budget.refused > refused_before || run.budget.remaining == 0) {
                counts.truncated = true;
            }
            // Nested objects are converted even if this Form's own content could not be decoded.
            // The Form can be rewritten to name the copies, so top is true here.
            auto inner = convert_xobjects(doc, own, options, converter, run, counts, true, depth + 1);
            if (!rewritten.bytes && !inner) continue;
            Stream made = source;
            if (inner) {
                // The changed resources are stored directly in the Form, leaving a Resources
                // object shared with others untouched.
                Dict r = own ? *own : Dict{};
                r.set("XObject", Object(std::move(*inner)));
                made.dict.set("Resources", Object(std::move(r)));
            }
            if (rewritten.bytes) {
                // These entries describe the old encoded data and would not fit the newly
                // compressed bytes.
                made.dict.remove("Length");
                made.dict.remove("Filter");
                made.dict.remove("DecodeParms");
                made = Stream::flate(std::move(made.dict), *rewritten.bytes);
                counts.colours += rewritten.replaced;
            }
            const ObjRef now = put(doc, run, *ref, Object(std::move(made)));
            if (now != *ref) point(name, now);
        }
    }
    if (!changed) return std::nullopt;
    return working;
}

// Returns the counts, or an error. Page indices are all checked before the first edit, so an index
// out of range leaves the document unchanged; errors met later can leave earlier pages converted.
std::expected<ColourCounts, EditError> convert_colours(Document& doc, std::span<const std::uint64_t> pages,
                                                       const ColourOptions& options, const ImageConverter& converter) {
    {
        const auto list = dovel_model::pages(doc);
        for (std::uint64_t p : pages)
            if (p >= list.size()) return std::unexpected(EditError::page(p));
    }
    Run run;
    run.drawn_elsewhere = drawn_elsewhere(doc, pages);
    ColourCounts counts;
    for (std::uint64_t index : pages) {
        // Read again for each page, because converting the previous one may have changed the
        // document.
        const auto list = dovel_model::pages(doc);
        if (index >= list.size()) continue;
        const auto& page = list[index];
        const ObjRef page_ref = page.reference;
        const std::optional<Dict> resources = dict_of(doc, page.dict.get("Resources"));
        const Dict spaces = cs_resources(doc, resources);
        const std::uint64_t colours_before = counts.colours, images_before = counts.images;

        if (auto streams = page_streams::PageStreams::read(doc, page.dict)) {
            // One State for all of the page's streams: a space chosen or a q opened in one stream
            // can still be in force in the next. The entries of changed match the streams by
            // position, and an empty one stands for an unchanged stream.
            State state;
            std::vector<std::optional<Bytes>> changed;
            changed.reserve(streams->data.size());
            for (const Bytes& b : streams->data) {
                auto r = rewrite(b, state, doc, spaces, options.preserve_black, options.target, &run.budget);
                counts.colours += r.replaced;
                changed.push_back(std::move(r.bytes));
            }
            if (state.lost) ++counts.too_deep;
            auto written = std::move(*streams).write(doc, page_ref, changed);
            if (!written) return std::unexpected(EditError(written.error()));
        }

        if (auto xobjects = convert_xobjects(doc, resources, options, converter, run, counts, true)) {
            Dict own = resources ? *resources : Dict{};
            own.set("XObject", Object(std::move(*xobjects)));
            // Loaded afresh instead of reusing page.dict, which was read before the content
            // streams were written. Only this page receives the new Resources, so pages that share
            // the old dictionary keep it.
            auto loaded = doc.try_get_reference(page_ref.num, page_ref.generation);
            Object page_object = loaded && *loaded ? Object(**loaded) : Object();
            Dict* d = page_object.as_dict_mut();
            if (!d) {
                if (Stream* s = page_object.as_stream_mut()) d = &s->dict;
            }
            if (!d) return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(page_ref)));
            d->set("Resources", Object(std::move(own)));
            if (auto stored = doc.set_existing(page_ref.num, page_ref.generation, std::move(page_object)); !stored)
                return std::unexpected(EditError(stored.error()));
        }

        if (options.annotations) {
            const Object* annots = page.dict.get("Annots");
            auto a = annots ? doc.resolve(*annots) : nullptr;
            const Array* arr = a ? a->as_array() : nullptr;
            // An AP entry is either an appearance stream or a dictionary of them by state. Only
            // those held by reference are collected, as convert_xobjects skips direct values.
            std::vector<ObjRef> appearances;
            if (arr) {
                for (const Object& e : *arr) {
                    const auto aref = e.as_ref();
                    if (!aref) continue;
                    auto annot = dict_of(doc, &e);
                    if (!annot) continue;
                    auto ap = dict_of(doc, annot->get("AP"));
                    if (!ap) continue;
                    for (const auto& [key, value] : *ap) {
                        auto v = doc.resolve(value);
                        if (!v) continue;
                        if (const Dict* states = v->as_dict()) {
                            for (const auto& [state, appearance] : *states)
                                if (auto r = appearance.as_ref()) appearances.push_back(*r);
                        } else if (v->as_stream()) {
                            if (auto r = value.as_ref()) appearances.push_back(*r);
                        }
                    }
                }
            }
            if (!appearances.empty()) {
                // The appearances are listed in a made-up Resources dictionary under the names A0,
                // A1 and so on, so that convert_xobjects can treat them like page objects. The
                // dictionary is thrown away, hence top is false; an appearance listed twice is
                // caught by the memo.
                Dict listed;
                for (std::size_t i = 0; i < appearances.size(); ++i)
                    listed.set(fmt::format("A{}", i), Object::reference(appearances[i].num, appearances[i].generation));
                Dict made;
                made.set("XObject", Object(std::move(listed)));
                (void)convert_xobjects(doc, std::optional<Dict>(std::move(made)), options, converter, run, counts,
                                       false);
            }
        }
        // A page counts if either total rose during its turn.
        if (counts.colours > colours_before || counts.images > images_before) ++counts.pages;
    }
    // rewrite is handed the same budget for lookup tables, so refusals outside Form decoding are
    // taken in here.
    if (run.budget.refused > 0) counts.truncated = true;
    return counts;
}

}  // namespace dovel_edit::convert_colours
