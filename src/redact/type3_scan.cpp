// The scanner of shown Type 3 glyphs: walks a content stream and what it
// draws (forms, tiling patterns, soft-mask groups), follows the current Type
// 3 font through Tf and the /Font of an ExtGState, and records each glyph
// name a text-showing operation shows. A stream is scanned once per pair of
// current font and resource owner in a run.
#include <utility>

#include "content/pieces.h"
#include "redact/type3.h"

namespace dovel_redact::type3 {

namespace {

using dovel_content::Op;

// The reference of `name` in the resource category, when it is one.
std::optional<ObjRef> named_ref(const Document& doc, const Dict& resources, const char* category,
                                std::string_view name) {
    // An entry written directly in the dictionary has no reference and yields nothing, so callers
    // skip it; scan contexts are keyed by reference.
    const auto value = res_entry(doc, resources, category, name);
    return value ? value->as_ref() : std::nullopt;
}

// The Type 3 font `value` names, each reference asked once a run.
CurrentFont type3_of(ScanState& state, const std::optional<Object>& value) {
    if (!value) return std::nullopt;
    const auto ref = value->as_ref();
    if (!ref) return std::nullopt;
    // The false is a placeholder that the next line replaces for a new reference. A reference
    // found not to be Type 3 stays cached as false, so type3_key is not called for it again.
    auto [it, fresh] = state.type3_refs.try_emplace(*ref, false);
    if (fresh) it->second = type3_key(state.doc, *value).has_value();
    return it->second ? CurrentFont(FontKey::of(*ref)) : std::nullopt;
}

// mark_shown for the scan: each font's code is looked up once a run.
void show(ScanState& state, const CurrentFont& font, std::span<const std::uint8_t> bytes) {
    if (!font) return;
    const auto table = state.tables.find(*font);
    if (table == state.tables.end()) return;
    auto& marked = state.marked[*font];
    std::set<std::string>* names = nullptr;
    for (const std::uint8_t code : bytes) {
        // A code is marked before its name is looked up, so a code without a name is also passed
        // over next time. This relies on the font's table staying the same during the run.
        if (marked.test(code)) continue;
        marked.set(code);
        const auto& name = table->second[code];
        if (!name) continue;
        if (!names) names = &state.shown[*font];
        names->insert(*name);
    }
}

}  // namespace

// Unlike show, this keeps no record of codes already handled: it looks up each byte again, needs
// no ScanState, and lets the set absorb repeats. A font without named codes gets no entry in
// shown.
void mark_shown(const Tables& tables, Shown& shown, const CurrentFont& font, std::span<const std::uint8_t> bytes) {
    if (!font || tables.empty()) return;
    const auto table = tables.find(*font);
    if (table == tables.end()) return;
    std::set<std::string>* names = nullptr;
    for (const std::uint8_t code : bytes) {
        const auto& name = table->second[code];
        if (!name) continue;
        if (!names) names = &shown[*font];
        names->insert(*name);
    }
}

void apply_text_op(ScanState& state, const Dict& resources, const Op& op, CurrentFont& font) {
    const std::string_view o = op.operator_;
    if (o == "Tf") {
        // The name is counted from the end: in /T1 12 Tf it is second to last, before the size.
        // With fewer than two operands the current font stays.
        if (op.operands.size() < 2) return;
        const auto name = op.operands[op.operands.size() - 2].as_name();
        if (!name) return;
        // Assigned even when empty: a missing name, a direct dictionary or another subtype must
        // clear the old font, or later strings would be credited to it.
        font = type3_of(state, res_entry(state.doc, resources, "Font", *name));
    } else if (o == "gs") {
        const auto name = last_name(op);
        if (!name) return;
        const auto entry = res_entry(state.doc, resources, "ExtGState", *name);
        if (auto found = type3_of(state, entry ? gs_font_object(state.doc, *entry) : std::nullopt)) font = *found;
    } else if (o == "Tj" || o == "'" || o == "\"") {
        if (op.operands.empty()) return;
        // The string is the last operand for all three operators; in 1 2 (C) " the two spacing
        // numbers come before it.
        if (const auto* s = op.operands.back().as_string()) show(state, font, s->bytes);
    } else if (o == "TJ") {
        if (op.operands.empty()) return;
        const auto* array = op.operands.back().as_array();
        if (!array) return;
        for (const Object& element : *array)
            if (const auto* s = element.as_string()) show(state, font, s->bytes);
    }
}

std::expected<void, CosError> scan_content_stream(ScanState& state, std::span<const std::vector<std::uint8_t>> pieces,
                                                  ObjRef owner, const Dict& resources, CurrentFont font,
                                                  std::uint64_t depth) {
    // Page content runs at depth 0 and each nested stream adds one, so a stream at exactly
    // kMaxScanDepth is still scanned.
    if (depth > kMaxScanDepth) return std::unexpected(refusal(kScanDepth));
    const auto joined = dovel_content::Pieces::join(pieces);
    auto reader = dovel_content::ops(joined.bytes);
    // The stack belongs to this stream and font is a by-value copy, so neither a Q nor a Tf inside
    // a form can change the caller's font.
    std::vector<CurrentFont> saved;
    const Document& doc = state.doc;
    Op op;
    while (reader.next_into(op)) {
        const std::string_view o = op.operator_;
        if (o == "q") {
            saved.push_back(font);
        } else if (o == "Q") {
            if (!saved.empty()) {
                font = saved.back();
                saved.pop_back();
            }
        } else if (o == "Do") {
            const auto name = last_name(op);
            if (!name) continue;
            const auto ref = named_ref(doc, resources, "XObject", *name);
            if (!ref) continue;
            auto held = doc.get(ref->num, ref->generation);
            const auto* stream = held->as_stream();
            if (!stream || stream->dict.name("Subtype") != "Form") continue;
            if (auto done = scan_stream_object(state, resources, owner, *ref, font, depth); !done) return done;
        } else if (o == "gs") {
            // The font is handled before the mask, so an ExtGState that holds a /Font but no mask
            // group has taken effect by the time the checks below continue.
            apply_text_op(state, resources, op, font);
            const auto name = last_name(op);
            if (!name) continue;
            const auto group = soft_mask_group(doc, resources, *name);
            if (!group) continue;
            if (auto done = scan_stream_object(state, resources, owner, *group, std::nullopt, depth); !done)
                return done;
        } else if (o == "SCN" || o == "scn") {
            const auto name = last_name(op);
            if (!name) continue;
            const auto ref = named_ref(doc, resources, "Pattern", *name);
            if (!ref) continue;
            if (auto done = scan_stream_object(state, resources, owner, *ref, std::nullopt, depth); !done)
                return done;
        } else {
            apply_text_op(state, resources, op, font);
        }
    }
    // Checked after the loop, so glyphs met on the way are already in state.shown when the refusal
    // is returned. The skipped part might have held text operators, so the result cannot count as
    // complete.
    if (reader.skipped() != 0) return std::unexpected(refusal(kContentSyntax));
    return {};
}

std::expected<void, CosError> scan_stream_object(ScanState& state, const Dict& resources, ObjRef owner, ObjRef ref,
                                                 CurrentFont font, std::uint64_t depth) {
    const Document& doc = state.doc;
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    // A dangling reference, or an object that is not a stream such as a shading pattern
    // dictionary, has no content to scan and counts as success.
    if (!loaded) return {};
    const auto* stream = (*loaded)->as_stream();
    if (!stream) return {};
    const Dict* scan_resources = &resources;
    ObjRef scan_owner = owner;
    // Declared outside the block below because scan_resources may still point to it after resolved
    // is gone.
    Dict own;
    if (const Object* value = stream->dict.get("Resources")) {
        auto resolved = doc.resolve(*value);
        if (const Dict* d = dict_of(resolved.get())) {
            own = *d;
            scan_resources = &own;
            scan_owner = ref;
        }
    }
    // Inserting before decoding and recursion ends loops: a form that draws itself finds its own
    // context on a later visit. The owner is part of the key because a stream without resources
    // can resolve one font name differently under another caller. Repeated contexts also cost
    // nothing from the run's allowance.
    if (!state.seen.insert(Context{ref, font, scan_owner}).second) return {};
    auto decoded = decode_charged(doc, *stream, *state.allowance, kStreamLimit);
    if (!decoded) return std::unexpected(decoded.error());
    const std::vector<std::vector<std::uint8_t>> pieces{std::move(*decoded)};
    return scan_content_stream(state, pieces, scan_owner, *scan_resources, font, depth + 1);
}

}  // namespace dovel_redact::type3
