/*
 * Builds an archive in memory as two byte streams that grow together, one of local headers with
 * their contents and one of central directory headers. For each entry, `Zip::add` computes the
 * checksum, optionally deflates, lets `plan` choose between classic and ZIP64 fields, and writes
 * both headers from one set of facts so that they agree. `Zip::finish` joins the streams and
 * appends the end records; it consumes the object, so it comes after the last `add`.
 */
#include "export/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

namespace dovel_export::zip {

namespace {

// Entry n is the CRC register after byte n passes through eight shifts: 128 shifts down to 1 in
// seven steps, and the eighth gives 0xEDB88320.
const std::array<std::uint32_t, 256>& table() {
    static const std::array<std::uint32_t, 256> t = [] {
        std::array<std::uint32_t, 256> out{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            out[n] = c;
        }
        return out;
    }();
    return t;
}

// These writers emit the low byte first whatever the host's byte order, and drop bits above their
// width: 0x0201 becomes 01 02.
void put16(std::vector<std::uint8_t>& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The threshold itself counts as too large, because 0xFFFFFFFF in a classic field is the marker
// that sends a reader to the ZIP64 data.
bool needs64(std::uint64_t v) { return v >= kZip64Threshold; }
std::uint64_t field32(std::uint64_t v) { return needs64(v) ? kZip64Threshold : v; }

// Raw deflate (no zlib or gzip wrapper) at level 6, in one pass from memory.
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The compressed bytes are written into `out`, whose room is kept from
// entry to entry: a package of many entries allocates and touches its
// output room about once, not once an entry.
template <class Room>
std::span<const std::uint8_t> deflate_raw(std::span<const std::uint8_t> data, Room& out) {
    // One compressor a thread, made on its first entry.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(6));
    // This is the worst-case output size, so even data that grows under compression fits.
    const std::size_t bound = libdeflate_deflate_compress_bound(c.get(), data.size());
    if (out.size < bound) {
        // Freeing the old room first keeps two large buffers from existing at once; its contents
        // are not needed.
        out.bytes.reset();
        out.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
        out.size = bound;
    }
    const std::size_t n = libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.bytes.get(), bound);
    // The span points into `out`, so the next call with the same room invalidates it.
    return {out.bytes.get(), n};
}

}  // namespace

// The register starts as all ones and is inverted at the end, so empty input gives 0, the value
// `add` uses for empty data.
std::uint32_t crc32(std::span<const std::uint8_t> data) {
    const auto& t = table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::uint8_t> zip64_extra(std::span<const std::uint64_t> values) {
    std::vector<std::uint8_t> out;
    if (values.empty()) return out;
    put16(out, 0x0001);
    // The length leaves out the four bytes of tag and length: two values give 16, in a field of 20
    // bytes.
    put16(out, 8 * values.size());
    for (std::uint64_t v : values) put64(out, v);
    return out;
}

std::vector<std::uint8_t> entry_headers(const EntryFacts& f, bool central) {
    std::vector<std::uint8_t> out;
    const auto name_length = f.name.size() & 0xFFFF;
    const auto& extra = central ? f.central_extra : f.local_extra;
    if (central) {
        put32(out, 0x02014B50);
        put16(out, 20);
    } else {
        put32(out, 0x04034B50);
    }
    put16(out, f.version);
    // Bit 11 marks the name as UTF-8. Bit 3 stays clear because checksum and sizes are already
    // known here, so no data descriptor follows the content.
    put16(out, 0x0800);
    put16(out, f.method);
    put16(out, 0x0000);
    // The date packs years since 1980, month and day as 0, 1 and 1: (1 << 5) | 1 is 0x21.
    put16(out, 0x0021);
    put32(out, f.crc);
    if (central) {
        put32(out, field32(f.compressed));
        put32(out, field32(f.uncompressed));
    } else {
        // Both sizes take the marker even if only one is large, since a local ZIP64 field must
        // hold both; the central header marks each value separately.
        put32(out, f.local_zip64 ? kZip64Threshold : f.compressed);
        put32(out, f.local_zip64 ? kZip64Threshold : f.uncompressed);
    }
    put16(out, name_length);
    put16(out, extra.size());
    if (central) {
        put16(out, 0);  // comment
        put16(out, 0);  // disk number start
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, field32(f.offset));
    }
    out.insert(out.end(), f.name.begin(), f.name.begin() + static_cast<std::ptrdiff_t>(name_length));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// For u = 5,000,000,000, c = 1,000 and o = 0, the local extra holds both sizes, the central extra
// only u, and the version is 45. A large offset alone leaves the local header classic.
Plan plan(std::uint64_t u, std::uint64_t c, std::uint64_t o) {
    Plan p;
    p.local_zip64 = needs64(u) || needs64(c);
    if (p.local_zip64) {
        const std::uint64_t sizes[] = {u, c};
        p.local_extra = zip64_extra(sizes);
    }
    // Readers identify these values by position, so the order of uncompressed size, compressed
    // size and offset must stay.
    std::vector<std::uint64_t> listed;
    if (needs64(u)) listed.push_back(u);
    if (needs64(c)) listed.push_back(c);
    if (needs64(o)) listed.push_back(o);
    p.central_extra = zip64_extra(listed);
    p.version = (needs64(u) || needs64(c) || needs64(o)) ? 45 : 20;
    return p;
}

void Zip::add(std::string_view name, std::span<const std::uint8_t> data, bool deflate) {
    // libdeflate's CRC-32 is the same function as `crc32`, computed many bytes at a time.
    const std::uint32_t crc = data.empty() ? 0 : libdeflate_crc32(0, data.data(), data.size());
    const std::span<const std::uint8_t> content = deflate ? deflate_raw(data, packed_) : data;
    const std::uint64_t u = data.size();
    const std::uint64_t c = content.size();
    // Taken before anything is appended, this is where the entry's local header will start.
    const std::uint64_t o = bytes_.size();
    const Plan p = plan(u, c, o);
    EntryFacts facts;
    facts.version = p.version;
    facts.method = deflate ? 8 : 0;
    facts.crc = crc;
    facts.local_zip64 = p.local_zip64;
    facts.compressed = c;
    facts.uncompressed = u;
    facts.name = name;
    // The facts only view the plan's vectors, so `p` must outlive both header calls.
    facts.local_extra = p.local_extra;
    facts.central_extra = p.central_extra;
    facts.offset = o;
    const auto local = entry_headers(facts, false);
    bytes_.insert(bytes_.end(), local.begin(), local.end());
    bytes_.insert(bytes_.end(), content.begin(), content.end());
    const auto header = entry_headers(facts, true);
    central_.insert(central_.end(), header.begin(), header.end());
    ++count_;
}

std::vector<std::uint8_t> end_records(std::uint64_t d, std::uint64_t s, std::uint64_t n) {
    std::vector<std::uint8_t> out;
    // Exactly 65,535 entries still use the classic records, while a size or offset equal to its
    // threshold does not.
    if (n > kMaxClassicEntries || needs64(s) || needs64(d)) {
        put32(out, 0x06064B50);
        // The record's size excludes its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, n);
        put64(out, n);
        put64(out, s);
        put64(out, d);
        put32(out, 0x07064B50);
        put32(out, 0);
        // The locator points at the ZIP64 end record, which directly follows the central
        // directory.
        put64(out, d + s);
        put32(out, 1);
    }
    const std::uint64_t entries = n > kMaxClassicEntries ? 0xFFFF : n;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries);
    put16(out, entries);
    put32(out, field32(s));
    put32(out, field32(d));
    put16(out, 0);
    return out;
}

std::vector<std::uint8_t> Zip::finish() && {
    std::vector<std::uint8_t> out = std::move(bytes_);
    // Must be read before the directory is appended, as it is the directory's offset.
    const std::uint64_t d = out.size();
    const std::uint64_t s = central_.size();
    out.insert(out.end(), central_.begin(), central_.end());
    // Swapping with a temporary releases the memory, whereas `clear` would keep the capacity.
    std::vector<std::uint8_t>().swap(central_);
    packed_ = {};
    const auto end = end_records(d, s, count_);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

}  // namespace dovel_export::zip
