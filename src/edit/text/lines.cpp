/*
 * Finds a page, decodes its content streams, splices changed operations back into them and builds
 * the new /Contents value. content_streams returns one ContentStream per entry, joined strings
 * them together for parsing, splice or splice_text gives back fresh bytes per stream, and
 * rewritten_contents stores those that differ. Stream order is the thread through all of it: index
 * i means the same stream at each step, so damaged streams keep their place. Per-thread state can
 * skip repeated page lookups and decoding. The later functions replay text and graphics state and
 * open form XObjects within the limits of a shared FormWalk.
 */
#include "edit/text/lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

#include "content/writer.h"
#include "filters/pipeline.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "model/document_source.h"

namespace dovel_edit::text::lines {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;

bool is_white(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

EditError too_large(const std::string& why) {
    return EditError::message(fmt::format(fmt::runtime(kTooLarge), why));
}

// The entries of a /Contents value: an array's elements as stored (also
// through a reference), else the value itself.
std::vector<Object> contents_entries(const Document& doc, const Object& contents) {
    // A value that does not resolve still comes back as one entry, which content_streams_within
    // then records as Missing. Arrays are opened one level only: an element that is itself an
    // array is no stream and is recorded as Missing too.
    auto resolved = doc.resolve(contents);
    if (resolved)
        if (const Array* a = resolved->as_array()) return {a->begin(), a->end()};
    return {contents};
}

// The pages `page_dict` found last on this thread, each with the state of
// the document it walked: a document in the same state (the same opening,
// trailer and overlay) reads the same objects, so the same page is the same
// answer, taken again instead of walking the tree up to it once more. An
// edit, a paragraph listing after it and the reply read one page several
// times in each state.
struct FoundPage {
    dovel_cos::document::state::ReadState state;
    std::uint64_t index = 0;
    dovel_model::Page page;
};
// Slots are overwritten in rotation, so a fifth kept page replaces the first, whichever of them
// was used last.
constexpr std::size_t kFoundPages = 4;

struct FoundPages {
    std::array<std::optional<FoundPage>, kFoundPages> entries;
    std::size_t next = 0;

    // The pointer leads into a slot, so it holds only until that slot is reset or overwritten;
    // page_dict copies the page out at once. Index and state must both match, since the same index
    // can name another page after an edit.
    const dovel_model::Page* find(const Document& doc, std::uint64_t index) {
        for (auto& e : entries) {
            if (!e) continue;
            // An entry of a closed opening holds its overlay for nothing.
            if (e->state.source.expired()) {
                e.reset();
                continue;
            }
            if (e->index == index && e->state.matches(doc)) return &e->page;
        }
        return nullptr;
    }
    void keep(const Document& doc, std::uint64_t index, const dovel_model::Page& page) {
        entries[next] = FoundPage{doc.read_state(), index, page};
        next = (next + 1) % kFoundPages;
    }
};

// Neither pointer owns its target. Null means the feature is off; the guard objects below set them
// for a scope and put the previous value back, on the thread that created them.
thread_local const InflatedSink* inflated_sink = nullptr;
thread_local const ReuseContentStreams* reused_streams = nullptr;

// Compares all five fields, because a kept result stands in for a new decode only if that decode
// would start from the same allowance and the same count of refusals.
bool same_budget(const DecodeBudget& a, const DecodeBudget& b) {
    return a.total == b.total && a.remaining == b.remaining && a.items == b.items && a.refused == b.refused &&
           a.slack == b.slack;
}

FoundPages& found_pages() {
    thread_local FoundPages pages;
    return pages;
}

}  // namespace

std::expected<dovel_model::Page, EditError> page_dict(const Document& doc, std::uint64_t page) {
    FoundPages& kept = found_pages();
    if (const dovel_model::Page* hit = kept.find(doc, page)) return *hit;
    // The range test comes before the cast: where size_t is 32 bits, page 4294967296 would
    // otherwise narrow to 0 and return the first page instead of a page error.
    auto found = page > SIZE_MAX ? std::nullopt : dovel_model::page_at(doc, static_cast<std::size_t>(page));
    if (!found) return std::unexpected(EditError::page(page));
    kept.keep(doc, page, *found);
    return std::move(*found);
}

// The previous sink is saved so that scopes can nest; they must end in reverse order of creation.
// A null sink switches the hand-over off for the inner scope.
HandOnInflated::HandOnInflated(const InflatedSink* sink) : outer_(inflated_sink) { inflated_sink = sink; }
HandOnInflated::~HandOnInflated() { inflated_sink = outer_; }

// Keeps the addresses of `page`, `streams` and `parsed` but copies both budgets, so the three
// objects must outlive this guard and stay unchanged while it is in force.
ReuseContentStreams::ReuseContentStreams(const Dict& page, const std::vector<ContentStream>& streams,
                                         const DecodeBudget& before, const DecodeBudget& after,
                                         const dovel_content::Parsed* parsed)
    : page_(&page), streams_(&streams), before_(before), after_(after), parsed_(parsed), outer_(reused_streams) {
    reused_streams = this;
}
ReuseContentStreams::~ReuseContentStreams() { reused_streams = outer_; }

// The page is matched by address, so an equal copy of the dictionary misses. On a hit the budget
// jumps to its state after the first decode, which charges the caller as if the streams had been
// decoded again; on a miss it is left alone.
const std::vector<ContentStream>* ReuseContentStreams::take(const Dict& page, DecodeBudget& budget) const {
    if (&page != page_ || !same_budget(budget, before_)) return nullptr;
    budget = after_;
    return streams_;
}

// Tests against the budget from before decoding and does not move it. Ask for the parse before
// calling content_streams_within with the same budget, since that call advances the budget and the
// comparison would then normally fail. The result may be null even when page and budget match.
const dovel_content::Parsed* ReuseContentStreams::parsed_for(const Dict& page, const DecodeBudget& budget) {
    const ReuseContentStreams* r = reused_streams;
    if (!r || &page != r->page_ || !same_budget(budget, r->before_)) return nullptr;
    return r->parsed_;
}

std::expected<std::vector<ContentStream>, EditError> content_streams(const Document& doc,
                                                                     const Dict& page) {
    // Each call starts with a full page allowance. Callers that must share one allowance across
    // several reads pass their own budget to content_streams_within.
    DecodeBudget budget = DecodeBudget::page();
    return content_streams_within(doc, page, budget);
}

std::expected<std::vector<ContentStream>, EditError> content_streams_within(const Document& doc,
                                                                            const Dict& page,
                                                                            DecodeBudget& budget) {
    // A reused result returns before the decoding loop, so the inflated sink is not called for
    // these streams.
    if (reused_streams)
        if (const auto* kept = reused_streams->take(page, budget)) return *kept;
    std::vector<ContentStream> out;
    const Object* contents = page.get("Contents");
    // A page without /Contents is an empty page, not an error.
    if (!contents) return out;
    std::vector<Object> entries = contents_entries(doc, *contents);
    if (entries.size() > budget.items)
        return std::unexpected(
            too_large(fmt::format("it has more than {} content streams", budget.items)));
    // Entries are charged before any is decoded, and broken ones count too: with 10 items left, 4
    // entries leave 6 for later reads on this budget.
    budget.items -= entries.size();
    out.reserve(entries.size());
    for (Object& entry : entries) {
        ContentStream cs;
        auto target = doc.resolve(entry);
        // Moved only after resolve has read it. The stored form is kept so that rewritten_contents
        // can put an unchanged stream back exactly as it was listed.
        cs.entry = std::move(entry);
        const Stream* s = target ? target->as_stream() : nullptr;
        if (!s) {
            // A missing stream still takes a slot with empty data; dropping it would shift the
            // index of each stream after it.
            cs.damage = Damage::Missing;
            out.push_back(std::move(cs));
            continue;
        }
        cs.dict = s->dict;
        // A failed decode has two meanings, told apart by whether this counter moved: if it did,
        // the budget refused the work and the whole read fails; if not, only this stream is marked
        // Undecodable and reading goes on.
        const std::uint64_t refused = budget.refused;
        // Clears the record of any earlier chain, so that what is read back after decoding can
        // only come from this stream.
        if (inflated_sink) dovel_filters::forget_whole_zlib();
        auto decoded = budget.decode_with_damage(doc, *s, kStreamLimit);
        if (decoded) {
            cs.data = std::move(decoded->first);
            if (decoded->second) {
                cs.damage = Damage::Damaged;
            } else if (inflated_sink) {
                // The last chain run on this thread read these very bytes
                // with one Flate stage and nothing else.
                const auto raw = s->data.view();
                const auto whole = dovel_filters::last_whole_zlib();
                // Compares address and length rather than contents: the sink may pair `raw` with
                // the decoded data only if the zlib run covered this stream's whole stored data.
                if (!raw.empty() && whole.data() == raw.data() && whole.size() == raw.size())
                    (*inflated_sink)(raw, cs.data);
            }
        } else if (budget.refused != refused) {
            return std::unexpected(too_large(decoded.error().message()));
        } else {
            cs.damage = Damage::Undecodable;
        }
        out.push_back(std::move(cs));
    }
    return out;
}

Pieces joined(std::span<const ContentStream> streams) {
    std::vector<dovel_content::ByteView> views;
    views.reserve(streams.size());
    // Empty streams add a view as well, which keeps piece numbers equal to stream indexes; the
    // damage checks below compare the two directly.
    for (const ContentStream& s : streams) views.emplace_back(s.data);
    return Pieces::join(views);
}

std::optional<std::size_t> first_damaged(std::span<const ContentStream> streams) {
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].damaged()) return i;
    return std::nullopt;
}

// Returns the index of the first operation that reaches past the first damaged stream, or
// ops.size() if there is none. With stream 1 damaged, an operation ending in stream 1 still counts
// as before the damage, while one reaching stream 2 does not.
std::size_t first_op_after_damage(std::span<const ContentStream> streams, const Pieces& joined,
                                  std::span<const Op> ops) {
    const auto damaged = first_damaged(streams);
    if (!damaged) return ops.size();
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (joined.pieces_of(ops[i]).second > *damaged) return i;
    return ops.size();
}

std::optional<EditError> drawn_before_damage(std::span<const ContentStream> streams,
                                             std::size_t position) {
    const auto damaged = first_damaged(streams);
    // The damaged stream itself passes this test; a change to its bytes is refused later, in
    // rewritten_contents.
    if (damaged && position > *damaged) return EditError::message(kAfterDamage);
    return std::nullopt;
}

namespace {

dovel_content::Replacement replacement_of(const Pieces& joined, const Op& op, const Change& change) {
    dovel_content::Replacement r;
    r.start = op.start;
    // An insertion is an empty range at the operation's start. For an operation at bytes 10 to 14,
    // Replace covers 10 to 14 and InsertBefore covers 10 to 10; Replace with no operations deletes
    // the range.
    r.end = change.place == Place::Replace ? op.end : op.start;
    if (!change.ops.empty()) {
        // Without a separator the first new token could run into the byte before it and be read as
        // one token with it.
        if (r.start > 0 && r.start <= joined.bytes.size() && !is_white(joined.bytes[r.start - 1]))
            r.bytes.push_back('\n');
        for (const Op& o : change.ops) dovel_content::write_op(o, r.bytes);
    }
    return r;
}

std::vector<Bytes> spliced(const Pieces& joined, std::vector<dovel_content::Replacement> replacements) {
    // splice_text appends its rewritten markers after the changes inside them, although the
    // markers stand earlier in the stream, so the list has to be put in stream order here.
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    return joined.splice(replacements);
}

bool continuation_byte(std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// `text` with the one place that reads `from` reading `to`; none unless
// `from` is found exactly once.
std::optional<std::string> replaced_once(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::nullopt;
    const auto at = text.find(from);
    // The second search starts one byte further on, so overlapping matches count as well: "aa" in
    // "aaa" is found at 0 and 1 and is rejected as ambiguous.
    if (at == std::string_view::npos || text.find(from, at + 1) != std::string_view::npos) return std::nullopt;
    return std::string(text.substr(0, at)) + std::string(to) + std::string(text.substr(at + from.size()));
}

// The property list of a marker operation: its own dictionary, or the one
// its name stands for.
std::optional<Dict> marker_properties(const Op& op, const ActualTextEdit& edit) {
    // Callers rely on this count: splice_text reads operands[0] once a dictionary has been
    // returned.
    if (op.operands.size() != 2) return std::nullopt;
    if (const Dict* d = op.operands[1].as_dict()) return *d;
    if (const auto name = op.operands[1].as_name(); name && edit.named) return edit.named(*name);
    return std::nullopt;
}

}  // namespace

// Tries the full edit first, then only the part that differs. Changing "Hello world" to "Hello
// there" does not fit "say world" as a whole, but without the shared "Hello " it becomes "world"
// to "there" and gives "say there". A pure insertion leaves nothing to search for and yields none.
std::optional<std::string> carried_actual_text(std::string_view actual, const ActualTextEdit& edit) {
    if (auto whole = replaced_once(actual, edit.from, edit.to)) return whole;
    std::string_view from = edit.from, to = edit.to;
    // The shared prefix is counted in bytes and then backed up to a character boundary. "é" (C3
    // A9) and "è" (C3 A8) share C3, but cutting there would split the character, so `a` returns to
    // 0.
    std::size_t a = 0;
    while (a < from.size() && a < to.size() && from[a] == to[a]) ++a;
    while (a > 0 && (continuation_byte(from, a) || continuation_byte(to, a))) --a;
    std::size_t tail = 0;
    // Bounding the tail by what the prefix left over keeps the two from overlapping when a text
    // repeats itself, as in "aa" and "aaa".
    while (tail < from.size() - a && tail < to.size() - a && from[from.size() - 1 - tail] == to[to.size() - 1 - tail])
        ++tail;
    while (tail > 0 && (continuation_byte(from, from.size() - tail) || continuation_byte(to, to.size() - tail))) --tail;
    return replaced_once(actual, from.substr(a, from.size() - tail - a), to.substr(a, to.size() - tail - a));
}

// The rule is asked once per operation, in order; no value leaves that operation's bytes alone.
std::vector<Bytes> splice(const Pieces& joined, std::span<const Op> ops, const Rule& rule) {
    std::vector<dovel_content::Replacement> replacements;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        std::optional<Change> change = rule(i, ops[i]);
        if (change) replacements.push_back(replacement_of(joined, ops[i], *change));
    }
    return spliced(joined, std::move(replacements));
}

// Works like splice, but also keeps /ActualText in step: a marked sequence with a change inside it
// has its "BDC" rewritten with the edit carried over, or with the entry removed if the edit cannot
// be placed in it.
std::vector<Bytes> splice_text(const Pieces& joined, std::span<const Op> ops, const Rule& rule,
                               const ActualTextEdit& actual) {
    std::vector<dovel_content::Replacement> replacements;
    // The open marked-content sequences: each one's "BDC" and whether the
    // rule changed something inside it.
    struct Open {
        std::size_t op;
        bool touched;
    };
    std::vector<Open> open;
    std::vector<std::size_t> touched;
    std::set<std::size_t> changed;
    const auto close = [&](const Open& o) {
        // A marker the rule has already changed is left to the rule; a second replacement would
        // cover the same bytes.
        if (o.touched && !changed.contains(o.op)) touched.push_back(o.op);
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        std::optional<Change> change = rule(i, op);
        const bool is_end = op.operator_ == "EMC";
        if (change) {
            changed.insert(i);
            // An insertion before the "EMC" lands inside its sequence too.
            const bool inside_last = !is_end || change->place == Place::InsertBefore;
            // A change touches each open sequence, not just the innermost. Replacing an "EMC" is
            // the exception: it counts for the outer sequences but not for the one it closes. A
            // changed "BDC" is not yet on the stack, so it does not touch itself.
            for (std::size_t k = 0; k < open.size(); ++k)
                if (k + 1 < open.size() || inside_last) open[k].touched = true;
            replacements.push_back(replacement_of(joined, op, *change));
        }
        // "BMC" has no property list but is stacked too, so that its "EMC" does not close an outer
        // "BDC".
        if (op.operator_ == "BDC" || op.operator_ == "BMC") {
            if (open.size() < interp::kMaxMarkDepth) open.push_back({i, false});
        } else if (is_end && !open.empty()) {
            close(open.back());
            open.pop_back();
        }
    }
    // Sequences with no "EMC" by the end of the operations still get their markers checked.
    for (const Open& o : open) close(o);
    for (std::size_t at : touched) {
        const Op& op = ops[at];
        if (op.operator_ != "BDC") continue;
        auto props = marker_properties(op, actual);
        if (!props) continue;
        const dovel_cos::object::Object* value = props->get("ActualText");
        if (!value) continue;
        const dovel_cos::object::PdfString* old = value->as_string();
        std::optional<std::string> carried = old ? carried_actual_text(old->to_text(), actual) : std::nullopt;
        // A value that is not a directly stored string, or where the old text is absent or occurs
        // more than once, is removed, since keeping it would leave text that no longer matches
        // what is shown.
        if (carried)
            props->set("ActualText", dovel_cos::object::Object(dovel_cos::object::PdfString::text(*carried)));
        else
            props->remove("ActualText");
        // The list is written inline even if the marker named it, so other markers using that name
        // keep their own text.
        Change rewritten{{Op("BDC", {op.operands[0], dovel_cos::object::Object(std::move(*props))})}, Place::Replace};
        replacements.push_back(replacement_of(joined, op, rewritten));
    }
    return spliced(joined, std::move(replacements));
}

std::vector<Bytes> splice_text(const Pieces& joined, std::span<const Op> ops, const Visitor& visit,
                               const ActualTextEdit& actual) {
    // A visitor can only replace: an empty list deletes the operation, while no value leaves it as
    // it is.
    return splice_text(joined, ops, Rule([&](std::size_t i, const Op& op) -> std::optional<Change> {
                           auto replaced = visit(i, op);
                           if (!replaced) return std::nullopt;
                           return Change{std::move(*replaced), Place::Replace};
                       }),
                       actual);
}

std::vector<Bytes> splice(const Pieces& joined, std::span<const Op> ops, const Visitor& visit) {
    return splice(joined, ops, Rule([&](std::size_t i, const Op& op) -> std::optional<Change> {
                      auto replaced = visit(i, op);
                      if (!replaced) return std::nullopt;
                      return Change{std::move(*replaced), Place::Replace};
                  }));
}

std::expected<Object, EditError> rewritten_contents(Document& doc,
                                                    std::span<const ContentStream> streams,
                                                    std::span<const Bytes> fresh) {
    // All changes are checked before anything is stored, so a refusal adds no objects to the
    // document. With stream 1 damaged, a change in stream 0 is accepted, one in stream 1 is
    // refused according to its kind of damage, and one in stream 2 is refused as lying after the
    // damage.
    const auto damaged = first_damaged(streams);
    std::vector<bool> changed(streams.size(), false);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // Streams beyond the end of `fresh` count as unchanged.
        changed[i] = i < fresh.size() && fresh[i] != streams[i].data;
        if (!changed[i] || !damaged || i < *damaged) continue;
        if (i > *damaged) return std::unexpected(EditError::message(kAfterDamage));
        return std::unexpected(EditError::message(
            streams[i].damage == Damage::Damaged ? kChangeInDamaged : kChangeInUnread));
    }
    Array entries;
    entries.reserve(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!changed[i]) {
            entries.push_back(streams[i].entry);
            continue;
        }
        entries.push_back(Object(store_rewritten(doc, streams[i].dict, fresh[i])));
    }
    // A single stream is returned bare, even if it was listed in an array; none at all gives an
    // empty array.
    if (entries.size() == 1) return std::move(entries.front());
    return Object(std::move(entries));
}

std::expected<void, dovel_cos::CosError> set_page_entry(Document& doc, ObjRef page,
                                                        std::string_view key, Object value) {
    auto loaded = doc.try_get_reference(page.num, page.generation);
    // Edits a copy and stores it under the same number and generation. A failed or empty load
    // becomes a default object, which has no dictionary and so ends in the not_dictionary error.
    Object object = loaded && *loaded ? **loaded : Object();
    Dict* dict = object.as_dict_mut();
    if (!dict)
        if (Stream* s = object.as_stream_mut()) dict = &s->dict;
    if (!dict) return std::unexpected(dovel_cos::CosError::not_dictionary(page));
    dict->set(key, std::move(value));
    return doc.set_existing(page.num, page.generation, std::move(object));
}

ObjRef store_rewritten(Document& doc, Dict dict, std::span<const std::uint8_t> bytes) {
    // These keys describe the old encoded bytes and would be wrong for the newly compressed ones;
    // the other entries are kept. `dict` is a copy, so the caller's stream keeps its own.
    for (const char* key : {"Length", "Filter", "DecodeParms", "DL"}) dict.remove(key);
    return ObjRef{doc.add(Object(Stream::flate(std::move(dict), bytes))), 0};
}

std::vector<Op> show_side_effects(const Op& op) {
    std::vector<Op> out;
    if (op.operator_ == "'") {
        out.emplace_back("T*", std::vector<Object>{});
    } else if (op.operator_ == "\"") {
        auto is_number = [](const Object& o) {
            return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
        };
        if (op.operands.size() > 0 && is_number(op.operands[0]))
            out.emplace_back("Tw", std::vector<Object>{op.operands[0]});
        if (op.operands.size() > 1 && is_number(op.operands[1]))
            out.emplace_back("Tc", std::vector<Object>{op.operands[1]});
        out.emplace_back("T*", std::vector<Object>{});
    }
    return out;
}

// Tm sets the text matrix and the line matrix together, so the line start goes there and the pen
// is moved by a TJ number, which leaves the line matrix for a later T* or Td.
std::vector<Op> reopen_text_object(const Matrix& m, double pen_x, double pen_y, bool font_present,
                                   double font_size, double h_scale) {
    std::vector<Op> out;
    out.emplace_back("BT", std::vector<Object>{});
    out.emplace_back("Tm", dovel_content::matrix_operands({m.a, m.b, m.c, m.d, m.e, m.f}));
    // A TJ number n moves the pen by -n / 1000 * size * scale along the
    // line matrix's x axis: project the way back onto that axis.
    const double axis = m.a * m.a + m.b * m.b;
    const double step = font_size * h_scale;
    if (!font_present || axis == 0 || step == 0) return out;
    // With a = 2, b = 0, e = 100 and the pen at x = 200, tx is 100 * 2 / 4 = 50; at size 10 and
    // scale 1, n is -5000, and TJ moves the pen by 50 again. Any offset perpendicular to the axis
    // is dropped.
    const double tx = ((pen_x - m.e) * m.a + (pen_y - m.f) * m.b) / axis;
    const double n = -tx * 1000 / step;
    Object amount = dovel_content::num(n);
    // Zero is tested on the operand, not on `n`, so a move that vanishes in conversion is left out
    // too. The finite test comes first and shields the dereference.
    if (!std::isfinite(n) || *amount.as_f64() == 0) return out;
    out.emplace_back("TJ", std::vector<Object>{Object(Array{std::move(amount)})});
    return out;
}

// Reads the half-open range from `start` to `end` and yields none where the result cannot be
// known: an unmatched "Q" or a malformed "cm". A "q" still open at `end` leaves its inner matrix
// in effect.
std::optional<Matrix> transform_between(std::span<const Op> ops, std::size_t start, std::size_t end) {
    Matrix m;
    std::vector<Matrix> saved;
    for (std::size_t i = start; i < end && i < ops.size(); ++i) {
        const Op& o = ops[i];
        if (o.operator_ == "q") {
            saved.push_back(m);
        } else if (o.operator_ == "Q") {
            if (saved.empty()) return std::nullopt;  // restores what came before `start`
            m = saved.back();
            saved.pop_back();
        } else if (o.operator_ == "cm") {
            if (o.operands.size() != 6) return std::nullopt;
            std::array<double, 6> v{};
            for (std::size_t k = 0; k < 6; ++k) {
                auto x = o.operands[k].as_f64();
                if (!x || !std::isfinite(*x)) return std::nullopt;
                v[k] = *x;
            }
            // The newest matrix applies first. After 2 0 0 2 0 0 cm, a following 1 0 0 1 5 0 cm
            // shifts by 10 in the outer space, not by 5.
            m = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.then(m);
        }
    }
    return m;
}

// Yields none for a name that is no enterable form. Only running out of forms or decode budget
// sets walk.truncated; a cycle or too deep a nesting is skipped without it.
std::optional<FormEntry> form_entry(const Document& doc, const Dict& resources,
                                    std::string_view name, const Matrix& ctm,
                                    std::span<const ObjRef> entering, FormWalk& walk) {
    const Object* listed = resources.get("XObject");
    interp::SharedObject xobjects_hold;
    const Dict* xobjects = listed ? interp::borrowed_dict(doc, *listed, xobjects_hold) : nullptr;
    if (!xobjects) return std::nullopt;
    const Object* entry = xobjects->get(name);
    const std::optional<ObjRef> ref = entry ? entry->as_ref() : std::nullopt;
    if (!ref) return std::nullopt;
    // `entering` holds the forms already being walked, so a form that draws itself, directly or
    // through another, stops here.
    if (std::find(entering.begin(), entering.end(), *ref) != entering.end()) return std::nullopt;
    if (entering.size() >= kMaxFormDepth) return std::nullopt;
    interp::SharedObject target = doc.resolve(*entry);
    const Stream* s = target ? target->as_stream() : nullptr;
    if (!s || s->dict.name("Subtype") != "Form") return std::nullopt;
    if (walk.entered >= kMaxFormsEntered) {
        walk.truncated = true;
        return std::nullopt;
    }
    FormEntry call;
    const std::uint64_t refused = walk.budget.refused;
    auto decoded = walk.budget.decode_with_damage(doc, *s, kStreamLimit);
    if (decoded) {
        call.content = std::move(decoded->first);
    } else if (walk.budget.refused != refused) {
        walk.truncated = true;
        return std::nullopt;
    }
    // A form whose data cannot be decoded is still entered, with empty content, and counts toward
    // the limit.
    ++walk.entered;
    Matrix own;
    if (const Object* matrix = s->dict.get("Matrix"))
        if (auto m = doc.resolve(*matrix))
            if (const Array* a = m->as_array())
                if (auto parsed = Matrix::from_operands(*a)) own = *parsed;
    // The form's own matrix applies before the caller's; a missing or unreadable /Matrix leaves
    // the default.
    call.matrix = own.then(ctm);
    if (const Object* r = s->dict.get("Resources")) call.resources = interp::borrowed_dict(doc, *r, call.resources_hold);
    // Borrowed resources may point into the form object, so the entry keeps that object alive
    // alongside resources_hold.
    call.form = std::move(target);
    call.reference = *ref;
    return call;
}

// The copying variant of form_entry: stream and resources are duplicated, so the result does not
// depend on the shared objects. The checks and the cost to `walk` are the same.
std::optional<FormCall> form_call(const Document& doc, const Dict& resources,
                                  std::string_view name, const Matrix& ctm,
                                  std::span<const ObjRef> entering, FormWalk& walk) {
    auto found = form_entry(doc, resources, name, ctm, entering, walk);
    if (!found) return std::nullopt;
    FormCall call;
    call.content = std::move(found->content);
    call.matrix = found->matrix;
    call.form = *found->form->as_stream();
    if (found->resources) call.resources = *found->resources;
    call.reference = found->reference;
    return call;
}

}  // namespace dovel_edit::text::lines
