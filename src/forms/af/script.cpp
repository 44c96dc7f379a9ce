/*
 * Turns AF script text into settings and settings back into script text. The readers split a
 * script into tokens, find a call by its name, take its arguments as literals through `Parser`,
 * and pick them by position to fill a `Format`, `Validate` or `Calculate`. The writers build the
 * standard call for a setting, quoting texts with `js_str`, so that the matching reader gets the
 * setting back. Tables shared by the format and keystroke readers are tied together by index.
 * Button scripts use the same call search, with plain text comparisons around it.
 */
#include "forms/af/script.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "forms/af/calc.h"
#include "forms/af/chars.h"
#include "forms/af/number.h"
#include "forms/af/settings.h"
#include "forms/utf8.h"

namespace dovel_forms::af {

// `calculate_js` writes these spellings and `parse_calculate` compares against them, so changing
// one here also changes which stored scripts are read.
const char* code(CalcOp op) {
    switch (op) {
        case CalcOp::Sum: return "SUM";
        case CalcOp::Product: return "PRD";
        case CalcOp::Average: return "AVG";
        case CalcOp::Minimum: return "MIN";
        case CalcOp::Maximum: return "MAX";
    }
    return "SUM";
}

namespace script {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

void escape_unit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(unit >> shift) & 0xF];
}

}  // namespace

std::string js_str(std::string_view text) {
    std::string out;
    // The two extra bytes are the quotes; escapes make the text longer and let the string grow.
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // `next` moves `i` past what it read, which is what advances this loop.
        const char32_t c = utf8::next(text, i).value_or(U'\uFFFD');
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                // Control characters and 0x7F fall outside this range and are escaped below.
                if (c >= 0x20 && c <= 0x7E) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    escape_unit(out, c);
                } else {
                    // Above U+FFFF a character takes two UTF-16 units. For U+1F600, v is 0xF600:
                    // the upper bits give 0x3D and D83D, the lower ten give 0x200 and DE00.
                    const std::uint32_t v = c - 0x10000;
                    escape_unit(out, 0xD800 + (v >> 10));
                    escape_unit(out, 0xDC00 + (v & 0x3FF));
                }
        }
    }
    out += '"';
    return out;
}

std::optional<std::uint16_t> hex4(std::string_view digits) {
    if (digits.size() != 4) return std::nullopt;
    std::uint16_t v = 0;
    for (char c : digits) {
        // Stays -1 for a character that is no hex digit, which rejects the whole text.
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        // Four digits reach at most 0xFFFF, so the value fits: "00e9" runs 0, 0, 14, then 14 * 16
        // + 9 = 233.
        v = static_cast<std::uint16_t>(v * 16 + d);
    }
    return v;
}

namespace {

using calc::Js;
using Args = std::vector<Arg>;

// With `whole`, only a script that is that one call, followed by nothing but
// semicolons (comments and blanks aside), gives its arguments.
std::optional<Args> call_in(std::string_view script, const calc::JsTokens& tokens,
                            std::string_view name, bool whole = false) {
    // The name is compared with the script's bytes from a word's start, not with a single token,
    // so a dotted name such as this.resetForm can be found as well.
    const auto& t = tokens.tokens;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A word after a dot is a member of something else: searching for resetForm does not find
        // this.resetForm, and the caller has to ask for that spelling itself.
        if (t[i].kind != Js::Kind::Word || (i > 0 && t[i - 1].is_punct('.'))) continue;
        if (!script.substr(t[i].start).starts_with(name)) continue;
        const std::size_t name_end = t[i].start + name.size();
        // Moves to the token in which the name ends. If that token runs on past the name, as
        // AFDate_KeystrokeEx does for AFDate_Keystroke, the ends differ and the match is refused.
        std::size_t j = i;
        while (j < t.size() && t[j].end < name_end) ++j;
        if (j >= t.size() || t[j].end != name_end) continue;
        if (j + 1 >= t.size() || !t[j + 1].is_punct('(')) continue;
        // Reading starts just after the opening bracket, and `list` leaves `position` after the
        // closing one when it succeeds.
        Parser parser{script, t[j + 1].end, 0};
        auto args = parser.list(')');
        if (whole && args) {
            // Something stands before the call, so the script is more than that call.
            if (i != 0) return std::nullopt;
            // Tokens that start before `parser.position` belong to the argument list and are
            // passed over; from there on a semicolon is the one token accepted.
            for (std::size_t k = j + 2; k < t.size(); ++k)
                if (t[k].start >= parser.position && !t[k].is_punct(';')) return std::nullopt;
        }
        // The first call of the name decides. If its list is not literal the result is none, and
        // later calls of the same name are not tried.
        return args;
    }
    return std::nullopt;
}

// `n` counts from 1, as the arguments are numbered in the calls; 0 is not allowed. The pointer is
// valid as long as `args` is.
const Arg* arg(const Args& args, std::size_t n) { return n <= args.size() ? &args[n - 1] : nullptr; }

// A missing argument, a list and an unreadable text all read as 0, so callers cannot tell them
// from a written 0.
double number_of(const Arg* a) {
    if (!a || std::holds_alternative<Arg::Array>(a->v)) return 0;
    return a->num().value_or(0);
}

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined. Fractions are cut off: 2.9 gives 2, -1 gives 0 and 300 gives 255.
std::uint8_t byte_of(const Arg* a) {
    const double v = number_of(a);
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

// A text counts by being non-empty and not by what it says, so "false" and "0" are true; an empty
// list is false.
bool truth_of(const Arg* a) {
    if (!a) return false;
    if (const auto* n = std::get_if<Arg::Number>(&a->v)) return n->value != 0;
    if (const auto* t = std::get_if<Arg::Text>(&a->v)) return !t->text.empty();
    if (const auto* b = std::get_if<Arg::Bool>(&a->v)) return b->value;
    return !std::get<Arg::Array>(a->v).items.empty();
}

std::optional<std::string> text_of(const Arg* a) {
    if (!a) return std::nullopt;
    return a->string();
}

// AFDate_Format names a pattern by its position here, so the order is part of the meaning of
// stored scripts: index 2 is mm/dd/yy.
constexpr std::array<const char*, 14> kDatePatterns = {
    "m/d",      "m/d/yy",    "mm/dd/yy",    "mm/yy",        "d-mmm",          "d-mmm-yy",
    "dd-mmm-yy", "yy-mm-dd", "mmm-yy",      "mmmm-yy",      "mmm d, yyyy",    "mmmm d, yyyy",
    "m/d/yy h:MM tt", "m/d/yy HH:MM"};
// Indexed in the same way by AFTime_Format.
constexpr std::array<const char*, 4> kTimePatterns = {"HH:MM", "h:MM tt", "HH:MM:ss", "h:MM:ss tt"};

// The format one found function's arguments give; none stops the search.
std::optional<Format> format_from(std::size_t which, const Args& a) {
    // `which` is a position in `kFormatCalls` or `kKeystrokeCalls`; the cases and both tables must
    // keep the same order.
    switch (which) {
        case 0:
            // The fourth argument is not read, and `format_js` writes 0 in its place. A call with
            // fewer than six arguments places the currency in front.
            return Format::Number{text_of(arg(a, 5)).value_or(""),
                                  a.size() < 6 || truth_of(arg(a, 6)), byte_of(arg(a, 1)),
                                  byte_of(arg(a, 2)), byte_of(arg(a, 3))};
        case 1: return Format::Percent{byte_of(arg(a, 1)), byte_of(arg(a, 2))};
        case 2:
            if (auto p = text_of(arg(a, 1))) return Format::Date{std::move(*p)};
            return std::nullopt;
        case 3: {
            // `byte_of` caps large numbers at 255, so an index of 300 is still refused below
            // instead of wrapping to a valid one. A negative index reads as 0.
            const std::uint8_t i = byte_of(arg(a, 1));
            if (i >= kDatePatterns.size()) return std::nullopt;
            return Format::Date{kDatePatterns[i]};
        }
        case 4:
            if (auto p = text_of(arg(a, 1))) return Format::Time{std::move(*p)};
            return std::nullopt;
        case 5: {
            const std::uint8_t i = byte_of(arg(a, 1));
            if (i >= kTimePatterns.size()) return std::nullopt;
            return Format::Time{kTimePatterns[i]};
        }
        // Unlike the date and time tables, an index that is too large is not refused: 7 reads as
        // 3.
        case 6: return Format::Special{std::min<std::uint8_t>(byte_of(arg(a, 1)), 3)};
        default:
            if (auto m = text_of(arg(a, 1))) return Format::Mask{std::move(*m)};
            return std::nullopt;
    }
}

// A position here is the `which` of `format_from`.
constexpr std::array<std::string_view, 8> kFormatCalls = {
    "AFNumber_Format", "AFPercent_Format", "AFDate_FormatEx",  "AFDate_Format",
    "AFTime_FormatEx", "AFTime_Format",    "AFSpecial_Format", "AFSpecial_KeystrokeEx"};

// A bound of a range: none when absent, an error (outer none) when its
// value cannot be read.
std::optional<std::optional<double>> bound(const Args& a, std::size_t flag) {
    // With the flag off the value is not looked at, so an unreadable one does no harm there. With
    // the flag on, a missing value is an error, because dropping the bound would widen the range.
    if (!truth_of(arg(a, flag))) return std::optional<double>{};
    const Arg* v = arg(a, flag + 1);
    if (!v) return std::nullopt;
    const auto n = v->num();
    if (!n) return std::nullopt;
    return std::optional<double>{*n};
}

}  // namespace

std::optional<std::vector<Arg>> call(std::string_view script, std::string_view name) {
    return call_in(script, calc::js_tokens(script), name);
}

namespace {

// The keystroke calls in the order of the format calls they check.
constexpr std::array<std::string_view, 8> kKeystrokeCalls = {
    "AFNumber_Keystroke", "AFPercent_Keystroke", "AFDate_KeystrokeEx",  "AFDate_Keystroke",
    "AFTime_KeystrokeEx", "AFTime_Keystroke",    "AFSpecial_Keystroke", "AFSpecial_KeystrokeEx"};

// `names` must be one of the two tables themselves and not a copy, since the keystroke table is
// recognised below by its address.
std::optional<Format> parse_calls(std::string_view script, const std::array<std::string_view, 8>& names,
                                  bool whole) {
    // A call needs its name in the text: most scripts are passed over
    // without tokenizing.
    if (std::none_of(names.begin(), names.end(),
                     [&](std::string_view name) { return script.find(name) != std::string_view::npos; }))
        return std::nullopt;
    const auto tokens = calc::js_tokens(script);
    // Names are tried in table order. In a script with several different calls, the earlier table
    // entry wins, wherever its call stands in the text.
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name that begins a longer one (AFDate_Keystroke, AFDate_KeystrokeEx)
        // is matched as a whole token only.
        if (const auto args = call_in(script, tokens, names[i], whole)) {
            // A keystroke check by table index (AFDate_Keystroke, AFTime_Keystroke)
            // given a pattern text instead of an index checks against that
            // pattern: the index would read as 0 and refuse what the pattern
            // the script names accepts.
            const bool indexed = &names == &kKeystrokeCalls && (i == 3 || i == 5);
            // A text that reads as a number, such as "2", still counts as an index. Otherwise `i -
            // 1` selects the preceding Ex case, which takes a pattern: 3 becomes 2 and 5 becomes
            // 4.
            if (indexed && !args->empty() && !args->front().num() && text_of(&args->front()))
                return format_from(i - 1, *args);
            return format_from(i, *args);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Format> parse_format(std::string_view script, bool whole) {
    return parse_calls(script, kFormatCalls, whole);
}

// The call must be the whole script, because a setting could not carry the other statements of a
// longer one.
std::optional<Format> parse_keystroke(std::string_view script) { return parse_calls(script, kKeystrokeCalls, true); }

std::optional<std::pair<std::string, std::string>> format_js(const Format& format) {
    using R = std::optional<std::pair<std::string, std::string>>;
    // `a` holds what follows _Format or _Keystroke up to the last argument, without the closing
    // bracket. For a percent format with 2 and 0 it is "(2, 0", giving AFPercent_Format(2, 0); and
    // AFPercent_Keystroke(2, 0);.
    const auto both = [](std::string_view fn, const std::string& a) -> R {
        return std::pair{fmt::format("AF{}_Format{});", fn, a), fmt::format("AF{}_Keystroke{});", fn, a)};
    };
    return std::visit(
        [&](const auto& f) -> R {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, Format::Number>) {
                return both("Number", fmt::format("({}, {}, {}, 0, {}, {}", f.decimals, f.separator,
                                                  f.negative, js_str(f.currency), f.prepend));
            } else if constexpr (std::is_same_v<T, Format::Percent>) {
                return both("Percent", fmt::format("({}, {}", f.decimals, f.separator));
            } else if constexpr (std::is_same_v<T, Format::Date>) {
                // The Ex form carries the pattern itself, so a date read by index comes back as
                // text: AFDate_Format(2) is written as AFDate_FormatEx("mm/dd/yy").
                return both("Date", "Ex(" + js_str(f.pattern));
            } else if constexpr (std::is_same_v<T, Format::Time>) {
                return both("Time", "Ex(" + js_str(f.pattern));
            } else if constexpr (std::is_same_v<T, Format::Special>) {
                return both("Special", fmt::format("({}", f.index));
            } else if constexpr (std::is_same_v<T, Format::Mask>) {
                // A mask has just a keystroke script. The empty first text tells the caller that
                // there is no format script to store.
                return std::pair{std::string(), "AFSpecial_KeystrokeEx(" + js_str(f.mask) + ");"};
            } else {
                return std::nullopt;
            }
        },
        format.v);
}

std::optional<Validate> parse_validate(std::string_view script, bool whole) {
    if (script.find("AFRange_Validate") == std::string_view::npos) return std::nullopt;
    const auto args = call_in(script, calc::js_tokens(script), "AFRange_Validate", whole);
    if (!args) return std::nullopt;
    // Arguments come as flag and value pairs, at 1 and 3. (true, 5, false, 0) gives a lower bound
    // of 5 and no upper one; an unreadable bound rejects the whole call.
    const auto lower = bound(*args, 1);
    if (!lower) return std::nullopt;
    const auto upper = bound(*args, 3);
    if (!upper) return std::nullopt;
    return Validate::Range{*lower, *upper};
}

std::optional<std::string> validate_js(const Validate& validate) {
    const auto* r = std::get_if<Validate::Range>(&validate.v);
    if (!r) return std::nullopt;
    // An absent bound is written as false and 0, and the reader skips the 0 because of the flag.
    return fmt::format("AFRange_Validate({}, {}, {}, {});", r->lower.has_value(),
                       format::shortest_decimal(r->lower.value_or(0)), r->upper.has_value(),
                       format::shortest_decimal(r->upper.value_or(0)));
}

std::optional<Calculate> parse_calculate(std::string_view script) {
    // Kept outside the first branch so that a script with BVCALC but no usable notation is not
    // tokenized twice.
    std::optional<calc::JsTokens> tokens;
    if (script.find("BVCALC") != std::string_view::npos) {
        tokens = calc::js_tokens(script);
        if (const auto range = calc::notation_range(script, tokens->comments)) {
            const std::string_view body = script.substr(range->start, range->end - range->start);
            const auto parts = calc::notation_tokens(body);
            // Notation marks with nothing between them still count as a stored notation, an empty
            // one, and the search for a simple call is not reached.
            if (parts.empty()) return Calculate::Notation{};
            // Offsets are relative to `body`. Cutting from the first token to the last drops outer
            // blanks and keeps the spacing inside.
            const std::size_t from = parts.front().first.start, to = parts.back().first.end;
            return Calculate::Notation{std::string(body.substr(from, to - from))};
        }
    }
    if (script.find("AFSimple_Calculate") == std::string_view::npos) return std::nullopt;
    if (!tokens) tokens = calc::js_tokens(script);
    const auto args = call_in(script, *tokens, "AFSimple_Calculate");
    if (!args) return std::nullopt;
    const auto op_text = text_of(arg(*args, 1));
    // The kind is checked too because `text_of` also turns a number into text, and an operation
    // has to be a written string.
    if (!op_text || !arg(*args, 1) || !std::holds_alternative<Arg::Text>(arg(*args, 1)->v))
        return std::nullopt;
    std::optional<CalcOp> op;
    for (const CalcOp o :
         {CalcOp::Sum, CalcOp::Product, CalcOp::Average, CalcOp::Minimum, CalcOp::Maximum})
        if (*op_text == code(o)) op = o;
    if (!op) return std::nullopt;
    const Arg* list = arg(*args, 2);
    if (!list) return std::nullopt;
    Calculate::Simple simple{*op, {}};
    // One text may hold several names, which `name_items` separates; in an array each item is one
    // name and is not split.
    if (const auto* t = std::get_if<Arg::Text>(&list->v)) {
        for (const auto name : calc::name_items(t->text)) simple.names.emplace_back(name);
    } else if (const auto* a = std::get_if<Arg::Array>(&list->v)) {
        // Items without a text form, booleans and nested lists, are left out without failing the
        // call.
        for (const Arg& e : a->items)
            if (auto name = e.string()) simple.names.push_back(std::move(*name));
    } else {
        return std::nullopt;
    }
    return simple;
}

std::optional<std::string> calculate_js(const Calculate& calculate) {
    if (const auto* s = std::get_if<Calculate::Simple>(&calculate.v)) {
        std::string out = "AFSimple_Calculate(" + js_str(code(s->op)) + ", new Array(";
        for (std::size_t i = 0; i < s->names.size(); ++i) {
            if (i) out += ", ";
            out += js_str(s->names[i]);
        }
        return out + "));";
    }
    // The notation is kept in the comment, which is what `parse_calculate` reads back; the
    // assignment after it is the part that computes.
    if (const auto* n = std::get_if<Calculate::Notation>(&calculate.v))
        return "/** BVCALC " + n->text + " EVCALC **/ event.value = " + calc::notation_js(n->text) + ";";
    if (const auto* s = std::get_if<Calculate::Script>(&calculate.v)) {
        // A blank script is treated as no script at all.
        if (format::chars::blank(s->text)) return std::nullopt;
        return s->text;
    }
    return std::nullopt;
}

// The notation is put inside a script comment, so its own text decides whether it survives. This
// writes and rereads it, then compares token texts, so a difference in spacing does not matter.
bool notation_storable(std::string_view notation) {
    const auto given = calc::notation_token_texts(notation);
    if (given.empty()) return false;
    const auto js = calculate_js(Calculate::Notation{std::string(notation)});
    if (!js) return false;
    const auto back = parse_calculate(*js);
    if (!back) return false;
    const auto* n = std::get_if<Calculate::Notation>(&back->v);
    return n && calc::notation_token_texts(n->text) == given;
}

}  // namespace script

namespace {

// The text without any white space, and without trailing ";".
std::string compact(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const auto c = utf8::next(text, i);
        if (c && format::chars::white_space(*c)) continue;
        // Copies the original bytes, so an invalid sequence passes through unchanged. The result
        // is for comparison: dropping blanks can join words and change what a script means.
        out.append(text.substr(from, i - from));
    }
    while (!out.empty() && out.back() == ';') out.pop_back();
    return out;
}

}  // namespace

// The checks run from print to the plain script and the first match wins, so a script that both
// alerts and opens an address becomes an alert.
ButtonAction button_script(std::string_view script) {
    const std::string_view trimmed = format::chars::trim(script);
    // These are text matches, so print is recognised even when its arguments are not literals.
    if (trimmed.starts_with("this.print(") || trimmed.starts_with("print(") ||
        trimmed.find(";this.print(") != std::string_view::npos ||
        trimmed.find("; this.print(") != std::string_view::npos)
        return ButtonAction::Named{"Print"};
    // Both spellings are needed because the call search skips a name that follows a dot.
    auto reset = script::call(trimmed, "this.resetForm");
    if (!reset) reset = script::call(trimmed, "resetForm");
    if (reset) {
        ButtonAction::ResetForm r{{}, false};
        // Without arguments the field list stays empty. The first argument may be a list of names
        // or one name; other kinds also leave it empty.
        if (!reset->empty()) {
            const auto& first = reset->front().v;
            if (const auto* a = std::get_if<script::Arg::Array>(&first)) {
                for (const auto& e : a->items)
                    if (auto name = e.string()) r.fields.push_back(std::move(*name));
            } else if (const auto* t = std::get_if<script::Arg::Text>(&first)) {
                r.fields.push_back(t->text);
            }
        }
        return r;
    }
    for (const auto& [name, uri] : {std::pair{"app.alert", false}, std::pair{"app.launchURL", true}}) {
        const auto args = script::call(trimmed, name);
        if (!args || args->empty()) continue;
        auto text = args->front().string();
        // A first argument with no text form, such as a boolean, moves on to the next name.
        if (!text) continue;
        if (uri) return ButtonAction::URI{std::move(*text)};
        return ButtonAction::Alert{std::move(*text)};
    }
    // Blanks and closing semicolons do not count here: "this.pageNum = 0;" compares as
    // "this.pageNum=0". The rest of the script must match in full.
    const std::string c = compact(trimmed);
    if (c == "event.target.buttonImportIcon()") return ButtonAction::ImportIcon{};
    if (c == "pageNum++" || c == "this.pageNum++") return ButtonAction::Named{"NextPage"};
    if (c == "pageNum--" || c == "this.pageNum--") return ButtonAction::Named{"PrevPage"};
    if (c == "this.pageNum=0") return ButtonAction::Named{"FirstPage"};
    // Keeps the trimmed script and not the compact one, whose missing blanks could break it.
    return ButtonAction::JavaScript{std::string(trimmed)};
}

}  // namespace dovel_forms::af
