// The walk's driver: joins and tokenizes the content streams, drops hidden
// optional content, dispatches every operation, removes paths and inline
// images under the marks, cleans the property lists of marked content that
// lost something, and writes the streams that changed.
#include <algorithm>
#include <cmath>
#include <deque>
#include <string_view>

#include "content/pieces.h"
#include "content/writer.h"
#include "redact/interp/walk.h"

namespace dovel_redact::interp {

namespace {

using dovel_content::Parsed;
using dovel_content::Pieces;

// W and W* belong here because they take effect only with the painting operator that ends the
// path, so they have to be held, kept or removed along with it.
bool is_path_op(std::string_view n) {
    return op_is(n, "m") || op_is(n, "l") || op_is(n, "c") || op_is(n, "v") || op_is(n, "y") || op_is(n, "re") || op_is(n, "h") || op_is(n, "W") ||
           op_is(n, "W*");
}
// n paints nothing but ends the path like the others, so it has to settle what is pending too.
bool is_paint_op(std::string_view n) {
    return op_is(n, "B") || op_is(n, "B*") || op_is(n, "b") || op_is(n, "b*") || op_is(n, "F") || op_is(n, "f") || op_is(n, "f*") || op_is(n, "S") ||
           op_is(n, "s") || op_is(n, "n");
}
// Operations that may turn up between the pieces of a path without ending it. They are applied at
// once but listed only when the path is settled.
bool is_pending_state_op(std::string_view n) {
    return op_is(n, "J") || op_is(n, "M") || op_is(n, "d") || op_is(n, "j") || op_is(n, "w") || op_is(n, "gs");
}
// B, B*, b and b* both stroke and fill, so they are in this list and the next; n is in neither.
bool strokes(std::string_view n) {
    return op_is(n, "B") || op_is(n, "B*") || op_is(n, "b") || op_is(n, "b*") || op_is(n, "S") || op_is(n, "s");
}
bool fills(std::string_view n) {
    return op_is(n, "B") || op_is(n, "B*") || op_is(n, "b") || op_is(n, "b*") || op_is(n, "F") || op_is(n, "f") || op_is(n, "f*");
}

Op bare(const char* name) { return Op(name, std::vector<Object>{}); }

// Walks the operations of one joined content once and sorts those that stay into a list per
// stream. An operation that loses something is left out or replaced, and its stream is flagged;
// only flagged streams are written again. Paths wait in the walk's pending lists until their
// painting operator decides about them.
class Driver {
public:
    // Keeps references to all its arguments, which must outlive it. There is at least one list
    // even for a content without streams, so stream_ is a valid index from the start.
    Driver(Document& doc, Scope& scope, Walk& walk, const Pieces& pieces, const Parsed& parsed,
           const Dict& resources, const Dict& properties)
        : doc_(doc),
          scope_(scope),
          w_(walk),
          pieces_(pieces),
          parsed_(parsed),
          resources_(resources),
          properties_(properties),
          lists_(std::max<std::size_t>(pieces.ends.size(), 1)),
          changed_(lists_.size(), 0) {}

    void run(std::size_t stream_count);

private:
    std::vector<char> hidden_filter();
    void dispatch(const Op& op);
    void add_point(double x, double y);
    void path_op(const Op& op);
    void paint(const Op& op);
    // Keeps a painted path that marks only partly cover, clipped so that
    // nothing of it is drawn under them; false (nothing written) where it
    // can't be.
    bool keep_clipped(const Op& op, const std::vector<PendingOp>& path, const std::vector<PendingOp>& state,
                      std::span<const Rect> touching);
    void flush_pending();
    void inline_image(const Op& op);
    // Lists an operation kept in stream `s`; a count-only walk writes no
    // stream and lists nothing.
    void list(std::size_t s, const Op* op) {
        if (!scope_.count_only) lists_[s].push_back(op);
    }
    void keep(const Op& op) { list(stream_, &op); }
    void keep_returned(const Op& op, bool kept);
    void take_scratch();
    void clean_marked_content();
    // How the clipping glyphs of the text object that begins at operation
    // `bt` are treated (hidden-text walk).
    TextClip text_clip_from(std::size_t bt);
    // Whether anything is painted under the clip a text object ending at
    // operation `et` adds, before the graphics state it was added to is
    // restored (the next text shown counts as painted).
    bool clip_matters(std::size_t et) const;
    // The outlines of a font object, opened once for the page.
    const ClipFont* clip_font(ObjRef ref);
    // ET: the clip of the removed clipping glyphs follows it as a path.
    void end_text_object(const Op& op);
    std::size_t index_of(const Op* op) const;
    std::optional<std::size_t> parsed_at(std::size_t start) const;

    Document& doc_;
    Scope& scope_;
    Walk& w_;
    const Pieces& pieces_;
    const Parsed& parsed_;
    const Dict& resources_;
    const Dict& properties_;
    // What each stream will hold, in order. The pointers lead into parsed_.ops or into owned_, so
    // neither may move its elements while the driver runs.
    std::vector<std::vector<const Op*>> lists_;
    std::vector<char> changed_;
    // Operations made during the walk. A deque, because adding at its end leaves earlier elements
    // in place and the pointers in lists_ stay good; a vector would move them.
    std::deque<Op> owned_;
    std::vector<PendingOp> path_scratch_;
    std::vector<PendingOp> state_scratch_;
    // The stream that kept and new operations go to: the one in which the current operation ends.
    std::size_t stream_ = 0;
    // Points at a local of run() and is null outside its loop; the methods that look ahead use it
    // to pass over hidden operations.
    const std::vector<char>* dropped_ = nullptr;
    bool in_text_ = false;  // between BT and ET
};

// A font that can't be opened is stored as null, so it is tried once and later lookups get the
// same answer.
const ClipFont* Driver::clip_font(ObjRef ref) {
    if (auto it = scope_.clip_fonts.find(ref); it != scope_.clip_fonts.end()) return it->second.get();
    ClipFontPtr opened;
    auto held = doc_.get(ref.num, ref.generation);
    if (const Dict* font = dict_of(held.get())) opened = ClipFont::open(doc_, *font, scope_.budget);
    return scope_.clip_fonts.emplace(ref, std::move(opened)).first->second.get();
}

// Follows q and Q from the end of the text object. In "q f Q" after ET the f is under the clip, so
// the answer is true; in "Q f" the first Q restores the state from before the clip, so it is
// false. Content that ends with nothing painted also gives false.
bool Driver::clip_matters(std::size_t et) const {
    std::size_t depth = 0;
    for (std::size_t j = et + 1; j < parsed_.ops.size(); ++j) {
        if (dropped_ && (*dropped_)[j]) continue;
        const std::string_view n = parsed_.ops[j].operator_;
        if (op_is(n, "q")) {
            ++depth;
        } else if (op_is(n, "Q")) {
            if (depth == 0) return false;
            --depth;
        } else if (is_paint_op(n) && !op_is(n, "n")) {
            return true;
        } else if (op_is(n, "sh") || op_is(n, "Do") || op_is(n, "BI") || op_is(n, "Tj") || op_is(n, "TJ") ||
                   op_is(n, "'") || op_is(n, "\"")) {
            return true;
        }
    }
    return false;
}

// Looks ahead from BT to its ET on copies of the render mode and font, leaving the walk's own
// state alone. Outside means no text is shown in mode 7, or nothing is painted under the clip.
// Kept means the clip can't be rebuilt from outlines; Outlines means it can.
TextClip Driver::text_clip_from(std::size_t bt) {
    std::int64_t mode = w_.gs.render_mode;
    std::optional<ObjRef> font = w_.gs.font_ref;
    bool clipping_only = false;
    bool keep = false;
    for (std::size_t j = bt + 1; j < parsed_.ops.size(); ++j) {
        if (dropped_ && (*dropped_)[j]) continue;
        const Op& op = parsed_.ops[j];
        const std::string_view n = op.operator_;
        if (op_is(n, "ET")) {
            if (!clipping_only || !clip_matters(j)) return TextClip::Outside;
            return keep ? TextClip::Kept : TextClip::Outlines;
        }
        // A text object that never ends adds no clip.
        if (op_is(n, "BT")) return TextClip::Outside;
        if (op_is(n, "Tr")) {
            // A missing or non-numeric operand counts as mode 0, just as dispatch() reads it, so
            // the look-ahead and the walk agree.
            const auto v = op.operands.empty() ? std::nullopt : number(op.operands.back());
            mode = v ? saturating_int(*v) : 0;
        } else if (op_is(n, "Tf")) {
            // Cleared first: a name that isn't among the fonts, or a font given directly, leaves
            // no reference, and text in mode 7 then makes the result Kept.
            font.reset();
            if (auto name = op.operands.size() >= 2 ? op.name_back(1) : std::nullopt)
                if (const Object* entry = w_.fonts.get(*name)) font = entry->as_ref();
        } else if (op_is(n, "q") || op_is(n, "Q") || op_is(n, "cm") || op_is(n, "gs") || op_is(n, "Do") ||
                   op_is(n, "BI") || op_is(n, "sh")) {
            // The state or the drawing changes inside the text object:
            // its clip is left as it is drawn.
            keep = true;
        } else if (op_is(n, "Tj") || op_is(n, "TJ") || op_is(n, "'") || op_is(n, "\"")) {
            // Modes 4 to 6 paint the glyphs as well as adding them to the clip, so outlines alone
            // can't stand in for them.
            if (mode >= 4 && mode <= 6) keep = true;
            if (mode == 7) {
                clipping_only = true;
                if (!font || !clip_font(*font)) keep = true;
            }
        }
    }
    return TextClip::Outside;
}

// The replacement clip is written after ET, since path operators don't belong inside a text
// object.
void Driver::end_text_object(const Op& op) {
    if (!w_.pending_path.empty()) flush_pending();
    keep(op);
    Walk& w = w_;
    // Glyphs whose outlines are empty clip everything away, as they did;
    // glyphs whose outlines can't be read add no clip, as where drawn.
    if (w.text_clip == TextClip::Outlines && w.clip_outlined && !scope_.count_only) {
        // With no outlines gathered, a rectangle of no size becomes the path, and a clip to it
        // shows nothing.
        if (w.clip_ops.empty())
            w.output.ops.emplace_back("re", std::vector<Object>{dovel_content::num(0), dovel_content::num(0),
                                                               dovel_content::num(0), dovel_content::num(0)});
        for (Op& o : w.clip_ops) w.output.ops.push_back(std::move(o));
        // W only marks the path as a clip; the n after it ends the path unpainted and puts the
        // clip into effect.
        w.output.ops.push_back(bare("W"));
        w.output.ops.push_back(bare("n"));
        // take_scratch() reads this flag to mark the stream for writing.
        w.output.changed = true;
        take_scratch();
    }
    w.text_clip = TextClip::Outside;
    w.clip_ops.clear();
    w.clip_outlined = false;
}

// Flags the operations inside hidden layers, including the operators that open and close them.
// With L hidden, all five operations of "/OC /L BDC /X BMC f EMC EMC" are dropped and the layer is
// counted once, because the inner BMC only inherits the state.
std::vector<char> Driver::hidden_filter() {
    std::vector<char> dropped(parsed_.ops.size(), 0);
    if (!scope_.drop_hidden_layers) return dropped;
    std::vector<char> stack;
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < parsed_.ops.size(); ++i) {
        const Op& op = parsed_.ops[i];
        const std::string_view name = op.operator_;
        const bool top = !stack.empty() && stack.back();
        if (op_is(name, "BDC") || op_is(name, "BMC")) {
            bool hidden = top;
            // The layer is looked up only when the surrounding content is visible; nothing inside
            // a hidden section can bring it back.
            if (!hidden && op_is(name, "BDC") && op.operands.size() >= 2 && op.name_back(1) == "OC") {
                const Object& last = op.operands.back();
                if (auto name = last.as_name()) {
                    // A name missing from the properties leaves the content visible.
                    if (const Object* value = properties_.get(*name)) hidden = scope_.layer_hidden(doc_, *value);
                } else {
                    hidden = scope_.layer_hidden(doc_, last);
                }
            }
            stack.push_back(hidden ? 1 : 0);
            if (hidden) {
                dropped[i] = 1;
                if (!top) ++counted;
            }
        } else if (op_is(name, "EMC")) {
            // An EMC that closes nothing is kept and doesn't disturb the nesting.
            if (stack.empty()) continue;
            if (stack.back()) dropped[i] = 1;
            stack.pop_back();
        } else if (top) {
            dropped[i] = 1;
        }
    }
    if (counted > 0) {
        scope_.hidden_count += counted;
        // All streams are marked, not just those that held hidden content.
        std::fill(changed_.begin(), changed_.end(), 1);
    }
    return dropped;
}

// Drops hidden content first, then dispatches the rest, cleans property lists once the lists are
// complete, and writes the flagged streams last.
void Driver::run(std::size_t stream_count) {
    const std::vector<char> dropped = hidden_filter();
    dropped_ = &dropped;
    for (std::size_t i = 0; i < parsed_.ops.size(); ++i) {
        if (dropped[i]) continue;
        const Op& op = parsed_.ops[i];
        const auto [first, last] = pieces_.pieces_of(op);
        // An operation split across streams is written whole into the last of them. The earlier
        // ones must be rewritten too, or their share of it would remain and be read a second time.
        if (first < last)
            for (std::size_t p = first; p <= last && p < changed_.size(); ++p) changed_[p] = 1;
        stream_ = std::min(last, lists_.size() - 1);
        // Must be settled before the first glyph is shown, as the treatment depends on everything
        // up to ET.
        if (scope_.visible_area && op_is(op.operator_, "BT")) {
            w_.text_clip = text_clip_from(i);
            w_.clip_ops.clear();
            w_.clip_outlined = false;
        }
        if (op_is(op.operator_, "ET")) {
            in_text_ = false;
            end_text_object(op);
            continue;
        }
        if (op_is(op.operator_, "BT")) in_text_ = true;
        dispatch(op);
    }
    // The filter is a local of this method, so the pointer is cleared before it can dangle.
    dropped_ = nullptr;
    // A path still pending after the last stream stays as it was.
    flush_pending();
    if (!scope_.count_only) clean_marked_content();

    const auto edges = pieces_.comment_edges(parsed_);
    // No value means the stream keeps the bytes it has.
    w_.output.streams.assign(stream_count, std::nullopt);
    // A count-only walk rewrites nothing, not even the streams an operation
    // split across them would rewrite.
    if (scope_.count_only) return;
    for (std::size_t s = 0; s < stream_count && s < lists_.size(); ++s) {
        if (!changed_[s]) continue;
        std::vector<std::uint8_t> bytes;
        const bool opens_in_comment = s < edges.size() && edges[s].first;
        const bool ends_in_comment = s < edges.size() && edges[s].second;
        // A comment can run on from one stream into the next. The line break closes one left open
        // by the stream before; the % below opens one again, so that the rest of the comment at
        // the start of the next stream isn't read as operators.
        if (opens_in_comment) bytes.push_back('\n');
        for (const Op* op : lists_[s]) dovel_content::write_op(*op, bytes);
        if (ends_in_comment) bytes.push_back('%');
        w_.output.streams[s] = std::move(bytes);
    }
}

// Moves the operations a handler left in the output into owned_ and lists them in the current
// stream, at the place reached so far. The output is empty and unflagged afterwards, ready for the
// next handler.
void Driver::take_scratch() {
    for (Op& op : w_.output.ops) {
        owned_.push_back(std::move(op));
        list(stream_, &owned_.back());
    }
    w_.output.ops.clear();
    if (w_.output.changed) changed_[stream_] = 1;
    w_.output.changed = false;
}

// A kept operation comes before whatever was written for it; for one that isn't kept, the new
// operations alone take its place.
void Driver::keep_returned(const Op& op, bool kept) {
    if (kept) keep(op);
    take_scratch();
}

// Grows the path's box by one point, taken through the matrix in force now. With the matrix 2 0 0
// 2 10 0, the point 3 4 lands on 16 8.
void Driver::add_point(double x, double y) {
    const Matrix& m = w_.gs.ctm;
    const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
    // NaN compares false with everything and would spoil the box, so such a point is left out.
    if (std::isnan(px) || std::isnan(py)) return;
    if (!w_.path_box) {
        w_.path_box = Rect{px, py, px, py};
        return;
    }
    Rect& b = *w_.path_box;
    b[0] = std::min(b[0], px);
    b[1] = std::min(b[1], py);
    b[2] = std::max(b[2], px);
    b[3] = std::max(b[3], py);
}

// Measures the path where marks make that necessary and holds the operation back, since only the
// painting operator decides whether it stays.
void Driver::path_op(const Op& op) {
    const std::string_view n = op.operator_;
    // Only a path painted over marks is measured.
    const bool measured = !scope_.count_only && !scope_.marks.empty();
    if (!measured) {
        if (op_is(n, "W") || op_is(n, "W*")) w_.clip_pending = true;
    } else if (op_is(n, "m") || op_is(n, "l")) {
        if (auto p = op.nums<2>()) add_point((*p)[0], (*p)[1]);
    } else if (op_is(n, "c")) {
        // Control points are measured like end points: a Bézier curve stays within the hull of its
        // points, so the box can be too large but never too small.
        if (auto p = op.nums<6>())
            for (int k = 0; k < 3; ++k) add_point((*p)[2 * k], (*p)[2 * k + 1]);
    } else if (op_is(n, "v") || op_is(n, "y")) {
        if (auto p = op.nums<4>())
            for (int k = 0; k < 2; ++k) add_point((*p)[2 * k], (*p)[2 * k + 1]);
    } else if (op_is(n, "re")) {
        if (auto p = op.nums<4>()) {
            const auto [x, y, wd, ht] = *p;
            add_point(x, y);
            // All four corners are needed, because under a rotated or skewed matrix two opposite
            // ones don't bound the rectangle.
            add_point(x + wd, y);
            add_point(x, y + ht);
            add_point(x + wd, y + ht);
        }
    } else if (op_is(n, "W") || op_is(n, "W*")) {
        w_.clip_pending = true;
    }
    w_.pending_path.push_back(PendingOp{&op, stream_});
}

// Lists the pending path unchanged, each operation in the stream it came from, followed by the
// state operations met while it was built.
void Driver::flush_pending() {
    for (const PendingOp& p : w_.pending_path) list(p.stream, p.op);
    for (const PendingOp& p : w_.pending_state_ops) list(p.stream, p.op);
    w_.pending_path.clear();
    w_.pending_state_ops.clear();
    w_.path_box.reset();
    w_.clip_pending = false;
}

// Settles the pending path in one of three ways: kept as it is, kept under a clip that leaves out
// the marks, or removed. The box, the pending lists and the clip flag are all reset on the way, so
// nothing leaks into the next path.
void Driver::paint(const Op& op) {
    const std::optional<Rect> box = std::exchange(w_.path_box, std::nullopt);
    // The pending lists change places with scratch ones, keeping both
    // allocations for the next path.
    std::vector<PendingOp>& path = path_scratch_;
    std::vector<PendingOp>& state = state_scratch_;
    path.swap(w_.pending_path);
    state.swap(w_.pending_state_ops);
    w_.pending_path.clear();
    w_.pending_state_ops.clear();
    const bool clip = std::exchange(w_.clip_pending, false);
    const std::string_view n = op.operator_;

    bool hit = false;
    Rect test{};
    std::vector<Rect> touching;
    // A path ended by n shows nothing, so it stays even where it lies under a mark.
    if (!scope_.count_only && n != "n" && box && !scope_.marks.empty()) {
        test = *box;
        // A stroke reaches beyond its path, so the box is widened before it is compared with the
        // marks.
        if (strokes(n)) {
            std::size_t segments = 0;
            bool rectangle = false;
            for (const PendingOp& p : path) {
                const std::string_view o = p.op->operator_;
                if (op_is(o, "c") || op_is(o, "h") || op_is(o, "l") || op_is(o, "v") || op_is(o, "y")) ++segments;
                if (op_is(o, "re")) {
                    ++segments;
                    rectangle = true;
                }
            }
            const Gs& g = w_.gs;
            // Miter joins can stick out by the miter limit times half the line width, but only
            // where two segments meet or a rectangle has corners.
            const double join =
                (g.line_join == 0 && (segments >= 2 || rectangle)) ? std::max(1.0, g.miter_limit) : 1.0;
            // The corner of a square cap lies √2 times half the line width from the end point.
            const double f = g.line_cap == 2 ? std::max(join, 1.4142135623730951) : join;
            const Matrix& m = g.ctm;
            // The root of the summed squares is at least the matrix's largest stretch, so it holds
            // for lines in any direction. With no scaling, width 4, miter joins, limit 10 and a
            // rectangle, e is 10 × 4 × 0.5 × √2, about 28.3. Widths under 1 count as 1.
            const double e =
                f * std::max(0.5, std::max(1.0, g.line_width) * 0.5 *
                                      std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d));
            test = Rect{test[0] - e, test[1] - e, test[2] + e, test[3] + e};
        }
        for (const Rect& mark : scope_.marks) {
            if (!overlaps(mark, test)) continue;
            hit = true;
            touching.push_back(mark);
        }
    }
    // A path that also sets a clip isn't wrapped, because the closing Q would undo that clip for
    // what follows. One wholly under the marks has nothing left to show and goes straight to
    // removal.
    if (hit && !clip && !Scope::covered(scope_.marks, test) && keep_clipped(op, path, state, touching)) return;
    if (hit) {
        // The path may have begun in earlier streams, and each of those has to be written again
        // without its part.
        for (const PendingOp& p : path) changed_[p.stream] = 1;
        changed_[stream_] = 1;
        ++scope_.tally.paths_removed;
        // Line width, dash and the like still apply to later paths, so they stay when the path
        // goes.
        for (const PendingOp& p : state) list(p.stream, p.op);
        // The clip went with the path. Where the marks cover it, an empty clip takes its place, so
        // that later content it confined isn't shown at large. The unwidened box is compared, as a
        // clip follows the path and not its stroke.
        if (clip && Scope::covered(scope_.marks, *box)) {
            w_.output.ops.emplace_back("re", std::vector<Object>{Object(0), Object(0), Object(0), Object(0)});
            w_.output.ops.push_back(bare("W"));
            w_.output.ops.push_back(bare("n"));
            take_scratch();
        }
        return;
    }
    uses_patterns(w_.output, w_.gs, fills(n), strokes(n));
    for (const PendingOp& p : path) list(p.stream, p.op);
    // State operations go before the painting operator, so they still apply to this path.
    for (const PendingOp& p : state) list(p.stream, p.op);
    keep(op);
}

// Writes the state operations, q, the clip, the path, its painting operator and Q, in that order.
// Every check comes before the first write, so after false the caller can still remove the path.
bool Driver::keep_clipped(const Op& op, const std::vector<PendingOp>& path, const std::vector<PendingOp>& state,
                          std::span<const Rect> touching) {
    // Inside a text object q and Q are not allowed, and a path begun in an
    // earlier stream can't be put inside q ... Q written in this one.
    if (in_text_) return false;
    for (const PendingOp& p : path)
        if (p.stream != stream_) return false;
    // An empty result means no clip could be made for these marks under this matrix.
    std::vector<Op> clip = exclusion_clip(w_.gs.ctm, touching);
    if (clip.empty()) return false;
    changed_[stream_] = 1;
    ++scope_.tally.paths_clipped;
    uses_patterns(w_.output, w_.gs, fills(op.operator_), strokes(op.operator_));
    // The state operations met while the path was built keep their effect
    // after the Q.
    for (const PendingOp& p : state) list(p.stream, p.op);
    w_.output.ops.emplace_back("q", std::vector<Object>{});
    for (Op& c : clip) w_.output.ops.push_back(std::move(c));
    // Called here and again after the path: new operations join the list only through this call,
    // and it has to come between the direct additions to keep the order.
    take_scratch();
    for (const PendingOp& p : path) list(p.stream, p.op);
    keep(op);
    w_.output.ops.emplace_back("Q", std::vector<Object>{});
    take_scratch();
    return true;
}

// Removes the image if its box overlaps a mark at all; a partly covered one isn't cut. A
// count-only walk counts it and goes on.
void Driver::inline_image(const Op& op) {
    // An image mask is painted in the fill colour, which may be a pattern.
    uses_patterns(w_.output, w_.gs, true, false);
    if (!scope_.marks.empty()) {
        // An image fills the unit square, so the matrix alone gives its place: 20 0 0 10 5 5 puts
        // it at 5 5 25 15.
        const auto b = w_.gs.ctm.bbox(0, 0, 1, 1);
        const Rect box{b[0], b[1], b[2], b[3]};
        bool hit = false;
        for (const Rect& mark : scope_.marks)
            if (overlaps(mark, box)) hit = true;
        if (hit) {
            if (scope_.count_only) {
                ++w_.output.found;
            } else {
                ++scope_.tally.images_removed;
                changed_[stream_] = 1;
                // Returning before keep() is what leaves the image out of the stream.
                return;
            }
        }
    }
    keep(op);
}

// Path and painting operators go first, as they work on the pending path. Any other operator but a
// state one flushes that path before it is handled, so the order of the content holds.
void Driver::dispatch(const Op& op) {
    const std::string_view n = op.operator_;
    if (is_path_op(n)) return path_op(op);
    if (is_paint_op(n)) return paint(op);
    if (!w_.pending_path.empty()) {
        if (is_pending_state_op(n)) {
            // Applied right away, so that a line width set in the middle of a path counts when the
            // stroke is measured.
            w_.graphics_state(doc_, scope_, op);
            w_.pending_state_ops.push_back(PendingOp{&op, stream_});
            return;
        }
        flush_pending();
    }
    Walk& w = w_;
    Gs& gs = w.gs;
    // The last operand as a number, or the fallback when there is none or it isn't a number.
    const auto last_or = [&](double fallback) {
        if (op.operands.empty()) return fallback;
        return number(op.operands.back()).value_or(fallback);
    };
    if (op_is(n, "q") || op_is(n, "Q") || op_is(n, "cm") || op_is(n, "w") || op_is(n, "J") || op_is(n, "M") || op_is(n, "j") || op_is(n, "Tf") ||
        op_is(n, "gs")) {
        w.graphics_state(doc_, scope_, op);
    } else if (op_is(n, "BT")) {
        w.text_matrix = Matrix{};
        w.line_matrix = Matrix{};
    } else if (op_is(n, "Td") || op_is(n, "TD")) {
        if (auto t = op.nums<2>()) {
            // The offset is in the units of the current line, so it is applied before the line
            // matrix: with a scale of 2, "5 0 Td" moves by 10.
            w.line_matrix = Matrix{1, 0, 0, 1, (*t)[0], (*t)[1]}.then(w.line_matrix);
            w.text_matrix = w.line_matrix;
            // TD also sets the leading to the negated vertical offset: after "0 -12 TD" it is 12,
            // and a later T* moves down by 12 again.
            if (op_is(n, "TD")) gs.leading = -(*t)[1];
        }
    } else if (op_is(n, "T*")) {
        w.line_matrix = Matrix{1, 0, 0, 1, 0, -gs.leading}.then(w.line_matrix);
        w.text_matrix = w.line_matrix;
    } else if (op_is(n, "Tm")) {
        // Without six numbers both matrices stay as they were.
        if (auto m = op.nums<6>()) {
            w.text_matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
            w.line_matrix = w.text_matrix;
        }
    } else if (op_is(n, "Tc")) {
        gs.char_spacing = last_or(0);
    } else if (op_is(n, "Tw")) {
        gs.word_spacing = last_or(0);
    } else if (op_is(n, "TL")) {
        gs.leading = last_or(0);
    } else if (op_is(n, "Ts")) {
        gs.rise = last_or(0);
    } else if (op_is(n, "Tz")) {
        const auto v = op.operands.empty() ? std::nullopt : number(op.operands.back());
        // The operand is a percentage, so 50 gives 0.5; a missing one gives the normal width.
        gs.horizontal_scaling = v ? *v / 100 : 1;
    } else if (op_is(n, "Tr")) {
        const auto v = op.operands.empty() ? std::nullopt : number(op.operands.back());
        gs.render_mode = v ? saturating_int(*v) : 0;
    } else if (op_is(n, "Tj") || op_is(n, "TJ") || op_is(n, "'") || op_is(n, "\"")) {
        return keep_returned(op, w.show_text(scope_, op, w.output));
    } else if (op_is(n, "sh")) {
        // A count-only walk falls through and keeps the shading without looking at the marks.
        if (!scope_.count_only) return keep_returned(op, Walk::shading(gs, scope_.marks, w.touched_ops, op, w.output));
    } else if (op_is(n, "BI")) {
        return inline_image(op);
    } else if (op_is(n, "Do")) {
        return keep_returned(op, w.draw_xobject(doc_, scope_, resources_, op, w.output));
    } else if (op_is(n, "G") || op_is(n, "K") || op_is(n, "RG")) {
        // Choosing a plain colour ends the use of a pattern, so later painting isn't put down to
        // it.
        gs.stroke_pattern.reset();
    } else if (op_is(n, "g") || op_is(n, "k") || op_is(n, "rg")) {
        gs.fill_pattern.reset();
    } else if (op_is(n, "CS") || op_is(n, "cs")) {
        // Choosing the Pattern space keeps the remembered pattern; the SCN or scn that follows
        // names the new one.
        if (op.name_back(0) != "Pattern") (op_is(n, "CS") ? gs.stroke_pattern : gs.fill_pattern).reset();
    } else if (op_is(n, "SCN") || op_is(n, "scn")) {
        auto& pattern = op_is(n, "SCN") ? gs.stroke_pattern : gs.fill_pattern;
        if (auto name = op.name_back(0)) {
            // Recorded when selected, whether or not anything is painted with it afterwards.
            w.output.selected_patterns.emplace_back(*name);
            pattern = std::string(*name);
        } else {
            pattern.reset();
        }
    }
    keep(op);
}

// Gives the position of an operation that lies in the parsed array, and the array's size for one
// made during the walk.
std::size_t Driver::index_of(const Op* op) const {
    const Op* base = parsed_.ops.data();
    if (op >= base && op < base + parsed_.ops.size()) return static_cast<std::size_t>(op - base);
    return parsed_.ops.size();
}

// Finds the operation that starts at exactly this offset. The binary search relies on the parsed
// operations being in order of their start.
std::optional<std::size_t> Driver::parsed_at(std::size_t start) const {
    auto it = std::lower_bound(parsed_.ops.begin(), parsed_.ops.end(), start,
                               [](const Op& o, std::size_t s) { return o.start < s; });
    if (it == parsed_.ops.end() || it->start != start) return std::nullopt;
    return static_cast<std::size_t>(it - parsed_.ops.begin());
}

// Works in three passes: finds which parsed operations survived, marks the sections around those
// that didn't, and takes the replacement text out of the property lists of the marked sections.
// Otherwise /ActualText could still spell out words that were removed.
void Driver::clean_marked_content() {
    const std::size_t count = parsed_.ops.size();
    std::vector<char> kept(count, 0);
    for (const auto& list : lists_) {
        for (const Op* op : list) {
            std::size_t i = index_of(op);
            if (i < count) {
                // An operation made during the walk counts as kept only if it equals the parsed
                // one at the same offset; a text operator that lost glyphs differs and so counts
                // as lost.
                kept[i] = 1;
            } else if (auto at = parsed_at(op->start); at && *op == parsed_.ops[*at]) {
                kept[*at] = 1;
            }
        }
    }
    std::vector<char> touched(count, 0);
    std::vector<std::size_t> open;
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Op& op = parsed_.ops[i];
        if (op.operator_ == "BDC" || op.operator_ == "BMC") {
            open.push_back(i);
        } else if (op.operator_ == "EMC") {
            if (!open.empty()) open.pop_back();
        } else if (!kept[i] || w_.touched_ops.contains(op.start)) {
            // Goes from the innermost open section outwards, since the text of an outer one covers
            // the inner too. It can stop at a marked section, because those around it were marked
            // at the same time.
            for (auto it = open.rbegin(); it != open.rend() && !touched[*it]; ++it) {
                touched[*it] = 1;
                any = true;
            }
        }
    }
    if (!any) return;
    for (std::size_t s = 0; s < lists_.size(); ++s) {
        // A reference to the pointer, so that the list entry itself can be switched to the
        // rewritten operation.
        for (const Op*& op : lists_[s]) {
            // BMC has no property list, so there is nothing to clean.
            if (op->operator_ != "BDC" || op->operands.empty()) continue;
            const std::size_t i = index_of(op);
            std::optional<std::size_t> at = i < count ? std::optional<std::size_t>(i) : parsed_at(op->start);
            if (!at || !touched[*at]) continue;
            const Object& last = op->operands.back();
            const Object* value = &last;
            if (auto name = last.as_name()) {
                value = properties_.get(*name);
                if (!value) continue;
            }
            auto held = doc_.resolve(*value);
            const Dict* dict = dict_of(held.get());
            if (!dict) continue;
            // The dictionary in the document is left alone, as other content may refer to it by
            // the same name.
            Dict copy = *dict;
            bool removed = false;
            // remove() stands before the ||, so it runs for every key; the other way round, the
            // loop would stop removing after the first hit.
            for (const char* key : {"ActualText", "Alt", "E", "T"}) removed = copy.remove(key).has_value() || removed;
            if (!removed) continue;
            Op rewritten = *op;
            // The cleaned dictionary is written in place: "/Span /P0 BDC" becomes "/Span << ... >>
            // BDC".
            rewritten.operands.back() = Object(std::move(copy));
            owned_.push_back(std::move(rewritten));
            op = &owned_.back();
            changed_[s] = 1;
            ++scope_.tally.properties_cleaned;
        }
    }
}

// The substitute metrics, built once: every walk (a page's and each form's)
// shares them.
MetricsPtr shared_fallback() { return dovel_fonts::pdf::Metrics::shared_fallback(); }

}  // namespace

Gs initial_state() { return Gs::initial(shared_fallback()); }

// Starts from the initial graphics state, as for content that inherits nothing; process_from()
// takes a state instead.
void process(Output& out, Document& doc, Scope& scope, std::span<const std::vector<std::uint8_t>> pieces,
             const Dict& resources) {
    process_from(out, doc, scope, pieces, resources, initial_state());
}

void process_from(Output& out, Document& doc, Scope& scope, std::span<const std::vector<std::uint8_t>> pieces,
                  const Dict& resources, Gs gs) {
    // The joined bytes and the parsed operations live until the walk is over, as the driver only
    // refers to them.
    const Pieces joined = Pieces::join(pieces);
    const Parsed parsed = dovel_content::parse_pieces(joined.bytes, joined.ends);
    process_parsed(out, doc, scope, joined, parsed, resources, std::move(gs));
}

// Looks up the resources once, runs the driver and replaces out as a whole, so nothing from an
// earlier call remains in it.
void process_parsed(Output& out, Document& doc, Scope& scope, const Pieces& joined, const Parsed& parsed,
                    const Dict& resources, Gs gs) {
    Walk walk;
    walk.fonts = res_dict(doc, resources, "Font");
    walk.ext_g_states = res_dict(doc, resources, "ExtGState");
    walk.xobjects = res_dict(doc, resources, "XObject");
    for (const auto& [key, value] : res_dict(doc, resources, "Pattern")) walk.pattern_names.emplace_back(key.view());
    walk.fallback_font = shared_fallback();
    // A state handed in without a font gets the substitute one, so text shown before any Tf still
    // has metrics.
    if (!gs.font) gs.font = walk.fallback_font;
    walk.gs = std::move(gs);
    const Dict properties = res_dict(doc, resources, "Properties");

    walk.output.inline_image_damage = parsed.uncertain_images != 0;
    // Numbers left after the last operator draw nothing (a writer's stray
    // length after the content): only other skipped bytes are damage.
    walk.output.syntax_damage = parsed.skipped > parsed.trailing_numbers;
    Driver driver(doc, scope, walk, joined, parsed, resources, properties);
    driver.run(joined.ends.size());
    out = std::move(walk.output);
}

}  // namespace dovel_redact::interp
