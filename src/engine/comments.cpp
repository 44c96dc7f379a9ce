/*
 * Converts the annotation summaries of a document into comment records and writes a plain-text
 * report from such records. Each `comment_list` overload reads the summaries, converts them one by
 * one, and only then links replies and fills in group text across the whole list.
 * `comment_summary` takes a finished list, sets replies apart from top-level comments, numbers and
 * sorts the latter, and prints each one followed by its replies, indented by depth.
 */
#include "engine/comments.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "annot/info.h"
#include "render/inspect/core.h"

namespace dovel_engine::comments {

namespace {

// Folds only A to Z and compares all other bytes exactly, so the result does not depend on the
// locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The shown form of the last modification date converted, so that a run of
// comments carrying the same /M (replies, a batch of markups) converts it
// once.
struct ShownDate {
    std::string raw;
    std::string shown;
    // Tells "nothing converted yet" apart from a stored result. Without it, an empty first date
    // would equal the initial `raw` and skip the conversion.
    bool known = false;
    // Remembers only the last text, so the dates A, A, B, A are converted three times. The
    // returned reference is overwritten by the next call with a different text, so callers must
    // copy it.
    const std::string& of(const std::string& text) {
        if (!known || text != raw) {
            shown = dovel_render::inspect::core::pretty_date(text);
            raw = text;
            known = true;
        }
        return shown;
    }
};

// Takes the summary by value so that its strings and point lists can be moved into the record.
// `dates` is shared between calls and carries the last converted date along.
Annotation record_of(dovel_annot::info::Summary s, ShownDate& dates) {
    Annotation a;
    a.page = s.page;
    a.index = s.index;
    a.subtype = std::move(s.subtype);
    a.rect = s.rect;
    a.color = s.color;
    a.quads = std::move(s.quads);
    a.points = std::move(s.points);
    a.callout_box = s.text_box;
    a.author = std::move(s.author);
    a.contents = std::move(s.contents);
    // A comment without a date keeps `modified` empty, which the report sorts first and prints as
    // blank.
    if (s.modified) a.modified = dates.of(*s.modified);
    a.name = std::move(s.name);
    a.in_reply_to = s.in_reply_to;
    a.reply_to_name = std::move(s.parent_name);
    a.grouped = s.grouped;
    a.state = std::move(s.state);
    a.intent = std::move(s.intent);
    a.locked = s.locked;
    a.fill_sign = s.fill_sign;
    a.no_rotate = s.no_rotate;
    if (s.popup) a.popup = dovel_render::inspect::model::AnnotationPopup{s.popup->first, s.popup->second};
    return a;
}

}  // namespace

// Accepts a whole word in any ASCII case: "DATE" gives Date, while "dates" or an empty text gives
// no value.
std::optional<SummarySort> SummarySort::parse(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Value>, 4> kWords = {
        {{"page", Page}, {"author", Author}, {"date", Date}, {"type", Type}}};
    for (auto [word, value] : kWords) {
        if (ascii_iequal(text, word)) return SummarySort(value);
    }
    return std::nullopt;
}

namespace {

std::vector<Annotation> records_of(std::vector<dovel_annot::info::Summary> summaries) {
    std::vector<Annotation> out;
    out.reserve(summaries.size());
    ShownDate dates;
    for (auto& s : summaries) out.push_back(record_of(std::move(s), dates));
    // Both steps work on the list as a whole, so they run after every record has been added.
    dovel_render::inspect::model::link_replies(out);
    dovel_render::inspect::model::fill_group_text(out);
    return out;
}

}  // namespace

std::vector<Annotation> comment_list(const dovel_cos::document::Document& doc) {
    return records_of(dovel_annot::info::summaries(doc));
}

std::vector<Annotation> comment_list(const dovel_cos::document::Document& doc,
                                     dovel_annot::info::SummaryCache& cache) {
    return records_of(dovel_annot::info::summaries(doc, cache));
}

// An unknown subtype is returned unchanged, so the view may point into the argument and is valid
// only as long as that text.
std::string_view comment_type_name(std::string_view subtype) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNames = {{
        {"Text", "Sticky Note"},       {"FreeText", "Text Box"},     {"Line", "Line"},
        {"Square", "Rectangle"},       {"Circle", "Oval"},           {"Polygon", "Polygon"},
        {"PolyLine", "Polygonal Line"}, {"Highlight", "Highlight"},  {"Underline", "Underline"},
        {"Squiggly", "Squiggly"},      {"StrikeOut", "Strikethrough"}, {"Stamp", "Stamp"},
        {"Caret", "Inserted Text"},    {"Ink", "Pencil"},            {"FileAttachment", "File Attachment"},
        {"Sound", "Sound"},            {"Redact", "Redaction"},
    }};
    for (auto [name, shown] : kNames) {
        if (name == subtype) return shown;
    }
    return subtype;
}

// The intent is checked before the subtype because it is more specific: a StrikeOut with the
// intent "StrikeOutTextEdit" is shown as "Replace Text", not "Strikethrough". Intents not listed
// here fall through to the subtype's name.
std::string_view comment_kind(const Annotation& a) {
    if (a.intent) {
        const std::string_view it = *a.intent;
        if (it == "Replace" || it == "StrikeOutTextEdit") return "Replace Text";
        if (it == "PolygonCloud") return "Cloud";
        if (it == "FreeTextCallout") return "Callout";
        if (it == "FreeTextTypeWriter") return "Typewriter";
        if (it == "FreehandHighlight" && a.subtype == "Ink") return "Freehand Highlight";
    }
    return comment_type_name(a.subtype);
}

void write_replies(std::string& out, const RepliesIndex& replies, Location at, std::size_t nesting,
                   std::size_t level) {
    // Limits the recursion. Replies nested deeper than this are left out of the report.
    if (nesting >= kMaxReplyNesting) return;
    auto found = replies.find(at);
    if (found == replies.end()) return;
    for (const Annotation* r : found->second) {
        // A grouped reply prints no entry of its own, but its replies are still written, at the
        // level it would have had. `nesting` grows even so, which keeps the limit effective when
        // `level` stands still.
        if (r->grouped) {
            write_replies(out, replies, r->location(), nesting + 1, level);
            continue;
        }
        // Direct replies have level 0 and are indented by 4 spaces, replies to them by 8.
        const std::string indent(4 * (level + 1), ' ');
        fmt::format_to(std::back_inserter(out), "{}Author: {}  Subject: Reply  Date: {}\n", indent,
                       r->author.value_or(""), r->modified.value_or(""));
        if (r->contents) {
            std::string_view rest = *r->contents;
            // Indents each line separately. "a\r\nb" gives the lines "a" and "b", and a final
            // newline adds no blank line, because nothing is left after it.
            while (!rest.empty()) {
                const auto end = rest.find('\n');
                std::string_view line = rest.substr(0, end);
                if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
                fmt::format_to(std::back_inserter(out), "{}{}\n", indent, line);
                // Without this exit, `end + 1` would wrap to 0 for the last line, nothing would be
                // removed and the loop would never end.
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        }
        write_replies(out, replies, r->location(), nesting + 1, level + 1);
    }
}

std::string comment_summary(std::string_view document_name, const std::vector<Annotation>& list,
                            SummarySort sort) {
    std::string out = fmt::format("Summary of Comments on {}\n\n", document_name);
    std::vector<std::pair<std::size_t, const Annotation*>> numbered;
    RepliesIndex replies;
    for (const auto& a : list) {
        // Records that carry a state are neither numbered nor listed as replies.
        if (a.state) continue;
        if (a.in_reply_to) {
            replies[*a.in_reply_to].push_back(&a);
            continue;
        }
        // Numbers restart with each page, comparing only with the last numbered comment, so pages
        // 0, 0, 1 give 1, 2, 1. This relies on the comments of a page standing together in the
        // list. Numbers are given before sorting, so a comment keeps its number in every order.
        const std::size_t number =
            !numbered.empty() && numbered.back().second->page == a.page ? numbered.back().first + 1 : 1;
        numbered.emplace_back(number, &a);
    }
    if (numbered.empty()) return out + "This document has no comments.\n";
    using Entry = std::pair<std::size_t, const Annotation*>;
    // Puts missing values first and treats two missing ones as equal, which gives std::stable_sort
    // the consistent ordering it requires.
    auto by_optional = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
        if (!x || !y) return !x && y;
        return *x < *y;
    };
    switch (sort) {
        case SummarySort::Page: break;
        case SummarySort::Author:
            // The stable sort keeps comments by the same author in list order.
            std::stable_sort(numbered.begin(), numbered.end(), [&](const Entry& x, const Entry& y) {
                return by_optional(x.second->author, y.second->author);
            });
            break;
        case SummarySort::Date:
            std::stable_sort(numbered.begin(), numbered.end(), [&](const Entry& x, const Entry& y) {
                return by_optional(x.second->modified, y.second->modified);
            });
            break;
        case SummarySort::Type:
            std::stable_sort(numbered.begin(), numbered.end(), [](const Entry& x, const Entry& y) {
                return comment_kind(*x.second) < comment_kind(*y.second);
            });
            break;
    }
    const Annotation* previous = nullptr;
    for (const auto& [number, a] : numbered) {
        // Only page order prints a heading, once at each change of page. The other orders mix
        // pages, so each entry names its page instead. Stored pages are zero-based, hence the + 1.
        if (sort == SummarySort::Page && (!previous || previous->page != a->page)) {
            fmt::format_to(std::back_inserter(out), "Page: {}\n", a->page + 1);
        }
        fmt::format_to(std::back_inserter(out), "Number: {}  Author: {}  Subject: {}", number,
                       a->author.value_or(""), comment_kind(*a));
        if (sort != SummarySort::Page) fmt::format_to(std::back_inserter(out), "  Page: {}", a->page + 1);
        fmt::format_to(std::back_inserter(out), "  Date: {}\n", a->modified.value_or(""));
        if (a->contents && !a->contents->empty()) {
            out += *a->contents;
            out += '\n';
        }
        write_replies(out, replies, a->location(), 0, 0);
        out += '\n';
        previous = a;
    }
    return out;
}

}  // namespace dovel_engine::comments
