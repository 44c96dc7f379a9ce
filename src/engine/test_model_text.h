// The inspection model of a document as text, for tests that compare two
// models: every member a refresh replaces, in a fixed order.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

#include "render/inspect.h"

namespace dovel_engine::test_model {

// Where the coordinates are floating point, fmt's plain {} prints the fewest digits that read back
// to the same value, so even a last-digit change between two models shows in the text.
inline std::string rect_text(const dovel_render::inspect::model::Rect4& r) {
    return fmt::format("[{} {} {} {}]", r[0], r[1], r[2], r[3]);
}

// Walks the tree depth first, each item before its children, and appends to `out`, so siblings
// keep their order and nesting shows as indentation.
inline void outline_text(const std::vector<dovel_render::inspect::model::OutlineItem>& items, int depth,
                         std::string& out) {
    for (const auto& item : items) {
        // The empty string padded to width `depth` makes the indent: an open item "A" without a
        // page at depth 2 gives two spaces, then "outline A -> none open true".
        out += fmt::format("{:{}}outline {} -> {} open {}\n", "", depth, item.title,
                           item.page ? fmt::format("{}", *item.page) : "none", item.open);
        outline_text(item.children, depth + 1, out);
    }
}

// Each list is printed in its stored order, so two models holding the same items in a different
// order give different text.
inline std::string model_text(const dovel_render::inspect::DocInfo& m) {
    std::string out = fmt::format("version {} size {} encrypted {} tagged {} js {} title {} author {}\n",
                                  m.version, m.file_size, m.encrypted, m.tagged, m.has_javascript,
                                  m.title.value_or("-"), m.author.value_or("-"));
    for (const auto& [k, v] : m.custom_properties) out += fmt::format("custom {}={}\n", k, v);
    for (const auto& p : m.pages) {
        out += fmt::format("page {} {} {}x{} rotated {}\n", p.label, rect_text(p.box), p.width, p.height,
                           p.rotation);
    }
    outline_text(m.outline, 0, out);
    out += fmt::format("outline more {}\n", m.outline_more);
    for (const auto& a : m.annotations) {
        out += fmt::format("annotation {}/{} {} {} {}\n", a.page, a.index, a.subtype, rect_text(a.rect),
                           a.contents.value_or("-"));
    }
    for (const auto& f : m.fields) {
        // Both arms of the conditional must have one type, hence the cast to long; -1 stands for a
        // field without a page.
        out += fmt::format("field {} page {} value {}\n", f.name, f.page ? static_cast<long>(*f.page) : -1L,
                           f.value.value_or("-"));
    }
    for (const auto& l : m.links) out += fmt::format("link {}/{} {}\n", l.page, l.index, rect_text(l.rect));
    for (const auto& f : m.fonts) out += fmt::format("font {} {} embedded {}\n", f.name, f.subtype, f.embedded);
    for (const auto& t : m.transitions) out += fmt::format("transition {} {}\n", t.page, t.duration);
    for (const auto& a : m.attachments) out += fmt::format("attachment {}\n", a.name);
    for (const auto& l : m.layers) out += fmt::format("layer {} visible {}\n", l.name, l.visible);
    // The line is left out altogether when there is no opening destination, and only the first
    // half of the pair is printed.
    if (m.open_destination) out += fmt::format("opens at {}\n", m.open_destination->first);
    for (const auto& n : m.notes) out += fmt::format("note {}\n", n);
    return out;
}

// The quotes keep a present value apart from an absent one: an empty string prints as '' and the
// string "-" as '-', while no value prints as a bare -.
inline std::string opt_text(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

// Every field of every comment record, one line a comment.
inline std::string comment_line(const dovel_render::inspect::model::Annotation& a) {
    // Placeholders and arguments pair up by position, so a new member must go in at the same place
    // in both. The q and p entries are the numbers of quads and points, not their coordinates.
    return fmt::format("{}/{} {} [{}] c={} q={} p={} box={} author={} contents={} modified={} name={} "
                       "reply={} parent={} grouped={} state={} intent={} locked={} fill_sign={} "
                       "no_rotate={} popup={}\n",
                       a.page, a.index, a.subtype, fmt::join(a.rect, " "),
                       a.color ? fmt::format("{}", fmt::join(*a.color, " ")) : "-", a.quads.size(), a.points.size(),
                       a.callout_box ? fmt::format("{}", fmt::join(*a.callout_box, " ")) : "-", opt_text(a.author),
                       opt_text(a.contents), opt_text(a.modified), opt_text(a.name),
                       a.in_reply_to ? fmt::format("{}/{}", a.in_reply_to->first, a.in_reply_to->second) : "-",
                       opt_text(a.reply_to_name), a.grouped, opt_text(a.state), opt_text(a.intent), a.locked,
                       a.fill_sign, a.no_rotate,
                       a.popup ? fmt::format("{} {}", fmt::join(a.popup->rect, " "), a.popup->open) : "-");
}

// The comment records of a document as text.
inline std::string comments_text(const std::vector<dovel_render::inspect::model::Annotation>& list) {
    // An empty list gives an empty string.
    std::string out;
    for (const auto& a : list) out += comment_line(a);
    return out;
}
// For any type with an info() that holds annotations. A vector argument still goes to the overload
// above, since a non-template function wins over an equally good template; the call inside relies
// on that too.
template <class Doc>
inline std::string comments_text(const Doc& doc) {
    return comments_text(doc.info().annotations);
}

}  // namespace dovel_engine::test_model
