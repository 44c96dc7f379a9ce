// The vocabulary every accessibility rule shares: the fixed table of 32
// rules (id, display name, category, description), a rule's status, the
// finding that carries one problem as an English template with named
// arguments, the per-rule result, the report and the check options.
// Nothing here reads a document.
//
// C++ spellings: `Rule`, `Category` and `Status` are small classes around
// an 8-bit index with the table lookups as members; "none" is std::optional;
// a translating function is `Translate`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_a11y {

using dovel_cos::object::ObjRef;

class Category {
public:
    enum Value : std::uint8_t {
        Document = 0,
        PageContent = 1,
        Forms = 2,
        AlternateText = 3,
        Tables = 4,
        Lists = 5,
        Headings = 6,
    };
    static constexpr std::size_t kCount = 7;
    constexpr Category(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    constexpr std::uint8_t index() const { return value_; }
    // "Document", "Page Content" ...
    std::string_view name() const;
    // "document", "page_content" ...
    std::string_view key() const;
    // The category whose key is exactly the text.
    static std::optional<Category> from_key(std::string_view key);

private:
    Value value_;
};

class Rule {
public:
    enum Value : std::uint8_t {
        PermissionFlag = 0,
        ImageOnly,
        TaggedPdf,
        LogicalReadingOrder,
        PrimaryLanguage,
        Title,
        Bookmarks,
        ColorContrast,
        TaggedContent,
        TaggedAnnotations,
        TabOrder,
        CharacterEncoding,
        TaggedMultimedia,
        ScreenFlicker,
        Scripts,
        TimedResponses,
        NavigationLinks,
        TaggedFormFields,
        FieldDescriptions,
        FiguresAltText,
        NestedAltText,
        AltTextAssociated,
        AltTextHidesAnnotation,
        OtherElementsAltText,
        TableRows,
        TableCells,
        TableHeaders,
        TableRegularity,
        TableSummary,
        ListItems,
        LblLbody,
        HeadingNesting,
    };
    static constexpr std::size_t kCount = 32;
    constexpr Rule() : value_(PermissionFlag) {}
    constexpr Rule(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    constexpr std::uint8_t index() const { return value_; }
    // The rule at an index 0..31; none past the table.
    static std::optional<Rule> at(std::size_t index);

    std::string_view id() const;
    std::string_view name() const;
    Category category() const;
    std::string_view description() const;
    // The rule whose id equals the text byte for byte, searched in index
    // order; none when no id matches.
    static std::optional<Rule> from_id(std::string_view text);

private:
    Value value_;
};

// Every rule in index order.
std::array<Rule, Rule::kCount> all_rules();

class Status {
public:
    enum Value : std::uint8_t { Passed = 0, Failed = 1, Manual = 2, Skipped = 3 };
    constexpr Status(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    // "Passed", "Failed", "Manual", "Skipped" (also the report's CSS classes).
    std::string_view debug_name() const;
    // "Passed", "Failed", "Needs manual check", "Skipped".
    std::string_view display() const;
    // "passed", "failed", "manual", "skipped".
    std::string_view key() const;

private:
    Value value_;
};

// A function from a text to its translation.
using Translate = std::function<std::string(std::string_view)>;

// The identity translation: the text unchanged.
std::string in_english(std::string_view text);

// A (placeholder with its braces, value) pair.
using Arg = std::pair<std::string_view, std::string>;
using Args = std::vector<Arg>;

// The template with each "{name}" replaced by the first pair of that
// placeholder; an unknown placeholder stays as written, an unclosed brace
// copies the rest unchanged, inserted values are not scanned again.
std::string say(std::string_view template_, const Args& args);

// The page box of a finding, [x0, y0, x1, y1] in user space.
using Box = std::array<double, 4>;

struct Finding {
    std::optional<std::size_t> page;  // 0-based
    std::optional<Box> bbox;
    std::string message;              // English, filled in
    Args args;                        // in the order they were added
    std::string_view template_;       // static English template
    std::optional<ObjRef> object;     // the element concerned

    // A finding whose message is `say(template, args)`.
    static Finding make(std::optional<std::size_t> page, std::string_view template_, Args args);
    // A finding whose template holds "{what}": the message is the template
    // with `what` in its place, then filled from `args`; the pair
    // ("{what}", what) is appended to the arguments.
    static Finding nested(std::optional<std::size_t> page, std::string_view template_,
                          std::string_view what, Args args);
    // The message through a translation: the template and the "{what}"
    // text are translated separately, then filled.
    std::string said(const Translate& translate) const;
};

// Findings a rule keeps at most when made by the checker.
inline constexpr std::size_t kMaxFindingsPerRule = 201;

struct RuleResult {
    std::vector<Finding> findings;
    Status status = Status::Passed;
    Rule rule = Rule::PermissionFlag;
};

struct Report {
    std::vector<RuleResult> results;

    std::size_t count(Status status) const;
    const RuleResult* result(Rule rule) const;
};

// An ordered set of rules, iterated by index.
using RuleSet = std::set<Rule>;

struct Options {
    std::optional<std::vector<std::size_t>> pages;  // 0-based; none: every page
    RuleSet rules;

    // Every rule except color-contrast, every page.
    Options();
    bool has(Rule rule) const { return rules.contains(rule); }
    // Every rule in index order.
    static Options all();
};

}  // namespace dovel_a11y
