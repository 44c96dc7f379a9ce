// Calculations without a script engine: a small JavaScript tokenizer that
// tells strings, comments, regular expressions and division apart, the
// places where a calculate script reads field names, rewriting those names
// after a rename, and the simplified field notation ("Price * Qty") with the
// built-in evaluation of notations and of SUM, PRD, AVG, MIN and MAX.
//
// Token lists are compact: a `Js` holds 32-bit offsets into its script, and
// the decoded values of string tokens live in one buffer beside the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/af/settings.h"

namespace dovel_forms::af::calc {

// A half-open byte range of a text.
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
};

// Scripts longer than this give no tokens (and so no call and no site).
inline constexpr std::size_t kMaxScriptBytes = 256u << 20;

// One JavaScript token.
struct Js {
    enum class Kind : std::uint8_t { Word, Str, Punct, Other };
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t value = 0;  // Str: index of its decoded value
    Kind kind = Kind::Other;
    char punct = 0;  // Punct: the character

    Range range() const { return {start, end}; }
    bool is_punct(char c) const { return kind == Kind::Punct && punct == c; }
};

struct JsTokens {
    std::vector<Js> tokens;
    std::vector<Range> comments;  // comment bodies, in script order

    // The decoded value of a Str token.
    std::string_view value(const Js& token) const;

    std::string values_;  // decoded string values, back to back
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;  // offset, size
};

// The kinds of the open brackets the tokenizer tracks.
enum class Delimiter : std::uint8_t { Plain, ControlHead, ForHead, ForHeadSettled };

// The tokens of a script and its comment bodies; stops quietly at an
// unterminated comment, string or template literal.
JsTokens js_tokens(std::string_view script);

// Whether a "/" after `tokens` starts a regular expression.
bool regex_may_follow(std::string_view script, std::span<const Js> tokens, bool control_head,
                      bool of);

// One place in a script where field names are read.
struct Site {
    enum class Kind : std::uint8_t { Quoted, NameList, NotationName, Built };
    Kind kind = Kind::Built;
    std::string text;

    // A Quoted or NotationName site its name; a NameList its items split at
    // "," and trimmed, empty ones left out; Built none.
    std::vector<std::string_view> names() const;
    bool operator==(const Site&) const = default;
};

// The items of a comma-separated name list, trimmed of white space, empty
// ones left out.
std::vector<std::string_view> name_items(std::string_view list);

// The read sites of a script, ordered by the start of their range.
std::vector<std::pair<Range, Site>> calculation_sites(std::string_view script);

// The names the script reads, each once, in order of first appearance.
std::vector<std::string> calculation_reads(std::string_view script);

// True when a read of the script builds its name at run time.
bool reads_built_names(std::string_view script);

// The script with every read of `old_name` reading `new_name`; none when
// nothing reads the old name or the rewritten script would read anything
// else than expected.
std::optional<std::string> rename_in_calculation(std::string_view script, std::string_view old_name,
                                                 std::string_view new_name);

// The names without repeats, in first-seen order.
std::vector<std::string> unique(std::span<const std::string_view> names);

// One token of a simplified field notation.
struct Notation {
    enum class Kind : std::uint8_t { Number, Operator, Name };
    Kind kind = Kind::Number;
    char op = 0;       // Operator: + - * / ( )
    std::string name;  // Name: without its escaping backslashes
    bool operator==(const Notation&) const = default;
};

std::vector<std::pair<Range, Notation>> notation_tokens(std::string_view notation);

// The bytes of each token as written in the notation.
std::vector<std::string> notation_token_texts(std::string_view notation);

// The name as written in a notation (backslashes before what would end or
// split it).
std::string notation_name(std::string_view name);

// The notation as a JavaScript expression reading the fields' values.
std::string notation_js(std::string_view notation);

// The range between "BVCALC" and the next "EVCALC" of the first comment
// body holding both.
std::optional<Range> notation_range(std::string_view script, std::span<const Range> comments);

// Values of a simple calculation at most; one more and there is no result.
inline constexpr std::size_t kMaxCalcValues = 1'048'576;
// Parentheses and signs nest at most this deep in an evaluated notation.
inline constexpr std::size_t kMaxNotationDepth = 64;

// The value texts of the field of a name and of the fields below it.
using ValueLookup = std::function<std::vector<std::string>(std::string_view)>;

// The value of a notation, none when it does not evaluate to a finite number.
std::optional<double> eval_notation(std::string_view notation, const ValueLookup& lookup);

// The computed value text of a calculation, or none.
std::optional<std::string> calculate(const Calculate& calculation, const ValueLookup& lookup);

}  // namespace dovel_forms::af::calc
