// Page sets (page areas with their sizes, content areas, occurrence and
// own content) and the fields whose layoutReady script only shows the page
// number or the page count, recognised from the script text alone.
#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "cos/utf8.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::parse {

namespace {

// No medium, no attribute and a length that does not read all take the fallback, while a length
// that reads but is out of range is clamped: "0" gives the smallest side, not the default.
double side(xml::Node medium, std::string_view attribute, double fallback) {
    std::optional<double> v;
    if (medium)
        if (const auto a = medium.attribute(attribute)) v = measure(*a);
    return std::clamp(v.value_or(fallback), kMinPageSide, kMaxPageSide);
}

// The offsets may be negative or lie outside the page, but the size is held between 1 and the page
// side. Both page sides must be at least 1, since std::clamp needs its lower bound not to exceed
// the upper one; the clamp in `side` sees to that.
model::Rect content_area(xml::Node e, double width, double height) {
    auto length = [&](std::string_view name) -> std::optional<double> {
        const auto a = e.attribute(name);
        return a ? measure(*a) : std::nullopt;
    };
    model::Rect r;
    r.x = length("x").value_or(0);
    r.y = length("y").value_or(0);
    r.w = std::clamp(length("w").value_or(width), 1.0, width);
    r.h = std::clamp(length("h").value_or(height), 1.0, height);
    return r;
}

model::PageArea page_area(xml::Node e, Warnings& warnings, std::size_t depth) {
    model::PageArea a;
    const xml::Node medium = child(e, "medium");
    const double short_side = side(medium, "short", kDefaultPageWidth);
    const double long_side = side(medium, "long", kDefaultPageHeight);
    // The match is exact, so "Landscape" leaves the page upright. Landscape swaps the two sides as
    // given: short 612 and long 792 make a page 792 wide and 612 high.
    const bool landscape = medium && medium.attribute("orientation") == "landscape";
    a.width = landscape ? long_side : short_side;
    a.height = landscape ? short_side : long_side;

    std::size_t read = 0;
    // The count may go one past the limit, so that the check below can tell a page area with
    // exactly the limit from one with more, without reading a long list to its end.
    for (xml::Node c = e.first_element(); c && read <= kMaxContentAreas; c = c.next_element()) {
        if (c.local_name() != "contentArea") continue;
        ++read;
        a.content_areas.push_back(content_area(c, a.width, a.height));
    }
    if (a.content_areas.size() > kMaxContentAreas) {
        a.content_areas.resize(kMaxContentAreas);
        const std::string w =
            fmt::format("a page area has more than {} content areas; the rest are left out", kMaxContentAreas);
        // The message goes ahead of the earlier warnings, so a second overfull page area finds it
        // at the front and does not repeat it.
        if (warnings.empty() || warnings.front() != w) warnings.insert(warnings.begin(), w);
    }
    // The list is never left empty: a page area without content areas gets one that covers the
    // whole page.
    if (a.content_areas.empty()) a.content_areas.push_back({0, 0, a.width, a.height});

    // Each child element is offered to parse_node, the medium and content areas too; the ones it
    // makes no node of are left out. The content of a page stands at fixed positions, hence the
    // Position layout.
    for (xml::Node c = e.first_element(); c; c = c.next_element())
        if (auto n = parse_node(c, warnings, depth + 1, model::Layout::Position)) a.children.push_back(std::move(*n));

    // Without an occur element the defaults of the model stay, which differ from those of
    // parse_occur: no element means from 0 to any number of pages, an empty one means exactly 1.
    if (const xml::Node occur = child(e, "occur")) {
        const model::Occur o = parse_occur(occur);
        a.occur_min = o.min;
        a.occur_max = o.max;
    }
    // An empty name is kept as an empty string, distinct from no name at all.
    if (const auto name = e.attribute("name")) a.name = std::string(*name);
    return a;
}

// The page areas that are direct children come first and those of nested sets after them, whatever
// the order in the text: a nested set with "inner" followed by a page area "last" gives "last",
// "inner".
void page_areas(xml::Node element, Warnings& warnings, std::size_t depth, std::vector<model::PageArea>& out) {
    for (xml::Node c = element.first_element(); c; c = c.next_element())
        if (c.local_name() == "pageArea") out.push_back(page_area(c, warnings, depth));
    // Checked after the element's own page areas are added, so a set at the depth limit still
    // gives its areas and just its nested sets are left out.
    if (depth >= kMaxTreeDepth) return;
    for (xml::Node c = element.first_element(); c; c = c.next_element())
        if (c.local_name() == "pageSet") page_areas(c, warnings, depth + 1, out);
}

// The code point at byte `i` (U+FFFD for bad bytes).
char32_t code_at(std::string_view s, std::size_t i) {
    // The byte must lie inside the text; the callers check this before they ask.
    return dovel_cos::utf8::step(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()) + i,
                                                               s.size() - i))
        .c;
}

// The start of the character that ends at byte `end` (exclusive).
std::size_t char_start_before(std::string_view s, std::size_t end) {
    // `end` must be at least 1, or the subtraction wraps round. The step back covers at most three
    // continuation bytes, as a UTF-8 character has no more: for a two-byte letter ending at 2,
    // byte 1 is a continuation byte and the start is 0.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// A letter or digit in the Unicode sense, "$" or "_" (and "." when asked).
bool word_char(char32_t c, bool dot) {
    // The dot counts when a target such as "$" is matched, so that "$.rawValue" is not taken for
    // an assignment to "$". It does not count in calls_layout, where "xfa.layout" has to match.
    if (c == '$' || c == '_' || (dot && c == '.')) return true;
    return u_isalnum(static_cast<UChar32>(c));
}

std::string_view trim_end(std::string_view s) {
    while (const std::size_t n = text::space_before_end(s)) s.remove_suffix(n);
    return s;
}

// Gives the size of the text when nothing but white space follows, so callers must compare the
// result with the size before they index.
std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size())
        if (const std::size_t n = text::space_at(s.substr(i)))
            i += n;
        else
            break;
    return i;
}

// Comments dropped and string literals reduced to one double quote.
std::string stripped(std::string_view s, bool formcalc) {
    // Without this, code quoted in a string or a comment would count as code. The one quote left
    // for a literal still stands as an operand: `'a' + layout.page(this)` becomes `" +
    // layout.page(this)`.
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto line_comment = [&] {
        const std::size_t lf = s.find('\n', i);
        // Stops at the line feed, not past it, so the line feed is still copied and
        // right_hand_side can see where the statement ends.
        i = lf == std::string_view::npos ? n : lf;
    };
    while (i < n) {
        const char c = s[i];
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            line_comment();
        } else if (!formcalc && c == '/' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
            // The space keeps the words on both sides of the comment apart.
            out.push_back(' ');
        } else if (formcalc && c == ';') {
            line_comment();
        } else if (c == '"' || (!formcalc && (c == '\'' || c == '`'))) {
            std::size_t j = i + 1;
            while (j < n) {
                if (!formcalc && s[j] == '\\') {
                    // The escaped byte is skipped with its backslash, so `\"` does not close the
                    // literal. This may carry j past the end, which the line after the loop allows
                    // for.
                    j += 2;
                    continue;
                }
                if (s[j] == c) {
                    // FormCalc writes a quote inside a string as two quotes: `"a""b"` is one
                    // literal and leaves one quote.
                    if (formcalc && j + 1 < n && s[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // A literal that is never closed takes the rest of the script with it.
            i = j < n ? j + 1 : n;
            out.push_back('"');
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool continues(char32_t c) {
    constexpr std::string_view kContinuation = "+-*/%=,(&|?:.<>!";
    // The range test comes before the cast, which would otherwise drop the high bits: U+012B would
    // turn into 0x2B, a plus sign.
    return c < 0x80 && kContinuation.find(static_cast<char>(c)) != std::string_view::npos;
}

// The right-hand side that starts at byte `from`.
std::string_view right_hand_side(std::string_view text, std::size_t from, bool formcalc) {
    std::size_t end = std::min(text.size(), from + kRoleWindow);
    // The window may not end inside a character, so the end moves back while the first byte left
    // out is a continuation byte.
    if (end < text.size())
        while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    const std::string_view window = text.substr(from, end - from);
    // May fall below zero, as in `{ this.rawValue = x }`, where the closing brace belongs to an
    // outer block; hence the tests for `<= 0` instead of `== 0`.
    long depth = 0;
    std::optional<char32_t> last;
    std::size_t i = 0;
    while (i < window.size()) {
        const char c = window[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            last = static_cast<char32_t>(c);
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
            last = static_cast<char32_t>(c);
        } else if (c == '\n') {
            // A line feed ends the expression when no bracket is open and the last character
            // cannot go on. After `" +` the next line still belongs to it, and so it does while
            // nothing has been read after the equals sign.
            if (depth <= 0 && last && !continues(*last)) return window.substr(0, i);
        } else if (const std::size_t sp = text::space_at(window.substr(i))) {
            i += sp;
            continue;
        } else if (c == ';') {
            // In FormCalc a semicolon starts a comment, which `stripped` has already dropped, so
            // it ends a statement in JavaScript alone.
            if (!formcalc && depth <= 0) return window.substr(0, i);
            last = static_cast<char32_t>(c);
        } else {
            const auto st = dovel_cos::utf8::step(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(window.data()) + i, window.size() - i));
            last = st.c;
            i += st.used;
            continue;
        }
        ++i;
    }
    return window;
}

// Looks back over spaces and tabs. In `if (x) this.rawValue = 1` the character found is the
// closing parenthesis, so an assignment under a condition on the same line does not count.
bool at_statement_start(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
    if (i == 0) return true;
    const char c = text[i - 1];
    return c == ';' || c == '{' || c == '}' || c == '\n' || c == '\r';
}

std::vector<std::string> expressions(std::string_view text, bool formcalc) {
    static constexpr std::string_view kJs[] = {"this.rawValue"};
    // "$" is also found inside "$.rawValue", but the dot after it rejects that match, so one
    // assignment is not listed twice.
    static constexpr std::string_view kFc[] = {"this.rawValue", "$.rawValue", "$"};
    const std::span<const std::string_view> targets = formcalc ? std::span<const std::string_view>(kFc)
                                                               : std::span<const std::string_view>(kJs);
    std::vector<std::string> out;
    for (std::string_view target : targets) {
        std::size_t seen = 0;
        for (std::size_t at = text.find(target); at != std::string_view::npos && seen < kMaxRoleTargets;
             at = text.find(target, at + target.size())) {
            // Counts each place where the target is found, assignment or not, which bounds the
            // work on a long script.
            ++seen;
            const std::size_t after = at + target.size();
            if (after >= text.size() || !at_statement_start(text, at)) continue;
            if (word_char(code_at(text, after), true)) continue;
            const std::size_t eq = skip_spaces(text, after);
            // A second equals sign makes it a comparison.
            if (eq >= text.size() || text[eq] != '=' || (eq + 1 < text.size() && text[eq + 1] == '=')) continue;
            std::string e(right_hand_side(text, eq + 1, formcalc));
            // The names in FormCalc are compared without regard to case, so `Layout.Page($)`
            // becomes `layout.page($)`. JavaScript keeps its case, and `Layout.Page` does not
            // match there.
            if (formcalc)
                for (char& c : e)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::string without_spaces(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();)
        if (const std::size_t n = text::space_at(s.substr(i)))
            i += n;
        else
            out.push_back(s[i++]);
    return out;
}

}  // namespace

model::PageSet parse_page_set(xml::Node element, Warnings& warnings, std::size_t depth) {
    model::PageSet set;
    page_areas(element, warnings, depth, set.areas);
    return set;
}

// Each place where the name stands is checked outward: a parenthesis must follow and "layout" with
// a dot must come before, with white space allowed between them, as in `layout . page (x)`. A
// place that fails moves the search on, so a later call in the same text is still found.
bool calls_layout(std::string_view text, std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        if (after < text.size() && word_char(code_at(text, after), false)) continue;
        const std::size_t paren = skip_spaces(text, after);
        if (paren >= text.size() || text[paren] != '(') continue;
        const std::string_view before = trim_end(text.substr(0, at));
        if (!before.ends_with('.')) continue;
        const std::string_view object = trim_end(before.substr(0, before.size() - 1));
        if (!object.ends_with("layout")) continue;
        // The length of "layout". `object` is a front part of `text`, so the offset holds in both.
        const std::size_t start = object.size() - 6;
        // Rejects a longer name that ends the same way: in `mylayout.page(x)` the character before
        // is "y".
        if (start > 0 && word_char(code_at(text, char_start_before(text, start)), false)) continue;
        return true;
    }
    return false;
}

std::optional<model::PageRole> own_page_role(std::string_view script, bool formcalc) {
    const std::string text = stripped(script, formcalc);
    const std::vector<std::string> exprs = expressions(text, formcalc);
    // All expressions are looked through for a count before any is tried for a number, so a text
    // such as "page 2 of 5", which calls both, has the role Count.
    for (const std::string& e : exprs)
        if (calls_layout(e, formcalc ? "pagecount" : "pageCount") || calls_layout(e, formcalc ? "sheetcount" : "sheetCount"))
            return model::PageRole::Count;
    for (const std::string& e : exprs) {
        if (calls_layout(e, "page") || calls_layout(e, formcalc ? "abspage" : "absPage")) return model::PageRole::Number;
        // `sheet` needs the "+ 1" to give the page number, unlike `page` and `absPage`. The spaces
        // are taken out so that any spacing of the sum matches.
        const std::string squeezed = without_spaces(e);
        if (squeezed.find("layout.sheet(this)+1") != std::string::npos ||
            squeezed.find("layout.sheet($)+1") != std::string::npos)
            return model::PageRole::Number;
    }
    return std::nullopt;
}

void collect_page_roles(const std::vector<model::Node>& nodes,
                        std::vector<std::pair<std::string, model::PageRole>>& roles, std::size_t depth) {
    if (depth > kMaxTreeDepth) return;
    for (const model::Node& n : nodes) {
        if (const auto* s = n.as<model::Subform>()) {
            // The children come before the page areas of the same subform, so the fields on the
            // page itself stand later in the list.
            collect_page_roles(s->children, roles, depth + 1);
            if (s->page_set)
                for (const model::PageArea& a : s->page_set->areas) collect_page_roles(a.children, roles, depth + 1);
        } else if (const auto* a = n.as<model::Area>()) {
            collect_page_roles(a->children, roles, depth + 1);
        } else if (const auto* f = n.as<model::Field>()) {
            for (const model::Script& s : f->events) {
                if (s.activity != "layoutReady") continue;
                const auto role = own_page_role(s.source, s.language == model::ScriptLanguage::FormCalc);
                // A layoutReady script without a role lets the next one be tried; the first with a
                // role settles the field, even if the field has no id to record it under.
                if (!role) continue;
                if (f->common.id) roles.emplace_back(*f->common.id, *role);
                break;
            }
        }
    }
}

}  // namespace dovel_xfa::parse
