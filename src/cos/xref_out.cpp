/*
 * Builds the closing parts of a PDF file: the cross-reference data, as a classic table or a
 * stream, and the object streams that pack several objects together. Rows takes entries in the
 * order objects are written and brings them into number order when read. ObjectStreamBatch::add
 * enters rows that name the batch's future stream, so the number given to it must be the one take
 * later assigns. The cross-reference stream comes after that, because its column widths and runs
 * depend on the finished rows, including its own.
 */
#include "cos/xref_out.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "cos/full_save.h"
#include "cos/save_memo.h"
#include "cos/save_order.h"
#include "filters/flate.h"

namespace dovel_cos::writer {

using object::Array;
using object::Dict;
using object::Object;

namespace {

void put(std::string_view s, Buffer& out) { out.insert(out.end(), s.begin(), s.end()); }

// Gives the fewest bytes that hold the value, at least one even for zero: 255 takes 1 and 256
// takes 2. The bound of 8 also prevents a shift by 64, which is undefined.
std::uint8_t width_of(std::uint64_t v) {
    std::uint8_t w = 1;
    while (w < 8 && (v >> (8 * w)) != 0) ++w;
    return w;
}

// Fills the field from its last byte, giving big-endian order: 258 in three bytes is 0, 1, 2.
// Higher bytes that do not fit are dropped, so the width must come from the largest value in the
// column.
void put_field(std::uint64_t v, std::uint8_t width, std::uint8_t* p) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

std::uint8_t type_of(Row::Kind k) {
    switch (k) {
        case Row::Kind::Free: return 0;
        case Row::Kind::InUse: return 1;
        case Row::Kind::Compressed: return 2;
    }
    return 0;
}

// Runs of consecutive numbers as (first, count).
template <class Map>
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(const Map& rows) {
    // Relies on rows in rising order without repeats. Numbers 0, 1, 2 and 7 give (0, 3) and (7,
    // 1).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& [num, _] : rows) {
        // The sum is taken in 64 bits so that a run reaching 4294967295 does not wrap to 0.
        if (!out.empty() && std::uint64_t{out.back().first} + out.back().second == num) {
            ++out.back().second;
        } else {
            out.push_back({num, 1});
        }
    }
    return out;
}

// The rows as fields of the given widths, encoded for the PNG Up predictor.
// The rows' fields, each row behind the PNG Up predictor's tag byte and
// less the row before it when `predicted`, else as they are.
std::vector<std::uint8_t> row_bytes(const Rows& rows, std::uint8_t w2, std::uint8_t w3, bool predicted) {
    const std::size_t width = 1u + w2 + w3;
    std::vector<std::uint8_t> out(rows.size() * (width + (predicted ? 1 : 0)));
    // The row before the first counts as all zeros, so the first row is stored unchanged behind
    // its tag.
    std::vector<std::uint8_t> prev(width, 0), cur(width);
    std::size_t at = 0;
    for (const auto& [_, row] : rows) {
        cur[0] = type_of(row.kind);
        // A free row's second field is written as 0, which matches write_xref_stream leaving it
        // out when it measures the column.
        put_field(row.kind == Row::Kind::Free ? 0 : row.field2, w2, cur.data() + 1);
        put_field(row.field3, w3, cur.data() + 1 + w2);
        if (predicted) out[at++] = 2;
        // Differences wrap modulo 256, as the predictor expects: 5 below a 7 is stored as 254.
        // Neighbouring rows are much alike, so many differences are small and compress well.
        for (std::size_t i = 0; i < width; ++i)
            out[at++] = predicted ? static_cast<std::uint8_t>(cur[i] - prev[i]) : cur[i];
        prev.swap(cur);
    }
    return out;
}

// Up to this many rows, a cross-reference stream compressed as short as
// possible is also tried without the predictor: a short table often
// compresses about as well without it, and then saves its /DecodeParms.
constexpr std::size_t kUnpredictedRows = 4096;

std::atomic<std::uint64_t> g_streams_compressed{0};

}  // namespace

// Relaxed order is enough because the counter guards no other data. It grows when a batch is
// really compressed, not when kept data is reused or the batch stays uncompressed.
std::uint64_t object_streams_compressed() { return g_streams_compressed.load(std::memory_order_relaxed); }

// Brings the entries into number order and keeps the last row set for each number. It is const but
// rewrites the entries, so even a first read changes the object and must not run alongside
// another.
void Rows::settle() const {
    if (settled_) return;
    settled_ = true;
    std::uint32_t high = 0;
    for (const Entry& e : entries_) high = std::max(high, e.first);
    const std::size_t count = entries_.size();
    // Limits the lookup table to at most twice the number of entries plus 2050 slots, so one huge
    // object number cannot demand gigabytes. Halving the number avoids the overflow that doubling
    // the other side's counterpart could cause. The first test keeps every index below the marker
    // for an empty slot.
    if (count < UINT32_MAX && high / 2 <= count + 1024) {
        // Numbers no sparser than a file's: each row placed by its number,
        // the one set last for a number overwriting the earlier ones.
        constexpr std::uint32_t kNone = UINT32_MAX;
        std::vector<std::uint32_t> last(std::size_t{high} + 1, kNone);
        for (std::size_t i = 0; i < count; ++i) last[entries_[i].first] = static_cast<std::uint32_t>(i);
        std::vector<Entry> placed;
        placed.reserve(count);
        for (const std::uint32_t i : last)
            if (i != kNone) placed.push_back(entries_[i]);
        entries_.swap(placed);
        return;
    }
    // The sort must be stable, since among equal numbers only their position tells which was set
    // last.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Of equal numbers, kept in the order they were set, the last one stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (kept > 0 && entries_[kept - 1].first == entries_[i].first)
            entries_[kept - 1] = entries_[i];
        else
            entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
}

bool Rows::contains(std::uint32_t number) const {
    settle();
    // The comparison looks at numbers alone, so the empty row in the probe does not matter. The
    // search needs the order settle has just ensured.
    return std::binary_search(entries_.begin(), entries_.end(), Entry{number, Row{}},
                              [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

void write_file_end(Buffer& out, std::uint64_t xref_offset) {
    put(fmt::format("\nstartxref\n{}\n%%EOF\n", xref_offset), out);
}

void write_xref_table(Buffer& out, const TableRows& rows, bool object_zero) {
    put("xref\n", out);
    if (rows.empty() && !object_zero) {
        put("0 0\n", out);
        return;
    }
    // Each row takes 20 bytes; the rest is room for headings.
    out.reserve(out.size() + rows.size() * 20 + 64);
    auto line = [&out](const TableRow& r) {
        char text[21];
        // An offset of up to ten digits gives exactly 20 bytes: 10 + 1 + 5 + 1 + 1, then a space
        // and a newline. Readers rely on that fixed length to find a row by its number.
        fmt::format_to_n(text, sizeof text, "{:010} {:05} {} \n", r.in_use ? r.offset : 0,
                         r.generation, r.in_use ? 'n' : 'f');
        out.insert(out.end(), text, text + 20);
    };
    // Object 0's head row joins the first run when that run starts at 1.
    const bool joins = object_zero && !rows.empty() && rows.begin()->first == 1;
    // When the first run does not start at 1, or there are no rows, object 0 gets a section of its
    // own.
    if (object_zero && !joins) {
        put("0 1\n", out);
        line(TableRow{0, 65535, false});
    }
    auto it = rows.begin();
    bool first = true;
    // The iterator moves along with the runs, which cover the rows once and in order. Rows 1, 2
    // and 5 with object zero give the sections "0 3" and "5 1".
    for (auto [start, count] : runs(rows)) {
        const bool with_zero = first && joins;
        put(fmt::format("{} {}\n", with_zero ? 0 : start, with_zero ? count + 1 : count), out);
        if (with_zero) line(TableRow{0, 65535, false});
        for (std::uint32_t k = 0; k < count; ++k, ++it) line(it->second);
        first = false;
    }
}

void write_xref_stream(Buffer& out, std::uint64_t base_offset, Dict& trailer, Rows& rows,
                       std::uint32_t own_number, bool strongest, bool uncompressed) {
    // The position is taken before anything is appended, since it is both the stream's own row and
    // the startxref value.
    const std::uint64_t at = base_offset + out.size();
    rows.set(own_number, Row::in_use(at, 0));
    // Object 0 is never used again: compressed as short as possible, its
    // row's generation is 0, which keeps the third column one byte wide.
    if (!trailer.contains("Prev") && !rows.contains(0)) rows.set(0, Row::free(strongest ? 0 : 65535));
    // These maxima fix the column widths, so rows must not be added or changed from here on.
    std::uint64_t max2 = 0, max3 = 0;
    for (const auto& [_, r] : rows) {
        if (r.kind != Row::Kind::Free) max2 = std::max(max2, r.field2);
        max3 = std::max<std::uint64_t>(max3, r.field3);
    }
    const std::uint8_t w2 = width_of(max2), w3 = width_of(max3);
    // One more than the stream's own number, which therefore has to be the highest in the file.
    const std::uint64_t size = std::uint64_t{own_number} + 1;
    // Works on a copy, so the stream's own entries do not end up in the caller's trailer, which
    // gets only the new size.
    Dict dict = trailer;
    dict.set("Type", Object::name("XRef"));
    dict.set("Size", Object(size));
    dict.set("W", Object(Array{Object(1), Object(int{w2}), Object(int{w3})}));
    Array index;
    for (auto [first, count] : runs(rows)) {
        index.push_back(Object(first));
        index.push_back(Object(count));
    }
    // [0 Size] is what a missing /Index reads as.
    const bool whole = index.size() == 2 && index[0] == Object(0) && index[1] == Object(size);
    // Removing matters because the copied trailer may bring an index of its own.
    if (strongest && whole) dict.remove("Index");
    else dict.set("Index", Object(std::move(index)));
    if (uncompressed) {
        write_indirect(own_number, 0, Object(object::Stream::from_raw(std::move(dict), row_bytes(rows, w2, w3, false))),
                       out);
        write_file_end(out, at);
        trailer.set("Size", Object(size));
        return;
    }
    const bool try_plain = strongest && rows.size() <= kUnpredictedRows;
    std::optional<object::Stream> plain;
    // Must be built before the next statement, which moves the dictionary away.
    if (try_plain) plain = object::Stream::flate_strongest(dict, row_bytes(rows, w2, w3, false));
    object::Stream s = strongest ? object::Stream::flate_strongest(std::move(dict), row_bytes(rows, w2, w3, true))
                                 : object::Stream::flate(std::move(dict), row_bytes(rows, w2, w3, true));
    Dict parms;
    // 12 names the PNG Up predictor. Columns is the row's width without the tag byte and has to
    // agree with the width used in row_bytes.
    parms.set("Predictor", Object(12));
    parms.set("Columns", Object(1 + w2 + w3));
    s.dict.set("DecodeParms", Object(std::move(parms)));
    const std::size_t start = out.size();
    write_indirect(own_number, 0, Object(std::move(s)), out);
    if (plain) {
        // The shorter of the two is kept; a tie keeps the predicted one.
        Buffer other;
        // Whole objects are compared, not just their data, so the bytes spent on the decode
        // parameters count against the predicted form.
        write_indirect(own_number, 0, Object(std::move(*plain)), other);
        if (other.size() < out.size() - start) {
            out.resize(start);
            out.insert(out.end(), other.begin(), other.end());
        }
    }
    write_file_end(out, at);
    trailer.set("Size", Object(size));
}

// An empty batch is never full, so an object larger than the limit still finds a place.
bool ObjectStreamBatch::full_before(std::size_t size) const {
    return count > 0 && data.size() + size > kObjStmMaxData;
}

void ObjectStreamBatch::add(std::uint32_t number, std::span<const std::uint8_t> text,
                            std::uint32_t next_number, Rows& rows) {
    // "{number} {offset} ", the digits written in place.
    char entry[2 * 20 + 2];
    // A 32-bit number has at most 10 digits and a 64-bit offset at most 20, so neither conversion
    // can run out of room. The offset is read before the text is appended and so marks its start.
    char* at = std::to_chars(entry, entry + 20, number).ptr;
    *at++ = ' ';
    at = std::to_chars(at, at + 20, data.size()).ptr;
    *at++ = ' ';
    header.append(entry, at);
    data.insert(data.end(), text.begin(), text.end());
    // The newline separates neighbours; without it the objects 1 and 2 would read as 12.
    data.push_back('\n');
    add_row(rows, number, next_number, count);
    ++count;
}

void ObjectStreamBatch::add_row(Rows& rows, std::uint32_t number, std::uint32_t stream_number,
                                std::uint32_t index) {
    rows.set(number, Row::compressed(stream_number, index));
}

std::expected<Object, CosError> ObjectStreamBatch::packed_stream(document::ObjectReader& reader,
                                                                 std::uint32_t& next_number, std::uint32_t count,
                                                                 std::size_t first, bytes::Bytes data) {
    // Refusing before anything is built leaves the caller's number as it was.
    if (next_number == kMaxObjectNumber) return std::unexpected(too_many_objects());
    Dict dict;
    dict.set("Type", Object::name("ObjStm"));
    dict.set("N", Object(count));
    dict.set("First", Object(first));
    dict.set("Filter", Object::name("FlateDecode"));
    // The object is prepared under the number it will carry, so the increment has to come after.
    Object ready = prepared(reader, std::nullopt, next_number, 0,
                           Object(object::Stream{std::move(dict), std::move(data)}));
    ++next_number;
    return ready;
}

std::expected<std::optional<Object>, CosError> ObjectStreamBatch::take(document::ObjectReader& reader,
                                                                      std::uint32_t& next_number,
                                                                      SaveMemo* memo,
                                                                      std::pair<std::size_t, bytes::Bytes>* kept_data) {
    // An empty batch yields no stream and uses up no number.
    if (count == 0) return std::nullopt;
    if (next_number == kMaxObjectNumber) return std::unexpected(too_many_objects());
    Dict dict;
    dict.set("Type", Object::name("ObjStm"));
    dict.set("N", Object(count));
    // Offsets in the header count from the first object, which starts right after the header.
    dict.set("First", Object(header.size()));
    Buffer content;
    content.reserve(header.size() + data.size());
    content.insert(content.end(), header.begin(), header.end());
    content.insert(content.end(), data.begin(), data.end());
    // The memo holds data from the ordinary compression only; a strongest or uncompressed save
    // neither takes from it nor adds to it.
    if (strongest || uncompressed) memo = nullptr;
    std::optional<bytes::Bytes> kept = memo ? memo->packed(content) : std::nullopt;
    object::Stream packed;
    if (uncompressed) {
        packed = object::Stream::from_raw(std::move(dict), std::move(content));
    } else if (strongest) {
        g_streams_compressed.fetch_add(1, std::memory_order_relaxed);
        // Level 9: the strongest level codes a few per cent shorter in
        // ten times the time, more than the rest of a form's save.
        dict.set("Filter", Object::name("FlateDecode"));
        packed = object::Stream::from_raw(std::move(dict), dovel_filters::flate::encode_strong(content, false));
    } else if (kept) {
        dict.set("Filter", Object::name("FlateDecode"));
        packed = object::Stream{std::move(dict), std::move(*kept)};
    } else {
        g_streams_compressed.fetch_add(1, std::memory_order_relaxed);
        packed = object::Stream::flate(std::move(dict), content);
        if (memo) memo->keep_packed(content, packed.data);
    }
    // Has to happen before the stream is moved into its object on the next line.
    if (kept_data) *kept_data = {header.size(), packed.data};
    Object stream(std::move(packed));
    Object ready = prepared(reader, std::nullopt, next_number, 0, std::move(stream));
    ++next_number;
    // Emptied only after success, so the batch can gather the next stream, while the refusal above
    // leaves its contents in place.
    header.clear();
    data.clear();
    count = 0;
    return ready;
}

}  // namespace dovel_cos::writer
