/*
 * Copies selected page objects into a standalone run of content operators with the resources it
 * names, and pastes such a run onto a page. Copying reads the page once, turns the targets into
 * operator indices, replays the page up to the last of them while dropping other painting, and
 * gathers resources from the result. Pasting wraps the run in a temporary form, has the ungroup
 * code flatten it into plain operators, and places those on a clone of the document. The clone
 * replaces the document only after every step has succeeded.
 */
#include "edit/objects/clipboard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "content/writer.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/added/store.h"
#include "edit/images/listing.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite.h"
#include "edit/ungroup/checks.h"
#include "edit/ungroup/ungroup.h"

namespace dovel_edit::clipboard {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using objects::ObjectKind;
namespace lines = dovel_edit::text::lines;

std::unexpected<EditError> clip_refuse(const char* text) { return std::unexpected(EditError::message(text)); }

bool clip_is_number(const Object& o) { return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real; }

// Follows a reference and returns a copy of the dictionary, taking a stream's own dictionary if
// that is what it finds. A null pointer, a failed lookup or another kind of object gives nothing,
// which callers treat as absent or empty.
std::optional<Dict> clip_dict_of(const Document& doc, const Object* o) {
    if (!o) return std::nullopt;
    auto r = doc.resolve(*o);
    if (!r) return std::nullopt;
    if (const Dict* d = r->as_dict()) return *d;
    if (const auto* s = r->as_stream()) return s->dict;
    return std::nullopt;
}

// A selection the page's own reading no longer holds (the listing and the
// copy read the page once, so only a damaged reading gets here).
constexpr const char* kParagraphGone = dovel_edit::text::rewrite::kNoParagraph;
constexpr const char* kLineGone = dovel_edit::text::rewrite::kNoLine;
constexpr const char* kImageGone = "a selected image no longer exists; select the objects again";

bool is_show(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// Replay's running state.
struct Replayer {
    // Maps a show operator's index to its starting text matrix and render mode. Held by reference,
    // so the map must outlive the replay.
    const ShowStarts& starts;
    std::vector<Op> out;
    // Path operators wait here until the operator that ends the path decides whether they are
    // kept.
    std::vector<Op> pending;
    bool clip = false;
    bool in_text = false;
    // Counts the q operators written and not yet closed, so that replay can add the missing Q
    // operators.
    std::size_t depth = 0;

    std::expected<void, EditError> show(std::size_t i, const Op& op, bool sel) {
        auto entry = starts.find(i);
        if (entry == starts.end()) return {};
        if (!sel) {
            // Render modes 4 to 7 add glyphs to the clipping path. Leaving such a show out would
            // change how later objects are clipped, so the copy is refused instead.
            if (entry->second.second >= 4) return clip_refuse(kClipTextBefore);
            return {};
        }
        // Td, T* and the page's own Tm are not replayed, so each kept show needs its position
        // written out in full.
        const Matrix& m = entry->second.first;
        out.emplace_back("Tm", std::vector<Object>{Object::real(m.a), Object::real(m.b), Object::real(m.c),
                                                   Object::real(m.d), Object::real(m.e), Object::real(m.f)});
        if (op.operator_ == "TJ") {
            out.push_back(op);
        } else {
            // The ' and " operators also move to the next line, which would undo the Tm just
            // written. Tj shows the same string, their last operand, without moving.
            std::vector<Object> operand;
            if (!op.operands.empty()) operand.push_back(op.operands.back());
            out.emplace_back("Tj", std::move(operand));
        }
        return {};
    }

    // Feeds one page operator into the output. Unselected painting is dropped, but graphics and
    // text state still passes through, because a later selected object may depend on it.
    std::expected<void, EditError> step(std::size_t i, const Op& op, bool sel) {
        const std::string& o = op.operator_;
        if (o == "BDC" || o == "BMC" || o == "EMC" || o == "DP" || o == "MP") return {};
        if (o == "q") {
            if (depth > kMaxReplayDepth - 1) return clip_refuse(objects::kNestedTooDeeply);
            out.push_back(op);
            ++depth;
        } else if (o == "Q") {
            // A Q with no matching q is skipped, so the copied run can't restore a state it never
            // saved.
            if (depth > 0) {
                out.push_back(op);
                --depth;
            }
        } else if (o == "BT") {
            if (!in_text) {
                out.push_back(op);
                in_text = true;
            }
        } else if (o == "ET") {
            if (in_text) {
                out.push_back(op);
                in_text = false;
            }
        } else if (o == "m" || o == "l" || o == "c" || o == "v" || o == "y" || o == "h" || o == "re") {
            pending.push_back(op);
        } else if (o == "W" || o == "W*") {
            pending.push_back(op);
            clip = true;
        } else if (o == "S" || o == "s" || o == "F" || o == "f" || o == "f*" || o == "B" || o == "B*" || o == "b" ||
                   o == "b*" || o == "n") {
            // A clip outlives the path that set it, so it is kept even when the painting isn't
            // selected: "re W f" becomes "re W n", while an unselected "re f" disappears entirely.
            if (sel || clip) {
                for (auto& p : pending) out.push_back(std::move(p));
                if (sel) out.push_back(op);
                else out.emplace_back("n", std::vector<Object>{});
            }
            pending.clear();
            clip = false;
        } else if (o == "Do" || o == "BI" || o == "sh") {
            if (sel) out.push_back(op);
        } else if (o == "Td" || o == "Tm" || o == "T*") {
            // positioning comes from the show starts
        } else if (o == "TD") {
            // TD also sets the leading to minus its vertical move, and that setting lasts beyond
            // the move: "0 -14 TD" leaves "14 TL".
            if (op.operands.size() >= 2 && clip_is_number(op.operands.back()) &&
                clip_is_number(op.operands[op.operands.size() - 2]))
                out.emplace_back("TL", std::vector<Object>{Object::real(-*op.operands.back().as_f64())});
        } else if (o == "\"") {
            // The first two operands set word and character spacing for later text too, so they
            // are written even when this show is dropped. A selected 2 1 (x) " becomes 2 Tw, 1 Tc,
            // a Tm and (x) Tj.
            if (!op.operands.empty() && clip_is_number(op.operands[0])) {
                out.emplace_back("Tw", std::vector<Object>{op.operands[0]});
                if (op.operands.size() > 1 && clip_is_number(op.operands[1]))
                    out.emplace_back("Tc", std::vector<Object>{op.operands[1]});
            }
            return show(i, op, sel);
        } else if (is_show(o)) {
            return show(i, op, sel);
        } else {
            // Colours, fonts, cm, gs and other state operators end up here and are kept as they
            // are.
            out.push_back(op);
        }
        return {};
    }
};

// The union of the objects' rectangles; a NaN gives way to the others.
Rect union_of(std::span<const EditableObject> list) {
    // NaN stands for "no value yet", so the first real edge replaces it. An empty list leaves four
    // NaNs, which paste_objects refuses.
    Rect area{NAN, NAN, NAN, NAN};
    auto lo = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    auto hi = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    for (const auto& o : list) {
        area[0] = lo(area[0], o.rect[0]);
        area[1] = lo(area[1], o.rect[1]);
        area[2] = hi(area[2], o.rect[2]);
        area[3] = hi(area[3], o.rect[3]);
    }
    return area;
}

bool within_paste(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxPastePosition; }

}  // namespace

// Leaves out n, which ends a path without painting, and the state operators. Those need no
// selecting, since replay carries them along by itself.
bool paints(std::string_view op) {
    static constexpr std::string_view kPainting[] = {"\"", "'",  "B",  "F",  "S",  "b",  "f",  "s",
                                                     "B*", "BI", "Do", "Tj", "TJ", "b*", "f*", "sh"};
    return std::find(std::begin(kPainting), std::end(kPainting), op) != std::end(kPainting);
}

// Starts at the first operator, not the first selected one, because earlier state shapes what is
// drawn later. Nothing after the last selected index can affect it, so the walk stops there.
std::expected<std::vector<Op>, EditError> replay(std::span<const Op> ops, const std::set<std::size_t>& selected,
                                                 const ShowStarts& starts) {
    if (selected.empty()) return clip_refuse(kNothingToCopy);
    const std::size_t last = *selected.rbegin();
    Replayer r{starts, {}, {}, false, false, 0};
    for (std::size_t i = 0; i <= last && i < ops.size(); ++i)
        if (auto s = r.step(i, ops[i], selected.contains(i)); !s) return std::unexpected(s.error());
    // The walk may stop inside a text object or a saved state. Text is closed first because it was
    // opened innermost: "q BT ... Tj" ends with ET, then Q.
    if (r.in_text) r.out.emplace_back("ET", std::vector<Object>{});
    for (std::size_t k = 0; k < r.depth; ++k) r.out.emplace_back("Q", std::vector<Object>{});
    return std::move(r.out);
}

// Collects the names the operators use in each category, then copies just those entries from the
// page. A name the page lacks is left out silently. Entry values are not resolved, so an indirect
// one remains a reference into the source document.
Dict used_resources(const Document& doc, const Dict& page_resources, std::span<const Op> ops) {
    std::map<std::string, std::set<std::string>, std::less<>> names;
    for (const Op& op : ops) {
        auto which = ungroup::resource_operand(op);
        if (!which || !*which) continue;
        const auto& [category, index] = **which;
        if (index >= op.operands.size()) continue;
        auto name = op.operands[index].as_name();
        if (!name) continue;
        names[std::string(category)].insert(std::string(*name));
    }
    Dict out;
    for (std::string_view category : ungroup::kCategories) {
        auto held = clip_dict_of(doc, page_resources.get(category));
        if (!held) continue;
        const auto wanted = names.find(category);
        const bool colour = category == "ColorSpace";
        Dict copied;
        for (const auto& [key, value] : *held) {
            const std::string_view k = key;
            const bool named = wanted != names.end() && wanted->second.contains(key);
            // A PDF viewer applies these in place of the device colour spaces without any operator
            // naming them. The name search would miss them: "1 0 0 rg" can depend on DefaultRGB.
            const bool default_space = colour && (k == "DefaultRGB" || k == "DefaultGray" || k == "DefaultCMYK");
            if (named || default_space) copied.set(k, value);
        }
        if (!copied.empty()) out.set(category, Object(std::move(copied)));
    }
    return out;
}

std::expected<CopiedObjects, EditError> copy_objects(const Document& doc, std::uint64_t page,
                                                     std::span<const ObjectTarget> targets) {
    if (targets.empty() || targets.size() > kMaxCopied) return clip_refuse(kCopyCount);
    // One reading serves the listing, the selection's operations and the
    // show starts.
    auto reading = objects::read_page(doc, page);
    if (!reading) return std::unexpected(reading.error());
    const auto* listed = &reading->objects;
    std::map<ObjectTarget, const EditableObject*> by_target;
    for (const auto& o : *listed) by_target.emplace(o.target, &o);
    // The set sorts the targets, so objects come out in target order rather than the order they
    // were picked in. It also merges repeats, which the size comparison below detects: three
    // targets with one repeated give two objects.
    const std::set<ObjectTarget> distinct(targets.begin(), targets.end());
    CopiedObjects copied;
    for (const ObjectTarget& t : distinct) {
        auto it = by_target.find(t);
        if (it == by_target.end()) return clip_refuse(objects::kGone);
        copied.objects.push_back(*it->second);
    }
    if (copied.objects.size() < targets.size()) return clip_refuse(objects::kDuplicate);

    const auto& streams = reading->streams;
    const auto& joined = reading->content.joined;
    const auto& ops = reading->content.parsed.ops;

    std::vector<std::size_t> texts, images, added;
    for (const ObjectTarget& t : distinct) {
        // Whatever is neither text nor an image is handled as an added object.
        auto& into = t.kind == ObjectKind::Text ? texts : t.kind == ObjectKind::Image ? images : added;
        into.push_back(static_cast<std::size_t>(t.index));
    }
    std::set<std::size_t> selected;
    // A paragraph index leads to its lines, and each line lists the operators that show it. Both
    // indices are checked against the same reading.
    for (std::size_t index : texts) {
        if (index >= reading->paragraphs.size()) return clip_refuse(kParagraphGone);
        for (std::size_t li : reading->paragraphs[index].lines) {
            if (li >= reading->lines.size()) return clip_refuse(kLineGone);
            const auto& l = reading->lines[li];
            selected.insert(l.ops.begin(), l.ops.end());
        }
    }
    for (std::size_t index : images) {
        if (index >= reading->images.size()) return clip_refuse(kImageGone);
        selected.insert(reading->images[index].op_index);
    }
    if (!added.empty()) {
        // An added object's index counts only the items on this page, in the order list_added
        // returns them, so this list must be built the same way.
        std::vector<ObjRef> page_items;
        for (const auto& item : dovel_edit::added::store::list_added(doc))
            if (item.page == page) page_items.push_back(item.stream);
        std::set<ObjRef> wanted;
        for (std::size_t index : added) {
            if (index >= page_items.size()) return clip_refuse(kAddedGone);
            wanted.insert(page_items[index]);
        }
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (!paints(ops[i].operator_)) continue;
            // An added object is a whole content stream. The operator's offset in the joined
            // content tells which stream it came from, and each painting operator from a wanted
            // stream is selected.
            const std::size_t piece = joined.piece_of(ops[i].start);
            if (piece >= streams.size()) continue;
            auto ref = streams[piece].entry.as_ref();
            if (ref && wanted.contains(*ref)) selected.insert(i);
        }
    }

    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(EditError::page(page));
    const Dict resources = clip_dict_of(doc, found->dict.get("Resources")).value_or(Dict());
    const ShowStarts& starts = reading->show_starts;
    auto replayed = replay(ops, selected, starts);
    if (!replayed) return std::unexpected(replayed.error());
    copied.area = union_of(copied.objects);
    // Names come from the replayed operators, not just the selected ones, so a font or graphics
    // state set earlier is included.
    copied.resources = used_resources(doc, resources, *replayed);
    copied.content = dovel_content::serialize_ops(*replayed);
    return copied;
}

// Joins the objects' text with newlines. Objects without text are skipped and leave no blank line.
std::string text(const CopiedObjects& copied) {
    std::string out;
    for (const auto& o : copied.objects) {
        if (!o.text || o.text->empty()) continue;
        if (!out.empty()) out += '\n';
        out += *o.text;
    }
    return out;
}

std::expected<void, EditError> paste_objects(Document& doc, std::uint64_t page, const CopiedObjects& copied, double dx,
                                             double dy) {
    const Rect& a = copied.area;
    const Rect moved{a[0] + dx, a[1] + dy, a[2] + dx, a[3] + dy};
    // Both the offset and the moved area must be finite and in range. The negated comparisons
    // require a positive width and height; with {10, 10, 10, 50} the right edge doesn't exceed the
    // left, so the paste is refused.
    if (!within_paste(dx) || !within_paste(dy) || !std::all_of(moved.begin(), moved.end(), within_paste) ||
        !(moved[2] > moved[0]) || !(moved[3] > moved[1]))
        return clip_refuse(kPasteRange);
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(EditError::page(page));
    if (auto r = place::check_on_top(doc, *found); !r) return r;

    Dict resources = clip_dict_of(doc, found->dict.get("Resources")).value_or(Dict());
    Dict xobjects = clip_dict_of(doc, resources.get("XObject")).value_or(Dict());
    std::string name;
    // Takes the first free name: if the page already has DVPaste1, this gives DVPaste2. Reusing a
    // taken name would hide the page's own object while flattening.
    for (std::uint64_t n = 1;; ++n) {
        name = fmt::format("DVPaste{}", n);
        if (!xobjects.contains(name)) break;
    }
    // The form exists only in these local resources, to give the ungroup code something to
    // flatten. Its matrix carries the paste offset, so the copied operators need no rewriting.
    Dict form;
    form.set("Type", Object::name("XObject"));
    form.set("Subtype", Object::name("Form"));
    form.set("BBox", Object(Array{Object::real(-kPasteBox), Object::real(-kPasteBox), Object::real(kPasteBox),
                                  Object::real(kPasteBox)}));
    form.set("Matrix", Object(Array{Object::real(1), Object::real(0), Object::real(0), Object::real(1),
                                    Object::real(dx), Object::real(dy)}));
    form.set("Resources", Object(copied.resources));
    xobjects.set(name, Object(dovel_cos::object::Stream::from_raw(std::move(form), copied.content)));
    resources.set("XObject", Object(std::move(xobjects)));

    const auto space = ungroup::page_blend_space(doc, found->dict);
    // One Do call to the temporary form is the whole content to be flattened, hence operator index
    // 0.
    const std::vector<Op> call{Op("Do", {Object::name(name)})};
    dovel_cos::budget::DecodeBudget budget(kPasteBudget, 0);
    auto done = ungroup::ungroup_ops(doc, resources, call, 0, space, Matrix{1, 0, 0, 1, dx, dy}, budget);
    if (!done) {
        const EditError& e = done.error().error;
        if (const auto* m = e.as_message()) {
            std::string t = m->text;
            // Flattening errors speak of ungrouping, so a known opening phrase is swapped for the
            // paste wording. Errors that aren't plain messages pass through unchanged.
            if (auto at = t.find(kUngroupOpening); at != std::string::npos)
                t.replace(at, kUngroupOpening.size(), kPasteOpening);
            return std::unexpected(EditError::message(std::move(t)));
        }
        return std::unexpected(e);
    }

    // From here on the edits go to the clone, so a failure at any later step leaves the caller's
    // document as it was.
    Document copy = doc.clone();
    Dict result = std::move(done->resources);
    if (const Object* x = result.get("XObject")) {
        const Object* direct = x;
        std::optional<Dict> held;
        if (const Dict* d = direct->as_dict()) held = *d;
        else if (const auto* s = direct->as_stream()) held = s->dict;
        if (held) {
            // The form's content is now inline, so its temporary name must not stay in the page's
            // resources.
            held->remove(name);
            result.set("XObject", Object(std::move(*held)));
        }
    }
    if (!done->new_patterns.empty()) {
        Dict patterns = clip_dict_of(copy, result.get("Pattern")).value_or(Dict());
        // New patterns become objects of the clone, and the page refers to them by the names the
        // flattened operators use.
        for (auto& [pattern_name, pattern] : done->new_patterns)
            patterns.set(pattern_name, Object::reference(copy.add(std::move(pattern)), 0));
        result.set("Pattern", Object(std::move(patterns)));
    }
    if (auto set = lines::set_page_entry(copy, found->reference, "Resources", Object(std::move(result))); !set)
        return std::unexpected(EditError(set.error()));
    const auto bytes = dovel_content::serialize_ops(done->ops);
    // The page's resources have just changed, so its dictionary is read again; the earlier one
    // predates the edit.
    auto again = lines::page_dict(copy, page);
    if (!again) return std::unexpected(again.error());
    if (auto placed = place::place_tagged(copy, *again, kPastedKind, bytes, false); !placed)
        return std::unexpected(placed.error());
    // The listing itself is discarded. It confirms that the edited page can still be read for
    // editing before the clone replaces the document.
    if (auto listed = objects::editable_objects(copy, page); !listed) return std::unexpected(listed.error());
    doc = std::move(copy);
    return {};
}

}  // namespace dovel_edit::clipboard
