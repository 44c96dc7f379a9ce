// Writers of the structures that index a saved file: the classic
// cross-reference table, the cross-reference stream, and the object streams
// that hold compressed objects.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/error.h"
#include "cos/object.h"
#include "cos/writer.h"

namespace dovel_cos::document {
class ObjectReader;
}

namespace dovel_cos::writer {

// One cross-reference row of the file being written.
struct Row {
    enum class Kind : std::uint8_t { Free, InUse, Compressed };
    Kind kind = Kind::Free;
    std::uint64_t field2 = 0;  // in use: offset; compressed: object-stream number
    std::uint32_t field3 = 0;  // free: next generation; in use: generation; compressed: index

    static Row free(std::uint16_t next_generation) { return {Kind::Free, 0, next_generation}; }
    static Row in_use(std::uint64_t offset, std::uint16_t generation) {
        return {Kind::InUse, offset, generation};
    }
    static Row compressed(std::uint32_t stream, std::uint32_t index) {
        return {Kind::Compressed, stream, index};
    }
    bool operator==(const Row&) const = default;
};
// The rows of a file being written, by object number. Rows mostly come in
// rising numbers and are appended; the few that come out of order (the
// members of an object stream written after the objects that follow them)
// are put in place when the rows are next read. Setting a number again
// replaces its row.
class Rows {
public:
    using Entry = std::pair<std::uint32_t, Row>;

    void set(std::uint32_t number, const Row& row) {
        if (!entries_.empty() && entries_.back().first >= number) settled_ = false;
        entries_.emplace_back(number, row);
    }
    bool contains(std::uint32_t number) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const {
        settle();
        return entries_.size();
    }
    std::vector<Entry>::const_iterator begin() const {
        settle();
        return entries_.begin();
    }
    std::vector<Entry>::const_iterator end() const {
        settle();
        return entries_.end();
    }
    // Drops every row and the room they took.
    void release() {
        std::vector<Entry>().swap(entries_);
        settled_ = true;
    }

private:
    // Sorts by number, the row set last kept for a number set twice.
    void settle() const;

    mutable std::vector<Entry> entries_;
    mutable bool settled_ = true;
};

// A row of the classic table: a free row carries offset 0 and its next
// generation.
struct TableRow {
    std::uint64_t offset = 0;
    std::uint16_t generation = 0;
    bool in_use = false;
};
using TableRows = std::map<std::uint32_t, TableRow>;

// Object streams flush at this many objects or beyond this many data bytes.
inline constexpr std::uint32_t kObjStmMaxObjects = 100;
// With the strongest compression: more objects a stream share one
// compressor's window and tables.
inline constexpr std::uint32_t kObjStmMaxObjectsStrongest = 1000;
inline constexpr std::size_t kObjStmMaxData = 8388607;

// Appends "xref\n" and the table; with `object_zero` the free head row for
// object 0 comes first.
void write_xref_table(Buffer& out, const TableRows& rows, bool object_zero);
// Appends the cross-reference stream object `own_number` with the trailer's
// entries, then "startxref" and "%%EOF". Adds its own row (and object 0's
// when the trailer has no /Prev) to `rows`, and sets /Size in `trailer`.
// With `strongest`, its data are compressed as short as possible: a short
// table is also tried without the PNG Up predictor (and so without
// /DecodeParms) and the shorter object kept. With `uncompressed`, its rows
// are written as they are, without a filter.
void write_xref_stream(Buffer& out, std::uint64_t base_offset, object::Dict& trailer, Rows& rows,
                       std::uint32_t own_number, bool strongest = false, bool uncompressed = false);
// "\nstartxref\n{offset}\n%%EOF\n".
void write_file_end(Buffer& out, std::uint64_t xref_offset);

class SaveMemo;

// Object streams whose content this process compressed (neither left
// uncompressed nor taken from a memo), for tests.
std::uint64_t object_streams_compressed();

// The object stream being filled.
struct ObjectStreamBatch {
    std::string header;
    Buffer data;
    std::uint32_t count = 0;
    // Compress each stream at libdeflate's level 9, never from a memo.
    bool strongest = false;
    // Leave each stream's content uncompressed, never from a memo.
    bool uncompressed = false;

    // Adds a serialized object under its new number, recording its
    // compressed row in the stream that the next flush will number.
    void add(std::uint32_t number, std::span<const std::uint8_t> text, std::uint32_t next_number,
             Rows& rows);
    // Whether adding an object of `size` bytes must flush first.
    bool full_before(std::size_t size) const;
    // Whether the batch must flush after an addition.
    bool full() const {
        return count >= (strongest ? kObjStmMaxObjectsStrongest : kObjStmMaxObjects) || data.size() > kObjStmMaxData;
    }
    // The object stream of the batch numbered `next_number` (then advanced),
    // prepared for writing, and empties the batch; none for an empty batch.
    // Its content is compressed once: through `memo`, a content compressed
    // before takes the kept data.
    // With `packed`, it receives the header's length and the compressed
    // content.
    std::expected<std::optional<object::Object>, CosError> take(
        document::ObjectReader& reader, std::uint32_t& next_number, SaveMemo* memo = nullptr,
        std::pair<std::size_t, bytes::Bytes>* packed = nullptr);

    // The compressed-object row of member `index` of object stream
    // `stream_number`, as add records it.
    static void add_row(Rows& rows, std::uint32_t number, std::uint32_t stream_number, std::uint32_t index);
    // The object stream of `count` members whose header is `first` bytes
    // long, with compressed content `data`, numbered `next_number` (then
    // advanced) and prepared for writing: what take makes of the same.
    static std::expected<object::Object, CosError> packed_stream(document::ObjectReader& reader,
                                                                 std::uint32_t& next_number, std::uint32_t count,
                                                                 std::size_t first, bytes::Bytes data);
};

}  // namespace dovel_cos::writer
