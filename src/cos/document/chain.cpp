/*
 * Walks a file's cross-reference sections from the startxref offset back through /Prev and builds
 * one XrefChain with the newest trailer, the revisions from oldest to newest, and an index of the
 * entries. Document::read_xref_chain first tries compact_chain, which keeps the sections apart and
 * gives up with nullopt when the chain does not suit that form. merged_chain then starts again
 * from startxref and folds all entries into one map, newest first, recording suspects and
 * conflicts on the way. Both walks share the loop check, the test for offsets that count from the
 * header, and the reading of /Prev.
 */
#include "cos/document/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "cos/document/document.h"
#include "cos/document/reader.h"

namespace dovel_cos::document {

namespace {

using xref::EntryMap;
using xref::Revision;
using xref::XrefRevisionSection;
using xref::XrefSection;
using Lookup = std::function<std::optional<XrefEntry>(std::uint32_t)>;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum instead of wrapping. A huge stated offset plus the header offset then stays
// beyond the end of the file, where a wrapped sum could land on a small offset inside it.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > kU64Max - b ? kU64Max : a + b;
}

// An offset written as an integer or a finite whole real ≥ 0.
std::optional<std::uint64_t> offset_value(const Object* o) {
    if (!o) return std::nullopt;
    // A missing key, a value as_int cannot read and a negative number all give none, so the
    // callers treat such an /XRefStm as absent.
    auto v = o->as_int();
    if (!v || *v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// Whether a cross-reference section begins exactly at `at`: the keyword xref,
// or the header of the object holding a cross-reference stream.
bool section_keyword_at(std::span<const std::uint8_t> file, std::uint64_t at) {
    // The landing must be exact, so leading whitespace or a comment is refused here, before the
    // cursor gets a chance to pass over it.
    if (at >= file.size() || reader::is_whitespace(file[at]) || file[at] == '%') return false;
    reader::Cursor c(file, at);
    if (file[at] == 'x') return c.eat_keyword("xref");
    auto digits = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    // A stream section starts like "12 0 obj": two tokens of digits alone, then the keyword. An
    // empty token does not count as digits.
    if (!digits(c.token())) return false;
    c.skip_ws();
    if (!digits(c.token())) return false;
    return c.eat_keyword("obj");
}

// Whether a section's stated offset counts from the %PDF- header: the offset
// itself lands off its keyword (on the whitespace before it, say, where a
// reader would still find it) while the offset plus the header offset lands
// exactly on it.
bool counts_from_header(const Document& doc, std::uint64_t offset) {
    // With the header at 0 both readings of the offset are the same place, so there is nothing to
    // choose.
    if (doc.header_offset == 0) return false;
    auto file = doc.bytes();
    // Both halves are needed. With the header at 10 and a stated offset of 500, the result is true
    // only if no section starts at 500 and one starts at 510; an offset that is already right is
    // left alone.
    return !section_keyword_at(file, offset) &&
           section_keyword_at(file, sat_add(offset, doc.header_offset));
}

// The visited-set rule shared by both reads: false ends the walk.
bool visit(std::unordered_set<std::uint64_t>& visited, std::uint64_t offset,
           std::vector<std::string>& notes) {
    // The offset is inserted before the size is tested, so exactly kMaxChainSections sections may
    // be read. A repeated offset and a chain that is too long end the walk with the same note.
    bool fresh = visited.insert(offset).second;
    if (fresh && visited.size() <= kMaxChainSections) return true;
    notes.push_back(fmt::format("cross-reference chain loops at offset {}; stopped", offset));
    return false;
}

// The /Prev of `trailer` read at `offset`, following the document's rules for
// references; none ends the walk.
std::optional<std::uint64_t> next_offset(const Document& doc, const Dict& trailer,
                                         std::uint64_t offset, const Lookup& lookup,
                                         std::vector<std::string>& notes) {
    const Object* prev = trailer.get("Prev");
    if (!prev) return std::nullopt;
    // The kind is tested before as_int is dereferenced. Only a true integer is taken here; a whole
    // real such as 12.0 falls through to the last note and ends the walk.
    if (prev->kind() == Object::Kind::Integer && *prev->as_int() >= 0)
        return static_cast<std::uint64_t>(*prev->as_int());
    // A reference is first resolved through the entries read so far. The entry must be in use with
    // the same generation, and the object found there must bear the same number and hold an
    // integer that is not negative.
    if (auto ref = prev->as_ref()) {
        std::optional<XrefEntry> e = lookup(ref->num);
        if (e && e->as_in_use() && e->as_in_use()->generation == ref->generation) {
            auto got = syntax::parse_indirect(doc, e->as_in_use()->offset, {});
            if (got && got->first == *ref && got->second.kind() == Object::Kind::Integer &&
                *got->second.as_int() >= 0) {
                auto value = static_cast<std::uint64_t>(*got->second.as_int());
                notes.push_back(
                    fmt::format("the trailer at {} gives /Prev as the reference {} {} R; reading "
                                "the offset {} it holds",
                                offset, ref->num, ref->generation, value));
                return value;
            }
        }
        // When that fails, the object number itself serves as the offset: "/Prev 1234 0 R"
        // continues at offset 1234.
        notes.push_back(fmt::format(
            "the trailer at {} gives /Prev as the reference {} {} R; reading it as offset {}",
            offset, ref->num, ref->generation, ref->num));
        return ref->num;
    }
    // Reached by other kinds of value and by negative integers. The walk ends without an error,
    // and the sections read so far are kept.
    notes.push_back(
        fmt::format("the trailer at {} has a /Prev that is not an offset; the sections before it "
                    "are unreachable",
                    offset));
    return std::nullopt;
}

// Sections are stored in the order of the walk, newest first, so the first one that knows the
// number decides.
std::optional<XrefEntry> sections_lookup(const std::vector<XrefRevisionSection>& sections,
                                         std::uint32_t number, std::span<const std::uint8_t> file) {
    for (const XrefRevisionSection& rev : sections) {
        std::optional<XrefEntry> e = rev.primary.lookup(number, file);
        // The hybrid section fills in only where the primary has no entry or a free one; a primary
        // entry in use wins.
        if (rev.hybrid && (!e || e->is_free())) {
            if (auto h = rev.hybrid->lookup(number, file)) e = h;
        }
        // A free entry is an answer too. If object 7 is free in a newer section and in use in an
        // older one, the free entry is returned and the older one stays hidden.
        if (e) return e;
    }
    return std::nullopt;
}

// Whether every entry of the hybrid section agrees with the primary's
// non-free entry of the same number.
bool hybrid_agrees(const XrefSection& primary, const XrefSection& hybrid,
                   std::span<const std::uint8_t> file) {
    std::vector<std::uint32_t> numbers;
    hybrid.extend_numbers(numbers);
    for (std::uint32_t n : numbers) {
        std::optional<XrefEntry> h = hybrid.lookup(n, file);
        if (!h) continue;
        std::optional<XrefEntry> p = primary.lookup(n, file);
        // An absent or free primary entry cannot disagree, since lookups take the hybrid's entry
        // in that case. A real difference matters because this form has no place to record it,
        // while the merged read lists it as a conflict.
        if (p && !p->is_free() && !(*p == *h)) return false;
    }
    return true;
}

std::uint64_t rows_bytes(const XrefSection& s) {
    return s.rows ? s.rows->size() : 0;
}

// The compact read: none when the chain needs the merged read.
std::optional<XrefChain> compact_chain(const Document& doc, std::vector<std::string>& out_notes) {
    auto file = doc.bytes();
    // The error is dropped here; merged_chain searches again and reports it.
    auto start = locate_startxref(file);
    if (!start) return std::nullopt;
    // Notes are collected locally and reach the caller only on success. Otherwise an abandoned
    // attempt would leave notes that the merged read then repeats.
    std::vector<std::string> notes;
    std::unordered_set<std::uint64_t> visited;
    std::vector<XrefRevisionSection> sections;
    std::vector<Revision> revisions;
    std::optional<Dict> trailer;
    std::uint64_t entries = 0, decoded = 0;
    std::optional<std::uint64_t> next = start->second;
    while (next) {
        const std::uint64_t offset = *next;
        if (!visit(visited, offset, notes)) break;
        bool shifted = false;
        auto read = doc.read_compact_section(offset);
        // The section was readable at its stated offset, yet its keyword lies at the shifted one.
        // If the second read fails, the first result stands.
        if (read && counts_from_header(doc, offset)) {
            if (auto again = doc.read_compact_section(sat_add(offset, doc.header_offset))) {
                read = std::move(again);
                shifted = true;
            }
        }
        // With a header offset of 0 a second try would read the same place again, so the failure
        // goes straight to the return below.
        if (!read && doc.header_offset != 0) {
            notes.push_back(
                fmt::format("xref at {} unreadable ({}); retrying relative to the header", offset,
                            read.error().message()));
            read = doc.read_compact_section(sat_add(offset, doc.header_offset));
            shifted = true;
        }
        // Covers a failed retry as well as a section that was read but has no compact form; in
        // both cases the merged read starts over.
        if (!read || std::holds_alternative<NotCompact>(*read)) return std::nullopt;
        auto& cs = std::get<CompactSection>(*read);
        // The stated offset is stored, not the one actually read; the shifted flag tells that the
        // header offset has to be added.
        revisions.push_back({offset, cs.from_stream, shifted});
        if (cs.section.renumbered) {
            notes.push_back(
                fmt::format("xref subsection at {} is numbered from 1 but begins with object 0's "
                            "entry; read from 0",
                            offset));
        }
        // Both totals are taken before the section is moved into rev. The trailer in cs is not
        // moved and is still used further down.
        entries += cs.section.entries;
        decoded += rows_bytes(cs.section);
        XrefRevisionSection rev{std::move(cs.section), std::nullopt};
        if (auto at = offset_value(cs.trailer.get("XRefStm"))) {
            auto hybrid = doc.read_compact_section(*at);
            // An unreadable hybrid section costs only a note and the walk goes on without it,
            // whereas one without a compact form ends this attempt.
            if (!hybrid) {
                notes.push_back(fmt::format("hybrid /XRefStm at {} unreadable: {}", *at,
                                            hybrid.error().message()));
            } else if (std::holds_alternative<NotCompact>(*hybrid)) {
                return std::nullopt;
            } else {
                XrefSection& h = std::get<CompactSection>(*hybrid).section;
                entries += h.entries;
                decoded += rows_bytes(h);
                if (!hybrid_agrees(rev.primary, h, file)) return std::nullopt;
                rev.hybrid = std::move(h);
            }
        }
        // The limits apply to the totals over the whole chain, hybrid sections included, so many
        // small sections can reach them as well as one large one.
        if (entries > kCompactChainEntries || decoded > kCompactChainBytes) return std::nullopt;
        // Must come before next_offset, whose lookup searches this list: a /Prev reference may be
        // resolved by an entry of the very section that holds it.
        sections.push_back(std::move(rev));
        // The first trailer read is the newest and is the one kept. It is copied because
        // next_offset still needs the one in cs.
        if (!trailer) trailer = cs.trailer;
        Lookup lookup = [&](std::uint32_t n) { return sections_lookup(sections, n, file); };
        next = next_offset(doc, cs.trailer, offset, lookup, notes);
    }
    if (!trailer) return std::nullopt;
    // The walk ran from newest to oldest and the revisions are wanted the other way round. The
    // sections keep the walk's order, on which their lookup depends.
    std::reverse(revisions.begin(), revisions.end());
    strip_section_keys(*trailer);
    XrefIndex index = XrefIndex::from_sections(std::move(sections));
    std::int64_t size = trailer->int_("Size").value_or(0);
    const auto& s = *index.as_sections();
    // /Size must be larger than the highest object number: with a highest number of 41 it has to
    // be at least 42. A missing, smaller or oversized value leaves the chain to the merged read.
    if (size < 1 || size > 4294967295LL || static_cast<std::uint64_t>(size) <= s.max_number)
        return std::nullopt;
    out_notes.insert(out_notes.end(), notes.begin(), notes.end());
    return XrefChain{std::move(*trailer), std::move(revisions), std::move(index), {}, {}};
}

// State of the merged read.
struct MergedRead {
    // Borrowed from merged_chain, like the notes, so both must outlive this object.
    const Document& doc;
    std::vector<std::string>& notes;
    // Holds the newest entry for each number, because sections are merged from newest to oldest
    // and entries already present stay.
    EntryMap merged;
    // Running count that read_section is handed for each section; the walk fails once it passes
    // kMaxChainRows.
    std::uint64_t rows = 0;
    std::map<std::uint64_t, std::optional<EntryMap>> hybrids;  // by /XRefStm offset; none: failed
    // Total size of the maps kept in hybrids, which bounds the memory they take.
    std::uint64_t cached_entries = 0;
    std::unordered_set<std::uint64_t> named_again;
    std::set<std::uint32_t> inspected;
    std::vector<std::string> generation_notes;
    // Turns false when the inspection asks to stop and stays false, so later sections are not
    // inspected either.
    bool inspecting = true;

    void inspect(const EntryMap& map) {
        for (const auto& [n, e] : map) {
            if (!inspecting) return;
            inspecting = Document::inspect_xref_generation_repair(doc.bytes(), doc.header_offset, n,
                                                                  e, inspected, generation_notes);
        }
    }

    // Folds the hybrid section at `at` into the map of the section at `offset`. Entries in use in
    // the map win, free or missing ones are taken from the hybrid, and numbers on which the two
    // differ go into both lists.
    void read_hybrid(std::uint64_t at, std::uint64_t offset, EntryMap& map,
                     std::vector<std::uint32_t>& suspects, std::vector<std::uint32_t>& conflicts) {
        if (auto it = hybrids.find(at); it != hybrids.end()) {
            if (named_again.insert(at).second) {
                notes.push_back(
                    fmt::format("hybrid /XRefStm at {} named again by the section at {}; read once",
                                at, offset));
            }
            // The earlier read of this offset failed, so there is nothing to compare with.
            if (!it->second) return;
            // Only differences are looked for here. The hybrid's numbers were merged along with
            // the newer section that named it first, so adding them to this older map would change
            // nothing.
            for (const auto& [n, e] : map) {
                if (e.is_free()) continue;
                auto c = it->second->find(n);
                if (c != it->second->end() && !(c->second == e)) {
                    suspects.push_back(n);
                    conflicts.push_back(n);
                }
            }
            return;
        }
        EntryMap hybrid;
        auto read = doc.read_section(at, hybrid, suspects, rows, notes, &conflicts);
        if (!read) {
            notes.push_back(
                fmt::format("hybrid /XRefStm at {} unreadable: {}", at, read.error().message()));
            // Remembering the failure keeps a later section that names the same offset from
            // reading it again.
            hybrids.emplace(at, std::nullopt);
            return;
        }
        // Runs before the merge so that hybrid entries about to lose against the primary are
        // inspected too.
        inspect(hybrid);
        for (const auto& [n, e] : hybrid) {
            // try_emplace leaves an existing entry alone, so the code below can still compare the
            // two and decide.
            auto [it, fresh] = map.try_emplace(n, e);
            if (fresh || it->second == e) continue;
            if (it->second.is_free())
                it->second = e;
            else {
                suspects.push_back(n);
                conflicts.push_back(n);
            }
        }
        // A map that would exceed the limit is used once and not kept; if its offset is named
        // again, it is read again.
        if (cached_entries + hybrid.size() <= kMaxChainRows) {
            cached_entries += hybrid.size();
            hybrids.emplace(at, std::move(hybrid));
        }
    }
};

std::expected<XrefChain, CosError> merged_chain(const Document& doc,
                                                std::vector<std::string>& notes) {
    auto file = doc.bytes();
    auto start = locate_startxref(file);
    if (!start) return std::unexpected(start.error());
    MergedRead m{doc, notes, {}, 0, {}, 0, {}, {}, {}, true};
    XrefChain chain;
    std::unordered_set<std::uint64_t> visited;
    std::optional<Dict> trailer;
    std::optional<std::uint64_t> next = start->second;
    while (next) {
        const std::uint64_t offset = *next;
        if (!visit(visited, offset, notes)) break;
        EntryMap map;
        std::vector<std::uint32_t> suspects, conflicts;
        // Saved so that a second read of the same section starts from this count and the discarded
        // read is not counted.
        const std::uint64_t rows_before = m.rows;
        bool shifted = false;
        auto read = doc.read_section(offset, map, suspects, m.rows, notes, &conflicts);
        if (read && counts_from_header(doc, offset)) {
            // The second read fills variables of its own, so the results of the first stay whole
            // if it fails.
            EntryMap shifted_map;
            std::vector<std::uint32_t> shifted_suspects, shifted_conflicts;
            std::uint64_t rows = rows_before;
            std::vector<std::string> shifted_notes;
            auto again = doc.read_section(sat_add(offset, doc.header_offset), shifted_map,
                                          shifted_suspects, rows, shifted_notes, &shifted_conflicts);
            if (again) {
                read = std::move(again);
                map = std::move(shifted_map);
                suspects = std::move(shifted_suspects);
                conflicts = std::move(shifted_conflicts);
                m.rows = rows;
                shifted = true;
            }
        }
        // No other place is left to try, so the whole chain fails, even when newer sections were
        // read; in that case a note first names the older section.
        if (!read && doc.header_offset == 0) {
            if (!chain.revisions.empty()) {
                notes.push_back(fmt::format("older cross-reference section at {} is unreadable: {}",
                                            offset, read.error().message()));
            }
            return std::unexpected(read.error());
        }
        if (!read) {
            // The failed read may have left partial results. They must go before the retry fills
            // the same containers, or entries from the wrong place would mix with the right ones.
            map.clear();
            suspects.clear();
            conflicts.clear();
            m.rows = rows_before;
            notes.push_back(
                fmt::format("xref at {} unreadable ({}); retrying relative to the header", offset,
                            read.error().message()));
            read =
                doc.read_section(sat_add(offset, doc.header_offset), map, suspects, m.rows, notes,
                                 &conflicts);
            if (!read) return std::unexpected(read.error());
            shifted = true;
        }
        chain.revisions.push_back({offset, read->from_stream, shifted});
        // Inspects the section's own entries before the hybrid's are folded in; read_hybrid
        // inspects those itself.
        m.inspect(map);
        if (auto at = offset_value(read->trailer.get("XRefStm")))
            m.read_hybrid(*at, offset, map, suspects, conflicts);
        // Checked after the section and its hybrid are both counted and before the map is merged.
        if (m.rows > kMaxChainRows) {
            return std::unexpected(CosError::syntax(
                fmt::format("cross-reference chain lists more than {} entries", kMaxChainRows),
                offset));
        }
        // Both lists name the section by its stated offset, as the revisions do, even when it was
        // read at the shifted one.
        for (std::uint32_t n : suspects) chain.suspects.emplace_back(offset, n);
        for (std::uint32_t n : conflicts) chain.conflicts.push_back({offset, n});
        if (m.merged.empty())
            m.merged = std::move(map);
        else
            m.merged.merge(map);  // numbers already present keep the newer entry
        if (!trailer) trailer = read->trailer;
        // The merge above has already taken in the current section, so a /Prev reference can be
        // resolved through its entries as well as through newer ones.
        Lookup lookup = [&](std::uint32_t n) -> std::optional<XrefEntry> {
            auto it = m.merged.find(n);
            if (it == m.merged.end()) return std::nullopt;
            return it->second;
        };
        next = next_offset(doc, read->trailer, offset, lookup, notes);
    }
    if (!trailer) return std::unexpected(CosError::syntax("no trailer", 0));
    std::reverse(chain.revisions.begin(), chain.revisions.end());
    strip_section_keys(*trailer);
    chain.trailer = std::move(*trailer);
    // The generation notes travel with the index instead of joining the caller's notes.
    chain.index = XrefIndex::merged(std::move(m.merged), std::move(m.generation_notes));
    return chain;
}

}  // namespace

// Both reads call this after the walk, on their own copy of the newest trailer. Removing a key
// that is absent has no effect.
void strip_section_keys(Dict& trailer) {
    for (std::string_view key : kSectionOnlyKeys) trailer.remove(key);
}

// Returns the position of the keyword and the offset written after it. The search runs backwards,
// so the last startxref within the window is the one used.
std::expected<std::pair<std::uint64_t, std::uint64_t>, CosError> locate_startxref(
    std::span<const std::uint8_t> file) {
    constexpr std::string_view kKeyword = "startxref";
    const std::uint64_t n = file.size();
    // A file shorter than the keyword would make the unsigned subtraction below wrap around.
    if (n >= kKeyword.size()) {
        const std::uint64_t low = n > kStartxrefWindow ? n - kStartxrefWindow : 0;
        // In a file of 100 bytes p starts at 91, the last place where the nine letters fit. The
        // loop has no condition of its own; the break at low comes before the decrement, so p
        // cannot pass below 0.
        for (std::uint64_t p = n - kKeyword.size();; --p) {
            if (std::memcmp(file.data() + p, kKeyword.data(), kKeyword.size()) == 0) {
                auto value = syntax::parse_object(file, p + kKeyword.size());
                // The last keyword decides: when its value is bad, the search ends with an error
                // and does not go on to an earlier one.
                if (!value || value->kind() != Object::Kind::Integer || *value->as_int() < 0)
                    return std::unexpected(CosError::syntax("bad startxref value", p));
                return std::pair{p, static_cast<std::uint64_t>(*value->as_int())};
            }
            if (p <= low) break;
        }
    }
    return std::unexpected(CosError::syntax("no startxref", n));
}

std::expected<XrefChain, CosError> Document::read_xref_chain(
    std::vector<std::string>& notes) const {
    // A nullopt from the compact read is not an error. It only hands the file to the merged read,
    // whose result or error is final.
    if (auto compact = compact_chain(*this, notes)) return std::move(*compact);
    return merged_chain(*this, notes);
}

}  // namespace dovel_cos::document
