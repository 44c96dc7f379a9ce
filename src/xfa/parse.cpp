/*
 * Turns the text of a form template into the model the rest of the program works on, together with
 * a list of warnings. `parse` reads the XML within fixed limits, finds the template element,
 * resolves prototypes by writing and reading a new text, builds the tree from the root subform
 * down, lays the saved form state over it and last collects what needs the finished tree.
 * `parse_packets` runs `parse` on the joined packets and, where those do not read, on a rebuilt
 * text. The XML nodes are handles into a document, so each document must outlive the nodes taken
 * from it.
 */
#include "xfa/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>


#include "xfa/data/merge.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/proto.h"
#include "xfa/text.h"

namespace dovel_xfa::parse {

namespace {

using model::Layout;

// The start of the message of a template whose text does not read as XML.
constexpr std::string_view kXmlFault = "template XML: ";

// Either sign is enough: a namespace that contains "xfa-template" or a direct subform child. A
// template written without its namespace is therefore still found, while an unrelated element of
// that name without a subform is not.
bool is_template_element(xml::Node e) {
    if (!e || !e.is_element() || e.local_name() != "template") return false;
    const auto ns = e.namespace_uri();
    return (ns && ns->find("xfa-template") != std::string_view::npos) || child(e, "subform");
}

// Digits, or digits, a point and digits, whose value is an integer below
// 2^53 over a power of ten up to 10^22: both are doubles exactly, so their
// quotient is the correctly rounded value (the one from_chars gives) in one
// division. None for other texts.
std::optional<double> exact_decimal(std::string_view digits) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t kExact = std::uint64_t(1) << 53;
    std::uint64_t m = 0;
    std::size_t i = 0, fraction = 0;
    bool point = false;
    for (; i < digits.size(); ++i) {
        const char c = digits[i];
        if (c == '.') {
            // A point first or last is valid for `decimal`, which then takes the slower way.
            if (point || i == 0 || i + 1 == digits.size()) return std::nullopt;
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before the multiplication: with m at most (2^53 - 9) / 10, m * 10 + 9 cannot pass
        // 2^53, so the integer stays exact as a double.
        if (m > (kExact - 9) / 10) return std::nullopt;
        m = m * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++fraction;
    }
    // Zeros do not make m grow, so a text such as "0." with 23 zeros gets this far; the test keeps
    // the index inside the table.
    if (digits.empty() || fraction > 22) return std::nullopt;
    // For "12.75" m is 1275 and the fraction has 2 digits, so the result is 1275 / 100.
    return static_cast<double>(m) / kPowers[fraction];
}

// A decimal number: optional sign, digits with an optional decimal point.
std::optional<double> decimal(std::string_view s) {
    std::string_view digits = s;
    // std::from_chars takes no plus sign, so either sign is removed here and a minus is put back
    // on the result.
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    // Checking the characters first keeps words such as "inf" and "nan", which from_chars would
    // read, from passing as numbers. A second sign fails here too.
    bool point = false, any = false;
    for (char c : digits) {
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            any = true;
        } else {
            return std::nullopt;
        }
    }
    // A sign or a point alone has no digit and is not a number.
    if (!any) return std::nullopt;
    double v = 0;
    if (auto quick = exact_decimal(digits)) {
        v = *quick;
        return s.starts_with('-') ? -v : v;
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
    return s.starts_with('-') ? -v : v;
}

// A signed 64-bit decimal integer after trimming, or none.
std::optional<std::int64_t> occur_number(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string_view s = text::trim(*value);
    // from_chars reads a minus sign but not a plus sign.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s == "-" || s.starts_with("-+")) return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text after the digits, as in "3x", and a value too large for 64 bits both count as no
    // number, so the attribute is treated as if it were not there.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool page_target(std::optional<std::string_view> v) { return v == "contentArea" || v == "pageArea"; }

// The template element with the content of the later template packets
// (prototypes kept apart from the template that uses them) added at its
// end, as one text; empty when there is no later one to add.
std::string joined_templates(std::string_view text, xml::Node top, xml::Node first) {
    const xml::Range main = first.range();
    if (main.end > text.size() || main.begin >= main.end) return {};
    // The last "</" before the end of the element opens its own end tag. For an element that
    // closes itself the search finds nothing or a place before the element, and there is nothing
    // to join.
    const std::size_t close = text.substr(0, main.end).rfind("</");
    if (close == std::string_view::npos || close < main.begin) return {};
    // The end tag is held back until the other content has been added: `<template>A</template>`
    // and a later one with B give `<template>AB</template>`.
    std::string out(text.substr(main.begin, close - main.begin));
    bool added = false;
    for (xml::Node c = top.first_element(); c; c = c.next_element()) {
        if (c == first || !is_template_element(c)) continue;
        const xml::Range r = c.range();
        if (r.end > text.size() || r.begin >= r.end) continue;
        const auto gt = data::merge::start_tag_end(text, r);
        const std::size_t end_tag = text.substr(0, r.end).rfind("</");
        // A template that closes itself has no content: the last "</" then lies before the end of
        // its start tag, and the difference below would wrap round.
        if (!gt || end_tag == std::string_view::npos || end_tag < *gt + 1) continue;
        out += text.substr(*gt + 1, end_tag - *gt - 1);
        added = true;
    }
    if (!added) return {};
    out += text.substr(close, main.end - close);
    return out;
}

bool is_saved_kind(std::string_view local) {
    return local == "area" || local == "draw" || local == "field" || local == "subform" || local == "exclGroup" ||
           local == "subformSet";
}

}  // namespace

// Keeps min <= initial <= max, with no max meaning no limit. A min of 3 with a max of 1 gives 3, 3
// and 3; a min of 2, a max of -1 and an initial of 5 give 2, no limit and 5. Without the element
// the defaults of the model stay.
model::Occur parse_occur(xml::Node occur) {
    model::Occur o;
    if (!occur) return o;
    const auto min = occur_number(occur.attribute("min"));
    const auto max = occur_number(occur.attribute("max"));
    const auto initial = occur_number(occur.attribute("initial"));
    auto clamp = [](std::int64_t v) { return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, kMaxOccur)); };
    o.min = min ? clamp(*min) : 1;
    // A max left out follows the min, but never falls to 0, so a min of 0 still allows one
    // occurrence.
    if (!max)
        o.max = o.min == 0 ? 1 : o.min;
    else if (*max >= 0)
        o.max = std::max(o.min, std::min<std::uint64_t>(static_cast<std::uint64_t>(*max), kMaxOccur));
    else
        o.max = std::nullopt;
    o.initial = initial ? std::max(o.min, clamp(*initial)) : o.min;
    // The initial count was raised to the min above, and as the max is not below the min, lowering
    // it here cannot break that bound.
    if (o.max && o.initial > *o.max) o.initial = *o.max;
    return o;
}

// Looks at direct children and compares the local name, whatever the namespace. When there is none
// it gives an empty node, which tests as false.
xml::Node child(xml::Node element, std::string_view name) {
    for (xml::Node c = element.first_element(); c; c = c.next_element())
        if (c.local_name() == name) return c;
    return {};
}

std::vector<xml::Node> children(xml::Node element, std::string_view name) {
    std::vector<xml::Node> out;
    for (xml::Node c = element.first_element(); c; c = c.next_element())
        if (c.local_name() == name) out.push_back(c);
    return out;
}

// Just "error" makes the field required; other values, and no validate element, do not.
bool must_be_filled(xml::Node validate) {
    return validate && text::trim(validate.attribute("nullTest").value_or("")) == "error";
}

namespace {

// A length written the common way, `[+-]digits[.digits]unit` with at most
// fifteen digits, no white space and a unit of two letters or none: its
// value (the one the general reading gives, the digits being a double
// exactly) in one pass, or false for any other text.
bool quick_length(std::string_view s, double& out) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    const std::size_t start = i;
    std::uint64_t m = 0;
    std::size_t digits = 0, fraction = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Fifteen digits stay below 2^53, so m is exact as a double. The limit also keeps the
            // count of fraction digits within the table of powers.
            if (++digits > 15) return false;
            m = m * 10 + static_cast<std::uint64_t>(c - '0');
            if (point) ++fraction;
        } else if (c == '.') {
            // A point first or last is left to the general reading.
            if (point || i == start || i + 1 == s.size() || s[i + 1] < '0' || s[i + 1] > '9') return false;
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    double factor = 1;
    if (i != s.size()) {
        // Exactly two bytes must be left. "5 mm" has three and "5%" one, so both go to the general
        // reading.
        if (i + 2 != s.size()) return false;
        // The unit's two letters as one number.
        switch (static_cast<unsigned>(static_cast<unsigned char>(s[i])) << 8 | static_cast<unsigned char>(s[i + 1])) {
            case 'p' << 8 | 't':
                break;
            case 'i' << 8 | 'n':
                factor = 72;
                break;
            case 'm' << 8 | 'm':
                factor = 72.0 / 25.4;
                break;
            case 'c' << 8 | 'm':
                factor = 720.0 / 25.4;
                break;
            case 'p' << 8 | 'x':
                factor = 0.75;
                break;
            case 'p' << 8 | 'c':
                factor = 12;
                break;
            default:
                return false;
        }
    }
    const double v = static_cast<double>(m) / kPowers[fraction];
    // For "8.5in" m is 85 with one fraction digit: 85 / 10 * 72 gives 612 points. The bounds are
    // the same as in `measure`, so the two ways agree on very long lengths as well.
    out = std::clamp((negative ? -v : v) * factor, -kMaxLength, kMaxLength);
    return true;
}

}  // namespace

// Gives points. The quick way takes the usual spellings, and the rest handles white space, such as
// " 8.5 in ", and a point at either end. Units are compared exactly, so "IN" gives none; a number
// without a unit counts as points.
std::optional<double> measure(std::string_view input) {
    if (double quick; quick_length(input, quick)) return quick;
    const std::string_view s = text::trim(input);
    // The number ends at the first letter or percent sign. An exponent is thus taken for a unit:
    // "1e5" splits into "1" and "e5" and gives none, and so does a percentage.
    const auto split = std::find_if(s.begin(), s.end(), [](char c) {
        return c == '%' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    const std::size_t at = static_cast<std::size_t>(split - s.begin());
    const auto number = decimal(text::trim(s.substr(0, at)));
    if (!number) return std::nullopt;
    const std::string_view unit = text::trim(s.substr(at));
    double factor;
    if (unit.empty() || unit == "pt")
        factor = 1;
    else if (unit == "mm")
        factor = 72.0 / 25.4;
    else if (unit == "cm")
        factor = 720.0 / 25.4;
    else if (unit == "in")
        factor = 72;
    else if (unit == "px")
        factor = 0.75;
    else if (unit == "pc")
        factor = 12;
    else
        return std::nullopt;
    return std::clamp(*number * factor, -kMaxLength, kMaxLength);
}

// Turns a percentage into a factor, with or without the sign: "50%" gives 0.5. Zero and negative
// numbers give none, while large and tiny ones are held to the range from 0.01 to 10, so "5000"
// gives 10.
std::optional<double> scale(std::string_view input) {
    std::string_view s = text::trim(input);
    while (s.ends_with('%')) s.remove_suffix(1);
    const auto number = decimal(text::trim(s));
    if (!number || *number <= 0) return std::nullopt;
    return std::clamp(*number / 100, 0.01, 10.0);
}

// Joins the text at every level below the element, in document order.
std::string text_of(xml::Node element) {
    std::string out;
    for (xml::Node n = element.first_child() ? element.next_in(element) : xml::Node(); n; n = n.next_in(element)) {
        if (!n.is_text()) continue;
        out += n.text();
        if (out.size() > kTextOfLimit) {
            // The cut moves forward to the end of the character it falls in, so the result may be
            // up to three bytes longer than the limit but never ends inside a character.
            std::size_t cut = kTextOfLimit;
            while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
            out.resize(cut);
            break;
        }
    }
    return out;
}

// Spares a copy in the common case of one text child. The view points at the text node's own text,
// so it must not outlive the document. An empty element, mixed content and a text past the limit
// give none and are left to `text_of`, which does the cutting.
std::optional<std::string_view> single_text(xml::Node element) {
    const xml::Node c = element.first_child();
    if (!c || !c.is_text() || c.next_sibling()) return std::nullopt;
    const std::string_view t = c.text();
    if (t.size() > kTextOfLimit) return std::nullopt;
    return t;
}

// The result points either into the document or into `whole`, so the caller must keep both for as
// long as it uses the view. `whole` is written in the second case alone.
std::string_view text_in(xml::Node element, std::string& whole) {
    if (const auto single = single_text(element)) return *single;
    whole = text_of(element);
    return whole;
}

std::string trimmed_text_of(xml::Node element) {
    if (const auto t = single_text(element)) return std::string(text::trim(*t));
    return text::trimmed_copy(text_of(element));
}

model::Subform parse_subform(xml::Node element, Warnings& warnings, std::size_t depth,
                             std::optional<model::Layout> imposed) {
    model::Subform s;
    s.common = parse_common(element, warnings);
    // An imposed layout wins over the element's own attribute. The layout chosen here is also the
    // one handed to the children below.
    s.layout = imposed ? *imposed : Layout::parse(element.attribute("layout"));
    s.unscoped = text::trim(element.attribute("scope").value_or("")) == "none";
    xml::Node occur, first_break, overflow;
    bool break_before_target = false;
    for (xml::Node c = element.first_element(); c; c = c.next_element()) {
        const std::string_view local = c.local_name();
        // A later page set replaces an earlier one, whereas for occur, break and overflow the
        // first counts. It goes no further, so it never becomes a child node.
        if (local == "pageSet") {
            s.page_set = parse_page_set(c, warnings, depth + 1);
            continue;
        }
        if (local == "occur") {
            if (!occur) occur = c;
        } else if (local == "breakBefore") {
            if (page_target(c.attribute("targetType"))) break_before_target = true;
        } else if (local == "breakAfter") {
            if (page_target(c.attribute("targetType"))) s.break_after = true;
        } else if (local == "break") {
            if (!first_break) first_break = c;
        } else if (local == "overflow") {
            if (!overflow) overflow = c;
        }
        // The break and occur elements are passed on too; whether an element becomes a child is
        // decided by whether parse_node returns a node.
        if (auto n = parse_node(c, warnings, depth + 1, s.layout)) s.children.push_back(std::move(*n));
    }
    // A piece that does not read is left out, which moves the later widths forward, and a negative
    // one becomes 0: "1in x -5" gives 72 and 0.
    if (auto widths = element.attribute("columnWidths"))
        for (std::string_view piece : text::split_spaces(*widths))
            if (auto w = measure(piece)) s.column_widths.push_back(std::max(0.0, *w));
    s.events = parse_events(element);
    s.occur = parse_occur(occur);
    // A break before can be written in two ways: a breakBefore element with a target type, where
    // any one of several is enough, or the `before` attribute of the first break element.
    s.break_before = break_before_target || (first_break && page_target(first_break.attribute("before")));
    if (overflow)
        if (auto leader = overflow.attribute("leader"); leader && !leader->empty()) s.overflow_leader = std::string(*leader);
    s.from_set = false;
    return s;
}

// Pairs saved elements with template nodes by name and by order among equal names, one level at a
// time. Attributes that the saved element lacks leave the template's values as they are, and a
// saved element without a partner is passed over with all it contains.
void apply_saved_state(std::vector<model::Node>& nodes, xml::Node saved, std::size_t depth) {
    if (depth > kMaxTreeDepth) return;
    std::unordered_map<std::string_view, std::size_t> seen;
    for (xml::Node e = saved.first_element(); e; e = e.next_element()) {
        if (!is_saved_kind(e.local_name())) continue;
        const auto name = e.attribute("name");
        if (!name || name->empty()) continue;
        // Which of the saved elements with this name this is, counted from 0. It is counted even
        // when no node matches, so that the later ones still line up.
        const std::size_t k = seen[*name]++;
        model::Node* target = nullptr;
        std::size_t found = 0;
        for (model::Node& n : nodes) {
            // `found` grows only when the name is equal, because && stops before it otherwise. For
            // the third saved "row", k is 2, so two nodes of that name are passed over and the
            // third is taken.
            if (n.common().name == *name && found++ == k) {
                target = &n;
                break;
            }
        }
        if (!target) continue;
        if (auto p = e.attribute("presence")) target->common().presence = model::Presence::parse(p);
        if (auto* sub = target->as<model::Subform>()) {
            apply_saved_state(sub->children, e, depth + 1);
        } else if (auto* area = target->as<model::Area>()) {
            apply_saved_state(area->children, e, depth + 1);
        } else if (auto* field = target->as<model::Field>()) {
            const auto access = e.attribute("access");
            // A value that is none of these four, or no attribute, keeps the access from the
            // template.
            if (access == "open")
                field->access = model::Access::Open;
            else if (access == "readOnly")
                field->access = model::Access::ReadOnly;
            else if (access == "protected")
                field->access = model::Access::Protected;
            else if (access == "nonInteractive")
                field->access = model::Access::NonInteractive;
            // The saved caption replaces the text of a caption the field already has; it does not
            // create one.
            if (xml::Node text = child(child(child(e, "caption"), "value"), "text"); text && field->caption) {
                if (xml::Node first = text.first_child(); first && first.is_text())
                    field->caption->value = model::Value::text_(std::string(first.text()));
            }
        }
    }
}

// What `proto::uses_prototypes` finds, read from the document's records:
// the nodes stand in document order, so the subtree is the run of records
// from the element's own to the next sibling of it or of its nearest
// ancestor that has one. Far fewer steps than a walk of the handles or a
// look through the element's text.
bool names_prototypes(const xml::Document& doc, xml::Node element) {
    const xml::tree::Tree& records = doc.records();
    const std::size_t total = records.nodes.size();
    const auto* first = static_cast<const xml::tree::NodeRecord*>(element.id());
    // Without a record inside this document's array the arithmetic below would mean nothing, so
    // the handles are walked instead.
    if (!first || first < records.nodes.data() || first >= records.nodes.data() + total)
        return proto::uses_prototypes(element);
    const std::size_t begin = static_cast<std::size_t>(first - records.nodes.data());
    std::size_t end = total;
    // Climbs until a node has a next sibling, whose index is the first record past the subtree. If
    // neither the element nor an ancestor has one, the subtree runs to the last record.
    for (const xml::tree::NodeRecord* n = first; n;) {
        if (n->next_sibling != xml::tree::kNone) {
            end = n->next_sibling;
            break;
        }
        n = n->parent < total ? &records.nodes[n->parent] : nullptr;
    }
    // Links that do not give a forward range inside the array also lead to the slower walk.
    if (end <= begin || end > total) return proto::uses_prototypes(element);
    const xml::tree::AttributeRecord* attributes = records.attributes.data();
    const std::size_t attribute_total = records.attributes.size();
    for (std::size_t k = begin; k < end; ++k) {
        const xml::tree::NodeRecord& n = records.nodes[k];
        if (n.attribute_count == 0 || !n.is_element) continue;
        // Written as a subtraction because the sum of the two numbers could overflow; the test
        // before it keeps the difference from wrapping.
        if (n.first_attribute > attribute_total || n.attribute_count > attribute_total - n.first_attribute)
            return proto::uses_prototypes(element);
        for (std::uint32_t a = 0; a < n.attribute_count; ++a) {
            const xml::tree::AttributeRecord& r = attributes[n.first_attribute + a];
            if (r.declaration) continue;
            const std::string_view local = r.local();
            // A blank reference names no prototype and does not count.
            if ((local == "use" || local == "usehref") && !text::blank(r.text())) return true;
        }
    }
    return false;
}

std::expected<std::pair<model::Template, Warnings>, XfaError> parse(std::string_view text,
                                                                     std::optional<xml::Document>* xml,
                                                                     Watch* watch,
                                                                     std::shared_ptr<const std::string> owner) {
    if (text.size() > kTextLimit)
        return std::unexpected(XfaError::message_(
            fmt::format("the template is {} bytes, past the {} bytes the reader accepts", text.size(), kTextLimit)));
    const xml::Options options{kNodeLimit};
    std::optional<xml::Document> own;
    // With `xml` given, the document ends up with the caller and lives on after this call. One
    // that is already there is used without reading the text again, so it must have been read from
    // this same `text`: the ranges of its nodes are used as offsets into it.
    std::optional<xml::Document>& doc = xml ? *xml : own;
    if (!doc) {
        // The parse's own scan counts the nesting (it stops at an element
        // past the limit, or at a fault of the text); where it stopped
        // short, the count goes on over the rest of the text. The nesting is
        // refused before any other fault of the text.
        xml::Options::Scanned scanned;
        xml::Options measured = options;
        measured.scanned = &scanned;
        measured.max_depth = kMaxNesting;
        measured.owner = std::move(owner);
        if (watch) {
            measured.watch = watch->at;
            measured.watch_spanned = &watch->spanned;
        }
        auto read = xml::Document::parse(text, measured);
        // If the scan did not cover the whole text, the count goes on from where it stopped.
        const std::size_t depth =
            scanned.whole ? scanned.nesting.deepest : xml_nesting_depth(text, scanned.nesting);
        // Must stay ahead of the test of `read`, as a text that is nested too deep may have failed
        // to read for that very reason.
        if (depth > kMaxNesting)
            return std::unexpected(XfaError::template_(fmt::format(
                "the template nests XML elements {} deep, past the {} the reader accepts", depth, kMaxNesting)));
        if (!read) return std::unexpected(XfaError::template_(std::string(kXmlFault) + read.error()));
        doc = std::move(*read);
    }

    const xml::Node top = doc->root();
    // The template is either the root itself or the first child of the root that qualifies.
    xml::Node tpl = is_template_element(top) ? top : xml::Node();
    for (xml::Node c = top.first_element(); !tpl && c; c = c.next_element())
        if (is_template_element(c)) tpl = c;
    if (!tpl) return std::unexpected(XfaError::template_("no <template> element"));

    Warnings warnings;
    // Declared out here because `tpl` may point into either of them until the end of the function.
    std::optional<xml::Document> resolved, joined;
    // A template without prototype references is looked through once.
    bool uses = names_prototypes(*doc, tpl);
    if (uses) {
        // Prototypes may sit in a later template packet.
        const std::string all = joined_templates(text, top, tpl);
        // If there is nothing to join, or the joined text does not read, `tpl` stays on the first
        // template and is resolved alone.
        if (!all.empty())
            if (auto again = xml::Document::parse(all, options)) {
                joined = std::move(*again);
                tpl = joined->root();
                uses = names_prototypes(*joined, tpl);
            }
    }
    if (uses) {
        if (auto out = proto::resolve(tpl, warnings)) {
            auto again = xml::Document::parse(*out, options);
            if (again) {
                resolved = std::move(*again);
                tpl = resolved->root();
            } else {
                warnings.push_back(fmt::format(
                    "the template with its prototypes resolved could not be read again ({}); it is read without them",
                    again.error()));
            }
        }
    }

    const xml::Node root_element = child(tpl, "subform");
    if (!root_element) return std::unexpected(XfaError::template_("the template has no root subform"));
    model::Template result;
    result.root = parse_subform(root_element, warnings, 0, std::nullopt);
    // The root's own page set goes first, even an empty one; the one beside it in the template
    // serves when the root has none.
    if (!child(root_element, "pageSet"))
        if (xml::Node ps = child(tpl, "pageSet")) result.root.page_set = parse_page_set(ps, warnings, 0);

    for (xml::Node c = top.first_element(); c; c = c.next_element()) {
        if (c.local_name() != "form") continue;
        const auto ns = c.namespace_uri();
        if (!ns || ns->find("xfa-form") == std::string_view::npos) continue;
        if (xml::Node saved = child(c, "subform")) {
            // The two roots are paired without comparing names. This is done here because
            // apply_saved_state works on the children of a pair and not on the pair itself.
            if (auto p = saved.attribute("presence")) result.root.common.presence = model::Presence::parse(p);
            apply_saved_state(result.root.children, saved, 0);
        }
        // The first form packet settles it, even when it holds no subform.
        break;
    }

    // The collectors take a list of nodes, so the root is moved into a list of one and moved back
    // afterwards. Between the two moves `result.root` must not be read.
    std::vector<model::Node> top_list;
    top_list.emplace_back(std::move(result.root));
    collect_page_roles(top_list, result.page_roles, 0);
    collect_embedded(top_list, result.embedded, 0);
    result.root = std::move(*top_list[0].as<model::Subform>());
    for (const auto& f : data::path::fields_with_ids(result.root)) {
        // Keeps the data path, as a list of names, for those fields with an id that were found to
        // be embedded.
        if (!result.embedded.contains(f.id)) continue;
        std::vector<std::string> names;
        for (auto& step : data::path::data_path(result.root, f.som)) names.push_back(std::move(step.name));
        result.embedded_paths.insert(std::move(names));
    }
    return std::pair{std::move(result), std::move(warnings)};
}

std::expected<FromPackets, XfaError> parse_packets(const packets::Packets& packets,
                                                   std::optional<xml::Document> joined) {
    // Packets whose joined text was already found not to read are not read
    // whole again.
    std::optional<XfaError> failure = joined ? std::nullopt : packets::known_failure(packets);
    std::optional<packets::Readable> rebuilt;
    std::optional<xml::Document> xml;
    std::optional<std::expected<std::pair<model::Template, Warnings>, XfaError>> again;
    // A packet that does not read alone for a reference no reader resolves,
    // standing where the rebuilt text (which reads) has no markup open, does
    // not read in the joined text either: the joined text is then not read
    // first, only when its failure is asked for.
    if (!joined && !failure && packets.text.size() <= kTextLimit)
        if (auto fault = packets::packet_fault(packets)) {
            Watch watch{fault->at};
            auto read = parse(fault->rebuilt.text, &xml, &watch, fault->rebuilt.text.shared());
            // The shortcut holds only if the fault does not lie inside markup of the rebuilt text;
            // `spanned` reports that the read found it does.
            if (read && !watch.spanned) {
                packets::keep_packet_fault(packets);
                rebuilt = std::move(fault->rebuilt);
                again = std::move(read);
            } else {
                // `parse` may have filled `xml`, and a filled document is taken as already read.
                // Left in place, it would stand in for the next text.
                xml.reset();
            }
        }
    // Failures are reported for the joined text, not for the rebuilt one. If it has not been read
    // yet, it is read here for the sake of its message, and the result is kept so that this
    // happens once.
    const auto joined_failure = [&]() -> XfaError {
        if (!failure) {
            auto parsed = parse(packets.text, nullptr, nullptr, packets.text.shared());
            // The joined text may turn out to read after all; an error is still due here, so a
            // general one is made.
            failure = parsed ? XfaError::template_(std::string(kXmlFault) + "the packets do not read together")
                             : std::move(parsed.error());
            packets::keep_failure(packets, *failure);
        }
        return *failure;
    };
    if (!again) {
        if (!failure) {
            // A document passed in by the caller is used as it is, and a new one lands in `joined`
            // for the result.
            auto parsed = parse(packets.text, &joined, nullptr, packets.text.shared());
            // The plain case: no text was rebuilt and no data dropped, so the result carries the
            // joined document alone.
            if (parsed)
                return FromPackets{std::move(parsed->first), std::move(parsed->second), std::nullopt, false,
                                   std::move(joined)};
            packets::keep_failure(packets, parsed.error());
            // No XML document came of the text: it does not read as XML within
            // the template's limits (the data's are no looser).
            if (!joined && packets.text.size() <= kTextLimit) {
                packets::keep_unreadable_text(packets, kNodeLimit);
                // The start of the message tells a fault in the XML from a refusal for deep
                // nesting, which is of the same kind and leaves no document either.
                if (parsed.error().kind() == XfaError::Kind::Template &&
                    parsed.error().get<XfaError::Template>().reason.starts_with(kXmlFault))
                    packets::keep_xml_fault(packets);
            }
            failure = std::move(parsed.error());
        }
        // The rebuilt text is read here with the template's limits, which are
        // no looser than the check `readable` would make of it.
        // The largest packet is taken to read on its own until the rebuilt
        // text's document shows it (or reading it alone does): otherwise the
        // text is rebuilt without it and read again.
        rebuilt = packets::readable(packets, false, true);
        if (!rebuilt) return std::unexpected(std::move(*failure));
        again = parse(rebuilt->text, &xml, nullptr, rebuilt->text.shared());
    }
    // If the assumption does not hold, the rebuilt text and all that was read from it are void.
    // `xml` is emptied before the second read, which would otherwise reuse the old document.
    if (!packets::confirm_assumed(packets, *rebuilt, xml ? &*xml : nullptr)) {
        rebuilt = packets::readable(packets, false);
        if (!rebuilt) return std::unexpected(joined_failure());
        xml.reset();
        again = parse(rebuilt->text, &xml, nullptr, rebuilt->text.shared());
    }
    // The rebuilt text failed as well; the error given is still the one of the joined text.
    if (!*again) return std::unexpected(joined_failure());
    // Just the text is moved out of `rebuilt` here, as its notes are still needed below.
    FromPackets out{std::move((*again)->first), {}, std::move(rebuilt->text), rebuilt->data_dropped, std::move(xml)};
    // The notes about the packets come first, each added once, and the template's own warnings
    // follow in their order.
    for (auto& note : rebuilt->notes) out.warnings.add_once(note);
    for (auto& w : (*again)->second) out.warnings.push_back(std::move(w));
    return out;
}

}  // namespace dovel_xfa::parse
