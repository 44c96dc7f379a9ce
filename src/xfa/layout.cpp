/*
 * Runs the layout of a form from start to end and holds the parts of `Layouter` that its other
 * steps share. `layout_inner` sets up the state, opens a first page, flows the root subform into
 * it, adds the pages the template demands, then fills in the page count and puts the widgets into
 * tab order. On the way, `step` and `push` enforce the limits and carry the signal that ends a
 * layout early. A finished layout can be kept in its template and taken back once by a later call
 * with equal input. The counters are per thread and only report how often work was done.
 */
#include "xfa/layout.h"

#include <fmt/format.h>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/progress.h"
#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/parse.h"
#include "xfa/traverse.h"

namespace dovel_xfa::layout {

namespace {

// The template's root subform as a node, without copying its tree: the node
// holds the template's own record and gives it back before it goes. Only
// read through the const node.
class RootNode {
public:
    explicit RootNode(const model::Subform& root) {
        // The node type holds a non-const pointer, hence the cast. The destructor must release the
        // record before `node_` is destroyed, because the record belongs to the template.
        node_.v = model::Boxed<model::Subform>::lend(const_cast<model::Subform*>(&root));
    }
    ~RootNode() { std::get<model::Boxed<model::Subform>>(node_.v).release(); }
    RootNode(const RootNode&) = delete;
    RootNode& operator=(const RootNode&) = delete;
    const model::Node& node() const { return node_; }

private:
    model::Node node_;
};

// The page area used when the template has none.
model::PageArea default_page_area() {
    // US Letter in points, with a margin of 36 on every side: 612 - 72 = 540 wide and 792 - 72 =
    // 720 high.
    model::PageArea a;
    a.width = 612;
    a.height = 792;
    a.content_areas.push_back(Rect{36, 36, 540, 720});
    return a;
}

std::string value_text(const model::Value& v) {
    if (const auto* t = v.text()) return *t;
    if (const auto* r = v.rich()) return r->plain();
    return {};
}

// Gathers, for each field with an id, the text an embedded reference to it shows. If two fields
// had the same id, the later one would win.
void collect_embeds(const model::Subform& root, const data::DataNode* data,
                    std::map<std::string, EmbedSource>& out) {
    for (const auto& f : data::path::fields_with_ids(root)) {
        EmbedSource e;
        e.path = data::path::data_path(root, f.som);
        if (f.field->ui == model::UiKind::DateTimeEdit) {
            // The display picture is preferred to the edit picture. The letters of the data format
            // are looked up only when the chosen picture gave display letters.
            const auto& picture =
                f.field->format_picture ? f.field->format_picture : f.field->edit_picture;
            if (picture) e.display_letters = data::dates::date_letters(*picture);
            if (e.display_letters) e.data_letters = data::dates::data_date_letters(*f.field);
        }
        e.text = value_text(f.field->value);
        // Called last, once the path, the letters and the template's own text are set on `e`.
        e.stored = e.shown(common::data_value(data, e.path));
        out[f.id] = std::move(e);
    }
}

// The total isn't known while pages are still being made, so text that shows it carries this
// private-use character, three bytes in UTF-8, until the layout ends.
constexpr std::string_view kCountMark = "\xEE\x80\x80";  // U+E000

thread_local std::uint64_t restarted = 0;

// Replaces every mark in place. With the count "12", a mark at offset 5 turns from three bytes
// into two and the search goes on at 7, behind the inserted text, so that text is not searched
// again.
void fill_text(std::string& text, std::string_view count) {
    static constexpr std::string_view kMark = kCountMark;
    std::size_t at = 0;
    while ((at = text.find(kMark, at)) != std::string::npos) {
        text.replace(at, kMark.size(), count);
        at += count.size();
    }
}

// Goes down through view wrappers and turned groups to reach the spans inside. Only the text
// changes; the span's position stays as it was laid out.
void fill_item(Item& item, std::string_view count) {
    if (auto* s = std::get_if<text::Span>(&item.v)) fill_text(s->text, count);
    if (auto* r = std::get_if<items::Relevant>(&item.v)) fill_item(*r->item, count);
    if (auto* t = item.turned()) fill_page_count(t->items, count);
}

bool shows_count(const std::vector<Item>& items);

// Must look into the same kinds of item as `fill_item`. A mark missed here would let a layout that
// stopped early keep a page whose count it can't know.
bool shows_count(const Item& item) {
    if (const auto* s = std::get_if<text::Span>(&item.v)) return s->text.find(kCountMark) != std::string::npos;
    if (const auto* r = std::get_if<items::Relevant>(&item.v)) return shows_count(*r->item);
    if (const auto* t = item.turned()) return shows_count(t->items);
    return false;
}

// Whether an item shows the page count, which the whole layout fills in.
bool shows_count(const std::vector<Item>& items) {
    return std::any_of(items.begin(), items.end(), [](const Item& i) { return shows_count(i); });
}

// A field's layoutReady script that only shows its page number or the
// page count is not run on opening: the layout fills the field.
bool opening_script_names_pages(const std::vector<model::Script>& events, bool field = false);

bool fills_own_page(const model::Script& e) {
    return e.activity == "layoutReady" &&
           parse::own_page_role(e.source, e.language == model::ScriptLanguage::FormCalc).has_value();
}

// `field` is true only for the events of fields, including those in exclusion groups. The
// exemption for showing the own page number therefore doesn't reach the same script on a subform
// or a group.
bool opening_script_names_pages(const std::vector<model::Script>& events, bool field) {
    static constexpr std::string_view kOpening[] = {"initialize", "ready",    "docReady",   "layoutReady",
                                                    "calculate",  "validate", "indexChange"};
    return std::any_of(events.begin(), events.end(), [&](const model::Script& e) {
        return std::find(std::begin(kOpening), std::end(kOpening), e.activity) != std::end(kOpening) &&
               names_pages(e.source) && !(field && fills_own_page(e));
    });
}

bool nodes_name_pages(const std::vector<model::Node>& nodes, std::size_t depth);

bool node_names_pages(const model::Node& node, std::size_t depth) {
    // Deeper than the layout goes: taken as naming them.
    if (depth > kMaxDepth) return true;
    if (const auto* s = node.as<model::Subform>()) {
        if (opening_script_names_pages(s->events) || nodes_name_pages(s->children, depth + 1)) return true;
        // Page areas have content of their own, whose scripts count as well.
        if (s->page_set)
            for (const model::PageArea& a : s->page_set->areas)
                if (nodes_name_pages(a.children, depth + 1)) return true;
        return false;
    }
    if (const auto* a = node.as<model::Area>()) return nodes_name_pages(a->children, depth + 1);
    if (const auto* f = node.as<model::Field>()) return opening_script_names_pages(f->events, true);
    if (const auto* g = node.as<model::ExclGroup>()) {
        if (opening_script_names_pages(g->events)) return true;
        return std::any_of(g->fields.begin(), g->fields.end(),
                           [](const model::Field& f) { return opening_script_names_pages(f.events, true); });
    }
    return false;
}

bool nodes_name_pages(const std::vector<model::Node>& nodes, std::size_t depth) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const model::Node& n) { return node_names_pages(n, depth); });
}

// Puts each page's widgets into the tab order among their own item slots.
void arrange_tab_order(const model::Subform& root, const data::DataNode* data,
                       std::vector<items::Page>& pages) {
    traverse::Tree tree;
    tree.root = &root;
    tree.data = data;
    // Records each widget as (page, item index) under its SOM path. Several widgets can share one
    // path, so the value is a list.
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (std::size_t i = 0; i < pages[p].items.size(); ++i)
            if (const auto* w = pages[p].items[i].widget()) tree.widgets[w->som].emplace_back(p, i);
    // After this the first position in page order stands at the back of its list.
    for (auto& [key, list] : tree.widgets) std::reverse(list.begin(), list.end());
    const std::vector<traverse::WidgetPos> order = tree.tab_order(root);
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> per_page(
        pages.size());  // (rank, item)
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        const auto [p, i] = order[rank];
        if (p < pages.size() && i < pages[p].items.size()) per_page[p].emplace_back(rank, i);
    }
    // Only widgets trade places, and only within their page. If they sit at slots 2, 5 and 7 and
    // the tab order is 7, 2, 5, then slot 2 receives item 7, slot 5 item 2 and slot 7 item 5.
    // Lines, texts and other items keep their index, and so their drawing order.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        auto& ranked = per_page[p];
        if (ranked.size() < 2) continue;
        std::vector<std::size_t> slots;
        for (const auto& r : ranked) slots.push_back(r.second);
        std::sort(slots.begin(), slots.end());
        std::sort(ranked.begin(), ranked.end());
        // All widgets are moved out before one is put back; writing straight into the slots would
        // overwrite items not yet moved.
        std::vector<Item> moved;
        moved.reserve(ranked.size());
        for (const auto& r : ranked) moved.push_back(std::move(pages[p].items[r.second]));
        for (std::size_t k = 0; k < slots.size(); ++k)
            pages[p].items[slots[k]] = std::move(moved[k]);
    }
}

}  // namespace

// A plain substring search, so "numPages" matches, and so does a comment or a longer word that
// contains "page". Only the script's letters are lowered, which means the words passed to `has`
// must be in lower case.
bool names_pages(std::string_view source) {
    const auto has = [&](std::string_view word) {
        return std::search(source.begin(), source.end(), word.begin(), word.end(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               }) != source.end();
    };
    return has("page") || has("sheet");
}

Ctx Ctx::child(const model::Common& node) const {
    Ctx c = *this;
    c.take_own(node);
    return c;
}

// Values the node leaves unset stay as inherited: in a container of size 12, a node that sets only
// bold is still drawn at 12.
void Ctx::take_own(const model::Common& node) {
    const model::Para& p = node.para;
    if (p.line_height) line_height = p.line_height;
    if (p.margin_left) margin_left = p.margin_left;
    if (p.margin_right) margin_right = p.margin_right;
    if (p.text_indent) text_indent = *p.text_indent;
    if (p.h_align) h_align = *p.h_align;
    if (p.v_align) v_align = *p.v_align;
    take_font(node.font);
}

void Ctx::take_font(const model::Font& f) {
    if (f.typeface) typeface = *f.typeface;
    if (f.size) size = *f.size;
    if (f.color) color = *f.color;
    if (f.horizontal_scale) scale = *f.horizontal_scale;
    if (f.bold) bold = *f.bold;
    if (f.italic) italic = *f.italic;
    if (f.underline) underline = *f.underline;
}

Ctx Ctx::with_som(const model::Common& node, std::uint64_t index) const {
    // A node without a name adds no step, so its children are addressed as if they stood directly
    // in its container.
    if (!node.name) return child(node);
    // The style is copied alone: the path is made new.
    Ctx c;
    static_cast<CtxStyle&>(c) = *this;
    c.som = traverse::with_som(som, *node.name, index);
    c.take_own(node);
    return c;
}

// The count stays above the limit once it is exceeded. `push` and the end of `layout_inner` test
// it again, so the layout still fails if a caller dropped this error.
Status Layouter::step(std::size_t n) {
    if (stopped) return std::unexpected(XfaError(std::string(kStopped)));
    const std::size_t before = steps;
    steps += n;
    if (steps > kMaxSteps) return std::unexpected(XfaError(std::string(kTooDeep)));
    // A layout called off stops within a few thousand steps.
    if (before / kStepsBetweenLooks != steps / kStepsBetweenLooks && dovel_platform::progress::cancelled())
        return std::unexpected(XfaError(std::string(dovel_platform::progress::kCancelled)));
    return {};
}

Status Layouter::push(Item item) {
    if (stopped) return std::unexpected(XfaError(std::string(kStopped)));
    if (steps > kMaxSteps) return std::unexpected(XfaError(std::string(kTooDeep)));
    // Counted before the views are looked at, so items dropped below use up the limit too.
    if (++objects > kMaxItems) return std::unexpected(XfaError(std::string(kTooManyItems)));
    // A widget is kept even when it shows in neither view, because it carries the flags itself.
    // Other items are dropped when they show in neither view and wrapped when they show in just
    // one.
    if (auto* w = item.widget()) {
        w->screen = screen;
        w->print = print;
    } else if (!screen && !print) {
        return {};
    } else if (!screen || !print) {
        item = Item(items::Relevant{model::Boxed<Item>(std::move(item)), screen, print});
    }
    if (pages.empty()) return {};
    pages.back().items.push_back(std::move(item));
    return {};
}

Status Layouter::push_block(std::vector<text::Span> spans) {
    for (text::Span& s : spans) {
        if (s.underline) {
            // The line lies a tenth of the font size below the span's y. Its thickness is 0.6 at
            // size 10, but at size 4 the computed 0.24 is raised to 0.3. It is pushed before the
            // blank test, so underlined spaces keep their line.
            const double y = s.y + 0.1 * s.size;
            auto r = push(Item(items::Line{s.x, y, s.x + s.width(), y, std::max(0.06 * s.size, 0.3),
                                           s.color, items::Dash::Solid}));
            if (!r) return r;
        }
        if (text::blank(s.text)) continue;
        if (auto r = push(Item(std::move(s))); !r) return r;
    }
    return {};
}

// Each step picks the child with that name and zero-based index among siblings of the same name;
// an empty path gives the root of the data. The index holds pointers into the child lists, so the
// data tree must not change while the layout runs.
const data::DataNode* Layouter::data_node(const data::DataPath& path) {
    const data::DataNode* node = data;
    for (const data::DataStep& step : path) {
        if (!node) return nullptr;
        auto [it, made] = data_index.try_emplace(node);
        if (made)
            for (const data::DataNode& c : node->children) it->second[c.name].push_back(&c);
        const auto named = it->second.find(step.name);
        if (named == it->second.end() || step.index >= named->second.size()) return nullptr;
        node = named->second[static_cast<std::size_t>(step.index)];
    }
    return node;
}

std::optional<std::string> Layouter::data_value_at(const data::DataPath& path) {
    const data::DataNode* node = data_node(path);
    if (!node) return std::nullopt;
    return common::data_value(node, {});
}

void Layouter::warn_once(std::string_view text) {
    // A text is remembered even when the list is already full, so its repeats end here too.
    if (!warned.emplace(text).second) return;
    if (warnings.size() < kMaxWarnings) warnings.emplace_back(text);
}

namespace {
thread_local std::uint64_t t_template_name_reads = 0;
}  // namespace

// `root` must be set before the first call: without it the names are marked as read and the set
// stays empty from then on. The flag also tells a template without names from one not read yet.
const std::set<std::string>& Layouter::names_of_template() {
    if (!template_names_read && root) {
        ++t_template_name_reads;
        common::collect_subform_names(*root, template_names, 0);
    }
    template_names_read = true;
    return template_names;
}

std::uint64_t template_name_reads() { return t_template_name_reads; }

std::size_t Layouter::last_page_items() const {
    return pages.empty() ? 0 : pages.back().items.size();
}

// Data rows replace the initial count when there are any; then the maximum, a floor of one and
// `kMaxInstances` apply in that order. With a maximum of 5, eight rows give 5 instances; with no
// maximum, 1500 rows give 1000.
std::size_t subform_instances(const model::Subform& root, const data::DataNode* data,
                              const model::Subform& subform, std::string_view container_som) {
    const model::Occur& o = subform.occur;
    std::uint64_t n = o.initial;
    // A missing maximum differs from 1 as well, so unlimited subforms have their rows counted. A
    // subform that can occur only once skips the lookup.
    if (data && subform.common.name && o.max != std::optional<std::uint64_t>(1)) {
        const std::uint64_t rows =
            data->count(data::path::data_path(root, container_som), *subform.common.name);
        if (rows > 0) n = rows;
    }
    if (o.max) n = std::min(n, *o.max);
    if (n == 0) n = 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxInstances));
}

void fill_page_count(std::vector<Item>& items, std::string_view count) {
    for (Item& item : items) fill_item(item, count);
}

// The root is a plain subform and not a node, so its events and page set are tested here. Its
// children start at depth 1, as they would below a node at depth 0.
bool opening_scripts_name_pages(const model::Template& form) {
    const model::Subform& root = form.root;
    if (opening_script_names_pages(root.events) || nodes_name_pages(root.children, 1)) return true;
    if (root.page_set)
        for (const model::PageArea& a : root.page_set->areas)
            if (nodes_name_pages(a.children, 1)) return true;
    return false;
}

std::expected<items::Form, XfaError> layout_inner(const model::Template& form,
                                                  const data::DataNode* data,
                                                  const pdf::markers::Overrides* overrides, std::size_t* steps,
                                                  std::optional<std::size_t> pages) {
    Layouter l;
    l.overrides = overrides;
    // A request for zero pages is treated as one, since a page is opened before anything is
    // flowed.
    if (pages) l.stop_after = std::max<std::size_t>(*pages, 1);
    if (form.root.page_set && !form.root.page_set->areas.empty()) {
        l.page_areas.reserve(form.root.page_set->areas.size());
        for (const model::PageArea& a : form.root.page_set->areas) l.page_areas.push_back(&a);
    } else {
        l.own_page_areas({default_page_area()});
    }
    collect_embeds(form.root, data, l.embeds);
    // `body` refers into `lent`, which must live until the flow has ended.
    const RootNode lent(form.root);
    const model::Node& body = lent.node();
    const model::Subform& root = form.root;
    l.page_roles = &form.page_roles;
    l.area_uses.assign(l.page_areas.size(), 0);
    l.root = &root;
    l.data = data;
    const Ctx ctx;

    // The first page has to exist before the flow starts, because the root's place is read from
    // the current content area.
    if (auto r = l.new_page_of(l.choose_page_area()); !r) return std::unexpected(r.error());
    const model::Presence presence = root.common.presence;
    if (presence == model::Presence::Visible || presence == model::Presence::Invisible) {
        // When `stopped` is set, the error only unwinds the calls and the layout goes on to its
        // normal end. A hidden or inactive root skips the flow but still gets its pages.
        if (auto r = l.flow_subform(body, std::pair{l.area.x, l.area.w}, ctx, 0, 0); !r && !l.stopped)
            return std::unexpected(r.error());
    }
    // Adds pages until each page area has been used as often as its minimum occurrence demands,
    // even if the content ended earlier.
    for (std::size_t i = 0; i < l.page_areas.size() && !l.stopped; ++i)
        while (l.area_uses[i] < l.page_areas[i]->occur_min)
            if (auto r = l.new_page_of(i); !r) {
                if (l.stopped) break;
                return std::unexpected(r.error());
            }
    if (l.steps > kMaxSteps) return std::unexpected(XfaError(std::string(kTooDeep)));
    if (l.stopped) {
        // The stop can come after a further page was begun, so the extra ones are cut off.
        l.pages.resize(std::min(l.pages.size(), *l.stop_after));
        // The count only the whole layout knows: the form is laid out whole,
        // and its first pages kept.
        if (std::any_of(l.pages.begin(), l.pages.end(), [](const items::Page& p) { return shows_count(p.items); })) {
            ++restarted;
            // Called without `pages`, this run has nothing to stop at, so the restart can't repeat
            // itself.
            auto whole = layout_inner(form, data, overrides, steps);
            if (whole && whole->pages.size() > *l.stop_after) whole->pages.resize(*l.stop_after);
            return whole;
        }
    }

    if (steps) *steps = l.steps;
    // Taken before the cuts below, so a form laid out whole shows its full count even when only
    // its first pages are returned. After an early stop the number is too low, but none of the
    // remaining pages has a mark to fill.
    const std::string count = fmt::format("{}", l.pages.size());
    for (items::Page& p : l.pages) fill_page_count(p.items, count);
    arrange_tab_order(root, data, l.pages);
    // Laid out whole where the pages asked for could not be told final, or
    // showed the page count.
    if (l.stop_after && l.pages.size() > *l.stop_after) l.pages.resize(*l.stop_after);
    if (l.keep_first && l.pages.size() > *l.keep_first) l.pages.resize(*l.keep_first);
    return items::Form{std::move(l.pages), std::move(l.warnings), l.fields};
}

bool shows_page_count(const std::vector<items::Page>& pages, std::size_t n) {
    for (std::size_t i = 0; i < pages.size() && i < n; ++i)
        if (shows_count(pages[i].items)) return true;
    return false;
}

std::uint64_t layouts_restarted() { return restarted; }

namespace {

// The data is held as a copy, so a later request is compared by content and the caller may change
// or free its own tree.
struct KeptLayout {
    std::optional<data::DataNode> data;
    std::optional<std::size_t> pages;
    items::Form laid;
    std::optional<WrittenLayout> written;
};

thread_local std::uint64_t taken = 0;

}  // namespace

void keep_layout(const model::Template& form, const data::DataNode* data, std::optional<std::size_t> pages,
                 items::Form laid, std::optional<WrittenLayout> written) {
    auto kept = std::make_shared<KeptLayout>();
    if (data) kept->data = *data;
    kept->pages = pages;
    kept->laid = std::move(laid);
    kept->written = std::move(written);
    // The slot stores an untyped pointer and `take_layout` casts it back to `KeptLayout`, so
    // nothing of another type may be put there.
    form.laid.put(std::shared_ptr<const void>(std::move(kept)));
}

std::optional<TakenLayout> take_layout(const model::Template& form, const data::DataNode* data,
                                       std::optional<std::size_t> pages, const std::function<bool()>& unchanged) {
    const auto held = form.laid.take();
    if (!held) return std::nullopt;
    // The slot held the only reference: the layout is moved out.
    auto* kept = const_cast<KeptLayout*>(static_cast<const KeptLayout*>(held.get()));
    // The cheap tests come first, then the comparison of the whole data tree, and the callback
    // only when everything else matches. By then the slot is already empty, so a mismatch discards
    // the kept layout.
    if (kept->pages != pages || kept->data.has_value() != (data != nullptr)) return std::nullopt;
    if (data && !(*kept->data == *data)) return std::nullopt;
    if (!unchanged()) return std::nullopt;
    ++taken;
    // As the only holder, this call can move the pages out. If the pointer is shared, they are
    // copied so that the other holder's layout stays intact.
    if (held.use_count() == 1) return TakenLayout{std::move(kept->laid), std::move(kept->written)};
    return TakenLayout{kept->laid, kept->written};
}

void drop_layout(const model::Template& form) { form.laid.clear(); }

std::uint64_t layouts_taken() { return taken; }

bool takes_room(const model::Node& node) {
    const model::Presence p = node.common().presence;
    return p == model::Presence::Visible || p == model::Presence::Invisible;
}

bool is_flowed(const model::Node& node) {
    const auto* s = node.as<model::Subform>();
    // A node that isn't a subform gives a null pointer and counts as not flowed.
    return s && (s->layout == model::Layout::Tb || s->layout == model::Layout::Table) &&
           !s->common.h;
}

}  // namespace dovel_xfa::layout
