/*
 * Fills in the document summary's page labels, page transitions, layer order rows and dynamic XFA
 * flag from PDF dictionaries. The label code walks a number tree into ranges, turns the ranges
 * into one label per page, and copies the labels out only when the whole run succeeded. Layer rows
 * come from a recursion through nested arrays whose levels share one visited set, one label cache
 * and one row list. The XFA check picks a configuration packet, converts its bytes to UTF-8 text
 * and descends through that text one element at a time. Fixed limits on depth, entries and bytes
 * cut off oversized input.
 */
#include "render/inspect/resources.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>

#include "cos/page_labels.h"
#include "cos/utf8.h"
#include "render/inspect/core.h"
#include "render/inspect/navigation.h"

namespace dovel_render::inspect::resources {

using structure::Dictionary;
using structure::Object;

namespace {

// The characters are reinterpreted, not copied, so the string's storage must outlive the span.
std::span<const std::uint8_t> as_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The local name of a tag's text: up to the first white space or '/', after
// the last ':'.
std::string_view tag_name(std::string_view body) {
    // The cut position is counted in bytes but moves by whole characters, so it cannot split a
    // UTF-8 sequence. For "x:config a='1'" it stops at 8, the name is "x:config" and the result is
    // "config".
    std::size_t end = 0;
    auto rest = as_span(body);
    while (!rest.empty()) {
        auto s = dovel_cos::utf8::step(rest);
        if (s.c == '/' || core::is_white(s.c)) break;
        end += s.used;
        rest = rest.subspan(s.used);
    }
    std::string_view name = body.substr(0, end);
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns a view of what lies between the tags of the first element called wanted at the top level
// of text. The stack holds the local names of the open elements, so an empty stack means top
// level. The result is none for unterminated markup, for a closing tag that does not match the
// innermost open element, and when the text ends first.
std::optional<std::string_view> element_content(std::string_view text, std::string_view wanted) {
    std::vector<std::string_view> stack;
    bool found = false;
    std::size_t content = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) return std::nullopt;
        const std::string_view rest = text.substr(lt);
        // Moves pos past the next terminator after the current '<'. A false result means the
        // construct is never closed, and that ends the whole scan.
        auto skip_to = [&](std::string_view end) -> bool {
            auto e = text.find(end, lt);
            if (e == std::string_view::npos) return false;
            pos = e + end.size();
            return true;
        };
        // Comments and CDATA must be tested before the general "<!" case below, which stops at the
        // first '>'. With "<!-- <config> -->" that case would resume in the middle of the comment.
        if (rest.starts_with("<!--")) {
            if (!skip_to("-->")) return std::nullopt;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skip_to("]]>")) return std::nullopt;
            continue;
        }
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            if (!skip_to(">")) return std::nullopt;
            continue;
        }
        const std::size_t gt = text.find('>', lt);
        if (gt == std::string_view::npos) return std::nullopt;
        const std::string_view tag = text.substr(lt + 1, gt - lt - 1);
        pos = gt + 1;
        if (!tag.empty() && tag[0] == '/') {
            auto name = tag_name(tag.substr(1));
            if (stack.empty() || stack.back() != name) return std::nullopt;
            stack.pop_back();
            // Siblings that close before the wanted element leave found false, so the scan goes on
            // past them. For "<a>x</a>" content is 3 and lt is 4, which gives "x".
            if (stack.empty() && found) return text.substr(content, lt - content);
            continue;
        }
        auto name = tag_name(tag);
        // A self-closing tag opens nothing, so it is not pushed. If it is the wanted element at
        // top level, the search ends with none, even if a later sibling has the same name.
        if (!tag.empty() && tag.back() == '/') {
            if (stack.empty() && name == wanted) return std::nullopt;
            continue;
        }
        // Only an empty stack lets a match set the start, so a nested element of the same name
        // cannot move it.
        if (stack.empty() && name == wanted) {
            found = true;
            content = gt + 1;
        }
        stack.push_back(name);
    }
}

// Appends UTF-16 bytes to out as UTF-8, with little choosing the byte order. An odd last byte is
// dropped, because a unit needs two.
void append_utf16(std::span<const std::uint8_t> data, bool little, std::string& out) {
    std::vector<std::uint16_t> units;
    units.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        units.push_back(little ? static_cast<std::uint16_t>(data[i] | data[i + 1] << 8)
                               : static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        // A high surrogate joins with a following low one, and the extra increment consumes both
        // units. For D83D DE00 the parts are 0x3D shifted to 0xF400 and 0x200, so the sum with
        // 0x10000 is 0x1F600. A surrogate without its partner becomes the replacement character.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = dovel_cos::utf8::kReplacement;
        }
        dovel_cos::utf8::append(u, out);
    }
}

}  // namespace

// Each step narrows the view to the content of the next named element, so a name matches only a
// direct child of the one before. Copying waits until the end. A '<' left in the final content,
// from a child element or a comment, gives none, and entity references such as &amp; stay as
// written.
std::optional<std::string> xml_path_text(std::string_view xml, const std::vector<std::string_view>& path) {
    std::string_view current = xml;
    for (auto name : path) {
        auto content = element_content(current, name);
        if (!content) return std::nullopt;
        current = *content;
    }
    current = core::trim_white(current);
    if (current.empty() || current.find('<') != std::string_view::npos) return std::nullopt;
    return std::string(current);
}

// A byte-order mark is tested first and removed. Without one, a '<' paired with a zero byte tells
// the UTF-16 byte order, and those two bytes are kept because they are content. Everything else,
// including input shorter than two bytes, is read as UTF-8 with invalid parts replaced.
std::string xfa_text(std::span<const std::uint8_t> d) {
    std::string out;
    if (d.size() < 2) return core::lossy_utf8(d);
    if (d[0] == 0xFF && d[1] == 0xFE) {
        append_utf16(d.subspan(2), true, out);
    } else if (d[0] == 0xFE && d[1] == 0xFF) {
        append_utf16(d.subspan(2), false, out);
    } else if (d[0] == 0x3C && d[1] == 0x00) {
        append_utf16(d, true, out);
    } else if (d[0] == 0x00 && d[1] == 0x3C) {
        append_utf16(d, false, out);
    } else if (d.size() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
        return core::lossy_utf8(d.subspan(3));
    } else {
        return core::lossy_utf8(d);
    }
    return out;
}

// The match is exact and case-sensitive, and a name outside the table gives R.
model::TransitionStyle style_from_name(std::string_view n) {
    using S = model::TransitionStyle;
    static constexpr std::pair<std::string_view, S> kStyles[] = {
        {"Split", S::Split},     {"Blinds", S::Blinds}, {"Box", S::Box},   {"Wipe", S::Wipe},
        {"Dissolve", S::Dissolve}, {"Glitter", S::Glitter}, {"Fly", S::Fly}, {"Push", S::Push},
        {"Cover", S::Cover},     {"Uncover", S::Uncover}, {"Fade", S::Fade}};
    for (const auto& [name, style] : kStyles) {
        if (name == n) return style;
    }
    return S::R;
}

std::optional<float> transition_number(const structure::Structure& s, const Dictionary& d, std::string_view key) {
    const Object* v = structure::entry(d, key);
    if (!v) return std::nullopt;
    auto r = s.dereference(*v);
    // A reference that cannot be followed falls back to the value as stored, which then has to
    // pass the number test itself.
    const Object& o = r ? *r->second : *v;
    auto n = structure::number_of(o);
    // Infinities and NaN are refused here, so callers can compare the result with zero without a
    // special case.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

}  // namespace dovel_render::inspect::resources

namespace dovel_render::inspect::core {

using namespace resources;
using structure::array_of;
using structure::dict_or_stream;
using structure::entry;
using structure::integer_of;
using structure::name_of;
using structure::string_of;

namespace {

struct LabelFailure {
    std::string reason;
};

// These reasons are inserted in the middle of the note built at the end of page_labels, hence the
// lower case and the missing full stop.
constexpr const char* kMissingRef = "a number tree reference is missing or cyclic";
constexpr const char* kTooMany = "the number tree has too many entries";
constexpr const char* kTooDeep = "the number tree is too deep";

}  // namespace

// Replaces the label of each page that a range gives a non-empty label. The other pages keep the
// label they came with, so info.pages must be filled beforehand. Without a catalog or a PageLabels
// entry nothing changes and no note is added.
void Inspector::page_labels(DocInfo& info) const {
    auto catalog = structure_.catalog();
    if (!catalog) return;
    const Object* root_value = entry(**catalog, "PageLabels");
    if (!root_value) return;
    // A dereference that fails (rather than falling back) is a failure here.
    auto strict = [&](const Object& o) -> const Object* {
        auto d = structure_.dereference(o);
        return d ? d->second : nullptr;
    };
    // Results collect in these locals, so a failure halfway leaves the pages untouched and drops
    // the warnings as well.
    std::vector<std::string> warnings;
    std::map<std::uint64_t, const Dictionary*> ranges;
    std::vector<std::pair<std::size_t, std::string>> labels;
    // The result has three meanings: none is success, an empty string means stop silently, and
    // other text is the reason for a note.
    auto run = [&]() -> std::optional<std::string> {
        const Object* root = strict(*root_value);
        if (!root) return kMissingRef;
        const Dictionary* root_dict = dict_or_stream(*root);
        if (!root_dict) return std::string();  // no labels, no note
        // The tree is walked with an explicit stack instead of recursion, and each node carries
        // its depth, with the root at 0.
        std::vector<std::pair<const Dictionary*, std::size_t>> stack{{root_dict, 0}};
        std::set<const Dictionary*> seen;
        // One budget covers the whole walk: each node costs 1, each Nums array its number of
        // pairs, and each Kids array its number of elements. Arrays are charged before their
        // elements are read, so a huge one is refused at once.
        std::uint64_t work = kLabelWork;
        while (!stack.empty()) {
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (work == 0) return kTooMany;
            if (depth > kLabelTreeDepth) return kTooDeep;
            // Nodes are told apart by the address of their dictionary. A node reached twice fails
            // even when there is no cycle.
            if (!seen.insert(node).second) return "the number tree repeats a node or contains a cycle";
            --work;
            if (const Object* nums_v = entry(*node, "Nums")) {
                const Object* nums = strict(*nums_v);
                if (!nums) return kMissingRef;
                if (const auto* arr = array_of(*nums)) {
                    // Rounding up charges for an unpaired last key, although the loop below skips
                    // it. Seven elements cost 4 and yield 3 pairs.
                    const std::uint64_t pairs = (arr->size() + 1) / 2;
                    if (pairs > work) return kTooMany;
                    work -= pairs;
                    for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
                        const Object* key = strict((*arr)[i]);
                        const Object* value = strict((*arr)[i + 1]);
                        if (!key || !value) return kMissingRef;
                        const Dictionary* d = dict_or_stream(*value);
                        auto start = integer_of(*key);
                        // A pair with an unusable key or value is skipped without failing the
                        // tree, unlike a reference that cannot be followed.
                        if (!d || !start || *start < 0) continue;
                        // The map sorts the ranges by start page whatever order the nodes are
                        // visited in. It stores pointers to the dictionaries, not copies.
                        auto [it, inserted] = ranges.try_emplace(static_cast<std::uint64_t>(*start), d);
                        if (!inserted) {
                            it->second = d;
                            // Start keys count pages from 0, while messages count from 1.
                            warnings.push_back(fmt::format("a range starts on page {} twice; the later one is used",
                                                           static_cast<std::uint64_t>(*start) + 1));
                        }
                    }
                }
            }
            if (const Object* kids_v = entry(*node, "Kids")) {
                const Object* kids = strict(*kids_v);
                if (!kids) return kMissingRef;
                if (const auto* arr = array_of(*kids)) {
                    const std::uint64_t n = arr->size();
                    if (n > work) return kTooMany;
                    work -= n;
                    const std::uint64_t room = stack.size() > kLabelWork ? 0 : kLabelWork - stack.size();
                    if (n > room) return "the number tree has too many pending nodes";
                    // A node at depth 32 may still hold Nums, but a non-empty Kids array there
                    // would put children at 33.
                    if (depth == kLabelTreeDepth && n != 0) return kTooDeep;
                    for (const auto& kid : *arr) {
                        const Object* k = strict(kid);
                        if (!k) return kMissingRef;
                        // An element that is neither a dictionary nor a stream is ignored, though
                        // it has already been charged.
                        if (const Dictionary* kd = dict_or_stream(*k)) stack.emplace_back(kd, depth + 1);
                    }
                }
            }
        }
        // The ranges in ascending start page.
        struct Range {
            std::uint64_t start;
            std::uint64_t first;
            std::string prefix;
            std::optional<std::string> style;
        };
        std::vector<Range> read;
        std::uint64_t prefix_total = 0;
        for (const auto& [start, d] : ranges) {
            Range r{start, 1, {}, std::nullopt};
            if (const Object* st = entry(*d, "St")) {
                // Numbering starts at 1 at the lowest, so a St of -3 counts as 1. A missing or
                // non-integer St leaves the default of 1.
                if (auto v = integer_of(resolve(*st))) r.first = static_cast<std::uint64_t>(std::max<std::int64_t>(*v, 1));
            }
            if (const Object* p = entry(*d, "P")) {
                const Object& pv = resolve(*p);
                std::optional<std::string> text;
                if (auto s = string_of(pv)) {
                    // The raw size is checked before decoding, so an oversized string is not
                    // converted at all.
                    if (s->size() > kMaxRawPrefix) return "a raw prefix exceeds 2050 bytes";
                    text = navigation::text_string(*s);
                } else if (auto n = name_of(pv)) {
                    if (n->size() > kMaxRawPrefix) return "a raw prefix exceeds 2050 bytes";
                    text = lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(n->data()), n->size()));
                }
                if (text) {
                    // NUL characters are trimmed from both ends only; those inside the prefix
                    // stay.
                    std::string_view t = *text;
                    while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
                    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
                    r.prefix = std::string(t);
                }
                // This check also keeps the later subtraction of the prefix size from kMaxLabel
                // from wrapping below zero.
                if (r.prefix.size() > kMaxLabel) return "a decoded prefix exceeds 1024 UTF-8 bytes";
                prefix_total += r.prefix.size();
                if (prefix_total > kMaxLabelTotal) return "decoded prefixes exceed 4 MiB in total";
            }
            if (const Object* s = entry(*d, "S")) {
                if (auto n = name_of(resolve(*s))) r.style = std::string(*n);
            }
            read.push_back(std::move(r));
        }
        std::uint64_t label_total = 0;
        std::size_t ri = 0;
        const Range* current = nullptr;
        // Pages and ranges both ascend, so one forward pass is enough. The inner loop takes every
        // range that starts at or before page i and keeps the last. The vector is complete by now,
        // so the pointer into it stays valid.
        for (std::size_t i = 0; i < info.pages.size(); ++i) {
            while (ri < read.size() && read[ri].start <= i) current = &read[ri++];
            // Pages before the first range have no label of their own.
            if (!current) continue;
            std::string numeral;
            bool skip = false;
            const auto& style = current->style;
            // A missing or unknown style produces no numeral, which leaves the prefix alone as the
            // label.
            if (style && style->size() == 1 && std::string_view("DRrAa").find((*style)[0]) != std::string_view::npos) {
                std::uint64_t number = 0;
                // The first page of a range gets the range's starting number. With start 0 and
                // first 5, page index 2 becomes 7.
                if (__builtin_add_overflow(static_cast<std::uint64_t>(i - current->start), current->first, &number)) {
                    return "a page number overflows";
                }
                const std::uint64_t room = kMaxLabel - current->prefix.size();
                std::optional<std::string> made;
                switch ((*style)[0]) {
                    case 'D': made = fmt::format("{}", number); break;
                    case 'r':
                    case 'R': made = dovel_cos::page_labels::roman(number, room); break;
                    default: made = dovel_cos::page_labels::alpha(number, room); break;
                }
                // Only this page is skipped, and later ones are still tried. The warning names the
                // range's first page, so the search through the earlier warnings keeps it to one
                // per range.
                if (!made || made->size() > room) {
                    skip = true;
                    std::uint64_t first_page = current->start == UINT64_MAX ? UINT64_MAX : current->start + 1;
                    auto w = fmt::format("labels from page {} exceed {} UTF-8 bytes; those pages show their "
                                         "physical page numbers",
                                         first_page, kMaxLabel);
                    if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
                } else {
                    numeral = std::move(*made);
                    // The helpers are called the same way for both cases of the style letter, so
                    // capitals are made here. The prefix is not touched.
                    if ((*style)[0] == 'R' || (*style)[0] == 'A') {
                        for (auto& c : numeral) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    }
                }
            }
            if (skip) continue;
            std::string label = current->prefix + numeral;
            // A range with neither prefix nor style ends the range before it and leaves its pages
            // with their physical numbers.
            if (label.empty()) continue;
            // The prefix counts again for every page. At 1024 bytes per label, 4096 pages reach
            // the limit exactly and the next one fails the run.
            label_total += label.size();
            if (label_total > kMaxLabelTotal) return "custom labels exceed 4 MiB in total";
            labels.emplace_back(i, std::move(label));
        }
        return std::nullopt;
    };
    auto failure = run();
    if (failure && failure->empty()) return;
    if (failure) {
        info.notes.push_back(fmt::format("Page labels were skipped: {}; using physical page numbers.", *failure));
        return;
    }
    // The labels are applied only here, after every check has passed.
    for (auto& [page, label] : labels) info.pages[page].label = std::move(label);
    for (const auto& w : warnings) info.notes.push_back(fmt::format("Page labels: {}.", w));
}

// Adds at most one record per page, in page order. A page gets one if it has a Trans dictionary or
// a usable Dur; page holds its index, because skipped pages make the positions differ.
void Inspector::transitions(DocInfo& info) const {
    for (std::size_t i = 0; i < page_ids_.size(); ++i) {
        auto page = structure_.get_dictionary(page_ids_[i]);
        if (!page) continue;
        std::optional<float> advance;
        // A negative Dur counts as absent, while 0 is accepted.
        if (auto dur = transition_number(structure_, **page, "Dur"); dur && !(*dur < 0)) advance = dur;
        const Object* trans_v = get(**page, "Trans");
        const Dictionary* trans = trans_v ? dict_or_stream(*trans_v) : nullptr;
        model::PageTransition t;
        t.page = i;
        t.advance = advance;
        t.direction = 0;
        t.duration = 1.0f;
        t.scale = 1.0f;
        t.horizontal = true;
        t.inward = true;
        t.opaque = false;
        // A page that only advances by itself is recorded with the style unset, which differs from
        // the R given to an unknown or missing style name.
        if (!trans) {
            if (advance) info.transitions.push_back(t);
            continue;
        }
        auto s = name(*trans, "S");
        t.style = s ? style_from_name(*s) : model::TransitionStyle::R;
        if (auto d = transition_number(structure_, *trans, "D"); d && !(*d < 0)) t.duration = *d;
        // Only the exact name V turns this off, so a missing or unknown value keeps the default.
        // The next line treats O the same way.
        t.horizontal = name(*trans, "Dm") != "V";
        t.inward = name(*trans, "M") != "O";
        if (const Object* di = get(*trans, "Di")) {
            // An integer outside the four listed angles becomes 0. The name None clears the
            // direction, and any other value leaves it at 0.
            if (auto n = integer_of(*di)) {
                t.direction = (*n == 90 || *n == 180 || *n == 270 || *n == 315) ? static_cast<std::uint16_t>(*n) : 0;
            } else if (name_of(*di) == "None") {
                t.direction.reset();
            }
        }
        // Zero is refused for the scale, although it is allowed for the duration above.
        if (auto ss = transition_number(structure_, *trans, "SS"); ss && *ss > 0) t.scale = *ss;
        if (const Object* b = get(*trans, "B")) t.opaque = structure::bool_of(*b).value_or(false);
        info.transitions.push_back(t);
    }
}

// Appends the rows for items at the given depth and recurses for nested arrays. The caller passes
// the same seen, labels and rows all the way down. Levels deeper than kMaxOrderDepth are dropped,
// but label rows already added above them remain.
void Inspector::layer_order_rows(const std::vector<const Object*>& items, std::size_t depth,
                                 const std::unordered_map<ObjectId, std::size_t, ObjectIdHash>& layers,
                                 std::set<ObjectId>& seen, std::map<ObjectId, std::string>& labels,
                                 std::vector<model::LayerRow>& rows) const {
    if (depth > kMaxOrderDepth || items.empty()) return;
    // Cuts the decoded text after kMaxRowLabel characters. Stepping by character makes the byte
    // position fall on a boundary, so the resize leaves valid UTF-8.
    auto label_of = [&](std::span<const std::uint8_t> bytes) {
        std::string text = navigation::text_string(bytes);
        std::size_t pos = 0, chars = 0;
        auto rest = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        while (!rest.empty() && chars < kMaxRowLabel) {
            auto s = dovel_cos::utf8::step(rest);
            pos += s.used;
            rest = rest.subspan(s.used);
            ++chars;
        }
        text.resize(pos);
        return text;
    };
    for (const Object* item : items) {
        if (rows.size() > kMaxOrderRows - 1) return;
        if (auto id = structure::reference_of(*item)) {
            // Layers are looked up before the visited check, so a layer listed twice gets two
            // rows.
            if (auto it = layers.find(*id); it != layers.end()) {
                rows.emplace_back();
                rows.back().kind.emplace<std::size_t>(it->second);
                rows.back().depth = depth;
                continue;
            }
            // Only references are tracked, since a cycle has to pass through one. A referenced
            // array is expanded once for the whole tree.
            if (!seen.insert(*id).second) continue;
        }
        const structure::Array* arr = array_of(resolve(*item));
        if (!arr) continue;
        std::vector<const Object*> rest;
        std::size_t from = 0;
        if (!arr->empty()) {
            // A string in first position is the group's label and gets a row at the current depth.
            // Without one the members still go one level deeper, with no row above them.
            if (auto s = string_of(resolve((*arr)[0]))) {
                std::string label;
                if (auto ref = structure::reference_of((*arr)[0])) {
                    auto it = labels.find(*ref);
                    // Labels stored by reference are decoded once and reused by object id.
                    if (it == labels.end()) it = labels.emplace(*ref, label_of(*s)).first;
                    label = it->second;
                } else {
                    label = label_of(*s);
                }
                rows.emplace_back();
                rows.back().kind.emplace<std::string>(std::move(label));
                rows.back().depth = depth;
                from = 1;
            }
        }
        for (std::size_t i = from; i < arr->size(); ++i) rest.push_back(&(*arr)[i]);
        layer_order_rows(rest, depth + 1, layers, seen, labels, rows);
        if (rows.size() > kMaxOrderRows - 1) return;
    }
}

// Sets the flag only when the form has an XFA entry; otherwise info is left as it was.
// NeedsRendering set to true decides at once, and without it the form counts as dynamic if it has
// no fields and its configuration does not forbid that.
void Inspector::xfa_kind(DocInfo& info, const Dictionary& catalog, bool has_fields) const {
    const Object* nr = get(catalog, "NeedsRendering");
    const bool needs_rendering = nr && structure::bool_of(*nr) == true;
    const Object* form_v = get(catalog, "AcroForm");
    const Dictionary* form = form_v ? dict_or_stream(*form_v) : nullptr;
    const Object* xfa_v = form ? entry(*form, "XFA") : nullptr;
    if (!xfa_v) return;
    bool forbidden = false;
    const Object& xfa = resolve(*xfa_v);
    const carbel::object::Stream* packet = nullptr;
    // The array form pairs packet names with streams, so the packet is the element after the
    // string "config". A "config" in last place gives no packet.
    if (const auto* arr = array_of(xfa)) {
        for (std::size_t i = 0; i < arr->size(); ++i) {
            auto s = string_of(resolve((*arr)[i]));
            if (s && structure::bytes_view(*s) == "config") {
                if (i + 1 < arr->size()) packet = structure::stream_of(resolve((*arr)[i + 1]));
                break;
            }
        }
    } else {
        packet = structure::stream_of(xfa);
    }
    if (packet) {
        std::optional<std::vector<std::uint8_t>> decoded;
        std::optional<std::span<const std::uint8_t>> data;
        if (packet->dictionary.has("Filter")) {
            // decoded owns the bytes that data points to, so it is declared outside this block and
            // must live as long as data is read. If decoding fails, data stays empty and forbidden
            // stays false.
            if (auto d = packet->decode_filters(kXfaLimit)) data = *(decoded = std::move(*d));
        } else {
            data = packet->content.span().first(std::min(packet->content.size(), kXfaLimit));
        }
        if (data) {
            auto text = xfa_text(*data);
            // The packet may be wrapped in an xdp element or begin at config itself, so both paths
            // are tried. A missing value compares unequal to "forbidden".
            auto v = xml_path_text(text, {"xdp", "config", "acrobat", "acrobat7", "dynamicRender"});
            if (!v) v = xml_path_text(text, {"config", "acrobat", "acrobat7", "dynamicRender"});
            forbidden = v == "forbidden";
        }
    }
    info.xfa_dynamic = needs_rendering || (!has_fields && !forbidden);
}

}  // namespace dovel_render::inspect::core
