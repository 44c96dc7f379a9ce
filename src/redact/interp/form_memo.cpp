/*
 * Remembers what drawing a form did to the walk, so that a later drawing from the same starting
 * state can be replayed without walking the form again. A FormRecording notes the counters before
 * the walk, and its keep turns the differences into a memo stored under the form's reference. A
 * later drawing asks find for a memo with an equal start and enough budget left, and replay
 * applies it to the Scope and Output. Keep must run after the walk and before the recording is
 * destroyed, because it reads the run frame that the destructor pops.
 */
#include "redact/interp/form_memo.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

namespace dovel_redact::interp {

namespace {

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals itself when its
// bits agree. A false mismatch only costs another walk, while a false match would replay the wrong
// result.
bool same_number(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_matrix(const Matrix& a, const Matrix& b) {
    return same_number(a.a, b.a) && same_number(a.b, b.b) && same_number(a.c, b.c) && same_number(a.d, b.d) &&
           same_number(a.e, b.e) && same_number(a.f, b.f);
}

// Each part of the graphics state that can affect a form's walk has to be compared here. A field
// added to Gs and left out would let a memo be replayed in a state it was not recorded in.
bool same_gs(const Gs& a, const Gs& b) {
    return a.fill_pattern == b.fill_pattern && a.stroke_pattern == b.stroke_pattern && a.font == b.font &&
           same_matrix(a.ctm, b.ctm) && same_number(a.font_size, b.font_size) &&
           same_number(a.char_spacing, b.char_spacing) && same_number(a.word_spacing, b.word_spacing) &&
           a.render_mode == b.render_mode && same_number(a.horizontal_scaling, b.horizontal_scaling) &&
           same_number(a.leading, b.leading) && same_number(a.rise, b.rise) &&
           same_number(a.line_width, b.line_width) && same_number(a.miter_limit, b.miter_limit) &&
           a.line_join == b.line_join && a.line_cap == b.line_cap && a.vertical_font == b.vertical_font &&
           a.type3_unscoped == b.type3_unscoped;
}

bool same_end(const std::optional<GlyphEnd>& a, const std::optional<GlyphEnd>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (same_number(a->x, b->x) && same_number(a->y, b->y) && same_number(a->size, b->size));
}

template <class T>
std::vector<T> tail(const std::vector<T>& v, std::size_t from) {
    // The start is clamped to the size, so a log shorter than expected gives an empty tail and not
    // an iterator past the end.
    return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(std::min(from, v.size())), v.end());
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

Tally minus(const Tally& a, const Tally& b) {
    // The values are given by position, so their order must follow the fields of Tally, and a new
    // field must be added here and in add.
    return Tally{a.glyphs_removed - b.glyphs_removed,   a.images_removed - b.images_removed,
                 a.images_cleared - b.images_cleared,   a.paths_removed - b.paths_removed,
                 a.forms_rewritten - b.forms_rewritten, a.forms_removed - b.forms_removed,
                 a.properties_cleaned - b.properties_cleaned, a.paths_clipped - b.paths_clipped};
}

void add(Tally& to, const Tally& d) {
    to.glyphs_removed += d.glyphs_removed;
    to.images_removed += d.images_removed;
    to.images_cleared += d.images_cleared;
    to.paths_removed += d.paths_removed;
    to.forms_rewritten += d.forms_rewritten;
    to.forms_removed += d.forms_removed;
    to.properties_cleaned += d.properties_cleaned;
    to.paths_clipped += d.paths_clipped;
}

}  // namespace

bool FormStart::same(const FormStart& other) const {
    // run_size is left out on purpose; find compares it only for capped memos, whose result
    // depends on how long the run already was.
    return depth == other.depth && same_gs(gs, other.gs) && inherited.has_value() == other.inherited.has_value() &&
           (!inherited || *inherited == *other.inherited) && walking == other.walking &&
           run_white_end == other.run_white_end &&
           run_blank == other.run_blank && same_end(last_end, other.last_end);
}

// The pointer leads into the form's vector, so a later keep for the same form may overwrite or
// move what it points to.
const FormMemo* FormMemos::find(ObjRef form, const FormStart& start, const Scope& scope) const {
    const auto it = by_form_.find(form);
    if (it == by_form_.end()) return nullptr;
    for (const FormMemo& m : it->second.memos)
        if (m.start.same(start) && (!m.capped || m.start.run_size == start.run_size) && replayable(scope, m))
            return &m;
    return nullptr;
}

void FormMemos::keep(ObjRef form, FormMemo memo) {
    std::size_t bytes = memo.prefix.size() + memo.run_after.size();
    for (const auto& t : memo.texts) bytes += t.size();
    if (text_bytes_ + bytes > kMaxMemoTextBytes * 16) return;
    auto& kept = by_form_[form];
    // A full form reuses its slots in turn, oldest first. The number of memos held does not
    // change, so count_ stays, and this still works once kMaxMemos has been reached.
    if (kept.memos.size() >= kMaxMemosPerForm) {
        kept.memos[kept.next] = std::move(memo);
        kept.next = (kept.next + 1) % kMaxMemosPerForm;
        text_bytes_ += bytes;
        return;
    }
    if (count_ >= kMaxMemos) return;
    kept.memos.push_back(std::move(memo));
    ++count_;
    text_bytes_ += bytes;
}

// The incomplete flag and drawn_again_from are saved and reset, so that after the walk they tell
// what this drawing alone did. The largest size_t stands for no form drawn again.
FormRecording::FormRecording(Scope& scope, FormStart start, const Output& out)
    : scope_(scope),
      start_(std::move(start)),
      was_incomplete_(std::exchange(scope.incomplete, false)),
      entry_blank_(Scope::blank(scope.run)),
      log_from_(scope.run_log.size()),
      items_(scope.budget.items),
      bytes_(scope.budget.remaining),
      refused_(scope.budget.refused),
      image_bytes_(scope.image_budget.remaining),
      image_refused_(scope.image_budget.refused),
      hidden_(scope.hidden_count),
      tally_(scope.tally),
      patterns_(out.used_patterns.size()),
      drawn_again_(std::exchange(scope.drawn_again_from, static_cast<std::size_t>(-1))) {
    ++scope_.recording;
    Scope::RunFrame frame;
    frame.start = scope.run.size();
    scope_.run_frames.push_back(std::move(frame));
}

FormRecording::~FormRecording() {
    scope_.run_frames.pop_back();
    scope_.incomplete = was_incomplete_ || scope_.incomplete;
    scope_.drawn_again_from = std::min(drawn_again_, scope_.drawn_again_from);
    // Recordings nest, and an outer one still needs the log from its own log_from_ onwards, so
    // only the outermost clears it.
    if (--scope_.recording == 0) {
        scope_.run_log.clear();
        scope_.run_log_bytes = 0;
        scope_.run_log_full = false;
    }
}

void FormRecording::keep(ObjRef form, const Output& walked, const Output& out, std::optional<ObjRef> made) {
    const DecodeBudget& budget = scope_.budget;
    const Scope::RunFrame& frame = scope_.run_frames.back();
    // A drawing that named the copy of a form walked around it holds for
    // that walk alone.
    if (scope_.drawn_again_from < start_.depth) return;
    // A memo needs a whole log and a drawing that met no refusal. A budget larger than at the
    // start would make the unsigned differences below wrap around.
    if (scope_.run_log_full || budget.refused != refused_ || scope_.image_budget.refused != image_refused_ ||
        budget.items > items_ || budget.remaining > bytes_ || scope_.image_budget.remaining > image_bytes_)
        return;
    if (!scope_.form_memos) scope_.form_memos = std::make_shared<FormMemos>();
    FormMemo m;
    // Moves the start out, so keep can be used once per recording.
    m.start = std::move(start_);
    m.items = items_ - budget.items;
    m.bytes = bytes_ - budget.remaining;
    m.image_bytes = image_bytes_ - scope_.image_budget.remaining;
    m.slack_after = budget.slack;
    m.tally = minus(scope_.tally, tally_);
    m.sets_incomplete = scope_.incomplete;
    m.flushed = frame.flushed;
    m.reach = frame.reach;
    m.capped = frame.capped;
    m.prefix = frame.flushed ? frame.prefix : scope_.run.substr(std::min(frame.start, scope_.run.size()));
    // The first run that ended began with the run the drawing started with.
    const bool first_logged = frame.flushed && !(entry_blank_ && Scope::blank(m.prefix));
    m.texts = tail(scope_.run_log, log_from_ + (first_logged ? 1 : 0));
    if (frame.flushed) m.run_after = scope_.run;
    m.last_end_after = scope_.last_end;
    m.found = walked.found;
    m.hidden = scope_.hidden_count - hidden_;
    m.type3_text = walked.type3_text;
    m.vertical_text = walked.vertical_text;
    m.inline_image_damage = walked.inline_image_damage;
    m.syntax_damage = walked.syntax_damage;
    m.used_patterns = tail(out.used_patterns, patterns_);
    m.made = made;
    scope_.form_memos->keep(form, std::move(m));
}

bool replayable(const Scope& scope, const FormMemo& memo) {
    // The comparisons are strict, so a replay leaves something in each budget, and a drawing that
    // would use up the last of one is walked for real.
    return scope.budget.items > memo.items && scope.budget.remaining > memo.bytes &&
           scope.image_budget.remaining > memo.image_bytes &&
           (memo.capped || scope.run.size() + memo.reach <= kMaxRunBytes);
}

void replay(Scope& scope, const FormMemo& memo, Output& out) {
    DecodeBudget& budget = scope.budget;
    // These subtractions rely on replayable having been checked, which find does; otherwise they
    // would wrap.
    budget.items -= memo.items;
    budget.remaining -= memo.bytes;
    budget.slack = std::min(budget.slack, memo.slack_after);
    scope.image_budget.remaining -= memo.image_bytes;
    add(scope.tally, memo.tally);
    scope.incomplete = scope.incomplete || memo.sets_incomplete;
    // Must come before the run grows, since the reach is measured from its present length.
    if (memo.reach > 0 || memo.capped) scope.note_append(scope.run.size() + memo.reach, !memo.capped);
    scope.run += memo.prefix;
    if (memo.flushed) {
        scope.flush();
        for (const auto& t : memo.texts) {
            // The texts are logged as well as stored, so that a recording around this drawing sees
            // the same log as after a real walk.
            scope.log_run(t);
            scope.store_run(t);
        }
        scope.run = memo.run_after;
    }
    scope.last_end = memo.last_end_after;
    out.found += memo.found;
    scope.hidden_count += memo.hidden;
    out.type3_text = out.type3_text || memo.type3_text;
    out.vertical_text = out.vertical_text || memo.vertical_text;
    out.inline_image_damage = out.inline_image_damage || memo.inline_image_damage;
    out.syntax_damage = out.syntax_damage || memo.syntax_damage;
    append(out.used_patterns, memo.used_patterns);
}

}  // namespace dovel_redact::interp
