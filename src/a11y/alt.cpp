/*
 * Lists the figure elements with the area their marked content draws, and edits their alternate
 * text. Listing runs in three passes: collect the figures and the MCIDs they own on each page,
 * replay each such page's content once, then join the measured boxes back to the figures. The
 * replay follows just the operators that move the matrix, build or paint paths, place images and
 * forms, or open and close marked content. Boxes are gathered on a stack of open sequences and
 * flow outward as these close. The edit checks the element first, then changes a copy and stores
 * it back.
 */
#include "a11y/alt.h"

#include <cmath>
#include <fmt/format.h>
#include <set>
#include <unordered_map>
#include <utility>

#include "a11y/page_rules.h"
#include "a11y/structure.h"
#include "content/matrix.h"
#include "content/ops.h"
#include "cos/budget.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y::alt {

namespace {

using dovel_content::Matrix;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using structure::SharedObject;

using McidSet = std::set<std::int64_t>;

std::optional<double> number(const Object& o) { return o.as_f64(); }

// The last `n` operands as numbers, when there are at least `n` and they are
// all numbers.
bool last_numbers(std::span<const Object> operands, std::size_t n, double* out) {
    // Also keeps the subtraction below from wrapping around.
    if (operands.size() < n) return false;
    // Extra leading operands are ignored: `9 1 2 m` read with n = 2 gives 1 and 2.
    const auto tail = operands.subspan(operands.size() - n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = number(tail[i]);
        if (!v) return false;
        // When a later operand is not a number, `out` is left partly written, so callers may read
        // it only after true.
        out[i] = *v;
    }
    return true;
}

// Points are row vectors, so e and f are the shift: under `100 0 0 50 20 30` the point (1, 1)
// lands on (120, 80).
std::pair<double, double> apply(const Matrix& m, double x, double y) {
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// The bounding box of a form XObject under the current matrix, or none.
std::optional<Box> form_box(const Dict& form, const Matrix& current) {
    const Object* bbox = form.get("BBox");
    const Array* b = bbox ? bbox->as_array() : nullptr;
    if (!b) return std::nullopt;
    std::vector<double> v;
    // Entries that are not numbers are dropped before the count, so what matters is that exactly
    // four numbers remain.
    for (const Object& e : *b)
        if (const auto n = number(e)) v.push_back(*n);
    if (v.size() != 4) return std::nullopt;
    Matrix m;
    // A missing or unusable /Matrix leaves the identity.
    if (const Object* mo = form.get("Matrix"); mo && mo->as_array()) {
        if (const auto parsed = Matrix::from_operands(*mo->as_array())) m = *parsed;
    }
    // The form's own matrix applies first, then the page's. /BBox [0 0 10 10] with /Matrix [2 0 0
    // 2 0 0], drawn under a shift of 5 5, gives 5 5 25 25.
    return m.then(current).bbox(v[0], v[1], v[2], v[3]);
}

// Measures one page: the rectangle drawn inside each wanted MCID.
class Measure {
public:
    // `doc` and `wanted` are kept as references and must outlive the object, while the two
    // resource dictionaries are copied once.
    Measure(const Document& doc, const Dict& page, const McidSet& wanted)
        : doc_(doc), wanted_(wanted), properties_(structure::page_properties(doc, page)),
          xobjects_(xobjects_of(doc, page)) {}

    // Good for one run: the result is moved out and the matrix and path state is not reset.
    std::map<std::int64_t, Box> run(std::span<const std::uint8_t> bytes) {
        dovel_content::Ops ops(bytes);
        dovel_content::Op op;
        while (ops.next_into(op)) step(op);
        while (!marks_.empty()) close(marks_, open_mcids_, found_);
        // Sequences still open at the end of the content have been closed by now, so a figure
        // whose EMC is missing keeps its area.
        return std::move(found_);
    }

private:
    // Returns a copy because the dictionaries found here may live in objects that only `hold` and
    // `hold2` keep alive. A missing step gives an empty dictionary, in which no `Do` finds its
    // name.
    static Dict xobjects_of(const Document& doc, const Dict& page) {
        const Object* res = page.get("Resources");
        if (!res) return {};
        SharedObject hold;
        const Dict* r = structure::dict_of(structure::resolved(doc, *res, hold));
        const Object* x = r ? r->get("XObject") : nullptr;
        if (!x) return {};
        SharedObject hold2;
        const Dict* d = structure::dict_of(structure::resolved(doc, *x, hold2));
        return d ? *d : Dict();
    }

    // True inside nested sequences too, since the count drops only when the wanted sequence itself
    // ends.
    bool measuring() const { return open_mcids_ > 0; }

    // Grows the innermost sequence alone; the enclosing ones get the box when it is closed.
    void add(const Box& box) {
        if (marks_.empty()) return;
        auto& b = marks_.back().bounds;
        b = b ? unite(*b, box) : box;
    }

    // The stack keeps at least one matrix, because `Q` does not pop the last one.
    const Matrix& current() const { return matrices_.back(); }

    // Points are mapped when they are added, so a later `cm` does not move a path already built.
    void point(double x, double y) { path_.push_back(apply(current(), x, y)); }

    void paint() {
        if (measuring() && !path_.empty() && !marks_.empty()) {
            // Starts from the first point, not from zeros, which would pull the origin into each
            // box: (10, 10) and (20, 5) give 10 5 20 10.
            Box box{path_[0].first, path_[0].second, path_[0].first, path_[0].second};
            for (const auto& [x, y] : path_) box = unite(box, Box{x, y, x, y});
            add(box);
        }
        // Cleared even when nothing is measured, or a path painted before a figure would be
        // counted in the figure's first paint.
        path_.clear();
    }

    // An image fills the unit square of its user space, so the matrix alone gives its place and
    // size.
    void unit_square() {
        const auto b = current().bbox(0, 0, 1, 1);
        add(Box{b[0], b[1], b[2], b[3]});
    }

    void draw_xobject(const dovel_content::Op& op) {
        const auto name = op.operands.empty() ? std::nullopt : op.operands[0].as_name();
        if (!name) return;
        const Object* entry = xobjects_.get(*name);
        const auto ref = entry ? entry->as_ref() : std::nullopt;
        if (!ref) return;
        const SharedObject loaded = doc_.get(ref->num, ref->generation);
        const auto* stream = loaded ? loaded->as_stream() : nullptr;
        // A form's own content is not replayed; its /BBox stands for it, and a form without a
        // usable one adds nothing.
        if (stream && stream->dict.get("Subtype") && stream->dict.get("Subtype")->is_name("Form")) {
            if (const auto b = form_box(stream->dict, current())) add(Box{(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
            return;
        }
        unit_square();
    }

    void step(const dovel_content::Op& op) {
        const std::string_view n = op.operator_;
        const std::span<const Object> args(op.operands);
        double v[6];
        if (n == "q") {
            matrices_.push_back(current());
        } else if (n == "Q") {
            // A surplus `Q` is ignored, which keeps `current()` valid.
            if (matrices_.size() >= 2) matrices_.pop_back();
        } else if (n == "cm") {
            // The new matrix goes in front of the current one, so it acts on coordinates first.
            if (const auto m = Matrix::from_operands(args)) matrices_.back() = m->then(current());
        } else if (n == "m" || n == "l") {
            if (last_numbers(args, 2, v)) point(v[0], v[1]);
        } else if (n == "c") {
            // Of a curve only the end point counts, not the control points: from 0 0 through 0 100
            // and 100 100 to 100 0 the box is 0 0 100 0.
            if (last_numbers(args, 6, v)) point(v[4], v[5]);
        } else if (n == "v" || n == "y") {
            if (last_numbers(args, 4, v)) point(v[2], v[3]);
        } else if (n == "re") {
            if (last_numbers(args, 4, v)) {
                // `1 2 3 4 re` spans 1 2 to 4 6. Two opposite corners of the mapped box are enough
                // for a union.
                const auto b = current().bbox(v[0], v[1], v[0] + v[2], v[1] + v[3]);
                path_.emplace_back(b[0], b[1]);
                path_.emplace_back(b[2], b[3]);
            }
        } else if (n == "B" || n == "B*" || n == "F" || n == "S" || n == "b" || n == "b*" || n == "f" ||
                   n == "f*" || n == "s") {
            paint();
        } else if (n == "n") {
            // Ends the path without painting, so a path used just for clipping adds no area.
            path_.clear();
        } else if (n == "BI") {
            if (measuring()) unit_square();
        } else if (n == "Do") {
            if (measuring()) draw_xobject(op);
        } else if (n == "BMC") {
            // A sequence without an MCID is pushed too, so that each EMC pops its own BMC or BDC.
            marks_.push_back({});
        } else if (n == "BDC") {
            const auto mcid = structure::bdc_mcid(doc_, properties_, args);
            if (mcid && wanted_.contains(*mcid)) {
                marks_.push_back({mcid, std::nullopt});
                // Counted exactly when the mark carries an MCID, which is the condition `close`
                // uses to count down.
                ++open_mcids_;
            } else {
                // An MCID no figure on this page owns is treated as a plain sequence; what it
                // draws still reaches an enclosing figure.
                marks_.push_back({});
            }
        } else if (n == "EMC") {
            close(marks_, open_mcids_, found_);
        }
    }

    const Document& doc_;
    const McidSet& wanted_;
    Dict properties_;
    Dict xobjects_;
    std::vector<Matrix> matrices_{Matrix{}};
    std::vector<std::pair<double, double>> path_;
    std::vector<Mark> marks_;
    // The number of entries in `marks_` that carry an MCID.
    std::uint64_t open_mcids_ = 0;
    std::map<std::int64_t, Box> found_;
};

// The type goes through the role map, so a custom type mapped to Figure counts as well.
bool is_figure(const Document& doc, const Dict& role_map, const Dict& element) {
    const auto s = element.name("S");
    return s && structure::standard(doc, role_map, *s) == "Figure";
}

// No value means that /Alt is missing or not a string, which callers can tell from a string that
// is there but empty.
std::optional<std::string> alt_of(const Document& doc, const Dict& element) {
    const Object* value = element.get("Alt");
    if (!value) return std::nullopt;
    const SharedObject v = doc.resolve(*value);
    const auto* s = v ? v->as_string() : nullptr;
    if (!s) return std::nullopt;
    return s->to_text();
}

}  // namespace

std::string AltError::message() const {
    switch (kind_) {
        case Kind::NoTags: return "the document has no tags";
        case Kind::NotFigure: return fmt::format("object {} is not a figure", number_);
        case Kind::PageTooLarge: return "the page has more content than can be edited";
        case Kind::DamagedContent:
            return "the figure's content may be in a damaged or unreadable content stream, or after the damage, "
                   "so nothing was changed";
        case Kind::Cos: return text_;
    }
    return text_;
}

Box unite(const Box& a, const Box& b) {
    // `fmin` and `fmax` return the other operand when one is NaN, whereas `std::min` would make
    // the result depend on the argument order.
    return Box{std::fmin(a[0], b[0]), std::fmin(a[1], b[1]), std::fmax(a[2], b[2]), std::fmax(a[3], b[3])};
}

void close(std::vector<Mark>& marks, std::uint64_t& open_mcids, std::map<std::int64_t, Box>& found) {
    // A stray EMC has nothing to end.
    if (marks.empty()) return;
    const Mark mark = marks.back();
    marks.pop_back();
    if (mark.mcid && open_mcids > 0) --open_mcids;
    // A sequence that drew nothing leaves no entry, so its figure ends up without bounds rather
    // than with an empty box.
    if (!mark.bounds) return;
    if (mark.mcid) {
        // The same MCID may be opened more than once: boxes 0 0 1 1 and 5 5 6 6 become 0 0 6 6.
        auto [it, fresh] = found.try_emplace(*mark.mcid, *mark.bounds);
        if (!fresh) it->second = unite(it->second, *mark.bounds);
    }
    if (!marks.empty()) {
        auto& outer = marks.back().bounds;
        outer = outer ? unite(*outer, *mark.bounds) : *mark.bounds;
    }
}

std::vector<Figure> figures(const Document& doc) {
    const auto root = structure::tree_root(doc);
    if (!root) return {};
    const Dict role_map = structure::role_map(doc, *root);
    const auto pages = dovel_model::pages(doc);
    std::unordered_map<ObjRef, std::size_t> page_index;
    // If a page object is listed twice, the first index wins.
    for (std::size_t i = 0; i < pages.size(); ++i) page_index.try_emplace(pages[i].reference, i);

    struct Kept {
        Figure figure;
        std::vector<std::int64_t> mcids;
    };
    std::vector<Kept> kept;
    // Keyed by page because MCID numbers start over on each page.
    std::map<std::size_t, McidSet> wanted;
    for (const auto& e : structure::elements(doc)) {
        if (!is_figure(doc, role_map, e.dict)) continue;
        Kept k;
        k.figure.id = e.id;
        if (e.page) {
            // A page that is not in the page list leaves the index empty, and the figure is listed
            // without being measured.
            if (const auto it = page_index.find(*e.page); it != page_index.end()) k.figure.page_index = it->second;
        }
        k.figure.alt = alt_of(doc, e.dict);
        if (k.figure.page_index) {
            k.mcids = structure::mcids(doc, e.dict);
            wanted[*k.figure.page_index].insert(k.mcids.begin(), k.mcids.end());
        }
        kept.push_back(std::move(k));
    }

    std::map<std::size_t, std::map<std::int64_t, Box>> measured;
    for (const auto& [index, set] : wanted) {
        // Pages whose figures own no MCIDs are not decoded at all.
        if (set.empty()) continue;
        // A fresh budget for each page, so a large page does not use up what later ones need.
        auto budget = dovel_cos::budget::DecodeBudget::page();
        const auto bytes = structure::page_content_within(doc, pages[index].dict, budget);
        measured[index] = Measure(doc, pages[index].dict, set).run(bytes);
    }

    std::vector<Figure> out;
    out.reserve(kept.size());
    for (auto& k : kept) {
        if (k.figure.page_index) {
            const auto it = measured.find(*k.figure.page_index);
            for (const auto mcid : k.mcids) {
                // The page was skipped above, so it has no measurements.
                if (it == measured.end()) break;
                const auto found = it->second.find(mcid);
                if (found == it->second.end()) continue;
                k.figure.bounds = k.figure.bounds ? unite(*k.figure.bounds, found->second) : found->second;
            }
        }
        out.push_back(std::move(k.figure));
    }
    return out;
}

// Hands out a copy, as the loaded object is held only within this call. An object that is missing
// and one that is not a figure give the same error.
std::expected<Dict, AltError> check_figure(const Document& doc, std::uint32_t number, std::uint16_t generation) {
    const auto root = structure::tree_root(doc);
    if (!root) return std::unexpected(AltError::no_tags());
    const Dict role_map = structure::role_map(doc, *root);
    const SharedObject loaded = doc.get(number, generation);
    const Dict* d = loaded ? structure::dict_of(*loaded) : nullptr;
    if (!d || !is_figure(doc, role_map, *d)) return std::unexpected(AltError::not_figure(number));
    return *d;
}

std::expected<void, AltError> set_alt(Document& doc, std::uint32_t number, std::uint16_t generation,
                                      const std::optional<std::string>& text) {
    if (auto checked = check_figure(doc, number, generation); !checked) return std::unexpected(checked.error());
    const std::string_view trimmed = text ? trim_space(*text) : std::string_view();
    // Not null here: the check above has just loaded the same object, and nothing has changed the
    // document since.
    const SharedObject loaded = doc.get(number, generation);
    // The edit is made on a copy and reaches the document only through `set_existing`.
    Object changed = *loaded;
    Dict* d = changed.as_stream_mut() ? &changed.as_stream_mut()->dict : changed.as_dict_mut();
    if (!d) return std::unexpected(AltError::not_figure(number));
    if (trimmed.empty()) {
        d->remove("Alt");
    } else {
        d->set("Alt", Object(dovel_cos::object::PdfString::text(trimmed)));
    }
    if (auto r = doc.set_existing(number, generation, std::move(changed)); !r)
        return std::unexpected(AltError::cos(r.error()));
    return {};
}

}  // namespace dovel_a11y::alt
