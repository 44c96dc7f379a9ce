// XFA template text from bytes: Base64 both ways, the packet codec (strict
// and forgiving), the nesting pre-scan, the XML reader's element ranges and
// the template parser with prototype resolution and the form-model readers
// (fields, values, items, scripts, common properties, property records,
// rich text, page sets, page roles); the readers also straight on the
// document element, and the page-role scan and saved values on the raw
// text; the XML reader's reading against its reference reading through
// pugixml's tree. The first byte picks the node limit of the direct XML
// reading.
#include <algorithm>
#include <set>
#include <string>

#include "common.h"
#include "xfa/base64.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/proto.h"
#include "xfa/text.h"
#include "xfa/xml.h"
#include "xfa/xml_testing.h"

namespace {

using dovel_xfa::model::Node;
using dovel_xfa::model::Subform;

// Depth is counted from 1 at an object's own child elements, where check_common starts the walk,
// and grows by one for each level below. The attribute limit applies to each element by itself,
// while the limit on elements covers the whole tree and is checked through count_props.
void check_prop(const dovel_xfa::model::Prop& p, std::size_t depth) {
    dovel_fuzz::check(depth <= dovel_xfa::parse::kPropDepth, "a property record deeper than its limit");
    dovel_fuzz::check(p.attrs.size() <= dovel_xfa::parse::kPropAttrs, "more recorded attributes than the limit");
    dovel_fuzz::check(!(p.text && !p.children.empty()), "a property element with both text and children");
    for (const auto& c : p.children) check_prop(c, depth + 1);
}

// Counts the elements of the list and everything nested in them, except that an `items` element
// counts as one and its children are left out. A list of `font` holding one `fill`, and `items`
// holding two texts, gives 2 + 1 + 0 = 3.
std::size_t count_props(const std::vector<dovel_xfa::model::Prop>& props) {
    std::size_t n = props.size();
    for (const auto& p : props) n += p.name == "items" ? 0 : count_props(p.children);
    return n;
}

void check_common(const dovel_xfa::model::Common& c) {
    dovel_fuzz::check(c.rotate <= 3, "a rotation past three quarter turns");
    dovel_fuzz::check(c.col_span >= 1 && c.col_span <= dovel_xfa::parse::kMaxColSpan, "a column span out of range");
    // An absent reference passes. One that is present must hold 1 to 1024 bytes, so an empty
    // string may not stand for "none".
    dovel_fuzz::check(!c.traverse_first || (!c.traverse_first->empty() && c.traverse_first->size() <= 1024),
                      "a traversal reference out of range");
    dovel_fuzz::check(!c.traverse_next || (!c.traverse_next->empty() && c.traverse_next->size() <= 1024),
                      "a traversal reference out of range");
    // Comes before the lines below because they read through the pointer. An object without
    // attributes or child elements still needs an empty record here.
    dovel_fuzz::check(c.props != nullptr, "an object without a property record");
    dovel_fuzz::check(c.props->attrs.size() <= dovel_xfa::parse::kPropAttrs, "more object attributes than the limit");
    dovel_fuzz::check(count_props(c.props->children) <= dovel_xfa::parse::kPropElements,
                      "more property elements than the budget");
    for (const auto& p : c.props->children) check_prop(p, 1);
    // Each component is tested with comparisons that must hold, so a NaN fails as well as a value
    // outside 0 to 1.
    auto unit = [](const dovel_xfa::model::Color& k) {
        return k.r >= 0 && k.r <= 1 && k.g >= 0 && k.g <= 1 && k.b >= 0 && k.b <= 1;
    };
    if (c.border) {
        for (const auto& e : c.border->edges)
            dovel_fuzz::check(e.thickness >= 0 && unit(e.color), "an edge out of range");
        for (const auto& k : c.border->corners) dovel_fuzz::check(k.radius >= 0, "a negative corner radius");
        dovel_fuzz::check(!c.border->fill || unit(*c.border->fill), "a fill colour out of range");
    }
    // The optional font settings are checked only when set. A size of exactly 0 fails, and the
    // horizontal scale is a factor, so 0.01 to 10 means 1% to 1000%.
    dovel_fuzz::check(!c.font.size || *c.font.size > 0, "a font size that is not positive");
    dovel_fuzz::check(!c.font.horizontal_scale || (*c.font.horizontal_scale >= 0.01 && *c.font.horizontal_scale <= 10),
                      "a font scale out of range");
}

void check_rich(const dovel_xfa::model::RichText& r) {
    for (const auto& p : r.paragraphs)
        for (const auto& run : p.runs) {
            // A run carries either an embedded field or text of its own, not both. An empty run
            // that embeds nothing still passes here.
            dovel_fuzz::check(!run.embed || run.text.empty(), "an embedded-field run with text");
            dovel_fuzz::check(!run.size || *run.size > 0, "a run size that is not positive");
            dovel_fuzz::check(!run.scale || (*run.scale >= 0.01 && *run.scale <= 10), "a run scale out of range");
        }
    const std::string plain = r.plain();
    // The guard for an empty list matters because size() is unsigned: 0 - 1 would wrap to the
    // largest value and the check would fail. Three paragraphs need at least two line feeds, and
    // more are accepted.
    if (!r.paragraphs.empty())
        dovel_fuzz::check(static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '\n')) >=
                              r.paragraphs.size() - 1,
                          "plain text without a line feed between paragraphs");
    if (!r.paragraphs.empty()) {
        // Only the last paragraph has to show something, so blank ones before it are allowed. A
        // last paragraph with no runs fails too, since `shows` then stays false.
        bool shows = false;
        for (const auto& run : r.paragraphs.back().runs)
            shows = shows || run.embed || !dovel_xfa::text::blank(run.text);
        dovel_fuzz::check(shows, "rich text ending in a paragraph that shows nothing");
    }
}

void check_value(const dovel_xfa::model::Value& v) {
    // rich() and image() give a null pointer when the value is of another kind. Values that are
    // neither pass without a check.
    if (const auto* r = v.rich()) check_rich(*r);
    if (const auto* i = v.image()) dovel_fuzz::check(i->data.size() <= dovel_xfa::parse::kMaxImageData, "an image past 32 MiB");
}

void check_field(const dovel_xfa::model::Field& f) {
    check_common(f.common);
    dovel_fuzz::check(f.items.size() <= dovel_xfa::parse::kMaxItems && f.save_items.size() <= dovel_xfa::parse::kMaxItems,
                      "a choice list past 1,000 entries");
    // An empty save list is allowed. Otherwise it must cover the shown list: three shown entries
    // with two saved ones fail, three with four pass.
    dovel_fuzz::check(f.save_items.empty() || f.save_items.size() >= f.items.size(), "a save list shorter than shown");
    dovel_fuzz::check(f.events.size() <= dovel_xfa::parse::kMaxEvents, "more than 64 events");
    dovel_fuzz::check(!f.max_chars || *f.max_chars > 0, "a maximum length of 0");
    dovel_fuzz::check(!f.check_size || *f.check_size > 0, "a check size that is not positive");
    check_value(f.value);
    if (f.caption) check_value(f.caption->value);
    // Each shown entry is run through saved_value. For a choice list any result is accepted, but
    // for every other kind of field the text must come back unchanged.
    for (const std::string& item : f.items) {
        const std::string saved = f.saved_value(item);
        dovel_fuzz::check(f.ui == dovel_xfa::model::UiKind::ChoiceList || saved == item, "a saved value changed a text");
    }
}

void check_tree(const std::vector<Node>& nodes, std::size_t depth) {
    // The limit has one level to spare because the walk does not start at a node's own children:
    // read_directly puts what it read under a holder subform, and a subform's child list is
    // visited one level deeper even when it is empty.
    dovel_fuzz::check(depth <= dovel_xfa::parse::kMaxTreeDepth + 1, "the tree is deeper than the readers go");
    for (const Node& n : nodes) {
        check_common(n.common());
        if (const auto* s = n.as<Subform>()) {
            const auto& o = s->occur;
            // The order is min <= initial <= max, all within kMaxOccur, and an absent max means no
            // upper bound. So min 0, initial 1 without a max passes, while min 2 with initial 1
            // fails.
            dovel_fuzz::check(o.min <= dovel_xfa::parse::kMaxOccur && o.initial <= dovel_xfa::parse::kMaxOccur &&
                                  o.min <= o.initial && (!o.max || (o.min <= *o.max && o.initial <= *o.max &&
                                                                    *o.max <= dovel_xfa::parse::kMaxOccur)),
                              "occurrence counts out of order or range");
            for (double w : s->column_widths) dovel_fuzz::check(w >= 0 && w <= 100000, "a column width out of range");
            dovel_fuzz::check(s->events.size() <= dovel_xfa::parse::kMaxEvents, "more than 64 events");
            if (s->page_set)
                for (const auto& a : s->page_set->areas) {
                    dovel_fuzz::check(a.width >= 1 && a.width <= 14400 && a.height >= 1 && a.height <= 14400,
                                      "a page size out of range");
                    // A page area without any content area fails, so code that uses a checked page
                    // can count on a first one. The loop below compares sizes, not positions.
                    dovel_fuzz::check(!a.content_areas.empty() &&
                                          a.content_areas.size() <= dovel_xfa::parse::kMaxContentAreas,
                                      "content areas out of range");
                    for (const auto& r : a.content_areas)
                        dovel_fuzz::check(r.w >= 1 && r.w <= a.width && r.h >= 1 && r.h <= a.height,
                                          "a content area larger than its page");
                    dovel_fuzz::check(a.occur_min <= 1000 && (!a.occur_max || (a.occur_min <= *a.occur_max &&
                                                                               *a.occur_max <= 1000)),
                                      "page occurrence out of order or range");
                    // The content of a page area counts as one level below the subform that holds
                    // the page set, the same depth as that subform's own children.
                    check_tree(a.children, depth + 1);
                }
            check_tree(s->children, depth + 1);
        } else if (const auto* a = n.as<dovel_xfa::model::Area>()) {
            check_tree(a->children, depth + 1);
        } else if (const auto* f = n.as<dovel_xfa::model::Field>()) {
            check_field(*f);
        } else if (const auto* d = n.as<dovel_xfa::model::Draw>()) {
            check_value(d->value);
        } else if (const auto* g = n.as<dovel_xfa::model::ExclGroup>()) {
            // The group holds fields rather than general nodes, so they are checked here directly
            // and the walk goes no deeper.
            for (const auto& f : g->fields) check_field(f);
            dovel_fuzz::check(g->events.size() <= dovel_xfa::parse::kMaxEvents, "more than 64 events");
        }
    }
}

// The readers straight on an element of any kind.
void read_directly(dovel_xfa::xml::Node e) {
    // One list gathers the warnings of all the readers below and is checked once at the end, so an
    // empty warning from any of them is caught.
    dovel_xfa::parse::Warnings w;
    check_field(dovel_xfa::parse::parse_field(e, w));
    check_common(dovel_xfa::parse::parse_common(e, w));
    check_value(dovel_xfa::parse::parse_value(e, w));
    check_rich(dovel_xfa::parse::parse_rich(e));
    std::vector<Node> nodes;
    // The element may not be a node at all. Then `nodes` stays empty and the holder below carries
    // only the page set, if there is one.
    if (auto n = dovel_xfa::parse::parse_node(e, w, 0, dovel_xfa::model::Layout::Table)) nodes.push_back(std::move(*n));
    // The node and the page set are put under one subform so that a single check_tree walk and the
    // two collectors below cover both.
    Subform holder;
    holder.page_set = dovel_xfa::parse::parse_page_set(e, w, 0);
    holder.children = std::move(nodes);
    std::vector<Node> top;
    top.emplace_back(std::move(holder));
    check_tree(top, 0);
    std::set<std::string> ids;
    dovel_xfa::parse::collect_embedded(top, ids, 0);
    std::vector<std::pair<std::string, dovel_xfa::model::PageRole>> roles;
    dovel_xfa::parse::collect_page_roles(top, roles, 0);
    for (const auto& warning : w) dovel_fuzz::check(!warning.empty(), "an empty warning");
}

// Ranges are byte offsets into `text`, with `end` one past the last byte, so `text` must be the
// very text the document was parsed from. In "<a><b/></a>" the range of a is 0 to 11 and that of b
// is 3 to 7, so text[3] is '<' and text[6] is '>'.
void check_ranges(std::string_view text, const dovel_xfa::xml::Document& doc) {
    const auto root = doc.root();
    for (auto n = root; n; n = n.next_in(root)) {
        if (!n.is_element()) continue;
        const auto r = n.range();
        dovel_fuzz::check(r.begin < r.end && r.end <= text.size() && text[r.begin] == '<' && text[r.end - 1] == '>',
                          "an element range outside its tags");
        if (const auto p = n.parent()) {
            const auto pr = p.range();
            // The start must lie strictly after the parent's, because the parent's start tag comes
            // first.
            dovel_fuzz::check(pr.begin < r.begin && r.end <= pr.end, "an element range outside its parent's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // Ranges from 1 for a byte of 0 to 16321 for 255, so the limit is never 0.
    const std::uint64_t node_limit = 1 + in.byte() * 64;
    const dovel_fuzz::Bytes bytes = in.rest();

    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Whatever decode accepts must be exactly what encode writes for the same bytes. Two different
    // texts for the same bytes can therefore not both be accepted.
    if (auto b = dovel_xfa::base64::decode(raw))
        dovel_fuzz::check(dovel_xfa::base64::encode(*b) == raw, "canonical Base64 does not encode back to itself");
    // The other direction holds for any bytes, so a refusal here is a failure too. This std::equal
    // is given both ends and so compares the lengths as well.
    const auto back64 = dovel_xfa::base64::decode(dovel_xfa::base64::encode(bytes));
    dovel_fuzz::check(back64 && std::equal(back64->begin(), back64->end(), bytes.begin(), bytes.end()),
                      "encoded Base64 does not decode back");

    const std::string forgiving = dovel_xfa::packets::to_text(bytes);
    if (auto strict = dovel_xfa::packets::decode(bytes)) {
        // The strict decoder also returns the encoding it found, and encode needs it to rebuild
        // the same bytes. The sizes are compared first because the std::equal after them is not
        // given the end of `bytes`.
        const auto back = dovel_xfa::packets::encode(strict->first, strict->second);
        dovel_fuzz::check(back.size() == bytes.size() && std::equal(back.begin(), back.end(), bytes.begin()),
                          "decode and encode do not round trip");
        // Two bytes without a mark are UTF-8 to the forgiving decoder.
        dovel_fuzz::check(bytes.size() == 2 || strict->first == forgiving,
                          "the forgiving decoder differs on valid text");
    }
    // A view into `forgiving`, which has to stay alive and unchanged for the rest of the run. The
    // checks below see this decoded text, not the raw bytes.
    const std::string_view text = forgiving;
    // Every level of nesting takes at least one byte of text to open.
    dovel_fuzz::check(dovel_xfa::xml_nesting_depth(text) <= text.size(), "nesting deeper than the text is long");

    // The XML reader's own reading is the reference reading's through
    // pugixml's tree, record for record, with each caller's options (the
    // node limit, declared prefixes, a depth limit, the text held).
    {
        dovel_xfa::xml::Options declared{node_limit, true};
        dovel_xfa::xml::Options deep{node_limit};
        deep.max_depth = 1 + node_limit % 8;
        deep.watch = text.size() / 2;
        dovel_xfa::xml::Options held{node_limit};
        // The owner keeps its own copy of the text, and the parse below reads that copy rather
        // than `text`, so the view and the owner refer to the same buffer.
        held.owner = std::make_shared<const std::string>(text);
        for (const auto& options : {dovel_xfa::xml::Options{node_limit}, declared, deep}) {
            const std::string diff = dovel_xfa::xml_testing::readings_differ(text, options);
            dovel_fuzz::check(diff.empty(), "the reader's reading differs from the reference reading");
        }
        const auto a = dovel_xfa::xml::Document::parse(*held.owner, held);
        const auto b = dovel_xfa::xml::Document::parse(text, {node_limit});
        // Both readings must succeed or both fail. The records are compared only when both exist,
        // since equal has_value() results and a set `a` mean `b` is set too.
        dovel_fuzz::check(a.has_value() == b.has_value() && (!a || dovel_xfa::xml_testing::records_differ(*a, *b).empty()),
                          "a held text reads otherwise than its copy");
    }
    if (auto doc = dovel_xfa::xml::Document::parse(text, {node_limit})) {
        dovel_fuzz::check(doc->node_count() <= node_limit, "more nodes than the limit");
        check_ranges(text, *doc);
        read_directly(doc->root());
        std::vector<std::string> warnings;
        // The element resolved is written whatever its name; no proto element
        // is left inside it.
        if (auto out = dovel_xfa::proto::resolve(doc->root(), warnings)) {
            // The search starts at the first '>', the end of the resolved element's start tag, so
            // that element may itself be a proto. Without any '>' the npos is cut to the size and
            // nothing is found. The two patterns match the tag with and without attributes but not
            // a longer name such as <prototype>.
            const std::size_t inside = std::min(out->find('>'), out->size());
            dovel_fuzz::check(out->find("<proto>", inside) == std::string::npos &&
                                  out->find("<proto ", inside) == std::string::npos,
                              "a proto element left in the resolved text");
        }
    }

    // The page-role scan and saved values of the raw text.
    for (bool formcalc : {false, true}) (void)dovel_xfa::parse::own_page_role(text, formcalc);
    (void)dovel_xfa::parse::calls_layout(text, "page");
    // A fixed list with as many saved values as shown entries, so that the result depends only on
    // the text and the multi-select flag.
    dovel_xfa::model::Field list;
    list.ui = dovel_xfa::model::UiKind::ChoiceList;
    list.items = {"a", "b", "c"};
    list.save_items = {"1", "2", "3"};
    for (bool multi : {false, true}) {
        list.multi_select = multi;
        const std::string saved = list.saved_value(text);
        // Three values with line feeds between them hold at most two line feeds.
        dovel_fuzz::check(std::count(saved.begin(), saved.end(), '\n') < 3, "more saved values than items");
    }

    auto parsed = dovel_xfa::parse::parse(text);
    if (parsed) {
        std::vector<Node> top;
        // The root stands alone in the list, so it is at depth 0 and its children at depth 1, as
        // with the holder in read_directly.
        top.emplace_back(parsed->first.root);
        check_tree(top, 0);
        for (const auto& w : parsed->second) dovel_fuzz::check(!w.empty(), "an empty warning");
    } else {
        dovel_fuzz::check(!parsed.error().message().empty(), "an error without a message");
    }
    return 0;
}
