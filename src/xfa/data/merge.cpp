#include "xfa/data/merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "xfa/data/build.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/text.h"

namespace dovel_xfa::data::merge {

namespace {

using path::kDataNamespace;

constexpr std::string_view kTooDeep =
    "The XFA data nests XML elements deeper than the reader accepts; the field values were not "
    "written to it";
constexpr std::string_view kNoDatasets =
    "The XFA datasets packet holds no datasets element; the field values were not written to it";
constexpr std::string_view kPacketsNotExtended =
    "The XFA packets could not be extended with data; the field values were not written";
constexpr std::string_view kDatasetsNotExtended =
    "The XFA datasets could not be extended with data; the field values were not written";
constexpr std::string_view kDataNotRewritten =
    "The XFA data element could not be rewritten; the data was not imported";
constexpr std::string_view kSameNode =
    "XFA data not written for fields bound to the same data node as another field";
constexpr std::string_view kNotUpdated =
    "The XFA data could not be updated; the field values were not written to it";
constexpr std::string_view kStructured =
    "XFA data not written for fields whose data node holds structured content";
constexpr std::string_view kNotAdded =
    "Some XFA data nodes could not be added; their field values were not written";
constexpr std::string_view kNotWellFormed =
    "The XFA data would not be well-formed XML after this change; it was not written";

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether `at` is a character boundary of the text (its end included).
bool boundary(std::string_view text, std::size_t at) {
    return at <= text.size() && (at == text.size() || !continuation(text[at]));
}

bool range_ok(std::string_view text, xml::Range r) {
    return r.begin < r.end && r.end <= text.size() && boundary(text, r.begin) &&
           boundary(text, r.end);
}

// The last "</" inside the element.
std::optional<std::size_t> last_end_tag(std::string_view text, xml::Range range) {
    if (!range_ok(text, range)) return std::nullopt;
    const std::size_t lt = text.substr(range.begin, range.end - range.begin).rfind("</");
    if (lt == std::string_view::npos) return std::nullopt;
    return range.begin + lt;
}

std::expected<xml::Document, std::string> parse(std::string_view text) {
    return xml::Document::parse(text, xml::Options{kNodeLimit, true});
}

// The first element of the subtree (its root included) that `pick` takes.
template <class Pick>
xml::Node first_element_where(const xml::Node& root, Pick&& pick) {
    for (xml::Node n = root; n; n = n.next_in(root))
        if (n.is_element() && pick(n)) return n;
    return {};
}

// The child at each step (local names compared exactly, or after
// `xml_name` when `sanitise`).
xml::Node walk(xml::Node node, const DataPath& path, bool sanitise) {
    for (const DataStep& step : path) {
        const std::string name = sanitise ? build::xml_name(step.name) : step.name;
        std::uint64_t seen = 0;
        xml::Node found;
        for (xml::Node c = node.first_element(); c; c = c.next_element())
            if (c.local_name() == name && seen++ == step.index) {
                found = c;
                break;
            }
        if (!found) return {};
        node = found;
    }
    return node;
}

std::string path_text(const DataPath& path) {
    std::string out;
    for (const DataStep& s : path) {
        if (!out.empty()) out += '.';
        out += fmt::format("{}[{}]", s.name, s.index);
    }
    return out;
}

std::string own_text(const xml::Node& node, bool& blank) {
    std::string out;
    blank = true;
    for (xml::Node c = node.first_child(); c; c = c.next_sibling())
        if (c.is_text()) {
            out += c.text();
            if (!text::blank(c.text())) blank = false;
        }
    return out;
}

std::string all_text(const xml::Node& node) {
    std::string out;
    for (xml::Node n = node.next_in(node); n; n = n.next_in(node))
        if (n.is_text()) out += n.text();
    return out;
}

bool has_data_group_mark(const xml::Node& node) {
    for (const xml::Attribute& a : node.attributes())
        if (a.local == "dataNode" && a.ns == kDataNamespace && a.value == "dataGroup") return true;
    return false;
}

bool has_element_child(const xml::Node& node) {
    return static_cast<bool>(node.first_element());
}

enum class Shape : std::uint8_t { Plain, Group, Structured };

Shape shape_of(const xml::Node& node) {
    bool blank = true;
    own_text(node, blank);
    const xml::Node first = node.first_element();
    if (!first) return blank && has_data_group_mark(node) ? Shape::Group : Shape::Plain;
    if (!blank) return Shape::Structured;
    for (xml::Node c = first; c; c = c.next_element())
        if (c.local_name() != "value" || has_element_child(c)) return Shape::Structured;
    return Shape::Group;
}

std::vector<std::string_view> line_pieces(std::string_view value) {
    std::vector<std::string_view> out;
    while (!value.empty()) {
        const std::size_t lf = value.find('\n');
        const std::string_view piece = value.substr(0, lf);
        if (!piece.empty()) out.push_back(piece);
        if (lf == std::string_view::npos) break;
        value.remove_prefix(lf + 1);
    }
    return out;
}

std::string serialized(const std::vector<import::ImportNode>& nodes, std::string_view prefix) {
    std::string out;
    for (const import::ImportNode& n : nodes) import::serialize_node(n, prefix, out, 0);
    return out;
}

// The state of one `merge_values` run.
class ValueMerge {
  public:
    ValueMerge(std::string_view text, std::vector<Edit>& edits, std::vector<std::string>& warnings)
        : text_(text), edits_(edits), warnings_(warnings) {}

    void want(const xml::Node& data, const values::Want& w) {
        const auto [escaped, dropped] = build::escape(w.value);
        // Walk as far as the data goes.
        xml::Node at = data;
        std::size_t step = 0;
        std::uint64_t existing = 0;
        for (; step < w.path.size(); ++step) {
            const auto& list = children(at, w.path[step].name);
            if (list.size() > w.path[step].index) {
                at = list[w.path[step].index];
            } else {
                existing = list.size();
                break;
            }
        }
        const bool found = step == w.path.size();
        if (w.value.empty()) {
            if (w.instance && found) return;
            if (!w.instance && !found) return;
        }
        bool tried = false;
        if (!found) {
            DataPath rest(w.path.begin() + static_cast<std::ptrdiff_t>(step), w.path.end());
            rest[0].index = rest[0].index > existing ? rest[0].index - existing : 0;
            build::Build& pending = pending_for(at);
            if (build::Build* b = pending.at(rest, budget_)) {
                b->text = w.value;
                tried = true;
            } else {
                build::skipped(warnings_, build::kNotWritten, w.som);
            }
        } else {
            tried = existing_node(at, w, escaped);
        }
        if (tried && dropped) build::skipped(warnings_, build::kCharactersLeftOut, w.som);
    }

    void finish() {
        for (auto& [element, b] : pending_) {
            std::string fragment;
            b.write_children(fragment);
            if (auto e = append_edit(text_, element.range(), fragment))
                edits_.push_back(std::move(*e));
            else
                warnings_.emplace_back(kNotAdded);
        }
    }

  private:
    using List = std::vector<xml::Node>;

    const List& children(const xml::Node& element, const std::string& name) {
        auto [it, fresh] = index_.try_emplace(element.id());
        if (fresh)
            for (xml::Node c = element.first_element(); c; c = c.next_element())
                it->second[c.local_name()].push_back(c);
        static const List kNone;
        const auto found = it->second.find(name);
        return found == it->second.end() ? kNone : found->second;
    }

    build::Build& pending_for(const xml::Node& element) {
        auto [it, fresh] = pending_at_.try_emplace(element.id(), pending_.size());
        if (fresh) pending_.emplace_back(element, build::Build{});
        return pending_[it->second].second;
    }

    // Writes into an existing node; true when a write was tried.
    bool existing_node(const xml::Node& node, const values::Want& w, const std::string& escaped) {
        switch (shape_of(node)) {
            case Shape::Plain: {
                bool blank = true;
                if (own_text(node, blank) == w.value) return false;
                if (auto e = replace_edit(text_, node.range(), escaped))
                    edits_.push_back(std::move(*e));
                else
                    build::skipped(warnings_, kStructured, w.som);
                return true;
            }
            case Shape::Structured:
                if (text::trim(all_text(node)) != w.value)
                    build::skipped(warnings_, kStructured, w.som);
                return false;
            case Shape::Group:
                return group(node, w);
        }
        return false;
    }

    bool group(const xml::Node& node, const values::Want& w) {
        std::vector<std::string> present;
        for (xml::Node c = node.first_element(); c; c = c.next_element()) {
            bool blank = true;
            present.push_back(own_text(c, blank));
        }
        const auto wanted = line_pieces(w.value);
        if (present.size() == wanted.size() &&
            std::equal(present.begin(), present.end(), wanted.begin()))
            return false;
        std::string content;
        for (std::string_view v : wanted)
            content += fmt::format("<value>{}</value>", build::escape(v).first);
        std::optional<Edit> mark;
        if (wanted.empty() && !has_data_group_mark(node)) {
            mark = data_group_mark(node);
            if (!mark) {
                build::skipped(warnings_, kStructured, w.som);
                return false;
            }
        }
        auto e = replace_edit(text_, node.range(), content);
        if (!e) {
            build::skipped(warnings_, kStructured, w.som);
            return true;
        }
        if (mark) edits_.push_back(std::move(*mark));
        edits_.push_back(std::move(*e));
        return true;
    }

    std::optional<Edit> data_group_mark(const xml::Node& node) {
        const auto gt = start_tag_end(text_, node.range());
        if (!gt) return std::nullopt;
        const std::size_t at = *gt > 0 && text_[*gt - 1] == '/' ? *gt - 1 : *gt;
        if (auto p = xfa_prefix(node))
            return Edit{fmt::format(" {}:dataNode=\"dataGroup\"", *p), at, at};
        for (int k = 0; k <= kMaxPrefixNumber; ++k) {
            const std::string p = k == 0 ? std::string("dvxfa") : fmt::format("dvxfa{}", k);
            if (node.uri_for(std::string_view(p))) continue;
            return Edit{
                fmt::format(" xmlns:{0}=\"{1}\" {0}:dataNode=\"dataGroup\"", p, kDataNamespace), at,
                at};
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::vector<Edit>& edits_;
    std::vector<std::string>& warnings_;
    std::unordered_map<const void*, std::unordered_map<std::string_view, List>> index_;
    std::deque<std::pair<xml::Node, build::Build>> pending_;
    std::unordered_map<const void*, std::size_t> pending_at_;
    build::Budget budget_;
};

// Sorts, drops conflicts and splices; none when an edit cannot be applied.
std::optional<std::string> apply(std::string_view text, std::vector<Edit>& edits,
                                 std::vector<std::string>& warnings) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    std::vector<const Edit*> accepted;
    accepted.reserve(edits.size());
    for (const Edit& e : edits) {
        if (!accepted.empty() && e.start < accepted.back()->end) {
            if (e.text != accepted.back()->text &&
                std::find(warnings.begin(), warnings.end(), kSameNode) == warnings.end())
                warnings.emplace_back(kSameNode);
            continue;
        }
        accepted.push_back(&e);
    }
    std::size_t size = text.size();
    for (const Edit* e : accepted) {
        if (e->start > e->end || e->end > text.size() || !boundary(text, e->start) ||
            !boundary(text, e->end)) {
            warnings.emplace_back(kNotUpdated);
            return std::nullopt;
        }
        size += e->text.size();
    }
    // Accepted edits are sorted and apart, so splicing them in one forward
    // pass gives what applying them from the last to the first gives.
    std::string out;
    out.reserve(size);
    std::size_t at = 0;
    for (const Edit* e : accepted) {
        out.append(text.substr(at, e->start - at));
        out.append(e->text);
        at = e->end;
    }
    out.append(text.substr(at));
    return out;
}

// The edits of one change.
void change_edits(std::string_view text, const xml::Node& root, bool whole_document,
                  const DatasetsChange& change, std::vector<Edit>& edits,
                  std::vector<std::string>& warnings) {
    const xml::Node datasets = find_datasets(root, true);
    const xml::Node data = datasets ? first_child_named(datasets, "data") : xml::Node{};
    const auto* values = std::get_if<DatasetsChange::Values>(&change.v);
    const auto* imported = std::get_if<DatasetsChange::Import>(&change.v);

    auto new_content = [&] {
        return values ? build::build_children(values->wants, warnings)
                      : serialized(imported->nodes, "xfa");
    };
    if (!datasets || !data) {
        if (!values && !imported) return;
        if (!datasets) {
            if (!whole_document) {
                warnings.emplace_back(kNoDatasets);
                return;
            }
            const std::string fragment =
                fmt::format("<xfa:datasets xmlns:xfa=\"{}\"><xfa:data>{}</xfa:data></xfa:datasets>",
                            kDataNamespace, new_content());
            if (auto e = append_edit(text, root.range(), fragment))
                edits.push_back(std::move(*e));
            else
                warnings.emplace_back(kPacketsNotExtended);
            return;
        }
        std::string prefix;
        if (auto q = qname(text, datasets.range()); q && q->find(':') != std::string_view::npos)
            prefix = fmt::format("{}:", q->substr(0, q->find(':')));
        const std::string fragment = fmt::format("<{0}data>{1}</{0}data>", prefix, new_content());
        if (auto e = append_edit(text, datasets.range(), fragment))
            edits.push_back(std::move(*e));
        else
            warnings.emplace_back(kDatasetsNotExtended);
        return;
    }

    if (values) {
        merge_values(text, data, values->wants, edits, warnings);
    } else if (const auto* rm = std::get_if<DatasetsChange::Remove>(&change.v)) {
        const xml::Node node = walk(data, rm->path, false);
        if (!node) return;
        const xml::Range r = node.range();
        std::string_view before = text.substr(0, r.begin);
        while (std::size_t n = text::space_before_end(before)) before.remove_suffix(n);
        edits.push_back(Edit{"", before.size(), r.end});
    } else if (imported) {
        const std::string prefix(xfa_prefix(data).value_or("xfa"));
        const std::string content = serialized(imported->nodes, prefix);
        const xml::Range r = data.range();
        const auto gt = start_tag_end(text, r);
        const auto name = qname(text, r);
        if (gt && *gt + 1 == r.end && *gt > 0 && text[*gt - 1] == '/' && name) {
            edits.push_back(Edit{fmt::format("<{0}>{1}</{0}>", *name, content), r.begin, r.end});
            return;
        }
        const auto lt = gt ? last_end_tag(text, r) : std::nullopt;
        if (!lt || *lt <= *gt) {
            warnings.emplace_back(kDataNotRewritten);
            return;
        }
        edits.push_back(Edit{content, *gt + 1, *lt});
    } else if (const auto* pic = std::get_if<DatasetsChange::Picture>(&change.v)) {
        const xml::Node node = walk(data, pic->path, true);
        if (!node) return;
        if (has_element_child(node)) {
            build::skipped(warnings, kStructured, path_text(pic->path));
            return;
        }
        const std::string name(qname(text, node.range()).value_or("value"));
        const std::string type = build::escape(pic->content_type).first;
        const std::string attribute =
            xfa_prefix(node)
                ? fmt::format("{}:contentType=\"{}\"", *xfa_prefix(node), type)
                : fmt::format("xmlns:xfa=\"{}\" xfa:contentType=\"{}\"", kDataNamespace, type);
        const xml::Range r = node.range();
        edits.push_back(
            Edit{fmt::format("<{0} {1}>{2}</{0}>", name, attribute, pic->base64), r.begin, r.end});
    }
}

// One change applied to the text; none when it made no edit or failed.
std::optional<std::string> merge_one(std::string_view text, bool whole_document,
                                     const DatasetsChange& change,
                                     std::vector<std::string>& warnings) {
    if (xml_nesting_depth(text) > kMaxNesting) {
        warnings.emplace_back(kTooDeep);
        return std::nullopt;
    }
    auto doc = ParsedPacket::parse(text, !whole_document);
    if (!doc) {
        warnings.push_back(fmt::format(
            "The XFA data could not be read ({}); the field values were not written to it",
            doc.error()));
        return std::nullopt;
    }
    const std::string_view parsed = doc->text();
    const std::size_t head = doc->head();
    std::vector<Edit> edits;
    change_edits(parsed, doc->root(), whole_document, change, edits, warnings);
    // The edits hold positions and texts only: the tree goes before the
    // new text is made (the wrapped text, if any, stays).
    doc->drop_tree();
    if (edits.empty()) return std::nullopt;
    auto out = apply(parsed, edits, warnings);
    if (!out || head == 0) return out;
    if (out->size() < head + kWrapTail.size()) return std::nullopt;
    const std::size_t end = out->size() - kWrapTail.size();
    const std::string_view o = *out;
    if (!boundary(o, head) || !boundary(o, end)) return std::nullopt;
    return out->substr(head, end - head);
}

}  // namespace

std::expected<ParsedPacket, std::string> ParsedPacket::parse(std::string_view text, bool wrap) {
    ParsedPacket out;
    out.original_ = text;
    auto doc = merge::parse(text);
    if (!doc && wrap) {
        out.wrapped_ = wrap_head();
        out.wrapped_.reserve(out.wrapped_.size() + text.size() + kWrapTail.size());
        out.wrapped_.append(text);
        out.wrapped_.append(kWrapTail);
        auto again = merge::parse(out.wrapped_);
        if (!again) return std::unexpected(doc.error());
        doc = std::move(again);
    }
    if (!doc) return std::unexpected(doc.error());
    out.doc_ = std::move(*doc);
    return out;
}

xml::Node find_datasets(const xml::Node& root, bool data_namespace) {
    xml::Node found;
    if (data_namespace)
        found = first_element_where(root, [](const xml::Node& n) {
            return n.local_name() == "datasets" && n.namespace_uri() == kDataNamespace;
        });
    if (!found)
        found = first_element_where(
            root, [](const xml::Node& n) { return n.local_name() == "datasets"; });
    return found;
}

xml::Node first_child_named(const xml::Node& parent, std::string_view local) {
    for (xml::Node c = parent.first_element(); c; c = c.next_element())
        if (c.local_name() == local) return c;
    return {};
}

std::string wrap_head() {
    return fmt::format("<dovel-wrap xmlns:xfa=\"{}\" xmlns:xdp=\"{}\">", kDataNamespace,
                       kXdpNamespace);
}

std::optional<std::string> merge_all(std::string_view text, bool whole_document,
                                     const std::vector<DatasetsChange>& changes,
                                     std::vector<std::string>& warnings) {
    std::optional<std::string> current;
    for (const DatasetsChange& change : changes) {
        const std::string_view now = current ? std::string_view(*current) : text;
        if (auto next = merge_one(now, whole_document, change, warnings)) current = std::move(next);
    }
    return current;
}

bool readable(std::string_view text, bool whole_document, std::vector<std::string>& warnings) {
    if (text.size() > kMaxText) {
        warnings.push_back(
            fmt::format("The XFA data would be larger than {} MB; it was not written", kMaxTextMb));
        return false;
    }
    if (ParsedPacket::parse(text, !whole_document)) return true;
    warnings.emplace_back(kNotWellFormed);
    return false;
}

void merge_values(std::string_view text, const xml::Node& data,
                  const std::vector<values::Want>& wants, std::vector<Edit>& edits,
                  std::vector<std::string>& warnings) {
    ValueMerge merge(text, edits, warnings);
    for (const values::Want& w : wants) merge.want(data, w);
    merge.finish();
}

std::optional<std::size_t> start_tag_end(std::string_view text, xml::Range range) {
    const std::size_t end = std::min(range.end, text.size());
    char quote = 0;
    for (std::size_t i = range.begin; i < end; ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::nullopt;
}

namespace {

// The "/>" case shared by both edits: none when the tag does not end so.
std::optional<Edit> self_closing(std::string_view text, xml::Range range, std::size_t gt,
                                 std::string_view content, bool& is_self_closing) {
    is_self_closing = gt + 1 == range.end && gt > 0 && text[gt - 1] == '/';
    if (!is_self_closing) return std::nullopt;
    const auto name = qname(text, range);
    if (!name) return std::nullopt;
    return Edit{fmt::format(">{}</{}>", content, *name), gt - 1, gt + 1};
}

}  // namespace

std::optional<Edit> replace_edit(std::string_view text, xml::Range range,
                                 std::string_view content) {
    const auto gt = start_tag_end(text, range);
    if (!gt) return std::nullopt;
    bool closing = false;
    if (auto e = self_closing(text, range, *gt, content, closing); closing) return e;
    const auto lt = last_end_tag(text, range);
    if (!lt || *lt <= *gt) return std::nullopt;
    return Edit{std::string(content), *gt + 1, *lt};
}

std::optional<Edit> append_edit(std::string_view text, xml::Range range,
                                std::string_view fragment) {
    const auto gt = start_tag_end(text, range);
    if (!gt) return std::nullopt;
    bool closing = false;
    if (auto e = self_closing(text, range, *gt, fragment, closing); closing) return e;
    const auto lt = last_end_tag(text, range);
    if (!lt) return std::nullopt;
    return Edit{std::string(fragment), *lt, *lt};
}

std::optional<std::string_view> qname(std::string_view text, xml::Range range) {
    if (range.begin >= text.size() || range.end > text.size() || text[range.begin] != '<')
        return std::nullopt;
    std::string_view rest = text.substr(range.begin + 1, range.end - range.begin - 1);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != '/' && rest[n] != '>' &&
           text::space_at(rest.substr(n)) == 0)
        ++n;
    if (n == 0 || !boundary(text, range.begin + 1 + n)) return std::nullopt;
    return rest.substr(0, n);
}

std::optional<std::string_view> xfa_prefix(const xml::Node& element) {
    if (!element || !element.is_element()) return std::nullopt;
    for (const xml::Binding& b : element.namespaces())
        if (b.uri == kDataNamespace) {
            if (b.prefix && !b.prefix->empty()) return b.prefix;
            return std::nullopt;
        }
    return std::nullopt;
}

}  // namespace dovel_xfa::data::merge
