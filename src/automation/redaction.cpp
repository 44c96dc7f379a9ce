/*
 * Marks areas or matched text for redaction, applies or clears those marks, and reports or removes
 * hidden information. Marking runs one way: arguments are checked, pages chosen, a Matcher built,
 * its glyph ranges turned into quads, and the marks handed to Automation::apply as one edit.
 * Helpers return Read, whose error is passed up to the tool, so a refused argument ends the call
 * before any edit. Tools that report counts take one before the edit, look the document up again
 * by id afterwards, and read the new count and the notices from there.
 */
#include "automation/redaction.h"

#include <fmt/format.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "annot/types.h"
#include "automation/args.h"
#include "automation/json.h"
#include "automation/text_tools.h"
#include "cos/utf8.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "redact/apply.h"
#include "redact/codes.h"
#include "redact/patterns.h"
#include "redact/sanitize.h"
#include "redact/user_regex.h"
#include "render/inspect/model.h"
#include "render/text.h"

namespace dovel_automation::redaction {

namespace {

using Json = nlohmann::json;
using json::Args;
namespace T = dovel_annot::types;
namespace E = dovel_engine::edit;
namespace sanitize = dovel_redact::sanitize;
using dovel_redact::codes::CodeSet;
using dovel_redact::patterns::Pattern;
using dovel_redact::user_regex::RegexError;
using dovel_redact::user_regex::UserRegex;
using dovel_redact::user_regex::Validator;
using dovel_render::inspect::model::PageInfo;
using dovel_render::inspect::model::Rect4;
using dovel_render::text::PageText;
using dovel_render::text::TextRange;

template <class V>
using Read = std::expected<V, ToolError>;

// For arguments that are wrong in themselves; fail below is for a sound request that cannot be
// carried out, such as a search without matches.
std::unexpected<ToolError> refuse(std::string message) {
    return std::unexpected(ToolError::argument(std::move(message)));
}

std::unexpected<ToolError> fail(std::string message) {
    return std::unexpected(ToolError::failure(std::move(message)));
}

// Carries an error from one Read type to a function that returns another. Call it only after r has
// tested false, since error() on an expected that holds a value is undefined.
template <class V>
std::unexpected<ToolError> pass(const Read<V>& r) {
    return std::unexpected(r.error());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with max - b avoids the overflow that a + b could cause. With a = max - 1 and b =
    // 3, a is greater than max - 3, so the result stays at max instead of wrapping to 1.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t total_of(const sanitize::Counts& counts) {
    std::uint64_t total = 0;
    for (const auto& [kind, count] : counts) total = saturating_add(total, count);
    return total;
}

// Looks the document up afresh. Callers dereference the result at once, so id must belong to a
// document the session still holds.
const dovel_engine::document::Document* current(Automation& a, DocId id) { return a.session().get(id); }

// ---- marking ----

// One Redact comment to make: its 0-based page and its areas.
struct Mark {
    std::uint64_t page = 0;
    // One quad for a rectangle or a whole page; for matched text one for each line rectangle the
    // match covers.
    std::vector<T::Quad> quads;
};

// The text the marks show once applied: "overlay", or the codes of a code
// set in the set's order.
Read<std::string> overlay_text(const Args& in) {
    auto overlay = in.opt_str("overlay");
    if (!overlay) return pass(overlay);
    auto code_set = in.opt_str("code_set");
    if (!code_set) return pass(code_set);
    // The outer level of these results is the read error and the inner one tells whether the
    // argument was given, hence the double dereference further down.
    if (*overlay && *code_set) return refuse("pass overlay or code_set with codes, not both");
    if (*overlay) return std::string(**overlay);
    if (!*code_set) {
        // Codes mean nothing without a set to look them up in, so they are refused instead of
        // being dropped silently.
        if (in.get("codes")) return refuse("codes needs code_set");
        return std::string();
    }
    const auto set = CodeSet::from_id(**code_set);
    if (!set) {
        return refuse(fmt::format("unknown code_set {}; allowed: foia, privacy-act", json::quote(**code_set)));
    }
    auto given = in.strs("codes");
    if (!given) return pass(given);
    std::string codes;
    // The list of allowed codes is built before the lookup because both refusals below quote it.
    for (std::string_view c : set->codes()) {
        if (!codes.empty()) codes += ", ";
        codes += c;
    }
    const std::string allowed = fmt::format("allowed in {}: {}", set->id(), codes);
    auto text = set->overlay(std::vector<std::string>(given->begin(), given->end()));
    if (!text) return refuse(fmt::format("unknown code {}; {}", json::quote(text.error()), allowed));
    // An empty list names no unknown code and so gets past the check above; it is caught here by
    // the empty text it yields.
    if (text->empty()) return refuse(fmt::format("codes is empty; {}", allowed));
    return std::move(*text);
}

// The pages to work on: "page", "pages", or every page.
Read<std::vector<std::uint64_t>> selection(Automation& a, const Args& in, const Json& args,
                                           const dovel_engine::document::Document& doc) {
    // redact_mark has already refused page and pages together, so the order of these tests hides
    // no argument.
    if (in.get("page")) {
        auto page = a.page(args);
        if (!page) return pass(page);
        return std::vector<std::uint64_t>{*page};
    }
    auto listed = in.opt_ints("pages");
    if (!listed) return pass(listed);
    // opt_ints only tells whether a list was given and well formed; turning it into page indexes
    // is left to Automation::pages.
    if (*listed) return a.pages(args);
    // Indexes are 0-based: a document of three pages gives 0, 1, 2.
    std::vector<std::uint64_t> all(doc.info().page_count());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

Read<Mark> rect_mark(Automation& a, const Args& in, const Json& args, const dovel_engine::document::Document& doc) {
    auto page = a.page(args);
    if (!page) return pass(page);
    std::vector<float> numbers;
    if (const Json* rect = in.get("rect"); rect && rect->is_array()) {
        for (const Json& v : *rect) {
            if (v.is_number()) numbers.push_back(static_cast<float>(v.get<double>()));
        }
    }
    // A rect that is missing, is not an array or has too few numbers arrives here with a count
    // other than 4, so one message covers these cases.
    if (numbers.size() != 4) return refuse("rect must be 4 numbers");
    const Rect4 view{numbers[0], numbers[1], numbers[2], numbers[3]};
    // The page index picks the PageInfo that does the conversion, because the rectangle is given
    // in the view of that page.
    return Mark{*page, {doc.info().pages[*page].view_rect_to_quad(view)}};
}

// The page's box, corners upper-left, upper-right, lower-left, lower-right.
T::Quad whole_page(const PageInfo& p) {
    // The box may name its opposite corners in either order, so they are sorted first. {612, 792,
    // 0, 0} gives x0 = 0, x1 = 612, y0 = 0, y1 = 792, and the quad {0, 792, 612, 792, 0, 0, 612,
    // 0}.
    const double x0 = std::min(p.box[0], p.box[2]), x1 = std::max(p.box[0], p.box[2]);
    const double y0 = std::min(p.box[1], p.box[3]), y1 = std::max(p.box[1], p.box[3]);
    return {x0, y1, x1, y1, x0, y0, x1, y0};
}

std::string utf8_of(std::u32string_view text) {
    std::string out;
    // One byte for each character is the least the text can need; the string grows by itself for
    // characters outside ASCII.
    out.reserve(text.size());
    for (char32_t c : text) dovel_cos::utf8::append(c, out);
    return out;
}

// What the text modes search with.
struct Matcher {
    enum class Mode { Find, Words, Pattern, Regex };
    Mode mode = Mode::Find;
    std::vector<std::string> words;  // find: the text alone; words: the cleaned list
    bool match_case = false;
    bool whole_words = false;
    // Read in Pattern mode alone; in the other modes it keeps its default value.
    Pattern pattern;
    // Must be set when mode is Regex, since matches_on dereferences it there without a test.
    std::optional<UserRegex> regex;
};

// Builds the matcher from whichever search argument is present, with words as the last resort.
// redact_mark has checked that exactly one way of marking was given, so the order of the tests
// does not decide between arguments. The two switches are stored for each mode but read for find
// and words alone.
Read<Matcher> matcher(const Args& in, bool match_case, bool whole_words) {
    Matcher m;
    m.match_case = match_case;
    m.whole_words = whole_words;
    if (in.get("pattern")) {
        auto id = in.str("pattern");
        if (!id) return pass(id);
        const auto pattern = Pattern::from_id(*id);
        if (!pattern) return refuse(fmt::format("unknown pattern {}", json::quote(*id)));
        m.mode = Matcher::Mode::Pattern;
        m.pattern = *pattern;
        return m;
    }
    if (in.get("regex")) {
        auto validate = in.opt_str("validate");
        if (!validate) return pass(validate);
        // Stays empty when validate is not given, and the expression is then compiled without a
        // validator.
        std::optional<Validator> validator;
        if (*validate) {
            validator = Validator::from_id(**validate);
            if (!validator) {
                return refuse(fmt::format("unknown validate {}; allowed: luhn, mod97, iban", json::quote(**validate)));
            }
        }
        auto expression = in.str("regex");
        if (!expression) return pass(expression);
        auto compiled = UserRegex::compile(*expression, validator);
        if (!compiled) return refuse(compiled.error().message());
        m.mode = Matcher::Mode::Regex;
        m.regex = std::move(*compiled);
        return m;
    }
    if (in.get("find")) {
        auto find = in.str("find");
        if (!find) return pass(find);
        // The mode is left at its default, Find, and the text is stored as a list of one so that
        // matches_on can treat find and words alike.
        m.words.emplace_back(*find);
        return m;
    }
    auto words = in.strs("words");
    if (!words) return pass(words);
    // The limit applies to the list as given, before cleaning, so a huge list is turned away
    // before it is joined.
    if (words->size() > kMaxWords) {
        return refuse(fmt::format("words has {} entries; at most {} are allowed", words->size(), kMaxWords));
    }
    // word_list takes one text, so the entries are joined with a newline between them: "a" and "b"
    // become "a\nb".
    std::string joined;
    for (std::size_t i = 0; i < words->size(); ++i) {
        if (i > 0) joined += '\n';
        joined += (*words)[i];
    }
    for (const auto& w : dovel_redact::patterns::word_list(dovel_redact::patterns::chars(joined)))
        m.words.push_back(utf8_of(w));
    // Cleaning can leave nothing of a list that had entries, so emptiness is tested on the result
    // and not on the argument.
    if (m.words.empty()) return refuse("words must hold at least one non-empty word or phrase");
    m.mode = Matcher::Mode::Words;
    return m;
}

// One match on a page: the word it was found for (find and words) and its
// glyphs.
struct Found {
    // Index into Matcher::words; empty for pattern and regex matches, which belong to no word.
    std::optional<std::size_t> word;
    TextRange glyphs;
};

// ---- runs of text for the built-in patterns ----

// A gap between two glyphs of one line wider than this many times the taller
// glyph's height parts two cells of a table (a word space is a fraction of
// it; the gutter between columns is wider).
constexpr float kCellGapHeights = 1.2F;

float length_of(float x, float y) { return std::sqrt(x * x + y * y); }

// Whether glyph `b` starts a new cell of the line that glyph `a` is on.
bool column_gap(const dovel_render::text::TextGlyph& a, const dovel_render::text::TextGlyph& b) {
    const auto& p = a.quad;
    const auto& q = b.quad;
    // Along the writing direction, from the end of a to the start of b.
    const float gap = (q[0] - p[2]) * a.dir[0] + (q[1] - p[3]) * a.dir[1];
    // The taller of the two glyphs sets the measure, so a small glyph beside a large one does not
    // make an ordinary space look like a gutter.
    const float height = std::max(length_of(p[6] - p[0], p[7] - p[1]), length_of(q[6] - q[0], q[7] - q[1]));
    // With glyphs 10 high the limit is 12: a gap of 15 starts a new cell, a gap of 8 does not.
    // Broken geometry, meaning a non-finite value or a height of zero, counts as no gap, so the
    // text stays in one run.
    return std::isfinite(gap) && std::isfinite(height) && height > 0 && gap > kCellGapHeights * height;
}

// A word or number cut at the line end.
bool line_hyphenated(char32_t last) { return last == U'-' || last == U'\u00AD' || last == U'\u2010'; }

// A sentence carried on to the next line: it goes on in lower case after a
// letter or a comma.
bool line_wraps(char32_t last, char32_t next) {
    const bool lower = u_islower(static_cast<UChar32>(next)) != 0;
    // "total," followed by "and" goes on, as does "the" followed by "sum". "Smith" followed by
    // "John" does not, because of the capital, nor does "12" followed by "apples", because a digit
    // leaves nothing open.
    const bool open = last == U',' || u_isalpha(static_cast<UChar32>(last)) != 0;
    return lower && open;
}

// One run of the search text a built-in pattern looks at: its characters
// and, for each, its position in the search text.
struct PatternRun {
    std::u32string chars;
    // Runs parallel to chars. The positions rise but may jump where a line break after a hyphen
    // was left out.
    std::vector<std::size_t> at;
};

// The search text cut into the runs a built-in pattern looks at one by one:
// each line and each cell of a table row on its own; a line that carries a
// sentence on is joined to the one before with its space, a word or number
// cut after a hyphen without it.
std::vector<PatternRun> pattern_runs(const PageText& page, const dovel_render::text::SearchText& text) {
    constexpr std::size_t kSeparator = dovel_render::text::SearchText::kSeparator;
    // Starting with one run keeps runs.back() valid throughout; a page without text yields a
    // single empty run.
    std::vector<PatternRun> runs(1);
    const auto& chars = text.chars;
    std::optional<std::size_t> last;  // the last character that is not a space
    for (std::size_t k = 0; k < chars.size(); ++k) {
        // Spaces are held back here, because whether they belong to the run is known only when the
        // next other character is reached.
        if (chars[k] == U' ') continue;
        const std::size_t g = text.glyph[k];
        bool cut = false, hyphen = false;
        // A cut or a hyphen join is considered only where at least one space was skipped.
        // Characters that follow each other directly stay together, and a separator has no glyph
        // whose position could be compared.
        if (last && k > *last + 1 && g != kSeparator) {
            const std::size_t f = text.glyph[*last];
            if (f != kSeparator && f < page.glyphs.size() && g < page.glyphs.size()) {
                // A glyph without an entry in page.lines counts as being on another line, so the
                // wrapping rules are used for it and not the gap.
                const bool same_line = f < page.lines.size() && g < page.lines.size() && page.lines[f] == page.lines[g];
                if (same_line) {
                    cut = column_gap(page.glyphs[f], page.glyphs[g]);
                } else {
                    // The hyphen itself stays in the run and just the space is left out: "1234-"
                    // and "5678" on the next line are searched as "1234-5678".
                    hyphen = line_hyphenated(chars[*last]);
                    cut = !hyphen && !line_wraps(chars[*last], chars[k]);
                }
            }
        }
        if (cut) {
            // The spaces at the cut go into neither run, so no match can reach across two cells or
            // two unrelated lines.
            runs.emplace_back();
        } else if (last && !hyphen) {
            // The held-back spaces are now added with their own positions, which lets a pattern
            // match across them. Spaces before the first character of the page are left out, as
            // `last` is still empty then.
            for (std::size_t j = *last + 1; j < k; ++j) {
                runs.back().chars.push_back(chars[j]);
                runs.back().at.push_back(j);
            }
        }
        runs.back().chars.push_back(chars[k]);
        runs.back().at.push_back(k);
        last = k;
    }
    return runs;
}

// What a built-in pattern finds in the page's text, run by run, as glyph
// ranges.
std::vector<TextRange> pattern_matches(Pattern pattern, const PageText& page) {
    const auto text = page.search_text();
    std::vector<TextRange> found;
    for (const PatternRun& run : pattern_runs(page, text)) {
        for (const auto& f : dovel_redact::patterns::find(pattern, run.chars)) {
            // Offsets in the run are mapped back to the search text. The end is taken from the
            // last matched character plus one, since at[f.end] may not exist and may lie past a
            // dropped space. With at = {5, 6, 8, 9}, a match of 0 to 4 becomes 5 to 10. Empty
            // matches are dropped.
            if (f.start < f.end && f.end <= run.at.size()) found.push_back({run.at[f.start], run.at[f.end - 1] + 1});
        }
    }
    return text.glyph_ranges(found);
}

Read<std::vector<Found>> matches_on(const Matcher& m, const PageText& text, std::uint64_t page) {
    std::vector<Found> out;
    switch (m.mode) {
        case Matcher::Mode::Find:
        case Matcher::Mode::Words:
            for (std::size_t w = 0; w < m.words.size(); ++w) {
                // Asks for one match more than may still be added, so that going over the limit
                // can be noticed. The limit is shared by all words: when the list is exactly full,
                // room is 1. It cannot wrap below zero, because a list over the limit has already
                // returned.
                const std::uint64_t room = kMaxMatchesPerPage + 1 - out.size();
                for (const TextRange& r : text.find_opts_limited(m.words[w], m.match_case, m.whole_words, room))
                    out.push_back({w, r});
                // Too many matches refuse the whole call instead of cutting the list, since a
                // partial marking could be taken for a complete one.
                if (out.size() > kMaxMatchesPerPage) {
                    if (m.mode == Matcher::Mode::Find) {
                        return refuse(fmt::format("find has more than {} matches on page {}; nothing was marked. "
                                                  "Narrow the text so that every match can be marked",
                                                  kMaxMatchesPerPage, page + 1));
                    }
                    return refuse(fmt::format("words have more than {} matches on page {}; nothing was marked. "
                                              "Narrow the list so that every match can be marked",
                                              kMaxMatchesPerPage, page + 1));
                }
            }
            return out;
        case Matcher::Mode::Pattern:
            // Pattern matches have no limit on their number here, unlike those of the other modes.
            for (const TextRange& r : pattern_matches(m.pattern, text)) out.push_back({std::nullopt, r});
            return out;
        case Matcher::Mode::Regex: {
            // The callback can return nothing but ranges, so an error of the expression is carried
            // out through this variable.
            std::optional<RegexError> refused;
            const auto ranges = text.find_with([&](std::u32string_view chars) {
                std::vector<TextRange> found;
                auto matched = m.regex->find(chars);
                if (!matched) {
                    refused = matched.error();
                    return found;
                }
                found.reserve(matched->size());
                for (const auto& f : *matched) found.push_back({f.start, f.end});
                return found;
            });
            // Must be tested before the ranges are used: after an error the callback returned an
            // empty list, which would look like a page without matches.
            if (refused) {
                if (std::holds_alternative<RegexError::TooManyMatches>(refused->value())) {
                    return refuse(fmt::format("regex has more than {} matches on page {}; nothing was marked. "
                                              "Narrow the expression so that every match can be marked",
                                              dovel_redact::user_regex::kMaxMatchesPerPage, page + 1));
                }
                return refuse(refused->message());
            }
            for (const TextRange& r : ranges) out.push_back({std::nullopt, r});
            return out;
        }
    }
    return out;
}

struct TextMarks {
    std::vector<Mark> marks;
    // Runs parallel to Matcher::words in Words mode and is empty in the other modes.
    std::vector<std::uint64_t> per_word;
};

Read<TextMarks> text_marks(Automation& a, const Matcher& m, DocId id, const std::vector<std::uint64_t>& pages) {
    auto texts = text_tools::page_texts(a, id, pages);
    if (!texts) return pass(texts);
    // A reference into the open document, which stays usable here because nothing in this function
    // edits it.
    const auto& infos = current(a, id)->info().pages;
    TextMarks out;
    out.per_word.assign(m.mode == Matcher::Mode::Words ? m.words.size() : 0, 0);
    const std::size_t walked = std::min(texts->size(), pages.size());
    for (std::size_t k = 0; k < walked; ++k) {
        const PageText& text = *(*texts)[k];
        const std::uint64_t page = pages[k];
        auto found = matches_on(m, text, page);
        // A refusal on a later page discards the marks gathered so far; none has reached the
        // document yet.
        if (!found) return pass(found);
        if (page >= infos.size()) continue;
        const PageInfo& info = infos[page];
        for (const Found& f : *found) {
            // One match makes one mark, even when it runs over several lines: a match over two
            // lines gives one mark with two quads.
            Mark mark{page, {}};
            for (const auto& r : text.line_rects(f.glyphs.start, f.glyphs.end))
                mark.quads.push_back(info.view_rect_to_quad(r));
            // A match without a rectangle cannot be marked. It is skipped before the count below,
            // so the counts for the words add up to the number of marks.
            if (mark.quads.empty()) continue;
            out.marks.push_back(std::move(mark));
            if (f.word && *f.word < out.per_word.size()) ++out.per_word[*f.word];
        }
    }
    return out;
}

// Takes the marks by value so that their quads can be moved into the shapes. The list must not be
// empty, as it would give a batch without edits; redact_mark tests for that first.
E::Edit mark_edit(std::vector<Mark> marks, const std::string& overlay, const std::string& author,
                  const T::Style& style) {
    std::vector<E::Edit> edits;
    edits.reserve(marks.size());
    for (Mark& m : marks) {
        T::Shape::Redact shape{std::move(m.quads), overlay, T::OverlayStyle{0, {1, 0, 0}, 1, 0, false}};
        edits.emplace_back(E::AddAnnotation{T::NewAnnotation{m.page, std::move(shape), {}, author, style}});
    }
    // Several marks are wrapped in one batch, so a single apply call carries them all; one mark
    // alone needs no wrapper.
    if (edits.size() == 1) return std::move(edits.front());
    return E::Batch{"Mark for redaction", std::move(edits)};
}

std::string_view outcome_name(std::uint8_t v) {
    switch (v) {
        case 1: return "kept";
        case 2: return "lost";
        // Zero and unknown values both read as "none", the same word redact_apply starts with when
        // no notice was left.
        default: return "none";
    }
}

std::vector<sanitize::Hidden> all_kinds() { return sanitize::all_kinds(); }

// A signed document is only ever appended to, and redacting or sanitising
// rewrites it: the refusal says how to go on.
constexpr const char* kRemoveSignaturesFirst =
    "; remove the signatures first (form_delete_field deletes each signature field sign_list lists), then {}";

template <class V>
std::unexpected<ToolError> refused_when_signed(const Read<V>& r, const dovel_engine::document::Document& doc,
                                               std::string_view retry) {
    // The case is recognised by words in the engine's message, so a change of that wording would
    // silently lose the advice. Other errors, and errors on unsigned documents, pass through
    // unchanged.
    if (doc.is_signed() && r.error().message().find("signed document") != std::string::npos)
        return fail(r.error().message() + fmt::format(kRemoveSignaturesFirst, retry));
    return pass(r);
}

}  // namespace

Output redact_mark(Automation& a, std::string_view, const Json& args) {
    // 1-4: the document and the pages.
    auto doc = a.doc(args);
    if (!doc) return pass(doc);
    const Args in(args);
    if (in.get("page") && in.get("pages")) return refuse("pass page or pages, not both");
    if (in.get("rect") && in.get("pages")) return refuse("rect requires page, not pages");
    // Resolved even when rect is used, where the list itself is not needed, so a bad page is
    // refused before the other arguments are read.
    auto pages = selection(a, in, args, **doc);
    if (!pages) return pass(pages);
    // 5-8: overlay, author and style.
    auto overlay = overlay_text(in);
    if (!overlay) return pass(overlay);
    auto author = in.opt_str("author");
    if (!author) return pass(author);
    T::Style style = T::Style::default_for(T::Shape::Redact{});
    auto fill = in.color("fill");
    if (!fill) return pass(fill);
    // The style starts as the default for redaction marks, and only a given colour replaces its
    // fill.
    if (*fill) style.fill = **fill;
    // 9-11: exactly one way of marking, and the switches that go with it.
    auto whole_pages = in.opt_bool("whole_pages");
    if (!whole_pages) return pass(whole_pages);
    // whole_pages: false counts as not given, while the other keys count by being present. find
    // with whole_pages: false makes 1 and goes on; rect with find makes 2 and is refused, as is a
    // call with none.
    int modes = whole_pages->value_or(false) ? 1 : 0;
    for (const char* key : {"rect", "find", "words", "pattern", "regex"}) modes += in.get(key) ? 1 : 0;
    if (modes != 1) return refuse("pass exactly one of rect (with page), find, words, pattern, regex or whole_pages: true");
    auto match_case = in.opt_bool("case_sensitive");
    if (!match_case) return pass(match_case);
    auto whole_words = in.opt_bool("whole_words");
    if (!whole_words) return pass(whole_words);
    const bool text_search = in.get("find") || in.get("words");
    // A switch set to false is accepted with each way of marking, since it asks for nothing.
    if ((match_case->value_or(false) || whole_words->value_or(false)) && !text_search)
        return refuse("case_sensitive and whole_words apply only to find or words");
    if (in.get("validate") && !in.get("regex")) return refuse("validate applies only to regex");

    const DocId id = (*doc)->id;
    std::vector<Mark> marks;
    std::optional<std::vector<std::uint64_t>> per_word;
    std::vector<std::string> words;
    if (in.get("rect")) {
        auto mark = rect_mark(a, in, args, **doc);
        if (!mark) return pass(mark);
        marks.push_back(std::move(*mark));
    } else if (whole_pages->value_or(false)) {
        const auto& infos = (*doc)->info().pages;
        for (std::uint64_t p : *pages) {
            if (p < infos.size()) marks.push_back({p, {whole_page(infos[p])}});
        }
    } else {
        auto m = matcher(in, match_case->value_or(false), whole_words->value_or(false));
        if (!m) return pass(m);
        auto found = text_marks(a, *m, id, *pages);
        if (!found) return pass(found);
        // The arguments were sound here, so this is a failure and not a refused argument.
        if (found->marks.empty()) return fail("nothing matched, so nothing was marked");
        marks = std::move(found->marks);
        if (m->mode == Matcher::Mode::Words) {
            per_word = std::move(found->per_word);
            // The cleaned list is taken from the matcher, not from the arguments, because the
            // counts in per_word follow its order.
            words = std::move(m->words);
        }
    }
    // Reached with an empty list when whole pages were asked for and no selected page has an entry
    // in the document.
    if (marks.empty()) return fail("nothing matched, so nothing was marked");

    std::vector<std::uint64_t> marked_pages;
    for (const Mark& m : marks) marked_pages.push_back(m.page + 1);
    // unique removes only neighbouring duplicates, so the list has to be sorted first: 3, 1, 3
    // becomes 1, 3.
    std::sort(marked_pages.begin(), marked_pages.end());
    marked_pages.erase(std::unique(marked_pages.begin(), marked_pages.end()), marked_pages.end());
    // Taken now because the marks are moved into the edit below.
    const std::size_t count = marks.size();

    auto out = a.apply(args, mark_edit(std::move(marks), *overlay, std::string(author->value_or("Dovel")), style));
    if (!out) return pass(out);
    (*out)["marked"] = count;
    (*out)["pages_marked"] = marked_pages;
    (*out)["marks_pending"] = current(a, id)->redaction_marks();
    // Filled in Words mode alone, so matched_words is absent from the other replies. A word
    // without matches is still listed, with 0.
    if (per_word) {
        Json list = Json::array();
        for (std::size_t w = 0; w < words.size(); ++w) list.push_back(Json{{"marked", (*per_word)[w]}, {"word", words[w]}});
        (*out)["matched_words"] = std::move(list);
    }
    return one(std::move(out));
}

Output redact_apply(Automation& a, std::string_view, const Json& args) {
    const Args in(args);
    auto listed = in.opt_ints("pages");
    if (!listed) return pass(listed);
    // Left empty when no pages are given, and handed on like that; an empty optional is thus kept
    // apart from a list.
    std::optional<std::vector<std::size_t>> pages;
    if (*listed) {
        auto resolved = a.pages(args);
        if (!resolved) return pass(resolved);
        pages.emplace(resolved->begin(), resolved->end());
    }
    auto doc = a.doc(args);
    if (!doc) return pass(doc);
    const DocId id = (*doc)->id;
    // Counts the marks of the whole document, including those on pages that were not listed.
    const std::uint64_t before = (*doc)->redaction_marks();
    if (before == 0) return fail("there are no redaction marks to apply (see redact_mark)");
    auto out = a.apply(args, E::ApplyRedactions{std::move(pages)});
    if (!out) return refused_when_signed(out, **doc, "apply again");
    const auto* after_doc = current(a, id);
    // Marks may remain when only some pages were applied, and they are reported as pending. The
    // difference is held at 0, since unsigned subtraction would wrap if the count had risen.
    const std::uint64_t after = after_doc->redaction_marks();
    (*out)["applied"] = before > after ? before - after : 0;
    (*out)["marks_pending"] = after;

    // Defaults for the reply, so the same keys are present whether or not the edit left a notice.
    Json holding = {{"attachments", 0u}, {"bookmarks", 0u},       {"comments", 0u},      {"destinations", 0u},
                    {"fields", 0u},      {"places", Json::array()}, {"places_cut", false}, {"private_data", 0u},
                    {"scripts", 0u},     {"total", 0u},              {"unsearched", false}, {"xmp", 0u}};
    Json identification = {{"pdfa", "none"}, {"pdfua", "none"}};
    Json removed_whole = Json::array();
    // With these flags the first notice of a kind is used and later ones are passed over.
    bool elsewhere_seen = false, identification_seen = false;
    for (const auto& notice : after_doc->notices) {
        using N = dovel_engine::document::EditNotice;
        if (const auto* e = std::get_if<N::RedactedTextElsewhere>(&notice.kind); e && !elsewhere_seen) {
            elsewhere_seen = true;
            std::uint64_t total = 0;
            for (std::uint64_t c : e->counts) total = saturating_add(total, c);
            // Each place with the key of its count and its object (null
            // where there is none: a walk cut at its limit).
            static constexpr const char* kKinds[] = {"bookmarks", "attachments", "comments", "xmp",
                                                     "private_data", "scripts", "fields", "destinations"};
            Json places = Json::array();
            for (const auto& [kind, object] : e->places) {
                // A kind beyond the table has no name to report, so its place is left out; the
                // counts and the total are not affected.
                if (kind >= std::size(kKinds)) continue;
                places.push_back(Json{{"kind", kKinds[kind]}, {"object", object == 0 ? Json(nullptr) : Json(object)}});
            }
            // The indexes into counts follow the order of kKinds: 0 is bookmarks, 1 attachments,
            // up to 7 for destinations. A change to one needs the same change in the other.
            holding = {{"attachments", e->counts[1]},  {"bookmarks", e->counts[0]},    {"comments", e->counts[2]},
                       {"destinations", e->counts[7]}, {"fields", e->counts[6]},       {"places", std::move(places)},
                       {"places_cut", e->places_cut},  {"private_data", e->counts[4]}, {"scripts", e->counts[5]},
                       {"total", total},               {"unsearched", e->not_searched}, {"xmp", e->counts[3]}};
        } else if (const auto* w = std::get_if<N::RemovedWhole>(&notice.kind); w && removed_whole.empty()) {
            for (const auto& [page, images, paths] : w->pages)
                removed_whole.push_back(Json{{"images", images}, {"page", page}, {"paths", paths}});
        } else if (const auto* x = std::get_if<N::XmpRemoved>(&notice.kind); x && !identification_seen) {
            identification_seen = true;
            identification = {{"pdfa", outcome_name(x->pdfa)}, {"pdfua", outcome_name(x->pdfua)}};
        }
    }
    (*out)["still_holding"] = std::move(holding);
    (*out)["identification"] = std::move(identification);
    (*out)["removed_whole"] = std::move(removed_whole);
    (*out)["save_as"] = dovel_redact::redacted_file_name(after_doc->name);
    return one(std::move(out));
}

Output redact_clear(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return pass(doc);
    // Tested first so that a document without marks does not get an edit that clears nothing.
    if ((*doc)->redaction_marks() == 0) return fail("there are no redaction marks");
    return one(a.apply(args, E::ClearRedactionMarks{}));
}

Output doc_hidden_info(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return pass(doc);
    Json categories = Json::array();
    std::uint64_t total = 0;
    // Without an editor the document is not asked, and the reply is an empty list with a total of
    // 0 instead of an error.
    if ((*doc)->editor) {
        for (const auto& [kind, count] : (*doc)->hidden_info()) {
            categories.push_back(Json{{"category", sanitize::id_of(kind)}, {"count", count}, {"label", sanitize::label_of(kind)}});
            total = saturating_add(total, count);
        }
    }
    return one(Json{{"categories", std::move(categories)}, {"total", total}});
}

Output doc_remove_hidden(Automation& a, std::string_view, const Json& args) {
    const Args in(args);
    std::optional<std::vector<sanitize::Hidden>> listed;
    if (in.get("categories")) {
        auto ids = in.strs("categories");
        if (!ids) return pass(ids);
        // From here on `listed` has a value even if no id follows, which lets the test below tell
        // an empty list from an argument that was not given.
        listed.emplace();
        for (std::string_view id : *ids) {
            const auto kind = sanitize::from_id(id);
            if (!kind) return refuse(fmt::format("unknown category {} (see doc_hidden_info)", json::quote(id)));
            listed->push_back(*kind);
        }
        if (listed->empty()) return refuse("categories is empty");
    }
    auto doc = a.doc(args);
    if (!doc) return pass(doc);
    const DocId id = (*doc)->id;
    // The same kinds are counted before and after the edit; otherwise the difference would not be
    // what was removed.
    const std::vector<sanitize::Hidden> kinds = listed ? *listed : all_kinds();
    const std::uint64_t before = total_of((*doc)->hidden_info_of(kinds));
    // Stops a listed removal that would change nothing. Without a list the edit goes ahead even at
    // a count of 0, as Sanitize is not limited to chosen categories.
    if (listed && (*doc)->editor && before == 0)
        return fail("nothing to remove: the listed categories hold nothing (see doc_hidden_info)");
    // A list removes just those categories; no list runs the full Sanitize edit.
    auto out = listed ? a.apply(args, E::RemoveHidden{*listed}) : a.apply(args, E::Sanitize{});
    if (!out) return refused_when_signed(out, **doc, "remove the hidden information again");
    const std::uint64_t after = total_of(current(a, id)->hidden_info_of(kinds));
    (*out)["removed"] = before > after ? before - after : 0;
    Json layers = Json::array();
    std::uint64_t words = 0;
    for (const auto& notice : current(a, id)->notices) {
        const auto* t = std::get_if<dovel_engine::document::EditNotice::TextLayersRemoved>(&notice.kind);
        // Once a notice has supplied pages, later ones are skipped, so the word total belongs to
        // the pages listed beside it.
        if (!t || !layers.empty()) continue;
        for (const auto& [page, count] : t->pages) {
            layers.push_back(Json{{"page", page}, {"words", count}});
            words = saturating_add(words, count);
        }
    }
    (*out)["text_layers_removed"] = Json{{"pages", std::move(layers)}, {"words", words}};
    return one(std::move(out));
}

}  // namespace dovel_automation::redaction
