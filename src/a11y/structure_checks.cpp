/*
 * Walks the structure tree once and checks alternate text, tables, lists and headings on the way.
 * The walker keeps a stack of open elements and a stack of pending tasks, and calls the visitor
 * when an element opens and again after all its descendants are done. Checks that need only the
 * element and its ancestors run on entry; those that depend on descendants, such as column counts
 * or content under an alternate text, run on exit. Findings are counted in full, but only the
 * earliest in document order are kept for each rule.
 */
#include "a11y/structure_checks.h"

#include <algorithm>
#include <fmt/format.h>

#include "a11y/page_rules.h"
#include "cos/utf8.h"

namespace dovel_a11y::structure_checks {

namespace {

using structure::dict_of;
using structure::resolved;

// A finding keeps its outer template as a view, so these texts need static storage. The words
// below take the place of "{what}", and their own placeholders are filled from the same arguments.
constexpr std::string_view kWithPage = "{ty} element on page {p}: {what}";
constexpr std::string_view kWithoutPage = "{ty} element: {what}";

constexpr std::string_view kNoAlt = "no alternate text";
constexpr std::string_view kNestedAlt = "its alternate text is inside another element's and will never be read";
constexpr std::string_view kNoContent = "alternate text on an element with no page content";
constexpr std::string_view kHidesAnnot = "alternate text hides an annotation inside it";
constexpr std::string_view kRowOutside = "not in a Table, THead, TBody or TFoot";
constexpr std::string_view kCellOutside = "not in a TR";
constexpr std::string_view kNoHeaders = "no header cells (TH)";
constexpr std::string_view kIrregular = "rows have between {min} and {max} columns";
constexpr std::string_view kNoSummary = "no summary";
constexpr std::string_view kItemOutside = "not in an L (list)";
constexpr std::string_view kLabelOutside = "not in an LI (list item)";
constexpr std::string_view kFirstHeading = "the first heading is an H{n}; headings should not skip levels";
constexpr std::string_view kSkippedHeading = "H{n} follows an H{d}; headings should not skip levels";

// Adds without wrapping: a sum past the maximum stays at the maximum, so counters and column
// numbers never fall back to small values.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A span from /ColSpan or /RowSpan: 1 to kMaxSpan, 1 for anything else.
std::uint64_t span_value(const Object& value) {
    const auto n = value.as_int();
    if (!n || *n <= 0) return 1;
    // The cast is allowed because n is positive here. The cap bounds what one cell can add to a
    // row's width.
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(*n), kMaxSpan);
}

std::uint64_t span_of(std::span<const Dict* const> attrs, std::string_view key) {
    // The first dictionary that has the key decides, even if its value is unusable and gives 1;
    // later dictionaries are not consulted.
    for (const Dict* d : attrs)
        if (const Object* v = d->get(key)) return span_value(*v);
    return 1;
}

// The frame position of the table a row at `position` belongs to.
std::optional<std::size_t> row_table(std::span<const Frame> frames, std::size_t position) {
    // Looks through at most one row group. With Table, TBody, TR at positions 0, 1, 2 the row at 2
    // gives 0; any other element in between gives none.
    if (position < 1) return std::nullopt;
    const Kind parent = frames[position - 1].kind;
    if (parent == Kind::Table) return position - 1;
    if (parent == Kind::RowGroup && position >= 2 && frames[position - 2].kind == Kind::Table) return position - 2;
    return std::nullopt;
}

// Tests the immediate parent only, so a wrapper element between a cell and its row makes this
// false. An element at position 0 has no parent and fails for every kind.
bool parent_is(std::span<const Frame> frames, std::size_t position, std::initializer_list<Kind> kinds) {
    if (position < 1) return false;
    const Kind parent = frames[position - 1].kind;
    return std::find(kinds.begin(), kinds.end(), parent) != kinds.end();
}

// Puts the finding latest in document order at the front of the heap, and sorts a finished list
// from earliest to latest.
bool heap_less(const Kept& a, const Kept& b) { return a.order < b.order; }

}  // namespace

Kind kind_of(std::string_view name, std::uint8_t& level) {
    level = 0;
    // Only H1 to H6 are headings with a level. Plain "H" and "H7" match nothing in the table
    // either and end as Other with level 0.
    if (name.size() == 2 && name[0] == 'H' && name[1] >= '1' && name[1] <= '6') {
        level = static_cast<std::uint8_t>(name[1] - '0');
        return Kind::Heading;
    }
    struct Entry {
        std::string_view name;
        Kind kind;
    };
    static constexpr Entry kKinds[] = {
        {"Figure", Kind::Figure},     {"Formula", Kind::Formula},     {"Table", Kind::Table},
        {"THead", Kind::RowGroup},    {"TBody", Kind::RowGroup},      {"TFoot", Kind::RowGroup},
        {"TR", Kind::Row},            {"TH", Kind::HeaderCell},       {"TD", Kind::DataCell},
        {"L", Kind::List},            {"LI", Kind::ListItem},         {"Lbl", Kind::Label},
        {"LBody", Kind::ListBody},    {"Note", Kind::LabelHolder},    {"TOCI", Kind::LabelHolder},
        {"BibEntry", Kind::LabelHolder}, {"FENote", Kind::LabelHolder},
    };
    for (const auto& e : kKinds)
        if (e.name == name) return e.kind;
    return Kind::Other;
}

// Returns a longer path and leaves this one unchanged, so sibling paths can be made from the same
// parent. The root is shared, not copied.
Loc Loc::with(Step step) const {
    Loc out{root, steps};
    out.steps.push_back(step);
    return out;
}

// Walks from the root each time, so a pending task stores steps and an owner instead of a bare
// pointer. References on the way are not loaded: a step that does not fit the value gives null,
// and a path that ends at a reference returns the reference itself.
const Object* Loc::follow() const {
    const Object* cur = root.get();
    for (const Step& s : steps) {
        if (!cur) return nullptr;
        if (s.index == Step::kK) {
            const Dict* d = dict_of(*cur);
            cur = d ? d->get("K") : nullptr;
        } else {
            const auto* a = cur->as_array();
            cur = a && s.index < a->size() ? &(*a)[s.index] : nullptr;
        }
    }
    return cur;
}

Walker::Walker(const Document& d, Dict map, std::unordered_map<ObjRef, std::size_t> page_index)
    : role_map(std::move(map)), doc(d), pages(std::move(page_index)) {}

bool Walker::has_text(const Document& doc, const Dict& dict, std::string_view key) {
    return text_of(doc, dict, key).has_value();
}

// The returned pointers lead into the element or into objects owned by `hold`, so they are valid
// only while both exist. Entries of /A that are not dictionaries or streams are skipped.
std::vector<const Dict*> Walker::attr_dicts(const Dict& element, std::vector<SharedObject>& hold) const {
    std::vector<const Dict*> out;
    const Object* a = element.get("A");
    if (!a) return out;
    hold.emplace_back();
    const Object& value = resolved(doc, *a, hold.back());
    const auto keep = [&](const Object& v) {
        if (const Dict* d = dict_of(v)) out.push_back(d);
    };
    if (const auto* array = value.as_array()) {
        for (const Object& item : *array) {
            // Growing `hold` moves the shared pointers but not the objects they own, so `value`
            // and the pointers already collected stay valid.
            hold.emplace_back();
            keep(resolved(doc, item, hold.back()));
        }
    } else {
        keep(value);
    }
    return out;
}

void Walker::dict(const Loc& loc, std::uint64_t depth, std::optional<std::size_t> page, std::optional<ObjRef> obj,
                  Visitor& visitor) {
    const Object* value = loc.follow();
    const Dict* d = value ? dict_of(*value) : nullptr;
    if (!d) return;
    // The enclosing open element. It is read for its flags here and must not be used once a frame
    // is pushed, as that may move the stack's storage.
    Frame* top = frames.empty() ? nullptr : &frames.back();
    if (const auto type = d->name("Type")) {
        // Marked content and object references describe the enclosing element, so they set flags
        // on it and open no frame of their own.
        if (*type == "MCR") {
            if (top) top->content = true;
            return;
        }
        if (*type == "OBJR") {
            if (!top) return;
            top->content = true;
            const Object* target = d->get("Obj");
            if (const auto ref = target ? target->as_ref() : std::nullopt) {
                const SharedObject annot = doc.get(ref->num, ref->generation);
                const Dict* ad = annot ? dict_of(*annot) : nullptr;
                // The target counts as an annotation when it has both /Subtype and /Rect; an
                // object reference counts as content in either case.
                if (ad && ad->contains("Subtype") && ad->contains("Rect")) top->annot = true;
            }
            return;
        }
    }
    const auto s = d->name("S");
    // A dictionary without a structure type is dropped together with everything below its /K.
    if (!s) return;
    Frame frame;
    frame.page = page;
    if (const Object* pg = d->get("Pg"))
        if (const auto ref = pg->as_ref())
            if (const auto it = pages.find(*ref); it != pages.end()) frame.page = it->second;
    // /ActualText counts as alternate text here, so a figure with only that entry is not reported.
    frame.alt = has_text(doc, *d, "Alt") || has_text(doc, *d, "ActualText");
    frame.name = structure::standard(doc, role_map, *s);
    frame.kind = kind_of(frame.name, frame.level);
    // Attributes are read only for the kinds whose summary or spans are used later; other frames
    // keep their defaults.
    if (frame.kind == Kind::Table || frame.kind == Kind::HeaderCell || frame.kind == Kind::DataCell) {
        std::vector<SharedObject> hold;
        const auto attrs = attr_dicts(*d, hold);
        frame.summary = std::any_of(attrs.begin(), attrs.end(), [](const Dict* a) { return a->contains("Summary"); });
        frame.col_span = span_of(attrs, "ColSpan");
        frame.row_span = span_of(attrs, "RowSpan");
    }
    // Carries the state down through every level, so an element several steps below one with
    // alternate text is still inside it.
    frame.in_alt = top && (top->alt || top->in_alt);
    // Numbers elements in the order they open. Findings are ranked by this number, because those
    // made on exit arrive later than those of the element's descendants.
    frame.order = next_order;
    next_order = add_sat(next_order, 1);
    frame.obj = obj;
    const bool has_kids = d->contains("K");
    // Pushed before the visitor is called, so that `position` is a valid index and the parent sits
    // at `position - 1`.
    frames.push_back(std::move(frame));
    const std::size_t position = frames.size() - 1;
    visitor.enter(frames, position, frames.back());
    // The exit goes on the stack first and the children above it, so the element closes only after
    // its whole subtree is done. Without /K it closes at the next step.
    tasks.emplace_back(Exit{});
    if (has_kids) tasks.emplace_back(Visit{loc.with(Step::K()), frames.back().page, add_sat(depth, 1)});
}

void Walker::walk(const SharedObject& root, Visitor& visitor) {
    const Dict* d = root ? dict_of(*root) : nullptr;
    if (!d || !d->contains("K")) return;
    // The tree root gets no frame. Elements directly under it therefore have no parent, and an
    // alternate text on the root is not looked at.
    tasks.emplace_back(Visit{Loc{root, {Step::K()}}, std::nullopt, 0});
    while (!tasks.empty()) {
        // Taken off the stack before it runs, because the step adds tasks and that may move the
        // stack's storage.
        Task task = std::move(tasks.back());
        tasks.pop_back();
        step(std::move(task), visitor);
    }
}

void Walker::step(Task task, Visitor& visitor) {
    if (auto* visit = std::get_if<Visit>(&task)) {
        // Arrays and elements both add to the depth. A value past the limit is left out, but the
        // exits already queued still run, so the frames stay balanced.
        if (visit->depth > kMaxDepth) return;
        const Object* value = visit->loc.follow();
        if (!value) return;
        switch (value->kind()) {
            case Object::Kind::Integer:
                // A bare integer in /K is a marked-content identifier, that is, page content of
                // the enclosing element.
                if (!frames.empty()) frames.back().content = true;
                break;
            case Object::Kind::Array: {
                const std::size_t n = value->as_array()->size();
                // One task stands for the rest of the array, so a long /K does not put all its
                // items on the stack at once.
                if (n > 0) tasks.emplace_back(Items{std::move(visit->loc), 0, n, visit->page, add_sat(visit->depth, 1)});
                break;
            }
            case Object::Kind::Dictionary: dict(visit->loc, visit->depth, visit->page, std::nullopt, visitor); break;
            case Object::Kind::Reference: {
                const ObjRef ref = *value->as_ref();
                // A referenced element is visited once, which also ends cycles in the tree.
                if (!visited.insert(ref)) break;
                SharedObject loaded = doc.get(ref.num, ref.generation);
                if (loaded && dict_of(*loaded))
                    dict(Loc{std::move(loaded), {}}, visit->depth, visit->page, ref, visitor);
                break;
            }
            default: break;
        }
    } else if (auto* items = std::get_if<Items>(&task)) {
        // The path, page and depth are taken before the task is moved back onto the stack below.
        Loc at = items->loc.with(Step::at(items->next));
        const auto page = items->page;
        const auto depth = items->depth;
        if (items->next + 1 < items->length) {
            ++items->next;
            // The remaining items go under the visit of the current one, so the subtree of item 0
            // is finished before item 1 starts.
            tasks.emplace_back(std::move(*items));
        }
        tasks.emplace_back(Visit{std::move(at), page, depth});
    } else {
        if (frames.empty()) return;
        Frame frame = std::move(frames.back());
        frames.pop_back();
        if (!frames.empty()) {
            Frame& parent = frames.back();
            // Passes content up one level at each exit, so it reaches every ancestor. The separate
            // inner flags keep an element's own content apart from that of its descendants.
            if (frame.content || frame.inner_content) parent.inner_content = true;
            if (frame.annot || frame.inner_annot) parent.inner_annot = true;
        }
        // The frame is already off the stack, so the size of the stack equals the position the
        // element had on entry. The checks rely on this to find the same table again.
        visitor.exit(frames, frames.size(), frame);
    }
}

// Clears only what belongs to the row. `runs`, the columns still covered by cells from rows above,
// must survive.
void Table::start_row() {
    column = 0;
    cursor = 0;
    new_runs.clear();
}

// Moves `column` to the next free one. With a run over columns 0 to 2 (end not included) and
// column 0, the column becomes 2 and the cursor then passes the run. The cursor never goes back,
// which needs `runs` sorted and the column only rising.
void Table::skip_covered() {
    while (cursor < runs.size()) {
        const Run& r = runs[cursor];
        if (r.end <= column)
            ++cursor;
        else if (r.start <= column)
            column = r.end;
        else
            break;
    }
}

void Table::place(std::uint64_t col_span, std::uint64_t row_span) {
    skip_covered();
    const std::uint64_t end = add_sat(column, col_span);
    // The run counts further rows, so a cell with a row span of 3 is stored with 2. A span of 1
    // covers nothing below and is not stored.
    if (row_span > 1) new_runs.push_back({column, end, row_span - 1});
    column = end;
}

void Table::finish_row() {
    // Cells from above may cover the end of the row and belong to its width too. If row 1 has two
    // cells and the second spans two rows, row 2 with a single cell still has width 2.
    skip_covered();
    const std::uint64_t width = column;
    widths = widths ? std::pair{std::min(widths->first, width), std::max(widths->second, width)}
                    : std::pair{width, width};
    // The run edges cut the row into pieces in which coverage is constant. Working on edges rather
    // than columns keeps the cost tied to the number of cells, not to the size of their spans.
    std::vector<std::uint64_t> bounds;
    bounds.reserve(2 * (runs.size() + new_runs.size()));
    for (const auto* list : {&runs, &new_runs})
        for (const Run& r : *list) {
            bounds.push_back(r.start);
            bounds.push_back(r.end);
        }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    // The run of a sorted list holding column a, if any.
    const auto containing = [](const std::vector<Run>& list, std::uint64_t a) -> const Run* {
        // Finds the first run starting after column a; the one before it is the only candidate.
        // This holds because the runs of a list are sorted and do not overlap.
        auto it = std::upper_bound(list.begin(), list.end(), a, [](std::uint64_t v, const Run& r) { return v < r.start; });
        if (it == list.begin()) return nullptr;
        --it;
        return a < it->end ? &*it : nullptr;
    };
    std::vector<Run> next;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::uint64_t a = bounds[i], b = bounds[i + 1];
        std::uint64_t u = 0;
        // An old run has used up one row with this one, while a new run starts counting at the
        // next row. Where both cover a piece, the longer one wins.
        if (const Run* r = containing(runs, a)) u = r->rows_left > 0 ? r->rows_left - 1 : 0;
        if (const Run* r = containing(new_runs, a)) u = std::max(u, r->rows_left);
        if (u == 0) continue;
        // Joins neighbours with equal counts. Old {0, 2, 2 rows} and new {2, 3, 1 row} both leave
        // 1 row, so they become {0, 3, 1 row}, and the list stays sorted without overlaps.
        if (!next.empty() && next.back().end == a && next.back().rows_left == u)
            next.back().end = b;
        else
            next.push_back({a, b, u});
    }
    runs = std::move(next);
    new_runs.clear();
}

Finding worded(const Frame& frame, std::string_view message, Args args) {
    args.emplace_back("{ty}", dovel_cos::utf8::lossy(frame.name));
    // Pages are 0-based inside and shown from 1. Without a page there is no "{p}" pair, which is
    // why the other template is chosen below.
    if (frame.page) args.emplace_back("{p}", fmt::format("{}", add_sat(*frame.page, 1)));
    Finding f = Finding::nested(frame.page, frame.page ? kWithPage : kWithoutPage, message, std::move(args));
    f.object = frame.obj;
    return f;
}

Checks::Checks(const RuleSet& enabled) {
    // From figures-alt-text to heading-nesting, the index range of the rules checked here. An
    // entry exists only for an enabled rule, and record() relies on that to ignore the others.
    for (std::size_t i = Rule::FiguresAltText; i <= Rule::HeadingNesting; ++i) {
        const Rule r = *Rule::at(i);
        if (enabled.contains(r)) found.emplace(r, Found{});
    }
}

void Checks::record(Rule rule, const Frame& frame, std::string_view message, Args args) {
    const auto it = found.find(rule);
    if (it == found.end()) return;
    Found& f = it->second;
    // Counted before the limit applies, so the total stays right when findings are dropped.
    f.count = add_sat(f.count, 1);
    if (f.kept.size() >= kKeptFindings) {
        // The front is the latest finding kept. A new one at or after it is dropped before any
        // text is built; an earlier one takes its place. With orders 4 and 9 kept and room for
        // two, 7 replaces 9.
        if (frame.order >= f.kept.front().order) return;
        std::pop_heap(f.kept.begin(), f.kept.end(), heap_less);
        f.kept.pop_back();
    }
    f.kept.push_back({worded(frame, message, std::move(args)), frame.order});
    std::push_heap(f.kept.begin(), f.kept.end(), heap_less);
}

Table* Checks::open_table(std::optional<std::size_t> position) {
    // Matches the innermost open table only if it stands at the given position, so a row never
    // feeds the columns of some other table.
    if (!position || tables.empty() || tables.back().element != *position) return nullptr;
    return &tables.back();
}

void Checks::enter(std::span<const Frame> frames, std::size_t position, const Frame& frame) {
    if (frame.alt && frame.in_alt) record(Rule::NestedAltText, frame, kNestedAlt);
    switch (frame.kind) {
        case Kind::Figure:
            if (!frame.alt && !frame.in_alt) record(Rule::FiguresAltText, frame, kNoAlt);
            break;
        case Kind::Formula:
            if (!frame.alt && !frame.in_alt) record(Rule::OtherElementsAltText, frame, kNoAlt);
            break;
        case Kind::Table:
            // Each table has its own state, so a table inside a cell leaves the row of the outer
            // table as it was.
            tables.push_back(Table{});
            tables.back().element = position;
            if (!frame.summary) record(Rule::TableSummary, frame, kNoSummary);
            break;
        case Kind::Row:
            if (!parent_is(frames, position, {Kind::Table, Kind::RowGroup})) record(Rule::TableRows, frame, kRowOutside);
            if (Table* t = open_table(row_table(frames, position))) t->start_row();
            break;
        case Kind::HeaderCell:
        case Kind::DataCell:
            if (!parent_is(frames, position, {Kind::Row})) {
                record(Rule::TableCells, frame, kCellOutside);
                break;
            }
            // The parent is known to be a row at this point, so `position - 1` is valid and is the
            // row whose table is wanted.
            if (Table* t = open_table(row_table(frames, position - 1))) {
                t->place(frame.col_span, frame.row_span);
                if (frame.kind == Kind::HeaderCell) t->has_th = true;
            }
            break;
        case Kind::ListItem:
            if (!parent_is(frames, position, {Kind::List})) record(Rule::ListItems, frame, kItemOutside);
            break;
        case Kind::Label:
        case Kind::ListBody:
            if (!parent_is(frames, position, {Kind::ListItem, Kind::LabelHolder}))
                record(Rule::LblLbody, frame, kLabelOutside);
            break;
        case Kind::Heading:
            // Only steps down by more than one level are reported: H1 then H3 is, H3 then H1 is
            // not. At the start last_heading is 0, so anything but an H1 is reported as the first
            // heading.
            if (frame.level > last_heading + 1) {
                if (last_heading == 0)
                    record(Rule::HeadingNesting, frame, kFirstHeading, {{"{n}", fmt::format("{}", frame.level)}});
                else
                    record(Rule::HeadingNesting, frame, kSkippedHeading,
                           {{"{n}", fmt::format("{}", frame.level)}, {"{d}", fmt::format("{}", last_heading)}});
            }
            // Updated after a skip as well, so H1, H3, H4 gives one finding rather than two.
            last_heading = frame.level;
            break;
        default: break;
    }
}

void Checks::exit(std::span<const Frame> frames, std::size_t position, const Frame& frame) {
    if (frame.kind == Kind::Table && !tables.empty() && tables.back().element == position) {
        const Table t = std::move(tables.back());
        tables.pop_back();
        if (!t.has_th) record(Rule::TableHeaders, frame, kNoHeaders);
        // A table in which no row was finished has no widths and is not called irregular.
        if (t.widths && t.widths->first != t.widths->second)
            record(Rule::TableRegularity, frame, kIrregular,
                   {{"{min}", fmt::format("{}", t.widths->first)}, {"{max}", fmt::format("{}", t.widths->second)}});
    } else if (frame.kind == Kind::Row) {
        if (Table* t = open_table(row_table(frames, position))) t->finish_row();
    }
    // Judged on exit, because only then have the descendants passed up their content and
    // annotation flags.
    if (frame.alt) {
        if (!frame.content && !frame.inner_content) record(Rule::AltTextAssociated, frame, kNoContent);
        if (frame.annot || frame.inner_annot) record(Rule::AltTextHidesAnnotation, frame, kHidesAnnot);
    }
}

Results Checks::results() {
    Results out;
    for (auto& [rule, f] : found) {
        // The heap is only partly ordered; sorting gives document order.
        std::sort(f.kept.begin(), f.kept.end(), heap_less);
        RuleFindings r;
        r.total = f.count;
        r.findings.reserve(f.kept.size());
        // Moves the findings out, so the results are meant to be taken once, after the walk.
        for (auto& k : f.kept) r.findings.push_back(std::move(k.finding));
        out.emplace(rule, std::move(r));
    }
    return out;
}

Results run(const Document& doc, std::span<const dovel_model::Page> pages, const RuleSet& enabled) {
    Checks checks(enabled);
    if (checks.empty()) return {};
    const SharedObject root = structure::struct_root(doc);
    if (root) {
        std::unordered_map<ObjRef, std::size_t> index;
        // Maps a page object to its 0-based index. If a reference occurs twice, the later index
        // stays.
        for (std::size_t i = 0; i < pages.size(); ++i) index[pages[i].reference] = i;
        Walker walker(doc, structure::role_map(doc, *dict_of(*root)), std::move(index));
        walker.walk(root, checks);
    }
    // Without a structure tree the enabled rules are still listed, each with a total of 0.
    return checks.results();
}

}  // namespace dovel_a11y::structure_checks
