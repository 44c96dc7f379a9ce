/*
 * Refuses a redaction when a pattern reachable from a page could carry text or images, or can't be
 * read well enough to tell. check() starts a Guard for a page, resources() looks for patterns, and
 * walk() follows the objects below them with in_pattern set. That flag decides how strict the walk
 * is: outside a pattern, streams are followed through their resources, while inside one, content()
 * reads their operators. A Guard shares its step and byte allowances and its visited set over the
 * whole walk, and the first Problem found ends it.
 */
#include "redact/pattern_guard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "content/ops.h"
#include "cos/save_order.h"
#include "filters/pipeline.h"
#include "model/document_source.h"
#include "redact/page.h"

namespace dovel_redact::pattern_guard {

namespace {

using dovel_cos::object::Array;

// Problem is an optional, so empty means that nothing was found. That is why the checks read "if
// (auto p = ...) return p;": the first problem travels up unchanged.
constexpr Problem kOk = std::nullopt;
// Says that text or images were found, while the next two say that the question could not be
// settled: content that can't be judged, or a limit that was reached.
constexpr PatternProblem kText = PatternProblem::CarriesTextOrImages;
constexpr PatternProblem kUnreadable = PatternProblem::Unreadable;
constexpr PatternProblem kBudget = PatternProblem::OverBudget;

// One null lives as long as the program, so a Resolved can point at it without owning anything.
const Object& null_object() {
    static const Object null;
    return null;
}

// An integer or a finite whole real.
std::optional<std::int64_t> integer(const Object& o) { return o.as_int(); }

// The entry resolved; problems of the resolution become the error.
std::expected<Resolved, PatternProblem> entry(const Document& doc, const Dict& d, std::string_view key) {
    // An absent key yields a null pointer, which resolved() turns into the null object. Absent and
    // null entries therefore look the same to callers.
    return resolved(doc, d.get(key));
}

// The view points into the resolved object, so the Resolved has to outlive it.
std::optional<std::string_view> name_of(const Resolved& r) { return r.value->as_name(); }

// Operators a tiling pattern may use.
bool accepted(std::string_view op) {
    // Operators that set up text, such as BT, Tf and Td, are allowed because they paint nothing by
    // themselves. An operator that is neither here nor in shows_text_or_image makes the content
    // unreadable.
    static const std::unordered_set<std::string_view> kAccepted{
        "B",  "F",  "G",  "J",  "K",  "M",  "Q",  "S",  "W",  "b",  "c",  "d",  "f",  "g",  "h",
        "i",  "j",  "k",  "l",  "m",  "n",  "q",  "s",  "v",  "w",  "y",  "B*", "BT", "BX", "CS",
        "DP", "Do", "ET", "EX", "MP", "RG", "SC", "T*", "TD", "TL", "Tc", "Td", "Tf", "Tm", "Tr",
        "Ts", "Tw", "Tz", "W*", "b*", "cm", "cs", "d0", "d1", "f*", "gs", "re", "rg", "ri", "sc",
        "sh", "BDC", "BMC", "EMC", "SCN", "scn"};
    return kAccepted.contains(op);
}

// content() asks this before accepted(), so these operators are reported as text or images and not
// as unreadable content. BI stands for a whole inline image.
bool shows_text_or_image(std::string_view op) {
    return op == "'" || op == "\"" || op == "TJ" || op == "Tj" || op == "BI";
}

// Checks one predictor entry of a parameter dictionary and writes it back
// resolved.
Problem predictor_entry(const Document& doc, Dict& d, std::string_view key) {
    // An absent key stays absent and leaves the filter its default. A key that is present but does
    // not resolve to an integer, null included, is refused.
    if (!d.contains(key)) return kOk;
    auto r = entry(doc, d, key);
    if (!r) return r.error();
    auto v = integer(*r->value);
    if (!v) return kUnreadable;
    bool ok = false;
    // Predictor 12 passes, while 3 and 16 do not.
    if (key == "Predictor") ok = *v == 1 || *v == 2 || (*v >= 10 && *v <= 15);
    if (key == "Colors" || key == "Columns") ok = *v >= 1;
    if (key == "BitsPerComponent") ok = *v == 1 || *v == 2 || *v == 4 || *v == 8 || *v == 16;
    if (key == "EarlyChange") ok = *v == 0 || *v == 1;
    if (!ok) return kUnreadable;
    // Stores the number directly: if /Columns 7 0 R leads to 4, the copy holds /Columns 4, and
    // decoding has no reference left to follow here.
    d.set(key, Object(*v));
    return kOk;
}

}  // namespace

// Also gives the dictionary of a stream, unlike value->as_dict(). Callers that must tell the two
// apart look at the kind of the value.
const Dict* Resolved::dict() const { return dict_of(value); }

// Follows references until something else turns up. For a fetched object, value points into owner,
// so the Resolved must stay alive while value is used; for a direct value owner is null, and the
// caller's object has to live on.
std::expected<Resolved, PatternProblem> resolved(const Document& doc, const Object* value) {
    Resolved out{nullptr, value ? value : &null_object()};
    int fetches = 0;
    while (auto ref = out.value->as_ref()) {
        auto got = doc.try_get(ref->num);
        if (!got) return std::unexpected(kUnreadable);
        ++fetches;
        // Stops a reference loop, which would otherwise never end. It is reported as over budget,
        // not as unreadable.
        if (fetches >= kMaxFetches) return std::unexpected(kBudget);
        // Replacing the owner can free the object that value pointed into, so value is set again
        // at once. ref is a copy and does not depend on it.
        out.owner = std::move(*got);
        out.value = out.owner ? out.owner.get() : &null_object();
    }
    return out;
}

// Accepts a plain form and nothing else. The mere presence of Subtype2 or Ref refuses it, whatever
// value they hold.
Problem readable_form(const Document& doc, const Dict& dict) {
    auto sub = entry(doc, dict, "Subtype");
    if (!sub) return sub.error();
    if (name_of(*sub) != "Form" || dict.contains("Subtype2") || dict.contains("Ref")) return kUnreadable;
    return kOk;
}

// These keys carry words in a property list without painting them, so they count as text. Any
// value other than null is enough; it need not be a string.
Problem replacement_text(const Document& doc, const Dict& dict) {
    for (auto key : {"ActualText", "Alt", "E"}) {
        auto r = entry(doc, dict, key);
        if (!r) return r.error();
        if (!r->is_null()) return kText;
    }
    return kOk;
}

// Returns a copy in which the predictor keys are checked and direct, and other keys are left as
// they were. A null stays null, because its place in the list belongs to one filter.
std::expected<Object, PatternProblem> normalized_entry(const Document& doc, const Object& value) {
    auto r = resolved(doc, &value);
    if (!r) return std::unexpected(r.error());
    if (r->is_null()) return Object();
    const Dict* d = r->value->as_dict();
    if (!d) return std::unexpected(kUnreadable);
    Dict copy = *d;
    for (auto key : {"Predictor", "Colors", "Columns", "BitsPerComponent", "EarlyChange"})
        if (auto p = predictor_entry(doc, copy, key)) return std::unexpected(*p);
    return Object(std::move(copy));
}

// Builds a copy whose Filter and DecodeParms are arrays of equal length with their references
// resolved, as far as the decoder needs them. /Filter /FlateDecode with /DecodeParms << /Predictor
// 12 >> becomes [/FlateDecode] and [<< /Predictor 12 >>]. A stream without a filter gets two empty
// arrays.
std::expected<Stream, PatternProblem> normalized_stream(const Document& doc, const Stream& stream) {
    auto filter = entry(doc, stream.dict, "Filter");
    if (!filter) return std::unexpected(filter.error());
    Array filters;
    if (filter->is_null()) {
    } else if (auto n = filter->value->as_name()) {
        filters.push_back(Object::name(*n));
    } else if (const Array* a = filter->value->as_array()) {
        // Checked before the loop, so a huge array is refused without resolving its elements.
        if (a->size() > kMaxFilters) return std::unexpected(kUnreadable);
        for (const Object& e : *a) {
            auto r = resolved(doc, &e);
            if (!r) return std::unexpected(r.error());
            auto n = r->value->as_name();
            if (!n) return std::unexpected(kUnreadable);
            filters.push_back(Object::name(*n));
        }
    } else {
        return std::unexpected(kUnreadable);
    }
    auto parms = entry(doc, stream.dict, "DecodeParms");
    if (!parms) return std::unexpected(parms.error());
    Array raw;
    if (parms->is_null()) {
        // No parameters at all: each filter gets a null entry, to keep the lengths equal.
        raw.assign(filters.size(), Object());
    } else if (const Array* a = parms->value->as_array()) {
        // Entry k belongs to filter k, so lists of different length can't be matched up.
        if (a->size() != filters.size()) return std::unexpected(kUnreadable);
        raw = *a;
    } else if (parms->value->as_dict() && filters.size() == 1) {
        // A lone dictionary is clear for exactly one filter. With two filters it would be open
        // which one it belongs to, and that is refused below.
        raw.push_back(*parms->value);
    } else {
        return std::unexpected(kUnreadable);
    }
    Array entries;
    entries.reserve(raw.size());
    for (const Object& e : raw) {
        auto n = normalized_entry(doc, e);
        if (!n) return std::unexpected(n.error());
        entries.push_back(std::move(*n));
    }
    Stream copy{stream.dict, stream.data};
    copy.dict.set("Filter", Object(std::move(filters)));
    copy.dict.set("DecodeParms", Object(std::move(entries)));
    return copy;
}

// Bounds the total work, which the depth limit alone can't do for a wide array or dictionary. With
// one step left, this call succeeds and the next one reports the budget.
Problem Guard::step() {
    if (steps_left == 0) return kBudget;
    --steps_left;
    return kOk;
}

// Goes through an object of any kind and hands dictionaries and streams to the methods that know
// their meaning. Numbers, names, strings and null hold nothing to follow and pass.
Problem Guard::walk(const Document& doc, const Object& object, bool in_pattern, std::uint32_t depth) {
    if (auto p = step()) return p;
    if (depth > kMaxDepth) return kBudget;
    const std::uint32_t next = depth + 1;
    switch (object.kind()) {
        case Object::Kind::Array:
            for (const Object& e : *object.as_array())
                if (auto p = walk(doc, e, in_pattern, next)) return p;
            return kOk;
        case Object::Kind::Dictionary: return dictionary(doc, *object.as_dict(), in_pattern, false, next);
        case Object::Kind::Stream:
            // Outside a pattern the bytes of a stream are not read; its dictionary is followed,
            // because its resources may name patterns.
            if (!in_pattern) return dictionary(doc, object.as_stream()->dict, false, true, next);
            return stream_in_pattern(doc, *object.as_stream(), next);
        case Object::Kind::Reference: {
            // in_pattern is part of the key: an object already seen outside a pattern has to be
            // looked at again inside one, where the rules are stricter.
            const VisitKey key{*object.as_ref(), in_pattern};
            // A pattern that reaches itself is refused. This test must come before the visited
            // one, because whatever is on the path is also in visited, and the loop would pass as
            // an object already checked. Outside a pattern a loop just ends there.
            if (in_pattern && on_path.contains(key)) return kUnreadable;
            if (visited.contains(key)) return kOk;
            visited.insert(key);
            auto got = doc.try_get(key.ref.num);
            if (!got) return kUnreadable;
            // Keeps the fetched object alive while the walk below goes through it by reference.
            const SharedObject held = std::move(*got);
            on_path.insert(key);
            // A reference adds no level of its own, so depth is passed on and not next. Chains of
            // references are bounded by the two sets and the step count.
            auto p = walk(doc, held ? *held : null_object(), in_pattern, depth);
            // Taken off the path again, so that two entries sharing one object are not mistaken
            // for a loop. visited still remembers it.
            on_path.erase(key);
            return p;
        }
        default: return kOk;
    }
}

// Decides by Subtype first and PatternType second whether the bytes are operators. Forms and
// tiling patterns are read by content(), an image is refused at once, and other streams are
// followed through their dictionary alone.
Problem Guard::stream_in_pattern(const Document& doc, const Stream& stream, std::uint32_t depth) {
    auto sub = entry(doc, stream.dict, "Subtype");
    if (!sub) return sub.error();
    auto type = entry(doc, stream.dict, "PatternType");
    if (!type) return type.error();
    const auto subtype = name_of(*sub);
    if (subtype == "Form") {
        if (stream.dict.contains("Subtype2") || stream.dict.contains("Ref")) return kUnreadable;
        if (auto p = content(doc, stream)) return p;
    } else if (subtype == "Image") {
        return kText;
    } else if (integer(*type->value) == 1) {
        if (auto p = content(doc, stream)) return p;
    }
    // Clean operators are not enough: the entries of the dictionary, its resources among them, are
    // checked as well.
    return dictionary(doc, stream.dict, true, true, depth);
}

Problem Guard::dictionary(const Document& doc, const Dict& dict, bool in_pattern, bool is_stream,
                          std::uint32_t depth) {
    auto sub = entry(doc, dict, "Subtype");
    if (!sub) return sub.error();
    auto type = entry(doc, dict, "PatternType");
    if (!type) return type.error();
    const auto subtype = name_of(*sub);
    // Marks a dictionary whose Resources entry has to be read as a resource dictionary. In others
    // a key of that name is walked like any other value.
    const bool bearing = is_stream || subtype == "Type3" || subtype == "Form" || integer(*type->value) == 1;
    if (!bearing) {
        for (const auto& [key, value] : dict)
            if (auto p = walk(doc, value, in_pattern, depth)) return p;
        return kOk;
    }
    // Outside a pattern just the resources matter, since patterns are found through them; the
    // remaining entries are not followed.
    if (!in_pattern) {
        if (const Object* res = dict.get("Resources")) return resources(doc, *res, false, depth);
        return kOk;
    }
    for (const auto& [key, value] : dict) {
        // Inside a pattern the other entries are walked too, so text or images can't hide behind a
        // key that is not Resources.
        Problem p = key == "Resources" ? resources(doc, value, true, depth) : walk(doc, value, true, depth);
        if (p) return p;
    }
    return kOk;
}

// Handles one resource dictionary, both for pages and for anything nested below them. Null means
// that there is nothing to check, while any other value that is not a dictionary is refused.
Problem Guard::resources(const Document& doc, const Object& object, bool in_pattern, std::uint32_t depth) {
    if (auto p = step()) return p;
    if (depth > kMaxDepth) return kBudget;
    const std::uint32_t next = depth + 1;
    auto res = resolved(doc, &object);
    if (!res) return res.error();
    if (res->is_null()) return kOk;
    const Dict* dict = res->dict();
    if (!dict) return kUnreadable;
    for (const auto& [key, value] : *dict) {
        const bool font = key == "Font";
        const bool pattern = key == "Pattern";
        const bool xobject = key == "XObject";
        const bool gstate = key == "ExtGState";
        const bool props = key == "Properties";
        if (!(font || pattern || xobject || gstate || props)) continue;
        auto v = resolved(doc, &value);
        if (!v) return v.error();
        if (v->is_null()) {
            // A null Font entry is refused, while null in the other categories is passed over.
            if (font) return kUnreadable;
            continue;
        }
        Problem p;
        if (font) p = fonts(doc, *v, in_pattern, next);
        if (pattern) p = patterns(doc, *v, next);
        if (xobject) {
            // Inside a pattern, the kinds of all entries are judged first and the forms are walked
            // after that. Outside, images are allowed, so the first pass is left out.
            if (in_pattern) p = pattern_xobjects(doc, *v);
            if (!p) p = xobjects(doc, *v, in_pattern, next);
        }
        if (gstate) p = ext_g_states(doc, *v, in_pattern, next);
        // Replacement text in property lists counts just inside a pattern, so page-level lists are
        // not looked at.
        if (props && in_pattern) p = properties(doc, *v);
        if (p) return p;
    }
    return kOk;
}

// Follows Type 3 fonts, whose glyphs are content streams with resources of their own that may name
// further patterns. Other fonts pass once they and their Subtype can be resolved.
Problem Guard::fonts(const Document& doc, const Resolved& value, bool in_pattern, std::uint32_t depth) {
    const Dict* fonts = value.dict();
    if (!fonts) return kUnreadable;
    for (const auto& [name, font_value] : *fonts) {
        if (auto p = step()) return p;
        auto font = resolved(doc, &font_value);
        if (!font) return font.error();
        const Dict* f = font->dict();
        if (!f) return kUnreadable;
        auto sub = entry(doc, *f, "Subtype");
        if (!sub) return sub.error();
        if (name_of(*sub) == "Type3")
            if (const Object* r = f->get("Resources"))
                if (auto p = resources(doc, *r, in_pattern, depth)) return p;
    }
    return kOk;
}

// Has no in_pattern parameter, because from here on everything is walked as part of a pattern,
// wherever the pattern was named.
Problem Guard::patterns(const Document& doc, const Resolved& value, std::uint32_t depth) {
    const Dict* patterns = value.dict();
    if (!patterns) return kUnreadable;
    for (const auto& [name, pattern_value] : *patterns) {
        if (auto p = step()) return p;
        auto pattern = resolved(doc, &pattern_value);
        if (!pattern) return pattern.error();
        if (pattern->is_null()) continue;
        const Dict* d = pattern->dict();
        if (!d) return kUnreadable;
        auto type = entry(doc, *d, "PatternType");
        if (!type) return type.error();
        const auto kind = integer(*type->value);
        if (!kind) return kUnreadable;
        // The type number has to fit the object: a shading pattern (2) is a dictionary and a
        // tiling pattern (1) is a stream. A mismatch is refused, because readers could disagree
        // about what it is.
        if (pattern->value->kind() == Object::Kind::Dictionary) {
            if (*kind != 2) return kUnreadable;
        } else {
            if (*kind != 1) return kUnreadable;
            auto res = entry(doc, *d, "Resources");
            if (!res) return res.error();
            // A tiling pattern must bring its own resource dictionary; without one, the names in
            // its content could not be checked here.
            if (!res->dict()) return kUnreadable;
        }
        // Walks the stored value and not the resolved object. walk() then sees the reference and
        // can notice a pattern that reaches itself.
        if (auto p = walk(doc, pattern_value, true, depth)) return p;
    }
    return kOk;
}

// Judges the kind of each entry and follows none; xobjects() does that afterwards. An image is
// refused for being listed, whether or not the content draws it.
Problem Guard::pattern_xobjects(const Document& doc, const Resolved& value) {
    const Dict* xobjects = value.dict();
    if (!xobjects) return kUnreadable;
    for (const auto& [name, xobject_value] : *xobjects) {
        if (auto p = step()) return p;
        auto x = resolved(doc, &xobject_value);
        if (!x) return x.error();
        if (x->is_null()) continue;
        const Stream* s = x->value->as_stream();
        if (!s) return kUnreadable;
        auto sub = entry(doc, s->dict, "Subtype");
        if (!sub) return sub.error();
        if (name_of(*sub) == "Image") return kText;
        // What is neither an image nor a plain form can't be judged and is refused.
        if (auto p = readable_form(doc, s->dict)) return p;
    }
    return kOk;
}

Problem Guard::xobjects(const Document& doc, const Resolved& value, bool in_pattern, std::uint32_t depth) {
    const Dict* xobjects = value.dict();
    if (!xobjects) return kUnreadable;
    for (const auto& [name, xobject_value] : *xobjects) {
        if (auto p = step()) return p;
        auto x = resolved(doc, &xobject_value);
        if (!x) return x.error();
        const Stream* s = x->value->as_stream();
        // Entries that are no forms are skipped without a refusal. Inside a pattern,
        // pattern_xobjects() has already refused those it does not accept.
        if (!s) continue;
        auto sub = entry(doc, s->dict, "Subtype");
        if (!sub) return sub.error();
        if (name_of(*sub) != "Form") continue;
        // The stored value is passed on here as well, so the reference is recorded in visited.
        if (auto p = walk(doc, xobject_value, in_pattern, depth)) return p;
    }
    return kOk;
}

// Looks for soft masks, whose group G is a form painted by way of the graphics state. It is never
// named under XObject there, so it would be missed without this check.
Problem Guard::ext_g_states(const Document& doc, const Resolved& value, bool in_pattern, std::uint32_t depth) {
    const Dict* states = value.dict();
    if (!states) return kUnreadable;
    for (const auto& [name, state_value] : *states) {
        if (auto p = step()) return p;
        auto state = resolved(doc, &state_value);
        if (!state) return state.error();
        if (state->is_null()) continue;
        const Dict* gs = state->dict();
        if (!gs) return kUnreadable;
        auto mask = entry(doc, *gs, "SMask");
        if (!mask) return mask.error();
        if (mask->is_null()) continue;
        if (auto n = name_of(*mask)) {
            // The name None switches the mask off and leaves nothing to check; any other name is
            // refused.
            if (*n == "None") continue;
            return kUnreadable;
        }
        const Dict* m = mask->value->as_dict();
        if (!m) return kUnreadable;
        auto group = entry(doc, *m, "G");
        if (!group) return group.error();
        const Stream* g = group->value->as_stream();
        if (!g) return kUnreadable;
        if (auto p = readable_form(doc, g->dict)) return p;
        // get("G") can't be null at this point, since the entry has just resolved to a stream.
        if (auto p = walk(doc, *m->get("G"), in_pattern, depth)) return p;
    }
    return kOk;
}

// Covers property lists that the content refers to by name. Lists written directly in the content
// are checked in content().
Problem Guard::properties(const Document& doc, const Resolved& value) {
    const Dict* props = value.dict();
    if (!props) return kUnreadable;
    for (const auto& [name, prop_value] : *props) {
        if (auto p = step()) return p;
        auto prop = resolved(doc, &prop_value);
        if (!prop) return prop.error();
        if (prop->is_null()) continue;
        const Dict* d = prop->dict();
        if (!d) return kUnreadable;
        if (auto p = replacement_text(doc, *d)) return p;
    }
    return kOk;
}

// Decodes one stream and judges it operator by operator. It charges both allowances of the Guard:
// bytes for the decoded data, and one step for each operator.
Problem Guard::content(const Document& doc, const Stream& stream) {
    // The first three keys place the data in an external file, and DP is a short form of
    // DecodeParms. With any of them, the bytes read here need not be the ones a viewer paints.
    for (auto key : {"F", "FFilter", "FDecodeParms", "DP"})
        if (stream.dict.contains(key)) return kUnreadable;
    auto normal = normalized_stream(doc, stream);
    if (!normal) return normal.error();
    // Uses the tighter of two caps: with 1,000 bytes left and a larger kStreamBytes, the limit is
    // 1,000.
    const std::uint64_t limit = std::min(bytes_left, kStreamBytes);
    auto chain = normal->readable_filters();
    if (!chain) return kUnreadable;
    std::vector<std::uint8_t> decoded;
    std::span<const std::uint8_t> bytes = normal->data.view();
    if (chain->empty()) {
        // Data without a filter never goes through the decoder, so its size is checked here.
        if (bytes.size() > limit) return kBudget;
    } else {
        auto run = dovel_filters::run(*chain, bytes, limit, false, limit, true, false, std::nullopt);
        // Hitting the limit is told apart from data that can't be decoded, since the two are
        // reported differently.
        if (!run.bytes) return run.bytes.error().is(dovel_filters::FilterError::Kind::Limit) ? kBudget : kUnreadable;
        // The decoder can return bytes and still report damage. Another reader might recover
        // different operators from the same data, so a partial result does not count.
        if (run.damaged) return kUnreadable;
        decoded = std::move(*run.bytes);
        if (decoded.size() > limit) return kBudget;
        // bytes now views decoded, which is why that vector is declared outside the branch.
        bytes = decoded;
    }
    // Also keeps the unsigned subtraction below from wrapping round.
    if (bytes.size() > bytes_left) return kBudget;
    bytes_left -= bytes.size();

    auto ops = dovel_content::ops(bytes);
    dovel_content::Op op;
    while (ops.next_into(op)) {
        // Comes before the operator is judged, because skipped bytes could be an operator that was
        // not understood.
        if (ops.skipped() > 0) return kUnreadable;
        if (auto p = step()) return p;
        if (op.operator_ == "BDC" || op.operator_ == "DP") {
            // Finds property lists written straight into the content. A name operand resolves to
            // itself and is no dictionary; the list it stands for is checked by properties().
            for (const Object& operand : op.operands) {
                auto r = resolved(doc, &operand);
                if (!r) return r.error();
                if (const Dict* d = r->value->as_dict())
                    if (auto p = replacement_text(doc, *d)) return p;
            }
        }
        if (shows_text_or_image(op.operator_)) return kText;
        if (!accepted(op.operator_)) return kUnreadable;
    }
    // Repeated after the loop for bytes skipped behind the last operator.
    if (ops.skipped() > 0) return kUnreadable;
    return kOk;
}

namespace {

// Collects the Resources values of page tree nodes that are not listed pages. It goes down through
// Kids and up through Parent, so it also finds nodes that a page names as its parent but the tree
// does not list. Without a usable catalog or Pages reference the result is an empty list and not
// an error.
std::expected<std::vector<Object>, PatternProblem> holders_of(const Document& doc,
                                                              const std::vector<dovel_model::Page>& listed) {
    std::vector<Object> holders;
    const auto root = doc.trailer.reference("Root");
    if (!root) return holders;
    auto catalog = doc.try_get(root->num);
    if (!catalog || !*catalog) return holders;
    const Dict* cat = (*catalog)->as_dict();
    if (!cat) return holders;
    const auto top = cat->reference("Pages");
    if (!top) return holders;

    std::unordered_set<ObjRef> page_set;
    // Listed pages are still visited for their Parent, but their own resources are not collected.
    for (const auto& page : listed) page_set.insert(page.reference);

    std::vector<ObjRef> stack{*top};
    // A node is recorded when it is pushed, not when it is popped, so it goes on the stack once
    // and loops come to an end.
    std::unordered_set<ObjRef> seen{*top};
    std::vector<Dict> queued;
    const auto visit = [&](const Dict& node, bool is_page) -> Problem {
        if (const Object* parent = node.get("Parent")) {
            if (const Dict* d = parent->as_dict()) {
                // A parent written as a direct dictionary has no reference to record in seen, so
                // this bounds how many can wait at once.
                if (queued.size() >= kMaxQueuedParents) return kBudget;
                // Copied, because the node it sits in may be released before its turn comes.
                queued.push_back(*d);
            } else if (auto ref = parent->as_ref(); ref && seen.insert(*ref).second) {
                stack.push_back(*ref);
            }
        }
        if (!is_page) {
            if (const Object* res = node.get("Resources")) {
                if (holders.size() >= kMaxHolders) return kBudget;
                holders.push_back(*res);
            }
            const auto type = node.name("Type");
            // A node whose Type is missing or odd still counts as an inner node if it has Kids,
            // unless it calls itself a Page.
            if (type == "Pages" || (node.contains("Kids") && type != "Page")) {
                SharedObject kids_holder;
                const Object* kids = node.get("Kids");
                if (!kids) kids = &null_object();
                if (auto ref = kids->as_ref()) {
                    auto got = doc.try_get(ref->num);
                    if (!got) return kUnreadable;
                    kids_holder = std::move(*got);
                    kids = kids_holder ? kids_holder.get() : &null_object();
                }
                if (const Array* a = kids->as_array())
                    for (const Object& kid : *a)
                        if (auto ref = kid.as_ref(); ref && seen.insert(*ref).second) stack.push_back(*ref);
            }
        }
        if (seen.size() > kMaxSeenNodes) return kBudget;
        return kOk;
    };
    while (!stack.empty() || !queued.empty()) {
        Problem p;
        if (!stack.empty()) {
            const ObjRef at = stack.back();
            stack.pop_back();
            auto got = doc.try_get(at.num);
            // An object that can't be fetched ends the search, while one that is null or no
            // dictionary is passed over below.
            if (!got) return std::unexpected(kUnreadable);
            const SharedObject held = std::move(*got);
            if (const Dict* d = dict_of(held.get())) p = visit(*d, page_set.contains(at));
        } else {
            const Dict node = std::move(queued.back());
            queued.pop_back();
            // A direct dictionary has no reference and so can't be one of the listed pages.
            p = visit(node, false);
        }
        if (p) return std::unexpected(*p);
    }
    return holders;
}

}  // namespace

// Reads the page list itself; check() calls holders_of() with the list it already has.
std::expected<std::vector<Object>, PatternProblem> tree_holders(const Document& doc) {
    return holders_of(doc, dovel_model::pages(doc));
}

// With whole set, resources held by tree nodes are checked as well, before the pages themselves. A
// node belongs to no single page, so its problem is reported for the first page asked for.
std::expected<void, RedactError> check(const Document& doc, std::span<const std::size_t> pages, bool whole) {
    const auto listed = dovel_model::pages(doc);
    if (whole && !pages.empty()) {
        const std::uint64_t first = pages.front() + 1;
        auto holders = holders_of(doc, listed);
        if (!holders) return std::unexpected(RedactError(RedactError::UnsafePattern{holders.error(), first}));
        for (const Object& holder : *holders) {
            // Each holder gets a fresh Guard, so one large dictionary does not use up the
            // allowance of the next.
            Guard guard;
            if (auto p = guard.resources(doc, holder, false, 0))
                return std::unexpected(RedactError(RedactError::UnsafePattern{*p, first}));
        }
    }
    for (const std::size_t index : pages) {
        if (index >= listed.size()) return std::unexpected(RedactError(RedactError::UnreadablePage{index + 1}));
        const Dict& page = listed[index].dict;
        // The resources and the annotations of a page share this Guard, and the next page starts
        // with full allowances.
        Guard guard;
        const auto refuse = [&](PatternProblem p) {
            return std::unexpected(RedactError(RedactError::UnsafePattern{p, index + 1}));
        };
        if (const Object* res = page.get("Resources"))
            if (auto p = guard.resources(doc, *res, false, 0)) return refuse(*p);
        // Appearance streams bring their own resources, which the page's do not cover. An element
        // that can't be resolved refuses the page, and one that is no dictionary is skipped.
        for (const Object& annot : annots_of(doc, page)) {
            auto a = resolved(doc, &annot);
            if (!a) return refuse(a.error());
            const Dict* d = a->value->as_dict();
            if (!d) continue;
            if (const Object* ap = d->get("AP"))
                if (auto p = guard.walk(doc, *ap, false, 0)) return refuse(*p);
        }
    }
    return {};
}

// A pattern dropped from one page's resources may still be used elsewhere and would then be saved
// with the document. Those that are still reachable have to pass the strict check; the others are
// left out of it.
std::expected<void, RedactError> check_pruned_unreachable(const Document& doc, std::span<const ObjRef> pruned,
                                                          std::uint64_t page) {
    if (pruned.empty()) return {};
    auto reachable = dovel_cos::writer::reachable_objects(doc);
    if (!reachable) return std::unexpected(RedactError(reachable.error()));
    const std::unordered_set<std::uint32_t> live(reachable->begin(), reachable->end());
    std::unordered_set<std::uint32_t> handled;
    Guard guard;
    for (const ObjRef ref : pruned) {
        // Compares object numbers, so a pattern pruned more than once is walked a single time.
        if (!live.contains(ref.num) || !handled.insert(ref.num).second) continue;
        // Starts with in_pattern set, so the content of the stream is read and not just its
        // resources. One Guard serves all of them, and an object shared by two patterns is checked
        // once.
        if (auto p = guard.walk(doc, Object(ref), true, 0))
            return std::unexpected(RedactError(RedactError::UnsafePattern{*p, page}));
    }
    return {};
}

}  // namespace dovel_redact::pattern_guard
