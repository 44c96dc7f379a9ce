/*
 * Turns the annotation dictionaries of a PDF document into comment records and property sets, and
 * writes back the author, subject and icon of a single comment. The listing takes two passes over
 * the pages' /Annots: the first finds the object behind each reference and notes where it is first
 * named, and the second builds the records, so a reply can point at a comment that lies further on
 * in the document. Listed carries the findings between the passes, and a SummaryCache, when given,
 * lets a record be reused while the slots its reading consulted stay the same. Records are sorted
 * by top edge within each page, and the listing ends once a cost budget is used up. props and
 * set_info work on one comment, named by page and /Annots position, and don't use the listing.
 */
#include "annot/info.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/text_style.h"
#include "cos/document/same.h"
#include "organize/text.h"

namespace dovel_annot::info {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

namespace {

// The test is made against max - b, which can't wrap, so an overflowing sum becomes the maximum:
// max - 1 plus 5 gives max, not 3. The budget checks then see a huge cost instead of a small
// wrapped one.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Packs the object number above the generation, so object 5 generation 1 becomes 5 * 65536 + 1 =
// 327681. Equality is still decided by ObjRef itself, so a collision costs time and nothing else.
struct RefHash {
    std::size_t operator()(ObjRef r) const {
        return std::hash<std::uint64_t>()(std::uint64_t{r.num} << 16 | r.generation);
    }
};
using RefMap = std::unordered_map<ObjRef, std::pair<std::size_t, std::size_t>, RefHash>;

// Annotation objects the listing keeps from its first pass over /Annots for
// the second, so that each is read from the file once rather than again for
// itself and for each reply naming it; past this many, the rest are fetched
// again where needed. Only objects of at most kMaxKeptValues values (nested
// ones counted) are kept, so the kept objects stay small beside the file.
inline constexpr std::size_t kMaxKeptAnnotations = 131'072;
inline constexpr std::size_t kMaxKeptValues = 256;

// Counts the values of `o` into `count`; false once more than kMaxKeptValues.
bool small_object(const Object& o, std::size_t& count) {
    // The count is shared by the whole recursion, and the container counts as a value too: an
    // array of 300 numbers is given up at its 256th element. As each level adds one, the limit
    // also bounds how deep the recursion goes.
    if (++count > kMaxKeptValues) return false;
    if (const auto* a = o.as_array()) {
        for (const auto& e : *a) {
            if (!small_object(e, count)) return false;
        }
    } else if (const auto* d = o.as_dict()) {
        for (const auto& [key, value] : *d) {
            if (!small_object(value, count)) return false;
        }
    }
    return true;
}

// The first pass's findings: where each annotation is first named, and the
// objects kept from it by page and /Annots position.
struct Listed {
    // Maps a final reference to its zero-based page and /Annots position. Entries are added with
    // try_emplace in listing order, so the first naming wins and later ones leave it alone.
    RefMap where;
    // A slot is null for a direct entry, for an annotation named before, for an object over the
    // size or number limit, and for an entry served from the cache.
    std::vector<std::vector<SharedObject>> kept;
    // With a cache: what loading each entry's object consulted, by page and
    // position (a kept object is used without consulting anything again).
    std::vector<std::vector<dovel_cos::document::state::Reads>> first_reads;

    // The first-pass reads behind the kept object of `ref`'s position, when
    // the listing uses that object instead of loading it.
    const dovel_cos::document::state::Reads* kept_reads(ObjRef ref) const {
        // The conditions here match those in `object`: first-pass reads matter just when the kept
        // object stands in for a load. Otherwise none is returned, and the load that `object`
        // makes is the one to be recorded.
        if (first_reads.empty()) return nullptr;
        auto it = where.find(ref);
        if (it == where.end()) return nullptr;
        const auto [p, i] = it->second;
        if (i >= kept[p].size() || !kept[p][i] || i >= first_reads[p].size()) return nullptr;
        return &first_reads[p][i];
    }

    // Expects a final reference, since that is what `where` is keyed by. A reference found there
    // without a kept object is fetched again, like one that was not found.
    SharedObject object(const Document& doc, ObjRef ref) const {
        if (auto it = where.find(ref); it != where.end()) {
            const auto& page = kept[it->second.first];
            if (it->second.second < page.size() && page[it->second.second]) return page[it->second.second];
        }
        return doc.get(ref.num, ref.generation);
    }

    // final_ref(doc, ref), read off the kept object when `ref` is the final
    // reference of a named annotation.
    ObjRef final_of(const Document& doc, ObjRef ref) const {
        if (auto it = where.find(ref); it != where.end()) {
            const auto& page = kept[it->second.first];
            if (it->second.second < page.size()) {
                const auto& o = page[it->second.second];
                // A chain cut off at kMaxFinalRefSteps can leave a kept object that is itself a
                // reference. That one is not final and goes through final_ref below.
                if (o && !o->as_ref()) return ref;
            }
        }
        return final_ref(doc, ref);
    }
};

// An element as a single-precision number, when it is one (a reference is
// followed).
std::optional<float> number32(const Document& doc, const Object& e) {
    if (e.kind() == Object::Kind::Reference) {
        auto v = doc.resolve(e);
        if (v->kind() == Object::Kind::Integer || v->kind() == Object::Kind::Real) {
            return static_cast<float>(*v->as_f64());
        }
        return std::nullopt;
    }
    if (e.kind() == Object::Kind::Integer || e.kind() == Object::Kind::Real) {
        return static_cast<float>(*e.as_f64());
    }
    return std::nullopt;
}

// The key's value resolved to an array; none otherwise.
SharedObject array_value(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    if (!o) return nullptr;
    // `v` stays null for a direct value, which is how the two cases are told apart below.
    SharedObject v = o->kind() == Object::Kind::Reference ? doc.resolve(*o) : nullptr;
    if (!v) {
        if (!o->as_array()) return nullptr;
        // A pointer built on an empty owner neither counts nor frees its target, so callers can
        // treat direct and fetched arrays alike. The result must not be used once `dict` is gone
        // or changed.
        return SharedObject(std::shared_ptr<const Object>(), o);  // borrowed: dict outlives it
    }
    return v->as_array() ? v : nullptr;
}

// The numbers of the key's array, other elements as 0.
std::vector<float> numbers_or_zero(const Document& doc, const Dict& dict, std::string_view key) {
    std::vector<float> out;
    auto a = array_value(doc, dict, key);
    if (!a) return out;
    out.reserve(a->as_array()->size());
    // Writing 0 for an element that is no number keeps the others in place, so the size tests of
    // the callers count elements: [1 /x 3 4] still passes as four values, 1 0 3 4.
    for (const auto& e : *a->as_array()) out.push_back(number32(doc, e).value_or(0.0f));
    return out;
}

// Accepts two opposite corners in either order: 10 50 2 20 becomes 2 20 10 50. order_by_top relies
// on this, as it takes the fourth number for the top edge.
Rect32 normalised(float x0, float y0, float x1, float y1) {
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Must come before `clamped`, because std::clamp passes a NaN through unchanged. Values that are
// merely out of range, such as 1.2, are accepted here and cut to 1 afterwards.
bool usable_colour(const Rgb& c) {
    return std::all_of(c.begin(), c.end(),
                       [](double v) { return std::isfinite(v) && std::abs(v) < kMaxColourMagnitude; });
}

Rgb clamped(Rgb c) {
    for (auto& v : c) v = std::clamp(v, 0.0, 1.0);
    return c;
}

// The colour reader on the key, a referenced array of at most four entries
// read in place of the reference.
std::optional<Rgb> read_colour(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    if (!o) return std::nullopt;
    appearance::ColourRead got;
    if (o->kind() == Object::Kind::Reference) {
        auto v = doc.resolve(*o);
        const Array* a = v->as_array();
        if (!a || a->size() > 4) return std::nullopt;
        // appearance::color takes a dictionary and a key, so the resolved array is wrapped in a
        // dictionary holding just that key.
        Dict one;
        one.set(key, *v);
        got = appearance::color(one, key);
    } else {
        got = appearance::color(dict, key);
    }
    if (got.kind != appearance::ColourRead::Kind::Rgb || !usable_colour(got.rgb)) return std::nullopt;
    return clamped(got.rgb);
}

// A FreeText's text colour from the three numbers before DA's first "rg".
std::optional<std::array<float, 3>> da_rg(const Document& doc, const Dict& dict) {
    auto da = text_value(doc, dict, "DA");
    if (!da) return std::nullopt;
    std::vector<std::string_view> tokens;
    std::string_view rest = *da;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!rest.empty()) {
        while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !space(rest[n])) ++n;
        // An empty token means that the rest was only white space, which ends the scan without an
        // "rg".
        if (n == 0) break;
        std::string_view token = rest.substr(0, n);
        rest.remove_prefix(n);
        if (token == "rg") {
            // The first "rg" decides: with fewer than three tokens before it there is no colour,
            // even if a complete one follows later.
            if (tokens.size() < 3) return std::nullopt;
            std::array<float, 3> c{};
            for (std::size_t i = 0; i < 3; ++i) {
                // Takes the last three tokens before the operator. In "/Helv 12 Tf 1 0 0 rg" six
                // tokens are stored by then, and those at 3, 4 and 5 give 1 0 0.
                std::string_view t = tokens[tokens.size() - 3 + i];
                float v = 0;
                auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
                // The whole token has to be a number. "0.5x" stops early and counts as 0, and so
                // does "+1", since from_chars takes no leading plus sign.
                c[i] = ec == std::errc() && end == t.data() + t.size() ? v : 0.0f;
            }
            return c;
        }
        tokens.push_back(token);
    }
    return std::nullopt;
}

std::vector<std::array<float, 8>> quads_of(const Document& doc, const Dict& dict) {
    std::vector<std::array<float, 8>> out;
    auto a = array_value(doc, dict, "QuadPoints");
    if (!a) return out;
    const Array& arr = *a->as_array();
    // Steps in whole groups of eight, so a shorter tail is dropped: 20 elements give two quads and
    // the last four are ignored.
    for (std::size_t at = 0; at + 8 <= arr.size(); at += 8) {
        std::array<float, 8> q{};
        bool usable = true;
        for (std::size_t i = 0; i < 8 && usable; ++i) {
            auto v = number32(doc, arr[at + i]);
            usable = v && std::isfinite(*v);
            if (usable) q[i] = *v;
        }
        // One missing or non-finite coordinate drops its quad as a whole. The next group still
        // starts at its own multiple of eight, so the later quads don't shift.
        if (usable) out.push_back(q);
    }
    return out;
}

void read_points(const Document& doc, const Dict& dict, std::string_view subtype, Summary& s) {
    if (subtype == "Line") {
        auto l = numbers_or_zero(doc, dict, "L");
        // Unless /L has exactly four elements, the line gets no points at all.
        if (l.size() == 4) s.points = {{l[0], l[1]}, {l[2], l[3]}};
    } else if (subtype == "Polygon" || subtype == "PolyLine") {
        auto v = numbers_or_zero(doc, dict, "Vertices");
        // The bound i + 1 drops an odd last number: five vertex numbers give two points.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) s.points.push_back({v[i], v[i + 1]});
    } else if (subtype == "FreeText") {
        auto line = modify::callout_line(doc, dict);
        auto box = modify::callout_text_box(doc, dict);
        // The callout's points and its text box are set together or not at all, so a record never
        // has one without the other.
        if (line && box) {
            for (std::size_t i = 0; i + 1 < line->size(); ++i) {
                s.points.push_back({static_cast<float>((*line)[i][0]), static_cast<float>((*line)[i][1])});
            }
            s.text_box = Rect32{static_cast<float>((*box)[0]), static_cast<float>((*box)[1]),
                                static_cast<float>((*box)[2]), static_cast<float>((*box)[3])};
        }
    }
}

// The /F value as `no_rotate` reads it: a real truncated toward zero.
bool no_rotate_of(const Document& doc, const Dict& dict) {
    const Object* f = dict.get("F");
    if (!f) return false;
    auto v = doc.resolve(*f);
    double x = 0;
    if (v->kind() == Object::Kind::Integer) x = static_cast<double>(*v->as_int());
    else if (v->kind() == Object::Kind::Real) x = std::trunc(*v->as_f64());
    else return false;
    // Written as negated comparisons so that a NaN is refused as well. The range has to be checked
    // before the cast below, because converting a double that doesn't fit the integer type is
    // undefined.
    if (!(x >= 0) || !(x < 4294967296.0)) return false;
    // A stored 20.9 was truncated to 20, which is 16 + 4, so the tested bit is set and the answer
    // is true.
    return (static_cast<std::uint64_t>(x) & 16) != 0;
}

// What the stored texts of a comment take before they are read.
std::uint64_t stored_text_size(const Document& doc, const Dict& dict) {
    // Adds up raw byte lengths without decoding anything, so that list_summaries can stop at its
    // budget before it builds the record. Values that are neither names nor strings add nothing.
    std::uint64_t size = 0;
    for (std::string_view key : {"T", "Contents", "M", "NM", "State", "DA"}) {
        const Object* o = dict.get(key);
        if (!o) continue;
        // Keeps a fetched object alive while `o` points into it, for the rest of this turn of the
        // loop.
        SharedObject held;
        if (o->kind() == Object::Kind::Reference) {
            held = doc.resolve(*o);
            o = held.get();
        }
        if (auto n = o->as_name()) size = add_saturating(size, n->size());
        else if (const auto* str = o->as_string()) size = add_saturating(size, str->bytes.size());
    }
    return size;
}

// An estimate for the budget: a base charge, the bytes of the texts that are present, and a fixed
// charge for each quad and point. Absent texts cost nothing.
std::uint64_t record_cost(const Summary& s) {
    std::uint64_t cost = kRecordBaseCost + s.subtype.size();
    for (const auto* t : {&s.author, &s.contents, &s.modified, &s.name, &s.parent_name, &s.state, &s.intent}) {
        if (*t) cost = add_saturating(cost, (*t)->size());
    }
    cost = add_saturating(cost, kQuadCost * s.quads.size());
    return add_saturating(cost, kPointCost * s.points.size());
}

std::string unix_breaks(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the line feed of a CR LF pair so that it counts as one break: "a\r\nb\rc"
            // becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The final reference of `ref` with the object stored there.
std::pair<ObjRef, SharedObject> final_object(const Document& doc, ObjRef ref) {
    // Takes the same steps under the same limit as final_ref, and the two must stay in agreement:
    // the keys of `where` come from here, while reply targets may be looked up through final_ref.
    // The limit ends a cycle of references; past it the object returned may itself still be a
    // reference.
    ObjRef at = ref;
    for (int i = 0; i < kMaxFinalRefSteps; ++i) {
        SharedObject o = doc.get(at.num, at.generation);
        auto next = o->as_ref();
        if (!next) return {at, std::move(o)};
        at = *next;
    }
    return {at, doc.get(at.num, at.generation)};
}

// The entry's object: a reference at its final reference, a direct value as
// it stands (`held` keeps a fetched object alive).
const Dict* entry_dict(const Document& doc, const Object& entry, std::optional<ObjRef>& ref,
                       SharedObject& held) {
    if (auto r = entry.as_ref()) {
        // `ref` and `held` are filled in only where the caller has no value yet. list_summaries
        // passes what the first pass found, so a kept object is not fetched a second time.
        if (!ref) ref = final_ref(doc, *r);
        if (!held) held = doc.get(ref->num, ref->generation);
        return lookup::dict_of(held.get());
    }
    // The dictionary lies inside the entry itself here. `ref` stays unset, which later marks the
    // comment as one that no reference can name.
    return lookup::dict_of(&entry);
}

// Whether the dictionary's /Type allows an annotation: none, null, the name
// or the string Annot, or a reference that can't be followed, as the
// reading of the file as opened takes it.
bool typed_annot(const Document& doc, const Dict& d) {
    const Object* type = d.get("Type");
    if (!type) return true;
    SharedObject held;
    if (type->as_ref()) {
        // `held` owns the resolved value while `type` points into it through the tests below.
        held = doc.resolve(*type);
        type = held.get();
        if (!type) return true;
    }
    if (type->kind() == Object::Kind::Null) return true;
    if (auto n = type->as_name()) return *n == "Annot";
    if (const auto* s = type->as_string()) {
        return std::string_view(reinterpret_cast<const char*>(s->bytes.data()), s->bytes.size()) == "Annot";
    }
    return false;
}

// The reads a listing's record depends on beyond its own frame: those of
// kept objects it used in place of loading them.
using KeptReads = std::vector<const dovel_cos::document::state::Reads*>;

// The record of one comment, apart from where it lies and whom it answers:
// page, index and in_reply_to are left unset, the final reference of an
// /IRT reference goes to `target`, and parent_name is the answered
// comment's /NM wherever that comment lies.
std::optional<Summary> summary_of(const Document& doc, const Dict& d, std::optional<ObjRef> ref,
                                  const Listed& listed, std::optional<ObjRef>& target_ref,
                                  KeptReads& used) {
    const Object* st = d.get("Subtype");
    auto subtype = st ? st->as_name() : std::nullopt;
    // Repeats the test list_summaries makes before calling, so the function also holds up when
    // given a dictionary that is no listed annotation.
    if (!subtype || !is_listed_subtype(*subtype)) return std::nullopt;
    Summary s;
    s.subtype = dovel_organize::text::lossy(*subtype);
    if (auto r = numbers_or_zero(doc, d, "Rect"); r.size() == 4) s.rect = normalised(r[0], r[1], r[2], r[3]);
    // This is a fallback, taken as it stands without clamping. For a FreeText it remains when /DA
    // yields no colour, and for other subtypes when read_colour refuses the value. Otherwise the
    // assignments below replace it.
    if (auto c = numbers_or_zero(doc, d, "C"); c.size() == 3) s.color = std::array<float, 3>{c[0], c[1], c[2]};
    if (s.subtype == "FreeText") {
        if (auto c = da_rg(doc, d)) s.color = c;
    } else if (auto c = read_colour(doc, d, "C")) {
        s.color = std::array<float, 3>{static_cast<float>((*c)[0]), static_cast<float>((*c)[1]),
                                       static_cast<float>((*c)[2])};
    }
    s.quads = quads_of(doc, d);
    read_points(doc, d, s.subtype, s);
    if (const Object* irt = d.get("IRT")) {
        SharedObject target;
        const Dict* parent = nullptr;
        if (auto r = irt->as_ref()) {
            // Objects kept from the first pass were read outside the frame now open, so their
            // reads have to be handed over separately. Without them a cached reply would not
            // notice a change to the answered comment's /NM. The reference as written and its
            // final one can give the same list twice, which listing_reads evens out.
            if (const auto* k = listed.kept_reads(*r)) used.push_back(k);
            ObjRef fr = listed.final_of(doc, *r);
            if (const auto* k = listed.kept_reads(fr)) used.push_back(k);
            target = listed.object(doc, fr);
            parent = lookup::dict_of(target.get());
            target_ref = fr;
        } else {
            // An answered comment stored directly under /IRT can still supply its name, but
            // without a reference there is no target and so no in_reply_to.
            parent = irt->as_dict();
        }
        if (parent) s.parent_name = text_value(doc, *parent, "NM");
    }
    const Object* rt = d.get("RT");
    s.grouped = rt && rt->is_name("Group");
    s.author = text_value(doc, d, "T");
    if (auto c = text_value(doc, d, "Contents")) s.contents = unix_breaks(std::move(*c));
    s.modified = text_value(doc, d, "M");
    s.name = text_value(doc, d, "NM");
    s.state = text_value(doc, d, "State");
    if (!s.state) {
        // A state model without a state gets the starting state of that model. With any other
        // model, or none, the state stays unset.
        auto model = text_value(doc, d, "StateModel");
        if (model == "Marked") s.state = "Unmarked";
        else if (model == "Review") s.state = "None";
    }
    s.locked = (modify::flags_of(doc, d) & modify::kLocked) != 0;
    s.no_rotate = no_rotate_of(doc, d);
    if (const Object* it = d.get("IT")) {
        auto v = doc.resolve(*it);
        if (auto n = v->as_name()) s.intent = dovel_organize::text::lossy(*n);
    }
    s.fill_sign = lookup::is_fill_sign(doc, d);
    s.popup = popup_info(doc, ref, d);
    return s;
}

// Places a record: its page and position, the comment it answers where
// that one is first named, and no answered comment for a group member
// whose head lies on another page.
void place_summary(Summary& s, std::size_t page, std::size_t index, const std::optional<ObjRef>& target,
                   const RefMap& where) {
    // Kept apart from summary_of because these values depend on the rest of the listing: a cached
    // record may now lie at another position, or its answered comment may. It therefore runs on
    // fresh and cached records alike.
    s.page = page;
    s.index = index;
    if (target) {
        // A target that no /Annots names is not in the map. in_reply_to then stays unset, while
        // parent_name keeps what summary_of found.
        if (auto it = where.find(*target); it != where.end()) s.in_reply_to = it->second;
    }
    // Only group members lose their link across pages. An ordinary reply to a comment on another
    // page keeps both its position and its name.
    if (s.grouped && s.in_reply_to && s.in_reply_to->first != page) {
        s.in_reply_to.reset();
        s.parent_name.reset();
    }
}

using dovel_cos::document::state::Reads;
using dovel_cos::document::state::ReadFrame;

// The numbers of every list with the slots they have now; none when one
// list could not be tracked.
std::optional<std::vector<SummaryCache::Read>> listing_reads(const Document& doc,
                                                             std::initializer_list<const Reads*> lists,
                                                             const KeptReads& more) {
    std::vector<std::uint32_t> numbers;
    auto take = [&](const Reads* r) {
        // A null list adds nothing and is no failure. An untracked one makes the whole result
        // none, because a record whose dependencies aren't fully known could not be checked later.
        if (!r) return true;
        if (!r->tracked) return false;
        if (r->numbers) numbers.insert(numbers.end(), r->numbers->begin(), r->numbers->end());
        return true;
    };
    for (const Reads* r : lists)
        if (!take(r)) return std::nullopt;
    for (const Reads* r : more)
        if (!take(r)) return std::nullopt;
    std::sort(numbers.begin(), numbers.end());
    // std::unique removes only neighbouring repeats, which is why the numbers are sorted first.
    // Each number then gets one slot entry.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<SummaryCache::Read> out;
    out.reserve(numbers.size());
    for (std::uint32_t number : numbers) out.push_back({number, dovel_cos::document::slot_of(doc, number)});
    return out;
}



// Orders the records from `from` on by top edge, highest first, equal tops
// in their order, as a stable sort does: a run already in order (the usual
// case: comments listed top to bottom) is left as it is, and otherwise the
// positions are sorted and each record is moved twice, instead of the many
// moves of sorting the records themselves.
void order_by_top(std::vector<Summary>& out, std::size_t from) {
    // std::strong_order ranks every float, NaN included, so the sort gets a consistent ordering.
    // With a plain > a NaN top would compare equal to everything and break what std::stable_sort
    // requires.
    const auto higher = [&](std::size_t a, std::size_t b) {
        return std::strong_order(out[a].rect[3], out[b].rect[3]) == std::strong_ordering::greater;
    };
    const std::size_t n = out.size() - from;
    bool ordered = true;
    // Comparing neighbours is enough. Tops of 700 650 650 100 pass as ordered, since equal ones
    // are not "higher", while 700 100 650 stops at the last pair and is sorted.
    for (std::size_t k = from + 1; k < out.size() && ordered; ++k) ordered = !higher(k, k - 1);
    if (ordered) return;
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = from + k;
    std::stable_sort(order.begin(), order.end(), higher);
    std::vector<Summary> placed;
    placed.reserve(n);
    // `order` holds positions in the whole vector, not offsets from `from`. The records moved from
    // here are empty shells until the next statement fills the run again.
    for (std::size_t k : order) placed.push_back(std::move(out[k]));
    std::move(placed.begin(), placed.end(), out.begin() + static_cast<std::ptrdiff_t>(from));
}

std::vector<Summary> list_summaries(const Document& doc, SummaryCache* cache) {
    using Entry = SummaryCache::Entry;
    std::vector<Summary> out;
    if (cache) {
        // Counts the records read afresh in this call alone, so it starts again from zero.
        cache->rebuilt = 0;
        // Comes before the test for a missing base, because clear() also drops the base, and the
        // next step then takes this document as the new one.
        if (cache->base && !dovel_cos::document::same_file_reading(*cache->base, doc)) cache->clear();
        if (!cache->base) {
            cache->base = doc;
            // The base is a copy that serves to recognise the same file reading later. It is kept
            // without the overlay of the document it was copied from.
            cache->base->overlay.clear();
        }
    }
    // Each page's list is read as the walk reaches the page, while the
    // object the walk just read is still at hand (a page tree larger than
    // the object cache would otherwise be read from the file twice).
    std::vector<std::vector<Object>> entries;
    // If the walk reports failure the result is empty, even when some pages had been collected
    // already.
    if (!lookup::each_page_annots(doc, [&](ObjRef, std::vector<Object> items) { entries.push_back(std::move(items)); }))
        return out;
    const std::vector<std::vector<Object>>* pages = &entries;
    Listed listed;
    std::vector<std::vector<ObjRef>> finals;
    finals.reserve(pages->size());
    listed.kept.reserve(pages->size());
    // With a cache: the record serving each position, if any.
    std::vector<std::vector<const Entry*>> hits;
    if (cache) {
        hits.reserve(pages->size());
        listed.first_reads.reserve(pages->size());
    }
    std::size_t kept = 0;
    for (std::size_t p = 0; p < pages->size(); ++p) {
        const auto& list = entries[p];
        auto& page_finals = finals.emplace_back(list.size());
        auto& page_kept = listed.kept.emplace_back(list.size());
        std::vector<const Entry*>* page_hits = cache ? &hits.emplace_back(list.size(), nullptr) : nullptr;
        std::vector<Reads>* page_reads = cache ? &listed.first_reads.emplace_back(list.size()) : nullptr;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto r = list[i].as_ref();
            // Direct entries have no reference to follow or to be answered by. They keep a null
            // slot here and are read in the second pass.
            if (!r) continue;
            if (cache) {
                // The cache is looked up by the reference as written in /Annots, before any chain
                // is followed, so a hit needs no fetch of the annotation.
                if (auto hit = cache->entries.find(*r);
                    hit != cache->entries.end() && dovel_cos::document::reads_unchanged(doc, hit->second.reads)) {
                    (*page_hits)[i] = &hit->second;
                    page_finals[i] = hit->second.final;
                    // Entries served from the cache are entered too, or replies to them would find
                    // no position and repeated namings would not be noticed.
                    listed.where.try_emplace(hit->second.final, std::pair{p, i});
                    continue;
                }
            }
            std::optional<ReadFrame> frame;
            if (cache) frame.emplace();
            auto [final, object] = final_object(doc, *r);
            // The reads are taken before the frame ends, and the frame ends right after the fetch,
            // so the list covers this entry's object and nothing else.
            if (frame) (*page_reads)[i] = frame->reads();
            frame.reset();
            page_finals[i] = final;
            std::size_t values = 0;
            // The insertion comes first in the condition on purpose: each final reference has to
            // get into `where` even when the object is too large or the limit is reached. A
            // repeated annotation fails at this point and is not kept twice.
            if (listed.where.try_emplace(final, std::pair{p, i}).second && kept < kMaxKeptAnnotations &&
                small_object(*object, values)) {
                page_kept[i] = std::move(object);
                ++kept;
            }
        }
    }
    std::uint64_t total = 0;
    // Records come page by page, so ordering each page's run orders them all.
    std::size_t run = 0;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        // Sorts the run of the page just finished; on the first turn the run is empty. The last
        // page's run is sorted after the loop.
        order_by_top(out, run);
        run = out.size();
        for (std::size_t i = 0; i < entries[p].size(); ++i) {
            std::optional<ObjRef> ref;
            if (entries[p][i].as_ref()) ref = finals[p][i];
            // An annotation named again (on this page or another) is one
            // comment, listed where it is first named.
            if (ref && listed.where.at(*ref) != std::pair{p, i}) continue;
            if (const Entry* hit = cache ? hits[p][i] : nullptr) {
                // Entries found to be no comment are cached as well, so they are passed over here
                // without being read again.
                if (hit->kind != Entry::Kind::Comment) continue;
                // The budget is tested in the same order as for a fresh record, first the stored
                // size alone and then the full cost, so a listing ends at the same record with or
                // without a cache.
                if (add_saturating(total, hit->stored) > kRecordBudget) goto sorted;
                // Works on a copy, so the page, index and reply position set next don't get into
                // the cached record.
                Summary s = hit->summary;
                place_summary(s, p, i, hit->reply_target, listed.where);
                total = add_saturating(total, std::max(record_cost(s), hit->stored));
                if (total > kRecordBudget) goto sorted;
                out.push_back(std::move(s));
                continue;
            }
            // A record read afresh is kept when its entry is a reference
            // and everything its reading consulted could be tracked.
            std::optional<ReadFrame> frame;
            if (cache && ref) {
                frame.emplace();
                ++cache->rebuilt;
            }
            // Has to be called once everything the record depends on has been read, since it
            // closes the frame. Without a cache, or for a direct entry, there is no frame and it
            // does nothing.
            const auto keep = [&](Entry::Kind kind, std::uint64_t stored, Summary* s,
                                  std::optional<ObjRef> target, const KeptReads& used) {
                if (!frame) return;
                const Reads second = frame->reads();
                frame.reset();
                // Stored under the reference as written in /Annots, which is what the first pass
                // looks up. The final reference is kept inside the entry.
                const ObjRef key = *entries[p][i].as_ref();
                auto reads = listing_reads(doc, {&listed.first_reads[p][i], &second}, used);
                if (!reads) {
                    // Removes an earlier record of this entry, so that one made from older
                    // contents doesn't stay behind.
                    cache->entries.erase(key);
                    return;
                }
                if (cache->entries.size() >= kMaxSummaryCacheEntries && !cache->entries.contains(key)) {
                    auto base = std::move(cache->base);
                    cache->clear();
                    cache->base = std::move(base);
                }
                Entry e;
                e.kind = kind;
                e.final = *ref;
                e.stored = stored;
                if (s) e.summary = *s;
                e.reply_target = target;
                e.reads = std::move(*reads);
                cache->entries.insert_or_assign(key, std::move(e));
            };
            const KeptReads none;
            // Null when the first pass didn't keep the object; entry_dict then fetches it again,
            // inside the frame that is open now.
            SharedObject held = listed.kept[p][i];
            const Dict* d = entry_dict(doc, entries[p][i], ref, held);
            if (!d) {
                keep(Entry::Kind::NoDict, 0, nullptr, std::nullopt, none);
                continue;
            }
            const Object* st = d->get("Subtype");
            auto subtype = st ? st->as_name() : std::nullopt;
            if (!subtype || !is_listed_subtype(*subtype) || !typed_annot(doc, *d)) {
                keep(Entry::Kind::NoComment, 0, nullptr, std::nullopt, none);
                continue;
            }
            const std::uint64_t stored = stored_text_size(doc, *d);
            // Ends the whole listing instead of skipping this one comment, so the result holds no
            // later comments after a gap.
            if (add_saturating(total, stored) > kRecordBudget) goto sorted;
            std::optional<ObjRef> target;
            KeptReads used;
            auto s = summary_of(doc, *d, ref, listed, target, used);
            if (!s) continue;
            // Comes before place_summary, so the cached copy has no position and still has the
            // parent_name that placing may clear.
            keep(Entry::Kind::Comment, stored, &*s, target, used);
            place_summary(*s, p, i, target, listed.where);
            // Charges the larger of the two sizes: a record costing 300 made from 1000 stored
            // bytes counts as 1000. Long texts that shrink when read are thus still paid for.
            total = add_saturating(total, std::max(record_cost(*s), stored));
            if (total > kRecordBudget) goto sorted;
            out.push_back(std::move(*s));
        }
    }
sorted:
    // Also reached when the budget ends the listing in the middle of a page; `run` then marks
    // where that page's records begin, so the partial run is sorted too.
    order_by_top(out, run);
    return out;
}

}  // namespace

std::vector<Summary> summaries(const Document& doc) { return list_summaries(doc, nullptr); }

std::vector<Summary> summaries(const Document& doc, SummaryCache& cache) {
    return list_summaries(doc, &cache);
}

std::size_t SummaryCache::Hash::operator()(const ObjRef& r) const noexcept {
    // Packs the reference as RefHash does and then mixes the bits, so that neighbouring object
    // numbers spread out. Each step can be undone on 64 bits, so different packed values stay
    // different until the final cast.
    std::uint64_t x = std::uint64_t{r.num} << 16 | r.generation;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

// Dropping the base as well makes the next listing adopt its own document as the base.
void SummaryCache::clear() {
    entries.clear();
    base.reset();
    rebuilt = 0;
}

// A list of exclusions, so a subtype that is unknown here counts as a comment. The comparison is
// exact, including upper and lower case.
bool is_comment_subtype(std::string_view subtype) {
    static constexpr std::array<std::string_view, 10> kNotComments = {
        "3D",     "Link",    "Popup",     "Movie",     "Widget",
        "Screen", "TrapNet", "RichMedia", "Watermark", "PrinterMark"};
    for (auto s : kNotComments) {
        if (s == subtype) return false;
    }
    return true;
}

// Wider than is_comment_subtype: Screen, Movie and 3D annotations appear in the summaries, while
// props returns none for them.
bool is_listed_subtype(std::string_view subtype) {
    return is_comment_subtype(subtype) || subtype == "Screen" || subtype == "Movie" || subtype == "3D";
}

std::optional<std::string> text_value(const dovel_cos::document::Document& doc,
                                      const dovel_cos::object::Dict& dict, std::string_view key) {
    // A missing key, a value that is neither string nor name, and a text that is empty after
    // trimming all give none, so callers can't tell these apart.
    const auto* entry = dict.get(key);
    if (!entry) return std::nullopt;
    auto value = doc.resolve(*entry);
    if (!value) return std::nullopt;
    std::string text;
    if (const auto* s = value->as_string()) {
        text = s->to_text();
    } else if (auto name = value->as_name()) {
        text = dovel_organize::text::lossy(*name);
    } else {
        return std::nullopt;
    }
    // The contents of a typewriter text lose only the NULs at both ends, so leading and trailing
    // spaces survive. All other texts go through the general trimming.
    const bool typewriter = key == "Contents" && dict.name("IT") == "FreeTextTypeWriter";
    std::string_view kept = text;
    if (typewriter) {
        while (!kept.empty() && kept.front() == '\0') kept.remove_prefix(1);
        while (!kept.empty() && kept.back() == '\0') kept.remove_suffix(1);
    } else {
        kept = dovel_organize::text::trim_nul_then_space(kept);
    }
    std::string out(kept);
    if (out.empty()) return std::nullopt;
    return out;
}

// Returns the last reference of a chain: if 7 0 holds a reference to 9 0 and 9 0 holds a
// dictionary, the answer is 9 0. The step limit makes a cycle end at whichever reference was
// reached.
ObjRef final_ref(const Document& doc, ObjRef ref) {
    ObjRef at = ref;
    for (int i = 0; i < kMaxFinalRefSteps; ++i) {
        auto o = doc.get(at.num, at.generation);
        auto next = o->as_ref();
        if (!next) break;
        at = *next;
    }
    return at;
}

std::optional<ObjRef> own_popup(const Document& doc, std::optional<ObjRef> annot, const Dict& dict) {
    auto popup = dict.reference("Popup");
    if (!popup) return std::nullopt;
    auto held = doc.get(popup->num, popup->generation);
    const Dict* p = lookup::dict_of(held.get());
    if (!p) return std::nullopt;
    const Object* st = p->get("Subtype");
    if (!st || !st->is_name("Popup")) return std::nullopt;
    auto parent = p->reference("Parent");
    // An annotation without a reference can't be matched with the popup's /Parent, so it has no
    // popup of its own.
    if (!parent || !annot) return std::nullopt;
    // Both sides are followed to their final references, so a popup whose /Parent reaches the
    // annotation by another chain still belongs to it.
    if (final_ref(doc, *parent) != final_ref(doc, *annot)) return std::nullopt;
    return popup;
}

std::optional<std::pair<Rect32, bool>> popup_info(const Document& doc, std::optional<ObjRef> annot,
                                                  const Dict& dict) {
    auto popup = own_popup(doc, annot, dict);
    if (!popup) return std::nullopt;
    auto held = doc.get(popup->num, popup->generation);
    const Dict* p = lookup::dict_of(held.get());
    if (!p) return std::nullopt;
    auto rect = array_value(doc, *p, "Rect");
    if (!rect) return std::nullopt;
    std::vector<float> n;
    for (const auto& e : *rect->as_array()) {
        auto v = number32(doc, e);
        // Elements that are no numbers are skipped here, not counted as 0 as in numbers_or_zero:
        // [0 /x 0 100 50] still gives a rectangle. A fifth number or a non-finite one refuses the
        // whole array.
        if (!v) continue;
        if (!std::isfinite(*v) || n.size() == 4) return std::nullopt;
        n.push_back(*v);
    }
    if (n.size() != 4) return std::nullopt;
    const Object* open = p->get("Open");
    SharedObject open_value = open ? doc.resolve(*open) : nullptr;
    // A missing /Open, or one that is no boolean, counts as closed.
    const bool is_open = open_value && open_value->as_bool().value_or(false);
    return std::pair{normalised(n[0], n[1], n[2], n[3]), is_open};
}

// Has no document to follow references with, so it suits dictionaries whose values are direct,
// such as the resolved one that props passes.
std::optional<Rgb> drawn_color(const Dict& dict) {
    auto got = appearance::color(dict, "C");
    if (got.kind != appearance::ColourRead::Kind::Rgb || !usable_colour(got.rgb)) return std::nullopt;
    return clamped(got.rgb);
}

std::optional<std::vector<types::LineEnding>> line_endings_of(const Dict& dict) {
    using types::LineEnding;
    auto subtype = dict.name("Subtype");
    if (subtype == "Line" || subtype == "PolyLine") {
        const Object* le = dict.get("LE");
        // A missing /LE means no ending at either end, whereas one that is present but malformed
        // gives none for the whole result. Callers can tell the default from an unreadable value.
        if (!le) return std::vector<LineEnding>{LineEnding::None, LineEnding::None};
        const Array* a = le->as_array();
        if (!a || a->size() != 2) return std::nullopt;
        std::vector<LineEnding> out;
        for (const auto& e : *a) {
            auto n = e.as_name();
            auto parsed = n ? LineEnding::parse(*n) : std::nullopt;
            if (!parsed) return std::nullopt;
            out.push_back(*parsed);
        }
        return out;
    }
    if (subtype == "FreeText" && dict.contains("CL")) {
        auto n = dict.name("LE");
        // A callout has a single ending, so the result holds one element where lines hold two.
        auto parsed = LineEnding::parse(n.value_or("None"));
        if (!parsed) return std::nullopt;
        return std::vector<LineEnding>{*parsed};
    }
    return std::nullopt;
}

bool is_group_subordinate(const Dict& dict) {
    const Object* rt = dict.get("RT");
    // Both parts are needed: a /RT of Group without a reference under /IRT names no head to belong
    // to.
    return rt && rt->is_name("Group") && dict.reference("IRT").has_value();
}

std::optional<Props> props(const Document& doc, std::size_t page, std::size_t position) {
    auto pages = lookup::page_refs(doc);
    if (!pages || page >= pages->size()) return std::nullopt;
    auto list = lookup::annots(doc, (*pages)[page]);
    if (position >= list.size()) return std::nullopt;
    SharedObject held = doc.resolve(list[position]);
    const Dict* stored = lookup::dict_of(held.get());
    if (!stored) return std::nullopt;
    std::uint64_t allowance = draw::kValueAllowance;
    const auto resolved = draw::with_direct_values_within(doc, *stored, allowance);
    // `d` may refer into `resolved`, so both `resolved` and `held` have to live to the end of the
    // function.
    const Dict& d = resolved.of(*stored);
    const Object* st = d.get("Subtype");
    auto subtype = st ? st->as_name() : std::nullopt;
    // Uses the narrower test, so some positions that appear in the summaries have no properties.
    if (!subtype || !is_comment_subtype(*subtype)) return std::nullopt;
    Props p;
    p.subtype = dovel_organize::text::lossy(*subtype);
    const std::string_view kind = p.subtype;
    const bool free_text = kind == "FreeText";
    p.author = text_value(doc, d, "T").value_or("");
    p.subject = text_value(doc, d, "Subj").value_or("");
    p.modified = text_value(doc, d, "M");
    if (free_text) {
        auto style = text_style::text_style(d, text_style::dr_face(doc, d));
        p.color = style.colour;
        p.font_size = style.size;
    } else {
        p.color = drawn_color(d);
    }
    // For a FreeText /C is the fill, as its text colour comes from the text style above. Other
    // subtypes use /C for the drawn colour and /IC for the fill.
    auto fill = appearance::color(d, free_text ? "C" : "IC");
    if (fill.kind == appearance::ColourRead::Kind::Rgb && usable_colour(fill.rgb)) p.fill_color = clamped(fill.rgb);
    p.has_fill = free_text || kind == "Polygon" || kind == "Square" || kind == "Circle";
    const auto opacities = appearance::part_opacity(d);
    p.opacity = opacities.stroke;
    if (p.has_fill) p.fill_opacity = opacities.fill;
    if (free_text) p.text_opacity = opacities.text;
    if (free_text) {
        p.border_width = appearance::border_width(d);
    } else if (kind == "Ink" || kind == "Line" || kind == "Square" || kind == "Circle" || kind == "Polygon" ||
               kind == "PolyLine") {
        // The width stays 1 when /BS is missing, is no dictionary, or has a /W that is no number.
        double w = 1;
        if (const Object* bs = d.get("BS")) {
            if (const Dict* bsd = lookup::dict_of(bs)) {
                const Object* wv = bsd->get("W");
                if (wv && (wv->kind() == Object::Kind::Integer || wv->kind() == Object::Kind::Real)) w = *wv->as_f64();
            }
        }
        p.border_width = w;
    }
    if (free_text && !d.contains("CL")) p.border_shape = types::BorderShape::of(d);
    if (free_text) p.da_border = appearance::da_border(d);
    p.line_endings = line_endings_of(d);
    if (kind == "Text") {
        auto n = d.name("Name");
        // A missing or unknown icon name falls back to the Note icon, so a sticky note has an icon
        // in any case.
        p.icon = (n ? types::NoteIcon::from_name(*n) : std::nullopt).value_or(types::NoteIcon::Note);
    }
    p.locked = (modify::flags_of(doc, d) & modify::kLocked) != 0;
    p.can_draw = draw::can_draw(doc, d);
    return p;
}

std::expected<void, AnnotError> set_info(Document& doc, std::size_t page, std::size_t position,
                                         std::optional<std::string> author,
                                         std::optional<std::string> subject,
                                         std::optional<types::NoteIcon> icon, const types::Meta& meta) {
    auto where = lookup::annot_ref(doc, page, position);
    if (!where) return std::unexpected(where.error());
    const ObjRef annot = where->second;
    // The lock and the icon test both come before the first write, so a refused call leaves the
    // document as it was.
    if (modify::flags(doc, annot) & modify::kLocked) return std::unexpected(AnnotError::invalid("the comment is locked"));
    if (icon && lookup::annot_dict(doc, annot).name("Subtype") != "Text") {
        return std::unexpected(AnnotError::invalid("only sticky notes have an icon"));
    }
    auto stored = doc.update_dict(annot, [&](Dict& d) {
        // An argument that isn't given leaves its key alone. An empty string is written, and
        // text_value then reads it back as none.
        if (author) d.set("T", Object(PdfString::text(*author)));
        if (subject) d.set("Subj", Object(PdfString::text(*subject)));
        if (icon) d.set("Name", Object::name(icon->name()));
        // Runs on each update, even when none of the three values is given.
        modify::touch(d, meta);
    });
    if (!stored) return std::unexpected(AnnotError(stored.error()));
    // Of the three values only the icon leads to a new appearance here. It has to follow the
    // update, since set_appearance gets just the reference and so works from the stored
    // dictionary.
    if (icon) {
        if (auto drawn = draw::set_appearance(doc, annot); !drawn) return std::unexpected(drawn.error());
    }
    return {};
}

}  // namespace dovel_annot::info
