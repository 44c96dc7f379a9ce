/*
 * Holds the fixed texts of rules, categories and statuses and turns findings into sentences. Rule,
 * Category and Status wrap an enum value that serves directly as the index into these tables, so
 * the order of a table and its enum must agree. A finding keeps its finished English message
 * together with its template and arguments; said starts again from the template, translates it and
 * only then fills it in. Report looks up and counts results, and Options holds the set of rules to
 * run.
 */
#include "a11y/rules.h"

#include <algorithm>

namespace dovel_a11y {

namespace {

// The id is what from_id compares; name and description are English texts that the report hands to
// the translation.
struct RuleRow {
    std::string_view id;
    std::string_view name;
    Category::Value category;
    std::string_view description;
};

// Row i describes the rule with value i. A surplus row does not compile, but a missing one leaves
// empty text at the end and a swapped pair goes unnoticed, so a new rule needs its row at the same
// position as its enum value.
constexpr RuleRow kRules[Rule::kCount] = {
    {"permission-flag", "Accessibility permission flag", Category::Document,
     "Accessibility permission flag is set"},
    {"image-only", "Image-only PDF", Category::Document, "Document is not image-only PDF"},
    {"tagged-pdf", "Tagged PDF", Category::Document, "Document is tagged PDF"},
    {"logical-reading-order", "Logical Reading Order", Category::Document,
     "Document structure provides a logical reading order"},
    {"primary-language", "Primary language", Category::Document, "Text language is specified"},
    {"title", "Title", Category::Document, "Document title is showing in title bar"},
    {"bookmarks", "Bookmarks", Category::Document, "Bookmarks are present in large documents"},
    {"color-contrast", "Color contrast", Category::Document, "Document has appropriate color contrast"},
    {"tagged-content", "Tagged content", Category::PageContent, "All page content is tagged"},
    {"tagged-annotations", "Tagged annotations", Category::PageContent, "All annotations are tagged"},
    {"tab-order", "Tab order", Category::PageContent, "Tab order is consistent with structure order"},
    {"character-encoding", "Character encoding", Category::PageContent,
     "Reliable character encoding is provided"},
    {"tagged-multimedia", "Tagged multimedia", Category::PageContent, "All multimedia objects are tagged"},
    {"screen-flicker", "Screen flicker", Category::PageContent, "Page will not cause screen flicker"},
    {"scripts", "Scripts", Category::PageContent, "No inaccessible scripts"},
    {"timed-responses", "Timed responses", Category::PageContent, "Page does not require timed responses"},
    {"navigation-links", "Navigation links", Category::PageContent, "Navigation links are not repetitive"},
    {"tagged-form-fields", "Tagged form fields", Category::Forms, "All form fields are tagged"},
    {"field-descriptions", "Field descriptions", Category::Forms, "All form fields have description"},
    {"figures-alt-text", "Figures alternate text", Category::AlternateText, "Figures require alternate text"},
    {"nested-alt-text", "Nested alternate text", Category::AlternateText,
     "Alternate text that will never be read"},
    {"alt-text-associated", "Associated with content", Category::AlternateText,
     "Alternate text must be associated with some content"},
    {"alt-text-hides-annotation", "Hides annotation", Category::AlternateText,
     "Alternate text should not hide annotation"},
    {"other-elements-alt-text", "Other elements alternate text", Category::AlternateText,
     "Other elements that require alternate text"},
    {"table-rows", "Rows", Category::Tables, "TR must be a child of Table, THead, TBody, or TFoot"},
    {"table-cells", "TH and TD", Category::Tables, "TH and TD must be children of TR"},
    {"table-headers", "Headers", Category::Tables, "Tables should have headers"},
    {"table-regularity", "Regularity", Category::Tables,
     "Tables must contain the same number of columns in each row and rows in each column"},
    {"table-summary", "Summary", Category::Tables, "Tables must have a summary"},
    {"list-items", "List items", Category::Lists, "LI must be a child of L"},
    {"lbl-lbody", "Lbl and LBody", Category::Lists, "Lbl and LBody must be children of LI"},
    {"heading-nesting", "Appropriate nesting", Category::Headings, "Appropriate nesting"},
};

// Both category tables are in enum order. The names are shown and translated, while the keys are
// matched exactly by from_key.
constexpr std::string_view kCategoryNames[Category::kCount] = {
    "Document", "Page Content", "Forms", "Alternate Text", "Tables", "Lists", "Headings"};
constexpr std::string_view kCategoryKeys[Category::kCount] = {
    "document", "page_content", "forms", "alternate_text", "tables", "lists", "headings"};

constexpr std::string_view kWhat = "{what}";

// Every occurrence of "{what}" in the text replaced by `what`.
std::string replace_what(std::string_view text, std::string_view what) {
    std::string out;
    out.reserve(text.size() + what.size());
    std::size_t from = 0;
    // The search goes on behind the placeholder in the source text, so a `what` that itself
    // contains "{what}" is not expanded again and the loop ends. For "in {what} here" it appends
    // "in " and `what`, and the line after the loop adds " here".
    for (std::size_t at; (at = text.find(kWhat, from)) != std::string_view::npos; from = at + kWhat.size())
        out.append(text.substr(from, at - from)).append(what);
    out.append(text.substr(from));
    return out;
}

}  // namespace

// There is no range check here or in the other lookups by value_, so a value cast from a number
// must be below kCount.
std::string_view Category::name() const { return kCategoryNames[value_]; }
std::string_view Category::key() const { return kCategoryKeys[value_]; }
std::optional<Category> Category::from_key(std::string_view key) {
    for (std::size_t i = 0; i < kCount; ++i)
        if (kCategoryKeys[i] == key) return Category(static_cast<Value>(i));
    return std::nullopt;
}

// The checked way from a number to a rule: an index of kCount or more gives none.
std::optional<Rule> Rule::at(std::size_t index) {
    if (index >= kCount) return std::nullopt;
    return Rule(static_cast<Value>(index));
}
std::string_view Rule::id() const { return kRules[value_].id; }
std::string_view Rule::name() const { return kRules[value_].name; }
Category Rule::category() const { return kRules[value_].category; }
std::string_view Rule::description() const { return kRules[value_].description; }
// The comparison is exact, including case, and an unknown id gives none.
std::optional<Rule> Rule::from_id(std::string_view text) {
    for (std::size_t i = 0; i < kCount; ++i)
        if (kRules[i].id == text) return Rule(static_cast<Value>(i));
    return std::nullopt;
}

// The rules come out in enum order, the same order as kRules.
std::array<Rule, Rule::kCount> all_rules() {
    std::array<Rule, Rule::kCount> out{};
    for (std::size_t i = 0; i < Rule::kCount; ++i) out[i] = Rule(static_cast<Rule::Value>(i));
    return out;
}

// Fixed English that is never translated. The report uses it as a CSS class, so a new spelling
// here needs the same change in the style sheet.
std::string_view Status::debug_name() const {
    constexpr std::string_view names[] = {"Passed", "Failed", "Manual", "Skipped"};
    return names[value_];
}
// Differs from debug_name only for Manual, and is the text that the report shows after
// translation.
std::string_view Status::display() const {
    constexpr std::string_view words[] = {"Passed", "Failed", "Needs manual check", "Skipped"};
    return words[value_];
}
std::string_view Status::key() const {
    constexpr std::string_view keys[] = {"passed", "failed", "manual", "skipped"};
    return keys[value_];
}

// The translation that changes nothing, for callers that want the English texts.
std::string in_english(std::string_view text) { return std::string(text); }

// Fills the placeholders in one pass from left to right. An inserted value is not searched again,
// so a value that contains "{n}" stays as it is. Argument names include their braces: with "{p}"
// as 5 and "{n}" as 3, "Page {p}: {n} items" becomes "Page 5: 3 items".
std::string say(std::string_view template_, const Args& args) {
    std::string out;
    out.reserve(template_.size() + 16);
    std::string_view rest = template_;
    while (true) {
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) break;
        out.append(rest.substr(0, open));
        const std::size_t close = rest.find('}', open);
        // An opening brace without a closing one is plain text; the rest from that brace on is
        // appended after the loop.
        if (close == std::string_view::npos) {
            rest = rest.substr(open);
            break;
        }
        // The placeholder runs to the first closing brace, so in "{a{p}" the whole text is taken
        // as one name and "{p}" is not found.
        const std::string_view placeholder = rest.substr(open, close - open + 1);
        const auto pair = std::find_if(args.begin(), args.end(),
                                       [&](const Arg& a) { return a.first == placeholder; });
        // An unknown placeholder is written out unchanged. If a name occurs twice in the
        // arguments, the first pair counts.
        out.append(pair != args.end() ? std::string_view(pair->second) : placeholder);
        rest = rest.substr(close + 1);
    }
    out.append(rest);
    return out;
}

Finding Finding::make(std::optional<std::size_t> page, std::string_view template_, Args args) {
    Finding f;
    f.page = page;
    // The message must be built before the arguments are moved away in the next statement.
    f.message = say(template_, args);
    f.args = std::move(args);
    f.template_ = template_;
    return f;
}

Finding Finding::nested(std::optional<std::size_t> page, std::string_view template_, std::string_view what,
                        Args args) {
    Finding f;
    f.page = page;
    // `what` is put in before the arguments are filled, so placeholders inside it are filled too:
    // the template "In {what}" with `what` "row {n}" and "{n}" as 2 gives "In row 2".
    f.message = say(replace_what(template_, what), args);
    // Stored as one more argument so that said can find the inner text again and translate it on
    // its own.
    args.emplace_back(kWhat, std::string(what));
    f.args = std::move(args);
    f.template_ = template_;
    return f;
}

// The translation sees the template with its placeholders, so a translated text must keep them.
// The inner text of a nested finding is translated separately, and the other arguments are
// inserted untranslated.
std::string Finding::said(const Translate& translate) const {
    std::string t = translate(template_);
    const auto what = std::find_if(args.begin(), args.end(), [](const Arg& a) { return a.first == kWhat; });
    if (what != args.end()) t = replace_what(t, translate(what->second));
    return say(t, args);
}

std::size_t Report::count(Status status) const {
    return static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [&](const RuleResult& r) {
        return static_cast<Status::Value>(r.status) == static_cast<Status::Value>(status);
    }));
}

// Gives the first result of the rule, or null when the report has none. The pointer leads into
// `results`, so it must not be kept across changes to them.
const RuleResult* Report::result(Rule rule) const {
    for (const auto& r : results)
        if (r.rule == rule) return &r;
    return nullptr;
}

// By default every rule except color contrast is chosen; that one has to be asked for.
Options::Options() {
    for (const Rule r : all_rules())
        if (r != Rule::ColorContrast) rules.insert(r);
}

// Starts from the default set and adds the one rule it leaves out, so it stays complete when the
// enum grows.
Options Options::all() {
    Options o;
    o.rules.insert(Rule::ColorContrast);
    return o;
}

}  // namespace dovel_a11y
