// Rich text: the XHTML of an exData value as paragraphs of styled runs (a
// handful of elements and five style properties; everything else is passed
// over), and the ids of the fields embedded in it.
#include "xfa/numbers.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::parse {

namespace {

// Elements listed here have their style attribute read and may embed a field. walk tests p and br
// first, and a name not listed passes its parent's style on unchanged.
bool is_styled(std::string_view n) {
    return n == "a" || n == "b" || n == "i" || n == "u" || n == "span" || n == "font" || n == "div";
}

// An embed counts although its run has no text; otherwise a paragraph holding nothing but a field
// would be dropped.
bool has_visible_text(const model::Paragraph& p) {
    for (const model::Run& r : p.runs)
        if (r.embed || !text::blank(r.text)) return true;
    return false;
}

// Calls `f(key, value)` for each "key: value" declaration (both trimmed).
template <class F>
void declarations(std::string_view style, F&& f) {
    std::size_t start = 0;
    // start may equal the size, which substr accepts: for "a:b;" the second pass sees an empty
    // piece, finds no colon and ends the loop.
    while (start <= style.size()) {
        const std::size_t semi = style.find(';', start);
        const std::size_t end = semi == std::string_view::npos ? style.size() : semi;
        const std::string_view d = style.substr(start, end - start);
        if (const std::size_t colon = d.find(':'); colon != std::string_view::npos)
            f(text::trim(d.substr(0, colon)), text::trim(d.substr(colon + 1)));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
}

// Numbers from 600 up to 32 bits are bold, so 599 and 4294967296 are not. Other keywords, "bolder"
// among them, fail the number parse and give false.
bool bold_weight(std::string_view v) {
    if (v == "bold") return true;
    const auto n = numbers::unsigned_number(v);
    return n && *n <= 0xFFFFFFFFu && *n >= 600;
}

void ids_of(const model::Value& v, std::set<std::string>& ids) {
    if (const model::RichText* r = v.rich())
        for (const model::Paragraph& p : r->paragraphs)
            for (const model::Run& run : p.runs)
                if (run.embed) ids.insert(*run.embed);
}

void field_ids(const model::Field& f, std::set<std::string>& ids) {
    ids_of(f.value, ids);
    if (f.caption) ids_of(f.caption->value, ids);
}

}  // namespace

namespace rich {

// Declarations are applied in order to a copy of the inherited style, so a later one wins and an
// absent property keeps the inherited value. Keys compare case-sensitively.
RunStyle styled(const RunStyle& inherited, std::optional<std::string_view> style) {
    RunStyle s = inherited;
    if (!style) return s;
    declarations(*style, [&](std::string_view key, std::string_view value) {
        if (key == "font-size") {
            const auto m = measure(value);
            // A size that is malformed or not positive clears the inherited one: -3pt inside 12pt
            // leaves the size unset, not 12.
            s.size = m && *m > 0 ? m : std::nullopt;
        } else if (key == "font-style") {
            s.italic = value == "italic" || value == "oblique";
        } else if (key == "font-weight") {
            s.bold = bold_weight(value);
        } else if (key == "text-decoration") {
            s.underline = value.find("underline") != std::string_view::npos;
        } else if (key == "xfa-font-horizontal-scale") {
            s.scale = scale(value);
        }
    });
    return s;
}

// paragraphs and flags run in parallel and must grow together, since parse_rich indexes both with
// one counter. Content before the first p or br opens an unflagged paragraph here.
void push_run(std::vector<model::Paragraph>& paragraphs, std::vector<bool>& flags, model::Run run) {
    if (paragraphs.empty()) {
        paragraphs.emplace_back();
        flags.push_back(false);
    }
    paragraphs.back().runs.push_back(std::move(run));
}

namespace {
model::Run run_of(const RunStyle& s) {
    model::Run r;
    r.size = s.size;
    r.scale = s.scale;
    r.bold = s.bold;
    r.italic = s.italic;
    r.underline = s.underline;
    r.link = s.link;
    return r;
}
}  // namespace

void walk(xml::Node element, const RunStyle& style, std::vector<model::Paragraph>& paragraphs,
          std::vector<bool>& flags, std::size_t depth) {
    // Content below the limit is dropped without an error, which bounds the recursion.
    if (depth > kMaxRichDepth) return;
    for (xml::Node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.is_text()) {
            if (c.text().empty()) continue;
            model::Run r = run_of(style);
            r.text = std::string(c.text());
            push_run(paragraphs, flags, std::move(r));
            continue;
        }
        const std::string_view name = c.local_name();
        if (name == "p") {
            std::optional<model::HAlign> align;
            const auto style_attr = c.attribute("style");
            if (style_attr)
                declarations(*style_attr, [&](std::string_view key, std::string_view value) {
                    // The first text-align that parses wins, unlike the run styles, where the last
                    // does: "middle" and then "right" gives right.
                    if (!align && key == "text-align") align = model::HAlign::parse(value);
                });
            paragraphs.push_back(model::Paragraph{{}, align});
            flags.push_back(false);
            walk(c, styled(style, style_attr), paragraphs, flags, depth + 1);
            // Text after the closing tag must not join this paragraph or take its alignment. If
            // nothing visible follows, parse_rich drops the unflagged paragraph.
            paragraphs.emplace_back();
            flags.push_back(false);
        } else if (name == "br") {
            paragraphs.emplace_back();
            // The flag marks a paragraph begun by a break, which is kept even when empty: A, two
            // breaks and B give "A", "" and "B". It does not take over the alignment.
            flags.push_back(true);
        } else if (is_styled(name)) {
            // The style attribute goes first so that the element's own meaning wins: b with
            // font-weight:normal is still bold.
            RunStyle s = styled(style, c.attribute("style"));
            if (name == "a") {
                // A blank href leaves the link of an enclosing a in force.
                if (const auto href = c.attribute("href"); href && !text::blank(*href))
                    s.link = std::make_shared<const std::string>(text::trim(*href));
            } else if (name == "b") {
                s.bold = true;
            } else if (name == "i") {
                s.italic = true;
            } else if (name == "u") {
                s.underline = true;
            }
            if (const auto embed = c.attribute("embed")) {
                std::string_view id = *embed;
                while (id.starts_with('#')) id.remove_prefix(1);
                model::Run r = run_of(s);
                r.embed = std::string(id);
                // Pushed before the children are walked, so the field stands ahead of the
                // element's own text.
                push_run(paragraphs, flags, std::move(r));
            }
            walk(c, s, paragraphs, flags, depth + 1);
        } else {
            walk(c, style, paragraphs, flags, depth + 1);
        }
    }
}

}  // namespace rich

model::RichText parse_rich(xml::Node root) {
    std::vector<model::Paragraph> paragraphs;
    std::vector<bool> flags;
    if (root) rich::walk(root, rich::RunStyle{}, paragraphs, flags, 0);
    model::RichText out;
    // Blank paragraphs survive only when a break began them. The loop after this one then removes
    // blank paragraphs at the end, flagged or not, so a trailing break adds nothing.
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
        if (flags[i] || has_visible_text(paragraphs[i])) out.paragraphs.push_back(std::move(paragraphs[i]));
    while (!out.paragraphs.empty() && !has_visible_text(out.paragraphs.back())) out.paragraphs.pop_back();
    return out;
}

// Adds to ids without clearing it. Page areas hang off the subform's page set, not its children,
// so they are walked separately, one level deeper like the children.
void collect_embedded(const std::vector<model::Node>& nodes, std::set<std::string>& ids, std::size_t depth) {
    if (depth > kMaxTreeDepth || nodes.empty()) return;
    for (const model::Node& n : nodes) {
        if (const auto* s = n.as<model::Subform>()) {
            collect_embedded(s->children, ids, depth + 1);
            if (s->page_set)
                for (const model::PageArea& a : s->page_set->areas) collect_embedded(a.children, ids, depth + 1);
        } else if (const auto* a = n.as<model::Area>()) {
            collect_embedded(a->children, ids, depth + 1);
        } else if (const auto* f = n.as<model::Field>()) {
            field_ids(*f, ids);
        } else if (const auto* d = n.as<model::Draw>()) {
            ids_of(d->value, ids);
        } else if (const auto* g = n.as<model::ExclGroup>()) {
            // The members are plain fields, not nodes, so they are read here without recursion.
            for (const model::Field& m : g->fields) field_ids(m, ids);
        }
    }
}

}  // namespace dovel_xfa::parse
