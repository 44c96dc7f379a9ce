// The pattern guard: the proof, run on a redacted copy, that no tiling
// pattern the checked pages can paint carries text or images the redaction
// could not remove. From the pages' resources, the forms, Type 3 fonts and
// soft-mask groups they use, their annotations' appearances and (on request)
// the resources of page-tree nodes, it follows everything that can paint a
// pattern, and judges every tiling pattern's content, resources and marked
// content properties. Anything it can't read completely, and anything past
// its fixed budgets of steps, depth, reference hops and decoded bytes,
// refuses too. Outside patterns it only navigates and checks that the
// dictionaries on the way are well formed.
//
// Every check answers "no problem" (an empty optional) or the first
// `PatternProblem` met; the page-level entry points turn it into a
// `RedactError`. The guard never changes the document.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/error.h"
#include "redact/pattern_problem.h"

namespace dovel_redact::pattern_guard {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;

// No problem, or the first one met.
using Problem = std::optional<PatternProblem>;

// Budgets of one proof.
inline constexpr std::uint64_t kSteps = 16'384;
inline constexpr std::uint64_t kDecodedBytes = 8'388'608;
// Decoded bytes of one stream at most.
inline constexpr std::uint64_t kStreamBytes = 1'048'576;
inline constexpr std::uint32_t kMaxDepth = 512;
// Fetches one resolution makes at most (the last one already refuses).
inline constexpr int kMaxFetches = 512;
inline constexpr std::size_t kMaxFilters = 16;
// Page-tree pass: parent dictionaries queued, holders and seen nodes.
inline constexpr std::size_t kMaxQueuedParents = 512;
inline constexpr std::size_t kMaxHolders = 16'384;
inline constexpr std::size_t kMaxSeenNodes = 1'000'000;

// A value with its references followed; `value` points into `owner` or into
// the caller's value, which must outlive it.
struct Resolved {
    SharedObject owner;
    const Object* value = nullptr;

    const Dict* dict() const;  // a dictionary, or a stream's dictionary
    bool is_null() const { return value->is_null(); }
};

// The value (null when absent) with its references followed by number.
std::expected<Resolved, PatternProblem> resolved(const Document& doc, const Object* value);

// Whether a stream dictionary is a readable form: /Subtype /Form without
// /Subtype2 or /Ref.
Problem readable_form(const Document& doc, const Dict& dict);
// Problem when /ActualText, /Alt or /E is present.
Problem replacement_text(const Document& doc, const Dict& dict);
// One decode-parameter entry made direct and checked: null, or a dictionary
// whose predictor entries are resolved and in range.
std::expected<Object, PatternProblem> normalized_entry(const Document& doc, const Object& entry);
// A copy of the stream whose /Filter and /DecodeParms are direct arrays of
// equal length, each parameter entry through `normalized_entry`.
std::expected<Stream, PatternProblem> normalized_stream(const Document& doc, const Stream& stream);

struct VisitKey {
    ObjRef ref;
    bool in_pattern = false;
    friend bool operator==(const VisitKey&, const VisitKey&) = default;
};
struct VisitKeyHash {
    std::size_t operator()(const VisitKey& k) const noexcept {
        return std::hash<ObjRef>{}(k.ref) * 2 + (k.in_pattern ? 1 : 0);
    }
};

// The state of one proof.
class Guard {
public:
    std::unordered_set<VisitKey, VisitKeyHash> visited;
    std::unordered_set<VisitKey, VisitKeyHash> on_path;
    std::uint64_t steps_left = kSteps;
    std::uint64_t bytes_left = kDecodedBytes;

    Problem walk(const Document& doc, const Object& object, bool in_pattern, std::uint32_t depth);
    Problem dictionary(const Document& doc, const Dict& dict, bool in_pattern, bool is_stream,
                       std::uint32_t depth);
    Problem resources(const Document& doc, const Object& object, bool in_pattern, std::uint32_t depth);
    // The content of a tiling pattern or of a form met inside one.
    Problem content(const Document& doc, const Stream& stream);

private:
    Problem step();
    Problem stream_in_pattern(const Document& doc, const Stream& stream, std::uint32_t depth);
    Problem fonts(const Document& doc, const Resolved& value, bool in_pattern, std::uint32_t depth);
    Problem patterns(const Document& doc, const Resolved& value, std::uint32_t depth);
    Problem pattern_xobjects(const Document& doc, const Resolved& value);
    Problem xobjects(const Document& doc, const Resolved& value, bool in_pattern, std::uint32_t depth);
    Problem ext_g_states(const Document& doc, const Resolved& value, bool in_pattern, std::uint32_t depth);
    Problem properties(const Document& doc, const Resolved& value);
};

// The /Resources values held by page-tree nodes that are not pages, in
// collection order.
std::expected<std::vector<Object>, PatternProblem> tree_holders(const Document& doc);

// Checks the listed pages (0-based); `whole` adds the page-tree pass.
std::expected<void, RedactError> check(const Document& doc, std::span<const std::size_t> pages, bool whole);
// Checks the pruned patterns still reachable from the trailer, reporting
// `page` (1-based).
std::expected<void, RedactError> check_pruned_unreachable(const Document& doc, std::span<const ObjRef> pruned,
                                                          std::uint64_t page);

}  // namespace dovel_redact::pattern_guard
