/*
 * Makes the 16-byte file identifiers and the date stamps that a save puts into a PDF. The
 * functions taking one span wrap it as a single piece and call their `_over` counterparts, which
 * hash the joined bytes, so the way a file is split into pieces does not change the result.
 * new_file_id_over() samples the bytes and depends only on them and the seed, while
 * fresh_identifier_over() hashes every byte and may mix in a per-process random value.
 * stamp_mod_date() changes the document itself, and pdf_date() formats a time using
 * civil_from_days().
 */
#include "cos/file_id.h"

#include <fmt/format.h>

#include <atomic>
#include <bit>

#include "cos/document/document.h"
#include "crypt/random.h"

namespace dovel_cos::writer {

using object::Array;
using object::Dict;
using object::Object;
using object::PdfString;

namespace {

struct Fnv {
    std::uint64_t h = kFnvOffset;
    // FNV-1a order: the byte is mixed in before the multiply. fresh_identifier_over() repeats this
    // step by hand, and the two must stay the same.
    void byte(std::uint8_t b) { h = (h ^ b) * kFnvPrime; }
    void bytes(std::span<const std::uint8_t> s) {
        for (std::uint8_t b : s) byte(b);
    }
    // Feeds the high byte first by shifting, so the hash does not depend on the machine's byte
    // order.
    void u64(std::uint64_t v) {
        for (int i = 7; i >= 0; --i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

void put_be(std::uint64_t v, std::vector<std::uint8_t>& out) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The SplitMix64 finaliser. Each step can be undone, so different inputs always give different
// outputs.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A random per-process key and a process-wide counter, mixed by a keyed hash.
std::uint64_t unpredictable() {
    static const std::uint64_t key = dovel_crypt::random::seed64();
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough because only the uniqueness of `n` matters. As mix() keeps distinct
    // inputs distinct, no value repeats in a process until the counter wraps.
    std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return mix(key ^ mix(n + 0x9e3779b97f4a7c15ULL));
}

bool is_id_pair(const Object* id) {
    const Array* a = id ? id->as_array() : nullptr;
    return a && a->size() == 2;
}

// The target must be a dictionary or a stream, otherwise `d` is null; stamp_mod_date() checks this
// before calling.
Object with_mod_date(const Object& target, const PdfString& date) {
    Object copy = target;
    Dict* d = copy.as_stream_mut() ? &copy.as_stream_mut()->dict : copy.as_dict_mut();
    d->set("ModDate", Object(date));
    return copy;
}

}  // namespace

Object new_file_id(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    const std::span<const std::uint8_t> one[] = {bytes};
    return new_file_id_over(one, seed);
}

Object new_file_id_over(WrittenPieces pieces, std::uint64_t seed, const PieceRead& read) {
    Fnv f;
    f.h ^= seed;
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.size();
    // The lower bound of 1 keeps the sampling loop moving for short files. Below 8,192 bytes every
    // byte is fed; 40,960 bytes give a step of 10 and 4,096 samples.
    const std::uint64_t k = std::max<std::uint64_t>(total / kIdSamples, 1);
    // Every k-th byte from the first, piece by piece.
    std::uint64_t base = 0, next = 0;
    for (const auto& p : pieces) {
        // `next` and `base` are offsets into the joined bytes and carry over from piece to piece.
        // With a step of 3 and two pieces of 5 bytes, offsets 0 and 3 fall in the first piece, and
        // 6 and 9 are read as p[1] and p[4] of the second.
        for (; next < base + p.size(); next += k) f.byte(p[next - base]);
        base += p.size();
        // The tail loop reads the last pieces again after this call, so the callback may release
        // pages but must leave the bytes readable.
        if (read) read(p);
    }
    // The last bytes, backwards.
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(total, kIdTailBytes));
    for (auto p = pieces.rbegin(); p != pieces.rend() && tail > 0; ++p) {
        for (std::size_t i = p->size(); i > 0 && tail > 0; --i, --tail) f.byte((*p)[i - 1]);
    }
    std::vector<std::uint8_t> id;
    id.reserve(16);
    put_be(f.h, id);
    // The second half is derived from the first, so both halves rest on the same 64-bit hash.
    put_be(std::rotl(f.h, 29) * 0x9E3779B97F4A7C15ULL, id);
    PdfString s(std::move(id), true);
    return Object(Array{Object(s), Object(s)});
}

void ensure_id(Dict& trailer, std::uint64_t seed, std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> one[] = {bytes};
    ensure_id_over(trailer, seed, one);
}

void ensure_id_over(Dict& trailer, std::uint64_t seed, WrittenPieces pieces, const PieceRead& read) {
    // When the identifier is kept, the pieces are not read and `read` is never called.
    if (is_id_pair(trailer.get("ID"))) return;
    trailer.set("ID", new_file_id_over(pieces, seed, read));
}

PdfString fresh_identifier(const WriteOptions& options, std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> one[] = {bytes};
    return fresh_identifier_over(options, one);
}

namespace {
std::atomic<std::uint64_t> g_fresh_identifiers{0};
}  // namespace

std::uint64_t fresh_identifiers_made() { return g_fresh_identifiers.load(std::memory_order_relaxed); }

PdfString fresh_identifier_over(const WriteOptions& options, WrittenPieces pieces) {
    g_fresh_identifiers.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.size();
    std::uint64_t v;
    // Given instance bytes make the result repeatable for the same seed and file; without them
    // each call starts from a new value.
    if (options.instance_bytes) {
        Fnv f;
        f.bytes(*options.instance_bytes);
        v = f.h;
    } else {
        v = unpredictable();
    }
    Fnv a, b;
    a.u64(v);
    b.u64(v);
    // The two states get the same input except for this one byte, which makes the halves of the
    // identifier differ.
    a.byte(0);
    b.byte(1);
    for (Fnv* s : {&a, &b}) {
        s->u64(options.id_seed);
        s->u64(total);
    }
    // Both states take every byte in one pass: each step of a state waits
    // for its multiply, and the other state's step fills that wait.
    std::uint64_t ha = a.h, hb = b.h;
    for (const auto& p : pieces) {
        for (std::uint8_t byte : p) {
            ha = (ha ^ byte) * kFnvPrime;
            hb = (hb ^ byte) * kFnvPrime;
        }
    }
    a.h = ha;
    b.h = hb;
    std::vector<std::uint8_t> id;
    id.reserve(16);
    put_be(a.h, id);
    put_be(b.h, id);
    return PdfString(std::move(id), true);
}

Object direct_id(const document::Document& doc, const Object& id) {
    // `resolved` has to outlive `a`, which points into it.
    auto resolved = doc.resolve(id);
    const Array* a = resolved->as_array();
    if (!a) return Object(Array{});
    Array out;
    for (std::size_t i = 0; i < 2 && i < a->size(); ++i) {
        auto e = doc.resolve((*a)[i]);
        // An element that isn't a string is replaced, not skipped, so the second identifier keeps
        // its position.
        out.push_back(e->as_string() ? *e : Object(PdfString({}, true)));
    }
    return Object(std::move(out));
}

void stamp_mod_date(document::Document& doc, const WriteOptions& options) {
    if (!options.mod_date) return;
    const PdfString date = PdfString::from_bytes(*options.mod_date);
    const Object* info = doc.trailer.get("Info");
    // An information dictionary that was removed on purpose is not brought back just to hold a
    // date.
    if (!info && doc.info_removed) return;
    if (auto ref = info ? info->as_ref() : std::nullopt) {
        auto got = doc.try_get_reference(ref->num, ref->generation);
        // A failed lookup becomes null here and is turned away by the next check, leaving the
        // document unchanged.
        Object target = got ? **got : Object();
        if (!target.as_dict() && !target.as_stream()) return;
        if (!doc.reference_matches(ref->num, ref->generation)) return;
        Object stamped = with_mod_date(target, date);
        // An object with an alternate generation goes into the overlay as a Repaired slot that
        // records both generations; doc.set() is given only one.
        if (auto alt = doc.alternate_generation(ref->num, ref->generation)) {
            doc.overlay.insert_or_assign(
                ref->num, document::state::Slot{document::state::Slot::Repaired{
                              ref->generation, *alt,
                              std::make_shared<Object>(doc.adopt(std::move(stamped)))}});
        } else {
            doc.set(ref->num, ref->generation, std::move(stamped));
        }
        return;
    }
    Dict fresh;
    // A direct dictionary is copied into a new indirect object and the trailer is pointed at it,
    // so its other entries survive. With no dictionary to copy, the new object holds only ModDate.
    if (const Dict* direct = info ? info->as_dict() : nullptr) fresh = *direct;
    fresh.set("ModDate", Object(date));
    std::uint32_t n = doc.add(Object(std::move(fresh)));
    doc.trailer.set("Info", Object::reference(n, 0));
}

std::tuple<std::int64_t, unsigned, unsigned> civil_from_days(std::int64_t days) {
    // The days in 400 Gregorian years, after which the calendar repeats. Reducing to one cycle
    // first keeps the steps below small and non-negative.
    constexpr std::int64_t kCycle = 146097;
    std::int64_t cycles = days / kCycle;
    std::int64_t rem = days % kCycle;
    // C++ division rounds toward zero, so days before 1970 need a step down: day -1 becomes rem
    // 146096 in cycle -1 and comes out as 1969-12-31.
    if (rem < 0) rem += kCycle, --cycles;
    // rem days after 1970-01-01 within one cycle (Hinnant's algorithm).
    const std::int64_t z = rem + 719468;
    const std::int64_t era = z / kCycle;
    const std::int64_t doe = z - era * kCycle;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day at the end of the year. Day 0 gives doy 306
    // and mp 10, hence January 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the counted year that began the March before, so they add
    // one: day 0 has yoe 369 and era 4, giving 1970.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {y + 400 * cycles, m, d};
}

std::string pdf_date(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t sod = seconds % 86400;
    // The same step down for times before 1970: second -1 becomes 86399 of day -1, written as
    // D:19691231235959Z.
    if (sod < 0) sod += 86400, --days;
    auto [y, m, d] = civil_from_days(days);
    return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", y, m, d, sod / 3600, (sod / 60) % 60,
                       sod % 60);
}

}  // namespace dovel_cos::writer
