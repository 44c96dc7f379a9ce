// The two repairs built on the object-header scan: the header supplement
// after a chain read that looks off, and the rebuild of the whole index from
// object headers and the object streams they hold.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <unordered_set>

#include "cos/document/chain.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/document/reader.h"
#include "cos/document/reference_scan.h"
#include "cos/document/reference_walks.h"
#include "cos/parser.h"

namespace dovel_cos::document {

namespace {

using xref::EntryMap;

// Bytes after an object header within which "/XRef" marks a cross-reference
// stream candidate.
constexpr std::uint64_t kXrefStreamReach = 1024;

// The object just past a table subsection written as starting at 0 although
// its first line belongs to object 1, for a revision read from a table.
std::optional<std::uint32_t> off_by_one(std::span<const std::uint8_t> file, std::uint64_t pos) {
    reader::Cursor c(file, pos);
    if (!c.eat_keyword("xref")) return std::nullopt;
    c.skip_ws();
    auto first = reader::parse_decimal(c.token(), std::numeric_limits<std::uint64_t>::max());
    c.skip_ws();
    auto count = reader::parse_decimal(c.token(), std::numeric_limits<std::uint64_t>::max());
    if (first != 0u || !count || *count < 1 || *count > 4294967295u) return std::nullopt;
    c.skip_ws();
    auto offset = reader::parse_decimal(c.token(), std::numeric_limits<std::uint64_t>::max());
    c.skip_ws();
    c.token();
    c.skip_ws();
    if (!offset || *offset == 0 || c.token() != "n") return std::nullopt;
    return static_cast<std::uint32_t>(*count);
}

// Rank of a trailer candidate by its /Root; none when it has no usable one.
std::optional<int> root_rank(const Document& doc, const Dict& trailer) {
    const Object* root = trailer.get("Root");
    auto ref = root ? root->as_ref() : std::nullopt;
    if (!ref) return std::nullopt;
    LoadResult got = doc.try_get_reference(ref->num, ref->generation);
    const Dict* d = got ? (*got)->as_dict() : nullptr;
    if (!d) return std::nullopt;
    const Object* type = d->get("Type");
    return (type && type->is_name("Catalog")) || d->contains("Pages") ? 1 : 0;
}

// Every offset at which `needle` occurs, ascending.
std::vector<std::uint64_t> occurrences(std::span<const std::uint8_t> file,
                                       std::string_view needle) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t at = 0;;) {
        auto p = reader::find(file, needle, at, file.size());
        if (!p) break;
        out.push_back(*p);
        at = *p + 1;
    }
    return out;
}

struct Candidate {
    Dict trailer;
    int rank = -1;
    std::uint64_t position = 0;
};

void consider(const Document& doc, Dict trailer, std::uint64_t position,
              std::optional<Candidate>& best) {
    auto rank = root_rank(doc, trailer);
    if (!rank) return;
    if (!best || *rank > best->rank || (*rank == best->rank && position > best->position))
        best = Candidate{std::move(trailer), *rank, position};
}

// Data ranges [start, end) of streams, ascending and apart.
using Bodies = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

bool inside(const Bodies& bodies, std::uint64_t pos) {
    auto it = std::upper_bound(bodies.begin(), bodies.end(), pos,
                               [](std::uint64_t p, const auto& b) { return p < b.first; });
    return it != bodies.begin() && pos < std::prev(it)->second;
}

// Whether the object at `h` is a stream whose direct /Length is exactly the
// extent of its data; answers the data range when it is. Such data is the
// stream's own (an embedded file, say): headers and trailers in it are not
// the file's.
std::optional<std::pair<std::uint64_t, std::uint64_t>> confirmed_body(const Document& doc,
                                                                      const reader::ObjectHeader& h) {
    auto dict = syntax::parse_object_at(doc.bytes(), h.end);
    const Dict* d = dict ? dict->first.as_dict() : nullptr;
    const Object* length = d ? d->get("Length") : nullptr;
    auto declared = length ? length->as_int() : std::nullopt;
    if (!declared || *declared < 0) return std::nullopt;
    auto parsed = syntax::parse_indirect(doc, h.start, {});
    const object::Stream* s = parsed ? parsed->second.as_stream() : nullptr;
    if (!s || s->data.size() != static_cast<std::uint64_t>(*declared)) return std::nullopt;
    // Data that runs on to the blank end of the file is confirmed by nothing:
    // the headers in it stay the file's.
    auto file = doc.bytes();
    if (s->data.end() > file.size() ||
        parser::stream_end(file.subspan(s->data.end())) != parser::StreamEnd::Keyword)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{s->data.start(), s->data.end()};
}

// The best trailer among the file's trailer dictionaries and cross-reference
// stream dictionaries; "trailer" inside `bodies` is stream data.
std::optional<Candidate> choose_trailer(const Document& doc,
                                        const std::vector<std::uint64_t>& streams,
                                        const Bodies& bodies) {
    auto file = doc.bytes();
    std::optional<Candidate> best;
    constexpr std::string_view kTrailer = "trailer";
    for (std::uint64_t at = 0;;) {
        auto p = reader::find(file, kTrailer, at, file.size());
        if (!p) break;
        at = *p + kTrailer.size();
        if (inside(bodies, *p)) continue;
        auto parsed = syntax::parse_object(file, at);
        if (parsed && parsed->as_dict()) consider(doc, std::move(*parsed->as_dict_mut()), *p, best);
    }
    for (std::uint64_t start : streams) {
        if (best && best->rank == 1 && start < best->position) continue;  // cannot win
        auto parsed = syntax::parse_indirect(doc, start, {});
        const object::Stream* s = parsed ? parsed->second.as_stream() : nullptr;
        if (!s || !s->dict.get("Type") || !s->dict.get("Type")->is_name("XRef")) continue;
        consider(doc, s->dict, start, best);
    }
    return best;
}

// A trailer naming the first /Type /Catalog dictionary of the index.
std::optional<Dict> catalog_trailer(const Document& doc) {
    for (std::uint32_t n : doc.xref->object_numbers(doc.bytes())) {
        LoadResult got = doc.try_get(n);
        const Dict* d = got ? (*got)->as_dict() : nullptr;
        const Object* type = d ? d->get("Type") : nullptr;
        if (!type || !type->is_name("Catalog")) continue;
        Dict trailer;
        trailer.set("Root", Object::reference(n, doc.generation(n)));
        return trailer;
    }
    return std::nullopt;
}

}  // namespace

void Document::supplement_headers(std::vector<std::string>& notes) {
    auto file = bytes();
    HeaderIndex found;
    for (const reader::ObjectHeader& h : reader::object_headers(file))
        found[h.number] = {h.start, h.generation};
    EntryMap map;
    std::vector<std::string> generation_notes;
    if (const auto* m = xref->as_merged()) {
        map = *m->map;
        generation_notes = *m->generation_notes;
    } else {
        std::vector<std::uint32_t> numbers;
        for (const auto& rev : xref->as_sections()->sections) {
            rev.primary.extend_numbers(numbers);
            if (rev.hybrid) rev.hybrid->extend_numbers(numbers);
        }
        for (std::uint32_t n : numbers)
            if (auto e = xref->lookup(n, file)) map.emplace(n, *e);
    }
    std::unordered_set<std::uint32_t> wanted;
    for (const auto& [offset, n] : *suspects) wanted.insert(n);
    auto zero = xref->lookup(0, file);
    if (zero && zero->as_in_use()) {
        for (const xref::Revision& rev : *revisions) {
            if (rev.from_stream) continue;
            std::uint64_t pos = rev.offset;
            if (rev.shifted)
                pos = pos > UINT64_MAX - header_offset ? UINT64_MAX : pos + header_offset;
            if (auto n = off_by_one(file, std::min<std::uint64_t>(pos, file.size())))
                wanted.insert(*n);
        }
    }
    std::uint64_t placed = 0;
    for (const auto& [n, at] : found) {
        if (n == 0 || map.contains(n) || !wanted.contains(n)) continue;
        map.emplace(n, XrefEntry::in_use(at.first, at.second));
        ++placed;
    }
    if (placed > 0) {
        notes.push_back(
            fmt::format("the cross-reference data leaves out {} objects the file contains; located "
                        "them by their object headers",
                        placed));
        xref = std::make_shared<const XrefIndex>(
            XrefIndex::merged(std::move(map), std::move(generation_notes)));
        reset_stores();
        // The table's numbers fall short of the file's, maybe of named ones.
        numbers_above_references = true;
    }
    headers = std::make_shared<const HeaderIndex>(std::move(found));
}

std::expected<void, CosError> Document::reconstruct(std::vector<std::string>& notes) {
    // The rebuilt index comes from the whole file, not from its revisions.
    revision_limits = std::make_shared<const std::vector<std::size_t>>();
    auto file = bytes();
    std::vector<reader::ObjectHeader> found = reader::object_headers(file);
    std::vector<std::uint64_t> marks = occurrences(file, "/XRef");
    std::vector<std::uint64_t> streams = occurrences(file, "stream");
    // Headers inside the data of a stream whose /Length is confirmed by its
    // endstream are left out: an uncompressed embedded PDF, say, holds
    // objects of its own that must not replace the file's.
    std::vector<reader::ObjectHeader> scanned;
    scanned.reserve(found.size());
    Bodies bodies;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const reader::ObjectHeader& h = found[i];
        if (inside(bodies, h.start)) continue;
        scanned.push_back(h);
        std::uint64_t until = i + 1 < found.size() ? found[i + 1].start : file.size();
        auto k = std::lower_bound(streams.begin(), streams.end(), h.end);
        if (k == streams.end() || *k >= until) continue;
        auto body = confirmed_body(*this, h);
        if (body && body->second > body->first && (bodies.empty() || body->first >= bodies.back().second))
            bodies.push_back(*body);
    }
    EntryMap map;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint64_t> stream_candidates;
    std::unordered_set<std::uint32_t> holds_stream;  // numbers with a stream keyword after a header
    numbers.reserve(scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const reader::ObjectHeader& h = scanned[i];
        map.insert_or_assign(h.number, XrefEntry::in_use(h.start, h.generation));
        numbers.push_back(h.number);
        std::uint64_t until = i + 1 < scanned.size() ? scanned[i + 1].start : file.size();
        auto k = std::lower_bound(streams.begin(), streams.end(), h.end);
        if (k != streams.end() && *k < until) holds_stream.insert(h.number);
        auto m = std::lower_bound(marks.begin(), marks.end(), h.end);
        if (m != marks.end() &&
            *m + 5 <= std::min<std::uint64_t>(h.end + kXrefStreamReach, file.size()))
            stream_candidates.push_back(h.start);
    }
    if (map.empty()) return std::unexpected(CosError::syntax("no objects found", 0));
    xref = std::make_shared<const XrefIndex>(XrefIndex::merged(map));
    reset_stores();
    std::unordered_set<std::uint32_t> done;
    for (std::uint32_t n : numbers) {
        // Only objects followed by a stream keyword can be object streams.
        if (!holds_stream.contains(n) || !done.insert(n).second) continue;
        LoadResult got = try_get(n);
        const object::Stream* s = got ? (*got)->as_stream() : nullptr;
        const Object* type = s ? s->dict.get("Type") : nullptr;
        if (!type || !type->is_name("ObjStm")) continue;
        auto parsed = objstm(n);
        if (!parsed) continue;
        const auto& entries = (*parsed)->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i])
                map.try_emplace(entries[i]->first,
                                XrefEntry::compressed(n, static_cast<std::uint32_t>(i)));
        }
    }
    const std::size_t total = map.size();
    xref = std::make_shared<const XrefIndex>(XrefIndex::merged(std::move(map)));
    reset_stores();
    std::optional<Dict> chosen;
    if (auto best = choose_trailer(*this, stream_candidates, bodies))
        chosen = std::move(best->trailer);
    else
        chosen = catalog_trailer(*this);
    if (!chosen) return std::unexpected(CosError::syntax("no document catalog found", 0));
    strip_section_keys(*chosen);
    trailer = std::move(*chosen);
    revisions = std::make_shared<const std::vector<xref::Revision>>();
    // A file cut short keeps no trailer /Size that counts its lost objects:
    // new objects are then numbered above every reference, so none takes the
    // number of a lost object that is still named (a page of the page tree,
    // say), and the writer leaves such references out as null. A /Size above
    // every object found does not settle it: a damaged file's references can
    // name numbers at or above its /Size.
    numbers_above_references = true;
    notes.push_back(fmt::format("rebuilt cross-reference index from {} object headers", total));
    // The scans brought in every page of a mapped file; the objects read
    // from here on bring back their own.
    this->file.drop_resident(file);
    return {};
}

// Each number is loaded once, so the walk is bounded by the rebuilt index.
namespace {

// Calls `f` with every reference held in `top` (its arrays, dictionaries and
// a stream's dictionary, not what the references lead to); `values` is the
// walk's scratch list, kept by the caller across calls.
template <class F>
void each_reference(const Object& top, std::vector<const Object*>& values, F&& f) {
    values.assign(1, &top);
    while (!values.empty()) {
        const Object* o = values.back();
        values.pop_back();
        if (auto r = o->as_ref()) {
            f(*r);
        } else if (const object::Array* a = o->as_array()) {
            for (const Object& e : *a) values.push_back(&e);
        } else if (const Dict* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr) {
            for (const auto& [key, value] : *d) values.push_back(&value);
        }
    }
}

// Every number named from `trailer` on, reading objects through `doc`;
// `follows` tells which of the trailer's references are followed.
std::atomic<std::size_t> walks_made{0};

template <class Follows>
std::unordered_set<std::uint32_t> numbers_reached(const Document& doc, const Dict& trailer, Follows&& follows) {
    walks_made.fetch_add(1, std::memory_order_relaxed);
    std::unordered_set<std::uint32_t> loaded;
    std::vector<ObjRef> pending;
    std::vector<const Object*> values;
    auto scan = [&](const Object& top) { each_reference(top, values, [&](ObjRef r) { pending.push_back(r); }); };
    for (const auto& [key, value] : trailer)
        each_reference(value, values, [&](ObjRef r) {
            if (follows(r)) pending.push_back(r);
        });
    while (!pending.empty()) {
        const ObjRef r = pending.back();
        pending.pop_back();
        if (!loaded.insert(r.num).second) continue;
        LoadResult got = doc.try_get_reference(r.num, r.generation);
        if (got && *got) scan(**got);
    }
    return loaded;
}

}  // namespace

std::size_t reference_walks() { return walks_made.load(std::memory_order_relaxed); }

std::unordered_set<std::uint32_t> Document::referenced_numbers() const {
    return numbers_reached(*this, trailer, [](ObjRef) { return true; });
}

std::uint32_t Document::first_number_above_file_references() const {
    // The file as read without this handle's stored objects: every copy of
    // the handle reaches the same objects. Of the trailer's references,
    // those naming an object this handle added are its own.
    Document file_reading = *this;
    file_reading.overlay.clear();
    std::uint32_t highest = 0;
    for (const std::uint32_t n : numbers_reached(file_reading, trailer, [&](ObjRef r) {
             return !overlay.contains(r.num) || xref->lists(r.num, bytes());
         }))
        highest = std::max(highest, n);
    return highest >= kExhaustedNumber ? kExhaustedNumber : highest + 1;
}

std::optional<std::uint32_t> Document::reference_bound() const {
    std::uint32_t highest = 0;
    std::vector<const Object*> values;
    auto scan = [&](const Object& top) {
        each_reference(top, values, [&](ObjRef r) { highest = std::max(highest, r.num); });
    };
    for (const auto& [key, value] : trailer) scan(value);
    for (const auto& [number, slot] : overlay)
        if (const SharedObject* o = slot.object(); o && *o) scan(**o);
    auto in_file = reference_scan::highest_reference(bytes());
    if (!in_file) return std::nullopt;
    highest = std::max(highest, *in_file);
    // Every object stream the index places an object in, as its members are
    // read from it (one that cannot be read gives no members: they are
    // looked for in the file's bodies, which the scan above covered).
    std::set<std::uint32_t> containers;
    auto note = [&](const std::optional<XrefEntry>& e) {
        if (const auto* c = e ? e->as_compressed() : nullptr) containers.insert(c->stream);
        return true;
    };
    if (const auto* m = xref->as_merged()) {
        for (const auto& [number, entry] : *m->map) note(entry);
    } else if (const auto* sections = xref->as_sections()) {
        for (const auto& rev : sections->sections) {
            rev.primary.each_entry(bytes(), [&](std::uint32_t, const std::optional<XrefEntry>& e) { return note(e); });
            if (rev.hybrid)
                rev.hybrid->each_entry(bytes(), [&](std::uint32_t, const std::optional<XrefEntry>& e) { return note(e); });
        }
    }
    for (const std::uint32_t container : containers) {
        auto stm = objstm(container);
        if (!stm || (*stm)->failure || !(*stm)->data) continue;
        auto in_stream = reference_scan::highest_reference(*(*stm)->data);
        if (!in_stream) return std::nullopt;
        highest = std::max(highest, *in_stream);
    }
    return highest;
}

std::uint32_t Document::highest_reference() const {
    std::uint32_t highest = 0;
    for (const std::uint32_t n : referenced_numbers()) highest = std::max(highest, n);
    return highest;
}

std::uint32_t Document::first_number_above_references() const {
    const std::uint32_t referenced = highest_reference();
    return referenced >= kExhaustedNumber ? kExhaustedNumber : referenced + 1;
}

}  // namespace dovel_cos::document
