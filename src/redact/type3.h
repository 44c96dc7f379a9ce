// Type 3 fonts after a redaction. A Type 3 font draws each glyph with a small
// content stream of its own (/CharProcs), so once text is removed the glyph
// procedures of characters shown only under the marks, and the images, forms
// and other resources only they used, would still show what was removed.
// This module finds which glyphs the rewritten document still shows, drops
// the other glyph procedures, prunes the fonts' resources (and those of the
// forms below them) to what the kept glyphs use, unlinks fonts that show
// nothing any more, and removes from a rewritten content's resources the
// Type 3 fonts it no longer selects.
//
// Whatever can't be inspected with certainty refuses with a syntax error at
// byte 0 carrying one of the sentences below; a shared dictionary is never
// edited in place (each changed owner receives a direct copy).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/ops.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "redact/error.h"
#include "redact/page.h"

namespace dovel_redact::interp {
// A copy of the resource sub-dictionary under `key` (a stream gives its
// dictionary); empty when missing or of another kind.
Dict res_dict(const Document& doc, const Dict& resources, std::string_view key);
}  // namespace dovel_redact::interp

namespace dovel_redact::type3 {

using interp::res_dict;

inline constexpr const char* kCleanupPrefix = "redaction could not establish safe Type 3 font cleanup: ";
inline constexpr const char* kNotIndirect = "a Type 3 font is not an indirect object";
inline constexpr const char* kMissingEncoding = "missing Encoding";
inline constexpr const char* kInvalidEncoding = "invalid Encoding object";
inline constexpr const char* kUnsupportedBase = "unsupported BaseEncoding: {}";
inline constexpr const char* kMissingCharProcs = "missing CharProcs";
inline constexpr const char* kCharProcsNotDict = "CharProcs is not a dict";
inline constexpr const char* kCharProcNotStream = "CharProc is not a stream";
inline constexpr const char* kFormsTooDeep = "forms nest too deep";
inline constexpr const char* kFormResourcesNotDict = "a form's /Resources is not a dictionary";
inline constexpr const char* kGlyphSyntax = "redaction could not fully inspect glyph stream syntax";
inline constexpr const char* kContentSyntax = "redaction could not fully inspect content stream syntax";
inline constexpr const char* kAppearances = "redaction could not fully inspect annotation appearances";
inline constexpr const char* kSoftMask = "redaction could not fully inspect soft mask content";
inline constexpr const char* kScanDepth = "redaction exceeded max depth inspecting Type 3 font content";
inline constexpr const char* kFormResourcesDepth = "redaction exceeded max depth inspecting form resources";

// Content nested below a top-level stream that a scan follows.
inline constexpr std::uint64_t kMaxScanDepth = 64;
// Levels of forms below a font's resources.
inline constexpr std::uint64_t kMaxFormDepth = 64;
// Distinct XObject references one walk of forms may meet.
inline constexpr std::size_t kMaxFormRefs = 1'000'000;
// Page-tree nodes examined for resource holders (later ones are skipped).
inline constexpr std::size_t kMaxTreeNodes = 1'000'000;
// Output of one stream decoded by the scan or the clean-up.
inline constexpr std::uint64_t kStreamLimit = 268'435'456;
// What one clean-up run may decode in all (glyph procedures aside).
inline constexpr std::uint64_t kRunAllowance = 4'294'967'296;
// Operations one prune considers with appearances and soft-mask groups.
inline constexpr std::size_t kMaxOps = 2'000'000;

// `dict` without the entries `drop` picks, rebuilt at once: removing them
// one by one would take time in the square of the entries.
template <class Drop>
Dict without(const Dict& dict, Drop drop) {
    std::vector<Dict::Entry> kept;
    kept.reserve(dict.size());
    for (const auto& entry : dict)
        if (!drop(entry)) kept.push_back(entry);
    return Dict::from_pairs(std::move(kept));
}

// The syntax error at byte 0 with a redaction sentence.
CosError refusal(std::string message);
// The same for the Type 3 clean-up sentences (the prefix added).
CosError cleanup_refusal(std::string_view what);

// A Type 3 font's identity: its font dictionary's reference.
struct FontKey {
    std::uint32_t num = 0;
    std::uint16_t generation = 0;
    static FontKey of(ObjRef r) { return {r.num, r.generation}; }
    ObjRef ref() const { return {num, generation}; }
    friend auto operator<=>(const FontKey&, const FontKey&) = default;
};

// The resource names some content uses, by category.
struct UsedInGlyphs {
    static constexpr std::array<const char*, 7> kKeys{"XObject", "ColorSpace", "Pattern", "Shading",
                                                      "ExtGState", "Font", "Properties"};
    enum Category : std::size_t { XObject, ColorSpace, Pattern, Shading, ExtGState, Font, Properties };
    std::array<std::set<std::string>, 7> sets;

    void merge(const UsedInGlyphs& other);
    friend bool operator==(const UsedInGlyphs&, const UsedInGlyphs&) = default;
};

using FontMap = std::map<FontKey, Dict>;
// Code → glyph name of one font.
using GlyphTable = std::array<std::optional<std::string>, 256>;
using Tables = std::map<FontKey, GlyphTable>;
using Shown = std::map<FontKey, std::set<std::string>>;

// ---- lookups ----

// Whether the object resolves to a dictionary or stream whose /Subtype is the
// direct name Type3.
bool is_type3(const Document& doc, const Object& object);
// The first element (unresolved) of the /Font array of an ExtGState entry.
std::optional<Object> gs_font_object(const Document& doc, const Object& entry);
// The indirect Type 3 font that Tf selects under `name`.
std::optional<std::pair<FontKey, Dict>> resolve_font_in_res(const Document& doc, const Dict& resources,
                                                            std::string_view name);
// The indirect Type 3 font that gs selects through the ExtGState `name`.
std::optional<std::pair<FontKey, Dict>> resolve_extgstate_font(const Document& doc, const Dict& resources,
                                                               std::string_view name);
// The entry `name` of the resource category `key` (a copy of that entry
// alone), when there is one.
std::optional<Object> res_entry(const Document& doc, const Dict& resources, std::string_view key,
                                std::string_view name);
// The key of the indirect Type 3 font `value` names (the key alone, no
// dictionary copied: the scanner asks for every Tf and gs).
std::optional<FontKey> type3_key(const Document& doc, const Object& value);
// The references of an annotation's appearance streams (N, R, D; states in
// entry order).
std::vector<ObjRef> appearance_streams(const Document& doc, const Object& annotation);

// The last operand of an operation, when it is a name.
std::optional<std::string_view> last_name(const dovel_content::Op& op);
// The /G reference of the soft mask that the ExtGState `name` sets.
std::optional<ObjRef> soft_mask_group(const Document& doc, const Dict& resources, std::string_view name);
// The /Resources of a loaded dictionary or stream, when it resolves to a
// dictionary or stream.
std::optional<Dict> resources_of(const Document& doc, const Object& object);
// A stream decoded (decode parameters made direct) and charged to `budget`,
// at most `limit` of output.
std::expected<std::vector<std::uint8_t>, CosError> decode_charged(const Document& doc,
                                                                  const dovel_cos::object::Stream& stream,
                                                                  DecodeBudget& budget, std::uint64_t limit);

// ---- fonts and holders ----

// Enters `value` in `fonts` when it is an indirect Type 3 font (the first copy
// stays); refuses a direct one.
std::expected<void, CosError> collect_font(const Document& doc, const Object& value, FontMap& fonts);
// Every Type 3 font of the resources' /Font, then of its ExtGStates' /Font.
std::expected<void, CosError> collect_type3_fonts(const Document& doc, const Dict& resources, FontMap& fonts);
// Removes from the holder's /Font every entry referring to the font; whether
// anything was removed.
bool remove_font_from_holders(FontKey font, const Document& doc, Dict& resources);
// Stores the pruned resources as the font's /Resources (removed when empty).
std::expected<void, CosError> store_font_resources(Document& doc, FontKey font, const Dict& resources);
// The code → glyph name table of a font from its /Encoding.
std::expected<GlyphTable, CosError> glyph_table(const Document& doc, const Dict& font);

// ---- scanner ----

using CurrentFont = std::optional<FontKey>;

struct Context {
    ObjRef stream;
    CurrentFont font;
    ObjRef owner;
    friend auto operator<=>(const Context&, const Context&) = default;
};

struct ScanState {
    const Document& doc;
    Tables tables;
    Shown shown;
    std::set<Context> seen;
    // The run's decode allowance (not owned).
    DecodeBudget* allowance = nullptr;
    // The codes of each font already entered in `shown`.
    std::map<FontKey, std::bitset<256>> marked = {};
    // Whether a font reference is a Type 3 font, once per reference: a long
    // document's object cache may have let the font go since its last Tf.
    std::unordered_map<ObjRef, bool> type3_refs = {};
};

void mark_shown(const Tables& tables, Shown& shown, const CurrentFont& font, std::span<const std::uint8_t> bytes);
void apply_text_op(ScanState& state, const Dict& resources, const dovel_content::Op& op, CurrentFont& font);
std::expected<void, CosError> scan_content_stream(ScanState& state, std::span<const std::vector<std::uint8_t>> pieces,
                                                  ObjRef owner, const Dict& resources, CurrentFont font,
                                                  std::uint64_t depth);
std::expected<void, CosError> scan_stream_object(ScanState& state, const Dict& resources, ObjRef owner, ObjRef stream,
                                                 CurrentFont font, std::uint64_t depth);

// ---- clean-up ----

struct Holder {
    ObjRef node;
    std::vector<ObjRef> pages;
};
struct FormHolder {
    ObjRef form;
    Dict resources;
};

// Glyph procedures read in one run, shared by its fonts.
struct GlyphReads {
    std::unordered_map<ObjRef, UsedInGlyphs> cache;
    DecodeBudget budget = DecodeBudget::page();
};

// Adds the resource name one operation uses.
void record_used(const dovel_content::Op& op, UsedInGlyphs& used);
// Removes from each category the names `used` doesn't hold; whether anything
// changed.
bool prune_type3_font_resources(const Document& doc, Dict& resources, const UsedInGlyphs& used);

// The page-tree nodes carrying /Resources, with the pages that take theirs.
std::vector<Holder> resource_holders(const Document& doc);
// The forms with resources of their own reachable from the holders.
std::expected<std::vector<FormHolder>, CosError> reachable_form_holders(const Document& doc,
                                                                        std::span<const Holder> holders);

std::expected<void, RedactError> clean_type3_font(Document& doc, std::span<const Holder> holders,
                                                  std::span<const FormHolder> forms, FontKey key, const Dict& font,
                                                  std::set<std::string> shown, GlyphReads& reads,
                                                  DecodeBudget& allowance);

// Cleans every Type 3 font of the document reachable from the page tree.
// The second form charges its decodes to a caller's allowance.
std::expected<void, RedactError> unlink_type3(Document& doc);
std::expected<void, RedactError> unlink_type3(Document& doc, DecodeBudget& allowance);

// Removes from `resources`' /Font the Type 3 fonts nothing drawing with them
// selects any more; `page` given for a page's resources (its annotation
// appearances then count). On failure `resources` is unchanged.
std::expected<void, CosError> prune_type3_from_resources(const Document& doc, DecodeBudget& budget, Dict& resources,
                                                         std::span<const std::vector<std::uint8_t>> pieces,
                                                         const Dict* page);

}  // namespace dovel_redact::type3
