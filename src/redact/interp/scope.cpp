/*
 * Collects the text found during a walk into stored runs and decides whether optional content is
 * hidden. Text gathers in `run`; flush() ends it, tells the drawings being recorded, and stores it
 * within the count and byte limits. layer_hidden() asks its cache, then the set of hidden groups,
 * then the membership dictionary, where a /VE expression takes precedence over /P and /OCGs. An
 * expression that cannot be decided hides the content when a hidden group may be involved. Hidden
 * groups that content left in place depends on go into `kept_hidden_groups`.
 */
#include "redact/interp/scope.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cos/utf8.h"
#include "redact/text.h"

namespace dovel_redact::interp {

namespace {

using dovel_cos::object::Array;

// The name /Type leads to through a chain of references, if any.
std::optional<std::string> type_of(const Document& doc, const Dict& dict) {
    const Object* type = dict.get("Type");
    if (!type) return std::nullopt;
    auto value = resolve_chain(doc, *type);
    auto name = value->as_name();
    if (!name) return std::string();  // present but not a name
    return std::string(*name);
}

// Looks at the object as stored, before resolution: object 11 holding just `6 0 R` gives true.
bool stored_is_reference(const Document& doc, ObjRef ref) {
    auto stored = doc.get(ref.num, ref.generation);
    return stored && stored->as_ref().has_value();
}

// Takes a reference off the evaluation stack when the walk of it ends.
struct StackEntry {
    RefSet& stack;
    std::optional<ObjRef> ref;
    // Runs on every return path, so the set holds just the references between the root and the
    // current node. A group named twice side by side, as in [/Or 5 0 R 5 0 R], is therefore not
    // taken for a loop.
    ~StackEntry() {
        if (ref) stack.erase(*ref);
    }
};

bool is_blank(std::string_view text) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
        const auto step = dovel_cos::utf8::step(bytes);
        // The loop relies on a step using at least one byte of non-empty input.
        bytes = bytes.subspan(step.used);
        if (!is_white_space(step.c)) return false;
    }
    return true;
}

}  // namespace

// The marks are a span and the tally and image budget are references, so the caller's objects must
// outlive the scope.
Scope::Scope(std::span<const Rect> marks_in, bool count_only_in, Tally& tally_in, DecodeBudget budget_in,
             ImageBudget& image_budget_in)
    : marks(marks_in),
      count_only(count_only_in),
      tally(tally_in),
      image_budget(image_budget_in),
      budget(std::move(budget_in)) {}

bool Scope::blank(std::string_view text) { return is_blank(text); }

void Scope::note_append(std::size_t size, bool fits) {
    for (RunFrame& f : run_frames) {
        if (f.flushed) continue;
        // The comparison keeps the unsigned subtraction from wrapping. A frame that began at 10
        // and sees the run grow to 25 gets a reach of 15.
        f.reach = std::max(f.reach, size > f.start ? size - f.start : 0);
        if (!fits) f.capped = true;
    }
}

void Scope::note_flush() {
    for (RunFrame& f : run_frames) {
        if (f.flushed) continue;
        f.flushed = true;
        // The start is clamped because substr throws past the end. With "abcdef" and a start of 4
        // the prefix is "ef".
        f.prefix = run.substr(std::min(f.start, run.size()));
    }
}

void Scope::flush() {
    // Must come before the exchange below empties `run`, since the frames copy their prefix from
    // it. A blank run is noted too, as it also ends the run the frames started with.
    note_flush();
    last_end.reset();
    std::string text = std::exchange(run, std::string());
    if (is_blank(text)) return;
    // Logged before the text is moved away, and so also when store_run then drops it for a limit.
    log_run(text);
    store_run(std::move(text));
}

void Scope::store_run(std::string text) {
    // A refused run is not charged, so a shorter one may still fit: with 4 bytes left "abcdef" is
    // dropped, then "abc" is stored and leaves 1.
    if (runs.size() >= kMaxRuns || text_budget < text.size()) {
        incomplete = true;
        return;
    }
    text_budget -= text.size();
    runs.push_back(std::move(text));
}

void Scope::log_run(const std::string& text) {
    if (recording == 0 || run_log_full) return;
    if (run_log_bytes + text.size() > kMaxMemoTextBytes) {
        // Closing the log at the first run that does not fit, instead of skipping that run, keeps
        // the log free of gaps.
        run_log_full = true;
        return;
    }
    run_log_bytes += text.size();
    run_log.push_back(text);
}

bool Scope::covered(std::span<const Rect> marks, const Rect& rect) {
    for (const Rect& m : marks) {
        // Comparisons with NaN are false, so a NaN side fails here; testing for "outside" and
        // negating would let it pass.
        if (m[0] - kCoverTolerance <= rect[0] && m[1] - kCoverTolerance <= rect[1] &&
            rect[2] <= m[2] + kCoverTolerance && rect[3] <= m[3] + kCoverTolerance)
            return true;
    }
    return false;
}

DecodeBudget Scope::into_budget() && { return std::move(budget); }

bool Scope::layer_hidden(const Document& doc, const Object& oc) {
    // Stands before the cache, so calls made without the flag leave no answers behind for later.
    if (!drop_hidden_layers) return false;
    const auto ref = oc.as_ref();
    if (ref) {
        // A cached answer is not revisited when `hidden_groups` changes, so that set must be
        // complete before the first call.
        if (auto it = oc_cache.find(*ref); it != oc_cache.end()) return it->second;
        if (hidden_groups.contains(*ref)) {
            oc_cache[*ref] = true;
            return true;
        }
    }
    auto value = doc.resolve(oc);
    const Dict* dict = dict_of(value.get());
    if (!dict) return false;
    if (type_of(doc, *dict) != "OCMD") return false;

    std::vector<ObjRef> listed;
    if (const Object* ocgs = dict->get("OCGs")) {
        auto groups = doc.resolve(*ocgs);
        if (const Array* array = groups ? groups->as_array() : nullptr) {
            for (const Object& element : *array)
                if (auto r = element.as_ref()) listed.push_back(*r);
        } else if (auto r = ocgs->as_ref()) {
            // Groups are identified by reference, so a single group is listed by the reference
            // itself, not by its dictionary.
            listed.push_back(*r);
        }
    }
    const auto is_hidden = [&](ObjRef r) { return hidden_groups.contains(r); };
    const Object* ve = dict->get("VE");
    bool hidden = false;
    if (ve) {
        RefSet stack;
        std::uint32_t steps = kExpressionSteps;
        switch (visibility_expression(doc, *ve, 0, stack, steps)) {
            case Visibility::Off: hidden = true; break;
            case Visibility::On: hidden = false; break;
            case Visibility::Undecided: {
                // [/Not 5 0 R 6 0 R] is undecided for its operand count; with 5 hidden, the search
                // below finds it and the content is hidden.
                hidden = std::ranges::any_of(listed, is_hidden);
                if (!hidden) {
                    RefSet again;
                    // The first walk may have used up its steps, so the search gets a full
                    // allowance of its own.
                    std::uint32_t fresh = kExpressionSteps;
                    hidden = expression_mentions_hidden(doc, *ve, 0, again, fresh);
                }
                break;
            }
        }
    } else if (!listed.empty()) {
        const bool some_on = !std::ranges::all_of(listed, is_hidden);
        const bool none_off = std::ranges::none_of(listed, is_hidden);
        std::optional<std::string> policy;
        bool policy_present = false;
        if (const Object* p = dict->get("P")) {
            policy_present = true;
            auto resolved = doc.resolve(*p);
            if (auto name = resolved ? resolved->as_name() : std::nullopt) policy = std::string(*name);
        }
        // With one group hidden and one on, AnyOn and AnyOff show the content while AllOn and
        // AllOff hide it. A /P that is unknown or not a name ends in the last branch and acts like
        // AllOn, not like the default AnyOn.
        if (!policy_present || policy == "AnyOn")
            hidden = !some_on;
        else if (policy == "AllOn")
            hidden = !none_off;
        else if (policy == "AnyOff")
            hidden = none_off;
        else if (policy == "AllOff")
            hidden = some_on;
        else
            hidden = !none_off;
    }
    if (!hidden) {
        for (ObjRef r : listed)
            if (is_hidden(r)) kept_hidden_groups.insert(r);
        if (ve) {
            RefSet stack, collected;
            std::uint32_t steps = kExpressionSteps;
            // A partial collection is not used: when the walk stops short, the rest might name any
            // hidden group, so all of them count as kept.
            if (collect_hidden_expression_groups(doc, *ve, hidden_groups, 0, stack, steps, collected))
                kept_hidden_groups.insert(collected.begin(), collected.end());
            else
                kept_hidden_groups.insert(hidden_groups.begin(), hidden_groups.end());
        }
    }
    // A direct dictionary has no reference to serve as key and is decided anew on each call.
    if (ref) oc_cache[*ref] = hidden;
    return hidden;
}

Visibility Scope::visibility_expression(const Document& doc, const Object& expression, std::uint32_t depth,
                                        RefSet& stack, std::uint32_t& steps) const {
    // Steps are shared by the whole walk through the reference, while depth counts one path; a
    // node at depth 64 is still evaluated.
    if (steps == 0 || depth > kExpressionDepth) return Visibility::Undecided;
    --steps;
    StackEntry entry{stack, std::nullopt};
    const auto ref = expression.as_ref();
    if (ref) {
        if (stored_is_reference(doc, *ref) || stack.contains(*ref)) return Visibility::Undecided;
        stack.insert(*ref);
        entry.ref = ref;
    }
    auto value = doc.resolve(expression);
    if (const Dict* dict = dict_of(value.get())) {
        // A direct group dictionary has no reference to look up, so it stays undecided.
        if (!ref || type_of(doc, *dict) != "OCG") return Visibility::Undecided;
        return hidden_groups.contains(*ref) ? Visibility::Off : Visibility::On;
    }
    const Array* array = value ? value->as_array() : nullptr;
    // The size includes the operator: 2 elements mean one operand, and 4,097 mean 4,096.
    if (!array || array->size() < 2 || array->size() > kMaxExpressionElements) return Visibility::Undecided;
    const auto op = (*array)[0].as_name();
    if (!op) return Visibility::Undecided;
    if (*op == "Not") {
        if (array->size() != 2) return Visibility::Undecided;
        switch (visibility_expression(doc, (*array)[1], depth + 1, stack, steps)) {
            case Visibility::Off: return Visibility::On;
            case Visibility::On: return Visibility::Off;
            case Visibility::Undecided: return Visibility::Undecided;
        }
    }
    const bool any = *op == "Or";
    if (!any && *op != "And") return Visibility::Undecided;
    bool result = !any;
    for (std::size_t k = 1; k < array->size(); ++k) {
        const auto v = visibility_expression(doc, (*array)[k], depth + 1, stack, steps);
        // Operands are evaluated even after the result is settled, because one undecided operand
        // makes the whole undecided. [/Or 6 0 R 11 0 R] with a loop through 11 is undecided
        // although 6 is on.
        if (v == Visibility::Undecided) return Visibility::Undecided;
        if (any)
            result = result || v == Visibility::On;
        else
            result = result && v == Visibility::On;
    }
    return result ? Visibility::On : Visibility::Off;
}

bool Scope::expression_mentions_hidden(const Document& doc, const Object& expression, std::uint32_t depth,
                                       RefSet& stack, std::uint32_t& steps) const {
    if (steps == 0 || depth > kExpressionDepth) return true;
    --steps;
    StackEntry entry{stack, std::nullopt};
    const auto ref = expression.as_ref();
    if (ref) {
        if (hidden_groups.contains(*ref) || stored_is_reference(doc, *ref) || stack.contains(*ref)) return true;
        stack.insert(*ref);
        entry.ref = ref;
    }
    auto value = doc.resolve(expression);
    if (const Array* array = value ? value->as_array() : nullptr) {
        // Operators and operand counts are ignored here, so malformed arrays are searched too. The
        // operator name also costs a step.
        for (const Object& element : *array)
            if (expression_mentions_hidden(doc, element, depth + 1, stack, steps)) return true;
        return false;
    }
    if (const Dict* dict = dict_of(value.get())) {
        const auto type = type_of(doc, *dict);
        if (!type || *type != "OCG" || !ref) return true;
        return false;  // a group reached through a reference that is not hidden
    }
    return false;
}

bool Scope::collect_hidden_expression_groups(const Document& doc, const Object& expression, const RefSet& hidden,
                                             std::uint32_t depth, RefSet& stack, std::uint32_t& steps,
                                             RefSet& out) {
    if (steps == 0 || depth > kExpressionDepth) return false;
    --steps;
    StackEntry entry{stack, std::nullopt};
    const auto ref = expression.as_ref();
    if (ref) {
        if (stack.contains(*ref)) return false;
        stack.insert(*ref);
        entry.ref = ref;
    }
    auto value = doc.resolve(expression);
    if (const Dict* dict = dict_of(value.get())) {
        if (!ref || type_of(doc, *dict) != "OCG") return false;
        // A group that is not hidden also returns true: the result tells whether the walk was
        // complete, not whether something was found.
        if (hidden.contains(*ref)) out.insert(*ref);
        return true;
    }
    const Array* array = value ? value->as_array() : nullptr;
    if (!array || array->empty()) return false;
    const auto op = (*array)[0].as_name();
    if (!op) return false;
    if (*op == "Not") return array->size() == 2 && collect_hidden_expression_groups(doc, (*array)[1], hidden,
                                                                                    depth + 1, stack, steps, out);
    if (*op != "Or" && *op != "And") return false;
    if (array->size() < 2 || array->size() > kMaxExpressionElements) return false;
    // On failure `out` may already hold groups from earlier operands, so callers must use it only
    // after true.
    for (std::size_t k = 1; k < array->size(); ++k)
        if (!collect_hidden_expression_groups(doc, (*array)[k], hidden, depth + 1, stack, steps, out)) return false;
    return true;
}

}  // namespace dovel_redact::interp
