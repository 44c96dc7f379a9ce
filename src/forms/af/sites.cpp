// Where a calculate script reads field names: getField calls, the field
// list of AFSimple_Calculate and the names of a stored notation; and
// rewriting those reads after a field is renamed.
#include <algorithm>
#include <unordered_set>

#include "forms/af/calc.h"
#include "forms/af/chars.h"
#include "forms/af/script.h"

namespace dovel_forms::af::calc {

namespace {

using Kind = Js::Kind;
using Sites = std::vector<std::pair<Range, Site>>;

// Scans the token list of one script and appends what it finds to `out`. It holds only references
// and a view, so all three must outlive it. Indexes are token positions, and the lookup helpers
// return false past the end, which lets the methods look ahead without checking the length.
struct Walker {
    std::string_view script;
    const JsTokens& js;
    Sites& out;

    const std::vector<Js>& t() const { return js.tokens; }
    bool punct(std::size_t i, char c) const { return i < t().size() && t()[i].is_punct(c); }
    bool str(std::size_t i) const { return i < t().size() && t()[i].kind == Kind::Str; }
    bool word(std::size_t i, std::string_view w) const {
        return i < t().size() && t()[i].kind == Kind::Word &&
               script.substr(t()[i].start, t()[i].end - t()[i].start) == w;
    }
    // Built marks a call whose names cannot all be read from literals. It carries no text, and its
    // range is that of the function's name.
    void add(std::size_t i, Site::Kind kind) {
        out.push_back({t()[i].range(),
                       Site{kind, kind == Site::Kind::Built ? std::string()
                                                            : std::string(js.value(t()[i]))}});
    }

    // `w` is the function name and w + 1 the parenthesis that run() has checked. getField("a") has
    // a string and then a closing parenthesis, so the name is known; getField("a" + i) is Built.
    void get_field(std::size_t w) {
        if (str(w + 2) && punct(w + 3, ')'))
            add(w + 2, Site::Kind::Quoted);
        else
            add(w, Site::Kind::Built);
    }

    // The elements of an array from token `i`, closed by `close`.
    void array(std::size_t w, std::size_t i, char close) {
        // Names found before a problem stay recorded. ["a", x] gives a Quoted site for a and a
        // Built site for the call, so a can still be renamed while callers learn that the list is
        // incomplete.
        while (true) {
            if (i >= t().size()) return add(w, Site::Kind::Built);
            if (punct(i, ',')) {
                ++i;
            } else if (str(i)) {
                // A string followed by anything but a comma or the closing sign is part of an
                // expression, such as "a" + n, and is not a name by itself.
                if (i + 1 < t().size() && !punct(i + 1, ',') && !punct(i + 1, close))
                    return add(w, Site::Kind::Built);
                add(i, Site::Kind::Quoted);
                ++i;
            } else if (punct(i, close)) {
                // The call must end right after the array. With something like ["a"].concat(x) the
                // list may grow, so the call is marked as Built too.
                if (!punct(i + 1, ')')) add(w, Site::Kind::Built);
                return;
            } else {
                return add(w, Site::Kind::Built);
            }
        }
    }

    // Expects a literal operation, a comma and then the list at w + 4, which may be a string, a
    // bracketed array or new Array(...).
    void simple_calculate(std::size_t w) {
        if (!str(w + 2) || !punct(w + 3, ',')) return add(w, Site::Kind::Built);
        const std::size_t a = w + 4;
        if (str(a)) {
            const bool close = punct(a + 1, ')');
            // A string list is usable when the argument ends there. If further arguments follow,
            // the call is recorded as Built as well; in "a" + x the string is not recorded at all.
            if (close || punct(a + 1, ',')) add(a, Site::Kind::NameList);
            if (!close) add(w, Site::Kind::Built);
        } else if (punct(a, '[')) {
            array(w, a + 1, ']');
        } else if (word(a, "new") && word(a + 1, "Array") && punct(a + 2, '(')) {
            array(w, a + 3, ')');
        } else {
            add(w, Site::Kind::Built);
        }
    }

    void run() {
        for (std::size_t i = 0; i < t().size(); ++i) {
            // The token before the name is not looked at, so getField and this.getField both
            // match. The loop does not jump over arguments, so calls nested in them are found as
            // well.
            if (t()[i].kind != Kind::Word || !punct(i + 1, '(')) continue;
            if (word(i, "getField"))
                get_field(i);
            else if (word(i, "AFSimple_Calculate"))
                simple_calculate(i);
        }
    }
};

Sites sites_of(std::string_view script) {
    Sites out;
    const JsTokens js = js_tokens(script);
    // Token positions in a notation count from its body and are shifted to script positions: a
    // name at 2 to 5 in a body starting at 10 is recorded as 12 to 15.
    if (const auto range = notation_range(script, js.comments)) {
        const std::string_view body = script.substr(range->start, range->end - range->start);
        for (auto& [r, n] : notation_tokens(body))
            if (n.kind == Notation::Kind::Name)
                out.push_back({{r.start + range->start, r.end + range->start},
                               Site{Site::Kind::NotationName, std::move(n.name)}});
    }
    Walker{script, js, out}.run();
    // Notation names were added before the calls, wherever they stand. Renaming copies the script
    // from left to right and needs the sites in text order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    return out;
}

// The views point into the text held by `sites`, which must stay alive as long as they are used.
std::vector<std::string_view> all_names(const Sites& sites) {
    std::vector<std::string_view> out;
    for (const auto& [r, s] : sites)
        for (const auto n : s.names()) out.push_back(n);
    return out;
}

// The replacement of one site's text, or none.
std::optional<std::string> edit_of(const Site& site, std::string_view old_name,
                                   std::string_view new_name) {
    switch (site.kind) {
        case Site::Kind::Quoted:
            // The replacement brings its own quotes and escapes, because it takes the place of the
            // whole string token.
            if (site.text == old_name) return script::js_str(new_name);
            return std::nullopt;
        case Site::Kind::NotationName:
            if (site.text == old_name) return notation_name(new_name);
            return std::nullopt;
        case Site::Kind::NameList: {
            std::string joined;
            bool matched = false;
            std::size_t from = 0;
            const std::string_view text = site.text;
            while (true) {
                const std::size_t comma = text.find(',', from);
                // For the last item `comma` is npos, and substr cuts the oversized length down to
                // the end of the text.
                const std::string_view item = text.substr(from, comma - from);
                // `from` is 0 only for the first item, so this puts back the commas between items
                // and none in front.
                if (from) joined += ',';
                // Whole items are compared, so renaming a leaves ab alone. Only the name inside
                // the item is replaced: renaming b to c turns "a, b" into "a, c" with its blank
                // kept.
                if (format::chars::trim(item) == old_name) {
                    matched = true;
                    std::size_t p = 0;
                    while (p < item.size()) {
                        // An empty old name would be found at every position without moving `p`
                        // forward, and the loop would never end.
                        const std::size_t hit =
                            old_name.empty() ? std::string_view::npos : item.find(old_name, p);
                        if (hit == std::string_view::npos) {
                            joined.append(item.substr(p));
                            break;
                        }
                        joined.append(item.substr(p, hit - p));
                        joined.append(new_name);
                        p = hit + old_name.size();
                    }
                } else {
                    joined.append(item);
                }
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
            // Without a match the literal keeps its original quotes and escapes.
            if (!matched) return std::nullopt;
            return script::js_str(joined);
        }
        case Site::Kind::Built:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The views refer to this site's own text and must not outlive it.
std::vector<std::string_view> Site::names() const {
    switch (kind) {
        case Kind::Quoted:
        case Kind::NotationName:
            return {std::string_view(text)};
        case Kind::NameList:
            return name_items(text);
        case Kind::Built:
            return {};
    }
    return {};
}

// Empty items are dropped, so "a, b,,c " gives a, b and c. The results are views into `list`.
std::vector<std::string_view> name_items(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        const auto item = format::chars::trim(list.substr(from, comma - from));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return out;
}

// Keeps the first of equal names: b, a, b gives b, a. The set refers to the caller's text and not
// to `out`, whose strings may move when the vector grows.
std::vector<std::string> unique(std::span<const std::string_view> names) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;
    for (const auto n : names)
        if (seen.insert(n).second) out.emplace_back(n);
    return out;
}

std::vector<std::pair<Range, Site>> calculation_sites(std::string_view script) {
    return sites_of(script);
}

std::vector<std::string> calculation_reads(std::string_view script) {
    // The sites need a named variable here, since `names` only refers to their text.
    const auto sites = sites_of(script);
    const auto names = all_names(sites);
    return unique(names);
}

bool reads_built_names(std::string_view script) {
    for (const auto& [r, s] : sites_of(script))
        if (s.kind == Site::Kind::Built) return true;
    return false;
}

// An empty result has two meanings: no site names the old field, or the rewritten script would not
// read back as expected.
std::optional<std::string> rename_in_calculation(std::string_view script, std::string_view old_name,
                                                 std::string_view new_name) {
    const auto sites = sites_of(script);
    std::string out;
    std::size_t copied = 0;
    bool any = false;
    for (const auto& [r, s] : sites) {
        const auto edit = edit_of(s, old_name, new_name);
        if (!edit) continue;
        any = true;
        // A site that begins inside text already replaced is skipped, because copying would have
        // to go backwards. The comparison at the end then decides whether the result can be used.
        if (r.start < copied || r.end > script.size()) continue;
        out.append(script.substr(copied, r.start - copied));
        out += *edit;
        copied = r.end;
    }
    if (!any) return std::nullopt;
    out.append(script.substr(copied));

    // The new script must yield the same names in the same order, with only the old one exchanged.
    // Renaming x to "p,q" in the list 'x, y' fails this: the result reads as p, q, y where "p,q",
    // y was expected.
    std::vector<std::string_view> expected = all_names(sites);
    for (auto& n : expected)
        if (n == old_name) n = new_name;
    const auto after = sites_of(out);
    if (all_names(after) != expected) return std::nullopt;
    return out;
}

}  // namespace dovel_forms::af::calc

namespace dovel_forms::af {

// Every kind returns owned strings, so the result does not depend on this object afterwards. None
// gives an empty list.
std::vector<std::string> Calculate::reads() const {
    if (const auto* s = std::get_if<Simple>(&v)) {
        const std::vector<std::string_view> names(s->names.begin(), s->names.end());
        return calc::unique(names);
    }
    if (const auto* n = std::get_if<Notation>(&v)) {
        // `tokens` owns the name texts and has to live until unique() has copied them.
        const auto tokens = calc::notation_tokens(n->text);
        std::vector<std::string_view> names;
        for (const auto& [r, t] : tokens)
            if (t.kind == calc::Notation::Kind::Name) names.push_back(t.name);
        return calc::unique(names);
    }
    if (const auto* s = std::get_if<Script>(&v)) return calc::calculation_reads(s->text);
    return {};
}

}  // namespace dovel_forms::af
