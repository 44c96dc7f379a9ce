/*
 * Drops form and image entries from pages' XObject dictionaries when no scanned stream spells
 * their names. A look at the pages alone comes first; if it finds possible candidates, the
 * reference walk counts how often objects are referred to, and the look is repeated to keep
 * dictionaries with a single owner. The scan then marks the candidate names it meets in stream
 * bytes. Edits start only after the scan has ended normally, so giving up or cancelling changes
 * nothing. Names are matched across the whole document, not per page: one mention keeps the name
 * in each dictionary that lists it.
 */
#include "optimize/unused.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "optimize/dicts.h"

namespace dovel_optimize::unused {
namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

// Multiplying by three leaves room for the three kinds, so one object under different kinds gives
// different values.
struct PlaceHash {
    std::size_t operator()(const Place& p) const noexcept {
        return std::hash<ObjRef>{}(p.ref) * 3 + static_cast<std::size_t>(p.kind);
    }
};

// One dictionary to edit, with those of its keys that resolve to a form or image stream. Other
// keys are not recorded and so never removed.
struct Candidate {
    Place place;
    std::vector<std::string> names;
};

// What the reference walk learnt.
struct Walked {
    // References met per object number, repeats included. A count of one is what makes a
    // dictionary owned.
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    // Numbers reached at least once by a use other than Listed.
    std::unordered_set<std::uint32_t> strong;
    // Each object as first loaded, with the generation it was asked for.
    std::unordered_map<std::uint32_t, std::pair<std::uint16_t, SharedObject>> loaded;
};

// Every object reachable from the trailer, each expanded once, with how it
// was reached.
Walked walk_references(const Document& doc) {
    // The pointer is borrowed from the trailer or from an object held in `loaded`, so neither may
    // be changed or dropped during the walk.
    struct Item {
        const Object* object;
        Use use;
    };
    Walked w;
    // Loaded objects stay alive while their parts are on the stack.
    std::vector<Item> stack;
    // Pushes the parts of a value, each with its use. Array elements keep the use of the array;
    // dictionary values get theirs from the key, except that everything directly in an XObject
    // dictionary is listed.
    auto expand = [&stack](const Object& o, Use use) {
        if (const Array* a = o.as_array()) {
            for (const Object& e : *a) stack.push_back({&e, use});
        } else if (const Dict* d = dict_of(o)) {
            for (const auto& [key, value] : *d) {
                Use u = Use::Other;
                if (use == Use::XObjects) u = Use::Listed;
                else if (key == "Mask" || key == "SMask" || key == "Image" || key == "Thumb") u = Use::Listed;
                else if (key == "XObject") u = Use::XObjects;
                stack.push_back({&value, u});
            }
        } else if (o.as_ref()) {
            // A loaded object that is itself a reference goes back on the stack, to be counted and
            // followed like the others.
            stack.push_back({&o, use});
        }
    };
    for (const auto& [key, value] : doc.trailer) stack.push_back({&value, Use::Other});
    auto reader = doc.object_reader();
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (auto ref = item.object->as_ref()) {
            // Recorded before the repeat check, so a later reference of another use still makes an
            // object strong that was first met as a listing.
            if (item.use != Use::Listed) w.strong.insert(ref->num);
            // Repeats are counted but not expanded, which ends cycles.
            if (++w.counts[ref->num] != 1) continue;
            const auto& [gen, object] =
                w.loaded.emplace(ref->num, std::pair{ref->generation, reader.get(ref->num, ref->generation)})
                    .first->second;
            expand(*object, item.use);
        } else {
            expand(*item.object, item.use);
        }
    }
    return w;
}

// Relaxed order is enough for this counter because no other data is published through it.
std::atomic<std::uint64_t> reference_walks_{0};

std::uint32_t count_of(const Walked& w, std::uint32_t num) {
    auto it = w.counts.find(num);
    return it == w.counts.end() ? 0 : it->second;
}

// The dictionary a value names: direct (no place change) or through a
// reference met exactly once (any reference, without a walk: the places
// that could be candidates).
const Dict* owned_dict(const Document& doc, const Walked* w, const Object& value, SharedObject& keep,
                       std::optional<ObjRef>& via) {
    // Cleared first because the caller passes the same `via` for the resources and then for the
    // XObject dictionary; a direct second one must not show the first reference.
    via.reset();
    if (const Dict* d = value.as_dict()) return d;
    auto ref = value.as_ref();
    if (!ref || (w != nullptr && count_of(*w, ref->num) != 1)) return nullptr;
    keep = doc.get(ref->num, ref->generation);
    via = *ref;
    return dict_of(*keep);
}

// The pages' XObject dictionaries the pass may edit, with their names of
// forms and images; without a walk (`w` null), every one that could be.
std::vector<Candidate> candidates(const Document& doc, const Walked* w, const std::vector<ObjRef>& pages) {
    std::vector<Candidate> out;
    std::unordered_set<Place, PlaceHash> seen;
    for (const ObjRef& page : pages) {
        auto obj = doc.get(page.num, page.generation);
        const Dict* pd = dict_of(*obj);
        // Only resources written on the page itself are considered. Inherited ones belong to a
        // tree node, which other pages may use too.
        if (pd == nullptr || !pd->contains("Resources") || pd->contains("Kids")) continue;
        if (auto t = pd->name("Type"); !t || *t != "Page") continue;
        SharedObject res_keep, xo_keep;
        std::optional<ObjRef> via;
        const Dict* res = owned_dict(doc, w, *pd->get("Resources"), res_keep, via);
        if (res == nullptr) continue;
        // The place follows the innermost reference, since that object is stored back. With
        // /Resources 20 0 R on page 3 it is object 20; if /XObject is 21 0 R it becomes object 21;
        // with both direct it stays page 3.
        Place place = via ? Place{Place::Resources, *via} : Place{Place::Page, page};
        const Object* xv = res->get("XObject");
        if (xv == nullptr) continue;
        const Dict* xo = owned_dict(doc, w, *xv, xo_keep, via);
        if (xo == nullptr) continue;
        if (via) place = Place{Place::XObjects, *via};
        // A page given twice, or shared resources when there is no walk, yields one candidate, so
        // no entry is counted twice.
        if (!seen.insert(place).second) continue;
        Candidate c{place, {}};
        for (const auto& [key, value] : *xo) {
            auto target = doc.resolve(value);
            const Stream* s = target->as_stream();
            if (s == nullptr) continue;
            auto st = s->dict.name("Subtype");
            if (st && (*st == "Form" || *st == "Image")) c.names.push_back(key.str());
        }
        if (!c.names.empty()) out.push_back(std::move(c));
    }
    return out;
}

bool is_white(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
bool is_delim(std::uint8_t b) {
    return b == '%' || b == '(' || b == ')' || b == '/' || b == '<' || b == '>' || b == '[' || b == ']' ||
           b == '{' || b == '}';
}
int hex(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// The names of the scan: each candidate name once, and which are used.
struct Names {
    std::unordered_map<std::string, bool> used;
    std::size_t longest = 0;
    // Candidates not marked yet; at zero nothing is left to remove and scanning stops.
    std::size_t left = 0;

    void mark(const std::string& name) {
        auto it = used.find(name);
        // A repeated mention must not lower `left` again, or it would reach zero too early.
        if (it == used.end() || it->second) return;
        it->second = true;
        --left;
    }
    // Marks every candidate that some name of `data` spells.
    void scan(std::span<const std::uint8_t> data) {
        // Strings and comments are not recognised, so a name inside them counts as used. This errs
        // towards keeping entries.
        std::string name;
        std::size_t i = 0;
        while (i < data.size() && left > 0) {
            if (data[i] != '/') {
                ++i;
                continue;
            }
            ++i;
            name.clear();
            bool too_long = false;
            while (i < data.size() && !is_white(data[i]) && !is_delim(data[i])) {
                std::uint8_t b = data[i];
                int h1 = -1, h2 = -1;
                // An escape needs two hex digits within the data: #31 gives 3 * 16 + 1 = 49, the
                // character 1. The decoded byte is not tested as a delimiter, so #20 puts a space
                // into the name.
                if (b == '#' && i + 2 < data.size() && (h1 = hex(data[i + 1])) >= 0 && (h2 = hex(data[i + 2])) >= 0) {
                    b = static_cast<std::uint8_t>(h1 * 16 + h2);
                    i += 3;
                } else {
                    ++i;
                }
                // The rest of a long name is still consumed. With a longest candidate of 3, /Im20
                // fills the buffer with Im2 and the 0 sets the flag; without it Im2 would be
                // marked.
                if (name.size() >= longest) too_long = true;
                else name.push_back(static_cast<char>(b));
            }
            if (!too_long) mark(name);
        }
    }
};

enum class Verdict { Pass, Scan, GiveUp };

bool is_image_codec(std::string_view f) {
    return f == "DCT" || f == "CCF" || f == "DCTDecode" || f == "JPXDecode" || f == "CCITTFaxDecode" ||
           f == "JBIG2Decode";
}

bool integers_only(const Object& o) {
    // A null stands for a filter without parameters, as in an array with one element per filter.
    if (o.is_null()) return true;
    const Dict* d = o.as_dict();
    if (d == nullptr) return false;
    return std::all_of(d->begin(), d->end(),
                       [](const auto& e) { return e.second.kind() == Object::Kind::Integer; });
}

// Whether the stream is read, passed over, or makes the scan give up.
Verdict judge(const Stream& s, std::uint32_t num, const Walked& w, bool encrypted, bool clear_metadata) {
    const Dict& d = s.dict;
    auto type = d.name("Type");
    if (encrypted && type && (*type == "XRef" || (*type == "Metadata" && clear_metadata))) return Verdict::GiveUp;
    if (d.contains("F") || d.contains("DP")) return Verdict::GiveUp;
    const Object* f = d.get("Filter");
    const Object* dp = d.get("DecodeParms");
    if ((f && f->as_ref()) || (dp && dp->as_ref())) return Verdict::GiveUp;
    std::vector<std::string_view> filters;
    if (f != nullptr) {
        if (auto n = f->as_name()) {
            filters.push_back(*n);
        } else if (const Array* a = f->as_array()) {
            for (const Object& e : *a) {
                auto n = e.as_name();
                if (!n) return Verdict::GiveUp;
                filters.push_back(*n);
            }
        } else {
            return Verdict::GiveUp;
        }
    }
    // Checked before the image codecs, so that a listed image with a Crypt filter does not pass.
    if (std::find(filters.begin(), filters.end(), "Crypt") != filters.end()) return Verdict::GiveUp;
    if (std::any_of(filters.begin(), filters.end(), is_image_codec)) {
        auto st = d.name("Subtype");
        // Image data is passed over only while each reference to the stream is a listing or a
        // mask-like key; a strong reference may mean another use.
        if (st && *st == "Image" && !w.strong.contains(num)) return Verdict::Pass;
        return Verdict::GiveUp;
    }
    if (dp != nullptr) {
        if (dp->is_null() || dp->as_dict()) {
            if (filters.size() != 1 || !integers_only(*dp)) return Verdict::GiveUp;
        } else if (const Array* a = dp->as_array()) {
            if (a->size() != filters.size() || !std::all_of(a->begin(), a->end(), integers_only))
                return Verdict::GiveUp;
        } else {
            return Verdict::GiveUp;
        }
    }
    return Verdict::Scan;
}

// Every candidate name some stream spells; none to give up.
std::optional<Result<void>> scan(const Document& doc, const Walked& w, Names& names, Progress& progress,
                                 const DecodedContents* kept) {
    bool encrypted = doc.trailer.contains("Encrypt");
    bool clear_metadata = false;
    if (const Object* e = doc.trailer.get("Encrypt")) {
        auto resolved = doc.resolve(*e);
        if (const Dict* ed = resolved->as_dict()) {
            const Object* em = ed->get("EncryptMetadata");
            clear_metadata = em && em->as_bool() == std::optional<bool>(false);
        }
    }
    std::vector<std::uint32_t> numbers;
    numbers.reserve(w.counts.size());
    for (const auto& [num, count] : w.counts) numbers.push_back(num);
    // The map has no fixed order. Sorting makes the reading order, and with it the point of giving
    // up or reporting, repeatable.
    std::sort(numbers.begin(), numbers.end());
    auto reader = doc.object_reader();
    std::uint64_t total = 0, mark = kReportEvery;
    for (std::uint32_t num : numbers) {
        // Shares the empty result with giving up, because the caller removes nothing in either
        // case.
        if (names.left == 0) return std::nullopt;
        // The walk's load stands when it asked for the current generation.
        const std::uint16_t generation = doc.generation(num);
        auto held = w.loaded.find(num);
        auto obj = held != w.loaded.end() && held->second.first == generation ? held->second.second
                                                                              : reader.get(num, generation);
        const Stream* s = obj->as_stream();
        if (s == nullptr) continue;
        const Verdict v = judge(*s, num, w, encrypted, clear_metadata);
        if (v == Verdict::GiveUp) return std::nullopt;
        if (v == Verdict::Pass) continue;
        // A decoding the image inventory kept is these bytes decoded
        // (without damage, which the strict decoding refuses).
        std::span<const std::uint8_t> bytes;
        // Declared outside the branch so that freshly decoded bytes outlive it; `bytes` only
        // points into them.
        std::optional<Stream::Decoded> decoded;
        if (const auto* held = kept ? kept->find(num, *s) : nullptr) {
            // `total` is at most the limit at this point, so the subtraction cannot wrap.
            if (held->size() > kScanLimit - total) return std::nullopt;
            bytes = *held;
        } else {
            auto fresh = s->decoded_strict_within(kScanLimit - total);
            if (!fresh) return std::nullopt;
            decoded = std::move(*fresh);
            bytes = *decoded;
        }
        total += bytes.size();
        if (total > kScanLimit) return std::nullopt;
        if (total >= mark) {
            if (progress && !progress(Stage::cleanup())) return fail(OptimizeError::cancelled());
            // Reports fall between streams, not inside them, so one stream longer than several
            // intervals gives a single report.
            mark = total + kReportEvery;
        }
        names.scan(bytes);
    }
    return Result<void>{};
}

}  // namespace

Result<std::uint64_t> remove_unused(Document& doc, const std::vector<ObjRef>& pages, Progress& progress,
                                    const DecodedContents* decoded) {
    // Pages that list no form or image leave nothing to remove: the walk
    // over every object is not made.
    if (candidates(doc, nullptr, pages).empty()) return 0;
    reference_walks_.fetch_add(1, std::memory_order_relaxed);
    const Walked w = walk_references(doc);
    const auto list = candidates(doc, &w, pages);
    if (list.empty()) return 0;
    Names names;
    for (const auto& c : list)
        for (const auto& n : c.names) {
            // A name listed by several pages is searched for once; `left` counts distinct names.
            if (names.used.emplace(n, false).second) ++names.left;
            names.longest = std::max(names.longest, n.size());
        }
    auto scanned = scan(doc, w, names, progress, decoded);
    // The outer optional is empty when the scan gave up; the inner result carries a cancellation.
    if (!scanned) return 0;
    if (!*scanned) return fail(scanned->error());

    std::uint64_t removed = 0;
    for (const auto& c : list) {
        std::vector<std::string> gone;
        for (const auto& n : c.names)
            if (!names.used.at(n)) gone.push_back(n);
        if (gone.empty()) continue;
        // A candidate holds only a place, no pointers, so the path down to the XObject dictionary
        // is taken again here. Depending on the kind, `d` is the page, its resources or the
        // XObject dictionary itself.
        auto ok = doc.update_dict(c.place.ref, [&](Dict& d) {
            Dict* xo = &d;
            if (c.place.kind != Place::XObjects) {
                Dict* res = &d;
                if (c.place.kind == Place::Page) {
                    Object* r = d.get_mut("Resources");
                    res = r ? dict_of_mut(*r) : nullptr;
                }
                Object* x = res ? res->get_mut("XObject") : nullptr;
                xo = x ? dict_of_mut(*x) : nullptr;
            }
            if (xo == nullptr) return;
            for (const auto& n : gone) xo->remove(n);
        });
        if (!ok) return fail(ok.error());
        // Counts entries, not names: one unused name on three pages adds three.
        removed += gone.size();
    }
    return removed;
}

std::uint64_t reference_walks() { return reference_walks_.load(std::memory_order_relaxed); }

}  // namespace dovel_optimize::unused
